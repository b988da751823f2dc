#pragma once

// What a terminal session asks of its pane's terminal view beyond the process view the engine gives it:
// lines of its own on the screen, the start and end of a login password capture, typing as the user does,
// and the text the prompt on the cursor's line shows. The pane's view implements it, so the session reaches
// no widget of the views above it.

#include "Kelvary/Platform/Formats/Bytes.h"

#include <string>
#include <string_view>

namespace Kelvary {

class SessionTerminal {
public:
    // Text of the session's own shown on the screen (a banner, a notice), never sent to the child.
    virtual void showSessionText(std::string_view text) = 0;
    // Before ssh starts again in the same view: the old connection's modes, screen and captures go.
    virtual void prepareForSSHReconnect() = 0;
    // A snippet may be typed now.
    virtual bool canReceiveSnippet() const = 0;
    // Bytes that go to the child as the user's own typing would, through the same input guards.
    virtual void typeAsUser(ByteView bytes) = 0;
    // Shell-quoted paths of dropped files, typed at the prompt.
    virtual void typeDroppedPathText(std::string_view text) = 0;
    // A login prompt that no saved password answers: what the user types next is captured for saving.
    virtual void beginLoginPasswordCapture() = 0;
    // ssh logged in: no more login prompts are looked for and a capture under way is dropped.
    virtual void endLoginPasswordMonitoring() = 0;
    // The text on the cursor's line before the cursor.
    virtual std::string textBeforeCursor() const = 0;

protected:
    ~SessionTerminal() = default;
};

} // namespace Kelvary

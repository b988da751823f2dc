#pragma once

// Decides after every slice of a pane's output whether the terminal now waits at a password prompt of any
// kind (ssh's, sudo's, a passphrase question), so that the session can say so and keep snippets and dropped
// files out meanwhile. A plain value owned by the pane, fed on the main thread.

#include "Kelvary/Platform/Formats/Bytes.h"

#include <cstddef>
#include <optional>
#include <string>

namespace Kelvary {

class PasswordPromptStateDetector {
public:
    static constexpr std::size_t maximumLineCharacters = 1024;

    // The new decision when it changed with this slice; nothing when it stayed the same.
    std::optional<bool> consume(ByteView slice);

    // The user typed: the line they answer is over, and so is any prompt on it. False when that ended a
    // prompt, nothing when none was showing.
    std::optional<bool> userInput();

    const std::string& currentLine() const { return currentLine_; }
    bool isAwaitingPassword() const { return isAwaitingPassword_; }

private:
    void appendCharacters(std::string_view text);
    void removeLastCharacter();

    std::string currentLine_;
    bool isAwaitingPassword_ = false;
};

} // namespace Kelvary

#pragma once

// Recognises the moment an ssh login asks for a password in a pane's output: ssh's
// "user@host's password: " and the "(user@host) Password: " of keyboard-interactive logins. Only the line
// the terminal is on counts, so a banner or message line that merely holds the word is no prompt. The owner
// resets the detector after each hit. A plain value fed on the main thread.

#include "Kelvary/Platform/Formats/Bytes.h"

#include <cstddef>
#include <string>

namespace Kelvary {

class LoginPasswordPromptDetector {
public:
    static constexpr std::size_t maximumBufferCharacters = 1024;

    // True when the output, as it stands after this slice, waits at a login password prompt.
    bool consume(ByteView slice);
    // Back to the initial value.
    void reset() { *this = LoginPasswordPromptDetector(); }

    const std::string& promptBuffer() const { return promptBuffer_; }
    bool didHandlePasswordPrompt() const { return didHandlePasswordPrompt_; }

private:
    std::string promptBuffer_;
    bool didHandlePasswordPrompt_ = false;
};

} // namespace Kelvary

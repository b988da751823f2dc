#pragma once

// Watches one terminal pane's output and the input sent to it, and blocks snippet insertion while the
// current output line looks like a password, passphrase or one-time-code prompt. The block lifts when the
// output ends the line on its own (a lone CR or LF) or the user sends Enter or Ctrl-C. A plain value,
// changed in place by the pane that owns it; assigning a fresh guard is its reset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Kelvary {

class SnippetInputPromptGuard {
public:
    // The retained tail of the output, in user-perceived characters.
    static constexpr std::size_t maximumLineCharacters = 1024;

    // Tried in this order against the lower-cased tail, as plain substrings: "otp" also matches "hotplug".
    static constexpr std::array<std::string_view, 10> promptWords = {
        "password", "passphrase", "pass phrase", "verification code", "one-time",
        "otp",      "密碼",        "密码",         "驗證碼",              "验证码",
    };

    // A slice of the pane's output, as read from its process, before the terminal sees it.
    void receive(std::span<const std::uint8_t> slice);
    // A slice of input for the pane's process (keys, pastes and inserted snippets), before it is written.
    void userInput(std::span<const std::uint8_t> slice);

    bool isBlocked() const { return isBlocked_; }
    // The output since the last lone line end, at most `maximumLineCharacters`, in its original case.
    const std::string& line() const { return line_; }

private:
    void appendKeepingLastCharacters(std::string_view text);
    void clear();

    std::string line_;
    bool isBlocked_ = false;
    // The start of a character that the slice ended inside of (at most 3 bytes); it is decoded together with
    // the next slice, since a pty hands one write of a program over in pieces.
    std::array<std::uint8_t, 3> heldBack_{};
    std::size_t heldBackCount_ = 0;
};

} // namespace Kelvary

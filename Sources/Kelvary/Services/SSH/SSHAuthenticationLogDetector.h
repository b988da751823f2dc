#pragma once

// Reads ssh's verbose log as it arrives and reports, once per connection attempt, which method ssh
// authenticated with, so that a typed password is offered for saving only when ssh really logged in with a
// password. Only the line ssh itself writes counts: it starts a line, so text of the server's quoted inside a
// debug line (its version string, say) cannot fake it. A plain value owned by the terminal session.

#include "Kelvary/Platform/Formats/Bytes.h"

#include <cstddef>
#include <optional>
#include <string>

namespace Kelvary {

// The method ssh reported: "password", or another one by ssh's own name ("keyboard-interactive",
// "publickey", ...).
struct ObservedSSHAuthentication {
    enum class Kind { password, otherMethod };

    Kind kind = Kind::password;
    std::string method;

    static ObservedSSHAuthentication password() { return {Kind::password, "password"}; }
    static ObservedSSHAuthentication otherMethod(std::string name) { return {Kind::otherMethod, std::move(name)}; }

    friend bool operator==(const ObservedSSHAuthentication&, const ObservedSSHAuthentication&) = default;
};

class SSHAuthenticationLogDetector {
public:
    static constexpr std::size_t maximumBufferCharacters = 32768;

    // The method, the first time the log shows it; nothing before and ever after.
    std::optional<ObservedSSHAuthentication> consume(ByteView slice);
    void reset() { *this = SSHAuthenticationLogDetector(); }

    bool didResolveAuthentication() const { return didResolveAuthentication_; }
    const std::string& buffer() const { return buffer_; }

private:
    std::optional<ObservedSSHAuthentication> firstAuthenticationLine() const;

    std::string buffer_;
    // False once the start of the kept tail fell inside a line: its first, partial line is not ssh's line.
    bool bufferStartsLine_ = true;
    bool didResolveAuthentication_ = false;
};

} // namespace Kelvary

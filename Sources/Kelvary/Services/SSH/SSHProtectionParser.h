#pragma once

// Follows ssh's verbose log, line by line with exact, case-sensitive tests, and keeps the protection of the
// connection's key exchange: classified once ssh reports the user authenticated and both halves of the
// new-keys exchange were seen, back to negotiating on a re-key. Anything doubtful (an algorithm name that
// is not one, a line longer than its bound, a multiplexed connection, a lost log) makes it `unknown` for good.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Services/SSH/SSHNegotiatedProtection.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace Kelvary {

class SSHProtectionParser {
public:
    static constexpr std::size_t lineLimit = 8192;
    static constexpr std::size_t algorithmNameLimit = 256;

    // The names the post-quantum policy asks ssh for.
    static constexpr const auto& postQuantumAlgorithms = SSHPostQuantumPolicy::postQuantumKeyExchangeNames;
    static constexpr std::array<std::string_view, 12> traditionalAlgorithms = {
        "curve25519-sha256",
        "curve25519-sha256@libssh.org",
        "ecdh-sha2-nistp256",
        "ecdh-sha2-nistp384",
        "ecdh-sha2-nistp521",
        "diffie-hellman-group1-sha1",
        "diffie-hellman-group14-sha1",
        "diffie-hellman-group14-sha256",
        "diffie-hellman-group16-sha512",
        "diffie-hellman-group18-sha512",
        "diffie-hellman-group-exchange-sha1",
        "diffie-hellman-group-exchange-sha256",
    };

    void consume(ByteView bytes);
    // From now on nothing can be stated: the value is `unknown` and further input is ignored.
    void loseObservation();

    const SSHNegotiatedProtection& value() const { return value_; }
    bool observationLost() const { return observationLost_; }

private:
    void processLine(std::string_view line);
    void reevaluate();

    std::string partial_;
    bool authenticated_ = false;
    bool sent_ = false;
    bool received_ = false;
    bool exchangeStarted_ = false;
    bool observationLost_ = false;
    SSHNegotiatedProtection value_;
};

} // namespace Kelvary

#pragma once

// What the local ssh client supports, as its capability probe found it: the version line of `ssh -V` and the
// key-exchange names of `ssh -Q kex`. A query answers these capabilities or `unavailable`, which stands for
// every kind of failure: the caller decides what a missing answer means.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

struct SSHClientCapabilities {
    static constexpr std::size_t maximumInputBytes = 32768;
    static constexpr std::size_t maximumVersionLength = 512;
    static constexpr std::size_t maximumAlgorithmCount = 256;
    static constexpr std::size_t maximumAlgorithmLength = 256;

    // Trimmed, one line, beginning "OpenSSH_".
    std::string version;
    std::set<std::string> keyExchangeAlgorithms;

    // The post-quantum key-exchange names this client offers, in the policy's fixed order.
    std::vector<std::string> postQuantumAlgorithms() const;

    // Reads the output of `ssh -V` (its standard output followed by its standard error) and of `ssh -Q kex`.
    // Anything but the expected form (ill-formed UTF-8, a second line of version text, an algorithm line with a
    // character outside letters, digits and "@._-", too many or too long lines) gives nothing.
    static std::optional<SSHClientCapabilities> parse(std::string_view versionOutput, std::string_view algorithmOutput);

    friend bool operator==(const SSHClientCapabilities&, const SSHClientCapabilities&) = default;
};

class SSHCapabilityQueryResult {
public:
    // Unavailable.
    SSHCapabilityQueryResult() = default;
    static SSHCapabilityQueryResult available(SSHClientCapabilities capabilities);
    static SSHCapabilityQueryResult unavailable() { return {}; }

    bool isAvailable() const { return capabilities_.has_value(); }
    // The capabilities of an available result, none otherwise.
    const std::optional<SSHClientCapabilities>& capabilities() const { return capabilities_; }

    friend bool operator==(const SSHCapabilityQueryResult&, const SSHCapabilityQueryResult&) = default;

private:
    std::optional<SSHClientCapabilities> capabilities_;
};

} // namespace Kelvary

#pragma once

// The one rule that reads and writes a host's post-quantum key-exchange requirement. A host has no flag for
// it: it requires post-quantum key exchange exactly when its algorithm mode is custom and its custom
// key-exchange list names nothing but post-quantum algorithms. The connection then offers only those of them
// that the local ssh supports, and starts not at all when there is none or the local ssh is unknown.

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

enum class SSHPostQuantumError {
    customConflict,
    notRequired,
    capabilityUnavailable,
    noSupportedAlgorithm,
};

std::string localizedDescription(SSHPostQuantumError error);

namespace SSHPostQuantumPolicy {

inline constexpr std::array<std::string_view, 3> postQuantumKeyExchangeNames = {
    "mlkem768x25519-sha256",
    "sntrup761x25519-sha512",
    "sntrup761x25519-sha512@openssh.com",
};

// The required key-exchange names, repeats removed in first-seen order, or none when the host does not
// require post-quantum key exchange.
std::optional<std::vector<std::string>> requiredAlgorithms(const HostProfile& host);

// None when nothing is required (the capabilities are then not looked at); otherwise the required names the
// local ssh supports, in the required order. Fails with `capabilityUnavailable` without capabilities and with
// `noSupportedAlgorithm` when none of the required names is supported.
Result<std::optional<std::vector<std::string>>, SSHPostQuantumError>
runtimeAlgorithms(const HostProfile& host, const std::optional<SSHClientCapabilities>& capabilities);

// The host with the requirement switched on or off. Switching on never overwrites a custom list the user made
// (`customConflict`); switching off a host that does not require it fails with `notRequired`.
Result<HostProfile, SSHPostQuantumError> settingRequired(bool required, const HostProfile& host);

} // namespace SSHPostQuantumPolicy

} // namespace Kelvary

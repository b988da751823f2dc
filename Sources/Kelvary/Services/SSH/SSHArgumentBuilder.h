#pragma once

// The one place that turns a saved host into the argument list of the local OpenSSH client, for interactive
// sessions, the remote platform probe and SFTP alike. ssh keeps the first value it reads for an option, so
// the options that must hold come first; the destination "user@host" is always the last element, and neither
// a login name nor a host name that validation lets through can begin with "-". Pure functions apart from
// preparing the application-support folder that holds the two known-hosts files.

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Hosts/HostValidationError.h"
#include "Kelvary/Platform/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Kelvary {

// Why no argument list was built: the host or the login name was refused, the post-quantum requirement cannot
// be met by the local ssh, or the application-support folder could not be prepared.
struct SSHArgumentError {
    std::variant<HostValidationError, SSHPostQuantumError, FileError> reason;

    std::string localizedDescription() const;
};

namespace SSHArgumentBuilder {

// The element by which a command line for a host that requires post-quantum key exchange is recognised.
inline constexpr std::string_view postQuantumMarker = "ControlPath=none";

// The argument vector after the program name, ending with the destination. `usernameOverride`, when given,
// replaces the host's login name; `connectionLogPath` turns on ssh's verbose log into that file; the
// capabilities restrict a post-quantum key-exchange list to what the local ssh supports.
Result<std::vector<std::string>, SSHArgumentError>
arguments(const HostProfile& host, const std::optional<std::string>& usernameOverride = std::nullopt,
          const std::optional<std::string>& connectionLogPath = std::nullopt,
          const std::optional<SSHClientCapabilities>& capabilities = std::nullopt);

} // namespace SSHArgumentBuilder

} // namespace Kelvary

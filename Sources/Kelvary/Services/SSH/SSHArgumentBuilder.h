#pragma once

// The one place that turns a saved host into the argument list of the local OpenSSH client, for interactive
// sessions, the remote platform probe and SFTP alike. ssh keeps the first value it reads for an option, so
// the options that must hold come first; the list ends with "--" and the destination "user@host", so that
// nothing of a login name or a host name is ever read as an option (validation keeps a leading "-" out as
// well). Callers add only the remote command after it. Pure functions apart from preparing the
// application-support folder that holds the two known-hosts files.

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Hosts/HostValidationError.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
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

// Options of a caller of its own: `leading` go before the builder's (and so hold over them), `trailing` after
// them; both before the "--".
struct CallerOptions {
    std::vector<std::string> leading;
    std::vector<std::string> trailing;
};

// The argument vector after the program name, ending with "--" and the destination. `usernameOverride`, when
// given, replaces the host's login name; `connectionLogPath` turns on ssh's verbose log into that file; the
// capabilities restrict a post-quantum key-exchange list to what the local ssh supports.
Result<std::vector<std::string>, SSHArgumentError>
arguments(const HostProfile& host, const std::optional<std::string>& usernameOverride = std::nullopt,
          const std::optional<std::string>& connectionLogPath = std::nullopt,
          const std::optional<SSHClientCapabilities>& capabilities = std::nullopt,
          const CallerOptions& callerOptions = {});

// The destination of a built list, with or without the remote command after it: the element after its "--";
// empty when there is none.
std::string destination(const std::vector<std::string>& arguments);

} // namespace SSHArgumentBuilder

} // namespace Kelvary

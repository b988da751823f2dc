/*
 * Gates the use of a saved password for a session.
 */
#include "Kelvary/Models/SSH/SSHSessionOrigin.h"

namespace Kelvary {

bool permitsPasswordBinding(SSHSessionOrigin origin, const HostProfile& host, std::string_view username)
{
    if (origin != SSHSessionOrigin::savedHost) return false;
    if (host.authenticationMethod != AuthenticationMethod::password) return false;
    // Without this check an empty saved login would match an empty session login.
    if (host.username.empty()) return false;
    return username == host.username;
}

} // namespace Kelvary

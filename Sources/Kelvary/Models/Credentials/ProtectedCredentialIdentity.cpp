/*
 * Copies the login details out of a host and compares two such copies.
 */
#include "Kelvary/Models/Credentials/ProtectedCredentialIdentity.h"

#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary {

ProtectedCredentialIdentity ProtectedCredentialIdentity::of(const HostProfile& host)
{
    return {host.id, host.hostname, host.port, host.username, host.authenticationMethod};
}

bool operator==(const ProtectedCredentialIdentity& lhs, const ProtectedCredentialIdentity& rhs)
{
    // Identifier, port and method are compared first, so texts are normalized only when those
    // agree.
    return lhs.hostID == rhs.hostID && lhs.port == rhs.port && lhs.method == rhs.method
        && canonicallyEqual(lhs.hostname, rhs.hostname) && canonicallyEqual(lhs.username, rhs.username);
}

} // namespace Kelvary

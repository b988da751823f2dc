#pragma once

// Where and as whom a host logs in, as it was when its saved password was selected or copied: renaming a
// host keeps its identity, changing its address, port, login name or method does not.

#include <cstdint>
#include <string>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct ProtectedCredentialIdentity {
    UUID hostID;
    std::string hostname;
    std::int64_t port = 0;
    std::string username;
    AuthenticationMethod method = AuthenticationMethod::password;

    static ProtectedCredentialIdentity of(const HostProfile& host);

    // Texts compare canonically: a precomposed letter equals its decomposed form.
    friend bool operator==(const ProtectedCredentialIdentity& lhs, const ProtectedCredentialIdentity& rhs);
};

} // namespace Kelvary

#pragma once

// How an SSH terminal session was started: for a host of the library, or from a one-off quick-connect text
// that belongs to no saved host. The session keeps its origin, and the origin decides whether a saved
// password may be sent, offered for saving or replaced for that session.

#include <string_view>

#include "Kelvary/Models/Hosts/HostProfile.h"

namespace Kelvary {

enum class SSHSessionOrigin {
    savedHost,
    temporary,
};

// True only for a saved-host session of a password host whose saved login name is exactly `username`: a
// password stored for one login must never be typed into another login's prompt.
bool permitsPasswordBinding(SSHSessionOrigin origin, const HostProfile& host, std::string_view username);

} // namespace Kelvary

#pragma once

// The outcome of a local user authentication as a word tests can compare and print.

#include <optional>
#include <string>

#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"

namespace TestSupport {

// "success", "cancelled", "unavailable", "denied", or "no reply" when none came.
std::string describe(const std::optional<Kelvary::LocalUserAuthenticationResult>& result);

} // namespace TestSupport

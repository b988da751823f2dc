/*
 * Puts an authentication outcome into one word, checking for a missing reply first, then success,
 * then the error.
 */
#include "Support/Cloud/AuthenticationOutcome.h"

namespace TestSupport {

std::string describe(const std::optional<Kelvary::LocalUserAuthenticationResult>& result)
{
    using Kelvary::LocalUserAuthenticationError;
    if (!result) return "no reply";
    if (result->ok()) return "success";
    switch (result->error()) {
    case LocalUserAuthenticationError::cancelled: return "cancelled";
    case LocalUserAuthenticationError::unavailable: return "unavailable";
    case LocalUserAuthenticationError::denied: return "denied";
    }
    // Reached only by an error value outside the three cases.
    return "?";
}

} // namespace TestSupport

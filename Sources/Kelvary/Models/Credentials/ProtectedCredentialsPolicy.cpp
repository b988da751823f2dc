/*
 * Runs the cycle from pending attempt to timed authorization: beginAttempt stores the attempt,
 * completeAuthentication turns its success into an authorization, and recordInteraction renews or
 * clears it.
 */
#include "Kelvary/Models/Credentials/ProtectedCredentialsPolicy.h"

#include <cmath>

namespace Kelvary {

bool ProtectedCredentialsPolicy::permitsAccess(double now) const
{
    if (!authorizationID || !authenticatedAt || !lastInteractionAt) return false;
    if (!std::isfinite(now)) return false;
    // A clock reading before a stored time means the readings cannot be trusted.
    if (*authenticatedAt > now || *lastInteractionAt > now) return false;
    // Both limits are exclusive. Authenticated at 100 and last used at 350, access ends at 400
    // through the lifetime, before the idle limit at 410.
    return now - *authenticatedAt < authorizationLifetime && now - *lastInteractionAt < idleLimit;
}

bool ProtectedCredentialsPolicy::completeAuthentication(const UUID& attempt, bool succeeded, double now)
{
    if (!attemptID || *attemptID != attempt) return false;
    // The attempt is used up whatever its outcome, so completing it twice cannot authorize twice.
    attemptID.reset();
    if (!succeeded || !std::isfinite(now)) return false;
    authorizationID = UUID::random();
    authenticatedAt = now;
    lastInteractionAt = now;
    return true;
}

void ProtectedCredentialsPolicy::beginAttempt(const UUID& attempt)
{
    authorizationID.reset();
    authenticatedAt.reset();
    lastInteractionAt.reset();
    attemptID = attempt;
}

void ProtectedCredentialsPolicy::recordInteraction(double now)
{
    if (permitsAccess(now))
        lastInteractionAt = now;
    else
        reset();
}

void ProtectedCredentialsPolicy::reset()
{
    *this = ProtectedCredentialsPolicy();
}

} // namespace Kelvary

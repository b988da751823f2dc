/*
 * Bounds how long a verified token may be reused. Construction fixes a deadline on the continuous
 * clock, and each later query takes the shorter of the time to that deadline and the time to the
 * token's expiry on the wall clock.
 */
#include "Kelvary/Models/Cloud/GoogleSignInRetryCredential.h"

#include <algorithm>
#include <cmath>

namespace Kelvary {

GoogleSignInRetryCredential::GoogleSignInRetryCredential(QUrl requestURI, std::string idToken, std::string clientID,
                                                         std::string projectID, Date expiresAt, Date now,
                                                         double instant)
    : id_(UUID::random())
    , requestURI_(std::move(requestURI))
    , idToken_(std::move(idToken))
    , clientID_(std::move(clientID))
    , projectID_(std::move(projectID))
    , expiresAt_(expiresAt)
{
    // A token with 3600 seconds left gets 3570, cut to 1800; one with 600 left gets 570. An
    // expired one gets 0, so its deadline is the moment of construction.
    double span = expiresAt.timeIntervalSince1970 - now.timeIntervalSince1970 - expiryMargin;
    span = std::isfinite(span) ? std::clamp(span, 0.0, maximumLifetime) : 0.0;
    deadline_ = instant + span;
}

std::optional<double> GoogleSignInRetryCredential::remainingLifetime(Date now, double instant) const
{
    const double untilExpiry = expiresAt_.timeIntervalSince1970 - now.timeIntervalSince1970 - expiryMargin;
    if (!std::isfinite(untilExpiry)) return std::nullopt;
    // Setting the wall clock back lengthens only the first term; the second still runs out.
    const double remaining = std::min(untilExpiry, deadline_ - instant);
    if (!(remaining > 0)) return std::nullopt;
    return remaining;
}

bool GoogleSignInRetryCredential::matches(const CloudConfiguration& configuration) const
{
    return clientID_ == configuration.googleDesktopClientID && projectID_ == configuration.firebaseProjectID;
}

} // namespace Kelvary

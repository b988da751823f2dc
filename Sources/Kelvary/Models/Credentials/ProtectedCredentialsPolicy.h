#pragma once

// When the credentials page may show saved passwords: only after the owner authenticated, for at most five
// minutes in all and one minute without interaction, and only for the authentication attempt that is still
// pending. Times are seconds on a monotonic clock the caller reads; every doubtful input denies.

#include <optional>

#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

struct ProtectedCredentialsPolicy {
    static constexpr double authorizationLifetime = 300;
    static constexpr double idleLimit = 60;

    std::optional<UUID> attemptID;
    std::optional<UUID> authorizationID;
    std::optional<double> authenticatedAt;
    std::optional<double> lastInteractionAt;

    bool permitsAccess(double now) const;
    // True when the pending attempt's success became an authorization. A foreign attempt changes nothing.
    bool completeAuthentication(const UUID& attempt, bool succeeded, double now);
    // Starting an attempt always withdraws the earlier authorization.
    void beginAttempt(const UUID& attempt);
    // Extends the idle window of a live authorization; a lapsed one is forgotten instead.
    void recordInteraction(double now);
    void reset();

    friend bool operator==(const ProtectedCredentialsPolicy&, const ProtectedCredentialsPolicy&) = default;
};

} // namespace Kelvary

/*
 * Falls back to this computer's clock, recording why, when the server's date is missing, not
 * finite or too far off.
 */
#include "Kelvary/Models/Sync/SyncReferenceDate.h"

#include <cmath>

namespace Kelvary {

SyncReferenceDate SyncReferenceDate::choose(const std::optional<Date>& serverDate, Date localNow)
{
    if (!serverDate || !std::isfinite(serverDate->timeIntervalSince1970)) {
        return {localNow, Source::missingServerDate, std::nullopt};
    }
    const double skew = serverDate->timeIntervalSince1970 - localNow.timeIntervalSince1970;
    // A skew of exactly 86,400 seconds in either direction still keeps the server's date.
    if (std::fabs(skew) > maximumSkew) {
        return {localNow, Source::distantServerDate, static_cast<std::int64_t>(std::llround(skew))};
    }
    return {*serverDate, Source::server, std::nullopt};
}

} // namespace Kelvary

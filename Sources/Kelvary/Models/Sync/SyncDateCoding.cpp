/*
 * Supplies one shared pair of functions that write a date as a JSON number and read it back, built
 * on the first call and kept until the program ends.
 */
#include "Kelvary/Models/Sync/SyncDateCoding.h"

#include <cmath>

namespace Kelvary {

const JSONDateCoding& secondsSince1970DateCoding()
{
    static const JSONDateCoding coding{
        [](Date date) { return nlohmann::json(date.timeIntervalSince1970); },
        [](const nlohmann::json& value) -> std::optional<Date> {
            if (!value.is_number()) return std::nullopt;
            const double seconds = value.get<double>();
            // JSON text cannot spell NaN or infinity, but a JSON value built in code can hold
            // them.
            if (!std::isfinite(seconds)) return std::nullopt;
            return Date::fromTimeIntervalSince1970(seconds);
        },
    };
    return coding;
}

} // namespace Kelvary

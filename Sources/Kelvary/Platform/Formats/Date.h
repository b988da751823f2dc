#pragma once

// A point in time as seconds since 1970-01-01 00:00:00 UTC in a double, with sub-second precision. Stored
// documents write dates as that number, so a value read back compares equal to the value written.

#include <compare>
#include <cstdint>

namespace Kelvary {

struct Date {
    double timeIntervalSince1970 = 0;

    static Date now();
    static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date{seconds}; }
    static Date fromMillisecondsSince1970(std::int64_t milliseconds);

    // Whole milliseconds (rounded towards minus infinity) and microseconds (nearest) since 1970; both
    // absorb the representation error of the double so that a value made from whole milliseconds gives
    // them back.
    std::int64_t millisecondsSince1970() const;
    std::int64_t microsecondsSince1970() const;
    Date truncatedToMilliseconds() const { return fromMillisecondsSince1970(millisecondsSince1970()); }
    // Whole seconds, cut as the ISO-8601 text without a fraction cuts them (towards minus infinity).
    Date truncatedToSeconds() const;

    Date addingSeconds(double seconds) const { return Date{timeIntervalSince1970 + seconds}; }

    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

} // namespace Kelvary

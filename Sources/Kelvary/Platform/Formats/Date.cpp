/*
 * Converts between a `Date`, which holds seconds since 1970 as a double, and whole microseconds,
 * milliseconds and seconds. The coarser values are derived from `microsecondsSince1970`, so the
 * double is rounded once and the rest is integer arithmetic.
 */
#include "Kelvary/Platform/Formats/Date.h"

#include <chrono>
#include <cmath>

namespace Kelvary {

Date Date::now()
{
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    return Date{static_cast<double>(microseconds) / 1'000'000.0};
}

Date Date::fromMillisecondsSince1970(std::int64_t milliseconds)
{
    return Date{static_cast<double>(milliseconds) / 1000.0};
}

std::int64_t Date::microsecondsSince1970() const
{
    return static_cast<std::int64_t>(std::llround(timeIntervalSince1970 * 1'000'000.0));
}

std::int64_t Date::millisecondsSince1970() const
{
    std::int64_t microseconds = microsecondsSince1970();
    std::int64_t milliseconds = microseconds / 1000;
    // Integer division rounds toward zero, so times before 1970 need a step down: -1500
    // microseconds give -1 with remainder -500, hence -2 milliseconds.
    if (microseconds % 1000 < 0) {
        --milliseconds;
    }
    return milliseconds;
}

Date Date::truncatedToSeconds() const
{
    std::int64_t milliseconds = millisecondsSince1970();
    std::int64_t seconds = milliseconds / 1000;
    if (milliseconds % 1000 < 0) --seconds;
    return Date{static_cast<double>(seconds)};
}

} // namespace Kelvary

/*
 * Writes and reads inventory dates as ISO 8601 text on top of system_clock. Writing floors to
 * whole seconds and prints UTC; reading checks a fixed layout by position, then the ranges, and
 * converts the local time and its offset to UTC.
 */
#include "Kelvary/Models/InventoryDocument.h"

#include <cstdio>
#include <ctime>

namespace Kelvary {

namespace {

using Clock = std::chrono::system_clock;

// Fractions of a second are dropped towards the past, so a written time never lies after the real one.
std::string iso8601WholeSeconds(Clock::time_point time)
{
    // Floor matters before 1970: half a second before the epoch becomes -1 and prints as
    // 1969-12-31T23:59:59Z, where a plain cast would round up to 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const std::time_t value = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&value, &parts);
    char text[64];
    // tm counts years from 1900 and months from 0, so March 2026 is held as 126 and 2.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Accepts exactly count ASCII digits, with no sign or space. On failure value may hold a partial
// number and must not be used.
bool readDigits(std::string_view text, std::size_t offset, std::size_t count, int& value)
{
    value = 0;
    if (offset + count > text.size()) return false;
    for (std::size_t index = offset; index < offset + count; ++index) {
        if (text[index] < '0' || text[index] > '9') return false;
        value = value * 10 + (text[index] - '0');
    }
    return true;
}

// "yyyy-MM-ddTHH:mm:ss" followed by "Z" or a "+hh:mm" / "-hh:mm" offset; nothing else.
std::optional<Clock::time_point> parseISO8601WholeSeconds(std::string_view text)
{
    int year, month, day, hour, minute, second;
    // The length test has to stay first: it covers the 19 characters of date and time plus one of
    // the zone, which makes the direct indexing and the substr below valid.
    if (text.size() < 20 || !readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month)
        || text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour)
        || text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second))
        return std::nullopt;
    int offsetSeconds = 0;
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        int offsetHours, offsetMinutes;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !readDigits(zone, 1, 2, offsetHours)
            || zone[3] != ':' || !readDigits(zone, 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "+08:00" gives 28800. The offset is subtracted at the end, so 08:15:30+08:00 becomes
        // 00:15:30 UTC.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // readDigits checks digits, not ranges, so 30 February and hour 24 are turned away here. A
    // leap second written as 60 is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const auto midnight = std::chrono::sys_days(date);
    return Clock::time_point(midnight) + std::chrono::hours(hour) + std::chrono::minutes(minute)
         + std::chrono::seconds(second) - std::chrono::seconds(offsetSeconds);
}

} // namespace

const JSONDateCoding& inventoryDateCoding()
{
    static const JSONDateCoding coding{
        [](Clock::time_point time) { return nlohmann::json(iso8601WholeSeconds(time)); },
        [](const nlohmann::json& value) -> std::optional<Clock::time_point> {
            if (!value.is_string()) return std::nullopt;
            return parseISO8601WholeSeconds(value.get_ref<const std::string&>());
        },
    };
    return coding;
}

} // namespace Kelvary

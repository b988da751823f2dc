/*
 * Converts between points in time and their text forms. Writers cut the date to whole milliseconds
 * with wholeSeconds and then split the seconds into calendar fields. Parsers read fixed-width
 * fields into a CivilTime, check it with isValid and turn it into seconds since 1970. The ISO-8601
 * and RFC 3339 parsers share parseInternetDateTime, where a Fraction value decides whether
 * fractional digits may appear. Bad input gives an empty optional.
 */
#include "Kelvary/Platform/Formats/DateCodec.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace Kelvary::DateCodec {

namespace {

struct CivilTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Indexed by weekday(), so Sunday must stay first. The names are fixed English because the HTTP
// form doesn't follow the locale.
constexpr std::array<const char*, 7> weekdayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already lie in 1 to 12, since it indexes the table. February 2024 gives 29,
// February 1900 gives 28.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(int year, int month, int day)
{
    // Counts years from March, so a leap day falls at the end of its year and shifts no later
    // month. 1970-01-01 becomes month 10 of year 1969: era 4, year of era 369, day of year 306,
    // which sums to 584388 + 135080 - 719468 = 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Month starts counted from March follow 153 days per five months: April gives (153 + 2) / 5 =
    // 31, May (306 + 2) / 5 = 61.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CivilTime civilFromSeconds(std::int64_t seconds)
{
    // Integer division rounds towards zero, so a time before 1970 may have to move back one day to
    // keep the rest in 0 to 86399. For -1 that gives day -1 and rest 86399, or 1969-12-31
    // 23:59:59.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days gathered so far before dividing by 365, so the last day of a leap
    // year doesn't spill into the next year.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // The inverse of the month formula in daysFromCivil, with 0 for March. Day of year 31 gives
    // index 1 and day 31 - 31 + 1 = 1, which is April 1.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime time;
    time.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    time.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2));
    time.hour = static_cast<int>(rest / 3600);
    time.minute = static_cast<int>(rest / 60 % 60);
    time.second = static_cast<int>(rest % 60);
    return time;
}

int weekday(std::int64_t daysSince1970)
{
    // 1970-01-01 was a Thursday.
    std::int64_t index = (daysSince1970 + 4) % 7;
    return static_cast<int>(index < 0 ? index + 7 : index);
}

// The month check comes before daysInMonth, which indexes by it. Lower bounds of the time fields
// aren't tested because readDigits never yields a negative number. A second of 60 is refused, so
// leap seconds don't parse.
bool isValid(const CivilTime& t)
{
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1
        && t.day <= daysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

std::int64_t secondsOf(const CivilTime& t)
{
    return daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// Reads exactly `count` ASCII digits at `position`.
bool readDigits(std::string_view text, std::size_t& position, std::size_t count, int& value)
{
    if (position + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[position + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    position += count;
    return true;
}

bool expect(std::string_view text, std::size_t& position, char c)
{
    if (position >= text.size() || text[position] != c) return false;
    ++position;
    return true;
}

// How parseInternetDateTime treats a '.' after the seconds: refuse it, insist on it, or take it if
// present.
enum class Fraction { forbidden, required, optional };

std::optional<ExactTime> parseInternetDateTime(std::string_view text, Fraction fraction)
{
    CivilTime t;
    std::size_t p = 0;
    if (!readDigits(text, p, 4, t.year) || !expect(text, p, '-') || !readDigits(text, p, 2, t.month)
        || !expect(text, p, '-') || !readDigits(text, p, 2, t.day) || !expect(text, p, 'T')
        || !readDigits(text, p, 2, t.hour) || !expect(text, p, ':') || !readDigits(text, p, 2, t.minute)
        || !expect(text, p, ':') || !readDigits(text, p, 2, t.second)) {
        return std::nullopt;
    }
    std::int64_t nanoseconds = 0;
    if (p < text.size() && text[p] == '.') {
        if (fraction == Fraction::forbidden) return std::nullopt;
        ++p;
        std::size_t digits = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            if (++digits > 9) return std::nullopt;
            nanoseconds = nanoseconds * 10 + (text[p] - '0');
            ++p;
        }
        if (digits == 0) return std::nullopt;
        // Scales to nanoseconds: ".5" reads as 5 with one digit, and eight further zeros make it
        // 500000000.
        for (std::size_t i = digits; i < 9; ++i) nanoseconds *= 10;
    } else if (fraction == Fraction::required) {
        return std::nullopt;
    }
    // Also ensures that text[p] below exists; a text that ends without a zone stops here.
    if (!isValid(t) || p >= text.size()) return std::nullopt;

    int offsetSeconds = 0;
    if (text[p] == 'Z') {
        ++p;
    } else if (text[p] == '+' || text[p] == '-') {
        int sign = text[p] == '+' ? 1 : -1;
        ++p;
        int hours = 0;
        int minutes = 0;
        if (!readDigits(text, p, 2, hours) || !expect(text, p, ':') || !readDigits(text, p, 2, minutes)
            || hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (hours * 3600 + minutes * 60);
    } else {
        return std::nullopt;
    }
    if (p != text.size()) return std::nullopt;

    // The fields are local to the written offset, so subtracting it gives UTC: 12:00:00+02:00
    // loses 7200 seconds and becomes 10:00:00Z. The nanoseconds are unaffected, since offsets are
    // whole minutes.
    return ExactTime{secondsOf(t) - offsetSeconds, static_cast<std::int32_t>(nanoseconds)};
}

std::optional<Date> dateOf(std::optional<ExactTime> time)
{
    if (!time) return std::nullopt;
    // A double near present-day times resolves roughly a quarter of a microsecond, so finer digits
    // are lost here; parseRFC3339Exact skips this step.
    return Date{static_cast<double>(time->seconds) + static_cast<double>(time->nanoseconds) / 1e9};
}

// Splits into whole seconds rounded down and 0 to 999 milliseconds. -1 ms becomes second -1 plus
// 999 ms, which keeps the printed fraction positive before 1970.
std::int64_t wholeSeconds(Date date, int& milliseconds)
{
    std::int64_t totalMilliseconds = date.millisecondsSince1970();
    std::int64_t seconds = totalMilliseconds / 1000;
    std::int64_t rest = totalMilliseconds % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    milliseconds = static_cast<int>(rest);
    return seconds;
}

std::string formatUTC(Date date, bool withMilliseconds)
{
    int milliseconds = 0;
    CivilTime t = civilFromSeconds(wholeSeconds(date, milliseconds));
    char buffer[40];
    if (withMilliseconds) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour,
                      t.minute, t.second, milliseconds);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
    }
    return buffer;
}

int indexOfName(std::string_view name, const auto& names)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == names[i]) return static_cast<int>(i);
    }
    return -1;
}

} // namespace

std::string iso8601(Date date)
{
    return formatUTC(date, false);
}

std::optional<Date> parseISO8601(std::string_view text)
{
    return dateOf(parseInternetDateTime(text, Fraction::forbidden));
}

std::string iso8601Milliseconds(Date date)
{
    return formatUTC(date, true);
}

std::optional<Date> parseISO8601Fractional(std::string_view text)
{
    return dateOf(parseInternetDateTime(text, Fraction::required));
}

std::optional<Date> parseRFC3339(std::string_view text)
{
    return dateOf(parseInternetDateTime(text, Fraction::optional));
}

std::optional<ExactTime> parseRFC3339Exact(std::string_view text)
{
    return parseInternetDateTime(text, Fraction::optional);
}

std::string httpDate(Date date)
{
    int milliseconds = 0;
    std::int64_t seconds = wholeSeconds(date, milliseconds);
    CivilTime t = civilFromSeconds(seconds);
    // Rounds down as civilFromSeconds does, so weekday and date agree before 1970: second -1 is
    // day -1, a Wednesday.
    std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekdayNames[weekday(days)], t.day,
                  monthNames[t.month - 1], t.year, t.hour, t.minute, t.second);
    return buffer;
}

std::optional<Date> parseHTTPDate(std::string_view text)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() != 29) return std::nullopt;
    // The weekday must be one of the known names; the result comes from the other fields alone.
    if (indexOfName(text.substr(0, 3), weekdayNames) < 0) return std::nullopt;
    std::size_t p = 3;
    CivilTime t;
    if (!expect(text, p, ',') || !expect(text, p, ' ') || !readDigits(text, p, 2, t.day) || !expect(text, p, ' ')) {
        return std::nullopt;
    }
    int month = indexOfName(text.substr(p, 3), monthNames);
    if (month < 0) return std::nullopt;
    t.month = month + 1;
    p += 3;
    if (!expect(text, p, ' ') || !readDigits(text, p, 4, t.year) || !expect(text, p, ' ')
        || !readDigits(text, p, 2, t.hour) || !expect(text, p, ':') || !readDigits(text, p, 2, t.minute)
        || !expect(text, p, ':') || !readDigits(text, p, 2, t.second) || !expect(text, p, ' ')) {
        return std::nullopt;
    }
    // The fields before it have fixed widths, so p is 26 and three characters remain.
    std::string_view zone = text.substr(p);
    if ((zone != "GMT" && zone != "UTC") || !isValid(t)) return std::nullopt;
    return Date{static_cast<double>(secondsOf(t))};
}

std::string localFileStamp(Date date)
{
    int milliseconds = 0;
    std::time_t seconds = static_cast<std::time_t>(wholeSeconds(date, milliseconds));
    std::tm local{};
    // Fills the caller's own struct, so concurrent calls don't share the static buffer that
    // localtime uses.
    localtime_r(&seconds, &local);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d-%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return buffer;
}

} // namespace Kelvary::DateCodec

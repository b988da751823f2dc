#pragma once

// The text forms of dates that stored files and peers use. Every parser is strict: the whole text must match,
// and a time without a zone is an error, never read as local time.
//
//   iso8601               2024-05-01T12:34:56Z        whole seconds (JSON dates of the inventory files)
//   iso8601Milliseconds   2024-05-01T12:34:56.789Z    written by the cloud records
//   RFC 3339              either form, 1 to 9 fractional digits, "Z" or "+hh:mm"/"-hh:mm"
//   HTTP date             Sun, 06 Nov 1994 08:49:37 GMT (IMF-fixdate only)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary::DateCodec {

// UTC with "Z"; sub-second parts are cut off.
std::string iso8601(Date date);
// Whole seconds only: a fractional part is refused.
std::optional<Date> parseISO8601(std::string_view text);

// UTC with exactly three fractional digits (cut, not rounded) and "Z".
std::string iso8601Milliseconds(Date date);
// A fractional part of 1 to 9 digits is required.
std::optional<Date> parseISO8601Fractional(std::string_view text);

// The form with a fractional part, else the form without.
std::optional<Date> parseRFC3339(std::string_view text);

// A time exactly as its text gives it, where a double's rounding would lose nanoseconds: whole seconds since
// 1970 in UTC (rounded down) and the nanoseconds after them (0 to 999,999,999).
struct ExactTime {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;

    friend bool operator==(const ExactTime&, const ExactTime&) = default;
};
// The same texts as `parseRFC3339`.
std::optional<ExactTime> parseRFC3339Exact(std::string_view text);

std::string httpDate(Date date);
// "EEE, dd MMM yyyy HH:mm:ss GMT" (or UTC); the obsolete RFC 850 and asctime forms are refused.
std::optional<Date> parseHTTPDate(std::string_view text);

// Local time as "yyyyMMdd-HHmmss-SSS", for names of backup files.
std::string localFileStamp(Date date);

} // namespace Kelvary::DateCodec

#pragma once

// Firestore's typed field values as its REST interface writes them: every value is an object with one key that
// names its type ({"stringValue": "…"}, {"integerValue": "42"}, …). Writers give the exact forms the cloud
// documents use; readers take the wrapper a field must have and refuse a missing key or a value of another JSON
// type (keys beside it are ignored). The text rules of integers and timestamps live here too, so that every
// backend reads the same text the same way.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary::FirestoreValue {

nlohmann::json string(std::string_view text);
// Decimal digits, no sign, no leading zeros.
nlohmann::json integer(std::uint64_t value);
nlohmann::json boolean(bool flag);
// RFC 3339 in UTC with exactly three fractional digits and "Z" (finer fractions are cut).
nlohmann::json timestamp(Date date);
// Standard Base64 with padding; empty bytes give the empty text.
nlohmann::json bytes(ByteView data);

// The wrapped content of `fields[key]`. The decoding error names the field, never its content.
Result<std::string, DecodingError> readString(const nlohmann::json& fields, std::string_view key);
Result<std::string, DecodingError> readIntegerText(const nlohmann::json& fields, std::string_view key);
Result<bool, DecodingError> readBoolean(const nlohmann::json& fields, std::string_view key);
Result<std::string, DecodingError> readTimestampText(const nlohmann::json& fields, std::string_view key);
Result<std::string, DecodingError> readBytesText(const nlohmann::json& fields, std::string_view key);

// An unsigned decimal of at most `maximum`: ASCII digits with an optional leading "+", leading zeros allowed;
// no white space, sign "-", decimal point or exponent.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t maximum);

} // namespace Kelvary::FirestoreValue

namespace Kelvary::FirestoreTimestamp {

// The timestamp rule: an RFC 3339 date-time with a fraction, else without; "Z" or a numeric offset. A text in
// whole milliseconds gives the same value as `Date::fromMillisecondsSince1970`, so a record stamped that way
// equals its echo.
std::optional<Date> parse(std::string_view text);

// The same texts to the nanosecond, for a write precondition that must name the stored time exactly.
std::optional<DateCodec::ExactTime> parseExact(std::string_view text);

} // namespace Kelvary::FirestoreTimestamp

/*
 * Builds the JSON objects that carry one Firestore value under a type key, reads such objects
 * back, and parses the texts of unsigned integers and timestamps. The `read…` functions go through
 * `wrapped`, which finds the field, then its wrapper, and checks the JSON type before the content
 * is copied out. Integers, timestamps and bytes are handed back as text; turning them into
 * numbers, dates or bytes is a separate step for the caller. Nothing here keeps state.
 */
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"

#include "Kelvary/Platform/Formats/Base64.h"

namespace Kelvary::FirestoreValue {

namespace {

enum class JSONKind { string, boolean };

// `fields[key][wrapperKey]`, which must exist and be of `kind`.
Result<const nlohmann::json*, DecodingError> wrapped(const nlohmann::json& fields, std::string_view key,
                                                     const char* wrapperKey, JSONKind kind)
{
    // The error path grows with the depth reached: a missing `payload` is reported as "payload", a
    // `payload` without its wrapper as "payload.bytesValue".
    const std::string field(key);
    if (!fields.is_object()) return fail(DecodingError("", "應為物件"));
    const auto found = fields.find(field);
    if (found == fields.end() || found->is_null()) return fail(DecodingError(field, "缺少必要的欄位"));
    if (!found->is_object()) return fail(DecodingError(field, "應為物件"));
    const auto value = found->find(wrapperKey);
    const std::string path = field + "." + wrapperKey;
    if (value == found->end() || value->is_null()) return fail(DecodingError(path, "缺少必要的欄位"));
    const bool typed = kind == JSONKind::string ? value->is_string() : value->is_boolean();
    if (!typed) return fail(DecodingError(path, kind == JSONKind::string ? "應為字串" : "應為布林值"));
    // The pointer leads into `fields`, so it is valid only while that object lives unchanged; the
    // readers copy the content before they return.
    return &*value;
}

Result<std::string, DecodingError> readText(const nlohmann::json& fields, std::string_view key, const char* wrapperKey)
{
    auto value = wrapped(fields, key, wrapperKey, JSONKind::string);
    if (!value) return fail(value.error());
    return (*value)->get<std::string>();
}

} // namespace

nlohmann::json string(std::string_view text)
{
    return {{"stringValue", std::string(text)}};
}

nlohmann::json integer(std::uint64_t value)
{
    // Firestore carries 64-bit integers as JSON strings, since many JSON readers lose digits of
    // numbers beyond 2^53.
    return {{"integerValue", std::to_string(value)}};
}

nlohmann::json boolean(bool flag)
{
    return {{"booleanValue", flag}};
}

nlohmann::json timestamp(Date date)
{
    return {{"timestampValue", DateCodec::iso8601Milliseconds(date)}};
}

nlohmann::json bytes(ByteView data)
{
    return {{"bytesValue", Base64::encode(data)}};
}

Result<std::string, DecodingError> readString(const nlohmann::json& fields, std::string_view key)
{
    return readText(fields, key, "stringValue");
}

Result<std::string, DecodingError> readIntegerText(const nlohmann::json& fields, std::string_view key)
{
    return readText(fields, key, "integerValue");
}

Result<bool, DecodingError> readBoolean(const nlohmann::json& fields, std::string_view key)
{
    auto value = wrapped(fields, key, "booleanValue", JSONKind::boolean);
    if (!value) return fail(value.error());
    return (*value)->get<bool>();
}

Result<std::string, DecodingError> readTimestampText(const nlohmann::json& fields, std::string_view key)
{
    return readText(fields, key, "timestampValue");
}

Result<std::string, DecodingError> readBytesText(const nlohmann::json& fields, std::string_view key)
{
    return readText(fields, key, "bytesValue");
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t maximum)
{
    // One "+" is dropped at most: "+7" gives 7, "+" alone is refused as empty, and "++7" fails at
    // its second sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit <= maximum without computing it, so nothing can wrap around.
        // With a maximum of 255 and 25 read so far, a 5 passes (25 > 25 is false) and a 6 is
        // refused (25 > 24). The first test keeps `maximum - digit` from going below zero.
        if (digit > maximum || value > (maximum - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace Kelvary::FirestoreValue

namespace Kelvary::FirestoreTimestamp {

std::optional<Date> parse(std::string_view text)
{
    const std::optional<DateCodec::ExactTime> time = parseExact(text);
    if (!time) return std::nullopt;
    constexpr std::int32_t nanosecondsPerMillisecond = 1'000'000;
    // Years 1 to 9999: the milliseconds stay far inside 64 bits.
    if (time->nanoseconds % nanosecondsPerMillisecond == 0) {
        return Date::fromMillisecondsSince1970(time->seconds * 1000 + time->nanoseconds / nanosecondsPerMillisecond);
    }
    // A finer fraction goes through a double, which for present-day times resolves only about a
    // quarter of a microsecond; `parseExact` keeps the nanoseconds.
    return Date{static_cast<double>(time->seconds) + static_cast<double>(time->nanoseconds) / 1e9};
}

std::optional<DateCodec::ExactTime> parseExact(std::string_view text)
{
    return DateCodec::parseRFC3339Exact(text);
}

} // namespace Kelvary::FirestoreTimestamp

/*
 * Reads typed members from one JSON object and turns the first problem into a located error. Each
 * typed read goes through lookUp, which returns null once error_ is set, so later reads fall
 * through to their defaults. The required forms for numbers, booleans, UUIDs and dates first
 * demand the member, then reuse the optional form for the type check. The JSON value is held by
 * reference and must outlive the reader and the member pointers it hands out.
 */
#include "Kelvary/Models/Common/JSONObjectReader.h"

#include <cmath>
#include <limits>

namespace Kelvary {

std::optional<std::int64_t> exactInt64(const nlohmann::json& value)
{
    // Tested first because nlohmann's is_number_integer also holds for unsigned values, and
    // 9223372036854775808 read as signed would turn negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // A float counts when it is whole: 3.0 gives 3, while 3.5 differs from its truncation and
        // gives nothing.
        const double number = value.get<double>();
        // 2^63 itself is out of range, so the bound is exclusive.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
            || number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

JSONObjectReader::JSONObjectReader(const nlohmann::json& value) : value_(value)
{
    // A value that is no object fails under an empty path, which blocks lookUp from the start.
    if (!value_.is_object()) error_ = DecodingError({}, "應為物件");
}

void JSONObjectReader::fail(const char* key, const DecodingError& nestedError)
{
    // The key goes in front of the nested path: "port" failing under "proxy" is reported as
    // "proxy.port".
    if (!error_) error_ = nestedError.nested(key);
}

void JSONObjectReader::fail(const char* key, const std::string& problem)
{
    if (!error_) error_ = DecodingError(key, problem);
}

const nlohmann::json* JSONObjectReader::lookUp(const char* key, bool required)
{
    if (error_) return nullptr;
    const auto found = value_.find(key);
    if (found == value_.end() || found->is_null()) {
        if (required) fail(key, "缺少必要的欄位");
        return nullptr;
    }
    return &*found;
}

const nlohmann::json* JSONObjectReader::optionalMember(const char* key)
{
    return lookUp(key, false);
}

const nlohmann::json* JSONObjectReader::requiredMember(const char* key)
{
    return lookUp(key, true);
}

std::optional<std::string> JSONObjectReader::optionalString(const char* key)
{
    const nlohmann::json* member = lookUp(key, false);
    if (member == nullptr) return std::nullopt;
    if (!member->is_string()) {
        fail(key, "應為字串");
        return std::nullopt;
    }
    return member->get<std::string>();
}

std::string JSONObjectReader::requiredString(const char* key)
{
    const nlohmann::json* member = lookUp(key, true);
    if (member == nullptr) return {};
    if (!member->is_string()) {
        fail(key, "應為字串");
        return {};
    }
    return member->get<std::string>();
}

std::optional<std::int64_t> JSONObjectReader::optionalInt64(const char* key)
{
    const nlohmann::json* member = lookUp(key, false);
    if (member == nullptr) return std::nullopt;
    auto number = exactInt64(*member);
    // Absence returned above without an error, so an empty number here means a wrong type, a
    // fraction or a value out of range.
    if (!number) fail(key, "應為整數");
    return number;
}

std::int64_t JSONObjectReader::requiredInt64(const char* key)
{
    // optionalInt64 would let a missing member pass, so the demand comes first; the 0 afterwards
    // stands only for a failure already recorded.
    if (lookUp(key, true) == nullptr) return 0;
    return optionalInt64(key).value_or(0);
}

std::optional<std::int32_t> JSONObjectReader::optionalInt32(const char* key)
{
    const auto number = optionalInt64(key);
    if (!number) return std::nullopt;
    if (*number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max()) {
        fail(key, "整數超出 32 位元範圍");
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*number);
}

std::optional<bool> JSONObjectReader::optionalBool(const char* key)
{
    const nlohmann::json* member = lookUp(key, false);
    if (member == nullptr) return std::nullopt;
    if (!member->is_boolean()) {
        fail(key, "應為布林值");
        return std::nullopt;
    }
    return member->get<bool>();
}

bool JSONObjectReader::requiredBool(const char* key)
{
    if (lookUp(key, true) == nullptr) return false;
    return optionalBool(key).value_or(false);
}

std::optional<UUID> JSONObjectReader::optionalUUID(const char* key)
{
    const nlohmann::json* member = lookUp(key, false);
    if (member == nullptr) return std::nullopt;
    std::optional<UUID> uuid;
    // A value that is no string leaves uuid empty, so it shares one failure with text that does
    // not parse.
    if (member->is_string()) uuid = UUID::parse(member->get_ref<const std::string&>());
    if (!uuid) fail(key, "應為 UUID 字串");
    return uuid;
}

UUID JSONObjectReader::requiredUUID(const char* key)
{
    if (lookUp(key, true) == nullptr) return {};
    return optionalUUID(key).value_or(UUID());
}

std::optional<Date> JSONObjectReader::optionalDate(const char* key, const JSONDateCoding& coding)
{
    const nlohmann::json* member = lookUp(key, false);
    if (member == nullptr) return std::nullopt;
    auto date = coding.decode(*member);
    if (!date) fail(key, "日期格式不正確");
    return date;
}

Date JSONObjectReader::requiredDate(const char* key, const JSONDateCoding& coding)
{
    if (lookUp(key, true) == nullptr) return {};
    return optionalDate(key, coding).value_or(Date());
}

} // namespace Kelvary

#pragma once

// Typed reading of the members of one JSON object for the application's decoders. The first failure is kept
// and every later read returns a default, so a decoder reads its members in order and checks `error()` once:
// the first failing member is the one reported.

#include "Kelvary/Models/Common/DecodingError.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Kelvary {

// How a document writes its date-times; a value coder is told which one its embedding document uses.
struct JSONDateCoding {
    std::function<nlohmann::json(Date)> encode;
    // Absent when the JSON value is not a date in this coding.
    std::function<std::optional<Date>(const nlohmann::json&)> decode;
};

class JSONObjectReader {
public:
    explicit JSONObjectReader(const nlohmann::json& value);

    const std::optional<DecodingError>& error() const { return error_; }
    bool failed() const { return error_.has_value(); }

    // `optional…`: a missing or null member reads as absent. `required…`: a missing or null member fails.
    std::optional<std::string> optionalString(const char* key);
    std::string requiredString(const char* key);
    std::optional<std::int64_t> optionalInt64(const char* key);
    std::int64_t requiredInt64(const char* key);
    std::optional<std::int32_t> optionalInt32(const char* key);
    std::optional<bool> optionalBool(const char* key);
    bool requiredBool(const char* key);
    std::optional<UUID> optionalUUID(const char* key);
    UUID requiredUUID(const char* key);
    std::optional<Date> optionalDate(const char* key, const JSONDateCoding& coding);
    Date requiredDate(const char* key, const JSONDateCoding& coding);
    // The member itself, for nested values and arrays; null when it is missing (after failing when required).
    const nlohmann::json* optionalMember(const char* key);
    const nlohmann::json* requiredMember(const char* key);

    // Records a failure of a nested value or a rule of the caller's own; the first one stays.
    void fail(const char* key, const DecodingError& nestedError);
    void fail(const char* key, const std::string& problem);

private:
    const nlohmann::json* lookUp(const char* key, bool required);

    const nlohmann::json& value_;
    std::optional<DecodingError> error_;
};

// The integer a JSON number holds exactly, if it holds one within the signed 64-bit range.
std::optional<std::int64_t> exactInt64(const nlohmann::json& value);

} // namespace Kelvary

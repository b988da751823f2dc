/*
 * Each helper returns a plain value even when the read fails: empty bytes, 0 or false. Such a
 * result can equally be real data, so callers can read several members in a row but must ask the
 * reader whether it failed before trusting them.
 */
#pragma once

// Typed reads of the members that encrypted records and vault documents share (Base64 byte strings,
// unsigned integers, Booleans), on top of JSONObjectReader's first-failure-wins reading.

#include "Kelvary/Models/Common/JSONObjectReader.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Formats/JsonRead.h"

#include <concepts>
#include <optional>
#include <string>

namespace Kelvary::SyncJSONReading {

inline Bytes requiredBase64(JSONObjectReader& reader, const char* key)
{
    const std::string text = reader.requiredString(key);
    // Stops before decoding, so a failed string read is not reported a second time as bad Base64.
    if (reader.failed()) return {};
    std::optional<Bytes> bytes = Base64::decode(text);
    if (!bytes) {
        reader.fail(key, "應為 Base64 文字");
        return {};
    }
    // The move is needed because *bytes is not a plain local name; without it the bytes would be
    // copied.
    return std::move(*bytes);
}

template <std::unsigned_integral Integer>
Integer requiredUnsigned(JSONObjectReader& reader, const char* key)
{
    const nlohmann::json* member = reader.requiredMember(key);
    if (member == nullptr) return 0;
    // Asks for the caller's own integer type, so a value that does not fit is failed, not
    // narrowed.
    const std::optional<Integer> number = Json::integerValue<Integer>(member);
    if (!number) reader.fail(key, "應為範圍內的非負整數");
    return number.value_or(0);
}

inline bool requiredBool(JSONObjectReader& reader, const char* key)
{
    const nlohmann::json* member = reader.requiredMember(key);
    if (member == nullptr) return false;
    const std::optional<bool> flag = Json::boolValue(member);
    if (!flag) reader.fail(key, "應為布林值");
    return flag.value_or(false);
}

} // namespace Kelvary::SyncJSONReading

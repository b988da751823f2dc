#pragma once

// Typed reads of JSON members for decoders that must not throw: each answers nothing when the member is
// missing or holds another type. Integers accept whole-valued numbers within the target's range and refuse
// fractions and out-of-range values, as a strict decoder of stored documents should.

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary::Json {

// The member of an object, or null when the value is no object or has no such member.
template <typename Value>
const Value* member(const Value& object, std::string_view key)
{
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <typename Value>
std::optional<std::string> stringValue(const Value* value)
{
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->template get<std::string>();
}

template <typename Value>
std::optional<bool> boolValue(const Value* value)
{
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->template get<bool>();
}

// Any JSON number.
template <typename Value>
std::optional<double> numberValue(const Value* value)
{
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->template get<double>();
}

template <std::integral Integer, typename Value>
std::optional<Integer> integerValue(const Value* value)
{
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto number = value->template get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) return std::nullopt;
        return static_cast<Integer>(number);
    }
    if (value->is_number_integer()) {
        auto number = value->template get<std::int64_t>();
        if (number < 0 && !std::numeric_limits<Integer>::is_signed) return std::nullopt;
        if (number < static_cast<std::int64_t>(std::numeric_limits<Integer>::min())) return std::nullopt;
        if (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) {
            return std::nullopt;
        }
        return static_cast<Integer>(number);
    }
    if (value->is_number_float()) {
        double number = value->template get<double>();
        if (!std::isfinite(number) || std::floor(number) != number) return std::nullopt;
        // 2^63 and 2^64 are exact doubles: compare against them rather than against max(), which rounds up.
        constexpr double limit = std::numeric_limits<Integer>::digits == 64 ? 18446744073709551616.0
                                 : std::numeric_limits<Integer>::digits == 63 ? 9223372036854775808.0
                                 : static_cast<double>(std::numeric_limits<Integer>::max()) + 1.0;
        if (number >= limit || number < static_cast<double>(std::numeric_limits<Integer>::min())) return std::nullopt;
        return static_cast<Integer>(number);
    }
    return std::nullopt;
}

} // namespace Kelvary::Json

#pragma once

// Combining of field hashes for the value types that are used as set members or map keys.

#include <cstddef>
#include <functional>
#include <optional>

namespace Kelvary {

inline void hashCombine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashField(std::size_t& seed, const T& value)
{
    hashCombine(seed, std::hash<T>{}(value));
}

// Absent and present values hash apart even when the present value hashes to the marker.
template <typename T>
void hashField(std::size_t& seed, const std::optional<T>& value)
{
    hashCombine(seed, value.has_value() ? 1 : 0);
    if (value) hashField(seed, *value);
}

} // namespace Kelvary

#pragma once

// A 128-bit identifier with its canonical text: 8-4-4-4-12 hexadecimal digits, upper case by default (the
// form stored in files and key names), lower case where a format asks for it (cloud document names).

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Kelvary/Platform/Formats/Bytes.h"

namespace Kelvary {

class UUID {
public:
    using Storage = std::array<std::uint8_t, 16>;

    // The nil identifier (all zero).
    constexpr UUID() = default;
    explicit constexpr UUID(const Storage& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier.
    static UUID random();
    // Exactly 36 characters: hexadecimal digits of either case with hyphens at positions 8, 13, 18 and 23.
    static std::optional<UUID> parse(std::string_view text);
    static std::optional<UUID> fromBytes(ByteView bytes);

    std::string uuidString() const;      // upper case
    std::string lowercaseString() const; // lower case

    // The 16 bytes in the order of the canonical text.
    const Storage& bytes() const { return bytes_; }
    bool isNil() const;

    friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

private:
    Storage bytes_{};
};

} // namespace Kelvary

template <>
struct std::hash<Kelvary::UUID> {
    std::size_t operator()(const Kelvary::UUID& uuid) const noexcept;
};

#pragma once

// Plain byte strings and views, and the few conversions every codec needs. Secrets do not travel in these:
// see SecretBytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView byteView(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes bytesOf(std::string_view text)
{
    ByteView view = byteView(text);
    return Bytes(view.begin(), view.end());
}

inline std::string stringOf(ByteView bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Lower-case hexadecimal, two digits per byte in byte order.
std::string hexString(ByteView bytes);

} // namespace Kelvary

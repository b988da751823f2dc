/*
 * Writes bytes as hexadecimal text, high half first, keeping leading zeros: the byte 0x0A becomes
 * "0a".
 */
#include "Kelvary/Platform/Formats/Bytes.h"

namespace Kelvary {

std::string hexString(ByteView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

} // namespace Kelvary

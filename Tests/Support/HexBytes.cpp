/*
 * Turns hex test vectors, which may be spaced or wrapped over lines, into bytes, and bytes into
 * hex.
 */
#include "Support/HexBytes.h"

#include <cstdlib>
#include <stdexcept>

namespace TestSupport {

Kelvary::Bytes fromHex(std::string_view hex)
{
    std::string digits;
    for (char c : hex) {
        if (c != ' ' && c != '\n') digits.push_back(c);
    }
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
    Kelvary::Bytes bytes;
    // Two digits make one byte: "0a ff" is "0aff" by now and gives 10, then 255.
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string toHex(Kelvary::ByteView bytes)
{
    return Kelvary::hexString(bytes);
}

} // namespace TestSupport

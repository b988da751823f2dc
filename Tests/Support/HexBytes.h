#pragma once

// Hexadecimal test vectors to bytes and back.

#include <string>
#include <string_view>

#include "Kelvary/Platform/Formats/Bytes.h"

namespace TestSupport {

Kelvary::Bytes fromHex(std::string_view hex);
std::string toHex(Kelvary::ByteView bytes);

} // namespace TestSupport

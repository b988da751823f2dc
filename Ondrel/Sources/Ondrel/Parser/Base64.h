#pragma once

// Standard base64 (RFC 4648, section 4) for OSC payloads: encoding without line breaks, and a strict
// decoder that refuses whitespace, characters outside the alphabet, misplaced padding and non-zero
// trailing bits, so that a malformed payload is dropped instead of half-read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Ondrel {

std::string encodeBase64(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decodeBase64Strict(std::span<const uint8_t> text);

} // namespace Ondrel

#pragma once

// Base64 (RFC 4648 alphabet) as Kitty graphics clients send it: bytes outside the alphabet (line breaks,
// spaces) are skipped, and padding may close any group of four, because clients pad every chunk of a chunked
// transmission. The output never grows beyond a caller's limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Ondrel {

// Appends the bytes of one chunk of base64 text to `out`. Returns false, leaving `out` with what was
// appended so far, when the text cannot be decoded or when `out` would hold more than `limit` bytes.
bool appendKittyBase64Chunk(std::span<const uint8_t> text, std::vector<uint8_t>& out, size_t limit);

// Decodes one base64 text (which may be several padded chunks one after another).
std::optional<std::vector<uint8_t>> decodeKittyBase64(std::span<const uint8_t> text, size_t limit);

} // namespace Ondrel

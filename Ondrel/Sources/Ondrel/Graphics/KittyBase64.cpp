/*
 * Turns base64 text into bytes by collecting symbol values four at a time and packing each group
 * into at most three bytes. The one-shot decoder runs the chunk appender on an empty vector, so
 * both treat padding and the limit alike. No partial group is carried between calls: the end of
 * the text flushes what has been collected, just as padding does.
 */
#include "Ondrel/Graphics/KittyBase64.h"

#include <algorithm>

namespace Ondrel {

namespace {

int symbolValue(uint8_t byte)
{
    if (byte >= 'A' && byte <= 'Z') {
        return byte - 'A';
    }
    if (byte >= 'a' && byte <= 'z') {
        return byte - 'a' + 26;
    }
    if (byte >= '0' && byte <= '9') {
        return byte - '0' + 52;
    }
    if (byte == '+') {
        return 62;
    }
    if (byte == '/') {
        return 63;
    }
    return -1;
}

// Emits the bytes of a group of 2, 3 or 4 symbols; a lone symbol carries less than a byte and cannot decode.
bool flushGroup(const uint32_t (&group)[4], int count, std::vector<uint8_t>& out, size_t limit)
{
    if (count == 0) {
        return true;
    }
    if (count == 1) {
        return false;
    }
    size_t produced = static_cast<size_t>(count - 1);
    // The first test keeps the unsigned subtraction from wrapping when out is already longer than
    // the limit.
    if (out.size() > limit || limit - out.size() < produced) {
        return false;
    }
    // Slots that were not filled must be 0 here, hence the clearing after each flush. "TWFu" gives
    // 19, 22, 5 and 46, which pack to 0x4D616E and come out as 4D, 61, 6E.
    uint32_t bits = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (count > 2) {
        out.push_back(static_cast<uint8_t>(bits >> 8));
    }
    if (count > 3) {
        out.push_back(static_cast<uint8_t>(bits));
    }
    return true;
}

} // namespace

bool appendKittyBase64Chunk(std::span<const uint8_t> text, std::vector<uint8_t>& out, size_t limit)
{
    if (out.size() < limit) {
        // Capped by the room left under the limit, so long text cannot reserve more than may be
        // written.
        out.reserve(out.size() + std::min(limit - out.size(), text.size() / 4 * 3 + 3));
    }
    uint32_t group[4] = {0, 0, 0, 0};
    int count = 0;
    for (uint8_t byte : text) {
        if (byte == '=') {
            // Padding closes a partial group; extra pad characters after it carry nothing.
            if (!flushGroup(group, count, out, limit)) {
                return false;
            }
            count = 0;
            std::fill(std::begin(group), std::end(group), 0);
            continue;
        }
        int value = symbolValue(byte);
        if (value < 0) {
            continue;
        }
        group[count++] = static_cast<uint32_t>(value);
        if (count == 4) {
            if (!flushGroup(group, count, out, limit)) {
                return false;
            }
            count = 0;
            std::fill(std::begin(group), std::end(group), 0);
        }
    }
    return flushGroup(group, count, out, limit);
}

std::optional<std::vector<uint8_t>> decodeKittyBase64(std::span<const uint8_t> text, size_t limit)
{
    std::vector<uint8_t> out;
    if (!appendKittyBase64Chunk(text, out, limit)) {
        return std::nullopt;
    }
    return out;
}

} // namespace Ondrel

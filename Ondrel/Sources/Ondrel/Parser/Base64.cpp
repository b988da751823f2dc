/*
 * Converts between bytes and base64 text by way of a 24-bit value that holds three bytes or four
 * 6-bit digits. Encoding fills up a short last group with padding; decoding gives either the whole
 * result or nullopt, with no partial output.
 */
#include "Ondrel/Parser/Base64.h"

namespace Ondrel {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string encodeBase64(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // One or two bytes are left, set at the top of the 24 bits. The single byte 0x4D gives digits
    // 19 and 16, hence TQ==.
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
    return out;
}

std::optional<std::vector<uint8_t>> decodeBase64Strict(std::span<const uint8_t> text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Padded places add zero bits. An equals sign anywhere else reaches sextet, which
            // returns -1, and the text is refused.
            if (k >= 4 - size_t(pad)) {
                v <<= 6;
                continue;
            }
            int s = sextet(text[i + k]);
            if (s < 0) return std::nullopt;
            v = (v << 6) | uint32_t(s);
        }
        // Bits that padding leaves over must be zero, or two texts would decode to the same bytes.
        if (pad == 1 && (v & 0xFF) != 0) return std::nullopt;
        // TR== gives v = 0x4D1000; the low 16 bits are 0x1000, so it is refused, while TQ== gives
        // 0x4D0000 and passes.
        if (pad == 2 && (v & 0xFFFF) != 0) return std::nullopt;
        out.push_back(uint8_t(v >> 16));
        if (pad < 2) out.push_back(uint8_t(v >> 8));
        if (pad < 1) out.push_back(uint8_t(v));
    }
    return out;
}

} // namespace Ondrel

/*
 * Turns a cell's code into a scalar or into UTF-8 text. One shared test decides which codes count
 * as scalars, so grapheme indexes, negative codes and surrogates come out as a space from
 * `getCharacter` and as "?" in the debug text.
 */
#include "Ondrel/Cells/CharData.h"

namespace Ondrel {

CharData CharData::Null{};

namespace {

bool isScalar(int32_t code) {
    return code >= 0 && code <= CharData::maxScalar && !(code >= 0xD800 && code <= 0xDFFF);
}

} // namespace

char32_t CharData::getCharacter() const {
    if (!isScalar(code)) return U' ';
    return static_cast<char32_t>(code);
}

void CharData::appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
    // The lead byte marks the length and each byte after it carries six bits: U+00E9 gives 0xC0 |
    // 3 and 0x80 | 0x29, that is C3 A9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string CharData::debugDescription() const {
    std::string out = "CharData: " + std::to_string(code) + " ";
    if (isScalar(code)) {
        appendUtf8(out, static_cast<char32_t>(code));
    } else {
        out += "?";
    }
    return out;
}

} // namespace Ondrel

/*
 * Reduces a display attribute to a hash and to an SGR parameter string. Both read the attribute's
 * fields directly and keep no state.
 */
#include "Ondrel/Cells/Attribute.h"

namespace Ondrel {

// Packs the fields into bits that do not overlap: the underline colour takes the low 32, its shape
// starts at bit 32 and the style flags at 40. The final shift folds high bits into the low ones.
size_t Attribute::hashValue() const {
    uint64_t h = static_cast<uint64_t>(fg.packed()) << 32 | bg.packed();
    uint64_t rest = static_cast<uint64_t>(style.rawValue) << 40 | static_cast<uint64_t>(underlineStyle) << 32;
    // Absent and present-with-any-colour must hash apart: the top bit marks presence.
    if (underlineColor) rest |= 0x8000'0000ULL | underlineColor->packed();
    h ^= rest * 0x9E37'79B9'7F4A'7C15ULL;
    h ^= h >> 29;
    return static_cast<size_t>(h);
}

namespace {

// Picks the shortest form: foreground 3 gives ";33", 9 gives ";91" and 200 gives ";38;5;200";
// background 12 gives ";104". Default colours add nothing, since the leading 0 written by `toSgr`
// has reset them.
void appendColor(std::string& out, const Attribute::Color& color, bool foreground) {
    using Kind = Attribute::Color::Kind;
    switch (color.kind) {
    case Kind::defaultColor:
    case Kind::defaultInvertedColor:
        return;
    case Kind::ansi256: {
        int code = color.code();
        if (code < 8) {
            out += foreground ? ";3" : ";4";
            out += std::to_string(code);
        } else if (code < 16) {
            out += foreground ? ";9" : ";10";
            out += std::to_string(code - 8);
        } else {
            out += foreground ? ";38;5;" : ";48;5;";
            out += std::to_string(code);
        }
        return;
    }
    case Kind::trueColor:
        out += foreground ? ";38;2;" : ";48;2;";
        out += std::to_string(color.red) + ";" + std::to_string(color.green) + ";" + std::to_string(color.blue);
        return;
    }
}

} // namespace

std::string Attribute::toSgr() const {
    std::string out = "0";
    if (style.contains(CharacterStyle::bold)) out += ";1";
    if (style.contains(CharacterStyle::underline)) out += ";4";
    if (style.contains(CharacterStyle::blink)) out += ";5";
    if (style.contains(CharacterStyle::inverse)) out += ";7";
    if (style.contains(CharacterStyle::invisible)) out += ";8";
    appendColor(out, fg, true);
    appendColor(out, bg, false);
    out += "m";
    return out;
}

} // namespace Ondrel

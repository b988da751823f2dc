// SGR: turns the parameter list, with its colon-joined sub-parameters for underline shapes and extended
// colours, into the attribute the print path stamps on the characters that follow.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

// Formats the whole parameter list for the log, for example "[4, 3]", so that an unknown code can
// be seen among its neighbours.
std::string listForm(Terminal::Pars values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

// The separator written after each parameter but the last.
// The separator after each parameter (';' or ':'), in a fixed block: SGR runs for nearly every colour change
// in ordinary output, so it must not allocate.
struct ParamSeparators {
    // Only the first count entries mean anything. The index operator does not check its argument,
    // so callers compare it with size() first, as both colonAfter lambdas do.
    std::array<uint8_t, EscapeSequenceParser::maximumParameters> bytes{};
    size_t count = 0;

    size_t size() const { return count; }
    uint8_t operator[](size_t k) const { return bytes[k]; }
};

// Entry k of the result is the separator between parameters k and k + 1, so "4:3;1" with three
// parameters gives ':' then ';'. Other characters of the raw text are skipped. Reading stops after
// paramCount - 1 separators; the test adds to count rather than subtracting from paramCount, so
// that zero parameters cannot wrap around.
ParamSeparators parseParamSeparators(const std::vector<uint8_t>& parsTxt, size_t paramCount) {
    ParamSeparators separators;
    for (uint8_t c : parsTxt) {
        if (separators.count + 1 >= paramCount || separators.count == separators.bytes.size()) break;
        if (c == ';' || c == ':') separators.bytes[separators.count++] = c;
    }
    return separators;
}

// Values above 255 saturate instead of wrapping: 300 becomes 255, not 44.
uint8_t channel(int64_t v) { return static_cast<uint8_t>(std::min<int64_t>(v, 255)); }

// The colour is absent when the specification is incomplete or of an unknown kind. consumed counts
// the parameters used after the introducing 38, 48 or 58, not the introducer itself.
struct ExtendedColor {
    std::optional<Attribute::Color> color;
    int64_t consumed = 0;
};

// Reads the colour that follows the introducer at index i. The separator right after the
// introducer decides the form: with a semicolon the length follows from the kind of colour, with a
// colon it is the length of the joined group.
ExtendedColor parseExtendedColor(Terminal::Pars pars, const ParamSeparators& separators, size_t i) {
    auto colonAfter = [&](size_t k) { return k < separators.size() && separators[k] == ':'; };
    auto n = static_cast<int64_t>(pars.size());
    auto s = static_cast<int64_t>(i) + 1;
    if (!colonAfter(i)) {
        // Nothing follows the introducer. The caller still moves on by at least one, which takes
        // it past the end of the list.
        if (s >= n) return {std::nullopt, 0};
        if (pars[s] == 5) {
            if (s + 1 < n) return {Attribute::Color::ansi256(channel(pars[s + 1])), 2};
            return {std::nullopt, 1};
        }
        if (pars[s] == 2) {
            // All three channels must be present. If not, only the selector 2 is consumed and the
            // values after it are read as ordinary SGR codes.
            if (s + 3 < n) {
                return {Attribute::Color::trueColor(channel(pars[s + 1]), channel(pars[s + 2]), channel(pars[s + 3])),
                        4};
            }
            return {std::nullopt, 1};
        }
        return {std::nullopt, 1};
    }
    if (s >= n) return {std::nullopt, 0};
    // e grows while a colon joins the next parameter, so it ends as the number of members after
    // the introducer. Every return below consumes all e of them, even without a colour, so that a
    // stray member is not taken for an SGR code: in 38:9:1 the 1 does not turn on bold.
    int64_t e = 1;
    while (s + e < n && colonAfter(static_cast<size_t>(s + e - 1))) e++;
    auto member = [&](int64_t k) { return pars[s + k - 1]; };
    if (member(1) == 5) {
        if (e >= 2) return {Attribute::Color::ansi256(channel(member(2))), e};
        return {std::nullopt, e};
    }
    if (member(1) == 2) {
        // With five or more members the second is a colour space identifier and is skipped:
        // 38:2:0:255:0:10 has e = 5 and takes 255, 0, 10 from members 3 to 5. The four-member form
        // 38:2:255:0:10 has no identifier, so its channels are members 2 to 4.
        if (e >= 5) return {Attribute::Color::trueColor(channel(member(3)), channel(member(4)), channel(member(5))), e};
        if (e == 4) return {Attribute::Color::trueColor(channel(member(2)), channel(member(3)), channel(member(4))), e};
    }
    return {std::nullopt, e};
}

UnderlineStyle underlineFromSubparameter(int64_t n) {
    switch (n) {
    case 0: return UnderlineStyle::none;
    case 2: return UnderlineStyle::double_;
    case 3: return UnderlineStyle::curly;
    case 4: return UnderlineStyle::dotted;
    case 5: return UnderlineStyle::dashed;
    default: return UnderlineStyle::single;
    }
}

}  // namespace

void Terminal::cmdCsiM(Pars pars, ByteSpan collect) {
    // A sequence with a prefix or intermediate byte, such as CSI > 4 ; 1 m, is not SGR; without
    // this test it would switch on underline and bold.
    if (!collect.empty()) return;
    if (pars.size() == 1 && pars[0] == 0) {
        curAttr = Attribute{};
        return;
    }
    cmdCharAttributes(pars);
}

// Applies the codes from left to right to a copy of the current attribute and stores it at the
// end, so 0;1;31 first clears everything and then gives bold red.
void Terminal::cmdCharAttributes(Pars pars) {
    ParamSeparators separators = parseParamSeparators(parser.parsTxt(), pars.size());
    auto colonAfter = [&](size_t k) { return k < separators.size() && separators[k] == ':'; };
    Attribute a = curAttr;
    size_t i = 0;
    while (i < pars.size()) {
        int64_t code = pars[i];
        size_t next = i + 1;
        // Moves next past the colour. In 38;5;196;1 consumed is 2, so next is i + 3 and the final
        // 1 is read as bold. A malformed colour leaves the target unset, and the attribute keeps
        // the colour it had.
        auto extended = [&](std::optional<Attribute::Color>& target) {
            ExtendedColor result = parseExtendedColor(pars, separators, i);
            if (result.color) target = result.color;
            next = i + 1 + static_cast<size_t>(std::max<int64_t>(result.consumed, 1));
        };
        std::optional<Attribute::Color> color;
        switch (code) {
        case 0: a = Attribute{}; break;
        case 1: a.style.insert(CharacterStyle::bold); break;
        case 2: a.style.insert(CharacterStyle::dim); break;
        case 3: a.style.insert(CharacterStyle::italic); break;
        case 4:
            // Only a colon makes the next number an underline shape: 4:3 is a curly underline,
            // while 4;3 is a single underline followed by italic.
            if (colonAfter(i) && i + 1 < pars.size()) {
                int64_t n = pars[i + 1];
                a.underlineStyle = underlineFromSubparameter(n);
                if (n == 0) {
                    a.style.remove(CharacterStyle::underline);
                } else {
                    a.style.insert(CharacterStyle::underline);
                }
                next = i + 2;
            } else {
                a.style.insert(CharacterStyle::underline);
                a.underlineStyle = UnderlineStyle::single;
            }
            break;
        case 5: a.style.insert(CharacterStyle::blink); break;
        case 7: a.style.insert(CharacterStyle::inverse); break;
        case 8: a.style.insert(CharacterStyle::invisible); break;
        case 9: a.style.insert(CharacterStyle::crossedOut); break;
        case 21:
            a.style.insert(CharacterStyle::underline);
            a.underlineStyle = UnderlineStyle::double_;
            break;
        // Bold and dim share this one off code, so both have to go.
        case 22:
            a.style.remove(CharacterStyle::bold);
            a.style.remove(CharacterStyle::dim);
            break;
        case 23: a.style.remove(CharacterStyle::italic); break;
        case 24:
            a.style.remove(CharacterStyle::underline);
            a.underlineStyle = UnderlineStyle::none;
            break;
        case 25: a.style.remove(CharacterStyle::blink); break;
        case 27: a.style.remove(CharacterStyle::inverse); break;
        case 28: a.style.remove(CharacterStyle::invisible); break;
        case 29: a.style.remove(CharacterStyle::crossedOut); break;
        case 38:
            extended(color);
            if (color) a.fg = *color;
            break;
        case 39: a.fg = Attribute::Color::defaultColor(); break;
        case 48:
            extended(color);
            if (color) a.bg = *color;
            break;
        case 49: a.bg = Attribute::Color::defaultColor(); break;
        case 58:
            extended(color);
            if (color) a.underlineColor = *color;
            break;
        // The underline colour is optional, unlike fg and bg, so it is emptied rather than set to
        // a default colour.
        case 59: a.underlineColor.reset(); break;
        default:
            // The basic codes map to palette entries 0 to 7 and the bright ones to 8 to 15: 31
            // gives 1, 91 gives 91 - 82 = 9, and 101 gives 101 - 92 = 9.
            if (code >= 30 && code <= 37) {
                a.fg = Attribute::Color::ansi256(static_cast<uint8_t>(code - 30));
            } else if (code >= 40 && code <= 47) {
                a.bg = Attribute::Color::ansi256(static_cast<uint8_t>(code - 40));
            } else if (code >= 90 && code <= 97) {
                a.fg = Attribute::Color::ansi256(static_cast<uint8_t>(code - 82));
            } else if (code >= 100 && code <= 107) {
                a.bg = Attribute::Color::ansi256(static_cast<uint8_t>(code - 92));
            } else {
                // Only while diagnostics are on: a program could otherwise flood the log.
                log("Unknown SGR attribute: " + std::to_string(code) + " " + listForm(pars));
            }
            break;
        }
        i = next;
    }
    curAttr = a;
}

}  // namespace Ondrel

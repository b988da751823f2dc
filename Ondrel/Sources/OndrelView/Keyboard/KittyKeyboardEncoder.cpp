/*
 * Encodes one key event into the bytes sent to a terminal program, as classic sequences or as
 * those of the Kitty keyboard protocol, depending on the encoder's flags. The encode method first
 * drops events that must not be reported, then picks a route: the text itself, encodeAllKeys, or
 * encodeNonText, which turns to Legacy where classic bytes apply. The protocol routes take a
 * functional key's form from functionalEncoding and write it with encodeCsiU or
 * buildCsiWithModifier. An empty optional means that nothing is sent. Encoding changes no state;
 * it only reads the flags and modes of the encoder.
 */
#include "OndrelView/Keyboard/KittyKeyboardEncoder.h"

#include <unicode/uchar.h>

#include <array>
#include <string_view>

namespace Ondrel {

namespace {

using Bytes = std::vector<uint8_t>;
using Mods = KittyKeyboardModifiers;
using Key = KittyFunctionalKey;

constexpr uint8_t ESC = 0x1B;
// Lock states are stripped before the classic encodings compute a modifier number; otherwise caps
// lock alone would turn a plain arrow key into a modified one.
constexpr Mods lockBits{Mods::capsLock, Mods::numLock};
// While one of these is held, encode leaves out the text field. Shift is not among them, because
// it takes part in typing the text.
constexpr Mods nonShiftModifiers{Mods::alt, Mods::ctrl, Mods::super, Mods::hyper, Mods::meta};
// Legacy has no sequence for keys held with these, so functionalKeySequence and textKeySequence
// return nothing for them.
constexpr Mods legacyUnsupportedModifiers{Mods::super, Mods::hyper, Mods::meta};

// How a functional key is written: fixed codes for the four keys that also exist as C0 bytes, CSI 1;m
// letter, CSI n;m ~, or CSI code;m u.
struct FunctionalEncoding {
    enum class Form { special, letter, tilde, csiU };
    Form form;
    int number;  // the code of special and csiU, the number of tilde
    char letter = 0;
};

constexpr FunctionalEncoding special(int code) { return {FunctionalEncoding::Form::special, code}; }
constexpr FunctionalEncoding letter(char ch) { return {FunctionalEncoding::Form::letter, 1, ch}; }
constexpr FunctionalEncoding tilde(int n) { return {FunctionalEncoding::Form::tilde, n}; }
constexpr FunctionalEncoding csiU(int code) { return {FunctionalEncoding::Form::csiU, code}; }

int indexOf(Key key) { return static_cast<int>(key); }

// Range tests and offsets work on the enum's declaration order. Moving or inserting an enumerator
// can therefore change the results of functionalEncoding, functionNumber, keypadSequence and
// isKittyModifierKey.
bool inRange(Key key, Key first, Key last) { return indexOf(key) >= indexOf(first) && indexOf(key) <= indexOf(last); }

FunctionalEncoding functionalEncoding(Key key) {
    switch (key) {
    case Key::escape: return special(27);
    case Key::enter: return special(13);
    case Key::tab: return special(9);
    case Key::backspace: return special(127);
    case Key::insert: return tilde(2);
    case Key::delete_: return tilde(3);
    case Key::up: return letter('A');
    case Key::down: return letter('B');
    case Key::left: return letter('D');
    case Key::right: return letter('C');
    case Key::home: return letter('H');
    case Key::end: return letter('F');
    case Key::pageUp: return tilde(5);
    case Key::pageDown: return tilde(6);
    case Key::f1: return letter('P');
    case Key::f2: return letter('Q');
    // F3 is the one key of F1 to F4 in tilde form, because CSI R, its letter form, is also the
    // ending of a cursor position report.
    case Key::f3: return tilde(13);
    case Key::f4: return letter('S');
    case Key::f5: return tilde(15);
    case Key::f6: return tilde(17);
    case Key::f7: return tilde(18);
    case Key::f8: return tilde(19);
    case Key::f9: return tilde(20);
    case Key::f10: return tilde(21);
    case Key::f11: return tilde(23);
    case Key::f12: return tilde(24);
    case Key::menu: return csiU(57363);
    case Key::capsLock: return csiU(57358);
    case Key::scrollLock: return csiU(57359);
    case Key::numLock: return csiU(57360);
    case Key::printScreen: return csiU(57361);
    case Key::pause: return csiU(57362);
    default: break;
    }
    // The remaining keys run in blocks of consecutive private-use codes, in declaration order.
    if (inRange(key, Key::f13, Key::f35)) return csiU(57376 + indexOf(key) - indexOf(Key::f13));
    // The offset gives the code directly: keypad7 is 57399 + 7 = 57406.
    if (inRange(key, Key::keypad0, Key::keypadBegin)) return csiU(57399 + indexOf(key) - indexOf(Key::keypad0));
    if (inRange(key, Key::mediaPlay, Key::volumeMute)) return csiU(57428 + indexOf(key) - indexOf(Key::mediaPlay));
    // This line has no range test, so whatever matched nothing above is taken as a key of the
    // block that starts at leftShift. A key added elsewhere in the enum needs its own case or
    // range before this point.
    return csiU(57441 + indexOf(key) - indexOf(Key::leftShift));
}

// Surrogates (0xD800 to 0xDFFF) are code points but not scalars, and UTF-8 must not encode them.
bool isValidScalar(uint32_t value) { return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF); }

// Covers the C0 controls, DEL and the C1 controls.
bool isControlScalar(uint32_t value) { return value < 0x20 || (value >= 0x7F && value <= 0x9F); }

// Picks the shortest UTF-8 form by value and spreads the bits over it in groups of six from the
// right. For U+00E9 the top bits are 0xE9 >> 6 = 3, giving C3, and the low six bits are 0x29,
// giving A9. An invalid scalar is written as U+FFFD, so the output stays well-formed.
void appendUtf8(Bytes& out, uint32_t scalar) {
    if (!isValidScalar(scalar)) scalar = 0xFFFD;
    if (scalar < 0x80) {
        out.push_back(static_cast<uint8_t>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<uint8_t>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<uint8_t>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<uint8_t>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<uint8_t>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<uint8_t>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<uint8_t>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<uint8_t>(0x80 | (scalar & 0x3F)));
    }
}

void appendAscii(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void appendNumber(Bytes& out, long long value) { appendAscii(out, std::to_string(value)); }

Bytes csi() { return {ESC, '['}; }

// The scalars of UTF-8 text; a malformed sequence counts as one U+FFFD.
std::vector<uint32_t> decodeUtf8(const std::string& text) {
    std::vector<uint32_t> scalars;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // The lead byte fixes the length. A stray continuation byte (0x80 to 0xBF) or a lead of
        // 0xF8 and above gives 0, which marks it as malformed.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        uint32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        // The whole sequence must fit in the text before the loop reads its continuation bytes;
        // this keeps the index in range.
        bool ok = length > 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            ok = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        // Smallest value allowed for each length, which rejects overlong forms: C0 80 decodes to
        // 0, below the 0x80 that two bytes require.
        static constexpr std::array<uint32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
        if (ok && (value < smallest[static_cast<size_t>(length)] || !isValidScalar(value))) ok = false;
        if (!ok) {
            scalars.push_back(0xFFFD);
            // Only one byte is skipped, so decoding resumes at the very next one and a valid
            // character after a bad byte is not lost.
            ++i;
            continue;
        }
        scalars.push_back(value);
        i += static_cast<size_t>(length);
    }
    return scalars;
}

Bytes utf8Bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Empty text counts as no text, so encode treats both the same way.
bool hasText(const KittyKeyEvent& event) { return event.text.has_value() && !event.text->empty(); }

// Control characters are left out, and a result without any scalar becomes nullopt, so encodeCsiU
// never writes an empty text field.
std::optional<std::vector<uint32_t>> textCodepoints(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<uint32_t> values;
    for (uint32_t scalar : decodeUtf8(*text)) {
        if (!isControlScalar(scalar)) values.push_back(scalar);
    }
    if (values.empty()) return std::nullopt;
    return values;
}

bool containsControlScalars(const std::string& text) {
    for (uint32_t scalar : decodeUtf8(text)) {
        if (isControlScalar(scalar)) return true;
    }
    return false;
}

KittyKeyEvent withoutText(KittyKeyEvent event) {
    event.text.reset();
    return event;
}

// A press is implied by a missing event type, so only the other types are returned, and only when
// event types are to be reported.
std::optional<KittyKeyboardEventType> reportedType(const KittyKeyEvent& event, bool includeEventType) {
    if (!includeEventType || event.eventType == KittyKeyboardEventType::press) return std::nullopt;
    return event.eventType;
}

// What encodeCsiU may add to the bare key code. With the defaults it writes only the code and the
// modifiers without locks.
struct CsiUOptions {
    std::optional<uint32_t> overrideKeyCode;
    bool includeText = false;
    bool includeAlternates = false;
    bool includeEventType = false;
    bool includeLocks = false;
};

// The code written when the caller gives none. It is 0 for an event without a key, and also for
// letter and tilde keys, which have no code in this form.
uint32_t defaultKeyCode(const KittyKey& key) {
    switch (key.kind) {
    case KittyKey::Kind::unicode: return key.scalar;
    case KittyKey::Kind::none: return 0;
    case KittyKey::Kind::functional: break;
    }
    const auto encoding = functionalEncoding(key.functionalKey);
    const bool hasCode = encoding.form == FunctionalEncoding::Form::special
        || encoding.form == FunctionalEncoding::Form::csiU;
    return hasCode ? static_cast<uint32_t>(encoding.number) : 0;
}

// Writes CSI code:shifted:base ; modifiers:type ; text u, leaving out the fields that are not
// needed. Fields are recognised by position, so an omitted one in front of a later one must keep
// its separator. With alternates on, a shifted 'a' whose shifted key is 'A' becomes CSI 97:65;2u.
Bytes encodeCsiU(const KittyKeyEvent& event, const CsiUOptions& options) {
    const Mods mods = event.modifiers;
    Bytes out = csi();
    appendNumber(out, options.overrideKeyCode.value_or(defaultKeyCode(event.key)));

    if (options.includeAlternates) {
        if (mods.contains(Mods::shift) && event.shiftedKey) {
            appendAscii(out, ":");
            appendNumber(out, *event.shiftedKey);
            if (event.baseLayoutKey) {
                appendAscii(out, ":");
                appendNumber(out, *event.baseLayoutKey);
            }
        } else if (event.baseLayoutKey) {
            // The doubled colon leaves the shifted key's place empty, so the base-layout key stays
            // third.
            appendAscii(out, "::");
            appendNumber(out, *event.baseLayoutKey);
        }
    }

    const Mods m = options.includeLocks ? mods : mods.subtracting(lockBits);
    const auto type = reportedType(event, options.includeEventType);
    const bool wroteModifiers = !m.isEmpty() || type.has_value();
    if (wroteModifiers) {
        appendAscii(out, ";");
        // The modifier number is the bit set plus one, so that 1 means none: control, with bit
        // value 4, is written as 5. An event type needs this number in front of it, which is why a
        // release without modifiers still writes 1.
        appendNumber(out, m.rawValue + 1);
        if (type) {
            appendAscii(out, ":");
            appendNumber(out, static_cast<int>(*type));
        }
    }

    if (options.includeText) {
        if (const auto values = textCodepoints(event.text)) {
            // Without a modifier field the second semicolon marks its empty place; otherwise the
            // text would be read as modifiers.
            appendAscii(out, wroteModifiers ? ";" : ";;");
            for (size_t i = 0; i < values->size(); ++i) {
                if (i > 0) appendAscii(out, ":");
                appendNumber(out, (*values)[i]);
            }
        }
    }
    appendAscii(out, "u");
    return out;
}

// Writes the letter and tilde forms. With omitDefaultNumber a plain Up is CSI A, while control
// adds the number back, CSI 1;5A, since the modifier must be the second parameter. Tilde keys pass
// false because their number names the key.
Bytes buildCsiWithModifier(int number, Mods modifiers, std::optional<KittyKeyboardEventType> eventType,
                           std::string_view terminator, bool omitDefaultNumber) {
    const bool plain = modifiers.isEmpty() && !eventType;
    Bytes out = csi();
    if (!(omitDefaultNumber && plain && number == 1)) appendNumber(out, number);
    if (!plain) {
        appendAscii(out, ";");
        appendNumber(out, modifiers.rawValue + 1);
        if (eventType) {
            appendAscii(out, ":");
            appendNumber(out, static_cast<int>(*eventType));
        }
    }
    appendAscii(out, terminator);
    return out;
}

// The classic way to send Alt: an escape byte in front of whatever the key sends.
Bytes prefixEscape(Bytes bytes, bool withEscape) {
    if (withEscape) bytes.insert(bytes.begin(), ESC);
    return bytes;
}

// The classic encodings (no enhancement flags) and the fallbacks that share them.
struct Legacy {
    // Borrowed for the length of one call; it supplies the cursor, keypad and backspace modes.
    const KittyKeyboardEncoder& encoder;

    // The modifier arrives with the one already added, so 1 means none and is left out: Delete is
    // CSI 3~, and with control CSI 3;5~.
    static Bytes tildeSequence(int number, int modifier) {
        Bytes out = csi();
        appendNumber(out, number);
        if (modifier != 1) {
            appendAscii(out, ";");
            appendNumber(out, modifier);
        }
        appendAscii(out, "~");
        return out;
    }

    // Application mode (ESC O letter) applies only without modifiers. A modified key takes the CSI
    // 1;m form in both modes.
    static Bytes navigationSequence(char letter, int modifier, bool useApplicationSequence) {
        if (modifier == 1) {
            return useApplicationSequence ? Bytes{ESC, 'O', static_cast<uint8_t>(letter)}
                                          : Bytes{ESC, '[', static_cast<uint8_t>(letter)};
        }
        Bytes out = csi();
        appendAscii(out, "1;");
        appendNumber(out, modifier);
        out.push_back(static_cast<uint8_t>(letter));
        return out;
    }

    // F1 to F4 use letters, F5 to F12 use tilde numbers that are not consecutive, hence the table:
    // F5 is 15, but F6 is 17. Other numbers give nothing.
    static std::optional<Bytes> functionSequence(int baseNumber, int modifier) {
        if (baseNumber >= 1 && baseNumber <= 4) {
            const auto letter = static_cast<uint8_t>("PQRS"[baseNumber - 1]);
            if (modifier == 1) return Bytes{ESC, 'O', letter};
            Bytes out = csi();
            appendAscii(out, "1;");
            appendNumber(out, modifier);
            out.push_back(letter);
            return out;
        }
        static constexpr std::array<int, 8> tildeNumbers{15, 17, 18, 19, 20, 21, 23, 24};
        if (baseNumber >= 5 && baseNumber <= 12) {
            return tildeSequence(tildeNumbers[static_cast<size_t>(baseNumber - 5)], modifier);
        }
        return std::nullopt;
    }

    // Function-key capabilities 1–72 come in six blocks of twelve, one per modifier combination.
    static std::optional<Bytes> functionCapability(int n) {
        static constexpr std::array<int, 6> blockModifiers{1, 2, 5, 6, 3, 4};
        if (n < 1 || n > 72) return std::nullopt;
        // For n = 29 the remainder gives (28 % 12) + 1 = 5, so F5, and 28 / 12 = 2 selects
        // modifier 5, which is control: CSI 15;5~.
        return functionSequence((n - 1) % 12 + 1, blockModifiers[static_cast<size_t>((n - 1) / 12)]);
    }

    static std::optional<int> functionNumber(Key key) {
        if (!inRange(key, Key::f1, Key::f35)) return std::nullopt;
        return indexOf(key) - indexOf(Key::f1) + 1;
    }

    // The bytes of the four keys that have a C0 code. Shift matters only for Tab, which becomes
    // CSI Z, and control only for Backspace, which then sends 0x08 whatever its mode. Alt puts an
    // escape byte in front of the result, so Alt+Enter is 1B 0D.
    std::optional<Bytes> specialKeySequence(Key key, Mods modifiers, KittyKeyboardEventType eventType) const {
        if (eventType == KittyKeyboardEventType::release) return std::nullopt;
        Bytes out;
        switch (key) {
        case Key::escape: out = {ESC}; break;
        case Key::enter: out = {0x0D}; break;
        case Key::tab: out = modifiers.contains(Mods::shift) ? Bytes{ESC, '[', 'Z'} : Bytes{0x09}; break;
        case Key::backspace:
            out = {static_cast<uint8_t>(encoder.backspaceSendsControlH || modifiers.contains(Mods::ctrl) ? 0x08 : 0x7F)};
            break;
        default: return std::nullopt;
        }
        return prefixEscape(out, modifiers.contains(Mods::alt));
    }

    // A digit and the navigation key printed on the same keypad key share a letter, so application
    // mode does not depend on num lock.
    static std::optional<char> applicationKeypadLetter(Key key) {
        switch (key) {
        case Key::keypad0: case Key::keypadInsert: return 'p';
        case Key::keypad1: case Key::keypadEnd: return 'q';
        case Key::keypad2: case Key::keypadDown: return 'r';
        case Key::keypad3: case Key::keypadPageDown: return 's';
        case Key::keypad4: case Key::keypadLeft: return 't';
        case Key::keypad5: case Key::keypadBegin: return 'u';
        case Key::keypad6: case Key::keypadRight: return 'v';
        case Key::keypad7: case Key::keypadHome: return 'w';
        case Key::keypad8: case Key::keypadUp: return 'x';
        case Key::keypad9: case Key::keypadPageUp: return 'y';
        case Key::keypadDecimal: case Key::keypadDelete: return 'n';
        case Key::keypadDivide: return 'o';
        case Key::keypadMultiply: return 'j';
        case Key::keypadSubtract: return 'm';
        case Key::keypadAdd: return 'k';
        case Key::keypadEnter: return 'M';
        case Key::keypadEqual: return 'X';
        case Key::keypadSeparator: return 'l';
        default: return std::nullopt;
        }
    }

    // The order of the steps decides the result: application mode wins when no modifier is held,
    // then Enter, then the event's text, and only then the navigation sequences. The modifiers
    // must come without lock bits, or num lock would switch application mode off.
    std::optional<Bytes> keypadSequence(Key key, const std::optional<std::string>& text, Mods m) const {
        if (!inRange(key, Key::keypad0, Key::keypadBegin)) return std::nullopt;
        const bool alt = m.contains(Mods::alt);
        if (encoder.applicationKeypad && m.isEmpty()) {
            // The letter is dereferenced without a test, so every key from keypad0 to keypadBegin
            // must have an entry in applicationKeypadLetter.
            return Bytes{ESC, 'O', static_cast<uint8_t>(*applicationKeypadLetter(key))};
        }
        if (key == Key::keypadEnter) return prefixEscape({0x0D}, alt);
        // A keypad digit or operator sends its text. Without text it matches no case below and
        // gives nothing.
        if (text && !text->empty()) return prefixEscape(utf8Bytes(*text), alt);
        const int modifier = m.rawValue + 1;
        switch (key) {
        case Key::keypadLeft: return navigationSequence('D', modifier, false);
        case Key::keypadRight: return navigationSequence('C', modifier, false);
        case Key::keypadUp: return navigationSequence('A', modifier, false);
        case Key::keypadDown: return navigationSequence('B', modifier, false);
        case Key::keypadHome: return navigationSequence('H', modifier, false);
        case Key::keypadEnd: return navigationSequence('F', modifier, false);
        case Key::keypadPageUp: return tildeSequence(5, modifier);
        case Key::keypadPageDown: return tildeSequence(6, modifier);
        case Key::keypadInsert: return tildeSequence(2, modifier);
        case Key::keypadDelete: return tildeSequence(3, modifier);
        default: return std::nullopt;
        }
    }

    // The complete classic encoding of a functional key, used when no enhancement flag is set.
    // Releases and keys held with super, hyper or meta send nothing.
    std::optional<Bytes> functionalKeySequence(Key key, const KittyKeyEvent& event) const {
        if (event.eventType == KittyKeyboardEventType::release) return std::nullopt;
        if (event.modifiers.intersects(legacyUnsupportedModifiers)) return std::nullopt;
        const Mods m = event.modifiers.subtracting(lockBits);

        if (auto keypad = keypadSequence(key, event.text, m)) return keypad;

        if (const auto n = functionNumber(key)) {
            // F13 and above have no sequence of their own and reuse the modified ones of F1 to
            // F12: F13 is capability 13, the same bytes as shift with F1. Modifiers that are held
            // add nothing here.
            if (*n > 12) return functionCapability(*n);
            // Turns the modifier bits into the capability block that functionCapability decodes
            // again. Control has value 4 and offset 24, so control with F5 is capability 29. The
            // two tables must agree, so a change to one needs the matching change in the other.
            static constexpr std::array<int, 6> blockOffsets{0, 12, 48, 60, 24, 36};
            if (m.rawValue <= 5) return functionCapability(*n + blockOffsets[static_cast<size_t>(m.rawValue)]);
            // Combinations beyond the six blocks, such as alt with control (bits 6), skip the
            // table and write the modifier number 7 directly.
            return functionSequence(*n, m.rawValue + 1);
        }

        const int modifier = m.rawValue + 1;
        switch (key) {
        case Key::escape: case Key::enter: case Key::tab: case Key::backspace:
            return specialKeySequence(key, m, event.eventType);
        case Key::insert: return tildeSequence(2, modifier);
        case Key::delete_: return tildeSequence(3, modifier);
        case Key::pageUp: return tildeSequence(5, modifier);
        case Key::pageDown: return tildeSequence(6, modifier);
        case Key::up: return navigationSequence('A', modifier, encoder.applicationCursor);
        case Key::down: return navigationSequence('B', modifier, encoder.applicationCursor);
        case Key::right: return navigationSequence('C', modifier, encoder.applicationCursor);
        case Key::left: return navigationSequence('D', modifier, encoder.applicationCursor);
        case Key::home: return navigationSequence('H', modifier, encoder.applicationCursor);
        case Key::end: return navigationSequence('F', modifier, encoder.applicationCursor);
        default: return std::nullopt;
        }
    }

    // The classic bytes of a character key. The order of preference is control byte, event text,
    // shifted key, then the key itself. On nullopt encodeNonText falls back to CSI u.
    static std::optional<Bytes> textKeySequence(const KittyKeyEvent& event) {
        const Mods mods = event.modifiers;
        if (event.eventType == KittyKeyboardEventType::release) return std::nullopt;
        if (event.key.kind != KittyKey::Kind::unicode || !isValidScalar(event.key.scalar)) return std::nullopt;
        if (mods.intersects(legacyUnsupportedModifiers)) return std::nullopt;
        // The control byte would be the same with and without shift, so this pair is left to CSI
        // u, where shift stays visible: CSI 97;6u for 'a'.
        if (mods.contains(Mods::shift) && mods.contains(Mods::ctrl)) return std::nullopt;

        Bytes out = prefixEscape({}, mods.contains(Mods::alt));
        if (mods.contains(Mods::ctrl)) {
            // Control with 'a' gives 0x01, or 1B 01 with alt. A character without a control
            // mapping goes on to the text below.
            if (const auto byte = KittyKeyboardEncoder::legacyControlMapping(event.key.scalar)) {
                out.push_back(*byte);
                return out;
            }
        }
        if (hasText(event)) {
            appendAscii(out, *event.text);
        } else if (mods.contains(Mods::shift) && event.shiftedKey) {
            appendUtf8(out, *event.shiftedKey);
        } else {
            appendUtf8(out, event.key.scalar);
        }
        return out;
    }
};

// The options encode passes for events that are not sent as text. Its csiU method always turns the
// text field off, so encodeNonText reports no text in a CSI u sequence.
struct NonTextOptions {
    bool disambiguate = false;
    bool includeEventType = false;
    bool includeAlternates = false;
    bool includeLocks = false;

    CsiUOptions csiU(std::optional<uint32_t> overrideKeyCode) const {
        return {overrideKeyCode, false, includeAlternates, includeEventType, includeLocks};
    }
};

std::optional<Bytes> encodeNonText(const KittyKeyboardEncoder& encoder, const KittyKeyEvent& event,
                                   const NonTextOptions& options) {
    const Legacy legacy{encoder};
    switch (event.key.kind) {
    case KittyKey::Kind::unicode:
        if (!options.disambiguate) {
            // The classic bytes are preferred while keys need not be told apart; CSI u takes over
            // for what they cannot express.
            if (auto bytes = Legacy::textKeySequence(event)) return bytes;
            return encodeCsiU(withoutText(event), options.csiU(std::nullopt));
        }
        return encodeCsiU(withoutText(event), options.csiU(event.key.scalar));
    case KittyKey::Kind::none:
        return encodeCsiU(event, options.csiU(std::nullopt));
    case KittyKey::Kind::functional:
        break;
    }

    const Key key = event.key.functionalKey;
    // Without any flag the classic encoding is complete in itself, so nothing below may run: it
    // would bypass the application keypad mode.
    if (encoder.flags.isEmpty()) return legacy.functionalKeySequence(key, event);

    const Mods m = options.includeLocks ? event.modifiers : event.modifiers.subtracting(lockBits);
    const auto type = reportedType(event, options.includeEventType);
    const bool any = !m.isEmpty() || type.has_value();
    const auto encoding = functionalEncoding(key);

    switch (encoding.form) {
    case FunctionalEncoding::Form::special:
        if (key == Key::escape) {
            if (options.disambiguate) return encodeCsiU(event, options.csiU(27));
            return legacy.specialKeySequence(key, event.modifiers, event.eventType);
        }
        // Enter, Tab and Backspace keep their single byte when nothing is held, so a shell stays
        // usable even if a program leaves the flags set. Control with Enter becomes CSI 13;5u.
        if (options.disambiguate && any) return encodeCsiU(event, options.csiU(static_cast<uint32_t>(encoding.number)));
        return legacy.specialKeySequence(key, event.modifiers, event.eventType);
    case FunctionalEncoding::Form::letter: {
        if (options.disambiguate || any) {
            // The view points at the letter inside the local encoding and has a length of one,
            // since a single char has no terminator.
            return buildCsiWithModifier(1, m, type, std::string_view(&encoding.letter, 1), true);
        }
        const bool cursorKey = key == Key::up || key == Key::down || key == Key::left || key == Key::right
            || key == Key::home || key == Key::end;
        // Reached only for a plain key without disambiguation. The cursor keys follow the
        // application cursor mode, while F1, F2 and F4 always use ESC O.
        const bool ss3 = cursorKey ? encoder.applicationCursor : (key == Key::f1 || key == Key::f2 || key == Key::f4);
        return Bytes{ESC, static_cast<uint8_t>(ss3 ? 'O' : '['), static_cast<uint8_t>(encoding.letter)};
    }
    case FunctionalEncoding::Form::tilde:
        return buildCsiWithModifier(encoding.number, m, type, "~", false);
    case FunctionalEncoding::Form::csiU:
        // Keypad keys arrive here with their text, which is dropped: keypad 5 is reported as CSI
        // 57404u.
        return encodeCsiU(withoutText(event), options.csiU(static_cast<uint32_t>(encoding.number)));
    }
    return std::nullopt;
}

// Every key as CSI … u (or its letter / tilde form) when all keys are reported.
Bytes encodeAllKeys(const KittyKeyboardEncoder& encoder, const KittyKeyEvent& event, bool includeText) {
    const bool alternates = encoder.flags.contains(KittyKeyboardFlags::reportAlternates);
    const bool events = encoder.flags.contains(KittyKeyboardFlags::reportEvents);
    const auto options = [&](std::optional<uint32_t> code, bool text) {
        // Lock states are always included here, so caps lock shows in the modifier number even of
        // a character key.
        return CsiUOptions{code, text, alternates, events, true};
    };
    if (event.key.kind != KittyKey::Kind::functional) return encodeCsiU(event, options(std::nullopt, includeText));

    const Key key = event.key.functionalKey;
    const auto encoding = functionalEncoding(key);
    switch (encoding.form) {
    case FunctionalEncoding::Form::special: {
        // Escape never carries text, even when the event has some.
        const bool text = key == Key::escape ? false : includeText;
        return encodeCsiU(event, options(static_cast<uint32_t>(encoding.number), text));
    }
    case FunctionalEncoding::Form::letter:
        return buildCsiWithModifier(1, event.modifiers, reportedType(event, events),
                                    std::string_view(&encoding.letter, 1), true);
    case FunctionalEncoding::Form::tilde:
        return buildCsiWithModifier(encoding.number, event.modifiers, reportedType(event, events), "~", false);
    case FunctionalEncoding::Form::csiU:
        // With text reporting on, keypad 5 typing '5' becomes CSI 57404;;53u, with the modifier
        // field left empty.
        return encodeCsiU(includeText ? event : withoutText(event),
                          options(static_cast<uint32_t>(encoding.number), includeText));
    }
    return {};
}

// The caller must have checked hasText, because the text is dereferenced here. A release sends
// nothing, or the character would be typed twice.
std::optional<Bytes> plainText(const KittyKeyEvent& event) {
    if (event.eventType == KittyKeyboardEventType::release) return std::nullopt;
    return utf8Bytes(*event.text);
}

}  // namespace

bool isKittyModifierKey(KittyFunctionalKey key) { return inRange(key, Key::leftShift, Key::isoLevel5Shift); }

// Looks up the byte that control with a character sends. The lower-cased character is tried first,
// so 'C' and 'c' both give 3. Characters outside the table give nothing, and the caller then sends
// them unchanged.
std::optional<uint8_t> KittyKeyboardEncoder::legacyControlMapping(uint32_t character) {
    const auto lookUp = [](uint32_t c) -> std::optional<uint8_t> {
        if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 1);
        switch (c) {
        case ' ': case '2': case '@': return 0x00;
        case '3': case '[': return 0x1B;
        case '4': case '\\': return 0x1C;
        case '5': case ']': return 0x1D;
        case '6': case '^': case '~': return 0x1E;
        case '/': case '7': case '_': return 0x1F;
        case '8': case '?': return 0x7F;
        // These digits have no control byte and stand for themselves, so control with '1' sends
        // 0x31.
        case '0': return 0x30;
        case '1': return 0x31;
        case '9': return 0x39;
        default: return std::nullopt;
        }
    };
    const auto lowered = static_cast<uint32_t>(u_tolower(static_cast<UChar32>(character)));
    if (auto byte = lookUp(lowered)) return byte;
    return lookUp(character);
}

// Decides in three stages: which events are dropped, whether text may be attached, and which
// encoder writes the bytes. The drops come first, so the encoders below need not repeat the rules
// for composing and modifier keys.
std::optional<std::vector<uint8_t>> KittyKeyboardEncoder::encode(const KittyKeyEvent& event) const {
    const bool allKeys = flags.contains(KittyKeyboardFlags::reportAllKeys);
    const bool events = flags.contains(KittyKeyboardFlags::reportEvents);
    const bool disambiguate = flags.contains(KittyKeyboardFlags::disambiguate);
    const bool release = event.eventType == KittyKeyboardEventType::release;
    const KittyKey& key = event.key;

    bool includeText = false;
    if (allKeys && flags.contains(KittyKeyboardFlags::reportText) && !release) {
        // Text is attached only when the keys held could have typed it: shift with 'a' carries
        // text, control with 'a' does not.
        includeText = !event.modifiers.intersects(nonShiftModifiers);
    } else if (release && !events) {
        return std::nullopt;
    }

    // Without all keys reported these keys never report a release.
    if (!allKeys && release
        && (key.isFunctional(Key::enter) || key.isFunctional(Key::tab) || key.isFunctional(Key::backspace))) {
        return std::nullopt;
    }

    const bool modifierKey = key.kind == KittyKey::Kind::functional && isKittyModifierKey(key.functionalKey);
    if (event.composing) {
        // During composition the keys belong to the input method, so only modifier presses and
        // releases get through, and only when all keys are reported.
        if (!(modifierKey && allKeys)) return std::nullopt;
    } else if (!allKeys && modifierKey) {
        return std::nullopt;
    }

    // Lock states are reported as soon as any flag is set; with no flags the classic rules hold
    // and they stay out.
    const NonTextOptions nonText{disambiguate || allKeys, events,
                                 flags.contains(KittyKeyboardFlags::reportAlternates), !flags.isEmpty()};

    if (!hasText(event)) {
        if (allKeys) return encodeAllKeys(*this, event, includeText);
        return encodeNonText(*this, event, nonText);
    }

    // Printable text on Enter or Backspace did not come from the key itself, whose own character
    // is a control. For Enter the text is sent as it is; for Backspace nothing is sent. This has
    // to precede the all-keys branch, which would report the key instead.
    if ((key.isFunctional(Key::enter) || key.isFunctional(Key::backspace)) && !containsControlScalars(*event.text)) {
        if (key.isFunctional(Key::backspace)) return std::nullopt;
        return utf8Bytes(*event.text);
    }
    if (allKeys) return encodeAllKeys(*this, event, includeText);
    // A functional key with text, such as a keypad digit, is encoded by its key; without flags
    // keypadSequence still uses the text.
    if (key.kind == KittyKey::Kind::functional) return encodeNonText(*this, event, nonText);
    if (event.modifiers.contains(Mods::alt)) {
        // With disambiguation, alt and 'a' become CSI 97;3u.
        return disambiguate ? encodeNonText(*this, event, nonText) : plainText(event);
    }
    if (!disambiguate) return plainText(event);
    // Only control still needs a sequence at this point, CSI 97;5u for 'a'. Text typed with shift
    // alone, such as 'A', goes out as plain text.
    if (event.modifiers.contains(Mods::ctrl)) return encodeNonText(*this, event, nonText);
    return plainText(event);
}

}  // namespace Ondrel

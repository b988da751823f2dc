// Test labels: view
#include "OndrelView/Keyboard/KittyKeyboardEncoder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Ondrel;

namespace {

using Mods = KittyKeyboardModifiers;
using Key = KittyFunctionalKey;
using Type = KittyKeyboardEventType;

// Builds an event for a key that has a name rather than a character. Only key, modifiers and event
// type are set, so text, shifted key, base layout key and composing keep the defaults of
// KittyKeyEvent. The helpers below add them where a row needs them.
KittyKeyEvent functional(Key key, Mods mods = {}, Type type = Type::press) {
    KittyKeyEvent event;
    event.key = KittyKey::functional(key);
    event.modifiers = mods;
    event.eventType = type;
    return event;
}

// Builds an event for a key that stands for a character. The text is never derived from the scalar
// or the modifiers, so a row has to state both: shift+a with text is character('a', "A", shift),
// with the unshifted letter as the key and the typed letter as the text.
KittyKeyEvent character(uint32_t scalar, std::optional<std::string> text = std::nullopt, Mods mods = {},
                        Type type = Type::press) {
    KittyKeyEvent event;
    event.key = KittyKey::unicode(scalar);
    event.text = std::move(text);
    event.modifiers = mods;
    event.eventType = type;
    return event;
}

// Takes the event by value and returns the changed copy, as the next three helpers do, so calls
// can be nested inside a table row: withText(functional(Key::keypad5), "5"). Text already in the
// event is replaced.
KittyKeyEvent withText(KittyKeyEvent event, std::string text) {
    event.text = std::move(text);
    return event;
}

// Sets the shifted form of the key without touching the shift modifier. The two are independent on
// purpose in the tables: with shiftedKey 'A' but no shift, flags 12 must give "\e[97u" and not
// "\e[97:65u".
KittyKeyEvent shifted(KittyKeyEvent event, uint32_t shiftedKey) {
    event.shiftedKey = shiftedKey;
    return event;
}

// The base layout key is the third part of the key field. For 0x444 (1092) with base 'a' (97) and
// no shifted key the expected report is "\e[1092::97u", where the empty second part keeps the 97
// in its place.
KittyKeyEvent baseLayout(KittyKeyEvent event, uint32_t base) {
    event.baseLayoutKey = base;
    return event;
}

// Marks the event as part of an unfinished composition. The tables expect such events to send
// nothing, except a modifier key under the all-keys flag.
KittyKeyEvent composing(KittyKeyEvent event) {
    event.composing = true;
    return event;
}

// The flags are a sum of bits: 1 disambiguate, 2 event types, 4 alternates, 8 all keys, 16
// associated text. So 24 is all keys with text, 26 adds event types to that, and 31 is the five
// together. backspaceSendsControlH is not a parameter; a test that needs it sets it on the result.
KittyKeyboardEncoder encoder(int flags, bool applicationCursor = false, bool applicationKeypad = false) {
    KittyKeyboardEncoder result;
    result.flags = KittyKeyboardFlags(flags);
    // Matters for unmodified cursor keys without disambiguation: up is "\eOA" with flags 0 and
    // this mode on, but "\e[A" as soon as flags 1 is set.
    result.applicationCursor = applicationCursor;
    result.applicationKeypad = applicationKeypad;
    return result;
}

// Bytes written readably: ESC as "\e", other controls as \xNN.
std::string show(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) return "<none>";
    std::string out;
    for (uint8_t b : *bytes) {
        // ESC is below 0x20 too, so it has to be tested before the range check, or it would be
        // written as \x1B and no longer match the tables.
        if (b == 0x1B) {
            out += "\\e";
        } else if (b < 0x20 || b >= 0x7F) {
            // DEL and the bytes of multi-byte UTF-8 also land here, so a row can name exact bytes:
            // 0xE9 encoded as UTF-8 shows as "\xC3\xA9".
            static const char* hex = "0123456789ABCDEF";
            out += "\\x";
            // High four bits first, then the low four, always two digits: 0x08 gives index 0 and
            // index 8, written "\x08".
            out += hex[b >> 4];
            out += hex[b & 0xF];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

// One table row. It is filled by position, so the order of the fields matters. Each row carries
// its own encoder, which lets flags and terminal modes change from row to row, and the name is
// what a failed check prints.
struct Example {
    const char* name;
    KittyKeyboardEncoder encoder;
    KittyKeyEvent event;
    const char* expected;  // in the notation of show()
};

// Short names for the table rows; several are combined with braces, as in {ctrl, alt}. A report
// carries one plus the sum of the modifier bits: shift 1, alt 2, ctrl 4, super 8, meta 32, caps
// lock 64. Control+alt is therefore 1 + 4 + 2 = 7, and caps lock alone is 65.
const Mods shift = Mods::shift;
const Mods alt = Mods::alt;
const Mods ctrl = Mods::ctrl;

}  // namespace

// Goes through the flag combinations in rising order, so the same key can be compared across them.
// F13 shows the change well: with flags 0 it borrows the bytes of shift+F1, "\e[1;2P", and extra
// modifiers are lost, while with flags 1 it has its own number, 57376.
TEST(KittyKeyboardEncoderTests, WorkedExamples) {
    // A full report reads key:shifted:base;modifiers:event;text. Trailing fields that hold
    // defaults are dropped, but an empty one stays when something follows it. With flags 24, 'a'
    // with text "a" gives "\e[97;;97u": key 97, no modifiers, text 97. With control held, no text
    // is reported and the result is "\e[97;5u".
    const Example examples[] = {
        // Flags 0: the classic encodings.
        {"up", encoder(0), functional(Key::up), "\\e[A"},
        {"up, application cursor", encoder(0, true), functional(Key::up), "\\eOA"},
        {"shift+up", encoder(0), functional(Key::up, shift), "\\e[1;2A"},
        {"control+up", encoder(0), functional(Key::up, ctrl), "\\e[1;5A"},
        {"F1", encoder(0), functional(Key::f1), "\\eOP"},
        {"shift+F1", encoder(0), functional(Key::f1, shift), "\\e[1;2P"},
        {"control+alt+F1", encoder(0), functional(Key::f1, {ctrl, alt}), "\\e[1;7P"},
        {"F3", encoder(0), functional(Key::f3), "\\eOR"},
        {"F5", encoder(0), functional(Key::f5), "\\e[15~"},
        {"control+F5", encoder(0), functional(Key::f5, ctrl), "\\e[15;5~"},
        {"F13", encoder(0), functional(Key::f13), "\\e[1;2P"},
        {"control+F13", encoder(0), functional(Key::f13, ctrl), "\\e[1;2P"},
        {"super+up", encoder(0), functional(Key::up, Mods::super), "<none>"},
        {"alt+backspace", encoder(0), functional(Key::backspace, alt), "\\e\\x7F"},
        {"control+backspace", encoder(0), functional(Key::backspace, ctrl), "\\x08"},
        {"shift+tab", encoder(0), functional(Key::tab, shift), "\\e[Z"},
        {"alt+shift+tab", encoder(0), functional(Key::tab, {alt, shift}), "\\e\\e[Z"},
        {"keypad 5", encoder(0), withText(functional(Key::keypad5), "5"), "5"},
        {"keypad 5, application keypad", encoder(0, false, true), withText(functional(Key::keypad5), "5"),
         "\\eOu"},
        {"keypad enter", encoder(0), functional(Key::keypadEnter), "\\x0D"},
        {"keypad enter, application keypad", encoder(0, false, true), functional(Key::keypadEnter), "\\eOM"},
        // Flags 1: disambiguate.
        {"escape", encoder(1), functional(Key::escape), "\\e[27u"},
        {"a", encoder(1), character('a', "a"), "a"},
        {"control+a", encoder(1), character('a', std::nullopt, ctrl), "\\e[97;5u"},
        {"alt+a", encoder(1), character('a', "a", alt), "\\e[97;3u"},
        {"enter", encoder(1), functional(Key::enter), "\\x0D"},
        {"shift+enter", encoder(1), functional(Key::enter, shift), "\\e[13;2u"},
        {"up, disambiguate", encoder(1), functional(Key::up), "\\e[A"},
        {"up, disambiguate, application cursor", encoder(1, true), functional(Key::up), "\\e[A"},
        {"shift+up, disambiguate", encoder(1), functional(Key::up, shift), "\\e[1;2A"},
        {"F3, disambiguate", encoder(1), functional(Key::f3), "\\e[13~"},
        {"F13, disambiguate", encoder(1), functional(Key::f13), "\\e[57376u"},
        {"up with caps lock", encoder(1), functional(Key::up, Mods::capsLock), "\\e[1;65A"},
        // Flags 3: disambiguate and report events.
        {"release of up", encoder(3), functional(Key::up, {}, Type::release), "\\e[1;1:3A"},
        {"release of enter", encoder(3), functional(Key::enter, {}, Type::release), "<none>"},
        {"repeat of a", encoder(3), character('a', "a", {}, Type::repeatPress), "a"},
        // Flags 8: report all keys.
        {"a, all keys", encoder(8), character('a', "a"), "\\e[97u"},
        {"shift+a, all keys", encoder(8), shifted(character('a', "A", shift), 'A'), "\\e[97;2u"},
        {"left shift", encoder(8), functional(Key::leftShift, shift), "\\e[57441;2u"},
        // Flags 12: all keys and alternates.
        {"shift+a, alternates", encoder(12), shifted(character('a', "A", shift), 'A'), "\\e[97:65;2u"},
        {"base layout key", encoder(12), baseLayout(character(0x444, "\xD1\x84"), 'a'), "\\e[1092::97u"},
        // Flags 24: all keys and associated text.
        {"a with text", encoder(24), character('a', "a"), "\\e[97;;97u"},
        {"control+a with text flag", encoder(24), character('a', "a", ctrl), "\\e[97;5u"},
        // Composition.
        {"composing a", encoder(31), composing(character('a', "a")), "<none>"},
        {"composing, flags 1", encoder(1), composing(functional(Key::up)), "<none>"},
        {"composing modifier key", encoder(8), composing(functional(Key::leftShift, shift)), "\\e[57441;2u"},
        {"composing modifier key without all keys", encoder(1), composing(functional(Key::leftShift, shift)),
         "<none>"},
        // Text of control characters only leaves the text field out.
        {"control text", encoder(24), withText(functional(Key::f13), "\x01\x7F"), "\\e[57376u"},
        {"control text on a character", encoder(24), character('x', "\x01"), "\\e[120u"},
    };
    for (const auto& example : examples) {
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. show()
        // returns a std::string, so the comparison with the expected literal is by content, not by
        // pointer.
        EXPECT_EQ(show(example.encoder.encode(example.event)), example.expected) << example.name;
    }
}

// Flags 0 for character keys, where a key without text is turned into bytes from its scalar.
// Control goes through the control table, alt puts ESC in front, and shift picks the shifted key.
// Combinations the classic scheme cannot express, such as control+shift+a, fall back to the
// numbered form, here with modifiers 1 + 4 + 1 = 6.
TEST(KittyKeyboardEncoderTests, ClassicCharacterKeys) {
    // The NUL rows can use an ordinary C string because show() spells the byte as the four
    // characters "\x00". Alt with 0xE9 puts ESC before the whole UTF-8 sequence, not before each
    // byte. An event with text but no key reports key number 0 under flags 24, followed by the
    // text scalars 104:105 for "hi".
    const Example examples[] = {
        {"control+a", encoder(0), character('a', std::nullopt, ctrl), "\\x01"},
        {"control+A looks up lower case", encoder(0), character('A', std::nullopt, ctrl), "\\x01"},
        {"control+space", encoder(0), character(' ', std::nullopt, ctrl), "\\x00"},
        {"control+2", encoder(0), character('2', std::nullopt, ctrl), "\\x00"},
        {"control+6", encoder(0), character('6', std::nullopt, ctrl), "\\x1E"},
        {"control+8", encoder(0), character('8', std::nullopt, ctrl), "\\x7F"},
        {"control+/", encoder(0), character('/', std::nullopt, ctrl), "\\x1F"},
        {"control+]", encoder(0), character(']', std::nullopt, ctrl), "\\x1D"},
        {"control+9 keeps the digit", encoder(0), character('9', std::nullopt, ctrl), "9"},
        {"alt+control+a", encoder(0), character('a', std::nullopt, {alt, ctrl}), "\\e\\x01"},
        {"alt+x", encoder(0), character('x', std::nullopt, alt), "\\ex"},
        {"shift+a uses the shifted key", encoder(0), shifted(character('a', std::nullopt, shift), 'A'), "A"},
        {"alt with text", encoder(0), character(0xE9, std::nullopt, alt), "\\e\\xC3\\xA9"},
        {"control+shift+a falls back to CSI u", encoder(0), character('a', std::nullopt, {ctrl, shift}),
         "\\e[97;6u"},
        {"super+a falls back to CSI u", encoder(0), character('a', std::nullopt, Mods::super), "\\e[97;9u"},
        {"release produces nothing", encoder(0), character('a', "a", {}, Type::release), "<none>"},
        {"plain text", encoder(0), character(0x4E2D, "\xE4\xB8\xAD"), "\\xE4\\xB8\\xAD"},
        {"text without a key", encoder(0), withText(KittyKeyEvent{}, "hi"), "hi"},
        {"text without a key, all keys", encoder(24), withText(KittyKeyEvent{}, "hi"), "\\e[0;;104:105u"},
    };
    for (const auto& example : examples) {
        EXPECT_EQ(show(example.encoder.encode(example.event)), example.expected) << example.name;
    }
}

// Covers the named keys and the keypad. These two encoders are prepared outside the table because
// encoder() has no parameter for the backspace setting.
TEST(KittyKeyboardEncoderTests, ClassicSpecialAndKeypadKeys) {
    KittyKeyboardEncoder controlH = encoder(0);
    controlH.backspaceSendsControlH = true;
    KittyKeyboardEncoder controlHDisambiguate = encoder(1);
    // The setting chooses the byte of a plain backspace even under flags 1. Once a modifier forces
    // the numbered report, the key is still 127, so shift+backspace gives "\e[127;2u".
    controlHDisambiguate.backspaceSendsControlH = true;
    // Function keys above F12 wrap in blocks of twelve, each block standing for a modifier. F35 is
    // the eleventh key of the third block, so it sends the F11 number 23 with control: "\e[23;5~".
    // A modified cursor key leaves the application form, since "\eO" has no room for a modifier
    // field. Shift also turns off the application keypad form, so keypad 8 sends its text.
    const Example examples[] = {
        {"backspace", encoder(0), functional(Key::backspace), "\\x7F"},
        {"backspace sends ^H", controlH, functional(Key::backspace), "\\x08"},
        {"backspace sends ^H under flags 1", controlHDisambiguate, functional(Key::backspace), "\\x08"},
        {"shift+backspace as CSI u", controlHDisambiguate, functional(Key::backspace, shift), "\\e[127;2u"},
        {"escape", encoder(0), functional(Key::escape), "\\e"},
        {"enter", encoder(0), functional(Key::enter), "\\x0D"},
        {"alt+enter", encoder(0), functional(Key::enter, alt), "\\e\\x0D"},
        {"enter with plain text", encoder(1), withText(functional(Key::enter), "x"), "x"},
        {"backspace with plain text", encoder(1), withText(functional(Key::backspace), "x"), "<none>"},
        {"enter with a control text", encoder(1), withText(functional(Key::enter, shift), "\r"), "\\e[13;2u"},
        {"insert", encoder(0), functional(Key::insert), "\\e[2~"},
        {"shift+delete", encoder(0), functional(Key::delete_, shift), "\\e[3;2~"},
        {"control+page up", encoder(0), functional(Key::pageUp, ctrl), "\\e[5;5~"},
        {"home, application cursor", encoder(0, true), functional(Key::home), "\\eOH"},
        {"shift+end, application cursor", encoder(0, true), functional(Key::end, shift), "\\e[1;2F"},
        {"caps lock is ignored", encoder(0), functional(Key::up, Mods::capsLock), "\\e[A"},
        {"release of up", encoder(0), functional(Key::up, {}, Type::release), "<none>"},
        {"F12 with shift+control", encoder(0), functional(Key::f12, {shift, ctrl}), "\\e[24;6~"},
        {"F35", encoder(0), functional(Key::f35), "\\e[23;5~"},
        {"menu has no classic form", encoder(0), functional(Key::menu), "<none>"},
        {"keypad 7 with alt", encoder(0), withText(functional(Key::keypad7, alt), "7"), "\\e7"},
        {"keypad home without text", encoder(0), functional(Key::keypadHome), "\\e[H"},
        {"keypad up, application cursor stays CSI", encoder(0, true), functional(Key::keypadUp), "\\e[A"},
        {"shift+keypad page down", encoder(0), functional(Key::keypadPageDown, shift), "\\e[6;2~"},
        {"keypad delete", encoder(0), functional(Key::keypadDelete), "\\e[3~"},
        {"keypad begin without text", encoder(0), functional(Key::keypadBegin), "<none>"},
        {"shift+keypad 8, application keypad", encoder(0, false, true), withText(functional(Key::keypad8, shift), "8"),
         "8"},
        {"keypad minus, application keypad", encoder(0, false, true), withText(functional(Key::keypadSubtract), "-"),
         "\\eOm"},
        {"keypad 1 under flags 1", encoder(1), withText(functional(Key::keypad1), "1"), "\\e[57400u"},
        {"modifier key without all keys", encoder(1), functional(Key::leftShift, shift), "<none>"},
    };
    for (const auto& example : examples) {
        EXPECT_EQ(show(example.encoder.encode(example.event)), example.expected) << example.name;
    }
}

// With flag 2 the modifier field gains a second part: 2 for repeat and 3 for release, with press
// left out. The modifier number must then be written even when it is the default, so a release of
// a is "\e[97;1:3u".
TEST(KittyKeyboardEncoderTests, EventTypesAlternatesAndText) {
    // The repeat of shift+a under flags 30 uses every optional part but the base key:
    // "\e[97:65;2:2;65u" is key a, shifted A, shift, repeat, text A. A release carries no text
    // even when the event has some, as the flags 26 row shows. Under flags 3 a release of a text
    // key sends nothing, because its press was sent as plain text.
    const Example examples[] = {
        {"repeat of F5", encoder(3), functional(Key::f5, {}, Type::repeatPress), "\\e[15;1:2~"},
        {"release of control+a", encoder(3), character('a', std::nullopt, ctrl, Type::release), "\\e[97;5:3u"},
        {"release of a, events only", encoder(2), character('a', std::nullopt, {}, Type::release),
         "\\e[97;1:3u"},
        {"press of up, events only", encoder(2, true), functional(Key::up), "\\eOA"},
        {"release of a text key", encoder(3), character('a', "a", {}, Type::release), "<none>"},
        {"release without report events", encoder(1), functional(Key::up, {}, Type::release), "<none>"},
        {"release of enter, all keys", encoder(10), functional(Key::enter, {}, Type::release), "\\e[13;1:3u"},
        {"release of left shift", encoder(10), functional(Key::leftShift, {}, Type::release), "\\e[57441;1:3u"},
        {"release of a, all keys and text", encoder(26), character('a', "a", {}, Type::release), "\\e[97;1:3u"},
        {"repeat of shift+a with text", encoder(30), shifted(character('a', "A", shift, Type::repeatPress), 'A'),
         "\\e[97:65;2:2;65u"},
        {"shifted and base layout keys", encoder(12),
         baseLayout(shifted(character(0x444, "\xD0\xA4", shift), 0x424), 'a'), "\\e[1092:1060:97;2u"},
        {"alternates without shift ignore the shifted key", encoder(12), shifted(character('a', "a"), 'A'),
         "\\e[97u"},
        {"alternates under flags 5", encoder(5), shifted(character('a', std::nullopt, {shift, ctrl}), 'A'),
         "\\e[97:65;6u"},
        {"up, all keys", encoder(8), functional(Key::up), "\\e[A"},
        {"shift+F5, all keys", encoder(8), functional(Key::f5, shift), "\\e[15;2~"},
        {"caps lock counts under all keys", encoder(8), character('a', "A", Mods::capsLock), "\\e[97;65u"},
        {"enter with text, all keys", encoder(24), withText(functional(Key::enter), "\r"), "\\e[13u"},
        {"escape never carries text", encoder(24), withText(functional(Key::escape), "x"), "\\e[27u"},
        {"keypad 1 with text, all keys", encoder(24), withText(functional(Key::keypad1), "1"), "\\e[57400;;49u"},
        {"keypad 1 without text flag", encoder(8), withText(functional(Key::keypad1), "1"), "\\e[57400u"},
        {"shift+a with text", encoder(24), shifted(character('a', "A", shift), 'A'), "\\e[97;2;65u"},
        {"several scalars of text", encoder(24), character('e', "e\xCC\x81"), "\\e[101;;101:769u"},
        {"media key", encoder(1), functional(Key::mediaPlayPause), "\\e[57430u"},
        {"volume key", encoder(1), functional(Key::volumeMute, ctrl), "\\e[57440;5u"},
        {"right meta", encoder(8), functional(Key::rightMeta, Mods::meta), "\\e[57452;33u"},
        {"iso level 5 shift", encoder(8), functional(Key::isoLevel5Shift), "\\e[57454u"},
        {"caps lock key", encoder(8), functional(Key::capsLock, Mods::capsLock), "\\e[57358;65u"},
        {"keypad begin", encoder(1), functional(Key::keypadBegin), "\\e[57427u"},
    };
    for (const auto& example : examples) {
        EXPECT_EQ(show(example.encoder.encode(example.event)), example.expected) << example.name;
    }
}

// Pins the size of the table as well as single entries, so an entry added or lost fails here even
// if no other row mentions it.
TEST(KittyKeyboardEncoderTests, ControlMappingTable) {
    int entries = 0;
    for (uint32_t c = 0; c < 0x80; ++c) {
        // Tests whether a mapping exists, not its value. Space and '2' map to byte 0 and still
        // have to count.
        if (KittyKeyboardEncoder::legacyControlMapping(c)) ++entries;
    }
    // Upper-case letters reach the table through their lower-case form.
    EXPECT_EQ(entries, 46 + 26);
    // Letters map to their place in the alphabet: z is the 26th, which is 0x1A.
    EXPECT_EQ(KittyKeyboardEncoder::legacyControlMapping('z'), 0x1A);
    // Several keys can share one control byte; '6' gives 0x1E too.
    EXPECT_EQ(KittyKeyboardEncoder::legacyControlMapping('~'), 0x1E);
    // No entry is reported as no value, which must stay distinct from a mapping to 0.
    EXPECT_EQ(KittyKeyboardEncoder::legacyControlMapping('!'), std::nullopt);
    // One past the last Unicode code point, 0x10FFFF. The lookup has to accept a scalar outside
    // its table and answer with no value.
    EXPECT_EQ(KittyKeyboardEncoder::legacyControlMapping(0x110000), std::nullopt);
}

TEST(KittyKeyboardEncoderTests, MalformedInputStaysWellFormed) {
    // A bad scalar on the key never reaches the classic text path, and malformed UTF-8 text turns into
    // U+FFFD in the reported codepoints.
    EXPECT_EQ(show(encoder(0).encode(character(0xD800, std::nullopt, alt))), "\\e[55296;3u");
    // The literal is split because a hex escape takes as many hex digits as follow, and 'a' is one
    // of them. The byte 0xFF can never occur in UTF-8, so it becomes 65533 and the valid 'a' after
    // it is kept as 97.
    EXPECT_EQ(show(encoder(24).encode(character('a', std::string("\xFF" "a", 2)))), "\\e[97;;65533:97u");
    // An overlong form of NUL. It is not decoded to 0; each of its two bytes is replaced on its
    // own, giving 65533 twice.
    EXPECT_EQ(show(encoder(24).encode(character('a', std::string("\xC0\x80", 2)))), "\\e[97;;65533:65533u");
    // A bad shifted key, unlike the bad key above, does stay on the classic text path: the bytes
    // are the UTF-8 form of U+FFFD, with no numbered report.
    EXPECT_EQ(show(encoder(0).encode(shifted(character('a', std::nullopt, shift), 0x110000))), "\\xEF\\xBF\\xBD");
}

TEST(KittyKeyboardEncoderTests, EveryFunctionalKeyHasADistinctReport) {
    // Under all keys, every functional key reports something, and no two keys share a report.
    std::set<std::string> seen;
    // Relies on the enumerators running from 0 to kittyFunctionalKeyCount - 1 without gaps, so
    // that the cast reaches each key once. A new key must be covered by the count to be tested
    // here.
    for (int i = 0; i < kittyFunctionalKeyCount; ++i) {
        const auto key = static_cast<Key>(i);
        // Control adds the same modifier 5 to the reports, so two keys can differ only by their
        // number or final character.
        const auto bytes = encoder(8).encode(functional(key, ctrl));
        ASSERT_TRUE(bytes.has_value()) << i;
        // insert() returns false in second when the string is already in the set. The printed
        // report is then the one shared by two keys; the earlier key has to be looked up by it.
        EXPECT_TRUE(seen.insert(show(bytes)).second) << show(bytes);
    }
    // The loop proves that reports differ, not that they are right, so these checks fix the ends
    // of several number runs. F13 is 57376, which puts F35 at 57376 + 22 = 57398, and keypad 0
    // follows at 57399. A key inserted in the middle of a run would shift the later numbers and
    // fail here.
    EXPECT_EQ(show(encoder(8).encode(functional(Key::f35, ctrl))), "\\e[57398;5u");
    EXPECT_EQ(show(encoder(8).encode(functional(Key::keypad0, ctrl))), "\\e[57399;5u");
    EXPECT_EQ(show(encoder(8).encode(functional(Key::keypadSeparator, ctrl))), "\\e[57416;5u");
    EXPECT_EQ(show(encoder(8).encode(functional(Key::keypadLeft, ctrl))), "\\e[57417;5u");
    EXPECT_EQ(show(encoder(8).encode(functional(Key::mediaPlay, ctrl))), "\\e[57428;5u");
    EXPECT_EQ(show(encoder(8).encode(functional(Key::volumeDown, ctrl))), "\\e[57438;5u");
    EXPECT_EQ(show(encoder(8).encode(functional(Key::printScreen, ctrl))), "\\e[57361;5u");
}

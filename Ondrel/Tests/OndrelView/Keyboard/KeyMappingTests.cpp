// Test labels: view
#include "OndrelView/Keyboard/KeyMapping.h"
#include "Support/FileEnvironment.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <set>

using namespace Ondrel;
using namespace Ondrel::KeyMapping;

namespace {

using Key = KittyFunctionalKey;
using Mods = KittyKeyboardModifiers;

// xkb key codes (evdev + 8) of a pc105 keyboard.
constexpr uint32_t keyA = 38, keyY = 29, keyZ = 52, keyMinus = 20, keyEscape = 9, keyReturn = 36;
// Left and right keys carry separate codes, which lets the physical key settle the side when the
// keysym is 0: code 134 with keysym 0 is expected to give the right Super key.
constexpr uint32_t keyLeftShift = 50, keyRightShift = 62, keyLeftControl = 37, keyRightControl = 105;
constexpr uint32_t keyLeftAlt = 64, keyRightAlt = 108, keyLeftWindows = 133, keyRightWindows = 134;
constexpr uint32_t keyKeypad5 = 84, keySpace = 65, keyGrave = 49;

// The names may be a comma-separated list, one entry per layout group, so "us,de" gives two. A
// failed lookup is recorded here but null is still returned, because gtest's fatal assertions need
// a void function; callers therefore assert non-null before dereferencing.
std::shared_ptr<const KeyboardLayout> layout(const char* names, const char* variant = "") {
    auto result = KeyboardLayout::fromNames({"evdev", "pc105", names, variant, ""});
    EXPECT_NE(result, nullptr) << names;
    return result;
}

// Key events need the application's input devices; one offscreen application for the whole run.
class GuiApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt picks its platform plugin while the application is being constructed, so the variable
        // has to be set before the next line. A platform already chosen in the environment is
        // kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    // Destroys the application during gtest's teardown, not whenever this object itself is
    // destroyed.
    void TearDown() override { app.reset(); }

private:
    // QGuiApplication takes argc by reference and needs argc and argv to stay valid for its whole
    // life, so they are members. Being declared before app, they are also destroyed after it.
    int argc = 1;
    // A writable array, since argv is an array of non-const char pointers; 15 letters and the
    // terminating zero fill it exactly.
    char name[16] = "KeyMappingTests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;
};

// The variable exists for its initializer, which registers the environment during static
// initialization, before the tests start.
const auto* const keyMappingGuiEnvironment = OndrelTest::addFileEnvironment(__FILE__, new GuiApplicationEnvironment);

}  // namespace

TEST(KeyMappingTests, FunctionalKeysFromQtKeys) {
    struct Case {
        int qtKey;
        bool keypad;
        // An empty value means the pair has no functional key and the mapping must leave it to
        // another path.
        std::optional<Key> expected;
    };
    // The same Qt key can give different answers by flag: Key_Up is up or keypadUp, Key_5 is
    // keypad5 or nothing, and Key_Enter is keypadEnter or nothing. A key with no keypad twin
    // ignores the flag, as the last row shows with F1.
    const Case cases[] = {
        {Qt::Key_Up, false, Key::up}, {Qt::Key_Down, false, Key::down}, {Qt::Key_Left, false, Key::left},
        {Qt::Key_Right, false, Key::right}, {Qt::Key_F1, false, Key::f1}, {Qt::Key_F13, false, Key::f13},
        {Qt::Key_F20, false, Key::f20}, {Qt::Key_F35, false, Key::f35}, {Qt::Key_Insert, false, Key::insert},
        {Qt::Key_Delete, false, Key::delete_}, {Qt::Key_Home, false, Key::home}, {Qt::Key_End, false, Key::end},
        {Qt::Key_PageUp, false, Key::pageUp}, {Qt::Key_PageDown, false, Key::pageDown},
        {Qt::Key_Print, false, Key::printScreen}, {Qt::Key_ScrollLock, false, Key::scrollLock},
        {Qt::Key_Pause, false, Key::pause}, {Qt::Key_Menu, false, Key::menu},
        // The keypad flag tells the keypad's keys apart, with num lock on (digits) and off (navigation).
        {Qt::Key_5, true, Key::keypad5}, {Qt::Key_0, true, Key::keypad0}, {Qt::Key_9, true, Key::keypad9},
        {Qt::Key_Clear, true, Key::keypadBegin}, {Qt::Key_Up, true, Key::keypadUp},
        {Qt::Key_PageDown, true, Key::keypadPageDown}, {Qt::Key_Insert, true, Key::keypadInsert},
        {Qt::Key_Delete, true, Key::keypadDelete}, {Qt::Key_Enter, true, Key::keypadEnter},
        {Qt::Key_Period, true, Key::keypadDecimal}, {Qt::Key_Comma, true, Key::keypadSeparator},
        {Qt::Key_Slash, true, Key::keypadDivide}, {Qt::Key_Asterisk, true, Key::keypadMultiply},
        {Qt::Key_Minus, true, Key::keypadSubtract}, {Qt::Key_Plus, true, Key::keypadAdd},
        {Qt::Key_Equal, true, Key::keypadEqual},
        // Keys that take the command or text paths, and keypad-only keys without the flag.
        {Qt::Key_Return, false, std::nullopt}, {Qt::Key_Enter, false, std::nullopt},
        {Qt::Key_Tab, false, std::nullopt}, {Qt::Key_Backtab, false, std::nullopt},
        {Qt::Key_Escape, false, std::nullopt}, {Qt::Key_Backspace, false, std::nullopt},
        {Qt::Key_A, false, std::nullopt}, {Qt::Key_5, false, std::nullopt}, {Qt::Key_Clear, false, std::nullopt},
        {Qt::Key_Shift, false, std::nullopt}, {Qt::Key_CapsLock, false, std::nullopt},
        {Qt::Key_F1, true, Key::f1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kittyFunctionalKey(c.qtKey, c.keypad), c.expected) << std::hex << c.qtKey << " keypad " << c.keypad;
    }
}

TEST(KeyMappingTests, KeypadTextFromTheEvent) {
    // After the modifiers come the native scan code, the native virtual key (the keysym), the
    // native modifiers and the text. KeypadModifier is what makes Key_5 a keypad key here.
    QKeyEvent five(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, keyKeypad5, 0xFFB5, 0x10, "5");
    const auto key = kittyFunctionalKey(five);
    // Fatal, because the next line dereferences the key.
    ASSERT_EQ(key, Key::keypad5);
    EXPECT_EQ(kittyTextForFunctionalKey(*key, five.text()), "5");

    EXPECT_EQ(kittyTextForFunctionalKey(Key::keypadAdd, "+"), "+");
    EXPECT_EQ(kittyTextForFunctionalKey(Key::keypadSeparator, ","), ",");
    EXPECT_EQ(kittyTextForFunctionalKey(Key::keypadEqual, "="), "=");
    // Empty text must become no text at all, not an empty string.
    EXPECT_EQ(kittyTextForFunctionalKey(Key::keypad1, ""), std::nullopt);
    // Enter, the arrows and keys off the keypad yield no text even when the event carries some, so
    // a control character or a stray digit is not passed on as typed text.
    EXPECT_EQ(kittyTextForFunctionalKey(Key::keypadEnter, "\r"), std::nullopt);
    EXPECT_EQ(kittyTextForFunctionalKey(Key::keypadUp, "8"), std::nullopt);
    EXPECT_EQ(kittyTextForFunctionalKey(Key::up, "x"), std::nullopt);

    QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, 111, 0xFF52, 0);
    EXPECT_EQ(kittyFunctionalKey(arrow), Key::up);
}

TEST(KeyMappingTests, ModifierKeysLeftAndRight) {
    struct Case {
        int qtKey;
        uint32_t scanCode;
        uint32_t keysym;
        std::optional<Key> expected;
    };
    // The rows cover three sources of evidence. Hyper has just its Qt key, the row with Qt key 0
    // has to be recognised without one, and Key_Meta on the left Alt position becomes leftMeta
    // because its keysym says so, whatever the position.
    const Case cases[] = {
        {Qt::Key_Shift, keyLeftShift, 0xFFE1, Key::leftShift}, {Qt::Key_Shift, keyRightShift, 0xFFE2, Key::rightShift},
        {Qt::Key_Control, keyLeftControl, 0xFFE3, Key::leftControl},
        {Qt::Key_Control, keyRightControl, 0xFFE4, Key::rightControl},
        {Qt::Key_Alt, keyLeftAlt, 0xFFE9, Key::leftAlt}, {Qt::Key_Alt, keyRightAlt, 0xFFEA, Key::rightAlt},
        {Qt::Key_Super_L, keyLeftWindows, 0xFFEB, Key::leftSuper},
        {Qt::Key_Super_R, keyRightWindows, 0xFFEC, Key::rightSuper},
        // Qt may call the Super keys Meta; the keysym or the physical key decides.
        {Qt::Key_Meta, keyLeftWindows, 0xFFEB, Key::leftSuper}, {Qt::Key_Meta, keyRightWindows, 0, Key::rightSuper},
        {Qt::Key_Meta, keyLeftAlt, 0xFFE7, Key::leftMeta}, {Qt::Key_Meta, keyRightAlt, 0xFFE8, Key::rightMeta},
        {Qt::Key_Hyper_L, 0, 0, Key::leftHyper}, {Qt::Key_Hyper_R, 0, 0, Key::rightHyper},
        {Qt::Key_AltGr, keyRightAlt, 0xFE03, Key::isoLevel3Shift}, {0, 92, 0xFE11, Key::isoLevel5Shift},
        {Qt::Key_CapsLock, 66, 0xFFE5, Key::capsLock}, {Qt::Key_NumLock, 77, 0xFF7F, Key::numLock},
        // A remapped key keeps what it does; its side is unknown, so it is a left one.
        {Qt::Key_Control, 66, 0xFFE3, Key::leftControl},
        {Qt::Key_A, keyA, 0x61, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kittyModifierKey(c.qtKey, c.scanCode, c.keysym), c.expected) << std::hex << c.qtKey << " " << c.scanCode;
    }
    // The event overload must take the scan code and keysym from the event: Key_Shift by itself
    // does not tell the side.
    QKeyEvent rightShift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, keyRightShift, 0xFFE2, 0);
    EXPECT_EQ(kittyModifierKey(rightShift), Key::rightShift);
}

TEST(KeyMappingTests, ModifierBits) {
    EXPECT_EQ(kittyModifiers(Qt::ShiftModifier | Qt::ControlModifier, true, false), (Mods{Mods::shift, Mods::ctrl}));
    // The second argument decides whether Alt counts as a modifier; with false, as in the next
    // check, the same input gives an empty set.
    EXPECT_EQ(kittyModifiers(Qt::AltModifier, true, false), Mods::alt);
    EXPECT_EQ(kittyModifiers(Qt::AltModifier, false, false), Mods{});
    EXPECT_EQ(kittyModifiers(Qt::MetaModifier, true, false), Mods::super);
    // The keypad and group-switch bits add nothing to the result, and Caps Lock comes from the
    // third argument, as it has no bit in Qt's modifiers.
    EXPECT_EQ(kittyModifiers(Qt::KeypadModifier | Qt::GroupSwitchModifier, true, true), Mods::capsLock);
    EXPECT_TRUE(capsLockFromNativeModifiers(0x2 | 0x10));
    EXPECT_FALSE(capsLockFromNativeModifiers(0x10));
    // The group index sits above the ordinary modifier bits: 0x2000 shifted right by 13 is 1, and
    // the low bit 0x1 must not disturb it.
    EXPECT_EQ(layoutIndexFromNativeModifiers(0x2000 | 0x1), 1u);
    EXPECT_EQ(layoutIndexFromNativeModifiers(0x1), 0u);
}

TEST(KeyMappingTests, UsLayoutCharacters) {
    const auto us = KeyboardLayout::us();
    ASSERT_NE(us, nullptr);
    EXPECT_EQ(us->unshiftedCharacter(keyA), 'a');
    EXPECT_EQ(us->unshiftedCharacter(keySpace), ' ');
    EXPECT_EQ(us->unshiftedCharacter(keyGrave), '`');
    // Keys that produce a control character or nothing count as having no character, and so does
    // the keypad, whose digits are handled as functional keys.
    EXPECT_EQ(us->unshiftedCharacter(keyEscape), std::nullopt);
    EXPECT_EQ(us->unshiftedCharacter(keyReturn), std::nullopt);
    EXPECT_EQ(us->unshiftedCharacter(keyLeftShift), std::nullopt);
    EXPECT_EQ(us->unshiftedCharacter(keyKeypad5), std::nullopt);
    // Codes the keymap does not contain must give an empty result, both below and far above its
    // range.
    EXPECT_EQ(us->unshiftedCharacter(0), std::nullopt);
    EXPECT_EQ(us->unshiftedCharacter(100000), std::nullopt);

    // Every character of the main block of a US keyboard comes from some key.
    std::set<uint32_t> produced;
    // A set absorbs characters that several keys produce, so the check does not depend on which
    // key gives each one.
    for (uint32_t code = 8; code < 256; ++code) {
        if (auto c = us->unshiftedCharacter(code)) produced.insert(*c);
    }
    // The string object leaves out the literal's terminating zero, which a loop over the bare
    // array would also visit and fail on.
    for (uint32_t c : std::u32string(U"abcdefghijklmnopqrstuvwxyz0123456789=-][';\\,/.` ")) {
        EXPECT_TRUE(produced.count(c)) << static_cast<char>(c);
    }
}

TEST(KeyMappingTests, OtherLayoutsAndTheBaseLayoutKey) {
    const auto de = layout("de");
    ASSERT_NE(de, nullptr);
    EXPECT_EQ(kittyUnshiftedKey(*de, keyY), 'z');
    EXPECT_EQ(kittyUnshiftedKey(*de, keyZ), 'y');
    EXPECT_EQ(kittyUnshiftedKey(*de, keyMinus), 0xDFu);  // ß
    // The base layout key is the US character at the same position, reported when it differs from
    // the layout's own. Code 29 gives z in German and y in US, so y is returned; code 38 is a in
    // both, so nothing is.
    EXPECT_EQ(kittyBaseLayoutKey(keyY, 'z'), 'y');
    EXPECT_EQ(kittyBaseLayoutKey(keyA, 'a'), std::nullopt);
    EXPECT_EQ(kittyBaseLayoutKey(keyMinus, 0xDF), '-');
    // Escape has no US character to report, so the result is empty although 0x1B was passed in.
    EXPECT_EQ(kittyBaseLayoutKey(keyEscape, 0x1B), std::nullopt);

    const auto ru = layout("ru");
    ASSERT_NE(ru, nullptr);
    EXPECT_EQ(kittyUnshiftedKey(*ru, keyA), 0x444u);  // ф
    EXPECT_EQ(kittyBaseLayoutKey(keyA, 0x444), 'a');

    // Two layouts: the group from the event picks one.
    const auto usDe = layout("us,de");
    ASSERT_NE(usDe, nullptr);
    EXPECT_EQ(usDe->layoutCount(), 2u);
    EXPECT_EQ(kittyUnshiftedKey(*usDe, keyY, 0), 'y');
    EXPECT_EQ(kittyUnshiftedKey(*usDe, keyY, layoutIndexFromNativeModifiers(0x2000)), 'z');

    // Calls fromNames directly, since the layout helper would record the expected null as a
    // failure.
    EXPECT_EQ(KeyboardLayout::fromNames({"evdev", "pc105", "no-such-layout", "", ""}), nullptr);
}

TEST(KeyMappingTests, MappedEventsEncode) {
    // The physical Y key on a German keyboard with Control, under all keys and alternates: the key is
    // the layout's z, its US position is y.
    const auto de = layout("de");
    ASSERT_NE(de, nullptr);
    // Native modifiers 0x4 contain neither the Caps Lock bit nor a group, so the layout index is
    // 0. The control character in the text is not used for the encoding.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, keyY, 0x7A, 0x4, "\x1a");
    KittyKeyEvent event;
    const auto key = kittyUnshiftedKey(*de, press.nativeScanCode(),
                                       layoutIndexFromNativeModifiers(press.nativeModifiers()));
    ASSERT_TRUE(key.has_value());
    event.key = KittyKey::unicode(*key);
    event.modifiers = kittyModifiers(press.modifiers(), true, capsLockFromNativeModifiers(press.nativeModifiers()));
    event.baseLayoutKey = kittyBaseLayoutKey(press.nativeScanCode(), *key);
    KittyKeyboardEncoder encoder;
    // 12 is 4 + 8 in the Kitty protocol: report alternate keys, and report all keys as escape
    // codes.
    encoder.flags = KittyKeyboardFlags(12);
    const auto bytes = encoder.encode(event);
    ASSERT_TRUE(bytes.has_value());
    // 122 is z, the empty field is the absent shifted key, 121 is the base layout's y, and 5 is 1
    // plus 4 for Control.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "\x1b[122::121;5u");

    // Right Shift pressed under all keys. The window system gives the state before the press; Qt's
    // modifiers() already counts the pressed key in.
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, keyRightShift, 0xFFE2, 0);
    KittyKeyEvent shiftEvent;
    shiftEvent.key = KittyKey::functional(*kittyModifierKey(shift));
    shiftEvent.modifiers = kittyModifiers(shift.modifiers(), true, false);
    encoder.flags = KittyKeyboardFlags(8);
    const auto shiftBytes = encoder.encode(shiftEvent);
    ASSERT_TRUE(shiftBytes.has_value());
    // 57447 is the protocol's code for right Shift, and 2 is 1 plus 1 for Shift.
    EXPECT_EQ(std::string(shiftBytes->begin(), shiftBytes->end()), "\x1b[57447;2u");
}

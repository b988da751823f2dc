/*
 * Translates Qt key events into the key, text and modifier values of the Kitty keyboard protocol.
 * The functions keep no state: functional keys come from tables and offset arithmetic, with keypad
 * events tried in their own table first, and modifier keys are told apart by physical key code or
 * keysym. The character functions take a physical key code and ask a KeyboardLayout what it types,
 * either on the layout passed in or on the shared US one. The QKeyEvent overloads unpack the event
 * and forward to the overloads with plain values.
 */
#include "OndrelView/Keyboard/KeyMapping.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <unicode/uchar.h>

namespace Ondrel::KeyMapping {

namespace {

using Key = KittyFunctionalKey;

// xkb key codes (evdev code + 8) of the right-hand modifier keys; every other key counts as a left one.
constexpr uint32_t rightShiftCode = 62;
constexpr uint32_t rightControlCode = 105;
constexpr uint32_t rightAltCode = 108;
constexpr uint32_t leftWindowsCode = 133;
constexpr uint32_t rightWindowsCode = 134;

constexpr uint32_t keysymMetaL = 0xFFE7;
constexpr uint32_t keysymMetaR = 0xFFE8;
constexpr uint32_t keysymSuperL = 0xFFEB;
constexpr uint32_t keysymSuperR = 0xFFEC;

constexpr uint32_t keysymIsoLevel5Shift = 0xFE11;

std::optional<Key> keypadKey(int qtKey) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        // Digits map by offset, so keypad0 to keypad9 must stay consecutive in the enum: Key_7
        // gives keypad0 + 7.
        return static_cast<Key>(static_cast<int>(Key::keypad0) + (qtKey - Qt::Key_0));
    }
    switch (qtKey) {
    case Qt::Key_Period: return Key::keypadDecimal;
    case Qt::Key_Slash: return Key::keypadDivide;
    case Qt::Key_Asterisk: return Key::keypadMultiply;
    case Qt::Key_Minus: return Key::keypadSubtract;
    case Qt::Key_Plus: return Key::keypadAdd;
    // Both Qt names count, since the caller has already established that the event came from the
    // keypad.
    case Qt::Key_Enter: case Qt::Key_Return: return Key::keypadEnter;
    case Qt::Key_Equal: return Key::keypadEqual;
    case Qt::Key_Comma: return Key::keypadSeparator;
    case Qt::Key_Left: return Key::keypadLeft;
    case Qt::Key_Right: return Key::keypadRight;
    case Qt::Key_Up: return Key::keypadUp;
    case Qt::Key_Down: return Key::keypadDown;
    case Qt::Key_PageUp: return Key::keypadPageUp;
    case Qt::Key_PageDown: return Key::keypadPageDown;
    case Qt::Key_Home: return Key::keypadHome;
    case Qt::Key_End: return Key::keypadEnd;
    case Qt::Key_Insert: return Key::keypadInsert;
    case Qt::Key_Delete: return Key::keypadDelete;
    case Qt::Key_Clear: return Key::keypadBegin;  // keypad 5 without num lock
    default: return std::nullopt;
    }
}

bool isRight(uint32_t nativeScanCode, uint32_t rightCode) { return nativeScanCode == rightCode; }

// Qt reports the Super keys as Key_Meta when the keymap has no separate Meta modifier, so the keysym, or
// failing that the physical key, says which of the two it is.
Key metaOrSuperKey(uint32_t nativeScanCode, uint32_t keysym) {
    if (keysym == keysymSuperL) return Key::leftSuper;
    if (keysym == keysymSuperR) return Key::rightSuper;
    if (keysym == keysymMetaL) return Key::leftMeta;
    if (keysym == keysymMetaR) return Key::rightMeta;
    if (nativeScanCode == leftWindowsCode) return Key::leftSuper;
    if (nativeScanCode == rightWindowsCode) return Key::rightSuper;
    // With neither a known keysym nor a known key code, the key counts as left Meta.
    return Key::leftMeta;
}

}  // namespace

std::optional<KittyFunctionalKey> kittyFunctionalKey(int qtKey, bool keypad) {
    if (keypad) {
        // A keypad event whose key is not in the keypad table still goes through the general
        // lookup below.
        if (auto key = keypadKey(qtKey)) return key;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) {
        // This too needs consecutive enumerators: Key_F5 gives f1 + 4.
        return static_cast<Key>(static_cast<int>(Key::f1) + (qtKey - Qt::Key_F1));
    }
    switch (qtKey) {
    case Qt::Key_Up: return Key::up;
    case Qt::Key_Down: return Key::down;
    case Qt::Key_Left: return Key::left;
    case Qt::Key_Right: return Key::right;
    case Qt::Key_Insert: return Key::insert;
    case Qt::Key_Delete: return Key::delete_;
    case Qt::Key_Home: return Key::home;
    case Qt::Key_End: return Key::end;
    case Qt::Key_PageUp: return Key::pageUp;
    case Qt::Key_PageDown: return Key::pageDown;
    case Qt::Key_Print: return Key::printScreen;
    case Qt::Key_ScrollLock: return Key::scrollLock;
    case Qt::Key_Pause: return Key::pause;
    case Qt::Key_Menu: return Key::menu;
    default: return std::nullopt;
    }
}

std::optional<KittyFunctionalKey> kittyFunctionalKey(const QKeyEvent& event) {
    return kittyFunctionalKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
}

std::optional<std::string> kittyTextForFunctionalKey(KittyFunctionalKey key, const QString& eventText) {
    const int index = static_cast<int>(key);
    // The range stops at keypadAdd, and Equal and Separator are tested by name, so that
    // keypadEnter stays out. The test depends on the declaration order of the enum.
    const bool typesText = (index >= static_cast<int>(Key::keypad0) && index <= static_cast<int>(Key::keypadAdd))
        || key == Key::keypadEqual || key == Key::keypadSeparator;
    if (!typesText || eventText.isEmpty()) return std::nullopt;
    return eventText.toStdString();
}

std::optional<KittyFunctionalKey> kittyModifierKey(int qtKey, uint32_t nativeScanCode, uint32_t keysym) {
    switch (qtKey) {
    case Qt::Key_Shift: return isRight(nativeScanCode, rightShiftCode) ? Key::rightShift : Key::leftShift;
    case Qt::Key_Control: return isRight(nativeScanCode, rightControlCode) ? Key::rightControl : Key::leftControl;
    case Qt::Key_Alt: return isRight(nativeScanCode, rightAltCode) ? Key::rightAlt : Key::leftAlt;
    case Qt::Key_Meta: return metaOrSuperKey(nativeScanCode, keysym);
    case Qt::Key_Super_L: return Key::leftSuper;
    case Qt::Key_Super_R: return Key::rightSuper;
    case Qt::Key_Hyper_L: return Key::leftHyper;
    case Qt::Key_Hyper_R: return Key::rightHyper;
    case Qt::Key_AltGr: return Key::isoLevel3Shift;
    case Qt::Key_CapsLock: return Key::capsLock;
    case Qt::Key_NumLock: return Key::numLock;
    default: break;
    }
    // Checked last, so it decides only for keys whose Qt code matched no case above.
    if (keysym == keysymIsoLevel5Shift) return Key::isoLevel5Shift;
    return std::nullopt;
}

std::optional<KittyFunctionalKey> kittyModifierKey(const QKeyEvent& event) {
    return kittyModifierKey(event.key(), event.nativeScanCode(), event.nativeVirtualKey());
}

KittyKeyboardModifiers kittyModifiers(Qt::KeyboardModifiers modifiers, bool altAsMeta, bool capsLock) {
    using Mods = KittyKeyboardModifiers;
    Mods result;
    if (modifiers.testFlag(Qt::ShiftModifier)) result.insert(Mods::shift);
    if (modifiers.testFlag(Qt::ControlModifier)) result.insert(Mods::ctrl);
    // When Alt does not act as Meta the bit is withheld, so an encoder given this set adds neither
    // an escape prefix nor a modifier number for it.
    if (altAsMeta && modifiers.testFlag(Qt::AltModifier)) result.insert(Mods::alt);
    if (modifiers.testFlag(Qt::MetaModifier)) result.insert(Mods::super);
    // Qt's modifier flags have no caps lock bit, so its state arrives as a separate argument.
    if (capsLock) result.insert(Mods::capsLock);
    return result;
}

bool capsLockFromNativeModifiers(uint32_t nativeModifiers) { return (nativeModifiers & 0x2) != 0; }

// The mask limits the result to 0 to 3: a state of 0x2010 gives 1, the second group.
uint32_t layoutIndexFromNativeModifiers(uint32_t nativeModifiers) { return (nativeModifiers >> 13) & 0x3; }

std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() {
#if QT_CONFIG(xcb)
    if (qGuiApp) {
        // The interface is null when the application does not run on X11, and fromX11 returns null
        // when the server's keymap cannot be read. Both cases end at the environment layout below.
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            if (auto layout = KeyboardLayout::fromX11(x11->connection())) return layout;
        }
    }
#endif
    return KeyboardLayout::fromEnvironment();
}

std::optional<uint32_t> kittyUnshiftedKey(const KeyboardLayout& layout, uint32_t nativeScanCode,
                                          uint32_t layoutIndex) {
    const auto character = layout.unshiftedCharacter(nativeScanCode, layoutIndex);
    if (!character) return std::nullopt;
    // A layout whose first level types 'A' (0x41) still reports 0x61, so the key's identity does
    // not depend on case.
    return static_cast<uint32_t>(u_tolower(static_cast<UChar32>(*character)));
}

std::optional<uint32_t> kittyBaseLayoutKey(uint32_t nativeScanCode, uint32_t key) {
    const auto us = KeyboardLayout::us();
    if (!us) return std::nullopt;
    const auto base = us->unshiftedCharacter(nativeScanCode);
    // On a French layout the key with code 24 types 'a' where the US layout has 'q', so the result
    // is 'q'. On a US layout both agree and nothing is returned.
    if (!base || *base == key) return std::nullopt;
    return base;
}

}  // namespace Ondrel::KeyMapping

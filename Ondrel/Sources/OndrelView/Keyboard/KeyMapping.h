#pragma once

// Which Kitty key a Qt key event stands for: the functional key of a `Qt::Key` (with the keypad flag
// telling keypad keys apart), the modifier key of a modifier press (left or right from the native scan
// code), the text a keypad key carries, the key's unshifted character and its character on the US layout,
// and the Kitty modifier bits of the event.

#include "OndrelView/Keyboard/KeyboardLayout.h"
#include "OndrelView/Keyboard/KittyKeyboardEncoder.h"

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>
#include <string>

class QKeyEvent;

namespace Ondrel::KeyMapping {

// The functional key of a Qt key; `keypad` is the event's keypad flag (Qt::KeypadModifier). Return, Tab,
// Escape, Backspace and character keys are not functional keys here: they go through the view's command
// and text paths. Modifier and lock keys come from kittyModifierKey.
std::optional<KittyFunctionalKey> kittyFunctionalKey(int qtKey, bool keypad);
std::optional<KittyFunctionalKey> kittyFunctionalKey(const QKeyEvent& event);

// The text of a keypad key that types a character (digits, operators, Equal, Separator): the event's text
// when not empty; nothing for every other key, keypad Enter and the keypad's navigation keys included.
std::optional<std::string> kittyTextForFunctionalKey(KittyFunctionalKey key, const QString& eventText);

// The modifier or lock key of a modifier key event. `nativeScanCode` is the xkb key code
// (QKeyEvent::nativeScanCode on X11 and Wayland) and decides left or right; `keysym`
// (QKeyEvent::nativeVirtualKey) names the keys that Qt has no key code for (ISO Level 5 Shift).
std::optional<KittyFunctionalKey> kittyModifierKey(int qtKey, uint32_t nativeScanCode, uint32_t keysym = 0);
std::optional<KittyFunctionalKey> kittyModifierKey(const QKeyEvent& event);

// The Kitty modifier bits of an event: Shift, Control, Alt (only while `altAsMeta`), Meta (the Super key on
// Linux) as super, and caps lock. The keypad and group-switch flags are never reported.
KittyKeyboardModifiers kittyModifiers(Qt::KeyboardModifiers modifiers, bool altAsMeta, bool capsLock);

// Caps lock from QKeyEvent::nativeModifiers (the X11 / xkb modifier mask, where Lock is bit 1).
bool capsLockFromNativeModifiers(uint32_t nativeModifiers);

// The layout group of QKeyEvent::nativeModifiers on X11 (bits 13 and 14 of the event state).
uint32_t layoutIndexFromNativeModifiers(uint32_t nativeModifiers);

// The user's keyboard layout as the application's window system has it: the X server's keymap under X11;
// elsewhere (Wayland, offscreen) the layout named by the XKB_DEFAULT_* variables, else US. Ask again on
// QEvent::KeyboardLayoutChange.
std::shared_ptr<const KeyboardLayout> currentKeyboardLayout();

// The key's character on the given layout without modifiers, lower-cased; the Kitty key of a character key.
std::optional<uint32_t> kittyUnshiftedKey(const KeyboardLayout& layout, uint32_t nativeScanCode,
                                          uint32_t layoutIndex = 0);

// The key's character on the US layout, when it differs from `key`: the base-layout key of a report.
std::optional<uint32_t> kittyBaseLayoutKey(uint32_t nativeScanCode, uint32_t key);

}  // namespace Ondrel::KeyMapping

#pragma once

// Turns one key event into the bytes a terminal sends for it: Kitty keyboard protocol reports (CSI … u and
// the CSI letter / tilde forms) under the program's enhancement flags, and the classic xterm encodings when
// no flag is set. Plain values in, bytes out: no toolkit types, no state kept between calls.

#include "Ondrel/Interpreter/KittyKeyboardFlags.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ondrel {

// Keys that carry no character, in the protocol's order. The last fourteen are the modifier keys.
enum class KittyFunctionalKey {
    escape, enter, tab, backspace,
    insert, delete_,
    up, down, left, right,
    home, end,
    pageUp, pageDown,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23, f24,
    f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35,
    menu,
    capsLock, scrollLock, numLock, printScreen, pause,
    keypad0, keypad1, keypad2, keypad3, keypad4, keypad5, keypad6, keypad7, keypad8, keypad9,
    keypadDecimal, keypadDivide, keypadMultiply, keypadSubtract, keypadAdd, keypadEnter, keypadEqual,
    keypadSeparator,
    keypadLeft, keypadRight, keypadUp, keypadDown, keypadPageUp, keypadPageDown, keypadHome, keypadEnd,
    keypadInsert, keypadDelete, keypadBegin,
    mediaPlay, mediaPause, mediaPlayPause, mediaReverse, mediaStop, mediaFastForward, mediaRewind,
    mediaTrackNext, mediaTrackPrevious, mediaRecord,
    volumeDown, volumeUp, volumeMute,
    leftShift, leftControl, leftAlt, leftSuper, leftHyper, leftMeta,
    rightShift, rightControl, rightAlt, rightSuper, rightHyper, rightMeta,
    isoLevel3Shift, isoLevel5Shift,
};

inline constexpr int kittyFunctionalKeyCount = 111;

// True for `leftShift` … `isoLevel5Shift`.
bool isKittyModifierKey(KittyFunctionalKey key);

// What a key event is about: a character key (its Unicode scalar), a functional key, or neither (text that
// arrived without a key).
struct KittyKey {
    enum class Kind { unicode, functional, none };

    Kind kind = Kind::none;
    uint32_t scalar = 0;
    KittyFunctionalKey functionalKey = KittyFunctionalKey::escape;

    static constexpr KittyKey unicode(uint32_t scalar) { return {Kind::unicode, scalar, KittyFunctionalKey::escape}; }
    static constexpr KittyKey functional(KittyFunctionalKey key) { return {Kind::functional, 0, key}; }
    static constexpr KittyKey none() { return {}; }

    constexpr bool isFunctional(KittyFunctionalKey key) const {
        return kind == Kind::functional && functionalKey == key;
    }
    friend constexpr bool operator==(const KittyKey&, const KittyKey&) = default;
};

struct KittyKeyEvent {
    KittyKey key;
    KittyKeyboardModifiers modifiers;
    KittyKeyboardEventType eventType = KittyKeyboardEventType::press;
    std::optional<std::string> text;         // UTF-8 text the key produced
    std::optional<uint32_t> shiftedKey;      // the key's character with shift
    std::optional<uint32_t> baseLayoutKey;   // the key's character on the US layout, when it differs from key
    bool composing = false;                  // an input method is composing
};

// Built per event by the caller from the terminal's current modes.
struct KittyKeyboardEncoder {
    KittyKeyboardFlags flags;
    bool applicationCursor = false;
    bool applicationKeypad = false;
    bool backspaceSendsControlH = false;

    // The bytes for the event, or nothing when the event produces no bytes under these modes (the caller
    // then falls back to its own handling or sends nothing).
    std::optional<std::vector<uint8_t>> encode(const KittyKeyEvent& event) const;

    // The byte Control plus this character sends in the classic encoding, if any.
    static std::optional<uint8_t> legacyControlMapping(uint32_t character);
};

}  // namespace Ondrel

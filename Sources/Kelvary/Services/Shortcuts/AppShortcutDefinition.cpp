/*
 * Turns key presses into shortcut definitions and compares later presses with them. fromEvent
 * reduces Qt's modifier flags to the four stored bits, refuses presses without Ctrl, Alt or Super,
 * and then asks displayedKey for the text to show. matches reduces the flags in the same way, so a
 * definition matches the press it was built from.
 */
#include "Kelvary/Services/Shortcuts/AppShortcutDefinition.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "Kelvary/Models/Common/HashCombine.h"

namespace Kelvary {

namespace {

// Keys shown by name, with the names Qt's native text gives them.
constexpr std::array<std::pair<std::uint32_t, const char*>, 11> namedKeys = {{
    {Qt::Key_Return, "Return"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Space, "Space"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_PageUp, "PgUp"},
    {Qt::Key_End, "End"},
    {Qt::Key_PageDown, "PgDown"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Down, "Down"},
}};

// A press of one of these alone carries its own modifier flag but names no key.
bool isModifierOrLockKey(std::uint32_t keyCode)
{
    switch (keyCode) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_unknown: return true;
    default: return false;
    }
}

// Qt gives keys that type a character that character's code point (letters in upper case) and every other
// key a code from 0x01000000 up.
constexpr std::uint32_t firstSpecialKey = 0x01000000;

// The upper-case text of a character key, or nothing when the code is no character or would show
// as blank. The text can be longer than the key: code 0xDF (ß) gives "SS".
std::optional<std::string> characterKey(std::uint32_t keyCode)
{
    const auto codePoint = static_cast<UChar32>(keyCode);
    // Surrogates and codes above 0x10FFFF stand for no character, so they are refused before ICU
    // builds a string from them.
    if (keyCode > 0x10FFFF || (keyCode >= 0xD800 && keyCode <= 0xDFFF)) return std::nullopt;
    if (u_isUWhiteSpace(codePoint) || u_iscntrl(codePoint)) return std::nullopt;
    icu::UnicodeString text(codePoint);
    // The root locale keeps the text independent of the user's language; Turkish rules would turn
    // "i" into a dotted capital.
    text.toUpper(icu::Locale::getRoot());
    std::string result;
    text.toUTF8String(result);
    if (result.empty()) return std::nullopt;
    return result;
}

// The order of the checks matters. Space lies below firstSpecialKey, and characterKey would refuse
// it as white space, so the named keys come first. Modifier keys must be refused before the
// event's own name is used, or Shift alone could pass as a key.
std::optional<std::string> displayedKey(const AppShortcutKeyEvent& event)
{
    for (const auto& [keyCode, name] : namedKeys) {
        if (keyCode == event.keyCode) return std::string(name);
    }
    if (isModifierOrLockKey(event.keyCode)) return std::nullopt;
    if (event.keyCode < firstSpecialKey) return characterKey(event.keyCode);
    if (event.keyName.empty()) return std::nullopt;
    return event.keyName;
}

} // namespace

// Ctrl and Shift held with a keypad key give 4 | 8 = 12, the same value as without the keypad
// flag.
AppShortcutModifiers AppShortcutModifiers::fromQt(Qt::KeyboardModifiers modifiers)
{
    std::uint8_t raw = 0;
    if (modifiers.testFlag(Qt::MetaModifier)) raw |= command;
    if (modifiers.testFlag(Qt::AltModifier)) raw |= option;
    if (modifiers.testFlag(Qt::ControlModifier)) raw |= control;
    if (modifiers.testFlag(Qt::ShiftModifier)) raw |= shift;
    return AppShortcutModifiers(raw);
}

std::string AppShortcutModifiers::displayText() const
{
    std::string text;
    if (contains(control)) text += "Ctrl+";
    if (contains(option)) text += "Alt+";
    if (contains(shift)) text += "Shift+";
    if (contains(command)) text += "Super+";
    return text;
}

std::optional<AppShortcutDefinition> AppShortcutDefinition::fromEvent(const AppShortcutKeyEvent& event)
{
    const auto modifiers = AppShortcutModifiers::fromQt(event.modifiers);
    // Shift alone only changes what a key types.
    if (!modifiers.contains(AppShortcutModifiers::command) && !modifiers.contains(AppShortcutModifiers::option)
        && !modifiers.contains(AppShortcutModifiers::control)) {
        return std::nullopt;
    }
    auto key = displayedKey(event);
    if (!key || key->empty()) return std::nullopt;
    return AppShortcutDefinition{event.keyCode, std::move(*key), modifiers};
}

bool AppShortcutDefinition::matches(const AppShortcutKeyEvent& event) const
{
    return keyCode == event.keyCode && modifiers == AppShortcutModifiers::fromQt(event.modifiers);
}

} // namespace Kelvary

// Hashes the same three fields that operator== compares, so equal definitions hash alike. The
// shown key is among them, so two definitions for which sameCombination holds can still hash
// differently.
std::size_t std::hash<Kelvary::AppShortcutDefinition>::operator()(
    const Kelvary::AppShortcutDefinition& value) const noexcept
{
    std::size_t seed = 0;
    Kelvary::hashField(seed, value.keyCode);
    Kelvary::hashField(seed, value.key);
    Kelvary::hashField(seed, value.modifiers.rawValue());
    return seed;
}

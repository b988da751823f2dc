#pragma once

// One key combination of the shortcut table: a Qt key code, the key as the user sees it and the exact set
// of modifiers it needs. A key press is matched by key code and by the exact modifier set among Ctrl, Alt,
// Shift and Super; keypad, group-switch and lock states never take part.

#include <QtCore/qnamespace.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Kelvary {

class AppShortcutModifiers {
public:
    // The stored bits: Super is "command", Alt is "option".
    static constexpr std::uint8_t command = 1;
    static constexpr std::uint8_t option = 2;
    static constexpr std::uint8_t control = 4;
    static constexpr std::uint8_t shift = 8;

    constexpr AppShortcutModifiers() = default;
    constexpr explicit AppShortcutModifiers(std::uint8_t rawValue) : rawValue_(rawValue) {}
    // Ctrl, Alt, Shift and Super (Qt's Meta) of a key press; every other flag is dropped.
    static AppShortcutModifiers fromQt(Qt::KeyboardModifiers modifiers);

    constexpr std::uint8_t rawValue() const { return rawValue_; }
    constexpr bool contains(std::uint8_t members) const { return (rawValue_ & members) == members; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }
    constexpr AppShortcutModifiers operator|(std::uint8_t members) const
    {
        return AppShortcutModifiers(static_cast<std::uint8_t>(rawValue_ | members));
    }

    // "Ctrl+", "Alt+", "Shift+", "Super+" for the members present, always in that order.
    std::string displayText() const;

    friend constexpr bool operator==(AppShortcutModifiers, AppShortcutModifiers) = default;

private:
    std::uint8_t rawValue_ = 0;
};

// A key press as the shortcut table sees it. The views build it from a QKeyEvent.
struct AppShortcutKeyEvent {
    // Qt's key code (`QKeyEvent::key()`).
    std::uint32_t keyCode = 0;
    Qt::KeyboardModifiers modifiers;
    // The key's name (QKeySequence's portable text, untouched by Qt's catalogs), for keys without a character.
    std::string keyName;
};

struct AppShortcutDefinition {
    std::uint32_t keyCode = 0;
    // Never empty when built from a key press; a stored value is taken as it is.
    std::string key;
    AppShortcutModifiers modifiers;

    // The combination a key press stands for, or nothing when it cannot be a shortcut: without Ctrl, Alt or
    // Super, a modifier key on its own, or a key that shows as blank.
    static std::optional<AppShortcutDefinition> fromEvent(const AppShortcutKeyEvent& event);

    // Same key code and exactly the same modifiers; the shown key plays no part.
    bool sameCombination(const AppShortcutDefinition& other) const
    {
        return keyCode == other.keyCode && modifiers == other.modifiers;
    }
    bool matches(const AppShortcutKeyEvent& event) const;

    // "Ctrl+Shift+C", as menus show it.
    std::string displayText() const { return modifiers.displayText() + key; }

    friend bool operator==(const AppShortcutDefinition&, const AppShortcutDefinition&) = default;
};

} // namespace Kelvary

template <>
struct std::hash<Kelvary::AppShortcutDefinition> {
    std::size_t operator()(const Kelvary::AppShortcutDefinition& value) const noexcept;
};

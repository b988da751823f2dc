#pragma once

// The value types of the Kitty keyboard protocol that the terminal and the view share: the enhancement
// flags a program turns on, the modifier bits of a key report, and the event types (press, repeat,
// release) with the protocol's own numbers.

#include <initializer_list>
#include <optional>

namespace Ondrel {

// Enhancement flags requested by the program (CSI > flags u and friends), an option set over int.
struct KittyKeyboardFlags {
    int rawValue = 0;

    constexpr KittyKeyboardFlags() = default;
    constexpr explicit KittyKeyboardFlags(int raw) : rawValue(raw) {}
    constexpr KittyKeyboardFlags(std::initializer_list<KittyKeyboardFlags> flags) {
        for (auto f : flags) rawValue |= f.rawValue;
    }

    static const KittyKeyboardFlags disambiguate;
    static const KittyKeyboardFlags reportEvents;
    static const KittyKeyboardFlags reportAlternates;
    static const KittyKeyboardFlags reportAllKeys;
    static const KittyKeyboardFlags reportText;
    static const KittyKeyboardFlags knownMask;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(KittyKeyboardFlags o) const { return (rawValue & o.rawValue) == o.rawValue; }
    friend constexpr KittyKeyboardFlags operator|(KittyKeyboardFlags a, KittyKeyboardFlags b) {
        return KittyKeyboardFlags(a.rawValue | b.rawValue);
    }
    friend constexpr KittyKeyboardFlags operator&(KittyKeyboardFlags a, KittyKeyboardFlags b) {
        return KittyKeyboardFlags(a.rawValue & b.rawValue);
    }
    friend constexpr bool operator==(KittyKeyboardFlags, KittyKeyboardFlags) = default;
};

inline constexpr KittyKeyboardFlags KittyKeyboardFlags::disambiguate{1};
inline constexpr KittyKeyboardFlags KittyKeyboardFlags::reportEvents{2};
inline constexpr KittyKeyboardFlags KittyKeyboardFlags::reportAlternates{4};
inline constexpr KittyKeyboardFlags KittyKeyboardFlags::reportAllKeys{8};
inline constexpr KittyKeyboardFlags KittyKeyboardFlags::reportText{16};
inline constexpr KittyKeyboardFlags KittyKeyboardFlags::knownMask{31};

// Modifier bits of a key report; the value sent is these bits plus one. An option set over int.
struct KittyKeyboardModifiers {
    int rawValue = 0;

    constexpr KittyKeyboardModifiers() = default;
    constexpr explicit KittyKeyboardModifiers(int raw) : rawValue(raw) {}
    constexpr KittyKeyboardModifiers(std::initializer_list<KittyKeyboardModifiers> mods) {
        for (auto m : mods) rawValue |= m.rawValue;
    }

    static const KittyKeyboardModifiers shift;
    static const KittyKeyboardModifiers alt;
    static const KittyKeyboardModifiers ctrl;
    static const KittyKeyboardModifiers super;
    static const KittyKeyboardModifiers hyper;
    static const KittyKeyboardModifiers meta;
    static const KittyKeyboardModifiers capsLock;
    static const KittyKeyboardModifiers numLock;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(KittyKeyboardModifiers o) const { return (rawValue & o.rawValue) == o.rawValue; }
    constexpr bool intersects(KittyKeyboardModifiers o) const { return (rawValue & o.rawValue) != 0; }
    constexpr KittyKeyboardModifiers subtracting(KittyKeyboardModifiers o) const {
        return KittyKeyboardModifiers(rawValue & ~o.rawValue);
    }
    constexpr void insert(KittyKeyboardModifiers o) { rawValue |= o.rawValue; }
    friend constexpr KittyKeyboardModifiers operator|(KittyKeyboardModifiers a, KittyKeyboardModifiers b) {
        return KittyKeyboardModifiers(a.rawValue | b.rawValue);
    }
    friend constexpr bool operator==(KittyKeyboardModifiers, KittyKeyboardModifiers) = default;
};

inline constexpr KittyKeyboardModifiers KittyKeyboardModifiers::shift{1};
inline constexpr KittyKeyboardModifiers KittyKeyboardModifiers::alt{2};
inline constexpr KittyKeyboardModifiers KittyKeyboardModifiers::ctrl{4};
inline constexpr KittyKeyboardModifiers KittyKeyboardModifiers::super{8};
inline constexpr KittyKeyboardModifiers KittyKeyboardModifiers::hyper{16};
inline constexpr KittyKeyboardModifiers KittyKeyboardModifiers::meta{32};
inline constexpr KittyKeyboardModifiers KittyKeyboardModifiers::capsLock{64};
inline constexpr KittyKeyboardModifiers KittyKeyboardModifiers::numLock{128};

enum class KittyKeyboardEventType : int {
    press = 1,
    repeatPress = 2,
    release = 3,
};

// The event type for a protocol number; 1 to 3 only.
constexpr std::optional<KittyKeyboardEventType> kittyKeyboardEventType(int rawValue) {
    if (rawValue < 1 || rawValue > 3) return std::nullopt;
    return static_cast<KittyKeyboardEventType>(rawValue);
}

}  // namespace Ondrel

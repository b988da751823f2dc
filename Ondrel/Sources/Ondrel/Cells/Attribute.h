#pragma once

// The display attribute of a cell: foreground and background colour, style flags, underline shape and
// an optional underline colour. A few bytes, trivially copyable, and cheap to hash because the renderer
// keys its caches by attributes and colours.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace Ondrel {

// Style flags of a cell, an option set over one byte.
struct CharacterStyle {
    uint8_t rawValue = 0;

    constexpr CharacterStyle() = default;
    constexpr explicit CharacterStyle(uint8_t raw) : rawValue(raw) {}
    constexpr CharacterStyle(std::initializer_list<CharacterStyle> flags) {
        for (auto f : flags) rawValue |= f.rawValue;
    }

    // The style bits of a packed 32-bit attribute word.
    static constexpr CharacterStyle fromAttribute(uint32_t attribute) {
        return CharacterStyle(static_cast<uint8_t>(attribute >> 18));
    }

    static const CharacterStyle none;
    static const CharacterStyle bold;
    static const CharacterStyle underline;
    static const CharacterStyle blink;
    static const CharacterStyle inverse;
    static const CharacterStyle invisible;
    static const CharacterStyle dim;
    static const CharacterStyle italic;
    static const CharacterStyle crossedOut;

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(CharacterStyle other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr CharacterStyle unionWith(CharacterStyle o) const { return CharacterStyle(rawValue | o.rawValue); }
    constexpr CharacterStyle intersection(CharacterStyle o) const { return CharacterStyle(rawValue & o.rawValue); }
    constexpr CharacterStyle symmetricDifference(CharacterStyle o) const {
        return CharacterStyle(rawValue ^ o.rawValue);
    }
    constexpr CharacterStyle subtracting(CharacterStyle o) const {
        return CharacterStyle(rawValue & static_cast<uint8_t>(~o.rawValue));
    }
    constexpr bool isSubset(CharacterStyle of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(CharacterStyle of) const { return of.isSubset(*this); }
    constexpr void insert(CharacterStyle o) { rawValue |= o.rawValue; }
    constexpr void remove(CharacterStyle o) { rawValue &= static_cast<uint8_t>(~o.rawValue); }
    constexpr void subtract(CharacterStyle o) { remove(o); }

    friend constexpr CharacterStyle operator|(CharacterStyle a, CharacterStyle b) { return a.unionWith(b); }
    friend constexpr CharacterStyle operator&(CharacterStyle a, CharacterStyle b) { return a.intersection(b); }
    friend constexpr CharacterStyle operator^(CharacterStyle a, CharacterStyle b) {
        return a.symmetricDifference(b);
    }
    friend constexpr bool operator==(CharacterStyle, CharacterStyle) = default;
};

inline constexpr CharacterStyle CharacterStyle::none{uint8_t{0}};
inline constexpr CharacterStyle CharacterStyle::bold{uint8_t{1}};
inline constexpr CharacterStyle CharacterStyle::underline{uint8_t{2}};
inline constexpr CharacterStyle CharacterStyle::blink{uint8_t{4}};
inline constexpr CharacterStyle CharacterStyle::inverse{uint8_t{8}};
inline constexpr CharacterStyle CharacterStyle::invisible{uint8_t{16}};
inline constexpr CharacterStyle CharacterStyle::dim{uint8_t{32}};
inline constexpr CharacterStyle CharacterStyle::italic{uint8_t{64}};
inline constexpr CharacterStyle CharacterStyle::crossedOut{uint8_t{128}};

enum class UnderlineStyle : uint8_t {
    none = 0,
    single = 1,
    double_ = 2,
    curly = 3,
    dotted = 4,
    dashed = 5,
};

// Raw values 6 and above name no underline style.
constexpr std::optional<UnderlineStyle> makeUnderlineStyle(uint8_t rawValue) {
    if (rawValue > 5) return std::nullopt;
    return static_cast<UnderlineStyle>(rawValue);
}

struct Attribute {
    // A colour of one slot. The payload bytes of the cases that carry none stay zero, so the defaulted
    // comparison compares each case with its own payload only.
    struct Color {
        enum class Kind : uint8_t { ansi256, trueColor, defaultColor, defaultInvertedColor };

        Kind kind = Kind::defaultColor;
        uint8_t red = 0;   // the palette code for ansi256
        uint8_t green = 0;
        uint8_t blue = 0;

        static constexpr Color ansi256(uint8_t code) { return {Kind::ansi256, code, 0, 0}; }
        static constexpr Color trueColor(uint8_t r, uint8_t g, uint8_t b) { return {Kind::trueColor, r, g, b}; }
        static constexpr Color defaultColor() { return {Kind::defaultColor, 0, 0, 0}; }
        static constexpr Color defaultInvertedColor() { return {Kind::defaultInvertedColor, 0, 0, 0}; }

        constexpr uint8_t code() const { return red; }
        constexpr bool isAnsi256() const { return kind == Kind::ansi256; }
        constexpr bool isTrueColor() const { return kind == Kind::trueColor; }
        constexpr bool isDefault() const { return kind == Kind::defaultColor; }
        constexpr bool isDefaultInverted() const { return kind == Kind::defaultInvertedColor; }

        constexpr uint32_t packed() const {
            return static_cast<uint32_t>(kind) << 24 | static_cast<uint32_t>(red) << 16
                | static_cast<uint32_t>(green) << 8 | blue;
        }
        size_t hashValue() const { return packed(); }

        friend constexpr bool operator==(const Color&, const Color&) = default;
    };

    Color fg = Color::defaultColor();
    Color bg = Color::defaultColor();
    CharacterStyle style = CharacterStyle::none;
    UnderlineStyle underlineStyle = UnderlineStyle::none;
    std::optional<Color> underlineColor;

    // Default foreground on the inverted default background: what the buffer paints its own filler with.
    static const Attribute empty;

    size_t hashValue() const;

    // The SGR parameters that reproduce this attribute, as DECRQSS reports them, e.g. "0;1;31m".
    std::string toSgr() const;

    friend constexpr bool operator==(const Attribute&, const Attribute&) = default;
};

inline constexpr Attribute Attribute::empty{Attribute::Color::defaultColor(), Attribute::Color::defaultInvertedColor(),
                                            CharacterStyle::none, UnderlineStyle::none, std::nullopt};

} // namespace Ondrel

template <>
struct std::hash<Ondrel::Attribute::Color> {
    size_t operator()(const Ondrel::Attribute::Color& c) const noexcept { return c.hashValue(); }
};

template <>
struct std::hash<Ondrel::Attribute> {
    size_t operator()(const Ondrel::Attribute& a) const noexcept { return a.hashValue(); }
};

template <>
struct std::hash<Ondrel::CharacterStyle> {
    size_t operator()(Ondrel::CharacterStyle s) const noexcept { return s.rawValue; }
};

// The terminal's colour value (three 16-bit channels), its built-in 16-colour sets, the derivation of the
// 256-colour palette from 16 installed colours (xterm's cube and ramp, or interpolation in CIE L*a*b*), and
// the reading and writing of X11 colour specifications (#rgb forms and rgb:r/g/b) used by the OSC handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Ondrel {

class Color;

// Palettes hold shared colour objects: one placed in several palettes changes in all of them.
using ColorList = std::vector<std::shared_ptr<Color>>;

// How palette entries 16 to 255 are derived from the installed colours.
enum class Ansi256PaletteStrategy {
    xterm,
    base16Lab,
    base16LabHarmonious,
};

class Color {
public:
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;

    // Channels stored unchanged (full intensity 65535).
    Color(uint16_t red, uint16_t green, uint16_t blue) : red(red), green(green), blue(blue) {}

    // 8-bit channels, each clamped to 255 and repeated in both bytes (0x80 becomes 0x8080).
    static Color make8(uint16_t red8, uint16_t green8, uint16_t blue8);
    // 4-bit channels, each clamped to 15 and repeated in all four nibbles (0xa becomes 0xaaaa).
    static Color make4(uint16_t red4, uint16_t green4, uint16_t blue4);

    bool operator==(const Color& other) const = default;

    // "rgb:rrrr/gggg/bbbb" in lower-case hexadecimal, the form colour queries are answered in.
    std::string formatAsXcolor() const;
    std::string formatted() const;

    // Strict: the whole text must be "#" with 3, 6, 9 or 12 hex digits, or "rgb:" with three "/"-separated
    // pieces of 1 to 4 hex digits. Anything else is absent.
    static std::optional<Color> parse(std::string_view text);
    // Lenient: a bad digit ends its channel early instead of failing; only an unknown form or a "#" form of
    // the wrong length, or "rgb:" with no digits at all, is absent.
    static std::optional<Color> parseColor(std::span<const uint8_t> bytes);
    static std::optional<Color> parseColor(std::string_view bytes);

    static const std::shared_ptr<Color>& defaultForeground();
    static const std::shared_ptr<Color>& defaultBackground();

    // 16-colour sets, indexed by ANSI colour number.
    static const ColorList& terminalAppColors();
    static const ColorList& xtermColors();
    static const ColorList& vgaColors();
    static const ColorList& paleColors();
    static const ColorList& defaultInstalledColors();

    // The installed colours themselves (same objects), then the 6x6x6 cube and the 24-step grey ramp.
    static ColorList generateXtermPalette(const ColorList& initialColors);
    // Cube and ramp interpolated in L*a*b* between the first eight installed colours, with the background
    // and foreground (when given) in place of black and white. Fewer than eight colours: the xterm palette.
    static ColorList generateBase16LabPalette(const ColorList& initialColors,
                                              const std::optional<Color>& backgroundColor,
                                              const std::optional<Color>& foregroundColor, bool harmonious);
    // The palette a terminal keeps for `strategy`.
    static ColorList generatePalette(Ansi256PaletteStrategy strategy, const ColorList& initialColors,
                                     const std::optional<Color>& backgroundColor,
                                     const std::optional<Color>& foregroundColor);
};

// A colour in CIE L*a*b* with the D65 white point; the space the base16 palettes interpolate in.
struct LabColor {
    double l = 0;
    double a = 0;
    double b = 0;

    static LabColor fromColor(const Color& color);
    // Out-of-gamut results are clamped to the 8-bit range; the conversion never fails.
    Color toColor() const;
};

}  // namespace Ondrel

template <>
struct std::hash<Ondrel::Color> {
    size_t operator()(const Ondrel::Color& color) const noexcept {
        size_t seed = 0;
        for (uint16_t channel : {color.red, color.green, color.blue}) {
            seed ^= std::hash<uint16_t>{}(channel) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        }
        return seed;
    }
};

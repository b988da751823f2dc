/*
 * Supplies two fixed colour sets, writes one into a terminal view and gives that view the function
 * that adjusts its text colours. The function judges the foreground and background passed to it,
 * so it needs no knowledge of the theme in use. Both themes are built on first use and then shared
 * by reference.
 */
#include "Kelvary/Views/Workspace/TerminalOutputTheme.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Kelvary {

namespace {

QColor srgb(double red, double green, double blue) { return QColor::fromRgbF(float(red), float(green), float(blue)); }

} // namespace

const TerminalOutputTheme& TerminalOutputTheme::light()
{
    // Filled by position: palette, background, foreground, caret, selection background, selection
    // foreground. The last five share a type, so reordering the struct's fields would swap colours
    // without a compile error.
    static const TerminalOutputTheme theme{
        {0x1D2B3A, 0xB13E49, 0x207146, 0x8B5E17, 0x1D5F8A, 0x804B98, 0x1C7078, 0xC6D1DD, 0x596779, 0xBC3349,
         0x227A50, 0x98620C, 0x17689C, 0x8D469B, 0x117784, 0xF3F7FC},
        srgb(0.955, 0.972, 0.985),
        srgb(0.13, 0.18, 0.28),
        srgb(0.15, 0.47, 0.93),
        srgb(0.72, 0.84, 1.0),
        srgb(0.07, 0.15, 0.25),
    };
    return theme;
}

const TerminalOutputTheme& TerminalOutputTheme::dark()
{
    static const TerminalOutputTheme theme{
        {0x162131, 0xE58B94, 0x8FC99A, 0xDDBE7C, 0x83B5E8, 0xBD9DDC, 0x80C7CB, 0xC6D1DD, 0x8996AA, 0xF3A0A8,
         0xA2DDAA, 0xEBD095, 0xA0C9F2, 0xD2B3ED, 0x9DDDE0, 0xF3F7FC},
        srgb(0.045, 0.07, 0.115),
        srgb(0.88, 0.92, 0.97),
        srgb(0.35, 0.78, 1.0),
        srgb(0.16, 0.33, 0.52),
        QColor(Qt::white),
    };
    return theme;
}

void TerminalOutputTheme::apply(Ondrel::LocalProcessTerminalView& view) const
{
    Ondrel::ViewColors& colors = view.viewColors();
    colors.setDisplayForegroundTransform(&TerminalNeutralContrast::foreground);
    view.getTerminal().setAnsi256PaletteStrategy(Ondrel::Ansi256PaletteStrategy::xterm);
    colors.setNativeForegroundColor(foreground);
    colors.setNativeBackgroundColor(background);
    colors.setCaretColor(caret);
    colors.setSelectedTextBackgroundColor(selectionBackground);
    colors.setSelectedTextForegroundColor(selectionForeground);
    std::vector<Ondrel::Color> ansi;
    ansi.reserve(palette.size());
    // Times 257: the byte range 0 ... 255 spans the whole 16-bit range.
    for (const std::uint32_t value : palette) {
        // The product repeats the byte: 0xC6 is 198, and 198 * 257 = 50886, which is 0xC6C6. The
        // largest, 255 * 257 = 65535, still fits the cast.
        ansi.emplace_back(std::uint16_t(((value >> 16) & 0xFF) * 257), std::uint16_t(((value >> 8) & 0xFF) * 257),
                          std::uint16_t((value & 0xFF) * 257));
    }
    colors.installColors(ansi);
}

namespace TerminalNeutralContrast {

QColor darkGrey() { return srgb(0.23, 0.28, 0.35); }
QColor lightGrey() { return srgb(0.88, 0.92, 0.97); }

double luminance(const QColor& color)
{
    // An invalid colour counts as black in every contrast computed from it.
    if (!color.isValid()) return 0;
    const QColor rgb = color.toRgb();
    if (!rgb.isValid()) return 0;
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& first, const QColor& second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    // Larger over smaller makes the argument order irrelevant. The 0.05 terms keep the divisor
    // above zero and bound the ratio: equal colours give 1, white on black 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor foreground(const Ondrel::Attribute& attribute, const QColor& foreground, const QColor& background)
{
    using Ondrel::CharacterStyle;
    const CharacterStyle untouched = CharacterStyle::invisible | CharacterStyle::inverse | CharacterStyle::dim;
    if (!attribute.style.intersection(untouched).isEmpty()) return foreground;
    if (!attribute.fg.isAnsi256()) return foreground;
    // For an ANSI 256 colour the red field carries the palette index, not a red component.
    const std::uint8_t code = attribute.fg.red;
    if (code != 0 && code != 7 && code != 8 && code != 15) return foreground;
    if (contrastRatio(foreground, background) >= minimumContrastRatio) return foreground;

    const QColor dark = darkGrey();
    const QColor light = lightGrey();
    const double darkContrast = contrastRatio(dark, background);
    const double lightContrast = contrastRatio(light, background);
    // The grey with the higher contrast is the candidate, the light one on a tie. On the light
    // theme's background, index 15 has a contrast near 1; dark grey reaches about 8.8 and light
    // grey about 1.1, so dark grey is returned.
    const QColor& neutral = darkContrast > lightContrast ? dark : light;
    if (std::max(darkContrast, lightContrast) >= minimumContrastRatio) return neutral;
    // Reached on mid-tone backgrounds where both greys fall short. The better of black and white
    // has a contrast of at least the square root of 21, about 4.58, so this last step still meets
    // the minimum.
    return contrastRatio(QColor(Qt::black), background) > contrastRatio(QColor(Qt::white), background)
               ? QColor(Qt::black)
               : QColor(Qt::white);
}

} // namespace TerminalNeutralContrast

} // namespace Kelvary

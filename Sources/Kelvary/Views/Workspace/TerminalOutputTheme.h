#pragma once

// How a pane's terminal looks: the light and the dark theme (base colours, caret, selection and the 16 ANSI
// colours), and the rule that keeps text a program prints in explicit black or white readable on either
// background. The pane host installs the theme that matches the window's colour scheme.

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <QColor>

#include <array>
#include <cstdint>

namespace Kelvary {

struct TerminalOutputTheme {
    // 0xRRGGBB, index 0 to 15.
    std::array<std::uint32_t, 16> palette{};
    QColor background;
    QColor foreground;
    QColor caret;
    QColor selectionBackground;
    QColor selectionForeground;

    static const TerminalOutputTheme& light();
    static const TerminalOutputTheme& dark();

    void apply(Ondrel::LocalProcessTerminalView& view) const;
};

// Keeps text in the neutral ANSI colours (0, 7, 8, 15) readable on the theme's background, by WCAG 2
// contrast; every other colour, and dim, inverse or invisible text, is left alone.
namespace TerminalNeutralContrast {

inline constexpr double minimumContrastRatio = 4.5;
QColor darkGrey();
QColor lightGrey();

// Relative luminance of WCAG 2; 0 for a colour that has no sRGB form.
double luminance(const QColor& color);
double contrastRatio(const QColor& first, const QColor& second);
// The view's foreground transform.
QColor foreground(const Ondrel::Attribute& attribute, const QColor& foreground, const QColor& background);

} // namespace TerminalNeutralContrast

} // namespace Kelvary

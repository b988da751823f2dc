#pragma once

// The application's one colour palette: named colours, each with a fixed light and a fixed dark value, that
// every view takes its surfaces, outlines, text and accents from. A colour is resolved each time it is drawn,
// by the palette of the widget that draws it, so a widget kept dark in a light application (the main
// window's toolbar) gets the dark values, and no resolved colour is ever stored.

#include <QColor>

#include <cstdint>

class QPalette;
class QWidget;

namespace Kelvary {

// One named colour of the palette: two opaque sRGB values written 0xRRGGBB (the top byte is ignored).
class AppThemeColor {
public:
    constexpr AppThemeColor(std::uint32_t light, std::uint32_t dark) : light_(light), dark_(dark) {}

    QColor light() const;
    QColor dark() const;

    // The dark value for a dark palette, the light value for any other.
    QColor resolved(const QPalette& palette) const;
    // By the palette the widget draws with (its own, or the one it inherits).
    QColor resolved(const QWidget& widget) const;

private:
    std::uint32_t light_;
    std::uint32_t dark_;
};

namespace AppVisualTheme {

// Dark when the palette's window colour is darker than its text colour; a palette whose two colours are
// equally light counts as light.
bool isDark(const QPalette& palette);

// The main window's toolbar, which holds the tab strip and is drawn dark in both appearances.
inline constexpr AppThemeColor chromeBackground{0x24324A, 0x101A2C};
inline constexpr AppThemeColor chromeForeground{0xF4F7FC, 0xF4F7FC};
inline constexpr AppThemeColor chromeSelectedSurface{0x3A4E6C, 0x294463};
inline constexpr AppThemeColor chromeSubtleSurface{0x2C3C57, 0x18263B};

// Windows and content views, and what stands on them.
inline constexpr AppThemeColor contentBackground{0xF1F6FB, 0x142035};
inline constexpr AppThemeColor raisedSurface{0xFFFFFF, 0x202E45};
inline constexpr AppThemeColor subtleSurface{0xE4EDF7, 0x263650};
inline constexpr AppThemeColor selectedSurface{0xD9E9FC, 0x294D75};
inline constexpr AppThemeColor hoverSurface{0xE8F1FB, 0x243C5C};
inline constexpr AppThemeColor separator{0xCAD6E5, 0x344760};

// Outlines of a terminal pane without and with the focus, and of cards.
inline constexpr AppThemeColor inactiveOutline{0xB9C7D8, 0x43566F};
inline constexpr AppThemeColor activeOutline{0x33445E, 0xAFC4DE};

// The tint of every window, and text and symbols on accent-filled buttons.
inline constexpr AppThemeColor accent{0x2F7DE1, 0x65A8FF};
inline constexpr AppThemeColor onAccent{0xFFFFFF, 0x101A2C};

inline constexpr AppThemeColor primaryText{0x17243A, 0xF0F5FC};
inline constexpr AppThemeColor secondaryText{0x65758A, 0xAAB8CA};

// The split divider paints itself: its background is `contentBackground`, its handle `activeOutline`.
inline constexpr AppThemeColor contentBackgroundNSColor{0xF1F6FB, 0x142035};
inline constexpr AppThemeColor dividerHandleNSColor{0x33445E, 0xAFC4DE};

} // namespace AppVisualTheme

} // namespace Kelvary

/*
 * Turns packed theme values into QColors and picks the light or dark one. The widget overload
 * passes its palette to the palette overload, which asks isDark(), so both rest on one comparison.
 */
#include "Kelvary/Views/Appearance/AppVisualTheme.h"

#include <QPalette>
#include <QWidget>

namespace Kelvary {

namespace {

// Whole 8-bit components, so each reads back as n/255 exactly.
QColor fromRGB(std::uint32_t value)
{
    // For example, 0x24324A gives red 36, green 50 and blue 74.
    return QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                           static_cast<int>(value & 0xFF));
}

} // namespace

QColor AppThemeColor::light() const
{
    return fromRGB(light_);
}

QColor AppThemeColor::dark() const
{
    return fromRGB(dark_);
}

QColor AppThemeColor::resolved(const QPalette& palette) const
{
    return AppVisualTheme::isDark(palette) ? dark() : light();
}

QColor AppThemeColor::resolved(const QWidget& widget) const
{
    return resolved(widget.palette());
}

namespace AppVisualTheme {

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

} // namespace AppVisualTheme

} // namespace Kelvary

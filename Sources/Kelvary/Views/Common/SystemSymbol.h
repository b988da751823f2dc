#pragma once

// The system symbols the views name (such as "arrow.left"), drawn from the desktop's icon theme: one table
// maps each symbol name to a freedesktop symbolic icon, and the icon is tinted like the text beside it. The
// few symbols no theme icon fits are drawn here. Where the desktop names no theme (the offscreen platform,
// a bare window manager), Adwaita, which the application depends on, stands in. Resolved each time they
// are drawn, so a change of palette needs only a repaint.

#include <QColor>
#include <QPixmap>

#include <optional>
#include <string_view>

namespace Kelvary::SystemSymbol {

// The theme icon that stands for a symbol name, or none for a symbol the table does not know or draws
// itself.
std::optional<std::string_view> themeIconName(std::string_view symbolName);

// Whether the table knows the name.
bool isKnown(std::string_view symbolName);

// The symbol, `size` logical pixels square at the given device pixel ratio, in one colour; a null pixmap
// when the table has no such symbol or the theme has no icon for it.
QPixmap pixmap(std::string_view symbolName, const QColor& colour, int size, qreal devicePixelRatio = 1.0);

} // namespace Kelvary::SystemSymbol

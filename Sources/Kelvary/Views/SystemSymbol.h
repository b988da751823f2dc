#pragma once

// The system symbols the views name, drawn from the desktop's icon theme: one table maps each symbol name
// to a freedesktop symbolic icon, and the icon is tinted like the text beside it. Where the desktop names
// no theme (the offscreen platform, a bare window manager), Adwaita, which the application depends on,
// stands in.

#include <QColor>
#include <QPixmap>

#include <optional>
#include <string_view>

namespace Kelvary::SystemSymbol {

// The icon name that stands for a symbol name, or none for a symbol the table does not know.
std::optional<std::string_view> themeIconName(std::string_view symbolName);

// The symbol, `size` pixels square at the given device pixel ratio, in one colour; a null pixmap when
// the table or the theme has no icon for it.
QPixmap pixmap(std::string_view symbolName, const QColor& colour, int size, qreal devicePixelRatio);

} // namespace Kelvary::SystemSymbol

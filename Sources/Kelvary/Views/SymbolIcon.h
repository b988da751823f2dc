#pragma once

// The symbols the views name (the specification's symbol names, such as "arrow.left") drawn as tinted
// pixmaps: one table maps each name to a freedesktop symbolic icon of the current icon theme, and the few
// without a fitting theme icon, or shown where no theme provides one, are drawn here. Tinted like the text
// beside them; resolved each time they are drawn, so a change of palette needs only a repaint.

#include <QColor>
#include <QPixmap>

#include <string_view>

namespace Kelvary::SymbolIcon {

// `side` logical pixels square at the given device pixel ratio; a null pixmap for a name the table does
// not know.
QPixmap pixmap(std::string_view symbolName, const QColor& tint, int side, qreal devicePixelRatio = 1.0);

// Whether the table knows the name.
bool isKnown(std::string_view symbolName);

} // namespace Kelvary::SymbolIcon

#pragma once

// One-line texts that must show whole wherever they have the room: the width a text needs, in whole pixels,
// and the text as it fits a width. QFontMetrics::horizontalAdvance rounds to the nearest pixel while eliding
// compares the exact width, so a label sized by the rounded figure loses the middle of its text when the
// rounding went down ("lc…st" for "lcltest"); these round up. Pure functions of the font, GUI thread.

#include <QFont>
#include <QString>

namespace Kelvary {

namespace ElidedText {

// The width `text` needs in `font` to be drawn uncut.
int width(const QFont& font, const QString& text);

// `text` whole when it fits `available` pixels, else shortened with an ellipsis in `mode`.
QString fitted(const QFont& font, const QString& text, int available, Qt::TextElideMode mode);

} // namespace ElidedText

} // namespace Kelvary

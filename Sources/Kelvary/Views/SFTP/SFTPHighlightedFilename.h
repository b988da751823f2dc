#pragma once

// A file name with every match of the pane's search text in bold and the highlight colour. The name is laid
// out as text with format runs over it, never as markup built from it, so a name such as "<b>x</b>.txt"
// shows exactly those characters.

#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

class QPainter;
class QRectF;

namespace Kelvary::SFTPHighlightedFilename {

// The runs over `name`: bold in `font`'s family and the highlight colour of the appearance.
QList<QTextLayout::FormatRange> highlighted(const QString& name, const QString& query, const QFont& font, bool dark);

// Draws the name on one line inside `rect`, vertically centred, in `colour` with its highlighted runs; a
// name too wide for the rect loses its end to "…", and the runs over what remains are kept.
void draw(QPainter& painter, const QRectF& rect, const QString& name, const QString& query, const QFont& font,
          const QColor& colour, bool dark);

} // namespace Kelvary::SFTPHighlightedFilename

/*
 * Turns search matches into bold, coloured format runs and paints a name with them on a single
 * line. The matches are wrapped in QTextLayout format ranges first; drawing then shortens a name
 * that is too wide, trims the runs to what is left and lays the text out. The functions keep no
 * state between calls, and the painter gets its own settings back after drawing.
 */
#include "Kelvary/Views/SFTP/SFTPHighlightedFilename.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QTextCharFormat>

#include "Kelvary/Views/SFTP/SFTPFileRowText.h"

namespace Kelvary::SFTPHighlightedFilename {

QList<QTextLayout::FormatRange> highlighted(const QString& name, const QString& query, const QFont& font, bool dark)
{
    QList<QTextLayout::FormatRange> ranges;
    if (name.isEmpty() || query.isEmpty()) return ranges;
    QTextCharFormat format;
    QFont bold = font;
    bold.setBold(true);
    format.setFont(bold);
    format.setForeground(SFTPFileRowText::highlightColor(dark));
    for (const auto& match : SFTPFileRowText::highlightRuns(name, query)) {
        ranges.append({static_cast<int>(match.start), static_cast<int>(match.length), format});
    }
    return ranges;
}

void draw(QPainter& painter, const QRectF& rect, const QString& name, const QString& query, const QFont& font,
          const QColor& colour, bool dark)
{
    QList<QTextLayout::FormatRange> ranges = highlighted(name, query, font, dark);
    QString shown = name;
    QFont bold = font;
    bold.setBold(true);
    // Bold runs are wider: measure with the bold face so an eliding decision never leaves a run cut.
    if (QFontMetricsF(ranges.isEmpty() ? font : bold).horizontalAdvance(name) > rect.width()) {
        shown = QFontMetricsF(ranges.isEmpty() ? font : bold).elidedText(name, Qt::ElideRight, rect.width());
        const int kept = static_cast<int>(shown.size()) - 1; // the prefix before "…"
        QList<QTextLayout::FormatRange> clipped;
        for (auto range : ranges) {
            // Runs are cut to the kept prefix so that the "…" stays plain. With "report.txt" shown
            // as "repo…", kept is 4: a run at 2 of length 4 shrinks to 2, and one that starts at 4
            // or later is dropped.
            if (range.start >= kept) continue;
            range.length = std::min(range.length, kept - range.start);
            clipped.append(range);
        }
        ranges = clipped;
    }
    QTextLayout layout(shown, font, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setFormats(ranges);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return;
    }
    line.setLineWidth(rect.width());
    layout.endLayout();
    painter.save();
    painter.setPen(colour);
    // Intersecting keeps a clip the caller has already set instead of replacing it.
    painter.setClipRect(rect, Qt::IntersectClip);
    const qreal top = rect.top() + (rect.height() - line.height()) / 2;
    layout.draw(&painter, QPointF(rect.left(), top));
    painter.restore();
}

} // namespace Kelvary::SFTPHighlightedFilename

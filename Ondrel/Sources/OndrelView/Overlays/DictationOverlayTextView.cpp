/*
 * Shows text over the terminal in rows as high as its cells. setContent() builds the layout and
 * returns the height it needs, and painting then reads that same layout, first for the line
 * backgrounds and then for the glyphs. Before the first setContent() there is no layout and
 * nothing is drawn.
 */
#include "OndrelView/Overlays/DictationOverlayTextView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

namespace Ondrel {

DictationOverlayTextView::DictationOverlayTextView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt fills no background, so pixels outside the line rectangles and glyphs are left as they
    // were.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

double DictationOverlayTextView::setContent(const Content& content) {
    text_ = content.text;
    textColor_ = content.textColor;
    QFont font = content.font;
    font.setLetterSpacing(QFont::AbsoluteSpacing, content.letterSpacing);

    layout_ = std::make_unique<QTextLayout>(content.text, font);
    QTextOption option;
    // Words wrap as words; a run too long for a line breaks anywhere.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_->setTextOption(option);

    QList<QTextLayout::FormatRange> formats = content.formats;
    QTextLayout::FormatRange whole;
    whole.start = 0;
    whole.length = static_cast<int>(content.text.size());
    whole.format.setFont(font);
    whole.format.setForeground(content.textColor);
    // Later ranges win, so the view's font and colour go last.
    for (auto& range : formats) {
        // With its own colour cleared, a range takes the text colour from the whole-text range,
        // while attributes such as underlining stay.
        range.format.clearForeground();
        range.format.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    }
    formats.prepend(whole);
    layout_->setFormats(formats);

    const double lineHeight = std::max(1.0, content.cellHeight);
    const double width = std::max(1.0, content.width);
    int lines = 0;
    layout_->beginLayout();
    for (;;) {
        QTextLine line = layout_->createLine();
        if (!line.isValid()) break;
        // Leaves the first line at least one unit: an indent of 250 in a width of 200 becomes 199.
        const double indent = lines == 0 ? std::min(content.firstLineIndent, width - 1) : 0;
        line.setLineWidth(width - indent);
        // Centred in its cell-high line, as the grid's own rows are.
        const double top = lines * lineHeight + (lineHeight - line.height()) / 2;
        line.setPosition(QPointF(indent, top));
        ++lines;
    }
    layout_->endLayout();
    update();
    // Empty text still takes up one row.
    return std::max(1, lines) * lineHeight;
}

QList<QRectF> DictationOverlayTextView::lineRects() const {
    QList<QRectF> rects;
    if (!layout_) return rects;
    for (int i = 0; i < layout_->lineCount(); ++i) {
        const QTextLine line = layout_->lineAt(i);
        // A line without characters gets no background.
        if (line.textLength() == 0) continue;
        rects.append(line.naturalTextRect());
    }
    return rects;
}

void DictationOverlayTextView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Drawn first, or the fill would cover the text.
    drawPerFragmentBackground(painter, QRectF(event->rect()));
    if (layout_) layout_->draw(&painter, QPointF(0, 0));
}

void DictationOverlayTextView::drawPerFragmentBackground(QPainter& painter, const QRectF& dirtyRect) const {
    if (!layout_ || overlayBackgroundColor.alpha() == 0) return;
    for (const QRectF& rect : lineRects()) {
        if (rect.intersects(dirtyRect)) painter.fillRect(rect, overlayBackgroundColor);
    }
}

}  // namespace Ondrel

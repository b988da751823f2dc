/*
 * Paints a live listing of the active buffer's line ring, with a one-line status label near the
 * bottom edge. The constructor registers the overlay with its terminal view; update() then
 * rewrites the label and asks for a repaint, and paintEvent() gets each line's coloured pieces
 * from listingLine() and lays them side by side. No buffer text is cached, so a repaint shows the
 * buffer as it stands at that moment.
 */
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Overlays/TerminalDebugView.h"

#include <cstdio>
#include <iostream>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

#include "OndrelView/View/TerminalView.h"

namespace Ondrel {

namespace {

// The first listed family that is installed, else the desktop's fixed font: Linux desktops seldom carry
// either of the classic typewriter faces, and an overlay without a font would be no help at all.
QFont overlayFont() {
    for (const char* family : {"Lucida Sans Typewriter", "Courier"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
            QFont font(QString::fromLatin1(family));
            font.setPointSizeF(8);
            return font;
        }
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(8);
    return font;
}

// Pads to at least three digits so the columns line up: 7 gives "007", while 1234 stays "1234".
// The cast makes the argument match %lld where int64_t is a plain long.
QString threeDigits(int64_t v) { return QString::asprintf("%03lld", static_cast<long long>(v)); }

}  // namespace

TerminalDebugView::TerminalDebugView(const QRect& frame, TerminalView& terminal, QWidget* parent)
    : QWidget(parent), terminalView_(terminal), terminal_(terminal.getTerminal()), font_(overlayFont()) {
    // The widget is still hidden, so Qt holds back the resize event until it is shown. By then
    // dbg_ exists, which placeStatusLine() needs.
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The row pitch is the inked height of a capital W, tighter than the font's full line height.
    // The fallback below matters because a pitch of zero would put every row on the same baseline.
    height_ = QFontMetricsF(font_).tightBoundingRect(QStringLiteral("W")).height();
    if (height_ <= 0) height_ = QFontMetricsF(font_).height();
    dbg_ = new QLabel(QStringLiteral("WAITING"), this);
    dbg_->setFont(font_);
    placeStatusLine();
    terminal.debug = this;
}

void TerminalDebugView::placeStatusLine() {
    // Eight pixels above the bottom edge, fourteen high.
    dbg_->setGeometry(0, height() - 8 - 14, width(), 14);
}

void TerminalDebugView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeStatusLine();
}

// `clc` is the size of the ring's backing array, the same number listingLine() uses as capacity,
// and not the count of lines held.
QString TerminalDebugView::statusText() const {
    Buffer& buffer = terminal_.getBuffer();
    CircularBufferLineList& lines = buffer.lines();
    return QStringLiteral("x: %1 y: %2 yDisp: %3 yBase: %4 clc: %5 startIndex: %6")
        .arg(buffer.x())
        .arg(buffer.y())
        .arg(buffer.yDisp())
        .arg(buffer.yBase())
        .arg(qlonglong(lines.getArray().size()))
        .arg(lines.getStartIndex());
}

// QWidget::update() is not virtual, so a call through a QWidget pointer repaints the listing but
// leaves the label's text as it was.
void TerminalDebugView::update() {
    QWidget::update();
    dbg_->setText(statusText());
}

std::vector<TerminalDebugView::Piece> TerminalDebugView::getDebugString(const BufferLine* line, int64_t cols,
                                                                       const QString& prefix, bool hilight) {
    std::vector<Piece> pieces;
    if (hilight) {
        std::cout << "here" << std::endl;
        pieces.push_back({prefix, Qt::red, Qt::black});
    } else {
        pieces.push_back({prefix, Qt::black, Qt::white});
    }
    if (!line) {
        pieces.push_back({QStringLiteral("<empty>"), Qt::black, Qt::white});
        return pieces;
    }
    QString text;
    // Stops at the shorter of the two, so a line narrower than the terminal is not read past its
    // end.
    const int64_t count = std::min(cols, line->count());
    for (int64_t col = 0; col < count; ++col) {
        const CharData& cell = (*line)[col];
        // An empty cell becomes a space, so that text after a gap keeps its column.
        if (cell.code == 0) {
            text += QLatin1Char(' ');
            continue;
        }
        // A cell can stand for several code points; fromUcs4() turns those above U+FFFF into
        // surrogate pairs.
        const std::u32string cluster = terminal_.getCharacter(cell);
        text += QString::fromUcs4(reinterpret_cast<const char32_t*>(cluster.data()), qsizetype(cluster.size()));
    }
    pieces.push_back({text, Qt::black, Qt::white});
    return pieces;
}

std::vector<TerminalDebugView::Piece> TerminalDebugView::listingLine(int64_t index) {
    Buffer& buffer = terminal_.getBuffer();
    CircularBufferLineList& lines = buffer.lines();
    // Always two characters, with a space for an absent marker, so the text behind them starts at
    // the same place in each row.
    const QString markers = QString(index == buffer.yDisp() ? QStringLiteral("D") : QStringLiteral(" ")) +
                            (index == buffer.yBase() ? QStringLiteral("B") : QStringLiteral(" "));
    const auto& storage = lines.getArray();
    const int64_t capacity = int64_t(storage.size());
    const int64_t slot = capacity > 0 ? (index + lines.getStartIndex()) % capacity : 0;
    const BufferLine* stored = index < capacity ? storage[size_t(index)].get() : nullptr;
    std::vector<Piece> out = getDebugString(
        stored, terminal_.cols, QStringLiteral("[") + threeDigits(index) + ":" + threeDigits(slot) + "]" + markers,
        false);
    const BufferLineRef logical = lines[index];
    std::vector<Piece> second =
        getDebugString(logical.get(), terminal_.cols, QStringLiteral("[") + threeDigits(index) + "]" + markers, false);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

void TerminalDebugView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setFont(font_);
    const QFontMetricsF metrics(font_);
    const int64_t count = terminal_.getBuffer().lines().count();
    for (int64_t i = 0; i < count; ++i) {
        // With a pitch of 6 the first baseline is at 12, which leaves room above the first row.
        // The loop ends once a row's top lies below the widget, so pieces are not built for rows
        // out of sight.
        const double baseline = double(i + 2) * height_;
        if (baseline - metrics.ascent() > double(height())) break;
        double x = 0;
        for (const Piece& piece : listingLine(i)) {
            const double advance = metrics.horizontalAdvance(piece.text);
            painter.fillRect(QRectF(x, baseline - metrics.ascent(), advance, metrics.height()), piece.background);
            painter.setPen(piece.foreground);
            painter.drawText(QPointF(x, baseline), piece.text);
            x += advance;
        }
    }
}

}  // namespace Ondrel

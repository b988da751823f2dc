#pragma once

// A developer's overlay for a terminal view: every line of the active buffer with its index, its slot in
// the line ring and markers for the display offset (D) and the live screen's first row (B), once as stored
// in the ring slot and once as the buffer reads it; and a status line with the cursor and ring positions.
// It registers itself as the view's `debug` and is refreshed after each of the view's displays.

#include <cstdint>
#include <vector>

#include "Ondrel/Cells/BufferLine.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

namespace Ondrel {

class Terminal;
class TerminalView;

class TerminalDebugView : public QWidget {
    Q_OBJECT

public:
    // A piece of a listing line in its colours.
    struct Piece {
        QString text;
        QColor foreground;
        QColor background;
    };

    TerminalDebugView(const QRect& frame, TerminalView& terminal, QWidget* parent = nullptr);

    // Refreshes the status line and redraws the listing.
    void update();
    using QWidget::update;

    // One part of a listing line: `prefix` in black on white (red on black when `hilight`), then the first
    // `cols` cells of `line` (blank for empty cells), or "<empty>" without a line.
    std::vector<Piece> getDebugString(const BufferLine* line, int64_t cols, const QString& prefix, bool hilight);
    // The two parts of listing line `index`.
    std::vector<Piece> listingLine(int64_t index);

    const QFont& listingFont() const { return font_; }
    double lineHeight() const { return height_; }
    QString statusText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TerminalView& terminalView_;
    Terminal& terminal_;
    QFont font_;
    double height_ = 0;
    QLabel* dbg_ = nullptr;

    void placeStatusLine();
};

}  // namespace Ondrel

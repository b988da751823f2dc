// Line feed, carriage return and backspace: the three C0 controls that move the cursor between and along
// lines, scrolling the region when a line feed reaches its bottom.

#include "Ondrel/Terminal.h"

namespace Ondrel {

// Moves the cursor for line feed, carriage return and backspace, always on the active buffer. A
// line feed on the scroll region's bottom row scrolls, unless margin mode is on and the cursor is
// outside the side margins; on other rows it steps down until the last row. Backspace climbs to
// another row only when reverseWraparound is set.
void Terminal::cmdLineFeedBasic() {
    Buffer& b = *buffer;
    int64_t x = b.x();
    int64_t y = b.y();
    bool insideMargins = x >= b.marginLeft() && x <= b.marginRight();
    bool atBottom = y == b.scrollBottom();

    bool advanced = false;
    if (atBottom && (!marginMode() || insideMargins)) {
        scroll(false);
        advanced = true;
    } else if (!atBottom && y + 1 < rows) {
        b.setY(y + 1);
        const BufferLineRef& line = b.lines()[b.yBase() + b.y()];
        if (line && !line->isWrapped()) {
            line->setBidiState(currentBidiState);
        }
        advanced = true;
    }
    if (b.x() >= cols) b.setX(cols - 1);
    finishSemanticLineAdvance(advanced);
    withDelegate([&](TerminalDelegate& d) { d.linefeed(*this); });
    if (lineFeedMode) b.setX(originMode && marginMode() ? b.marginLeft() : 0);
}

// In margin mode a cursor already left of the left margin goes to column 0, not to the margin.
void Terminal::cmdCarriageReturn() {
    Buffer& b = *buffer;
    b.setX(marginMode() && b.x() >= b.marginLeft() ? b.marginLeft() : 0);
}

void Terminal::cmdBackspace() {
    Buffer& b = *buffer;
    restrictCursor(!reverseWraparound);
    int64_t left = marginMode() ? b.marginLeft() : 0;
    int64_t right = marginMode() ? b.marginRight() : cols - 1;
    int64_t x = b.x();
    int64_t y = b.y();
    if (x > left) {
        b.setX(x - 1);
        return;
    }
    if (!reverseWraparound) {
        if (x < left && x > 0) b.setX(x - 1);
        return;
    }
    // Here the cursor is at or before the left edge. It goes to the right edge of the row above,
    // or from the region's top row to its bottom row.
    if (y > b.scrollTop() && y <= b.scrollBottom()) {
        const BufferLineRef& line = b.lines()[b.yBase() + y];
        if (line && line->isWrapped() && !marginMode()) line->setIsWrapped(false);
        b.setY(y - 1);
        b.setX(right);
    } else if (y == b.scrollTop()) {
        b.setX(right);
        b.setY(b.scrollBottom());
    } else if (y > 0) {
        b.setX(right);
        b.setY(y - 1);
    }
}

void Terminal::emitLineFeed() {
    withDelegate([&](TerminalDelegate& d) { d.linefeed(*this); });
}

}  // namespace Ondrel

// Cursor movement without touching cells: relative and absolute moves, tabulation, the saved cursor, the
// presentation direction and the conformance level, plus the clamping every other command relies on.

#include <algorithm>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/ControlParameters.h"

namespace Ondrel {

namespace {


}  // namespace

// Brings the cursor back into range. Without limitToLastColumn, x may equal cols, one past the
// last column, which is where it rests while a wrap is pending. Origin mode confines the row to
// the scroll region, but the column is held to the screen, not to the margins.
void Terminal::restrictCursor(bool limitToLastColumn) {
    Buffer& b = *buffer;
    int64_t maxX = limitToLastColumn ? cols - 1 : cols;
    b.setX(std::min(std::max<int64_t>(b.x(), 0), maxX));
    if (originMode) {
        b.setY(std::min(std::max(b.y(), b.scrollTop()), b.scrollBottom()));
    } else {
        b.setY(std::min(std::max<int64_t>(b.y(), 0), rows - 1));
    }
    updateRange(b.y());
}

// Takes zero-based coordinates. In origin mode they count from the scroll region's top, and from
// the left margin if margins are on: with scrollTop 4, row 2 becomes row 6. The row being left is
// marked for redrawing before the move, and restrictCursor marks the row arrived at.
void Terminal::setCursor(int64_t col, int64_t row) {
    Buffer& b = *buffer;
    updateRange(b.y());
    if (originMode) {
        b.setX(col + (marginMode() ? b.marginLeft() : 0));
        b.setY(row + b.scrollTop());
    } else {
        b.setX(col);
        b.setY(row);
    }
    restrictCursor(true);
}

// Steps back from the pending position onto the last column, which cancels the wrap.
void Terminal::settlePendingWrap() {
    Buffer& b = *buffer;
    if (b.isWrapPending()) b.setX(b.x() - 1);
}

void Terminal::cursorForward(int64_t count) {
    // Settling comes first so that the count starts from a real column. On 80 columns a pending
    // cursor at 80 goes to 79, and moving back by one then gives 78.
    settlePendingWrap();
    Buffer& b = *buffer;
    int64_t right = marginMode() ? b.marginRight() : cols - 1;
    // A cursor already beyond the right margin is not held by it. With 80 columns and a right
    // margin of 39, a large count stops at 39 from column 10 but at 79 from column 50.
    if (b.x() > right) right = cols - 1;
    b.setX(std::min(b.x() + std::max<int64_t>(count, 1), right));
}

void Terminal::cursorBackward(int64_t count) {
    settlePendingWrap();
    Buffer& b = *buffer;
    int64_t left = marginMode() ? b.marginLeft() : 0;
    if (b.x() < left) left = 0;
    b.setX(std::max(b.x() - std::max<int64_t>(count, 1), left));
}

void Terminal::cmdCursorUp(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    // The top of the scroll region stops the cursor only when it starts at or below it; from
    // above, the move may reach row 0.
    int64_t top = b.y() >= b.scrollTop() ? b.scrollTop() : 0;
    b.setY(std::max(b.y() - countOf(pars), top));
    // As for CUD: a character written next must land on the row moved to, not wrap below it.
    settlePendingWrap();
}

void Terminal::cmdCursorDown(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    // With 24 rows and scrollBottom 19, a large count stops at 19 from row 10 and at 23 from row
    // 21.
    int64_t bottom = b.y() <= b.scrollBottom() ? b.scrollBottom() : rows - 1;
    b.setY(std::min(b.y() + countOf(pars), bottom));
    settlePendingWrap();
}

// Indexes pars directly, so at least one parameter must be present; a 0 is turned into 1 by
// cursorForward.
void Terminal::cmdCursorForward(Pars pars, ByteSpan) { cursorForward(pars[0]); }

void Terminal::cmdCursorBackward(Pars pars, ByteSpan) { cursorBackward(pars[0]); }

void Terminal::cmdCursorNextLine(Pars pars, ByteSpan collect) {
    cmdCursorDown(pars, collect);
    buffer->setX(buffer->marginLeft());
}

void Terminal::cmdCursorPrecedingLine(Pars pars, ByteSpan collect) {
    cmdCursorUp(pars, collect);
    buffer->setX(buffer->marginLeft());
}

void Terminal::cmdCursorCharAbsolute(Pars pars, ByteSpan) {
    // The parameter is 1-based and counts from the left margin only when origin mode and margins
    // are both on: a left margin of 5 and parameter 3 give column 7.
    int64_t offset = originMode && marginMode() ? buffer->marginLeft() : 0;
    buffer->setX(std::min(offset + countOf(pars) - 1, cols - 1));
}

void Terminal::cmdCursorPosition(Pars pars, ByteSpan) {
    // The row comes first and the column second. A missing column means the first one, and
    // setCursor adds any origin offset.
    int64_t col = pars.size() >= 2 ? std::max<int64_t>(pars[1], 1) - 1 : 0;
    setCursor(col, std::max<int64_t>(pars[0], 1) - 1);
}

void Terminal::cmdCursorForwardTab(Pars pars, ByteSpan) {
    // The cap keeps a huge count from running the loop for longer than the width of the screen
    // could need.
    int64_t k = pars[0] >= 2 ? std::min(pars[0], cols - 1) : 1;
    for (int64_t i = 0; i < k; i++) buffer->setX(buffer->nextTabStop(marginMode(), -1));
}

void Terminal::cmdCursorBackwardTab(Pars pars, ByteSpan) {
    if (buffer->x() > cols) return;
    int64_t k = pars[0] >= 2 ? std::min(pars[0], cols) : 1;
    for (int64_t i = 0; i < k; i++) buffer->setX(buffer->previousTabStop(-1));
}

// Unlike cmdCursorCharAbsolute, this ignores origin mode and the margins.
void Terminal::cmdCharPosAbsolute(Pars pars, ByteSpan) { buffer->setX(std::min(countOf(pars), cols) - 1); }

void Terminal::cmdHPositionRelative(Pars pars, ByteSpan) {
    buffer->setX(std::min(buffer->x() + countOf(pars), cols - 1));
}

void Terminal::cmdLinePosAbsolute(Pars pars, ByteSpan) { buffer->setY(std::min(countOf(pars), rows) - 1); }

void Terminal::cmdVPositionRelative(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    // The limit is the last screen row, not the bottom of the scroll region, which is where this
    // differs from cmdCursorDown.
    b.setY(std::min(b.y() + countOf(pars), rows - 1));
    settlePendingWrap();
}

void Terminal::cmdHVPosition(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    // The origin offsets are added here instead of through setCursor, so the results are limited
    // by the screen edges and not by the scroll region.
    int64_t y = std::max<int64_t>(pars[0], 1) - 1 + (originMode ? b.scrollTop() : 0);
    int64_t x = (pars.size() >= 2 ? std::max<int64_t>(pars[1], 1) - 1 : 0) +
                (originMode && marginMode() ? b.marginLeft() : 0);
    b.setY(std::min(y, rows - 1));
    b.setX(std::min(x, cols - 1));
}

void Terminal::cmdTabClear(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    if (pars[0] == 0) {
        b.tabClear(b.x());
    } else if (pars[0] == 3) {
        // Clears every stop but keeps the vector's size, so it still has one entry for each
        // position it had.
        b.tabStops.assign(b.tabStops.size(), false);
    }
}

void Terminal::cmdSaveCursor(Pars, ByteSpan collect) {
    if (!collect.empty()) return;
    Buffer& b = *buffer;
    // The position and modes are kept in the current buffer, so the normal and alternate screens
    // each have their own saved cursor. The charset goes into a terminal field chosen by the same
    // distinction.
    b.savedX = b.x();
    b.savedY = b.y();
    b.savedAttr = curAttr;
    (isCurrentBufferAlternate() ? savedCharsetAlt : savedCharsetNormal) = charset;
    b.savedOriginMode = originMode;
    b.savedMarginMode = marginMode();
    b.savedWraparound = wraparound();
    b.savedReverseWraparound = reverseWraparound;
}

void Terminal::cmdRestoreCursor(Pars, ByteSpan collect) {
    if (!collect.empty()) return;
    Buffer& b = *buffer;
    // The screen may have become smaller since the save, so the position is clamped. This also
    // drops a pending wrap: a saved x of 80 on 80 columns comes back as 79. The position is
    // absolute, so it must not go through setCursor, which would add the origin offset again.
    b.setX(std::min(std::max<int64_t>(b.savedX, 0), cols - 1));
    b.setY(std::min(std::max<int64_t>(b.savedY, 0), rows - 1));
    curAttr = b.savedAttr;
    charset = isCurrentBufferAlternate() ? savedCharsetAlt : savedCharsetNormal;
    originMode = b.savedOriginMode;
    setMarginMode(b.savedMarginMode);
    setWraparound(b.savedWraparound);
    reverseWraparound = b.savedReverseWraparound;
}

namespace {

// The current state has to change first, because both buffers' defaults and the paragraph under
// the cursor are copied from it.
void applyDirection(Terminal& t, BidiDirection direction) {
    t.currentBidiState.fallbackDirection = direction;
    t.normalBuffer->defaultBidiState = t.currentBidiState;
    t.altBuffer->defaultBidiState = t.currentBidiState;
    t.applyCurrentBidiStateAtParagraphStart({Terminal::BidiStateProperty::fallbackDirection});
    t.updateFullScreen();
}

}  // namespace

void Terminal::cmdSelectPresentationDirection(Pars pars, ByteSpan) {
    if (pars[0] == 0) {
        applyDirection(*this, BidiDirection::leftToRight);
    } else if (pars[0] == 3) {
        applyDirection(*this, BidiDirection::rightToLeft);
    }
}

void Terminal::cmdSelectCharacterPath(Pars pars, ByteSpan) {
    switch (pars[0]) {
    // 0 returns to the direction the terminal was configured with, not to a fixed one.
    case 0: applyDirection(*this, options.initialBidiState.fallbackDirection); break;
    case 1: applyDirection(*this, BidiDirection::leftToRight); break;
    case 2: applyDirection(*this, BidiDirection::rightToLeft); break;
    default: break;
    }
}

void Terminal::cmdSetConformanceLevel(Pars pars) {
    switch (pars[0]) {
    case 61:
        conformance = TerminalConformance::vt100;
        // Level 1 forces 7-bit replies and returns, so a second parameter is ignored. The other
        // levels go on to read it.
        cc.send8bit = false;
        return;
    case 62: conformance = TerminalConformance::vt200; break;
    case 63: conformance = TerminalConformance::vt300; break;
    case 64: conformance = TerminalConformance::vt400; break;
    default: conformance = TerminalConformance::vt500; break;
    }
    // 0 and 2 ask for 8-bit controls in replies and other values for 7-bit. Without a second
    // parameter the setting stays as it was.
    if (pars.size() >= 2) cc.send8bit = pars[1] == 0 || pars[1] == 2;
}

}  // namespace Ondrel

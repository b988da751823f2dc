// Changes to cells of the active screen that do not scroll it: inserting, deleting and erasing
// characters, erasing in line and display (with the saved lines), REP, the alignment pattern and the
// double-size line attributes. Erased cells keep only the current background.

#include <algorithm>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

// Reads the first parameter as a count of at least 1: an empty list, 0 or a negative value gives
// 1, and 5 stays 5.
int64_t countOf(Terminal::Pars pars) { return std::max<int64_t>(pars.empty() ? 0 : pars[0], 1); }

}  // namespace

Attribute Terminal::eraseAttr() const {
    Attribute a;
    a.bg = curAttr.bg;
    return a;
}

CharData Terminal::eraseCell() const { return CharData(eraseAttr(), 0, 1); }

// `y` counts from the top of the active screen, so `yBase` is added to reach the stored line; a
// row outside the buffer is ignored. Besides blanking the cells, this drops the wrap link to the
// line above and any double-size mode. An absent `bidiState` leaves the line's own state
// untouched.
void Terminal::resetBufferLine(int64_t y, bool clearImages, std::optional<BidiPresentationState> bidiState) {
    Buffer& b = *buffer;
    int64_t row = b.yBase() + y;
    if (row < 0 || row >= b.lines().count()) return;
    if (clearImages) b.clearImagesFromLine(row);
    const BufferLineRef& line = b.lines()[row];
    line->fill(eraseCell(), 0, std::min(cols, line->count()));
    line->setIsWrapped(false);
    line->setRenderMode(BufferLine::RenderLineMode::single);
    if (bidiState) line->setBidiState(*bidiState);
    updateRange(y);
}

void Terminal::setLineRenderMode(BufferLine::RenderLineMode mode) {
    Buffer& b = *buffer;
    const BufferLineRef& line = b.lines()[b.yBase() + b.y()];
    line->setRenderMode(mode);
    updateRange(b.y());
}

void Terminal::cmdInsertChars(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    int64_t x = b.x();
    if (marginMode && (x < b.marginLeft() || x > b.marginRight())) return;
    // The cursor can rest one column past the last cell; there is nothing to shift there.
    if (x == b.cols()) return;
    int64_t right = marginMode ? b.marginRight() : cols - 1;
    b.lines()[b.yBase() + b.y()]->insertCells(x, countOf(pars), right, eraseCell());
    updateRange(b.y());
}

void Terminal::cmdDeleteChars(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    int64_t x = b.x();
    int64_t count = countOf(pars);
    if (marginMode) {
        if (x < b.marginLeft() || x > b.marginRight()) return;
        // Cells beyond the right margin must stay put, so the count stops at it: with the margin
        // at 9 and the cursor at 7, a request for 5 deletes 3.
        count = std::min(count, b.marginRight() - x + 1);
    }
    if (x == b.cols()) return;
    int64_t right = marginMode ? b.marginRight() : cols - 1;
    b.lines()[b.yBase() + b.y()]->deleteCells(x, count, right, eraseCell());
    updateRange(b.y());
}

void Terminal::cmdEraseChars(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    const BufferLineRef& line = b.lines()[b.yBase() + b.y()];
    // The erase is cut at the end of the line and, unlike insert and delete, pays no heed to the
    // margins. On an 80-cell line with the cursor at 78, a count of 5 gives an end of 80 and
    // clears 2 cells.
    int64_t end = std::min(b.x() + countOf(pars), line->count());
    line->fill(eraseCell(), b.x(), end - b.x());
    updateRange(b.y());
}

void Terminal::cmdEraseInLine(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    const BufferLineRef& line = b.lines()[b.yBase() + b.y()];
    int64_t x = b.x();
    switch (pars[0]) {
    case 0: line->fill(eraseCell(), x, std::min(cols, line->count()) - x); break;
    // The cursor's own cell is included, hence `x + 1`; the minimum keeps a cursor resting past
    // the last column from running over the line's end.
    case 1: line->fill(eraseCell(), 0, std::min(x + 1, line->count())); break;
    case 2: line->fill(eraseCell(), 0, std::min(cols, line->count())); break;
    default: break;
    }
    updateRange(b.y());
}

void Terminal::cmdEraseInDisplay(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    auto& lines = b.lines();
    int64_t x = b.x();
    int64_t y = b.y();
    switch (pars[0]) {
    case 0: {
        updateRange(y);
        const BufferLineRef& line = lines[b.yBase() + y];
        line->fill(eraseCell(), x, std::min(cols, line->count()) - x);
        // Only an erase from column 0 ends the link to the line above; otherwise the text kept
        // left of the cursor still continues it.
        if (x == 0) line->setIsWrapped(false);
        for (int64_t r = y + 1; r < rows; r++) resetBufferLine(r, false, currentBidiState);
        updateRange(std::max(y, rows - 1));
        return;
    }
    case 1: {
        updateRange(y);
        const BufferLineRef& line = lines[b.yBase() + y];
        line->fill(eraseCell(), 0, std::min(x + 1, line->count()));
        line->setIsWrapped(false);
        // Once the whole cursor line is erased, for example with the cursor at 79 of 80 columns,
        // the row below has nothing left to continue.
        if (x + 1 >= cols && y + 1 < rows) lines[b.yBase() + y + 1]->setIsWrapped(false);
        for (int64_t r = y - 1; r >= 0; r--) resetBufferLine(r, false, currentBidiState);
        updateRange(0);
        return;
    }
    case 2:
        updateRange(rows - 1);
        for (int64_t r = rows - 1; r >= 0; r--) resetBufferLine(r, true, currentBidiState);
        clearAllKittyImages();
        updateRange(0);
        return;
    case 3: {
        // Everything above the last `rows` lines goes. With 1000 lines and 24 rows, `d` is 976, so
        // a `yBase` of 976 becomes 0 and a `yDisp` of 500 is held at 0. The cursor row is relative
        // to `yBase`, so it needs no change.
        int64_t d = lines.count() - rows;
        if (d <= 0) return;
        lines.trimStart(d);
        b.linesTop = 0;
        b.setYBase(std::max<int64_t>(b.yBase() - d, 0));
        b.setYDisp(std::max<int64_t>(b.yDisp() - d, 0));
        return;
    }
    default: return;
    }
}

void Terminal::cmdRepeatPrecedingCharacter(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    // Caps the work a huge parameter can cause at two screenfuls, 3840 characters for 80 by 24.
    int64_t n = std::min(countOf(pars), 2 * cols * rows);
    const BufferLineRef& line = b.lines()[b.yBase() + b.y()];
    CharData cell;
    // What repeats is the cell left of the cursor, not a remembered character. It is copied before
    // the loop because the insertions move the cursor and change cells. At column 0 a default cell
    // is repeated instead.
    if (b.x() > 0 && line->count() > 0) cell = (*line)[std::min(b.x() - 1, line->count() - 1)];
    for (int64_t i = 0; i < n; i++) b.insertCharacter(cell, hyperlinkResolver());
}

void Terminal::cmdScreenAlignmentPattern() {
    Buffer& b = *buffer;
    // Only the colours carry over, so the pattern of letters E (0x45) shows no other current text
    // attributes.
    Attribute a;
    a.fg = curAttr.fg;
    a.bg = curAttr.bg;
    a.underlineColor = curAttr.underlineColor;
    CharData cell(a, 0x45, 1);
    setCursor(0, 0);
    for (int64_t r = 0; r < rows; r++) {
        const BufferLineRef& line = b.lines()[b.yBase() + r];
        line->fill(cell);
        line->setIsWrapped(false);
    }
    updateFullScreen();
    setCursor(0, 0);
}

void Terminal::cmdSetDoubleHeightTop() { setLineRenderMode(BufferLine::RenderLineMode::doubledTop); }
void Terminal::cmdSetDoubleHeightBottom() { setLineRenderMode(BufferLine::RenderLineMode::doubledDown); }
void Terminal::cmdSingleWidthSingleHeight() { setLineRenderMode(BufferLine::RenderLineMode::single); }
void Terminal::cmdDoubleWidthSingleHeight() { setLineRenderMode(BufferLine::RenderLineMode::doubleWidth); }

}  // namespace Ondrel

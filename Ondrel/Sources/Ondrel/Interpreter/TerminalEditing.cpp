// Changes to cells of the active screen that do not scroll it: inserting, deleting and erasing
// characters, erasing in line and display (with the saved lines), REP, the alignment pattern and the
// double-size line attributes. Erased cells keep only the current background.

#include <algorithm>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/ControlParameters.h"

namespace Ondrel {

namespace {


// The trailing half of a wide character: a width-0 cell after a width-2 cell.
bool isTrailingHalf(const BufferLine& line, int64_t col) {
    return col > 0 && col < line.count() && line[col].width == 0 && line[col - 1].width == 2;
}

// A blank in place of the half of a wide character that a shift left alone; it keeps the character's
// colours, which `source` (the leading half, read before the shift) carries.
void blankCellAt(BufferLine& line, int64_t col, const Attribute& source) {
    if (col >= 0 && col < line.count()) line.set(col, CharData(source, 0, 1));
}

// Erases cells [from, to) of the row, cut at its end. A wide character the range cuts is erased whole, so
// that no lone half of it is left, as in xterm.
void eraseCells(BufferLine& line, int64_t from, int64_t to, const CharData& erase) {
    to = std::min(to, line.count());
    if (from < to) {
        if (isTrailingHalf(line, from)) from -= 1;
        if (isTrailingHalf(line, to)) to += 1;
    }
    line.fill(erase, from, std::max<int64_t>(to - from, 0));
}

}  // namespace

Attribute Terminal::eraseAttr() const {
    Attribute a;
    a.bg = curAttr.bg;
    return a;
}

CharData Terminal::eraseCell() const { return CharData(eraseAttr(), 0, 1); }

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
    if (marginMode() && (x < b.marginLeft() || x > b.marginRight())) return;
    if (x == b.cols()) return;
    int64_t right = marginMode() ? b.marginRight() : cols - 1;
    int64_t count = countOf(pars);
    BufferLine& line = *b.lines()[b.yBase() + b.y()];
    // Shifting can cut a wide character in two: at the cursor, or at the right limit (the character that
    // lands on it loses its trailing half, or the one on it loses its trailing half right of it). As in
    // xterm, the half left alone becomes a blank.
    const bool cutAtCursor = isTrailingHalf(line, x);
    const Attribute atCursor = x > 0 ? line[x - 1].attribute : Attribute{};
    const bool cutAtLimit = right - count >= x && line[right - count].width == 2;
    const Attribute atLimit = cutAtLimit ? line[right - count].attribute : Attribute{};
    const bool cutPastLimit = isTrailingHalf(line, right + 1);
    const Attribute onLimit = line[right].attribute;
    line.insertCells(x, count, right, eraseCell());
    if (cutAtCursor) {
        blankCellAt(line, x - 1, atCursor);
        if (x + count <= right) blankCellAt(line, x + count, atCursor);
    }
    if (cutAtLimit) blankCellAt(line, right, atLimit);
    if (cutPastLimit) blankCellAt(line, right + 1, onLimit);
    updateRange(b.y());
}

void Terminal::cmdDeleteChars(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    int64_t x = b.x();
    int64_t count = countOf(pars);
    if (marginMode()) {
        if (x < b.marginLeft() || x > b.marginRight()) return;
        count = std::min(count, b.marginRight() - x + 1);
    }
    if (x == b.cols()) return;
    int64_t right = marginMode() ? b.marginRight() : cols - 1;
    BufferLine& line = *b.lines()[b.yBase() + b.y()];
    // Deleting can cut a wide character in two: at the cursor, at the end of the deleted span, or at the
    // right limit (the character on it moves left without its trailing half). As in xterm, the half left
    // alone becomes a blank.
    const bool cutAtCursor = isTrailingHalf(line, x);
    const Attribute atCursor = x > 0 ? line[x - 1].attribute : Attribute{};
    const bool cutAtSpanEnd = x + count <= right && isTrailingHalf(line, x + count);
    const Attribute atSpanEnd = cutAtSpanEnd ? line[x + count - 1].attribute : Attribute{};
    const bool cutPastLimit = isTrailingHalf(line, right + 1);
    const Attribute onLimit = line[right].attribute;
    line.deleteCells(x, count, right, eraseCell());
    if (cutAtCursor) blankCellAt(line, x - 1, atCursor);
    if (cutAtSpanEnd) blankCellAt(line, x, atSpanEnd);
    if (cutPastLimit) {
        if (right - count >= x) blankCellAt(line, right - count, onLimit);
        blankCellAt(line, right + 1, onLimit);
    }
    updateRange(b.y());
}

void Terminal::cmdEraseChars(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    const BufferLineRef& line = b.lines()[b.yBase() + b.y()];
    eraseCells(*line, b.x(), b.x() + countOf(pars), eraseCell());
    updateRange(b.y());
}

void Terminal::cmdEraseInLine(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    const BufferLineRef& line = b.lines()[b.yBase() + b.y()];
    int64_t x = b.x();
    switch (pars[0]) {
    case 0: eraseCells(*line, x, cols, eraseCell()); break;
    case 1: eraseCells(*line, 0, x + 1, eraseCell()); break;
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
        eraseCells(*line, x, cols, eraseCell());
        if (x == 0) line->setIsWrapped(false);
        for (int64_t r = y + 1; r < rows; r++) resetBufferLine(r, false, currentBidiState);
        updateRange(std::max(y, rows - 1));
        return;
    }
    case 1: {
        updateRange(y);
        const BufferLineRef& line = lines[b.yBase() + y];
        eraseCells(*line, 0, x + 1, eraseCell());
        line->setIsWrapped(false);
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
    int64_t n = std::min(countOf(pars), 2 * cols * rows);
    const BufferLineRef& line = b.lines()[b.yBase() + b.y()];
    CharData cell;
    if (b.x() > 0 && line->count() > 0) cell = (*line)[std::min(b.x() - 1, line->count() - 1)];
    for (int64_t i = 0; i < n; i++) b.insertCharacter(cell, hyperlinkResolver());
}

void Terminal::cmdScreenAlignmentPattern() {
    Buffer& b = *buffer;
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

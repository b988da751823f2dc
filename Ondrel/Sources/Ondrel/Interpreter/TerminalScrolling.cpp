// Vertical movement of the screen content inside the scroll region and the left/right margins: the
// one-line scroll behind line feeds and wrapping, index and reverse index, SU/SD and IL/DL. Only a full
// width region that starts at the top row hands lines to the history.

#include <algorithm>
#include <string>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

std::string yesNo(bool value) { return value ? "true" : "false"; }

// Rows here are absolute positions in the line list, not screen rows.
bool validRow(CircularBufferLineList& lines, int64_t row) { return row >= 0 && row < lines.count(); }

}  // namespace

// Moves the cells between the margins by one row and blanks the row that becomes free. Lines stay
// where they are and only cells are copied, because the cells outside the margins must not move.
// Rows are absolute. With top equal to bottom only the fill happens.
void Terminal::shiftMarginCells(int64_t top, int64_t bottom, bool up, const CharData& fill) {
    Buffer& b = *buffer;
    auto& lines = b.lines();
    if (!validRow(lines, top) || !validRow(lines, bottom)) return;
    int64_t left = b.marginLeft();
    // Both margins are inclusive: columns 10 to 19 make a length of 10.
    int64_t len = b.marginRight() - left + 1;
    // After the copy a row mixes cells of two lines, so its wrap flag, its images and a
    // double-size rendering no longer fit it and are reset.
    auto settle = [&](int64_t row) {
        const BufferLineRef& line = lines[row];
        line->setIsWrapped(false);
        b.clearImagesFromLine(row);
        line->setRenderMode(BufferLine::RenderLineMode::single);
    };
    if (up) {
        // Goes from top to bottom so that each row is read before it is overwritten; the other
        // direction below runs from bottom to top for the same reason.
        for (int64_t r = top; r < bottom; r++) {
            lines[r]->copyFrom(*lines[r + 1], left, left, len);
            lines[r]->setBidiState(lines[r + 1]->bidiState());
            settle(r);
        }
        lines[bottom]->fill(fill, left, len);
        settle(bottom);
    } else {
        for (int64_t r = bottom; r > top; r--) {
            lines[r]->copyFrom(*lines[r - 1], left, left, len);
            lines[r]->setBidiState(lines[r - 1]->bidiState());
            settle(r);
        }
        lines[top]->fill(fill, left, len);
        settle(top);
    }
    // Only a part of each row has moved, so a selection here is invalidated instead of being
    // shifted by whole rows.
    selectionsInvalidateForColumnRestrictedScroll(top, bottom, left, b.marginRight());
}

// Moves the region up by one row in one of three ways: by cells when narrower margins are in
// force, in place when the region starts below the top row, and otherwise by adding a row to the
// list so that the top row passes into the history. isWrapped says that the new row continues the
// one above.
void Terminal::scroll(bool isWrapped) {
    Buffer& b = *buffer;
    auto& lines = b.lines();
    int64_t top = b.yBase() + b.scrollTop();
    int64_t bottom = b.yBase() + b.scrollBottom();

    BidiPresentationState bidi = currentBidiState;
    // A wrapped row belongs to the same paragraph as the row before it and takes over its
    // direction; this has to be read before the rows move.
    if (isWrapped && validRow(lines, bottom)) bidi = lines[bottom]->bidiState();

    Attribute erase = eraseAttr();
    // The blank line is kept between calls and rebuilt only when the width or the erase attribute
    // has changed.
    if (!blankLine || blankLine->count() != cols || (*blankLine)[0].attribute != erase) {
        blankLine = b.getBlankLine(erase, isWrapped);
    }
    // Set on every call, since a reused line still has the values of the previous scroll.
    blankLine->setIsWrapped(isWrapped);
    blankLine->setBidiState(bidi);

    // Margins that span the full width restrict nothing, so such a scroll can still feed the
    // history.
    bool columnRestricted = marginMode() && (b.marginLeft() > 0 || b.marginRight() < cols - 1);
    if (columnRestricted) {
        shiftMarginCells(top, bottom, true, eraseCell());
        if (validRow(lines, bottom)) lines[bottom]->setBidiState(currentBidiState);
    } else if (b.scrollTop() > 0) {
        if (bottom >= lines.count()) {
            log("scroll: bottomRow " + std::to_string(bottom) + " >= lines.count " +
                      std::to_string(lines.count()) + ", state: yBase=" + std::to_string(b.yBase()) +
                      " scrollTop=" + std::to_string(b.scrollTop()) + " scrollBottom=" +
                      std::to_string(b.scrollBottom()) + " isAlternate=" + yesNo(isCurrentBufferAlternate()));
            return;
        }
        // For top 5 and bottom 10 this moves rows 6 to 10 onto 5 to 9, and row 10 is then replaced
        // by a blank. A region of one row has nothing to move.
        if (bottom > top && !lines.shiftElements(top + 1, bottom - top, -1)) {
            log("Assertion on scroll, state was: bottomRow=" + std::to_string(bottom) + " topRow=" +
                      std::to_string(top) + " yDisp=" + std::to_string(b.yDisp()) + " linesTop=" +
                      std::to_string(b.linesTop) + " isAlternate=" + yesNo(isCurrentBufferAlternate()));
        }
        lines.set(bottom, BufferLine::from(*blankLine));
        selectionsAdjustForInPlaceScroll(top, bottom, 1);
    } else {
        // Has to be read before a line is added, because adding one can itself fill the ring.
        bool ringWasFull = lines.isFull();
        // The oldest row leaves the ring below; the hyperlinks it held may have no cell left.
        const bool dropsLinks = ringWasFull && !payloadCodes.empty() && lineHoldsPayload(*lines[0]);
        bool fullRing = false;
        // When the region ends at the last line, the new row goes at the end of the list. When
        // rows lie below the region it is inserted after bottom: with 24 rows, scrollBottom 22 and
        // yBase 0, the last row moves from 23 to 24, and as yBase becomes 1 it stays on screen row
        // 23.
        if (bottom == lines.count() - 1) {
            if (ringWasFull) {
                lines.recycle(erase);
                const BufferLineRef& recycled = lines[lines.count() - 1];
                recycled->setIsWrapped(isWrapped);
                recycled->setBidiState(bidi);
                fullRing = true;
            } else {
                lines.push(BufferLine::from(*blankLine));
            }
        } else {
            lines.splice(bottom + 1, 0, {BufferLine::from(*blankLine)}, {});
            fullRing = ringWasFull;
        }
        if (dropsLinks) notePayloadTurnover();
        // In a full ring the oldest line has made room for the new one, so yBase stays and
        // linesTop counts the lost line. Every remaining line has moved down one index, and a user
        // who has scrolled back needs yDisp lowered by one to keep seeing the same text, down to 0
        // at the least.
        if (fullRing) {
            if (b.hasScrollback()) b.linesTop += 1;
            if (userScrolling) b.setYDisp(std::max<int64_t>(b.yDisp() - 1, 0));
        } else {
            b.setYBase(b.yBase() + 1);
            if (!userScrolling) b.setYDisp(b.yDisp() + 1);
        }
        // The row that just went into the history keeps only what it shows: most rows there are short.
        if (b.hasScrollback() && b.yBase() > 0) lines[b.yBase() - 1]->compact();
    }

    // The view follows the output unless the user has scrolled back.
    if (!userScrolling) b.setYDisp(b.yBase());
    refreshStart = std::min(refreshStart, b.scrollTop());
    refreshEnd = std::max(refreshEnd, b.scrollBottom());
    bool wholeScreenWithHistory = b.scrollTop() == 0 && b.scrollBottom() == rows - 1 && b.hasScrollback();
    if (!wholeScreenWithHistory) {
        updateRange(b.scrollTop());
        updateRange(b.scrollBottom());
    }
    if (b.hasAnyImages()) {
        b.recalculateLinesWithImagesCount();
        updateKittyRelativePlacementsForCurrentBuffer();
    }
    // Comes last, so that the delegate sees the final position and content.
    withDelegate([&](TerminalDelegate& d) { d.scrolled(*this, b.yDisp()); });
}

// Moves the cursor down one row, or scrolls when it is on the last row of the region. Outside the
// left and right margins that row is a stop: nothing scrolls and the cursor stays.
void Terminal::cmdIndex() {
    Buffer& b = *buffer;
    restrictCursor(true);
    int64_t x = b.x();
    int64_t y = b.y();
    bool insideMargins = !marginMode() || (x >= b.marginLeft() && x <= b.marginRight());
    if (y == b.scrollBottom()) {
        if (insideMargins) scroll(false);
        finishSemanticLineAdvance(insideMargins);
        return;
    }
    // Below the region the cursor only moves down, and stays on the last row.
    if (y + 1 < rows) b.setY(y + 1);
    // Uses the y read before the move, so the flag says whether the cursor really went down.
    finishSemanticLineAdvance(y + 1 < rows);
}

// The mirror of cmdIndex: on the first row of the region the content moves down, elsewhere the
// cursor moves up and stops at row 0. The row pushed out at the bottom is lost, as nothing goes
// into the history in this direction.
void Terminal::reverseIndex() {
    Buffer& b = *buffer;
    restrictCursor(true);
    auto& lines = b.lines();
    int64_t x = b.x();
    int64_t y = b.y();
    if (y != b.scrollTop()) {
        if (y > 0) b.setY(y - 1);
        return;
    }
    if (marginMode() && (x < b.marginLeft() || x > b.marginRight())) return;
    int64_t top = b.yBase() + b.scrollTop();
    int64_t bottom = b.yBase() + b.scrollBottom();
    if (b.yBase() + y >= lines.count()) {
        log("reverseIndex: start index " + std::to_string(b.yBase() + y) + " >= lines.count " +
                  std::to_string(lines.count()) + ", state: y=" + std::to_string(y) + " yBase=" +
                  std::to_string(b.yBase()) + " scrollTop=" + std::to_string(b.scrollTop()) + " scrollBottom=" +
                  std::to_string(b.scrollBottom()) + " isAlternate=" + yesNo(isCurrentBufferAlternate()));
        return;
    }
    bool columnRestricted = marginMode() && (b.marginLeft() > 0 || b.marginRight() < cols - 1);
    if (!columnRestricted) {
        // The count is one less than the height of the region: for rows 0 to 23, the 23 rows 0 to
        // 22 move to 1 to 23, and row 0 is blanked next.
        if (bottom > top && !lines.shiftElements(top, b.scrollBottom() - b.scrollTop(), 1)) {
            log("Assertion on reverseIndex, state was: y=" + std::to_string(y) + " scrollTop=" +
                      std::to_string(b.scrollTop()) + "  yDisp=" + std::to_string(b.yDisp()) + " linesTop=" +
                      std::to_string(b.linesTop) + " isAlternate=" + yesNo(isCurrentBufferAlternate()));
        }
        lines.set(top, b.getBlankLine(eraseAttr(), false));
        if (b.hasAnyImages()) b.recalculateLinesWithImagesCount();
        selectionsAdjustForInPlaceScroll(top, bottom, -1);
    } else {
        shiftMarginCells(top, bottom, false, eraseCell());
    }
    updateRange(b.scrollTop());
    updateRange(b.scrollBottom());
}

// Scrolls the region by n rows without touching the cursor or the history. The caller must pass at
// least one parameter; 0 counts as 1.
void Terminal::cmdScrollUp(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    auto& lines = b.lines();
    // The cap keeps a huge parameter from running the loop for long; once the whole region is
    // blank, further rounds change nothing.
    int64_t n = std::min(std::max<int64_t>(pars[0], 1), 2 * rows);
    int64_t top = b.yBase() + b.scrollTop();
    int64_t bottom = b.yBase() + b.scrollBottom();
    if (marginMode()) {
        for (int64_t i = 0; i < n; i++) shiftMarginCells(top, bottom, true, CharData{});
    } else {
        // splice reports absolute rows, while updateRange takes screen rows.
        auto hook = [this, &b](int64_t row) { updateRange(row - b.yBase()); };
        for (int64_t i = 0; i < n; i++) {
            // Removing first moves the rest of the region up, so bottom is then the index just
            // behind it, where the blank goes in. Each round keeps the length of the list, so rows
            // below the region stay in place.
            lines.splice(top, 1, {}, hook);
            lines.splice(bottom, 0, {b.getBlankLine(Attribute{}, false)}, hook);
        }
        if (b.hasAnyImages()) b.recalculateLinesWithImagesCount();
        selectionsAdjustForInPlaceScroll(top, bottom, n);
    }
    hardenBidiScrollBoundaries(false, n);
    updateRange(b.scrollTop());
    updateRange(b.scrollBottom());
}

void Terminal::cmdScrollDown(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    auto& lines = b.lines();
    int64_t n = std::min(std::max<int64_t>(pars[0], 1), rows);
    int64_t top = b.yBase() + b.scrollTop();
    int64_t bottom = b.yBase() + b.scrollBottom();
    if (marginMode()) {
        for (int64_t i = 0; i < n; i++) shiftMarginCells(top, bottom, false, CharData{});
    } else {
        auto hook = [this, &b](int64_t row) { updateRange(row - b.yBase()); };
        for (int64_t i = 0; i < n; i++) {
            // The last row goes out before the blank comes in at top; each round leaves the rows
            // below the region where they were.
            lines.splice(bottom, 1, {}, hook);
            lines.splice(top, 0, {b.getBlankLine(Attribute{}, false)}, hook);
        }
        if (b.hasAnyImages()) b.recalculateLinesWithImagesCount();
        // A negative distance means that the content moved down.
        selectionsAdjustForInPlaceScroll(top, bottom, -n);
    }
    hardenBidiScrollBoundaries(true, n);
    updateRange(b.scrollTop());
    updateRange(b.scrollBottom());
}

// Works from the cursor row to the end of the region and does nothing when the cursor is outside
// it. New rows take the erase attribute, unlike the default one used by cmdScrollUp and
// cmdScrollDown.
void Terminal::cmdInsertLines(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    auto& lines = b.lines();
    int64_t y = b.y();
    if (y < b.scrollTop() || y > b.scrollBottom()) return;
    int64_t n = std::min(std::max<int64_t>(pars[0], 1), 2 * lines.maxLength());
    int64_t row = b.yBase() + y;
    int64_t bottom = b.yBase() + b.scrollBottom();
    if (marginMode()) {
        if (b.x() < b.marginLeft() || b.x() > b.marginRight()) return;
        n = std::min(n, bottom - row + 1);
        for (int64_t i = 0; i < n; i++) shiftMarginCells(row, bottom, false, eraseCell());
    } else {
        // No more rows can be inserted than lie between the cursor and the end of the region: with
        // row 10 and bottom 14, at most 5.
        n = std::min(n, bottom - row + 1);
        for (int64_t i = 0; i < n; i++) {
            lines.splice(bottom, 1, {}, {});
            lines.splice(row, 0, {b.getBlankLine(eraseAttr(), false)}, {});
        }
        if (b.hasAnyImages()) b.recalculateLinesWithImagesCount();
        selectionsAdjustForInPlaceScroll(row, bottom, -n);
        std::optional<int64_t> firstMoved;
        // The old cursor row now sits at row + n, if it is still in the region. With row 10,
        // bottom 14 and n 2 that is 12; with n 5 all old rows are gone and there is no such
        // boundary.
        if (row + n <= bottom) firstMoved = row + n;
        hardenBidiLineShiftBoundaries(row, firstMoved, bottom);
    }
    updateRange(y);
    updateRange(b.scrollBottom());
    if (b.scrollTop() != 0 || b.scrollBottom() != rows - 1) {
        updateRange(b.scrollTop());
        updateRange(b.scrollBottom());
    }
}

// The counterpart of cmdInsertLines: rows below the cursor move up and blanks enter at the end of
// the region. Deleted rows do not go into the history.
void Terminal::cmdDeleteLines(Pars pars, ByteSpan) {
    Buffer& b = *buffer;
    auto& lines = b.lines();
    restrictCursor(true);
    int64_t y = b.y();
    if (y < b.scrollTop() || y > b.scrollBottom()) return;
    int64_t n = std::min(std::max<int64_t>(pars[0], 1), rows + 1);
    int64_t row = b.yBase() + y;
    int64_t bottom = b.yBase() + b.scrollBottom();
    n = std::min(n, bottom - row + 1);
    if (marginMode()) {
        if (b.x() < b.marginLeft() || b.x() > b.marginRight()) return;
        for (int64_t i = 0; i < n; i++) shiftMarginCells(row, bottom, true, eraseCell());
    } else {
        for (int64_t i = 0; i < n; i++) {
            lines.splice(row, 1, {}, {});
            lines.splice(bottom, 0, {b.getBlankLine(eraseAttr(), false)}, {});
        }
        if (b.hasAnyImages()) b.recalculateLinesWithImagesCount();
        selectionsAdjustForInPlaceScroll(row, bottom, n);
        // The moved rows stay adjacent to each other, so only the cursor row and the row after the
        // region have a new neighbour above.
        hardenBidiLineShiftBoundaries(row, std::nullopt, bottom);
    }
    updateRange(y);
    updateRange(b.scrollBottom());
    if (b.scrollTop() != 0 || b.scrollBottom() != rows - 1) {
        updateRange(b.scrollTop());
        updateRange(b.scrollBottom());
    }
}

// Clears wrap flags where rows have become neighbours through scrolling, so that text from
// unrelated lines is not joined into one paragraph. Must run after the rows have moved, with the
// same count.
void Terminal::hardenBidiScrollBoundaries(bool insertedAtTop, int64_t count) {
    Buffer& b = *buffer;
    auto& lines = b.lines();
    int64_t top = b.yBase() + b.scrollTop();
    int64_t bottom = b.yBase() + b.scrollBottom();
    if (!validRow(lines, top)) return;
    lines[top]->setIsWrapped(false);
    // After a scroll down, the first old row lies count rows below top, behind a blank. If count
    // reaches the height of the region, no old row is left to treat.
    if (insertedAtTop && count < bottom - top + 1 && validRow(lines, top + count)) {
        lines[top + count]->setIsWrapped(false);
    }
    // The row below the region did not move, but the row it may have continued did.
    if (validRow(lines, bottom + 1)) lines[bottom + 1]->setIsWrapped(false);
}

// Does the same for inserted and deleted lines, with absolute rows. An absent firstMovedRow, or a
// row outside the list, is passed over.
void Terminal::hardenBidiLineShiftBoundaries(int64_t firstChangedRow, std::optional<int64_t> firstMovedRow,
                                             int64_t lastRow) {
    auto& lines = buffer->lines();
    for (std::optional<int64_t> row : {std::optional<int64_t>(firstChangedRow), firstMovedRow,
                                       std::optional<int64_t>(lastRow + 1)}) {
        if (row && validRow(lines, *row)) lines[*row]->setIsWrapped(false);
    }
}

}  // namespace Ondrel

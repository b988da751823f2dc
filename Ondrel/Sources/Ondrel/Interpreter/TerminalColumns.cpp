// Sideways counterparts of index and insert/delete lines: back and forward index (DECBI, DECFI) scroll the
// scroll region's columns at a margin, and insert/delete columns (DECIC, DECDC) shift whole columns of the
// region from the cursor to the right margin.

#include <algorithm>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/ControlParameters.h"

namespace Ondrel {

namespace {

CharData defaultSpace() { return CharData(Attribute{}, 0x20, 1); }

CharData eraseSpace(const Attribute& current) {
    Attribute attribute;
    attribute.bg = current.bg;
    return CharData(attribute, 0x20, 1);
}


}  // namespace

int64_t Terminal::columnShiftRight() const { return marginMode() ? buffer->marginRight() : cols - 1; }

void Terminal::shiftRegionColumns(int64_t from, int64_t by, bool unwrap, const CharData& fill) {
    Buffer& b = *buffer;
    int64_t right = columnShiftRight();
    int64_t span = right - from + 1;
    if (span <= 0) return;
    int64_t n = std::min(std::abs(by), span);
    for (int64_t y = b.scrollTop(); y <= b.scrollBottom(); y++) {
        int64_t row = b.yBase() + y;
        if (row < 0 || row >= b.lines().count()) continue;
        const BufferLineRef& line = b.lines()[row];
        if (by > 0) {
            for (int64_t c = right; c >= from + n; c--) line->set(c, (*line)[c - n]);
            for (int64_t c = from; c < from + n; c++) line->set(c, fill);
        } else {
            for (int64_t c = from; c <= right - n; c++) line->set(c, (*line)[c + n]);
            for (int64_t c = right - n + 1; c <= right; c++) line->set(c, fill);
        }
        line->marksShift(from, by, right);
        if (unwrap) line->setIsWrapped(false);
        line->advanceGeneration();
    }
    updateRange(b.scrollTop());
    updateRange(b.scrollBottom());
}

void Terminal::columnScroll(bool back, int64_t at) {
    Buffer& b = *buffer;
    if (b.y() < b.scrollTop() || b.y() > b.scrollBottom()) return;
    if (b.x() < b.marginLeft() || b.x() > b.marginRight()) return;
    if (back) {
        shiftRegionColumns(at, 1, false, defaultSpace());
    } else {
        shiftRegionColumns(at, -1, false, eraseSpace(curAttr));
    }
}

void Terminal::columnIndex(bool back) {
    Buffer& b = *buffer;
    if (back) {
        if (b.x() == b.marginLeft()) {
            columnScroll(true, b.x());
            return;
        }
        // One column left, never past the left margin when margins are on and the cursor is inside them.
        int64_t left = marginMode() && b.x() >= b.marginLeft() ? b.marginLeft() : 0;
        b.setX(std::max(b.x() - 1, left));
        return;
    }
    if (b.x() == b.marginRight()) {
        columnScroll(false, b.marginLeft());
        return;
    }
    if (b.x() == b.cols()) return;
    int64_t right = marginMode() && b.x() <= b.marginRight() ? b.marginRight() : cols - 1;
    b.setX(std::min(b.x() + 1, right));
}

void Terminal::cmdBackIndex() { columnIndex(true); }
void Terminal::cmdForwardIndex() { columnIndex(false); }

void Terminal::insertColumns(Pars pars) {
    Buffer& b = *buffer;
    int64_t x = b.x();
    if (marginMode() && x < b.marginLeft()) return;
    if (x > b.marginRight()) return;
    shiftRegionColumns(x, countOf(pars), true, defaultSpace());
}

void Terminal::cmdDeleteColumns(Pars pars, ByteSpan collect) {
    // Only the form with its intermediate is DECDC; CSI Pn ~ alone is a key report some programs echo.
    if (collect.size() != 1 || collect[0] != '\'') {
        csiHandlerFallback(pars, collect, '~');
        return;
    }
    Buffer& b = *buffer;
    int64_t x = b.x();
    if (b.y() < b.scrollTop() || b.y() > b.scrollBottom()) return;
    if (x == b.cols()) return;
    if (marginMode() && (x < b.marginLeft() || x > b.marginRight())) return;
    shiftRegionColumns(x, -countOf(pars), true, eraseSpace(curAttr));
}

}  // namespace Ondrel

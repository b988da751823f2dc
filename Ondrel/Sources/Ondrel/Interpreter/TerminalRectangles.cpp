// Operations on a rectangle of the active screen: copy (DECCRA), fill (DECFRA), erase (DECERA), selective
// erase (DECSERA) and the checksum report (DECRQCRA); and the logging of the unimplemented sequences that
// share their final bytes.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "Ondrel/Terminal.h"
#include "Ondrel/Interpreter/ControlParameters.h"

namespace Ondrel {

namespace {

// Serves both the collected bytes and the parameters. Going through int64_t prints a byte as its
// number, so a collect of '$' logs as [36]; an empty range gives [].
template <typename Range>
std::string listForm(const Range& values) {
    std::string text = "[";
    bool first = true;
    for (auto v : values) {
        if (!first) text += ", ";
        first = false;
        text += std::to_string(static_cast<int64_t>(v));
    }
    return text + "]";
}


}  // namespace

// Turns 1-based inclusive coordinates into a 0-based inclusive Rectangle, or nullopt when the
// corners are crossed. Missing values stand for the whole screen. With origin mode off on a 24x80
// screen, 2;3;10;20 becomes top 1, left 2, bottom 9, right 19. Callers must stop on nullopt.
std::optional<Terminal::Rectangle> Terminal::getRectangleFromRequest(Pars request) const {
    auto at = [&](size_t i) { return request[i]; };
    int64_t top = request.size() > 0 ? std::max<int64_t>(at(0), 1) : 1;
    int64_t left = request.size() > 1 ? std::max<int64_t>(at(1), 1) : 1;
    int64_t bottom = request.size() > 2 ? at(2) : rows;
    int64_t right = request.size() > 3 ? at(3) : cols;
    bottom = std::min(bottom, rows);
    right = std::min(right, cols);
    // In origin mode the coordinates count from the scroll region. The offset is added after the
    // limit to rows, so bottom may pass the screen here: 24 with scrollTop 5 becomes 29, and the
    // clamp in the return statement brings it back to row 23.
    if (originMode) {
        top += buffer->scrollTop();
        bottom += buffer->scrollTop();
        // The left margin keeps the value DECSLRM last set after margin mode is switched off; it counts
        // only while it is in force, as for the cursor addressing (CUP) that origin mode shares.
        const int64_t offset = marginMode() ? buffer->marginLeft() : 0;
        left += offset;
        right += offset;
    }
    if (bottom < top || right < left) return std::nullopt;
    return Rectangle{std::min(top - 1, rows - 1), std::min(left - 1, cols - 1), std::min(bottom - 1, rows - 1),
                     std::min(right - 1, cols - 1)};
}

// Calls body for each cell of area, row by row. The area must already be clamped, as
// getRectangleFromRequest leaves it, because columns are not checked here.
void Terminal::forEachRectangleCell(const Rectangle& area, const std::function<void(BufferLine&, int64_t)>& body) {
    Buffer& b = *buffer;
    for (int64_t y = area.top; y <= area.bottom; y++) {
        // Screen rows start at yBase in the line list; a row that the list does not hold is
        // skipped.
        int64_t row = b.yBase() + y;
        if (row < 0 || row >= b.lines().count()) continue;
        const BufferLineRef& line = b.lines()[row];
        for (int64_t x = area.left; x <= area.right; x++) body(*line, x);
        line->advanceGeneration();
    }
    // Without the marks the change would show only when something else redraws these rows.
    updateRange(area.top);
    updateRange(area.bottom);
}

// Parameters are the source rectangle (1 to 4), source page (5), destination top and left (6, 7)
// and destination page (8). The destination gives only a corner; the size comes from the source.
void Terminal::csiCopyRectangularArea(Pars pars, ByteSpan collect) {
    if (!collectIs(collect, '$')) return;
    // k counts from 1. An extent (bottom or right) of 0 means the screen edge, as a missing one
    // does, while positions are raised to at least 1.
    auto value = [&](size_t k, bool isExtent, int64_t whenMissing) {
        if (pars.size() < k) return whenMissing;
        int64_t v = pars[k - 1];
        if (isExtent) return v == 0 ? whenMissing : v;
        return std::max<int64_t>(v, 1);
    };
    int64_t pts = value(1, false, 1), pls = value(2, false, 1);
    int64_t pbs = value(3, true, rows), prs = value(4, true, cols);
    int64_t pps = value(5, false, 1), ptd = value(6, false, 1), pld = value(7, false, 1), ppd = value(8, false, 1);
    // There is a single page, so a request that names another one is ignored.
    if (pps != 1 || ppd != 1) return;
    const int64_t source[4] = {pts, pls, pbs, prs};
    auto area = getRectangleFromRequest(source);
    if (!area) return;
    int64_t dstTop = std::min(ptd - 1, rows - 1);
    int64_t dstLeft = std::min(pld - 1, cols - 1);
    // Cuts the copy at the right edge of the screen. With 80 columns, a source 20 wide and
    // destination column 71, dstLeft is 70 and only 10 columns are copied.
    int64_t width = std::min(area->right - area->left + 1, cols - dstLeft);
    if (width <= 0) return;

    Buffer& b = *buffer;
    // The source is read completely before anything is written. Copying directly would read cells
    // already overwritten when the two rectangles overlap.
    std::vector<std::vector<CharData>> copied;
    for (int64_t y = area->top; y <= area->bottom; y++) {
        int64_t row = b.yBase() + y;
        std::vector<CharData> cells;
        if (row >= 0 && row < b.lines().count()) {
            const BufferLine& line = *b.lines()[row];
            for (int64_t x = area->left; x < area->left + width; x++) cells.push_back(line[x]);
        }
        // A source row missing from the list still adds an empty entry, so that later rows keep
        // their distance from dstTop.
        copied.push_back(std::move(cells));
    }
    for (size_t k = 0; k < copied.size(); k++) {
        int64_t y = dstTop + static_cast<int64_t>(k);
        if (y >= rows) break;
        int64_t row = b.yBase() + y;
        if (row >= b.lines().count()) break;
        const BufferLineRef& line = b.lines()[row];
        for (size_t i = 0; i < copied[k].size(); i++) {
            line->set(dstLeft + static_cast<int64_t>(i), copied[k][i]);
            line->advanceGeneration();
        }
        updateRange(y);
    }
}

// The first parameter is the character code to fill with and the rest is the rectangle. Without
// the '$' the sequence is a different one and is only logged.
void Terminal::csiX(Pars pars, ByteSpan collect) {
    if (!collectIs(collect, '$')) {
        log("Not implemented CSI x with collect: collect=" + listForm(collect) + " and pars=" + listForm(pars));
        return;
    }
    int64_t c = pars.empty() ? 0 : pars[0];
    // Surrogate codes are not characters on their own, so a space takes their place.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0x20;
    // With the code alone the rectangle is empty, which means the defaults: 88 by itself fills the
    // whole screen with X when origin mode is off.
    auto area = getRectangleFromRequest(pars.size() > 1 ? pars.subspan(1) : Pars());
    if (!area) return;
    CharData cell(curAttr, static_cast<int32_t>(c), 1);
    forEachRectangleCell(*area, [&](BufferLine& line, int64_t x) { line.set(x, cell); });
}

// A fill with spaces in the current attribute; here all parameters belong to the rectangle.
void Terminal::cmdDECERA(Pars pars) {
    auto area = getRectangleFromRequest(pars);
    if (!area) return;
    CharData cell(curAttr, 0x20, 1);
    forEachRectangleCell(*area, [&](BufferLine& line, int64_t x) { line.set(x, cell); });
}

void Terminal::cmdSelectiveEraseRectangularArea(Pars pars) {
    auto area = getRectangleFromRequest(pars);
    if (!area) return;
    // No cell is protected, so every cell is erased; payload, semantics and rendition stay.
    forEachRectangleCell(*area, [&](BufferLine& line, int64_t x) {
        CharData cell = line[x];
        cell.code = 0x20;
        // The blank takes one column, even where the cell held a wide character.
        cell.width = 1;
        line.set(x, cell);
    });
}

// The collected byte selects the sequence; with any other collect nothing happens.
void Terminal::csiZ(Pars pars, ByteSpan collect) {
    if (collectIs(collect, '$')) {
        cmdDECERA(pars);
    } else if (collectIs(collect, '\'')) {
        logAlways("TODO: Enable Locator Reporting (DECELR)");
    }
}

void Terminal::csiOpenBrace(Pars pars, ByteSpan collect) {
    if (collectIs(collect, '$')) {
        cmdSelectiveEraseRectangularArea(pars);
        return;
    }
    log("CSI # { not implemented - XTPUSHSGR with " + listForm(pars));
}

// With a quote this is the column insertion; every other collect ends in the log.
void Terminal::csiCloseBrace(Pars pars, ByteSpan collect) {
    if (collectIs(collect, '\'')) {
        insertColumns(pars);
        return;
    }
    log("CSI # } not implemented- XTPOPSGR with " + listForm(pars));
}

// A reply goes out in all cases, with 0000 when the checksum is withheld, so the program does not
// wait in vain. The sum depends on screen content, which is why the delegate has to agree first.
void Terminal::cmdDECRQCRA(Pars pars, ByteSpan) {
    int64_t id = pars.empty() ? 0 : pars[0];
    std::string checksum = "0000";
    auto delegate = tdel.lock();
    if (delegate && delegate->isProcessTrusted(*this) && pars.size() >= 3) {
        // The rectangle starts at the third parameter, after the id and the page; the page is not
        // looked at.
        if (auto area = getRectangleFromRequest(pars.subspan(2))) {
            uint32_t sum = 0;
            Buffer& b = *buffer;
            for (int64_t y = area->top; y <= area->bottom; y++) {
                int64_t row = b.yBase() + y;
                if (row < 0 || row >= b.lines().count()) continue;
                const BufferLine& line = *b.lines()[row];
                for (int64_t x = area->left; x <= area->right; x++) {
                    const CharData& cell = line[x];
                    // A cell that was never written counts as a space.
                    if (cell.code == 0) {
                        sum += 0x20;
                        continue;
                    }
                    // One cell may hold several scalars, such as a letter with combining marks,
                    // and each is added. "Hi" gives 0x48 + 0x69 = 0xb1, sent as 00b1.
                    for (char32_t scalar : character(cell.code)) sum += static_cast<uint32_t>(scalar);
                }
            }
            char text[16];
            std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(sum));
            checksum = text;
        }
    }
    sendResponse(cc.dcs(), std::to_string(id) + "!~" + checksum, cc.st());
}

}  // namespace Ondrel

// Changing a buffer's geometry. Keeps the text at the bottom of the screen in place: added rows come out
// of the history first, removed rows are taken from below the cursor first; the history is capped at
// the new capacity and a buffer with history reflows its wrapped rows to the new width.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Ondrel/Buffer/Buffer.h"

namespace Ondrel {

BufferLineRef Buffer::makeResizeLine(int64_t cols) const {
    auto line = BufferLine::make(cols, CharData::Null, false, defaultBidiState);
    line->setOwningBuffer(handle_);
    return line;
}

void Buffer::resize(int64_t newCols, int64_t newRows) {
    const int64_t cols = _cols;
    const int64_t rows = _rows;
    CircularBufferLineList& lines = *_lines;

    if (_marginRight > newCols - 1) _marginRight = newCols - 1;
    if (_marginLeft > _marginRight) _marginLeft = _marginRight;

    const int64_t capacity = getCorrectBufferLength(newRows);
    if (capacity > lines.maxLength()) lines.setMaxLength(capacity);

    if (lines.count() > 0) {
        if (cols < newCols) {
            for (int64_t i = 0; i < lines.count(); i++) lines[i]->resize(newCols, CharData::Null);
        }

        int64_t addToY = 0;
        if (rows < newRows) {
            for (int64_t y = rows; y < newRows; y++) {
                if (lines.count() >= newRows + _yBase) continue;
                if (_yBase > 0 && lines.count() <= _yBase + y + addToY + 1) {
                    _yBase -= 1;
                    addToY += 1;
                    if (_yDisp > 0) _yDisp -= 1;
                } else {
                    lines.push(makeResizeLine(newCols));
                }
            }
        } else if (rows > newRows) {
            for (int64_t k = 0; k < rows - newRows; k++) {
                if (lines.count() <= newRows + _yBase) continue;
                if (lines.count() > _yBase + _y + 1) {
                    lines.pop();
                } else {
                    _yBase += 1;
                    _yDisp += 1;
                }
            }
        }

        if (capacity < lines.maxLength()) {
            int64_t d = lines.count() - capacity;
            if (d > 0) {
                lines.trimStart(d);
                _yBase = std::max<int64_t>(0, _yBase - d);
                _yDisp = std::max<int64_t>(0, _yDisp - d);
                savedY = std::max<int64_t>(0, savedY - d);
            }
            lines.setMaxLength(capacity);
        }

        setX(std::min(_x, newCols - 1));
        setY(std::min(_y, newRows - 1));
        _y += addToY;
        savedX = std::min(savedX, newCols - 1);
        _scrollTop = 0;
    }

    _scrollBottom = newRows - 1;
    tabStops.resize(static_cast<size_t>(std::max<int64_t>(0, newCols)), false);

    if (isReflowEnabled() && cols != newCols) {
        if (newCols > cols) {
            reflowWider(cols, newCols, newRows);
        } else {
            reflowNarrower(cols, newCols, newRows);
        }
        recalculateLinesWithImagesCount();
        if (newCols < cols) {
            for (int64_t i = 0; i < lines.count(); i++) lines[i]->resize(newCols, CharData::Null);
        }
    }

    for (int64_t i = 0; i < lines.count(); i++) {
        int64_t have = lines[i]->count();
        if (have < newCols) {
            std::string message = "stop here newCols=" + std::to_string(newCols) +
                " but the element has: " + std::to_string(have) + "\n";
            std::fputs(message.c_str(), stdout);
            std::fflush(stdout);
            std::abort();
        }
    }

    _cols = newCols;
    _rows = newRows;
    // The reflow gave the rows it rewrapped all their cells, and rows may have moved into the history.
    compactHistory();
    releaseDecodedRows();
}

} // namespace Ondrel

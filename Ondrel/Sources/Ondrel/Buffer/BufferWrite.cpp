// Putting printed text into cells: autowrap at the right limit, left/right margins, insert mode, wide
// characters, and stamping the active hyperlink and the shell-integration content into every cell.

#include "Ondrel/Buffer/Buffer.h"

#include <algorithm>

namespace Ondrel {

namespace {

// Writing columns [from, to) over one half of a wide character would leave the other half alone on the
// row. Like xterm, that half becomes a blank; it keeps the character's colours. Called before the write.
void blankHalvesCutBy(BufferLine& line, int64_t from, int64_t to) {
    const int64_t count = line.count();
    auto trailingHalf = [&](int64_t col) {
        return col > 0 && col < count && line[col].width == 0 && line[col - 1].width == 2;
    };
    const bool cutAtStart = trailingHalf(from);
    const bool cutAtEnd = trailingHalf(to);
    if (cutAtEnd) line.set(to, CharData(line[to - 1].attribute, 0, 1));
    if (cutAtStart) line.set(from - 1, CharData(line[from - 1].attribute, 0, 1));
}

}  // namespace

void Buffer::wrapToNextRow() {
    _x = modes_->marginMode ? _marginLeft : 0;
    // Below the scroll region a wrap moves down as a line feed does there, and on the last row it stays:
    // scrolling the region from there would move other rows and write the rest over the row just filled.
    const bool belowRegion = _y > _scrollBottom;
    if (belowRegion && _y + 1 >= _rows) return;
    if (_y < _scrollBottom || belowRegion) {
        BidiPresentationState bidi = (*_lines)[_yBase + _y]->bidiState();
        _y += 1;
        const BufferLineRef& line = (*_lines)[_yBase + _y];
        line->setIsWrapped(true);
        line->setBidiState(bidi);
        return;
    }
    scroll(true);
}

void Buffer::insertCharacter(const CharData& charData, const PayloadResolver& resolvePayload) {
    const int64_t width = charData.width;
    const int64_t right = rightLimit();
    if (_x + width - 1 > right) {
        if (modes_->wraparound) {
            wrapToNextRow();
        } else {
            if (width == 2) return;
            _x = right;
        }
    }
    if (_x + width > _cols) return;

    BufferLine& line = *(*_lines)[_yBase + _y];
    if (modes_->insertMode) {
        // A wide character split by the insertion: both its halves become blanks before the shift.
        blankHalvesCutBy(line, _x, _x);
        CharData filler;
        filler.attribute = curAttr;
        line.insertCells(_x, width, right, filler);
        int64_t last = std::min(_cols - 1, line.count() - 1);
        if (line[last].width == 2) line.set(_cols - 1, filler);
    }
    if (_x >= _cols) _x = _cols - 1;
    if (!modes_->insertMode) blankHalvesCutBy(line, _x, std::min(_x + width, _cols));

    TinyAtom atom = resolvePayload ? resolvePayload().value_or(TinyAtom{}) : TinyAtom{};
    const uint8_t semanticCode = semanticContent.code();

    CharData cell = charData;
    cell.payload = atom;
    cell.semanticContentCode = semanticCode;
    line.set(_x, cell);
    _x += 1;
    _wrapPending = _x > right;

    if (width < 2) return;
    CharData trailing;
    trailing.setValue(0, 0);
    trailing.payload = atom;
    trailing.semanticContentCode = semanticCode;
    trailing.attribute = curAttr;
    for (int64_t i = 1; i < width && _x < _cols; i++) {
        line.set(_x, trailing);
        line.advanceGeneration();
        _x += 1;
    }
    _wrapPending = _x > right;
}

int64_t Buffer::insertAsciiRun(std::span<const uint8_t> bytes, const Attribute& attribute,
                               const PayloadResolver& resolvePayload) {
    if (modes_->insertMode || bytes.empty()) return 0;
    const int64_t right = rightLimit();
    const int64_t total = static_cast<int64_t>(bytes.size());
    const uint8_t semanticCode = semanticContent.code();
    int64_t written = 0;
    bool resolved = false;
    TinyAtom atom{};
    while (written < total) {
        if (_x > right) {
            if (!modes_->wraparound) return written;
            wrapToNextRow();
        }
        int64_t n = std::min(total - written, right - _x + 1);
        if (n <= 0) return written;
        BufferLine& line = *(*_lines)[_yBase + _y];
        if (!resolved) {
            resolved = true;
            if (resolvePayload) atom = resolvePayload().value_or(TinyAtom{});
        }
        blankHalvesCutBy(line, _x, _x + n);
        CharData cell;
        cell.payload = atom;
        cell.semanticContentCode = semanticCode;
        cell.attribute = attribute;
        line.setAsciiRun(_x, bytes.data() + written, n, cell);
        _x += n;
        written += n;
        _wrapPending = _x > right;
    }
    return written;
}

} // namespace Ondrel

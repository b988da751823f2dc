// Putting printed text into cells: autowrap at the right limit, left/right margins, insert mode, wide
// characters, and stamping the active hyperlink and the shell-integration content into every cell.

#include "Ondrel/Buffer.h"

namespace Ondrel {

// Continues the text on the next row, starting at the left margin in margin mode and at column 0
// otherwise. The row entered is marked as wrapped and takes the bidi state of the row left, which
// has to be read before `_y` moves.
void Buffer::wrapToNextRow() {
    _x = marginMode ? _marginLeft : 0;
    if (_y < _scrollBottom) {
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
    // The wrap waits for the next character: with a right limit of 79, a narrow one at column 79
    // is written and leaves `_x` at 80, and the one after it wraps. A wide one at 79 needs column
    // 80 and wraps at once.
    if (_x + width - 1 > right) {
        if (wraparound) {
            wrapToNextRow();
        } else {
            // Without autowrap a wide character that does not fit is dropped, while a narrow one
            // overwrites the cell at the limit.
            if (width == 2) return;
            _x = right;
        }
    }
    if (_x + width > _cols) return;

    BufferLine& line = *(*_lines)[_yBase + _y];
    if (insertMode) {
        CharData filler;
        filler.attribute = curAttr;
        line.insertCells(_x, width, right, filler);
        // The shift may push the second half of a wide character off the row; the half left in the
        // last column is blanked.
        int64_t last = std::min(_cols - 1, line.count() - 1);
        if (line[last].width == 2) line.set(_cols - 1, filler);
    }
    if (_x >= _cols) _x = _cols - 1;

    TinyAtom atom = resolvePayload ? resolvePayload().value_or(TinyAtom{}) : TinyAtom{};
    const uint8_t semanticCode = semanticContent.code();

    CharData cell = charData;
    cell.payload = atom;
    cell.semanticContentCode = semanticCode;
    line.set(_x, cell);
    _x += 1;

    if (width < 2) return;
    // The columns behind a wide character hold code 0 and width 0 but share its payload and
    // semantic code.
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
}

// Returns how many bytes were written, which may be fewer than given; insert mode writes none.
// With `_x` at 75 and a limit of 79, ten bytes put five in 75 to 79, then wrap and write the rest,
// or return 5 without autowrap.
int64_t Buffer::insertAsciiRun(std::span<const uint8_t> bytes, const Attribute& attribute,
                               const PayloadResolver& resolvePayload) {
    if (insertMode || bytes.empty()) return 0;
    const int64_t right = rightLimit();
    const int64_t total = static_cast<int64_t>(bytes.size());
    const uint8_t semanticCode = semanticContent.code();
    int64_t written = 0;
    bool resolved = false;
    TinyAtom atom{};
    while (written < total) {
        if (_x > right) {
            if (!wraparound) return written;
            wrapToNextRow();
        }
        int64_t n = std::min(total - written, right - _x + 1);
        if (n <= 0) return written;
        BufferLine& line = *(*_lines)[_yBase + _y];
        // Resolved once, and not before a cell is certain to be written.
        if (!resolved) {
            resolved = true;
            if (resolvePayload) atom = resolvePayload().value_or(TinyAtom{});
        }
        CharData cell;
        cell.payload = atom;
        cell.semanticContentCode = semanticCode;
        cell.attribute = attribute;
        for (int64_t i = 0; i < n; i++) {
            cell.setValue(bytes[static_cast<size_t>(written + i)], 1);
            line.set(_x + i, cell);
        }
        _x += n;
        written += n;
    }
    return written;
}

} // namespace Ondrel

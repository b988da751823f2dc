// Reflow of soft-wrapped rows when the width changes: widening packs each wrapped group into fewer rows
// and removes the rows that became empty; narrowing cuts long rows into more rows and inserts the extra
// ones in one backward pass. A wide character never straddles the new edge, and the group holding the
// cursor is left alone.

#include <algorithm>

#include "Ondrel/Buffer/Buffer.h"

namespace Ondrel {

namespace {

// Recognises the gap left in a row's last column when a wide character did not fit. A cell with an
// attribute of its own is taken as content.
bool isBlankNullCell(const CharData& cell) {
    return cell.code == 0 && cell.width == 1 && cell.attribute == Attribute{};
}

} // namespace

// The last row of a group counts up to its trimmed length. Earlier rows count in full, blanks
// included, because the text runs on; only the gap before a wide character is left out. On 80
// columns, a blank last cell followed by a row starting with a wide character gives 79.
int64_t Buffer::getWrappedLineTrimmedLength(const BufferLine& line, const BufferLine* next, int64_t cols) {
    if (!next) return std::min(line.count(), line.getTrimmedLength());
    int64_t n = std::min(line.count(), cols);
    if (n < 1) return 0;
    if (isBlankNullCell(line[n - 1]) && next->count() > 0 && (*next)[0].width == 2) return n - 1;
    return n;
}

int64_t Buffer::groupTrimmedLength(const std::vector<BufferLineRef>& group, size_t index, int64_t cols) {
    const BufferLine* next = index + 1 < group.size() ? group[index + 1].get() : nullptr;
    return getWrappedLineTrimmedLength(*group[index], next, cols);
}

// Takes rows first up to but not including end. The group shares the lines with the ring, so
// copying into it changes the ring's rows in place.
std::vector<BufferLineRef> Buffer::wrappedGroup(int64_t first, int64_t end) {
    std::vector<BufferLineRef> group;
    group.reserve(static_cast<size_t>(end - first));
    for (int64_t i = first; i < end; i++) group.push_back((*_lines)[i]);
    return group;
}

// Packs the cells of each group and returns the rows left empty as a flat list of pairs, first row
// then count, in rising order. Rows 10 to 12 holding 80, 80 and 20 cells fill 100 and 80 at width
// 100, so the pair is 12, 1. The rows must already have newCols cells when this runs.
std::vector<int64_t> Buffer::getLinesToRemove(int64_t oldCols, int64_t newCols, int64_t bufferAbsoluteY,
                                              const CharData& nullChar) {
    std::vector<int64_t> toRemove;
    CircularBufferLineList& lines = *_lines;
    int64_t y = 0;
    while (y < lines.count() - 1) {
        if (!lines[y + 1]->isWrapped()) {
            y++;
            continue;
        }
        int64_t i = y + 1;
        while (i < lines.count() && lines[i]->isWrapped()) i++;
        if (bufferAbsoluteY >= y && bufferAbsoluteY < i) {
            y = i;
            continue;
        }
        std::vector<BufferLineRef> group = wrappedGroup(y, i);
        const size_t size = group.size();

        size_t destLine = 0;
        int64_t destCol = groupTrimmedLength(group, 0, oldCols);
        size_t srcLine = 1;
        int64_t srcCol = 0;
        // Source and destination are the same rows. Copying forwards works because the write
        // position does not pass the read position when the width grows.
        while (srcLine < size) {
            int64_t srcLen = groupTrimmedLength(group, srcLine, oldCols);
            // Copies as much as both the rest of the source row and the free part of the
            // destination allow, so each pass finishes at least one of them.
            int64_t n = std::min(srcLen - srcCol, newCols - destCol);
            if (destLine < size) group[destLine]->copyFrom(*group[srcLine], srcCol, destCol, n);
            destCol += n;
            if (destCol == newCols) {
                destLine++;
                destCol = 0;
            }
            srcCol += n;
            if (srcCol == srcLen) {
                srcLine++;
                srcCol = 0;
            }
            // The row just filled ends in the first half of a wide character. That cell moves to
            // column 0 of the next row and its old place is blanked; its second half is the next
            // cell copied, so writing goes on at column 1.
            if (destCol == 0 && destLine > 0 && destLine < size && (*group[destLine - 1])[newCols - 1].width == 2) {
                BufferLine& previous = *group[destLine - 1];
                group[destLine]->copyFrom(previous, newCols - 1, 0, 1);
                previous.replaceCells(newCols - 1, std::min(newCols, previous.count()), nullChar);
                previous.advanceGeneration();
                destCol = 1;
            }
        }
        // Cells behind the last one written are leftovers already copied to an earlier position
        // and would show up twice.
        if (destLine < size) {
            BufferLine& last = *group[destLine];
            last.replaceCells(destCol, std::min(newCols, last.count()), nullChar);
            last.advanceGeneration();
        }

        int64_t countToRemove = 0;
        // Counts empty rows from the bottom of the group and stops at the first with content. Row
        // 0 is not tested, so a group keeps at least one row.
        for (size_t k = size - 1; k >= 1; k--) {
            if (k > destLine || group[k]->getTrimmedLength() == 0) {
                countToRemove++;
            } else {
                break;
            }
        }
        if (countToRemove > 0) {
            toRemove.push_back(y + static_cast<int64_t>(size) - countToRemove);
            toRemove.push_back(countToRemove);
        }
        y += static_cast<int64_t>(size);
    }
    return toRemove;
}

void Buffer::reflowWider(int64_t oldCols, int64_t newCols, int64_t newRows) {
    std::vector<int64_t> toRemove = getLinesToRemove(oldCols, newCols, _yBase + _y, CharData::Null);
    if (toRemove.empty()) return;
    CircularBufferLineList& lines = *_lines;

    // Maps new positions to old ones: with 5 rows and the pair 2, 2 it holds 0, 1, 4.
    CircularList<int64_t> layout(lines.count());
    size_t nextPair = 0;
    int64_t removed = 0;
    for (int64_t i = 0; i < lines.count(); i++) {
        if (nextPair < toRemove.size() && i == toRemove[nextPair]) {
            int64_t n = toRemove[nextPair + 1];
            // The loop's own increment skips the last row of the run.
            i += n - 1;
            removed += n;
            nextPair += 2;
        } else {
            layout.push(i);
        }
    }

    // Collected before the ring is written, so the kept rows stay alive while their slots are
    // overwritten.
    std::vector<BufferLineRef> kept;
    kept.reserve(static_cast<size_t>(layout.count()));
    for (int64_t i = 0; i < layout.count(); i++) kept.push_back(lines[layout[i]]);
    for (size_t i = 0; i < kept.size(); i++) lines.set(static_cast<int64_t>(i), kept[i]);
    lines.setCount(static_cast<int64_t>(kept.size()));

    // For each removed row the screen takes one back from history, and a viewport at the bottom
    // follows. Without history the cursor moves up with its text, and a blank row is added below
    // while the ring is short of a full screen.
    for (int64_t k = 0; k < removed; k++) {
        if (_yBase > 0) {
            if (_yDisp == _yBase) _yDisp -= 1;
            _yBase -= 1;
        } else {
            if (_y > 0) _y -= 1;
            if (lines.count() < newRows) lines.push(makeResizeLine(newCols));
        }
    }
    savedY = std::max<int64_t>(0, savedY - removed);
}

// Gives the length of each new row, a full newCols or one less where a wide character would be
// cut. Ten cells at width 4 give 4, 4, 2; if a wide character starts at column 3, they give 3, 4,
// 3.
std::vector<int64_t> Buffer::getNewLineLengths(const std::vector<BufferLineRef>& wrappedLines, int64_t oldCols,
                                               int64_t newCols) {
    std::vector<int64_t> lengths;
    if (wrappedLines.empty() || newCols < 1) return lengths;
    int64_t needed = 0;
    for (size_t i = 0; i < wrappedLines.size(); i++) needed += groupTrimmedLength(wrappedLines, i, oldCols);

    int64_t srcCol = 0;
    size_t srcLine = 0;
    int64_t available = 0;
    while (available < needed) {
        if (needed - available < newCols) {
            lengths.push_back(needed - available);
            break;
        }
        srcCol += newCols;
        if (srcLine < wrappedLines.size()) {
            int64_t lineLength = groupTrimmedLength(wrappedLines, srcLine, oldCols);
            // Strictly greater, because the cell tested below is srcCol - 1: when srcCol equals
            // the length, that cell is still on this row.
            if (srcCol > lineLength) {
                srcCol -= lineLength;
                srcLine++;
            }
        }
        int64_t length = newCols;
        // One column is too narrow for a wide character: it cannot be kept whole anyway.
        if (srcLine < wrappedLines.size() && newCols > 1 && (*wrappedLines[srcLine])[srcCol - 1].width == 2) {
            length = newCols - 1;
            // The wide character was not taken, so the next row starts with it.
            srcCol -= 1;
        }
        lengths.push_back(length);
        available += length;
    }
    return lengths;
}

// Goes from the last row up, so the indices of rows still to be visited hold. Cells are moved here
// at once, but the extra rows are only queued and rearrange puts them in the ring at the end.
void Buffer::reflowNarrower(int64_t oldCols, int64_t newCols, int64_t newRows) {
    CircularBufferLineList& lines = *_lines;
    std::vector<InsertionSet> toInsert;
    int64_t countToInsert = 0;

    for (int64_t y = lines.count() - 1; y >= 0; y--) {
        BufferLineRef last = lines[y];
        if (!last->isWrapped() && last->getTrimmedLength() <= newCols) continue;

        std::vector<BufferLineRef> group{last};
        // Walks up to the row that begins the group and leaves y on it, so the outer loop goes on
        // above the group.
        while (group.front()->isWrapped() && y > 0) {
            y--;
            group.insert(group.begin(), lines[y]);
        }
        const int64_t size = static_cast<int64_t>(group.size());
        const int64_t cursorRow = _yBase + _y;
        if (cursorRow >= y && cursorRow < y + size) continue;

        // Read before blank rows are appended, since group.back() would then be one of those.
        const int64_t lastLen = group.back()->getTrimmedLength();
        std::vector<int64_t> lengths = getNewLineLengths(group, oldCols, newCols);
        if (lengths.empty()) continue;
        const int64_t add = static_cast<int64_t>(lengths.size()) - size;
        // A group can need fewer rows than it has only in a degenerate case (every row but the last ends in
        // a gap left for a wide character and the last row holds nothing). The backward copy would start
        // past the group's rows; the group already fits, so it is left as it is.
        if (add < 0) continue;

        // In the second case, the amount by which the present rows plus this group's new ones pass
        // the ring's limit: 1020 rows, limit 1024 and add 6 give 2. A negative value means there
        // is room, and the loop below takes it as 0.
        const int64_t trimmed = (_yBase == 0 && _y != lines.count() - 1)
            ? _y - lines.maxLength() + add
            : lines.count() - lines.maxLength() + add;

        const BidiPresentationState bidi = group.front()->bidiState();
        std::vector<BufferLineRef> added;
        for (int64_t k = 0; k < add; k++) {
            // Marked as wrapped so that a later reflow sees the row as part of this group. It has
            // _cols cells, which is still the old width while resize is reflowing.
            BufferLineRef line = getBlankLine(Attribute{}, true);
            line->setBidiState(bidi);
            added.push_back(line);
        }
        if (!added.empty()) {
            // Rows queued earlier lie further down, yet start includes them; rearrange adds the
            // same number to its own side of the comparison, so the two cancel out.
            toInsert.push_back(InsertionSet{added, y + size + countToInsert, false});
            countToInsert += add;
            group.insert(group.end(), added.begin(), added.end());
        }
        for (const auto& line : group) line->setBidiState(bidi);

        int64_t destLine = static_cast<int64_t>(lengths.size()) - 1;
        int64_t destCol = lengths[static_cast<size_t>(destLine)];
        int64_t srcLine = size - 1;
        int64_t srcCol = lastLen;
        // Copies from the end backwards, because cells move to later rows and a forward copy would
        // overwrite ones not yet read. With 10 cells at width 4, cells 8 and 9 go to row 2, cells
        // 4 to 7 to row 1, and cells 0 to 3 stay.
        while (destLine >= 0) {
            BufferLine& src = *group[static_cast<size_t>(srcLine)];
            BufferLine& dest = *group[static_cast<size_t>(destLine)];
            srcCol = std::min(srcCol, src.count());
            destCol = std::min(destCol, dest.count());
            int64_t n = std::min(srcCol, destCol);
            srcCol -= n;
            destCol -= n;
            dest.copyFrom(src, srcCol, destCol, n);
            if (destCol == 0) {
                destLine--;
                if (destLine >= 0) destCol = lengths[static_cast<size_t>(destLine)];
            }
            if (srcCol == 0) {
                if (srcLine == 0) break;
                srcLine--;
                // Uses the length without the gap, so the blank before a wide character does not
                // end up in the middle of the text.
                srcCol = groupTrimmedLength(group, static_cast<size_t>(srcLine), oldCols);
            }
        }

        const size_t touched = std::min(lengths.size(), group.size());
        for (size_t i = 0; i < touched; i++) {
            BufferLine& line = *group[i];
            // A row that ends short of the new width still has an old cell right after its
            // content, which would show inside the visible columns.
            if (lengths[i] < newCols && lengths[i] < line.count()) {
                line.set(lengths[i], CharData::Null);
                line.advanceGeneration();
            }
        }

        // Only rows that the ring has room for shift the screen; those that push old rows out at
        // the top do not.
        for (int64_t k = 0; k < add - std::max<int64_t>(0, trimmed); k++) {
            // The screen may start one row further down only while the ring will hold a full screen below
            // that row once the lines are inserted; a ring without history cannot keep the row above.
            const bool roomBelow = _yBase < std::min(lines.maxLength(), lines.count() + countToInsert) - newRows;
            if (_yBase > 0) {
                if (roomBelow) {
                    if (_yDisp == _yBase) _yDisp += 1;
                    _yBase += 1;
                }
            } else if (_y < newRows - 1) {
                // The text moves down within the screen, so a row is taken off the bottom to make
                // room for the added one.
                _y += 1;
                lines.pop();
            } else if (roomBelow) {
                _yBase = 1;
                _yDisp += 1;
            }
        }
        // The saved row moves with the text but is held at the last row of the screen.
        savedY = std::min(savedY + add, _yBase + newRows - 1);
    }
    rearrange(toInsert, countToInsert);
}

// Writes the ring from its end, placing each set right after the group it extends. Rows A, B, C
// with X queued at start 2 are written as C, X, B, A.
void Buffer::rearrange(const std::vector<InsertionSet>& toInsert, int64_t countToInsert) {
    if (toInsert.empty()) return;
    CircularBufferLineList& lines = *_lines;
    const int64_t n = lines.count();
    std::vector<BufferLineRef> original;
    original.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++) original.push_back(lines[i]);

    // When the limit cuts the total, the backward pass runs out of slots before the oldest rows,
    // and those fall out. With a limit of 3, the same example leaves B, X, C.
    const int64_t total = std::min(n + countToInsert, lines.maxLength());
    lines.setCount(total);
    int64_t i = total - 1;
    int64_t orig = n - 1;
    int64_t inserted = 0;
    size_t next = 0;
    while (i >= 0) {
        // True once the rows below the insertion point are placed; orig + inserted is where the
        // next original row counts in the same numbering as start.
        if (next < toInsert.size() && !toInsert[next].isNull && toInsert[next].start > orig + inserted) {
            const auto& set = toInsert[next].lines;
            for (auto it = set.rbegin(); it != set.rend() && i >= 0; ++it) lines.set(i--, *it);
            inserted += static_cast<int64_t>(set.size());
            next++;
            continue;
        }
        if (orig < 0) break;
        lines.set(i--, original[static_cast<size_t>(orig--)]);
    }
}

} // namespace Ondrel

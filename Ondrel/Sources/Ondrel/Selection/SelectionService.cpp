/*
 * Turns gestures into two cell positions, and those positions into text. The overloads that take a
 * row and column add the scroll offset to get a buffer row, then pass on to the ones that take a
 * Position. Those move the ends, refresh the range flag and tell the delegate. The ends may stand
 * in either order, so code that reads them sorts them first. A word selection also records an
 * anchor, which later drags grow from and in-place scrolls carry along.
 */
#include "Ondrel/Selection/SelectionService.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Interpreter/TerminalTextExtraction.h"

namespace Ondrel {

namespace {

// Tests the Unicode general category, so letters and digits of every script count, not just ASCII.
bool isLetterOrNumber(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Dot, underscore and hyphen continue a word but cannot start one: in "foo-bar" a click on a
// letter takes all seven characters, a click on the hyphen takes nothing.
bool isWordChar(char32_t c) { return isLetterOrNumber(c) || c == U'.' || c == U'_' || c == U'-'; }

// Strict: equal positions are not before each other.
bool before(const Position& a, const Position& b) { return Position::compare(a, b) == Position::compareResult::before; }

// The class a character starts for run scanning; none when the character does not start a run.
enum class RunClass : uint8_t { none, empty, space, word };

RunClass runClassOf(char32_t c) {
    if (c == 0) return RunClass::empty;
    if (c == U' ') return RunClass::space;
    if (isLetterOrNumber(c)) return RunClass::word;
    return RunClass::none;
}

bool inRunClass(RunClass cls, char32_t c) {
    switch (cls) {
    case RunClass::empty: return c == 0;
    case RunClass::space: return c == U' ';
    case RunClass::word: return isWordChar(c);
    case RunClass::none: return false;
    }
    return false;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// Registration needs a shared pointer to the service, which does not exist yet inside the
// constructor. The constructor is protected, so make_shared cannot reach it.
std::shared_ptr<SelectionService> SelectionService::create(std::shared_ptr<Terminal> terminal) {
    std::shared_ptr<SelectionService> service(new SelectionService(std::move(terminal)));
    service->terminal_->registerSelection(service);
    return service;
}

SelectionService::SelectionService(std::shared_ptr<Terminal> terminal) : terminal_(std::move(terminal)) {}

void SelectionService::notify() {
    if (auto delegate = terminal_->tdel.lock()) delegate->selectionChanged(*terminal_);
}

// Notifies only on a real change, and does so before the pivot is dropped. The pivot goes on every
// deactivation, even a repeated one.
void SelectionService::setActive(bool value) {
    if (value != _active) {
        _active = value;
        notify();
    }
    if (!_active) pivot_.reset();
}

void SelectionService::setStart(const Position& value) {
    start_ = value;
    updateRange();
}

void SelectionService::setEnd(const Position& value) {
    end_ = value;
    updateRange();
}

// The two positions keep their last values; it is the active flag that says whether they count.
void SelectionService::clear() {
    setActive(false);
    selectionMode = SelectionMode::character;
    wordSelectionAnchor_.reset();
}

void SelectionService::setSoftStart(int64_t row, int64_t col) {
    setSoftStart(Position(col, row + terminal_->getBuffer().yDisp()));
}

// Collapses both ends onto one cell and leaves the mode alone. The active flag is set directly,
// not through setActive, so the delegate hears of the new position even if a selection was already
// active.
void SelectionService::setSoftStart(const Position& bufferPosition) {
    start_ = bufferPosition;
    end_ = bufferPosition;
    _active = true;
    hasSelectionRange_ = false;
    notify();
}

void SelectionService::startSelection(int64_t row, int64_t col) {
    setSoftStart(row, col);
    selectionMode = SelectionMode::character;
    wordSelectionAnchor_.reset();
    _active = true;
    notify();
}

// Starts from the position already held in start_, for instance one placed by setSoftStart.
void SelectionService::startSelection() {
    end_ = start_;
    hasSelectionRange_ = false;
    selectingRows = false;
    selectionMode = SelectionMode::character;
    wordSelectionAnchor_.reset();
    _active = true;
    notify();
}

void SelectionService::setSelection(Position start, Position end) {
    Buffer& buffer = terminal_->getBuffer();
    int64_t maxCol = buffer.cols() - 1;
    // With no lines the count minus one would be -1, so row 0 is the least maximum.
    int64_t maxRow = std::max<int64_t>(buffer.lines().count() - 1, 0);
    start.col = std::min(start.col, maxCol);
    end.col = std::min(end.col, maxCol);
    start.row = std::min(start.row, maxRow);
    end.row = std::min(end.row, maxRow);
    start_ = start;
    end_ = end;
    updateRange();
    _active = true;
    notify();
}

void SelectionService::select(int64_t row) {
    start_ = Position(0, row);
    end_ = Position(terminal_->cols - 1, row);
    // The row runs from column 0 to the last column, and these are the same cell only when the
    // terminal has one column.
    hasSelectionRange_ = terminal_->cols != 1;
    selectingRows = true;
    selectionMode = SelectionMode::row;
    wordSelectionAnchor_.reset();
    _active = true;
    notify();
}

void SelectionService::selectAll() {
    start_ = Position(0, 0);
    // The end row comes from maxLength rather than the line count; getSelectedText lowers it to
    // the last existing line when the text is read.
    end_ = Position(terminal_->cols - 1, terminal_->getBuffer().lines().maxLength() - 1);
    hasSelectionRange_ = !(end_ == Position(0, 0));
    _active = true;
    notify();
}

void SelectionService::selectNone() {
    if (!_active) return;
    clear();
}

// Answers 0 for a row outside the buffer, an empty cell or an empty cluster. Otherwise the first
// scalar stands for the whole cluster, so a letter followed by a combining accent is classed by
// its letter.
char32_t SelectionService::charAt(Buffer& buffer, int64_t col, int64_t row) const {
    if (row < 0 || row >= buffer.lines().count()) return 0;
    CharData cell = buffer.getCharAtBufferRelative(Position(col, row));
    if (cell.code == 0) return 0;
    GraphemeCluster cluster = terminal_->getCharacter(cell);
    return cluster.empty() ? 0 : cluster.front();
}

char32_t SelectionService::bracketCharAt(Buffer& buffer, int64_t col, int64_t row) const {
    char32_t c = charAt(buffer, col, row);
    return c == 0 ? U' ' : c;
}

// Walks along one row while the neighbours share the class of the starting cell. Going backward it
// stops on the first cell of the run, going forward just after the last: in "foo bar", column 1
// gives 0 and 3. A character that starts no run returns the position unchanged, and the walk does
// not continue onto a wrapped row.
Position SelectionService::extendToWordBoundary(Position position, Buffer& buffer, Direction direction) const {
    RunClass cls = runClassOf(charAt(buffer, position.col, position.row));
    if (cls == RunClass::none) return position;
    int64_t cols = terminal_->cols;
    int64_t col = std::clamp<int64_t>(position.col, 0, cols);
    if (direction == Direction::backward) {
        while (col > 0 && inRunClass(cls, charAt(buffer, col - 1, position.row))) col--;
    } else {
        while (col < cols && inRunClass(cls, charAt(buffer, col, position.row))) col++;
    }
    return Position(col, position.row);
}

// Grows away from the reference: backward when the position lies before it, forward when it lies
// after or on it.
Position SelectionService::snap(Position position, const Position& reference) const {
    Direction direction = before(position, reference) ? Direction::backward : Direction::forward;
    return extendToWordBoundary(position, terminal_->getBuffer(), direction);
}

void SelectionService::shiftExtend(int64_t row, int64_t col) {
    Position position(col, row + terminal_->getBuffer().yDisp());
    // In row selection the clicked column does not matter: the end goes to the last column when
    // moving down from the start, otherwise to column 0.
    if (selectingRows) position.col = before(start_, position) ? terminal_->cols - 1 : 0;
    shiftExtend(position);
}

void SelectionService::shiftExtend(Position bufferPosition) {
    if (selectionMode == SelectionMode::word) bufferPosition = snap(bufferPosition, start_);
    bool forward = before(start_, end_);
    bool backward = before(end_, start_);
    // When the click crosses to the other side of the start, the old end becomes the fixed one, so
    // the stretch already selected stays selected. With start at column 5 and end at column 10, a
    // click at column 2 gives start 10 and end 2.
    if ((forward && before(bufferPosition, start_)) || (backward && before(start_, bufferPosition))) start_ = end_;
    end_ = bufferPosition;
    updateRange();
    _active = true;
    notify();
}

void SelectionService::pivotExtend(int64_t row, int64_t col) {
    pivotExtend(Position(col, row + terminal_->getBuffer().yDisp()));
}

// Does nothing without a pivot. Unlike shiftExtend it leaves the ends in buffer order, whichever
// side of the pivot the pointer is on.
void SelectionService::pivotExtend(Position bufferPosition) {
    if (!pivot_) return;
    Position pivot = *pivot_;
    if (selectionMode == SelectionMode::word) bufferPosition = snap(bufferPosition, pivot);
    switch (Position::compare(pivot, bufferPosition)) {
    case Position::compareResult::before:
        start_ = pivot;
        end_ = bufferPosition;
        hasSelectionRange_ = true;
        break;
    case Position::compareResult::after:
        start_ = bufferPosition;
        end_ = pivot;
        hasSelectionRange_ = true;
        break;
    case Position::compareResult::equal:
        start_ = pivot;
        end_ = pivot;
        hasSelectionRange_ = false;
        break;
    }
    _active = true;
    notify();
}

void SelectionService::dragExtend(int64_t row, int64_t col) {
    dragExtend(Position(col, row + terminal_->getBuffer().yDisp()));
}

void SelectionService::dragExtend(Position bufferPosition) {
    Buffer& buffer = terminal_->getBuffer();
    // The word first chosen stays selected whichever way the drag goes. In "foo bar baz" with
    // "bar" as anchor (4 to 7), dragging to column 9 gives 4 to 11, dragging to column 1 gives 0
    // to 7, and a position inside the anchor or on its end gives the anchor back.
    if (selectionMode == SelectionMode::word && wordSelectionAnchor_) {
        const WordAnchor anchor = *wordSelectionAnchor_;
        if (before(bufferPosition, anchor.start)) {
            start_ = extendToWordBoundary(bufferPosition, buffer, Direction::backward);
            end_ = anchor.end;
        } else if (!before(anchor.end, bufferPosition)) {
            start_ = anchor.start;
            end_ = anchor.end;
        } else {
            start_ = anchor.start;
            end_ = extendToWordBoundary(bufferPosition, buffer, Direction::forward);
        }
    } else if (selectionMode == SelectionMode::word) {
        end_ = snap(bufferPosition, start_);
    } else {
        end_ = bufferPosition;
    }
    updateRange();
    _active = true;
    notify();
}

// Keeps a stack of the closing brackets still awaited. Only the one on top can close, so in
// "(a]b)" the stray square bracket is passed over. The scan ends at the bottom of the visible
// rows; if nothing balances by then, the selection collapses to the starting cell.
void SelectionService::balancedSearchForward(Position from, Buffer& buffer) {
    start_ = from;
    updateRange();
    int64_t cols = terminal_->cols;
    int64_t limit = buffer.yDisp() + terminal_->rows;
    if (from.row >= limit) return;
    std::vector<char32_t> stack;
    int64_t col = from.col;
    for (int64_t row = from.row; row < limit; row++, col = 0) {
        for (; col < cols; col++) {
            char32_t c = bracketCharAt(buffer, col, row);
            if (c == U'(') stack.push_back(U')');
            else if (c == U'[') stack.push_back(U']');
            else if (c == U'{') stack.push_back(U'}');
            else if (!stack.empty() && c == stack.back()) {
                stack.pop_back();
                if (stack.empty()) {
                    // The end is the cell after the closing bracket: "f(a[1])" searched from
                    // column 1 empties the stack at column 6 and ends at 7.
                    end_ = Position(col + 1, row);
                    updateRange();
                    return;
                }
            }
        }
    }
    start_ = from;
    end_ = from;
    hasSelectionRange_ = false;
}

// The mirror image, with opening brackets on the stack. It may run back to row 0 of the buffer,
// past the top of the visible rows.
void SelectionService::balancedSearchBackward(Position from, Buffer& buffer) {
    end_ = from;
    updateRange();
    int64_t cols = terminal_->cols;
    std::vector<char32_t> stack;
    int64_t col = from.col;
    for (int64_t row = from.row; row >= 0; row--, col = cols - 1) {
        for (; col >= 0; col--) {
            char32_t c = bracketCharAt(buffer, col, row);
            if (c == U')') stack.push_back(U'(');
            else if (c == U']') stack.push_back(U'[');
            else if (c == U'}') stack.push_back(U'{');
            else if (!stack.empty() && c == stack.back()) {
                stack.pop_back();
                if (stack.empty()) {
                    // One past the clicked bracket, so that the bracket itself is part of the
                    // selection.
                    end_ = Position(from.col + 1, from.row);
                    start_ = Position(col, row);
                    updateRange();
                    return;
                }
            }
        }
    }
    start_ = from;
    end_ = from;
    hasSelectionRange_ = false;
}

// Tries a run first, so spaces and empty cells are selected as runs like words are. Brackets
// search for their partner, and other punctuation collapses to the clicked cell.
void SelectionService::selectWordOrExpression(Position at, Buffer& buffer) {
    Position p(std::clamp<int64_t>(at.col, 0, terminal_->cols), std::max<int64_t>(at.row, 0));
    char32_t c = charAt(buffer, p.col, p.row);
    if (runClassOf(c) != RunClass::none) {
        start_ = extendToWordBoundary(p, buffer, Direction::backward);
        end_ = extendToWordBoundary(p, buffer, Direction::forward);
        updateRange();
    } else if (c == U'(' || c == U'[' || c == U'{') {
        balancedSearchForward(p, buffer);
    } else if (c == U')' || c == U']' || c == U'}') {
        balancedSearchBackward(p, buffer);
    } else {
        start_ = p;
        end_ = p;
        hasSelectionRange_ = false;
    }
    selectionMode = SelectionMode::word;
    // Taken after both ends are final, since dragExtend treats it as the smallest selection.
    wordSelectionAnchor_ = WordAnchor{start_, end_};
    _active = true;
    notify();
}

std::string SelectionService::getSelectedText() {
    Position first = start_;
    Position last = end_;
    if (before(last, first)) std::swap(first, last);
    if (first == last) return {};
    Buffer& buffer = terminal_->getBuffer();
    int64_t count = buffer.lines().count();
    if (first.row < 0 || first.row > count) return {};
    // The end may lie beyond the last line, as after selectAll.
    last.row = std::min(last.row, count - 1);
    std::string text;
    for (const Line& line : getSelectedLines(*terminal_, first, last, buffer)) {
        for (const LineFragment& fragment : line.fragments) {
            if (fragment.text) text += *fragment.text;
        }
    }
    return text;
}

// Moves a selection with the rows it covers, or cancels it when that is impossible. A selection
// wholly outside the region is untouched; one that straddles its edge is cleared. With region 5 to
// 20 and a scroll of 2, rows 8 to 10 become 6 to 8, while rows 6 to 10 are cleared because row 6
// would leave the region.
void SelectionService::adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines) {
    if (!_active || lines == 0) return;
    int64_t low = std::min(start_.row, end_.row);
    int64_t high = std::max(start_.row, end_.row);
    if (high < top || low > bottom) return;
    if (low < top || high > bottom) {
        clear();
        return;
    }
    auto inRegion = [&](int64_t row) { return row >= top && row <= bottom; };
    Position newStart(start_.col, start_.row - lines);
    Position newEnd(end_.col, end_.row - lines);
    if (!inRegion(newStart.row) || !inRegion(newEnd.row)) {
        clear();
        return;
    }
    std::optional<Position> newPivot = pivot_;
    // The pivot follows only when it is one of the selection's ends; elsewhere it keeps its place.
    if (pivot_ && (*pivot_ == start_ || *pivot_ == end_) && inRegion(pivot_->row)) {
        newPivot = Position(pivot_->col, pivot_->row - lines);
        if (!inRegion(newPivot->row)) {
            clear();
            return;
        }
    }
    std::optional<WordAnchor> newAnchor = wordSelectionAnchor_;
    // The anchor moves too, or the next drag would grow from the word's old rows.
    if (newAnchor) {
        newAnchor->start.row -= lines;
        newAnchor->end.row -= lines;
        if (!inRegion(newAnchor->start.row) || !inRegion(newAnchor->end.row)) {
            clear();
            return;
        }
    }
    // New values are stored only once all of them have passed, so no half-moved selection is left
    // behind.
    start_ = newStart;
    end_ = newEnd;
    pivot_ = newPivot;
    wordSelectionAnchor_ = newAnchor;
    updateRange();
    notify();
}

void SelectionService::invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left, int64_t right) {
    if (!_active) return;
    Position first = start_;
    Position last = end_;
    if (before(last, first)) std::swap(first, last);
    if (bottom < first.row || last.row < top) return;
    // Columns decide only for a selection within one row: columns 10 to 20 survive a move of
    // columns 30 to 50. A selection over several rows is cancelled by any overlap in rows.
    if (first.row == last.row && (last.col < left || right < first.col)) return;
    clear();
}

std::string SelectionService::debugDescription() const {
    return "[Selection (active=" + boolText(_active) + ", start=" + start_.debugDescription() +
           " end=" + end_.debugDescription() + " hasSR=" + boolText(hasSelectionRange_) +
           " pivot=" + (pivot_ ? pivot_->debugDescription() : std::string("nil")) + "]";
}

} // namespace Ondrel

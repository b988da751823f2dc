/*
 * Holds the state changes of a screen that are neither printing nor resizing: building the ring of
 * rows, changing the history size, tab stops, image bookkeeping and the resets. The ring reports
 * back through callbacks that hold a weak handle to the buffer, so the handle has to exist before
 * a ring is built, and the callbacks have to be installed again on each new ring. The cursor row
 * is kept relative to yBase, so dropping old rows means moving yBase, the viewport and the saved
 * row down together.
 */
#include "Ondrel/Buffer/Buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Ondrel {

namespace {

constexpr int64_t kMaxCapacity = 0x7FFFFFFF;

// Stands in for the scroll function until the terminal installs its own, so a scroll before that
// ends the program with a message.
void missingScroll(bool) {
    std::fputs("This should be set after creating a buffer\n", stderr);
    std::abort();
}

} // namespace

// Region bottom and right margin are inclusive and count from 0, so 80 columns by 24 rows gives 79
// and 23. The body runs after handle_ is made, which makeRing and setupLinesCallbacks both copy.
Buffer::Buffer(int64_t cols, int64_t rows, int64_t tabStopWidth, std::optional<int64_t> scrollback,
               BidiPresentationState bidiState)
    : defaultBidiState(bidiState),
      scroll(missingScroll),
      handle_(std::make_shared<Buffer* const>(this)),
      _scrollBottom(rows - 1),
      _marginRight(cols - 1),
      _hasScrollback(scrollback.has_value()),
      _cols(cols),
      _rows(rows),
      _scrollback(scrollback) {
    _lines = makeRing(getCorrectBufferLength(rows));
    setupLinesCallbacks();
    setupTabStops(-1, tabStopWidth);
}

std::unique_ptr<CircularBufferLineList> Buffer::makeRing(int64_t capacity) {
    auto ring = std::make_unique<CircularBufferLineList>(capacity);
    BufferHandle handle = handle_;
    // The ring may ask for a row when the buffer is already gone; it then gets a line of no cells
    // instead of reaching through a dead pointer.
    ring->makeEmpty = [handle](int64_t) -> BufferLineRef {
        auto self = handle.lock();
        if (!self) return BufferLine::make(0);
        return (*self)->getBlankLine(Attribute{}, false);
    };
    return ring;
}

// The callbacks belong to the ring object and not to the buffer, so this must run again whenever
// _lines is replaced, as clear does. They keep _linesWithImagesCount in step as rows enter and are
// recycled.
void Buffer::setupLinesCallbacks() {
    BufferHandle handle = handle_;
    // Called for every line feed into a full history: the handle is only locked for a row with images.
    _lines->onLineRecycled = [handle](bool hadImages) {
        if (!hadImages) return;
        if (auto self = handle.lock()) (*self)->_linesWithImagesCount -= 1;
    };
    _lines->onLinePushed = [handle](bool hasImages) {
        if (!hasImages) return;
        if (auto self = handle.lock()) (*self)->_linesWithImagesCount += 1;
    };
    _lines->onLineAttached = [handle](const BufferLineRef& line) {
        if (line && !handle.expired()) line->setOwningBuffer(handle);
    };
}

// With yBase 100, y 5 and 24 rows, the cursor is on ring row 105: visible at yDisp 90 (rows 90 to
// 113), hidden at yDisp 80 (rows 80 to 103).
bool Buffer::isCursorInViewPort() const {
    int64_t row = _yBase + _y;
    return row >= _yDisp && row < _yDisp + _rows;
}

int64_t Buffer::getCorrectBufferLength(int64_t rows) const {
    if (!_hasScrollback) return rows;
    int64_t history = _scrollback.value_or(0);
    // Compared by subtraction so that a huge history cannot overflow the sum. A history of 1000
    // with 24 rows gives 1024.
    if (history > kMaxCapacity - rows) return kMaxCapacity;
    return rows + history;
}

BufferLineRef Buffer::getBlankLine(const Attribute& attribute, bool isWrapped) {
    CharData blank;
    blank.attribute = attribute;
    auto line = BufferLine::make(_cols, blank, isWrapped, defaultBidiState);
    line->setOwningBuffer(handle_);
    return line;
}

// An erased cell is a space of width 1. A given attribute is kept except for its style and
// underline style, which are cleared so that erased space is not drawn with them.
CharData Buffer::getNullCell(std::optional<Attribute> attribute) const {
    CharData cell;
    cell.setValue(0x20, 1);
    if (!attribute) {
        cell.attribute = Attribute::empty;
        return cell;
    }
    cell.attribute = *attribute;
    cell.attribute.style = CharacterStyle::none;
    cell.attribute.underlineStyle = UnderlineStyle::none;
    return cell;
}

void Buffer::fillViewportRows(std::optional<Attribute> attribute) {
    // Fills an empty ring only, so a second call cannot push rows below an existing screen.
    if (_lines->count() != 0) return;
    for (int64_t i = 0; i < _rows; i++) _lines->push(getBlankLine(attribute.value_or(Attribute{}), false));
}

CharData Buffer::getChar(const Position& at) { return getCharAtBufferRelative(Position(at.col, _yDisp + at.row)); }

CharData Buffer::getCharAtBufferRelative(const Position& at) {
    const BufferLineRef& line = (*_lines)[at.row];
    if (!line || at.col < 0 || at.col >= line->count()) return CharData::Null;
    return line->cell(at.col);
}

void Buffer::releaseDecodedRows() {
    std::vector<std::weak_ptr<const BufferLine>> rows;
    // The list is emptied before the loop, so a row noted while releasing lands in the fresh list
    // and does not disturb the iteration. Rows that have died since simply fail to lock.
    rows.swap(decodedRows_);
    for (const auto& row : rows) {
        if (auto line = row.lock()) line->releaseDecoded();
    }
}

void Buffer::compactHistory() {
    if (!_hasScrollback) return;
    // History is ring rows 0 to yBase - 1; the count caps it in case yBase is ahead of the rows
    // present.
    const int64_t history = std::min(_yBase, _lines->count());
    for (int64_t i = 0; i < history; i++) (*_lines)[i]->compact();
}

// Searches outwards from near, trying the higher index first at each distance. With near 5 and 8
// rows the order is 5, 6, 4, 7, 3, 2, 1, 0, so a row that moved a little is found quickly.
std::optional<int64_t> Buffer::findRow(int64_t near, const std::function<bool(const BufferLine&)>& where) {
    int64_t count = _lines->count();
    if (count == 0) return std::nullopt;
    int64_t start = std::clamp<int64_t>(near, 0, count - 1);
    auto matches = [&](int64_t row) {
        const BufferLineRef& line = (*_lines)[row];
        return line && where(*line);
    };
    if (matches(start)) return start;
    for (int64_t d = 1; start + d < count || start - d >= 0; d++) {
        if (start + d < count && matches(start + d)) return start + d;
        if (start - d >= 0 && matches(start - d)) return start - d;
    }
    return std::nullopt;
}

void Buffer::changeHistorySize(std::optional<int64_t> scrollback) {
    _scrollback = scrollback;
    _hasScrollback = scrollback.has_value();
    int64_t capacity = getCorrectBufferLength(_rows);
    if (capacity == _lines->maxLength()) return;
    if (capacity > _lines->maxLength()) {
        _lines->setMaxLength(capacity);
        return;
    }
    // Shrinking drops the oldest d rows, and the positions into the ring move down by d, stopping
    // at 0. With 1024 rows and a new capacity of 524, d is 500 and a yBase of 1000 becomes 500.
    int64_t d = _lines->count() - capacity;
    if (d > 0) {
        _lines->trimStart(d);
        _lines->setCount(capacity);
        _yBase = std::max<int64_t>(0, _yBase - d);
        setYDisp(std::max<int64_t>(0, _yDisp - d));
        savedY = std::max<int64_t>(0, savedY - d);
    }
    _lines->setMaxLength(capacity);
}

// Drops the rows above the screen. Screen row r moves from ring index yBase + r to r, so _y needs
// no change.
void Buffer::clearScrollback() {
    int64_t n = _yBase;
    if (n <= 0) return;
    _lines->trimStart(n);
    _yBase = 0;
    setYDisp(0);
    savedY = std::max<int64_t>(0, savedY - n);
}

// Index -1 rebuilds the whole table: width 8 on 80 columns sets 0, 8 and so on up to 72. Another
// index keeps the existing stops and adds more from the nearest one at or before it: index 12 with
// a stop at 8 sets 8, 16, 24 and onwards. A width of 0 or less adds none, since the loop could not
// advance.
void Buffer::setupTabStops(int64_t index, int64_t tabStopWidth) {
    int64_t start = 0;
    if (index == -1) {
        tabStops.assign(static_cast<size_t>(std::max<int64_t>(0, _cols)), false);
        if (tabStopWidth <= 0) return;
    } else {
        if (tabStopWidth <= 0) return;
        if (static_cast<int64_t>(tabStops.size()) > _cols) tabStops.resize(static_cast<size_t>(std::max<int64_t>(0, _cols)));
        if (tabStops.empty()) return;
        int64_t i = std::clamp<int64_t>(index, 0, static_cast<int64_t>(tabStops.size()) - 1);
        start = tabStops[static_cast<size_t>(i)] ? index : previousTabStop(i);
    }
    for (int64_t c = start; c < static_cast<int64_t>(tabStops.size()); c += tabStopWidth) {
        if (c >= 0) tabStops[static_cast<size_t>(c)] = true;
    }
}

// Looks strictly left of index, where -1 means the cursor column, and gives 0 when there is no
// stop there.
int64_t Buffer::previousTabStop(int64_t index) const {
    if (index == -1) index = _x;
    int64_t c = std::min<int64_t>(index, static_cast<int64_t>(tabStops.size())) - 1;
    while (c >= 0 && !tabStops[static_cast<size_t>(c)]) c--;
    int64_t result = std::max<int64_t>(0, c);
    return std::min(result, _cols - 1);
}

// Looks strictly right of index and ends at the limit when no stop comes first: from column 76 of
// 80, with the last stop at 72, the result is 79. An index already past the limit also gives the
// limit.
int64_t Buffer::nextTabStop(bool marginMode, int64_t index) const {
    if (index == -1) index = _x;
    int64_t limit = marginMode ? _marginRight : _cols - 1;
    for (int64_t c = index + 1;; c++) {
        if (c > limit) return limit;
        if (c == limit) return c;
        if (c >= 0 && c < static_cast<int64_t>(tabStops.size()) && tabStops[static_cast<size_t>(c)]) return c;
    }
}

void Buffer::tabSet(int64_t pos) {
    if (pos >= 0 && pos < static_cast<int64_t>(tabStops.size())) tabStops[static_cast<size_t>(pos)] = true;
}

void Buffer::tabClear(int64_t pos) {
    if (pos >= 0 && pos < static_cast<int64_t>(tabStops.size())) tabStops[static_cast<size_t>(pos)] = false;
}

void Buffer::attachImage(std::shared_ptr<TerminalImage> image, int64_t toLineAt) {
    const BufferLineRef& line = (*_lines)[toLineAt];
    if (!line) return;
    // The count is of rows, not images, so only the first image on a row raises it. This test must
    // come before attach.
    if (!line->images) _linesWithImagesCount += 1;
    line->attach(std::move(image));
}

void Buffer::clearImagesFromLine(int64_t at) {
    const BufferLineRef& line = (*_lines)[at];
    if (!line || !line->images) return;
    _linesWithImagesCount -= 1;
    line->images.reset();
    line->advanceGeneration();
}

void Buffer::recalculateLinesWithImagesCount() {
    int64_t n = 0;
    for (int64_t i = 0; i < _lines->count(); i++) {
        const BufferLineRef& line = (*_lines)[i];
        if (line && line->images) n++;
    }
    _linesWithImagesCount = n;
}

// Starts over on a new ring without pushing any rows here; fillViewportRows can do that. Tab
// stops, the saved cursor and the modes are kept.
void Buffer::clear() {
    setYDisp(0);
    linesTop = 0;
    xBase = 0;
    setX(0);
    _y = 0;
    _yBase = 0;
    _lines = makeRing(getCorrectBufferLength(_rows));
    setupLinesCallbacks();
    decodedRows_.clear();
    // Set by hand because the old ring is discarded whole, not row by row.
    _linesWithImagesCount = 0;
    _scrollTop = 0;
    _scrollBottom = _rows - 1;
    _marginLeft = 0;
    _marginRight = _cols - 1;
    semanticContent = SemanticContent::none();
    semanticInput = SemanticInputState::idle;
    semanticClickMode = SemanticPromptClickMode::none();
    semanticUsesSpecialCursorKeys = false;
    semanticPromptStartLine.reset();
    semanticGroupCounter = 0;
    activeSemanticGroupID = 0;
}

// Touches the saved cursor state and the left and right margins only; rows, cursor and scroll
// region stay.
void Buffer::softReset() {
    savedAttr = Attribute{};
    savedY = 0;
    savedX = 0;
    savedCharset.reset();
    _marginLeft = 0;
    _marginRight = _cols - 1;
    savedOriginMode = false;
    savedMarginMode = false;
    savedWraparound = false;
    savedReverseWraparound = false;
}

std::optional<Buffer::SemanticOrigin> Buffer::rawSemanticOrigin() const {
    if (!semanticPromptStartLine) return std::nullopt;
    const auto& marks = semanticPromptStartLine->semanticMarks();
    // An initial mark wins over a secondary one wherever they stand on the line. The column is
    // returned as stored; activeSemanticPromptOrigin clamps it to the row.
    for (SemanticPromptKind kind : {SemanticPromptKind::initial, SemanticPromptKind::secondary}) {
        auto it = std::find_if(marks.begin(), marks.end(), [&](const SemanticMark& m) { return m.kind == kind; });
        if (it != marks.end()) return SemanticOrigin{semanticPromptStartLine, kind, it->column};
    }
    return std::nullopt;
}

} // namespace Ondrel

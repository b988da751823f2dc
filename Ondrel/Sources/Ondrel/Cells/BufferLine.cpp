/*
 * Stores one row of terminal cells in a plain block, in a compact form, or in both. A compact row
 * is `packed_` for the leading cells plus `tail_` for the equal ones after them; reading by
 * reference decodes it into a block that sits beside the compact form, while a write drops that
 * form and leaves the block as the only copy. `dataSize_` is the row's width, `capacity_` the size
 * of the block and `storedSize_` how many cells can be read from it. `generation_` moves with
 * changes to the row, and semantic marks follow the cells as these shift.
 */
#include "Ondrel/Cells/BufferLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "Ondrel/Buffer/Buffer.h"

namespace Ondrel {

namespace {

// While output scrolls into a full history, each line feed compacts the row leaving the screen (its cell
// block is given up) and clears the oldest row for the new bottom line (which needs a block of the same
// size). A couple of given-up blocks wait here for that, per thread, instead of going back to the allocator:
// blocks of a row's size are past its own per-thread caches, and the one given up last is still in the
// processor's cache. A block given up by `compact` says which of its cells already hold the row's trailing
// cell: clearing a row into it writes only the others when that cell is the blank, so a short line leaving
// the screen costs what its text needs.
struct SpareCellBlocks {
    static constexpr int capacity = 2;
    CharData* blocks[capacity] = {};
    int64_t sizes[capacity] = {};
    // Cells `uniformFrom` ..< size of the block hold `tail` (fields, not padding).
    int64_t uniformFrom[capacity] = {};
    // Has meaning only where `uniformFrom` is below the block's size.
    CharData tail[capacity];

    SpareCellBlocks() = default;
    SpareCellBlocks(const SpareCellBlocks&) = delete;
    SpareCellBlocks& operator=(const SpareCellBlocks&) = delete;
    ~SpareCellBlocks() {
        // Each slot is emptied as its block is freed, and `closed` is set last so that later calls
        // on this thread bypass the slots.
        for (CharData*& block : blocks) std::free(std::exchange(block, nullptr));
        closed = true;
    }

    // Set once the thread's blocks are gone: rows destroyed later on that thread (static terminals, at exit)
    // go straight to the allocator. A plain flag, so it can still be read after the blocks' own destructor.
    static thread_local bool closed;
};

thread_local bool SpareCellBlocks::closed = false;
thread_local SpareCellBlocks spareCellBlocks;

// A block of `n` cells; when `fill` is given, `*toFill` is how many leading cells must still be written for
// all `n` to hold it (fewer than `n` only for a spare block whose trailing cells hold it already).
CharData* allocateCells(int64_t n, const CharData* fill = nullptr, int64_t* toFill = nullptr) {
    if (toFill) *toFill = std::max<int64_t>(0, n);
    if (n <= 0) return nullptr;
    for (int i = 0; !SpareCellBlocks::closed && i < SpareCellBlocks::capacity; i++) {
        SpareCellBlocks& spare = spareCellBlocks;
        if (!spare.blocks[i] || spare.sizes[i] != n) continue;
        if (fill && toFill && PackedCells::sameCell(spare.tail[i], *fill)) *toFill = spare.uniformFrom[i];
        return std::exchange(spare.blocks[i], nullptr);
    }
    void* block = std::malloc(static_cast<size_t>(n) * sizeof(CharData));
    if (!block) throw std::bad_alloc();
    return static_cast<CharData*>(block);
}

// Gives up a block of `n` cells, of which `uniformFrom` ..< `n` hold `tail` when it is given. The newest
// blocks are kept (the rows' size may have changed since the older ones were given up).
void releaseCells(CharData* block, int64_t n, int64_t uniformFrom = 0, const CharData* tail = nullptr) {
    if (!block) return;
    if (SpareCellBlocks::closed) {
        std::free(block);
        return;
    }
    SpareCellBlocks& spare = spareCellBlocks;
    constexpr int last = SpareCellBlocks::capacity - 1;
    // The last slot holds the oldest block; it goes back to the allocator and the others move up
    // one, leaving slot 0 for the new one.
    std::free(spare.blocks[last]);
    for (int i = last; i > 0; i--) {
        spare.blocks[i] = spare.blocks[i - 1];
        spare.sizes[i] = spare.sizes[i - 1];
        spare.uniformFrom[i] = spare.uniformFrom[i - 1];
        spare.tail[i] = spare.tail[i - 1];
    }
    spare.blocks[0] = block;
    spare.sizes[0] = n;
    // Without a tail the start is set to `n`, so a stale `tail` left in the slot cannot spare the
    // next user any filling.
    spare.uniformFrom[0] = tail ? std::clamp<int64_t>(uniformFrom, 0, n) : n;
    if (tail) spare.tail[0] = *tail;
}

// Writes nothing for a count of zero or less, which lets callers pass a null block for an empty
// row.
void fillCells(CharData* cells, int64_t n, const CharData& cell) {
    for (int64_t i = 0; i < n; i++) std::memcpy(&cells[i], &cell, sizeof(CharData));
}

// A trailing run of fewer equal cells than this is packed with the others.
constexpr int64_t minimumTailCells = 8;

// Gives a row without columns something to return by reference; being static, it outlives the
// call.
const CharData& emptyRowCell() {
    static const CharData cell{};
    return cell;
}

} // namespace

// Starts as a plain row, with width, capacity and stored size all equal. A negative column count
// makes an empty row.
BufferLine::BufferLine(int64_t cols, std::optional<CharData> fillData, bool isWrapped,
                       BidiPresentationState bidiState)
    : isWrapped_(isWrapped), bidiState_(bidiState), fillCharacter_(fillData.value_or(CharData::Null)) {
    int64_t n = std::max<int64_t>(0, cols);
    data_ = allocateCells(n);
    capacity_ = n;
    dataSize_ = n;
    storedSize_ = n;
    fillCells(data_, n, fillCharacter_);
}

BufferLine::~BufferLine() { releaseCells(data_, capacity_); }

BufferLineRef BufferLine::make(int64_t cols, std::optional<CharData> fillData, bool isWrapped,
                               BidiPresentationState bidiState) {
    return std::make_shared<BufferLine>(cols, fillData, isWrapped, bidiState);
}

// A compact row is copied in its compact form, without any decoded cells, so copying history does
// not expand it. The images are shared with the original, while the owner and the change counters
// are not carried over.
BufferLineRef BufferLine::from(const BufferLine& other) {
    auto line = std::make_shared<BufferLine>(0, other.fillCharacter_, other.isWrapped_, other.bidiState_);
    if (other.packed_) {
        line->packed_ = other.packed_.copy();
        line->tail_ = other.tail_;
    } else {
        line->reallocate(other.dataSize_, 0);
        other.copyCells(0, other.dataSize_, line->data_);
        line->storedSize_ = other.dataSize_;
    }
    line->dataSize_ = other.dataSize_;
    line->uniformFrom_ = other.uniformFrom_;
    line->renderMode_ = other.renderMode_;
    line->semanticMarks_ = other.semanticMarks_;
    line->semanticHardContinuationGroup_ = other.semanticHardContinuationGroup_;
    line->images = other.images;
    return line;
}

// Moves the row to a block of `capacity` cells and keeps the first `keep`, which must exist in the
// old block. Cells after those are unwritten, and neither `dataSize_` nor `storedSize_` is
// adjusted: that is left to the caller.
void BufferLine::reallocate(int64_t capacity, int64_t keep) {
    CharData* block = allocateCells(capacity);
    int64_t kept = std::min(keep, capacity);
    if (kept > 0 && block) std::memcpy(block, data_, static_cast<size_t>(kept) * sizeof(CharData));
    releaseCells(data_, capacity_);
    data_ = block;
    capacity_ = std::max<int64_t>(0, capacity);
}

void BufferLine::setIsWrapped(bool wrapped) {
    isWrapped_ = wrapped;
    generation_++;
}

void BufferLine::setBidiState(const BidiPresentationState& state) {
    bidiState_ = state;
    generation_++;
}

void BufferLine::setRenderMode(RenderLineMode mode) {
    renderMode_ = mode;
    generation_++;
}

// Gives null when the owner's handle has expired, so callers must check the result.
Buffer* BufferLine::owningBuffer() const {
    auto handle = owner_.lock();
    return handle ? *handle : nullptr;
}

void BufferLine::attach(std::shared_ptr<TerminalImage> image) {
    if (!images) images.emplace();
    images->push_back(std::move(image));
    // Renderers skip rows whose counter did not move; a new image must be drawn.
    generation_++;
}

// Returns a reference, and the compact form has no cell to refer to, so such a row is decoded
// first. The reference lasts until the block is released or replaced.
const CharData& BufferLine::unstoredCell(int64_t index) const {
    if (dataSize_ <= 0) return emptyRowCell();
    if (packed_ && storedSize_ < dataSize_) decodeForReading();
    return data_[std::clamp<int64_t>(index, 0, dataSize_ - 1)];
}

// Returns a copy and can therefore read a compact row without decoding it. An index outside the
// row is clamped: on 80 columns, -3 reads column 0 and 85 reads column 79.
CharData BufferLine::cell(int64_t index) const {
    if (index >= 0 && index < storedSize_) return data_[index];
    if (dataSize_ <= 0) return emptyRowCell();
    const int64_t clamped = std::clamp<int64_t>(index, 0, dataSize_ - 1);
    if (!packed_ || storedSize_ >= dataSize_) return data_[clamped];
    return clamped < packedCells() ? packed_.cell(clamped) : tail_;
}

// Points into the row's own block when it holds every cell, and otherwise into `scratch`. The span
// must not outlive either, nor a change to the row.
std::span<const CharData> BufferLine::readCells(std::vector<CharData>& scratch) const {
    if (storedSize_ >= dataSize_) return {data_, size_t(std::max<int64_t>(0, dataSize_))};
    scratch.resize(size_t(dataSize_));
    copyCells(0, dataSize_, scratch.data());
    return {scratch.data(), scratch.size()};
}

void BufferLine::setUnstored(int64_t index, const CharData& cell) {
    if (index >= 0 && index < dataSize_) {
        makeWritable();
        data_[index] = cell;
        // Keeps the rule that all cells from `uniformFrom_` on equal the last one. Writing column
        // 10 of a freshly cleared row raises it from 0 to 11; the cells after that are still
        // alike.
        uniformFrom_ = std::max(uniformFrom_, index + 1);
        generation_++;
        return;
    }
    setClamped(index, cell);
}

// `cell` comes by value and serves as the template: each byte sets its character with width 1, and
// the other fields repeat.
void BufferLine::setAsciiRunUnstored(int64_t start, const uint8_t* bytes, int64_t n, CharData cell) {
    for (int64_t i = 0; i < n; i++) {
        cell.setValue(bytes[i], 1);
        set(start + i, cell);
    }
}

// A row without columns ignores the write. An index past the end is reported and lands in the last
// column; a negative one lands in column 0 without a message.
void BufferLine::setClamped(int64_t index, const CharData& cell) {
    if (dataSize_ <= 0) return;
    makeWritable();
    if (index >= dataSize_) {
        std::fputs("BufferLine: You passed an index out of range, adjusting to prevent crash, but you should debug\n",
                   stdout);
        index = dataSize_ - 1;
    }
    if (index < 0) index = 0;
    data_[index] = cell;
    uniformFrom_ = std::max(uniformFrom_, index + 1);
    generation_++;
}

std::vector<CharData> BufferLine::getData() const {
    std::vector<CharData> cells(static_cast<size_t>(std::max<int64_t>(0, dataSize_)));
    copyCells(0, dataSize_, cells.data());
    return cells;
}

// The range must lie within the row, as nothing is clamped here. Cells not in the block come from
// two places: with 20 packed cells, copying 30 from column 10 decodes 10 and fills the other 20
// with `tail_`.
void BufferLine::copyCells(int64_t from, int64_t n, CharData* out) const {
    if (n <= 0) return;
    if (!packed_ || storedSize_ >= from + n) {
        std::memcpy(out, data_ + from, static_cast<size_t>(n) * sizeof(CharData));
        return;
    }
    const int64_t packed = std::clamp<int64_t>(packedCells() - from, 0, n);
    packed_.decode(from, packed, out);
    fillCells(out + packed, n - packed, tail_);
}

// Replaces the plain block by packed leading cells and one tail cell. Rows that are already
// compact or have no columns are left alone.
void BufferLine::compact() {
    if (packed_ || dataSize_ <= 0) return;
    const CharData& last = data_[dataSize_ - 1];
    // Cells from `uniformFrom_` on are known to be equal, so the search starts there and only
    // tries to extend the run to the left.
    int64_t runStart = std::clamp<int64_t>(uniformFrom_, 0, dataSize_ - 1);
    while (runStart > 0 && PackedCells::sameCell(data_[runStart - 1], last)) runStart--;
    // With text in columns 0 to 29 of 80, the run of 50 becomes the tail and 30 cells are packed.
    // A run from column 75 has only 5 cells, so all 80 are packed. A uniform row still packs one.
    const int64_t packed = dataSize_ - runStart >= minimumTailCells ? std::max<int64_t>(runStart, 1) : dataSize_;
    PackedCells form = PackedCells::pack(data_, packed, size_t(dataSize_) * sizeof(CharData));
    // When packing yields no form, the row stays plain and nothing has been changed.
    if (!form) return;
    // `last` refers into the block, so it must be copied before the block is given up.
    tail_ = last;
    packed_ = std::move(form);
    // Cells past the row's size (after a resize within the block) hold nothing known.
    releaseCells(data_, capacity_, capacity_ == dataSize_ ? runStart : capacity_, &tail_);
    data_ = nullptr;
    capacity_ = 0;
    storedSize_ = 0;
}

// Adds a plain copy beside the compact form, which stays valid because reading changes no cell.
// The owning buffer, if there is one, is told through a weak reference that does not keep the row
// alive.
void BufferLine::decodeForReading() const {
    CharData* block = allocateCells(dataSize_);
    // Has to run before `storedSize_` is raised; until then `copyCells` reads the compact form and
    // not the new block.
    copyCells(0, dataSize_, block);
    releaseCells(data_, capacity_);
    data_ = block;
    capacity_ = dataSize_;
    storedSize_ = dataSize_;
    if (Buffer* buffer = owningBuffer()) buffer->noteDecodedRow(weak_from_this());
}

// Drops the decoded copy and ends any references or spans into it. A plain row is skipped, because
// its block is the only place its cells exist.
void BufferLine::releaseDecoded() const {
    if (!packed_ || storedSize_ == 0) return;
    releaseCells(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    storedSize_ = 0;
}

// Must come before any write to `data_` that keeps other cells: a compact form left in place would
// go on describing the old contents. Afterwards the block holds the whole row, and a copy decoded
// earlier is reused.
void BufferLine::makeWritable() {
    if (!packed_) return;
    if (storedSize_ < dataSize_) {
        CharData* block = allocateCells(dataSize_);
        copyCells(0, dataSize_, block);
        releaseCells(data_, capacity_);
        data_ = block;
        capacity_ = dataSize_;
    }
    storedSize_ = dataSize_;
    packed_ = PackedCells();
}

// The cheaper counterpart of `makeWritable` for callers that overwrite every cell: a compact row
// gets a block but its cells are not decoded, so they must all be written next.
void BufferLine::discardCells() {
    if (!packed_) return;
    if (capacity_ < dataSize_) reallocate(dataSize_, 0);
    storedSize_ = dataSize_;
    packed_ = PackedCells();
}

// A blank cell counts as content when its attribute differs from the default one.
bool BufferLine::hasContent(int64_t index) const {
    const CharData found = cell(index);
    return found.code != 0 || found.attribute != Attribute{};
}

bool BufferLine::hasAnyContent() const {
    std::vector<CharData> scratch;
    for (const CharData& c : readCells(scratch)) {
        if (c.code != 0 || c.attribute != Attribute{}) return true;
    }
    return false;
}

// Checks a compact row through its tail and the shared cell of each run, without decoding it.
bool BufferLine::hasPayload() const {
    if (packed_ && storedSize_ < dataSize_) {
        if (packedCells() < dataSize_ && tail_.payload.code != 0) return true;
        return packed_.anyRun(packedCells(), [](const CharData& shared) { return shared.payload.code != 0; });
    }
    for (int64_t i = 0; i < dataSize_; i++) {
        if (data_[i].payload.code != 0) return true;
    }
    return false;
}

// Ends after the last cell with a non-zero code, counting that cell's width: a wide character at
// column 10 gives 12. Blanks are trimmed even when coloured, and a row of blanks gives 0.
int64_t BufferLine::getTrimmedLength() const {
    if (packed_ && storedSize_ < dataSize_) {
        const int64_t packed = packedCells();
        // A tail with a character reaches the last column, so the length follows from that column
        // alone.
        if (packed < dataSize_ && tail_.code != 0) return std::min(dataSize_, dataSize_ - 1 + tail_.width);
        return std::min(dataSize_, packed_.trimmedLength(packed));
    }
    for (int64_t i = dataSize_ - 1; i >= 0; i--) {
        if (data_[i].code != 0) return std::min(dataSize_, i + data_[i].width);
    }
    return 0;
}

// Takes the columns from `startCol` up to but not including `endCol`, where -1 means the row's
// width. An empty range gives an empty string.
std::string BufferLine::translateToString(bool trimRight, int64_t startCol, int64_t endCol,
                                          bool skipNullCellsFollowingWide,
                                          const CharacterProvider& characterProvider) const {
    if (endCol == -1) endCol = dataSize_;
    if (trimRight) endCol = std::max(startCol, std::min(getTrimmedLength(), endCol));
    // Columns past the row hold nothing; reading them would repeat the last cell.
    endCol = std::min(endCol, dataSize_);
    startCol = std::max<int64_t>(0, startCol);
    std::string out;
    if (startCol >= endCol) return out;

    auto append = [&](const CharData& cell) {
        if (characterProvider) {
            out += characterProvider(cell);
        } else {
            CharData::appendUtf8(out, cell.getCharacter());
        }
    };

    std::vector<CharData> scratch;
    const std::span<const CharData> cells = readCells(scratch);
    for (int64_t i = startCol; i < endCol;) {
        const CharData& cell = cells[size_t(i)];
        if (skipNullCellsFollowingWide) {
            // Catches a range that begins on the second half of a wide character, whose first half
            // lies before `startCol`.
            if (cell.code == 0 && i > 0 && cells[size_t(i - 1)].width == 2) {
                i++;
                continue;
            }
            append(cell);
            if (cell.width == 2 && i + 1 < endCol && cells[size_t(i + 1)].code == 0) {
                i += 2;
                continue;
            }
            i++;
            continue;
        }
        append(cell);
        i++;
    }
    return out;
}

std::string BufferLine::debugDescription() const {
    std::string out;
    std::vector<CharData> scratch;
    for (const CharData& c : readCells(scratch)) CharData::appendUtf8(out, c.getCharacter());
    return out;
}

// Every cell is overwritten, so a compact row is not decoded first. The cells beyond the row's
// width are filled as well.
void BufferLine::fill(const CharData& cell) {
    discardCells();
    fillCells(data_, capacity_, cell);
    uniformFrom_ = 0;
    generation_++;
}

// Clamps the span to the row, so a negative start shortens it: `atCol` -3 with `len` 5 fills
// columns 0 and 1. An empty span leaves a compact row compact but still counts as a change.
void BufferLine::fill(const CharData& cell, int64_t atCol, int64_t len) {
    int64_t start = std::clamp<int64_t>(atCol, 0, dataSize_);
    int64_t end = std::clamp<int64_t>(atCol + std::max<int64_t>(0, len), start, dataSize_);
    if (end > start) makeWritable();
    fillCells(data_ + start, end - start, cell);
    uniformFrom_ = std::max(uniformFrom_, end);
    generation_++;
}

// `end` is exclusive. Unlike `fill`, an empty range returns before the change counter moves.
void BufferLine::replaceCells(int64_t start, int64_t end, const CharData& fillData) {
    start = std::max<int64_t>(0, start);
    end = std::min(end, dataSize_);
    if (start >= end) return;
    makeWritable();
    fillCells(data_ + start, end - start, fillData);
    uniformFrom_ = std::max(uniformFrom_, end);
    generation_++;
}

// Turns the row into blanks with the given attribute and drops its images. The wrap flag, bidi
// state and semantic marks stay as they are.
void BufferLine::clear(const Attribute& attribute) {
    CharData blank;
    blank.attribute = attribute;
    // Stays -1 when the row keeps its own block, which means that all of it must be filled.
    int64_t toFill = -1;
    if (packed_ && capacity_ < dataSize_) {
        // The oldest row of a full history, reused for the new bottom line.
        releaseCells(data_, capacity_);
        // If the spare block came from a row with 12 cells of text and the same blank after them,
        // only those 12 are written. This has to precede `discardCells`, which would fetch a block
        // without asking what it already holds.
        data_ = allocateCells(dataSize_, &blank, &toFill);
        capacity_ = dataSize_;
    }
    discardCells();
    fillCells(data_, toFill < 0 ? capacity_ : toFill, blank);
    uniformFrom_ = 0;
    images.reset();
    recycleGeneration_++;
    generation_++;
}

// Opens `n` cells at `pos` and pushes the rest right; what passes the margin is lost, and cells
// beyond it do not move. With `pos` 2, `n` 3 and margin 9, columns 2 to 6 move to 5 to 9 and 2 to
// 4 are filled.
void BufferLine::insertCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData) {
    if (rightMargin < 0 || n < 0 || rightMargin >= dataSize_) return;
    makeWritable();
    int64_t limit = rightMargin + 1;
    // Wraps the position into the range up to the margin instead of rejecting it: for margin 79,
    // 80 becomes 0 and -1 becomes 79.
    pos = ((pos % limit) + limit) % limit;
    int64_t available = limit - pos;
    if (n < available) {
        std::memmove(data_ + pos + n, data_ + pos, static_cast<size_t>(limit - n - pos) * sizeof(CharData));
        fillCells(data_ + pos, n, fillData);
    } else {
        fillCells(data_ + pos, available, fillData);
    }
    uniformFrom_ = std::max(uniformFrom_, limit);
    marksShift(pos, n, rightMargin);
    generation_++;
}

// The reverse of `insertCells`: with `pos` 2, `n` 3 and margin 9, columns 5 to 9 move to 2 to 6
// and 7 to 9 are filled. A position outside the range is refused here, not wrapped.
void BufferLine::deleteCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData) {
    if (pos < 0 || pos > rightMargin || n < 0 || rightMargin >= dataSize_) return;
    makeWritable();
    int64_t limit = rightMargin + 1;
    int64_t available = limit - pos;
    if (n < available) {
        std::memmove(data_ + pos, data_ + pos + n, static_cast<size_t>(limit - n - pos) * sizeof(CharData));
        fillCells(data_ + limit - n, n, fillData);
    } else {
        fillCells(data_ + pos, available, fillData);
    }
    uniformFrom_ = std::max(uniformFrom_, limit);
    marksShift(pos, -n, rightMargin);
    generation_++;
}

// Changes the width, keeping the cells that still fit and filling new ones with `fillData`. The
// same width returns without a change.
void BufferLine::resize(int64_t cols, const CharData& fillData) {
    if (cols == dataSize_) return;
    // A compact row keeps its form through a resize that only cuts cells off or adds cells equal to its
    // tail: resizing a long history would otherwise give every row all its cells again.
    if (packed_ && cols > 0) {
        const int64_t packed = packed_.count();
        // Cutting a compact row only lowers its width; the packed form keeps the cells that were
        // cut off, and a decoded block stays usable for the columns left.
        if (cols < dataSize_) {
            dataSize_ = cols;
            uniformFrom_ = cols;
            if (storedSize_ > 0) storedSize_ = cols;
            marksClampTo(cols);
            generation_++;
            return;
        }
        // Cells a narrower size cut off may still be in the compact form; a wider row must not show them.
        if (packed <= dataSize_ && (packed == dataSize_ || PackedCells::sameCell(tail_, fillData))) {
            tail_ = fillData;
            // The decoded block is too short for the new width.
            releaseDecoded();
            dataSize_ = cols;
            uniformFrom_ = cols;
            generation_++;
            return;
        }
    }
    makeWritable();
    if (cols > dataSize_) {
        if (cols > capacity_) reallocate(cols, dataSize_);
        fillCells(data_ + dataSize_, cols - dataSize_, fillData);
        dataSize_ = cols;
    } else if (cols <= 0) {
        reallocate(0, 0);
        dataSize_ = 0;
        marksClampTo(cols);
    } else {
        reallocate(cols, cols);
        dataSize_ = cols;
        marksClampTo(cols);
    }
    storedSize_ = dataSize_;
    uniformFrom_ = dataSize_;
    generation_++;
}

// Copies cells but moves semantic marks: those in the source span leave `src`, which is why it is
// not const. Marks already in the destination span are erased. A negative column makes the call do
// nothing.
void BufferLine::copyFrom(BufferLine& src, int64_t srcCol, int64_t dstCol, int64_t len) {
    if (srcCol < 0 || dstCol < 0) return;
    const bool sameRow = &src == this;
    const std::optional<uint64_t> srcHardGroup = src.semanticHardContinuationGroup_;
    // Limits the length to what both rows have: copying 20 cells to column 70 of an 80-column row
    // moves 10.
    int64_t n = std::max<int64_t>(0, std::min({dataSize_ - dstCol, src.dataSize_ - srcCol, len}));
    if (n > 0) {
        makeWritable();
        if (sameRow) {
            // The two spans may overlap within one row, which memcpy does not allow.
            std::memmove(data_ + dstCol, data_ + srcCol, static_cast<size_t>(n) * sizeof(CharData));
        } else {
            src.copyCells(srcCol, n, data_ + dstCol);
        }
        uniformFrom_ = std::max(uniformFrom_, dstCol + n);
    }
    const bool wholeRow = srcCol == 0 && dstCol == 0 && n >= dataSize_;

    auto inSpan = [](int64_t c, int64_t start, int64_t len) { return c >= start && c < start + len; };

    // Marks are collected before any are erased, since the spans may overlap and the old columns
    // are needed below.
    std::vector<SemanticMark> moved;
    for (const auto& mark : src.semanticMarks_) {
        if (inSpan(mark.column, srcCol, n)) moved.push_back(mark);
    }

    Buffer* buffer = moved.empty() ? nullptr : owningBuffer();
    std::optional<Buffer::SemanticOrigin> origin;
    if (buffer) origin = buffer->rawSemanticOrigin();
    // Tells whether a mark is the one the buffer holds as its prompt origin; row, kind and column
    // must all match, so it has to be asked with the column from before the move.
    auto isOrigin = [&](const BufferLine& line, const SemanticMark& mark) {
        return origin && origin->line.get() == &line && origin->kind == mark.kind && origin->column == mark.column;
    };

    if (sameRow) {
        std::erase_if(semanticMarks_, [&](const SemanticMark& m) {
            return inSpan(m.column, srcCol, n) || inSpan(m.column, dstCol, n);
        });
    } else {
        std::erase_if(src.semanticMarks_, [&](const SemanticMark& m) { return inSpan(m.column, srcCol, n); });
        src.generation_++;
        std::erase_if(semanticMarks_, [&](const SemanticMark& m) { return inSpan(m.column, dstCol, n); });
    }
    generation_++;

    bool originMoved = false;
    for (const auto& mark : moved) {
        SemanticMark placed = mark;
        // Keeps the distance from the start of the span: a mark at column 12 copied from 10 to 0
        // lands at 2.
        placed.column = mark.column - srcCol + dstCol;
        const bool movedIsOrigin = isOrigin(src, mark);
        // A row holds one mark of each kind. One already here outside the span wins and the moved
        // one is dropped, unless the moved one is the buffer's origin and the other is not.
        auto existing = std::find_if(semanticMarks_.begin(), semanticMarks_.end(),
                                     [&](const SemanticMark& m) { return m.kind == mark.kind; });
        if (existing == semanticMarks_.end()) {
            semanticMarks_.push_back(placed);
            if (movedIsOrigin) originMoved = true;
            continue;
        }
        const bool existingIsOrigin = isOrigin(*this, *existing);
        if (movedIsOrigin && !existingIsOrigin) {
            semanticMarks_.erase(existing);
            semanticMarks_.push_back(placed);
            originMoved = true;
        }
    }

    if (!moved.empty()) {
        sortMarks();
        // The origin now sits on this row, so the buffer's start line must follow it. That needs a
        // shared owner for the row; without one the buffer is left unchanged.
        if (originMoved && !sameRow && buffer) {
            if (auto self = weak_from_this().lock()) buffer->semanticPromptStartLine = self;
        }
    }

    // The continuation group belongs to the row as a whole, so it moves only with a copy that
    // covers all of it, and the source gives it up.
    if (wholeRow) {
        if (semanticHardContinuationGroup_ != srcHardGroup) {
            semanticHardContinuationGroup_ = srcHardGroup;
            generation_++;
        }
        if (!sameRow && src.semanticHardContinuationGroup_) {
            src.semanticHardContinuationGroup_.reset();
            src.generation_++;
        }
    }
    generation_++;
}

// Makes this row a copy of another and leaves the source untouched, marks included. Images, render
// mode and owner are not taken over.
void BufferLine::copyFrom(const BufferLine& line) {
    // A self-copy would discard the very cells it is about to read.
    if (&line == this) return;
    discardCells();
    if (capacity_ < line.dataSize_) reallocate(line.dataSize_, 0);
    line.copyCells(0, line.dataSize_, data_);
    dataSize_ = line.dataSize_;
    storedSize_ = line.dataSize_;
    uniformFrom_ = line.uniformFrom_;
    isWrapped_ = line.isWrapped_;
    semanticMarks_ = line.semanticMarks_;
    semanticHardContinuationGroup_ = line.semanticHardContinuationGroup_;
    bidiState_ = line.bidiState_;
    generation_++;
}

// The stable sort keeps marks on the same column in the order they were added.
void BufferLine::sortMarks() {
    std::stable_sort(semanticMarks_.begin(), semanticMarks_.end(),
                     [](const SemanticMark& a, const SemanticMark& b) { return a.column < b.column; });
}

// Replaces an earlier mark of the same kind, which keeps each kind to one mark per row.
void BufferLine::setSemanticMark(SemanticPromptKind kind, int64_t column, uint64_t group) {
    std::erase_if(semanticMarks_, [&](const SemanticMark& m) { return m.kind == kind; });
    semanticMarks_.push_back(SemanticMark{kind, column, group});
    sortMarks();
    generation_++;
}

void BufferLine::destroySemanticState() {
    if (semanticMarks_.empty() && !semanticHardContinuationGroup_) return;
    semanticMarks_.clear();
    semanticHardContinuationGroup_.reset();
    generation_++;
}

// Moves the marks between `from` and the margin along with their cells and stops them at either
// end. Deleting 3 cells at column 10 takes a mark from 15 to 12, and one from 11 to 10 rather than
// 8. The order by column survives, so no sort is needed.
void BufferLine::marksShift(int64_t from, int64_t by, int64_t rightMargin) {
    if (by == 0 || semanticMarks_.empty()) return;
    for (auto& mark : semanticMarks_) {
        if (mark.column < from || mark.column > rightMargin) continue;
        mark.column = std::min(rightMargin, std::max(from, mark.column + by));
    }
    generation_++;
}

// Pulls marks beyond the new width back to its last column: at width 40, one at 55 goes to 39. A
// row without columns keeps none.
void BufferLine::marksClampTo(int64_t width) {
    if (semanticMarks_.empty()) return;
    if (width <= 0) {
        semanticMarks_.clear();
    } else {
        for (auto& mark : semanticMarks_) mark.column = std::min(width - 1, std::max<int64_t>(0, mark.column));
    }
    generation_++;
}

// Setting the same group again does not count as a change.
void BufferLine::setSemanticHardContinuationGroup(std::optional<uint64_t> group) {
    if (semanticHardContinuationGroup_ == group) return;
    semanticHardContinuationGroup_ = group;
    generation_++;
}

} // namespace Ondrel

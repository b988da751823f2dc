#pragma once

// One row of a screen buffer: a fixed-length block of cells with the row's wrap flag, render mode, bidi
// state, prompt marks, anchored images and two change counters. Rows are shared objects: the ring, the
// buffer's prompt tracking and selections hold them by reference, and compare `recycleGeneration` to
// notice that the ring reused a row for other content. A row in the history keeps its cells in a compact
// form instead of the block; it reads and takes edits exactly as it would with the block.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Ondrel/Unicode/Bidi.h"
#include "Ondrel/Cells/CharData.h"
#include "Ondrel/Cells/PackedCells.h"
#include "Ondrel/ObjectSerial.h"
#include "Ondrel/Buffer/SemanticPrompt.h"
#include "Ondrel/Buffer/TerminalImage.h"

namespace Ondrel {

class Buffer;
class BufferLine;

using BufferLineRef = std::shared_ptr<BufferLine>;

// A weak handle to a buffer, valid while the buffer lives, however the buffer itself is owned.
using BufferHandle = std::weak_ptr<Buffer* const>;

class BufferLine : public std::enable_shared_from_this<BufferLine> {
public:
    enum class RenderLineMode : uint8_t { single, doubleWidth, doubledTop, doubledDown };

    // Resolves a cell to the text it shows (the terminal resolves grapheme indexes this way).
    using CharacterProvider = std::function<std::string(const CharData&)>;

    BufferLine(int64_t cols, std::optional<CharData> fillData, bool isWrapped,
               BidiPresentationState bidiState = BidiPresentationState::defaultState);
    ~BufferLine();

    BufferLine(const BufferLine&) = delete;
    BufferLine& operator=(const BufferLine&) = delete;

    static BufferLineRef make(int64_t cols, std::optional<CharData> fillData = std::nullopt, bool isWrapped = false,
                              BidiPresentationState bidiState = BidiPresentationState::defaultState);
    // An independent copy: cells, flags, marks and images; no owner, counters at 0.
    static BufferLineRef from(const BufferLine& other);

    // Flags
    bool isWrapped() const { return isWrapped_; }
    void setIsWrapped(bool wrapped);
    const BidiPresentationState& bidiState() const { return bidiState_; }
    void setBidiState(const BidiPresentationState& state);
    RenderLineMode renderMode() const { return renderMode_; }
    void setRenderMode(RenderLineMode mode);

    // Never shared with another row object, even one at the same address later: with the generation, the
    // identity of what the row holds, for caches.
    uint64_t serial() const { return serial_; }
    uint64_t generation() const { return generation_; }
    uint64_t recycleGeneration() const { return recycleGeneration_; }
    // For callers that changed the row through a path that does not count by itself.
    void advanceGeneration() { generation_++; }

    Buffer* owningBuffer() const;
    void setOwningBuffer(BufferHandle owner) { owner_ = std::move(owner); }

    // Images anchored on the row; a present list may be empty.
    std::optional<TerminalImageList> images;
    void attach(std::shared_ptr<TerminalImage> image);

    // Cells
    int64_t count() const { return dataSize_; }
    // Reads past the end read the last cell. The row must not be empty. A row in its compact form decodes
    // its cells on the first read, and the reference stays good until the row is changed or its buffer lets
    // the decoded cells go (when the viewport moves, see `Buffer::releaseDecodedRows`).
    const CharData& operator[](int64_t index) const {
        if (index >= 0 && index < storedSize_) return data_[index];
        return unstoredCell(index);
    }
    // Writes past the end are written to the last cell, after a diagnostic line.
    void set(int64_t index, const CharData& cell) {
        if (index >= 0 && index < storedSize_ && !packed_) {
            data_[index] = cell;
            if (index >= uniformFrom_) uniformFrom_ = index + 1;
            generation_++;
            return;
        }
        setUnstored(index, cell);
    }
    // Writes `n` cells from `start`, all inside the row: `cell` (one column wide) with each of `bytes` as its
    // character (the printer's run of ASCII text), as `set` would one by one.
    void setAsciiRun(int64_t start, const uint8_t* bytes, int64_t n, const CharData& cell) {
        if (start >= 0 && n > 0 && start + n <= storedSize_ && !packed_) {
            // Written in place: a cell built on the stack first would make each copy wait on the narrower
            // store of its character.
            CharData* out = data_ + start;
            for (int64_t i = 0; i < n; i++) {
                out[i] = cell;
                out[i].code = bytes[i];
            }
            if (start + n > uniformFrom_) uniformFrom_ = start + n;
            generation_ += uint64_t(n);
            return;
        }
        setAsciiRunUnstored(start, bytes, n, cell);
    }
    // A cell by value, clamped as `operator[]` is, without decoding a compact row.
    CharData cell(int64_t index) const;
    // All the row's cells for a pass over them: its own block, or, for a row in its compact form, a copy
    // decoded into `scratch`, so that reading a long history does not give every row its cells again.
    std::span<const CharData> readCells(std::vector<CharData>& scratch) const;

    // Puts the row into its compact form (see PackedCells), the run of equal cells at its end kept as one
    // cell, when that saves memory: the terminal does this to each row that scrolls into the history. What
    // the row holds does not change, nor do its counters; the next edit gives it all its cells again.
    void compact();
    bool isCompact() const { return bool(packed_); }
    // Drops the cells a compact row decoded for reading; the row keeps its compact form.
    void releaseDecoded() const;
    // Heap bytes the row's cells take: its cell block and its compact form.
    size_t cellBytes() const { return size_t(capacity_) * sizeof(CharData) + packed_.byteSize(); }
    int64_t getWidth(int64_t index) const { return cell(index).width; }
    std::vector<CharData> getData() const;
    bool hasContent(int64_t index) const;
    bool hasAnyContent() const;
    // Whether some cell carries a payload (a hyperlink); a compact row answers from its runs.
    bool hasPayload() const;
    int64_t getTrimmedLength() const;
    std::string translateToString(bool trimRight = false, int64_t startCol = 0, int64_t endCol = -1,
                                  bool skipNullCellsFollowingWide = false,
                                  const CharacterProvider& characterProvider = nullptr) const;
    std::string debugDescription() const;

    // Bulk edits
    void fill(const CharData& cell);
    void fill(const CharData& cell, int64_t atCol, int64_t len);
    void replaceCells(int64_t start, int64_t end, const CharData& fillData);
    void clear(const Attribute& attribute);
    void insertCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData);
    void deleteCells(int64_t pos, int64_t n, int64_t rightMargin, const CharData& fillData);
    void resize(int64_t cols, const CharData& fillData);
    void copyFrom(BufferLine& src, int64_t srcCol, int64_t dstCol, int64_t len);
    void copyFrom(const BufferLine& line);

    // Prompt marks
    const std::vector<SemanticMark>& semanticMarks() const { return semanticMarks_; }
    void setSemanticMark(SemanticPromptKind kind, int64_t column, uint64_t group);
    void destroySemanticState();
    void marksShift(int64_t from, int64_t by, int64_t rightMargin);
    void marksClampTo(int64_t width);
    const std::optional<uint64_t>& semanticHardContinuationGroup() const { return semanticHardContinuationGroup_; }
    void setSemanticHardContinuationGroup(std::optional<uint64_t> group);

private:
    // A cell past the decoded cells: decodes a compact row first; past either end, clamped.
    const CharData& unstoredCell(int64_t index) const;
    void setUnstored(int64_t index, const CharData& cell);
    void setAsciiRunUnstored(int64_t start, const uint8_t* bytes, int64_t n, CharData cell);
    void setClamped(int64_t index, const CharData& cell);
    void reallocate(int64_t capacity, int64_t keep);
    // Decodes the compact form into `data_` for reading, and tells the owning buffer so.
    void decodeForReading() const;
    // Gives a compact row all its cells again, before an edit.
    void makeWritable();
    // Before an edit that writes every cell: a block for them, with no compact form and no cells kept.
    void discardCells();
    // Copies `n` cells of the row from `from` to `out`, decoding them from the compact form if need be.
    void copyCells(int64_t from, int64_t n, CharData* out) const;
    // How many cells the compact form gives; the rest are `tail_`.
    int64_t packedCells() const { return std::min(packed_.count(), dataSize_); }
    void sortMarks();

    bool isWrapped_;
    BidiPresentationState bidiState_;
    RenderLineMode renderMode_ = RenderLineMode::single;
    std::vector<SemanticMark> semanticMarks_;
    std::optional<uint64_t> semanticHardContinuationGroup_;
    BufferHandle owner_;
    uint64_t recycleGeneration_ = 0;
    // The cells, or, while the row is compact, the copy decoded for reading (if any).
    mutable CharData* data_ = nullptr;
    mutable int64_t capacity_ = 0;
    int64_t dataSize_ = 0;
    // Cells 0 ..< `storedSize_` are read straight from `data_`: all of them, or none while a compact row has
    // not been read.
    mutable int64_t storedSize_ = 0;
    PackedCells packed_;
    // Cells from `packedCells()` to `dataSize_` of a compact row.
    CharData tail_;
    // Cells `uniformFrom_` ..< `dataSize_` all hold the same bytes (a cleared row's are all its blank): an edit
    // of cells up to some end moves it to that end at least. `compact` looks for the row's trailing run of
    // equal cells from here, so a nearly blank row leaving the screen costs what its text needs.
    int64_t uniformFrom_ = 0;
    CharData fillCharacter_;
    uint64_t generation_ = 0;
    const uint64_t serial_ = nextObjectSerial();
};

} // namespace Ondrel

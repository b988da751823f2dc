#pragma once

// The compact form a history row keeps its cells in: the characters as a packed array (one, two or four
// bytes each, whichever holds the largest), each cell's width only when some cell is not one column wide,
// and the rest of every cell (attribute, payload, content code) once per run of cells that share it.
// Coloured lines have long runs, so a row of 200 cells takes a few hundred bytes instead of 4,800. The
// form gives back every field of every cell exactly (padding aside); it is read by decoding, never edited.

#include <cstddef>
#include <cstdint>

#include "Ondrel/Cells/CharData.h"

namespace Ondrel {

class PackedCells {
public:
    PackedCells() = default;
    ~PackedCells();
    PackedCells(PackedCells&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    PackedCells& operator=(PackedCells&& other) noexcept;
    PackedCells(const PackedCells&) = delete;
    PackedCells& operator=(const PackedCells&) = delete;

    // Whether two cells hold the same bytes in every field (the padding between them aside).
    static bool sameCell(const CharData& a, const CharData& b);

    // The compact form of `n` cells (at least one), or an empty value when it would take `limit` bytes or more.
    static PackedCells pack(const CharData* cells, int64_t n, size_t limit);
    PackedCells copy() const;

    explicit operator bool() const { return block_ != nullptr; }
    int64_t count() const;
    // Bytes the form takes on the heap.
    size_t byteSize() const;

    CharData cell(int64_t index) const;
    // Writes cells `from` ..< `from` + `n` (all inside 0 ..< count()) to `out`.
    void decode(int64_t from, int64_t n, CharData* out) const;
    // One past the last cell before `end` whose code is not 0, counting its width; 0 when there is none.
    int64_t trimmedLength(int64_t end) const;
    // Whether `test` holds for a run that starts before `end`, given a cell with the run's shared bytes (its
    // code and width are not a cell's).
    template <typename Test>
    bool anyRun(int64_t end, Test test) const {
        const CharData* r = runs();
        const uint32_t n = block_ ? runCount() : 0;
        for (uint32_t i = 0, start = 0; i < n && int64_t(start) < end; start = uint32_t(r[i].code), i++) {
            if (test(r[i])) return true;
        }
        return false;
    }

private:
    struct Header;
    explicit PackedCells(void* block) : block_(block) {}
    const Header& header() const { return *static_cast<const Header*>(block_); }
    uint32_t runCount() const;
    const CharData* runs() const;
    const uint8_t* codes() const;
    const int8_t* widths() const;
    int32_t codeAt(int64_t index) const;
    int8_t widthAt(int64_t index) const;
    // The run holding cell `index`.
    uint32_t runOf(int64_t index) const;

    void* block_ = nullptr;
};

} // namespace Ondrel

/*
 * Packs a row of cells into one heap block and reads it back by index or by range. Packing scans
 * the row for run boundaries, the widest code and any width other than one, sizes the block from
 * these, then writes the sections one after another. Each run template keeps the run's exclusive
 * end index in its code field, so readers find a cell's run by searching those ends and take its
 * code and width from the arrays behind them. The sections have no stored offsets: the accessors
 * work them out from the header's counts, so the layout in the packing and reading code must
 * change together.
 */
#include "Ondrel/Cells/PackedCells.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Ondrel {

// The block: this header, the run templates, the codes, then the widths when there are any.
struct PackedCells::Header {
    uint32_t cells;
    uint32_t runs;
    // Size of each stored code: 1, 2 or 4. The readers choose their load type by it.
    uint8_t codeBytes;
    uint8_t hasWidths;
    uint8_t reserved[2];
};

namespace {

// A run shares every byte of its cells from the payload on; the code and the width come first in a cell,
// and what lies between them and the payload is padding, which no cell means anything by.
static_assert(offsetof(CharData, code) == 0 && offsetof(CharData, width) == sizeof(int32_t));
static_assert(offsetof(CharData, payload) > offsetof(CharData, width));
// Both fields must lie after the payload, or the comparison of shared bytes would miss them and
// merge cells that differ.
static_assert(offsetof(CharData, semanticContentCode) > offsetof(CharData, payload) &&
              offsetof(CharData, attribute) > offsetof(CharData, semanticContentCode));
constexpr size_t runSharedFrom = offsetof(CharData, payload);
constexpr size_t packedHeaderSize = 12;
// The templates start right after the header and are accessed in place as CharData, so this offset
// has to keep them aligned.
static_assert(packedHeaderSize % alignof(CharData) == 0);

bool sameRun(const CharData& a, const CharData& b) {
    const char* left = reinterpret_cast<const char*>(&a) + runSharedFrom;
    const char* right = reinterpret_cast<const char*>(&b) + runSharedFrom;
    return std::memcmp(left, right, sizeof(CharData) - runSharedFrom) == 0;
}

// The bytes a run shares, loaded as three words, so that the scan of a row compares each cell with the one
// before it in registers.
struct RunBytes {
    uint64_t first;
    uint64_t second;
    uint16_t last;

    // The three loads must cover the shared bytes exactly, 8 + 8 + 2 = 18. If CharData changes
    // size, this stops the build before a field can go uncompared.
    static_assert(sizeof(CharData) - runSharedFrom == 2 * sizeof(uint64_t) + sizeof(uint16_t));
    static RunBytes of(const CharData& cell) {
        const char* bytes = reinterpret_cast<const char*>(&cell) + runSharedFrom;
        RunBytes out;
        std::memcpy(&out.first, bytes, sizeof(out.first));
        std::memcpy(&out.second, bytes + sizeof(uint64_t), sizeof(out.second));
        std::memcpy(&out.last, bytes + 2 * sizeof(uint64_t), sizeof(out.last));
        return out;
    }
    bool differs(const RunBytes& other) const {
        // XOR leaves zero bits where the words agree, so the OR of the three is zero just when all
        // 18 bytes match, with a single test.
        return ((first ^ other.first) | (second ^ other.second) | uint64_t(last ^ other.last)) != 0;
    }
};

template <typename Code>
void storeCodes(const CharData* cells, int64_t n, uint8_t* out) {
    for (int64_t i = 0; i < n; i++) {
        // Narrowing loses nothing, because the code size was picked from the OR of all the codes.
        // A negative code has its top bit set and so is stored in four bytes.
        const Code code = static_cast<Code>(static_cast<uint32_t>(cells[i].code));
        std::memcpy(out + i * int64_t(sizeof(Code)), &code, sizeof(Code));
    }
}

template <typename Code>
int32_t loadCode(const uint8_t* codes, int64_t index) {
    Code code;
    std::memcpy(&code, codes + index * int64_t(sizeof(Code)), sizeof(Code));
    return static_cast<int32_t>(static_cast<uint32_t>(code));
}

// `run` must be the run that holds `from`; later runs follow by stepping on. With runs ending at 3
// and 5, from 2 and n 3, cell 2 comes from the first run and cells 3 and 4 from the second,
// landing in out[0] to out[2].
template <typename Code>
void decodeRuns(const CharData* runs, uint32_t run, const uint8_t* codes, const int8_t* widths, int64_t from,
                int64_t n, CharData* out) {
    const int64_t stop = from + n;
    for (int64_t i = from; i < stop; run++) {
        const CharData& shared = runs[run];
        // The template's code is the run's end, cut to the requested range when the run goes on
        // past it.
        const int64_t end = std::min<int64_t>(shared.code, stop);
        // Written in place: building the cell on the stack first makes every load of it wait on the
        // narrower stores of its code and width.
        for (; i < end; i++) {
            CharData& cell = out[i - from];
            cell = shared;
            cell.code = loadCode<Code>(codes, i);
            cell.width = widths ? widths[i] : int8_t(1);
        }
    }
}

} // namespace

bool PackedCells::sameCell(const CharData& a, const CharData& b) {
    // Code and width are compared by field and the rest as bytes, which steps over the padding
    // between them.
    return a.code == b.code && a.width == b.width && sameRun(a, b);
}

PackedCells::~PackedCells() { std::free(block_); }

PackedCells& PackedCells::operator=(PackedCells&& other) noexcept {
    // Without this test, self-assignment would free the block and then lose it.
    if (this != &other) {
        std::free(block_);
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

PackedCells PackedCells::pack(const CharData* cells, int64_t n, size_t limit) {
    // The cell count and run ends are stored in 32 bits, so a longer row gives an empty value, as
    // does a row with no cells.
    if (n <= 0 || n > std::numeric_limits<uint32_t>::max()) return {};
    // Rows go through here as they scroll into the history, so the cells are compared once: the ends of
    // the first runs are noted on the way, and only a row with more runs than that is scanned again.
    constexpr uint32_t notedRuns = 64;
    uint32_t ends[notedRuns];
    uint32_t runs = 1;
    uint32_t codeBits = 0;
    uint32_t widthBits = 0;
    RunBytes previous = RunBytes::of(cells[0]);
    for (int64_t i = 0; i < n; i++) {
        codeBits |= static_cast<uint32_t>(cells[i].code);
        // Zero only for a width of 1, so the accumulated bits tell whether the width array can be
        // left out.
        widthBits |= static_cast<uint8_t>(cells[i].width ^ 1);
        const RunBytes current = RunBytes::of(cells[i]);
        // Cell 0 is compared with itself and never opens a run; the count already starts at 1 for
        // it.
        if (current.differs(previous)) {
            // Index i is the end of the run before it. For shared bytes A A B, i = 2 stores
            // ends[0] = 2 and the count becomes 2.
            if (runs <= notedRuns) ends[runs - 1] = static_cast<uint32_t>(i);
            runs++;
        }
        previous = current;
    }
    const bool allSingle = widthBits == 0;
    // The OR fits in a byte or two exactly when every code does: 0x41 and 0x4E2D give 0x4E6D, so
    // both take two bytes.
    const uint8_t codeBytes = codeBits <= 0xFF ? 1 : codeBits <= 0xFFFF ? 2 : 4;
    const size_t size =
        packedHeaderSize + size_t(runs) * sizeof(CharData) + size_t(n) * codeBytes + (allSingle ? 0 : size_t(n));
    // Decided before anything is allocated. 200 single-width cells in 3 runs with one-byte codes
    // take 12 + 3 * 24 + 200 = 284 bytes.
    if (size >= limit) return {};

    void* block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    static_assert(sizeof(Header) == packedHeaderSize);
    Header header{static_cast<uint32_t>(n), runs, codeBytes, uint8_t(allSingle ? 0 : 1), {0, 0}};
    std::memcpy(block, &header, sizeof(Header));
    auto* bytes = static_cast<uint8_t*>(block);
    auto* templates = reinterpret_cast<CharData*>(bytes + packedHeaderSize);
    auto addRun = [&, run = uint32_t(0)](int64_t end) mutable {
        // Any cell of the run would serve, since they agree on the shared bytes; its own code and
        // width are overwritten.
        CharData shared = cells[end - 1];
        shared.code = static_cast<int32_t>(end);
        shared.width = 1;
        templates[run++] = shared;
    };
    if (runs <= notedRuns) {
        for (uint32_t r = 0; r + 1 < runs; r++) addRun(ends[r]);
    } else {
        for (int64_t i = 1; i < n; i++) {
            if (!sameRun(cells[i], cells[i - 1])) addRun(i);
        }
    }
    // No change of bytes marks the end of the last run, so it is added with the cell count as its
    // end.
    addRun(n);
    uint8_t* codes = bytes + packedHeaderSize + size_t(runs) * sizeof(CharData);
    switch (codeBytes) {
    case 1: storeCodes<uint8_t>(cells, n, codes); break;
    case 2: storeCodes<uint16_t>(cells, n, codes); break;
    default: storeCodes<uint32_t>(cells, n, codes); break;
    }
    if (!allSingle) {
        auto* widths = reinterpret_cast<int8_t*>(codes + size_t(n) * codeBytes);
        for (int64_t i = 0; i < n; i++) widths[i] = cells[i].width;
    }
    return PackedCells(block);
}

// The block holds no pointers to its own sections, so a plain byte copy can be read on its own.
PackedCells PackedCells::copy() const {
    if (!block_) return {};
    const size_t size = byteSize();
    void* block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    std::memcpy(block, block_, size);
    return PackedCells(block);
}

int64_t PackedCells::count() const { return block_ ? int64_t(header().cells) : 0; }

uint32_t PackedCells::runCount() const { return header().runs; }

size_t PackedCells::byteSize() const {
    if (!block_) return 0;
    const Header& h = header();
    // Must give the same size that packing allocated, because copying relies on it.
    return packedHeaderSize + size_t(h.runs) * sizeof(CharData) + size_t(h.cells) * h.codeBytes +
           (h.hasWidths ? size_t(h.cells) : 0);
}

const CharData* PackedCells::runs() const {
    return reinterpret_cast<const CharData*>(static_cast<const uint8_t*>(block_) + packedHeaderSize);
}

const uint8_t* PackedCells::codes() const {
    return static_cast<const uint8_t*>(block_) + packedHeaderSize + size_t(header().runs) * sizeof(CharData);
}

const int8_t* PackedCells::widths() const {
    const Header& h = header();
    if (!h.hasWidths) return nullptr;
    return reinterpret_cast<const int8_t*>(codes() + size_t(h.cells) * h.codeBytes);
}

int32_t PackedCells::codeAt(int64_t index) const {
    switch (header().codeBytes) {
    case 1: return loadCode<uint8_t>(codes(), index);
    case 2: return loadCode<uint16_t>(codes(), index);
    default: return loadCode<uint32_t>(codes(), index);
    }
}

int8_t PackedCells::widthAt(int64_t index) const {
    const int8_t* w = widths();
    return w ? w[index] : int8_t(1);
}

// Binary search for the first run whose end is greater than the index. With ends 3, 5 and 9, index
// 3 gives run 1, as an end is exclusive. An index past the last cell would still yield the last
// run, so callers must keep it in range.
uint32_t PackedCells::runOf(int64_t index) const {
    const CharData* r = runs();
    uint32_t low = 0;
    uint32_t high = header().runs - 1;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (r[middle].code > index) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

CharData PackedCells::cell(int64_t index) const {
    CharData out = runs()[runOf(index)];
    out.code = codeAt(index);
    out.width = widthAt(index);
    return out;
}

void PackedCells::decode(int64_t from, int64_t n, CharData* out) const {
    if (n <= 0) return;
    // One search finds the starting run, and the code size is chosen once, outside the loop over
    // cells.
    const uint32_t run = runOf(from);
    switch (header().codeBytes) {
    case 1: decodeRuns<uint8_t>(runs(), run, codes(), widths(), from, n, out); break;
    case 2: decodeRuns<uint16_t>(runs(), run, codes(), widths(), from, n, out); break;
    default: decodeRuns<uint32_t>(runs(), run, codes(), widths(), from, n, out); break;
    }
}

int64_t PackedCells::trimmedLength(int64_t end) const {
    for (int64_t i = std::min(end, count()) - 1; i >= 0; i--) {
        // A wide last character can carry the result past `end`: code at index 1 with width 2
        // gives 3 even when `end` is 2.
        if (codeAt(i) != 0) return i + widthAt(i);
    }
    return 0;
}

} // namespace Ondrel

/*
 * Works out how each terminal row is drawn when text may run right to left: which visual column
 * every logical column lands in, and which cells show a shaped or mirrored character instead of
 * their own. A row is first widened to its paragraph of wrapped rows, whose cells become a string
 * with one UTF-16 unit each, and ICU resolves that string as a whole before each row is reordered
 * alone. Results pass through two process-wide caches under one mutex, first by the rows' identity
 * and revision, then by the cells themselves. Rows in explicit mode skip ICU, shaping and the
 * caches, and are at most reversed.
 */
#include "OndrelView/Bidi/TerminalBidi.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/CharData.h"
#include "OndrelView/Bidi/BidiMirroringData.h"

namespace Ondrel::TerminalBidi {

namespace {

// Applies to each map separately. A map that has reached this size is emptied whole before the
// next insert, so no usage order is tracked.
constexpr size_t cacheLimit = 256;

// A 64-bit hash over whatever is fed, in order, a word at a time: a paragraph's content is hashed cell by
// cell whenever one of its rows changed, and a key found by it is compared cell by cell before it is used.
struct Hasher {
    uint64_t state = 0xcbf29ce484222325ULL;
    void add(uint64_t value) {
        // The multiplication after the xor makes the order of words matter, so the same values fed
        // in another order give another state.
        state = (state ^ value) * 0x9E3779B97F4A7C15ULL;
        // A multiplication carries only upwards, so the high bits are folded back down for the low
        // bits to depend on them too.
        state ^= state >> 29;
    }
    int64_t finish() const { return static_cast<int64_t>(state); }
};

// Identifies a paragraph by where it is and by its rows' revision, so a lookup reads no cell. The
// buffer serial keeps equal row numbers of two buffers apart.
struct ParagraphKey {
    uint64_t bufferSerial;
    int64_t firstRow, lastRow, revision, cols;
    uint64_t fontIdentity;
    BidiPresentationState state;
    friend bool operator==(const ParagraphKey&, const ParagraphKey&) = default;
};

// Holds no row numbers, so a paragraph that moved, or a rewritten one with the same cells, is
// still found. Equal keys only mean equal hashes; CachedParagraph::matches has to confirm the
// cells. rowCount separates paragraphs that differ only in empty rows, which contribute no cells.
struct ParagraphContentKey {
    int64_t contentHash, rowCount, cols;
    uint64_t fontIdentity;
    BidiPresentationState state;
    friend bool operator==(const ParagraphContentKey&, const ParagraphContentKey&) = default;
};

// Serves both key types. Each field that a key's equality compares is fed here, and a field added
// to one key needs its own line in the matching branch or after it.
template <typename Key>
struct KeyHash {
    size_t operator()(const Key& key) const {
        Hasher h;
        if constexpr (std::is_same_v<Key, ParagraphKey>) {
            h.add(key.bufferSerial);
            h.add(key.firstRow);
            h.add(key.lastRow);
            h.add(key.revision);
        } else {
            h.add(key.contentHash);
            h.add(key.rowCount);
        }
        h.add(key.cols);
        h.add(key.fontIdentity);
        h.add(std::hash<BidiPresentationState>{}(key.state));
        return static_cast<size_t>(h.finish());
    }
};

struct CachedParagraph {
    std::vector<Cell> cells; // rows relative to the paragraph's first row
    // Indexed by the distance from the first row. An entry is empty where no layout was built for
    // that row.
    std::vector<std::optional<BidiRowLayout>> rowsByOffset;
    BidiDirection baseDirection;

    // Compares cached relative rows with absolute ones: with firstRow 40, a cached cell of row 1
    // matches a cell of row 41. This guards against two paragraphs whose content hashes collide.
    bool matches(const std::vector<Cell>& other, int64_t firstRow) const {
        if (other.size() != cells.size()) {
            return false;
        }
        for (size_t i = 0; i < cells.size(); i++) {
            const Cell& a = cells[i];
            const Cell& b = other[i];
            if (a.row != b.row - firstRow || a.logicalCol != b.logicalCol || a.width != b.width || a.text != b.text) {
                return false;
            }
        }
        return true;
    }
};

// The mutex covers both maps and both counters. It is not recursive, so code holding it must not
// call storeIdentity or the counter getters.
struct Caches {
    std::mutex lock;
    std::unordered_map<ParagraphKey, ParagraphResult, KeyHash<ParagraphKey>> paragraphs;
    std::unordered_map<ParagraphContentKey, CachedParagraph, KeyHash<ParagraphContentKey>> contents;
    int64_t contentHits = 0;
    int64_t contentMisses = 0;
};

// A function-local static is built once, on first use, even if several threads arrive together.
Caches& caches() {
    static Caches shared;
    return shared;
}

// A coarse test by block, not by each scalar's bidi class. Besides letters it accepts the
// invisible controls that can start right-to-left text: U+200F, U+202B, U+202E and U+2067. The
// range ending at U+FEFC leaves out U+FEFF.
bool isPotentiallyRightToLeft(char32_t s) {
    return (s >= 0x0590 && s <= 0x08FF) || (s >= 0xFB1D && s <= 0xFDFF) || (s >= 0xFE70 && s <= 0xFEFC)
        || (s >= 0x10800 && s <= 0x10FFF) || (s >= 0x1E800 && s <= 0x1EFFF) || s == 0x200F || s == 0x202B
        || s == 0x202E || s == 0x2067;
}

// Used by probeScalar alone, to pick the cells that are replaced before ICU sees them. U+200D is
// included although it is no letter.
bool isJoiningArabic(char32_t s) {
    return (s >= 0x0620 && s <= 0x064A) || s == 0x066E || s == 0x066F || (s >= 0x0671 && s <= 0x06D5) || s == 0x06EE
        || s == 0x06EF || (s >= 0x06FA && s <= 0x06FF) || (s >= 0x0750 && s <= 0x077F) || (s >= 0x0870 && s <= 0x088F)
        || (s >= 0x08A0 && s <= 0x08D2) || s == 0x200D;
}

// A cell of width 0 still counts as one column, so the loops that walk a row always advance.
int64_t cellStep(const CharData& cell) {
    return std::max<int64_t>(1, cell.width);
}

// The cells of all rows lie in one flat list in logical order. A cell's index here is also its
// index in the probe string and in the shaping result, and everything in buildParagraph relies on
// that.
struct Collected {
    std::vector<Cell> cells;
    std::vector<std::pair<size_t, size_t>> ranges; // per row, [start, end) in cells
    // The column after each row's last cell. It can exceed cols: with cols 80, a cell of width 2
    // at column 79 gives 81, so readers clamp it.
    std::vector<int64_t> usedColumns;
};

// Stops at the trimmed length, so trailing blanks never become cells. The layout builders fill
// those columns separately.
void collectRow(const BufferLine& line, int64_t row, int64_t cols, const TextSource& terminal, Collected& out) {
    const int64_t limit = std::min({line.getTrimmedLength(), line.count(), cols});
    const size_t start = out.cells.size();
    int64_t col = 0;
    while (col < limit) {
        const CharData& cell = line[col];
        const int64_t width = cellStep(cell);
        // An unwritten cell has code 0 and is treated as a space, so gaps inside a row still take
        // part in the ordering.
        std::u32string text = cell.code == 0 ? std::u32string(U" ") : terminal.characterFor(cell.code);
        out.cells.push_back(Cell{row, col, width, std::move(text)});
        col += width;
    }
    out.ranges.emplace_back(start, out.cells.size());
    out.usedColumns.push_back(col);
}

// Fills a layout from left to right on screen. Cells must be emitted in visual order, because v,
// the next free visual column, only grows.
struct MapWriter {
    BidiRowLayout& layout;
    int64_t cols;
    int64_t v = 0;

    // Both columns of a wide cell lead back to its first logical column. A cell at logical column
    // 4 with width 2, emitted when v is 7, sets logicalToVisualCol[4] to 7 and [5] to 8, and
    // visualToLogicalCol[7] and [8] both to 4. Columns outside the maps are skipped, but the cell
    // is still listed and v still moves.
    void emit(int64_t logicalCol, int64_t width, std::optional<std::u32string> display) {
        layout.visualCells.push_back(BidiCell{logicalCol, width, std::move(display)});
        for (int64_t k = 0; k < width; k++) {
            if (logicalCol + k >= 0 && logicalCol + k < cols) {
                layout.logicalToVisualCol[logicalCol + k] = v + k;
            }
            if (v + k >= 0 && v + k < cols) {
                layout.visualToLogicalCol[v + k] = logicalCol;
            }
        }
        v += width;
    }
};

// The zeros are placeholders until a MapWriter has covered the columns. A negative cols gives
// empty maps.
BidiRowLayout emptyLayout(int64_t cols, BidiDirection base, int64_t revision) {
    BidiRowLayout layout;
    layout.logicalToVisualCol.assign(std::max<int64_t>(0, cols), 0);
    layout.visualToLogicalCol.assign(std::max<int64_t>(0, cols), 0);
    layout.baseDirection = base;
    layout.paragraphRevision = revision;
    return layout;
}

struct UBiDiDeleter {
    void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};
using UBiDiPtr = std::unique_ptr<UBiDi, UBiDiDeleter>;

// ICU keeps a pointer to the text instead of copying it, so the probe must outlive the returned
// object and stay unchanged. The base level is given outright, 1 for right to left and 0 for left
// to right, so ICU does no detection of its own.
UBiDiPtr resolveParagraph(const std::u16string& probe, BidiDirection base) {
    UErrorCode status = U_ZERO_ERROR;
    UBiDiPtr bidi(ubidi_openSized(static_cast<int32_t>(probe.size()), 0, &status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(probe.data()), static_cast<int32_t>(probe.size()),
                  base == BidiDirection::rightToLeft ? 1 : 0, nullptr, &status);
    return U_SUCCESS(status) ? std::move(bidi) : nullptr;
}

// Reorders one row using levels already resolved for the whole paragraph, so text on neighbouring
// rows still influences it. Indices are relative to start. In a left-to-right paragraph, two Latin
// letters followed by two Hebrew ones have levels 0 0 1 1 and the order 0 1 3 2. An empty range
// succeeds with an empty order; nullopt means failure.
std::optional<VisualOrder> visualOrderOfLine(UBiDi* paragraph, int64_t start, int64_t end) {
    VisualOrder result;
    if (start >= end) {
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    UBiDiPtr line(ubidi_openSized(static_cast<int32_t>(end - start), 0, &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    ubidi_setLine(paragraph, static_cast<int32_t>(start), static_cast<int32_t>(end), line.get(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const auto length = static_cast<size_t>(end - start);
    std::vector<int32_t> map(length);
    ubidi_getVisualMap(line.get(), map.data(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // The map must be a permutation. A repeated or out-of-range index would draw one cell twice
    // and lose another, so the row is given up instead.
    std::vector<bool> seen(length, false);
    for (int32_t index : map) {
        if (index < 0 || static_cast<size_t>(index) >= length || seen[index]) {
            return std::nullopt;
        }
        seen[index] = true;
        result.order.push_back(index);
    }
    result.rtl.resize(length);
    for (size_t i = 0; i < length; i++) {
        // Odd levels run right to left. This list is indexed by logical position, while order is
        // indexed by visual position.
        result.rtl[i] = (ubidi_getLevelAt(line.get(), static_cast<int32_t>(i)) & 1) != 0;
    }
    return result;
}

// Produces a layout per row, keyed by absolute row number. A missing row means that no layout
// exists for it: either nothing needs reordering, or ICU failed.
ParagraphResult buildParagraph(std::pair<int64_t, int64_t> bounds, const Collected& collected, int64_t cols,
                               const BidiPresentationState& state, bool hasPotentialRTL, int64_t revision) {
    ParagraphResult result;
    BidiDirection base = state.fallbackDirection;
    if (state.autodetectDirection) {
        base = detectedBaseDirection(collected.cells, base);
    }
    result.baseDirection = base;
    if (!hasPotentialRTL && base == BidiDirection::leftToRight) {
        return result;
    }
    // Shaping sees all rows at once, so a letter at the end of one row can join with the first
    // letter of the wrapped row below.
    const auto shaped = shapeArabic(collected.cells);
    std::u16string probe;
    probe.reserve(collected.cells.size());
    for (const Cell& cell : collected.cells) {
        // Exactly one unit per cell, however many scalars the cell holds. Without this, ICU's
        // indices could not be used as cell indices.
        probe.push_back(probeScalar(cell.text));
    }
    UBiDiPtr paragraph = probe.empty() ? nullptr : resolveParagraph(probe, base);
    if (!probe.empty() && !paragraph) {
        return result;
    }
    for (size_t r = 0; r < collected.ranges.size(); r++) {
        const auto [start, end] = collected.ranges[r];
        // An empty row must not reach ICU: when the whole paragraph is empty, paragraph is null
        // here.
        std::optional<VisualOrder> order =
            start < end ? visualOrderOfLine(paragraph.get(), static_cast<int64_t>(start), static_cast<int64_t>(end))
                        : VisualOrder{};
        if (!order) {
            continue;
        }
        std::vector<std::optional<std::u32string>> display(shaped.begin() + start, shaped.begin() + end);
        for (size_t i = 0; i < display.size(); i++) {
            // Mirroring applies only to cells that ended up right to left, and a form chosen by
            // shaping takes precedence.
            if (order->rtl[i] && !display[i]) {
                display[i] = mirroredDisplay(collected.cells[start + i].text, state.boxMirroring);
            }
        }
        const int64_t used = std::min(collected.usedColumns[r], cols);
        BidiRowLayout layout = emptyLayout(cols, base, revision);
        MapWriter writer{layout, cols};
        // In a right-to-left paragraph the unused columns come first, on the left, so the text
        // sits against the right edge. With cols 10 and used 3, logical columns 9 down to 3 take
        // visual columns 0 to 6, and the text takes 7 to 9.
        if (base == BidiDirection::rightToLeft) {
            for (int64_t col = cols - 1; col >= used; col--) {
                writer.emit(col, 1, std::nullopt);
            }
        }
        for (int64_t index : order->order) {
            const Cell& cell = collected.cells[start + index];
            writer.emit(cell.logicalCol, cell.width, display[index]);
        }
        if (base == BidiDirection::leftToRight) {
            for (int64_t col = used; col < cols; col++) {
                writer.emit(col, 1, std::nullopt);
            }
        }
        result.rows.emplace(bounds.first + static_cast<int64_t>(r), std::move(layout));
    }
    return result;
}

// Takes the mutex itself, so the caller must have released it.
void storeIdentity(const ParagraphKey& key, const ParagraphResult& result) {
    Caches& shared = caches();
    std::lock_guard guard(shared.lock);
    if (shared.paragraphs.size() >= cacheLimit) {
        shared.paragraphs.clear();
    }
    shared.paragraphs.insert_or_assign(key, result);
}

// Column maps are reusable as they are, because cols is part of the content key; only the row
// numbers and the revision change. The cached entry lives inside the map, so the caller holds the
// lock throughout.
ParagraphResult rebase(const CachedParagraph& cached, std::pair<int64_t, int64_t> bounds, int64_t revision) {
    ParagraphResult result;
    result.baseDirection = cached.baseDirection;
    for (size_t offset = 0; offset < cached.rowsByOffset.size(); offset++) {
        if (cached.rowsByOffset[offset]) {
            BidiRowLayout layout = *cached.rowsByOffset[offset];
            layout.paragraphRevision = revision;
            result.rows.emplace(bounds.first + static_cast<int64_t>(offset), std::move(layout));
        }
    }
    return result;
}

bool inBuffer(int64_t row, Buffer& buffer) {
    return row >= 0 && row < buffer.lines().count();
}

} // namespace

// Codes above graphemeIndexBase refer to clusters that only the callback can resolve; without a
// callback they become a space. Of the rest, negative codes, surrogates and values past maxScalar
// also become a space, and the callback is not asked.
std::u32string TextSource::characterFor(int32_t code) const {
    if (code > CharData::graphemeIndexBase) {
        if (character) {
            std::u32string cluster = character(code);
            return cluster.empty() ? std::u32string(U" ") : cluster;
        }
        return U" ";
    }
    if (code < 0 || code > CharData::maxScalar || (code >= 0xD800 && code <= 0xDFFF)) {
        return U" ";
    }
    if (character) {
        return character(code);
    }
    return std::u32string(1, static_cast<char32_t>(code));
}

// Chooses the single UTF-16 unit that stands for a cell in the bidi run. Only the first scalar
// counts, so marks after a base have no influence.
char16_t probeScalar(const std::u32string& character) {
    if (character.empty()) {
        return u' ';
    }
    const char32_t s = character.front();
    const auto category = u_charType(static_cast<UChar32>(s));
    if (u_getCombiningClass(static_cast<UChar32>(s)) != 0 || category == U_NON_SPACING_MARK
        || category == U_ENCLOSING_MARK) {
        // A cell that starts with a mark is shown to ICU as a neutral character, since a real mark
        // would take its direction from the cell before it.
        return u'\u00B7';
    }
    if (isJoiningArabic(s)) {
        // U+0621 is itself a strong Arabic letter, so the letters replaced by it keep their
        // right-to-left direction.
        return u'\u0621';
    }
    if (s < 0x10000) {
        return static_cast<char16_t>(s);
    }
    // These scalars would need two units. U+200F is strongly right to left and fits in one.
    if ((s >= 0x10800 && s <= 0x10FFF) || (s >= 0x1E800 && s <= 0x1EFFF)) {
        return u'\u200F';
    }
    // Any other scalar beyond U+FFFF becomes neutral: U+1F600 yields one U+00B7 instead of a
    // surrogate pair, which would shift the index of every later cell.
    return u'\u00B7';
}

// A scan that lets plain left-to-right rows avoid collecting cells. It stops at the first hit and
// asks the text source only about clusters. A negative code becomes a huge unsigned value and
// matches no range.
bool mayNeedBidi(const BufferLine& line, int64_t cols, const TextSource& terminal) {
    const int64_t limit = std::min(line.count(), cols);
    for (int64_t col = 0; col < limit;) {
        const CharData& cell = line[col];
        if (cell.code > CharData::graphemeIndexBase) {
            for (char32_t s : terminal.characterFor(cell.code)) {
                if (isPotentiallyRightToLeft(s)) return true;
            }
        } else if (isPotentiallyRightToLeft(static_cast<char32_t>(cell.code))) {
            return true;
        }
        col += cellStep(cell);
    }
    return false;
}

// The first U+200E, U+200F or alphabetic scalar decides; digits, spaces and punctuation are passed
// over. "12 " followed by U+05D0 is therefore right to left. The cells span the whole paragraph,
// so its wrapped rows share one direction.
BidiDirection detectedBaseDirection(const std::vector<Cell>& cells, BidiDirection fallback) {
    for (const Cell& cell : cells) {
        for (char32_t s : cell.text) {
            if (s == 0x200E) return BidiDirection::leftToRight;
            if (s == 0x200F) return BidiDirection::rightToLeft;
            if (u_isUAlphabetic(static_cast<UChar32>(s))) {
                return isPotentiallyRightToLeft(s) ? BidiDirection::rightToLeft : BidiDirection::leftToRight;
            }
        }
    }
    return fallback;
}

// A wrapped row continues the one above it, so the search goes up while the current first row is
// wrapped, then down while the next row is. Both loops share the limit: with 3, a paragraph of
// three rows is returned and one of four gives nullopt. A limit below 1 counts as 1, which keeps
// unwrapped rows working.
std::optional<std::pair<int64_t, int64_t>> paragraphBounds(int64_t row, Buffer& buffer, int64_t maximumRows) {
    if (!inBuffer(row, buffer)) {
        return std::nullopt;
    }
    const int64_t limit = std::max<int64_t>(1, maximumRows);
    auto& lines = buffer.lines();
    int64_t first = row;
    int64_t last = row;
    while (first > 0 && lines[first]->isWrapped()) {
        if (last - first + 1 >= limit) return std::nullopt;
        first--;
    }
    while (last + 1 < lines.count() && lines[last + 1]->isWrapped()) {
        if (last - first + 1 >= limit) return std::nullopt;
        last++;
    }
    return std::pair{first, last};
}

// Hashes line serials, generations and wrap flags without reading a cell. The serial notices
// another line taking a row's place, the generation a change within the line. The value is a hash,
// not a counter, so compare it only for equality.
int64_t paragraphRevision(std::pair<int64_t, int64_t> bounds, Buffer& buffer) {
    Hasher hasher;
    auto& lines = buffer.lines();
    for (int64_t row = bounds.first; row <= bounds.second; row++) {
        const BufferLineRef& line = lines[row];
        hasher.add(line->serial());
        hasher.add(line->generation());
        hasher.add(line->isWrapped());
    }
    return hasher.finish();
}

// Resolves the full probe even for a small range, because text outside the range can affect the
// levels inside it. An empty range is accepted before its bounds are checked.
std::optional<VisualOrder> computeVisualOrder(const std::u16string& paragraphProbe, int64_t rangeStart,
                                              int64_t rangeEnd, BidiDirection baseDirection) {
    if (rangeStart >= rangeEnd) {
        return VisualOrder{};
    }
    if (rangeStart < 0 || rangeEnd > static_cast<int64_t>(paragraphProbe.size())) {
        return std::nullopt;
    }
    UBiDiPtr paragraph = resolveParagraph(paragraphProbe, baseDirection);
    if (!paragraph) {
        return std::nullopt;
    }
    return visualOrderOfLine(paragraph.get(), rangeStart, rangeEnd);
}

// Looks up the identity cache, then the content cache, and only then builds. Returns nullopt for a
// row outside the buffer, a row in explicit mode or a paragraph over the row limit; a result
// without rows is a valid answer and is cached too.
std::optional<ParagraphResult> paragraphResult(int64_t row, Buffer& buffer, int64_t cols, const TextSource& terminal,
                                               uint64_t fontIdentity) {
    if (!inBuffer(row, buffer) || buffer.lines()[row]->bidiState().supportMode == BidiSupportMode::explicit_) {
        return std::nullopt;
    }
    const auto bounds = paragraphBounds(row, buffer, terminal.maximumParagraphRows);
    if (!bounds) {
        return std::nullopt;
    }
    auto& lines = buffer.lines();
    // The first row's state governs the whole paragraph, so every row of it leads to the same key.
    const BidiPresentationState state = lines[bounds->first]->bidiState();
    const int64_t revision = paragraphRevision(*bounds, buffer);
    const ParagraphKey key{buffer.serial(), bounds->first, bounds->second, revision, cols, fontIdentity, state};
    Caches& shared = caches();
    {
        // Held only for the lookup. Two threads may therefore build the same paragraph at once,
        // and the later store replaces the earlier one.
        std::lock_guard guard(shared.lock);
        if (const auto it = shared.paragraphs.find(key); it != shared.paragraphs.end()) {
            return it->second;
        }
    }

    bool hasPotentialRTL = false;
    for (int64_t r = bounds->first; r <= bounds->second && !hasPotentialRTL; r++) {
        hasPotentialRTL = mayNeedBidi(*lines[r], cols, terminal);
    }
    // Autodetection needs no run here: detectedBaseDirection finds right to left only through
    // U+200F or a letter that isPotentiallyRightToLeft accepts, and otherwise returns the
    // fallback.
    if (!hasPotentialRTL && state.fallbackDirection == BidiDirection::leftToRight) {
        ParagraphResult empty;
        storeIdentity(key, empty);
        return empty;
    }

    const int64_t rowCount = bounds->second - bounds->first + 1;
    Collected collected;
    collected.cells.reserve(static_cast<size_t>(rowCount * std::min<int64_t>(cols, 80)));
    for (int64_t r = bounds->first; r <= bounds->second; r++) {
        collectRow(*lines[r], r, cols, terminal, collected);
    }

    Hasher content;
    content.add(collected.cells.size());
    for (const Cell& cell : collected.cells) {
        // Rows are hashed relative to the paragraph's start, so the same text gives the same hash
        // after it has scrolled.
        content.add(cell.row - bounds->first);
        content.add(cell.logicalCol);
        content.add(cell.width);
        for (char32_t s : cell.text) content.add(s);
        content.add(0xFFFFFFFFu); // keeps "ab" + "c" apart from "a" + "bc"
    }
    const ParagraphContentKey contentKey{content.finish(), rowCount, cols, fontIdentity, state};
    {
        // A unique_lock, because a hit must release the mutex before storeIdentity locks it again.
        std::unique_lock guard(shared.lock);
        if (const auto it = shared.contents.find(contentKey);
            it != shared.contents.end() && it->second.matches(collected.cells, bounds->first)) {
            shared.contentHits++;
            // Rebased where it is kept: a copy would copy every cell of the paragraph too.
            ParagraphResult result = rebase(it->second, *bounds, revision);
            guard.unlock();
            storeIdentity(key, result);
            return result;
        }
        // Also counts a key that was found but whose cells differed.
        shared.contentMisses++;
    }

    ParagraphResult result = buildParagraph(*bounds, collected, cols, state, hasPotentialRTL, revision);
    CachedParagraph cached;
    cached.baseDirection = result.baseDirection;
    cached.rowsByOffset.resize(static_cast<size_t>(rowCount));
    for (const auto& [r, layout] : result.rows) {
        cached.rowsByOffset[static_cast<size_t>(r - bounds->first)] = layout;
    }
    cached.cells = collected.cells;
    // Made relative only after the build, to suit matches, which subtracts the other paragraph's
    // first row.
    for (Cell& cell : cached.cells) {
        cell.row -= bounds->first;
    }
    {
        std::lock_guard guard(shared.lock);
        if (shared.contents.size() >= cacheLimit) {
            shared.contents.clear();
        }
        // When the key is already there with different cells, the newer paragraph replaces it.
        shared.contents.insert_or_assign(contentKey, std::move(cached));
    }
    storeIdentity(key, result);
    return result;
}

// Reverses the row cell by cell, Latin letters and digits included. With cols 5 and "abc", logical
// columns 4 and 3 take visual columns 0 and 1, then c, b and a take 2, 3 and 4. The revision
// stored is the line's own generation, not a paragraph hash.
std::optional<BidiRowLayout> explicitRightToLeftLayout(int64_t row, Buffer& buffer, int64_t cols,
                                                       const TextSource& terminal) {
    if (!inBuffer(row, buffer)) {
        return std::nullopt;
    }
    const BufferLine& line = *buffer.lines()[row];
    Collected collected;
    collectRow(line, row, cols, terminal, collected);
    const int64_t used = std::min(collected.usedColumns.front(), cols);
    BidiRowLayout layout = emptyLayout(cols, BidiDirection::rightToLeft, static_cast<int64_t>(line.generation()));
    MapWriter writer{layout, cols};
    for (int64_t col = cols - 1; col >= used; col--) {
        writer.emit(col, 1, std::nullopt);
    }
    for (auto it = collected.cells.rbegin(); it != collected.cells.rend(); ++it) {
        writer.emit(it->logicalCol, it->width, mirroredDisplay(it->text, line.bidiState().boxMirroring));
    }
    return layout;
}

// In explicit mode only a right-to-left fallback direction yields a layout. In implicit mode
// nullopt also covers an over-long paragraph and one that needs no reordering.
std::optional<BidiRowLayout> rowLayout(int64_t row, Buffer& buffer, int64_t cols, const TextSource& terminal,
                                       uint64_t fontIdentity) {
    if (!inBuffer(row, buffer)) {
        return std::nullopt;
    }
    const BidiPresentationState& state = buffer.lines()[row]->bidiState();
    if (state.supportMode == BidiSupportMode::explicit_) {
        if (state.fallbackDirection == BidiDirection::rightToLeft) {
            return explicitRightToLeftLayout(row, buffer, cols, terminal);
        }
        return std::nullopt;
    }
    auto result = paragraphResult(row, buffer, cols, terminal, fontIdentity);
    if (!result) {
        return std::nullopt;
    }
    if (const auto it = result->rows.find(row); it != result->rows.end()) {
        // The result is this call's own copy, so moving the layout out leaves the cache intact.
        return std::move(it->second);
    }
    return std::nullopt;
}

BidiDirection paragraphDirection(int64_t row, Buffer& buffer, int64_t cols, const TextSource& terminal,
                                 uint64_t fontIdentity) {
    if (!inBuffer(row, buffer)) {
        return BidiDirection::leftToRight;
    }
    const BidiPresentationState& state = buffer.lines()[row]->bidiState();
    if (state.supportMode == BidiSupportMode::implicit) {
        if (const auto result = paragraphResult(row, buffer, cols, terminal, fontIdentity)) {
            return result->baseDirection;
        }
    }
    // Reached in explicit mode, and also when the paragraph is over the row limit; the row's own
    // fallback then applies.
    return state.fallbackDirection;
}

// Widens a range of rows to whole paragraphs, because a change in one row can alter the order or
// shaping of the others. With a paragraph on rows 4 to 8, the range 5 to 6 becomes 4 to 8. An edge
// in explicit mode or in an over-long paragraph stays where it is.
std::pair<int64_t, int64_t> renderingDependencyRange(std::pair<int64_t, int64_t> rows, Buffer& buffer,
                                                     int64_t maximumRows) {
    auto& lines = buffer.lines();
    if (lines.count() == 0) {
        return rows;
    }
    const int64_t lastRow = lines.count() - 1;
    int64_t start = std::clamp<int64_t>(rows.first, 0, lastRow);
    // Clamped from start upwards, so a reversed range shrinks to a single row before widening.
    int64_t end = std::clamp<int64_t>(rows.second, start, lastRow);
    const auto isImplicit = [&](int64_t r) { return lines[r]->bidiState().supportMode == BidiSupportMode::implicit; };
    if (isImplicit(start)) {
        if (const auto bounds = paragraphBounds(start, buffer, maximumRows)) {
            start = bounds->first;
            // Both ends lie in one paragraph, which saves a second search.
            if (end <= bounds->second) {
                return {start, bounds->second};
            }
        }
    }
    if (isImplicit(end)) {
        if (const auto bounds = paragraphBounds(end, buffer, maximumRows)) {
            end = bounds->second;
        }
    }
    return {start, end};
}

// Gives the same value that paragraphResult stores in its layouts, provided the row limit is the
// same, so a held layout can be checked without building a new one.
std::optional<int64_t> layoutRevision(int64_t row, Buffer& buffer, int64_t maximumRows) {
    if (!inBuffer(row, buffer) || buffer.lines()[row]->bidiState().supportMode == BidiSupportMode::explicit_) {
        return std::nullopt;
    }
    const auto bounds = paragraphBounds(row, buffer, maximumRows);
    if (!bounds) {
        return std::nullopt;
    }
    return paragraphRevision(*bounds, buffer);
}

// Counts content-cache hits only. Paragraphs answered by the identity cache, or dismissed early as
// left to right, appear in neither counter.
int64_t contentCacheHits() {
    std::lock_guard guard(caches().lock);
    return caches().contentHits;
}

int64_t contentCacheMisses() {
    std::lock_guard guard(caches().lock);
    return caches().contentMisses;
}

} // namespace Ondrel::TerminalBidi

#pragma once

// Bidirectional layout of buffer rows for display: a run of soft-wrapped rows is one paragraph, resolved
// by the Unicode bidirectional algorithm (ICU) on a probe string of one UTF-16 unit per cell, with Arabic
// letters shaped and mirrored characters swapped in right-to-left runs. Layouts map logical columns to
// visual ones and back, so the caret, mouse hits and selection keep working on logical columns. Results
// live in two process-wide caches. No Qt: the font comes as a number that identifies it (equal fonts, equal
// numbers) and only keys the caches.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Ondrel/Unicode/Bidi.h"
#include "OndrelView/Bidi/ArabicShapingData.h"

namespace Ondrel {

class Buffer;
class BufferLine;

// One cell of a laid-out row; `display`, when present, is drawn instead of the cell's own content.
struct BidiCell {
    int64_t logicalCol = 0;
    int64_t width = 1;
    std::optional<std::u32string> display;

    friend bool operator==(const BidiCell&, const BidiCell&) = default;
};

struct BidiRowLayout {
    std::vector<BidiCell> visualCells;       // screen order, left to right, covering every column
    std::vector<int64_t> logicalToVisualCol; // per logical column, the visual column showing it
    std::vector<int64_t> visualToLogicalCol; // per visual column, the first logical column of its cell
    BidiDirection baseDirection = BidiDirection::leftToRight;
    int64_t paragraphRevision = 0;

    friend bool operator==(const BidiRowLayout&, const BidiRowLayout&) = default;
};

namespace TerminalBidi {

// What the layout needs of the terminal that owns the buffer.
struct TextSource {
    // The character of a cell code; clusters (codes above CharData::graphemeIndexBase) come from the
    // terminal's table. Absent: scalars only, clusters read as spaces.
    std::function<std::u32string(int32_t code)> character;
    // The most soft-wrapped rows one paragraph may span (taken as at least 1).
    int64_t maximumParagraphRows = 500;

    std::u32string characterFor(int32_t code) const;
};

struct ParagraphResult {
    std::map<int64_t, BidiRowLayout> rows; // empty: no row of the paragraph needs reordering
    BidiDirection baseDirection = BidiDirection::leftToRight;
};

std::optional<ParagraphResult> paragraphResult(int64_t row, Buffer& buffer, int64_t cols, const TextSource& terminal,
                                               uint64_t fontIdentity);
std::optional<BidiRowLayout> explicitRightToLeftLayout(int64_t row, Buffer& buffer, int64_t cols,
                                                       const TextSource& terminal);
// Absent: draw and address the row in logical order.
std::optional<BidiRowLayout> rowLayout(int64_t row, Buffer& buffer, int64_t cols, const TextSource& terminal,
                                       uint64_t fontIdentity);
BidiDirection paragraphDirection(int64_t row, Buffer& buffer, int64_t cols, const TextSource& terminal,
                                 uint64_t fontIdentity);
bool mayNeedBidi(const BufferLine& line, int64_t cols, const TextSource& terminal);
// The dirty rows widened to whole paragraphs.
std::pair<int64_t, int64_t> renderingDependencyRange(std::pair<int64_t, int64_t> rows, Buffer& buffer,
                                                     int64_t maximumRows);
std::optional<int64_t> layoutRevision(int64_t row, Buffer& buffer, int64_t maximumRows);
// The single UTF-16 unit that stands for a cell's character in the probe string.
char16_t probeScalar(const std::u32string& character);

std::optional<std::pair<int64_t, int64_t>> paragraphBounds(int64_t row, Buffer& buffer, int64_t maximumRows);
int64_t paragraphRevision(std::pair<int64_t, int64_t> bounds, Buffer& buffer);
BidiDirection detectedBaseDirection(const std::vector<Cell>& cells, BidiDirection fallback);

// Visual order of one row's cells (indices within the row) and each index's direction, from the
// paragraph's probe units; absent when the order misses a cell.
struct VisualOrder {
    std::vector<int64_t> order;
    std::vector<bool> rtl;
};
std::optional<VisualOrder> computeVisualOrder(const std::u16string& paragraphProbe, int64_t rangeStart,
                                              int64_t rangeEnd, BidiDirection baseDirection);

int64_t contentCacheHits();
int64_t contentCacheMisses();

} // namespace TerminalBidi

} // namespace Ondrel

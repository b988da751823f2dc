// The buffer's side of shell-integration prompt groups: the active group's start line, tracked by line
// identity so it survives rows moving in the ring, and the row queries built on the marks of the lines.

#include <algorithm>
#include <limits>

#include "Ondrel/Buffer/Buffer.h"

namespace Ondrel {

namespace {

bool isOpeningKind(SemanticPromptKind kind) {
    return kind == SemanticPromptKind::initial || kind == SemanticPromptKind::secondary;
}

bool hasOpeningMark(const BufferLine& line) {
    const auto& marks = line.semanticMarks();
    return std::any_of(marks.begin(), marks.end(), [](const SemanticMark& m) { return isOpeningKind(m.kind); });
}

// Column 90 on a row of 80 cells becomes 79; a row of no cells gives 0 and not -1.
int64_t clampColumn(int64_t column, int64_t length) {
    return std::clamp<int64_t>(column, 0, std::max<int64_t>(length - 1, 0));
}

} // namespace

// Group 0 means no group, so the counter wraps to 1 and skips it.
uint64_t Buffer::nextSemanticGroupID() const {
    if (semanticGroupCounter == std::numeric_limits<uint64_t>::max()) return 1;
    return semanticGroupCounter + 1;
}

// The mark must carry the active group's number, so the prompt of an earlier group does not count.
bool Buffer::rowHasGroupOpeningMark(int64_t row) {
    if (!rowInRing(row)) return false;
    const auto& marks = (*_lines)[row]->semanticMarks();
    return std::any_of(marks.begin(), marks.end(), [&](const SemanticMark& m) {
        return isOpeningKind(m.kind) && m.group == activeSemanticGroupID;
    });
}

// Finds a new start row for the active group after its start line is lost. The closest match at or
// above the cursor wins; rows below are tried only when there is none.
std::optional<int64_t> Buffer::findSemanticPromptRebindRow() {
    int64_t count = _lines->count();
    if (count == 0) return std::nullopt;
    // A new prompt is most likely near the cursor, so look there first and then upwards.
    int64_t start = std::clamp<int64_t>(_yBase + _y, 0, count - 1);
    for (int64_t row = start; row >= 0; row--) {
        if (rowHasGroupOpeningMark(row)) return row;
    }
    for (int64_t row = start + 1; row < count; row++) {
        if (rowHasGroupOpeningMark(row)) return row;
    }
    return std::nullopt;
}

// Tries the cached row, then a search for the same line object around it, then another row with an
// opening mark of the active group. This is not a plain getter: it can update the cache, move
// semanticPromptStartLine to another line or reset it, so call it before reading that field.
std::optional<int64_t> Buffer::semanticPromptStartRow() {
    if (!semanticPromptStartLine) return std::nullopt;
    const int64_t cache = semanticPromptStartRowCache;
    // The line must also still have an opening mark. One whose marks were erased may still be in
    // the ring, but it no longer starts a prompt.
    if (rowInRing(cache) && (*_lines)[cache] == semanticPromptStartLine && hasOpeningMark(*semanticPromptStartLine)) {
        return cache;
    }
    // Counts only the calls that the cache could not answer.
    semanticPromptRowScanCount += 1;
    const BufferLine* wanted = semanticPromptStartLine.get();
    auto found = findRow(cache, [wanted](const BufferLine& line) { return &line == wanted; });
    if (found && hasOpeningMark(*semanticPromptStartLine)) {
        semanticPromptStartRowCache = *found;
        return found;
    }
    auto rebound = findSemanticPromptRebindRow();
    if (!rebound) {
        semanticPromptStartLine.reset();
        return std::nullopt;
    }
    semanticPromptStartLine = (*_lines)[*rebound];
    semanticPromptStartRowCache = *rebound;
    return rebound;
}

// Makes a new group active but writes no mark. setSemanticMark stamps the active group, so it has
// to be called after this, and semanticPromptStartRow accepts the new line only once it has an
// opening mark.
void Buffer::beginSemanticPromptGroup(int64_t originRow) {
    if (!rowInRing(originRow)) return;
    semanticGroupCounter = nextSemanticGroupID();
    activeSemanticGroupID = semanticGroupCounter;
    semanticPromptStartLine = (*_lines)[originRow];
    semanticPromptStartRowCache = originRow;
}

// A group is reused only when prompt input is under way or armed, and the row is the group's own
// start row still holding its opening mark. Otherwise a repeated prompt needs a new group.
bool Buffer::canReuseSemanticGroup(int64_t atRow) {
    if (semanticInput != SemanticInputState::prompt && semanticInput != SemanticInputState::armed) return false;
    if (!rowInRing(atRow)) return false;
    auto start = semanticPromptStartRow();
    if (!start) return false;
    return (*_lines)[*start] == (*_lines)[atRow] && rowHasGroupOpeningMark(atRow);
}

void Buffer::setSemanticMark(SemanticPromptKind kind, int64_t row, int64_t column) {
    if (!rowInRing(row)) return;
    const BufferLineRef& line = (*_lines)[row];
    // A row of no cells has no column to mark, so the call does nothing.
    if (line->count() == 0) return;
    line->setSemanticMark(kind, clampColumn(column, line->count()), activeSemanticGroupID);
}

std::vector<Buffer::SemanticPromptAnchor> Buffer::semanticPromptMarks(int64_t at) {
    std::vector<SemanticPromptAnchor> anchors;
    if (!rowInRing(at)) return anchors;
    const BufferLineRef& line = (*_lines)[at];
    if (line->count() == 0) return anchors;
    for (const auto& mark : line->semanticMarks()) {
        // Clamped again on reading, so that an anchor points at a cell the row has now even if its
        // length changed after the mark was set.
        anchors.push_back({Position(clampColumn(mark.column, line->count()), at), mark.kind});
    }
    return anchors;
}

std::optional<Position> Buffer::activeSemanticPromptOrigin() {
    // Must run before rawSemanticOrigin, which reads the start line that this call may have
    // replaced.
    auto start = semanticPromptStartRow();
    if (!start) return std::nullopt;
    const BufferLineRef& line = (*_lines)[*start];
    if (line->count() == 0) return std::nullopt;
    auto origin = rawSemanticOrigin();
    if (!origin) return std::nullopt;
    return Position(clampColumn(origin->column, line->count()), *start);
}

// An initial mark makes any row an origin. A secondary mark does so only on the active group's
// start row; elsewhere it joins a prompt begun above and is left to joiningMarkGroup.
std::optional<uint64_t> Buffer::originMarkGroup(int64_t row, std::optional<int64_t> activeOrigin) {
    if (!rowInRing(row)) return std::nullopt;
    const auto& marks = (*_lines)[row]->semanticMarks();
    auto initial = std::find_if(marks.begin(), marks.end(),
                                [](const SemanticMark& m) { return m.kind == SemanticPromptKind::initial; });
    if (initial != marks.end()) return initial->group;
    if (activeOrigin != row) return std::nullopt;
    auto secondary = std::find_if(marks.begin(), marks.end(),
                                  [](const SemanticMark& m) { return m.kind == SemanticPromptKind::secondary; });
    if (secondary != marks.end()) return secondary->group;
    return std::nullopt;
}

// Returns the group of the first mark that is not initial and has a real group number.
std::optional<uint64_t> Buffer::joiningMarkGroup(int64_t row) {
    if (!rowInRing(row)) return std::nullopt;
    for (const auto& mark : (*_lines)[row]->semanticMarks()) {
        if (mark.kind == SemanticPromptKind::initial || mark.group == 0) continue;
        return mark.group;
    }
    return std::nullopt;
}

// A row without marks of its own takes its kind from the rows above. The walk goes up through
// soft-wrapped rows and through hard continuations of one group until it meets a marked row. Say
// row 7 is wrapped, row 6 is a hard continuation of group 3 and row 5 has an initial mark: row 7
// is a continuation if that mark is of group 3, and nothing if it is of group 4.
std::optional<SemanticPromptKind> Buffer::semanticRowKind(int64_t at) {
    if (!rowInRing(at)) return std::nullopt;
    const auto activeStart = semanticPromptStartRow();
    if (originMarkGroup(at, activeStart)) return SemanticPromptKind::initial;
    if (joiningMarkGroup(at)) return SemanticPromptKind::continuation;
    // Row 0 has nothing above it, and the loop below reads row c - 1.
    if (at == 0) return std::nullopt;
    std::optional<uint64_t> hardGroup;
    for (int64_t c = at;; c--) {
        const BufferLineRef& line = (*_lines)[c];
        if (!line->isWrapped()) {
            const auto& group = line->semanticHardContinuationGroup();
            if (!group) return std::nullopt;
            if (!hardGroup) hardGroup = group;
            // Two hard continuations of different groups in one chain belong to separate prompts,
            // so the chain gives no kind.
            if (*hardGroup != *group) return std::nullopt;
        }
        auto above = originMarkGroup(c - 1, activeStart);
        if (!above) above = joiningMarkGroup(c - 1);
        if (above) {
            // Without a hard row on the way, the rows are one wrapped line, and the group found
            // above is accepted whatever its number.
            if (!hardGroup || *hardGroup == *above) return SemanticPromptKind::continuation;
            return std::nullopt;
        }
        if (c - 1 == 0) return std::nullopt;
    }
}

// Active group 0 is refused first, so rows are not matched while no group is active.
bool Buffer::rowContinuesActiveGroupHard(int64_t row) {
    if (!rowInRing(row) || activeSemanticGroupID == 0) return false;
    if ((*_lines)[row]->semanticHardContinuationGroup() == activeSemanticGroupID) return true;
    return joiningMarkGroup(row) == activeSemanticGroupID;
}

// Starts from the group's origin and lets each later secondary mark of the group replace it, so
// the last one at or before p wins. With the origin on row 10 and secondary marks on rows 11 and
// 12, a click on row 11 past its mark gives row 11. A click above the origin gives the origin
// itself.
std::optional<Position> Buffer::semanticPromptRelativeOrigin(const Position& p) {
    auto origin = activeSemanticPromptOrigin();
    if (!origin) return std::nullopt;
    if (p.row < origin->row) return origin;
    Position result = *origin;
    const int64_t last = std::min(_lines->count() - 1, p.row);
    for (int64_t row = origin->row; row <= last; row++) {
        for (const auto& mark : (*_lines)[row]->semanticMarks()) {
            if (mark.kind != SemanticPromptKind::secondary || mark.group != activeSemanticGroupID) continue;
            // A continuation prompt to the right of the click on the click's own row does not apply to it.
            if (row >= p.row && mark.column > p.col) continue;
            result = Position(mark.column, row);
        }
    }
    return result;
}

} // namespace Ondrel

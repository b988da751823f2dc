// A click on the command being typed moves the shell's cursor there: the active prompt group is laid out
// as one text of input cells (soft wraps count nothing, a hard line break counts one character), and the
// distance between the cursor and the clicked cell becomes arrow keys, or one mouse press report when
// the shell asked for click events.

#include <string>

#include "Ondrel/Terminal.h"

namespace Ondrel {

namespace {

// isInputCell and normalizeSemanticClickTarget both compare cells with this code, so it has to
// stay equal to the value the cells are stamped with for typed input.
constexpr uint8_t inputContentCode = 5;

// The active prompt group, one entry per row, in row order.
struct SemanticGroupGeometry {
    // The four vectors are parallel: index i describes one row in all of them. Say a row with 5
    // input cells soft-wraps into one with 3, and a hard break leads to a row with 4. Then
    // rowStartOffsets is 0, 5, 9, logicalLines is 0, 0, 1, lineStartOffsets is 0, 0, 9 and
    // endOffset is 13.
    std::vector<int64_t> rows;
    std::vector<int64_t> rowStartOffsets;
    std::vector<int64_t> logicalLines;
    std::vector<int64_t> lineStartOffsets;
    int64_t endOffset = 0;
    bool hasInput = false;
};

// A place in the group's input text: cells from the start of the group, the logical line, and
// cells from the start of that line.
struct SemanticPosition {
    int64_t offset = 0;
    int64_t line = 0;
    int64_t offsetInLine = 0;
};

// Cells of width 0 are left out, so a wide character counts once, just as one arrow key steps over
// it.
bool isInputCell(const CharData& cell) { return cell.semanticContentCode == inputContentCode && cell.width != 0; }

// Plain clicks qualify only when no modifier is held, and the modifier setting needs an exact
// match, so an extra modifier disqualifies the click.
bool modifiersQualify(const SemanticPromptClickBehavior& behavior, SemanticPromptClickModifiers modifiers) {
    switch (behavior.kind) {
    case SemanticPromptClickBehavior::Case::disabled: return false;
    case SemanticPromptClickBehavior::Case::enabled: return modifiers.isEmpty();
    case SemanticPromptClickBehavior::Case::requireModifier: return modifiers == behavior.modifiers;
    }
    return false;
}

// Only a single, undragged click that began as eligible and found no active selection counts;
// other gestures are left to the caller.
bool snapshotQualifies(const SemanticPromptPointerSnapshot& s) {
    return s.pressWasSemanticEligible && s.clickCount == 1 && !s.selectionWasActive && !s.didDrag;
}

// Built for one click and holding only references. Offsets are comparable only while the buffer
// stays as it was when the geometry was taken.
class SemanticClickRouter {
public:
    explicit SemanticClickRouter(Terminal& t) : terminal(t), buffer(t.getBuffer()) {}

    // The row must exist, as it is indexed unchecked. beforeColumn is exclusive and is clamped to
    // both the line's length and the terminal width, so a cursor standing past the last column
    // counts the whole row.
    int64_t semanticInputCellCount(int64_t row, int64_t beforeColumn) const {
        const BufferLine& line = *buffer.lines()[row];
        const int64_t end = std::min({line.count(), terminal.cols, beforeColumn});
        int64_t count = 0;
        for (int64_t col = 0; col < end; col++) {
            if (isInputCell(line[col])) count++;
        }
        return count;
    }

    // Walks down from the prompt's start row for as long as rows belong to the group. It gives
    // nothing when no prompt start is known, and hasInput stays false when the group holds no
    // typed cell.
    std::optional<SemanticGroupGeometry> semanticGroupGeometry() const {
        const auto start = buffer.semanticPromptStartRow();
        if (!start) return std::nullopt;
        SemanticGroupGeometry g;
        int64_t row = *start;
        int64_t offset = 0;
        int64_t line = 0;
        int64_t lineStart = 0;
        for (;;) {
            g.rows.push_back(row);
            g.rowStartOffsets.push_back(offset);
            g.logicalLines.push_back(line);
            g.lineStartOffsets.push_back(lineStart);
            const int64_t count = semanticInputCellCount(row, terminal.cols);
            g.endOffset = offset + count;
            if (count > 0) g.hasInput = true;
            const int64_t next = row + 1;
            if (next >= buffer.lines().count()) break;
            if (buffer.lines()[next]->isWrapped()) {
                // A soft wrap is no character in the shell's text, so the next row continues at
                // the very next offset.
                offset = g.endOffset;
            } else if (buffer.rowContinuesActiveGroupHard(next)) {
                // The line break is itself one character the shell's cursor must cross, hence the
                // extra 1. With 8 cells before it, the new line starts at offset 9.
                line += 1;
                offset = g.endOffset + 1;
                lineStart = offset;
            } else {
                break;
            }
            row = next;
        }
        return g;
    }

    // Counts the input cells to the left of the position, so a click on prompt text gives the
    // start of that row's input and one past the text gives its end. If a row starts at offset 9
    // with two prompt cells before its input, column 4 gives offset 11. A row outside the group
    // gives nothing.
    std::optional<SemanticPosition> semanticOffset(const Position& p, const SemanticGroupGeometry& g) const {
        const auto found = std::find(g.rows.begin(), g.rows.end(), p.row);
        if (found == g.rows.end()) return std::nullopt;
        const size_t i = size_t(found - g.rows.begin());
        SemanticPosition result;
        result.offset = g.rowStartOffsets[i] + semanticInputCellCount(p.row, p.col);
        result.line = g.logicalLines[i];
        result.offsetInLine = result.offset - g.lineStartOffsets[i];
        return result;
    }

    // The right half of a wide input character targets the character.
    Position normalizeSemanticClickTarget(Position p) const {
        // Without the step back, a click on the right half would count the character as already
        // passed and land after it.
        const BufferLine& line = *buffer.lines()[p.row];
        while (p.col > 0 && p.col < line.count() && line[p.col].width == 0 &&
               line[p.col].semanticContentCode == inputContentCode) {
            p.col -= 1;
        }
        return p;
    }

    // The special-key form takes precedence over application cursor mode. A count of 0 appends
    // nothing.
    void appendSemanticCursorMovement(bool right, int64_t count, std::string& out) const {
        const char* step = right ? (buffer.semanticUsesSpecialCursorKeys ? "\x1b[1u"
                                    : terminal.applicationCursor    ? "\x1bOC"
                                                                    : "\x1b[C")
                                 : (buffer.semanticUsesSpecialCursorKeys ? "\x1b[1;1u"
                                    : terminal.applicationCursor    ? "\x1bOD"
                                                                    : "\x1b[D");
        for (int64_t i = 0; i < count; i++) out += step;
    }

    // There is no special-key form here, so handleSemanticPromptClick does not use vertical steps
    // when that setting is on.
    void appendSemanticVerticalMovement(bool down, int64_t count, std::string& out) const {
        const char* step = down ? (terminal.applicationCursor ? "\x1bOB" : "\x1b[B")
                                : (terminal.applicationCursor ? "\x1bOA" : "\x1b[A");
        for (int64_t i = 0; i < count; i++) out += step;
    }

    Terminal& terminal;
    Buffer& buffer;
};

} // namespace

// A cheap test without a position: true means only that a click could be routed.
// handleSemanticPromptClick can still refuse it, for instance when the clicked row lies outside
// the group.
bool Terminal::mightRouteSemanticPromptClick(SemanticPromptClickModifiers modifiers,
                                             const SemanticPromptPointerSnapshot& snapshot) {
    return snapshotQualifies(snapshot) && modifiersQualify(semanticPromptClickBehavior, modifiers) &&
           !isCurrentBufferAlternate() && buffer->semanticInput == SemanticInputState::armed &&
           buffer->semanticClickMode != SemanticPromptClickMode::none();
}

bool Terminal::handleSemanticPromptClick(const Position& at, SemanticPromptClickModifiers modifiers,
                                         const SemanticPromptPointerSnapshot& snapshot) {
    if (!snapshotQualifies(snapshot)) return false;
    return handleSemanticPromptClick(at, modifiers);
}

// The row counts from the top of the buffer, scrollback included. Returns true only when something
// was sent, so the caller can treat false as a click that was not used.
bool Terminal::handleSemanticPromptClick(const Position& at, SemanticPromptClickModifiers modifiers) {
    Buffer& b = *buffer;
    if (!modifiersQualify(semanticPromptClickBehavior, modifiers) || isCurrentBufferAlternate()) return false;
    if (b.semanticInput != SemanticInputState::armed) return false;
    if (at.col < 0 || at.col >= cols || at.row < 0 || at.row >= b.lines().count()) return false;

    SemanticClickRouter router(*this);
    const auto geometry = router.semanticGroupGeometry();
    if (!geometry || !geometry->hasInput) return false;
    const auto& groupRows = geometry->rows;
    if (std::find(groupRows.begin(), groupRows.end(), at.row) == groupRows.end()) return false;

    const SemanticPromptClickMode mode = b.semanticClickMode;
    // The click-event modes finish inside the switch and do not care where the cursor is. Only the
    // cursor-key mode goes on to measure a distance.
    switch (mode.kind) {
    case SemanticPromptClickMode::Case::none:
        return false;
    case SemanticPromptClickMode::Case::clickEventsAbsolute:
    case SemanticPromptClickMode::Case::clickEventsRelative: {
        int64_t rowValue = 0;
        if (mode.kind == SemanticPromptClickMode::Case::clickEventsAbsolute) {
            // One-based within the screen. With yBase 100, row 104 reports 5, and a scrolled-back
            // row 98 would give -1 and is raised to 1.
            rowValue = std::clamp<int64_t>(at.row - b.yBase() + 1, 1, rows);
        } else {
            const auto origin = b.semanticPromptRelativeOrigin(at);
            if (!origin || at.row < origin->row) return false;
            rowValue = at.row - origin->row;
        }
        // This is the SGR mouse form for a left button press; the column is one-based, so column 9
        // is sent as 10. No release follows.
        sendResponse("\x1b[<0;" + std::to_string(at.col + 1) + ";" + std::to_string(rowValue) + "M");
        return true;
    }
    case SemanticPromptClickMode::Case::cursorKeys:
        break;
    }

    // The cursor's y is relative to the screen, while the group rows are buffer rows, so yBase has
    // to be added before they are compared.
    const Position cursor(b.x(), b.y() + b.yBase());
    if (std::find(groupRows.begin(), groupRows.end(), cursor.row) == groupRows.end()) return false;
    const auto from = router.semanticOffset(cursor, *geometry);
    const auto to = router.semanticOffset(router.normalizeSemanticClickTarget(at), *geometry);
    if (!from || !to) return false;
    const SemanticPromptCursorClickMode cursorMode = mode.cursorMode;
    // The line mode stays within one logical line. Soft-wrapped rows share a line number, so
    // clicks across them still work.
    if (cursorMode == SemanticPromptCursorClickMode::line && from->line != to->line) return false;
    const int64_t delta = to->offset - from->offset;
    if (delta == 0) return false;

    std::string bytes;
    const bool vertical = cursorMode == SemanticPromptCursorClickMode::conservativeVertical ||
                          cursorMode == SemanticPromptCursorClickMode::smartVertical;
    if (from->line != to->line && vertical && !b.semanticUsesSpecialCursorKeys) {
        router.appendSemanticCursorMovement(false, from->offsetInLine, bytes);
        router.appendSemanticVerticalMovement(from->line < to->line, std::abs(to->line - from->line), bytes);
        router.appendSemanticCursorMovement(true, to->offsetInLine, bytes);
    } else {
        router.appendSemanticCursorMovement(delta > 0, std::abs(delta), bytes);
    }
    if (bytes.empty()) return false;
    // The span only borrows the string, so bytes must live until the send below has returned.
    const ByteSpan data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    withDelegate([&](TerminalDelegate& d) { d.send(*this, data); });
    return true;
}

} // namespace Ondrel

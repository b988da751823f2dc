// Test labels: ondrel
#include <gtest/gtest.h>

#include <limits>

#include "Ondrel/Buffer/Buffer.h"
#include "Support/BufferTestSupport.h"

using namespace Ondrel;

namespace {

using Kind = SemanticPromptKind;

// Checks how a buffer tracks the rows of a shell prompt as lines scroll, leave the ring or are
// replaced. Each test opens a group with begin on a 10 by 6 buffer, then scrolls it or edits its
// lines directly and compares the lookups. Row arguments are ring indices and positions are
// written column first. Since there is no history, one scroll moves a line up by exactly one
// index.
struct PromptBuffer : ::testing::Test {
    // No history: the ring holds exactly the screen, so a scroll drops the oldest row.
    Buffer b{10, 6, 8, 0};

    // Rows 0 to 5 must exist before a test can mark them or scroll them away.
    void SetUp() override {
        OndrelTest::installScroll(b);
        b.fillViewportRows();
    }

    // The group is opened first because the mark is stored under the group active at that moment.
    void begin(int64_t row, int64_t column = 0, Kind kind = Kind::initial) {
        b.beginSemanticPromptGroup(row);
        b.setSemanticMark(kind, row, column);
    }
};

} // namespace

TEST_F(PromptBuffer, StartRowFollowsItsLineThroughScrolling) {
    begin(5, 2);
    EXPECT_EQ(b.semanticPromptStartRow(), 5);
    EXPECT_EQ(b.activeSemanticPromptOrigin(), Position(2, 5));

    b.scroll(false);
    // Read after the scroll, so the difference below counts only the rows examined by the lookup
    // itself.
    const int64_t scans = b.semanticPromptRowScanCount;
    EXPECT_EQ(b.semanticPromptStartRow(), 4);
    EXPECT_EQ(b.semanticPromptRowScanCount, scans + 1);
    EXPECT_EQ(b.semanticPromptStartRow(), 4);
    EXPECT_EQ(b.semanticPromptRowScanCount, scans + 1) << "the second lookup hits the cache";
    EXPECT_EQ(b.activeSemanticPromptOrigin(), Position(2, 4));
}

// Once the starting line has been dropped, the lookup either finds another row that opens the same
// group or forgets the line altogether.
TEST_F(PromptBuffer, StartLineThatLeftTheRingIsReboundOrCleared) {
    begin(0);
    b.scroll(false);
    EXPECT_EQ(b.semanticPromptStartRow(), std::nullopt) << "no other row opens the group";
    EXPECT_EQ(b.semanticPromptStartLine, nullptr);

    begin(1);
    // Two scrolls drop the line at row 1 and bring this one from row 3 to row 1, the only
    // candidate left for the rebind.
    b.setSemanticMark(Kind::secondary, 3, 1);  // another opening row of the same group
    b.scroll(false);
    b.scroll(false);
    // Puts the cursor on the bottom row, so that the upward search passes row 1.
    b.setY(5);
    EXPECT_EQ(b.semanticPromptStartRow(), 1) << "the rebind search starts at the cursor and walks up";
    EXPECT_EQ(b.semanticPromptStartLine, b.lines()[1]);
}

// Adding one to the largest value would give 0, the identifier a cleared buffer holds when no
// group is active, so numbering resumes at 1.
TEST_F(PromptBuffer, GroupIdentifiersWrapPastTheLargestValue) {
    b.semanticGroupCounter = std::numeric_limits<uint64_t>::max();
    b.beginSemanticPromptGroup(2);
    EXPECT_EQ(b.activeSemanticGroupID, 1u);
    EXPECT_EQ(b.semanticGroupCounter, 1u);
    // The rejected call uses up no identifier either: the next valid one gets 2, not 3.
    b.beginSemanticPromptGroup(6);  // outside the ring: ignored
    EXPECT_EQ(b.activeSemanticGroupID, 1u);
    b.beginSemanticPromptGroup(3);
    EXPECT_EQ(b.activeSemanticGroupID, 2u);
}

// Both conditions are needed. Row 2 qualifies in the prompt and armed states only; row 3 lies in
// the ring but is another line, and row 9 is outside it.
TEST_F(PromptBuffer, ReuseOnlyWhileThePromptIsOpenOnTheSameLine) {
    begin(2);
    struct Case {
        SemanticInputState state;
        int64_t row;
        bool reuse;
    };
    for (Case c : {Case{SemanticInputState::idle, 2, false}, Case{SemanticInputState::submitted, 2, false},
                   Case{SemanticInputState::prompt, 2, true}, Case{SemanticInputState::armed, 2, true},
                   Case{SemanticInputState::prompt, 3, false}, Case{SemanticInputState::prompt, 9, false}}) {
        b.semanticInput = c.state;
        EXPECT_EQ(b.canReuseSemanticGroup(c.row), c.reuse) << static_cast<int>(c.state) << " row " << c.row;
    }
}

TEST_F(PromptBuffer, MarksAreClampedAndEmptyLinesHaveNone) {
    begin(1);
    // Column 40 is beyond the 10 columns and is stored as the last one, 9.
    b.setSemanticMark(Kind::right, 1, 40);
    auto anchors = b.semanticPromptMarks(1);
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].position, Position(0, 1));
    EXPECT_EQ(anchors[1].position, Position(9, 1));
    EXPECT_EQ(anchors[1].kind, Kind::right);
    EXPECT_EQ(b.lines()[1]->semanticMarks()[1].group, b.activeSemanticGroupID);
    EXPECT_TRUE(b.semanticPromptMarks(7).empty());

    // A line without cells can still store a mark, but has no column to place it in. It replaces
    // both the ring entry and the remembered start line, so the origin lookup reaches it as well.
    BufferLineRef empty = BufferLine::make(0);
    empty->setSemanticMark(Kind::initial, 0, b.activeSemanticGroupID);
    b.lines().set(1, empty);
    b.semanticPromptStartLine = empty;
    ASSERT_FALSE(empty->semanticMarks().empty());
    EXPECT_TRUE(b.semanticPromptMarks(1).empty());
    EXPECT_EQ(b.activeSemanticPromptOrigin(), std::nullopt);
}

TEST_F(PromptBuffer, RowKinds) {
    begin(1, 0);
    b.lines()[2]->setIsWrapped(true);                               // soft wrap of the prompt
    b.lines()[3]->setSemanticHardContinuationGroup(b.activeSemanticGroupID);  // hard break continuing it
    // A group number different from the active one, so row 5 must not join the prompt even though
    // it carries a hard continuation.
    b.lines()[5]->setSemanticHardContinuationGroup(b.activeSemanticGroupID + 7);
    b.lines()[4]->setSemanticMark(Kind::continuation, 0, b.activeSemanticGroupID);

    EXPECT_EQ(b.semanticRowKind(1), Kind::initial);
    EXPECT_EQ(b.semanticRowKind(2), Kind::continuation);
    EXPECT_EQ(b.semanticRowKind(3), Kind::continuation);
    EXPECT_EQ(b.semanticRowKind(4), Kind::continuation) << "a joining mark";
    EXPECT_EQ(b.semanticRowKind(5), std::nullopt) << "hard group differs from the row above";
    EXPECT_EQ(b.semanticRowKind(0), std::nullopt);
    EXPECT_EQ(b.semanticRowKind(6), std::nullopt);

    // Row 3 qualifies by its stored group and row 4 by its continuation mark. Row 2 continues the
    // prompt only through a soft wrap, which does not count as hard.
    EXPECT_TRUE(b.rowContinuesActiveGroupHard(3));
    EXPECT_TRUE(b.rowContinuesActiveGroupHard(4));
    EXPECT_FALSE(b.rowContinuesActiveGroupHard(2));
    EXPECT_FALSE(b.rowContinuesActiveGroupHard(5));
}

// Lying directly below a prompt row is not enough; without a wrap, a group or a mark the row has
// no kind.
TEST_F(PromptBuffer, UnwrappedRowWithoutHardGroupIsNoPromptRow) {
    begin(1, 0);
    EXPECT_EQ(b.semanticRowKind(2), std::nullopt);
}

// The prompt starts at (2, 1) and the secondary one at (4, 3). A click at or after (4, 3) in
// reading order is measured from there, and an earlier one from the start of the group, even if it
// lies above it.
TEST_F(PromptBuffer, RelativeOriginTakesTheLastSecondaryPromptBeforeTheClick) {
    begin(1, 2);
    b.lines()[2]->setIsWrapped(true);
    b.setSemanticMark(Kind::secondary, 3, 4);

    EXPECT_EQ(b.semanticPromptRelativeOrigin(Position(5, 0)), Position(2, 1)) << "above the prompt";
    EXPECT_EQ(b.semanticPromptRelativeOrigin(Position(5, 2)), Position(2, 1));
    EXPECT_EQ(b.semanticPromptRelativeOrigin(Position(3, 3)), Position(2, 1)) << "left of the mark on its row";
    EXPECT_EQ(b.semanticPromptRelativeOrigin(Position(4, 3)), Position(4, 3));
    EXPECT_EQ(b.semanticPromptRelativeOrigin(Position(0, 5)), Position(4, 3));

    // Clearing also drops the active group, so no origin is left to measure from.
    b.clear();
    EXPECT_EQ(b.semanticPromptRelativeOrigin(Position(0, 0)), std::nullopt);
    EXPECT_EQ(b.activeSemanticGroupID, 0u);
}

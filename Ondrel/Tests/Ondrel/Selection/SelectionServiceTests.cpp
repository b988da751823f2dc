// Test labels: ondrel
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Ondrel/Selection/SelectionService.h"
#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;

namespace {

// Checks how a selection is made, extended, read back and kept in step with scrolling. Tests print
// text and control sequences through the terminal's byte stream, drive the selection service
// directly, and compare its start, end, mode and text. The two are linked both ways: the service
// is created for a terminal, which holds a weak reference to it and whose scrolling moves or
// cancels the selection. This delegate counts the selection notices it receives.
class CountingDelegate : public OndrelTest::RecordingTerminalDelegate {
public:
    int selectionChanges = 0;
    void selectionChanged(Terminal&) override { selectionChanges++; }
};

struct Selection : ::testing::Test {
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<Terminal> t = std::make_shared<Terminal>(delegate, optionsWithSize(80, 25));
    std::shared_ptr<SelectionService> s = SelectionService::create(t);

    // Builds a fresh terminal and service rather than resizing the old pair, so no text, margins
    // or selection carry over; the delegate and its count stay.
    void resize(int64_t cols, int64_t rows) {
        t = std::make_shared<Terminal>(delegate, optionsWithSize(cols, rows));
        s = SelectionService::create(t);
    }
    void feed(const std::string& bytes) { t->feed(bytes); }
    // Writes the text at the start of the screen row, through the byte stream.
    void row(int64_t y, const std::string& text) { feed("\x1b[" + std::to_string(y + 1) + ";1H" + text); }
    void range(int64_t startRow, int64_t endRow) {
        s->setSelection(Position(0, startRow), Position(3, endRow));
    }
};

} // namespace

TEST_F(Selection, NewServiceAndActiveSetter) {
    EXPECT_FALSE(s->active());
    EXPECT_FALSE(s->hasSelectionRange());
    EXPECT_EQ(s->pivot(), Position(0, 0));
    EXPECT_EQ(s->selectionMode, SelectionService::SelectionMode::character);
    EXPECT_EQ(t->selections.size(), 1u);

    s->setActive(true);
    s->setActive(true);
    EXPECT_EQ(delegate->selectionChanges, 1);
    s->setPivot(Position(2, 2));
    s->setActive(false);
    EXPECT_FALSE(s->pivot());
    s->setPivot(Position(2, 2));
    // Switching off an inactive selection still clears the pivot but sends no notice, which keeps
    // the total at 2.
    s->setActive(false);
    EXPECT_FALSE(s->pivot());
    EXPECT_EQ(delegate->selectionChanges, 2);
}

TEST_F(Selection, RegistryIsWeakAndDropsDeadEntries) {
    std::weak_ptr<SelectionService> first = s;
    // create has already registered the service, and registering it again must not add a second
    // entry.
    t->registerSelection(s);
    EXPECT_EQ(t->selections.size(), 1u);
    s.reset();
    EXPECT_TRUE(first.expired());
    auto second = SelectionService::create(t);
    ASSERT_EQ(t->selections.size(), 1u);
    EXPECT_EQ(t->selections[0].lock(), second);
}

TEST_F(Selection, RowSelectionAndSelectAll) {
    s->select(5);
    EXPECT_EQ(s->start(), Position(0, 5));
    EXPECT_EQ(s->end(), Position(79, 5));
    EXPECT_EQ(s->selectionMode, SelectionService::SelectionMode::row);
    EXPECT_TRUE(s->selectingRows);
    EXPECT_TRUE(s->hasSelectionRange());
    s->startSelection();
    EXPECT_FALSE(s->selectingRows);

    s->selectAll();
    EXPECT_EQ(s->start(), Position(0, 0));
    // The end row comes from maxLength(), whereas setSelection lowers its rows to count() - 1.
    EXPECT_EQ(s->end(), Position(79, t->getBuffer().lines().maxLength() - 1));
    EXPECT_TRUE(s->active());
}

TEST_F(Selection, SetSelectionLowersColumnAndRow) {
    s->setSelection(Position(2, 1), Position(500, 100000));
    EXPECT_EQ(s->end().col, 79);
    EXPECT_EQ(s->end().row, t->getBuffer().lines().count() - 1);
    EXPECT_TRUE(s->active());
}

TEST_F(Selection, StartSelectionAddsViewportRow) {
    for (int i = 0; i < 30; i++) feed("line\r\n");
    int64_t yDisp = t->getBuffer().yDisp();
    ASSERT_GT(yDisp, 0);
    // The arguments are row then column, the reverse of Position, and the row counts from the top
    // of the visible part.
    s->startSelection(2, 3);
    EXPECT_EQ(s->start(), Position(3, yDisp + 2));
    EXPECT_EQ(s->end(), s->start());
    EXPECT_TRUE(s->active());
    EXPECT_FALSE(s->hasSelectionRange());
}

TEST_F(Selection, DoubleClickRuns) {
    row(0, "abc_def-1.2 x");
    row(1, "a   b");
    row(2, "x # y \"q\"");
    // End columns are exclusive: abc_def-1.2 fills columns 0 to 10, so its end is 11, and the
    // empty run ends at 80, one past the last column. The number sign and the quotation mark form
    // no run and give an empty range where they stand.
    struct Case { int64_t col, row, start, end; } cases[] = {
        {1, 0, 0, 11},  // word run
        {2, 1, 1, 4},   // run of spaces
        {40, 1, 5, 80}, // run of empty cells up to the row end
        {2, 2, 2, 2},   // number sign
        {6, 2, 6, 6},   // quotation mark
    };
    for (const Case& c : cases) {
        s->selectWordOrExpression(Position(c.col, c.row), t->getBuffer());
        EXPECT_EQ(s->start(), Position(c.start, c.row)) << c.col << "," << c.row;
        EXPECT_EQ(s->end(), Position(c.end, c.row)) << c.col << "," << c.row;
        EXPECT_EQ(s->selectionMode, SelectionService::SelectionMode::word);
        ASSERT_TRUE(s->wordSelectionAnchor());
        // The anchor keeps the clicked word so that dragExtend can later grow from it.
        EXPECT_EQ(s->wordSelectionAnchor()->start, s->start());
        EXPECT_EQ(s->wordSelectionAnchor()->end, s->end());
    }
}

TEST_F(Selection, WordRunsUseUnicodeLetters) {
    row(0, "x \xc3\xa9t\xc3\xa9" "2 y");  // "été2"
    s->selectWordOrExpression(Position(3, 0), t->getBuffer());
    EXPECT_EQ(s->start(), Position(2, 0));
    EXPECT_EQ(s->end(), Position(6, 0));
    EXPECT_EQ(s->getSelectedText(), "\xc3\xa9t\xc3\xa9" "2");
}

TEST_F(Selection, BalancedExpressions) {
    row(0, "f(a(b)c)");
    row(1, "x [ y");
    // The inner pair is passed over, so the bracket in column 1 matches the one in column 7, not
    // the one in column 5. Clicking either end gives the same range.
    s->selectWordOrExpression(Position(1, 0), t->getBuffer());
    EXPECT_EQ(s->start(), Position(1, 0));
    EXPECT_EQ(s->end(), Position(8, 0));
    EXPECT_EQ(s->getSelectedText(), "(a(b)c)");
    s->selectWordOrExpression(Position(7, 0), t->getBuffer());
    EXPECT_EQ(s->start(), Position(1, 0));
    EXPECT_EQ(s->end(), Position(8, 0));

    s->selectWordOrExpression(Position(2, 1), t->getBuffer());
    EXPECT_EQ(s->start(), Position(2, 1));
    EXPECT_EQ(s->end(), Position(2, 1));
    EXPECT_FALSE(s->hasSelectionRange());
}

TEST_F(Selection, BracketsSpanRows) {
    row(0, "{ one");
    row(1, "two }");
    s->selectWordOrExpression(Position(0, 0), t->getBuffer());
    EXPECT_EQ(s->start(), Position(0, 0));
    EXPECT_EQ(s->end(), Position(5, 1));
    s->selectWordOrExpression(Position(4, 1), t->getBuffer());
    EXPECT_EQ(s->start(), Position(0, 0));
    EXPECT_EQ(s->end(), Position(5, 1));
}

TEST_F(Selection, DragAfterDoubleClickKeepsTheWord) {
    row(0, "foo barbaz qux");
    s->selectWordOrExpression(Position(6, 0), t->getBuffer());
    ASSERT_EQ(s->start(), Position(4, 0));
    ASSERT_EQ(s->end(), Position(10, 0));
    s->dragExtend(Position(1, 0));
    EXPECT_EQ(s->start(), Position(0, 0));
    EXPECT_EQ(s->end(), Position(10, 0));
    // The range is worked out from the clicked word, not from the last drag: returning to column 5
    // drops foo again, and column 12 then adds qux up to 14.
    s->dragExtend(Position(5, 0));
    EXPECT_EQ(s->start(), Position(4, 0));
    EXPECT_EQ(s->end(), Position(10, 0));
    s->dragExtend(Position(12, 0));
    EXPECT_EQ(s->start(), Position(4, 0));
    EXPECT_EQ(s->end(), Position(14, 0));
}

TEST_F(Selection, ShiftClickBeforeStartSwapsAnchor) {
    s->setSelection(Position(5, 2), Position(10, 2));
    // The click lies before the start, so the old end at column 10 becomes the fixed start and the
    // stored pair runs backwards.
    s->shiftExtend(Position(1, 2));
    EXPECT_EQ(s->start(), Position(10, 2));
    EXPECT_EQ(s->end(), Position(1, 2));
    s->shiftExtend(Position(0, 1));
    EXPECT_EQ(s->start(), Position(10, 2));

    s->select(3);
    // In row mode the column 7 is ignored: extending down ends at column 79 of row 5, extending up
    // at column 0 of row 1.
    s->shiftExtend(5, 7);
    EXPECT_EQ(s->end(), Position(79, 5));
    s->shiftExtend(1, 7);
    EXPECT_EQ(s->end(), Position(0, 1));
}

TEST_F(Selection, PivotExtendOrdersEnds) {
    s->setPivot(std::nullopt);
    s->pivotExtend(Position(3, 3));
    EXPECT_FALSE(s->active());
    s->setPivot(Position(5, 5));
    s->pivotExtend(Position(1, 2));
    EXPECT_EQ(s->start(), Position(1, 2));
    EXPECT_EQ(s->end(), Position(5, 5));
    s->pivotExtend(Position(5, 5));
    EXPECT_FALSE(s->hasSelectionRange());
    EXPECT_TRUE(s->active());
}

TEST_F(Selection, SelectedTextIgnoresOrder) {
    row(0, "hello world");
    row(1, "second");
    s->setSelection(Position(6, 0), Position(3, 1));
    std::string forward = s->getSelectedText();
    EXPECT_EQ(forward, "world\nsec");
    s->setSelection(Position(3, 1), Position(6, 0));
    EXPECT_EQ(s->getSelectedText(), forward);
    s->setSelection(Position(2, 0), Position(2, 0));
    EXPECT_EQ(s->getSelectedText(), "");
}

TEST_F(Selection, FollowsRegionScrollThroughTheByteStream) {
    // The scroll moves rows 11 to 20 up by one and drops row 10. A selection wholly inside moves
    // along, one outside stays, and one that contains the dropped row or crosses the region's top
    // edge is cancelled.
    struct Case { int64_t startRow, endRow; bool active; int64_t newStart, newEnd; } cases[] = {
        {12, 14, true, 11, 13}, {10, 12, false, 0, 0}, {5, 8, true, 5, 8}, {8, 12, false, 0, 0},
    };
    for (const Case& c : cases) {
        resize(40, 25);
        feed("\x1b[11;21r");   // rows 10..20
        range(c.startRow, c.endRow);
        feed("\x1b[21;1H\n");  // line feed at the bottom margin
        EXPECT_EQ(s->active(), c.active) << c.startRow;
        if (c.active) {
            EXPECT_EQ(s->start().row, c.newStart);
            EXPECT_EQ(s->end().row, c.newEnd);
        } else {
            EXPECT_EQ(s->selectionMode, SelectionService::SelectionMode::character);
        }
    }
}

TEST_F(Selection, FollowsScrollDownAndLineInsertion) {
    resize(40, 25);
    feed("\x1b[11;21r");
    // The steps below build on each other: down two takes row 12 to 14, the row deleted above it
    // gives 13, and the reverse index brings it back to 14.
    range(12, 14);
    feed("\x1b[2T");  // SD 2
    EXPECT_EQ(s->start().row, 14);
    EXPECT_EQ(s->end().row, 16);
    feed("\x1b[13;1H\x1b[M");  // DL at row 12
    EXPECT_EQ(s->start().row, 13);
    EXPECT_EQ(s->end().row, 15);
    feed("\x1b[11;1H\x1bM");  // reverse index at the top margin
    EXPECT_EQ(s->start().row, 14);
    EXPECT_TRUE(s->active());
}

TEST_F(Selection, ColumnRestrictedScrollCancelsOverlap) {
    resize(40, 25);
    feed("\x1b[?69h\x1b[1;6s");  // margins on, columns 0..5
    // Rows 3 to 5 miss the first region, rows 7 to 9, but share row 5 with the second, and a
    // scroll limited to some columns cancels instead of moving.
    range(3, 5);
    feed("\x1b[8;10r\x1b[1S");  // rows 7..9
    EXPECT_TRUE(s->active());
    feed("\x1b[6;10r\x1b[1S");  // rows 5..9
    EXPECT_FALSE(s->active());

    // The region now covers the whole height but just columns 0 to 5, so columns 10 to 20 are
    // untouched, while a start at column 3 overlaps.
    s->setSelection(Position(10, 2), Position(20, 2));
    feed("\x1b[1;25r\x1b[1S");
    EXPECT_TRUE(s->active());
    s->setSelection(Position(3, 2), Position(20, 2));
    feed("\x1b[1S");
    EXPECT_FALSE(s->active());
}

TEST_F(Selection, DebugDescription) {
    s->setSelection(Position(0, 4), Position(5, 4));
    s->setPivot(std::nullopt);
    EXPECT_EQ(s->debugDescription(),
              "[Selection (active=true, start=col=0 row=4 end=col=5 row=4 hasSR=true pivot=nil]");
}

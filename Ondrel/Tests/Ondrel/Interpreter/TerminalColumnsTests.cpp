// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;

namespace {

// A 10 x 4 screen whose rows read 0123456789, abcdefghij, ABCDEFGHIJ, klmnopqrst.
struct Screen {
    TerminalFixture f{optionsWithSize(10, 4)};
    // t and b refer into f, so f has to be declared first.
    Terminal& t = *f.terminal;
    Buffer& b = t.getBuffer();
    Screen() {
        const char* text[] = {"0123456789", "abcdefghij", "ABCDEFGHIJ", "klmnopqrst"};
        for (int y = 0; y < 4; y++) {
            // Ten characters fill a row and leave the cursor in the pending-wrap column, so the
            // cursor is placed by hand for each row.
            b.setY(y);
            b.setX(0);
            t.feed(std::string_view(text[y]));
        }
        b.setX(0);
        b.setY(0);
    }
    // x may be 10, one past the last column, which stands for a pending wrap.
    void at(int64_t x, int64_t y) {
        b.setX(x);
        b.setY(y);
    }
    // Blanks at the right end do not show, so a row that has lost two cells reads as eight
    // characters.
    std::string row(int64_t y) { return rowText(t, y); }
    // y counts from the top of the screen; yBase turns it into an index into lines, which also
    // holds the history.
    const CharData& cell(int64_t x, int64_t y) { return (*b.lines()[b.yBase() + y])[x]; }
};

}  // namespace

TEST(TerminalColumns, BackIndexMovesOrScrollsTheRegionRight) {
    Screen s;
    s.at(5, 1);
    // The literal is split because \x1b6 would be read as a single hex escape.
    s.t.feed(std::string_view("\x1b" "6"));
    EXPECT_EQ(s.b.x(), 4);
    // At the left edge the cursor cannot move back, so rows 1 and 2 shift right instead: a blank
    // enters at column 0 and j drops off the end.
    s.at(0, 1);
    s.b.setScrollTop(1);
    s.b.setScrollBottom(2);
    s.t.feed(std::string_view("\x1b" "6"));
    EXPECT_EQ(s.b.x(), 0);
    EXPECT_EQ(s.row(0), "0123456789");
    EXPECT_EQ(s.row(1), " abcdefghi");
    EXPECT_EQ(s.row(2), " ABCDEFGHI");
    EXPECT_EQ(s.row(3), "klmnopqrst");
    EXPECT_TRUE(s.cell(0, 1).attribute == Attribute{});
}

TEST(TerminalColumns, ForwardIndexAtTheRightMarginScrollsLeftWithTheEraseBackground) {
    Screen s;
    s.t.curAttr.bg = Attribute::Color::trueColor(1, 2, 3);
    s.t.curAttr.fg = Attribute::Color::trueColor(9, 9, 9);
    s.t.setMarginMode(true);
    s.b.setMarginLeft(2);
    s.b.setMarginRight(6);
    s.at(6, 0);
    s.t.feed(std::string_view("\x1b" "9"));
    // Only columns 2 to 6 shift: 23456 becomes 3456 and a blank, with 01 and 789 left in place. No
    // scroll region is set, so all four rows change.
    EXPECT_EQ(s.row(0), "013456 789");
    EXPECT_EQ(s.row(3), "klnopq rst");
    EXPECT_TRUE(s.cell(6, 0).attribute.bg == s.t.curAttr.bg);
    // The new blank takes the background of the current attribute but not its foreground.
    EXPECT_TRUE(s.cell(6, 0).attribute.fg == Attribute::Color::defaultColor());
    // Elsewhere the cursor moves one column, and not at all from the pending-wrap column.
    s.at(3, 0);
    s.t.feed(std::string_view("\x1b" "9"));
    EXPECT_EQ(s.b.x(), 4);
    s.t.setMarginMode(false);
    s.b.setMarginLeft(0);
    s.b.setMarginRight(9);
    s.at(10, 0);
    s.t.feed(std::string_view("\x1b" "9"));
    EXPECT_EQ(s.b.x(), 10);
    // Still shifted just once, so neither of the last two calls scrolled.
    EXPECT_EQ(s.row(1), "abdefg hij");
}

TEST(TerminalColumns, IndexOutsideTheRegionChangesNothing) {
    Screen s;
    s.b.setScrollTop(1);
    s.b.setScrollBottom(2);
    // Column 0 would scroll if the row were inside the region; row 3 lies below it. Row 0 with
    // column 9 tests the same above it.
    s.at(0, 3);
    s.t.feed(std::string_view("\x1b" "6"));
    s.at(9, 0);
    s.t.feed(std::string_view("\x1b" "9"));
    EXPECT_EQ(s.row(1), "abcdefghij");
    EXPECT_EQ(s.row(2), "ABCDEFGHIJ");
}

TEST(TerminalColumns, InsertColumns) {
    Screen s;
    s.b.setScrollTop(0);
    s.b.setScrollBottom(2);
    s.at(5, 3);  // the cursor row may lie outside the region
    // Marks the row as wrapped so that the check below can see the insert clear the flag.
    s.b.lines()[s.b.yBase() + 1]->setIsWrapped(true);
    s.t.feed(std::string_view("\x1b[2'}"));
    // Two blanks go in at column 5, and 89 is pushed off the right end.
    EXPECT_EQ(s.row(0), "01234  567");
    EXPECT_EQ(s.row(1), "abcde  fgh");
    EXPECT_EQ(s.row(2), "ABCDE  FGH");
    EXPECT_EQ(s.row(3), "klmnopqrst");
    EXPECT_FALSE(s.b.lines()[s.b.yBase() + 1]->isWrapped());
    s.at(8, 0);
    // The count is limited to the columns left: from column 8 only two can be blanked, so 67 goes
    // and 5 stays.
    s.t.feed(std::string_view("\x1b[100'}"));
    EXPECT_EQ(s.row(0), "01234  5");
    // The pending-wrap column inserts nothing.
    s.at(10, 1);
    s.t.feed(std::string_view("\x1b['}"));
    EXPECT_EQ(s.row(1), "abcde  f");
}

TEST(TerminalColumns, DeleteColumns) {
    Screen s;
    s.at(7, 0);
    s.t.feed(std::string_view("\x1b[2'~"));
    // Columns 7 and 8 are removed and 9 moves into column 7, in every row and not just the
    // cursor's.
    EXPECT_EQ(s.row(0), "01234569");
    EXPECT_EQ(s.row(3), "klmnopqt");
    s.at(2, 1);
    s.t.feed(std::string_view("\x1b[100'~"));
    EXPECT_EQ(s.row(1), "ab");
    // The pending-wrap column and the form without its intermediate delete nothing.
    s.at(10, 2);
    s.t.feed(std::string_view("\x1b['~"));
    s.at(0, 2);
    s.t.feed(std::string_view("\x1b[2~"));
    EXPECT_EQ(s.row(2), "AB");
}

TEST(TerminalColumns, DeleteColumnsNeedsTheCursorInsideTheRegionAndMargins) {
    Screen s;
    s.b.setScrollTop(1);
    s.b.setScrollBottom(2);
    // Row 0 is above the region, so the delete must leave rows 1 and 2 alone.
    s.at(0, 0);
    s.t.feed(std::string_view("\x1b['~"));
    EXPECT_EQ(s.row(1), "abcdefghij");
    s.t.setMarginMode(true);
    s.b.setMarginLeft(3);
    s.b.setMarginRight(6);
    // This row is inside the region, but column 1 is left of the margin at 3.
    s.at(1, 1);
    s.t.feed(std::string_view("\x1b['~"));
    EXPECT_EQ(s.row(1), "abcdefghij");
    s.at(3, 1);
    s.t.feed(std::string_view("\x1b['~"));
    // With no count one column goes: d leaves, efg moves left, and the blank enters at the right
    // margin, so hij keeps its place.
    EXPECT_EQ(s.row(1), "abcefg hij");
    EXPECT_EQ(s.row(2), "ABCEFG HIJ");
}

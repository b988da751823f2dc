// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;

namespace {

// Runs erase, insert, delete, repeat and alignment sequences on small terminals and compares the
// rows, cells, wrap flags and line modes left behind. Rows of digits serve as the starting text
// because each digit gives its original column modulo ten, which makes a shifted cell visible.
// Sequences count rows and columns from 1, while the checks on lines and cursor count from 0.
const std::string digits = "0123456789";

// A 20-column row "01234567890123456789" on row 0, then the sequence; returns row 0.
std::string afterOnRow(const std::string& sequence) {
    TerminalFixture f(optionsWithSize(20, 3));
    // Twenty digits fill the row and leave a wrap pending; the move home ends that state before
    // the tested sequence runs.
    f.terminal->feed(std::string_view(digits + digits + "\x1b[1;1H" + sequence));
    return rowText(*f.terminal, 0);
}

}  // namespace

// With the cursor on index 5, inserting three blanks pushes 5 onwards to the right, and the last
// three digits fall off the 20-column row. Counts stop at the row's end: ECH 5 at column 19 clears
// two cells. Inside margins 6-10, DCH 5 at column 8 has only three cells to remove, so 789 becomes
// three blanks and the digits from column 11 stay. Blanks at the end of a row do not appear in the
// expected text.
TEST(TerminalEditing, CharacterEditsOnOneRow) {
    struct Case {
        const char* sequence;
        const char* row;
    } cases[] = {
        {"\x1b[1;6H\x1b[3@", "01234   567890123456"},
        {"\x1b[1;6H\x1b[@", "01234 56789012345678"},
        {"\x1b[1;6H\x1b[3P", "01234890123456789"},
        {"\x1b[1;15H\x1b[100P", "01234567890123"},
        {"\x1b[1;19H\x1b[5X", "012345678901234567"},
        {"\x1b[1;3H\x1b[2X", "01  4567890123456789"},
        {"\x1b[1;6H\x1b[K", "01234"},
        {"\x1b[1;6H\x1b[?0K", "01234"},
        {"\x1b[1;1H\x1b[1K", " 1234567890123456789"},
        {"\x1b[1;6H\x1b[1K", "      67890123456789"},
        {"\x1b[1;6H\x1b[2K", ""},
        {"\x1b[1;6H\x1b[5K", "01234567890123456789"},
        // Margins 6-10: ICH and DCH move only the cells inside them.
        {"\x1b[?69h\x1b[6;10s\x1b[1;8H\x1b[2@", "0123456  70123456789"},
        {"\x1b[?69h\x1b[6;10s\x1b[1;8H\x1b[5P", "0123456   0123456789"},
        {"\x1b[?69h\x1b[6;10s\x1b[1;2H\x1b[2@", "01234567890123456789"},
        {"\x1b[?69h\x1b[6;10s\x1b[1;2H\x1b[2P", "01234567890123456789"},
        {"\x1b[?69h\x1b[6;10s\x1b[1;2H\x1b[3X", "0   4567890123456789"},  // ECH ignores margins
    };
    // Every case gets its own terminal through afterOnRow, so margins set by one cannot leak into
    // the next. PrintToString keeps ESC readable in a failure message.
    for (const auto& c : cases) EXPECT_EQ(afterOnRow(c.sequence), c.row) << testing::PrintToString(c.sequence);
}

TEST(TerminalEditing, PendingWrapPositionBlocksInsertAndDelete) {
    TerminalFixture f(optionsWithSize(10, 3));
    Terminal& t = *f.terminal;
    // Ten characters in ten columns leave the wrap pending. Acting on the last column here would
    // blank the 9.
    t.feed(std::string_view("0123456789\x1b[3@\x1b[3P"));
    EXPECT_EQ(rowText(t, 0), "0123456789");
}

TEST(TerminalEditing, ErasedCellsTakeOnlyTheBackground) {
    TerminalFixture f(optionsWithSize(10, 3));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("abcdef\x1b[1;31;44m\x1b[1;3H\x1b[K"));
    // Index 5 held the f, written with default attributes. After the erase it has blue from the
    // current background, but neither the red nor the bold.
    const CharData& cell = (*t.getLine(0))[5];
    EXPECT_EQ(cell.code, 0);
    EXPECT_EQ(cell.attribute.bg, Attribute::Color::ansi256(4));
    EXPECT_EQ(cell.attribute.fg, Attribute::Color::defaultColor());
    EXPECT_TRUE(cell.attribute.style.isEmpty());
}

TEST(TerminalEditing, EraseInDisplay) {
    TerminalFixture f(optionsWithSize(5, 4));
    Terminal& t = *f.terminal;
    // Eighteen characters fill three rows of five and put three on the last, so nothing scrolls
    // and rows 1 to 3 are wrapped. Printing over the old text also restores the wrap flags that an
    // earlier erase removed.
    auto fill = [&] { t.feed(std::string_view("\x1b[Haaaaabbbbbcccccddd")); };
    fill();
    ASSERT_TRUE(t.getLine(1)->isWrapped());
    t.feed(std::string_view("\x1b[2;3H\x1b[J"));
    EXPECT_EQ(rowText(t, 0), "aaaaa");
    EXPECT_EQ(rowText(t, 1), "bb");
    EXPECT_EQ(rowText(t, 2), "");
    EXPECT_TRUE(t.getLine(1)->isWrapped());  // erased from column 2: keeps the wrap
    fill();
    // Erasing from column 0 takes the whole row, so it no longer continues row 0.
    t.feed(std::string_view("\x1b[2;1H\x1b[0J"));
    EXPECT_FALSE(t.getLine(1)->isWrapped());

    fill();
    t.feed(std::string_view("\x1b[2;5H\x1b[1J"));  // from the last column: the next row starts a paragraph
    EXPECT_EQ(rowText(t, 0), "");
    EXPECT_EQ(rowText(t, 1), "");
    EXPECT_EQ(rowText(t, 2), "ccccc");
    EXPECT_FALSE(t.getLine(2)->isWrapped());

    fill();
    t.feed(std::string_view("\x1b[3;2H\x1b[?2J"));
    for (int r = 0; r < 4; r++) EXPECT_EQ(rowText(t, r), "");
    // Erasing everything leaves the cursor where CUP put it.
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{1}, int64_t{2}));
    t.feed(std::string_view("\x1b[7J"));
}

TEST(TerminalEditing, EraseSavedLinesKeepsTheScreen) {
    TerminalFixture f(optionsWithSize(10, 24));
    Terminal& t = *f.terminal;
    for (int i = 0; i < 600; i++) t.feed(std::string_view("x\r\n"));
    t.feed(std::string_view("last"));
    Buffer& b = t.getBuffer();
    // 600 line feeds make 601 rows, but only the 24 on screen and 500 of history are kept.
    ASSERT_EQ(b.lines().count(), 524);
    // Scrolls the view back ten rows. The position, 490, would lie far outside the 24 rows left
    // after the erase, so yDisp has to return to 0 with yBase.
    b.setYDisp(b.yBase() - 10);
    t.feed(std::string_view("\x1b[3J"));
    EXPECT_EQ(b.lines().count(), 24);
    EXPECT_EQ(b.yBase(), 0);
    EXPECT_EQ(b.yDisp(), 0);
    EXPECT_EQ(b.linesTop, 0);
    EXPECT_EQ(rowText(t, 23), "last");
    t.feed(std::string_view("\x1b[3J"));  // nothing left to drop
    EXPECT_EQ(b.lines().count(), 24);
}

TEST(TerminalEditing, RepeatCopiesThePrecedingCellWithItsOwnAttribute) {
    TerminalFixture f(optionsWithSize(10, 3));
    Terminal& t = *f.terminal;
    // The copies take the red of the cell they repeat, although blue is current by then.
    t.feed(std::string_view("\x1b[31ma\x1b[34m\x1b[3b"));
    EXPECT_EQ(rowText(t, 0), "aaaa");
    EXPECT_EQ((*t.getLine(0))[3].attribute.fg, Attribute::Color::ansi256(1));
    // The source is the cell left of the cursor, not the last printed character. Column 0 has
    // none, so two blank columns pass before the z.
    t.feed(std::string_view("\x1b[2;1H\x1b[2bz"));
    EXPECT_EQ(rowText(t, 1), "  z");
    // One q and twelve repeats are thirteen cells: ten fill the last row, the wrap scrolls the
    // screen up by one, and three land on the new last row.
    t.feed(std::string_view("\x1b[3;1Hq\x1b[12b"));  // wraps and scrolls like printed text
    EXPECT_EQ(rowText(t, 1), "qqqqqqqqqq");
    EXPECT_EQ(rowText(t, 2), "qqq");
}

TEST(TerminalEditing, AlignmentPatternAndLineSizes) {
    TerminalFixture f(optionsWithSize(6, 8));
    Terminal& t = *f.terminal;
    // With origin mode on, setting the region homes the cursor to its top, row 5. The pattern
    // ignores the region and fills all eight rows, and the cursor ends on row 5, which the
    // line-size sequences below then change.
    t.feed(std::string_view("\x1b[?6h\x1b[6;8r\x1b#8"));
    for (int r = 0; r < 8; r++) EXPECT_EQ(rowText(t, r), "EEEEEE") << r;
    EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{0}, int64_t{5}));
    t.feed(std::string_view("\x1b#6"));
    EXPECT_EQ(t.getLine(5)->renderMode(), BufferLine::RenderLineMode::doubleWidth);
    EXPECT_EQ(t.getLine(4)->renderMode(), BufferLine::RenderLineMode::single);
    t.feed(std::string_view("\x1b#3"));
    EXPECT_EQ(t.getLine(5)->renderMode(), BufferLine::RenderLineMode::doubledTop);
    t.feed(std::string_view("\x1b#4"));
    EXPECT_EQ(t.getLine(5)->renderMode(), BufferLine::RenderLineMode::doubledDown);
    t.feed(std::string_view("\x1b#5"));
    EXPECT_EQ(t.getLine(5)->renderMode(), BufferLine::RenderLineMode::single);
}

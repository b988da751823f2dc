// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;

namespace {

struct LineFeedCounter : OndrelTest::RecordingTerminalDelegate {
    int linefeeds = 0;
    std::vector<int64_t> scrolledTo;
    void linefeed(Terminal&) override { linefeeds++; }
    void scrolled(Terminal&, int64_t yDisp) override { scrolledTo.push_back(yDisp); }
};

struct Fixture {
    explicit Fixture(int64_t cols = 10, int64_t rows = 6) {
        delegate = std::make_shared<LineFeedCounter>();
        terminal = std::make_unique<Terminal>(delegate, optionsWithSize(cols, rows));
    }
    void feed(std::string_view text) { terminal->feed(text); }
    std::string row(int64_t r) { return rowText(*terminal, r); }
    std::pair<int64_t, int64_t> cursor() { return terminal->getCursorLocation(); }
    // Writes "r0".."rN" on every screen row, leaving the cursor home.
    void numberRows() {
        for (int64_t r = 0; r < terminal->rows; r++) {
            feed("\x1b[" + std::to_string(r + 1) + ";1Hr" + std::to_string(r));
        }
        feed("\x1b[H");
    }
    // Declared before the terminal, so it is destroyed after it and callbacks have a live target
    // to the end.
    std::shared_ptr<LineFeedCounter> delegate;
    std::unique_ptr<Terminal> terminal;
};

}  // namespace

TEST(TerminalScrolling, TextOverManyLinesScrollsIntoTheHistory) {
    Fixture f(10, 4);
    // With 4 rows, the first three line feeds bring the cursor to the bottom row and the other
    // three scroll, which puts line0 to line2 into the history and yBase at 3.
    for (int i = 0; i < 6; i++) f.feed("line" + std::to_string(i) + "\r\n");
    EXPECT_EQ(f.row(0), "line3");
    EXPECT_EQ(f.row(2), "line5");
    EXPECT_EQ(f.cursor(), std::make_pair(int64_t{0}, int64_t{3}));
    Buffer& b = f.terminal->getBuffer();
    EXPECT_EQ(b.yBase(), 3);
    EXPECT_EQ(b.yDisp(), 3);
    EXPECT_EQ(b.lines()[0]->debugDescription().substr(0, 5), "line0");
    EXPECT_EQ(f.delegate->linefeeds, 6);
    EXPECT_EQ(f.delegate->scrolledTo.back(), 3);
}

TEST(TerminalScrolling, FullRingRecyclesAndCountsTrimmedLines) {
    Fixture f(10, 5);
    Buffer& b = f.terminal->getBuffer();
    f.feed("\x1b[5;1H");
    // The cursor starts on the bottom row, so each line feed scrolls. The first 500 fill the
    // history; the remaining 100 recycle the oldest line, and linesTop counts those.
    for (int i = 0; i < 600; i++) f.feed(std::string_view("\n"));
    EXPECT_EQ(b.lines().count(), 5 + 500);
    EXPECT_EQ(b.yBase(), 500);
    EXPECT_EQ(b.linesTop, 100);

    // While the user looks at history, the view keeps showing the same text.
    f.terminal->userScrolling = true;
    b.setYDisp(200);
    f.feed(std::string_view("\n\n"));
    // Two more lines were trimmed from the front, so the same text now sits two rows earlier, 200
    // - 2 = 198, while yBase stays at its limit.
    EXPECT_EQ(b.yDisp(), 198);
    EXPECT_EQ(b.yBase(), 500);
}

TEST(TerminalScrolling, AlternateScreenScrollsWithoutHistory) {
    Fixture f(80, 25);
    // A line feed alone keeps the column, so a, b and c step to the right. The two line feeds
    // scroll the screen twice, which moves a from row 24 to row 22.
    f.feed("\x1b[?1049h\x1b[25;1Ha\nb\nc");
    Buffer& alt = f.terminal->getBuffer();
    EXPECT_TRUE(f.terminal->isCurrentBufferAlternate());
    EXPECT_EQ(alt.yBase(), 0);
    EXPECT_EQ(alt.linesTop, 0);
    EXPECT_EQ(alt.lines().count(), 25);
    EXPECT_EQ(f.row(22), "a");
    EXPECT_EQ(f.row(23), " b");
    EXPECT_EQ(f.row(24), "  c");
}

TEST(TerminalScrolling, RegionScrollsOnlyItsRows) {
    Fixture f(10, 8);
    f.numberRows();
    f.feed("\x1b[3;5r\x1b[5;1H\n");  // region rows 2..4, cursor on its bottom
    EXPECT_EQ(f.row(0), "r0");
    EXPECT_EQ(f.row(1), "r1");
    EXPECT_EQ(f.row(2), "r3");
    EXPECT_EQ(f.row(3), "r4");
    EXPECT_EQ(f.row(4), "");
    EXPECT_EQ(f.row(5), "r5");
    // The region does not start at row 0, so r2 is dropped instead of going to the history.
    EXPECT_EQ(f.terminal->getBuffer().yBase(), 0);
}

TEST(TerminalScrolling, RegionFromTheTopSendsItsFirstLineToHistory) {
    Fixture f(10, 6);
    f.numberRows();
    f.feed("\x1b[1;3r\x1b[3;1H\n");
    Buffer& b = f.terminal->getBuffer();
    // Here the region starts at row 0, so r0 is kept and yBase grows. The rows below the region
    // must still appear in place although the screen's start has moved by one line.
    EXPECT_EQ(b.yBase(), 1);
    EXPECT_EQ(b.lines()[0]->debugDescription().substr(0, 2), "r0");
    EXPECT_EQ(f.row(0), "r1");
    EXPECT_EQ(f.row(1), "r2");
    EXPECT_EQ(f.row(2), "");
    for (int r = 3; r < 6; r++) EXPECT_EQ(f.row(r), "r" + std::to_string(r));
}

TEST(TerminalScrolling, IndexAndNextLineBelowTheRegionDoNotScrollIt) {
    Fixture f(10, 8);
    f.numberRows();
    // The literals are split before D and E because these are hex digits and would be read as part
    // of the escape.
    f.feed("\x1b[2;4r\x1b[6;3H\x1b" "D");
    EXPECT_EQ(f.cursor(), std::make_pair(int64_t{2}, int64_t{6}));
    f.feed("\x1b" "E");
    EXPECT_EQ(f.cursor(), std::make_pair(int64_t{0}, int64_t{7}));
    f.feed("\x1b" "D\x1b" "E\n");  // on the last row nothing moves
    EXPECT_EQ(f.cursor(), std::make_pair(int64_t{0}, int64_t{7}));
    for (int r = 0; r < 8; r++) EXPECT_EQ(f.row(r), "r" + std::to_string(r)) << r;
    // At the region's bottom IND scrolls it.
    f.feed("\x1b[4;1H\x1b" "D");
    EXPECT_EQ(f.row(1), "r2");
    EXPECT_EQ(f.row(3), "");
}

TEST(TerminalScrolling, ReverseIndexAtTheTopInsertsABlankLineWithTheBackground) {
    Fixture f(10, 5);
    f.numberRows();
    // r3 is pushed out at the region's bottom. The blank line takes the background in force,
    // colour 4 from the sequence 44.
    f.feed("\x1b[2;4r\x1b[2;1H\x1b[44m\x1bM");
    EXPECT_EQ(f.row(1), "");
    EXPECT_EQ(f.row(2), "r1");
    EXPECT_EQ(f.row(3), "r2");
    EXPECT_EQ(f.row(4), "r4");
    EXPECT_EQ(f.terminal->getBuffer().lines()[1]->operator[](0).attribute.bg, Attribute::Color::ansi256(4));
    // Above the region RI moves up and stops at row 0.
    f.feed("\x1b[1;1H\x1bM");
    EXPECT_EQ(f.cursor(), std::make_pair(int64_t{0}, int64_t{0}));
}

TEST(TerminalScrolling, InsertAndDeleteLinesInsideTheRegion) {
    Fixture f(30, 12);
    f.numberRows();
    // Rows 7 and 8 become blank, r7 and r8 move down to 9 and 10, and r9 and r10 leave the region
    // and are lost. The deletion below therefore brings back r7 and r8 but ends in blank rows.
    f.feed("\x1b[6;11r\x1b[8;1H\x1b[2L");  // region 5..10, cursor row 7
    EXPECT_EQ(f.row(5), "r5");
    EXPECT_EQ(f.row(6), "r6");
    EXPECT_EQ(f.row(7), "");
    EXPECT_EQ(f.row(8), "");
    EXPECT_EQ(f.row(9), "r7");
    EXPECT_EQ(f.row(10), "r8");
    EXPECT_EQ(f.row(11), "r11");
    f.feed("\x1b[8;1H\x1b[2M");
    EXPECT_EQ(f.row(7), "r7");
    EXPECT_EQ(f.row(8), "r8");
    EXPECT_EQ(f.row(9), "");
    EXPECT_EQ(f.row(10), "");
    // Outside the region nothing happens.
    f.feed("\x1b[2;1H\x1b[L\x1b[M");
    EXPECT_EQ(f.row(1), "r1");
    EXPECT_EQ(f.row(2), "r2");
}

TEST(TerminalScrolling, MarginsRestrictLineMovesToTheirColumns) {
    Fixture f(30, 12);
    for (int r = 0; r < 12; r++) {
        f.feed("\x1b[" + std::to_string(r + 1) + ";1H" + std::string(30, static_cast<char>('a' + r)));
    }
    // Counted from 0, the box is columns 10 to 20 and rows 5 to 10. Inserting two lines at row 7
    // moves the h cells to row 9 within those columns, while the j cells outside them stay where
    // they are.
    f.feed("\x1b[?69h\x1b[11;21s\x1b[6;11r\x1b[8;15H\x1b[2L");
    std::string row7 = f.row(7);
    EXPECT_EQ(row7.substr(0, 10), std::string(10, 'h'));
    EXPECT_EQ(row7.substr(10, 11), std::string(11, ' '));
    EXPECT_EQ(row7.substr(21), std::string(9, 'h'));
    EXPECT_EQ(f.row(9).substr(10, 11), std::string(11, 'h'));
    EXPECT_EQ(f.row(9).substr(0, 10), std::string(10, 'j'));
    EXPECT_EQ(f.row(6), std::string(30, 'g'));
    // SU with margins fills with the default attribute, not the current background.
    f.feed("\x1b[41m\x1b[3S");
    const BufferLineRef& bottom = f.terminal->getBuffer().lines()[10];
    EXPECT_EQ((*bottom)[15].attribute, Attribute{});
    EXPECT_EQ(f.row(10).substr(0, 10), std::string(10, 'k'));
}

TEST(TerminalScrolling, ScrollUpAndDownMoveTheRegionWithoutHistory) {
    Fixture f(10, 6);
    f.numberRows();
    f.feed("\x1b[2S");
    EXPECT_EQ(f.row(0), "r2");
    EXPECT_EQ(f.row(3), "r5");
    EXPECT_EQ(f.row(4), "");
    // The lines pushed off by SU are dropped even though the region is the whole screen; a line
    // feed on the bottom row would have saved them.
    EXPECT_EQ(f.terminal->getBuffer().yBase(), 0);
    f.feed("\x1b[?2S");  // a private marker still scrolls up
    EXPECT_EQ(f.row(0), "r4");
    f.feed("\x1b[3T");
    EXPECT_EQ(f.row(0), "");
    EXPECT_EQ(f.row(3), "r4");
}

TEST(TerminalScrolling, ScrollDownEndsTheParagraphBelowTheRegion) {
    Fixture f(5, 6);
    f.feed("\x1b[4;1Habcdefgh");  // row 3 wraps into row 4
    ASSERT_TRUE(f.terminal->getBuffer().lines()[4]->isWrapped());
    f.feed("\x1b[1;4r\x1b[T");
    // The row that held abcde was scrolled out of the region. Left wrapped, row 4 would claim to
    // continue a line that no longer stands above it.
    EXPECT_FALSE(f.terminal->getBuffer().lines()[4]->isWrapped());
}

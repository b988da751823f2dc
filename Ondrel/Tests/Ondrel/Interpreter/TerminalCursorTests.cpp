// Test labels: ondrel
#include <gtest/gtest.h>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;

namespace {

std::pair<int64_t, int64_t> at(int64_t x, int64_t y) { return {x, y}; }

}  // namespace

// Each case starts from a fresh 80x24 terminal, feeds its setup and its sequence, and checks the cursor.
TEST(TerminalCursor, MovementTable) {
    struct Case {
        const char* input;
        std::pair<int64_t, int64_t> cursor;
    } cases[] = {
        {"\x1b[10;10H\x1b[A", at(9, 8)},
        {"\x1b[10;10H\x1b[0A", at(9, 8)},
        {"\x1b[10;10H\x1b[1A", at(9, 8)},
        {"\x1b[5;20r\x1b[10;1H\x1b[50A", at(0, 4)},    // stops at the region's top
        {"\x1b[5;20r\x1b[3;1H\x1b[50A", at(0, 0)},     // above the region it goes on to row 0
        {"\x1b[5;20r\x1b[10;1H\x1b[50B", at(0, 19)},
        {"\x1b[5;20r\x1b[22;1H\x1b[50B", at(0, 23)},
        {"\x1b[1;80Hx\x1b[B", at(79, 1)},              // pending wrap leaves the last column
        {"\x1b[1;80Hx\x1b[e", at(79, 1)},
        {"\x1b[1;80Hx\x1b[C", at(79, 0)},
        {"\x1b[1;80Hx\x1b[D", at(78, 0)},             // CUB counts from the cell written last, as xterm
        {"\x1b[1;79Hab\x1b[3D", at(76, 0)},
        {"\x1b[?69h\x1b[5;9s\x1b[1;5Habcde\x1b[D", at(7, 0)},    // the same at the right margin
        {"\x1b[?69h\x1b[5;9s\x1b[1;5Habcde\x1b[5C", at(8, 0)},   // CUF stays inside the margins
        {"\x1b[?69h\x1b[5;9s\x1b[1;5Habcde\x1b[Bx", at(9, 1)},   // CUD: x lands on the margin column
        {"\x1b[?69h\x1b[5;9s\x1b[1;10H\x1b[D", at(8, 0)},        // placed right of the margin: no wrap pending
        {"\x1b[3;5H\x1b[2E", at(0, 4)},
        {"\x1b[3;5H\x1b[2F", at(0, 0)},
        {"\x1b[5H", at(0, 4)},                         // one parameter: column 1
        {"\x1b[200;200H", at(79, 23)},
        {"\x1b[?6h\x1b[5;10r\x1b[20;3H", at(2, 9)},    // origin mode stops CUP at the region's bottom
        {"\x1b[?6h\x1b[5;10r\x1b[20;3f", at(2, 23)},   // HVP only at the screen's last row
        {"\x1b[?6h\x1b[6;10r\x1b[1d", at(0, 0)},       // VPA ignores origin mode
        {"\x1b[?6h\x1b[6;10r\x1b[5`", at(4, 5)},
        {"\x1b[?6h\x1b[?69h\x1b[11;21s\x1b[200G", at(79, 0)},
        {"\x1b[?6h\x1b[?69h\x1b[11;21s\x1b[3G", at(12, 0)},
        {"\x1b[1;4H\x1b[5I", at(40, 0)},
        {"\x1b[1;75H\x1b[3I", at(79, 0)},
        {"\x1b[1;80Hx\t", at(79, 0)},
        {"\x1b[1;30H\x1b[2Z", at(16, 0)},
        {"\x1b[1;5H\x1b[Z", at(0, 0)},
        {"\x1b[1;5H\x1b[10a", at(14, 0)},
        {"\x1b[1;5H\x1b[100a", at(79, 0)},
        {"\x1b[?69h\x1b[11;21s\x1b[1;30H\x1b[100C", at(79, 0)},  // right of the margin: up to the edge
        {"\x1b[?69h\x1b[11;21s\x1b[1;15H\x1b[100C", at(20, 0)},
        {"\x1b[?69h\x1b[11;21s\x1b[1;5H\x1b[100D", at(0, 0)},
        {"\x1b[?69h\x1b[11;21s\x1b[1;15H\x1b[100D", at(10, 0)},
        {"\x1b[?69h\x1b[11;21s\x1b[?69l\x1b[3;30H\x1b[E", at(10, 3)},  // CNL goes to the margin value
    };
    for (const auto& c : cases) {
        TerminalFixture f(optionsWithSize(80, 24));
        f.terminal->feed(std::string_view(c.input));
        EXPECT_EQ(f.terminal->getCursorLocation(), c.cursor) << testing::PrintToString(std::string(c.input));
    }
}

TEST(TerminalCursor, TabClearRemovesStops) {
    TerminalFixture f(optionsWithSize(40, 3));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[1;9H\x1b[g\x1b[1;1H\t"));
    EXPECT_EQ(t.getCursorLocation().first, 16);
    t.feed(std::string_view("\x1b[2g\x1b[1;1H\t"));
    EXPECT_EQ(t.getCursorLocation().first, 16);
    t.feed(std::string_view("\x1b[3g\x1b[1;1H\t"));
    EXPECT_EQ(t.getCursorLocation().first, 39);
}

TEST(TerminalCursor, SaveAndRestoreKeepEachScreensOwnCursor) {
    TerminalFixture f(optionsWithSize(80, 24));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[5;7H\x1b[1;31m\x1b(0\x1b[?6h\x1b" "7"));
    t.feed(std::string_view("\x1b[H\x1b[0m\x1b(B\x1b[?6l"));
    t.feed(std::string_view("\x1b[?47h\x1b[3;3H\x1b" "8"));  // the alternate screen's own saved cursor
    EXPECT_EQ(t.getCursorLocation(), at(0, 0));
    t.feed(std::string_view("\x1b[?47l\x1b" "8"));
    EXPECT_EQ(t.getCursorLocation(), at(6, 4));
    EXPECT_TRUE(t.originMode);
    EXPECT_TRUE(t.curAttr.style.contains(CharacterStyle::bold));
    EXPECT_EQ(t.curAttr.fg, Attribute::Color::ansi256(1));
    EXPECT_NE(t.charset, nullptr);

    // CSI s and CSI u do the same; an intermediate does nothing.
    t.feed(std::string_view("\x1b[?6l\x1b[10;10H\x1b[s\x1b[1;1H\x1b[u"));
    EXPECT_EQ(t.getCursorLocation(), at(9, 9));
    t.feed(std::string_view("\x1b[2;2H\x1b['s\x1b[5;5H\x1b[u"));
    EXPECT_EQ(t.getCursorLocation(), at(9, 9));
}

TEST(TerminalCursor, RestoreClampsToAShrunkScreen) {
    TerminalFixture f(optionsWithSize(80, 24));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[20;70H\x1b" "7"));
    t.resizeBuffers(40, 10);
    t.cols = 40;
    t.rows = 10;
    t.feed(std::string_view("\x1b" "8"));
    EXPECT_LE(t.getCursorLocation().first, 39);
    EXPECT_LE(t.getCursorLocation().second, 9);
}

TEST(TerminalCursor, DirectionAndConformance) {
    TerminalFixture f(optionsWithSize(20, 4));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[3 S"));
    EXPECT_EQ(t.currentBidiState.fallbackDirection, BidiDirection::rightToLeft);
    EXPECT_EQ(t.getNormalBuffer().defaultBidiState.fallbackDirection, BidiDirection::rightToLeft);
    t.feed(std::string_view("\x1b[1 S"));
    EXPECT_EQ(t.currentBidiState.fallbackDirection, BidiDirection::rightToLeft);
    t.feed(std::string_view("\x1b[0 S"));
    EXPECT_EQ(t.currentBidiState.fallbackDirection, BidiDirection::leftToRight);
    t.feed(std::string_view("\x1b[2 k"));
    EXPECT_EQ(t.currentBidiState.fallbackDirection, BidiDirection::rightToLeft);
    t.feed(std::string_view("\x1b[0 k"));
    EXPECT_EQ(t.currentBidiState.fallbackDirection, t.options.initialBidiState.fallbackDirection);

    t.cc.send8bit = true;
    t.feed(std::string_view("\x1b[61;2\"p"));
    EXPECT_EQ(t.conformance, Terminal::TerminalConformance::vt100);
    EXPECT_FALSE(t.cc.send8bit);
    t.feed(std::string_view("\x1b[63;1\"p"));
    EXPECT_EQ(t.conformance, Terminal::TerminalConformance::vt300);
    EXPECT_FALSE(t.cc.send8bit);
    t.feed(std::string_view("\x1b[62;0\"p"));
    EXPECT_TRUE(t.cc.send8bit);
    t.feed(std::string_view("\x1b[64\"p"));
    EXPECT_EQ(t.conformance, Terminal::TerminalConformance::vt400);
    EXPECT_TRUE(t.cc.send8bit);
    t.feed(std::string_view("\x1b[65\"p"));
    EXPECT_EQ(t.conformance, Terminal::TerminalConformance::vt500);
}

TEST(TerminalCursor, LineFeedCarriageReturnAndBackspace) {
    TerminalFixture f(optionsWithSize(10, 4));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[1;10Hx\n"));  // pending wrap ends on the last column
    EXPECT_EQ(t.getCursorLocation(), at(9, 1));
    t.feed(std::string_view("\x1b[20h\x1b[4;5H\n"));  // last row, LNM: no move but back to column 0
    EXPECT_EQ(t.getCursorLocation(), at(0, 3));
    t.feed(std::string_view("\x1b[20l\x1b[?69h\x1b[3;8s\x1b[2;6H\r"));
    EXPECT_EQ(t.getCursorLocation(), at(2, 1));
    t.feed(std::string_view("\x1b[2;2H\r"));  // left of the margin: column 0
    EXPECT_EQ(t.getCursorLocation(), at(0, 1));
    t.feed(std::string_view("\x1b[2;2H\b"));  // outside the margin still moves left
    EXPECT_EQ(t.getCursorLocation(), at(0, 1));
    t.feed(std::string_view("\x1b[2;3H\b"));  // at the margin nothing moves
    EXPECT_EQ(t.getCursorLocation(), at(2, 1));
    t.feed(std::string_view("\x1b[?69l\x1b[2;4r\x1b[2;1H\b"));
    EXPECT_EQ(t.getCursorLocation(), at(0, 1));
    t.feed(std::string_view("\x1b[?45h\x1b[2;1H\b"));  // reverse wrap at the region's top left
    EXPECT_EQ(t.getCursorLocation(), at(9, 3));
    t.feed(std::string_view("\x1b[3;1H\b"));
    EXPECT_EQ(t.getCursorLocation(), at(9, 1));
    t.feed(std::string_view("\x1b[1;1H\b"));
    EXPECT_EQ(t.getCursorLocation(), at(0, 0));
}

TEST(TerminalCursor, ReverseWrapUnwrapsTheContinuationRow) {
    TerminalFixture f(optionsWithSize(5, 4));
    Terminal& t = *f.terminal;
    t.feed(std::string_view("\x1b[?45habcdefg"));
    ASSERT_TRUE(t.getLine(1)->isWrapped());
    t.feed(std::string_view("\x1b[2;1H\b"));
    EXPECT_FALSE(t.getLine(1)->isWrapped());
    EXPECT_EQ(t.getCursorLocation(), at(4, 0));
}

// Test labels: ondrel
// A wide character's two cells stay together: printing over one half, inserting or deleting characters in
// the middle of one, or erasing from one of its halves never leaves a lone half on the row (xterm blanks
// it). Also: text that wraps below the scroll region moves down like a line feed there, without scrolling
// the region.

#include <gtest/gtest.h>

#include <string>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::TerminalFixture;

namespace {

constexpr int kCols = 30;
constexpr int kRows = 10;

// The first `n` cells of a screen row: '.' for a blank, 'W' for a wide character, '_' for a trailing half,
// otherwise the ASCII character.
std::string shape(Terminal& terminal, int row, int n) {
    std::string text;
    Buffer& buffer = terminal.getBuffer();
    for (int col = 0; col < n; col++) {
        CharData cell = buffer.getChar(Position(col, row));
        if (cell.width == 0) text += '_';
        else if (cell.width == 2) text += 'W';
        else if (cell.code == 0 || cell.code == ' ') text += '.';
        else text += static_cast<char>(cell.code);
    }
    return text;
}

// Every row of the screen holds only whole wide characters.
void expectNoLoneHalves(Terminal& terminal, const std::string& name) {
    Buffer& buffer = terminal.getBuffer();
    for (int row = 0; row < kRows; row++) {
        for (int col = 0; col < kCols; col++) {
            int width = buffer.getChar(Position(col, row)).width;
            int next = col + 1 < kCols ? buffer.getChar(Position(col + 1, row)).width : -1;
            int previous = col > 0 ? buffer.getChar(Position(col - 1, row)).width : -1;
            if (width == 2) {
                EXPECT_EQ(next, 0) << name << ": leading half alone at " << col << "," << row;
            }
            if (width == 0) {
                EXPECT_EQ(previous, 2) << name << ": trailing half alone at " << col << "," << row;
            }
        }
    }
}

TEST(TerminalWideCharacters, NoHalfIsLeftAlone) {
    // 日 and 本 take columns 0-1 and 2-3 of the first row.
    const std::string twoWide = "\xE6\x97\xA5\xE6\x9C\xAC";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"a letter over a trailing half", twoWide + "\x1b[1;2Hx", ".xW_.."},
        {"a letter over a leading half", twoWide + "\x1b[1;3Hx", "W_x..."},
        {"an ASCII run over both ends", twoWide + "\x1b[1;2Hxy", ".xy..."},
        {"a wide character straddling two", twoWide + "\x1b[1;2H\xE4\xB8\xAD", ".W_..."},
        {"ICH at a trailing half", twoWide + "\x1b[1;2H\x1b[@", "...W_."},
        {"DCH at a trailing half", twoWide + "x\x1b[1;2H\x1b[P", ".W_x.."},
        {"DCH ending inside a wide character", "a\xE6\x97\xA5" "b\x1b[1;1H\x1b[2P", ".b...."},
        {"DCH cutting two wide characters", twoWide + "x\x1b[1;2H\x1b[2P", "..x..."},
        {"EL from a trailing half", twoWide + "\x1b[1;2H\x1b[K", "......"},
        {"EL 1 through a leading half", twoWide + "\x1b[1;3H\x1b[1K", "......"},
        {"ECH over a leading half", twoWide + "\x1b[1;3H\x1b[X", "W_...."},
        {"ED 0 from a trailing half", twoWide + "\x1b[1;4H\x1b[J", "W_...."},
        {"insert mode at a trailing half", twoWide + "\x1b[4h\x1b[1;2Hx\x1b[4l", ".x.W_."},
    };
    for (const Case& entry : cases) {
        TerminalFixture fixture(optionsWithSize(kCols, kRows));
        fixture.terminal->feed(std::string_view(entry.bytes));
        EXPECT_EQ(shape(*fixture.terminal, 0, 6), entry.expected) << entry.name;
        expectNoLoneHalves(*fixture.terminal, entry.name);
    }
}

TEST(TerminalWideCharacters, ShiftsAtTheRightEdgeDropWholeCharacters) {
    // ICH pushes a wide character in the last two columns half past the edge; DCH with margins moves one
    // sitting on the right margin away from its trailing half.
    TerminalFixture insert(optionsWithSize(kCols, kRows));
    insert.terminal->feed(std::string_view("\x1b[1;29H\xE6\x97\xA5\x1b[1;1H\x1b[@"));
    EXPECT_EQ(insert.terminal->getBuffer().getChar(Position(kCols - 1, 0)).width, 1);
    expectNoLoneHalves(*insert.terminal, "ICH at the edge");

    TerminalFixture margins(optionsWithSize(kCols, kRows));
    // Columns 1-10 as margins; 日 on 10-11 straddles the right margin.
    margins.terminal->feed(std::string_view("\x1b[1;10H\xE6\x97\xA5\x1b[?69h\x1b[1;10s\x1b[1;2H\x1b[P"));
    expectNoLoneHalves(*margins.terminal, "DCH with margins");
    EXPECT_EQ(shape(*margins.terminal, 0, 12), "............");
}

TEST(TerminalWideCharacters, TheBlankKeepsTheCharactersBackground) {
    TerminalFixture fixture(optionsWithSize(kCols, kRows));
    fixture.terminal->feed(std::string_view("\x1b[41m\xE6\x97\xA5\x1b[m\x1b[1;2Hx"));
    CharData left = fixture.terminal->getBuffer().getChar(Position(0, 0));
    EXPECT_EQ(left.code, 0);
    EXPECT_EQ(left.width, 1);
    EXPECT_EQ(left.attribute.bg, Attribute::Color::ansi256(1));
}

TEST(TerminalWideCharacters, WrappingBelowTheScrollRegionMovesDownWithoutScrollingIt) {
    TerminalFixture fixture(optionsWithSize(kCols, kRows));
    Terminal& terminal = *fixture.terminal;
    // Region rows 1-2 hold "top" and "mid"; the text is written below it.
    terminal.feed(std::string_view("top\r\nmid\x1b[1;2r\x1b[5;1H" + std::string(kCols, 'a') + "bc"));
    EXPECT_EQ(OndrelTest::rowText(terminal, 0), "top");
    EXPECT_EQ(OndrelTest::rowText(terminal, 1), "mid");
    EXPECT_EQ(OndrelTest::rowText(terminal, 4), std::string(kCols, 'a'));
    EXPECT_EQ(OndrelTest::rowText(terminal, 5), "bc");
    EXPECT_TRUE(terminal.getBuffer().lines()[terminal.getBuffer().yBase() + 5]->isWrapped());

    // On the last row, below the region, the cursor cannot move down: like xterm it goes back to the start
    // of the same row, and the region stays as it is.
    terminal.feed(std::string_view("\x1b[10;1H" + std::string(kCols, 'z') + "Q"));
    EXPECT_EQ(OndrelTest::rowText(terminal, 9), "Q" + std::string(kCols - 1, 'z'));
    EXPECT_EQ(OndrelTest::rowText(terminal, 0), "top");
    EXPECT_EQ(OndrelTest::rowText(terminal, 1), "mid");
}

}  // namespace

// Test labels: ondrel
#include <gtest/gtest.h>

#include <any>
#include <limits>
#include <string>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::TerminalFixture;

// The hyperlink atom table is process-wide: every terminal here gives its ids back when it goes, and no
// case counts on how many ids the cases before it left in use.

namespace {

TerminalOptions sized(int64_t cols, int64_t rows, int64_t scrollback) {
    TerminalOptions options = optionsWithSize(cols, rows);
    options.scrollback = scrollback;
    return options;
}

std::string hyperlinked(const std::string& uri, const std::string& text) {
    return "\x1b]8;;" + uri + "\x1b\\" + text + "\x1b]8;;\x1b\\";
}

// The link text of the cell, or "" when it carries none.
std::string linkAt(Terminal& t, int64_t col, int64_t row) {
    auto cell = t.getCharData(col, row);
    if (!cell) return "";
    auto value = cell->getPayload();
    return value ? std::any_cast<std::string>(*value) : "";
}

// A UTF-8 scalar above U+FFFF, which the terminal always interns.
std::string astral(char32_t scalar) {
    std::string text;
    text += static_cast<char>(0xF0 | (scalar >> 18));
    text += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (scalar & 0x3F));
    return text;
}

}  // namespace

// More distinct links than the table has ids, printed line after line: the ids of rows that left the
// history come back, so the terminal keeps only a few more than it shows and another terminal still
// gets one.
TEST(TerminalCollection, LinksThatScrolledAwayGiveTheirIdsBack) {
    TerminalFixture busy(sized(40, 10, 100));
    Terminal& t = *busy.terminal;
    for (int i = 0; i < 70000; i++) t.feed(std::string_view(hyperlinked("http://h/" + std::to_string(i), "L") + "\r\n"));
    EXPECT_LE(t.payloadCodes.size(), 110u + 2 * Terminal::minimumPayloadTurnover);
    // The rows still kept show their own links.
    EXPECT_EQ(linkAt(t, 0, 8), ";http://h/69999");
    EXPECT_EQ(linkAt(t, 0, 0), ";http://h/69991");

    TerminalFixture fresh(sized(20, 2, 0));
    fresh.terminal->feed(std::string_view(hyperlinked("http://new/", "x")));
    EXPECT_EQ(linkAt(*fresh.terminal, 0, 0), ";http://new/");
}

// Links that overwrite each other in place never leave the ring; the ids are collected as they are taken.
TEST(TerminalCollection, LinksOverwrittenInPlaceGiveTheirIdsBack) {
    TerminalFixture busy(sized(20, 2, 0));
    Terminal& t = *busy.terminal;
    for (int i = 0; i < 70000; i++) t.feed(std::string_view(hyperlinked("http://h/" + std::to_string(i), "L") + "\r"));
    EXPECT_LE(t.payloadCodes.size(), 2u + Terminal::minimumPayloadTurnover);
    EXPECT_EQ(linkAt(t, 0, 0), ";http://h/69999");
}

// With every id held by a cell the table is exhausted: a new link prints without one and nothing else
// changes. Once the cells are gone, the failed intern collects and the next link gets an id again.
TEST(TerminalCollection, AnExhaustedTableLeavesLinksWithoutIdsUntilCellsLetGo) {
    TerminalFixture full(sized(100, 10, 1000));
    Terminal& t = *full.terminal;
    int printed = 0;
    int64_t row = 0;
    int64_t col = 0;
    for (; printed < 70000; printed++) {
        t.feed(std::string_view(hyperlinked("http://h/" + std::to_string(printed), "L")));
        row = t.getBuffer().y();
        col = t.getBuffer().x() - 1;
        if (linkAt(t, col, row).empty()) break;
    }
    ASSERT_LT(printed, 70000) << "the table should have run out";
    EXPECT_EQ(t.getCharacter(col, row), GraphemeCluster(U"L")) << "the text itself is printed";
    const size_t held = t.payloadCodes.size();
    EXPECT_GT(held, 1000u);
    EXPECT_EQ(linkAt(t, 0, 0).substr(0, 10), ";http://h/") << "the links shown keep their ids";

    // Another terminal meanwhile gets no id either, but prints.
    TerminalFixture other(sized(20, 2, 0));
    other.terminal->feed(std::string_view(hyperlinked("http://other/", "o")));
    EXPECT_EQ(linkAt(*other.terminal, 0, 0), "");
    EXPECT_EQ(other.terminal->getCharacter(0, 0), GraphemeCluster(U"o"));

    // Clear the screen and the history: the ids held for nothing are collected when the next intern fails.
    t.feed(std::string_view("\x1b[2J\x1b[3J\x1b[H"));
    t.feed(std::string_view(hyperlinked("http://after/", "a")));
    EXPECT_EQ(linkAt(t, 0, 0), ";http://after/");
    EXPECT_LT(t.payloadCodes.size(), 10u);
    other.terminal->feed(std::string_view("\r" + hyperlinked("http://other/", "o")));
    EXPECT_EQ(linkAt(*other.terminal, 0, 0), ";http://other/");
}

// Distinct clusters scrolled through a small terminal: the intern maps keep about what the cells hold,
// and every cell still reads its own cluster.
TEST(TerminalCollection, GraphemeMapsKeepOnlyWhatCellsHold) {
    TerminalFixture f(sized(10, 4, 20));
    Terminal& t = *f.terminal;
    for (char32_t s = 0x20000; s < 0x20000 + 40000; s++) t.feed(std::string_view(astral(s) + "\r\n"));
    EXPECT_LE(t.charToIndexMap.size(), static_cast<size_t>(2 * Terminal::minimumGraphemeEntries));
    EXPECT_EQ(t.charToIndexMap.size(), t.indexToCharMap.size());
    const char32_t last = 0x20000 + 40000 - 1;
    for (int64_t row = 0; row < 3; row++) {
        EXPECT_EQ(t.getCharacter(0, row), GraphemeCluster(1, last - 2 + row)) << row;
    }
    // The first lines of the history too: the ring holds 24 rows, the last of them empty.
    Buffer& b = t.getBuffer();
    EXPECT_EQ(t.getCharacter(b.getCharAtBufferRelative(Position{0, 0})), GraphemeCluster(1, last - 22));
}

// Past the last index the count starts over, skipping every index a cell still holds.
TEST(TerminalCollection, GraphemeIndexesStartOverWithoutTakingOnesInUse) {
    TerminalFixture f(sized(10, 2, 0));
    Terminal& t = *f.terminal;
    // Mathematical letters: outside the first plane, one column wide.
    t.feed(std::string_view(astral(0x1D400) + astral(0x1D401)));
    const int32_t first = t.getCharData(0, 0)->code;
    EXPECT_EQ(first, Terminal::firstGraphemeIndex);
    t.lastCharIndex = std::numeric_limits<int32_t>::max() - 1;
    t.feed(std::string_view(astral(0x1D402) + astral(0x1D403) + astral(0x1D404)));
    EXPECT_EQ(t.getCharData(2, 0)->code, std::numeric_limits<int32_t>::max() - 1);
    EXPECT_EQ(t.getCharData(3, 0)->code, Terminal::firstGraphemeIndex + 2) << "the first two are in use";
    EXPECT_EQ(t.getCharData(4, 0)->code, Terminal::firstGraphemeIndex + 3);
    const char32_t expected[] = {0x1D400, 0x1D401, 0x1D402, 0x1D403, 0x1D404};
    for (int64_t col = 0; col < 5; col++) EXPECT_EQ(t.getCharacter(col, 0), GraphemeCluster(1, expected[col])) << col;
}

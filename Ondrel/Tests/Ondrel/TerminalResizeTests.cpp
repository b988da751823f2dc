// Test labels: ondrel
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;

namespace {

TerminalOptions sized(int64_t cols, int64_t rows, int64_t scrollback) {
    TerminalOptions options = optionsWithSize(cols, rows);
    options.scrollback = scrollback;
    return options;
}

// Every row of the screen exists and holds at least `cols` cells, and the cursor is on the screen.
::testing::AssertionResult screenIsWhole(Terminal& t) {
    Buffer& b = t.getBuffer();
    if (b.y() < 0 || b.y() >= t.rows || b.x() < 0 || b.x() > t.cols) {
        return ::testing::AssertionFailure() << "cursor " << b.x() << "," << b.y();
    }
    if (b.yBase() + t.rows > b.lines().count()) {
        return ::testing::AssertionFailure() << "yBase " << b.yBase() << " + rows " << t.rows << " > "
                                             << b.lines().count() << " lines";
    }
    for (int64_t row = 0; row < t.rows; row++) {
        auto line = t.getLine(row);
        if (!line) return ::testing::AssertionFailure() << "row " << row << " missing";
        if (line->count() < t.cols) return ::testing::AssertionFailure() << "row " << row << " short";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// Narrowing reflows the wrapped "abcde" into more rows than a ring without history holds; the rows it
// drops are the oldest, so the screen must not start below the first row left.
TEST(TerminalResize, ReflowIntoAFullRingKeepsEveryRow) {
    for (int64_t scrollback : {0, 100}) {
        TerminalFixture f(sized(2, 11, scrollback));
        Terminal& t = *f.terminal;
        t.feed(std::string_view("abcde"));
        t.resize(46, 6);
        t.feed(std::string_view("\n"));
        t.resize(4, 21);
        ASSERT_TRUE(screenIsWhole(t)) << "scrollback " << scrollback;
        EXPECT_EQ(t.getCursorLocation(), std::make_pair(int64_t{1}, int64_t{20})) << "scrollback " << scrollback;
        t.feed(std::string_view("\x1b[21;1Hq"));
        EXPECT_EQ(rowText(t, 20), "q") << "scrollback " << scrollback;
    }
}

// Text, line feeds and resizes in a seeded random order, with and without history; the screen stays
// whole after each resize.
TEST(TerminalResize, RandomResizesKeepTheScreenWhole) {
    const char* pieces[] = {"abcdefghij", "\r\n", "\n", "\xE4\xB8\xAD\xE4\xB8\xAD", "x\x1b[K", "\x1b[5;3H", "\x1b[?1049h",
                            "\x1b[?1049l", "\x1b[2J", "  ", "\x1b[3;8r", "\x1b[r"};
    for (int64_t scrollback : {0, 3, 100}) {
        std::mt19937 random(static_cast<unsigned>(17 + scrollback));
        TerminalFixture f(sized(10, 5, scrollback));
        Terminal& t = *f.terminal;
        for (int step = 0; step < 400; step++) {
            if (random() % 4 == 0) {
                const int64_t cols = 2 + random() % 40;
                const int64_t rows = 1 + random() % 25;
                t.resize(cols, rows);
                ASSERT_TRUE(screenIsWhole(t)) << "scrollback " << scrollback << " step " << step << " size "
                                              << cols << "x" << rows;
            } else {
                t.feed(std::string_view(pieces[random() % std::size(pieces)]));
            }
        }
    }
}

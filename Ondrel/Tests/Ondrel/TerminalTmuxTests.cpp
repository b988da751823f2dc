// Test labels: ondrel peer
// Control functions compared with tmux, an independent terminal: the same byte stream goes to a tmux pane
// and to a Terminal of the same size, and the visible rows and the cursor must agree. Only functions that
// tmux 3.3 implements are used (it has no left/right margins, CHT, HPR or VPR). Left out on purpose, where
// tmux differs from xterm and from this terminal: IL and DL with the cursor outside the scroll region (tmux
// edits the whole screen, xterm ignores them), and backspace from the pending-wrap position (tmux stays
// in the last column, this terminal moves one left of it), REP past the end of the row (tmux stops there,
// this terminal wraps as printed text does) and ICH of more cells than remain on the row (tmux
// keeps some of the cells pushed past the end).

#include <gtest/gtest.h>

#include "Support/CommandOutput.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Ondrel/Terminal.h"
#include "Support/RecordingTerminalDelegate.h"

using namespace Ondrel;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TerminalFixture;

namespace {

constexpr int64_t kCols = 20;
constexpr int64_t kRows = 8;

std::string run(const std::string& command, int* status = nullptr) {
    return OndrelTest::commandOutput(command, status);
}

std::string rstrip(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    return line;
}

struct Screen {
    std::vector<std::string> rows;
    std::string cursor;
};

// Shows the bytes in a fresh tmux pane (output post-processing off, so LF stays LF) and reads it back.
std::optional<Screen> tmuxScreen(const std::string& bytes) {
    char pattern[] = "/tmp/ondrel-tmux-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::ofstream(dir + "/bytes", std::ios::binary) << bytes;
    std::string tmux = "LC_ALL=C.UTF-8 tmux -u -S '" + dir + "/sock' -f /dev/null";
    std::string pane = "stty -opost; cat '" + dir + "/bytes'; " + tmux + " wait-for -S shown; exec sleep 100000";
    int status = 0;
    run(tmux + " new-session -d -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) + " \"" + pane +
            "\" 2>&1",
        &status);
    std::optional<Screen> screen;
    if (status == 0) {
        run(tmux + " wait-for shown");
        Screen s;
        std::string text = run(tmux + " capture-pane -p");
        size_t start = 0;
        while (start <= text.size() && static_cast<int64_t>(s.rows.size()) < kRows) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            s.rows.push_back(rstrip(text.substr(start, end - start)));
            start = end + 1;
        }
        while (static_cast<int64_t>(s.rows.size()) < kRows) s.rows.emplace_back();
        s.cursor = rstrip(run(tmux + " display -p '#{cursor_x},#{cursor_y}'"));
        screen = s;
    }
    run(tmux + " kill-server 2>/dev/null");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return screen;
}

Screen ourScreen(const std::string& bytes) {
    TerminalFixture f(optionsWithSize(kCols, kRows));
    f.terminal->feed(std::string_view(bytes));
    Screen s;
    for (int64_t r = 0; r < kRows; r++) s.rows.push_back(rstrip(rowText(*f.terminal, r)));
    auto [x, y] = f.terminal->getCursorLocation();
    s.cursor = std::to_string(x) + "," + std::to_string(y);
    return s;
}

std::string numbered() {
    std::string text = "\x1b[H\x1b[2J";
    for (int r = 0; r < kRows; r++) {
        text += "\x1b[" + std::to_string(r + 1) + ";1Hrow" + std::to_string(r) + "-abcdefghijklm";
    }
    return text + "\x1b[H";
}

}  // namespace

TEST(TerminalTmux, ControlFunctionsMatchTmux) {
    if (run("command -v tmux").empty()) FAIL() << "tmux is not installed (package tmux)";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"line feeds scroll", "a\nb\r\nc\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\nlast"},
        {"wrap and scroll", std::string(170, 'x') + "yz"},
        {"backspace and cr", "abcdef\b\b\bX\rY\x1b[1;20Hz"},
        {"cursor moves", "\x1b[5;5HA\x1b[2AB\x1b[3BC\x1b[4CD\x1b[2DE\x1b[2EF\x1b[FG\x1b[15GH\x1b[3;3fI\x1b[7dJ\x1b[12`K"},
        {"relative moves clamp", "\x1b[99;99HA\x1b[99AB\x1b[99DC\x1b[99BD\x1b[99CE"},
        {"tabs", "a\tb\tc\x1b[2;1H\t\td\x1b[Ze\x1b[3;5H\x1bH\x1b[3;1H\tf\x1b[3g\x1b[3;1H\tg\x1b[4;1H\x1b[3g\tZ"},
        {"region scrolling", numbered() + "\x1b[3;6r\x1b[6;1H\n\nX\x1b[3;1H\x1bM\x1bMY\x1b[r\x1b[8;1H\x1b" "D\x1b" "EZ"},
        {"origin mode", numbered() + "\x1b[3;6r\x1b[?6h\x1b[HA\x1b[99;1HB\x1b[?6l\x1b[HC\x1b[r"},
        {"index below the region", numbered() + "\x1b[2;4r\x1b[6;3H\x1b" "D\x1b" "D\x1b" "D\x1b" "EX\x1b[r"},
        {"insert and delete lines", numbered() + "\x1b[3;7r\x1b[4;1H\x1b[2L\x1b[6;1H\x1b[M\x1b[r"},
        {"scroll up and down", numbered() + "\x1b[2;6r\x1b[2S\x1b[T\x1b[r\x1b[S"},
        {"characters", numbered() + "\x1b[1;3H\x1b[3@\x1b[2;3H\x1b[4P\x1b[3;3H\x1b[5X\x1b[5;18H\x1b[9P"},
        {"erase in line", numbered() + "\x1b[1;5H\x1b[K\x1b[2;5H\x1b[1K\x1b[3;5H\x1b[2K\x1b[4;1H\x1b[1K"},
        {"erase below", numbered() + "\x1b[4;6H\x1b[J"},
        {"erase above", numbered() + "\x1b[4;6H\x1b[1J"},
        {"erase all", numbered() + "\x1b[4;6H\x1b[2JA"},
        {"insert mode", "abcdef\x1b[1;3H\x1b[4hXY\x1b[4lZ"},
        {"autowrap off", "\x1b[?7l" + std::string(30, 'a') + "b\x1b[?7h\x1b[2;1H" + std::string(22, 'c')},
        {"save and restore", "\x1b[3;4H\x1b" "7\x1b[6;6HX\x1b" "8Y\x1b[5;5H\x1b[s\x1b[H\x1b[uZ"},
        {"repeat", "a\x1b[3bB\x1b[10b"},
        {"alignment", "\x1b[3;6r\x1b#8\x1b[r"},
        {"alternate screen", "main\x1b[?1049h\x1b[Halt\x1b[?1049l!"},
        {"rendition and reset", "\x1b[1;31mred\x1b[m\x1b[2;2H\x1b[!pX\x1b" "cY"},
    };
    for (const auto& c : cases) {
        std::optional<Screen> theirs = tmuxScreen(c.bytes);
        ASSERT_TRUE(theirs) << "tmux did not start";
        Screen ours = ourScreen(c.bytes);
        for (int64_t r = 0; r < kRows; r++) {
            EXPECT_EQ(ours.rows[static_cast<size_t>(r)], theirs->rows[static_cast<size_t>(r)])
                << c.name << ", row " << r;
        }
        EXPECT_EQ(ours.cursor, theirs->cursor) << c.name;
    }
}

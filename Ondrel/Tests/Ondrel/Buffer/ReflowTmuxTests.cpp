// Test labels: ondrel peer
// Reflow compared with tmux, which reflows its panes on resize independently of this code. The same text
// goes to a tmux pane and to a Buffer; both are resized through the same sizes, and after every step the
// logical lines (history included) and the cursor must agree.

#include <gtest/gtest.h>

#include "Support/CommandOutput.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "Ondrel/Buffer/Buffer.h"
#include "Support/BufferTestSupport.h"

using namespace Ondrel;

namespace {

struct Size {
    int64_t cols;
    int64_t rows;
};

std::string run(const std::string& command, int* status = nullptr) {
    return OndrelTest::commandOutput(command, status);
}

std::string rstrip(std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Lines as tmux prints them, trailing blanks kept: a blank before a lost wrap is part of the line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!lines.empty() && rstrip(lines.back()).empty()) lines.pop_back();
    return lines;
}

// One tmux server on its own socket in a temporary folder, holding one pane that shows a file.
class TmuxPane {
public:
    TmuxPane(const std::string& text, Size size) {
        char pattern[] = "/tmp/ondrel-tmux-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::ofstream(dir_ + "/text") << text;
        tmux_ = "LC_ALL=C.UTF-8 tmux -u -S '" + dir_ + "/sock' -f /dev/null";
        std::string pane = "cat '" + dir_ + "/text'; " + tmux_ + " wait-for -S shown; exec sleep 100000";
        int status = 0;
        run(tmux_ + " start-server \\; set -g history-limit 100000 \\; new-session -d -x " +
                std::to_string(size.cols) + " -y " + std::to_string(size.rows) + " \"" + pane + "\" 2>&1",
            &status);
        started_ = status == 0;
        if (started_) run(tmux_ + " wait-for shown");
    }
    ~TmuxPane() {
        run(tmux_ + " kill-server 2>/dev/null");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    bool started() const { return started_; }
    void resize(Size size) {
        run(tmux_ + " resize-window -x " + std::to_string(size.cols) + " -y " + std::to_string(size.rows));
    }
    std::vector<std::string> logicalLines() { return splitLines(run(tmux_ + " capture-pane -p -J -S - -E -")); }
    std::string cursor() {
        std::string out = run(tmux_ + " display -p '#{cursor_x},#{cursor_y}'");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    std::string dir_;
    std::string tmux_;
    bool started_ = false;
};

struct OurPane {
    OurPane(const std::string& text, Size size) : buffer(size.cols, size.rows, 8, 100000) {
        OndrelTest::installScroll(buffer);
        buffer.fillViewportRows();
        OndrelTest::print(buffer, text);
    }
    void resize(Size size) {
        buffer.resize(size.cols, size.rows);
        buffer.setupTabStops(buffer.cols(), 8);
    }
    std::vector<std::string> logicalLines() { return OndrelTest::logicalLines(buffer); }
    std::string cursor() { return std::to_string(buffer.x()) + "," + std::to_string(buffer.y()); }
    Buffer buffer;
};

bool startsWithWide(const std::string& text) {
    std::u32string scalars = OndrelTest::decodeUtf8(text);
    return !scalars.empty() && OndrelTest::widthOf(scalars[0]) == 2;
}

// Known difference: when a reflow moves a wide character to the next row because the row's last column
// cannot hold it, tmux 3.3 sometimes leaves that row without its soft-wrap flag, so the logical line breaks
// there for good. The buffer keeps the line whole. Such a break (the piece after it starting with a wide
// character, the joined pieces giving the buffer's line) is rejoined before comparing; any other
// difference fails the comparison.
std::vector<std::string> rejoinLostWraps(const std::vector<std::string>& tmux, const std::vector<std::string>& ours,
                                         int& rejoined) {
    std::vector<std::string> out;
    size_t j = 0;
    for (size_t i = 0; i < tmux.size(); i++, j++) {
        std::string line = tmux[i];
        while (j < ours.size() && rstrip(line) != ours[j] && i + 1 < tmux.size() && startsWithWide(tmux[i + 1]) &&
               ours[j].rfind(rstrip(line + tmux[i + 1]), 0) == 0) {
            line += tmux[++i];
            rejoined++;
        }
        out.push_back(rstrip(line));
    }
    return out;
}

std::string firstDifference(const std::vector<std::string>& ours, const std::vector<std::string>& tmux) {
    for (size_t i = 0; i < std::max(ours.size(), tmux.size()); i++) {
        std::string a = i < ours.size() ? ours[i] : "<none>";
        std::string b = i < tmux.size() ? tmux[i] : "<none>";
        if (a != b) {
            std::string next = i + 1 < tmux.size() ? tmux[i + 1] : "<none>";
            return "logical line " + std::to_string(i) + "\n buffer: [" + a + "]\n tmux:   [" + b + "]\n tmux next: [" +
                next + "]";
        }
    }
    return "";
}

void compareThroughSizes(const std::string& text, const std::vector<Size>& sizes) {
    TmuxPane tmux(text, sizes.front());
    ASSERT_TRUE(tmux.started()) << "tmux could not be started";
    OurPane ours(text, sizes.front());
    int rejoined = 0;
    for (size_t step = 0; step < sizes.size(); step++) {
        if (step > 0) {
            tmux.resize(sizes[step]);
            ours.resize(sizes[step]);
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + std::to_string(sizes[step].cols) + "x" +
                     std::to_string(sizes[step].rows));
        std::vector<std::string> ourLines = ours.logicalLines();
        std::vector<std::string> tmuxLines = rejoinLostWraps(tmux.logicalLines(), ourLines, rejoined);
        EXPECT_TRUE(ourLines == tmuxLines) << firstDifference(ourLines, tmuxLines);
        // tmux keeps its cursor as a position in its logical lines; after it has broken a line as above,
        // its cursor lands one logical line too high (at the end of the line before), so the cursors are
        // compared only up to the first such break.
        if (rejoined == 0) {
            EXPECT_EQ(ours.cursor(), tmux.cursor());
        }
    }
    std::printf("%d logical line(s) that tmux broke at a wide character were rejoined\n", rejoined);
}

std::string sampleText() {
    return "abcdefghijklmnopqrstuvwxyz0123456789\n"
           "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE4\xB8\xB2\xE6\xB5\x8B\xE8\xAF\x95"
           "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\n"
           "short\n"
           "\n"
           "abcdefghi\xE4\xB8\xAD" "xyz and then some more words to wrap around\n"
           "The quick brown fox jumps over the lazy dog, again and again and again.\n"
           "x\n"
           "a\xE4\xB8\xAD" "b\xE4\xB8\xAD" "c\xE4\xB8\xAD" "d\xE4\xB8\xAD" "e\xE4\xB8\xAD" "f\xE4\xB8\xAD\n"
           "tail line\n"
           "end\n";
}

// Text with many wide characters at random places, so that they meet the edge at every width.
std::string randomText(uint32_t seed, int lines, bool wide = true) {
    std::mt19937 rng(seed);
    std::string out;
    for (int i = 0; i < lines; i++) {
        int length = static_cast<int>(rng() % 60);
        for (int k = 0; k < length; k++) {
            uint32_t pick = rng() % 10;
            if (wide && pick < 3) {
                char32_t wide = 0x4E00 + rng() % 0x400;
                CharData::appendUtf8(out, wide);
            } else if (pick == 3) {
                out += ' ';
            } else {
                out += static_cast<char>('a' + rng() % 26);
            }
        }
        out += '\n';
    }
    return out + "end\n";
}

} // namespace

TEST(ReflowAgainstTmux, WidthChangesWithHistory) {
    compareThroughSizes(sampleText(), {{10, 6}, {20, 6}, {7, 6}, {13, 6}, {9, 6}, {31, 6}, {10, 6}, {80, 6}});
}

TEST(ReflowAgainstTmux, WidthAndRowChanges) {
    compareThroughSizes(sampleText(), {{12, 8}, {25, 10}, {8, 4}, {17, 12}, {11, 5}, {40, 7}});
}

TEST(ReflowAgainstTmux, RandomTextAtManyWidths) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed * 7919);
        std::vector<Size> sizes{{20, 8}};
        for (int i = 0; i < 8; i++) sizes.push_back({static_cast<int64_t>(5 + rng() % 50), 8});
        compareThroughSizes(randomText(seed, 30), sizes);
    }
}

TEST(ReflowAgainstTmux, RandomAsciiTextWithRowChanges) {
    for (uint32_t seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed * 104729);
        std::vector<Size> sizes{{30, 10}};
        for (int i = 0; i < 8; i++) {
            sizes.push_back({static_cast<int64_t>(5 + rng() % 60), static_cast<int64_t>(3 + rng() % 14)});
        }
        compareThroughSizes(randomText(seed, 25, false), sizes);
    }
}

// Deliberate difference: the wrapped group that holds the cursor is left as it is, so text being typed
// at a prompt keeps its rows; tmux reflows that line too and moves the cursor with it.
TEST(ReflowAgainstTmux, TheCursorsGroupIsNotReflowed) {
    const std::string text = "0123456789abcde";
    TmuxPane tmux(text, {10, 4});
    ASSERT_TRUE(tmux.started());
    OurPane ours(text, {10, 4});
    EXPECT_EQ(ours.cursor(), tmux.cursor());
    tmux.resize({20, 4});
    ours.resize({20, 4});
    EXPECT_EQ(tmux.logicalLines(), std::vector<std::string>{text});
    EXPECT_EQ(tmux.cursor(), "15,0");
    EXPECT_EQ(OndrelTest::rowText(ours.buffer, 1), "abcde");
    EXPECT_EQ(ours.cursor(), "5,1");
    EXPECT_EQ(OndrelTest::rowText(ours.buffer, 0), "0123456789");
    EXPECT_TRUE(ours.buffer.lines()[1]->isWrapped());
}

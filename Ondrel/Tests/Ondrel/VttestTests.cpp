// Test labels: pty peer
// vttest run in a real pty against this terminal and, with the same keystrokes, in a tmux pane; the screens
// of its cursor-movement test must match the ones tmux shows. Screens that rely on 132-column mode, which
// neither terminal switches to here, are not compared.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Support/RecordingTerminalDelegate.h"
#include "Support/TerminalProcessHarness.h"

using OndrelTest::rowText;

namespace {

constexpr int64_t kCols = 80;
constexpr int64_t kRows = 24;
const char* const kVttest = "/usr/bin/vttest";

std::string run(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

std::string rstrip(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    return line;
}

using Screen = std::vector<std::string>;

bool shows(const Screen& screen, const std::string& text) {
    for (const auto& row : screen) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

class TmuxVttest {
public:
    TmuxVttest() {
        char pattern[] = "/tmp/ondrel-vttest-XXXXXX";
        dir_ = mkdtemp(pattern);
        tmux_ = "LC_ALL=C.UTF-8 tmux -u -S '" + dir_ + "/sock' -f /dev/null";
        run(tmux_ + " new-session -d -x " + std::to_string(kCols) + " -y " + std::to_string(kRows) +
            " 'TERM=xterm " + kVttest + "'");
    }
    ~TmuxVttest() {
        run(tmux_ + " kill-server 2>/dev/null");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Screen capture() {
        Screen screen;
        std::string text = run(tmux_ + " capture-pane -p");
        size_t start = 0;
        while (start < text.size() && static_cast<int64_t>(screen.size()) < kRows) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            screen.push_back(rstrip(text.substr(start, end - start)));
            start = end + 1;
        }
        while (static_cast<int64_t>(screen.size()) < kRows) screen.emplace_back();
        return screen;
    }
    void keys(const std::string& keys) { run(tmux_ + " send-keys " + keys); }
    // Waits until the pane shows `marker` on a screen different from `previous`, then until it settles.
    Screen waitFor(const std::string& marker, const Screen& previous) {
        Screen screen = capture();
        for (int i = 0; i < 200 && (!shows(screen, marker) || screen == previous); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            screen = capture();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return capture();
    }

private:
    std::string dir_;
    std::string tmux_;
};

Screen ourScreen(OndrelTest::TerminalProcessHarness& h) {
    Screen screen;
    for (int64_t r = 0; r < kRows; r++) screen.push_back(rstrip(rowText(h.terminal(), r)));
    return screen;
}

Screen ourWaitFor(OndrelTest::TerminalProcessHarness& h, const std::string& marker, const Screen& previous) {
    h.process.loop->runUntil([&] {
        Screen s = ourScreen(h);
        return shows(s, marker) && s != previous;
    }, std::chrono::seconds(10));
    h.process.loop->runUntil([] { return false; }, std::chrono::milliseconds(150));
    return ourScreen(h);
}

}  // namespace

TEST(Vttest, CursorMovementScreensMatchTmux) {
    if (!std::filesystem::exists(kVttest) || run("command -v tmux").empty()) FAIL() << "vttest or tmux is missing (packages vttest, tmux)";
    OndrelTest::TerminalProcessHarness h(kCols, kRows, OndrelTest::TestLoop::Clock::Real);
    // Device attributes are answered by the reports code, which this comparison does not depend on: vttest
    // waits for an answer at start, so the test gives the one tmux gives.
    auto feed = h.process.recorder->onData;
    h.process.recorder->onData = [&h, feed](std::span<const std::uint8_t> data) {
        feed(data);
        std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        if (text.find("\x1b[0c") != std::string_view::npos || text.find("\x1b[c") != std::string_view::npos) {
            h.process.send("\x1b[?1;2c");
        }
    };
    ASSERT_TRUE(h.start(kVttest, {}, {"TERM=xterm"}));
    TmuxVttest tmux;

    Screen ours = ourWaitFor(h, "Enter choice number", {});
    Screen theirs = tmux.waitFor("Enter choice number", {});
    EXPECT_EQ(ours, theirs);

    h.process.send("1\r");
    tmux.keys("1 Enter");
    // The cursor test shows its screens one after the other, each ending in "Push <RETURN>". Screens 1 to 3
    // switch between 80 and 132 columns: tmux clears the screen on DECCOLM without resizing, while this
    // terminal, like xterm with 80/132 switching not allowed, leaves the screen alone.
    const std::vector<bool> compared = {true, false, false, false, true, true};
    for (size_t step = 0; step < compared.size(); step++) {
        ours = ourWaitFor(h, "Push <RETURN>", ours);
        theirs = tmux.waitFor("Push <RETURN>", theirs);
        if (compared[step]) {
            for (int64_t r = 0; r < kRows; r++) {
                EXPECT_EQ(ours[static_cast<size_t>(r)], theirs[static_cast<size_t>(r)]) << "screen " << step
                                                                                          << ", row " << r;
            }
        }
        h.process.send("\r");
        tmux.keys("Enter");
    }
}

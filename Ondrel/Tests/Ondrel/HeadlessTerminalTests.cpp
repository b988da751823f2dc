// Test labels: pty
// A terminal with no view in front of real children in a real pseudo-terminal: output lands in the
// buffer, the terminal's replies reach the child, a resize reaches both sides, and the end is reported.

#include <gtest/gtest.h>

#include "Ondrel/HeadlessTerminal.h"
#include "Support/RecordingTerminalDelegate.h"
#include "Support/TestLoop.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Ondrel::HeadlessTerminal;
using OndrelTest::optionsWithSize;
using OndrelTest::rowText;
using OndrelTest::TestLoop;

namespace {

// Runs real programs under a HeadlessTerminal and checks the screen text, the child's view of its
// size, the replies it reads and the status it ends with. A test builds the fixture, starts a
// program, then turns the shared loop with waitForScreen or waitForEnd until the text or the end
// callback turns up. The callback stores the status and a copy of the screen at that moment, which
// shows what had been printed before the end was reported. Two tests need no running child: one
// starts a missing program, the other changes the scrollback directly.
struct HeadlessFixture {
    explicit HeadlessFixture(std::int64_t cols = 80, std::int64_t rows = 25)
        : loop(std::make_shared<TestLoop>()),
          headless(HeadlessTerminal::create(loop, optionsWithSize(cols, rows),
                                            [this](std::optional<std::int32_t> code) {
                                                // The callback keeps this, so the fixture has to
                                                // stay at the address where it was built while
                                                // headless can still call it.
                                                ends.push_back(code);
                                                // screen() goes through headless, so this must not
                                                // run before create has returned and the member is
                                                // set.
                                                screenAtEnd = screen();
                                            }))
    {
    }

    bool start(const std::string& executable, const std::vector<std::string>& args)
    {
        return headless->process->startProcess(executable, args);
    }

    // Every row of the screen, joined by newlines.
    std::string screen() const
    {
        std::string text;
        // The row count is read on each call, so the text follows a resize.
        for (std::int64_t row = 0; row < headless->terminal->rows; row++) {
            text += rowText(*headless->terminal, row);
            text += '\n';
        }
        return text;
    }

    // A needle must fit in one row, because screen() puts a newline between rows and wrapped text
    // would not match.
    bool waitForScreen(const std::string& needle)
    {
        return loop->runUntil([&] { return screen().find(needle) != std::string::npos; });
    }

    bool waitForEnd()
    {
        // A nullopt status is pushed like any other, so it counts as an end too.
        return loop->runUntil([&] { return !ends.empty(); });
    }

    // Declared before headless, so the vector and the string exist before the callback can run and
    // are destroyed after headless lets go of its terminal.
    std::vector<std::optional<std::int32_t>> ends;
    std::string screenAtEnd;
    // Must stay above headless: members are initialised in declaration order, and create is given
    // this loop.
    std::shared_ptr<TestLoop> loop;
    std::shared_ptr<HeadlessTerminal> headless;
};

}  // namespace

TEST(HeadlessTerminal, ShellOutputLandsInTheBuffer) {
    HeadlessFixture f;
    ASSERT_TRUE(f.start("/bin/sh", {}));
    f.headless->send("echo out-$((6*7))\n");
    // The terminal may echo the typed command, but that reads out-$((6*7)), so out-42 can only
    // come from the shell's arithmetic.
    ASSERT_TRUE(f.waitForScreen("out-42"));
    f.headless->send(std::string("exit\n"));
    ASSERT_TRUE(f.waitForEnd());
    EXPECT_EQ(f.ends, (std::vector<std::optional<std::int32_t>>{0}));
}

TEST(HeadlessTerminal, ChildSeesTheTerminalSizeWithSixteenPixelCells) {
    HeadlessFixture f(80, 25);
    // TIOCGWINSZ fills four unsigned shorts in the order rows, columns, x pixels, y pixels; hence
    // HHHH and eight bytes.
    const std::string script =
        "import fcntl, struct, termios\n"
        "r, c, x, y = struct.unpack('HHHH', fcntl.ioctl(0, termios.TIOCGWINSZ, b'\\0' * 8))\n"
        "print(f'size={r}x{c} px={x}x{y}', end='')\n";
    ASSERT_TRUE(f.start("/usr/bin/python3", {"-c", script}));
    ASSERT_TRUE(f.waitForEnd());
    // Rows come first, so 80 columns by 25 rows print as 25x80. The pixel fields hold 16x16 as
    // they are, not multiplied by the columns and rows.
    EXPECT_NE(f.screen().find("size=25x80 px=16x16"), std::string::npos) << f.screen();
}

TEST(HeadlessTerminal, ResizeReachesTheTerminalAndTheChild) {
    HeadlessFixture f(80, 25);
    // The read between the two stty calls holds the child until the test has resized the terminal.
    ASSERT_TRUE(f.start("/bin/sh", {"-c", "printf 'before=%s;' \"$(stty size)\"; read line; "
                                          "printf 'after=%s;' \"$(stty size)\""}));
    // Without this wait the resize could overtake the first stty, which would then print the new
    // size.
    ASSERT_TRUE(f.waitForScreen("before=25 80;"));
    f.headless->resize(100, 30);
    // The new size is checked before the loop runs again, so resize has to update the terminal and
    // the window size at once.
    EXPECT_EQ(f.headless->terminal->cols, 100);
    EXPECT_EQ(f.headless->terminal->rows, 30);
    EXPECT_EQ(f.headless->getWindowSize().ws_col, 100);
    EXPECT_EQ(f.headless->getWindowSize().ws_row, 30);
    f.headless->send("\n");
    ASSERT_TRUE(f.waitForEnd());
    EXPECT_NE(f.screen().find("after=30 100;"), std::string::npos) << f.screen();
}

TEST(HeadlessTerminal, TerminalRepliesAreWrittenToTheChild) {
    HeadlessFixture f;
    // The child waits in raw mode for one reply line and shows what it read.
    const std::string script =
        "import sys, termios, tty\n"
        "tty.setraw(0)\n"
        "sys.stdout.write('ready;'); sys.stdout.flush()\n"
        "got = b''\n"
        "while not got.endswith(b'!'):\n"
        "    got += sys.stdin.buffer.read(1)\n"
        "sys.stdout.write('got=' + got.hex() + ';'); sys.stdout.flush()\n";
    ASSERT_TRUE(f.start("/usr/bin/python3", {"-c", script}));
    // Raw mode must be on before the reply is sent: it has no newline, so a terminal in line mode
    // would hold it back from the child.
    ASSERT_TRUE(f.waitForScreen("ready;"));
    // What the interpreter says to the program leaves through the delegate's send.
    f.headless->terminal->sendResponse("\x1b[reply!");
    ASSERT_TRUE(f.waitForEnd());
    // In hex the control byte can be seen on screen: 1b is ESC, 5b is [ and 21 is the ! that ends
    // the child's loop.
    EXPECT_NE(f.screen().find("got=1b5b7265706c7921;"), std::string::npos) << f.screen();
    EXPECT_EQ(f.ends, (std::vector<std::optional<std::int32_t>>{0}));
}

TEST(HeadlessTerminal, DeviceAttributesQueryIsAnsweredToTheChild) {
    HeadlessFixture f;
    // The child asks for the primary device attributes and shows the reply, which ends in "c".
    const std::string script =
        "import os, select, sys, tty\n"
        "tty.setraw(0)\n"
        "os.write(1, b'\\x1b[c')\n"
        "got = b''\n"
        "while not got.endswith(b'c') and select.select([0], [], [], 10)[0]:\n"
        "    got += os.read(0, 1)\n"
        "os.write(1, ('da=' + got[1:].decode('ascii', 'replace') + ';').encode())\n";
    ASSERT_TRUE(f.start("/usr/bin/python3", {"-c", script}));
    // If no reply comes, select gives up after ten seconds and the child prints da=; so the check
    // below fails with the screen text.
    ASSERT_TRUE(f.waitForEnd());
    // The script drops the leading ESC, so a reply starts with [? here. The attribute numbers
    // after it are left open.
    EXPECT_NE(f.screen().find("da=[?"), std::string::npos) << f.screen();
}

TEST(HeadlessTerminal, ReportedDirectoryIsKept) {
    HeadlessFixture f;
    // printf turns %% into one percent sign, so the address sent holds %20.
    ASSERT_TRUE(f.start("/bin/sh", {"-c", "printf '\\033]7;file://localhost/tmp/some%%20place\\007'"}));
    ASSERT_TRUE(f.waitForEnd());
    ASSERT_TRUE(f.headless->dir.has_value());
    // The match stops before the %20, so it holds whether the directory is kept encoded or
    // decoded.
    EXPECT_NE(f.headless->dir->find("/tmp/some"), std::string::npos) << *f.headless->dir;
}

TEST(HeadlessTerminal, EndReportsTheRawWaitStatusOnce) {
    struct Case {
        std::string command;
        std::int32_t status;
    };
    // A wait status keeps the exit code in its second byte, so exit 3 gives 768, while death by a
    // signal leaves its number in the low bits, 15 for SIGTERM.
    for (const Case& c : {Case {"exit 0", 0}, Case {"exit 3", 3 << 8}, Case {"kill -TERM $$", 15}}) {
        SCOPED_TRACE(c.command);
        HeadlessFixture f;
        ASSERT_TRUE(f.start("/bin/sh", {"-c", "printf last-words; " + c.command}));
        ASSERT_TRUE(f.waitForEnd());
        // Runs whatever is still queued, so that a second report would show up in ends.
        f.loop->runReady();
        EXPECT_EQ(f.ends, (std::vector<std::optional<std::int32_t>>{c.status}));
        // The last output is in the buffer by the time the end is reported.
        EXPECT_NE(f.screenAtEnd.find("last-words"), std::string::npos) << f.screenAtEnd;
        // Input after the end goes nowhere.
        f.headless->send("ignored\n");
        f.loop->runReady();
        EXPECT_EQ(f.ends.size(), 1u);
    }
}

TEST(HeadlessTerminal, MissingProgramIsNotAnEnd) {
    HeadlessFixture f;
    EXPECT_FALSE(f.start("/nonexistent/program", {}));
    // Gives a wrongly queued end report the chance to arrive before ends is checked.
    f.loop->runReady();
    EXPECT_EQ(f.headless->startError, ENOENT);
    EXPECT_TRUE(f.ends.empty());
    EXPECT_FALSE(f.headless->process->running());
}

TEST(HeadlessTerminal, BitmapsAreCollectedInArrivalOrder) {
    HeadlessFixture f;
    // Two sixel pictures, two and then three pixels wide, one band of six rows each.
    const std::string pictures = "printf '\\033Pq#0;2;100;0;0#0~~\\033\\\\\\033Pq#0;2;0;100;0#0~~~\\033\\\\'";
    // Each ~ sets all six pixels of one column, so ~~ draws 2 by 6 and ~~~ draws 3 by 6.
    ASSERT_TRUE(f.start("/bin/sh", {"-c", pictures}));
    ASSERT_TRUE(f.waitForEnd());
    ASSERT_EQ(f.headless->images.size(), 2u);
    EXPECT_EQ(f.headless->images[0].width, 2);
    EXPECT_EQ(f.headless->images[1].width, 3);
    for (const auto& image : f.headless->images) {
        EXPECT_EQ(image.height, 6);
        // Four bytes a pixel: 2 * 6 * 4 is 48 for the first picture and 3 * 6 * 4 is 72 for the
        // second.
        EXPECT_EQ(image.bytes.size(), std::size_t(image.width * image.height * 4));
    }
}

TEST(HeadlessTerminal, ChangeScrollbackResizesTheNormalHistory) {
    HeadlessFixture f(20, 5);
    auto& terminal = *f.headless->terminal;
    // Empties the update range first, so the range checked below comes from changeScrollback
    // alone.
    terminal.clearUpdateRange();
    f.headless->changeScrollback(std::nullopt);
    EXPECT_FALSE(terminal.getNormalBuffer().hasScrollback());
    EXPECT_EQ(terminal.options.scrollback, 0);
    // Rows 0 to 4 are the whole five-row screen, so dropping the history asks for a full redraw.
    EXPECT_EQ(terminal.getUpdateRange(), std::make_pair(std::int64_t(0), std::int64_t(4)));

    f.headless->changeScrollback(1000);
    EXPECT_TRUE(terminal.getNormalBuffer().hasScrollback());
    EXPECT_EQ(terminal.options.scrollback, 1000);
    EXPECT_FALSE(terminal.getAltBuffer().hasScrollback());
}

TEST(HeadlessTerminal, OwnerMayReleaseItFromTheEndHandler) {
    auto loop = std::make_shared<TestLoop>();
    std::shared_ptr<HeadlessTerminal> headless;
    bool ended = false;
    headless = HeadlessTerminal::create(loop, optionsWithSize(80, 25), [&](std::optional<std::int32_t> code) {
        ended = true;
        EXPECT_EQ(code, 0);
        // Drops the test's reference while the callback is still running, so the terminal has to
        // outlive this call by other means.
        headless.reset();
    });
    ASSERT_TRUE(headless->process->startProcess("/bin/sh", {"-c", "printf done"}));
    ASSERT_TRUE(loop->runUntil([&] { return ended; }));
    // Work queued before the release still runs here and must cope with the owner being gone.
    loop->runReady();
    EXPECT_EQ(headless, nullptr);
}

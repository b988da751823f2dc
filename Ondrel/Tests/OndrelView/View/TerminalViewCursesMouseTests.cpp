// Test labels: view
// Mouse reports read by a real curses program: python3's curses (ncurses) asks for every mouse event and
// pointer motion, and writes each event it decodes to a file. The view runs it in a pseudo-terminal and
// gets presses, drags, releases and wheel turns from QTest and wheel events, in SGR (CSI <, Debian's
// xterm-1003) and in the X10 encoding (CSI M: the same description compiled here with the older mouse key).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include "OndrelView/View/LocalProcessTerminalView.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/EventLoopWait.h"

namespace {

using OndrelViewTest::pumpUntil;

using namespace Ondrel;
namespace fs = std::filesystem;

const auto* terminalViewCursesMouseFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

constexpr const char* cursesProgram = R"PY(
import curses, sys
out = open(sys.argv[1], "w", buffering=1)
names = [(n, getattr(curses, n)) for n in dir(curses)
         if n.startswith("BUTTON") or n == "REPORT_MOUSE_POSITION"]
def main(screen):
    curses.mousemask(curses.ALL_MOUSE_EVENTS | curses.REPORT_MOUSE_POSITION)
    curses.mouseinterval(0)
    screen.keypad(True)
    screen.addstr(0, 0, "ready")
    screen.refresh()
    out.write("ready\n")
    while True:
        key = screen.getch()
        if key == curses.KEY_MOUSE:
            try:
                _, x, y, _, state = curses.getmouse()
            except curses.error:
                out.write("undecodable\n")
                continue
            flags = sorted(n for n, v in names if v and state & v == v and bin(v).count("1") == 1)
            out.write("%d %d %s\n" % (x, y, "|".join(flags)))
        elif key == ord("q"):
            return
        else:
            out.write("key %d\n" % key)
curses.wrapper(main)
)PY";

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class CursesMouse : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ondrel-curses-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        std::ofstream(folder / "mouse.py") << cursesProgram;
        events = folder / "events";
        std::ofstream(folder / "x10.src")
            << "xterm-1003-x10|xterm with any-event tracking in the X10 encoding,\n"
               "\tkmous=\\E[M, XM=\\E[?1003%?%p1%{1}%=%th%el%;,\n"
               "\txm=\\E[M%p3%' '%+%c%p2%'!'%+%c%p1%'!'%+%c, use=xterm-1003,\n";
        const std::string tic = "tic -x -o '" + (folder / "terminfo").string() + "' '" + (folder / "x10.src").string() + "'";
        ASSERT_EQ(std::system(tic.c_str()), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Starts the program and waits until it listens; the view's grid is 60 x 20.
    void start(LocalProcessTerminalView& view) {
        const QSizeF cell = *view.cellDimension();
        view.resize(int(std::ceil(cell.width() * 60 + view.scrollerWidth())), int(std::ceil(cell.height() * 20)));
        view.show();
        QCoreApplication::processEvents();
        view.startProcess("/usr/bin/python3", {(folder / "mouse.py").string(), events.string()},
                          std::vector<std::string>{std::string("TERM=") + GetParam(), "LANG=C.UTF-8",
                                                   "PATH=/usr/bin:/bin", "TERMINFO=" + (folder / "terminfo").string()});
        ASSERT_TRUE(pumpUntil([&] {
            const auto lines = readLines(events);
            return !lines.empty() && lines[0] == "ready" &&
                   view.getTerminal().mouseMode != Terminal::MouseMode::off;
        })) << "the curses program did not start";
    }

    // The events decoded after the first `skip`, once `count` have arrived.
    std::vector<std::string> waitForEvents(size_t count) {
        pumpUntil([&] { return readLines(events).size() >= count + 1; });
        auto lines = readLines(events);
        lines.erase(lines.begin());
        return lines;
    }

    QPoint cellPoint(TerminalView& view, int col, int row) {
        const QSizeF cell = *view.cellDimension();
        return QPoint(int((col + 0.5) * cell.width()), int((row + 0.5) * cell.height()));
    }

    void wheel(TerminalView& view, QPoint at, int notches) {
        QApplication::setWheelScrollLines(1);
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }

    fs::path folder;
    fs::path events;
};

TEST_P(CursesMouse, PressesDragsReleasesAndTheWheelAreDecoded) {
    LocalProcessTerminalView view;
    start(view);
    const bool sgr = view.getTerminal().mouseProtocol == Terminal::MouseProtocolEncoding::sgr;
    EXPECT_EQ(sgr, std::string(GetParam()) == "xterm-1003") << "the encoding the description names";

    // One event at a time, each read by the program before the next, as a hand would make them.
    size_t seen = 0;
    auto step = [&](const std::function<void()>& action) {
        action();
        ++seen;
        pumpUntil([&] { return readLines(events).size() >= seen + 1; }, std::chrono::seconds(5));
    };
    step([&] { QTest::mousePress(&view, Qt::LeftButton, {}, cellPoint(view, 5, 3)); });
    step([&] { QTest::mouseMove(&view, cellPoint(view, 9, 4)); });
    step([&] { QTest::mouseRelease(&view, Qt::LeftButton, {}, cellPoint(view, 9, 4)); });
    step([&] { QTest::mousePress(&view, Qt::RightButton, Qt::ControlModifier, cellPoint(view, 20, 10)); });
    step([&] { QTest::mouseRelease(&view, Qt::RightButton, Qt::ControlModifier, cellPoint(view, 20, 10)); });
    step([&] { QTest::mousePress(&view, Qt::MiddleButton, Qt::AltModifier, cellPoint(view, 59, 19)); });
    step([&] { QTest::mouseRelease(&view, Qt::MiddleButton, Qt::AltModifier, cellPoint(view, 59, 19)); });
    step([&] { wheel(view, cellPoint(view, 1, 2), 1); });
    step([&] { wheel(view, cellPoint(view, 2, 2), -1); });

    const auto lines = waitForEvents(9);
    // X10 releases do not name the button; ncurses then reports the release of the button it saw last.
    const std::vector<std::string> expected = {
        "5 3 BUTTON1_PRESSED",
        "9 4 REPORT_MOUSE_POSITION",
        "9 4 BUTTON1_RELEASED",
        "20 10 BUTTON3_PRESSED|BUTTON_CTRL",
        "20 10 BUTTON3_RELEASED|BUTTON_CTRL",
        "59 19 BUTTON2_PRESSED|BUTTON_ALT",
        "59 19 BUTTON2_RELEASED|BUTTON_ALT",
        "1 2 BUTTON4_PRESSED",
        "2 2 BUTTON5_PRESSED",
    };
    EXPECT_EQ(lines, expected);
    view.send("q");
    pumpUntil([&] { return !view.process().running(); });
}

INSTANTIATE_TEST_SUITE_P(Encodings, CursesMouse, ::testing::Values("xterm-1003", "xterm-1003-x10"),
                         [](const auto& info) {
                             return std::string(info.param) == "xterm-1003" ? "Sgr" : "X10";
                         });

}  // namespace

// Test labels: workspace peer
// The pane's terminal view on a private X server, with real input: xdotool's wheel clicks reach it through
// the xcb platform, and a file drag made by a second process with Qt's own QDrag ends on it through XDND.
// The children in the view's pty log every read, so the test sees what reached the program and in how many
// writes; the view's frames run on a clock the test moves by hand.

#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include "Kelvary/Services/Workspace/LocalTerminalFileDrop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMainWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/X11TestEnvironment.h"

// Runs a terminal view in a real window and checks what input from other X clients turns into by
// the time it reaches the child program. The executable plays two roles: a static initializer
// turns it into the drag source when an environment variable is set, otherwise the tests run. A
// test first calls start(), which launches a Python recorder in the view's pty and waits for its
// greeting; xdotool then produces input, the manual clock releases what the view holds back, and
// the recorder's log file is read back for comparison. Events arrive only while the test pumps the
// event loop, so waits are pumping loops rather than sleeps.
extern char** environ;

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

constexpr const char* dragSourceVariable = "CORVANE_TEST_FILE_DRAG_SOURCE";

// The second process: a small window that starts a copy drag of the files named in the variable (separated
// by newlines) when it is pressed, and quits when the drag is over.
class DragSource : public QWidget {
protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        // Splitting on newlines alone keeps spaces and quotes in a path intact, which the drag
        // test depends on.
        for (const QString& path : QString::fromUtf8(std::getenv(dragSourceVariable)).split(QLatin1Char('\n'))) {
            urls.append(QUrl::fromLocalFile(path));
        }
        data->setUrls(urls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // exec returns once the drag has ended, so the two seconds below count from the drop and
        // not from the press.
        drag->exec(Qt::CopyAction);
        // The target reads the data after the drop, from this process: stay a while.
        QTimer::singleShot(2000, qApp, &QApplication::quit);
    }
};

// The test executable doubles as the drag source: started with the variable set, it runs the source window
// before any test is looked at.
const bool dragSourceRan = [] {
    // In an ordinary test run the variable is unset and the initializer ends here, before a
    // QApplication is made.
    if (!std::getenv(dragSourceVariable)) return false;
    int argc = 1;
    // The drag test searches for its window with xdotool under this same name, so the two have to
    // change together.
    char name[] = "drag-source";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    DragSource source;
    // The test presses at (60, 60), the middle of this square; the pane's window starts at x = 200
    // and so leaves it uncovered.
    source.setGeometry(0, 0, 120, 120);
    source.show();
    application.exec();
    // Ends the process during static initialization, so main and the tests do not run in the
    // child, and no static destructors run either.
    std::_Exit(0);
}();

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
const auto* const loginAwareTerminalViewX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;

// Raw mode turns off echo and line buffering, so bytes arrive unchanged and without waiting for
// Enter. The second argument is the setup sequence in hex, which spares it any escaping on the
// command line. Each os.read becomes one line of hex in an unbuffered log, which keeps the read
// boundaries visible to the test.
constexpr const char* recorderScript = R"PY(
import os, sys, tty
tty.setraw(0)
os.write(1, bytes.fromhex(sys.argv[2]) + b'ready\r\n')
with open(sys.argv[1], 'ab', buffering=0) as log:
    while True:
        data = os.read(0, 65536)
        if not data:
            break
        log.write((data.hex() + '\n').encode())
)PY";

// The loop takes bytes as unsigned char so that values from 0x80 up don't give a negative index.
// An escape byte, 0x1b, becomes "1b".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

class X11Pane : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
    }

    void TearDown() override
    {
        // view is still null if the test failed before start() made it. The child gets up to five
        // seconds to end while its window still exists; the window then deletes the view as its
        // child widget.
        if (view) {
            view->terminate();
            pumpUntil([&] { return !view->process().running(); }, std::chrono::seconds(5));
        }
        window.reset();
    }

    // The setup bytes and "ready" leave the child in one write, setup first. Once "ready" is on
    // the screen, the terminal has therefore already handled the mode switches, and a test can
    // send input at once.
    void start(const std::string& setup)
    {
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before Python opens it.
        std::ofstream(directory.file("child.py")) << recorderScript;
        window = std::make_unique<QMainWindow>();
        window->setGeometry(200, 0, 640, 400);
        view = new LoginAwareTerminalView(window.get());
        window->setCentralWidget(view);
        window->show();
        ASSERT_TRUE(pumpUntil([&] { return view->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }));
        view->startProcess("/usr/bin/python3", {"-u", directory.file("child.py"), directory.file("reads"), hex(setup)},
                           std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8"});
        ASSERT_TRUE(pumpUntil([&] { return screen().find("ready") != std::string::npos; })) << screen();
    }

    std::string screen()
    {
        Ondrel::Terminal& terminal = view->getTerminal();
        std::string text;
        for (std::int64_t row = 0; row < terminal.rows; ++row) {
            if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
        }
        return text;
    }

    // One element per os.read of the child, in order. A log that doesn't exist yet gives an empty
    // list, so this can be polled from the start. Two writes waiting in the pty together may come
    // back as one element.
    std::vector<std::string> reads() const
    {
        std::vector<std::string> result;
        std::ifstream in(directory.file("reads"));
        std::string line;
        while (std::getline(in, line)) {
            std::string bytes;
            // Two hex digits make one byte: "1b5b41" becomes escape, '[' and 'A'.
            for (std::size_t i = 0; i + 1 < line.size(); i += 2) bytes.push_back(char(std::stoi(line.substr(i, 2), nullptr, 16)));
            result.push_back(bytes);
        }
        return result;
    }
    // Ignores where reads were split, for checks on content alone.
    std::string readText() const
    {
        std::string all;
        for (const std::string& read : reads()) all += read;
        return all;
    }

    // Screen coordinates of a point of the view.
    QPoint onView(int x, int y) const { return view->mapToGlobal(QPoint(x, y)); }

    // Declared first and so destroyed last, after the window and its view.
    OndrelViewTest::ManualClockScope clockScope;
    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<QMainWindow> window;
    LoginAwareTerminalView* view = nullptr;
};

TEST_F(X11Pane, WheelClicksOnTheAlternateScreenBecomeOneCursorKeyPerFrameAtMost24)
{
    start("\x1b[?1049h");
    ASSERT_TRUE(view->getTerminal().isCurrentBufferAlternate());
    const QPoint at = onView(100, 100);
    ASSERT_EQ(xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())}), 0);
    const int sendsBefore = view->process().sendCount();
    // Ten clicks of three lines each: more than the 24 steps that may be pending.
    ASSERT_EQ(xdotool({"click", "--repeat", "10", "--delay", "1", "4"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return view->pendingAlternateBufferScrollSteps() == 24; }))
        << view->pendingAlternateBufferScrollSteps();
    // Real time passes here while the manual clock stands still, which shows that the pending
    // steps wait for that clock.
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(view->pendingAlternateBufferScrollSteps(), 24);
    EXPECT_EQ(view->process().sendCount(), sendsBefore) << "no key before the first frame";
    // Frames 1 to 24 send one key each; frames 25 to 30 find nothing pending, so the count stays
    // at 24.
    for (int frame = 1; frame <= 30; ++frame) {
        clockScope.clock->advance(Ondrel::viewFrameInterval);
        ASSERT_EQ(view->process().sendCount(), sendsBefore + std::min(frame, 24)) << "frame " << frame;
    }
    std::string expected;
    for (int i = 0; i < 24; ++i) expected += "\x1b[A";
    ASSERT_TRUE(pumpUntil([&] { return readText().size() >= expected.size(); }));
    // Leaves time for surplus keys to show up before the exact comparison.
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(readText(), expected);
}

TEST_F(X11Pane, ThreeMouseModeReportsOfOneWheelClickLeaveInOneWrite)
{
    start("\x1b[?1000h\x1b[?1006h");
    const QPoint at = onView(100, 100);
    ASSERT_EQ(xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y())}), 0);
    const int sendsBefore = view->process().sendCount();
    // Button 5 is wheel down in X, button 4 wheel up.
    ASSERT_EQ(xdotool({"click", "5"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return view->pendingMouseWheelInputSize() > 0; }));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(view->process().sendCount(), sendsBefore);
    clockScope.clock->advance(LoginAwareTerminalView::mouseWheelBatchDelay);
    EXPECT_EQ(view->process().sendCount(), sendsBefore + 1);
    ASSERT_TRUE(pumpUntil([&] { return !reads().empty(); }));
    const std::string write = reads().front();
    // Each SGR report begins with one escape byte, so counting them counts the reports in the
    // first read.
    EXPECT_EQ(std::count(write.begin(), write.end(), '\x1b'), 3) << write;
    EXPECT_EQ(write.substr(0, 6), "\x1b[<65;") << "wheel down, SGR encoding";
}

TEST_F(X11Pane, AFileDragFromAnotherProgramIsTypedAsOneBracketedPaste)
{
    start("\x1b[?2004h");
    ASSERT_TRUE(view->getTerminal().bracketedPasteMode);
    const std::string folder = directory.path();
    // A space and an apostrophe in the names make the shell quoting matter.
    std::ofstream(folder + "/a b").flush();
    std::ofstream(folder + "/it's").flush();
    const UUID session = UUID::random();
    const UUID attempt = UUID::random();
    view->setAcceptDrops(true);
    view->fileDropVisible = true;
    view->fileDropTarget = [&]() -> std::optional<LocalTerminalFileDropTarget> {
        return LocalTerminalFileDropTarget{session, attempt};
    };
    int insertions = 0;
    view->insertDroppedFiles = [&](const QList<QUrl>& urls, const LocalTerminalFileDropTarget& target) {
        ++insertions;
        EXPECT_TRUE(target == (LocalTerminalFileDropTarget{session, attempt}));
        const auto text = LocalTerminalFileDrop::text(urls);
        if (!text) return false;
        view->sendDroppedPathText(*text);
        return true;
    };

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string(dragSourceVariable) + "=" + folder + "/a b\n" + folder + "/it's");
    // These pointers lead into the strings of environment, so they are collected only after its
    // last push_back; a later one could move the strings.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t source = -1;
    ASSERT_EQ(posix_spawn(&source, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    // Waits up to 200 × 25 ms, five seconds, for the source to quit by itself, then kills it.
    // Pumping meanwhile keeps this process answering the drag's X messages.
    const auto reap = [&] {
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(source, &status, WNOHANG) == source) return;
            pumpFor(std::chrono::milliseconds(25));
        }
        kill(source, SIGKILL);
        waitpid(source, &status, 0);
    };
    // The source window at the screen's top-left corner, once it is there.
    bool sourceShown = false;
    for (int i = 0; i < 200 && !sourceShown; ++i) {
        sourceShown = runAndWait({"sh", "-c", "xdotool search --name drag-source >/dev/null 2>&1"}) == 0;
        if (!sourceShown) pumpFor(std::chrono::milliseconds(25));
    }
    if (!sourceShown) {
        reap();
        FAIL() << "the drag source never showed its window";
    }
    pumpFor(std::chrono::milliseconds(200));

    const QPoint target = onView(100, 100);
    xdotool({"mousemove", "60", "60"});
    xdotool({"mousedown", "1"});
    // Qt starts a drag only after the pointer moved some distance while pressed.
    for (int step = 1; step <= 20; ++step) {
        // Walks in a straight line and lands exactly on the target at step 20. With a target x of
        // 300, step 1 gives 60 + 240 / 20 = 72. The pump after each move lets the pane answer the
        // drag while it is over it.
        const int x = 60 + (target.x() - 60) * step / 20;
        const int y = 60 + (target.y() - 60) * step / 20;
        xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        pumpFor(std::chrono::milliseconds(30));
    }
    pumpFor(std::chrono::milliseconds(200));
    xdotool({"mouseup", "1"});
    // Inside single quotes an apostrophe has to close the quote, appear escaped and reopen it, so
    // it's becomes 'it'\''s'. One pair of paste markers encloses both paths.
    const std::string expected = "\x1b[200~'" + folder + "/a b' '" + folder + "/it'\\''s'\x1b[201~";
    const bool arrived = pumpUntil([&] { return readText() == expected; }, std::chrono::seconds(10));
    // Comes before the expectations so that the child is collected whether or not the text
    // arrived.
    reap();
    EXPECT_TRUE(arrived) << readText();
    EXPECT_EQ(insertions, 1);
}

} // namespace

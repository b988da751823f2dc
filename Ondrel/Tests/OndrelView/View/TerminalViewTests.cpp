// Test labels: view
// The terminal view with a real /bin/sh in a pseudo-terminal on the offscreen platform: the child's window
// size follows the widget, window reports, focus reports, OSC 52 and a screenshot.

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QImage>
#include <QThread>

#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/SendRecorder.h"

namespace {

using OndrelViewTest::SendRecorder;

using OndrelViewTest::pumpUntil;

using namespace Ondrel;
namespace fs = std::filesystem;

// Registration happens in the initialiser, during static initialisation and so before any test
// runs. The pointer itself is not read.
const auto* terminalViewFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fixed set of variables for the child, so the terminal type, locale and search path do not
// depend on the machine's settings.
std::vector<std::string> shellEnvironment() {
    return {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin", "PS1=$ "};
}

// Holds what the view reports about its child: each new grid as columns then rows, and the end of
// the process.
class Recorder : public LocalProcessTerminalViewDelegate {
public:
    void sizeChanged(LocalProcessTerminalView&, int64_t cols, int64_t rows) override { sizes.push_back({cols, rows}); }
    void setTerminalTitle(LocalProcessTerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(TerminalView&, std::optional<int32_t> code) override { exit = code; }

    std::vector<std::pair<int64_t, int64_t>> sizes;
    // Two layers: the outer one is empty until the process has ended, the inner one is empty when
    // it ended without an exit code.
    std::optional<std::optional<int32_t>> exit;
};

class TerminalViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name into this buffer, so it has to be a writable array and
        // not a string literal. A fatal failure in SetUp skips the test body.
        char pattern[] = "/tmp/ondrel-view-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed cleanup cannot fail the
        // test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs `script` in /bin/sh inside `view` and waits for `file` to hold at least `bytes` bytes.
    static void runShell(LocalProcessTerminalView& view, const std::string& script) {
        // Returns as soon as the child runs, without waiting for its output. Callers poll for a
        // file or for the exit before they read results.
        view.startProcess("/bin/sh", {"-c", script}, shellEnvironment());
        ASSERT_TRUE(view.process().running());
    }

    fs::path dir;
};

TEST_F(TerminalViewTest, SttySizeFollowsTheWidgetWithTheScrollerTakenOff) {
    LocalProcessTerminalView view;
    auto recorder = std::make_shared<Recorder>();
    view.processDelegate = recorder;
    view.QWidget::resize(640, 400);
    view.show();
    const QSizeF cell = *view.cellDimension();
    const double scroller = view.scrollerWidth();
    // With a scroller of no width, the subtraction this test is about would not be checked at all.
    ASSERT_GT(scroller, 0);

    const fs::path out = dir / "size";
    const fs::path go = dir / "go";
    // Prints the size once at start and again after each line of input.
    runShell(view, "stty size > '" + out.string() + ".0'; while read line; do stty size > '" + out.string() +
                       ".'\"$line\"; done");
    // The shell creates the file before stty writes to it, so its existence alone could still mean
    // an empty file.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(out.string() + ".0") && fs::file_size(out.string() + ".0") > 0; }));

    // Only whole cells count, and stty prints rows first. As an example, cells of 10 x 20 and a
    // scroller of 15 turn 640 x 400 into (640 - 15) / 10 = 62 columns and 20 rows, or "20 62".
    const auto expected = [&](QSize size) {
        const int cols = int((size.width() - scroller) / cell.width());
        const int rows = int(size.height() / cell.height());
        return std::to_string(rows) + " " + std::to_string(cols) + "\n";
    };
    EXPECT_EQ(readFile(out.string() + ".0"), expected(QSize(640, 400)));

    const std::vector<QSize> sizes = {{900, 300}, {300, 500}, {0, 0}, {1000, 700}};
    int step = 1;
    for (QSize size : sizes) {
        // The empty size is skipped before the step number is used, so the file names stay
        // consecutive.
        if (size.isEmpty()) continue;
        view.QWidget::resize(size);
        // Lets the event loop handle the resize for up to 200 ms; the result is not checked here,
        // as the size that stty prints decides.
        pumpUntil([&] { return view.size() == size; }, std::chrono::milliseconds(200));
        // The line wakes the shell's read, and its text becomes the ending of the file. It must
        // follow the resize, or stty could still print the old grid.
        view.send(std::to_string(step) + "\n");
        const std::string file = out.string() + "." + std::to_string(step);
        ASSERT_TRUE(pumpUntil([&] { return fs::exists(file) && fs::file_size(file) > 0; })) << step;
        EXPECT_EQ(readFile(file), expected(size)) << size.width() << "x" << size.height();
        ++step;
    }
    // Every change of grid while the child ran was reported, the last one with the last grid.
    ASSERT_FALSE(recorder->sizes.empty());
    EXPECT_EQ(recorder->sizes.back().first, view.getTerminal().cols);
    EXPECT_EQ(recorder->sizes.back().second, view.getTerminal().rows);

    // The same size again changes nothing and reports nothing.
    const size_t reports = recorder->sizes.size();
    // The size is passed in directly; with an unchanged grid the call returns false and the
    // delegate hears nothing.
    EXPECT_FALSE(view.processSizeChange(QSizeF(view.size())));
    EXPECT_EQ(recorder->sizes.size(), reports);
    // The shell loops on read and would not end by itself.
    view.terminate();
}

TEST_F(TerminalViewTest, ResizeBeforeStartReachesTheChildWithoutAReport) {
    LocalProcessTerminalView view;
    auto recorder = std::make_shared<Recorder>();
    view.processDelegate = recorder;
    view.QWidget::resize(500, 250);
    view.show();
    pumpUntil([&] { return view.isVisible(); }, std::chrono::milliseconds(100));
    // The grid has been set to fit the widget, but with no child running there is nobody whose
    // window size changed, so no report is due.
    EXPECT_TRUE(recorder->sizes.empty());

    const fs::path out = dir / "size";
    runShell(view, "stty size > '" + out.string() + "'");
    // The exit callback comes after the script has finished, so the file is complete when it is
    // read.
    ASSERT_TRUE(pumpUntil([&] { return recorder->exit.has_value(); }));
    const Terminal& t = view.getTerminal();
    // The child starts with the grid that was set before it existed, so no later size change is
    // needed.
    EXPECT_EQ(readFile(out), std::to_string(t.rows) + " " + std::to_string(t.cols) + "\n");
    EXPECT_TRUE(recorder->sizes.empty());

    // Typing after the child ended writes nothing and fails nothing.
    view.send(std::string_view("echo late\n"));
}

TEST_F(TerminalViewTest, WindowSizeCarriesPixelsOfTheGrid) {
    LocalProcessTerminalView view;
    view.QWidget::resize(700, 320);
    view.show();
    // This is the structure a child gets for its window size: the grid in cells plus the same area
    // in pixels.
    const winsize size = view.getWindowSize();
    const QSizeF cell = *view.cellDimension();
    const double s = view.backingScale();
    EXPECT_EQ(size.ws_col, view.getTerminal().cols);
    EXPECT_EQ(size.ws_row, view.getTerminal().rows);
    // Covers the columns only, not the widget's width, so neither the scroller nor the leftover
    // strip is included. The product is cut to a whole number of device pixels: 8.5 * 80 * 2 =
    // 1360.
    EXPECT_EQ(size.ws_xpixel, int(cell.width() * double(size.ws_col) * s));
    EXPECT_EQ(size.ws_ypixel, int(cell.height() * double(size.ws_row) * s));
}

TEST_F(TerminalViewTest, WindowReportsAnswerInPixelsOfTheGrid) {
    TerminalView view;
    view.QWidget::resize(640, 400);
    view.show();
    Terminal& t = view.getTerminal();
    const QSizeF cell = *view.cellDimension();
    const double s = view.backingScale();
    // The suite also runs at QT_SCALE_FACTOR=2, where every pixel answer doubles.
    if (const char* factor = std::getenv("QT_SCALE_FACTOR")) {
        EXPECT_DOUBLE_EQ(s, std::atof(factor));
    }
    // The whole area is rounded after multiplying, while the cell size below is cut. With a cell
    // height of 17.6, 22 rows and scale 1 that gives 387 for the area but 17 for the cell, so one
    // cannot be computed from the other.
    const std::string h = std::to_string(std::llround(cell.height() * s * double(t.rows)));
    const std::string w = std::to_string(std::llround(cell.width() * s * double(t.cols)));
    const std::string ch = std::to_string(int64_t(cell.height() * s));
    const std::string cw = std::to_string(int64_t(cell.width() * s));

    // An empty reply means that the command must be answered with nothing at all.
    struct Case {
        WindowManipulationCommand command;
        bool eightBit;
        std::optional<std::string> reply;
    };
    using C = WindowManipulationCommand::Case;
    // Each report is tried with the two-byte introducer ESC [ and the single byte 0x9b. The 8-bit
    // literals are split after \x9b, since a digit right behind it would be read as part of the
    // escape.
    const std::vector<Case> cases = {
        {WindowManipulationCommand(C::reportTextAreaPixelDimension), false, "\x1b[4;" + h + ";" + w + "t"},
        {WindowManipulationCommand(C::reportTextAreaPixelDimension), true, "\x9b" "4;" + h + ";" + w + "t"},
        {WindowManipulationCommand(C::reportCellSizeInPixels), false, "\x1b[6;" + ch + ";" + cw + "t"},
        {WindowManipulationCommand(C::reportCellSizeInPixels), true, "\x9b" "6;" + ch + ";" + cw + "t"},
        {WindowManipulationCommand::resizeWindowTo(640, 480), false, std::nullopt},
        {WindowManipulationCommand::moveWindowTo(10, 10), false, std::nullopt},
        {WindowManipulationCommand(C::iconifyWindow), false, std::nullopt},
        {WindowManipulationCommand(C::reportWindowTitle), false, std::nullopt},
    };
    const int64_t cols = t.cols;
    const int64_t rows = t.rows;
    for (const Case& c : cases) {
        // Set for each case, because the terminal is shared and the setting would otherwise carry
        // over to the next one.
        t.cc.send8bit = c.eightBit;
        const auto reply = view.windowCommand(t, c.command);
        if (!c.reply) {
            EXPECT_FALSE(reply.has_value()) << int(c.command.kind);
        } else {
            // Must be fatal: the next line looks into the reply.
            ASSERT_TRUE(reply.has_value()) << int(c.command.kind);
            EXPECT_EQ(std::string(reply->begin(), reply->end()), *c.reply);
        }
    }
    // A resize request changes nothing.
    EXPECT_EQ(t.cols, cols);
    EXPECT_EQ(t.rows, rows);
    EXPECT_EQ(view.size(), QSize(640, 400));
}

TEST_F(TerminalViewTest, FocusReportsReachTheShellOnlyWhileReportingIsOn) {
    LocalProcessTerminalView view;
    view.QWidget::resize(400, 200);
    view.show();
    const fs::path out = dir / "focus";
    const fs::path ready = dir / "ready";
    // Raw input, no echo: the first six bytes that arrive are the focus reports.
    runShell(view, "stty raw -echo; : > '" + ready.string() + "'; dd bs=1 count=6 of='" + out.string() +
                       "' 2>/dev/null");
    // The file appears only after stty has switched to raw mode. Without this wait, early bytes
    // could still be echoed or held until the end of a line.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(ready); }));

    // Off: nothing is sent.
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QFocusEvent outEvent(QEvent::FocusOut, Qt::OtherFocusReason);
    // If either of these events sent something, its bytes would be the first that dd reads, so the
    // comparison at the end also proves the silence here.
    QApplication::sendEvent(&view, &in);
    QApplication::sendEvent(&view, &outEvent);
    EXPECT_FALSE(view.getTerminal().reportedFocusState);

    view.getTerminal().sendFocus = true;
    QApplication::sendEvent(&view, &in);
    EXPECT_TRUE(view.getTerminal().reportedFocusState);
    QApplication::sendEvent(&view, &outEvent);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(out) && fs::file_size(out) >= 6; }));
    EXPECT_EQ(readFile(out), "\x1b[I\x1b[O");
    view.terminate();
}

TEST_F(TerminalViewTest, ClipboardTakesOnlyValidUtf8AndReadsNeedPermission) {
    LocalProcessTerminalView view;
    Terminal& t = view.getTerminal();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    // 0xff and 0xfe cannot occur in UTF-8. The whole copy is refused, the valid x included, and
    // the old content stays.
    view.clipboardCopy(t, std::vector<uint8_t>{0xff, 0xfe, 'x'});
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
    // Letters outside ASCII show that the bytes are decoded as UTF-8 in both directions.
    const std::string text = "grüße";
    view.clipboardCopy(t, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(clipboard->text().toStdString(), text);

    // Reading is off by default, even though the clipboard now holds text; writing needed no such
    // permission.
    EXPECT_FALSE(view.clipboardRead(t).has_value());
    view.allowsClipboardRead = true;
    const auto read = view.clipboardRead(t);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::string(read->begin(), read->end()), text);
    clipboard->clear();
    // With permission given, an empty clipboard still yields no value rather than an empty one.
    EXPECT_FALSE(view.clipboardRead(t).has_value());
}

TEST_F(TerminalViewTest, RepliesWithoutADelegateGoNowhere) {
    TerminalView view;
    Terminal& t = view.getTerminal();
    // Reading is allowed here, so the missing answer does not come from the permission.
    view.allowsClipboardRead = true;
    EXPECT_FALSE(view.clipboardRead(t).has_value());
    // There is no delegate to take the byte; the step passes if the call simply returns.
    view.send(std::string_view("x"));

    auto recorder = std::make_shared<SendRecorder>();
    view.terminalDelegate = recorder;
    t.sendFocus = true;
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    QApplication::sendEvent(&view, &in);
    EXPECT_EQ(recorder->sent, "\x1b[I");
    // The test gives up its own reference, and the view must still take a focus event afterwards.
    // Nothing is checked after that except that the event returns.
    recorder.reset();
    QFocusEvent outEvent(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&view, &outEvent);
}

TEST_F(TerminalViewTest, ScreenshotOfAShell) {
    LocalProcessTerminalView view;
    view.QWidget::resize(640, 240);
    view.show();
    const fs::path done = dir / "done";
    // The doubled backslashes leave \033 for the shell's printf to turn into ESC. The file is
    // created after the text is printed, and the sleep keeps the child alive while the picture is
    // taken.
    runShell(view, "printf 'hello from sh \\033[1mbold\\033[0m \\033[31mred\\033[0m'; : > '" + done.string() +
                       "'; sleep 5");
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(done); }));
    // Turns a cell without a character into an empty string, so the condition below can compare
    // without a separate check.
    const auto cellOf = [&](int col) {
        const auto c = view.getTerminal().getCharacter(col, 0);
        return c ? *c : std::u32string();
    };
    // The file only proves that the shell has written, not that the view has read it. "hello from
    // sh " is 14 cells and "bold " five more, so the r of "red" stands at column 19; once it is
    // there, the text before it is too.
    ASSERT_TRUE(pumpUntil([&] { return cellOf(0) == U"h" && cellOf(19) == U"r"; }));

    const QImage image = view.grab().toImage();
    // Saved next to the test program and not in the temporary directory, which TearDown removes.
    const fs::path png = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "terminal-view-shell.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
    // The text left marks on the background.
    const QColor background = view.viewColors().effectiveNativeBackgroundColor();
    int marked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) marked += image.pixelColor(x, y) != background;
    }
    // A low bound on purpose: it tells a drawn screen from a blank one without depending on the
    // exact shape of the glyphs.
    EXPECT_GT(marked, 50);
    view.terminate();
}

}  // namespace

// Test labels: view
// When the terminal view paints and what: coalesced frames on a clock the tests move by hand, the echo
// window after user input, synchronized output, the invalidated area, the caret's place, and real children
// flooding the view or echoing what is typed (one of them on the real clock).

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QThread>

#include "OndrelView/Overlays/CaretView.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/PaintRecorder.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/ScreenText.h"

namespace {

using OndrelViewTest::pumpUntil;
using OndrelViewTest::pumpFor;

using namespace Ondrel;
using namespace std::chrono_literals;
using OndrelViewTest::ManualClockScope;
using OndrelViewTest::PaintRecorder;

const auto* terminalViewDisplayFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

constexpr auto frame = std::chrono::nanoseconds(16'670'000);

TerminalOptions steadyCursor() {
    TerminalOptions options;
    options.cursorStyle = CursorStyle::steadyBlock;
    return options;
}

std::vector<std::string> childEnvironment() { return {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"}; }

std::string rowText(Terminal& t, int64_t row) { return OndrelViewTest::screenRowText(t, row); }

class RangeRecorder : public TerminalViewDelegate {
public:
    void sizeChanged(TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void send(TerminalView&, std::span<const uint8_t> data) override { sent.append(data.begin(), data.end()); }
    void scrolled(TerminalView&, double) override {}
    void rangeChanged(TerminalView&, int64_t startY, int64_t endY) override { ranges.push_back({startY, endY}); }
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::string sent;
};

class DisplayTest : public ::testing::Test {
protected:
    // A shown view whose start-up paints and display are behind it.
    void showView(TerminalView& view, QSize size = QSize(640, 24 * 17)) {
        view.QWidget::resize(size);
        view.show();
        settle(view);
    }
    void settle(TerminalView& view) {
        for (int i = 0; i < 3; ++i) {
            scope.clock->advance(frame);
            pumpFor(30ms);
        }
        ASSERT_FALSE(view.pendingDisplay());
    }

    ManualClockScope scope;
};

TEST_F(DisplayTest, FeedsWithinAFrameShareOneDisplayAFrameAfterTheFirst) {
    TerminalView view(nullptr, std::nullopt, steadyCursor());
    showView(view);
    PaintRecorder paints(view);

    view.feed(std::string_view("a"));
    EXPECT_TRUE(view.pendingDisplay());
    scope.clock->advance(5ms);
    view.feed(std::string_view("b"));
    scope.clock->advance(frame - 5ms - 1ns);
    pumpFor(30ms);
    EXPECT_EQ(paints.count(), 0u);
    EXPECT_TRUE(view.pendingDisplay());

    scope.clock->advance(1ns);
    EXPECT_FALSE(view.pendingDisplay());
    pumpFor(30ms);
    EXPECT_EQ(paints.count(), 1u);

    // Nothing new: later frames paint nothing.
    scope.clock->advance(frame * 5);
    pumpFor(30ms);
    EXPECT_EQ(paints.count(), 1u);
}

TEST_F(DisplayTest, OutputSoonAfterInputIsDisplayedAtOnce) {
    struct Case {
        std::optional<std::chrono::milliseconds> inputAgo;
        bool immediate;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false}, {0ms, true}, {100ms, true}, {150ms, true}, {151ms, false}, {200ms, false},
    };
    for (const Case& c : cases) {
        ManualClockScope own;
        TerminalView view(nullptr, std::nullopt, steadyCursor());
        auto delegate = std::make_shared<RangeRecorder>();
        view.terminalDelegate = delegate;
        view.QWidget::resize(400, 200);
        if (c.inputAgo) {
            view.send(std::string_view("k"));
            own.clock->advance(*c.inputAgo);
        }
        view.feed(std::string_view("echo"));
        const std::string label = c.inputAgo ? std::to_string(c.inputAgo->count()) + " ms" : "no input";
        EXPECT_EQ(view.pendingDisplay(), !c.immediate) << label;
        // An immediate display left nothing dirty behind.
        EXPECT_EQ(view.getTerminal().getUpdateRange().has_value(), !c.immediate) << label;
    }
}

TEST_F(DisplayTest, SynchronizedOutputSchedulesNothingUntilItEnds) {
    TerminalView view(nullptr, std::nullopt, steadyCursor());
    auto delegate = std::make_shared<RangeRecorder>();
    view.terminalDelegate = delegate;
    showView(view);
    view.feed(std::string_view("\x1b[?2026h"));
    scope.clock->advance(frame);
    view.feed(std::string_view("hidden"));
    EXPECT_FALSE(view.pendingDisplay());
    const auto dirty = view.getTerminal().getUpdateRange();
    ASSERT_TRUE(dirty.has_value());
    // Even a forced display leaves the dirty rows for later.
    view.updateDisplay(true);
    EXPECT_EQ(view.getTerminal().getUpdateRange(), dirty);
    // Typing during synchronized output does not force a display either.
    view.send(std::string_view("x"));
    view.feed(std::string_view("more"));
    EXPECT_FALSE(view.pendingDisplay());

    // The end schedules the catch-up frame.
    scope.clock->advance(200ms);
    view.feed(std::string_view("\x1b[?2026l"));
    EXPECT_TRUE(view.pendingDisplay());
    scope.clock->advance(frame);
    EXPECT_FALSE(view.getTerminal().getUpdateRange().has_value());
}

TEST_F(DisplayTest, AOneRowChangeInvalidatesThatRowAndTheOneBelow) {
    TerminalView view(nullptr, std::nullopt, steadyCursor());
    // A strip below the last row that is less than a row high.
    const QSize size(640, 24 * 17 + 9);
    showView(view, size);
    Terminal& t = view.getTerminal();
    const int h = int(view.cellDimension()->height());
    ASSERT_EQ(t.rows, (size.height()) / h);
    // The caret stays hidden, so it does not add its own area.
    view.feed(std::string_view("\x1b[?25l"));
    settle(view);
    PaintRecorder paints(view);

    // Each change starts with the cursor on its first row: a cursor that moves dirties the row it leaves.
    struct Case {
        int row;
        std::string bytes;
        QRect area;
    };
    const int last = int(t.rows) - 1;
    const std::vector<Case> cases = {
        {3, "x", QRect(0, 3 * h, size.width(), 2 * h)},
        {0, "x", QRect(0, 0, size.width(), 2 * h)},
        // The last row reaches to the bottom edge, strip included.
        {last, "x", QRect(0, last * h, size.width(), size.height() - last * h)},
        {2, "x\x1b[6;1Hy", QRect(0, 2 * h, size.width(), 5 * h)},
    };
    for (const Case& c : cases) {
        view.feed("\x1b[" + std::to_string(c.row + 1) + ";1H");
        settle(view);
        paints.clear();
        view.feed(c.bytes);
        scope.clock->advance(frame);
        EXPECT_EQ(view.lastInvalidatedRect(), c.area) << c.row;
        pumpFor(30ms);
        ASSERT_EQ(paints.count(), 1u);
        // The scroll bar paints itself.
        EXPECT_EQ(paints.regions[0], QRegion(c.area).subtracted(view.scroller()->geometry())) << c.row;
    }
}

TEST_F(DisplayTest, WhileScrolledBackAnyChangeRepaintsTheWholeView) {
    TerminalView view(nullptr, std::nullopt, steadyCursor());
    showView(view);
    for (int i = 0; i < 100; ++i) view.feed("line " + std::to_string(i) + "\r\n");
    settle(view);
    view.scrollUp(10);
    settle(view);
    PaintRecorder paints(view);
    view.feed(std::string_view("x"));
    scope.clock->advance(frame);
    EXPECT_EQ(view.lastInvalidatedRect(), view.rect());
    pumpFor(30ms);
    ASSERT_EQ(paints.count(), 1u);
    EXPECT_EQ(paints.regions[0], QRegion(view.rect()).subtracted(view.scroller()->geometry()));
}

TEST_F(DisplayTest, ChangedRowsAreReportedWhenAsked) {
    TerminalView view(nullptr, std::nullopt, steadyCursor());
    auto delegate = std::make_shared<RangeRecorder>();
    view.terminalDelegate = delegate;
    showView(view);
    view.feed(std::string_view("\x1b[5;3Habc"));
    scope.clock->advance(frame);
    EXPECT_TRUE(delegate->ranges.empty());

    view.notifyUpdateChanges = true;
    view.feed(std::string_view("\x1b[7;1Hz"));
    scope.clock->advance(frame);
    ASSERT_EQ(delegate->ranges.size(), 1u);
    EXPECT_EQ(delegate->ranges[0], std::make_pair(int64_t(4), int64_t(6)));
    // Nothing dirty: the cursor's row stands for the change.
    view.updateDisplay(false);
    ASSERT_EQ(delegate->ranges.size(), 2u);
    EXPECT_EQ(delegate->ranges[1], std::make_pair(int64_t(6), int64_t(6)));
}

TEST_F(DisplayTest, TheCaretSitsOverTheCursorCell) {
    TerminalView view(nullptr, std::nullopt, steadyCursor());
    showView(view);
    const QSizeF cell = *view.cellDimension();
    CaretView* caret = view.caretView();
    ASSERT_NE(caret, nullptr);

    view.feed(std::string_view("\x1b[3;6H"));
    scope.clock->advance(frame);
    EXPECT_EQ(view.caretFrame(), QRectF(5 * cell.width(), 2 * cell.height(), cell.width(), cell.height()));
    EXPECT_FALSE(caret->isHidden());

    // Over a wide character the caret covers both cells.
    view.feed(std::string_view("\xe4\xb8\xad\x1b[3;6H"));
    scope.clock->advance(frame);
    EXPECT_EQ(view.caretFrame(), QRectF(5 * cell.width(), 2 * cell.height(), 2 * cell.width(), cell.height()));
    EXPECT_EQ(caret->glyphColumnWidth(), 2);
    EXPECT_EQ(caret->text(), QStringLiteral("\u4e2d"));

    // On a double-width line it is twice as wide, at twice the column offset.
    view.feed(std::string_view("\x1b[4;1H\x1b#6ab\x1b[4;3H"));
    scope.clock->advance(frame);
    EXPECT_EQ(view.caretFrame(), QRectF(4 * cell.width(), 3 * cell.height(), 2 * cell.width(), cell.height()));

    view.feed(std::string_view("\x1b[?25l"));
    scope.clock->advance(frame);
    EXPECT_TRUE(caret->isHidden());
    view.feed(std::string_view("\x1b[?25h"));
    scope.clock->advance(frame);
    EXPECT_FALSE(caret->isHidden());

    // Scrolled back far enough, the cursor is below the rows shown: hidden, and left where it was.
    for (int i = 0; i < 60; ++i) view.feed(std::string_view("\r\n"));
    scope.clock->advance(frame);
    const QRectF before = view.caretFrame();
    view.scrollUp(view.getTerminal().rows);
    EXPECT_TRUE(caret->isHidden());
    EXPECT_EQ(view.caretFrame(), before);
}

// A real child floods the view; the clock stands still between frames, so every paint must come from a
// frame, and each frame paints once.
TEST_F(DisplayTest, AFloodFromAChildPaintsAtMostOncePerFrame) {
    LocalProcessTerminalView view(nullptr, std::nullopt, steadyCursor());
    showView(view);
    PaintRecorder paints(view);
    view.startProcess("/bin/sh", {"-c", "yes | head -c 2000000"}, childEnvironment());
    ASSERT_TRUE(view.process().running());

    size_t frames = 0;
    size_t painted = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (view.process().running() && std::chrono::steady_clock::now() < deadline) {
        pumpFor(15ms);
        ASSERT_EQ(paints.count(), 0u) << "painted between frames";
        scope.clock->advance(frame);
        ++frames;
        pumpFor(5ms);
        ASSERT_LE(paints.count(), 1u) << "frame " << frames;
        painted += paints.count();
        paints.clear();
    }
    ASSERT_FALSE(view.process().running());
    Terminal& t = view.getTerminal();
    // Output still on its way when the child ended arrives over the next frames; on a loaded machine
    // the child may even end before the first frame above, so these frames count too.
    EXPECT_TRUE(pumpUntil([&] {
        EXPECT_LE(paints.count(), 1u) << "draining frame " << frames;
        painted += paints.count();
        paints.clear();
        if (rowText(t, t.rows - 2) == "y" && !view.pendingDisplay()) return true;
        scope.clock->advance(frame);
        ++frames;
        return false;
    }));
    // All of the output may arrive within one frame on a fast machine.
    EXPECT_GE(painted, 1u);
    EXPECT_LE(painted, frames);
}

TEST_F(DisplayTest, TypingIntoCatIsPaintedWithoutWaitingForAFrame) {
    LocalProcessTerminalView view(nullptr, std::nullopt, steadyCursor());
    showView(view);
    view.startProcess("/bin/sh", {"-c", "printf ready; exec cat"}, childEnvironment());
    Terminal& t = view.getTerminal();
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == "ready"; }));
    settle(view);
    PaintRecorder paints(view);

    // The clock does not move from here on: only an immediate display can paint the echo.
    view.send(std::string_view("hi"));
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == "readyhi"; }));
    ASSERT_TRUE(pumpUntil([&] { return paints.count() > 0; }, 2s));
    EXPECT_FALSE(view.pendingDisplay());
    const int h = int(view.cellDimension()->height());
    EXPECT_TRUE(paints.regions.back().contains(QRect(0, 0, view.scroller()->x(), h)));
    view.terminate();
}

// A key typed into cat: its echo is read, parsed and painted while the key press is handled, with no turn of
// the event loop in between.
TEST_F(DisplayTest, TheEchoOfATypedKeyIsPaintedBeforeTheKeyPressReturns) {
    LocalProcessTerminalView view(nullptr, std::nullopt, steadyCursor());
    // A generous limit: the echo comes as soon as the terminal has it, and a loaded machine may take a while.
    view.echoWait = std::chrono::seconds(10);
    showView(view);
    view.startProcess("/bin/sh", {"-c", "printf ready; exec cat"}, childEnvironment());
    Terminal& t = view.getTerminal();
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == "ready"; }));
    settle(view);
    PaintRecorder paints(view);

    std::string typed;
    for (const char key : std::string("echo")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key - 'a'), Qt::NoModifier, QString(QChar(key)));
        QApplication::sendEvent(&view, &press);
        typed += key;
        ASSERT_EQ(rowText(t, 0), "ready" + typed);
        ASSERT_EQ(paints.count(), typed.size());
        // The typed letter's cell.
        const QSizeF cell = *view.cellDimension();
        const int column = int(5 + typed.size() - 1);
        const QRect typedCell = QRectF(cell.width() * column, 0, cell.width(), cell.height()).toAlignedRect();
        EXPECT_TRUE(QRegion(typedCell).subtracted(paints.regions.back()).isEmpty());
    }
    view.terminate();
}

// What the window shows of the screen, as the paints so far left it (the offscreen platform's backing store).
QImage echoShownPixels(QWidget& view) {
    QBackingStore* store = view.window()->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return {};
    const QImage& image = *static_cast<QImage*>(device);
    const qreal scale = image.devicePixelRatio();
    const QRect area(view.mapTo(view.window(), QPoint(0, 0)) * scale, view.size() * scale);
    return image.copy(area).convertToFormat(QImage::Format_RGB32);
}

QImage echoFreshPixels(QWidget& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Counts the update requests a window is sent: each is a walk over its widgets for something to paint.
class UpdateRequestCounter : public QObject {
public:
    explicit UpdateRequestCounter(QWidget& window) { window.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) ++count;
        return false;
    }
    int count = 0;
};

// A key whose echo changes a few cells of a row of plain text repaints those cells, their neighbours and the
// caret's old and new cells, not the row, and leaves the window showing what a paint of the whole view shows.
// The caret's cells are painted with the echo: nothing is left for a later turn of the event loop to paint.
TEST_F(DisplayTest, AKeysEchoRepaintsTheCellsItChangedAndTheCaret) {
    LocalProcessTerminalView view(nullptr, std::nullopt, steadyCursor());
    view.echoWait = std::chrono::seconds(10);
    showView(view);
    // Bold and coloured text and a background colour stay plain cells.
    view.startProcess("/bin/sh", {"-c", "printf '\033[1;31mre\033[0;44ma\033[mdy '; exec cat"}, childEnvironment());
    Terminal& t = view.getTerminal();
    // The row's text without its trailing blanks.
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == "ready" && t.getBuffer().x() == 6; }));
    settle(view);
    PaintRecorder paints(view);
    UpdateRequestCounter updateRequests(*view.window());

    struct Key {
        Qt::Key key;
        QString text;
        std::string row;
    };
    // BackSpace: the terminal's line discipline erases with "\b \b", leaving the caret one cell back.
    const std::vector<Key> keys = {{Qt::Key_W, "w", "ready w"},        {Qt::Key_X, "x", "ready wx"},
                                   {Qt::Key_Backspace, "\x7f", "ready w"}, {Qt::Key_Y, "y", "ready wy"},
                                   {Qt::Key_Backspace, "\x7f", "ready w"}, {Qt::Key_Backspace, "\x7f", "ready"}};
    const QSizeF cell = *view.cellDimension();
    for (const Key& key : keys) {
        const int64_t before = t.getBuffer().x();
        paints.clear();
        QKeyEvent press(QEvent::KeyPress, key.key, Qt::NoModifier, key.text);
        QApplication::sendEvent(&view, &press);
        ASSERT_EQ(rowText(t, 0), key.row);
        ASSERT_EQ(paints.count(), 1u) << key.row;
        const int64_t after = t.getBuffer().x();
        const int64_t first = std::min(before, after);
        const int64_t last = std::max(before, after);
        // The cells between the caret's two places, all of them changed or under the caret.
        const QRect changed = QRectF(cell.width() * double(first), 0, cell.width() * double(last - first + 1), cell.height())
                                  .toAlignedRect();
        const QRect repainted = paints.regions[0].boundingRect();
        EXPECT_TRUE(QRegion(changed).subtracted(paints.regions[0]).isEmpty()) << key.row;
        // With a neighbour on either side and the caret's margin, far less than the row.
        EXPECT_LE(repainted.width(), int(std::ceil(cell.width() * double(last - first + 3))) + 2) << key.row;
        EXPECT_EQ(view.lastInvalidatedRect(), repainted) << key.row;
        EXPECT_EQ(echoShownPixels(view), echoFreshPixels(view)) << key.row;
        // (The fresh picture above is a paint of its own.)
        paints.clear();
        updateRequests.count = 0;
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(updateRequests.count, 0) << key.row;
        EXPECT_EQ(paints.count(), 0u) << key.row;
    }
    view.terminate();
}

// The caret is drawn by the view's own paints: wherever it goes, however it changes, the window is left showing
// it where a paint of the whole view does, and nothing of it where it was.
TEST_F(DisplayTest, TheWindowShowsTheCaretAsAPaintOfTheWholeViewDoes) {
    TerminalView view(nullptr, std::nullopt, steadyCursor());
    const QColor caretColor(200, 30, 160);
    view.viewColors().setCaretColor(caretColor);
    showView(view);
    const auto caretPixels = [&](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == caretColor;
        }
        return n;
    };
    struct Step {
        const char* name;
        std::string bytes;
        std::optional<bool> focused;
        bool caretShows;
    };
    const std::vector<Step> steps = {
        {"focused, after text", "ready", true, true},
        {"to another row", "\x1b[5;10H", std::nullopt, true},
        {"back over a letter", "\x1b[1;2H", std::nullopt, true},
        {"hidden", "\x1b[?25l", std::nullopt, false},
        {"moved while hidden", "\x1b[3;3H", std::nullopt, false},
        {"shown again", "\x1b[?25h", std::nullopt, true},
        {"an underline", "\x1b[4 q", std::nullopt, true},
        {"a bar, moved", "\x1b[6 q\x1b[2;7H", std::nullopt, true},
        {"over a wide character", "\x1b[2 q\xe4\xb8\xad\x1b[3;3H", std::nullopt, true},
        {"without focus", "", false, true},
        {"moved without focus", "\x1b[7;1H", std::nullopt, true},
        {"focused again", "", true, true},
    };
    for (const Step& step : steps) {
        if (step.focused) {
            QFocusEvent event(*step.focused ? QEvent::FocusIn : QEvent::FocusOut, Qt::OtherFocusReason);
            QApplication::sendEvent(&view, &event);
        }
        view.feed(std::string_view(step.bytes));
        settle(view);
        const QImage shown = echoShownPixels(view);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown, echoFreshPixels(view)) << step.name;
        EXPECT_EQ(caretPixels(shown) > 0, step.caretShows) << step.name;
    }
}

// Where a glyph may reach farther than the cell beside it or a run's line pattern depends on where the run
// starts, the echo repaints the row and the one below as any change does.
TEST_F(DisplayTest, AKeysEchoOnARowOfOtherThanPlainTextRepaintsTheRow) {
    struct Case {
        const char* name;
        const char* prefix;
    };
    const std::vector<Case> cases = {
        {"italic", "\033[3mslanted\033[m "},
        {"underlined", "\033[4mlined\033[m "},
        {"curly underline", "\033[4:3mwavy\033[m "},
        {"crossed out", "\033[9mcrossed\033[m "},
        {"wide", "\344\270\255 "},
        {"accented", "caf\303\251 "},
        {"link", "\033]8;;http://example.com/\033\\\\here\033]8;;\033\\\\ "},
    };
    for (const Case& c : cases) {
        LocalProcessTerminalView view(nullptr, std::nullopt, steadyCursor());
        view.echoWait = std::chrono::seconds(10);
        showView(view);
        view.startProcess("/bin/sh", {"-c", std::string("printf '") + c.prefix + "'; printf '\n\n'; printf '\033[1A\033[1A\033[40C'; exec cat"},
                          childEnvironment());
        Terminal& t = view.getTerminal();
        ASSERT_TRUE(pumpUntil([&] { return t.getBuffer().x() == 40 && t.getBuffer().y() == 0; })) << c.name;
        settle(view);
        PaintRecorder paints(view);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
        QApplication::sendEvent(&view, &press);
        ASSERT_EQ(paints.count(), 1u) << c.name;
        const int h = int(view.cellDimension()->height());
        EXPECT_TRUE(QRegion(QRect(0, 0, view.scroller()->x(), 2 * h)).subtracted(paints.regions[0]).isEmpty()) << c.name;
        view.terminate();
    }
}

// A program that draws nothing for a key costs the key press the wait once; the next keys go without it.
TEST_F(DisplayTest, AKeyWithoutAnEchoLetsTheNextKeysGoWithoutWaiting) {
    LocalProcessTerminalView view(nullptr, std::nullopt, steadyCursor());
    view.echoWait = std::chrono::milliseconds(300);
    showView(view);
    view.startProcess("/bin/sh", {"-c", "stty -echo; printf ready; exec cat >/dev/null"}, childEnvironment());
    Terminal& t = view.getTerminal();
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == "ready"; }));
    settle(view);

    const auto pressTakes = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        const auto start = std::chrono::steady_clock::now();
        QApplication::sendEvent(&view, &press);
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_GE(pressTakes(), 300ms);
    for (int i = 0; i < LocalProcessTerminalView::keysWithoutEchoWait; ++i) EXPECT_LT(pressTakes(), 250ms) << i;
    EXPECT_GE(pressTakes(), 300ms);
    view.terminate();
}

// A view that is hidden (its tab in the background) puts its program's output in the background.
TEST_F(DisplayTest, AHiddenViewPutsItsProgramInTheBackground) {
    QWidget tab;
    tab.resize(640, 24 * 17);
    auto* view = new LocalProcessTerminalView(&tab, std::nullopt, steadyCursor());
    view->QWidget::resize(640, 24 * 17);
    tab.show();
    pumpFor(30ms);
    EXPECT_FALSE(view->process().background());
    tab.hide();
    EXPECT_TRUE(view->process().background());
    tab.show();
    EXPECT_FALSE(view->process().background());
}

// The same pacing on the real clock and Qt's timers.
TEST(DisplayRealClockTest, OutputOnTheSystemClockPaintsAtMostOncePerFrame) {
    ViewClock::setDefaultClock(nullptr);
    LocalProcessTerminalView view(nullptr, std::nullopt, steadyCursor());
    view.QWidget::resize(640, 400);
    view.show();
    pumpFor(200ms);
    PaintRecorder paints(view);
    const auto start = std::chrono::steady_clock::now();
    view.startProcess("/bin/sh", {"-c", "seq 1 200000"}, childEnvironment());
    ASSERT_TRUE(pumpUntil([&] { return !view.process().running(); }, 120s));
    Terminal& t = view.getTerminal();
    // The parser may still be draining what the process wrote: under sanitizers on a busy machine that takes
    // tens of seconds. The bound is on paints per frame, whatever the time taken.
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, t.rows - 2) == "200000"; }, 90s));
    pumpFor(100ms);
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(paints.count(), 0u);
    EXPECT_LE(double(paints.count()), elapsedMs / 16.67 + 2) << elapsedMs << " ms";
}

}  // namespace

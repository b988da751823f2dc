// Test labels: view
// Scrolling the terminal view: the scroll model over the history, scrolling by row, fraction, line and page,
// history changes, the scroll bar, the wheel, and a real `less` on the alternate screen that gets the page
// keys and the wheel instead of the view.

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>

#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/ScreenText.h"

namespace {

using OndrelViewTest::pumpUntil;

using namespace Ondrel;
using namespace std::chrono_literals;
using OndrelViewTest::ManualClockScope;

// Nothing reads this pointer; its initialiser matters, because it runs the registration during
// static initialisation, before main starts any test.
const auto* terminalViewScrollingFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

std::string rowText(Terminal& t, int64_t row) { return OndrelViewTest::screenRowText(t, row); }

// Keeps only the two callbacks these tests check: the bytes meant for the program and the scroll
// positions, both in order of arrival.
class Recorder : public TerminalViewDelegate {
public:
    void sizeChanged(TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    // Appends, so several sends run together into one string; a test that wants only the latest
    // step has to clear it first.
    void send(TerminalView&, std::span<const uint8_t> data) override { sent.append(data.begin(), data.end()); }
    void scrolled(TerminalView&, double position) override { positions.push_back(position); }
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}
    std::string sent;
    std::vector<double> positions;
};

// Positive y turns towards older lines. An angle of 120 is one notch of an ordinary wheel, and a
// null pixelDelta stands for a device that reports no pixels. sendEvent delivers synchronously, so
// the caller can check the result on the next line.
void sendWheel(QWidget& view, QPoint angleDelta, QPoint pixelDelta = QPoint()) {
    const QPointF at(10, 10);
    QWheelEvent event(at, view.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &event);
}

class ScrollingTest : public ::testing::Test {
protected:
    // An unshown view with `rows` rows holding `lines` lines, showing the live screen.
    void fill(TerminalView& view, int64_t rows, int64_t lines) {
        Terminal& t = view.getTerminal();
        t.resize(80, rows);
        // Counts lines rather than feeds, since the first line feeds on a fresh screen only move
        // the cursor down and add nothing to the history. `lines` must fit into the scrollback
        // plus the rows, or the count stops short and the loop never ends.
        for (int64_t i = 0; t.getBuffer().lines().count() < lines; ++i) view.feed("row " + std::to_string(i) + "\r\n");
        ASSERT_EQ(t.getBuffer().lines().count(), lines);
        // yDisp is the index of the top row shown, so the live screen of 1000 lines in 25 rows
        // starts at 975. A failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_EQ(t.getBuffer().yDisp(), lines - rows);
    }

    static TerminalOptions withScrollback(int64_t lines) {
        TerminalOptions options;
        options.scrollback = lines;
        options.cursorStyle = CursorStyle::steadyBlock;
        return options;
    }

    // As a fixture member it is built before the test body and destroyed after it, so it outlives
    // every view a test creates.
    ManualClockScope scope;
};

TEST_F(ScrollingTest, TheScrollModelFollowsTheHistory) {
    TerminalView view(nullptr, std::nullopt, withScrollback(20000));
    auto recorder = std::make_shared<Recorder>();
    view.terminalDelegate = recorder;
    fill(view, 25, 1000);
    Terminal& t = view.getTerminal();
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 1);
    // The thumb is the visible share of all lines: 25 / 1000 = 0.025.
    EXPECT_DOUBLE_EQ(view.scrollThumbsize(), 0.025);
    EXPECT_TRUE(view.canScroll());
    EXPECT_FALSE(view.userScrolling);

    view.scrollUp(5);
    EXPECT_EQ(t.getBuffer().yDisp(), 970);
    // The position is yDisp divided by the largest yDisp, here 1000 - 25 = 975, which makes the
    // live screen exactly 1.
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 970.0 / 975.0);
    EXPECT_TRUE(view.userScrolling);
    // View and terminal each carry the flag, and leaving the live screen has to set both.
    EXPECT_TRUE(t.userScrolling);
    ASSERT_FALSE(recorder->positions.empty());
    EXPECT_DOUBLE_EQ(recorder->positions.back(), 970.0 / 975.0);

    // The cases share one view and run in order, so the relative steps (page up, three lines down,
    // page down) start from where the case before them ended. Inserting or moving a case changes
    // the numbers after it.
    struct Case {
        std::function<void()> action;
        int64_t yDisp;
        const char* what;
    };
    // Worked values: 0.5 * 975 = 487.5, cut to 487; one page is the 25 rows, so 975 - 25 = 950,
    // then 950 + 3 = 953, then 953 + 25 = 978, held at 975. Rows outside the history are clamped
    // to 0 or 975, and a fraction that is not a number lands at the top.
    const std::vector<Case> cases = {
        {[&] { view.scroll(0.5); }, 487, "half way"},
        {[&] { view.scrollTo(-3, true); }, 0, "before the oldest row"},
        {[&] { view.scrollTo(1'000'000, true); }, 975, "past the live screen"},
        {[&] { view.pageUp(); }, 950, "one page up"},
        {[&] { view.scrollDown(3); }, 953, "three lines down"},
        {[&] { view.pageDown(); }, 975, "one page down, clamped"},
        {[&] { view.scroll(0.0); }, 0, "the top"},
        {[&] { view.scroll(1.0); }, 975, "the bottom"},
        {[&] { view.scroll(std::nan("")); }, 0, "not a number"},
    };
    for (const Case& c : cases) {
        c.action();
        EXPECT_EQ(t.getBuffer().yDisp(), c.yDisp) << c.what;
        // The flag must mean exactly "above the live screen": it is off at 975, however the view
        // got there, and on at every smaller row.
        EXPECT_EQ(view.userScrolling, c.yDisp < 975) << c.what;
    }
    // The live screen again: scrolling only reaches the live screen, never beyond it.
    view.scrollTo(975, true);
    EXPECT_FALSE(view.userScrolling);
}

TEST_F(ScrollingTest, TheThumbNeverShrinksBelowAHundredth) {
    TerminalView view(nullptr, std::nullopt, withScrollback(20000));
    // The plain share would be 24 / 10000 = 0.0024, well below the floor of 0.01.
    fill(view, 24, 10000);
    EXPECT_DOUBLE_EQ(view.scrollThumbsize(), 0.01);
    QScrollBar* bar = view.scroller();
    // Qt sizes the knob as page step over range plus page step. With a range of 9976, a knob of
    // 0.01 takes a page step near 101 instead of the 24 visible rows.
    const double proportion = double(bar->pageStep()) / double(bar->maximum() - bar->minimum() + bar->pageStep());
    // The page step is a whole number, so the share can only come close: 101 / 10077 is about
    // 0.01002.
    EXPECT_NEAR(proportion, 0.01, 0.0005);
    // Enlarging the knob must not distort the range, which still counts rows, so the bar's value
    // equals yDisp.
    EXPECT_EQ(bar->maximum(), 10000 - 24);
    EXPECT_EQ(bar->value(), 10000 - 24);
}

TEST_F(ScrollingTest, WithoutHistoryEverythingLandsOnRowZero) {
    TerminalView view(nullptr, std::nullopt, withScrollback(1000));
    Terminal& t = view.getTerminal();
    t.resize(80, 25);
    // Two lines on 25 rows push nothing into the history, so the largest yDisp is 0.
    view.feed(std::string_view("one\r\ntwo\r\n"));
    EXPECT_FALSE(view.canScroll());
    // Moves in both directions are clamped to the one possible row and must not go negative.
    view.scrollUp(10);
    view.pageDown();
    EXPECT_EQ(t.getBuffer().yDisp(), 0);
    EXPECT_FALSE(view.scroller()->isEnabled());
}

TEST_F(ScrollingTest, HistoryChangesRefreshTheScrollBar) {
    TerminalView view(nullptr, std::nullopt, withScrollback(1000));
    auto recorder = std::make_shared<Recorder>();
    view.terminalDelegate = recorder;
    fill(view, 25, 200);
    Terminal& t = view.getTerminal();
    EXPECT_TRUE(view.scroller()->isEnabled());
    EXPECT_EQ(view.scroller()->maximum(), 175);

    // Clearing leaves just the 25 rows of the screen, so the range falls from 175 to 0 and the bar
    // is switched off.
    view.clearScrollback();
    EXPECT_EQ(t.getBuffer().lines().count(), 25);
    EXPECT_FALSE(view.scroller()->isEnabled());
    EXPECT_EQ(view.scroller()->maximum(), 0);
    EXPECT_TRUE(view.pendingDisplay());

    fill(view, 25, 100);
    // Emptied here so that the count at the end covers changeScrollback alone and not the feeding
    // before it.
    recorder->positions.clear();
    // No value means no history at all: the option reads back as 0 and the existing 75 history
    // lines go.
    view.changeScrollback(std::nullopt);
    EXPECT_EQ(t.options.scrollback, 0);
    EXPECT_FALSE(view.canScroll());
    EXPECT_FALSE(view.scroller()->isEnabled());
    // One change of the history gives exactly one report to the delegate.
    EXPECT_EQ(recorder->positions.size(), 1u);
}

TEST_F(ScrollingTest, TheScrollBarMovesTheViewAndFollowsIt) {
    TerminalView view(nullptr, std::nullopt, withScrollback(1000));
    fill(view, 25, 300);
    Terminal& t = view.getTerminal();
    QScrollBar* bar = view.scroller();
    ASSERT_EQ(bar->value(), 275);

    // Run in order from 275: 274, 273, a page of 25 rows up to 248, 249, 274, then 0, 25 and 275.
    // Each expected row depends on the one before.
    struct Case {
        QAbstractSlider::SliderAction action;
        int64_t yDisp;
    };
    // The arrows move one line, the track one page.
    const std::vector<Case> cases = {
        {QAbstractSlider::SliderSingleStepSub, 274}, {QAbstractSlider::SliderSingleStepSub, 273},
        {QAbstractSlider::SliderPageStepSub, 248},   {QAbstractSlider::SliderSingleStepAdd, 249},
        {QAbstractSlider::SliderPageStepAdd, 274},   {QAbstractSlider::SliderToMinimum, 0},
        {QAbstractSlider::SliderPageStepAdd, 25},    {QAbstractSlider::SliderToMaximum, 275},
    };
    for (const Case& c : cases) {
        bar->triggerAction(c.action);
        EXPECT_EQ(t.getBuffer().yDisp(), c.yDisp) << int(c.action);
        // The view writes its position back to the bar, and both must agree after every action; a
        // mismatch would make the next step start from the wrong row.
        EXPECT_EQ(bar->value(), c.yDisp) << int(c.action);
    }
    // Dragging the knob.
    bar->setSliderPosition(120);
    // Setting the slider position moves the view at once, without waiting for a release.
    EXPECT_EQ(t.getBuffer().yDisp(), 120);
    EXPECT_TRUE(view.userScrolling);

    // Output scrolling the live screen moves the bar with it.
    view.scrollTo(275, true);
    // One more line makes 301, so the live screen starts at 276. The view follows because it was
    // on the live screen when the output came.
    view.feed(std::string_view("more\r\n"));
    EXPECT_EQ(bar->maximum(), 276);
    EXPECT_EQ(bar->value(), 276);

    // The alternate screen has no history: the bar is off and at the top.
    view.feed(std::string_view("\x1b[?1049h"));
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_EQ(bar->maximum(), 0);
    // On a normal buffer with history the live screen reads 1; here there is nothing to scroll,
    // and position and thumb both read 0.
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 0);
    EXPECT_DOUBLE_EQ(view.scrollThumbsize(), 0);
    // Going back restores the range and the position of the normal buffer, which the alternate
    // screen left alone.
    view.feed(std::string_view("\x1b[?1049l"));
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_EQ(bar->value(), 276);
}

TEST_F(ScrollingTest, PageKeysOnTheAlternateScreenGoToTheProgram) {
    TerminalView view(nullptr, std::nullopt, withScrollback(1000));
    auto recorder = std::make_shared<Recorder>();
    view.terminalDelegate = recorder;
    fill(view, 25, 100);
    view.feed(std::string_view("\x1b[?1049h"));
    Terminal& t = view.getTerminal();
    view.pageUp();
    view.pageDown();
    // The bar has an empty range and is switched off here, yet its page action still takes the
    // same route as pageDown.
    view.scroller()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // One page-up sequence (5~) and two page-down sequences (6~), the last one from the bar.
    EXPECT_EQ(recorder->sent, "\x1b[5~\x1b[6~\x1b[6~");
    EXPECT_EQ(t.getBuffer().yDisp(), 0);
    // The hidden normal buffer stays at 100 - 25 = 75; the keys must not scroll it behind the
    // program's back.
    EXPECT_EQ(t.getNormalBuffer().yDisp(), 75);
}

TEST_F(ScrollingTest, TheWheelScrollsByLinesOrSendsCursorKeys) {
    TerminalView view(nullptr, std::nullopt, withScrollback(1000));
    auto recorder = std::make_shared<Recorder>();
    view.terminalDelegate = recorder;
    fill(view, 25, 200);
    Terminal& t = view.getTerminal();
    // Lines per notch are a desktop setting, so the expectations are computed from it instead of
    // assuming the usual 3.
    const int64_t lines = QApplication::wheelScrollLines();
    const double h = view.cellDimension()->height();

    // With 3 lines per notch the next steps go 175, 172, 175 and, for a double notch, 169.
    sendWheel(view, QPoint(0, 120));
    EXPECT_EQ(t.getBuffer().yDisp(), 175 - lines);
    sendWheel(view, QPoint(0, -120));
    EXPECT_EQ(t.getBuffer().yDisp(), 175);
    sendWheel(view, QPoint(0, 240));
    EXPECT_EQ(t.getBuffer().yDisp(), 175 - 2 * lines);

    // A wheel turned a fraction of a line still moves one.
    view.setScrollSensitivity(0.1);
    // A third of a notch at sensitivity 0.1 is only 0.1 of a line when a notch is 3 lines; it is
    // raised to one whole line so that a slow wheel is not dead.
    sendWheel(view, QPoint(0, 40));
    EXPECT_EQ(t.getBuffer().yDisp(), 175 - 2 * lines - 1);
    // Zero is raised to the lower limit of 0.05, so the wheel cannot be switched off this way.
    view.setScrollSensitivity(0);
    EXPECT_DOUBLE_EQ(view.scrollSensitivity(), 0.05);
    // Back to 1, so that the clamped value does not carry over into the touchpad and cursor key
    // steps.
    view.setScrollSensitivity(1);

    // Touchpads: pixels add up until they make a whole line.
    const int64_t before = t.getBuffer().yDisp();
    // The tiny angle would move one line if it were used, as the step above shows. Staying put
    // proves that the pixels decide when both are given.
    sendWheel(view, QPoint(0, 1), QPoint(0, int(h * 0.4)));
    EXPECT_EQ(t.getBuffer().yDisp(), before);
    // 0.4 and 0.7 of a cell add up to about 1.1, which is one whole line.
    sendWheel(view, QPoint(0, 1), QPoint(0, int(h * 0.7)));
    EXPECT_EQ(t.getBuffer().yDisp(), before - 1);
    // Two and a half cells the other way, with whatever fraction was left over, still make two
    // whole lines: before - 1 + 2 = before + 1.
    sendWheel(view, QPoint(0, -1), QPoint(0, -int(h * 2.5)));
    EXPECT_EQ(t.getBuffer().yDisp(), before + 1);
    EXPECT_TRUE(recorder->sent.empty());

    // On the alternate screen each line becomes a cursor key for the program.
    view.feed(std::string_view("\x1b[?1049h"));
    sendWheel(view, QPoint(0, 120));
    std::string up;
    for (int64_t i = 0; i < lines; ++i) up += "\x1b[A";
    EXPECT_EQ(recorder->sent, up);
    recorder->sent.clear();
    // Application cursor keys: the same wheel turn must now send the ESC O form instead of ESC [.
    view.feed(std::string_view("\x1b[?1h"));
    sendWheel(view, QPoint(0, -120));
    std::string down;
    for (int64_t i = 0; i < lines; ++i) down += "\x1bOB";
    EXPECT_EQ(recorder->sent, down);
    // The normal buffer was scrolled into its history when the alternate screen opened and must
    // keep that place.
    EXPECT_EQ(t.getNormalBuffer().yDisp(), before + 1);
}

TEST_F(ScrollingTest, InputBringsBackTheLiveScreenUnlessOutputIsHeld) {
    TerminalView view(nullptr, std::nullopt, withScrollback(1000));
    auto recorder = std::make_shared<Recorder>();
    view.terminalDelegate = recorder;
    fill(view, 25, 200);
    Terminal& t = view.getTerminal();
    view.scrollTo(20, true);
    // Mode 2026 holds back output until it is reset. Input still goes out meanwhile, but the view
    // must not jump while the screen is held.
    view.feed(std::string_view("\x1b[?2026h"));
    view.send(std::string_view("a"));
    EXPECT_EQ(t.getBuffer().yDisp(), 20);
    view.feed(std::string_view("\x1b[?2026l"));
    view.send(std::string_view("b"));
    EXPECT_EQ(t.getBuffer().yDisp(), 175);
    EXPECT_FALSE(view.userScrolling);
    // Holding output affects only the jump: both bytes reached the delegate.
    EXPECT_EQ(recorder->sent, "ab");
}

// `less` keeps its text on the alternate screen; the page keys and the wheel must reach it, and the view's
// own history must stay where it was.
TEST_F(ScrollingTest, LessGetsThePageKeysAndTheWheel) {
    // Started through the shell, a missing less would only show as a screen that never changes.
    ASSERT_EQ(::access("/usr/bin/less", X_OK), 0) << "less (Debian package less) is missing: run scripts/setup";
    LocalProcessTerminalView view(nullptr, std::nullopt, withScrollback(1000));
    // 24 rows are requested with a truncated cell height, so a fractional cell may give fewer.
    // Later steps read t.rows for that reason.
    view.QWidget::resize(640, 24 * int(view.cellDimension()->height()));
    view.show();
    Terminal& t = view.getTerminal();
    // seq prints each number on its own line, so the text of the top row tells how far less has
    // scrolled. LESSHISTFILE=- keeps less from writing a history file.
    view.startProcess("/bin/sh", {"-c", "seq 1000 | less"},
                      std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
                                               "LESSHISTFILE=-", "HOME=/nonexistent"});
    // Waits for the first line as well as the alternate screen, since input sent before less has
    // drawn would make the start row uncertain.
    ASSERT_TRUE(pumpUntil([&] { return t.isCurrentBufferAlternate() && rowText(t, 0) == "1"; }));
    // less keeps the bottom row for its prompt, so a page is one row shorter than the screen.
    const int64_t pageLines = t.rows - 1;
    const int64_t wheelLines = QApplication::wheelScrollLines();

    sendWheel(view, QPoint(0, -120));
    // With 3 wheel lines and 24 rows the top row reads 1, 4, 27, 4 and 1 again. Each step waits
    // for its row before the next input, because the child answers asynchronously.
    const std::string afterWheel = std::to_string(1 + wheelLines);
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == afterWheel; })) << rowText(t, 0);

    view.pageDown();
    const std::string afterPage = std::to_string(1 + wheelLines + pageLines);
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == afterPage; })) << rowText(t, 0);

    view.pageUp();
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == afterWheel; })) << rowText(t, 0);
    sendWheel(view, QPoint(0, 120));
    ASSERT_TRUE(pumpUntil([&] { return rowText(t, 0) == "1"; })) << rowText(t, 0);

    // The view stayed on the live screen of both buffers.
    EXPECT_EQ(t.getBuffer().yDisp(), t.getBuffer().yBase());
    EXPECT_EQ(t.getNormalBuffer().yDisp(), t.getNormalBuffer().yBase());
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 0);
    EXPECT_FALSE(view.userScrolling);
    // q ends less, which ends the pipeline and with it the shell that the view started.
    view.send(std::string_view("q"));
    ASSERT_TRUE(pumpUntil([&] { return !view.process().running(); }));
}

}  // namespace

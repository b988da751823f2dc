// Test labels: view
// The bell of the terminal view (its styles, the delegate call and the flash on a clock moved by hand), the
// progress bar driven by OSC 9;4 with its animations and time-out, and the developer overlay.

#include "OndrelView/View/TerminalView.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QScrollBar>
#include <QThread>

#include "OndrelView/Overlays/TerminalDebugView.h"
#include "OndrelView/Overlays/TerminalProgressBarView.h"
#include "OndrelView/Overlays/VisualBellView.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/EventLoopWait.h"

namespace {

using OndrelViewTest::pumpFor;

using namespace Ondrel;
using namespace std::chrono_literals;
using OndrelViewTest::ManualClockScope;

// The initializer runs before main, so the fixed-font environment is handed over before a test
// starts; nothing below reads the pointer.
const auto* terminalViewBellFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// A delegate that reacts to the bell alone: the other callbacks are empty, so its count isolates
// how often the view passed a bell on.
class BellRecorder : public TerminalViewDelegate {
public:
    void sizeChanged(TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void send(TerminalView&, std::span<const uint8_t>) override {}
    void scrolled(TerminalView&, double) override {}
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}
    void bell(TerminalView&) override { ++bells; }
    int bells = 0;
};

// Builds an OSC 9;4 report ended by BEL: progress(1, 40) gives ESC ]9;4;1;40 BEL. Without a value
// the last field and its semicolon are both left out, which is how the tests below reach the
// fallback to a remembered value. The state is not range-checked.
std::string progress(int state, std::optional<int> value = std::nullopt) {
    std::string out = "\x1b]9;4;" + std::to_string(state);
    if (value) out += ";" + std::to_string(*value);
    return out + "\x07";
}

// Lookup is case-sensitive, so "Visual" finds nothing although "visual" is a tag. The loop also
// takes each tag back to its style, so the table pins order, spelling and round trip together.
TEST(BellStyleTest, TagsAreExactAndStable) {
    EXPECT_EQ(bellStyleFromTagName("Visual"), std::nullopt);
    EXPECT_EQ(bellStyleFromTagName("soundAndVisual"), BellStyle::soundAndVisual);
    EXPECT_EQ(bellStyleFromTagName(""), std::nullopt);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"none", "None"}, {"sound", "Sound"}, {"visual", "Visual"}, {"soundAndVisual", "Sound and Visual"}};
    // This has to stop the test on a mismatch, because the loop indexes both lists with the same
    // i.
    ASSERT_EQ(allBellStyles.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tagName(allBellStyles[i]), expected[i].first);
        EXPECT_EQ(displayName(allBellStyles[i]), expected[i].second);
        EXPECT_EQ(bellStyleFromTagName(expected[i].first), allBellStyles[i]);
    }
}

class BellTest : public ::testing::Test {
protected:
    ManualClockScope scope;
};

TEST_F(BellTest, EachStyleTellsTheDelegateFlashesOrBoth) {
    struct Case {
        BellStyle style;
        int bells;
        bool flashes;
    };
    const std::vector<Case> cases = {
        {BellStyle::none, 0, false},
        {BellStyle::sound, 1, false},
        {BellStyle::visual, 0, true},
        {BellStyle::soundAndVisual, 1, true},
    };
    for (const Case& c : cases) {
        // A fresh view and recorder per case start both counts at zero and let the default style
        // be checked before it is overwritten.
        TerminalView view;
        auto recorder = std::make_shared<BellRecorder>();
        view.terminalDelegate = recorder;
        EXPECT_EQ(view.bellStyle, BellStyle::sound);
        view.bellStyle = c.style;
        view.feed(std::string_view("\a"));
        EXPECT_EQ(recorder->bells, c.bells) << tagName(c.style);
        // The overlay pointer may be null when nothing has flashed, so it is tested first; a
        // missing overlay counts as no flash.
        const bool flashed = view.visualBellView() && view.visualBellView()->flashCount() > 0;
        EXPECT_EQ(flashed, c.flashes) << tagName(c.style);
    }
}

// A focused blinking caret keeps a timer of its own, which would spoil the checks below that no
// timer is left active.
TerminalOptions steadyCursor() {
    TerminalOptions options;
    options.cursorStyle = CursorStyle::steadyBlock;
    return options;
}

// The expected values follow two straight lines: up from 0 to 0.35 at 60 ms, then down to 0 at 200
// ms. At 130 ms half of the 140 ms fall is over, giving 0.175; at 199 ms 1/140 of 0.35 is left,
// giving 0.0025.
TEST_F(BellTest, TheFlashPeaksAtAThirdOfItsLifeAndIsGoneAfterIt) {
    TerminalView view(nullptr, std::nullopt, steadyCursor());
    view.QWidget::resize(300, 200);
    view.show();
    view.bellStyle = BellStyle::visual;
    // Reverse video swaps the effective colours; the flash keeps the native foreground.
    view.feed(std::string_view("\x1b[?5h\a"));
    VisualBellView* flash = view.visualBellView();
    ASSERT_NE(flash, nullptr);
    EXPECT_FALSE(flash->isHidden());
    EXPECT_EQ(flash->geometry(), view.rect());

    struct Step {
        std::chrono::milliseconds at;
        double opacity;
    };
    const std::vector<Step> steps = {{0ms, 0}, {30ms, 0.175}, {60ms, 0.35}, {130ms, 0.175}, {199ms, 0.0025}};
    std::chrono::milliseconds now = 0ms;
    for (const Step& s : steps) {
        // The steps hold absolute times while the clock takes a distance, hence the subtraction of
        // the previous time.
        scope.clock->advance(s.at - now);
        now = s.at;
        const auto opacities = flash->flashOpacities();
        ASSERT_EQ(opacities.size(), 1u) << s.at.count();
        EXPECT_NEAR(opacities[0], s.opacity, 1e-9) << s.at.count() << " ms";
    }
    // A second bell adds its own flash.
    view.feed(std::string_view("\a"));
    // The clock still stands at 199 ms, so the first flash has 1 ms to live and both are counted.
    EXPECT_EQ(flash->flashCount(), 2u);

    pumpFor(20ms);
    const QImage shot = view.grab().toImage();
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + "/terminal-view-bell.png"));

    // 250 ms outlasts the newer flash too. After that the overlay must hide itself and release its
    // timer, not merely paint at zero opacity.
    scope.clock->advance(250ms);
    pumpFor(20ms);
    EXPECT_EQ(flash->flashCount(), 0u);
    EXPECT_TRUE(flash->isHidden());
    EXPECT_EQ(scope.clock->activeTimerCount(), 0u);
    // The end of the life is already outside the flash: at exactly the full duration the opacity
    // is 0.
    EXPECT_EQ(VisualBellView::flashOpacity(uint64_t(VisualBellView::flashDurationNs)), 0);
}

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<TerminalView>(nullptr, std::nullopt, steadyCursor());
        view->QWidget::resize(400, 200);
        view->show();
        pumpFor(20ms);
        bar = view->progressBarView();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the bar
        // without a null check.
        ASSERT_NE(bar, nullptr);
    }

    // Declared before the view, so it is built first and destroyed last; the view never outlives
    // the clock it runs on.
    ManualClockScope scope;
    std::unique_ptr<TerminalView> view;
    // Not owned here: the bar is a child of the view and dies with it.
    TerminalProgressBarView* bar = nullptr;
};

TEST_F(ProgressTest, TheBarIsAStripAlongTheTopAboveTheScrollBar) {
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 400, 2));
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QObjectList children = view->children();
    // Qt stacks later children above earlier ones, so a higher index means the bar is painted over
    // the scroll bar.
    EXPECT_GT(children.indexOf(bar), children.indexOf(view->scroller()));
    view->QWidget::resize(500, 300);
    pumpFor(20ms);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 500, 2));
}

// The steps share one view and depend on their order, since each may fall back on the value the
// previous ones left. Without a value, set means 0, error repeats the last value, and pause
// repeats it or shows 100 if there is none. Removing the bar forgets the value; indeterminate
// shows none but keeps it, so the final pause shows 25 again.
TEST_F(ProgressTest, ReportsShowTheirStateAndReuseTheLastValue) {
    const QColor accent = view->palette().color(QPalette::Highlight);
    struct Step {
        std::string bytes;
        ProgressReportState state;
        std::optional<uint8_t> shown;
        std::optional<uint8_t> last;
        bool red = false;
        bool orange = false;
    };
    using S = ProgressReportState;
    const std::vector<Step> steps = {
        {progress(1), S::set, 0, 0},
        {progress(1, 40), S::set, 40, 40},
        {progress(2), S::error, 40, 40, true},
        {progress(2, 70), S::error, 70, 70, true},
        {progress(0), S::remove, std::nullopt, std::nullopt},
        {progress(4), S::pause, 100, 100, false, true},
        {progress(0), S::remove, std::nullopt, std::nullopt},
        // Nothing to fall back on: an error without a value is shown indeterminate.
        {progress(2), S::error, std::nullopt, std::nullopt, true},
        {progress(1, 25), S::set, 25, 25},
        {progress(3), S::indeterminate, std::nullopt, 25},
        {progress(4), S::pause, 25, 25, false, true},
    };
    for (const Step& s : steps) {
        view->feed(s.bytes);
        // Drops the leading escape character, so a failure message does not start a control
        // sequence in the console.
        const std::string label = s.bytes.substr(1);
        EXPECT_EQ(bar->state(), s.state) << label;
        EXPECT_EQ(bar->progress(), s.shown) << label;
        EXPECT_EQ(view->lastProgressValue(), s.last) << label;
        EXPECT_EQ(bar->isHidden(), s.state == S::remove) << label;
        // A removed bar is hidden, so its colour and width are not checked.
        if (s.state == S::remove) continue;
        const QColor color = bar->barColor();
        if (s.red) {
            EXPECT_GT(color.red(), 150) << label;
            EXPECT_LT(color.green(), 80) << label;
        } else if (s.orange) {
            EXPECT_GT(color.red(), 200) << label;
            EXPECT_GT(color.green(), 100) << label;
            EXPECT_LT(color.blue(), 60) << label;
        } else {
            EXPECT_EQ(color, accent) << label;
        }
        // Tests whether a value is present, not whether it is non-zero: the first step shows 0 and
        // must have a width of 0.
        if (s.shown) {
            // Lets the growth animation finish before the width is measured; 40 % of the 400 pixel
            // view is then 160.
            scope.clock->advance(1s);
            EXPECT_DOUBLE_EQ(bar->barRect().width(), 400.0 * *s.shown / 100) << label;
            EXPECT_FALSE(bar->trackVisible()) << label;
        }
    }
}

TEST_F(ProgressTest, AnIndeterminateBarSlidesAndADeterminateOneGrows) {
    view->feed(progress(3));
    ASSERT_TRUE(bar->isSliding());
    EXPECT_TRUE(bar->trackVisible());
    EXPECT_NEAR(bar->trackColor().alphaF(), 0.3, 0.01);
    const double w = 400;
    // The sliding piece is a quarter of the width, 100 pixels, which leaves 300 to travel: its
    // left edge is at 150 after 600 ms and at 300 after 1200 ms.
    const double bw = w * 0.25;
    struct Step {
        std::chrono::milliseconds at;
        double left;
    };
    // Ease in and out: half the time, half the way; back again in the next 1.2 s.
    const std::vector<Step> steps = {{0ms, 0}, {600ms, (w - bw) / 2}, {1200ms, w - bw}, {1800ms, (w - bw) / 2},
                                     {2400ms, 0}};
    std::chrono::milliseconds now = 0ms;
    for (const Step& s : steps) {
        scope.clock->advance(s.at - now);
        now = s.at;
        EXPECT_NEAR(bar->barRect().left(), s.left, 1e-6) << s.at.count() << " ms";
        EXPECT_DOUBLE_EQ(bar->barRect().width(), bw);
    }

    // A value stops the slide and grows the bar from where it stood to 10 % in 0.2 s.
    view->feed(progress(1, 10));
    EXPECT_FALSE(bar->isSliding());
    EXPECT_FALSE(bar->trackVisible());
    EXPECT_TRUE(bar->isAnimating());
    // The clock has not moved since the report, so the width is still the slider's 100. Halfway
    // through it must lie strictly between that and the target of 40.
    EXPECT_DOUBLE_EQ(bar->barRect().width(), bw);
    scope.clock->advance(100ms);
    const double middle = bar->barRect().width();
    EXPECT_LT(middle, bw);
    EXPECT_GT(middle, 40);
    scope.clock->advance(100ms);
    EXPECT_DOUBLE_EQ(bar->barRect().width(), 40);
    scope.clock->advance(50ms);
    EXPECT_FALSE(bar->isAnimating());

    // A new size re-lays the bar at once.
    view->QWidget::resize(800, 200);
    pumpFor(20ms);
    // 10 % of 800. The manual clock stood still during the resize, so an animated change would
    // still show the old width.
    EXPECT_DOUBLE_EQ(bar->barRect().width(), 80);
    EXPECT_FALSE(bar->isAnimating());

    const QImage shot = view->grab().toImage();
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + "/terminal-view-progress.png"));
    // Column 10 of the top row lies inside the 80 pixel wide, 2 pixel high bar.
    EXPECT_EQ(shot.pixelColor(10, 0), bar->barColor());
}

// With no width there is no distance to slide. The state is remembered all the same, so the later
// resize starts the slide without another report.
TEST_F(ProgressTest, AZeroWidthBarDoesNotSlide) {
    bar->resize(0, 2);
    bar->apply(ProgressReportState::indeterminate, std::nullopt);
    EXPECT_FALSE(bar->isSliding());
    EXPECT_FALSE(bar->isAnimating());
    bar->resize(100, 2);
    EXPECT_TRUE(bar->isSliding());
}

TEST_F(ProgressTest, AProgramThatStopsReportingLosesItsBarAfterFifteenSeconds) {
    view->feed(progress(1, 50));
    scope.clock->advance(10s);
    // This report must restart the time-out. Otherwise the bar would vanish 5 s into the next
    // advance; instead it survives 14.9 s and goes at exactly 15 s.
    view->feed(progress(1, 60));
    scope.clock->advance(14900ms);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(view->lastProgressValue(), 60);
    scope.clock->advance(100ms);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->state(), ProgressReportState::remove);
    EXPECT_EQ(view->lastProgressValue(), std::nullopt);
    // A removal starts no time-out, and nothing keeps running.
    view->feed(progress(0));
    scope.clock->advance(1s);
    EXPECT_EQ(scope.clock->activeTimerCount(), 0u);
}

TEST_F(ProgressTest, AReportFromAnotherThreadIsShownOnTheGuiThread) {
    std::thread other([&] { view->progressReport(view->getTerminal(), ProgressReport{ProgressReportState::set, 30}); });
    // After the join the report has been made, yet the bar is still hidden because this thread has
    // not run its event loop. It also shows that the call does not wait for the GUI thread, which
    // would deadlock here.
    other.join();
    EXPECT_TRUE(bar->isHidden());
    pumpFor(20ms);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->progress(), 30);
}

TEST(DebugViewTest, ListsTheBufferAndItsPositions) {
    ManualClockScope scope;
    TerminalView view;
    view.getTerminal().resize(20, 5);
    auto* overlay = new TerminalDebugView(QRect(0, 0, 400, 300), view, &view);
    EXPECT_EQ(view.debug.data(), overlay);
    view.feed(std::string_view("ab\r\ncd\x1b[2;4H"));
    scope.clock->advance(20ms);
    // Read from the buffer rather than written as a number, so the expected text follows whatever
    // capacity the terminal chose.
    const int64_t capacity = int64_t(view.getTerminal().getBuffer().lines().getArray().size());
    // The cursor sequence counts from one and the status from zero: row 2, column 4 becomes y 1, x
    // 3.
    EXPECT_EQ(overlay->statusText().toStdString(),
              "x: 3 y: 1 yDisp: 0 yBase: 0 clc: " + std::to_string(capacity) + " startIndex: 0");

    const auto text = [](const std::vector<TerminalDebugView::Piece>& pieces) {
        QString out;
        for (const auto& p : pieces) out += p.text;
        return out.toStdString();
    };
    const auto first = overlay->listingLine(0);
    // The terminal is 20 columns wide, so "ab" is padded with 18 spaces; the listing shows this
    // row twice on one line.
    const std::string row = "ab" + std::string(18, ' ');
    EXPECT_EQ(text(first), "[000:000]DB" + row + "[000]DB" + row);
    EXPECT_EQ(text(overlay->listingLine(1)).substr(0, 11), "[001:001]  ");

    const auto empty = overlay->getDebugString(nullptr, 20, QStringLiteral("[x]"), false);
    // A null line is allowed and yields the prefix followed by a marker; the last argument
    // switches the colours from black on white to red on black.
    EXPECT_EQ(text(empty), "[x]<empty>");
    EXPECT_EQ(empty[0].foreground, QColor(Qt::black));
    EXPECT_EQ(empty[0].background, QColor(Qt::white));
    const auto marked = overlay->getDebugString(nullptr, 20, QStringLiteral("[x]"), true);
    EXPECT_EQ(marked[0].foreground, QColor(Qt::red));
    EXPECT_EQ(marked[0].background, QColor(Qt::black));

    // The overlay draws without complaint and goes away cleanly.
    EXPECT_FALSE(overlay->grab().isNull());
    delete overlay;
    EXPECT_TRUE(view.debug.isNull());
    // Feeding after the overlay is deleted checks that the view's update no longer reaches for it.
    view.feed(std::string_view("x"));
    scope.clock->advance(20ms);
}

}  // namespace

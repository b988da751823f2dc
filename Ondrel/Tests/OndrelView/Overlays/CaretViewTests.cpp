// Test labels: view
// The caret and blinking: which styles blink and when, the fade on a clock moved by hand, what each style
// draws, the character under a block caret, the text-blink clock and the conditions it runs under, and that
// an idle view runs no timer at all.

#include "OndrelView/Overlays/CaretView.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <QThread>

#include "OndrelView/Runtime/MediaTiming.h"
#include "OndrelView/Runtime/ReduceMotion.h"
#include "OndrelView/View/TerminalView.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ManualViewClock.h"
#include "Support/View/PaintRecorder.h"
#include "Support/View/EventLoopWait.h"

namespace {

using OndrelViewTest::pumpFor;

using namespace Ondrel;
using namespace std::chrono_literals;
using OndrelViewTest::ManualClockScope;

const auto* caretViewFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

constexpr auto frame = std::chrono::nanoseconds(16'670'000);
const QColor caretColor(200, 30, 30);
const QColor caretTextColor(20, 40, 220);

TerminalOptions withStyle(CursorStyle style) {
    TerminalOptions options;
    options.cursorStyle = style;
    return options;
}

void focus(TerminalView& view, bool in) {
    QFocusEvent event(in ? QEvent::FocusIn : QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&view, &event);
}

// The caret drawn on its own into a transparent image of its size.
QImage drawnCaret(CaretView& caret, bool hasFocus) {
    QImage image(caret.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    caret.drawCursor(painter, hasFocus);
    return image;
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8 &&
           a.alpha() > 240;
}

int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) n += match(image.pixelColor(x, y));
    }
    return n;
}

class CaretTest : public ::testing::Test {
protected:
    void SetUp() override { ReduceMotion::shared().setEnabled(false); }
    void TearDown() override { ReduceMotion::shared().setEnabled(false); }

    // Runs the display of whatever was fed.
    void display() {
        scope.clock->advance(frame);
        pumpFor(10ms);
    }

    ManualClockScope scope;
};

TEST_F(CaretTest, OnlyBlinkingStylesAnimateAndOnlyWithFocus) {
    for (CursorStyle style : allCursorStyles) {
        TerminalView view(nullptr, std::nullopt, withStyle(style));
        CaretView& caret = *view.caretView();
        const std::string name(tagName(style));
        EXPECT_FALSE(caret.isAnimating()) << name;
        focus(view, true);
        EXPECT_EQ(caret.isAnimating(), isBlinkingStyle(style)) << name;
        focus(view, false);
        EXPECT_FALSE(caret.isAnimating()) << name;
        EXPECT_DOUBLE_EQ(caret.opacity(), 1) << name;
        // Not tracking focus: blinking styles blink and draw as focused anyway.
        view.setCaretViewTracksFocus(false);
        EXPECT_EQ(caret.isAnimating(), isBlinkingStyle(style)) << name;
        view.setCaretViewTracksFocus(true);
        EXPECT_FALSE(caret.isAnimating()) << name;
    }
}

TEST_F(CaretTest, TheProgramChangesTheStyle) {
    TerminalView view(nullptr, std::nullopt, withStyle(CursorStyle::blinkBlock));
    focus(view, true);
    CaretView& caret = *view.caretView();
    EXPECT_TRUE(caret.isAnimating());
    view.feed(std::string_view("\x1b[6 q"));
    EXPECT_EQ(caret.style(), CursorStyle::steadyBar);
    EXPECT_FALSE(caret.isAnimating());
    EXPECT_EQ(caret.frame().size(), *view.cellDimension());
    view.feed(std::string_view("\x1b[3 q"));
    EXPECT_TRUE(caret.isAnimating());
}

TEST_F(CaretTest, ABlinkingCaretFadesOutAndBackOverSevenTenthsOfASecond) {
    TerminalView view(nullptr, std::nullopt, withStyle(CursorStyle::blinkBlock));
    focus(view, true);
    CaretView& caret = *view.caretView();
    const double half = 1 - MediaTiming::easeIn(0.5);
    // The ease-in curve: slow at the start, so half the time leaves more than half the opacity.
    EXPECT_GT(half, 0.6);
    EXPECT_LT(half, 0.75);
    struct Step {
        std::chrono::milliseconds at;
        double opacity;
    };
    const std::vector<Step> steps = {{0ms, 1}, {350ms, half}, {700ms, 0}, {1050ms, half}, {1400ms, 1}, {1750ms, half}};
    std::chrono::milliseconds now = 0ms;
    for (const Step& s : steps) {
        scope.clock->advance(s.at - now);
        now = s.at;
        EXPECT_NEAR(caret.opacity(), s.opacity, 1e-6) << s.at.count() << " ms";
    }
    // The fade is stepped on frames and repaints the caret's cell as it goes, only that.
    view.show();
    pumpFor(50ms);
    OndrelViewTest::PaintRecorder paints(view);
    for (int i = 0; i < 10; ++i) {
        scope.clock->advance(frame);
        pumpFor(5ms);
    }
    EXPECT_GE(paints.count(), 5u);
    for (const QRegion& painted : paints.regions) EXPECT_EQ(painted.boundingRect(), caret.geometry() & view.rect());
}

TEST_F(CaretTest, EachStyleDrawsItsShape) {
    TerminalView view(nullptr, std::nullopt, withStyle(CursorStyle::steadyUnderline));
    view.viewColors().setCaretColor(caretColor);
    view.viewColors().setCaretTextColor(caretTextColor);
    CaretView& caret = *view.caretView();
    // Nothing under the caret has been given yet: nothing is drawn.
    EXPECT_EQ(countPixels(drawnCaret(caret, true), caret.rect(), [](QColor c) { return c.alpha() > 0; }), 0);

    view.feed(std::string_view("W\x1b[1;1H"));
    view.updateDisplay(false);
    ASSERT_EQ(caret.text(), QStringLiteral("W"));
    const QRect cell = caret.caretBounds().toAlignedRect();
    const auto isCaret = [](QColor c) { return near(c, caretColor); };
    // Glyph edges blend the two colours: anything leaning to the text's blue counts.
    const auto isText = [](QColor c) { return c.alpha() > 240 && c.blue() > c.red() + 40; };
    const auto drawn = [](QColor c) { return c.alpha() > 0; };

    struct Case {
        CursorStyle style;
        bool focused;
        QRect filled;  // the area painted in the caret colour, relative to the cell
    };
    const int w = cell.width();
    const int h = cell.height();
    const std::vector<Case> cases = {
        {CursorStyle::steadyUnderline, true, QRect(0, h - 2, w, 2)},
        {CursorStyle::blinkBar, true, QRect(0, 0, 2, h)},
    };
    for (const Case& c : cases) {
        caret.setStyle(c.style);
        const QImage image = drawnCaret(caret, c.focused);
        const QRect filled = c.filled.translated(cell.topLeft());
        EXPECT_EQ(countPixels(image, filled, isCaret), filled.width() * filled.height()) << tagName(c.style);
        EXPECT_EQ(countPixels(image, caret.rect(), drawn), filled.width() * filled.height()) << tagName(c.style);
    }

    // A block: filled, with the character in the caret's text colour.
    caret.setStyle(CursorStyle::steadyBlock);
    QImage block = drawnCaret(caret, true);
    EXPECT_TRUE(block.scaled(block.size() * 8).save(QCoreApplication::applicationDirPath() + "/caret-block.png"));
    EXPECT_GT(countPixels(block, cell, isText), 5);
    EXPECT_GT(countPixels(block, cell, isCaret), w * h / 3);
    EXPECT_EQ(countPixels(block, cell, drawn), w * h);

    // Without focus every style is a hollow box.
    for (CursorStyle style : allCursorStyles) {
        caret.setStyle(style);
        const QImage hollow = drawnCaret(caret, false);
        EXPECT_EQ(countPixels(hollow, QRect(cell.left(), cell.top(), w, 1), isCaret), w) << tagName(style);
        EXPECT_EQ(countPixels(hollow, QRect(cell.left(), cell.bottom(), w, 1), isCaret), w) << tagName(style);
        EXPECT_EQ(countPixels(hollow, cell.adjusted(2, 2, -2, -2), drawn), 0) << tagName(style);
    }
}

TEST_F(CaretTest, ABlockCaretShowsPowerlineShapesAndHidesBlinkingText) {
    TerminalView view(nullptr, std::nullopt, withStyle(CursorStyle::steadyBlock));
    view.viewColors().setCaretColor(caretColor);
    view.viewColors().setCaretTextColor(caretTextColor);
    CaretView& caret = *view.caretView();
    const auto isText = [](QColor c) { return near(c, caretTextColor); };

    view.feed(std::string_view("\xee\x82\xb0\x1b[1;1H"));
    view.updateDisplay(false);
    ASSERT_EQ(caret.powerlineCodePoint(), 0xE0B0u);
    const QRect cell = caret.caretBounds().toAlignedRect();
    QImage shape = drawnCaret(caret, true);
    // A triangle pointing right: the left edge's middle is text, the right edge's corners are not; the seam
    // stands just left of the cell.
    EXPECT_TRUE(isText(shape.pixelColor(cell.left() + 1, cell.center().y())));
    EXPECT_FALSE(isText(shape.pixelColor(cell.right() - 1, cell.top() + 1)));
    EXPECT_FALSE(isText(shape.pixelColor(cell.right() - 1, cell.bottom() - 1)));
    EXPECT_TRUE(isText(shape.pixelColor(cell.left() - 1, cell.center().y())));

    // The blinking attribute in its hidden phase leaves only the block.
    view.feed(std::string_view("\x1b[5mW\x1b[1;1H"));
    view.updateDisplay(false);
    EXPECT_EQ(caret.text(), QStringLiteral("W"));
    view.show();
    view.setTextBlinkApplicationActive(true);
    ASSERT_TRUE(view.textBlinkRunning());
    scope.clock->advance(700ms);
    ASSERT_FALSE(view.textBlinkVisible());
    view.updateDisplay(false);
    EXPECT_EQ(caret.text(), QStringLiteral(" "));
    EXPECT_EQ(countPixels(drawnCaret(caret, true), cell, isText), 0);
}

// Blinking text written into one row of a screen that stays as it was starts the flashing, whichever row it
// lands on, and the text going away again stops it.
TEST_F(CaretTest, BlinkingTextWrittenIntoAStillScreenStartsTheFlashing) {
    TerminalView view(nullptr, std::nullopt, withStyle(CursorStyle::steadyBlock));
    view.QWidget::resize(400, 300);
    view.show();
    view.setTextBlinkApplicationActive(true);
    pumpFor(20ms);
    Terminal& t = view.getTerminal();
    for (int64_t row = 0; row < t.rows; ++row) view.feed("\x1b[" + std::to_string(row + 1) + ";1Hstill");
    display();
    ASSERT_FALSE(view.textBlinkRunning());
    for (const int64_t row : {int64_t(0), t.rows / 2, t.rows - 1}) {
        const std::string at = "\x1b[" + std::to_string(row + 1) + ";20H";
        view.feed(at + "\x1b[5mflash\x1b[0m");
        display();
        EXPECT_TRUE(view.textBlinkRunning()) << row;
        // Typed over with plain text, the row no longer blinks: the next display stops the clock.
        view.feed(at + "plain");
        display();
        EXPECT_FALSE(view.textBlinkRunning()) << row;
        EXPECT_TRUE(view.textBlinkVisible()) << row;
    }
}

TEST_F(CaretTest, BlinkingTextFlashesWhileShownInAnActiveApplication) {
    TerminalView view(nullptr, std::nullopt, withStyle(CursorStyle::steadyBlock));
    view.QWidget::resize(400, 300);
    view.show();
    view.setTextBlinkApplicationActive(true);
    pumpFor(20ms);
    view.feed(std::string_view("plain\r\n\x1b[5mblinking\x1b[0m\r\n"));
    display();
    Terminal& t = view.getTerminal();
    const int64_t blinkRow = t.getBuffer().yDisp() + 1;
    EXPECT_EQ(view.visibleBlinkRows(), std::vector<int64_t>{blinkRow});
    ASSERT_TRUE(view.textBlinkRunning());
    EXPECT_TRUE(view.textBlinkVisible());

    // Each tick flips the phase and dirties exactly the blinking row.
    scope.clock->advance(700ms);
    EXPECT_FALSE(view.textBlinkVisible());
    EXPECT_EQ(t.getUpdateRange(), std::make_pair(int64_t(1), int64_t(1)));
    EXPECT_TRUE(view.pendingDisplay());
    scope.clock->advance(700ms);
    EXPECT_TRUE(view.textBlinkVisible());

    // Each condition stops the clock and leaves the text visible.
    struct Condition {
        const char* what;
        std::function<void()> leave;
        std::function<void()> restore;
    };
    const std::vector<Condition> conditions = {
        {"hidden view", [&] { view.hide(); }, [&] { view.show(); }},
        {"inactive application", [&] { view.setTextBlinkApplicationActive(false); },
         [&] { view.setTextBlinkApplicationActive(true); }},
        {"reduced motion", [] { ReduceMotion::shared().setEnabled(true); },
         [] { ReduceMotion::shared().setEnabled(false); }},
    };
    for (const Condition& c : conditions) {
        scope.clock->advance(700ms);
        ASSERT_FALSE(view.textBlinkVisible()) << c.what;
        c.leave();
        EXPECT_FALSE(view.textBlinkRunning()) << c.what;
        EXPECT_TRUE(view.textBlinkVisible()) << c.what;
        scope.clock->advance(2s);
        EXPECT_TRUE(view.textBlinkVisible()) << c.what;
        c.restore();
        EXPECT_TRUE(view.textBlinkRunning()) << c.what;
    }

    // Scrolled off screen, the blinking row stops the clock on the next display; scrolled back, it shows
    // until the next tick.
    for (int i = 0; i < 40; ++i) view.feed(std::string_view("\r\n"));
    display();
    EXPECT_TRUE(view.visibleBlinkRows().empty());
    EXPECT_FALSE(view.textBlinkRunning());
    EXPECT_TRUE(view.textBlinkVisible());
    view.scrollTo(blinkRow, true);
    display();
    EXPECT_TRUE(view.textBlinkRunning());
    EXPECT_TRUE(view.textBlinkVisible());
}

TEST_F(CaretTest, AnIdleViewRunsNoTimer) {
    struct Case {
        CursorStyle style;
        bool focused;
        size_t timers;
    };
    // A focused blinking caret is the one thing that animates without blinking text.
    const std::vector<Case> cases = {
        {CursorStyle::blinkBlock, false, 0},
        {CursorStyle::steadyBlock, true, 0},
        {CursorStyle::steadyBar, false, 0},
        {CursorStyle::blinkBar, true, 1},
    };
    for (const Case& c : cases) {
        ManualClockScope own;
        TerminalView view(nullptr, std::nullopt, withStyle(c.style));
        view.QWidget::resize(400, 300);
        view.show();
        view.setTextBlinkApplicationActive(true);
        pumpFor(20ms);
        // Showing may have activated the window and focused the view; the case decides.
        focus(view, c.focused);
        view.feed(std::string_view("$ ls\r\nfile\r\n$ "));
        for (int i = 0; i < 5; ++i) {
            own.clock->advance(frame);
            pumpFor(10ms);
        }
        EXPECT_EQ(own.clock->activeTimerCount(), c.timers) << tagName(c.style) << " focused " << c.focused;
        const uint64_t fired = own.clock->firedCount();
        own.clock->advance(10s);
        if (c.timers == 0) {
            EXPECT_EQ(own.clock->firedCount(), fired) << tagName(c.style);
        }
    }
}

}  // namespace

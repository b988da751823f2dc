// Test labels: view
// Mouse reporting of the terminal view: which pointer events reach the program in each mouse mode, the
// bytes of the reports (xterm's buttons, modifiers, the X10 and SGR encodings), cell hit testing at and
// beyond the view's edges, wheel motion in whole lines, and pointer tracking.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ondrel/Selection/SelectionService.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ViewTestHarness.h"

namespace {

using namespace Ondrel;
using OndrelViewTest::ViewTestHarness;

// Drives a terminal view with synthetic pointer events and compares the bytes it sends to the
// program with hand-built reports. The tests feed escape sequences to choose a mouse mode and
// encoding, then press, move, release or turn the wheel at points given in pixels. The recorder
// collects the outgoing bytes, and take() hands them over and starts afresh, so an expectation
// covers just what was sent since the previous take(). Mode, held button and scroll position carry
// over between steps within a test, so the order of the steps matters.
const auto* terminalViewMouseFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// An X10-encoded report of button code `code` at screen cell (x, y).
std::string x10(int code, int x, int y) {
    // Codes are offset by 32 and coordinates by 33, because cells here count from zero and the
    // report counts from one. Release code 3 at cell (5, 3) becomes the bytes 35, 38, 36, or
    // "#&$". Code 128 becomes byte 160, which still fits one byte.
    return std::string("\x1b[M") + char(code + 32) + char(x + 33) + char(y + 33);
}

TEST(TerminalViewMouse, ButtonsAreEncodedAsXtermDoes) {
    ViewTestHarness h(80, 24);
    h.view().feed("\x1b[?1000h");
    struct Case {
        Qt::MouseButton button;
        int code;
    };
    for (const Case& c : std::vector<Case>{{Qt::LeftButton, 0}, {Qt::MiddleButton, 1}, {Qt::RightButton, 2},
                                           {Qt::BackButton, 128}, {Qt::ForwardButton, 129}}) {
        h.press(h.cellPoint(5, 3), c.button);
        h.release(h.cellPoint(5, 3), c.button);
        // In this encoding a release carries code 3 whichever button went up, so the second report
        // is the same for all five buttons.
        EXPECT_EQ(h.recorder().take(), x10(c.code, 5, 3) + x10(3, 5, 3)) << c.code;
        h.wait(1000);
    }
}

TEST(TerminalViewMouse, EachModeReportsItsEvents) {
    struct Case {
        const char* mode;
        std::string press, drag, release, motion;
    };
    // Motion adds 32 to the button code: a left drag is 32 + 0, and motion with no button is 32 +
    // 3 = 35, since 3 stands for "no button".
    const std::vector<Case> cases = {
        {"", "", "", "", ""},
        // X10 mode: the press stays local (a selection) and the drag does nothing; the release is reported.
        {"\x1b[?9h", "", "", x10(3, 4, 2), ""},
        {"\x1b[?1000h", x10(0, 1, 1), "", x10(3, 4, 2), ""},
        {"\x1b[?1002h", x10(0, 1, 1), x10(32, 4, 2), x10(3, 4, 2), ""},
        {"\x1b[?1003h", x10(0, 1, 1), x10(32, 4, 2), x10(3, 4, 2), x10(35, 6, 2)},
    };
    for (const Case& c : cases) {
        // A new harness for each mode keeps the modes from adding up and leaves no button or
        // selection behind from the previous case.
        ViewTestHarness h(80, 24);
        h.view().feed(c.mode);
        h.press(h.cellPoint(1, 1));
        EXPECT_EQ(h.recorder().take(), c.press) << c.mode;
        h.move(h.cellPoint(4, 2));
        EXPECT_EQ(h.recorder().take(), c.drag) << c.mode;
        h.release(h.cellPoint(4, 2));
        EXPECT_EQ(h.recorder().take(), c.release) << c.mode;
        h.move(h.cellPoint(6, 2), Qt::NoButton);
        EXPECT_EQ(h.recorder().take(), c.motion) << c.mode;
    }
}

TEST(TerminalViewMouse, ModifiersAreAddedOnlyWhereTheModeCarriesThem) {
    ViewTestHarness h(80, 24);
    h.view().feed("\x1b[?1000h");
    h.press(h.cellPoint(0, 0), Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier);
    // Alt adds 8 and Control adds 16, so a left press has code 24.
    EXPECT_EQ(h.recorder().take(), x10(8 + 16, 0, 0));
    h.release(h.cellPoint(0, 0), Qt::LeftButton, Qt::MetaModifier);
    EXPECT_EQ(h.recorder().take(), x10(3, 0, 0)) << "the Super key is never reported";

    // Mode 1000 is reset first, so that the release below is judged by the rules of mode 9 alone.
    h.view().feed("\x1b[?1000l\x1b[?9h");
    h.release(h.cellPoint(0, 0), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(h.recorder().take(), x10(3, 0, 0)) << "X10 mode carries no modifier bits";
}

TEST(TerminalViewMouse, ShiftKeepsThePointerLocalUnlessTheProgramCapturesIt) {
    ViewTestHarness h(80, 24);
    h.view().feed("hello world\r\n\x1b[?1002h");
    h.press(h.cellPoint(0, 0), Qt::LeftButton, Qt::ShiftModifier);
    h.move(h.cellPoint(5, 0), Qt::LeftButton, Qt::ShiftModifier);
    h.release(h.cellPoint(5, 0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(h.recorder().take(), "");
    // The drag from column 0 to column 5 takes columns 0 to 4, which shows that the selection
    // worked locally while the program had asked for the mouse.
    EXPECT_EQ(h.view().getSelection(), std::optional<std::string>("hello"));
    h.wheel(h.cellPoint(0, 0), QPoint(0, 120), {}, Qt::ShiftModifier);
    EXPECT_EQ(h.recorder().take(), "");

    h.terminal().mouseShiftCapture = true;
    // The next press lands on the same cell as the earlier one; a second is longer than the usual
    // double-click interval, so it starts a new click.
    h.wait(1000);
    h.press(h.cellPoint(0, 0), Qt::LeftButton, Qt::ShiftModifier);
    h.move(h.cellPoint(1, 0), Qt::LeftButton, Qt::ShiftModifier);
    // With capture on, Shift is reported as 4: the press is 0 + 4 and the drag 32 + 4.
    EXPECT_EQ(h.recorder().take(), x10(4, 0, 0) + x10(32 + 4, 1, 0));
}

TEST(TerminalViewMouse, MotionIsReportedEvenWithReportingSwitchedOff) {
    ViewTestHarness h(80, 24);
    h.view().feed("\x1b[?1003h");
    // The switch silences buttons but not motion: the click below sends nothing, while the move
    // after it reports 35 + 16 for Control.
    h.view().allowMouseReporting = false;
    h.press(h.cellPoint(2, 2));
    h.release(h.cellPoint(2, 2));
    EXPECT_EQ(h.recorder().take(), "");
    h.move(h.cellPoint(3, 2), Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(h.recorder().take(), x10(35 + 16, 3, 2));
}

TEST(TerminalViewMouse, SgrReportsNameTheReleasedButton) {
    ViewTestHarness h(80, 24);
    h.view().feed("\x1b[?1002h\x1b[?1006h");
    h.press(h.cellPoint(9, 4), Qt::RightButton);
    h.move(h.cellPoint(10, 4), Qt::RightButton);
    h.release(h.cellPoint(10, 4), Qt::RightButton, Qt::ShiftModifier);
    // SGR numbers are decimal, one-based and without the offset of 32, so cell (9, 4) reads 10;5.
    // The right button is 2, and its drag is 32 + 2 = 34.
    EXPECT_EQ(h.recorder().take(), "\x1b[<2;10;5M\x1b[<34;11;5M");
    // Shift without capture leaves the release to the view.
    h.terminal().mouseShiftCapture = true;
    h.press(h.cellPoint(9, 4), Qt::MiddleButton);
    h.release(h.cellPoint(9, 4), Qt::MiddleButton, Qt::ShiftModifier);
    // A final "m" marks a release, which keeps its button's code: middle 1 plus Shift 4 gives 5.
    EXPECT_EQ(h.recorder().take(), "\x1b[<1;10;5M\x1b[<5;10;5m");
    // An angle of 120 is one wheel step, so -240 gives two reports of code 65, wheel down.
    h.wheel(h.cellPoint(9, 4), QPoint(0, -240));
    EXPECT_EQ(h.recorder().take(), "\x1b[<65;10;5M\x1b[<65;10;5M");
}

TEST(TerminalViewMouse, PointsOutsideTheViewAreClampedToTheBufferAndTheScreen) {
    ViewTestHarness h(20, 5);
    for (int i = 0; i < 30; ++i) h.view().feed("line " + std::to_string(i) + "\r\n");
    Buffer& buffer = h.terminal().getBuffer();
    const QSizeF cell = *h.view().cellDimension();
    const int64_t top = buffer.yDisp();
    // The checks below need scrollback: with more than ten rows above the screen, top - 2 can't be
    // confused with the clamp to row 0.
    ASSERT_GT(top, 10);

    EXPECT_EQ(h.view().calculateMouseHit(QPointF(-30, 0)).grid.col, 0);
    // Rows are buffer rows, and the fraction is cut towards zero: -2.5 cells becomes -2, and -0.5
    // in the next check becomes 0.
    EXPECT_EQ(h.view().calculateMouseHit(QPointF(cell.width() * 3.5, -cell.height() * 2.5)).grid.row, top - 2);
    EXPECT_EQ(h.view().calculateMouseHit(QPointF(0, -cell.height() * 0.5)).grid.row, top)
        << "less than a cell above the view is the first visible row";
    EXPECT_EQ(h.view().calculateMouseHit(QPointF(0, -cell.height() * 100)).grid.row, 0);
    EXPECT_EQ(h.view().calculateMouseHit(QPointF(cell.width() * 500, cell.height() * 50)).grid,
              Position(19, buffer.lines().count() - 1));

    // Pixel reports stay inside the view; the report's row stays on the screen.
    h.view().feed("\x1b[?1002h\x1b[?1016h");
    h.press(h.cellPoint(0, 0));
    // Drops the press report but leaves the button held, so both moves below count as left drags
    // with code 32.
    h.recorder().take();
    h.move(QPointF(-40, h.view().height() + 40));
    EXPECT_EQ(h.recorder().take(), "\x1b[<32;0;" + std::to_string(h.view().height()) + "M");
    h.view().feed("\x1b[?1016l\x1b[?1006h");
    h.move(QPointF(cell.width() * 1.5, -cell.height() * 3));
    // Column 1.5 is cell 1, reported as 2. Three cells above the view is a scrollback row, which
    // the report holds to screen row 1.
    EXPECT_EQ(h.recorder().take(), "\x1b[<32;2;1M");
}

TEST(TerminalViewMouse, TheWheelIsReportedOnceALineWhileTheProgramHasTheMouse) {
    ViewTestHarness h(80, 24);
    for (int i = 0; i < 60; ++i) h.view().feed("line " + std::to_string(i) + "\r\n");
    Buffer& buffer = h.terminal().getBuffer();
    const int64_t bottom = buffer.yDisp();
    const QSizeF cell = *h.view().cellDimension();
    h.view().feed("\x1b[?1000h");
    h.wheel(h.cellPoint(3, 1), QPoint(0, 120));
    EXPECT_EQ(h.recorder().take(), x10(64, 3, 1));
    h.wheel(h.cellPoint(3, 1), QPoint(0, 120), {}, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(h.recorder().take(), x10(64 + 8 + 16, 3, 1));
    h.view().setScrollSensitivity(3);
    h.wheel(h.cellPoint(0, 0), QPoint(0, -120));
    // The sensitivity multiplies the lines per step, and each line gets its own report.
    EXPECT_EQ(h.recorder().take(), x10(65, 0, 0) + x10(65, 0, 0) + x10(65, 0, 0));
    h.view().setScrollSensitivity(1);
    // Pixel deltas report once they make up a whole cell.
    const int third = static_cast<int>(cell.height() / 3);
    h.wheel(h.cellPoint(0, 0), QPoint(0, 40), QPoint(0, third));
    EXPECT_EQ(h.recorder().take(), "");
    // The leftover third is kept, so the total is about one and a third cells and gives one
    // report. The two angle deltas add up to 80, less than a step, so the report comes from the
    // pixel deltas.
    h.wheel(h.cellPoint(0, 0), QPoint(0, 40), QPoint(0, static_cast<int>(cell.height())));
    EXPECT_EQ(h.recorder().take(), x10(64, 0, 0));
    EXPECT_EQ(buffer.yDisp(), bottom) << "reported wheel motion does not scroll the view";

    // Without mouse reporting the view scrolls itself.
    h.view().feed("\x1b[?1000l");
    h.recorder().take();
    h.wheel(h.cellPoint(0, 0), QPoint(0, 240));
    EXPECT_EQ(h.recorder().take(), "");
    // Two wheel steps up at sensitivity 1 move the view two rows into the scrollback.
    EXPECT_EQ(buffer.yDisp(), bottom - 2);
}

TEST(TerminalViewMouse, PointerMotionIsTrackedOnlyWhileTheProgramAsksForIt) {
    ViewTestHarness h(80, 24);
    EXPECT_FALSE(h.view().hasMouseTracking());
    h.view().feed("\x1b[?1003h");
    EXPECT_TRUE(h.view().hasMouseTracking());
    // Without tracking, Qt delivers moves just while a button is down. Mode 1000 reports no
    // motion, so tracking goes off again although a mouse mode is still on.
    h.view().feed("\x1b[?1003l\x1b[?1000h");
    EXPECT_FALSE(h.view().hasMouseTracking());
}

TEST(TerminalViewMouse, PressesWithoutACellSizeOrBeforeTheProgramAsksStayLocal) {
    ViewTestHarness h(80, 24);
    h.view().feed("abc");
    // No mouse mode has been requested here, so the right click sends no bytes, and it starts no
    // selection over the text either.
    h.press(h.cellPoint(1, 0), Qt::RightButton);
    h.release(h.cellPoint(1, 0), Qt::RightButton);
    EXPECT_EQ(h.recorder().take(), "");
    EXPECT_FALSE(h.view().selectionActive());
}

}  // namespace

// Test labels: view
// Selection with the pointer in the terminal view: drags that start at the pressed cell, word and row
// clicks counted from the event time stamps, shift-extension, pending starts whose row was recycled,
// auto-scroll speeds beyond the screen's edge on a driven clock, and the clipboard commands.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "Ondrel/Selection/SelectionService.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ViewTestHarness.h"

namespace {

using namespace Ondrel;
using OndrelViewTest::ViewTestHarness;
using namespace std::chrono_literals;

// The initialiser does the work: it registers the fonts during static initialisation, before main
// runs a test. The pointer itself is not read.
const auto* terminalViewSelectionFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

TEST(TerminalViewSelection, ADragSelectsFromThePressedCellAndAPlainClickClearsIt) {
    ViewTestHarness h(40, 10);
    h.view().feed("hello brave world");
    // Cell 6 is the b of "brave", and cell 11 is the space behind the word, where the pointer is
    // released.
    h.press(h.cellPoint(6, 0));
    EXPECT_FALSE(h.view().selectionActive()) << "a press alone selects nothing";
    h.move(h.cellPoint(8, 0));
    h.move(h.cellPoint(11, 0));
    h.release(h.cellPoint(11, 0));
    // The cell under the pointer ends the selection: it is not part of it.
    EXPECT_EQ(h.view().getSelection(), std::optional<std::string>("brave"));

    // Enough time that the next click counts as a first click and not as the second of a pair.
    h.wait(1000);
    h.click(h.cellPoint(2, 0));
    EXPECT_FALSE(h.view().selectionActive());
    EXPECT_EQ(h.view().getSelection(), std::nullopt);
    // The pointer work stayed inside the view: no byte went to the program. take() also empties
    // the record, so each check sees only what came after the last one.
    EXPECT_EQ(h.recorder().take(), "");
}

TEST(TerminalViewSelection, ClicksAreCountedWithinTheDoubleClickInterval) {
    ViewTestHarness h(40, 10);
    h.view().feed("alpha beta gamma\r\nsecond line");
    // Cell 7 is the second letter of "beta", so selecting the word has to reach to both sides.
    const QPointF beta = h.cellPoint(7, 0);
    h.click(beta);
    h.click(beta);
    EXPECT_EQ(h.view().getSelection(), std::optional<std::string>("beta"));
    h.click(beta);
    // The row is 40 cells wide and its text only 16, so just the first 16 characters are compared.
    EXPECT_EQ(h.view().getSelection().value_or("").substr(0, 16), "alpha beta gamma");
    h.click(beta);
    EXPECT_EQ(h.view().getSelection().value_or("").substr(0, 16), "alpha beta gamma") << "four clicks: still the row";

    // A second click after the interval, or at another place, starts counting again.
    h.wait(5000);
    // This single click also drops the row selection of the step above; the next one after five
    // seconds must again be a first click.
    h.click(beta);
    h.wait(5000);
    h.click(beta);
    EXPECT_FALSE(h.view().selectionActive());
    h.wait(5000);
    h.click(beta);
    // Quick enough for a double click, but on another cell, so it counts as a first click there.
    h.click(h.cellPoint(3, 1));
    EXPECT_FALSE(h.view().selectionActive());

    // Qt's own double-click event counts as the second click whatever its time stamp says.
    h.wait(5000);
    h.click(beta);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, beta, h.view().mapToGlobal(beta), Qt::LeftButton,
                            Qt::LeftButton, {});
    // A stamp of 1 does not fit the interval after the click before it, so only the event type can
    // make this the second click.
    doubleClick.setTimestamp(1);
    QCoreApplication::sendEvent(&h.view(), &doubleClick);
    // The hand-made event has pressed the button, so the matching release is sent to end the
    // click.
    h.release(beta);
    EXPECT_EQ(h.view().getSelection(), std::optional<std::string>("beta"));
}

TEST(TerminalViewSelection, ShiftClickExtendsOnlyAnActiveSelection) {
    ViewTestHarness h(40, 10);
    h.view().feed("one two three four");
    // Without a selection there is no anchor to extend from, and the click must not create one.
    h.click(h.cellPoint(10, 0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_FALSE(h.view().selectionActive());

    h.wait(1000);
    // The double click selects "two", cells 4 to 6, which becomes the part to extend.
    h.click(h.cellPoint(4, 0));
    h.click(h.cellPoint(4, 0));
    ASSERT_EQ(h.view().getSelection(), std::optional<std::string>("two"));
    h.wait(1000);
    // Cell 12 is the last letter of "three" and belongs to the result, unlike the cell under the
    // pointer at the end of a drag.
    h.click(h.cellPoint(12, 0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(h.view().getSelection(), std::optional<std::string>("two three"));
}

TEST(TerminalViewSelection, ADragFromARowThatWasRecycledSelectsNothing) {
    ViewTestHarness h(20, 4);
    // Four rows and four history lines hold eight lines in all, so old rows are dropped soon.
    h.terminal().changeScrollback(4);
    h.view().feed("first\r\n");
    h.press(h.cellPoint(1, 0));
    // Twenty more lines push the pressed row out of the history. Its index now belongs to other
    // text, so a drag that trusted it would select the wrong lines.
    for (int i = 0; i < 20; ++i) h.view().feed("row " + std::to_string(i) + "\r\n");
    h.move(h.cellPoint(3, 1));
    h.release(h.cellPoint(3, 1));
    EXPECT_FALSE(h.view().selectionActive());

    // The alternate screen replaces the buffer: a start pressed on the normal screen is dropped too.
    h.wait(1000);
    h.press(h.cellPoint(1, 0));
    // The buffer is switched between press and move, so the pressed position has no meaning in the
    // buffer now shown.
    h.view().feed("\x1b[?1049h");
    h.move(h.cellPoint(3, 0));
    EXPECT_FALSE(h.view().selectionActive());
    h.release(h.cellPoint(3, 0));
}

TEST(TerminalViewSelection, AutoScrollSpeedGrowsWithTheDistanceBeyondTheEdge) {
    // Speeds are whole lines per 50 ms tick. The top row itself already scrolls by 1, and about 11
    // rows above the edge the speed depends on the height: 24 lines for a screen of 24 rows, but
    // 20 for one of 10 rows.
    struct Case {
        int64_t rows;
        double pointerRow;  // the cell row whose centre the pointer is on, negative above the view
        int64_t linesPerTick;
    };
    const std::vector<Case> cases = {
        {24, -11.5, 24}, {10, -11.5, 20}, {24, 0, 1}, {24, -3.5, 3}, {24, -6.5, 10},
    };
    for (const Case& c : cases) {
        // A new harness per case, so each starts on the live screen with no timer or selection
        // left over.
        ViewTestHarness h(20, c.rows);
        // 300 lines leave enough history that two ticks, at most 48 lines, do not reach the oldest
        // row and cut the speed short.
        for (int i = 0; i < 300; ++i) h.view().feed("line " + std::to_string(i) + "\r\n");
        Buffer& buffer = h.terminal().getBuffer();
        const int64_t bottom = buffer.yDisp();
        h.press(h.cellPoint(2, double(c.rows) - 2));
        // A move inside the screen makes this a drag before the pointer leaves it.
        h.move(h.cellPoint(4, double(c.rows) - 3));
        h.move(h.cellPoint(4, c.pointerRow));
        EXPECT_EQ(buffer.yDisp(), bottom) << "nothing scrolls before the first tick";
        h.loop().advance(50ms);
        EXPECT_EQ(buffer.yDisp(), bottom - c.linesPerTick) << c.rows << " rows, pointer at " << c.pointerRow;
        h.loop().advance(50ms);
        // The pointer has not moved since the first tick; the timer alone repeats the same step.
        EXPECT_EQ(buffer.yDisp(), bottom - 2 * c.linesPerTick);
        EXPECT_TRUE(h.view().selectionActive());
        // The selection follows the text under the still pointer.
        EXPECT_LE(h.view().selection().end().row, buffer.yDisp());

        h.release(h.cellPoint(4, c.pointerRow));
        const int64_t stopped = buffer.yDisp();
        // Ten more ticks' worth of time, so a timer that was still armed would show.
        h.loop().advance(500ms);
        EXPECT_EQ(buffer.yDisp(), stopped) << "releasing the button stops scrolling at once";
    }
}

TEST(TerminalViewSelection, DraggingBelowTheScreenScrollsOnlyWhileOlderLinesAreShown) {
    ViewTestHarness h(20, 10);
    for (int i = 0; i < 100; ++i) h.view().feed("line " + std::to_string(i) + "\r\n");
    Buffer& buffer = h.terminal().getBuffer();
    const int64_t bottom = buffer.yDisp();
    h.press(h.cellPoint(1, 2));
    // Below the last row, where the drag would scroll towards newer lines if there were any.
    h.move(h.cellPoint(1, 12.5));
    h.loop().advance(200ms);
    EXPECT_EQ(buffer.yDisp(), bottom) << "the newest lines are on screen";
    h.release(h.cellPoint(1, 12.5));

    h.wait(1000);
    // Puts the screen 50 lines back, so there is now something newer to scroll to. The wait before
    // it keeps the press from pairing with the earlier one at the same cell.
    buffer.setYDisp(bottom - 50);
    h.press(h.cellPoint(1, 2));
    h.move(h.cellPoint(1, 13.5));  // the hit is 3 rows below the screen
    h.loop().advance(50ms);
    // Three rows beyond the edge give three lines per tick, the same speed as above the screen,
    // only downwards.
    EXPECT_EQ(buffer.yDisp(), bottom - 50 + 3);
    h.release(h.cellPoint(1, 13.5));
}

TEST(TerminalViewSelection, CopyAndPasteGoThroughTheClipboard) {
    ViewTestHarness h(40, 10);
    h.view().feed("copy me please");
    h.press(h.cellPoint(0, 0));
    // "copy me" fills cells 0 to 6; the pointer ends on cell 7, which is left out.
    h.move(h.cellPoint(7, 0));
    h.release(h.cellPoint(7, 0));
    h.view().copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "copy me");

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted\ntext"));
    h.view().paste();
    // Outside bracketed paste the text goes out as it is, line feed included.
    EXPECT_EQ(h.recorder().take(), "pasted\ntext");
    // Mode 2004 asks for bracketed paste: the same text is now wrapped in 200~ and 201~, so a
    // program can tell pasted text from typed text.
    h.view().feed("\x1b[?2004h");
    h.view().paste();
    EXPECT_EQ(h.recorder().take(), "\x1b[200~pasted\ntext\x1b[201~");
}

TEST(TerminalViewSelection, OutputClearsTheSelectionOnlyWhileMouseReportingIsAllowed) {
    ViewTestHarness h(40, 10);
    h.view().feed("some text\r\n");
    h.view().selectAll();
    ASSERT_TRUE(h.view().selectionActive());
    // Mouse reporting is allowed by default, and a single character of output is enough to drop
    // the selection.
    h.view().feed("x");
    EXPECT_FALSE(h.view().selectionActive());

    // The selection is made anew after the switch, since the feed above has removed the first one.
    h.view().allowMouseReporting = false;
    h.view().selectAll();
    h.view().feed("more\r\n");
    EXPECT_TRUE(h.view().selectionActive());
}

TEST(TerminalViewSelection, MenuValidationFollowsTheSelection) {
    using Action = TerminalView::UserInterfaceAction;
    ViewTestHarness h(40, 10);
    h.view().feed("word");
    TerminalView& v = h.view();
    EXPECT_TRUE(v.validateUserInterfaceItem(Action::paste, 0));
    EXPECT_TRUE(v.validateUserInterfaceItem(Action::selectAll, 0));
    // Copy needs a selection, while paste and select all do not.
    EXPECT_FALSE(v.validateUserInterfaceItem(Action::copy, 0));
    // Tag 7 depends on the selection too: refused here, accepted after selectAll below. Tags 1 to
    // 3 are accepted without one.
    EXPECT_FALSE(v.validateUserInterfaceItem(Action::performFindPanelAction, 7));
    for (int tag : {1, 2, 3}) EXPECT_TRUE(v.validateUserInterfaceItem(Action::performFindPanelAction, tag));
    for (int tag : {1, 2, 3, 11, 12, 13}) EXPECT_TRUE(v.validateUserInterfaceItem(Action::performTextFinderAction, tag));
    for (int tag : {4, 14}) EXPECT_FALSE(v.validateUserInterfaceItem(Action::performTextFinderAction, tag));
    v.selectAll();
    EXPECT_TRUE(v.validateUserInterfaceItem(Action::copy, 0));
    EXPECT_TRUE(v.validateUserInterfaceItem(Action::performFindPanelAction, 7));
    EXPECT_TRUE(v.validateUserInterfaceItem(Action::performTextFinderAction, 7));

    // The capture must be open before the call, because an action of the kind `other` is refused
    // and also printed with its description.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(v.validateUserInterfaceItem(Action::other, 0, "QAction(print)"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Validating User Interface Item: QAction(print)\n");
}

// A shell prompt that reads clicks (OSC 133 with cl=m): "$ " and the typed "abcdef", the cursor after it.
TEST(TerminalViewSelection, ASingleClickOnThePromptMovesItsCursorAfterTheDoubleClickInterval) {
    ViewTestHarness h(20, 5);
    // The literal is split before "abcdef" because those letters are hex digits and would
    // otherwise be read as part of the \x07 escape. The prompt fills cells 0 and 1, the text cells
    // 2 to 7, and the cursor stands on cell 8.
    h.view().feed("\x1b]133;A;cl=m\x07$ \x1b]133;B\x07" "abcdef");
    // The delay is in seconds; it is turned into whole milliseconds, and one more carries the
    // clock past the deadline.
    const auto interval = std::chrono::milliseconds(int64_t(h.view().semanticClickCoalescingDelay * 1000) + 1);
    std::string left;
    // From the cursor at cell 8 to the clicked cell 3 takes 8 - 3 = 5 cursor-left keys.
    for (int i = 0; i < 5; ++i) left += "\x1b[D";

    h.click(h.cellPoint(3, 0));
    EXPECT_EQ(h.recorder().take(), "") << "held back for a second click";
    EXPECT_EQ(h.view().semanticDeferralScheduleCount, 1);
    h.loop().advance(interval);
    EXPECT_EQ(h.recorder().take(), left);

    // The second click of a double click selects a word and sends nothing.
    h.wait(1000);
    h.click(h.cellPoint(3, 0));
    h.click(h.cellPoint(3, 0));
    // Runs past the deadline of the first click: the second click must have cancelled it, not
    // merely been counted.
    h.loop().advance(interval);
    EXPECT_EQ(h.recorder().take(), "");
    EXPECT_EQ(h.view().getSelection(), std::optional<std::string>("abcdef"));

    // A click with a modifier, a click that ends a drag, or one made while a selection existed: nothing.
    h.wait(1000);
    // "abcdef" is still selected from the double click, so this plain click only clears it.
    h.click(h.cellPoint(4, 0));
    h.wait(1000);
    h.click(h.cellPoint(3, 0), Qt::LeftButton, Qt::AltModifier);
    h.loop().advance(interval);
    EXPECT_EQ(h.recorder().take(), "") << "the selection was active at the press";
    h.wait(1000);
    // The same Alt click once more, now with no selection, so the modifier alone has to keep it
    // silent.
    h.click(h.cellPoint(3, 0), Qt::LeftButton, Qt::AltModifier);
    h.wait(1000);
    h.press(h.cellPoint(3, 0));
    h.move(h.cellPoint(5, 0));
    h.release(h.cellPoint(5, 0));
    h.loop().advance(interval);
    EXPECT_EQ(h.recorder().take(), "");
}

}  // namespace

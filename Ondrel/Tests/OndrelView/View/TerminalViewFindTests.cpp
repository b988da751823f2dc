// Test labels: view
// Find in the terminal view: matches become the selection and are scrolled into the middle of the screen,
// the find bar's keys, buttons and check boxes, the debounced search while typing, the find commands and
// the find text shared by every view of the application.

#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "Ondrel/Search/SearchService.h"
#include "Ondrel/Selection/SelectionService.h"
#include "OndrelView/Overlays/TerminalFindBarView.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ViewTestHarness.h"

namespace {

using namespace Ondrel;
using OndrelViewTest::ViewTestHarness;
using namespace std::chrono_literals;

// Each test feeds text to a view of a set number of columns and rows, searches it by direct calls,
// find commands or the find bar's controls, and reads the outcome back from the selection.
// Positions are column first, then row, and the end is exclusive. The find text belongs to the
// application rather than to a view, so it carries over between views and has to be reset between
// tests. Where waiting matters, the harness's loop is advanced by hand.
const auto* terminalViewFindFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

class TerminalViewFind : public ::testing::Test {
protected:
    // The shared text is returned by reference and outlives the views, so a term left by one test
    // would otherwise be waiting in the next test's bar.
    void SetUp() override { TerminalView::sharedFindText().clear(); }
};

// Pairs both ends so that one comparison checks them: "cat" at the start of row 0 reads as (0, 0)
// to (3, 0), column 3 being the first one not selected.
std::pair<Position, Position> selected(TerminalView& view) {
    return {view.selection().start(), view.selection().end()};
}

TEST_F(TerminalViewFind, MatchesBecomeTheSelectionInTurn) {
    ViewTestHarness h(20, 6);
    h.view().feed("cat dog cat\r\nbird cat\r\n");
    EXPECT_TRUE(h.view().findNext("cat", {}, true));
    EXPECT_EQ(selected(h.view()), std::make_pair(Position(0, 0), Position(3, 0)));
    EXPECT_TRUE(h.view().findNext("cat", {}, true));
    EXPECT_EQ(selected(h.view()), std::make_pair(Position(8, 0), Position(11, 0)));
    EXPECT_TRUE(h.view().findNext("cat", {}, true));
    // The third match is in "bird cat" on row 1. The summary gives the current match counted from
    // one, then the total, so this is 3 of 3, and a term without matches gives 0 of 0.
    EXPECT_EQ(h.view().searchMatchSummary("cat", {}, 100), std::make_pair(int64_t(3), int64_t(3)));
    EXPECT_TRUE(h.view().findPrevious("cat", {}, true));
    EXPECT_EQ(selected(h.view()), std::make_pair(Position(8, 0), Position(11, 0)));
    EXPECT_EQ(h.view().searchMatchSummary("cat", {}, 100), std::make_pair(int64_t(2), int64_t(3)));

    EXPECT_FALSE(h.view().findNext("zebra", {}, true));
    EXPECT_FALSE(h.view().selectionActive()) << "no match clears the selection";
    EXPECT_EQ(h.view().searchMatchSummary("zebra", {}, 100), std::make_pair(int64_t(0), int64_t(0)));

    // A selection the user made is where the next search starts.
    h.view().selection().setSelection(Position(4, 0), Position(7, 0));
    // The selection covers "dog" in columns 4 to 6, so the search goes on to the "cat" at 8
    // instead of beginning again with the one at 0.
    EXPECT_TRUE(h.view().findNext("cat", {}, true));
    EXPECT_EQ(selected(h.view()).first, Position(8, 0));
    h.view().clearSearch();
    EXPECT_FALSE(h.view().selectionActive());
}

// Seven x's put "abc" in columns 7 to 9 of a ten-column row. The exclusive end would be column 10,
// which the row does not have, so it is given as column 0 of row 1.
TEST_F(TerminalViewFind, AMatchEndingInTheLastColumnEndsOnTheNextRow) {
    ViewTestHarness h(10, 4);
    h.view().feed("xxxxxxxabc");
    EXPECT_TRUE(h.view().findNext("abc", {}, false));
    EXPECT_EQ(selected(h.view()), std::make_pair(Position(7, 0), Position(0, 1)));
}

TEST_F(TerminalViewFind, MatchesAreRevealedMidScreenWithinTheHistory) {
    ViewTestHarness h(20, 24);
    h.view().feed("\r\n\r\n\r\nneedle early\r\n");
    // The early needle is on row 3, the fillers take rows 4 to 69 and the late needle is on row
    // 70. That makes 71 lines, so the last screen of 24 starts at row 47.
    for (int i = 0; i < 66; ++i) h.view().feed("filler " + std::to_string(i) + "\r\n");
    h.view().feed("needle late");
    Buffer& buffer = h.terminal().getBuffer();
    const int64_t bottom = buffer.yDisp();
    ASSERT_EQ(bottom, buffer.lines().count() - 24);

    ASSERT_TRUE(h.view().findNext("needle early", {}, true));
    EXPECT_EQ(h.view().selection().start().row, 3);
    // Centring puts the match 12 rows below the top, which for row 3 would mean a top row of -9;
    // the position stops at 0.
    EXPECT_EQ(buffer.yDisp(), 0) << "row 3 cannot be centred";
    // Scrolling away first takes the next match off the screen, since a match already in view
    // would leave the position alone.
    buffer.setYDisp(30);
    ASSERT_TRUE(h.view().findNext("needle late", {}, true));
    EXPECT_EQ(buffer.yDisp(), bottom) << "no further than the last screen";
    buffer.setYDisp(10);
    ASSERT_TRUE(h.view().findNext("filler 40", {}, true));
    // "filler 40" is on row 44, so the top row becomes 32. Row 45 with "filler 41" is then in
    // view, which the next step relies on.
    EXPECT_EQ(buffer.yDisp(), h.view().selection().start().row - 12);
    const int64_t shown = buffer.yDisp();
    ASSERT_TRUE(h.view().findNext("filler 41", {}, true));
    EXPECT_EQ(buffer.yDisp(), shown) << "a visible match does not scroll";

    // The cursor is sent home so that the text lands on row 0. The match's row is counted in the
    // alternate buffer, not in the history behind it.
    h.view().feed("\x1b[?1049h\x1b[Hon the alternate screen");
    ASSERT_TRUE(h.view().findNext("alternate", {}, true));
    EXPECT_EQ(h.view().selection().start(), Position(7, 0));
}

TEST_F(TerminalViewFind, TheBarOpensWithTheSelectionAndSearchesFromIt) {
    ViewTestHarness h(40, 6);
    h.view().feed("apple pear apple plum apple");
    // Two clicks on the same cell count as a double click and select the word under it.
    h.click(h.cellPoint(1, 0));
    h.click(h.cellPoint(1, 0));
    ASSERT_EQ(h.view().getSelection(), std::optional<std::string>("apple"));
    h.view().performFindPanelAction(1);
    TerminalFindBarView* bar = h.view().findBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->searchField->text(), "apple");
    EXPECT_EQ(selected(h.view()).first, Position(0, 0)) << "a new term starts with the selection itself";
    EXPECT_EQ(TerminalView::sharedFindText(), "apple");
    EXPECT_LE(bar->geometry().right(), h.view().width() - 8);
    EXPECT_EQ(bar->geometry().top(), 8);

    // The bar opened on the "apple" at 0, so the first Return already steps to the one at 11 and
    // the second to the one at 22.
    QTest::keyClick(bar->searchField, Qt::Key_Return);
    EXPECT_EQ(selected(h.view()).first, Position(11, 0));
    QTest::keyClick(bar->searchField, Qt::Key_Return);
    EXPECT_EQ(selected(h.view()).first, Position(22, 0));
    QTest::keyClick(bar->searchField, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(selected(h.view()).first, Position(11, 0));
    bar->nextButton->click();
    EXPECT_EQ(selected(h.view()).first, Position(22, 0));
    bar->previousButton->click();
    EXPECT_EQ(selected(h.view()).first, Position(11, 0));

    QTest::keyClick(bar->searchField, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());

    // Another view of the application starts from the same find text.
    ViewTestHarness other(40, 6);
    other.view().feed("a pineapple");
    // Nothing is selected in this view, so the bar falls back on the shared text. Whole words are
    // off, so "apple" is found inside "pineapple" at column 6.
    other.view().performFindPanelAction(1);
    EXPECT_EQ(other.view().findBar()->searchField->text(), "apple");
    EXPECT_EQ(selected(other.view()).first, Position(6, 0));
}

TEST_F(TerminalViewFind, TypingSearchesOnceTheKeysPause) {
    ViewTestHarness h(40, 6);
    h.view().feed("one two three two");
    h.view().performFindPanelAction(1);
    TerminalFindBarView* bar = h.view().findBar();
    ASSERT_NE(bar, nullptr);
    QTest::keyClicks(bar->searchField, "tw");
    h.loop().advance(100ms);
    // This key restarts the wait: 200 ms after the first keys there is still no search, because
    // only 100 ms have passed since the last one. The search has run by 160 ms after it.
    QTest::keyClick(bar->searchField, Qt::Key_O);
    h.loop().advance(100ms);
    EXPECT_FALSE(h.view().selectionActive()) << "still typing";
    h.loop().advance(60ms);
    EXPECT_EQ(selected(h.view()).first, Position(4, 0)) << "one search, from the start: the first match";
    EXPECT_EQ(TerminalView::sharedFindText(), "two");

    QTest::keyClick(bar->searchField, Qt::Key_Backspace);
    QTest::keyClick(bar->searchField, Qt::Key_Backspace);
    QTest::keyClick(bar->searchField, Qt::Key_Backspace);
    EXPECT_FALSE(h.view().selectionActive()) << "an empty field clears the search at once";

    // Return while a search is waiting steps from the selection at once and drops the waiting search.
    QTest::keyClicks(bar->searchField, "two");
    QTest::keyClick(bar->searchField, Qt::Key_Return);
    EXPECT_EQ(selected(h.view()).first, Position(4, 0));
    // Half a second is well past the typing pause, so a search still waiting would have run by
    // now.
    h.loop().advance(500ms);
    EXPECT_EQ(selected(h.view()).first, Position(4, 0));
}

TEST_F(TerminalViewFind, OptionsSearchAgainAtOnceAndServeAHiddenBar) {
    ViewTestHarness h(40, 6);
    h.view().feed("Word word sword");
    TerminalView::sharedFindText() = "word";
    // Before the bar exists the options are all off.
    h.view().performFindPanelAction(2);
    EXPECT_EQ(selected(h.view()).first, Position(0, 0));

    h.view().performFindPanelAction(1);
    TerminalFindBarView* bar = h.view().findBar();
    ASSERT_EQ(bar->searchField->text(), "Word");
    // The bar took over "Word" with its capital from the selection; with case ignored, the next
    // match is the "word" at 5.
    QTest::keyClick(bar->searchField, Qt::Key_Return);
    ASSERT_EQ(selected(h.view()).first, Position(5, 0));
    // From the match at 5, without case the next would be inside "sword".
    bar->caseSensitiveButton->setChecked(true);
    EXPECT_EQ(selected(h.view()).first, Position(0, 0));
    bar->wholeWordButton->setChecked(true);
    QTest::keyClick(bar->searchField, Qt::Key_Escape);
    ASSERT_FALSE(bar->isVisible());

    // The hidden bar still lends its check boxes; the text comes from the shared find text.
    TerminalView::sharedFindText() = "word";
    // Without a selection the command searches from the start. Case rules out "Word" at 0 and
    // whole words rule out "sword", which leaves only the match at 5, so the second step comes
    // round to it again.
    h.view().selectNone();
    h.view().performTextFinderAction(2);
    EXPECT_EQ(selected(h.view()).first, Position(5, 0));
    h.view().performTextFinderAction(2);
    EXPECT_EQ(selected(h.view()).first, Position(5, 0)) << "whole words: sword does not match";

    bar->regexButton->setChecked(true);
    bar->wholeWordButton->setChecked(false);
    TerminalView::sharedFindText() = "s?wor[d]";
    // Case still counts, so the pattern matches "word" at 5 and "sword" at 10, the optional s
    // included. Going back first stays on the selected "word", as it fits the new term, and then
    // wraps to "sword".
    h.view().performTextFinderAction(3);
    EXPECT_EQ(selected(h.view()), std::make_pair(Position(5, 0), Position(9, 0))) << "the selection matches the new term";
    h.view().performTextFinderAction(3);
    EXPECT_EQ(selected(h.view()), std::make_pair(Position(10, 0), Position(15, 0))) << "back past the start: the last";
}

TEST_F(TerminalViewFind, SetFindStringTakesTheSelectionAndHideClosesTheBar) {
    ViewTestHarness h(40, 6);
    h.view().feed("left right left");
    h.view().performFindPanelAction(7);
    EXPECT_EQ(TerminalView::sharedFindText(), "") << "nothing selected, nothing taken";
    h.click(h.cellPoint(6, 0));
    h.click(h.cellPoint(6, 0));
    h.view().performTextFinderAction(7);
    EXPECT_EQ(TerminalView::sharedFindText(), "right");
    ASSERT_NE(h.view().findBar(), nullptr);
    EXPECT_TRUE(h.view().findBar()->isVisible());
    h.view().performTextFinderAction(11);
    EXPECT_FALSE(h.view().findBar()->isVisible());
    // Hiding a hidden bar and a command number that no other test uses must both leave the bar
    // hidden.
    h.view().performFindPanelAction(11);
    h.view().performFindPanelAction(42);
    EXPECT_FALSE(h.view().findBar()->isVisible());
}

}  // namespace

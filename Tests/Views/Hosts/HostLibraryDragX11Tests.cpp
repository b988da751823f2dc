// Test labels: ui peer
// Host cards dragged with real X11 input: xdotool moves and presses the pointer through the XTEST extension
// of a private Xvfb, and the xcb platform turns that into the window's mouse events, which the drag monitor
// sees before any widget. Covers what only real event delivery decides: that a drag swallowed from its
// start leaves no card pressed, that a short move is a click, that a group page lets the scroll area have
// the events, that a page made inactive mid-drag keeps no ghost, and the move written to hosts.json.

#include "Support/Hosts/HostLibraryFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostLibraryGrid.h"
#include "Kelvary/Views/Hosts/HostLibraryState.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
// Static initialization runs this before main, so the environment is handed over before any test
// starts. SetUp then reads the outcome through X11Environment::display and qApp.
const auto* const hostLibraryDragX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

// Reads the group from hosts.json on disk, so a move that changed only memory would show. The
// markers keep failures apart: "<unreadable>" when parsing fails, "<missing>" when no entry has
// the id, and an empty string when the host is there but its groupID is absent or not a string.
std::string groupIDInFile(const UUID& hostID)
{
    auto parsed = Json::parse(HostsTest::readFile(HostsTest::rootFile("hosts.json")));
    if (!parsed) return "<unreadable>";
    for (const auto& entry : (*parsed)["hosts"]) {
        if (entry.value("id", "") == hostID.uuidString()) {
            return entry.contains("groupID") && entry["groupID"].is_string() ? entry["groupID"].get<std::string>() : "";
        }
    }
    return "<missing>";
}

// Members are destroyed in reverse order, so page, declared last, goes before the knownHosts and
// callbacks it was built from.
class HostLibraryDragX11Test : public HostLibraryTest {
protected:
    void SetUp() override
    {
        // FAIL returns from SetUp, and GoogleTest then skips the test body but still calls
        // TearDown, which is why TearDown checks the display again.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        // `command -v` is a shell builtin, hence the sh wrapper; a non-zero status means the tool
        // was not found.
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        HostLibraryTest::SetUp();
        knownHosts = std::make_unique<KnownHostsStore>(directory.file("known_hosts"));
        callbacks.onConnectHost = [this](const HostProfile& h) { connected.push_back(h.hostname); };
        page = std::make_unique<HostLibraryView>(*store, *knownHosts, callbacks);
        // Within the private server's 640 by 480 screen.
        page->setGeometry(0, 0, 630, 475);
        page->show();
        // Pointer input sent before the window is on screen would miss it, and card positions are
        // read from the laid-out window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        pumpFor(std::chrono::milliseconds(100));
    }

    void TearDown() override
    {
        if (X11Environment::display.empty()) return;
        // A failed ASSERT can leave a test with the button still held. The server keeps that state
        // beyond the page, so it is released here or the next press would not register as a new
        // one.
        xdotool({"mouseup", "1"});
        // The page was given references to the store and knownHosts, so it must go before both.
        page.reset();
        knownHosts.reset();
        HostLibraryTest::TearDown();
    }

    // xdotool takes screen coordinates, hence the mapping to global. The point is computed at the
    // call, so the layout must have settled by then.
    QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    void moveTo(QPoint point)
    {
        // The X server queues the event for the window, and nothing sees it until the Qt event
        // loop runs, so each input helper pumps afterwards.
        EXPECT_EQ(xdotool({"mousemove", std::to_string(point.x()), std::to_string(point.y())}), 0);
        pumpFor(std::chrono::milliseconds(30));
    }

    void press(QPoint point)
    {
        moveTo(point);
        EXPECT_EQ(xdotool({"mousedown", "1"}), 0);
        pumpFor(std::chrono::milliseconds(30));
    }

    void release()
    {
        EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
        pumpFor(std::chrono::milliseconds(60));
    }

    // Presses at `from` and moves in a few steps to `to`, still holding the button.
    void dragTo(QPoint from, QPoint to)
    {
        press(from);
        // Multiplying before dividing makes the last step land exactly on `to`. From (100,100) to
        // (140,300) the stops are (110,150), (120,200), (130,250) and (140,300), so the drag is
        // seen as several moves and not one jump.
        for (int step = 1; step <= 4; ++step) moveTo(from + (to - from) * step / 4);
    }

    bool anyCardPressed()
    {
        for (HostCard* card : page->grid()->hostCards()) {
            if (card->isDown()) return true;
        }
        return false;
    }

    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<KnownHostsStore> knownHosts;
    HostLibraryCallbacks callbacks;
    std::vector<std::string> connected;
    std::unique_ptr<HostLibraryView> page;
};

} // namespace

TEST_F(HostLibraryDragX11Test, DraggingAHostOntoAGroupAsksAndMovesIt)
{
    HostLibraryGrid& grid = *page->grid();
    const UUID edgeHost = hostIDs["edge"];
    dragTo(centreOf(grid.hostCard(edgeHost)), centreOf(grid.groupCard(lab.id)));
    ASSERT_TRUE(pumpUntil([&] { return grid.ghost()->isVisible(); })) << "no ghost during the drag";
    EXPECT_EQ(grid.ghost()->titleText(), "edge");
    EXPECT_TRUE(grid.groupCard(lab.id)->isTargeted());
    release();

    // The button is already up here, so the checks below show that the ghost and the target
    // highlight are gone while the question is still unanswered.
    ASSERT_TRUE(pumpUntil([&] { return page->moveConfirmation() != nullptr; }));
    EXPECT_EQ(page->moveConfirmation()->text(), "移動主機到其他分類？");
    EXPECT_EQ(page->moveConfirmation()->informativeText(), "將「edge」從「Prod / Web / Edge」移動到「Lab」。");
    EXPECT_FALSE(grid.ghost()->isVisible());
    EXPECT_FALSE(grid.groupCard(lab.id)->isTargeted());
    EXPECT_FALSE(anyCardPressed()) << "the swallowed release left a card drawn pressed";
    EXPECT_TRUE(connected.empty());

    // The button is found by its object name and clicked directly, without X11 input, since only
    // the drag needs real events.
    page->moveConfirmation()->findChild<QPushButton*>(QStringLiteral("move"))->click();
    ASSERT_TRUE(pumpUntil([&] { return page->moveConfirmation() == nullptr; }));
    EXPECT_EQ(groupOf("edge"), lab.id);
    // Compares the saved file as well, because the check above does not read hosts.json itself.
    EXPECT_EQ(groupIDInFile(edgeHost), lab.id.uuidString());

    // The next click after a drop is an ordinary click.
    HostCard* loose = page->grid()->hostCard(hostIDs["loose"]);
    ASSERT_NE(loose, nullptr);
    press(centreOf(loose));
    release();
    EXPECT_TRUE(pumpUntil([&] { return store->selectedHostID() == hostIDs["loose"]; }));
    EXPECT_FALSE(anyCardPressed());
}

TEST_F(HostLibraryDragX11Test, AShortMoveIsAClick)
{
    HostCard* card = page->grid()->hostCard(hostIDs["lab box"]);
    const QPoint start = centreOf(card);
    press(start);
    // Three pixels must stay below the distance at which the monitor starts a drag; raising this
    // offset could turn the click into a drag.
    moveTo(start + QPoint(3, 0));
    release();
    EXPECT_TRUE(pumpUntil([&] { return store->selectedHostID() == hostIDs["lab box"]; }));
    // Gives a late confirmation time to appear, as a check made at once could pass too early.
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(page->moveConfirmation(), nullptr);
    EXPECT_FALSE(page->grid()->ghost()->isVisible());
    EXPECT_FALSE(anyCardPressed());
}

TEST_F(HostLibraryDragX11Test, AGroupPageProposesNothingAndStillScrolls)
{
    // Enough hosts to overflow the 475-pixel-high page; the scroll bar half of the test depends on
    // it.
    for (int i = 0; i < 24; ++i) host("extra " + std::to_string(i), "extra" + std::to_string(i) + ".lan", "", prod.id);
    page->setSelection(HostLibrarySelection::group(prod.id));
    pumpFor(std::chrono::milliseconds(100));
    HostLibraryGrid& grid = *page->grid();
    // The drag needs a real group card under its end point, otherwise the absence of a proposal
    // would prove nothing.
    ASSERT_NE(grid.groupCard(web.id), nullptr);

    HostCard* card = grid.hostCard(hostIDs["prod db"]);
    dragTo(centreOf(card), centreOf(grid.groupCard(web.id)));
    EXPECT_FALSE(grid.ghost()->isVisible());
    release();
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(page->moveConfirmation(), nullptr);
    EXPECT_EQ(groupOf("prod db"), prod.id);

    // The scroll bar under the monitor still takes a drag of its handle.
    QScrollBar* bar = grid.scrollArea()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "the group's hosts do not overflow the page";
    ASSERT_EQ(bar->value(), 0);
    // QScrollBar's own initStyleOption is protected, so the option is filled by hand. The style
    // needs range, position and page step to work out where the handle lies; the bar's centre
    // could fall on the groove, where a press does not grab the handle.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect slider = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    // The slider rectangle is in the bar's coordinates, so the bar does the mapping.
    const QPoint handle = bar->mapToGlobal(slider.center());
    dragTo(handle, handle + QPoint(0, 200));
    release();
    EXPECT_TRUE(pumpUntil([&] { return bar->value() > 0; })) << "the scroll bar did not move";
}

TEST_F(HostLibraryDragX11Test, APageMadeInactiveMidDragKeepsNoGhost)
{
    HostLibraryGrid& grid = *page->grid();
    dragTo(centreOf(grid.hostCard(hostIDs["loose"])), centreOf(grid.groupCard(prod.id)));
    ASSERT_TRUE(pumpUntil([&] { return grid.ghost()->isVisible(); }));
    // The button is still down here. The drag must end by the page's state alone, and the release
    // that follows must find nothing to drop.
    page->setActive(false);
    pumpFor(std::chrono::milliseconds(30));
    EXPECT_FALSE(grid.ghost()->isVisible());
    EXPECT_FALSE(grid.groupCard(prod.id)->isTargeted());
    EXPECT_FALSE(page->state().draggedHostID());
    release();
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(page->moveConfirmation(), nullptr);
    EXPECT_FALSE(anyCardPressed());
    page->setActive(true);
}

TEST_F(HostLibraryDragX11Test, AMoveThatCannotBeSavedKeepsTheHostAndReportsTheError)
{
    HostLibraryGrid& grid = *page->grid();
    dragTo(centreOf(grid.hostCard(hostIDs["loose"])), centreOf(grid.groupCard(lab.id)));
    release();
    ASSERT_TRUE(pumpUntil([&] { return page->moveConfirmation() != nullptr; }));
    EXPECT_EQ(page->moveConfirmation()->informativeText(), "將「loose」從「未分類」移動到「Lab」。");

    // Blocked only once the question is open, so the drag runs normally and the save is what
    // fails.
    HostsTest::blockFile(HostsTest::rootFile("hosts.json"));
    page->moveConfirmation()->findChild<QPushButton*>(QStringLiteral("move"))->click();
    ASSERT_TRUE(pumpUntil([&] { return page->moveConfirmation() == nullptr; }));
    HostsTest::unblockFile(HostsTest::rootFile("hosts.json"));
    // No group is what the dialog calls 「未分類」, so the host is back where it started.
    EXPECT_EQ(groupOf("loose"), std::nullopt);
    // An ASSERT, because the next line dereferences the error.
    ASSERT_TRUE(store->lastError());
    EXPECT_NE(store->lastError()->find("hosts.json"), std::string::npos) << *store->lastError();
}

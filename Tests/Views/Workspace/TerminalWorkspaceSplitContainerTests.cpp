// Test labels: workspace
// The split canvas offscreen, rendered from a session manager stand-in that keeps a real tab model and real
// sessions (local login shells, and an ssh session whose child is a sleeper): panes made once per session and
// kept across tab switches with their views and children, presentations handed over only when they change,
// the divider held at the model's ratio, limited while dragged and committed once, closed sessions' panes
// released, and light and dark screenshots of a shell beside a failed ssh pane with its log open.

#include "Kelvary/Views/Workspace/TerminalWorkspaceSplitContainer.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/SSH/SSHConnectionExperienceView.h"
#include "Kelvary/Views/Workspace/TerminalPaneColours.h"
#include "Kelvary/Sessions/TerminalSessionManaging.h"
#include "Kelvary/Views/Workspace/TerminalWorkspaceView.h"

#include "Support/Views/PaneFixtures.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/View/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitterHandle>

#include <memory>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;

namespace {

// Drives the split canvas through a model and compares the widgets with what the model says. A
// test changes the manager's state, calls render(), and then reads the splitter, the panes and the
// canvas's presentation map; the fixture's render() also runs pending events, so sizes are settled
// before they are read. Mouse input goes the other way: it is sent to the splitter or its handle,
// and the model is checked for what came back. The constant here is not read anywhere; its
// initializer registers the offscreen environment for this file before any test runs.
const auto* const terminalWorkspaceSplitContainerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Holds the manager with its sessions and one shown container for a test. Panes refer to sessions
// the manager keeps, so the container has to go first, both in TearDown and in member order.
class Canvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = std::make_unique<TerminalWorkspaceSplitContainer>();
        // The divider takes 6 points, so 1006 leaves 1000 side by side and a ratio reads directly
        // as a width: 0.3 is 300 points. Stacked, 560 leaves 554. The sizes expected below depend
        // on these numbers.
        container->resize(1006, 560);
        container->show();
    }
    void TearDown() override
    {
        container.reset();
        // Lets work the container left in the event queue run while the manager and its sessions
        // still exist.
        pumpFor(20ms);
    }

    void render()
    {
        container->render(manager, nullptr, nullptr, {}, {});
        // Showing and resizing panes posts events; without this pass the widths read after a
        // render could be those from before it.
        QApplication::processEvents();
    }

    TerminalWorkspaceCanvasView& canvas() const { return container->canvas(); }
    TerminalWorkspaceNativeSplitView& split() const { return canvas().splitView(); }
    // Gives the canvas's pane for the session, or null when it has none, so tests assert on it
    // before using it.
    TerminalWorkspaceView* pane(const TerminalSession& session) const { return canvas().pane(session.id()); }
    UUID workspaceOf(const TerminalSession& session) const
    {
        // The lookup's result is used unchecked: the session must still be in some workspace, so
        // call this before closing it.
        return manager.workspaceState().workspaceContaining(session.id())->id;
    }
    void select(const TerminalSession& session)
    {
        // Selection goes through the model, as a click on a tab would end up doing, and the render
        // then swaps the panes.
        manager.state().selectWorkspace(workspaceOf(session));
        render();
    }

    // Declared before the container so that it is destroyed after it.
    PaneTest::ManagerStandIn manager;
    std::unique_ptr<TerminalWorkspaceSplitContainer> container;
};

} // namespace

TEST_F(Canvas, TabSwitchesKeepEveryPaneItsViewAndItsChild)
{
    TerminalSession& first = manager.add(TerminalSession::localShell());
    TerminalSession& second = manager.add(TerminalSession::localShell());
    render();
    ASSERT_NE(pane(first), nullptr);
    ASSERT_NE(pane(second), nullptr);
    EXPECT_EQ(pane(first)->configuration().presentationName, "本地 Terminal (1)");
    TerminalWorkspaceView* firstPane = pane(first);
    TerminalWorkspaceView* secondPane = pane(second);
    LoginAwareTerminalView* firstView = &firstPane->container().terminalView();
    // The shell starts some time after the pane is made, so its pid has to be waited for. That pid
    // then identifies the child: a restarted shell would have another one.
    ASSERT_TRUE(pumpUntil([&] { return firstView->process().shellPid() > 0; }));
    const pid_t firstPid = firstView->process().shellPid();

    // The second tab is selected: the first pane waits hidden in the canvas.
    ASSERT_EQ(split().count(), 1);
    // The session added last is the selected one, so its pane sits in the splitter and the first
    // one does not.
    EXPECT_EQ(split().widget(0), secondPane);
    EXPECT_EQ(firstPane->parentWidget(), &canvas());
    EXPECT_TRUE(firstPane->isHidden());
    EXPECT_FALSE(canvas().panePresentations().at(first.id()).isVisible);

    // Two rounds take both panes out of the splitter and put them back more than once, so a pane
    // rebuilt on a later return is caught as well as one rebuilt on the first.
    for (int round = 0; round < 2; ++round) {
        select(first);
        EXPECT_EQ(split().widget(0), firstPane);
        select(second);
        EXPECT_EQ(split().widget(0), secondPane);
    }
    EXPECT_EQ(pane(first), firstPane);
    // The same pane could still have swapped its terminal or restarted its shell, so the view's
    // address and the pid are compared too.
    EXPECT_EQ(&pane(first)->container().terminalView(), firstView);
    EXPECT_EQ(firstView->process().shellPid(), firstPid);
    EXPECT_TRUE(firstView->process().running());

    // A render that changes nothing a pane shows hands no pane anything.
    const int assignments = canvas().presentationAssignments();
    render();
    render();
    EXPECT_EQ(canvas().presentationAssignments(), assignments);
}

TEST_F(Canvas, ASessionOfATabNotShownGetsItsPaneAtOnceAndNoWorkspaceHidesAll)
{
    TerminalSession& shown = manager.add(TerminalSession::localShell());
    TerminalSession& other = manager.add(TerminalSession::localShell());
    // Adding the second session selected it, so the first is selected again before anything is
    // rendered: the other pane is thus made without its tab having been on show.
    manager.state().selectWorkspace(workspaceOf(shown));
    render();
    ASSERT_NE(pane(other), nullptr);
    const TerminalPanePresentation& presentation = canvas().panePresentations().at(other.id());
    EXPECT_FALSE(presentation.isVisible);
    EXPECT_FALSE(presentation.isActive);
    EXPECT_FALSE(presentation.workspaceIsSplit);
    // Axis, index and workspace describe a place in the split on show, so a pane outside it
    // carries none of them.
    EXPECT_FALSE(presentation.splitAxis);
    EXPECT_FALSE(presentation.paneIndex);
    EXPECT_FALSE(presentation.workspaceID);
    EXPECT_TRUE(canvas().panePresentations().at(shown.id()).isActive);

    // With nothing selected the splitter empties and its ratio falls back to 0.5, yet both pane
    // hosts stay: hiding a pane must not release it or end its shell.
    manager.state().selectWorkspace(std::nullopt);
    render();
    EXPECT_EQ(split().count(), 0);
    EXPECT_EQ(split().modelRatio(), 0.5);
    EXPECT_EQ(canvas().paneHosts().size(), 2u);
}

TEST_F(Canvas, TwoPanesFollowTheModelsAxisAndRatioAndADragStopsAtItsLimitsAndCommitsOnce)
{
    TerminalSession& left = manager.add(TerminalSession::localShell());
    TerminalSession& right = manager.add(TerminalSession::localShell());
    // The first workspace is moved into the second one, to its right, so the left session keeps
    // index 0 and the right one comes after it.
    ASSERT_TRUE(manager.state().merge(workspaceOf(right), workspaceOf(left), TerminalWorkspaceDropPosition::right).ok());
    render();
    ASSERT_EQ(split().count(), 2);
    EXPECT_EQ(split().widget(0), pane(left));
    EXPECT_EQ(split().widget(1), pane(right));
    EXPECT_TRUE(split().isVertical());
    EXPECT_EQ(split().availableLength(), 1000);
    // The divider stands on whole points, so a ratio is met only to within a point or so; 0.002 of
    // 1000 is 2 points.
    EXPECT_NEAR(split().currentRatio(), 0.5, 0.002);
    EXPECT_EQ(pane(left)->configuration().paneIndex, std::optional<int>(0));
    EXPECT_TRUE(pane(left)->configuration().workspaceIsSplit);

    const UUID workspace = workspaceOf(left);
    manager.state().setSplitRatio(0.3, workspace);
    render();
    EXPECT_NEAR(split().currentRatio(), 0.3, 0.002);
    EXPECT_EQ(pane(left)->width(), 300);

    manager.state().toggleSplitAxis(workspace);
    render();
    EXPECT_FALSE(split().isVertical());
    // Stacked, the length is 560 - 6 = 554. A share of 0.3 is 166.2, and 166 / 554 is about
    // 0.2996, inside the tolerance.
    EXPECT_EQ(split().availableLength(), 554);
    EXPECT_NEAR(split().currentRatio(), 0.3, 0.002);
    manager.state().toggleSplitAxis(workspace);
    render();

    // A drag far past a quarter stops there; the ratio reaches the model once, at the release.
    QSplitterHandle* handle = split().handle(1);
    ASSERT_TRUE(handle && handle->isVisible());
    // Counted before the press, so that the moves can be shown to add nothing and the release
    // exactly one.
    const int publications = manager.publications;
    const QPoint start(3, 100);
    QMouseEvent press(QEvent::MouseButtonPress, start, handle->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    EXPECT_TRUE(split().isTrackingDivider());
    // Positions are relative to the handle, which moves as it is dragged, so the global point is
    // worked out anew for each move. The first goes from 3 to -50, 53 points left: 300 - 53 = 247
    // is already under the limit of 250, and the others ask for far less.
    for (const int x : {-50, -150, -290}) {
        const QPoint to(x, 100);
        QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        EXPECT_GE(pane(left)->width(), 250) << x;
    }
    EXPECT_EQ(manager.publications, publications) << "nothing is committed while the drag runs";
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(-290, 100), handle->mapToGlobal(QPoint(-290, 100)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
    EXPECT_FALSE(split().isTrackingDivider());
    EXPECT_EQ(manager.publications, publications + 1);
    // The model gets the limited ratio, 250 / 1000, and not the place where the pointer was let
    // go.
    EXPECT_DOUBLE_EQ(manager.workspaceState().workspace(workspace)->splitRatio, 0.25);
    render();
    EXPECT_NEAR(split().currentRatio(), 0.25, 0.002);

    // A window resize brings the divider back to the model's ratio.
    container->resize(806, 560);
    QApplication::processEvents();
    EXPECT_NEAR(split().currentRatio(), 0.25, 0.002);
    EXPECT_EQ(pane(left)->width(), 200);
}

TEST_F(Canvas, TheDividersGripShowsOnlyWithinThreePointsOfEitherSide)
{
    TerminalSession& left = manager.add(TerminalSession::localShell());
    TerminalSession& right = manager.add(TerminalSession::localShell());
    ASSERT_TRUE(manager.state().merge(workspaceOf(right), workspaceOf(left), TerminalWorkspaceDropPosition::right).ok());
    render();
    const QRect divider = split().firstDividerRect();
    // With 1000 points shared equally, the divider covers columns 500 to 505.
    EXPECT_EQ(divider, QRect(500, 0, 6, 560));
    struct Case {
        int x;
        bool inZone;
    };
    // The zone reaches 3 points past both edges: 500 - 3 = 497 and 505 + 3 = 508 are the last
    // columns inside, 496 and 509 the first outside. 503 lies on the divider itself.
    for (const Case each : {Case{496, false}, Case{497, true}, Case{503, true}, Case{508, true}, Case{509, false}}) {
        split().pointerMoved(QPoint(each.x, 200));
        EXPECT_EQ(split().hoveredDivider().has_value(), each.inZone) << each.x;
        EXPECT_EQ(split().showsResizeCursor(), each.inZone) << each.x;
        if (each.inZone) {
            ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SplitHCursor);
        }
    }
    split().pointerMoved(std::nullopt);
    EXPECT_FALSE(split().hoveredDivider());
    // Qt keeps override cursors on a stack for the whole application. Three moves in a row were
    // inside the zone, so a cursor pushed at each of them and taken back once would still be found
    // here.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // A single pane has no divider to hover.
    ASSERT_TRUE(manager.state().detach(right.id(), 1).ok());
    render();
    // The same point was on the divider while there were two panes.
    split().pointerMoved(QPoint(503, 200));
    EXPECT_FALSE(split().hoveredDivider());
}

TEST_F(Canvas, AClosedSessionsPaneLeavesTheSplitterAndBothMapsAndIsReleased)
{
    TerminalSession& kept = manager.add(TerminalSession::localShell());
    TerminalSession& closed = manager.add(TerminalSession::localShell());
    ASSERT_TRUE(manager.state().merge(workspaceOf(closed), workspaceOf(kept), TerminalWorkspaceDropPosition::bottom).ok());
    render();
    ASSERT_EQ(split().count(), 2);
    // A QPointer turns null when the pane is deleted, which is how the release is seen at the end
    // without touching a dead widget.
    QPointer<TerminalWorkspaceView> gone = pane(closed);
    // Copied now so that nothing after the close has to ask the session for it.
    const UUID closedID = closed.id();
    // The pane's own menu closes it.
    gone->menu()->actions().front()->trigger();
    EXPECT_EQ(manager.closes, 1);
    render();
    EXPECT_EQ(split().count(), 1);
    EXPECT_FALSE(canvas().paneHosts().contains(closedID));
    EXPECT_FALSE(canvas().panePresentations().contains(closedID));
    // Once control is back in the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    // The pane left alone must be told that it is no longer part of a split.
    EXPECT_FALSE(canvas().panePresentations().at(kept.id()).workspaceIsSplit);
}

TEST_F(Canvas, AShellBesideAFailedSSHPaneInLightAndDark)
{
    HostProfile host;
    host.name = "Build box";
    host.hostname = "10.0.0.7";
    host.port = 2222;
    host.username = "ops";
    TerminalSession& shell = manager.add(TerminalSession::localShell());
    // The child is only a sleeper and writes no ssh log, so the connection's phases come from the
    // update applied by hand below.
    TerminalSession& ssh = manager.add(PaneTest::sleeperSSHSession(host));
    ASSERT_TRUE(manager.state().merge(workspaceOf(ssh), workspaceOf(shell), TerminalWorkspaceDropPosition::right).ok());
    // Makes the left pane active and the right one inactive, so one picture holds both outlines.
    manager.state().activate(shell.id());
    render();
    SSHConnectionLogUpdate update;
    update.events = {{SSHConnectionPhase::connecting, "正在連線到 10.0.0.7", std::nullopt},
                     {SSHConnectionPhase::failed, "主機拒絕連線", std::string("connect to host 10.0.0.7 port 2222: Connection refused")}};
    update.failure = SSHConnectionFailureKind::refused;
    ssh.applyConnectionUpdate(update);
    ASSERT_NE(pane(ssh)->connectionPanel(), nullptr);
    pane(ssh)->connectionPanel()->logToggleButton()->click();
    EXPECT_TRUE(pane(ssh)->showsConnectionLogs());

    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        PaneTest::setAppearance(dark);
        render();
        const QImage image =
            PaneTest::screenshot(*container, std::string("terminal-panes-shell-beside-failed-ssh-") + (dark ? "dark" : "light"))
                .convertToFormat(QImage::Format_RGB32);
        const auto colour = [&](const AppThemeColor& named) { return (dark ? named.dark() : named.light()).rgb(); };
        // One row near mid-height crosses the straight sides of both cards, away from their
        // corners.
        const int middle = 300;

        // The left pane ends 2 points before the divider, the right one starts 2 after it.
        const int leftEdge = pane(shell)->width();
        EXPECT_EQ(image.pixel(leftEdge - 1, middle), colour(AppVisualTheme::contentBackground));
        EXPECT_EQ(image.pixel(leftEdge - 2, middle), colour(AppVisualTheme::contentBackground));
        const int rightStart = pane(ssh)->x();
        EXPECT_EQ(image.pixel(rightStart, middle), colour(AppVisualTheme::contentBackground));
        EXPECT_EQ(image.pixel(rightStart + 1, middle), colour(AppVisualTheme::contentBackground));
        // The inactive outline is drawn whole on its pixel column; the active one, wider, is mostly there.
        EXPECT_EQ(image.pixel(rightStart + 2, middle), colour(AppVisualTheme::inactiveOutline));
        const QColor active = QColor(image.pixel(leftEdge - 3, middle));
        const QColor wanted = QColor(colour(AppVisualTheme::activeOutline));
        const QColor background = QColor(colour(AppVisualTheme::contentBackground));
        // Sums the differences of the three channels. The active outline may be blended with what
        // lies under it, so it is only required to be nearer its own colour than the background's.
        const auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        EXPECT_LT(distance(active, wanted), distance(active, background));

        // The status dots: green for the shell, red for the failed connection.
        for (const auto& [session, dot] : {std::pair{&shell, &TerminalPaneColours::green}, std::pair{&ssh, &TerminalPaneColours::red}}) {
            TerminalWorkspaceView* card = pane(*session);
            EXPECT_EQ(card->statusDotColour().rgb(), (dark ? dot->dark() : dot->light()).rgb());
            // The dot's rectangle is in the card's coordinates and the picture in the container's,
            // hence the mapping.
            const QPoint centre = card->mapTo(container.get(), card->statusDotRect().center());
            EXPECT_EQ(image.pixel(centre), (dark ? dot->dark() : dot->light()).rgb());
        }
    }
    // The appearance outlives this test, so light is put back for those that follow.
    PaneTest::setAppearance(false);
}

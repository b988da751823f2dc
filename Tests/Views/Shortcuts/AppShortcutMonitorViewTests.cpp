// Test labels: ui
// The mouse side of the main window's monitor, on a window of its own with mouse events sent through its
// QWindow: the 4-pixel threshold, no drag where the window refuses one, the release that always reaches
// the window without clicking the button that took the press, the label rebuilt only when its session,
// title or kind change, and new closures taking effect without the filter being installed again.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Shortcuts/AppShortcutMonitorView.h"
#include "Kelvary/Views/Common/DragPresentation.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

using namespace Kelvary;
using namespace UITest;

namespace {

// Registers the offscreen environment for this file while static objects are initialised, ahead of
// the tests.
const auto* const appShortcutMonitorViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Records the mouse events that reach it.
class MouseSurface : public QWidget {
public:
    using QWidget::QWidget;
    int moves = 0;
    int presses = 0;
    int releases = 0;

protected:
    // Leaving out the base call keeps the event accepted, where QWidget's own handler would ignore
    // it and pass it on to the parent.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

// What the monitor asked of its callbacks, with points in call order. An entry in begins means the
// question was put, not that the drag was allowed.
struct DragLog {
    int prepares = 0;
    std::vector<QPoint> begins;
    std::vector<QPoint> changes;
    std::vector<QPoint> ends;
    int cancels = 0;
};

class AppShortcutMonitorViewTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the code below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        // Two separate sessions of the same sort, so that a test can change the session alone and
        // keep the title.
        session = TerminalSession::localShell();
        other = TerminalSession::localShell();
        top = std::make_unique<QWidget>();
        top->resize(400, 300);
        surface = new MouseSurface(top.get());
        surface->setGeometry(0, 0, 400, 300);
        // Without tracking, a widget gets move events only while a button is held down.
        surface->setMouseTracking(true);
        button = new QPushButton(QStringLiteral("tab"), top.get());
        // Created after the surface, so it lies on top of it. It covers x 10 to 109 and y 10 to
        // 39: a press at (40, 20) hits the button, one at (150, 20) the surface.
        button->setGeometry(10, 10, 100, 30);
        monitor = new AppShortcutMonitorView(*shortcuts, *store, callbacks(log), top.get());
        top->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top.get()));
        ASSERT_EQ(monitor->monitoredWindow(), top->windowHandle());
    }

    void TearDown() override
    {
        // Deletes the surface, the button and the monitor as children of top, while the base
        // fixture that supplies shortcuts and store is still set up.
        top.reset();
        MainWindowTest::TearDown();
    }

    // The closures hold references to the log and to this fixture, so both must outlive their use.
    // Fields such as presented and title are read at each call, which lets a test change them
    // between two moves of one drag.
    AppShortcutMonitorCallbacks callbacks(DragLog& into)
    {
        AppShortcutMonitorCallbacks result;
        result.prepareDrag = [&into](const QRect&) { ++into.prepares; };
        result.beginDrag = [this, &into](const QPoint& point) {
            into.begins.push_back(point);
            // The answer decides whether a drag may start. With the default area, (150, 20) is
            // accepted and (150, 200) refused, as y has to stay below 60.
            return dragArea.contains(point);
        };
        result.changeDrag = [this, &into](const QPoint& point) -> std::optional<WorkspaceDragPresentation> {
            into.changes.push_back(point);
            WorkspaceDragPresentation presentation;
            presentation.session = presented;
            presentation.title = title;
            presentation.isWorkspace = false;
            presentation.location = point;
            presentation.previewPosition = previewPosition;
            presentation.previewFrame = QRect(100, 100, 200, 150);
            return presentation;
        };
        result.endDrag = [&into](const QPoint& point) { into.ends.push_back(point); };
        result.cancelDrag = [&into] { ++into.cancels; };
        return result;
    }

    // A widget has no window handle until its native window exists, so this is of use only once
    // SetUp has shown top.
    QWindow* handle() const { return top->windowHandle(); }

    std::shared_ptr<TerminalSession> session;
    std::shared_ptr<TerminalSession> other;
    std::shared_ptr<TerminalSession> presented;
    QString title = QStringLiteral("shell");
    // Empty means that no merge is proposed, and the monitor then shows no preview.
    std::optional<TerminalWorkspaceDropPosition> previewPosition;
    QRect dragArea{0, 0, 200, 60};
    DragLog log;
    std::unique_ptr<QWidget> top;
    // This pointer and the two below are owned by top and dangle once TearDown has reset it.
    MouseSurface* surface = nullptr;
    QPushButton* button = nullptr;
    AppShortcutMonitorView* monitor = nullptr;
};

} // namespace

TEST_F(AppShortcutMonitorViewTest, TheDragStartsAtFourPixelsAndTheReleaseStillReachesTheWindow)
{
    presented = session;
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(150, 20));
    EXPECT_EQ(log.prepares, 1);
    EXPECT_TRUE(monitor->isTrackingDrag());
    EXPECT_EQ(surface->presses, 1) << "the press reaches the window";
    // A baseline, so that moves counted before this point do not matter.
    const int movesBefore = surface->moves;
    QTest::mouseMove(handle(), QPoint(153, 20));
    EXPECT_TRUE(log.changes.empty()) << "3 pixels are not a drag";
    EXPECT_EQ(surface->moves, movesBefore + 1);
    // The distance is taken from the press at x = 150: 153 is 3 pixels away and stays a plain
    // move, 154 is 4 and starts the drag.
    QTest::mouseMove(handle(), QPoint(154, 20));
    QTest::mouseMove(handle(), QPoint(180, 40));
    // The move that crosses the threshold is itself reported as the first change, so no position
    // is lost.
    EXPECT_EQ(log.changes, (std::vector<QPoint>{{154, 20}, {180, 40}}));
    EXPECT_EQ(surface->moves, movesBefore + 1) << "the window sees no movement once the drag runs";
    ASSERT_TRUE(monitor->ghostHost());
    EXPECT_TRUE(monitor->ghostHost()->isVisible());
    // The label is centred on the pointer horizontally.
    EXPECT_EQ(monitor->ghostHost()->geometry().center().x(), 180);

    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(180, 40));
    EXPECT_EQ(log.ends, std::vector<QPoint>{QPoint(180, 40)});
    EXPECT_EQ(log.cancels, 0);
    EXPECT_EQ(surface->releases, 1);
    // The host is only hidden after the release; the pointer stays valid for the next drag.
    EXPECT_FALSE(monitor->ghostHost()->isVisible());
    EXPECT_FALSE(monitor->isTrackingDrag());

    // Outside the area the window allows: nothing starts and every movement passes.
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(150, 200));
    const int moves = surface->moves;
    QTest::mouseMove(handle(), QPoint(190, 240));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(190, 240));
    // Still the two changes of the first drag, although this move went 40 pixels each way, far
    // past the threshold.
    EXPECT_EQ(log.changes.size(), 2u);
    EXPECT_EQ(surface->moves, moves + 1);
    EXPECT_EQ(log.cancels, 0) << "no drag was tracked";

    // A press and release in place cancels the tracked drag; a right press is not looked at.
    QTest::mouseClick(handle(), Qt::LeftButton, {}, QPoint(150, 20));
    // The press was accepted and tracked, but the pointer never moved, so the release ends in
    // cancelDrag and not in endDrag.
    EXPECT_EQ(log.cancels, 1);
    const auto begins = log.begins.size();
    QTest::mouseClick(handle(), Qt::RightButton, {}, QPoint(150, 20));
    EXPECT_EQ(log.begins.size(), begins);
}

TEST_F(AppShortcutMonitorViewTest, AButtonThatTookThePressIsNotClickedByTheReleaseAfterADrag)
{
    presented = session;
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // Press, moves and release all stay inside the button. A plain QPushButton would emit clicked
    // here, so a count of zero can only come from the drag.
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseMove(handle(), QPoint(60, 25));
    QTest::mouseMove(handle(), QPoint(70, 25));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(70, 25));
    EXPECT_EQ(log.ends.size(), 1u);
    EXPECT_EQ(clicks, 0);

    // Also shows that the button was not left in a pressed state by the drag before.
    QTest::mouseClick(handle(), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_EQ(clicks, 1) << "a click without a drag is a click";
}

TEST_F(AppShortcutMonitorViewTest, TheLabelIsRebuiltOnlyWhenSessionTitleOrKindChange)
{
    presented = session;
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(150, 20));
    // Moves to x = 160, 170, 180, 190 and 200: five changes with the same session, title and kind,
    // hence one build.
    for (int step = 1; step <= 5; ++step) QTest::mouseMove(handle(), QPoint(150 + 10 * step, 20));
    EXPECT_EQ(monitor->ghostBuildCount(), 1);
    // The preview host does not exist until a position is proposed for the first time.
    EXPECT_FALSE(monitor->previewHost()) << "no merge proposed yet";

    previewPosition = TerminalWorkspaceDropPosition::right;
    QTest::mouseMove(handle(), QPoint(210, 120));
    // A second move with the same position. The change count below stays at 1, so only a different
    // position counts and not every move.
    QTest::mouseMove(handle(), QPoint(215, 125));
    ASSERT_TRUE(monitor->preview());
    EXPECT_TRUE(monitor->previewHost()->isVisible());
    EXPECT_EQ(monitor->previewHost()->geometry(), QRect(100, 100, 200, 150));
    EXPECT_EQ(monitor->preview()->position(), TerminalWorkspaceDropPosition::right);
    EXPECT_EQ(monitor->previewPositionChangeCount(), 1);
    previewPosition = TerminalWorkspaceDropPosition::left;
    QTest::mouseMove(handle(), QPoint(120, 125));
    EXPECT_EQ(monitor->preview()->position(), TerminalWorkspaceDropPosition::left);
    EXPECT_EQ(monitor->previewPositionChangeCount(), 2);
    previewPosition.reset();
    QTest::mouseMove(handle(), QPoint(120, 30));
    // Dropping the proposal hides the host without deleting it, which is why it can still be
    // dereferenced here.
    EXPECT_FALSE(monitor->previewHost()->isVisible());

    title = QStringLiteral("renamed");
    QTest::mouseMove(handle(), QPoint(130, 30));
    // One more than before the preview steps: showing, switching and hiding the preview left the
    // label alone, and only the new title rebuilt it.
    EXPECT_EQ(monitor->ghostBuildCount(), 2);
    presented = other;
    QTest::mouseMove(handle(), QPoint(140, 30));
    // The title is the same as in the last move, so the other session alone causes this build.
    EXPECT_EQ(monitor->ghostBuildCount(), 3);
    EXPECT_EQ(monitor->ghost()->title(), QStringLiteral("renamed"));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(140, 30));

    // Kept to check below that the next drag uses the same widget.
    QWidget* host = monitor->ghostHost();
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(150, 20));
    QTest::mouseMove(handle(), QPoint(170, 20));
    QTest::mouseMove(handle(), QPoint(175, 20));
    // Session and title match the last drag, yet the count goes from 3 to 4: the label is not
    // carried over between drags, only its host is.
    EXPECT_EQ(monitor->ghostBuildCount(), 4) << "the next drag builds the label once";
    EXPECT_EQ(monitor->ghostHost(), host) << "and reuses the hidden host";
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(175, 20));
}

TEST_F(AppShortcutMonitorViewTest, NewClosuresTakeEffectWithoutTheFilterBeingInstalledAgain)
{
    presented = session;
    QWindow* installed = monitor->monitoredWindow();
    // The new closures refer to this local, while the monitor lives until TearDown. The call to
    // removeMonitor() comes before it goes out of scope.
    DragLog second;
    monitor->updateMonitor(*shortcuts, *store, callbacks(second));
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(150, 20));
    QTest::mouseMove(handle(), QPoint(170, 20));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(170, 20));
    EXPECT_EQ(monitor->monitoredWindow(), installed);
    // The first set of closures is fully replaced: its log stays empty and the whole drag lands in
    // the second.
    EXPECT_TRUE(log.begins.empty());
    EXPECT_EQ(second.begins.size(), 1u);
    EXPECT_EQ(second.ends.size(), 1u);

    // Removed, the monitor passes everything and forgets its window.
    monitor->removeMonitor();
    EXPECT_EQ(monitor->monitoredWindow(), nullptr);
    QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(150, 20));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(150, 20));
    // The press was at a point where a drag is allowed, so an unchanged count means the monitor no
    // longer asks.
    EXPECT_EQ(second.begins.size(), 1u);
}

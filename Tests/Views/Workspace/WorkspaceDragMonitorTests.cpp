// Test labels: ui
// The main window's drag monitor fed mouse events through its QWindow, the way the platform delivers them:
// a gesture that the quick-action palette interrupts is dropped whole, so nothing of the drag stays behind.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Views/Common/DragPresentation.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"
#include "Kelvary/Views/Workspace/TabStrip.h"
#include "Kelvary/Views/Workspace/WorkspaceDragController.h"
#include "Kelvary/Views/Shortcuts/AppShortcutMonitorView.h"

#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

const auto* const workspaceDragMonitorViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class WorkspaceDragMonitorTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the size is stored, so it is in place before the
        // test body calls openWindow().
        MainWindowTest::SetUp();
        windowSize = QSize(1200, 740);
    }

    // The event lives on the stack because sendEvent delivers it synchronously and takes no
    // ownership. The processEvents call afterwards runs the work the handlers posted, so the
    // caller can check the outcome straight away.
    void send(QEvent::Type type, QPointF point, Qt::MouseButtons buttons)
    {
        // Qt reports a move with no causing button; the held ones travel in `buttons`. A release
        // is the reverse: the left button as cause, and `buttons` already without it.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, point, QPointF(window->mapToGlobal(point.toPoint())), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(window->windowHandle(), &event);
        QApplication::processEvents();
    }

    // at() throws for a tab that has no frame yet, so wait for the frames before calling this.
    QPointF tabCentre(const UUID& id) const { return QRectF(window->workspaceTabFrames().at(id)).center(); }
};

} // namespace

TEST_F(WorkspaceDragMonitorTest, ThePaletteOpeningInTheMiddleOfADragDropsTheGesture)
{
    openWindow();
    std::vector<UUID> tabs;
    for (int i = 0; i < 3; ++i) {
        const UUID session = manager->createLocalSession();
        tabs.push_back(manager->workspaceState().workspaceContaining(session)->id);
    }
    // Both drag points are computed from these frames, so each tab needs an entry and the content
    // area a real size first.
    ASSERT_TRUE(waitUntil([&] {
        for (const UUID& id : tabs) {
            if (!window->workspaceTabFrames().contains(id)) return false;
        }
        return !window->workspaceContentFrame().isEmpty();
    }));
    // A copy, since the live list is compared with it after the gesture.
    const std::vector<TerminalWorkspace> before = manager->workspaceState().workspaces();
    // The dragged tab is tabs[1], the merge target tabs[0] and the selection tabs[2]. With three
    // different tabs, a restored selection cannot be mistaken for either of the others.
    ASSERT_EQ(manager->workspaceState().selectedWorkspaceID(), tabs[2]);

    const QPointF start = tabCentre(tabs[1]);
    const QPointF over = QRectF(window->workspaceContentFrame()).center();
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Ten points down is past the drag threshold of four.
    send(QEvent::MouseMove, start + QPointF(0, 10), Qt::LeftButton);
    send(QEvent::MouseMove, over, Qt::LeftButton);
    AppShortcutMonitorView& monitor = *window->shortcutMonitor();
    ASSERT_TRUE(monitor.isDragging());
    ASSERT_TRUE(monitor.ghost() && monitor.ghost()->isVisible());
    ASSERT_EQ(manager->workspaceState().selectedWorkspaceID(), tabs[0]) << "the merge target shows meanwhile";
    ASSERT_NE(window->tabStrip()->workspaceTab(tabs[1])->graphicsEffect(), nullptr);

    auto* palette = new QuickActionWindow(window.get());
    palette->show();
    ASSERT_TRUE(hasQuickActionPanel(window.get()));
    // The button is still held here, so the gesture ends through this move and not through a
    // release.
    send(QEvent::MouseMove, over + QPointF(5, 5), Qt::LeftButton);
    EXPECT_FALSE(monitor.isTrackingDrag());
    EXPECT_FALSE(monitor.ghost()->isVisible());
    EXPECT_EQ(manager->workspaceState().selectedWorkspaceID(), tabs[2]);
    EXPECT_EQ(window->dragController().draggedWorkspaceID(), std::nullopt);
    EXPECT_EQ(window->dragController().workspaceMouseDragSource(), std::nullopt);
    EXPECT_EQ(window->tabStrip()->workspaceTab(tabs[1])->graphicsEffect(), nullptr) << "the tab stays faded";

    // The release after the palette closed belongs to no drag.
    delete palette;
    // Had the gesture survived, a release at this point could still merge tabs[1] into tabs[0],
    // which the comparison with `before` would show.
    send(QEvent::MouseButtonRelease, over, Qt::NoButton);
    EXPECT_EQ(manager->workspaceState().workspaces(), before);
    EXPECT_EQ(manager->workspaceState().selectedWorkspaceID(), tabs[2]);
}

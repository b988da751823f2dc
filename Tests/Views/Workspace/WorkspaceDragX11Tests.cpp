// Test labels: ui app
// Tabs and panes of the main window dragged with real X11 input: xdotool moves and presses the pointer
// through the XTEST extension of a private Xvfb, and the xcb platform turns that into the window's mouse
// events. The window holds the real terminal canvas, with a real local shell per tab started by the real
// session manager. Covers the 4-point threshold, a reorder that keeps the selection (and is no click on the
// pressed tab), a merge previewed on the nearest edge, a pane detached into the strip, a refused merge, and
// that every shell lives on through all of it.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Common/DragPresentation.h"
#include "Kelvary/Views/Workspace/TabStrip.h"
#include "Kelvary/Views/Workspace/TerminalWorkspacePaneCanvas.h"
#include "Kelvary/Views/Workspace/WorkspaceDragController.h"
#include "Kelvary/Views/Shortcuts/AppShortcutMonitorView.h"

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
// The window's default size fits, with room for four tabs.
const auto* const workspaceDragX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1280x800x24"));

// Sees the window's mouse events before the drag monitor does, so a step waits until its event arrived
// instead of for a fixed time.
class PointerRecorder : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            last = mouse->position().toPoint();
            ++counts[event->type()];
            break;
        }
        default:
            break;
        }
        return false;
    }

    QPoint last;
    std::map<QEvent::Type, int> counts;
};

class WorkspaceDragX11Test : public MainWindowTest {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        MainWindowTest::SetUp();
        windowSize = QSize(1200, 740);
        // Off the window, so that the first move of a test is a move.
        runAndWait({"xdotool", "mousemove", "1275", "795"});
    }

    void TearDown() override
    {
        if (!X11Environment::display.empty()) runAndWait({"xdotool", "mouseup", "1"});
        MainWindowTest::TearDown();
    }

    // The window with the real terminal canvas and `count` local shells, each running.
    void showWindowWithShells(int count)
    {
        Kelvary::MainWindow::Components parts = components();
        parts.canvas = [](WorkspaceCanvasContext context, QWidget* parent) -> WorkspaceCanvas* {
            return new TerminalWorkspacePaneCanvas(std::move(context), parent);
        };
        openWindow(std::move(parts));
        window->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->windowHandle()->installEventFilter(&pointer);
        for (int i = 0; i < count; ++i) sessions.push_back(manager->createLocalSession());
        for (const UUID& id : sessions) {
            ASSERT_TRUE(pumpUntil([&] { return shellPid(id) > 0; })) << "a shell did not start";
            shells[id] = shellPid(id);
        }
        for (const UUID& id : sessions) tabs.push_back(manager->workspaceState().workspaceContaining(id)->id);
        // A tab not shown gets its unread dot with its shell's first output after it lost the selection,
        // which widens it and moves every tab after it: a slow shell start would do that in the middle of a
        // drag, under the pointer. A key in every such shell brings output now (its echo at least), and the
        // strip has its final widths once each of them has its dot.
        for (std::size_t index = 0; index < sessions.size(); ++index) {
            if (tabs[index] != selected()) manager->session(sessions[index])->terminalView()->send(std::string_view("\r"));
        }
        ASSERT_TRUE(pumpUntil([&] {
            for (const UUID& tab : tabs) {
                if (tab != selected() && !window->tabStrip()->workspaceTab(tab)->hasUnreadIndicator()) return false;
            }
            return true;
        })) << "a shell in a tab not shown gave no output";
        settle();
    }

    // Every tab's frame has reached the window.
    void settle()
    {
        pumpFor(std::chrono::milliseconds(150));
        ASSERT_TRUE(pumpUntil([&] { return framesReported(); }));
    }
    bool framesReported() const
    {
        for (const auto& workspace : manager->workspaceState().workspaces()) {
            WorkspaceTab* tab = window->tabStrip()->workspaceTab(workspace.id);
            const auto frame = window->workspaceTabFrames().find(workspace.id);
            if (!tab || frame == window->workspaceTabFrames().end() || frame->second != WindowTopLeft::frame(*tab))
                return false;
        }
        return !window->workspaceContentFrame().isEmpty();
    }

    pid_t shellPid(const UUID& id) const
    {
        const auto session = manager->session(id);
        if (!session || !session->terminalView()) return 0;
        return session->terminalView()->process().shellPid();
    }

    // Every shell of the test is the one it started with, still running.
    void expectShellsKept()
    {
        for (const auto& [id, pid] : shells) {
            EXPECT_EQ(shellPid(id), pid);
            EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "shell " << pid << " is gone";
        }
    }

    std::vector<UUID> order() const
    {
        std::vector<UUID> ids;
        for (const auto& workspace : manager->workspaceState().workspaces()) ids.push_back(workspace.id);
        return ids;
    }
    std::optional<UUID> selected() const { return manager->workspaceState().selectedWorkspaceID(); }

    // Points in window coordinates, as the screen sees them with the window at the origin.
    QPoint onScreen(QPointF windowPoint) const { return window->mapToGlobal(windowPoint.toPoint()); }
    QPointF tabCentre(const UUID& workspaceID) const
    {
        return QRectF(window->workspaceTabFrames().at(workspaceID)).center();
    }
    QRectF content() const { return QRectF(window->workspaceContentFrame()); }

    // Each step returns once the window has handled its event.
    void moveTo(QPointF point)
    {
        const QPoint target = point.toPoint();
        const QPoint screen = onScreen(point);
        EXPECT_EQ(runAndWait({"xdotool", "mousemove", std::to_string(screen.x()), std::to_string(screen.y())}), 0);
        EXPECT_TRUE(pumpUntil([&] { return pointer.last == target; }, std::chrono::seconds(5)))
            << "no move to " << target.x() << "," << target.y() << ", last " << pointer.last.x() << "," << pointer.last.y()
            << " screen " << screen.x() << "," << screen.y() << " window at " << window->geometry().x() << "," << window->geometry().y();
        pumpFor(std::chrono::milliseconds(10));
    }
    void press(QPointF point)
    {
        moveTo(point);
        awaitButton(QEvent::MouseButtonPress, "mousedown");
    }
    void release() { awaitButton(QEvent::MouseButtonRelease, "mouseup"); }
    void awaitButton(QEvent::Type type, const char* command)
    {
        const int before = pointer.counts[type];
        EXPECT_EQ(runAndWait({"xdotool", command, "1"}), 0);
        EXPECT_TRUE(pumpUntil([&] { return pointer.counts[type] > before; }, std::chrono::seconds(5))) << command;
        pumpFor(std::chrono::milliseconds(30));
    }
    // From `from` to `to` in a few moves, the button held.
    void glide(QPointF from, QPointF to, int steps = 4)
    {
        for (int step = 1; step <= steps; ++step) moveTo(from + (to - from) * step / steps);
    }

    AppShortcutMonitorView& monitor() const { return *window->shortcutMonitor(); }
    bool ghostShown() const { return monitor().ghost() && monitor().ghost()->isVisible(); }
    bool previewShown() const { return monitor().preview() && monitor().preview()->isVisible(); }

    PointerRecorder pointer;
    std::vector<UUID> sessions;
    std::vector<UUID> tabs;
    std::map<UUID, pid_t> shells;
};

} // namespace

TEST_F(WorkspaceDragX11Test, ATabDraggedPastANeighbourReordersOnReleaseKeepsTheSelectionAndIsNoClick)
{
    showWindowWithShells(3);
    ASSERT_EQ(selected(), tabs[2]);
    const QPointF start = tabCentre(tabs[0]);
    StripTabButton* pressed = window->tabStrip()->workspaceTab(tabs[0])->selectButton();

    press(start);
    EXPECT_TRUE(monitor().isTrackingDrag());
    EXPECT_TRUE(pressed->isDown()) << "the press reaches the tab";
    // Three points: still the tab's, no drag.
    moveTo(start + QPointF(3, 0));
    EXPECT_FALSE(monitor().isDragging());
    EXPECT_FALSE(ghostShown());
    EXPECT_TRUE(pressed->isDown());
    // The fourth starts it.
    moveTo(start + QPointF(4, 0));
    EXPECT_TRUE(monitor().isDragging());
    EXPECT_TRUE(ghostShown());
    EXPECT_FALSE(pressed->isDown()) << "the tab still holds the press";
    EXPECT_EQ(window->dragController().draggedWorkspaceID(), tabs[0]);

    // Past B's midpoint, before C's, as the strip lays them out once the drag shows in it.
    ASSERT_TRUE(pumpUntil([&] { return framesReported(); }));
    const QPointF past(tabCentre(tabs[1]).x() + 10, start.y());
    const QRect aimedAt = window->workspaceTabFrames().at(tabs[1]);
    glide(start + QPointF(4, 0), past);
    ASSERT_EQ(window->workspaceTabFrames().at(tabs[1]), aimedAt) << "B moved under the pointer during the drag";
    EXPECT_EQ(window->dragController().tabDragInsertionIndex(), 2);
    EXPECT_TRUE(window->tabStrip()->dropZones()[2]->isGestureTargeted());
    EXPECT_NE(window->tabStrip()->workspaceTab(tabs[0])->graphicsEffect(), nullptr) << "the dragged tab is faded";
    release();

    EXPECT_EQ(order(), (std::vector<UUID>{tabs[1], tabs[0], tabs[2]}));
    EXPECT_EQ(selected(), tabs[2]) << "the release clicked the dragged tab";
    EXPECT_FALSE(ghostShown());
    EXPECT_FALSE(window->tabStrip()->dropZones()[2]->isGestureTargeted());
    EXPECT_EQ(window->dragController().draggedWorkspaceID(), std::nullopt);
    expectShellsKept();

    // A short move after it is a click again.
    settle();
    press(tabCentre(tabs[1]));
    moveTo(tabCentre(tabs[1]) + QPointF(3, 0));
    release();
    EXPECT_EQ(selected(), tabs[1]);
    EXPECT_EQ(order(), (std::vector<UUID>{tabs[1], tabs[0], tabs[2]}));
}

TEST_F(WorkspaceDragX11Test, AOnePaneTabOverTheContentPreviewsTheNearestEdgeOfItsTargetAndMergesThere)
{
    showWindowWithShells(2);
    ASSERT_EQ(selected(), tabs[1]);
    ASSERT_TRUE(manager->selectWorkspace(tabs[0]));
    pumpFor(std::chrono::milliseconds(100));
    const QPointF start = tabCentre(tabs[0]);
    const QRectF area = content();
    // Nearer the right edge than any other, with room for the whole ghost.
    const QPointF right(area.right() - area.width() * 0.2, area.center().y() + 60);

    press(start);
    glide(start, right, 6);
    ASSERT_TRUE(monitor().isDragging());
    // The target shows in the content area while the pointer is over it.
    EXPECT_EQ(selected(), tabs[1]);
    EXPECT_EQ(window->dragController().tabDragProposal(),
              WorkspaceTabDragProposal::merge(tabs[1], TerminalWorkspaceDropPosition::right));
    ASSERT_TRUE(previewShown());
    EXPECT_EQ(monitor().preview()->position(), TerminalWorkspaceDropPosition::right);
    EXPECT_EQ(QRectF(monitor().previewHost()->geometry()), area);
    ASSERT_TRUE(ghostShown());
    EXPECT_TRUE(monitor().ghostHost()->geometry().contains(right.toPoint()));
    // Moves only move it: one ghost for the whole drag.
    EXPECT_EQ(monitor().ghostBuildCount(), 1);
    // The ghost is drawn over the preview.
    const auto& children = monitor().overlay()->children();
    EXPECT_GT(children.indexOf(monitor().ghostHost()), children.indexOf(monitor().previewHost()));
    pumpFor(std::chrono::milliseconds(100));
    screenshots(*window, "workspace-drag", "merge-preview");
    const QImage shot = window->grab().toImage();
    // Green over the right half of the pane, none over the left.
    const auto greenish = [&](QPointF at) {
        const QColor colour = shot.pixelColor(at.toPoint() * shot.devicePixelRatio());
        return colour.green() > colour.red() + 20 && colour.green() > colour.blue() + 20;
    };
    EXPECT_TRUE(greenish({area.center().x() + 40, area.top() + 80}));
    EXPECT_FALSE(greenish({area.left() + 60, area.top() + 80}));

    // Back over the strip: the first tab again; then down to the left edge.
    glide(right, start + QPointF(0, 2), 3);
    EXPECT_EQ(selected(), tabs[0]);
    EXPECT_FALSE(previewShown());
    const QPointF left(area.left() + 20, area.center().y() + 20);
    glide(start, left, 4);
    EXPECT_EQ(selected(), tabs[1]);
    EXPECT_EQ(monitor().preview()->position(), TerminalWorkspaceDropPosition::left);
    EXPECT_EQ(monitor().ghostBuildCount(), 1);
    release();

    ASSERT_EQ(order(), (std::vector<UUID>{tabs[1]}));
    const TerminalWorkspace merged = *manager->workspaceState().workspace(tabs[1]);
    EXPECT_EQ(merged.sessionIDs, (std::vector<UUID>{sessions[0], sessions[1]}));
    EXPECT_EQ(merged.splitAxis, TerminalWorkspaceSplitAxis::horizontal);
    EXPECT_EQ(merged.activeSessionID, sessions[0]);
    EXPECT_EQ(selected(), tabs[1]);
    EXPECT_FALSE(ghostShown());
    EXPECT_FALSE(previewShown());
    expectShellsKept();

    // The next drag builds its ghost once more, in the hidden views of the last one.
    WorkspaceDragPresentation presentation;
    presentation.session = manager->session(sessions[1]);
    presentation.title = QStringLiteral("Workspace");
    presentation.isWorkspace = true;
    presentation.location = QPoint(100, 100);
    monitor().showDragPresentation(presentation, *store);
    EXPECT_EQ(monitor().ghostBuildCount(), 2);
    presentation.location = QPoint(120, 110);
    monitor().showDragPresentation(presentation, *store);
    EXPECT_EQ(monitor().ghostBuildCount(), 2);
    presentation.title = QStringLiteral("other");
    monitor().showDragPresentation(presentation, *store);
    EXPECT_EQ(monitor().ghostBuildCount(), 3);
    presentation.isWorkspace = false;
    monitor().showDragPresentation(presentation, *store);
    EXPECT_EQ(monitor().ghostBuildCount(), 4);
    presentation.session = manager->session(sessions[0]);
    monitor().showDragPresentation(presentation, *store);
    EXPECT_EQ(monitor().ghostBuildCount(), 5);
    monitor().clearDragPresentation();
    EXPECT_FALSE(ghostShown());
}

TEST_F(WorkspaceDragX11Test, ASplitTabsPaneHeaderDraggedIntoTheStripBecomesATabAtThatGap)
{
    showWindowWithShells(3);
    ASSERT_TRUE(manager->mergeWorkspaces(tabs[1], tabs[2], TerminalWorkspaceDropPosition::right));
    settle();
    ASSERT_EQ(order(), (std::vector<UUID>{tabs[0], tabs[2]}));
    ASSERT_EQ(manager->workspaceState().workspace(tabs[2])->sessionIDs, (std::vector<UUID>{sessions[2], sessions[1]}));
    const QRectF area = content();
    // On the right pane's header, clear of its buttons.
    const QPointF header(area.center().x() + 60, area.top() + 20);
    // Left of the first tab's midpoint: the gap before it.
    const QPointF gap(tabCentre(tabs[0]).x() - 20, tabCentre(tabs[0]).y());

    press(header);
    EXPECT_TRUE(monitor().isTrackingDrag());
    glide(header, gap, 5);
    ASSERT_TRUE(monitor().isDragging());
    EXPECT_EQ(window->dragController().paneDetachInsertionIndex(), 0);
    EXPECT_TRUE(window->tabStrip()->dropZones()[0]->isGestureTargeted());
    ASSERT_TRUE(ghostShown());
    EXPECT_FALSE(previewShown());
    EXPECT_EQ(selected(), tabs[2]) << "a pane drag changes no selection before the release";
    release();

    const auto& workspaces = manager->workspaceState().workspaces();
    ASSERT_EQ(workspaces.size(), 3u);
    EXPECT_EQ(workspaces[0].sessionIDs, (std::vector<UUID>{sessions[1]}));
    EXPECT_EQ(workspaces[1].id, tabs[0]);
    EXPECT_EQ(workspaces[2].id, tabs[2]);
    EXPECT_EQ(workspaces[2].sessionIDs, (std::vector<UUID>{sessions[2]}));
    EXPECT_EQ(selected(), workspaces[0].id);
    EXPECT_FALSE(ghostShown());
    EXPECT_FALSE(window->tabStrip()->dropZones()[0]->isGestureTargeted());
    expectShellsKept();
}

TEST_F(WorkspaceDragX11Test, ADropOnATwoPaneNeighbourShowsTheLimitAndChangesNothing)
{
    showWindowWithShells(3);
    ASSERT_TRUE(manager->mergeWorkspaces(tabs[0], tabs[1], TerminalWorkspaceDropPosition::left));
    ASSERT_TRUE(manager->selectWorkspace(tabs[2]));
    settle();
    const TerminalWorkspaceCollection before = manager->workspaceState();
    const QPointF start = tabCentre(tabs[2]);
    const QRectF area = content();
    const QPointF over(area.center().x() + 20, area.bottom() - 40);

    press(start);
    glide(start, over, 5);
    // The preview does not warn: the full neighbour shows with the proposed edge.
    EXPECT_EQ(selected(), tabs[1]);
    EXPECT_TRUE(previewShown());
    EXPECT_EQ(monitor().preview()->position(), TerminalWorkspaceDropPosition::bottom);
    release();

    ASSERT_TRUE(pumpUntil([&] { return window->errorAlert() != nullptr; }));
    EXPECT_EQ(messageOf(window->errorAlert()), QStringLiteral("每個工作區最多兩個連線。"));
    EXPECT_EQ(manager->workspaceState(), before);
    EXPECT_EQ(selected(), tabs[2]);
    EXPECT_FALSE(ghostShown());
    acknowledge(window->errorAlert());
    EXPECT_EQ(manager->lastError(), std::nullopt);
    expectShellsKept();
}

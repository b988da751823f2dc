// Test labels: ui
// The main window's side of dragging tabs and panes, driven the way the window's drag monitor drives it,
// over the real session manager and its tab model: what a press arms, the proposal at every move, the
// selection while a tab hovers over the content area, and what a release does to the tabs.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/WorkspaceDragController.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

using namespace Kelvary;
using Position = TerminalWorkspaceDropPosition;

namespace {

const auto* const workspaceDragControllerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Three one-pane tabs A, B, C in the strip at y 8 to 52, midpoints 100, 200 and 300; the content area
// below the toolbar.
class WorkspaceDragControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            const UUID session = manager.createLocalSession();
            sessions.push_back(session);
            tabs.push_back(manager.workspaceState().workspaceContaining(session)->id);
            frames[tabs.back()] = QRect(50 + 100 * i, 8, 100, 44);
        }
        drag.onDragStateChanged = [this] { ++dragStateChanges; };
    }

    std::vector<UUID> order() const
    {
        std::vector<UUID> ids;
        for (const auto& workspace : manager.workspaceState().workspaces()) ids.push_back(workspace.id);
        return ids;
    }
    const std::optional<UUID>& selected() const { return manager.workspaceState().selectedWorkspaceID(); }

    // Press, then moves (each past the threshold, as the monitor reports them), then the release.
    bool press(QPointF point)
    {
        drag.prepareWorkspaceMouseDrag(QRectF(0, 0, 1000, 700));
        return drag.beginWorkspaceMouseDrag(point);
    }
    std::optional<WorkspaceDragPresentation> move(QPointF point) { return drag.changeWorkspaceMouseDrag(point); }

    void mergeBIntoC()
    {
        ASSERT_TRUE(manager.mergeWorkspaces(tabs[1], tabs[2], Position::right));
        tabs.erase(tabs.begin() + 1);
        frames.erase(frames.begin(), frames.end());
        frames[tabs[0]] = QRect(50, 8, 100, 44);
        frames[tabs[1]] = QRect(150, 8, 100, 44);
    }

    SessionManager manager;
    std::vector<UUID> sessions;
    std::vector<UUID> tabs;
    std::unordered_map<UUID, QRect> frames;
    QRect content{0, 60, 600, 400};
    WorkspaceDragController drag{manager, frames, content};
    int dragStateChanges = 0;
};

} // namespace

TEST(WorkspaceDragControllerGeometry, DropPositionIsTheNearestEdgeRelativeToTheRectanglesSize)
{
    struct Case {
        QPointF point;
        QRectF rect;
        Position expected;
    };
    const Case cases[] = {
        {{10, 100}, {0, 0, 400, 200}, Position::left},
        {{390, 100}, {0, 0, 400, 200}, Position::right},
        {{200, 10}, {0, 0, 400, 200}, Position::top},
        {{200, 190}, {0, 0, 400, 200}, Position::bottom},
        // Equal fractions (0.25 each) go to top or bottom.
        {{100, 50}, {0, 0, 400, 200}, Position::top},
        // The exact middle goes to bottom.
        {{200, 100}, {0, 0, 400, 200}, Position::bottom},
        // The rectangle's origin counts: 10 in from its own left edge.
        {{110, 160}, {100, 60, 400, 200}, Position::left},
        {{50, 50}, {0, 0, 0, 200}, Position::right},
        {{50, 50}, {0, 0, 400, 0}, Position::right},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WorkspaceDragController::dropPosition(c.point, c.rect), c.expected)
            << c.point.x() << "," << c.point.y() << " in " << c.rect.width() << "x" << c.rect.height();
    }
}

TEST_F(WorkspaceDragControllerTest, TheStripsHitAreaReachesEightBelowTheLowestTabAndIsAtLeastFifty)
{
    drag.prepareWorkspaceMouseDrag(QRectF(0, 0, 1000, 700));
    EXPECT_EQ(drag.workspaceTabBarFrame(), QRectF(0, 0, 1000, 60));
    frames.clear();
    drag.prepareWorkspaceMouseDrag(QRectF(0, 0, 800, 700));
    EXPECT_EQ(drag.workspaceTabBarFrame(), QRectF(0, 0, 800, 50));
    frames[tabs[0]] = QRect(0, 0, 100, 20);
    drag.prepareWorkspaceMouseDrag(QRectF(0, 0, 800, 700));
    EXPECT_EQ(drag.workspaceTabBarFrame(), QRectF(0, 0, 800, 50));
}

TEST_F(WorkspaceDragControllerTest, ReorderIndicesCountTheGapsBeforeTheMove)
{
    // A past C's midpoint: B, A, C.
    EXPECT_EQ(drag.insertionIndex(tabs[0], 250), 2);
    // C before A: C, A, B.
    EXPECT_EQ(drag.insertionIndex(tabs[2], 50), 0);
    // Right of everything: after the last tab.
    EXPECT_EQ(drag.insertionIndex(tabs[0], 900), 3);
    EXPECT_EQ(drag.insertionIndex(tabs[1], 900), 3);
    EXPECT_EQ(drag.insertionIndex(UUID::random(), 250), std::nullopt);
    // A tab without a frame is no stop but still counts as a place.
    EXPECT_EQ(drag.insertionIndex(tabs[2], 120), 1);
    frames.erase(tabs[1]);
    EXPECT_EQ(drag.insertionIndex(tabs[2], 120), 2);
    EXPECT_EQ(drag.insertionIndex(tabs[0], 150), 2);

    // The pane detach index counts every tab, the pane's own included.
    frames[tabs[1]] = QRect(150, 8, 100, 44);
    EXPECT_EQ(drag.detachedPaneInsertionIndex(0), 0);
    EXPECT_EQ(drag.detachedPaneInsertionIndex(150), 1);
    EXPECT_EQ(drag.detachedPaneInsertionIndex(301), 3);
}

TEST_F(WorkspaceDragControllerTest, APressArmsATabOrAPaneHeaderOfTheSelectedSplitAndNothingElse)
{
    ASSERT_EQ(selected(), tabs[2]);
    EXPECT_TRUE(press({160, 20}));
    EXPECT_EQ(drag.workspaceMouseDragSource(), WorkspaceMouseDragSource::workspace(tabs[1]));
    EXPECT_EQ(drag.tabDragOriginalSelectionID(), tabs[2]);
    // A release without a move: nothing changes, the selection was never touched.
    drag.cancelWorkspaceMouseDrag();
    EXPECT_EQ(selected(), tabs[2]);
    EXPECT_EQ(drag.workspaceMouseDragSource(), std::nullopt);
    EXPECT_EQ(drag.tabDragOriginalSelectionID(), std::nullopt);

    // A one-pane tab has no pane handles.
    EXPECT_FALSE(press({100, 80}));

    // Side by side in 600 points at ratio 0.5: panes 0-297 and 303-600, handles 48 tall.
    mergeBIntoC();
    ASSERT_EQ(selected(), tabs[1]);
    const TerminalWorkspace split = *manager.workspaceState().workspace(tabs[1]);
    struct Case {
        QPointF point;
        std::optional<UUID> pane;
    };
    const Case sideBySide[] = {
        {{10, 61}, split.sessionIDs[0]},   {{296, 107}, split.sessionIDs[0]}, {{300, 70}, std::nullopt},
        {{303, 70}, split.sessionIDs[1]},  {{599, 70}, split.sessionIDs[1]},  {{10, 108}, std::nullopt},
        {{10, 59}, std::nullopt},
    };
    for (const Case& c : sideBySide) {
        const bool armed = press(c.point);
        EXPECT_EQ(armed, c.pane.has_value()) << c.point.x() << "," << c.point.y();
        if (c.pane) {
            EXPECT_EQ(drag.workspaceMouseDragSource(), WorkspaceMouseDragSource::pane(*c.pane));
        }
        drag.cancelWorkspaceMouseDrag();
    }
    // Stacked, 400 tall: panes 60-257 and 263-460.
    ASSERT_TRUE(manager.toggleSplitAxis(tabs[1]));
    const Case stacked[] = {
        {{300, 100}, split.sessionIDs[0]}, {{300, 260}, std::nullopt}, {{300, 263}, split.sessionIDs[1]},
        {{300, 310}, split.sessionIDs[1]}, {{300, 311}, std::nullopt},
    };
    for (const Case& c : stacked) {
        const bool armed = press(c.point);
        EXPECT_EQ(armed, c.pane.has_value()) << c.point.x() << "," << c.point.y();
        if (c.pane) {
            EXPECT_EQ(drag.workspaceMouseDragSource(), WorkspaceMouseDragSource::pane(*c.pane));
        }
        drag.cancelWorkspaceMouseDrag();
    }
}

TEST_F(WorkspaceDragControllerTest, OverTheContentTheMergeTargetShowsAndTheStripPutsTheSelectionBack)
{
    // The first tab merges into the second.
    ASSERT_TRUE(manager.selectWorkspace(tabs[0]));
    ASSERT_TRUE(press({100, 30}));
    auto shown = move({100, 300});
    ASSERT_TRUE(shown);
    EXPECT_EQ(selected(), tabs[1]);
    EXPECT_EQ(drag.tabDragProposal(), WorkspaceTabDragProposal::merge(tabs[1], Position::left));
    EXPECT_EQ(shown->previewPosition, Position::left);
    EXPECT_EQ(shown->previewFrame, content);
    EXPECT_FALSE(shown->isWorkspace);
    EXPECT_EQ(shown->session->id(), sessions[0]);
    EXPECT_EQ(shown->title.toStdString(), manager.presentationName(*manager.session(sessions[0])));
    EXPECT_EQ(drag.draggedWorkspaceID(), tabs[0]);

    // A still pointer changes nothing, not even the strip.
    QSignalSpy published(&manager, &SessionManager::changed);
    const int changes = dragStateChanges;
    move({100, 300});
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(dragStateChanges, changes);

    // Back over the strip: the tab selected when the drag began, and a reorder past B.
    shown = move({230, 30});
    ASSERT_TRUE(shown);
    EXPECT_EQ(selected(), tabs[0]);
    EXPECT_EQ(drag.tabDragProposal(), WorkspaceTabDragProposal::reorder(2));
    EXPECT_EQ(drag.tabDragInsertionIndex(), 2);
    EXPECT_EQ(shown->previewPosition, std::nullopt);

    // Released over the content near its right edge: merged on the right, the target selected and the
    // dropped session focused.
    move({590, 300});
    drag.finishWorkspaceMouseDrag({590, 300});
    ASSERT_EQ(order(), (std::vector<UUID>{tabs[1], tabs[2]}));
    const TerminalWorkspace merged = *manager.workspaceState().workspace(tabs[1]);
    EXPECT_EQ(merged.sessionIDs, (std::vector<UUID>{sessions[1], sessions[0]}));
    EXPECT_EQ(merged.splitAxis, TerminalWorkspaceSplitAxis::horizontal);
    EXPECT_EQ(merged.activeSessionID, sessions[0]);
    EXPECT_EQ(selected(), tabs[1]);
    EXPECT_EQ(drag.draggedWorkspaceID(), std::nullopt);
    EXPECT_EQ(drag.tabDragProposal(), std::nullopt);
    EXPECT_EQ(drag.tabDragOriginalSelectionID(), std::nullopt);
    EXPECT_EQ(drag.workspaceMouseDragSource(), std::nullopt);
}

TEST_F(WorkspaceDragControllerTest, ATopDropStacksTheDroppedSessionAbove)
{
    ASSERT_TRUE(press({260, 30}));
    move({300, 70});
    EXPECT_EQ(selected(), tabs[1]);
    drag.finishWorkspaceMouseDrag({300, 70});
    const TerminalWorkspace merged = *manager.workspaceState().workspace(tabs[1]);
    EXPECT_EQ(merged.sessionIDs, (std::vector<UUID>{sessions[2], sessions[1]}));
    EXPECT_EQ(merged.splitAxis, TerminalWorkspaceSplitAxis::vertical);
    EXPECT_EQ(selected(), tabs[1]);
}

TEST_F(WorkspaceDragControllerTest, AReorderKeepsTheSelectionAndARefusedMergeChangesNothing)
{
    ASSERT_TRUE(manager.selectWorkspace(tabs[1]));
    ASSERT_TRUE(press({100, 30}));
    move({260, 30});
    drag.finishWorkspaceMouseDrag({260, 30});
    EXPECT_EQ(order(), (std::vector<UUID>{tabs[1], tabs[0], tabs[2]}));
    EXPECT_EQ(selected(), tabs[1]);
    EXPECT_EQ(drag.tabDragInsertionIndex(), std::nullopt);

    // C onto a two-pane neighbour: the preview shows it, the release is refused with the model's text.
    ASSERT_TRUE(manager.mergeWorkspaces(tabs[1], tabs[0], Position::right));
    frames.clear();
    frames[tabs[0]] = QRect(50, 8, 100, 44);
    frames[tabs[2]] = QRect(150, 8, 100, 44);
    const std::vector<UUID> before = order();
    ASSERT_TRUE(manager.selectWorkspace(tabs[2]));
    const TerminalWorkspaceCollection startingState = manager.workspaceState();
    ASSERT_TRUE(press({200, 30}));
    auto shown = move({300, 300});
    ASSERT_TRUE(shown);
    EXPECT_EQ(selected(), tabs[0]);
    EXPECT_EQ(shown->previewPosition, Position::bottom);
    drag.finishWorkspaceMouseDrag({300, 300});
    EXPECT_EQ(manager.lastError(), "每個工作區最多兩個連線。");
    EXPECT_EQ(manager.workspaceState(), startingState);
    EXPECT_EQ(order(), before);
}

TEST_F(WorkspaceDragControllerTest, AReleaseOutsideBothAreasCarriesOutTheLastMovesProposal)
{
    ASSERT_TRUE(press({260, 30}));
    move({60, 30});
    drag.finishWorkspaceMouseDrag({60, 900});
    EXPECT_EQ(order(), (std::vector<UUID>{tabs[2], tabs[0], tabs[1]}));

    // After a move outside both areas there is nothing to carry out.
    ASSERT_TRUE(press({60, 30}));
    move({60, 30});
    move({700, 600});
    EXPECT_EQ(drag.tabDragProposal(), std::nullopt);
    drag.finishWorkspaceMouseDrag({700, 650});
    EXPECT_EQ(order(), (std::vector<UUID>{tabs[2], tabs[0], tabs[1]}));
    EXPECT_EQ(selected(), tabs[2]);
}

TEST_F(WorkspaceDragControllerTest, ATabThatWentAwayFallsBackToTheStoredProposalWhichTheModelRefuses)
{
    ASSERT_TRUE(press({160, 30}));
    move({400, 30});
    ASSERT_EQ(drag.tabDragProposal(), WorkspaceTabDragProposal::reorder(3));
    manager.close(*manager.session(sessions[1]));
    EXPECT_EQ(drag.insertionIndex(tabs[1], 400), std::nullopt);
    drag.finishWorkspaceMouseDrag({400, 30});
    EXPECT_EQ(order(), (std::vector<UUID>{tabs[0], tabs[2]}));
    EXPECT_EQ(drag.draggedWorkspaceID(), std::nullopt);

    // No presentation for a tab that is gone.
    ASSERT_TRUE(press({100, 30}));
    move({400, 30});
    manager.close(*manager.session(sessions[0]));
    EXPECT_EQ(move({410, 30}), std::nullopt);
    drag.finishWorkspaceMouseDrag({410, 30});
    EXPECT_EQ(order(), (std::vector<UUID>{tabs[2]}));
}

TEST_F(WorkspaceDragControllerTest, ATwoPaneTabOnlyReordersAndItsGhostReadsWorkspace)
{
    mergeBIntoC();
    ASSERT_TRUE(press({160, 30}));
    const auto shown = move({300, 300});
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isWorkspace);
    EXPECT_EQ(shown->title, QStringLiteral("Workspace"));
    EXPECT_EQ(shown->previewPosition, std::nullopt);
    EXPECT_EQ(drag.tabDragProposal(), std::nullopt);
    EXPECT_EQ(selected(), tabs[1]);
    move({60, 30});
    drag.finishWorkspaceMouseDrag({60, 30});
    EXPECT_EQ(order(), (std::vector<UUID>{tabs[1], tabs[0]}));
}

TEST_F(WorkspaceDragControllerTest, APaneBecomesATabAtTheGapUnderThePointerOnlyOverTheStrip)
{
    mergeBIntoC();
    const TerminalWorkspace split = *manager.workspaceState().workspace(tabs[1]);
    const UUID left = split.sessionIDs[0];

    // Never over the strip: nothing.
    ASSERT_TRUE(press({100, 70}));
    auto shown = move({100, 300});
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->session->id(), left);
    EXPECT_EQ(shown->previewPosition, std::nullopt);
    EXPECT_EQ(shown->previewFrame, QRect());
    EXPECT_EQ(drag.paneDetachInsertionIndex(), std::nullopt);
    drag.finishWorkspaceMouseDrag({100, 300});
    EXPECT_EQ(order(), tabs);

    // Over the strip and released below it: the gap of the last move, here before the first tab.
    ASSERT_TRUE(press({100, 70}));
    move({60, 30});
    EXPECT_EQ(drag.paneDetachInsertionIndex(), 0);
    drag.finishWorkspaceMouseDrag({60, 300});
    ASSERT_EQ(manager.workspaceState().workspaces().size(), 3u);
    const TerminalWorkspace detached = manager.workspaceState().workspaces()[0];
    EXPECT_EQ(detached.sessionIDs, (std::vector<UUID>{left}));
    EXPECT_EQ(selected(), detached.id);
    EXPECT_EQ(drag.paneDetachInsertionIndex(), std::nullopt);
}

TEST_F(WorkspaceDragControllerTest, APaneReleasedOverTheStripRightOfEveryTabGoesLast)
{
    mergeBIntoC();
    const TerminalWorkspace split = *manager.workspaceState().workspace(tabs[1]);
    ASSERT_TRUE(press({400, 70}));
    move({400, 300});
    drag.finishWorkspaceMouseDrag({900, 20});
    const auto& workspaces = manager.workspaceState().workspaces();
    ASSERT_EQ(workspaces.size(), 3u);
    EXPECT_EQ(workspaces[2].sessionIDs, (std::vector<UUID>{split.sessionIDs[1]}));
    EXPECT_EQ(selected(), workspaces[2].id);
    EXPECT_EQ(workspaces[1].sessionIDs, (std::vector<UUID>{split.sessionIDs[0]}));
}

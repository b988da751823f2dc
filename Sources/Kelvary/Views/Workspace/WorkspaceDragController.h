#pragma once

// The main window's side of dragging tabs and panes with the mouse. The window's drag monitor reports a
// gesture (press, every move past 4 points, release); this decides what the gesture drags (a tab, or the
// header strip of one pane of the selected two-pane tab), keeps the drag's state, works out at every move
// what a release there would do (move the tab to a gap, merge a one-pane tab into its neighbour at the
// pane edge nearest the pointer, or make the dragged pane a tab of its own at a gap) and what the monitor
// draws for it, and at the release carries that out through the session manager.
//
// While a tab is dragged over the terminal content area its merge target is selected, so the area shows
// the tab it would join; anywhere else the tab selected when the drag began is put back. Every point and
// rectangle is in window top-left coordinates. GUI thread only.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Views/Workspace/WorkspaceDragPresentation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace Kelvary {

class TerminalSession;
class WorkspaceDragSessionManager;

// What one mouse gesture drags: a tab, by workspace identifier, or one pane of the selected two-pane tab,
// by session identifier.
struct WorkspaceMouseDragSource {
    enum class Kind { workspace, pane };
    Kind kind;
    UUID id;

    static WorkspaceMouseDragSource workspace(const UUID& workspaceID) { return {Kind::workspace, workspaceID}; }
    static WorkspaceMouseDragSource pane(const UUID& sessionID) { return {Kind::pane, sessionID}; }
    friend bool operator==(const WorkspaceMouseDragSource&, const WorkspaceMouseDragSource&) = default;
};

// What releasing a dragged tab would do: move it to a gap of the tab order (counted before the move), or
// merge it into the target tab at a pane edge.
struct WorkspaceTabDragProposal {
    enum class Kind { reorder, merge };
    Kind kind;
    std::int64_t insertionIndex = 0;
    UUID targetWorkspaceID;
    TerminalWorkspaceDropPosition position = TerminalWorkspaceDropPosition::right;

    static WorkspaceTabDragProposal reorder(std::int64_t index) { return {Kind::reorder, index, {}, {}}; }
    static WorkspaceTabDragProposal merge(const UUID& target, TerminalWorkspaceDropPosition position)
    {
        return {Kind::merge, 0, target, position};
    }
    friend bool operator==(const WorkspaceTabDragProposal& a, const WorkspaceTabDragProposal& b)
    {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::reorder) return a.insertionIndex == b.insertionIndex;
        return a.targetWorkspaceID == b.targetWorkspaceID && a.position == b.position;
    }
};

class WorkspaceDragController {
public:
    // The gap between the panes of a two-pane tab, and the height of a pane's header strip.
    static constexpr double dividerThickness = 6;
    static constexpr double paneHandleHeight = 48;
    // The tab strip's hit area reaches this far below the lowest tab and is never less tall than the minimum.
    static constexpr double tabBarBottomMargin = 8;
    static constexpr double tabBarMinimumHeight = 50;

    // The frames are the window's, filled from its frame reports; both outlive the controller.
    WorkspaceDragController(WorkspaceDragSessionManager& manager, const std::unordered_map<UUID, QRect>& tabFrames,
                            const QRect& contentFrame);

    // Runs after every change of what the tab strip shows of the drag (the dragged tab and its two markers).
    std::function<void()> onDragStateChanged;

    // Hands the monitor's five calls to the controller: `callbacks` is any monitor's set of `prepareDrag`,
    // `beginDrag`, `changeDrag`, `endDrag` and `cancelDrag`, in points and rectangles of either precision.
    template <typename Callbacks>
    void bindMonitor(Callbacks& callbacks)
    {
        callbacks.prepareDrag = [this](const auto& bounds) { prepareWorkspaceMouseDrag(QRectF(bounds)); };
        callbacks.beginDrag = [this](const auto& point) { return beginWorkspaceMouseDrag(QPointF(point)); };
        callbacks.changeDrag = [this](const auto& point) { return changeWorkspaceMouseDrag(QPointF(point)); };
        callbacks.endDrag = [this](const auto& point) { finishWorkspaceMouseDrag(QPointF(point)); };
        callbacks.cancelDrag = [this] { cancelWorkspaceMouseDrag(); };
    }

    // --- the monitor's five calls
    void prepareWorkspaceMouseDrag(const QRectF& bounds);
    bool beginWorkspaceMouseDrag(const QPointF& point);
    std::optional<WorkspaceDragPresentation> changeWorkspaceMouseDrag(const QPointF& location);
    void finishWorkspaceMouseDrag(const QPointF& location);
    void cancelWorkspaceMouseDrag();

    // --- steps
    std::optional<WorkspaceDragPresentation> updateWorkspaceTabDrag(const UUID& workspaceID, const QPointF& location);
    void finishWorkspaceTabDrag(const UUID& workspaceID, const QPointF& location);
    std::optional<WorkspaceDragPresentation> updatePaneDrag(const UUID& sessionID, const QPointF& location);
    void finishPaneDrag(const UUID& sessionID, const QPointF& location);
    void restoreOriginalSelectionDuringTabDrag();

    // --- geometry
    // The pane edge nearest a point, relative to the rectangle's size; a tie goes to top or bottom.
    static TerminalWorkspaceDropPosition dropPosition(const QPointF& point, const QRectF& rect);
    std::optional<std::int64_t> insertionIndex(const UUID& workspaceID, double x) const;
    std::int64_t detachedPaneInsertionIndex(double x) const;

    // --- state
    const std::optional<UUID>& draggedWorkspaceID() const { return draggedWorkspaceID_; }
    const std::optional<UUID>& tabDragOriginalSelectionID() const { return tabDragOriginalSelectionID_; }
    const std::optional<std::int64_t>& tabDragInsertionIndex() const { return tabDragInsertionIndex_; }
    const std::optional<WorkspaceTabDragProposal>& tabDragProposal() const { return tabDragProposal_; }
    const std::optional<WorkspaceMouseDragSource>& workspaceMouseDragSource() const { return source_; }
    const std::optional<std::int64_t>& paneDetachInsertionIndex() const { return paneDetachInsertionIndex_; }
    const QRectF& workspaceTabBarFrame() const { return tabBarFrame_; }

private:
    std::optional<UUID> preferredMergeTarget(const UUID& workspaceID, const QPointF& location) const;
    void setDraggedWorkspaceID(std::optional<UUID> id);
    void setTabDragInsertionIndex(std::optional<std::int64_t> index);
    void setPaneDetachInsertionIndex(std::optional<std::int64_t> index);
    void clearTabDrag();

    WorkspaceDragSessionManager& manager_;
    const std::unordered_map<UUID, QRect>& tabFrames_;
    const QRect& contentFrame_;

    std::optional<UUID> draggedWorkspaceID_;
    std::optional<UUID> tabDragOriginalSelectionID_;
    std::optional<std::int64_t> tabDragInsertionIndex_;
    std::optional<WorkspaceTabDragProposal> tabDragProposal_;
    // Where the pointer was when the proposal was made.
    std::optional<QPointF> tabDragProposalLocation_;
    QRectF tabBarFrame_;
    std::optional<WorkspaceMouseDragSource> source_;
    std::optional<std::int64_t> paneDetachInsertionIndex_;
};

} // namespace Kelvary

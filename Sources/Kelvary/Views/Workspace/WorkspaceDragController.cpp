/*
 * Turns one mouse gesture into a tab move, a tab merge or a pane detach. The press picks source_,
 * moves work out a proposal or a gap from the current frames, and the release hands the result to
 * the session manager. Preparing has to come before the moves, as it sets the strip rectangle they
 * are tested against. A tab drag keeps the original selection, its proposal and the point it was
 * made at; a pane drag keeps just its gap. The setters compare before they store, so a pointer
 * moving within one gap causes no redraw.
 */
#include "Kelvary/Views/Workspace/WorkspaceDragController.h"

#include "Kelvary/Sessions/WorkspaceDragSessionManager.h"

#include <algorithm>

namespace Kelvary {

namespace {

// Left and top edges belong to a rectangle, its right and bottom edges to the next one; an empty rectangle
// holds nothing.
bool holds(const QRectF& rect, const QPointF& point)
{
    // With tabs at x 0 to 100 and 100 to 200, a point at x 100 lies in the second one alone, so
    // neighbours that touch never both claim it.
    return rect.width() > 0 && rect.height() > 0 && point.x() >= rect.left() && point.x() < rect.right() &&
           point.y() >= rect.top() && point.y() < rect.bottom();
}

double midX(const QRect& rect)
{
    // Dividing by 2.0 keeps the half pixel: x 10 and width 25 give 22.5, where QRect::center()
    // would give 22.
    return rect.x() + rect.width() / 2.0;
}

} // namespace

// Holds the map and the content frame by reference, so frames the window reports later, even in
// the middle of a drag, are seen without another call.
WorkspaceDragController::WorkspaceDragController(WorkspaceDragSessionManager& manager,
                                                 const std::unordered_map<UUID, QRect>& tabFrames,
                                                 const QRect& contentFrame)
    : manager_(manager), tabFrames_(tabFrames), contentFrame_(contentFrame)
{
}

// --- the monitor's calls

void WorkspaceDragController::prepareWorkspaceMouseDrag(const QRectF& bounds)
{
    // For bounds starting at y 0, a lowest tab edge of 46 gives a strip 54 high; an edge of 30
    // would give 38 and is raised to 50. y + height is used because QRect::bottom() is one less.
    double lowest = 0;
    for (const auto& [id, frame] : tabFrames_) lowest = std::max(lowest, double(frame.y() + frame.height()));
    tabBarFrame_ = QRectF(bounds.x(), bounds.y(), bounds.width(),
                          std::max(tabBarMinimumHeight, tabFrames_.empty() ? 0 : lowest + tabBarBottomMargin));
}

bool WorkspaceDragController::beginWorkspaceMouseDrag(const QPointF& point)
{
    // Tabs are tested before pane headers, so a tab wins where the two overlap. A workspace
    // without a reported frame can't be picked up.
    const TerminalWorkspaceCollection& state = manager_.workspaceState();
    for (const TerminalWorkspace& workspace : state.workspaces()) {
        const auto frame = tabFrames_.find(workspace.id);
        if (frame == tabFrames_.end() || !holds(QRectF(frame->second), point)) continue;
        source_ = WorkspaceMouseDragSource::workspace(workspace.id);
        // Remembered at the press, before a move can select a merge target. The first move stores
        // it again in updateWorkspaceTabDrag.
        tabDragOriginalSelectionID_ = state.selectedWorkspaceID();
        return true;
    }

    const std::optional<TerminalWorkspace> selected = state.workspace(state.selectedWorkspaceID());
    // A tab with a single pane offers no handle: there is nothing to detach it from.
    if (selected && selected->sessionIDs.size() == 2 && selected->splitAxis) {
        const QRectF content(contentFrame_);
        const double width = content.width();
        const double height = content.height();
        const double ratio = selected->splitRatio;
        QRectF panes[2];
        if (*selected->splitAxis == TerminalWorkspaceSplitAxis::horizontal) {
            // With width 1006 and ratio 0.25 the span is 1000: the first pane covers 0 to 250, the
            // second starts at 256 and is 750 wide. The 6 between them belongs to neither, so a
            // press on the divider starts no pane drag.
            const double span = std::max(width - dividerThickness, 0.0);
            panes[0] = QRectF(0, 0, span * ratio, height);
            panes[1] = QRectF(span * ratio + dividerThickness, 0, span - span * ratio, height);
        } else {
            const double span = std::max(height - dividerThickness, 0.0);
            panes[0] = QRectF(0, 0, width, span * ratio);
            panes[1] = QRectF(0, span * ratio + dividerThickness, width, span - span * ratio);
        }
        for (int index = 0; index < 2; ++index) {
            const QRectF& pane = panes[index];
            // The panes were laid out from 0,0 and are moved here to the content area's place in
            // the window. The handle is cut to the pane's height, so in a very low pane it doesn't
            // reach over the divider into the pane below.
            const QRectF handle(content.x() + pane.x(), content.y() + pane.y(), pane.width(),
                                std::min(pane.height(), paneHandleHeight));
            if (!holds(handle, point)) continue;
            source_ = WorkspaceMouseDragSource::pane(selected->sessionIDs[index]);
            return true;
        }
    }
    // Drops a source left by an earlier gesture, so change and finish calls after a refused press
    // do nothing.
    source_.reset();
    return false;
}

std::optional<WorkspaceDragPresentation> WorkspaceDragController::changeWorkspaceMouseDrag(const QPointF& location)
{
    if (!source_) return std::nullopt;
    // The steps take the identifier by reference; a copy keeps it valid even if source_ is reset
    // while they run.
    const WorkspaceMouseDragSource source = *source_;
    if (source.kind == WorkspaceMouseDragSource::Kind::pane) return updatePaneDrag(source.id, location);
    return updateWorkspaceTabDrag(source.id, location);
}

void WorkspaceDragController::finishWorkspaceMouseDrag(const QPointF& location)
{
    if (source_) {
        const WorkspaceMouseDragSource source = *source_;
        if (source.kind == WorkspaceMouseDragSource::Kind::pane) {
            finishPaneDrag(source.id, location);
        } else {
            finishWorkspaceTabDrag(source.id, location);
        }
    }
    source_.reset();
}

void WorkspaceDragController::cancelWorkspaceMouseDrag()
{
    source_.reset();
    // Has to run before clearTabDrag, which forgets the selection to go back to.
    restoreOriginalSelectionDuringTabDrag();
    clearTabDrag();
    setPaneDetachInsertionIndex(std::nullopt);
}

// --- tab drag

std::optional<UUID> WorkspaceDragController::preferredMergeTarget(const UUID& workspaceID,
                                                                  const QPointF& location) const
{
    if (!holds(QRectF(contentFrame_), location)) return std::nullopt;
    const TerminalWorkspaceCollection& state = manager_.workspaceState();
    const std::optional<TerminalWorkspace> dragged = state.workspace(workspaceID);
    // A two-pane tab gets no merge target, so dragging it can only reorder.
    if (!dragged || dragged->sessionIDs.size() != 1) return std::nullopt;
    // The target's pane count plays no part: a full target refuses the merge at the release.
    return state.preferredMergeTargetID(workspaceID);
}

std::optional<WorkspaceDragPresentation> WorkspaceDragController::updateWorkspaceTabDrag(const UUID& workspaceID,
                                                                                        const QPointF& location)
{
    // No dragged tab yet means this is the first move. The selection must be taken here, before
    // the preview below changes it.
    if (!draggedWorkspaceID_) {
        tabDragOriginalSelectionID_ = manager_.workspaceState().selectedWorkspaceID();
        setDraggedWorkspaceID(workspaceID);
    }

    std::optional<WorkspaceTabDragProposal> proposal;
    if (const std::optional<UUID> target = preferredMergeTarget(workspaceID, location)) {
        // Only a real change re-renders the window; a still pointer changes nothing.
        if (manager_.workspaceState().selectedWorkspaceID() != target) manager_.previewWorkspaceSelection(target);
        proposal = WorkspaceTabDragProposal::merge(*target, dropPosition(location, QRectF(contentFrame_)));
        setTabDragInsertionIndex(std::nullopt);
    } else {
        // Also runs on moves that never left the strip; it returns at once while the original tab
        // is still selected.
        restoreOriginalSelectionDuringTabDrag();
        std::optional<std::int64_t> index;
        if (holds(tabBarFrame_, location)) index = insertionIndex(workspaceID, location.x());
        if (index) proposal = WorkspaceTabDragProposal::reorder(*index);
        // The marker and the proposal get the same index. Outside the strip it is empty, which
        // removes the marker and leaves no proposal.
        setTabDragInsertionIndex(index);
    }
    if (tabDragProposal_ != proposal) tabDragProposal_ = proposal;
    // Stored even when the proposal stays the same, since the release compares its own point with
    // that of the last move.
    tabDragProposalLocation_ = location;

    // A workspace or session that is gone by now gives the monitor nothing to draw, but the
    // proposal and marker set above stay.
    const std::optional<TerminalWorkspace> dragged = manager_.workspaceState().workspace(workspaceID);
    if (!dragged) return std::nullopt;
    std::shared_ptr<TerminalSession> session = manager_.session(dragged->activeSessionID);
    if (!session) return std::nullopt;
    WorkspaceDragPresentation presentation;
    presentation.isWorkspace = dragged->sessionIDs.size() == 2;
    presentation.title = presentation.isWorkspace ? QStringLiteral("Workspace")
                                                  : QString::fromStdString(manager_.presentationName(*session));
    // Moved only after the title is built, which still reads the session through this pointer.
    presentation.session = std::move(session);
    presentation.location = location.toPoint();
    if (proposal && proposal->kind == WorkspaceTabDragProposal::Kind::merge) presentation.previewPosition = proposal->position;
    presentation.previewFrame = contentFrame_;
    return presentation;
}

void WorkspaceDragController::finishWorkspaceTabDrag(const UUID& workspaceID, const QPointF& location)
{
    std::optional<WorkspaceTabDragProposal> proposal;
    if (tabDragProposal_ && tabDragProposalLocation_ == location) {
        // Released where the last move was: what the strip showed for it is what happens. Its markers may
        // have moved the tabs since, and the same point would then name another gap.
        proposal = tabDragProposal_;
    } else if (const std::optional<UUID> target = preferredMergeTarget(workspaceID, location)) {
        // The last move may have been outside the content area, so the target may not be selected
        // yet.
        manager_.previewWorkspaceSelection(target);
        proposal = WorkspaceTabDragProposal::merge(*target, dropPosition(location, QRectF(contentFrame_)));
    } else if (const auto index = holds(tabBarFrame_, location) ? insertionIndex(workspaceID, location.x())
                                                                : std::nullopt) {
        proposal = WorkspaceTabDragProposal::reorder(*index);
    } else {
        // The release can lie outside both areas while the last move was inside one.
        proposal = tabDragProposal_;
    }

    if (!proposal) {
        restoreOriginalSelectionDuringTabDrag();
    } else if (proposal->kind == WorkspaceTabDragProposal::Kind::merge) {
        // On success the model selects the target and focuses the dropped session.
        if (!manager_.mergeWorkspaces(workspaceID, proposal->targetWorkspaceID, proposal->position)) {
            // The preview had selected the target; a refused merge must not leave the user there.
            restoreOriginalSelectionDuringTabDrag();
        }
    } else {
        restoreOriginalSelectionDuringTabDrag();
        // The index counts gaps with the dragged tab still in the list, as insertionIndex returns
        // it.
        manager_.moveWorkspace(workspaceID, proposal->insertionIndex);
    }
    // Comes last because the restoring calls above read the original selection that this clears.
    clearTabDrag();
}

void WorkspaceDragController::restoreOriginalSelectionDuringTabDrag()
{
    if (!tabDragOriginalSelectionID_) return;
    if (*tabDragOriginalSelectionID_ == manager_.workspaceState().selectedWorkspaceID()) return;
    // A real selection change: the manager marks the tab viewed and takes its pane as the snippet target.
    manager_.selectWorkspace(tabDragOriginalSelectionID_);
}

// --- pane drag

std::optional<WorkspaceDragPresentation> WorkspaceDragController::updatePaneDrag(const UUID& sessionID,
                                                                                const QPointF& location)
{
    // Looked up anew at each move: if the tab has lost its other pane since the press, there is
    // nothing left to detach and nothing is drawn.
    const std::optional<TerminalWorkspace> holder = manager_.workspaceState().workspaceContaining(sessionID);
    if (!holder || holder->sessionIDs.size() != 2) return std::nullopt;
    std::shared_ptr<TerminalSession> session = manager_.session(sessionID);
    if (!session) return std::nullopt;
    setPaneDetachInsertionIndex(holds(tabBarFrame_, location) ? std::optional(detachedPaneInsertionIndex(location.x()))
                                                              : std::nullopt);
    WorkspaceDragPresentation presentation;
    presentation.title = QString::fromStdString(manager_.presentationName(*session));
    presentation.session = std::move(session);
    presentation.isWorkspace = false;
    presentation.location = location.toPoint();
    return presentation;
}

void WorkspaceDragController::finishPaneDrag(const UUID& sessionID, const QPointF& location)
{
    // A release outside the strip falls back to the gap updatePaneDrag last stored. That is empty
    // if the last move was outside too, and the pane then stays where it is.
    std::optional<std::int64_t> index =
        holds(tabBarFrame_, location) ? std::optional(detachedPaneInsertionIndex(location.x())) : paneDetachInsertionIndex_;
    if (index) {
        // A refusal leaves its text in the manager's error, which the window shows.
        manager_.detachSession(sessionID, *index);
    }
    // Clears the marker whether or not the detach went through; the index was copied above, so it
    // is no longer needed.
    setPaneDetachInsertionIndex(std::nullopt);
}

// --- geometry

TerminalWorkspaceDropPosition WorkspaceDragController::dropPosition(const QPointF& point, const QRectF& rect)
{
    const double width = rect.width();
    const double height = rect.height();
    // An empty rectangle would divide by zero below, so it answers right.
    if (!(width > 0) || !(height > 0)) return TerminalWorkspaceDropPosition::right;
    const double x = point.x() - rect.left();
    const double y = point.y() - rect.top();
    // Distances are shares of the size, so a wide pane doesn't favour top and bottom. In 1000 by
    // 500, the point 100,200 gives 0.1 against 0.4 and means left; 900,450 gives 0.1 for both, and
    // the tie goes to bottom.
    const double horizontal = std::min(x, width - x) / width;
    const double vertical = std::min(y, height - y) / height;
    if (horizontal < vertical) {
        return x < width * 0.5 ? TerminalWorkspaceDropPosition::left : TerminalWorkspaceDropPosition::right;
    }
    return y < height * 0.5 ? TerminalWorkspaceDropPosition::top : TerminalWorkspaceDropPosition::bottom;
}

std::optional<std::int64_t> WorkspaceDragController::insertionIndex(const UUID& workspaceID, double x) const
{
    const auto& workspaces = manager_.workspaceState().workspaces();
    const auto dragged = std::find_if(workspaces.begin(), workspaces.end(),
                                      [&](const TerminalWorkspace& workspace) { return workspace.id == workspaceID; });
    if (dragged == workspaces.end()) return std::nullopt;
    const std::int64_t source = dragged - workspaces.begin();

    // Counts the other tabs whose middle is not right of x, stopping at the first that is. A tab
    // without a frame is counted but can't stop the search.
    std::int64_t position = 0;
    std::optional<std::int64_t> stop;
    for (const TerminalWorkspace& workspace : workspaces) {
        if (workspace.id == workspaceID) continue;
        const auto frame = tabFrames_.find(workspace.id);
        if (frame != tabFrames_.end() && midX(frame->second) > x) {
            stop = position;
            break;
        }
        ++position;
    }
    // Gaps of the list before the move: past the dragged tab's own place they count one more.
    const std::int64_t gap = stop.value_or(position);
    // With tabs A, B, C and middles at 50, 150 and 250, dragging A to 200 stops at C with gap 1;
    // A's place 0 lies before it, so the result is 2, the gap before C. Dragging C to 100 stops at
    // B with gap 1, and C's place 2 leaves it at 1.
    return source < gap ? gap + 1 : gap;
}

std::int64_t WorkspaceDragController::detachedPaneInsertionIndex(double x) const
{
    const auto& workspaces = manager_.workspaceState().workspaces();
    // No tab is skipped here, unlike in insertionIndex, because the pane's own tab stays in the
    // strip. With middles at 50 and 150, x 100 gives 1 and x 200 gives 2, the end of the list.
    for (std::size_t index = 0; index < workspaces.size(); ++index) {
        const auto frame = tabFrames_.find(workspaces[index].id);
        if (frame != tabFrames_.end() && midX(frame->second) > x) return static_cast<std::int64_t>(index);
    }
    return static_cast<std::int64_t>(workspaces.size());
}

// --- state

void WorkspaceDragController::setDraggedWorkspaceID(std::optional<UUID> id)
{
    if (draggedWorkspaceID_ == id) return;
    draggedWorkspaceID_ = id;
    // Checked first because calling an empty std::function throws.
    if (onDragStateChanged) onDragStateChanged();
}

void WorkspaceDragController::setTabDragInsertionIndex(std::optional<std::int64_t> index)
{
    if (tabDragInsertionIndex_ == index) return;
    tabDragInsertionIndex_ = index;
    if (onDragStateChanged) onDragStateChanged();
}

void WorkspaceDragController::setPaneDetachInsertionIndex(std::optional<std::int64_t> index)
{
    if (paneDetachInsertionIndex_ == index) return;
    paneDetachInsertionIndex_ = index;
    if (onDragStateChanged) onDragStateChanged();
}

void WorkspaceDragController::clearTabDrag()
{
    // The callback doesn't cover these three, so they are cleared without counting as a change.
    tabDragOriginalSelectionID_.reset();
    tabDragProposal_.reset();
    tabDragProposalLocation_.reset();
    // Both at once, so the strip draws the cleared drag once.
    const bool changed = draggedWorkspaceID_ || tabDragInsertionIndex_;
    // Reset directly, as the setters would each run the callback and the first run would see a
    // half-cleared drag.
    draggedWorkspaceID_.reset();
    tabDragInsertionIndex_.reset();
    if (changed && onDragStateChanged) onDragStateChanged();
}

} // namespace Kelvary

/*
 * Seats terminal panes in a splitter and keeps the layout in step with the workspace model. The
 * container's render gathers sessions, names and the selected workspace; updatePanes drops, makes
 * and refreshes panes, then configure seats the selected tab's panes and applies its ratio. Input
 * runs the other way: the canvas's event filter feeds pointer positions to the splitter for
 * hovering, and the handle feeds it drags, whose final ratio leaves through the commit callback.
 * The canvas decides when a pane is deleted; the splitter only borrows it.
 */
#include "Kelvary/Views/Workspace/TerminalWorkspaceSplitContainer.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Sessions/TerminalSessionManaging.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/Workspace/TerminalWorkspaceView.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace Kelvary {

// --- The splitter

TerminalWorkspaceNativeSplitView::TerminalWorkspaceNativeSplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
    setHandleWidth(dividerThickness);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

QSplitterHandle* TerminalWorkspaceNativeSplitView::createHandle()
{
    return new TerminalWorkspaceSplitHandle(orientation(), *this);
}

int TerminalWorkspaceNativeSplitView::paneCount() const
{
    return count();
}

int TerminalWorkspaceNativeSplitView::availableLength() const
{
    return (isVertical() ? width() : height()) - dividerThickness;
}

double TerminalWorkspaceNativeSplitView::currentRatio() const
{
    const int available = availableLength();
    if (paneCount() != 2 || available <= 0) return modelRatio_;
    const QWidget* first = widget(0);
    const double length = isVertical() ? first->width() : first->height();
    return std::clamp(length / available, TerminalWorkspace::minimumSplitRatio, TerminalWorkspace::maximumSplitRatio);
}

QRect TerminalWorkspaceNativeSplitView::firstDividerRect() const
{
    if (paneCount() == 0) return {};
    const QRect first = widget(0)->geometry();
    // QRect's right() is the last pixel inside, hence the + 1: a first pane 500 wide at 0 ends at
    // 499, and the divider covers 500 to 505.
    if (isVertical()) return QRect(first.right() + 1, rect().top(), dividerThickness, height());
    return QRect(rect().left(), first.bottom() + 1, width(), dividerThickness);
}

// For side-by-side panes with the divider at 500 to 505, the zone spans 497 to 508. The result is
// 0 or nothing, as two panes have a single divider.
std::optional<int> TerminalWorkspaceNativeSplitView::dividerIndex(const QPoint& near) const
{
    if (paneCount() != 2) return std::nullopt;
    QRect zone = firstDividerRect();
    if (isVertical()) zone.adjust(-dividerZoneOverhang, 0, dividerZoneOverhang, 0);
    else zone.adjust(0, -dividerZoneOverhang, 0, dividerZoneOverhang);
    if (!zone.contains(near)) return std::nullopt;
    return 0;
}

// Rounds up, as maximumDividerPosition rounds down, so that a whole-pixel position stays inside
// the ratio limits: with limits of 0.25 and 0.75, a length of 1001 allows 251 to 750.
int TerminalWorkspaceNativeSplitView::minimumDividerPosition() const
{
    const int available = availableLength();
    return available > 0 ? int(std::ceil(TerminalWorkspace::minimumSplitRatio * available)) : 0;
}

int TerminalWorkspaceNativeSplitView::maximumDividerPosition() const
{
    const int available = availableLength();
    return available > 0 ? int(std::floor(TerminalWorkspace::maximumSplitRatio * available)) : 0;
}

// Sets the pane sizes from the model's ratio. A drag in progress blocks it, so a render or resize
// meanwhile does not pull the divider from under the pointer. Without force, a ratio within the
// tolerance is left alone, which absorbs pixel rounding: 0.5 of 301 gives 151, about 0.5017, and
// is not set again.
void TerminalWorkspaceNativeSplitView::applyModelRatioIfNeeded(bool force)
{
    const int available = availableLength();
    if (paneCount() != 2 || available <= 0 || isTrackingDivider_) return;
    if (!force && std::abs(currentRatio() - modelRatio_) <= ratioTolerance) return;
    const int first = int(std::lround(modelRatio_ * available));
    setSizes({first, available - first});
}

// The order matters: compare old and new first, since removeAllPanes clears the old IDs, then swap
// panes, turn the axis and set sizes, which are measured along the new axis. Panes are reseated
// only if the session IDs or their order changed. Without a workspace the ID list is empty, so the
// last tab's panes are taken out.
void TerminalWorkspaceNativeSplitView::configure(const std::optional<TerminalWorkspace>& workspace,
                                                 const std::vector<QWidget*>& panes,
                                                 RatioCommitHandler onRatioCommitted)
{
    ratioCommitHandler_ = std::move(onRatioCommitted);
    const std::vector<UUID> ids = workspace ? workspace->sessionIDs : std::vector<UUID>();
    bool axisChanged = false;
    if (workspace && workspace->splitAxis) {
        // The model names the direction the panes run in: horizontal means side by side, for which
        // isVertical() is true.
        const bool wantsVertical = *workspace->splitAxis == TerminalWorkspaceSplitAxis::horizontal;
        axisChanged = wantsVertical != isVertical();
    }
    const bool idsChanged = ids != visibleSessionIDs_;
    if (idsChanged) {
        removeAllPanes();
        for (QWidget* pane : panes) {
            addWidget(pane);
            // Panes arrive explicitly hidden, by removeAllPanes or updatePanes, and QSplitter does
            // not show such a widget on its own.
            pane->show();
        }
        visibleSessionIDs_ = ids;
    }
    workspaceID_ = workspace ? std::optional<UUID>(workspace->id) : std::nullopt;
    if (workspace && workspace->splitAxis) {
        setOrientation(*workspace->splitAxis == TerminalWorkspaceSplitAxis::horizontal ? Qt::Horizontal : Qt::Vertical);
    }
    modelRatio_ = workspace ? workspace->splitRatio : ratioWithoutWorkspace;
    // After a change of axis or panes the old sizes say nothing about the ratio, so the tolerance
    // test is skipped.
    applyModelRatioIfNeeded(axisChanged || idsChanged);
    update();
}

void TerminalWorkspaceNativeSplitView::removeAllPanes()
{
    // The panes stay alive, hidden in the canvas, until the canvas drops their session.
    while (count() > 0) {
        // Reparenting takes the pane out of the splitter, so the count drops at each pass and the
        // loop ends.
        QWidget* pane = widget(0);
        pane->hide();
        pane->setParent(holder());
    }
    visibleSessionIDs_.clear();
    workspaceID_.reset();
    // With the divider gone, its resize cursor must go too, or it would stay on across the
    // application.
    if (hoveredDivider_) {
        hoveredDivider_.reset();
        showResizeCursor(false);
        update();
    }
}

void TerminalWorkspaceNativeSplitView::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    // QSplitter shares out the new length by its own rules; this restores the model's ratio if the
    // panes drifted past the tolerance.
    applyModelRatioIfNeeded(false);
}

void TerminalWorkspaceNativeSplitView::pointerMoved(const std::optional<QPoint>& point)
{
    const std::optional<int> hovered = point ? dividerIndex(*point) : std::nullopt;
    if (hovered == hoveredDivider_) return;
    hoveredDivider_ = hovered;
    // The zone reaches into the panes, whose own cursors would win there.
    showResizeCursor(hovered.has_value());
    if (paneCount() > 1) handle(1)->update();
}

// Qt keeps override cursors on a stack for the whole application, so each push here needs exactly
// one restore. showsResizeCursor_ tells whether this splitter's push is still outstanding; a
// different shape is put in place by restoring first and pushing anew.
void TerminalWorkspaceNativeSplitView::showResizeCursor(bool show)
{
    if (show == showsResizeCursor_ && (!show || resizeCursorShape_ == (isVertical() ? Qt::SplitHCursor : Qt::SplitVCursor))) {
        return;
    }
    if (showsResizeCursor_) QGuiApplication::restoreOverrideCursor();
    showsResizeCursor_ = show;
    if (!show) return;
    resizeCursorShape_ = isVertical() ? Qt::SplitHCursor : Qt::SplitVCursor;
    QGuiApplication::setOverrideCursor(QCursor(resizeCursorShape_));
}

TerminalWorkspaceNativeSplitView::~TerminalWorkspaceNativeSplitView()
{
    // An override cursor outlives the widget that set it, so it is taken back here.
    showResizeCursor(false);
}

void TerminalWorkspaceNativeSplitView::beginDividerDrag()
{
    if (paneCount() != 2) return;
    isTrackingDivider_ = true;
}

// Moves the divider, held within the ratio limits. At a length of 1, limits of 0.25 and 0.75 round
// to 1 and 0; std::clamp needs its low bound not above its high one, so the upper limit is raised
// to the lower.
void TerminalWorkspaceNativeSplitView::dragDivider(int position)
{
    if (!isTrackingDivider_) return;
    moveSplitter(std::clamp(position, minimumDividerPosition(), std::max(minimumDividerPosition(), maximumDividerPosition())), 1);
}

// Takes the ratio the drag ended at as the model's and reports it. Tracking ends first, so that a
// configure set off by the handler can apply sizes again.
void TerminalWorkspaceNativeSplitView::endDividerDrag()
{
    if (!isTrackingDivider_) return;
    isTrackingDivider_ = false;
    modelRatio_ = currentRatio();
    if (workspaceID_ && ratioCommitHandler_) ratioCommitHandler_(*workspaceID_, modelRatio_);
}

// --- The divider

TerminalWorkspaceSplitHandle::TerminalWorkspaceSplitHandle(Qt::Orientation orientation,
                                                           TerminalWorkspaceNativeSplitView& splitView)
    : QSplitterHandle(orientation, &splitView), splitView_(splitView)
{
}

void TerminalWorkspaceSplitHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppVisualTheme::contentBackgroundNSColor.resolved(*this));
    // The divider has index 0, and an empty optional also compares unequal to 0, so the grip is
    // left out when nothing is hovered.
    if (splitView_.hoveredDivider() != 0) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF grip = orientation() == Qt::Horizontal
                            ? QSizeF(TerminalWorkspaceNativeSplitView::verticalGrip)
                            : QSizeF(TerminalWorkspaceNativeSplitView::verticalGrip.transposed());
    QRectF gripRect(QPointF(0, 0), grip);
    gripRect.moveCenter(QRectF(rect()).center());
    QColor colour = AppVisualTheme::dividerHandleNSColor.resolved(*this);
    colour.setAlphaF(0.82);
    QPainterPath path;
    path.addRoundedRect(gripRect, 1.5, 1.5);
    painter.fillPath(path, colour);
}

// The base handler is not called here or in the two below, as QSplitterHandle would move the
// divider itself, without the ratio limits. The press's offset within the handle is kept so that
// the divider does not jump to the pointer.
void TerminalWorkspaceSplitHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    pressOffset_ = orientation() == Qt::Horizontal ? event->position().toPoint().x() : event->position().toPoint().y();
    splitView_.beginDividerDrag();
}

void TerminalWorkspaceSplitHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_) return;
    // Mapped to the splitter because the handle itself moves during the drag. After a press 2
    // pixels into the handle, a pointer at 502 puts the divider's edge at 500.
    const QPoint inSplit = mapTo(&splitView_, event->position().toPoint());
    splitView_.dragDivider((orientation() == Qt::Horizontal ? inSplit.x() : inSplit.y()) - pressOffset_);
}

void TerminalWorkspaceSplitHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) return;
    pressed_ = false;
    splitView_.endDividerDrag();
}

// --- The canvas

TerminalWorkspaceCanvasView::TerminalWorkspaceCanvasView(QWidget* parent,
                                                         TerminalContainerView::Dependencies paneDependencies)
    : QWidget(parent), paneDependencies_(std::move(paneDependencies))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitView_ = new TerminalWorkspaceNativeSplitView(this);
    layout->addWidget(splitView_);
}

// The panes are deleted here, while the canvas's own members still exist; QWidget's destructor
// would reach them only after those members are gone.
TerminalWorkspaceCanvasView::~TerminalWorkspaceCanvasView()
{
    splitView_->removeAllPanes();
    for (auto& [id, pane] : paneHosts_) delete pane;
    paneHosts_.clear();
    panePresentations_.clear();
}

TerminalWorkspaceView* TerminalWorkspaceCanvasView::pane(const UUID& sessionID) const
{
    const auto found = paneHosts_.find(sessionID);
    return found == paneHosts_.end() ? nullptr : found->second;
}

// Drops the panes whose session left the list, refreshes or makes one for each listed session,
// seats the selected workspace's panes, and moves the focus if the shown tab or active pane
// changed. Sessions of other tabs are handled too, marked invisible, so that their panes live on.
void TerminalWorkspaceCanvasView::updatePanes(const std::vector<TerminalSession*>& sessions,
                                              const std::map<UUID, std::string>& presentationNames,
                                              const std::optional<TerminalWorkspace>& selectedWorkspace,
                                              HostStore* hostStore,
                                              ConnectionAuditPlatformRecording* connectionAuditStore,
                                              Callbacks callbacks)
{
    std::map<UUID, TerminalSession*> live;
    for (TerminalSession* session : sessions) live.emplace(session->id(), session);

    for (auto it = paneHosts_.begin(); it != paneHosts_.end();) {
        if (live.contains(it->first)) {
            ++it;
            continue;
        }
        TerminalWorkspaceView* gone = it->second;
        // The close may have come from inside the pane (its menu, its Control-D): it goes once that is over.
        gone->hide();
        // Takes the pane out of the splitter now, since its deletion waits for the event loop.
        gone->setParent(this);
        gone->deleteLater();
        // Both maps lose the entry together; the key is read here before the next line invalidates
        // the iterator.
        panePresentations_.erase(it->first);
        it = paneHosts_.erase(it);
    }

    const std::optional<TerminalWorkspace>& workspace = selectedWorkspace;
    for (TerminalSession* session : sessions) {
        const UUID id = session->id();
        std::optional<int> position;
        if (workspace) {
            const auto found = std::find(workspace->sessionIDs.begin(), workspace->sessionIDs.end(), id);
            if (found != workspace->sessionIDs.end()) position = int(found - workspace->sessionIDs.begin());
        }
        TerminalPanePresentation presentation;
        const auto name = presentationNames.find(id);
        presentation.presentationName = name != presentationNames.end() ? name->second : session->displayName();
        presentation.isVisible = position.has_value();
        if (position) {
            presentation.isActive = workspace->activeSessionID == id;
            presentation.workspaceIsSplit = workspace->sessionIDs.size() == 2;
            presentation.splitAxis = workspace->splitAxis;
            presentation.paneIndex = position;
            // Not part of the configuration, but part of the comparison below: a pane that comes
            // under another workspace is given new actions, whose split toggle carries that
            // workspace's ID.
            presentation.workspaceID = workspace->id;
        }

        const std::optional<UUID> workspaceID = workspace ? std::optional<UUID>(workspace->id) : std::nullopt;
        // Guards the actions that need the session itself: once it is destroyed, they do nothing.
        // The others carry an ID by value.
        QPointer<TerminalSession> weakSession = session;
        TerminalWorkspaceView::Actions actions;
        actions.onActivate = [callback = callbacks.onActivate, id] {
            if (callback) callback(id);
        };
        actions.onOpenSnippets = [callback = callbacks.onOpenSnippets, id] {
            if (callback) callback(id);
        };
        actions.onOutputActivity = [callback = callbacks.onOutputActivity, id] {
            if (callback) callback(id);
        };
        actions.onToggleSplit = [callback = callbacks.onToggleSplit, workspaceID] {
            if (callback && workspaceID) callback(*workspaceID);
        };
        actions.onClose = [callback = callbacks.onClose, weakSession] {
            if (callback && weakSession) callback(*weakSession);
        };
        actions.onRetry = [callback = callbacks.onRetry, weakSession] {
            if (callback && weakSession) callback(*weakSession);
        };
        actions.onEditHost = [callback = callbacks.onEditHost, weakSession] {
            if (callback && weakSession && weakSession->host()) callback(*weakSession->host());
        };

        TerminalWorkspaceView::Configuration configuration{presentation.presentationName, presentation.isVisible,
                                                           presentation.isActive, presentation.workspaceIsSplit,
                                                           presentation.splitAxis, presentation.paneIndex};
        // A pane with an unchanged presentation keeps the actions from its last assignment, so
        // callbacks passed to later calls must do the same work as the earlier ones.
        if (TerminalWorkspaceView* existing = pane(id)) {
            const auto last = panePresentations_.find(id);
            if (last == panePresentations_.end() || !(last->second == presentation)) {
                existing->apply(std::move(configuration), std::move(actions));
                ++presentationAssignments_;
            }
        } else {
            auto* created = new TerminalWorkspaceView(*session, std::move(configuration), std::move(actions),
                                                      TerminalWorkspaceView::Stores{hostStore, connectionAuditStore},
                                                      this, paneDependencies_);
            // Stays hidden until configure seats it in the splitter.
            created->hide();
            paneHosts_.emplace(id, created);
            ++presentationAssignments_;
        }
        panePresentations_[id] = presentation;
    }

    std::vector<QWidget*> panes;
    if (workspace) {
        for (const UUID& id : workspace->sessionIDs) {
            if (TerminalWorkspaceView* found = pane(id)) panes.push_back(found);
        }
    }
    splitView_->configure(workspace, panes, callbacks.onRatioCommitted);

    // With no workspace this is empty and clears the remembered pair, so selecting the same tab
    // again counts as a change.
    const std::optional<std::pair<UUID, UUID>> shown =
        workspace ? std::optional(std::pair{workspace->id, workspace->activeSessionID}) : std::nullopt;
    if (shown != focusedPane_ && workspace) focusActivePaneLater(*workspace);
    focusedPane_ = shown;
}

void TerminalWorkspaceCanvasView::focusActivePaneLater(const TerminalWorkspace& workspace)
{
    // The hidden panes gave the focus up as they went; whatever selected this tab (a click on it, a shortcut,
    // a drag, the palette) meant its terminal to be typed into.
    QPointer<TerminalWorkspaceCanvasView> self = this;
    const std::pair<UUID, UUID> wanted{workspace.id, workspace.activeSessionID};
    QMetaObject::invokeMethod(
        this,
        [self, wanted] {
            // This runs later, from the event loop. If another tab or pane was selected meanwhile,
            // the pair no longer matches, and the outdated request leaves the focus alone.
            if (!self || self->focusedPane_ != wanted) return;
            TerminalWorkspaceView* found = self->pane(wanted.second);
            if (!found || !found->isVisible()) return;
            found->container().terminalView().setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

bool TerminalWorkspaceCanvasView::eventFilter(QObject* watched, QEvent* event)
{
    // The divider's zone reaches 3 points into each pane, whose events the splitter never sees: the canvas
    // follows the pointer over the whole window.
    if (watched != windowFilter_.window()) return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        // In an inactive window the pointer counts as gone, so neither grip nor resize cursor
        // shows.
        if (!windowFilter_.window()->isActive()) {
            splitView_->pointerMoved(std::nullopt);
            break;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        splitView_->pointerMoved(splitView_->mapFrom(window(), mouse->scenePosition().toPoint()));
        break;
    }
    case QEvent::Leave:
    case QEvent::FocusOut: splitView_->pointerMoved(std::nullopt); break;
    default: break;
    }
    // The filter only watches: the event goes on to the widget it was meant for.
    return false;
}

// --- The container

TerminalWorkspaceSplitContainer::TerminalWorkspaceSplitContainer(QWidget* parent,
                                                                 TerminalContainerView::Dependencies paneDependencies)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    canvas_ = new TerminalWorkspaceCanvasView(this, std::move(paneDependencies));
    layout->addWidget(canvas_);
}

// The lambdas hold a plain pointer to the manager, so it must outlive the canvas and the panes
// that store them.
TerminalWorkspaceCanvasView::Callbacks
TerminalWorkspaceSplitContainer::boundCallbacks(TerminalSessionManaging& manager,
                                                std::function<void(const UUID&)> onOpenSnippets,
                                                std::function<void(const HostProfile&)> onEditHost)
{
    TerminalWorkspaceCanvasView::Callbacks callbacks;
    TerminalSessionManaging* target = &manager;
    callbacks.onActivate = [target](const UUID& sessionID) { target->activate(sessionID); };
    callbacks.onOpenSnippets = std::move(onOpenSnippets);
    callbacks.onOutputActivity = [target](const UUID& sessionID) { target->recordOutputActivity(sessionID); };
    callbacks.onToggleSplit = [target](const UUID& workspaceID) { target->toggleSplitAxis(workspaceID); };
    callbacks.onClose = [target](TerminalSession& session) { target->close(session); };
    callbacks.onRetry = [target](TerminalSession& session) { target->retry(session); };
    callbacks.onEditHost = std::move(onEditHost);
    callbacks.onRatioCommitted = [target](const UUID& workspaceID, double ratio) {
        // The manager takes the ratio first and the ID second, the reverse of the callback.
        target->setSplitRatio(ratio, workspaceID);
    };
    return callbacks;
}

// Passes on the manager's whole session list and not just the selected tab's, since updatePanes
// deletes the pane of a session missing from it.
void TerminalWorkspaceSplitContainer::render(TerminalSessionManaging& manager, HostStore* hostStore,
                                             ConnectionAuditPlatformRecording* connectionAuditStore,
                                             std::function<void(const UUID&)> onOpenSnippets,
                                             std::function<void(const HostProfile&)> onEditHost)
{
    std::vector<TerminalSession*> sessions;
    for (const auto& session : manager.sessions()) sessions.push_back(session.get());
    std::map<UUID, std::string> names;
    for (TerminalSession* session : sessions) {
        names.emplace(session->id(), manager.presentationNameRegistry().presentationName(session->id(), session->displayName()));
    }
    const TerminalWorkspaceCollection& state = manager.workspaceState();
    canvas_->updatePanes(sessions, names, state.workspace(state.selectedWorkspaceID()), hostStore, connectionAuditStore,
                         boundCallbacks(manager, std::move(onOpenSnippets), std::move(onEditHost)));
}

} // namespace Kelvary

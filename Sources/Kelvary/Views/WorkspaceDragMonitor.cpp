/*
 * Runs a gesture from the native window's mouse events: a left press that beginDrag accepts arms
 * it, a move past the threshold starts it, and the release ends or cancels it. The callbacks
 * decide what the drag means, and what changeDrag returns goes straight to showDragPresentation.
 * The gesture members, from mouseDownPoint_ to pressedWidget_, are reset together wherever a
 * gesture ends. No gesture is followed while window_ is null.
 */
#include "Kelvary/Views/WorkspaceDragMonitor.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/DragPresentation.h"
#include "Kelvary/Views/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActionPanelView.h"
#include "Kelvary/Views/WindowHandleFilter.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QWindow>


namespace Kelvary {

WorkspaceDragMonitor::WorkspaceDragMonitor(HostStore& hostStore, Callbacks callbacks, QWidget* window)
    : QWidget(window), hostStore_(hostStore), callbacks_(std::move(callbacks))
{
    setObjectName(QStringLiteral("workspaceDragMonitor"));
    // Besides letting clicks through, this makes childAt() pass over the overlay, which lies on
    // top; otherwise the lookup at a press would find the overlay and not the button beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (window) {
        window->installEventFilter(this);
        setGeometry(window->rect());
    }
    raise();
}

WorkspaceDragMonitor::~WorkspaceDragMonitor()
{
    removeMonitor();
}

void WorkspaceDragMonitor::removeMonitor()
{
    // Only the filter on the QWindow is taken off here; Qt drops the one on the parent widget when
    // this object is destroyed.
    if (window_) window_->removeEventFilter(this);
    window_ = nullptr;
    // Forgetting the gesture calls nothing back: the window is going or changing.
    mouseDownPoint_.reset();
    isTrackingDrag_ = false;
    isDragging_ = false;
    pressedWidget_ = nullptr;
}

bool WorkspaceDragMonitor::event(QEvent* event)
{
    followWindowHandle(*this, *event, window_);
    return QWidget::event(event);
}

void WorkspaceDragMonitor::releasePressedWidget()
{
    // The press went on to a widget (a tab's button, a pane header's button), which holds it until the
    // release. Let go of it now, so that the release after the drag does not click it.
    for (QWidget* widget = pressedWidget_; widget && widget != parentWidget(); widget = widget->parentWidget()) {
        // childAt() gives the innermost widget, so the button may be one of its ancestors. A
        // button that is no longer down emits no clicked() at the release, and setDown(false)
        // emits none itself.
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isDown()) button->setDown(false);
    }
    pressedWidget_ = nullptr;
}

bool WorkspaceDragMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget()) {
        // A new child is stacked above its siblings, so the overlay has to rise again each time.
        // Neither call below sends the parent a Resize or ChildAdded, so this does not recurse.
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) {
            // Above everything the window gains, at the window's size.
            setGeometry(parentWidget()->rect());
            raise();
        }
        return false;
    }
    if (watched != window_ || !window_) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    QWidget* host = parentWidget();
    // Tested only when a mouse event arrives, so a gesture ends at the first one after the palette
    // opened, not at the opening itself.
    if (!host || hasQuickActionPanel(host)) {
        // The palette took the window over in the middle of a gesture, and its release will not be ours:
        // end the gesture now as a release without a drag would, so no tab stays faded or selected for it.
        if (isTrackingDrag_) {
            mouseDownPoint_.reset();
            isTrackingDrag_ = false;
            isDragging_ = false;
            pressedWidget_ = nullptr;
            if (callbacks_.cancelDrag) callbacks_.cancelDrag();
            clearDragPresentation();
        }
        return false;
    }
    // From the top-level window's coordinates to the host's: with the host at (0, 30) in its
    // window, (100, 50) becomes (100, 20). The offset is zero when the host is the top-level
    // window.
    const QPointF point = mouse->position() - QPointF(host->mapTo(host->window(), QPoint(0, 0)));

    switch (type) {
    case QEvent::MouseButtonPress: {
        if (mouse->button() != Qt::LeftButton) return false;
        if (callbacks_.prepareDrag) callbacks_.prepareDrag(QRectF(QPointF(0, 0), QSizeF(host->size())));
        mouseDownPoint_ = point;
        isTrackingDrag_ = callbacks_.beginDrag && callbacks_.beginDrag(point);
        isDragging_ = false;
        pressedWidget_ = isTrackingDrag_ ? host->childAt(point.toPoint()) : nullptr;
        return false;
    }
    case QEvent::MouseButtonRelease: {
        if (mouse->button() != Qt::LeftButton) return false;
        // Copied and reset before the callbacks run, so that one which asks for the state, or
        // spins an event loop, finds the gesture already over.
        const bool tracking = isTrackingDrag_;
        const bool dragging = isDragging_;
        mouseDownPoint_.reset();
        isTrackingDrag_ = false;
        isDragging_ = false;
        pressedWidget_ = nullptr;
        if (tracking) {
            if (dragging) {
                if (callbacks_.endDrag) callbacks_.endDrag(point);
            } else if (callbacks_.cancelDrag) {
                callbacks_.cancelDrag();
            }
        }
        clearDragPresentation();
        return false;
    }
    case QEvent::MouseMove: {
        if (!(mouse->buttons() & Qt::LeftButton) || !isTrackingDrag_ || !mouseDownPoint_) return false;
        if (!isDragging_) {
            const QPointF delta = point - *mouseDownPoint_;
            // Straight-line distance, compared squared: a delta of (3, 2) gives 13 and still
            // waits, (4, 0) gives 16 and starts the drag. Once started, moving back towards the
            // press does not undo it.
            if (delta.x() * delta.x() + delta.y() * delta.y() < dragThresholdSquared) return false;
            isDragging_ = true;
            releasePressedWidget();
        }
        if (callbacks_.changeDrag) {
            if (const auto presentation = callbacks_.changeDrag(point)) showDragPresentation(*presentation);
        }
        // Swallowed even when nothing was drawn: a button that took the press would go down again
        // if a move over it got through, and the release would then click it.
        return true;
    }
    default:
        return false;
    }
}

void WorkspaceDragMonitor::showDragPresentation(const WorkspaceDragPresentation& presentation)
{
    if (!presentation.session) return;
    const UUID sessionID = presentation.session->id();
    // These values are the ghost's identity; while they stay equal a move only repositions it, at
    // the size measured when it was built.
    const bool rebuild = !ghost_ || ghostSessionID_ != sessionID || ghostTitle_ != presentation.title ||
                         ghostIsWorkspace_ != presentation.isWorkspace;
    if (rebuild) {
        delete ghost_;
        ghost_ = new WorkspaceDragGhost(hostStore_, *presentation.session, presentation.title, presentation.isWorkspace,
                                        this);
        ghostSessionID_ = sessionID;
        ghostTitle_ = presentation.title;
        ghostIsWorkspace_ = presentation.isWorkspace;
        // Measured in the font it will be drawn in, which the style settles when it polishes the ghost.
        ghost_->ensurePolished();
        ghostSize_ = ghost_->sizeHint();
        ++ghostBuildCount_;
    }
    // Integer halves: a 121 by 30 ghost centred on (200, 100) has its corner at (140, 85).
    const QPoint centre = presentation.location - mapTo(window(), QPoint(0, 0));
    ghost_->setGeometry(centre.x() - ghostSize_.width() / 2, centre.y() - ghostSize_.height() / 2, ghostSize_.width(),
                        ghostSize_.height());
    ghost_->show();
    ghost_->raise();

    if (!presentation.previewPosition) {
        if (preview_) preview_->hide();
        previewPosition_.reset();
        return;
    }
    if (!preview_) preview_ = new WorkspaceSplitDropPreview(*presentation.previewPosition, true, this);
    // previewPosition_ is empty after the preview was hidden, so the next proposal sets the
    // position again even if the edge is the same.
    if (previewPosition_ != presentation.previewPosition) {
        preview_->setPosition(*presentation.previewPosition);
        previewPosition_ = presentation.previewPosition;
    }
    preview_->setGeometry(presentation.previewFrame.translated(-mapTo(window(), QPoint(0, 0))));
    preview_->show();
    // A newly made preview starts above the ghost, its sibling, and would cover the label.
    preview_->stackUnder(ghost_);
}

void WorkspaceDragMonitor::clearDragPresentation()
{
    if (ghost_) ghost_->hide();
    if (preview_) preview_->hide();
    // With no session remembered the next drag builds a new ghost, even for the same session and
    // title.
    ghostSessionID_.reset();
    ghostTitle_.clear();
    ghostIsWorkspace_ = false;
    ghostSize_ = QSize();
    previewPosition_.reset();
}

} // namespace Kelvary

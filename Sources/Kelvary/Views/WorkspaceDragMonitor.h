#pragma once

// Watches the main window's left-button gestures for tab and pane drags and draws the drag: a transparent
// overlay over the whole window that never takes a click, holding the floating ghost and, below it, the
// merge preview. The mouse is followed through an event filter on the window's QWindow, which sees every
// event before any widget. A press and a release always reach the window; the moves reach it until the
// pointer is 4 points from the press, and none after that until the release. The widget that took the press
// is let go of when the drag starts, so the release after a drag is no click on it. While the window shows
// the quick-action palette every event passes, and a gesture under way is dropped as if released unmoved.
//
// Points handed to the callbacks are in window top-left coordinates, which are the overlay's own. GUI thread
// only.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include "Kelvary/Models/TerminalWorkspace.h"
#include "Kelvary/Platform/UUID.h"
#include "Kelvary/Views/WorkspaceDragController.h"

#include <functional>
#include <optional>

class QWindow;

namespace Kelvary {

class HostStore;
class WorkspaceDragGhost;
class WorkspaceSplitDropPreview;

class WorkspaceDragMonitor : public QWidget {
    Q_OBJECT

public:
    static constexpr double dragThresholdSquared = 16;

    struct Callbacks {
        // At every press, with the window's bounds at origin zero.
        std::function<void(const QRectF& bounds)> prepareDrag;
        // Whether the press arms a drag.
        std::function<bool(const QPointF&)> beginDrag;
        // Every move once the drag started; absent leaves the ghost and preview as they were.
        std::function<std::optional<WorkspaceDragPresentation>(const QPointF&)> changeDrag;
        // The release after a drag, and the release without one.
        std::function<void(const QPointF&)> endDrag;
        std::function<void()> cancelDrag;
    };

    // `window` is the main window; the overlay covers it and follows its size.
    WorkspaceDragMonitor(HostStore& hostStore, Callbacks callbacks, QWidget* window);
    ~WorkspaceDragMonitor() override;

    void showDragPresentation(const WorkspaceDragPresentation& presentation);
    void clearDragPresentation();

    // --- state
    const std::optional<QPointF>& mouseDownPoint() const { return mouseDownPoint_; }
    bool isTrackingDrag() const { return isTrackingDrag_; }
    bool isDragging() const { return isDragging_; }
    // The ghost and the preview; hidden between drags, none before the first.
    WorkspaceDragGhost* ghost() const { return ghost_; }
    WorkspaceSplitDropPreview* preview() const { return preview_; }
    const std::optional<TerminalWorkspaceDropPosition>& previewPosition() const { return previewPosition_; }
    // How often a ghost was made, for the checks that a move only moves it.
    int ghostBuildCount() const { return ghostBuildCount_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void removeMonitor();
    void releasePressedWidget();

    HostStore& hostStore_;
    Callbacks callbacks_;
    QPointer<QWindow> window_;

    std::optional<QPointF> mouseDownPoint_;
    bool isTrackingDrag_ = false;
    bool isDragging_ = false;
    QPointer<QWidget> pressedWidget_;

    WorkspaceDragGhost* ghost_ = nullptr;
    WorkspaceSplitDropPreview* preview_ = nullptr;
    std::optional<UUID> ghostSessionID_;
    QString ghostTitle_;
    bool ghostIsWorkspace_ = false;
    QSize ghostSize_;
    std::optional<TerminalWorkspaceDropPosition> previewPosition_;
    int ghostBuildCount_ = 0;
};

} // namespace Kelvary

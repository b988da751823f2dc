#pragma once

// Follows a left-button drag of a host card over the library grid without taking part in hit testing, so
// clicks, scrolling and context menus still reach the cards. A transparent widget laid over the whole grid
// watches the mouse events of its top-level window through one event filter on that QWindow, which sees each
// event once and before any widget, and turns them into callbacks: begin (which host lies under a press),
// change (the pointer moved during a drag), end (released after a drag) and cancel (released without one).
// A press is never swallowed; from the moment a drag starts (4 pixels from the press) every move and the
// release are, so neither the scroll area nor the card's button sees them. Points are in the widget's own
// coordinates, which are the grid's. GUI thread only.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include "Kelvary/Platform/Formats/UUID.h"

#include <functional>
#include <optional>

class QWindow;

namespace Kelvary {

// Why the tracking is forgotten when the event filter goes away; neither reason calls back.
enum class HostLibraryDragCleanupReason { reinstall, dismantle };

// The monitor's decisions on plain events, apart from any window.
class HostLibraryDragTracker {
public:
    struct Callbacks {
        std::function<std::optional<UUID>(QPointF)> beginDrag;
        std::function<void(UUID, QPointF)> changeDrag;
        std::function<void(UUID, QPointF)> endDrag;
        std::function<void()> cancelDrag;
        // A started drag was dropped because the monitor was disabled or the quick-action palette opened: the
        // page must take its ghost and highlight down, and propose nothing.
        std::function<void()> abandonDrag;
    };
    enum class Event { press, drag, release };

    explicit HostLibraryDragTracker(Callbacks callbacks = {}) : callbacks_(std::move(callbacks)) {}

    void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);

    // True when the event is to be swallowed. `paletteOpen`: the quick-action palette is open over the window.
    bool handle(Event event, const QPointF& point, bool paletteOpen = false);
    void clearTracking(HostLibraryDragCleanupReason reason);

    const std::optional<UUID>& trackedHostID() const { return trackedHostID_; }
    bool isDragging() const { return isDragging_; }

private:
    void clear();
    void abandon();

    Callbacks callbacks_;
    bool isEnabled_ = true;
    std::optional<QPointF> mouseDownPoint_;
    std::optional<UUID> trackedHostID_;
    bool isDragging_ = false;
};

class HostLibraryDragMonitor : public QWidget {
    Q_OBJECT

public:
    explicit HostLibraryDragMonitor(HostLibraryDragTracker::Callbacks callbacks, QWidget* parent = nullptr);
    ~HostLibraryDragMonitor() override;

    HostLibraryDragTracker& tracker() { return tracker_; }
    void setEnabled(bool enabled) { tracker_.setEnabled(enabled); }
    bool isTrackingEnabled() const { return tracker_.isEnabled(); }
    // Asked on every event; true while the window shows the quick-action palette.
    void setQuickActionPanelProbe(std::function<bool()> probe) { quickActionPanelOpen_ = std::move(probe); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void installMonitor();
    void removeMonitor(HostLibraryDragCleanupReason reason);

    HostLibraryDragTracker tracker_;
    QPointer<QWindow> window_;
    std::function<bool()> quickActionPanelOpen_;
};

} // namespace Kelvary

/*
 * Turns the window's left-button events into drag callbacks in two stages. The monitor's event
 * filter picks out the mouse events, maps them to its own coordinates and asks whether the palette
 * is open; the tracker then runs a small state machine over press point, host and dragging flag.
 * The tracker's answer goes straight back to Qt as the filter's result, so true keeps the event
 * from the widgets.
 */
#include "Kelvary/Views/Hosts/HostLibraryDragMonitor.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

namespace Kelvary {

namespace {

// Squared, so that exactly 4 pixels starts a drag.
constexpr qreal dragThresholdSquared = 16.0;

} // namespace

void HostLibraryDragTracker::setEnabled(bool enabled)
{
    if (enabled == isEnabled_) return;
    isEnabled_ = enabled;
    if (!enabled) abandon();
}

void HostLibraryDragTracker::clear()
{
    mouseDownPoint_.reset();
    trackedHostID_.reset();
    isDragging_ = false;
}

void HostLibraryDragTracker::abandon()
{
    // The flag is read before clear() wipes it, and the callback runs last, so it finds the
    // tracker already idle.
    const bool wasDragging = isDragging_;
    clear();
    if (wasDragging && callbacks_.abandonDrag) callbacks_.abandonDrag();
}

// The reason has no effect here: tracking is dropped without a callback.
void HostLibraryDragTracker::clearTracking(HostLibraryDragCleanupReason)
{
    clear();
}

bool HostLibraryDragTracker::handle(Event event, const QPointF& point, bool paletteOpen)
{
    // The event itself still reaches the widgets. With the host forgotten, later moves do nothing
    // until another press.
    if (paletteOpen || !isEnabled_) {
        abandon();
        return false;
    }
    switch (event) {
    case Event::press:
        mouseDownPoint_ = point;
        // Empty when the press hits no card, which lets the following moves and release pass
        // untouched.
        trackedHostID_ = callbacks_.beginDrag ? callbacks_.beginDrag(point) : std::nullopt;
        isDragging_ = false;
        return false;
    case Event::drag: {
        if (!trackedHostID_ || !mouseDownPoint_) return false;
        const QPointF delta = point - *mouseDownPoint_;
        // A move of (3, 2) gives 13 and is ignored; (0, 4) gives 16 and starts the drag. Once
        // started, coming back near the press does not end it.
        if (!isDragging_ && delta.x() * delta.x() + delta.y() * delta.y() < dragThresholdSquared) return false;
        isDragging_ = true;
        const UUID host = *trackedHostID_;
        if (callbacks_.changeDrag) callbacks_.changeDrag(host, point);
        return true;
    }
    case Event::release: {
        if (!trackedHostID_) {
            clear();
            return false;
        }
        // Copied because clear() empties the optional before the callback gets the host.
        const UUID host = *trackedHostID_;
        if (isDragging_) {
            clear();
            if (callbacks_.endDrag) callbacks_.endDrag(host, point);
            return true;
        }
        clear();
        if (callbacks_.cancelDrag) callbacks_.cancelDrag();
        // Not swallowed, so the card's button completes its click.
        return false;
    }
    }
    return false;
}

HostLibraryDragMonitor::HostLibraryDragMonitor(HostLibraryDragTracker::Callbacks callbacks, QWidget* parent)
    : QWidget(parent), tracker_(std::move(callbacks))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

HostLibraryDragMonitor::~HostLibraryDragMonitor()
{
    removeMonitor(HostLibraryDragCleanupReason::dismantle);
}

bool HostLibraryDragMonitor::event(QEvent* event)
{
    // The top-level window exists only once shown, and changes when the grid is moved into another one.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
        // Reinstalling drops the tracking, so it is done only when the window really differs.
        if (window()->windowHandle() != window_) installMonitor();
        break;
    default: break;
    }
    return QWidget::event(event);
}

void HostLibraryDragMonitor::installMonitor()
{
    // Removing first leaves no filter on the old window.
    removeMonitor(HostLibraryDragCleanupReason::reinstall);
    window_ = window()->windowHandle();
    if (window_) window_->installEventFilter(this);
}

void HostLibraryDragMonitor::removeMonitor(HostLibraryDragCleanupReason reason)
{
    // The QPointer is null if the window was destroyed first.
    if (window_) window_->removeEventFilter(this);
    window_ = nullptr;
    tracker_.clearTracking(reason);
}

bool HostLibraryDragMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_) return false;
    // Every event of the window passes by, each key typed among them: only mouse events are looked into.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    HostLibraryDragTracker::Event kind;
    switch (type) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton) return false;
        kind = HostLibraryDragTracker::Event::press;
        break;
    case QEvent::MouseMove:
        // For a move, button() reports no button, so the held ones are tested.
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        kind = HostLibraryDragTracker::Event::drag;
        break;
    default:
        if (mouse->button() != Qt::LeftButton) return false;
        kind = HostLibraryDragTracker::Event::release;
        break;
    }
    // Window coordinates are those of the top-level widget; the offset keeps fractions of a pixel.
    const QPointF point = mouse->position() - QPointF(mapTo(window(), QPoint(0, 0)));
    // Without a probe the palette counts as closed.
    const bool paletteOpen = quickActionPanelOpen_ && quickActionPanelOpen_();
    return tracker_.handle(kind, point, paletteOpen);
}

} // namespace Kelvary

/*
 * Keeps a credentials store in step with the window its page sits in, by turning Qt's window,
 * focus and input events into calls on the store. The widget filters events on itself and its
 * parent chain to learn which QWindow holds the page, and attach() then moves the signal
 * connections and the window's event filter to it. Lost focus reaches the store through
 * focusHandoff() or focusWindowChanged(), regained focus through focusReturned(), and input
 * through interactionEvent(). In the other direction the store asks holdsFocus() through a
 * callback, which has to be replaced whenever the window changes.
 */
#include "Kelvary/Views/Credentials/ProtectedCredentialsWindowObserver.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"
#include "Kelvary/Services/Credentials/ProtectedCredentialsStore.h"

namespace Kelvary {

namespace {

// Not QWindow::isActive(): it stays true while a dialog of the window holds the focus.
bool holdsFocus(QWindow* window)
{
    // Null arrives here when the page has no window, or when the QPointer in the store's callback
    // was cleared by the window's destruction; both count as not focused.
    if (window == nullptr) return false;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    QWindow* focus = QGuiApplication::focusWindow();
    const bool focused = focus == window || ProtectedCredentialsWindowObserver::isPopupOf(focus, window);
    // Focus alone is not enough: a modal window anywhere in the application makes the answer
    // false, even if this window still reads as the focus window.
    return focused && window->isVisible() && !(window->windowStates() & Qt::WindowMinimized)
        && QGuiApplication::modalWindow() == nullptr;
}

} // namespace

ProtectedCredentialsWindowObserver::ProtectedCredentialsWindowObserver(ProtectedCredentialsStore& store,
                                                                       DesktopSessionEvents* session, QWidget* page)
    : QWidget(page), store_(store)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(page->rect());
    lower();
    if (session != nullptr) {
        // The QPointer covers a session signal that arrives after the store is gone. This is the
        // one lock that passes true; the window and focus paths pass false.
        QPointer<ProtectedCredentialsStore> target(&store_);
        connect(session, &DesktopSessionEvents::leaving, this, [target] {
            if (target) target->lock(true);
        });
    }
    // Until it has a window the page is not focused.
    store_.setBoundaryIsActive([] { return false; });
    // Must come after the placeholder callback: windowMayHaveChanged() may install the real one,
    // which the placeholder would then overwrite.
    followAncestors();
    windowMayHaveChanged();
}

ProtectedCredentialsWindowObserver::~ProtectedCredentialsWindowObserver()
{
    for (const auto& ancestor : ancestors_)
        if (ancestor) ancestor->removeEventFilter(this);
    removeObservers();
}

bool ProtectedCredentialsWindowObserver::isPopupOf(QWindow* candidate, QWindow* window)
{
    if (candidate == nullptr || window == nullptr || candidate == window) return false;
    const Qt::WindowType type = candidate->type();
    if (type != Qt::Popup && type != Qt::ToolTip) return false;
    for (QWindow* parent = candidate->transientParent(); parent != nullptr; parent = parent->transientParent())
        if (parent == window) return true;
    // A menu or combo list without a transient parent still belongs to the widget that opened it.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() != candidate) continue;
        // Climbs from owner to owner across top-level widgets. For a submenu of a menu opened in
        // the page, the first owner is the menu, whose window does not match; the walk then
        // continues from the menu's own parent and reaches the page's window.
        for (QWidget* owner = widget->parentWidget(); owner != nullptr; owner = owner->parentWidget()) {
            QWidget* top = owner->window();
            if (top->windowHandle() == window) return true;
            owner = top;
        }
    }
    return false;
}

void ProtectedCredentialsWindowObserver::followAncestors()
{
    for (const auto& ancestor : ancestors_)
        if (ancestor) ancestor->removeEventFilter(this);
    ancestors_.clear();
    // Starts at the observer itself, because a page moves to another window by a ParentChange on
    // some link of this chain, and the links above that one are then different.
    for (QWidget* widget = this; widget != nullptr; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        ancestors_.emplace_back(widget);
    }
}

void ProtectedCredentialsWindowObserver::windowMayHaveChanged()
{
    QWindow* current = window()->windowHandle();
    // Without a parent the observer is its own top level, and its own handle must not be taken for
    // the page's window.
    if (window() == this) current = nullptr;
    // attached_ tells "bound to no window" from "not bound yet"; without it the first call for a
    // page that has no native window would match the null window_ and skip attach().
    if (attached_ && current == window_) return;
    attach(current);
}

bool ProtectedCredentialsWindowObserver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_.data()) {
        interactionEvent(event);
        return false;
    }
    switch (event->type()) {
    case QEvent::ParentChange:
        followAncestors();
        windowMayHaveChanged();
        break;
    case QEvent::Show:
    case QEvent::WinIdChange:
        windowMayHaveChanged();
        break;
    case QEvent::Resize:
        if (watched == parentWidget()) setGeometry(parentWidget()->rect());
        break;
    case QEvent::Close:
        // The filter runs ahead of the window's own close handling, so the store is locked even if
        // the close is then refused.
        if (watched == window() && window_) store_.lock(false);
        break;
    default:
        break;
    }
    return false;
}

void ProtectedCredentialsWindowObserver::removeObservers()
{
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    if (window_) window_->removeEventFilter(this);
    window_ = nullptr;
    attached_ = false;
}

void ProtectedCredentialsWindowObserver::attach(QWindow* window)
{
    // The application-wide connections do not end with the old window, so without this they would
    // run twice after a move.
    removeObservers();
    window_ = window;
    attached_ = true;
    store_.setBoundaryIsActive([window = QPointer<QWindow>(window)] { return holdsFocus(window); });
    if (window == nullptr) return;

    QPointer<ProtectedCredentialsStore> target(&store_);
    auto lock = [target] {
        if (target) target->lock(false);
    };
    connections_.push_back(connect(window, &QWindow::visibleChanged, this, [lock](bool visible) {
        if (!visible) lock();
    }));
    connections_.push_back(connect(window, &QWindow::windowStateChanged, this, [lock](Qt::WindowState state) {
        if (state & Qt::WindowMinimized) lock();
    }));
    connections_.push_back(connect(window, &QWindow::activeChanged, this, [this] {
        if (window_ && !window_->isActive()) focusHandoff();
    }));
    // When destroyed is emitted, window_ already reads null; attaching to null drops the remaining
    // connections and leaves a callback that answers false.
    connections_.push_back(connect(window, &QObject::destroyed, this, [this] { attach(nullptr); }));
    connections_.push_back(connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                   [this](Qt::ApplicationState state) {
                                       if (state == Qt::ApplicationActive)
                                           store_.focusReturned();
                                       else
                                           focusHandoff();
                                   }));
    connections_.push_back(
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &ProtectedCredentialsWindowObserver::focusWindowChanged));
    window->installEventFilter(this);
    // Deferred to the event loop because attach() can run inside the constructor or an event
    // filter, while the window is still being shown.
    QTimer::singleShot(0, this, [this] { store_.focusReturned(); });
}

void ProtectedCredentialsWindowObserver::focusHandoff()
{
    // The system's authentication dialog is another process: while it is asked for, losing the focus to it
    // passes, and the focus coming back within the store's limit decides.
    if (store_.isAuthenticating()) return;
    store_.lock(false);
}

void ProtectedCredentialsWindowObserver::focusWindowChanged(QWindow* focus)
{
    if (!window_) return;
    if (focus == window_) {
        store_.focusReturned();
        return;
    }
    // Another application: the deactivation decides.
    if (focus == nullptr) return;
    if (isPopupOf(focus, window_)) return;
    // A popup is excused at any time, the password dialog just while the store authenticates.
    // Another window of the application that takes the focus locks the store.
    if (store_.isAuthenticating() && focus->property(authenticationPromptProperty).toBool()) return;
    store_.lock(false);
}

void ProtectedCredentialsWindowObserver::interactionEvent(QEvent* event)
{
    if (event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        lastRelease_ = {key->nativeScanCode(), key->timestamp()};
        return;
    }
    // Every event of the window comes here (a key's shortcut check, paints, the pointer's moves): only a
    // press or a turn of the wheel asks the store.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::Wheel) return;
    if (!store_.isUnlocked()) return;
    const QWidget* page = parentWidget();
    if (page == nullptr) return;
    auto inside = [this](QPointF windowPosition) {
        // The event's position is relative to the window; the observer has the page's geometry, so
        // after mapping, its own rect() serves as the test for the page.
        const QPoint local = mapFrom(window(), windowPosition.toPoint());
        return rect().contains(local);
    };
    switch (type) {
    case QEvent::KeyPress: {
        // X repeats a held key as release and press at one time stamp; Qt marks the pair as a repeat only
        // when both have arrived by the time it looks, so the time stamp decides the rest.
        const auto* key = static_cast<QKeyEvent*>(event);
        // A release of scan code 38 at time 5000 followed by a press of 38 at 5000 is a repeat and
        // is not reported; a press of 38 at 5040 is.
        const bool repeated = key->isAutoRepeat()
            || (lastRelease_ && lastRelease_->first == key->nativeScanCode() && lastRelease_->second == key->timestamp());
        if (!repeated) store_.interaction();
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) && inside(mouse->position()))
            store_.interaction();
        break;
    }
    case QEvent::Wheel:
        if (inside(static_cast<QWheelEvent*>(event)->position())) store_.interaction();
        break;
    default:
        break;
    }
}

} // namespace Kelvary

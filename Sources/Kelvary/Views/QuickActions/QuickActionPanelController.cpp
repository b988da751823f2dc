/*
 * Runs the life of the quick-action card: opening, feeding it rows, filtering input while it is
 * up, and closing. Opening reads `source`, ranks the rows through `QuickActionSearch`, builds the
 * overlay and installs an application-wide event filter. From then on typing, store changes and
 * pointer moves all end in a few setters that emit a signal when a value really changed. Closing
 * clears `panel_` before anything else, and queued callbacks and event handlers test that pointer
 * to learn whether a card is still open. Work that would disturb an event still being delivered is
 * put off with a zero-delay timer.
 */
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelQuery.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

#include "Kelvary/Models/QuickActions/QuickSSHRequest.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Shortcuts/AppShortcutKeyEvent.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"
#include "OndrelView/View/TerminalView.h"

namespace Kelvary {

namespace {

// The shadow adds its spread to this radius, so the outermost layer, 18 pixels out, has a corner
// radius of 32.
constexpr int cardCornerRadius = 14;

// An input method composing in the widget: its keys belong to the input method.
bool hasMarkedText(const QWidget* widget)
{
    // A null widget fails both casts and gives false, so callers may pass a missing focus widget.
    if (const auto* terminal = dynamic_cast<const Ondrel::TerminalView*>(widget)) return terminal->hasMarkedText();
    if (const auto* field = dynamic_cast<const QuickActionSearchField*>(widget)) return field->hasMarkedText();
    return false;
}

// A window-modal dialog of the window is up: the window's sheet.
bool hasAttachedSheet(const QWidget* window)
{
    // A dialog counts when its parent lives in this very window. One opened from another dialog
    // belongs to that dialog and is not found here.
    for (const QWidget* candidate : QApplication::topLevelWidgets()) {
        if (candidate == window || !candidate->isVisible()) continue;
        if (candidate->windowModality() != Qt::WindowModal) continue;
        const QWidget* parent = candidate->parentWidget();
        if (parent != nullptr && parent->window() == window) return true;
    }
    return false;
}

bool hasApplicationModalWindow()
{
    // activeModalWidget() also returns window-modal dialogs, hence the second test: a dialog that
    // blocks some other window must not keep this palette shut.
    const QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->windowModality() == Qt::ApplicationModal;
}

bool isExactlyControlShiftW(const QKeyEvent& event)
{
    // The modifiers are compared for equality, so Ctrl+Alt+Shift+W does not match.
    return event.key() == Qt::Key_W &&
           AppShortcutModifiers::fromQt(event.modifiers()) ==
               AppShortcutModifiers(AppShortcutModifiers::control | AppShortcutModifiers::shift);
}

} // namespace

QuickActionWindow::QuickActionWindow(QWidget* hostWindow) : QWidget(hostWindow)
{
    setObjectName(QStringLiteral("quickActionWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QString::fromUtf8("快速操作"));
}

void QuickActionWindow::setContent(QuickActionPanelView* content)
{
    content_ = content;
    content_->setParent(this);
    // The offset leaves a transparent band around the card for the shadow; setCardGeometry() keeps
    // the same offset.
    content_->move(shadowMargin, shadowMargin);
}

void QuickActionWindow::setCardGeometry(const QRect& frame)
{
    // The overlay is larger than the card by the margin on each side: a 600 by 500 card at (200,
    // 70) gives a 636 by 536 overlay at (182, 52).
    setGeometry(frame.adjusted(-shadowMargin, -shadowMargin, shadowMargin, shadowMargin));
    if (content_) content_->setGeometry(shadowMargin, shadowMargin, frame.width(), frame.height());
    update();
}

QRect QuickActionWindow::cardGeometry() const
{
    return geometry().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

// A soft shadow under the card, a little heavier below it, as a window's shadow falls.
void QuickActionWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    const int steps = shadowMargin;
    // Layers go from the widest to the narrowest and overlap, so the darkness adds up towards the
    // card. In a light palette the alpha is 0 at step 18 and 18 at step 1 (20 × (17/18)²,
    // rounded).
    for (int step = steps; step > 0; --step) {
        const qreal spread = step;
        const qreal strength = (1.0 - qreal(step) / steps);
        QColor colour(0, 0, 0, qRound((dark ? 38 : 20) * strength * strength));
        painter.setBrush(colour);
        QPainterPath path;
        // Less spread above and more below moves the shadow down. At the widest steps the lower
        // edge passes the 18-pixel margin (19.8 at step 18), but the alpha there rounds to 0, so
        // no visible edge is cut off.
        path.addRoundedRect(card.adjusted(-spread, -spread * 0.7, spread, spread * 1.1), cardCornerRadius + spread,
                            cardCornerRadius + spread);
        painter.drawPath(path);
    }
}

bool hasQuickActionPanel(const QWidget* window)
{
    if (window == nullptr) return false;
    for (const auto* panel : window->findChildren<QuickActionWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A closed overlay stays a child until its deferred deletion runs; testing visibility
        // keeps it from counting as open in the meantime.
        if (panel->isVisible()) return true;
    }
    return false;
}

namespace {

class WindowQuickActionPanels final : public QuickActionPanelQuery {
public:
    bool hasQuickActionPanel(const QWindow* window) const override
    {
        if (window == nullptr) return false;
        // Goes from the native window to its widget by window id. With no matching widget, find()
        // returns null and the answer is false.
        return Kelvary::hasQuickActionPanel(QWidget::find(window->winId()));
    }
};

} // namespace

const QuickActionPanelQuery& windowQuickActionPanels()
{
    static const WindowQuickActionPanels panels;
    return panels;
}

QuickActionPanelController::QuickActionPanelController(QObject* parent) : QObject(parent)
{
    // Installs the default callbacks, so they can be called before the owner sets its own. There
    // is no card or subscription to drop yet.
    dispose();
}

QuickActionPanelController::~QuickActionPanelController()
{
    // Takes the event filter and the overlay down while the members they use still exist.
    close(false);
    for (const auto& subscription : subscriptions_) QObject::disconnect(subscription);
}

void QuickActionPanelController::setHostWindow(QWidget* window)
{
    // Held in a QPointer, so it turns null when the window is destroyed; the users of it check for
    // that.
    hostWindow_ = window;
}

void QuickActionPanelController::setSearchField(QuickActionSearchField* field)
{
    searchField_ = field;
}

void QuickActionPanelController::toggle()
{
    if (panel_) {
        close(true);
        return;
    }
    QWidget* host = hostWindow_;
    // Every refusal comes before any state changes, so a refused toggle leaves the controller as
    // it was.
    if (host == nullptr || QApplication::activeWindow() != host) return;
    if (hasAttachedSheet(host) || hasApplicationModalWindow()) return;
    if (canOpen && !canOpen()) return;
    // Moving the focus now would interrupt text that an input method is still composing.
    if (hasMarkedText(host->focusWidget())) return;

    // Must be read before the search field takes the focus; close() hands the focus back to this
    // widget.
    originalResponder_ = host->focusWidget();
    // Recorded so that a card appearing under a resting pointer does not count as a hover.
    lastPointerLocation_ = pointerLocation();
    query_.clear();
    items_ = source ? source() : std::vector<QuickActionItem>{};
    // Rows and highlight are set before the view is constructed with this controller.
    updateResults(true);

    std::string label;
    if (shortcuts != nullptr) {
        const auto& assignments = shortcuts->assignments();
        if (auto found = assignments.find(AppShortcutAction::openQuickActions); found != assignments.end())
            label = found->second.modifiers.displayText() + found->second.key;
    }
    setShortcutLabel(std::move(label));

    auto* panel = new QuickActionWindow(host);
    panel->setContent(new QuickActionPanelView(*this, panel));
    panel_ = panel;
    // The window may take the card down with it; the filters must not outlive the open card.
    connect(panel, &QObject::destroyed, this, [this] {
        // After a close and a quick reopening, the old overlay may be destroyed while the new card
        // is up. `panel_` then points to the new card, whose filters must stay.
        if (!panel_) removeEvents();
    });
    // Placed before it is shown, so it does not appear at a default position first.
    position();
    panel->show();
    panel->raise();
    installEvents();
    if (searchField_) searchField_->setFocus(Qt::OtherFocusReason);
    // Once more after the window has settled: a focus change still under way could take it back.
    QTimer::singleShot(0, this, [this] {
        // The card may have been closed before this turn came.
        if (!panel_) return;
        if (searchField_)
            searchField_->setFocus(Qt::OtherFocusReason);
        else
            panel_->setFocus(Qt::OtherFocusReason);
    });
}

void QuickActionPanelController::position()
{
    if (!hostWindow_ || !panel_) return;
    const int hostWidth = hostWindow_->width();
    const int hostHeight = hostWindow_->height();
    const int width = std::min(hostWidth - 40, 600);
    // The 110 pixels are the 70 above the card and at least 40 below it. A 1000 by 700 host gives
    // a 600 by 500 card at x = 200; a host 500 wide gives a width of 460 at x = 20.
    const int height = std::min(hostHeight - 110, 500);
    const int x = qRound(hostWidth / 2.0 - width / 2.0);
    panel_->setCardGeometry(QRect(x, 70, width, height));
    panel_->raise();
}

void QuickActionPanelController::installEvents()
{
    // Without this guard a second call would connect the state handler twice.
    if (eventsInstalled_) return;
    // Installed on the application, the filter sees events for every object on this thread, so
    // eventFilter() has to sort out by itself which ones concern the host window.
    qApp->installEventFilter(this);
    eventsInstalled_ = true;
    notifications_.push_back(
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) close(false);
        }));
}

void QuickActionPanelController::removeEvents()
{
    // Both close() and the overlay's destruction lead here, so a repeated call must do no harm.
    if (eventsInstalled_) qApp->removeEventFilter(this);
    eventsInstalled_ = false;
    for (const auto& notification : notifications_) QObject::disconnect(notification);
    notifications_.clear();
}

bool QuickActionPanelController::isInsideCard(const QWidget* widget) const
{
    // Measured against the card, not the overlay: the shadow band counts as outside, and a click
    // on it closes the palette.
    const QWidget* card = panel_ ? panel_->content() : nullptr;
    return card != nullptr && widget != nullptr && (widget == card || card->isAncestorOf(widget));
}

bool QuickActionPanelController::isInHostWindow(const QObject* object) const
{
    // The type test has to precede the cast, since the filter also receives objects that are not
    // widgets. Separate dialogs are their own window() and are left alone.
    if (!hostWindow_ || object == nullptr || !object->isWidgetType()) return false;
    return static_cast<const QWidget*>(object)->window() == hostWindow_.data();
}

bool QuickActionPanelController::claimsShortcut(const QKeyEvent& event) const
{
    // Answers without acting. Its conditions must match those in handlePanelKey(), because a
    // combination claimed here comes back there as a key press.
    if (hasMarkedText(QApplication::focusWidget())) return false;
    if (shortcuts != nullptr && shortcuts->action(appShortcutKeyEvent(event)) == AppShortcutAction::openQuickActions)
        return true;
    return isExactlyControlShiftW(event);
}

bool QuickActionPanelController::handlePanelKey(QKeyEvent& event)
{
    // Returning false lets the composing input method have the key, even one that would close the
    // card.
    if (hasMarkedText(QApplication::focusWidget())) return false;
    if (shortcuts != nullptr) {
        if (shortcuts->action(appShortcutKeyEvent(event)) == AppShortcutAction::openQuickActions) {
            // A held shortcut that opened the palette must not close it again.
            if (!event.isAutoRepeat()) close(true);
            return true;
        }
    }
    if (isExactlyControlShiftW(event)) {
        close(true);
        return true;
    }
    return false;
}

bool QuickActionPanelController::eventFilter(QObject* watched, QEvent* event)
{
    if (!panel_ || !hostWindow_) return false;
    const QEvent::Type type = event->type();

    if (watched == hostWindow_.data()) {
        switch (type) {
        // The widget already has its new size when the resize event is delivered, so position()
        // can read it here.
        case QEvent::Resize: position(); break;
        case QEvent::Close:
        // The event itself goes on to the window. The focus is not pulled back, as the window is
        // closing or losing activation.
        case QEvent::WindowDeactivate: close(false); return false;
        default: break;
        }
    }

    // The window's own events come before any widget sees them, and before a click moves the focus.
    if (QWindow* handle = hostWindow_->windowHandle(); handle != nullptr && watched == handle) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel: {
            const QPointF point = type == QEvent::Wheel ? static_cast<QWheelEvent*>(event)->position()
                                                        : static_cast<QMouseEvent*>(event)->position();
            // The position is in host coordinates, as childAt() expects.
            if (isInsideCard(hostWindow_->childAt(point.toPoint()))) return false;
            // Closing waits until this event has been dealt with. The second press of a double
            // click is swallowed without queuing another close.
            if (type == QEvent::MouseButtonPress) QTimer::singleShot(0, this, [this] { close(true); });
            return true;
        }
        case QEvent::KeyPress:
            // With the focus outside the card, or nowhere, the key stops here; otherwise it
            // travels on to the focused widget and reaches the branch below.
            return !isInsideCard(QApplication::focusWidget());
        default: return false;
        }
    }

    if (!isInHostWindow(watched)) return false;
    const auto* widget = static_cast<QWidget*>(watched);
    // A press handed on from the card's children reaches the overlay, which belongs to the card too.
    const bool inside = widget == panel_.data() || panel_->isAncestorOf(widget);
    switch (type) {
    case QEvent::ShortcutOverride: {
        // Accepted, no menu or window shortcut fires; the press then comes here as a key press.
        auto& key = *static_cast<QKeyEvent*>(event);
        // Outside the card every combination is accepted, which silences the host's shortcuts.
        // Inside, just the palette's own are, and the rest follow the normal route.
        if (!inside || claimsShortcut(key)) {
            key.accept();
            return true;
        }
        return false;
    }
    case QEvent::KeyPress:
        if (!inside) return true;
        // False lets the press continue to the card's widget, so ordinary typing and navigation
        // keys arrive there.
        return handlePanelKey(*static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (inside) return false;
        if (type == QEvent::MouseButtonPress) QTimer::singleShot(0, this, [this] { close(true); });
        return true;
    case QEvent::Wheel: return !inside;
    default: return false;
    }
}

void QuickActionPanelController::close(bool restoreFocus)
{
    if (!panel_) return;
    QuickActionWindow* panel = panel_;
    // First, so that anything the teardown sets off finds the palette closed.
    panel_ = nullptr;
    // Ends the filter and the application-state handler before focus and activation change below,
    // so those changes are not filtered.
    removeEvents();
    // The card stops drawing the state first: it may be closing with its window, mid-teardown.
    if (QuickActionPanelView* view = panel->content()) QObject::disconnect(this, nullptr, view, nullptr);
    panel->hide();
    // Deletion is deferred because close() can run from inside the handling of an event for one of
    // the card's own widgets.
    panel->deleteLater();

    query_.clear();
    setInputHint(std::nullopt);
    items_.clear();
    setResults({});
    setSelectedID(std::nullopt);
    searchField_ = nullptr;

    QWidget* host = hostWindow_;
    // Activation is requested just when the application is in front, so closing the palette on a
    // switch to another program does not pull the user back.
    if (restoreFocus && QGuiApplication::applicationState() == Qt::ApplicationActive && host != nullptr &&
        host->isVisible()) {
        host->activateWindow();
        // The remembered widget may have been destroyed or moved to another window. In that case
        // the window's current focus is cleared instead.
        if (originalResponder_ && originalResponder_->window() == host)
            originalResponder_->setFocus(Qt::OtherFocusReason);
        else if (QWidget* focus = host->focusWidget())
            focus->clearFocus();
    }
    originalResponder_ = nullptr;
}

void QuickActionPanelController::dispose()
{
    close(false);
    // close() drops the handlers of an open card, but these subscriptions outlast single cards and
    // need their own removal.
    for (const auto& subscription : subscriptions_) QObject::disconnect(subscription);
    subscriptions_.clear();
    observedSessionIDs_.clear();
    source = [] { return std::vector<QuickActionItem>{}; };
    perform = [](const QuickActionDestination&) {};
    canOpen = [] { return true; };
    // A pointer source that is already set is kept; the other callbacks are replaced so that they
    // no longer reach into the owner.
    if (!pointerLocation) pointerLocation = [] { return QCursor::pos(); };
}

void QuickActionPanelController::scheduleRefresh()
{
    // The change may still be under way; the refresh reads the rows on a later turn.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

void QuickActionPanelController::observe(HostStore& hosts, QuickActionSessionManager& sessions)
{
    std::vector<UUID> ids;
    std::vector<TerminalSession*> current;
    for (const auto& session : sessions.sessions()) current.push_back(session.get());
    for (const TerminalSession* session : current) ids.push_back(session->id());
    // The order of the ids counts too. The test for empty subscriptions lets the first call
    // connect even with no sessions, when both id lists are empty and would compare equal.
    if (!subscriptions_.empty() && ids == observedSessionIDs_) return;

    for (const auto& subscription : subscriptions_) QObject::disconnect(subscription);
    subscriptions_.clear();
    observedSessionIDs_ = std::move(ids);
    const auto refreshLater = [this] { scheduleRefresh(); };
    subscriptions_.push_back(connect(&hosts, &HostStore::hostsChanged, this, refreshLater));
    subscriptions_.push_back(connect(&hosts, &HostStore::groupsChanged, this, refreshLater));
    subscriptions_.push_back(connect(&hosts, &HostStore::connectionRecencyChanged, this, refreshLater));
    // A change in the session list schedules a refresh but does not rerun this method; following a
    // new session's own signal takes another observe() call.
    subscriptions_.push_back(sessions.observeChanges(this, refreshLater));
    for (TerminalSession* session : current)
        subscriptions_.push_back(connect(session, &TerminalSession::changed, this, refreshLater));
}

void QuickActionPanelController::refresh()
{
    // Subscriptions stay active while the palette is closed, so a queued refresh often has nothing
    // to do.
    if (!panel_) return;
    // A dialog that came up over the open card takes precedence, by the same test that toggle()
    // uses to refuse opening.
    if ((hostWindow_ && hasAttachedSheet(hostWindow_)) || hasApplicationModalWindow()) {
        close(true);
        return;
    }
    items_ = source ? source() : std::vector<QuickActionItem>{};
    updateResults(false);
}

void QuickActionPanelController::updateResults(bool selectFirst)
{
    // "alice@" and "ssh " count as attempts at an endpoint and are parsed, while plain "ssh"
    // without the space is an ordinary search.
    if (query_.find('@') != std::string::npos || query_.rfind("ssh ", 0) == 0)
        setInputHint(QuickSSHRequest::parse(query_) ? std::nullopt : std::optional<std::string>(endpointHint));
    else
        setInputHint(std::nullopt);

    std::vector<QuickActionItem> rows = QuickActionSearch::results(items_, query_);
    std::optional<QuickActionDestination> selection = selectedID_;
    if (selectFirst) {
        selection = rows.empty() ? std::nullopt : std::optional<QuickActionDestination>(rows.front().id);
    } else if (selection) {
        const bool kept = std::any_of(rows.begin(), rows.end(), [&](const QuickActionItem& row) { return row.id == *selection; });
        // A highlighted row that disappeared leaves no highlight rather than moving it to the
        // first row, so Return cannot run something the user did not pick.
        if (!kept) selection.reset();
    }
    // Rows are set before the highlight, so a listener to selectedIDChanged finds the new id among
    // the results.
    setResults(std::move(rows));
    setSelectedID(std::move(selection));
}

void QuickActionPanelController::setResults(std::vector<QuickActionItem> results)
{
    // Equal rows emit nothing, which spares the view a rebuild when a refresh changed nothing
    // visible.
    if (results == results_) return;
    results_ = std::move(results);
    emit resultsChanged();
}

void QuickActionPanelController::setSelectedID(std::optional<QuickActionDestination> id)
{
    if (id == selectedID_) return;
    selectedID_ = std::move(id);
    emit selectedIDChanged();
}

void QuickActionPanelController::setInputHint(std::optional<std::string> hint)
{
    if (hint == inputHint_) return;
    inputHint_ = std::move(hint);
    emit inputHintChanged();
}

void QuickActionPanelController::setShortcutLabel(std::string label)
{
    if (label == shortcutLabel_) return;
    shortcutLabel_ = std::move(label);
    emit shortcutLabelChanged();
}

void QuickActionPanelController::raiseScrollRevision()
{
    // A counter also reports requests that leave the highlight where it was, such as moving within
    // a single-row list.
    ++scrollSelectionRevision_;
    emit scrollSelectionRevisionChanged();
}

void QuickActionPanelController::search(const std::string& text)
{
    // New rows may slide under a resting pointer; recording its position first makes hover()
    // ignore them.
    lastPointerLocation_ = pointerLocation();
    query_ = text;
    items_ = source ? source() : std::vector<QuickActionItem>{};
    updateResults(true);
    raiseScrollRevision();
}

void QuickActionPanelController::move(int delta)
{
    lastPointerLocation_ = pointerLocation();
    if (results_.empty()) return;
    const int count = static_cast<int>(results_.size());
    int index = -1;
    if (selectedID_) {
        const auto found = std::find_if(results_.begin(), results_.end(),
                                        [&](const QuickActionItem& row) { return row.id == *selectedID_; });
        if (found != results_.end()) index = static_cast<int>(found - results_.begin());
    }
    // The double remainder keeps negative steps in range: with 5 rows, index 0 and delta -1 give
    // (-1 + 5) % 5 = 4. With no highlight, moving down starts at the first row and moving up at
    // the last.
    const int next = index >= 0 ? ((index + delta) % count + count) % count : (delta > 0 ? 0 : count - 1);
    setSelectedID(results_[static_cast<std::size_t>(next)].id);
    raiseScrollRevision();
}

void QuickActionPanelController::hover(const QuickActionDestination& id)
{
    const QPoint location = pointerLocation();
    // A row sliding under a pointer that stayed put does not take the highlight.
    if (location == lastPointerLocation_) return;
    lastPointerLocation_ = location;
    // An id that has since left the results is ignored, which keeps the highlight on an existing
    // row.
    if (std::any_of(results_.begin(), results_.end(), [&](const QuickActionItem& row) { return row.id == id; }))
        setSelectedID(id);
}

void QuickActionPanelController::execute(const std::optional<QuickActionDestination>& id)
{
    if (!id) return;
    // Rows are read again because the shown list may be out of date; the choice must still match
    // the current query.
    const std::vector<QuickActionItem> fresh = QuickActionSearch::results(source ? source() : std::vector<QuickActionItem>{}, query_);
    const bool present = std::any_of(fresh.begin(), fresh.end(), [&](const QuickActionItem& row) { return row.id == *id; });
    if (present) {
        // Both copies must precede close(): `id` may refer to `selectedID_`, which close() resets,
        // and the queued call must not depend on `perform` being left unchanged.
        const auto chosen = perform;
        const QuickActionDestination destination = *id;
        close(false);
        if (hostWindow_) hostWindow_->activateWindow();
        // After the palette has gone and the window is active again.
        QTimer::singleShot(0, this, [chosen, destination] {
            if (chosen) chosen(destination);
        });
        return;
    }
    refresh();
    // refresh() may have closed the card because of a dialog, so the pointer is tested again
    // before announcing.
    if (panel_) {
        if (QuickActionPanelView* view = panel_->content()) view->announce(QString::fromUtf8(vanishedAnnouncement));
        emit announced(QString::fromUtf8(vanishedAnnouncement));
    }
}

} // namespace Kelvary

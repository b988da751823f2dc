/*
 * Joins one terminal session to the view that draws it. The constructor sets the view up, wires
 * its callbacks to the session and to the owner's actions, and starts the session last; the
 * destructor undoes this in a fixed order, so that a closing pane reports nothing more. An event
 * filter on the window lets each pane see keys, clicks and wheel turns before they are delivered,
 * for Control-D, activation and hiding the cursor. Calls that may restart the child or delete the
 * pane are queued, so that they run after the view has finished its own step. Lambdas hold the
 * pane and the session through QPointer, as either may go first.
 */
#include "Kelvary/Views/Workspace/TerminalContainerView.h"

#include "Kelvary/Services/Appearance/TerminalScrollbackPreference.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelQuery.h"
#include "Kelvary/Views/Workspace/TerminalFontZoom.h"
#include "Kelvary/Views/Workspace/TerminalMessageHighlight.h"
#include "Kelvary/Views/Workspace/TerminalOutputTheme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <sys/wait.h>

namespace Kelvary {

namespace {

// The one key a pane takes from the window's key presses.
bool isControlDPress(const QKeyEvent& key)
{
    // Other modifier bits, such as the keypad one, are masked out before the comparison. The four
    // kept must be exactly Control, so Control-Shift-D is not taken.
    const Qt::KeyboardModifiers modifiers =
        key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    return modifiers == Qt::ControlModifier && key.key() == Qt::Key_D;
}

} // namespace

// The view's process delegate. The view holds it weakly; the container owns it, and it reaches the
// container only while the container lives.
class TerminalContainerView::Coordinator : public Ondrel::LocalProcessTerminalViewDelegate {
public:
    explicit Coordinator(TerminalContainerView& container) : container_(&container) {}

    void sizeChanged(Ondrel::LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(Ondrel::LocalProcessTerminalView&, const std::string& title) override
    {
        if (!container_) return;
        // The session is captured now and the title copied, because the change is applied only
        // when the event loop runs. With the container as context, Qt drops the call if the pane
        // is gone by then. An empty title falls back to the session's display name.
        QPointer<TerminalSession> session = container_->session_;
        QMetaObject::invokeMethod(
            container_.data(),
            [session, title] {
                if (session) session->setTerminalTitle(title.empty() ? session->displayName() : title);
            },
            Qt::QueuedConnection);
    }
    void hostCurrentDirectoryUpdate(Ondrel::TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(Ondrel::TerminalView&, std::optional<int32_t> waitStatus) override
    {
        if (container_) container_->processTerminated(waitStatus);
    }

private:
    QPointer<TerminalContainerView> container_;
};

// Turns the raw wait status into an exit code. A child ended by a signal, or a missing status, has
// none and gives nullopt. On Linux and macOS a status of 256 means exit code 1, while a status of
// 9 means killed by signal 9 and gives nullopt.
std::optional<std::int32_t> TerminalContainerView::decodedExitCode(std::optional<std::int32_t> waitStatus)
{
    if (!waitStatus || !WIFEXITED(*waitStatus)) return std::nullopt;
    return WEXITSTATUS(*waitStatus);
}

TerminalContainerView::TerminalContainerView(TerminalSession& session, bool messageHighlightEnabled,
                                             bool isVisible, bool isActive, Actions actions, QWidget* parent,
                                             Dependencies dependencies)
    : QWidget(parent), session_(&session), actions_(std::move(actions)), dependencies_(std::move(dependencies)),
      isVisible_(isVisible), isActive_(isActive), messageHighlightEnabled_(messageHighlightEnabled)
{
    // applyScrollback() and the connect() below dereference this pointer, so the shared preference
    // has to be filled in before them.
    if (!dependencies_.scrollback) dependencies_.scrollback = &TerminalScrollbackPreference::shared();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new LoginAwareTerminalView(this);
    layout->addWidget(view_);
    // Focus given to the pane goes to the terminal view.
    setFocusProxy(view_);

    view_->cellMetrics().setLineSpacing(lineSpacing);
    view_->getTerminal().setCursorStyle(Ondrel::CursorStyle::steadyBlock);

    // The view's reference is weak, so this member is what keeps the delegate alive.
    coordinator_ = std::make_shared<Coordinator>(*this);
    view_->processDelegate = coordinator_;
    view_->fileDropVisible = isVisible_;

    if (session.kind() == TerminalSessionKind::local) {
        view_->setAcceptDrops(true);
        QPointer<TerminalSession> weakSession = session_;
        // Asked of the session at each call, because its readiness changes over time. The target
        // names the session and its current input attempt, and comes back with the files, so the
        // session can tell which attempt the drop was meant for.
        view_->fileDropTarget = [weakSession]() -> std::optional<LocalTerminalFileDropTarget> {
            if (!weakSession || weakSession->kind() != TerminalSessionKind::local || !weakSession->canReceiveSnippet()) {
                return std::nullopt;
            }
            return LocalTerminalFileDropTarget{weakSession->id(), weakSession->inputAttemptID()};
        };
        QPointer<TerminalContainerView> self = this;
        view_->insertDroppedFiles = [self, weakSession](const QList<QUrl>& urls, const LocalTerminalFileDropTarget& target) {
            if (!self || !weakSession) return false;
            // A drop the session refuses neither activates the pane nor moves the focus.
            if (!weakSession->insertDroppedFiles(urls, target, *self->view_)) return false;
            if (self->actions_.onActivate) self->actions_.onActivate();
            self->view_->setFocus(Qt::OtherFocusReason);
            return true;
        };
    }

    applyScrollback();
    connect(dependencies_.scrollback, &TerminalScrollbackPreference::changed, this, &TerminalContainerView::applyScrollback);

    TerminalFontZoom::applyTerminalFontSize(*view_, session.terminalFontSize());
    view_->hideScrollIndicator();
    // Forced, since no theme has been applied to this view yet.
    applyAppearance(true);

    installMonitors();

    if (session.kind() == TerminalSessionKind::ssh) {
        QPointer<TerminalContainerView> self = this;
        // An SSH pane can learn the platform from the view or from the session's own signal. Both
        // end in the same action; the view's report is queued, the session's is passed on
        // directly.
        view_->onPlatformDetected = [self](HostPlatform platform) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, platform] {
                    if (self && self->actions_.onPlatformDetected) self->actions_.onPlatformDetected(platform);
                },
                Qt::QueuedConnection);
        };
        connect(&session, &TerminalSession::platformDetected, this, [this](HostPlatform platform) {
            if (actions_.onPlatformDetected) actions_.onPlatformDetected(platform);
        });
    }

    connectViewCallbacks();

    // By now the view has its delegate, scrollback, font, theme and callbacks, so whatever happens
    // from the first moment of the session is drawn and reported properly.
    session.start(*view_, dependencies_.platformProbe);

    QPointer<LoginAwareTerminalView> view = view_;
    // Queued because the pane may not have been placed in its window yet while it is being
    // constructed. If that window still has no native handle when the call runs, the focus is left
    // where it is.
    QMetaObject::invokeMethod(
        this,
        [view] {
            if (view && view->window()->isWindow() && view->window()->windowHandle()) view->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

// QPointers to this pane are not yet null while this body runs, since Qt clears them in the base
// class destructor. The checks inside the lambdas would therefore still pass, and the callbacks
// have to be cleared by hand.
TerminalContainerView::~TerminalContainerView()
{
    view_->fileDropTarget = nullptr;
    view_->insertDroppedFiles = nullptr;
    view_->setAcceptDrops(false);
    removeMonitors();
    if (session_) {
        // Disconnected before paneWillClose(), so that a signal the session sends while it handles
        // the closing cannot call back into this pane.
        disconnect(session_, nullptr, this, nullptr);
        session_->paneWillClose();
    }
    // The view goes with the pane; nothing it does from here may reach the session or the pane.
    view_->processDelegate.reset();
    coordinator_.reset();
    view_->onPasswordPromptStateChanged = nullptr;
    view_->onSSHQuestionChanged = nullptr;
    view_->onUserInput = nullptr;
    view_->onActivated = nullptr;
    view_->onOutputActivity = nullptr;
    view_->shouldReconnectOnReturn = nullptr;
    view_->onReconnectRequested = nullptr;
    view_->onLoginPasswordPrompt = nullptr;
    view_->onLoginPasswordSubmitted = nullptr;
    view_->onLoginPasswordCaptureCancelled = nullptr;
    view_->onPasswordChangeStarted = nullptr;
    view_->onPasswordChangeVerified = nullptr;
    view_->onPasswordChangeRejected = nullptr;
    view_->onPlatformDetected = nullptr;
    // Comes after the delegate and the callbacks are gone, so ending the child here is not
    // reported as the session's process having ended.
    if (view_->process().running()) view_->terminate();
    // Before this pane's own fields go, not after, as a child would.
    delete view_;
    view_ = nullptr;
}

// Wires the view's events to the session and the owner's actions. The lambdas copy the two
// QPointers and test them at each call, because the view stores the lambdas for as long as it
// lives.
void TerminalContainerView::connectViewCallbacks()
{
    QPointer<TerminalSession> session = session_;
    QPointer<TerminalContainerView> self = this;
    LoginAwareTerminalView& view = *view_;

    view.onPasswordPromptStateChanged = [session](bool active) {
        if (session) session->passwordPromptStateChanged(active);
    };
    view.onSSHQuestionChanged = [session](std::optional<SSHUserQuestion> question) {
        if (session) session->sshQuestionChanged(question);
    };
    view.onUserInput = [session, self] {
        // The end of input the user asked for is forgotten at the next thing the user sends, so a program
        // that took the Control-D (an editor, an interpreter) does not close the pane when it ends later.
        if (self && !self->view_->isSendingTerminalReply()) self->closeAfterEOFRequested_ = false;
        // The session hears of each input the view reports, including terminal replies, which only
        // the flag above leaves aside.
        if (session) session->userDidType();
    };
    // Queued, so that an owner that rearranges or closes panes on activation does not do so inside
    // the view's own event.
    view.onActivated = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self && self->actions_.onActivate) self->actions_.onActivate();
            },
            Qt::QueuedConnection);
    };
    // Passed on within the view's own step, not queued like activation.
    view.onOutputActivity = [self] {
        if (self && self->actions_.onOutputActivity) self->actions_.onOutputActivity();
    };
    view.shouldReconnectOnReturn = [session] { return session && session->canReconnectOnReturn(); };
    // Reconnecting restarts the child in this view: never from inside the view's own input step.
    view.onReconnectRequested = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self && self->actions_.onRetry) self->actions_.onRetry();
            },
            Qt::QueuedConnection);
    };

    // Asked once, when the callbacks are connected. For a session that cannot capture a password
    // the six callbacks below stay unset.
    if (!session_->canCapturePasswordForSaving()) return;
    // Synchronous, unlike the rest: a capture must have begun before the user's first key reaches the view.
    view.onLoginPasswordPrompt = [session] {
        if (session) session->loginPasswordPromptDetected();
    };
    view.onLoginPasswordSubmitted = [session](const SecretBytes& bytes) {
        if (session) session->receiveSubmittedLoginPassword(bytes);
    };
    view.onLoginPasswordCaptureCancelled = [session] {
        if (session) session->loginPasswordCaptureCancelled();
    };
    view.onPasswordChangeStarted = [session] {
        if (session) session->passwordChangeStarted();
    };
    view.onPasswordChangeVerified = [session](const SecretBytes& bytes) {
        if (session) session->receiveVerifiedChangedPassword(bytes);
    };
    view.onPasswordChangeRejected = [session] {
        if (session) session->passwordChangeWasRejected();
    };
}

// Takes over new values from the owner without rebuilding the pane. Only these two actions are
// replaced; the others stay as given to the constructor.
void TerminalContainerView::update(bool messageHighlightEnabled, bool isVisible, bool isActive,
                                   std::function<void()> onActivate, std::function<void()> onOutputActivity)
{
    view_->fileDropVisible = isVisible;
    isVisible_ = isVisible;
    isActive_ = isActive;
    actions_.onActivate = std::move(onActivate);
    actions_.onOutputActivity = std::move(onOutputActivity);
    // The font is set again only when the size really differs, since the owner may call this for
    // unrelated changes.
    if (session_ && view_->cellMetrics().font().pointSize() != session_->terminalFontSize()) {
        TerminalFontZoom::applyTerminalFontSize(*view_, session_->terminalFontSize());
    }
    // Has to be stored before applyAppearance(), which compares this field with the last applied
    // value.
    messageHighlightEnabled_ = messageHighlightEnabled;
    applyAppearance(false);
}

void TerminalContainerView::applyScrollback()
{
    view_->changeScrollback(dependencies_.scrollback->historyLines());
}

bool TerminalContainerView::isDarkScheme() const
{
    return AppVisualTheme::isDark(palette());
}

// Applies only what has changed. A new scheme applies the theme and then the highlight, which
// depends on light or dark. If only the highlight setting has changed, the first block is skipped
// and the last line does the work.
void TerminalContainerView::applyAppearance(bool force)
{
    const bool dark = isDarkScheme();
    if (force || lastAppliedDarkScheme_ != dark) {
        (dark ? TerminalOutputTheme::dark() : TerminalOutputTheme::light()).apply(*view_);
        ++themeApplications_;
        applyMessageHighlight(messageHighlightEnabled_, dark);
        lastAppliedDarkScheme_ = dark;
    }
    // After a theme change this is already equal, because applyMessageHighlight() records the
    // value, so the highlight is not applied twice.
    if (lastMessageHighlightEnabled_ != messageHighlightEnabled_) applyMessageHighlight(messageHighlightEnabled_, dark);
}

void TerminalContainerView::applyMessageHighlight(bool enabled, bool isDark)
{
    TerminalMessageHighlight::apply(*view_, enabled, isDark);
    lastMessageHighlightEnabled_ = enabled;
}

// --- Monitors

bool TerminalContainerView::event(QEvent* event)
{
    // This is how a switch between light and dark reaches the terminal while the pane is open;
    // palette changes that keep the scheme cost only a comparison.
    if (event->type() == QEvent::PaletteChange) applyAppearance(false);
    return QWidget::event(event);
}

void TerminalContainerView::installMonitors()
{
    // Clears earlier monitoring first, so that installing twice leaves a single set and no hidden
    // cursor.
    removeMonitors();
    if (!windowFilter_) windowFilter_ = std::make_unique<WindowHandleFilter>(*this, *this);
    windowFilter_->follow();
}

void TerminalContainerView::removeMonitors()
{
    if (windowFilter_) windowFilter_->remove();
    // If the wheel had hidden the cursor, no later mouse move would bring it back once the
    // monitors are gone.
    if (isCursorHiddenForTerminalScroll_) view_->setCursor(Qt::IBeamCursor);
    isCursorHiddenForTerminalScroll_ = false;
}

// Looks at the window's events before the window gets them. Returning true withholds the event,
// which happens only for a Control-D that handleControlD() has sent itself; clicks, moves and
// wheel turns are watched and passed on.
bool TerminalContainerView::eventFilter(QObject* watched, QEvent* event)
{
    // Panes hidden in other tabs and the window's other panes see the same events: each acts only on what
    // concerns its own view.
    switch (event->type()) {
    case QEvent::KeyPress:
        // Every pane of every tab sees every key typed in the window: the key is looked at before the window.
        if (!isControlDPress(*static_cast<QKeyEvent*>(event))) return false;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel: break;
    default: return false;
    }
    QWindow* monitored = monitoredWindow();
    // The event must come from the window being monitored, and that must still be the window the
    // pane is in. The second test covers a pane that has moved while the filter is still on the
    // old window.
    if (watched != monitored || window()->windowHandle() != monitored) return false;
    switch (event->type()) {
    case QEvent::KeyPress: return handleControlD(event);
    case QEvent::MouseButtonPress: handleActivationClick(event); return false;
    case QEvent::MouseMove:
    case QEvent::Wheel: return handleTextCursor(event);
    default: return false;
    }
}

bool TerminalContainerView::quickActionPanelShows() const
{
    // Without a panel query among the dependencies the panel counts as not showing.
    return dependencies_.quickActionPanel && dependencies_.quickActionPanel->hasQuickActionPanel(monitoredWindow());
}

bool TerminalContainerView::pointIsInsideView(const QPointF& windowPoint) const
{
    // A pane in a background tab has geometry that can cover the same point, so visibility is
    // tested before the rectangle.
    if (!view_->isVisible()) return false;
    const QPoint local = view_->mapFrom(window(), windowPoint.toPoint());
    return view_->rect().contains(local);
}

// Sends end of input to the child and remembers that the user asked for it, so processTerminated()
// can close the pane when the child ends. Each early return leaves the key to its normal path.
bool TerminalContainerView::handleControlD(QEvent* event)
{
    if (!session_ || !isActive_) return false;
    if (!isControlDPress(*static_cast<QKeyEvent*>(event))) return false;
    // Asked only for the one key: the look for the palette goes through the window's children.
    if (quickActionPanelShows()) return false;
    // Only a Control-D meant for this terminal: typed in the find bar or another field it stays there.
    if (QApplication::focusWidget() != view_) return false;
    // A serial line has no end of input: the byte goes to the device like any key, and the pane stays.
    if (session_->kind() == TerminalSessionKind::serial) return false;
    closeAfterEOFRequested_ = true;
    static constexpr std::uint8_t endOfTransmission = 0x04;
    // The key press is withheld from the view by the return value, so the byte has to be written
    // to the process here.
    view_->process().send(std::span<const std::uint8_t>(&endOfTransmission, 1));
    return true;
}

// Makes the clicked pane the active one. The click itself still goes on to the view, so selecting
// text and opening a menu are not disturbed.
void TerminalContainerView::handleActivationClick(QEvent* event)
{
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return;
    if (!isVisible_ || quickActionPanelShows() || !pointIsInsideView(mouse->scenePosition())) return;
    view_->setFocus(Qt::MouseFocusReason);
    QPointer<TerminalContainerView> self = this;
    // The focus moves at once, but the owner is told later, outside the event filter.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->actions_.onActivate) self->actions_.onActivate();
        },
        Qt::QueuedConnection);
}

bool TerminalContainerView::handleTextCursor(QEvent* event)
{
    if (!isVisible_ || quickActionPanelShows()) return false;
    const QPointF point = event->type() == QEvent::Wheel ? static_cast<QWheelEvent*>(event)->scenePosition()
                                                         : static_cast<QMouseEvent*>(event)->scenePosition();
    if (!pointIsInsideView(point)) return false;
    if (event->type() == QEvent::Wheel) {
        // A scroll gesture sends many wheel events; the flag lets the first one hide the cursor
        // and the rest pass without setting it again.
        if (!isCursorHiddenForTerminalScroll_) {
            view_->setCursor(Qt::BlankCursor);
            isCursorHiddenForTerminalScroll_ = true;
        }
        // The view turns the wheel into cursor keys on the alternate screen itself.
        return false;
    }
    // A mouse move over the view ends the hiding. The shape is compared first because moves come
    // often and the cursor is mostly right already.
    isCursorHiddenForTerminalScroll_ = false;
    if (view_->cursor().shape() != Qt::IBeamCursor) view_->setCursor(Qt::IBeamCursor);
    return false;
}

// --- The end of the child

void TerminalContainerView::processTerminated(std::optional<std::int32_t> waitStatus)
{
    const std::optional<std::int32_t> exitCode = decodedExitCode(waitStatus);
    QPointer<TerminalContainerView> self = this;
    // After the view's own step; closing the pane there would delete the view under it.
    QMetaObject::invokeMethod(
        this,
        [self, exitCode] {
            if (!self) return;
            const bool closeRequested = self->closeAfterEOFRequested_;
            if (self->session_) self->session_->processDidTerminate(exitCode);
            // Last, because the owner may delete this pane here. The session has its exit code by
            // then. An end without a prior Control-D leaves the pane open.
            if (closeRequested && self->actions_.onCloseAfterUserEOF) self->actions_.onCloseAfterUserEOF();
        },
        Qt::QueuedConnection);
}

TerminalSession* TerminalContainerView::session() const
{
    // Null once the session has been destroyed, which can happen while the pane still exists.
    return session_;
}

QWindow* TerminalContainerView::monitoredWindow() const
{
    return windowFilter_ ? windowFilter_->window() : nullptr;
}

} // namespace Kelvary

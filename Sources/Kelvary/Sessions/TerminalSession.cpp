/*
 * Builds the three kinds of terminal session (local shell, screen on a serial device, ssh) and
 * drives each one's child process in a pane's view. A factory fills in the command line and
 * environment, then start attaches the view and launches the child, with serial sessions first
 * preparing their device on a worker thread. For ssh, attach also starts the log monitor, and
 * processDidTerminate decides from what the log showed whether the attempt failed or a logged-in
 * connection ended. Worker results come back through the GUI event loop and are dropped once their
 * cancellation token is cancelled or the session is gone.
 */
#include "Kelvary/Sessions/TerminalSession.h"

#include "Kelvary/Platform/Processes/UserAccount.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Hosts/HostPlatformProbe.h"
#include "Kelvary/Services/Workspace/LocalTerminalFileDrop.h"
#include "Kelvary/Services/Serial/SerialDevicePreparation.h"
#include "Kelvary/Services/Serial/SerialScreenEnvironment.h"
#include "Kelvary/Sessions/SessionTerminal.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include "OndrelView/View/LocalProcessTerminalView.h"
#include "OndrelView/Runtime/ViewClock.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>

namespace Kelvary {

namespace {

// The first banner follows the end of a connection that had logged in, the second an attempt that
// never did. Both offer Enter, which works because processDidTerminate keeps the view of an ssh
// session.
constexpr std::string_view disconnectedBanner = "[Corvane] 連線已中斷；恢復網路後按 Enter 重新連線。";
constexpr std::string_view failedBanner = "[Corvane] 連線失敗；按 Enter 重新連線。";
constexpr std::string_view reconnectingNotice = "正在重新連線…";

// Desktop programs started from a local shell find the display, the session bus and the runtime folder
// through these; ssh children do not get them.
constexpr std::array<std::string_view, 5> desktopVariables = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                                              "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};

// Environment entries reach the child as C strings, so a NUL inside a value would cut it short.
// Values with a newline are refused as well, and the caller then leaves the variable out.
bool isPassable(const std::string& value)
{
    return value.find('\n') == std::string::npos && value.find('\0') == std::string::npos;
}

// Everything after the last slash: "/bin/zsh" gives "zsh", and a name without a slash comes back
// unchanged.
std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The environment of a local shell and of screen: the ssh list, the desktop's variables, the shell.
std::vector<std::string> localEnvironment(const std::string& shell)
{
    // One snapshot of the process environment serves both the ssh list and the desktop lookups
    // below.
    const auto process = SSHEnvironmentBuilder::processEnvironment();
    std::vector<std::string> environment = SSHEnvironmentBuilder::environment(process);
    for (const std::string_view name : desktopVariables) {
        // A variable the process does not have stays absent in the child instead of being passed
        // as empty.
        const auto found = process.find(std::string(name));
        if (found != process.end() && isPassable(found->second))
            environment.push_back(std::string(name) + "=" + found->second);
    }
    environment.push_back("SHELL=" + shell);
    return environment;
}

SSHConnectionDiagnosticEvent preparingEvent(std::string message)
{
    return {SSHConnectionPhase::preparing, std::move(message), std::nullopt};
}

} // namespace

std::string errorDescription(TerminalReconnectError)
{
    return "目前的 SSH 工作階段尚未進入可重新連線狀態。";
}

// The last alternative is taken with std::get and no test, so a new type added to the variant
// needs its own branch here or this would throw.
std::string TerminalReconnectFailure::localizedDescription() const
{
    if (const auto* own = std::get_if<TerminalReconnectError>(&reason)) return errorDescription(*own);
    if (const auto* file = std::get_if<FileError>(&reason)) return file->description();
    return std::get<SSHArgumentError>(reason).localizedDescription();
}

TerminalSession::TerminalSession(TerminalSessionKind kind) : kind_(kind)
{
    connectionEvents_.push_back(preparingEvent("正在準備 SSH 連線設定。"));
}

// Work still on a worker thread holds only copies and a guarded pointer, so cancelling is enough
// and nothing waits for it. The monitor stops before the log stream closes, so no poll meets a
// closed stream.
TerminalSession::~TerminalSession()
{
    cancelPlatformProbe();
    cancelDevicePreparation();
    stopConnectionMonitor();
    if (diagnosticStream_) diagnosticStream_->close();
}

std::unique_ptr<TerminalSession> TerminalSession::localShell()
{
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    std::unique_ptr<TerminalSession> session(new TerminalSession(TerminalSessionKind::local));
    const std::string shell = UserAccount::loginShell();
    session->executable_ = shell;
    session->arguments_ = {"-l"};
    session->environment_ = localEnvironment(shell);
    session->execName_ = baseName(shell);
    session->currentDirectory_ = QDir::cleanPath(QString::fromStdString(UserAccount::homeDirectory())).toStdString();
    session->terminalTitle_ = "本地 Terminal";
    return session;
}

// Validation and screen's own setup both come before the session is created, so a refusal returns
// the error and leaves no half-built session behind. The device itself is prepared only in start.
Result<std::unique_ptr<TerminalSession>, SerialConfigurationError>
TerminalSession::serial(const SerialConfiguration& configuration, DevicePreparation preparation)
{
    auto validated = configuration.validated(true);
    if (!validated.ok()) return fail(validated.error());
    auto screen = SerialScreenEnvironment::prepare();
    if (!screen.ok()) return fail(screen.error());

    std::unique_ptr<TerminalSession> session(new TerminalSession(TerminalSessionKind::serial));
    session->serialConfiguration_ = validated.value();
    session->executable_ = std::string(SerialConfiguration::screenExecutable);
    session->arguments_ = validated.value().screenArguments();
    session->environment_ = localEnvironment(UserAccount::loginShell());
    for (std::string& variable : screen.value().variables()) session->environment_.push_back(std::move(variable));
    session->execName_ = "screen";
    session->terminalTitle_ = "Serial";
    // Without a preparation from the caller, stty applies the settings. The token is passed on in
    // the options, so cancelDevicePreparation can end it early.
    if (!preparation) {
        preparation = [](const SerialConfiguration& prepared, const CancellationToken& cancellation) {
            DevicePreparationOptions options;
            options.cancellation = cancellation;
            return prepareDevice(prepared, std::string(SerialConfiguration::sttyExecutable), options);
        };
    }
    session->devicePreparation_ = std::move(preparation);
    return session;
}

std::unique_ptr<TerminalSession> TerminalSession::ssh(SSHParameters parameters, KeychainStore* passwords)
{
    std::unique_ptr<TerminalSession> session(new TerminalSession(TerminalSessionKind::ssh));
    session->sshOrigin_ = parameters.origin;
    session->host_ = std::move(parameters.host);
    session->username_ = std::move(parameters.username);
    session->executable_ = std::move(parameters.executable);
    session->arguments_ = std::move(parameters.arguments);
    session->environment_ = std::move(parameters.environment);
    session->execName_ = std::move(parameters.execName);
    session->currentDirectory_ = std::move(parameters.currentDirectory);
    session->diagnosticStream_ = std::move(parameters.diagnosticStream);
    // The URL is read from the session's stream because the one in the parameters has just been
    // moved from.
    if (session->diagnosticStream_) session->connectionLogURL_ = session->diagnosticStream_->url();
    session->hasSavedPassword_ = parameters.hasSavedPassword;
    session->terminalTitle_ = std::move(parameters.terminalTitle);
    session->passwords_ = passwords;
    // Has to follow the assignment of arguments_, since requiresPostQuantum searches them for the
    // marker.
    session->connectionLogParser_ = SSHConnectionLogParser(session->requiresPostQuantum());
    return session;
}

// Judged by the command line and not by the host profile, so after reconnectInPlace has rebuilt
// the arguments the answer follows the new attempt.
bool TerminalSession::requiresPostQuantum() const
{
    return kind_ == TerminalSessionKind::ssh &&
           std::find(arguments_.begin(), arguments_.end(), SSHArgumentBuilder::postQuantumMarker) != arguments_.end();
}

void TerminalSession::publish()
{
    emit changed();
}

void TerminalSession::setTerminalTitle(std::string title)
{
    set(terminalTitle_, std::move(title));
}

Ondrel::LocalProcessTerminalView* TerminalSession::terminalView() const
{
    return terminalView_.data();
}

// Null when the view is gone or does not implement SessionTerminal, so callers test the result
// before use.
SessionTerminal* TerminalSession::sessionTerminal() const
{
    return dynamic_cast<SessionTerminal*>(terminalView_.data());
}

KeychainStore& TerminalSession::passwords() const
{
    return passwords_ != nullptr ? *passwords_ : KeychainStore::shared();
}

// Gives a new log fresh readers. Call it after arguments_ has changed, because the parser depends
// on them. A tail left from the old log would otherwise be joined to the first line of the new
// one.
void TerminalSession::resetDetectors()
{
    authenticationLogDetector_.reset();
    connectionLogParser_ = SSHConnectionLogParser(requiresPostQuantum());
    logLineTail_.clear();
}

// --- naming

std::string TerminalSession::displayName() const
{
    switch (kind_) {
    case TerminalSessionKind::local: return "本地 Terminal";
    case TerminalSessionKind::serial: return "Serial";
    case TerminalSessionKind::ssh: break;
    }
    std::string base = "SSH";
    if (host_) {
        // A name of nothing but blanks counts as no name and the hostname stands in. A temporary
        // session to a host named "db" shows as "臨時 · db".
        base = trimmed(host_->name);
        if (base.empty()) base = host_->hostname;
    }
    return sshOrigin_ == SSHSessionOrigin::temporary ? "臨時 · " + base : base;
}

std::string TerminalSession::detailDescription() const
{
    switch (kind_) {
    case TerminalSessionKind::local: return "本機 · " + execName_;
    case TerminalSessionKind::serial:
        if (!serialConfiguration_) return "Serial";
        return serialConfiguration_->devicePath + " · " + std::to_string(serialConfiguration_->baudRate) + " bps";
    case TerminalSessionKind::ssh: break;
    }
    if (!host_ || !username_) return "SSH";
    // User "ann" on host "box" with port 22 gives "ann@box:22".
    return *username_ + "@" + host_->hostname + ":" + std::to_string(host_->port);
}

// --- life of the child

void TerminalSession::start(Ondrel::LocalProcessTerminalView& terminal, PlatformProbe probe)
{
    // Only a saved host with no known platform is probed. The probe waits on its own timer, so it
    // does not hold up the child started below.
    if (kind_ == TerminalSessionKind::ssh && sshOrigin_ == SSHSessionOrigin::savedHost && host_ &&
        !host_->detectedPlatform && username_) {
        startPlatformProbe(terminal, std::move(probe));
    }
    if (kind_ == TerminalSessionKind::serial && devicePreparation_) {
        prepareDeviceThenStart(terminal);
        // The child is not started yet: finishDevicePreparation calls startChild once the settings
        // have been applied.
        return;
    }
    startChild(terminal);
}

void TerminalSession::startChild(Ondrel::LocalProcessTerminalView& terminal)
{
    // Attaching first puts the view, the state and the ssh monitor in place before the child can
    // write or end. The other way round, a child that ended at once could have its final state
    // overwritten by connecting.
    attach(terminal);
    terminal.startProcess(executable_, arguments_, environment_, execName_, currentDirectory_);
}

// Stops background work only. The child, the state and the audit hooks are left to disconnect and
// processDidTerminate.
void TerminalSession::paneWillClose()
{
    cancelPlatformProbe();
    cancelDevicePreparation();
}

// --- a serial line's settings

void TerminalSession::prepareDeviceThenStart(Ondrel::LocalProcessTerminalView& terminal)
{
    // A second start makes the first preparation's result void, so only the newest one can launch
    // screen.
    cancelDevicePreparation();
    // The view is the pane's from now on: a disconnect meanwhile lets go of it, and the result finds it gone.
    terminalView_ = &terminal;
    // The member and both lambdas hold copies of this token and rely on them sharing one cancelled
    // state.
    const CancellationToken cancellation;
    preparationCancellation_ = cancellation;
    QPointer<TerminalSession> self = this;
    QPointer<Ondrel::LocalProcessTerminalView> view = &terminal;
    // The worker gets its own copies and never touches the session's fields, which belong to the
    // GUI thread.
    const SerialConfiguration configuration = *serialConfiguration_;
    const DevicePreparation prepare = devicePreparation_;
    // A device that never drains holds stty until its time-out: never on the GUI thread.
    QThreadPool::globalInstance()->start([self, view, configuration, prepare, cancellation] {
        auto prepared = std::make_shared<Result<void, SerialConfigurationError>>(prepare(configuration, cancellation));
        QMetaObject::invokeMethod(
            qApp,
            [self, view, cancellation, prepared] {
                // Checked here, on the GUI thread, because the session can go or the preparation
                // be cancelled while this call waits in the queue. Using qApp as the context lets
                // the call run even when the session no longer exists.
                if (!self || cancellation.isCancelled()) return;
                self->finishDevicePreparation(view.data(), *prepared);
            },
            Qt::QueuedConnection);
    });
}

void TerminalSession::finishDevicePreparation(Ondrel::LocalProcessTerminalView* terminal,
                                              const Result<void, SerialConfigurationError>& prepared)
{
    // Reset before the early return, so isPreparingDevice turns false whatever the outcome.
    preparationCancellation_.reset();
    // If the pane has let go of the view or taken another one, neither the child nor an error
    // message belongs there any more.
    if (terminal == nullptr || terminalView_.data() != terminal) return;
    if (prepared.ok()) {
        startChild(*terminal);
        return;
    }
    const std::string description = prepared.error().localizedDescription();
    setState(SessionState::failed(description));
    if (auto* view = sessionTerminal()) view->showSessionText("[Corvane] " + description + "\r\n");
}

// isPreparingDevice turns false at once, even if the worker is still blocked in its preparation.
// Its late result is then ignored by the token check.
void TerminalSession::cancelDevicePreparation()
{
    if (preparationCancellation_) preparationCancellation_->cancel();
    preparationCancellation_.reset();
}

void TerminalSession::attach(Ondrel::LocalProcessTerminalView& terminal)
{
    set(inputAttemptID_, UUID::random());
    terminalView_ = &terminal;
    // Local and serial sessions have no login to follow, so they count as connected as soon as
    // they have a view.
    if (kind_ != TerminalSessionKind::ssh) {
        setState(SessionState::connected());
        return;
    }
    // The flag limits the hook to one call per attempt. reconnectInPlace clears it so that a retry
    // is announced as a new attempt, and disconnect uses it to tell whether there is an attempt to
    // close.
    if (!didStartConnectionAudit_) {
        didStartConnectionAudit_ = true;
        if (onConnectionAttemptStarted) onConnectionAttemptStarted();
    }
    // Set before the monitor starts, so that what the monitor finds in the log cannot be
    // overwritten by connecting.
    setState(SessionState::connecting());
    startConnectionMonitor();
}

void TerminalSession::processDidTerminate(std::optional<std::int32_t> exitCode)
{
    cancelPlatformProbe();
    if (kind_ != TerminalSessionKind::ssh) {
        setState(SessionState::disconnected(exitCode));
        authenticationDidEnd(true);
        // The view is released here but kept for ssh, where canReconnectOnReturn needs it to start
        // again in the same pane.
        terminalView_.clear();
        return;
    }

    // What ssh wrote last may still sit in the FIFO.
    inspectConnectionLog();
    // The rest of the log must be drained before the branch below, which rests on didAuthenticate_
    // and connectionFailure_.
    applyConnectionUpdate(connectionLogParser_.finish());
    trimConnectionTechnicalLines();

    std::string_view banner;
    // The login decides, not the exit code: an exit with 0 before authentication is a failure,
    // while a non-zero exit after it is a disconnection.
    if (didAuthenticate_) {
        setState(SessionState::disconnected(exitCode));
        if (onConnectionCompleted) onConnectionCompleted(exitCode);
        banner = disconnectedBanner;
    } else {
        // An attempt whose log named no cause is reported as unknown, so the hook and the pane
        // always get a kind.
        const SSHConnectionFailureKind failure = connectionFailure_.value_or(SSHConnectionFailureKind::unknown);
        set(connectionFailure_, std::optional<SSHConnectionFailureKind>(failure));
        set(connectionPhase_, SSHConnectionPhase::failed);
        const std::string failureTitle = title(failure, requiresPostQuantum());
        setState(SessionState::failed(failureTitle));
        const SSHConnectionDiagnosticEvent event{SSHConnectionPhase::failed, failureTitle, std::nullopt};
        // The log may already have produced this same failure, and the list should not show it
        // twice.
        const bool known = std::any_of(connectionEvents_.begin(), connectionEvents_.end(), [&](const auto& existing) {
            return existing.phase == SSHConnectionPhase::failed && existing.message == failureTitle;
        });
        if (!known) {
            connectionEvents_.push_back(event);
            // push_back bypasses set, so the change has to be announced by hand.
            publish();
        }
        if (onConnectionFailed) onConnectionFailed(exitCode, failure);
        banner = failedBanner;
    }

    authenticationDidEnd(true);

    // The leading line break moves the banner off whatever line ssh left the cursor on.
    if (auto* terminal = sessionTerminal()) terminal->showSessionText("\r\n" + std::string(banner) + "\r\n");
}

// Works for a running child as well as for a pane whose child has not started. The audit hook is
// chosen first: completed, without an exit code, after a login, and cancelled before one.
void TerminalSession::disconnect()
{
    cancelPlatformProbe();
    cancelDevicePreparation();
    if (kind_ == TerminalSessionKind::ssh && didStartConnectionAudit_) {
        if (didAuthenticate_) {
            if (onConnectionCompleted) onConnectionCompleted(std::nullopt);
        } else if (onConnectionCancelled) {
            onConnectionCancelled();
        }
    }
    set(isPasswordPromptActive_, false);
    authenticationDidEnd(false);
    // The child is reached only through the view, so it is terminated before the pointer is
    // cleared.
    if (terminalView_ && terminalView_->process().running()) terminalView_->process().terminate();
    terminalView_.clear();
    // The pane stays (a user's disconnect keeps it open): it must not go on saying it is connected.
    if (state_.stateCase() != SessionState::Case::failed) setState(SessionState::disconnected());
}

// True only for an ssh session whose child has ended while the view is still held. After
// disconnect the view is cleared, so Enter does not reconnect then.
bool TerminalSession::canReconnectOnReturn() const
{
    if (kind_ != TerminalSessionKind::ssh || !terminalView_ || terminalView_->process().running()) return false;
    const auto stateCase = state_.stateCase();
    return stateCase == SessionState::Case::disconnected || stateCase == SessionState::Case::failed;
}

Result<void, TerminalReconnectFailure>
TerminalSession::reconnectInPlace(const std::optional<SSHClientCapabilities>& capabilities,
                                  const std::optional<HostProfile>& policyHost)
{
    if (!canReconnectOnReturn() || !host_ || !username_)
        return fail(TerminalReconnectFailure{TerminalReconnectError::unavailable});
    // Comes before the steps that can fail, so the old attempt's authentication is over even when
    // the retry does not start.
    authenticationDidEnd(false);

    // The stream and the arguments are built in locals first. If either fails, the old arguments,
    // log and state stay as they were and the user can try again.
    auto stream = SSHDiagnosticStream::create(false);
    if (!stream.ok()) return fail(TerminalReconnectFailure{stream.error()});

    HostProfile profile = *host_;
    // Only the algorithm settings are taken from the policy host, and only when it is the same
    // host by ID. The address, port and name stay those this session was opened with, and host_
    // itself is not changed.
    if (policyHost && policyHost->id == host_->id) {
        profile.algorithmMode = policyHost->algorithmMode;
        profile.customAlgorithms = policyHost->customAlgorithms;
    }
    auto built = SSHArgumentBuilder::arguments(profile, *username_, stream.value()->url(), capabilities);
    if (!built.ok()) {
        stream.value()->close();
        return fail(TerminalReconnectFailure{built.error()});
    }

    connectionLogURL_ = stream.value()->url();
    diagnosticStream_ = std::move(stream.value());
    // From here the fields are assigned directly instead of through set, so listeners hear one
    // change after everything is reset and never see a mix of old and new attempt.
    negotiatedProtection_ = SSHNegotiatedProtection{};
    inputAttemptID_ = UUID::random();
    arguments_ = std::move(built.value());
    resetDetectors();
    authenticatingHost_.reset();
    loginPasswordPromptPolicy_.reset();
    didStartConnectionAudit_ = false;
    didAuthenticate_ = false;
    connectionPhase_ = SSHConnectionPhase::preparing;
    connectionEvents_ = {preparingEvent("正在重新建立 SSH 連線。")};
    connectionTechnicalLines_.clear();
    connectionFailure_.reset();
    pendingPasswordData_.reset();
    passwordSaveOfferKind_.reset();
    isPasswordPromptActive_ = false;
    sshQuestion_.reset();
    // Asked again because a password may have been saved or removed since the session was created.
    hasSavedPassword_ = canBindPasswordToProfile() && passwords().containsPassword(host_->id);
    notice_ = std::string(reconnectingNotice);
    publish();

    Ondrel::LocalProcessTerminalView& view = *terminalView_;
    if (auto* terminal = sessionTerminal()) {
        // This clears the old screen, so the notice has to be written after it.
        terminal->prepareForSSHReconnect();
        terminal->showSessionText("\r\n[Corvane] " + std::string(reconnectingNotice) + "\r\n");
    }
    // Same order as in startChild. Going through start instead would schedule another platform
    // probe.
    attach(view);
    view.startProcess(executable_, arguments_, environment_, execName_, currentDirectory_);
    if (view.window() != nullptr) view.setFocus(Qt::OtherFocusReason);
    return {};
}

// --- typing into the pane

bool TerminalSession::canReceiveSnippet() const
{
    // While a password prompt is up, inserted text would land in the password. A serial line never
    // takes snippets, and the view has the last word below.
    if (kind_ == TerminalSessionKind::serial || state_ != SessionState::connected() || isPasswordPromptActive_)
        return false;
    const auto* terminal = sessionTerminal();
    return terminal != nullptr && terminal->canReceiveSnippet();
}

Result<void, CommandSnippetError> TerminalSession::insertSnippet(const CommandSnippet& snippet,
                                                                 const SnippetTargetIdentity& target)
{
    if (!snippet.canInsert()) return fail(CommandSnippetError::unsafeInput);
    auto* terminal = sessionTerminal();
    // The target was picked earlier, so it is checked again now. Each attach draws a new attempt
    // ID, so a snippet chosen before a reconnect is refused instead of going to the new
    // connection.
    if (target.sessionID != id_ || target.attemptID != inputAttemptID_ || !canReceiveSnippet() || terminal == nullptr)
        return fail(CommandSnippetError::unavailableTarget);
    terminal->typeAsUser(byteView(snippet.command));
    if (terminalView_->window() != nullptr) terminalView_->setFocus(Qt::OtherFocusReason);
    return {};
}

bool TerminalSession::insertDroppedFiles(const QList<QUrl>& urls, const LocalTerminalFileDropTarget& target,
                                         SessionTerminal& view)
{
    // Dropped paths name files on this machine, so they make sense only to a local shell.
    if (kind_ != TerminalSessionKind::local || target.sessionID != id_ || target.attemptID != inputAttemptID_)
        return false;
    // The drop must have landed on the view this session holds now, not on one it has since let
    // go.
    if (sessionTerminal() != &view || !canReceiveSnippet()) return false;
    const auto text = LocalTerminalFileDrop::text(urls);
    if (!text) return false;
    view.typeDroppedPathText(*text);
    return true;
}

// --- the remote platform probe

void TerminalSession::startPlatformProbe(Ondrel::LocalProcessTerminalView& terminal, PlatformProbe probe)
{
    // At most one probe counts at a time. It goes through two stages, a delay on the view's clock
    // and then a blocking run on a worker, and one token covers both.
    cancelPlatformProbe();
    const CancellationToken cancellation;
    platformProbeCancellation_ = cancellation;
    if (!probe) {
        probe = [](const HostProfile& probed, const std::string& login, std::chrono::nanoseconds timeout,
                   const CancellationToken& token) { return HostPlatformProbe().detect(probed, login, timeout, token); };
    }
    QPointer<TerminalSession> self = this;
    const HostProfile host = *host_;
    const std::string username = *username_;
    // The view's clock, which tests drive by hand.
    platformProbeDelay_ = terminal.viewClock()->makeTimer(false, [self, host, username, probe, cancellation] {
        if (!self || cancellation.isCancelled()) return;
        QThreadPool::globalInstance()->start([self, host, username, probe, cancellation] {
            const std::optional<HostPlatform> platform = probe(host, username, platformProbeTimeout, cancellation);
            QMetaObject::invokeMethod(
                qApp,
                [self, platform, cancellation] {
                    if (!self || cancellation.isCancelled()) return;
                    // The probe is over even when it found nothing. Listeners hear only of a
                    // platform that was found.
                    self->platformProbeCancellation_.reset();
                    if (platform) emit self->platformDetected(*platform);
                },
                Qt::QueuedConnection);
        });
    });
    platformProbeDelay_->start(platformProbeDelay);
}

// Both stages are ended: the timer if the probe still waits, the token if it already runs. A
// result that comes back later is dropped.
void TerminalSession::cancelPlatformProbe()
{
    if (platformProbeDelay_) platformProbeDelay_->stop();
    platformProbeDelay_.reset();
    if (platformProbeCancellation_) platformProbeCancellation_->cancel();
    platformProbeCancellation_.reset();
}

// Returns false when the zoom is not this pane's to take: its window is not active, a dialog
// blocks it, or the focus is elsewhere. A true result means the action was taken, even if the size
// was already at its limit.
bool TerminalSession::zoomTerminalFont(TerminalFontZoomAction action)
{
    if (!terminalView_) return false;
    QWidget* window = terminalView_->window();
    if (window == nullptr || !window->isWindow() || QApplication::activeWindow() != window) return false;
    if (QApplication::activeModalWidget() != nullptr) return false;
    // A sheet is a window-modal dialog of the pane's window.
    const auto dialogs = window->findChildren<QDialog*>();
    const bool hasSheet = std::any_of(dialogs.begin(), dialogs.end(), [](const QDialog* dialog) {
        return dialog->isVisible() && dialog->windowModality() != Qt::NonModal;
    });
    if (hasSheet || window->focusWidget() != terminalView_.data()) return false;

    const int size = terminalFontSize_;
    int next = defaultFontSize;
    switch (action) {
    // Sizes end up between 10 and 32. Clamping to 31 before adding one makes 14 become 15 and
    // keeps 32 at 32.
    case TerminalFontZoomAction::increase: next = std::min(std::max(size, 10), 31) + 1; break;
    // Going down, 14 becomes 13, 10 stays 10, and 32 or more becomes 31.
    case TerminalFontZoomAction::decrease: next = size <= 10 ? 10 : (size < 32 ? size - 1 : 31); break;
    case TerminalFontZoomAction::reset: next = defaultFontSize; break;
    }
    set(terminalFontSize_, next);
    return true;
}

} // namespace Kelvary

/*
 * Builds ssh, local-shell and serial sessions and keeps the session list, the tab model, the tab
 * names, the unread marks and the snippet target in step with each other. The kinds of session
 * meet in `open`, which registers the name, lists the session and adds its tab. An ssh session
 * first passes the post-quantum policy, in a coroutine that waits for the capability probe only
 * when the host requires it; a retry takes a similar route but keeps the existing session object.
 * Whatever resumes after such a wait must first check that the manager, and for a retry the
 * session, is still there. State is changed first and announced through `publish` afterwards, so
 * observers read the new values.
 */
#include "Kelvary/Sessions/SessionManager.h"

#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <QCoroFuture>
#include <QString>

#include <algorithm>
#include <utility>

namespace Kelvary {

namespace {

// The log FIFO, the folder or the login name behind a refused argument list, as the manager reports it.
SessionOpenError openError(const SSHArgumentError& error)
{
    // Works only while each reason an argument list can be refused for is also an alternative of
    // `SessionOpenError::reason`; a new one without a counterpart there stops the build here.
    return std::visit([](const auto& reason) { return SessionOpenError{reason}; }, error.reason);
}

std::optional<SSHClientCapabilities> capabilitiesOf(const SSHCapabilityQueryResult& result)
{
    return result.capabilities();
}

} // namespace

std::string SessionOpenError::localizedDescription() const
{
    // The alternatives are tested one by one and `FileError` is what remains. A further
    // alternative needs its own branch above the last line, or `std::get` throws
    // `std::bad_variant_access` for it.
    if (isCancelled()) return "已取消連線。";
    if (const auto* validation = std::get_if<HostValidationError>(&reason)) return validation->localizedDescription();
    if (const auto* policy = std::get_if<SSHPostQuantumError>(&reason)) return Kelvary::localizedDescription(*policy);
    return std::get<FileError>(reason).description();
}

SessionManager::SessionManager(QObject* parent) : SessionManager(Dependencies{}, parent) {}

SessionManager::SessionManager(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(dependencies)
{
}

SessionManager::~SessionManager() = default;

SSHCapabilityService& SessionManager::capabilities() const
{
    // Resolved at each use and not in the constructor, so the shared service is not touched until
    // a probe is needed.
    return dependencies_.capabilities != nullptr ? *dependencies_.capabilities : SSHCapabilityService::shared();
}

KeychainStore& SessionManager::passwords() const
{
    return dependencies_.passwords != nullptr ? *dependencies_.passwords : KeychainStore::shared();
}

// --- publishing

void SessionManager::publish(void (SessionManager::*signal)())
{
    // A directly connected slot runs inside this emit, before the caller's next line, and may call
    // back into the manager. Callers must therefore have stored the new value before they come
    // here.
    emit(this->*signal)();
    emit changed();
}

void SessionManager::republishUnread()
{
    // The index is the working copy and `unreadOutputSessionIDs_` the published one. Callers alter
    // the index first; comparing whole sets here means that a change which leaves the same
    // identifiers unread stays silent.
    if (unreadOutputSessionIDs_ == outputActivityIndex_.unreadSessionIDs) return;
    unreadOutputSessionIDs_ = outputActivityIndex_.unreadSessionIDs;
    publish(&SessionManager::unreadOutputSessionIDsChanged);
}

void SessionManager::setLastError(std::optional<std::string> error)
{
    // The same text twice in a row counts as no change: if a merge fails again with the message
    // still stored, no signal fires until the message has been cleared or replaced.
    if (lastError_ == error) return;
    lastError_ = std::move(error);
    publish(&SessionManager::lastErrorChanged);
}

void SessionManager::reportError(std::string description)
{
    setLastError(std::move(description));
}

void SessionManager::clearLastError()
{
    setLastError(std::nullopt);
}

void SessionManager::setSnippetTarget(std::optional<SnippetTargetIdentity> target)
{
    // Identity covers the session and its input attempt, so capturing the same pane again is
    // silent unless it has begun a new attempt.
    if (snippetTargetSelection_.target == target) return;
    snippetTargetSelection_.target = std::move(target);
    publish(&SessionManager::snippetTargetSelectionChanged);
}

void SessionManager::setConnectionAuditStore(ConnectionAuditRecording* store, QObject* lifetime)
{
    // The `QPointer` turns null when the lifetime object is destroyed, while the raw interface
    // pointer keeps its old value. Read the store through `connectionAuditStore()`, which checks
    // the first before handing out the second.
    connectionAuditStore_ = store;
    connectionAuditStoreLifetime_ = lifetime;
}

ConnectionAuditRecording* SessionManager::connectionAuditStore() const
{
    // A store set without a lifetime object cannot be told apart from a gone one: treat it as unset.
    return connectionAuditStoreLifetime_ ? connectionAuditStore_ : nullptr;
}

// --- reading

std::optional<UUID> SessionManager::selectedSessionID() const
{
    const auto selected = workspaceState_.workspace(workspaceState_.selectedWorkspaceID());
    if (!selected) return std::nullopt;
    return selected->activeSessionID;
}

std::shared_ptr<TerminalSession> SessionManager::session(const std::optional<UUID>& id) const
{
    if (!id) return nullptr;
    // Answers a shared reference, so a caller that keeps the result keeps the session alive even
    // if it leaves the list meanwhile. An absent or unknown identifier gives null.
    const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                    [&](const auto& candidate) { return candidate->id() == *id; });
    return found == sessions_.end() ? nullptr : *found;
}

SessionManager::SessionList SessionManager::sessions(const TerminalWorkspace& workspace) const
{
    SessionList result;
    for (const UUID& id : workspace.sessionIDs) {
        if (auto found = session(id)) result.push_back(std::move(found));
    }
    return result;
}

std::string SessionManager::presentationName(const TerminalSession& session) const
{
    return presentationNameRegistry_.presentationName(session.id(), session.displayName());
}

bool SessionManager::hasUnreadOutput(const TerminalWorkspace& workspace) const
{
    return outputActivityIndex_.containsUnread(workspace.sessionIDs);
}

bool SessionManager::isListed(const TerminalSession& session) const
{
    // Compares addresses and not identifiers: another object carrying the same identifier does not
    // count as listed.
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&](const auto& candidate) { return candidate.get() == &session; });
}

// --- opening

UUID SessionManager::open(std::shared_ptr<TerminalSession> session)
{
    // Identifier and display name are read before the pointer is moved into the list, after which
    // `session` is null. Name, list and tab are all in place before the first signal, so a slot on
    // `sessionsChanged` already finds the new tab.
    const UUID id = session->id();
    presentationNameRegistry_.registerSession(id, session->displayName());
    sessions_.push_back(std::move(session));
    workspaceState_.add(id);
    publish(&SessionManager::sessionsChanged);
    publish(&SessionManager::workspaceStateChanged);
    return id;
}

QCoro::Task<Result<UUID, SessionOpenError>> SessionManager::createSSHSession(HostProfile host, std::string username,
                                                                             SSHSessionOrigin origin,
                                                                             CancellationToken cancellation)
{
    // The arguments are taken by value because the coroutine may be suspended below, long after
    // the caller's own objects are gone.
    if (cancellation.isCancelled()) co_return fail(SessionOpenError{SessionOpenCancelled{}});

    // Stays empty for a host without a post-quantum requirement; the method then goes on to build
    // the session without waiting.
    std::optional<SSHClientCapabilities> probed;
    if (SSHPostQuantumPolicy::requiredAlgorithms(host)) {
        // The frame holds `this` across the wait: only the guard may be trusted once it resumes.
        QPointer<SessionManager> self(this);
        const SSHCapabilityQueryResult answer = co_await capabilities().query(false);
        // `self` is tested first, and no member is touched between the resumption and this line. A
        // manager destroyed during the wait is reported to the caller as a cancellation.
        if (!self || cancellation.isCancelled()) co_return fail(SessionOpenError{SessionOpenCancelled{}});
        probed = capabilitiesOf(answer);
    }

    auto made = makeSSHSession(host, username, origin, probed);
    if (!made.ok()) co_return fail(made.error());
    co_return open(std::move(made.value()));
}

Result<std::shared_ptr<TerminalSession>, SessionOpenError>
SessionManager::makeSSHSession(const HostProfile& host, const std::string& username, SSHSessionOrigin origin,
                               const std::optional<SSHClientCapabilities>& capabilities)
{
    // The steps run from the cheapest refusal to the costliest: login name, algorithms, saved
    // password, and only then the FIFO. The validated name, not the raw argument, goes into the
    // password check, the argument list and the session parameters.
    auto validated = HostProfile::validatedUsername(username);
    if (!validated.ok()) return fail(SessionOpenError{validated.error()});
    // Only to refuse early, before a FIFO exists; the argument builder works the list out again.
    if (auto algorithms = SSHPostQuantumPolicy::runtimeAlgorithms(host, capabilities); !algorithms.ok())
        return fail(SessionOpenError{algorithms.error()});

    // The order of the operands matters: the password store is not asked at all when the origin,
    // host and login do not permit a saved password.
    const bool hasSavedPassword =
        permitsPasswordBinding(origin, host, validated.value()) && passwords().containsPassword(host.id);

    // From here on a FIFO exists, so each failing exit has to close the stream, as the refused
    // argument list does below. On success the stream is moved into the parameters, after its URL
    // has gone into the arguments.
    auto stream = SSHDiagnosticStream::create(false);
    if (!stream.ok()) return fail(SessionOpenError{stream.error()});
    auto arguments = SSHArgumentBuilder::arguments(host, validated.value(), stream.value()->url(), capabilities);
    if (!arguments.ok()) {
        stream.value()->close();
        return fail(openError(arguments.error()));
    }

    TerminalSession::SSHParameters parameters;
    parameters.origin = origin;
    parameters.host = host;
    parameters.username = validated.value();
    parameters.arguments = std::move(arguments.value());
    parameters.environment = SSHEnvironmentBuilder::environment(SSHEnvironmentBuilder::processEnvironment());
    parameters.diagnosticStream = std::move(stream.value());
    parameters.hasSavedPassword = hasSavedPassword;
    // A name of blanks only counts as missing: with the name "  " and the hostname "db1" the title
    // is "db1".
    const std::string name = trimmed(host.name);
    parameters.terminalTitle = name.empty() ? host.hostname : name;

    std::shared_ptr<TerminalSession> session = TerminalSession::ssh(std::move(parameters), &passwords());
    // Connected before the session is returned, and so before `open` can list it or any observer
    // can reach it.
    installConnectionCallbacks(*session, host, username, origin);
    return session;
}

void SessionManager::installConnectionCallbacks(TerminalSession& session, const HostProfile& host,
                                                const std::string& username, SSHSessionOrigin origin)
{
    // The session may outlive the manager in its pane: every callback checks the manager first.
    const QPointer<SessionManager> manager(this);
    // The callbacks capture the identifier and not the session: a shared pointer stored in the
    // session's own callback would keep that session alive forever.
    const UUID sessionID = session.id();
    // Host and username are copied because the references belong to the caller's frame. The copies
    // are those of the opening, so an attempt started by a later retry is recorded with the same
    // host and name, even if the saved host was edited in between.
    session.onConnectionAttemptStarted = [manager, sessionID, host, username] {
        if (!manager) return;
        if (auto* store = manager->connectionAuditStore()) store->begin(sessionID, host, username);
    };
    session.onConnectionSucceeded = [manager, sessionID, hostID = host.id, origin] {
        if (!manager) return;
        // One date for both, so the recency index and the audit record agree to the microsecond.
        const Date now = Date::now();
        if (auto* store = manager->connectionAuditStore()) store->markConnected(sessionID, now);
        // The audit log hears of every origin, the recency hook of saved hosts only. The hook is
        // tested first because calling an empty `std::function` throws.
        if (origin == SSHSessionOrigin::savedHost && manager->onHostConnectionSucceeded)
            manager->onHostConnectionSucceeded(hostID, now);
    };
    session.onConnectionCompleted = [manager, sessionID](std::optional<std::int32_t> exitCode) {
        if (!manager) return;
        if (auto* store = manager->connectionAuditStore()) store->finishCompleted(sessionID, exitCode);
    };
    session.onConnectionFailed = [manager, sessionID](std::optional<std::int32_t> exitCode,
                                                      SSHConnectionFailureKind kind) {
        if (!manager) return;
        // Both the raw value of the kind and its title are handed over, so the record has a stable
        // key as well as a readable text.
        if (auto* store = manager->connectionAuditStore())
            store->finishFailed(sessionID, exitCode, std::string(rawValue(kind)), title(kind));
    };
    session.onConnectionCancelled = [manager, sessionID] {
        if (!manager) return;
        if (auto* store = manager->connectionAuditStore()) store->finishCancelled(sessionID);
    };
}

UUID SessionManager::createLocalSession()
{
    return open(TerminalSession::localShell());
}

Result<UUID, SerialConfigurationError> SessionManager::createSerialSession(const SerialConfiguration& configuration)
{
    // A failed configuration returns before `open`, so no name, list entry or tab has to be
    // undone.
    auto made = TerminalSession::serial(configuration);
    if (!made.ok()) return fail(made.error());
    return open(std::move(made.value()));
}

// --- retrying

std::optional<HostProfile> SessionManager::policyHost(const TerminalSession& session) const
{
    // A temporary session keeps the host it was opened with, and the saved hosts are not asked
    // about it.
    if (session.sshOrigin() == SSHSessionOrigin::temporary) return session.host();
    if (!session.host()) return std::nullopt;
    if (currentHostProfile) {
        // When the hook no longer knows the host, for example because it was deleted, the
        // session's own copy serves as the fallback and the retry can still go ahead.
        if (auto current = currentHostProfile(session.host()->id)) return current;
    }
    return session.host();
}

bool SessionManager::retry(TerminalSession& session)
{
    // Found by identifier, then compared by address. This refuses a session that was already
    // closed, where the lookup gives null, as well as an object that is not the listed one.
    const std::shared_ptr<TerminalSession> listed = this->session(session.id());
    if (listed.get() != &session) {
        setLastError(std::string(retryNotFoundMessage));
        return false;
    }

    const std::optional<HostProfile> host = policyHost(session);
    if (host && SSHPostQuantumPolicy::requiredAlgorithms(*host)) {
        // The insert is test and mark in one step: a second retry finds the identifier present and
        // gets false. `runPostQuantumRetry` takes the mark away again.
        if (!pendingPQRetries_.insert(session.id()).second) return false;
        // `listed` becomes a weak reference on the way in, and the attempt identifier is noted now
        // for comparison after the probe. The answer true only says that the retry is under way; a
        // later failure shows up through `lastError` and the notice in the pane.
        runPostQuantumRetry(QPointer<SessionManager>(this), listed, session.id(), session.inputAttemptID(),
                            &capabilities());
        return true;
    }
    // Without a post-quantum requirement no capabilities are needed, so the reconnect runs at once
    // and its real outcome is returned.
    return completeRetry(session, std::nullopt, host);
}

QCoro::Task<> SessionManager::runPostQuantumRetry(QPointer<SessionManager> manager,
                                                  std::weak_ptr<TerminalSession> weakSession, UUID sessionID,
                                                  UUID attemptID, SSHCapabilityService* service)
{
    // Holds neither the manager nor the session while the probe runs: either may be gone when it answers.
    const SSHCapabilityQueryResult answer = co_await service->query(true);
    // The pending mark was a member of the manager and went with it, so there is nothing to erase.
    if (!manager) co_return;
    const std::shared_ptr<TerminalSession> session = weakSession.lock();
    // The answer is dropped if the session was destroyed, if it was closed but is still held by
    // its pane, or if its input attempt changed during the probe: a retry asked for in attempt A
    // must not restart attempt B. The mark has to go here too, or later post-quantum retries of
    // this session would be refused for good.
    if (!session || !manager->isListed(*session) || session->inputAttemptID() != attemptID) {
        manager->pendingPQRetries_.erase(sessionID);
        co_return;
    }
    // The host is looked up again, so edits made while the probe ran take effect. The mark is
    // erased only afterwards: a slot that calls `retry` during the reconnect is refused while the
    // host still requires post-quantum exchange.
    manager->completeRetry(*session, capabilitiesOf(answer), manager->policyHost(*session));
    manager->pendingPQRetries_.erase(sessionID);
}

bool SessionManager::completeRetry(TerminalSession& session, const std::optional<SSHClientCapabilities>& capabilities,
                                   const std::optional<HostProfile>& policyHost)
{
    // A snippet target is bound to one input attempt, and the reconnect is about to end that one.
    // It is invalidated before the reconnect, and stays so even if the reconnect fails.
    if (snippetTargetSelection_.target && snippetTargetSelection_.target->sessionID == session.id()) {
        snippetTargetSelection_.invalidate(session.id());
        publish(&SessionManager::snippetTargetSelectionChanged);
    }
    auto reconnected = session.reconnectInPlace(capabilities, policyHost);
    if (reconnected.ok()) {
        // A successful reconnect also removes a message left by an earlier failure, whichever
        // action it came from.
        setLastError(std::nullopt);
        return true;
    }
    // The failure is told twice, in the window through `lastError` and in the pane itself, so it
    // remains readable there after the window's message is cleared.
    const std::string description = reconnected.error().localizedDescription();
    setLastError(description);
    session.showNotice(description);
    return false;
}

// --- closing

void SessionManager::close(TerminalSession& session)
{
    // The list may hold the last reference: keep the session alive until the close is done.
    const std::shared_ptr<TerminalSession> keep = this->session(session.id());
    const UUID id = session.id();

    if (snippetTargetSelection_.target && snippetTargetSelection_.target->sessionID == id) {
        snippetTargetSelection_.invalidate(id);
        publish(&SessionManager::snippetTargetSelectionChanged);
    }
    // Runs while the session is still listed, so whatever the disconnect sets off can still find
    // it by its identifier.
    session.disconnect();
    presentationNameRegistry_.remove(id);
    if (outputActivityIndex_.remove(id)) republishUnread();

    // Comparing sizes keeps the close of an already removed session quiet: nothing is erased, so
    // `sessionsChanged` does not fire.
    const auto before = sessions_.size();
    std::erase_if(sessions_, [&](const auto& candidate) { return candidate->id() == id; });
    if (sessions_.size() != before) publish(&SessionManager::sessionsChanged);
    if (workspaceState_.close(id)) publish(&SessionManager::workspaceStateChanged);
    // Closing a pane can bring another tab to the front, whose unread marks must then go.
    markSelectedWorkspaceViewed();
}

bool SessionManager::closeActiveSession(const UUID& workspaceID)
{
    const auto workspace = workspaceState_.workspace(workspaceID);
    if (!workspace) return false;
    // The shared pointer also keeps the session alive for the whole of `close`, which takes it by
    // reference.
    const auto active = session(workspace->activeSessionID);
    if (!active) return false;
    close(*active);
    return true;
}

// --- moving panes

bool SessionManager::mergeWorkspaces(const UUID& sourceWorkspaceID, const UUID& targetWorkspaceID,
                                     TerminalWorkspaceDropPosition position)
{
    // A refusal leaves its message in `lastError` and publishes no tab change. Unlike a successful
    // retry, a successful merge does not clear an earlier message.
    auto merged = workspaceState_.merge(sourceWorkspaceID, targetWorkspaceID, position);
    if (!merged.ok()) {
        setLastError(localizedDescription(merged.error()));
        return false;
    }
    publish(&SessionManager::workspaceStateChanged);
    // The merge may have put a pane with unread output into the selected tab, where it now shows.
    markSelectedWorkspaceViewed();
    return true;
}

bool SessionManager::detachSession(const UUID& sessionID, std::int64_t insertionIndex)
{
    auto detached = workspaceState_.detach(sessionID, insertionIndex);
    if (!detached.ok()) {
        setLastError(localizedDescription(detached.error()));
        return false;
    }
    publish(&SessionManager::workspaceStateChanged);
    // As after a merge, the panes of the tab that is now selected count as seen.
    markSelectedWorkspaceViewed();
    return true;
}

// --- unread output and snippet target

void SessionManager::recordOutputActivity(const UUID& sessionID)
{
    // Runs for every slice of output: the common cases return before anything is copied or published.
    if (unreadOutputSessionIDs_.contains(sessionID)) return;
    // Read by reference, so the search copies no tab. A session without a tab, such as a closed
    // one whose pane still delivers output, is ignored.
    const auto& selected = workspaceState_.selectedWorkspaceID();
    const auto& workspaces = workspaceState_.workspaces();
    const auto holder = std::find_if(workspaces.begin(), workspaces.end(),
                                     [&](const TerminalWorkspace& workspace) { return workspace.contains(sessionID); });
    if (holder == workspaces.end()) return;
    // The whole selected tab counts as visible: output in the unfocused half of a split raises no
    // mark either.
    if (selected && holder->id == *selected) return;
    if (outputActivityIndex_.unreadSessionIDs.insert(sessionID).second) republishUnread();
}

void SessionManager::markSelectedWorkspaceViewed()
{
    const auto selected = workspaceState_.workspace(workspaceState_.selectedWorkspaceID());
    if (!selected) return;
    // Clears the marks of all the tab's panes, not just the focused one, and publishes only if the
    // index reports that something was cleared.
    if (outputActivityIndex_.markViewed(selected->sessionIDs)) republishUnread();
}

void SessionManager::captureSnippetTarget()
{
    // Stays empty when no tab is selected or the pane is serial, and storing the empty value then
    // removes the previous target instead of leaving it pointing at a hidden pane.
    std::optional<SnippetTargetIdentity> candidate;
    const auto selected = session(selectedSessionID());
    if (selected && selected->kind() != TerminalSessionKind::serial)
        candidate = SnippetTargetIdentity{selected->id(), selected->inputAttemptID()};
    setSnippetTarget(std::move(candidate));
}

// --- tab operations

template <typename Operation>
bool SessionManager::changeWorkspaces(Operation&& operation, bool followUp)
{
    // Some operations answer true without a change (selecting the selected tab): observers hear only changes.
    const TerminalWorkspaceCollection before = workspaceState_;
    // False from the model means a refused operation: no signal, no change of marks or target, and
    // false for the caller.
    if (!operation(workspaceState_)) return false;
    if (workspaceState_ != before) publish(&SessionManager::workspaceStateChanged);
    // Runs even when the state stayed equal. Selecting the already selected tab after a reconnect
    // thus captures the pane's new input attempt, although `workspaceStateChanged` stays silent.
    if (followUp) {
        markSelectedWorkspaceViewed();
        captureSnippetTarget();
    }
    return true;
}

bool SessionManager::selectWorkspace(const std::optional<UUID>& id)
{
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.selectWorkspace(id); }, true);
}

bool SessionManager::previewWorkspaceSelection(const std::optional<UUID>& id)
{
    // The same change of the model as `selectWorkspace`, without the follow-up: dragging across
    // tabs neither clears their existing unread marks nor moves the snippet target.
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.selectWorkspace(id); }, false);
}

bool SessionManager::selectWorkspaceAt(std::int64_t index)
{
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.selectWorkspaceAt(index); }, true);
}

bool SessionManager::selectAdjacentWorkspace(std::int64_t offset)
{
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.selectAdjacentWorkspace(offset); },
                            true);
}

QMetaObject::Connection SessionManager::observeChanges(QObject* context, std::function<void()> handler)
{
    // One action can run the handler several times, because each published value is followed by
    // its own `changed`: closing a pane announces the list and the tabs separately. Handlers
    // should cope with being called between those steps.
    return connect(this, &SessionManager::changed, context, std::move(handler));
}

bool SessionManager::activate(const UUID& sessionID)
{
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.activate(sessionID); }, true);
}

bool SessionManager::focusOtherPane(const std::optional<UUID>& workspaceID)
{
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.focusOtherPane(workspaceID); }, true);
}

bool SessionManager::moveWorkspace(const UUID& id, std::int64_t insertionIndex)
{
    // Reordering does not alter which panes are visible, so marks and target can stay as they are.
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.moveWorkspace(id, insertionIndex); },
                            false);
}

bool SessionManager::toggleSplitAxis(const UUID& workspaceID)
{
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.toggleSplitAxis(workspaceID); },
                            false);
}

bool SessionManager::setSplitRatio(double ratio, const UUID& workspaceID)
{
    // A ratio that leaves the model equal to its former state publishes nothing, which keeps
    // repeated calls during a drag quiet.
    return changeWorkspaces([&](TerminalWorkspaceCollection& tabs) { return tabs.setSplitRatio(ratio, workspaceID); },
                            false);
}

void SessionManager::showLibrary()
{
    // Comes before the early return, so a leftover target is dropped even when no tab was
    // selected.
    setSnippetTarget(std::nullopt);
    if (!workspaceState_.selectedWorkspaceID()) return;
    // A tab is known to be selected at this point, so the deselection is published without the
    // before-and-after comparison of `changeWorkspaces`.
    workspaceState_.selectWorkspace(std::nullopt);
    publish(&SessionManager::workspaceStateChanged);
}

} // namespace Kelvary

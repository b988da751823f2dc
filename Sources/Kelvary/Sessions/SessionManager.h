#pragma once

// The one owner of the application's terminal sessions and of the main window's tabs. It builds ssh,
// local-shell and serial sessions and opens each in a new selected tab, ties an ssh session's connection
// events to the connection audit log and to the host store's connection recency, re-opens ended ssh sessions
// in place, closes sessions, and keeps the tab names, the marks of unseen output and the pane a snippet
// would be typed into. A host that requires a post-quantum key exchange is checked against the local ssh
// before anything of its connection exists. Lives on the GUI thread; each published value has its own
// signal, which fires only when that value really changed, and `changed` follows every one of them.

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Hosts/HostValidationError.h"
#include "Kelvary/Models/SSH/SSHSessionOrigin.h"
#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialConfigurationError.h"
#include "Kelvary/Models/Snippets/SnippetTargetSelection.h"
#include "Kelvary/Models/Workspace/TerminalSessionPresentation.h"
#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Audit/ConnectionAuditRecording.h"
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"
#include "Kelvary/Sessions/QuickActionSessionManager.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Sessions/TerminalSessionManaging.h"
#include "Kelvary/Sessions/WorkspaceDragSessionManager.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace Kelvary {

class KeychainStore;
class SSHCapabilityService;

// The opening of a connection was given up because its caller cancelled it.
struct SessionOpenCancelled {
    friend bool operator==(const SessionOpenCancelled&, const SessionOpenCancelled&) = default;
};

// Why no ssh session was opened: cancelled, the login name or host was refused, the local ssh cannot meet
// the host's post-quantum requirement, or the log FIFO or the known-hosts folder could not be made.
struct SessionOpenError {
    std::variant<SessionOpenCancelled, HostValidationError, SSHPostQuantumError, FileError> reason;

    bool isCancelled() const { return std::holds_alternative<SessionOpenCancelled>(reason); }
    // The text the main window shows.
    std::string localizedDescription() const;
};

class SessionManager : public QObject,
                       public TerminalSessionManaging,
                       public QuickActionSessionManager,
                       public WorkspaceDragSessionManager {
    Q_OBJECT

public:
    using SessionList = std::vector<std::shared_ptr<TerminalSession>>;

    static constexpr std::string_view retryNotFoundMessage = "找不到可以重新連線的 SSH 工作階段。";

    struct Dependencies {
        // Asked what the local ssh supports; the process-wide probe when absent. Must outlive the manager.
        SSHCapabilityService* capabilities = nullptr;
        // Where ssh sessions look up and save host passwords; the process-wide store when absent.
        KeychainStore* passwords = nullptr;
    };

    explicit SessionManager(QObject* parent = nullptr);
    explicit SessionManager(Dependencies dependencies, QObject* parent = nullptr);
    ~SessionManager() override;
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // --- published
    // Every open session, in creation order. A pane host may keep its session alive past its close.
    const SessionList& sessions() const override { return sessions_; }
    const TerminalWorkspaceCollection& workspaceState() const override { return workspaceState_; }
    const SnippetTargetSelection& snippetTargetSelection() const { return snippetTargetSelection_; }
    const std::unordered_set<UUID>& unreadOutputSessionIDs() const { return unreadOutputSessionIDs_; }
    // The last failure of a retry, a merge or a detach; the main window shows it and clears it.
    const std::optional<std::string>& lastError() const { return lastError_; }
    void clearLastError();
    // A failure the main window met while opening a session for the manager, shown by the same alert.
    void reportError(std::string description);

    // --- not published; the tab strip reads them
    const TerminalSessionPresentationNameRegistry& presentationNameRegistry() const override { return presentationNameRegistry_; }
    const TerminalOutputActivityIndex& outputActivityIndex() const { return outputActivityIndex_; }

    // --- hooks, set by the main window
    // Records connection recency in the host store; called once per login of a saved-host session.
    std::function<void(const UUID& hostID, Date date)> onHostConnectionSucceeded;
    // The saved host in its current form, for a retry with the settings edited since the session began.
    std::function<std::optional<HostProfile>(const UUID& hostID)> currentHostProfile;

    // The connection audit log, held weakly: audit calls are skipped while it is unset or gone. The store is
    // a QObject, and that object's life decides whether the store is still there.
    template <typename Store>
        requires std::derived_from<Store, QObject> && std::derived_from<Store, ConnectionAuditRecording>
    void setConnectionAuditStore(Store* store)
    {
        setConnectionAuditStore(static_cast<ConnectionAuditRecording*>(store), static_cast<QObject*>(store));
    }
    // `lifetime` is the object whose destruction ends the store; both absent unsets it.
    void setConnectionAuditStore(ConnectionAuditRecording* store, QObject* lifetime);
    ConnectionAuditRecording* connectionAuditStore() const;

    // --- reading
    // The focused pane's session of the selected tab; none while a library page shows.
    std::optional<UUID> selectedSessionID() const;
    std::shared_ptr<TerminalSession> session(const std::optional<UUID>& id) const override;
    // The workspace's sessions in pane order; identifiers without a session are skipped.
    SessionList sessions(const TerminalWorkspace& workspace) const;
    // The tab name: the display name, numbered while other sessions share it.
    std::string presentationName(const TerminalSession& session) const override;
    bool hasUnreadOutput(const TerminalWorkspace& workspace) const;
    // A post-quantum retry of the session is waiting for the capability probe.
    bool isPostQuantumRetryPending(const UUID& sessionID) const { return pendingPQRetries_.contains(sessionID); }

    // --- opening
    // Opens an ssh session in a new selected tab and answers its identifier. Probes the local ssh only for a
    // host that requires post-quantum key exchange. Nothing is registered, listed or shown on a failure, and
    // a failure before the log FIFO leaves no file behind. Cancellation is looked at before and after the probe.
    QCoro::Task<Result<UUID, SessionOpenError>> createSSHSession(HostProfile host, std::string username,
                                                                 SSHSessionOrigin origin,
                                                                 CancellationToken cancellation = {});
    UUID createLocalSession();
    // The sheet's connect action: validates the device and configures the line, then opens the tab.
    Result<UUID, SerialConfigurationError> createSerialSession(const SerialConfiguration& configuration);

    // --- life
    // Re-opens an ended ssh session in its pane with the host's current settings. True when the reconnect
    // started, or when a post-quantum retry was scheduled behind a fresh probe; a second retry of the same
    // session while that probe runs is refused.
    bool retry(TerminalSession& session) override;
    // Ends the session and forgets it: its snippet target, name, unread mark, list entry and pane.
    void close(TerminalSession& session) override;
    // Closes the focused session of a tab; false for an unknown tab or session.
    bool closeActiveSession(const UUID& workspaceID);
    bool mergeWorkspaces(const UUID& sourceWorkspaceID, const UUID& targetWorkspaceID,
                         TerminalWorkspaceDropPosition position) override;
    bool detachSession(const UUID& sessionID, std::int64_t insertionIndex) override;

    // --- unread output and snippet target
    // A pane received output; cheap and silent when its tab shows or it is already unread.
    void recordOutputActivity(const UUID& sessionID) override;
    void markSelectedWorkspaceViewed() override;
    // The selected pane (never a serial one) and its current input attempt become the snippet target.
    void captureSnippetTarget() override;
    // `handler` runs after every published change until the connection is cut or `context` goes.
    QMetaObject::Connection observeChanges(QObject* context, std::function<void()> handler) override;

    // --- the main window's tab operations; a selection or focus change marks the tab viewed and
    // re-captures the snippet target, a reorder or a split change does neither
    bool selectWorkspace(const std::optional<UUID>& id) override;
    // The preview while a tab is dragged: the selection only. The drag's end restores the selection it began
    // with through `selectWorkspace`.
    bool previewWorkspaceSelection(const std::optional<UUID>& id) override;
    bool selectWorkspaceAt(std::int64_t index);
    bool selectAdjacentWorkspace(std::int64_t offset);
    bool activate(const UUID& sessionID) override;
    bool focusOtherPane(const std::optional<UUID>& workspaceID);
    bool moveWorkspace(const UUID& id, std::int64_t insertionIndex) override;
    bool toggleSplitAxis(const UUID& workspaceID) override;
    bool setSplitRatio(double ratio, const UUID& workspaceID) override;
    // A library page shows: no snippet target, no selected tab.
    void showLibrary();

signals:
    void sessionsChanged();
    void workspaceStateChanged();
    void snippetTargetSelectionChanged();
    void unreadOutputSessionIDsChanged();
    void lastErrorChanged();
    void changed();

private:
    Result<std::shared_ptr<TerminalSession>, SessionOpenError>
    makeSSHSession(const HostProfile& host, const std::string& username, SSHSessionOrigin origin,
                   const std::optional<SSHClientCapabilities>& capabilities);
    void installConnectionCallbacks(TerminalSession& session, const HostProfile& host, const std::string& username,
                                    SSHSessionOrigin origin);
    UUID open(std::shared_ptr<TerminalSession> session);
    bool completeRetry(TerminalSession& session, const std::optional<SSHClientCapabilities>& capabilities,
                       const std::optional<HostProfile>& policyHost);
    std::optional<HostProfile> policyHost(const TerminalSession& session) const;
    bool isListed(const TerminalSession& session) const;
    static QCoro::Task<> runPostQuantumRetry(QPointer<SessionManager> manager, std::weak_ptr<TerminalSession> session,
                                             UUID sessionID, UUID attemptID, SSHCapabilityService* capabilities);
    SSHCapabilityService& capabilities() const;
    KeychainStore& passwords() const;

    // Runs a change of the tab model and publishes it when it reports one.
    template <typename Operation>
    bool changeWorkspaces(Operation&& operation, bool followUp);
    void republishUnread();
    void setLastError(std::optional<std::string> error);
    void setSnippetTarget(std::optional<SnippetTargetIdentity> target);
    void publish(void (SessionManager::*signal)());

    SessionList sessions_;
    TerminalWorkspaceCollection workspaceState_;
    SnippetTargetSelection snippetTargetSelection_;
    std::unordered_set<UUID> unreadOutputSessionIDs_;
    std::optional<std::string> lastError_;
    TerminalSessionPresentationNameRegistry presentationNameRegistry_;
    TerminalOutputActivityIndex outputActivityIndex_;
    ConnectionAuditRecording* connectionAuditStore_ = nullptr;
    QPointer<QObject> connectionAuditStoreLifetime_;
    std::unordered_set<UUID> pendingPQRetries_;

    const Dependencies dependencies_;
};

} // namespace Kelvary

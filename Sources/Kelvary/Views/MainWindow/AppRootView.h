#pragma once

// What the main window's life and the user's local edits mean for automatic sync. Attached to the main window
// (a child object, no widget of its own), it wires the sync coordinator once (its account context, preparation,
// session recovery and the four passes) and turns events into sync requests: the window's first show, the
// application becoming active (which also starts the periodic requests) or resigning, the computer waking, and
// changes of hosts, groups, saved passwords, snippets, bookmarks, connection-log sync data, the sync switch, the
// account and the vault. Its start-up work warms up the local secret vault on the keychain worker, restores the
// cloud session and then asks for the launch round. It also puts up the recent-overwrite question, and the sync
// activation sheet over the window when an activation taken up at a start (or the start itself) has a recovery
// key for the user to save.
//
// Whether sync is wired is the coordinator's own record (its context is set); nothing is ever installed twice.
// Value hooks fire only when a value really changed, and only once the operation that changed it has
// finished (a request prepares the stores again, which must not happen inside their own change); host and
// group edits are the exception: they are judged at once, while it can still be told whether the host sync
// is writing them itself. GUI thread only; the stores must outlive the window.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

#include "Kelvary/Models/Cloud/CloudAccountState.h"
#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"
#include "Kelvary/Models/Sync/Vault/LocalVaultEnvelopeDocument.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncPassDependencies.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"

class QWidget;

namespace Kelvary {

class AutomaticConnectionAuditSyncStore;
class AutomaticMetadataSyncStore;
class AutomaticSyncCoordinator;
class CloudAccountStore;
class CommandSnippetStore;
class ConnectionAuditStore;
class DesktopSessionEvents;
class HostStore;
class LocalSecretVaultStore;
class RecentOverwriteConfirmation;
class SFTPBookmarkStore;
class SyncSettingsStore;
class UnifiedSyncActivationView;

// The ten stores the root view wires, all the application's.
struct AppRootViewStores {
    HostStore& hostStore;
    ConnectionAuditStore& connectionAuditStore;
    SyncSettingsStore& syncSettingsStore;
    CloudAccountStore& cloudAccountStore;
    VaultSetupStore& vaultSetupStore;
    AutomaticMetadataSyncStore& automaticMetadataSyncStore;
    AutomaticConnectionAuditSyncStore& automaticConnectionAuditSyncStore;
    AutomaticSyncCoordinator& automaticSyncCoordinator;
    CommandSnippetStore& snippetStore;
    SFTPBookmarkStore& bookmarkStore;
};

// What the root view talks to besides the stores. Each left empty is the application's own, except the
// session events: without them no wake is seen.
class UnifiedSyncSetupStore;

struct AppRootViewEnvironment {
    // The vault whose root key the start-up warms up, on the keychain worker.
    LocalSecretVaultStore* vault = nullptr;
    // The saved passwords, whose changes are local edits.
    KeychainStore* passwords = nullptr;
    DesktopSessionEvents* sessionEvents = nullptr;
    // What the snippet and bookmark passes talk to besides their stores.
    AutomaticSyncPassDependencies passes;
    // Goes on with an activation that the application ended in the middle of, once the account is known.
    UnifiedSyncSetupStore* unifiedSyncSetup = nullptr;
};

class AppRootView : public QObject {
    Q_OBJECT

public:
    static constexpr const char* signedOutScopeSubject = "signed-out";
    static constexpr const char* recencyFailure = "Corvane host connection recency reconciliation failed: %s";

    using Stores = AppRootViewStores;
    using Environment = AppRootViewEnvironment;

    // Becomes a child of `window`, whose first show wires sync (if becoming active has not) and starts the
    // start-up work.
    AppRootView(QWidget& window, Stores stores, Environment environment = {});
    ~AppRootView() override;

    // The account partition of the signed-in account, or of "signed-out" when nobody is signed in: the owner
    // digest of the identifier.
    static std::string scope(const CloudAccountStore& accountStore);

    // The recent-overwrite question.
    RecentOverwriteConfirmation& recentOverwriteConfirmation() const { return *confirmation_; }
    // The activation sheet put up for a recovery key, while it is up.
    UnifiedSyncActivationView* recoveryKeySheet() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A vault state as far as a change matters here: its case and what it shows, never a recovery key.
    struct VaultStateSeen {
        std::size_t kind = 0;
        std::string message;
        std::optional<LocalVaultSummary> summary;
        friend bool operator==(const VaultStateSeen&, const VaultStateSeen&) = default;
    };
    static VaultStateSeen seen(const VaultSetupState& state);

    // The values whose hooks run once the change that moved them has finished.
    struct Values {
        std::int64_t bookmarkRevision = 0;
        std::int64_t snippetRevision = 0;
        std::uint64_t auditRevision = 0;
        bool syncEnabled = false;
        CloudAccountState account;
        VaultStateSeen vault;
        VaultCloudEnvelopeState cloudEnvelope;
    };
    Values current() const;

    void attachHooks();
    void appeared();
    QCoro::Task<void> startUp();
    void becameActive();
    void resignedActive();
    void hostsChanged();
    void groupsChanged();
    void valueMayHaveChanged();
    void followValues();
    void syncSwitchChanged();
    void accountChanged();
    // An activation this computer began for the signed-in account and did not see through goes on; with none,
    // a recovery key still kept unconfirmed is shown.
    void resumeInterruptedSetup();
    void presentRecoveryKey();

    void configureSync();
    void reconcileHostRecency();
    void request(AutomaticSyncTrigger trigger);

    QWidget& window_;
    Stores stores_;
    Environment environment_;
    RecentOverwriteConfirmation* confirmation_ = nullptr;
    QPointer<UnifiedSyncActivationView> recoveryKeySheet_;
    bool appeared_ = false;
    KeychainStore::ObserverToken passwordObserver_ = 0;
    // As the hooks last saw them.
    Values seen_;
    bool recordsChanged_ = false;
    bool followQueued_ = false;
};

} // namespace Kelvary

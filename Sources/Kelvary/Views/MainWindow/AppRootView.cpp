/*
 * Turns window events, application state and store signals into triggers for the automatic sync
 * coordinator, which calls back through the closures that configureSync() installs. Triggers go
 * out through request(). Host and group edits are judged inside their own signal; the other
 * followed stores only queue a comparison, one event-loop turn later, of the current values with
 * the snapshot in seen_. Beside this runs the start-up coroutine, which checks after each
 * suspension that the view still exists.
 */
#include "Kelvary/Views/MainWindow/AppRootView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <coroutine>
#include <utility>
#include <variant>

#include "Kelvary/Models/Bookmarks/SFTPBookmarkSync.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticBookmarkSync.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSnippetSync.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Views/MainWindow/RecentOverwriteConfirmation.h"
#include "Kelvary/Views/Settings/UnifiedSyncActivationView.h"

namespace Kelvary {

namespace {

using Trigger = AutomaticSyncTrigger;

bool applicationIsActive()
{
    // A plain QCoreApplication has no activation state to ask for, so such a process counts as
    // inactive.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Awaits the vault's warm-up, which runs on the keychain worker (a locked keyring may keep it waiting on its
// unlock prompt there as long as the user likes) and reports back queued on the GUI thread. The application
// object outlives every waiter, so the waiter is always resumed; a failure has been logged by the vault.
class VaultWarmUp {
public:
    explicit VaultWarmUp(LocalSecretVaultStore& vault) : vault_(vault) {}

    // Even a vault that is already warm goes through warmUp() and its callback; there is no
    // shortcut.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The outcome is dropped, so the waiter goes on after a failed warm-up just as after a
        // good one.
        vault_.warmUp(QCoreApplication::instance(), [handle](LocalSecretVaultStore::Outcome<void>) { handle.resume(); });
    }
    void await_resume() const noexcept {}

private:
    LocalSecretVaultStore& vault_;
};

std::optional<FirebaseAccount> signedInAccount(const CloudAccountStore& accountStore)
{
    // The result is a copy, so the account a caller holds stays the same if the store's state is
    // replaced meanwhile.
    if (!accountStore.state().isSignedIn()) return std::nullopt;
    return accountStore.state().account;
}

// At the start of every sync request: the snippet and bookmark libraries on the signed-in account's partition
// (on none without an account or a cloud project), the vault on the account, and the two stores that keep the
// switch in step with the account.
void prepare(const AppRootView::Stores& stores)
{
    CloudAccountStore& accountStore = stores.cloudAccountStore;
    const std::optional<FirebaseAccount> account = signedInAccount(accountStore);
    // A scope is made of project and uid together, so an account without a cloud configuration
    // takes the other branch and leaves both libraries unbound.
    if (account && accountStore.configuration()) {
        const std::string project = accountStore.configuration()->firebaseProjectID;
        stores.snippetStore.bindScope(SnippetSyncPolicy::scope(project, account->uid));
        stores.bookmarkStore.bindScope(BookmarkSyncPolicy::scope(project, account->uid), false);
    } else {
        stores.snippetStore.bindScope(std::nullopt);
        // A session that may still come back keeps its bookmarks shown meanwhile.
        stores.bookmarkStore.bindScope(std::nullopt, accountStore.lastRestoreFailedTransiently());
    }
    // Gets the account itself, even when a missing project has just left the two libraries without
    // a scope.
    stores.vaultSetupStore.prepareForAutomaticSync(account);
    stores.automaticMetadataSyncStore.updateAvailability(stores.syncSettingsStore, accountStore);
    stores.automaticConnectionAuditSyncStore.updateAvailability(stores.syncSettingsStore, accountStore);
}

QCoro::Task<void> recoverSession(SyncSettingsStore& settings, CloudAccountStore& accountStore)
{
    // The setting is read here once more, although the can-recover hook asks it too: it may be
    // switched off between the two calls. The references live on in the suspended coroutine, so
    // both stores must outlast the task.
    if (!settings.sessionRecoveryEnabled()) co_return;
    auto restoring = accountStore.restoreIfPossible(true);
    co_await restoring;
}

} // namespace

AppRootView::AppRootView(QWidget& window, Stores stores, Environment environment)
    : QObject(&window), window_(window), stores_(stores), environment_(std::move(environment))
{
    confirmation_ = new RecentOverwriteConfirmation(window_, stores_.automaticMetadataSyncStore,
                                                    stores_.automaticSyncCoordinator, this);
    // Taken before the hooks are attached, so the first comparison finds only what changed after
    // construction and not the state the window started with.
    seen_ = current();
    attachHooks();
    // A window already on screen may send no further Show event for the filter to catch, so its
    // first appearance is queued instead. The flag is asked again inside the call, in case a Show
    // came first.
    if (window_.isVisible()) {
        QMetaObject::invokeMethod(this, [this] {
            if (!appeared_) appeared();
        }, Qt::QueuedConnection);
    }
}

AppRootView::~AppRootView()
{
    // Has to resolve to the same keychain store as in attachHooks(), because the token means
    // something only to the store that issued it.
    KeychainStore& passwords = environment_.passwords ? *environment_.passwords : KeychainStore::shared();
    passwords.removePasswordDidChangeObserver(passwordObserver_);
}

std::string AppRootView::scope(const CloudAccountStore& accountStore)
{
    const CloudAccountState& state = accountStore.state();
    // Both cases go through the digest, so the signed-out partition has the same form as an
    // account's.
    return MetadataSyncBaselineStore::ownerDigest(state.isSignedIn() ? state.account.uid
                                                                     : std::string(signedOutScopeSubject));
}

// Reduces a state to its index plus whichever of the two fields its case has. The requires tests
// are settled at compile time for each alternative: a new case with a message or summary is picked
// up without a change here, while a case with other fields counts by its index alone, so a change
// inside those fields goes unnoticed.
AppRootView::VaultStateSeen AppRootView::seen(const VaultSetupState& state)
{
    VaultStateSeen result;
    result.kind = state.index();
    std::visit(
        [&result](const auto& value) {
            if constexpr (requires { value.message; }) result.message = value.message;
            if constexpr (requires { value.summary; }) result.summary = value.summary;
        },
        state);
    return result;
}

void AppRootView::attachHooks()
{
    // The signal connections below use this object as context and end with it. The password
    // observer is a plain callback that Qt does not cut, which is why its token is kept for the
    // destructor.
    window_.installEventFilter(this);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                becameActive();
            else
                resignedActive();
        });
    }
    if (environment_.sessionEvents != nullptr)
        connect(environment_.sessionEvents, &DesktopSessionEvents::woke, this, [this] { request(Trigger::wake); });

    connect(&stores_.hostStore, &HostStore::hostsChanged, this, &AppRootView::hostsChanged);
    connect(&stores_.hostStore, &HostStore::groupsChanged, this, &AppRootView::groupsChanged);
    // Announced on whatever thread changed the password; the request waits for the GUI thread.
    KeychainStore& passwords = environment_.passwords ? *environment_.passwords : KeychainStore::shared();
    QPointer<QObject> guard(this);
    passwordObserver_ = passwords.addPasswordDidChangeObserver([guard, this](const UUID&) {
        handBackToGuiThread(guard, [this] { request(Trigger::localChange); });
    });
    // The signals only say that something may have moved; followValues() finds out what, so one
    // lambda serves them all.
    const auto follow = [this] { valueMayHaveChanged(); };
    connect(&stores_.bookmarkStore, &SFTPBookmarkStore::changeRevisionChanged, this, follow);
    connect(&stores_.snippetStore, &CommandSnippetStore::changeRevisionChanged, this, follow);
    connect(&stores_.connectionAuditStore, &ConnectionAuditStore::synchronizationRevisionChanged, this, follow);
    connect(&stores_.connectionAuditStore, &ConnectionAuditStore::recordsChanged, this, [this] {
        // The snapshot holds no copy or revision of the records, so this flag carries the change
        // over to the next followValues().
        recordsChanged_ = true;
        valueMayHaveChanged();
    });
    connect(&stores_.syncSettingsStore, &SyncSettingsStore::metadataSyncEnabledChanged, this, follow);
    connect(&stores_.cloudAccountStore, &CloudAccountStore::stateChanged, this, follow);
    connect(&stores_.vaultSetupStore, &VaultSetupStore::stateChanged, this, follow);
    connect(&stores_.vaultSetupStore, &VaultSetupStore::cloudEnvelopeStateChanged, this, follow);
    if (environment_.unifiedSyncSetup != nullptr) {
        connect(environment_.unifiedSyncSetup, &UnifiedSyncSetupStore::recoveryKeyAwaitsConfirmation, this,
                &AppRootView::presentRecoveryKey);
    }
}

// Values are copied out of the stores, so that an older snapshot can still be compared after the
// stores have moved on.
AppRootView::Values AppRootView::current() const
{
    return Values{stores_.bookmarkStore.changeRevision(),
                  stores_.snippetStore.changeRevision(),
                  stores_.connectionAuditStore.synchronizationRevision(),
                  stores_.syncSettingsStore.metadataSyncEnabled(),
                  stores_.cloudAccountStore.state(),
                  seen(stores_.vaultSetupStore.state()),
                  stores_.vaultSetupStore.cloudEnvelopeState()};
}

void AppRootView::valueMayHaveChanged()
{
    // Collapses a burst of signals into one comparison. If three bookmark edits in one turn take
    // the revision from 4 to 7, the first queues the call, the other two return here, and
    // followValues() sees 4 against 7 and asks for one localChange.
    if (followQueued_) return;
    followQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the hooks run, so that a signal raised by a hook queues another turn and
        // is not swallowed.
        followQueued_ = false;
        followValues();
    }, Qt::QueuedConnection);
}

// Each hook runs for a value that differs from the one it last saw; what a hook itself changes is followed on
// the next turn.
void AppRootView::followValues()
{
    const Values now = current();
    // The new snapshot is stored before any hook runs: syncSwitchChanged() reads the new switch
    // from seen_, and what the hooks change is later measured against this state.
    const Values before = std::exchange(seen_, now);
    // The test is for a difference, not for growth, so a revision that went down counts as well.
    // Each value asks on its own: bookmarks and snippets changed in the same turn make two
    // requests.
    if (now.bookmarkRevision != before.bookmarkRevision) request(Trigger::localChange);
    if (now.snippetRevision != before.snippetRevision) request(Trigger::localChange);
    if (now.auditRevision != before.auditRevision) request(Trigger::localChange);
    if (std::exchange(recordsChanged_, false)) reconcileHostRecency();
    if (now.syncEnabled != before.syncEnabled) syncSwitchChanged();
    if (now.account != before.account) accountChanged();
    // The vault store signals every assignment; only a different state counts.
    if (now.vault != before.vault) request(Trigger::availability);
    if (now.cloudEnvelope != before.cloudEnvelope) request(Trigger::availability);
}

bool AppRootView::eventFilter(QObject* watched, QEvent* event)
{
    // Only the first show counts; hiding and showing the window again does nothing here. The event
    // is merely observed and still reaches the window.
    if (watched == &window_ && event->type() == QEvent::Show && !appeared_) appeared();
    return QObject::eventFilter(watched, event);
}

void AppRootView::appeared()
{
    // Set before the work, so the call queued by the constructor finds it done if a Show event was
    // faster.
    appeared_ = true;
    configureSync();
    reconcileHostRecency();
    request(Trigger::foreground);
    // A QCoro task starts at once and goes on after its handle is dropped, so this runs up to the
    // first suspension now and the rest later.
    startUp();
}

QCoro::Task<void> AppRootView::startUp()
{
    // The window may close while the coroutine is suspended and take this object with it. Members
    // may be touched after a co_await only once this pointer has been asked.
    QPointer<AppRootView> self(this);
    configureSync();
    stores_.automaticSyncCoordinator.setActive(applicationIsActive());

    VaultWarmUp warmingUp(environment_.vault ? *environment_.vault : LocalSecretVaultStore::shared());
    co_await warmingUp;
    if (!self) co_return;

    auto restoring = stores_.cloudAccountStore.restoreIfPossible(false);
    co_await restoring;
    if (!self) co_return;

    // The restore may just have changed the account. Availability is brought up to date here, so
    // the launch request does not depend on the queued followValues() having run.
    stores_.automaticMetadataSyncStore.updateAvailability(stores_.syncSettingsStore, stores_.cloudAccountStore);
    request(Trigger::launch);
    resumeInterruptedSetup();
}

void AppRootView::resumeInterruptedSetup()
{
    // Reached at the end of start-up and after each account change, so a restore that signs the
    // user in can lead here twice for the same account.
    UnifiedSyncSetupStore* setup = environment_.unifiedSyncSetup;
    if (setup == nullptr) return;
    setup->resumeInterruptedActivation(&stores_.hostStore, &stores_.syncSettingsStore, &stores_.cloudAccountStore,
                                       &stores_.vaultSetupStore);
    // A resumption shows its own key when it ends.
    if (!setup->isResuming()) setup->showUnconfirmedRecoveryKey(&stores_.syncSettingsStore, &stores_.cloudAccountStore);
}

UnifiedSyncActivationView* AppRootView::recoveryKeySheet() const
{
    return recoveryKeySheet_;
}

void AppRootView::presentRecoveryKey()
{
    UnifiedSyncSetupStore* setup = environment_.unifiedSyncSetup;
    // One sheet follows the store; it shows the key already.
    if (setup == nullptr || recoveryKeySheet_) return;
    auto* sheet = new UnifiedSyncActivationView(*setup,
                                                UnifiedSyncActivationView::Stores{stores_.hostStore,
                                                                                  stores_.syncSettingsStore,
                                                                                  stores_.cloudAccountStore,
                                                                                  stores_.vaultSetupStore},
                                                &window_);
    // Closing deletes the sheet, which empties the guarded pointer and lets a later recovery key
    // open a new one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    recoveryKeySheet_ = sheet;
    sheet->open();
}

void AppRootView::becameActive()
{
    // Activation can come before the first show, so the wiring is done here too, ahead of
    // setActive(true), which may start requests that need it.
    configureSync();
    reconcileHostRecency();
    stores_.automaticSyncCoordinator.setActive(true);
}

void AppRootView::resignedActive()
{
    // The coordinator ignores a repeated value: resigning while inactive does nothing.
    stores_.automaticSyncCoordinator.setActive(false);
}

void AppRootView::hostsChanged()
{
    // Comes before the check below, so hosts written by the sync pass also get their recency from
    // the local connection records.
    reconcileHostRecency();
    // The pass's own writes of the cloud's changes are no local edit.
    if (stores_.automaticMetadataSyncStore.isApplyingRemoteChanges()) return;
    request(Trigger::localChange);
}

void AppRootView::groupsChanged()
{
    // Groups carry no recency to merge, so only the question of who wrote them is left.
    if (stores_.automaticMetadataSyncStore.isApplyingRemoteChanges()) return;
    request(Trigger::localChange);
}

void AppRootView::syncSwitchChanged()
{
    // Reads the new value, which followValues() stored before calling. Switching on asks for an
    // availability round; switching off first lets the metadata store take note and then asks for
    // a foreground round.
    if (seen_.syncEnabled) {
        request(Trigger::availability);
        return;
    }
    stores_.automaticMetadataSyncStore.updateAvailability(stores_.syncSettingsStore, stores_.cloudAccountStore);
    request(Trigger::foreground);
}

void AppRootView::accountChanged()
{
    // Done at once, not left to the preparation of the round requested next.
    stores_.automaticMetadataSyncStore.updateAvailability(stores_.syncSettingsStore, stores_.cloudAccountStore);
    request(Trigger::availability);
    resumeInterruptedSetup();
}

void AppRootView::configureSync()
{
    AutomaticSyncCoordinator& coordinator = stores_.automaticSyncCoordinator;
    // The context provider doubles as the mark that wiring is done. A view attached later to the
    // same coordinator therefore changes nothing, and its own stores and pass dependencies go
    // unused.
    if (coordinator.hasContextProvider()) return;

    // The hooks hold the stores, never this view: the coordinator outlives the window.
    const Stores stores = stores_;
    // Copying the stores copies references, so the closures see live state; the pass dependencies
    // are copied by value and stay as they were at wiring time.
    const AutomaticSyncPassDependencies passes = environment_.passes;
    // Partition and switch are read anew at each call, so a change of account shows in the next
    // context without rewiring.
    coordinator.setContextProvider([stores] {
        return AutomaticSyncCoordinator::Context{scope(stores.cloudAccountStore),
                                                 stores.syncSettingsStore.metadataSyncEnabled()};
    });
    coordinator.setPrepare([stores] { prepare(stores); });
    // The preparation may have begun a keyring read of the vault; the passes go by the state it gives.
    coordinator.setPrerequisites(
        [stores](CancellationToken cancellation) { return stores.vaultSetupStore.untilStateKnown(std::move(cancellation)); });
    // What the passes check before they start besides the switch: the account and whether the vault may seal.
    coordinator.setAvailabilityProbe([stores] {
        // Joins both conditions into one text that differs as soon as either does: uid "a" with a
        // ready vault gives "a", a newline and "ready", and losing readiness changes the second
        // line. Signed out, the first line is empty.
        const CloudAccountState& state = stores.cloudAccountStore.state();
        return (state.isSignedIn() ? state.account.uid : std::string()) + "\n"
            + (stores.vaultSetupStore.isReadyForSync() ? "ready" : "not ready");
    });
    coordinator.setCanRecoverSession([stores] {
        // A session is fetched back only if the user allows it and the last restore failed for a
        // passing reason; an ordinary signed-out state does not qualify.
        return stores.syncSettingsStore.sessionRecoveryEnabled()
            && stores.cloudAccountStore.lastRestoreFailedTransiently();
    });
    coordinator.setRecoverSession([stores] { return recoverSession(stores.syncSettingsStore, stores.cloudAccountStore); });
    coordinator.setMetadataPass([stores](SyncRoundContext round) {
        return stores.automaticMetadataSyncStore.synchronize(std::move(round), stores.hostStore,
                                                             stores.syncSettingsStore, stores.cloudAccountStore,
                                                             stores.vaultSetupStore);
    });
    coordinator.setLogsPass([stores](SyncRoundContext round) {
        return stores.automaticConnectionAuditSyncStore.synchronize(std::move(round), stores.connectionAuditStore,
                                                                    stores.syncSettingsStore,
                                                                    stores.cloudAccountStore, stores.vaultSetupStore);
    });
    coordinator.setSnippetsPass([stores, passes](SyncRoundContext round) {
        return AutomaticSnippetSync::synchronize(std::move(round), stores.snippetStore, stores.syncSettingsStore,
                                                 stores.cloudAccountStore, stores.vaultSetupStore, passes);
    });
    coordinator.setBookmarksPass([stores, passes](SyncRoundContext round) {
        return AutomaticBookmarkSync::synchronize(std::move(round), stores.bookmarkStore, stores.syncSettingsStore,
                                                  stores.cloudAccountStore, stores.vaultSetupStore, passes);
    });
    // Recorded once per wiring, since later calls return at the top.
    coordinator.diagnosticsJournal().record(SyncDiagnosticsJournal::Component::lifecycle,
                                            SyncDiagnosticsJournal::Event::preparing);
}

void AppRootView::reconcileHostRecency()
{
    // Brings the hosts' last-connection times in line with the audit records. A failure is only
    // logged and does not hold up the sync request that follows at some of the callers.
    auto merged = stores_.hostStore.mergeConnectionRecency(stores_.connectionAuditStore.records());
    // The format takes exactly one string argument, so a change to recencyFailure must keep its
    // single %s.
    if (!merged) qWarning(recencyFailure, merged.error().localizedDescription().c_str());
}

void AppRootView::request(AutomaticSyncTrigger trigger)
{
    stores_.automaticSyncCoordinator.request(trigger);
}

} // namespace Kelvary

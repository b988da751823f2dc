/*
 * Finds out whether the cloud already holds a vault, opens and closes the longer flows, and looks
 * up or releases a recovery key still waiting for confirmation. A piece of work is a coroutine
 * known by the cancellation token in its slot, and after an await it looks at the store and the
 * slot again before it touches a member, so that reset or replaced work publishes nothing. A flow
 * fills its run in beginFlow and ends in endFlow. At an end the slot is emptied before the new
 * state is signalled, which lets a listener start the next piece of work at once.
 */
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupFlowRun.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"

namespace Kelvary {

namespace {

UnifiedSyncSetupDependencies withSession(HTTPClient* session)
{
    UnifiedSyncSetupDependencies dependencies;
    dependencies.session = session;
    return dependencies;
}

// Takes the recovery key out of a state that carries one.
std::optional<SecretBytes> takeRecoveryKey(UnifiedSyncSetupState& state)
{
    // The choice is made at compile time for each alternative: those with a recoveryKey member
    // give it up, the others yield none. The exchange matters, because a plain move would leave
    // the optional engaged and the state would still seem to carry a key.
    return std::visit(
        [](auto& held) -> std::optional<SecretBytes> {
            if constexpr (requires { held.recoveryKey; }) {
                return std::exchange(held.recoveryKey, std::nullopt);
            } else {
                return std::nullopt;
            }
        },
        state);
}

} // namespace

UnifiedSyncSetupStore::UnifiedSyncSetupStore(HTTPClient* session, QObject* parent)
    : UnifiedSyncSetupStore(withSession(session), parent)
{
}

UnifiedSyncSetupStore::UnifiedSyncSetupStore(UnifiedSyncSetupDependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies))
{
}

HTTPClient& UnifiedSyncSetupStore::session() const
{
    // The fallback is chosen at each call, so a null client given to either constructor ends up as
    // the shared one.
    return dependencies_.session != nullptr ? *dependencies_.session : HTTPClient::shared();
}

VaultMasterKeyStore& UnifiedSyncSetupStore::keys() const
{
    return dependencies_.keys != nullptr ? *dependencies_.keys : VaultMasterKeyStore::shared();
}

SerialWorker& UnifiedSyncSetupStore::worker() const
{
    return dependencies_.keychainWorker != nullptr ? *dependencies_.keychainWorker : keychainWorker();
}

std::string UnifiedSyncSetupStore::syncFolder() const
{
    return dependencies_.syncFolder.empty() ? AppPaths::pathInRoot(AppPaths::syncFolderName) : dependencies_.syncFolder;
}

std::string UnifiedSyncSetupStore::deviceIdentityFile() const
{
    return dependencies_.deviceIdentityFile.empty() ? AppPaths::syncDeviceIdentityFile()
                                                    : dependencies_.deviceIdentityFile;
}

PasswordSyncService UnifiedSyncSetupStore::passwordSync() const
{
    // A new service is built at each call from a copy of the given environment.
    // passwordBaselines() picks by the same condition, which keeps the service and the baselines
    // on the same folder.
    return dependencies_.passwordSync ? PasswordSyncService(*dependencies_.passwordSync) : PasswordSyncService::standard();
}

PasswordSyncBaselineStore UnifiedSyncSetupStore::passwordBaselines() const
{
    return dependencies_.passwordSync ? dependencies_.passwordSync->baselineStore : PasswordSyncBaselineStore::standard();
}

SyncDiagnosticsJournal& UnifiedSyncSetupStore::journal() const
{
    return dependencies_.journal != nullptr ? *dependencies_.journal : SyncDiagnosticsJournal::shared();
}

Date UnifiedSyncSetupStore::now() const
{
    return dependencies_.now ? dependencies_.now() : Date::now();
}

UnifiedSyncSetupStore::Clock UnifiedSyncSetupStore::flowClock() const
{
    // Hands out the clock itself rather than one reading, for static steps that take a Clock by
    // value and have no store to ask.
    return dependencies_.now ? dependencies_.now : Clock(Date::now);
}

UnifiedSyncSetupStore::~UnifiedSyncSetupStore()
{
    // Cancelling reaches the coroutines through their own copies of the token. They also hold the
    // store weakly, so one that resumes later ends without touching it.
    if (preparationTask_) preparationTask_->cancel();
    if (activationTask_) activationTask_->cancel();
    if (recoveryKeyLookup_) recoveryKeyLookup_->cancel();
}

void UnifiedSyncSetupStore::setState(UnifiedSyncSetupState state)
{
    // The signal goes out even when the new state equals the old one. Fields that belong to a
    // state must be set before this call, since directly connected listeners run inside the emit.
    state_ = std::move(state);
    emit stateChanged();
}

bool UnifiedSyncSetupStore::isCurrentPreparation(const CancellationToken& task) const
{
    // An empty slot means the check has ended or was reset; a different token means a newer check
    // took the slot. Either way the caller may no longer publish.
    return !task.isCancelled() && preparationTask_ && *preparationTask_ == task;
}

void UnifiedSyncSetupStore::prepare(CloudAccountStore* accountStore)
{
    if (preparationTask_ || activationTask_) return;
    setState(UnifiedSyncSetupStates::Checking{});
    const CancellationToken task;
    // The slot must be filled before the coroutine is called: it runs at once up to its first
    // suspension, and a signed-out failure found there is published only if the slot already holds
    // this token.
    preparationTask_ = task;
    runCloudCheck(QPointer<CloudAccountStore>(accountStore), task);
}

void UnifiedSyncSetupStore::confirmRecoveryKeySaved()
{
    // The key taken out is wiped as it goes.
    if (!takeRecoveryKey(state_)) return;
    // The state was changed in place, keeping its alternative and losing only its key, so setState
    // is not involved and the signal is sent by hand.
    emit stateChanged();
    const std::string owner = std::exchange(recoveryKeyOwner_, std::string());
    // With no owner noted there is no keyring entry to name, and wiping the key in the state is
    // all there is to do.
    if (owner.empty()) return;
    // In order with the keyring work of the flows: a later look for a kept key finds none.
    runThenHandBack(worker(), this, [owner, keys = &keys()] { return VaultSetupService::forgetRecoveryKey(owner, *keys); },
                    [this](Result<void, VaultError> forgotten) {
                        // Still kept, the key is shown again at a later start; nothing is lost.
                        if (!forgotten) {
                            // The failure goes to the journal only; the state has already dropped
                            // the key and stays as it is.
                            journal().record(SyncDiagnosticsJournal::Component::persistence,
                                             SyncDiagnosticsJournal::Event::failed, std::nullopt, std::nullopt,
                                             std::nullopt, syncErrorReport(forgotten.error()));
                        }
                    });
}

void UnifiedSyncSetupStore::publishWithRecoveryKey(UnifiedSyncSetupState state, const std::string& ownerUID)
{
    // Looked up before the state is moved away below.
    const bool carriesKey = std::visit(
        [](const auto& held) {
            if constexpr (requires { held.recoveryKey; }) {
                return held.recoveryKey.has_value();
            } else {
                return false;
            }
        },
        state);
    // Set before the state is signalled, so that a listener confirming at once finds the owner. A
    // state without a key clears the owner of an earlier one.
    recoveryKeyOwner_ = carriesKey ? ownerUID : std::string();
    setState(std::move(state));
}

void UnifiedSyncSetupStore::showUnconfirmedRecoveryKey(SyncSettingsStore* settings, CloudAccountStore* accountStore)
{
    if (activationTask_ || preparationTask_ || recoveryKeyLookup_) return;
    // An end state, a question or a failure on show is not overwritten by a key from an earlier
    // run.
    if (!std::holds_alternative<UnifiedSyncSetupStates::Idle>(state_)) return;
    if (settings == nullptr || accountStore == nullptr || !settings->metadataSyncEnabled()) return;
    const CloudAccountState& account = accountStore->state();
    if (!account.isSignedIn()) return;
    const CancellationToken task;
    recoveryKeyLookup_ = task;
    // The uid is passed by value, as the account store may change or go while the lookup waits.
    lookForRecoveryKey(account.account.uid, task);
}

QCoro::Task<void> UnifiedSyncSetupStore::lookForRecoveryKey(std::string ownerUID, CancellationToken task)
{
    QPointer<UnifiedSyncSetupStore> self(this);
    using Found = Result<std::optional<SecretBytes>, VaultError>;
    // The work captures copies and the key store's address, not this store, because it may still
    // run on the worker after the store is gone. It has three outcomes: an error, an empty
    // optional when no key is kept, or the key.
    auto looking = onKeychainWorker(worker(), [owner = ownerUID, envelopes = VaultEnvelopeStore{syncFolder()},
                                               keys = &keys()]() -> Found {
        auto local = envelopes.load(owner);
        if (!local) return fail(local.error());
        // Without a local envelope there is no vault here to which a kept key could belong, so the
        // keyring is not asked.
        if (!*local) return std::optional<SecretBytes>();
        return VaultSetupService::unconfirmedRecoveryKey(owner, **local, *keys);
    });
    const std::shared_ptr<Found> found = co_await looking;
    // The weak pointer is tested first, since the other tests read members. A lookup that was
    // reset leaves the slot alone, because it may already belong to a newer one.
    if (!self || task.isCancelled() || !recoveryKeyLookup_ || !(*recoveryKeyLookup_ == task)) co_return;
    recoveryKeyLookup_.reset();
    if (!*found) {
        // A failed lookup is not shown to the user; the state stays as it was.
        journal().record(SyncDiagnosticsJournal::Component::persistence, SyncDiagnosticsJournal::Event::failed,
                         std::nullopt, std::nullopt, std::nullopt, syncErrorReport(found->error()));
        co_return;
    }
    // Anything begun meanwhile has the say.
    if (!**found || activationTask_ || preparationTask_ || !std::holds_alternative<UnifiedSyncSetupStates::Idle>(state_)) {
        // The copy just read is dropped, but nothing here removes the key from the keyring, so a
        // later start can find it again.
        co_return;
    }
    publishWithRecoveryKey(UnifiedSyncSetupStates::Completed{std::move(**found), std::nullopt}, ownerUID);
    emit recoveryKeyAwaitsConfirmation();
}

bool UnifiedSyncSetupStore::isCurrentFlow(const CancellationToken& task) const
{
    return !task.isCancelled() && activationTask_ && *activationTask_ == task;
}

bool UnifiedSyncSetupStore::goesOn(const FlowRun& run)
{
    // The order of the tests counts: the store must be known to exist before its slot can be read.
    return run.store && run.store->isCurrentFlow(run.task) && run.stores.present();
}

QCoro::Task<UnifiedSyncSetupStore::FlowOutcome> UnifiedSyncSetupStore::beginFlow(FlowRun& run)
{
    if (!run.stores.present()) co_return FlowEnd::abandoned;
    CloudAccountStore& accounts = *run.stores.accountStore;
    // Account and configuration are copied before the await, so the whole run works with one
    // account and project even if the account store changes meanwhile.
    const CloudAccountState account = accounts.state();
    const std::optional<CloudConfiguration> configuration = accounts.configuration();
    if (!account.isSignedIn() || !configuration) co_return fail(UnifiedSyncSetupFailure(UnifiedSyncSetupError::signedOut));
    run.account = account.account;
    run.projectID = configuration->firebaseProjectID;
    run.apiRoot = configuration->endpoints.firestoreAPIRoot;

    auto token = co_await accounts.validIDToken();
    // Tested before the token's own error, so a flow reset during the request ends silently
    // instead of reporting a failure. The reference to the account store is not used after the
    // await.
    if (!goesOn(run)) co_return FlowEnd::abandoned;
    if (!token) co_return fail(UnifiedSyncSetupFailure(token.error()));
    run.idToken = std::move(*token);
    co_return FlowEnd::finished;
}

void UnifiedSyncSetupStore::endFlow(FlowRun& run, const FlowOutcome& outcome)
{
    // A flow that was reset must neither publish nor empty the slot, which may hold a newer flow.
    if (!isCurrentFlow(run.task)) return;
    activationTask_.reset();
    const bool resumed = std::exchange(resuming_, false);
    // Still current yet abandoned means that a store the flow was handed has gone. The slot is
    // free again and the state stays as it was, but a notice that a resumption is going on would
    // no longer be true.
    if (outcome && *outcome == FlowEnd::abandoned) {
        if (resumed) resumeNotice_.reset();
        return;
    }
    if (outcome) {
        // The note goes on success, otherwise the next start would take up a finished activation
        // again.
        forgetActivationUnderWay(run);
        if (resumed) resumeNotice_.reset();
        journal().record(SyncDiagnosticsJournal::Component::lifecycle, SyncDiagnosticsJournal::Event::completed);
        std::optional<std::string> notice;
        if (run.otherFirstUploadUnfinished) notice = otherFirstUploadText;
        // Nobody opened the sheet for a resumption: the key it ends with must be put in front of the user.
        const bool keyToShow = resumed && run.recoveryKey.has_value();
        publishWithRecoveryKey(UnifiedSyncSetupStates::Completed{std::move(run.recoveryKey), std::move(notice)},
                               run.account.uid);
        if (keyToShow) emit recoveryKeyAwaitsConfirmation();
        return;
    }
    // What the user must decide about is not taken up again by itself; a failing network or service is.
    const bool resumable = leavesActivationResumable(outcome.error());
    // Without the note the next start does not retry. After a resumable failure it is kept, and
    // the notice below says that another attempt will follow.
    if (!resumable) forgetActivationUnderWay(run);
    if (resumed) {
        resumeNotice_ = std::string(resumable ? resumeRetriesText : resumeStoppedText) + outcome.error().localizedDescription();
    }
    // Turning the switch off cannot fail.
    if (run.stores.settings) (void)run.stores.settings->setMetadataSyncEnabled(false);
    // This failure becomes a question instead of an error: the user may take the cloud's data. A
    // key from a vault created in this run travels along, so that the adoption can end with it.
    if (outcome.error().is(UnifiedSyncSetupError::incompatibleInventory)) {
        journal().record(SyncDiagnosticsJournal::Component::lifecycle, SyncDiagnosticsJournal::Event::blocked);
        publishWithRecoveryKey(UnifiedSyncSetupStates::NeedsCloudAdoption{std::move(run.recoveryKey)}, run.account.uid);
        return;
    }
    journal().record(SyncDiagnosticsJournal::Component::lifecycle, SyncDiagnosticsJournal::Event::failed, std::nullopt,
                     std::nullopt, std::nullopt, syncErrorReport(outcome.error()));
    publishWithRecoveryKey(UnifiedSyncSetupStates::Failed{outcome.error().localizedDescription(), std::move(run.recoveryKey)},
                           run.account.uid);
}

void UnifiedSyncSetupStore::reset()
{
    // Cancelled before the slots are emptied, because afterwards the tokens could no longer be
    // reached from here.
    if (preparationTask_) preparationTask_->cancel();
    if (activationTask_) activationTask_->cancel();
    if (recoveryKeyLookup_) recoveryKeyLookup_->cancel();
    preparationTask_.reset();
    activationTask_.reset();
    recoveryKeyLookup_.reset();
    // Only the memory of the owner goes. The keyring's copy of an unconfirmed key is left, so a
    // reset does not lose it.
    recoveryKeyOwner_.clear();
    preparedRemoteEnvelope_.reset();
    resuming_ = false;
    resumeNotice_.reset();
    // Comes last, so listeners see the slots, the envelope and the notice already cleared.
    setState(UnifiedSyncSetupStates::Idle{});
}

QCoro::Task<void> UnifiedSyncSetupStore::runCloudCheck(QPointer<CloudAccountStore> accountStore, CancellationToken task)
{
    QPointer<UnifiedSyncSetupStore> self(this);
    // Uses members through this, so after an await it may be called only once self has been
    // tested.
    const auto fail = [this, &task](const UnifiedSyncSetupFailure& failure) {
        if (!isCurrentPreparation(task)) return;
        preparationTask_.reset();
        setState(UnifiedSyncSetupStates::Failed{failure.localizedDescription()});
    };
    // Without its account store the check has nothing to ask; it ends, and only gives up its slot.
    const auto abandon = [this, &task] {
        if (isCurrentPreparation(task)) preparationTask_.reset();
    };

    if (!accountStore) {
        abandon();
        co_return;
    }
    const CloudAccountState account = accountStore->state();
    const std::optional<CloudConfiguration> configuration = accountStore->configuration();
    if (!account.isSignedIn() || !configuration) {
        fail(UnifiedSyncSetupError::signedOut);
        co_return;
    }

    auto token = co_await accountStore->validIDToken();
    if (!self || !isCurrentPreparation(task)) co_return;
    // The account store can go while this store lives on, so it needs its own test after the
    // await.
    if (!accountStore) {
        abandon();
        co_return;
    }
    if (!token) {
        fail(token.error());
        co_return;
    }

    // Built from the copied configuration, so the account store is not needed for the rest of the
    // check.
    const FirestoreVaultBackend backend{configuration->firebaseProjectID, &session(),
                                        configuration->endpoints.firestoreAPIRoot};
    auto fetched = co_await backend.fetchEnvelope(account.account.uid, *token, task);
    if (!self || !isCurrentPreparation(task)) co_return;
    if (!fetched) {
        fail(fetched.error());
        co_return;
    }

    preparationTask_.reset();
    // A missing envelope is a successful answer, not an error: the fetch succeeds with an empty
    // optional, and the sheet then asks for a passphrase for a new vault.
    if (*fetched) {
        preparedRemoteEnvelope_ = (*fetched)->document;
        setState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::restore});
    } else {
        // Clears what an earlier check found. If one check read an envelope and the next finds
        // none, the old document must not stay beside mode create.
        preparedRemoteEnvelope_.reset();
        setState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::create});
    }
}

} // namespace Kelvary

/*
 * Derives the vault state of one owner from the local envelope document and the keyring, and moves
 * it on as create, confirm, discard and restore finish. Every state change runs through setState,
 * which stamps the owner and a revision, so late answers can be told from current ones. Create and
 * restore share one operation slot and run on a worker; their results come back to the store and
 * apply only if the owner is still the same. The cloud check keeps its own state and, unless it
 * fails, finds nothing or finds a conflict, ends by deriving the local state again.
 */
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"

#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"

#include <QPointer>

#include <utility>

namespace Kelvary {

namespace {

std::string describe(const FirestoreVaultFailure& failure)
{
    // The first two alternatives are probed; the last is read with std::get, which throws if the
    // variant ever gains a type not handled above it.
    if (const auto* error = std::get_if<FirestoreVaultBackendError>(&failure)) return error->description();
    if (const auto* error = std::get_if<VaultSetupError>(&failure)) return localizedDescription(*error);
    return std::get<URLLoadingError>(failure).description();
}

} // namespace

VaultSetupStore::VaultSetupStore(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies))
{
    // Settled once here because later code calls through keys without a null test; session, by
    // contrast, may stay null and is resolved when a check starts.
    if (dependencies_.keys == nullptr) dependencies_.keys = &VaultMasterKeyStore::shared();
}

LocalVaultSummary VaultSetupStore::summary(const LocalVaultEnvelopeDocument& document)
{
    return LocalVaultSummary{document.createdAt, document.passphraseEnvelope.masterKeyVersion,
                             document.recoveryConfirmedAt.has_value()};
}

VaultError VaultSetupStore::openingFailure(VaultError error, RestoreCredential::Kind kind)
{
    // Only an authentication failure is blamed on what was typed: with kind passphrase it becomes
    // wrongPassphrase, while any other error passes through untouched.
    if (!error.is(VaultCryptoError::Kind::authenticationFailed)) return error;
    return kind == RestoreCredential::Kind::passphrase ? VaultSetupError::wrongPassphrase
                                                       : VaultSetupError::wrongRecoveryKey;
}

// Of the cloud states only conflict blocks: notChecked or failed still lets a Ready vault sync.
bool VaultSetupStore::isReadyForSync() const
{
    // Between a switch of account and the end of its keyring read, the state still describes the account
    // before.
    return std::holds_alternative<VaultSetupStates::Ready>(state_) && stateOwnerUID_ == currentOwnerUID_
        && cloudEnvelopeState_.kind != VaultCloudEnvelopeKind::conflict;
}

void VaultSetupStore::setState(VaultSetupState state)
{
    // The recovery-key text of a state that is left is wiped with it.
    state_ = std::move(state);
    // Owner and revision are updated before the signal, so a directly connected slot that calls
    // isReadyForSync sees them match the new state.
    stateOwnerUID_ = currentOwnerUID_;
    ++stateRevision_;
    emit stateChanged();
}

void VaultSetupStore::setCloudEnvelopeState(VaultCloudEnvelopeState state)
{
    cloudEnvelopeState_ = std::move(state);
    emit cloudEnvelopeStateChanged();
}

void VaultSetupStore::refresh(const std::optional<FirebaseAccount>& account)
{
    // Zero frees the slot at once, but a job already on the worker still runs to its end and may
    // write its envelope or key.
    operation_ = 0;
    const std::optional<std::string> owner = account ? std::optional(account->uid) : std::nullopt;
    // Must compare before the assignment below. The cloud result belongs to the old owner; a
    // refresh for the same owner keeps it.
    if (owner != currentOwnerUID_) setCloudEnvelopeState({VaultCloudEnvelopeKind::notChecked, {}});
    currentOwnerUID_ = owner;
    refreshCurrentOwner();
}

void VaultSetupStore::prepareForAutomaticSync(const std::optional<FirebaseAccount>& account)
{
    const std::optional<std::string> owner = account ? std::optional(account->uid) : std::nullopt;
    // Other states are left alone, so an automatic pass for the same account does not replace a
    // recovery key still on display or a Working message.
    if (owner != currentOwnerUID_ || std::holds_alternative<VaultSetupStates::Failed>(state_)
        || (std::holds_alternative<VaultSetupStates::SignedOut>(state_) && account)) {
        refresh(account);
    }
}

QCoro::Task<void> VaultSetupStore::untilStateKnown(CancellationToken cancellation)
{
    QPointer<VaultSetupStore> self(this);
    // Checked again after each wake, since a newer derivation may have started meanwhile. The
    // guarded pointer comes first because the store can be destroyed during the wait, and
    // deriving_ is then gone.
    while (self && deriving_ && !cancellation.isCancelled()) {
        auto waking = stateKnown_.wait(cancellation);
        co_await waking;
    }
}

void VaultSetupStore::setDeriving(bool deriving)
{
    deriving_ = deriving;
    // The flag is stored before waking, so a waiter that rereads it finds false and leaves its
    // loop.
    if (!deriving) stateKnown_.wakeAll();
}

void VaultSetupStore::refreshCurrentOwner()
{
    // Outdates any read still out: if that one carries 3 and this call makes it 4, its callback
    // returns without touching anything.
    const std::uint64_t derivation = ++derivation_;
    setDeriving(false);
    if (!currentOwnerUID_) {
        setState(VaultSetupStates::SignedOut{});
        return;
    }
    const std::string owner = *currentOwnerUID_;
    auto found = VaultSetupService::summary(owner, dependencies_.envelopeStore);
    if (!found) {
        setState(VaultSetupStates::Failed{found.error().description()});
        return;
    }
    // The lookup worked but there is no document, so there is no key version to ask the keyring
    // for.
    if (!*found) {
        setState(VaultSetupStates::NotCreated{});
        return;
    }
    const LocalVaultSummary summary = **found;
    // Taken after the last synchronous step. If it is 5 and create then sets Working, the revision
    // becomes 6 and this read's answer no longer overwrites it.
    const std::uint64_t revision = stateRevision_;
    // Raised before the load starts, so the callback's false is the later write.
    setDeriving(true);
    dependencies_.keys->load(owner, summary.keyVersion, this,
                             [this, owner, summary, derivation, revision](VaultMasterKeyStore::LoadOutcome outcome) {
                                 // A newer derivation has taken over meanwhile and waits for its own read.
                                 if (derivation != derivation_) return;
                                 // Sits between the two checks on purpose: earlier, an outdated
                                 // read would wake waiters while the newer one is out; later, a
                                 // dropped result would leave them waiting.
                                 setDeriving(false);
                                 // Another owner has taken over, or an operation begun since (a creation, a
                                 // confirmation) has set a newer state than this read knows of.
                                 if (revision != stateRevision_ || !ownerIs(owner)) return;
                                 if (!outcome) {
                                     setState(VaultSetupStates::Failed{outcome.error().description()});
                                 } else if (!*outcome) {
                                     setState(VaultSetupStates::MissingLocalMasterKey{summary});
                                 } else if (summary.recoveryConfirmed) {
                                     setState(VaultSetupStates::Ready{summary});
                                 } else {
                                     setState(VaultSetupStates::RecoveryConfirmationRequired{summary});
                                 }
                             });
}

void VaultSetupStore::create(SecretBytes passphrase)
{
    // One slot serves create and restore; a call made while it is taken, or with nobody signed in,
    // is ignored without a signal.
    if (operation_ != 0 || !currentOwnerUID_) return;
    const std::string owner = *currentOwnerUID_;
    const std::uint64_t operation = ++nextOperation_;
    // Set before Working is announced, so a slot reacting to the signal already finds
    // isOperationRunning true.
    operation_ = operation;
    setState(VaultSetupStates::Working{creatingMessage});
    VaultEnvelopeStore envelopes = dependencies_.envelopeStore;
    VaultMasterKeyStore* keys = dependencies_.keys;
    // The worker closure captures no `this`, only its own copies and the key store pointer. The
    // passphrase sits behind a shared pointer, so copying the closure copies no secret and the
    // clear reaches the single buffer.
    runThenHandBack(
        keychainWorker(), this,
        [owner, passphrase = std::make_shared<SecretBytes>(std::move(passphrase)), envelopes, keys] {
            auto created = VaultSetupService::create(owner, *passphrase, envelopes, *keys);
            passphrase->clear();
            return created;
        },
        [this, owner, operation](Result<LocalVaultCreation, VaultError> created) {
            // The number differs when refresh freed the slot or a later operation took it; the
            // slot is then left as it is, yet the outcome still counts if the owner is unchanged.
            if (operation_ == operation) operation_ = 0;
            if (!ownerIs(owner)) return;
            if (!created) {
                setState(VaultSetupStates::Failed{created.error().description()});
                return;
            }
            setState(VaultSetupStates::AwaitingRecoveryKey{std::move(created->recoveryKey), summary(created->document)});
        });
}

void VaultSetupStore::discardDisplayedRecoveryKey()
{
    const auto* shown = std::get_if<VaultSetupStates::AwaitingRecoveryKey>(&state_);
    // A key still shown for the account before a switch goes when the new account's state arrives.
    if (shown == nullptr || stateOwnerUID_ != currentOwnerUID_) return;
    // `shown` points into state_. The new state is built from it as the argument, before setState
    // overwrites state_ and destroys the old value.
    setState(VaultSetupStates::RecoveryConfirmationRequired{shown->summary});
}

void VaultSetupStore::confirmRecoveryKeySaved()
{
    if (!currentOwnerUID_) return;
    // Runs on the calling thread and takes no operation slot. The revision raised by setState
    // keeps a keyring read begun earlier from putting RecoveryConfirmationRequired back.
    auto confirmed = VaultSetupService::confirmRecoveryKey(*currentOwnerUID_, dependencies_.envelopeStore);
    if (!confirmed) {
        setState(VaultSetupStates::Failed{confirmed.error().description()});
        return;
    }
    setState(VaultSetupStates::Ready{summary(*confirmed)});
}

void VaultSetupStore::restore(RestoreCredential credential)
{
    if (operation_ != 0 || !currentOwnerUID_) return;
    const std::string owner = *currentOwnerUID_;
    // Loaded before the slot is taken, so both early returns leave the store idle and ready for
    // another attempt.
    auto loaded = dependencies_.envelopeStore.load(owner);
    if (!loaded) {
        setState(VaultSetupStates::Failed{VaultError(loaded.error()).description()});
        return;
    }
    if (!*loaded) {
        setState(VaultSetupStates::Failed{localizedDescription(VaultSetupError::notFound)});
        return;
    }
    const LocalVaultEnvelopeDocument document = **loaded;
    const std::uint64_t operation = ++nextOperation_;
    operation_ = operation;
    setState(VaultSetupStates::Working{restoringMessage});
    VaultEnvelopeStore envelopes = dependencies_.envelopeStore;
    VaultMasterKeyStore* keys = dependencies_.keys;
    runThenHandBack(
        keychainWorker(), this,
        [owner, document, credential = std::make_shared<RestoreCredential>(std::move(credential)), envelopes, keys] {
            // Both paths work on the document loaded above, not on a fresh read, and the final
            // summary is built from that same copy.
            auto restored = credential->kind == RestoreCredential::Kind::passphrase
                ? VaultSetupService::restoreWithPassphrase(document, owner, credential->text, envelopes, *keys)
                : VaultSetupService::restoreWithRecoveryKey(document, owner, credential->text, envelopes, *keys);
            // Cleared after success and failure alike; only `kind` is still needed below.
            credential->text.clear();
            // Only whether it worked goes back; the key stays here and is released now.
            if (restored) return std::optional<std::string>();
            return std::optional(openingFailure(restored.error(), credential->kind).description());
        },
        [this, owner, operation, document](std::optional<std::string> failure) {
            if (operation_ == operation) operation_ = 0;
            if (!ownerIs(owner)) return;
            // The optional is inverted: empty means success, a value is the failure text, shown
            // after the prefix.
            if (failure) {
                setState(VaultSetupStates::Failed{restoreFailurePrefix + *failure});
                return;
            }
            setState(VaultSetupStates::Ready{summary(document)});
        });
}

QCoro::Task<void> VaultSetupStore::checkCloudEnvelope(std::string projectID, std::string idToken)
{
    if (!currentOwnerUID_) co_return;
    const std::string owner = *currentOwnerUID_;
    // A second call during a running check returns at once and leaves the result to the first.
    if (cloudEnvelopeState_.kind == VaultCloudEnvelopeKind::checking
        || cloudEnvelopeState_.kind == VaultCloudEnvelopeKind::uploading) {
        co_return;
    }
    setCloudEnvelopeState({VaultCloudEnvelopeKind::checking, {}});
    HTTPClient* session = dependencies_.session ? dependencies_.session : &HTTPClient::shared();
    const FirestoreVaultBackend backend{std::move(projectID), session, dependencies_.apiRoot};
    QPointer<VaultSetupStore> self(this);
    auto fetched = co_await backend.fetchEnvelope(owner, std::move(idToken));
    // The store may have been destroyed during the request, so `self` is tested before ownerIs
    // reads a member. After a switch of owner, refresh has already reset the cloud state, so
    // nothing is left at checking.
    if (!self || !ownerIs(owner)) co_return;
    if (!fetched) {
        setCloudEnvelopeState({VaultCloudEnvelopeKind::failed, describe(fetched.error())});
        co_return;
    }
    if (!*fetched) {
        setCloudEnvelopeState({VaultCloudEnvelopeKind::notFound, {}});
        co_return;
    }
    const LocalVaultEnvelopeDocument& cloud = (*fetched)->document;
    auto local = dependencies_.envelopeStore.load(owner);
    if (!local) {
        setCloudEnvelopeState({VaultCloudEnvelopeKind::failed, VaultError(local.error()).description()});
        co_return;
    }
    if (!*local) {
        // This computer has no document yet, so the cloud copy is adopted. If the keyring lacks
        // its key, the derivation at the end gives MissingLocalMasterKey, and restore then has a
        // document to open.
        auto saved = dependencies_.envelopeStore.save(cloud);
        if (!saved) {
            setCloudEnvelopeState({VaultCloudEnvelopeKind::failed, VaultError(saved.error()).description()});
            co_return;
        }
    } else if (!(**local == cloud)) {
        // Neither copy is overwritten and the local state stays; the conflict alone makes
        // isReadyForSync false.
        setCloudEnvelopeState({VaultCloudEnvelopeKind::conflict, {}});
        co_return;
    }
    setCloudEnvelopeState({VaultCloudEnvelopeKind::available, {}});
    // Derives again without going through refresh, which would also free the operation slot.
    refreshCurrentOwner();
}

} // namespace Kelvary

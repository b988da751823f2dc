/*
 * Runs the cloud check that decides whether the user's passphrase will create a vault or open an
 * existing one. The state goes from Checking to AwaitingPassphrase or Failed, and reset() returns
 * it to Idle. The check is a coroutine identified by its token in preparationTask_, and after each
 * wait it must prove that the store still exists and the token is still current before it touches
 * anything.
 */
#include "Kelvary/Services/Sync/UnifiedSyncSetupStore.h"

#include "Kelvary/Platform/HTTPClient.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/FirestoreVaultBackend.h"

namespace Kelvary {

UnifiedSyncSetupStore::UnifiedSyncSetupStore(HTTPClient* session, QObject* parent)
    : QObject(parent), session_(session ? session : &HTTPClient::shared())
{
}

UnifiedSyncSetupStore::~UnifiedSyncSetupStore()
{
    if (preparationTask_) preparationTask_->cancel();
    if (activationTask_) activationTask_->cancel();
}

void UnifiedSyncSetupStore::setState(UnifiedSyncSetupState state)
{
    state_ = std::move(state);
    emit stateChanged();
}

bool UnifiedSyncSetupStore::isCurrentPreparation(const CancellationToken& task) const
{
    // A check from before a reset() fails here even if a new one has since filled the slot.
    return !task.isCancelled() && preparationTask_ && *preparationTask_ == task;
}

void UnifiedSyncSetupStore::prepare(CloudAccountStore* accountStore)
{
    if (preparationTask_ || activationTask_) return;
    setState(UnifiedSyncSetupStates::Checking{});
    const CancellationToken task;
    // The slot must be filled before the call below: the coroutine runs at once up to its first
    // wait, and a failure there is published only if its token is current.
    preparationTask_ = task;
    runCloudCheck(QPointer<CloudAccountStore>(accountStore), task);
}

void UnifiedSyncSetupStore::reset()
{
    if (preparationTask_) preparationTask_->cancel();
    if (activationTask_) activationTask_->cancel();
    preparationTask_.reset();
    activationTask_.reset();
    preparedRemoteEnvelope_.reset();
    setState(UnifiedSyncSetupStates::Idle{});
}

QCoro::Task<void> UnifiedSyncSetupStore::runCloudCheck(QPointer<CloudAccountStore> accountStore, CancellationToken task)
{
    QPointer<UnifiedSyncSetupStore> self(this);
    const auto fail = [this, &task](const UnifiedSyncSetupFailure& failure) {
        if (!isCurrentPreparation(task)) return;
        // The slot is emptied before the signal, so a slot reacting to Failed sees isPreparing()
        // as false and can call prepare() again.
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
    // Account and configuration are copied before the first wait, so the later request doesn't
    // depend on the account store still holding them.
    const CloudAccountState account = accountStore->state();
    const std::optional<CloudConfiguration> configuration = accountStore->configuration();
    if (!account.isSignedIn() || !configuration) {
        fail(UnifiedSyncSetupError::signedOut);
        co_return;
    }

    auto token = co_await accountStore->validIDToken();
    // `self` has to be tested first, because isCurrentPreparation reads members of this store.
    if (!self || !isCurrentPreparation(task)) co_return;
    if (!accountStore) {
        abandon();
        co_return;
    }
    if (!token) {
        fail(token.error());
        co_return;
    }

    const FirestoreVaultBackend backend{configuration->firebaseProjectID, session_,
                                        configuration->endpoints.firestoreAPIRoot};
    auto fetched = co_await backend.fetchEnvelope(account.account.uid, *token, task);
    // The account store isn't checked again, since only the copies are used from here on.
    if (!self || !isCurrentPreparation(task)) co_return;
    if (!fetched) {
        fail(fetched.error());
        co_return;
    }

    preparationTask_.reset();
    // The result has two layers: a failed request was handled above, and an empty value here means
    // the account has no envelope, which selects create.
    if (*fetched) {
        // Stored before the state changes, so whoever reacts to the signal already finds the
        // envelope.
        preparedRemoteEnvelope_ = (*fetched)->document;
        setState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::restore});
    } else {
        preparedRemoteEnvelope_.reset();
        setState(UnifiedSyncSetupStates::AwaitingPassphrase{UnifiedSyncSetupMode::create});
    }
}

} // namespace Kelvary

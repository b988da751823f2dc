/*
 * Carries a preview from request to published state and supplies what the other actions share: key
 * loading, injected or default services, change-checked setters and the reset. loadPreview drops
 * the old snapshot, marks itself busy through previewTask_ and queues runPreview, which awaits the
 * key, reads the baseline, awaits the cloud listing and publishes a three-way plan or a plain
 * preview. A run carries the generation it was started in and drops its result once reset has
 * moved generation_ on, while previewContext_ keeps the inputs that later actions compare against.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewStore.h"

#include "Kelvary/Models/Cloud/CloudConfiguration.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/WorkerAwaiter.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewPlanner.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace Kelvary {

// Gives two listings of the same records one comparable order, whatever order the cloud returned
// them in: a listing of B, A is stored as A, B, so verifiedEmptyLocalRestore can compare a fresh
// listing with the shown one by plain inequality.
std::vector<EncryptedSyncRecord> metadataRecordsInIdentifierOrder(std::vector<EncryptedSyncRecord> records)
{
    std::stable_sort(records.begin(), records.end(), [](const EncryptedSyncRecord& lhs, const EncryptedSyncRecord& rhs) {
        return lhs.id.uuidString() < rhs.id.uuidString();
    });
    return records;
}

MetadataSyncPreviewStore::MetadataSyncPreviewStore(QObject* parent) : MetadataSyncPreviewStore(Dependencies{}, parent) {}

MetadataSyncPreviewStore::MetadataSyncPreviewStore(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies))
{
}

FirestoreMetadataBackend MetadataSyncPreviewStore::backend(const std::string& projectID) const
{
    if (dependencies_.backend) return dependencies_.backend(projectID);
    return FirestoreMetadataBackend{projectID, &HTTPClient::shared(), CloudEndpoints{}.firestoreAPIRoot};
}

MetadataSyncBaselineStore MetadataSyncPreviewStore::baselineStore() const
{
    if (dependencies_.syncDirectory.empty()) return MetadataSyncBaselineStore::standard();
    return MetadataSyncBaselineStore{dependencies_.syncDirectory};
}

SyncDeviceIdentityStore MetadataSyncPreviewStore::deviceIdentity() const
{
    if (dependencies_.deviceIdentityFile.empty()) return SyncDeviceIdentityStore{AppPaths::syncDeviceIdentityFile()};
    return SyncDeviceIdentityStore{dependencies_.deviceIdentityFile};
}

Date MetadataSyncPreviewStore::now() const
{
    return dependencies_.now ? dependencies_.now() : Date::now();
}

namespace {

// Folds three outcomes into two: a failed load keeps its own error, a load that succeeded but
// found no key becomes missingMasterKey, and a found key is moved out through both wrappers.
Result<VaultMasterKey, MetadataSyncPanelFailure> keyFrom(VaultMasterKeyStore::LoadOutcome outcome)
{
    if (!outcome) return fail(MetadataSyncPanelFailure(outcome.error()));
    if (!*outcome) return fail(MetadataSyncPanelFailure(MetadataSyncPreviewError::missingMasterKey));
    return std::move(**outcome);
}

} // namespace

QCoro::Task<MetadataSyncPreviewStore::KeyOutcome> MetadataSyncPreviewStore::loadMasterKey(std::string ownerUID) const
{
    // Resolved before the worker starts, so its lambda holds just the key store pointer and the
    // owner and does not touch this object, which may be destroyed meanwhile. An injected key
    // store must outlive the load.
    VaultMasterKeyStore* keys = dependencies_.keys ? dependencies_.keys : &VaultMasterKeyStore::shared();
    // On the worker, so that a locked keyring can ask to be unlocked instead of refusing.
    OnSerialWorker<VaultMasterKeyStore::LoadOutcome> loading(keychainWorker(),
                                                             [keys, ownerUID] { return keys->load(ownerUID, 1); });
    // Moved in: the awaiter's result holds a key, which cannot be copied.
    auto outcome = co_await std::move(loading);
    co_return keyFrom(std::move(outcome));
}

MetadataSyncPreviewStore::KeyOutcome MetadataSyncPreviewStore::loadMasterKeyNow(const std::string& ownerUID) const
{
    VaultMasterKeyStore* keys = dependencies_.keys ? dependencies_.keys : &VaultMasterKeyStore::shared();
    return keyFrom(keys->load(ownerUID, 1));
}

// The comparison includes order: the same hosts in a different sequence count as a change, and
// without a stored context nothing matches.
bool MetadataSyncPreviewStore::contextMatches(const std::string& ownerUID, const std::vector<HostGroup>& groups,
                                              const std::vector<HostProfile>& hosts) const
{
    return previewContext_ && previewContext_->ownerUID == ownerUID && previewContext_->groups == groups
        && previewContext_->hosts == hosts;
}

void MetadataSyncPreviewStore::startLater(std::function<void(MetadataSyncPreviewStore&)> start)
{
    // With `this` as the context object, Qt drops the queued call if the store is destroyed first,
    // so the captured pointer is not used after that.
    QMetaObject::invokeMethod(
        this, [this, start = std::move(start)] { start(*this); }, Qt::QueuedConnection);
}

void MetadataSyncPreviewStore::setState(MetadataSyncPreviewState state)
{
    if (state_ == state) return;
    state_ = std::move(state);
    emit stateChanged();
}

void MetadataSyncPreviewStore::setInitializationState(MetadataSyncInitializationState state)
{
    if (initializationState_ == state) return;
    initializationState_ = std::move(state);
    emit initializationStateChanged();
}

void MetadataSyncPreviewStore::setBaselineState(MetadataSyncBaselineState state)
{
    if (baselineState_ == state) return;
    baselineState_ = std::move(state);
    emit baselineStateChanged();
}

void MetadataSyncPreviewStore::setManualPlan(std::optional<MetadataManualSyncPlan> plan)
{
    if (manualPlan_ == plan) return;
    manualPlan_ = std::move(plan);
    emit manualPlanChanged();
}

void MetadataSyncPreviewStore::setManualSyncState(MetadataManualSyncExecutionState state)
{
    if (manualSyncState_ == state) return;
    manualSyncState_ = std::move(state);
    emit manualSyncStateChanged();
}

void MetadataSyncPreviewStore::setManualDownloadState(MetadataManualDownloadState state)
{
    if (manualDownloadState_ == state) return;
    manualDownloadState_ = std::move(state);
    emit manualDownloadStateChanged();
}

void MetadataSyncPreviewStore::reset()
{
    // A run that is still on its way publishes nothing from here on: its generation is over.
    ++generation_;
    // Clearing the token right after cancelling lets a new run start at once, without waiting for
    // the old one to unwind. An old preview or initialization run cannot clear the new token
    // later, since its finish checks the generation first.
    for (auto* task : {&previewTask_, &initializationTask_, &manualSyncTask_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    previewContext_.reset();
    setState(MetadataSyncPreviewState::idle());
    setInitializationState(MetadataSyncInitializationState::idle());
    setBaselineState(MetadataSyncBaselineState::idle());
    setManualPlan(std::nullopt);
    setManualSyncState(MetadataManualSyncExecutionState::idle());
    setManualDownloadState(MetadataManualDownloadState::idle());
}

void MetadataSyncPreviewStore::loadPreview(std::string projectID, std::string ownerUID, std::string idToken,
                                           std::vector<HostGroup> currentGroups, std::vector<HostProfile> currentHosts,
                                           std::optional<std::string> inventoryWriteRefusal)
{
    if (previewTask_) return;
    // What is shown and what it was computed from go together: neither outlives the other.
    previewContext_.reset();
    setManualPlan(std::nullopt);
    if (inventoryWriteRefusal) {
        setState(MetadataSyncPreviewState::failed(std::move(*inventoryWriteRefusal)));
        return;
    }
    setState(MetadataSyncPreviewState::loading());
    CancellationToken cancellation;
    previewTask_ = cancellation;
    // Taken now and not when the queued run begins: a reset in between must make this run an old
    // one, and reading the generation later would pass it off as current.
    const std::uint64_t generation = generation_;
    CloudCall call{std::move(projectID), std::move(ownerUID), std::move(idToken), std::move(currentGroups),
                   std::move(currentHosts)};
    startLater([call = std::move(call), generation, cancellation](MetadataSyncPreviewStore& store) mutable {
        store.runPreview(std::move(call), generation, cancellation);
    });
}

// The callback that starts this drops the returned task and the coroutine carries on by itself, so
// the store may be destroyed during either co_await. Hence the guarded pointer, tested after both
// before a member is touched.
QCoro::Task<void> MetadataSyncPreviewStore::runPreview(CloudCall call, std::uint64_t generation,
                                                       CancellationToken cancellation)
{
    QPointer<MetadataSyncPreviewStore> self(this);
    // Ends the run: frees previewTask_ so that another preview can load, then publishes the
    // failure, if there is one. A cancelled run goes back to idle instead of showing an error.
    auto finish = [&](std::optional<MetadataSyncPanelFailure> failure) {
        if (!self || !isCurrent(generation)) return;
        previewTask_.reset();
        if (!failure) return;
        setState(failure->isCancellation() ? MetadataSyncPreviewState::idle()
                                           : MetadataSyncPreviewState::failed(failure->localizedDescription()));
    };

    auto key = co_await loadMasterKey(call.ownerUID);
    if (!self) co_return;
    if (!key) co_return finish(key.error());
    if (cancellation.isCancelled()) co_return finish(TaskCancelled{});
    auto baseline = baselineStore().load(call.ownerUID);
    if (!baseline) co_return finish(baseline.error());

    const FirestoreMetadataBackend cloud = backend(call.projectID);
    auto listed = co_await cloud.fetchAll(call.ownerUID, call.idToken, cancellation);
    if (!self) co_return;
    if (!listed) co_return finish(MetadataSyncPanelFailure(listed.error()));
    // Needed here because the success paths below call the setters directly, and those do not look
    // at the generation. No await follows this check.
    if (!isCurrent(generation)) co_return;

    PreviewContext context{call.ownerUID, call.groups, call.hosts, metadataRecordsInIdentifierOrder(*listed), *baseline};
    // The load has two layers: an error was handled above, and an empty optional means there is no
    // baseline yet, which selects the two-way preview further down.
    if (*baseline) {
        auto plan = MetadataManualSyncPlanner::makePlan(call.groups, call.hosts, *listed, **baseline, call.ownerUID,
                                                        *key, now());
        if (!plan) co_return finish(plan.error());
        // Clears the token before the signals go out, so slots reacting to the new plan see
        // isLoadingPreview as false.
        finish(std::nullopt);
        setBaselineState(MetadataSyncBaselineState::ready(MetadataSyncBaselinePlanner::summary(**baseline)));
        setManualPlan(*plan);
        setState(MetadataSyncPreviewState::ready(plan->preview()));
        previewContext_ = std::move(context);
        co_return;
    }
    auto preview = MetadataSyncPreviewPlanner::makePreview(call.groups, call.hosts, *listed, call.ownerUID, *key, now());
    if (!preview) co_return finish(preview.error());
    finish(std::nullopt);
    setState(MetadataSyncPreviewState::ready(std::move(*preview)));
    previewContext_ = std::move(context);
}

} // namespace Kelvary

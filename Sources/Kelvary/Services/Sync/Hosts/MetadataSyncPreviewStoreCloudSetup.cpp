// The panel's actions for a side that is still empty or a baseline that is still missing: filling an empty
// cloud, preparing the restore onto an empty computer, and anchoring a first baseline on the cloud's content.

#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewStore.h"

#include <algorithm>

#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCloudRestorePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncInitialUploadPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewPlanner.h"

#include <QPointer>

#include <set>
#include <utility>

namespace Kelvary {

namespace {

// "已完成 3 筆後停止。" before the reason, once anything was created.
std::string initializationStopMessage(std::int64_t created, const MetadataSyncPanelFailure& failure)
{
    if (created < 1) return failure.localizedDescription();
    return "已完成 " + std::to_string(created) + " 筆後停止。" + failure.localizedDescription();
}

template <typename Value>
std::set<UUID> identifiers(const std::vector<Value>& values)
{
    std::set<UUID> ids;
    for (const Value& value : values) ids.insert(value.id);
    return ids;
}

} // namespace

// Checks everything on the spot and then queues the upload. A call without a ready preview of this
// owner returns silently, as does one made during a running upload; the other refusals publish a
// failed state with their reason. The token is set only after all checks, so a refused call does
// not block the next one.
void MetadataSyncPreviewStore::initializeEmptyCloud(std::string projectID, std::string ownerUID, std::string idToken,
                                                    std::vector<HostGroup> currentGroups,
                                                    std::vector<HostProfile> currentHosts)
{
    if (initializationTask_) return;
    if (state_.kind != MetadataSyncPreviewState::Kind::ready || !previewContext_ || previewContext_->ownerUID != ownerUID) {
        return;
    }
    const std::int64_t total = static_cast<std::int64_t>(currentGroups.size() + currentHosts.size());
    if (total < 1) {
        setInitializationState(MetadataSyncInitializationState::failed(
            localizedDescription(MetadataSyncInitializationError::nothingToUpload)));
        return;
    }
    const MetadataSyncPreview& preview = *state_.preview;
    // For 2 groups and 3 hosts total is 5, and the preview must show 5 uploads and zero for
    // everything else. A single remote tombstone is enough to refuse, even with no live group or
    // host in the cloud.
    const bool emptyCloud = preview.remoteGroupCount == 0 && preview.remoteHostCount == 0
        && preview.remoteTombstoneCount() == 0 && preview.downloadCount() == 0 && preview.conflictCount() == 0
        && preview.unchangedCount() == 0 && preview.uploadCount() == total;
    if (!emptyCloud) {
        setInitializationState(MetadataSyncInitializationState::failed(
            localizedDescription(MetadataSyncInitializationError::previewNotEligible)));
        return;
    }
    // Counts alone miss an edit: a host renamed after the preview still gives the same total, but
    // its value differs from the context's copy.
    if (previewContext_->groups != currentGroups || previewContext_->hosts != currentHosts) {
        setInitializationState(MetadataSyncInitializationState::failed(
            localizedDescription(MetadataSyncInitializationError::previewOutdated)));
        return;
    }
    setInitializationState(MetadataSyncInitializationState::uploading(0, total));
    CancellationToken cancellation;
    initializationTask_ = cancellation;
    const std::uint64_t generation = generation_;
    CloudCall call{std::move(projectID), std::move(ownerUID), std::move(idToken), std::move(currentGroups),
                   std::move(currentHosts)};
    startLater([call = std::move(call), generation, cancellation](MetadataSyncPreviewStore& store) mutable {
        store.runInitialization(std::move(call), generation, cancellation);
    });
}

// Lists the cloud again, creates the records commit by commit, then lists once more and accepts
// the result only if a new preview finds everything unchanged. Nothing is rolled back: records
// created before a stop remain in the cloud, which is why the stop message counts them.
QCoro::Task<void> MetadataSyncPreviewStore::runInitialization(CloudCall call, std::uint64_t generation,
                                                              CancellationToken cancellation)
{
    QPointer<MetadataSyncPreviewStore> self(this);
    std::int64_t created = 0;
    // Captures `created` by reference, so the message carries the count at the moment of the stop:
    // after 3 written records it names 3, and before the first one it gives the reason alone.
    auto finish = [&](std::optional<MetadataSyncPanelFailure> failure) {
        if (!self || !isCurrent(generation)) return;
        initializationTask_.reset();
        if (!failure) return;
        setInitializationState(failure->isCancellation()
                                   ? MetadataSyncInitializationState::idle()
                                   : MetadataSyncInitializationState::failed(initializationStopMessage(created, *failure)));
    };

    auto key = co_await loadMasterKey(call.ownerUID);
    if (!self) co_return;
    if (!key) co_return finish(key.error());
    const FirestoreMetadataBackend cloud = backend(call.projectID);
    auto listed = co_await cloud.fetchAll(call.ownerUID, call.idToken, cancellation);
    if (!self) co_return;
    if (!listed) co_return finish(MetadataSyncPanelFailure(listed.error()));
    // The preview may be old by now, so this listing decides whether the cloud is empty. Should a
    // record with the same identifier appear after it, mustNotExist still keeps the commit from
    // overwriting it.
    if (!listed->empty()) co_return finish(MetadataSyncInitializationError::cloudNoLongerEmpty);
    if (cancellation.isCancelled()) co_return finish(TaskCancelled{});
    auto device = deviceIdentity().loadOrCreate();
    if (!device) co_return finish(device.error());
    auto records = MetadataSyncInitialUploadPlanner::makeRecords(call.groups, call.hosts, call.ownerUID, *key, *device);
    if (!records) co_return finish(records.error());

    // A commit at a time, in order; a creation refused (the cloud is no longer empty) stops the walk right there,
    // so exactly the records before it are in the cloud, as when each was created on its own.
    const std::int64_t count = static_cast<std::int64_t>(records->size());
    FirestoreBatchCommit::Options options;
    options.stopAtFirstRefusal = true;
    // Slices are half-open. If a commit took 4 writes, 10 records would go out as [0, 4), [4, 8)
    // and [8, 10); the min keeps the last slice inside the vector.
    for (std::size_t first = 0; first < records->size(); first += FirestoreBatchCommit::maximumWrites) {
        const std::size_t last = std::min(records->size(), first + FirestoreBatchCommit::maximumWrites);
        std::vector<FirestoreMetadataWrite> writes;
        writes.reserve(last - first);
        for (std::size_t index = first; index < last; ++index) {
            writes.push_back({(*records)[index], FirestorePrecondition::mustNotExist()});
        }
        auto committing = cloud.commitRecords(std::move(writes), call.ownerUID, call.idToken, {}, cancellation, options);
        const FirestoreBatchOutcome outcome = co_await committing;
        if (!self) co_return;
        // Counted before the outcome is judged, because a commit that stopped partway can still
        // report some of its records as written.
        for (const FirestoreBatchOutcome::State state : outcome.states) {
            if (state == FirestoreBatchOutcome::State::written) ++created;
        }
        if (isCurrent(generation)) setInitializationState(MetadataSyncInitializationState::uploading(created, count));
        if (outcome.failure) co_return finish(MetadataSyncPanelFailure(FirestoreMetadataBackend::failure(*outcome.failure)));
        if (!outcome.allWritten()) {
            co_return finish(MetadataSyncPanelFailure(FirestoreMetadataBackendError::documentAlreadyExists()));
        }
        if (cancellation.isCancelled()) co_return finish(TaskCancelled{});
    }

    auto fetched = co_await cloud.fetchAll(call.ownerUID, call.idToken, cancellation);
    if (!self) co_return;
    // Reached only when no commit stopped the walk, so a failure from here on reports the full
    // count: the records were written even if they cannot be verified.
    created = count;
    if (!fetched) co_return finish(MetadataSyncPanelFailure(fetched.error()));
    auto preview = MetadataSyncPreviewPlanner::makePreview(call.groups, call.hosts, *fetched, call.ownerUID, *key, now());
    if (!preview) co_return finish(preview.error());
    const std::int64_t fetchedCount = static_cast<std::int64_t>(fetched->size());
    // With 5 records created, the listing must hold 5 and the preview must call all 5 unchanged.
    // One record added meanwhile by another computer makes fetchedCount 6 and fails the check,
    // although the upload itself went through.
    if (fetchedCount != count || fetchedCount != preview->unchangedCount() || preview->uploadCount() != 0
        || preview->downloadCount() != 0 || preview->conflictCount() != 0) {
        co_return finish(MetadataSyncInitializationError::verificationFailed);
    }
    if (!isCurrent(generation)) co_return;
    setState(MetadataSyncPreviewState::ready(std::move(*preview)));
    previewContext_ = PreviewContext{call.ownerUID, call.groups, call.hosts,
                                     metadataRecordsInIdentifierOrder(std::move(*fetched)), std::nullopt};
    setInitializationState(MetadataSyncInitializationState::finished(fetchedCount));
    finish(std::nullopt);
}

// Uses no task token: the caller awaits it and receives each outcome as the return value. The
// shown preview is checked before the first await. After both awaits the generation is tested
// before the result, so a reset yields planOutdated whatever the key load or the listing returned.
QCoro::Task<Result<MetadataManualDownloadResult, MetadataSyncPanelFailure>> MetadataSyncPreviewStore::verifiedEmptyLocalRestore(
    std::string projectID, std::string ownerUID, std::string idToken, std::vector<HostGroup> currentGroups,
    std::vector<HostProfile> currentHosts)
{
    if (state_.kind != MetadataSyncPreviewState::Kind::ready || !previewContext_ || previewContext_->ownerUID != ownerUID) {
        co_return fail(MetadataSyncPanelFailure(MetadataSyncRestoreError::previewOutdated));
    }
    if (!currentGroups.empty() || !currentHosts.empty() || !previewContext_->groups.empty()
        || !previewContext_->hosts.empty()) {
        co_return fail(MetadataSyncPanelFailure(MetadataSyncRestoreError::localInventoryNotEmpty));
    }
    const MetadataSyncPreview& preview = *state_.preview;
    // Everything in the cloud must be a download: 3 groups and 7 hosts need a downloadCount of 10.
    // A smaller number would mean a record that the restore does not account for.
    if (preview.uploadCount() != 0 || preview.conflictCount() != 0 || preview.unchangedCount() != 0
        || preview.downloadCount() < 1 || preview.downloadCount() != preview.remoteGroupCount + preview.remoteHostCount) {
        co_return fail(MetadataSyncPanelFailure(MetadataSyncRestoreError::previewNotEligible));
    }
    // What the user was shown, kept as it was at this point.
    const std::vector<EncryptedSyncRecord> shownRecords = previewContext_->remoteRecords;
    const std::uint64_t generation = generation_;
    QPointer<MetadataSyncPreviewStore> self(this);

    auto key = co_await loadMasterKey(ownerUID);
    if (!self || !isCurrent(generation)) co_return fail(MetadataSyncPanelFailure(MetadataManualSyncError::planOutdated));
    if (!key) co_return fail(key.error());
    const FirestoreMetadataBackend cloud = backend(projectID);
    auto listed = co_await cloud.fetchAll(ownerUID, idToken);
    if (!self || !isCurrent(generation)) co_return fail(MetadataSyncPanelFailure(MetadataManualSyncError::planOutdated));
    if (!listed) co_return fail(MetadataSyncPanelFailure(listed.error()));
    std::vector<EncryptedSyncRecord> sorted = metadataRecordsInIdentifierOrder(*listed);
    // shownRecords is a copy because loadPreview can clear previewContext_ during the waits above
    // without starting a new generation. Both sides are in identifier order, so a difference here
    // means changed content and not just another listing order.
    if (sorted != shownRecords) co_return fail(MetadataSyncPanelFailure(MetadataSyncRestoreError::previewOutdated));

    auto document = MetadataSyncCloudRestorePlanner::makeInventory(*listed, ownerUID, *key);
    if (!document) co_return fail(MetadataSyncPanelFailure(document.error()));
    auto device = deviceIdentity().loadOrCreate();
    if (!device) co_return fail(MetadataSyncPanelFailure(device.error()));
    // Describes this computer as it will be once the caller has adopted the document. It is only
    // returned, so a restore abandoned after this point leaves no baseline saved.
    auto baseline = MetadataSyncBaselinePlanner::makeBaseline(document->groups, document->hosts, *listed, ownerUID, *key,
                                                              *device, now());
    if (!baseline) co_return fail(MetadataSyncPanelFailure(baseline.error()));
    MetadataManualDownloadResult result;
    result.downloadedCount = static_cast<std::int64_t>(document->groups.size() + document->hosts.size());
    result.document = std::move(*document);
    result.baseline = std::move(*baseline);
    result.remoteRecords = std::move(sorted);
    co_return std::move(result);
}

// Decides from counts alone: with 2 groups and 3 hosts on each side, 1 conflict and 4 unchanged
// add up to 5 and pass, while a single upload or download refuses. Conflicts are allowed because
// the contents may differ; establishRemoteAnchorBaseline compares the identifiers themselves.
bool MetadataSyncPreviewStore::canEstablishRemoteAnchorBaseline() const
{
    if (state_.kind != MetadataSyncPreviewState::Kind::ready) return false;
    if (previewContext_ && previewContext_->baseline) return false;
    const MetadataSyncPreview& preview = *state_.preview;
    const std::int64_t local = preview.localGroupCount + preview.localHostCount;
    const std::int64_t remote = preview.remoteGroupCount + preview.remoteHostCount;
    if (local < 1 || local != remote) return false;
    if (preview.uploadCount() != 0 || preview.downloadCount() != 0 || preview.remoteTombstoneCount() != 0) return false;
    return preview.conflictCount() + preview.unchangedCount() == local;
}

Result<MetadataSyncBaselineSummary, MetadataSyncPanelFailure> MetadataSyncPreviewStore::establishRemoteAnchorBaseline(
    const std::string& ownerUID, const std::vector<HostGroup>& currentGroups, const std::vector<HostProfile>& currentHosts)
{
    // Returns the error without touching baselineState_, unlike the failures below, which go
    // through `failed` and are published as well.
    if (!canEstablishRemoteAnchorBaseline() || !previewContext_ || previewContext_->baseline
        || !contextMatches(ownerUID, currentGroups, currentHosts)) {
        return fail(MetadataSyncPanelFailure(MetadataSyncBaselineError::previewOutdated));
    }
    auto failed = [this](MetadataSyncPanelFailure failure) {
        setBaselineState(MetadataSyncBaselineState::failed(failure.localizedDescription()));
        return fail(std::move(failure));
    };
    const std::vector<EncryptedSyncRecord> records = previewContext_->remoteRecords;
    auto key = loadMasterKeyNow(ownerUID);
    if (!key) return failed(key.error());
    auto cloud = MetadataSyncCloudRestorePlanner::makeInventory(records, ownerUID, *key);
    if (!cloud) return failed(cloud.error());
    // Equal counts do not prove equal members: A and B here against A and C in the cloud are two
    // on each side, and are refused at this point.
    if (identifiers(cloud->groups) != identifiers(currentGroups) || identifiers(cloud->hosts) != identifiers(currentHosts)) {
        return failed(MetadataSyncBaselineError::previewNotEligible);
    }
    auto device = deviceIdentity().loadOrCreate();
    if (!device) return failed(device.error());
    // Anchoring on the cloud's values turns a local difference into a local change. If a host is
    // named "x" here and "y" in the cloud, the baseline holds "y", so only this computer appears
    // to have moved and the host becomes an upload instead of a conflict.
    auto baseline = MetadataSyncBaselinePlanner::makeBaseline(cloud->groups, cloud->hosts, records, ownerUID, *key,
                                                              *device, now());
    if (!baseline) return failed(baseline.error());
    // Tried out before anything is saved: the new baseline is accepted only if the plan made with
    // it has no downloads, no conflicts and as many items as there are local groups and hosts.
    auto plan = MetadataManualSyncPlanner::makePlan(currentGroups, currentHosts, records, *baseline, ownerUID, *key, now());
    if (!plan) return failed(plan.error());
    if (plan->downloadCount() != 0 || plan->conflictCount() != 0
        || plan->items.size() != currentGroups.size() + currentHosts.size()) {
        return failed(MetadataSyncBaselineError::previewNotEligible);
    }
    // Saving comes before publishing, so a failed save changes only the baseline state and leaves
    // the shown preview, plan and context as they were.
    auto saved = baselineStore().save(*baseline, ownerUID);
    if (!saved) return failed(saved.error());
    emit baselineSaved();

    const MetadataSyncBaselineSummary summary = MetadataSyncBaselinePlanner::summary(*baseline);
    setBaselineState(MetadataSyncBaselineState::ready(summary));
    setManualPlan(*plan);
    setState(MetadataSyncPreviewState::ready(plan->preview()));
    // The context now carries the baseline, so canEstablishRemoteAnchorBaseline turns false and
    // the action cannot run twice on one preview.
    previewContext_ = PreviewContext{ownerUID, currentGroups, currentHosts, records, std::move(*baseline)};
    return summary;
}

} // namespace Kelvary

// The panel's verified download: proving that nothing moved since the shown plan and building the merged
// inventory (nothing written), and, once the host store adopted it, checking it holds exactly that inventory
// and saving the baseline that goes with it.

#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewStore.h"

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualDownloadPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"

#include <QPointer>

#include <unordered_set>
#include <utility>

namespace Kelvary {

namespace {

// Equal as sets of values (every field) as hosts.json keeps them, whatever the order: a record another computer
// dated between seconds is held to the second.
template <typename Value>
bool sameValues(const std::vector<Value>& lhs, const std::vector<Value>& rhs)
{
    // Turning both lists into sets drops duplicates as well as order: [A, A, B] equals [B, A].
    // Both sides pass through the same conversion, so a sub-second difference that hosts.json
    // would not keep cannot make equal records look different.
    std::unordered_set<Value> left;
    for (const Value& value : lhs) left.insert(storedInInventory(value));
    std::unordered_set<Value> right;
    for (const Value& value : rhs) right.insert(storedInInventory(value));
    return left == right;
}

} // namespace

// Rebuilds the shown plan from freshly loaded inputs and merges only if the stored baseline, the
// cloud records and the resulting items all equal what was shown. Nothing is saved here; the
// caller gets the merged document, and commitRemoteMerge saves the baseline later.
QCoro::Task<Result<MetadataManualDownloadResult, MetadataSyncPanelFailure>> MetadataSyncPreviewStore::verifiedRemoteMerge(
    std::string projectID, std::string ownerUID, std::string idToken, std::vector<HostGroup> currentGroups,
    std::vector<HostProfile> currentHosts)
{
    using PanelFailure = MetadataSyncPanelFailure;
    // The baseline is tested here because it is dereferenced further down without another check.
    if (!manualPlan_ || !manualPlan_->canApplyRemoteChanges() || !previewContext_ || !previewContext_->baseline
        || !contextMatches(ownerUID, currentGroups, currentHosts)) {
        co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    }
    // Copies, because the members may be replaced while the coroutine is suspended; every later
    // comparison is against what was shown when the download began.
    const MetadataManualSyncPlan shownPlan = *manualPlan_;
    const PreviewContext shown = *previewContext_;
    const std::uint64_t generation = generation_;
    QPointer<MetadataSyncPreviewStore> self(this);
    setManualDownloadState(MetadataManualDownloadState::downloading());

    // Publishes the failure only while the store exists and has not been reset, but hands the
    // error back either way, so the caller always gets an answer.
    auto failed = [&](PanelFailure failure) {
        if (self && isCurrent(generation)) {
            setManualDownloadState(MetadataManualDownloadState::failed(failure.localizedDescription()));
        }
        return fail(std::move(failure));
    };
    // A reset while this waited ends it: the panel it was started from is gone.
    auto outdated = [&] { return !self || !isCurrent(generation); };

    auto key = co_await loadMasterKey(ownerUID);
    // This test has to come right after each wait and before any member is used: once the store is
    // gone, even baselineStore() would touch a destroyed object.
    if (outdated()) co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    if (!key) co_return failed(key.error());
    auto stored = baselineStore().load(ownerUID);
    if (!stored) co_return failed(stored.error());
    // A baseline that is missing or differs from the shown one means the plan was computed from
    // another starting point, so it counts as outdated.
    if (!*stored || !(**stored == *shown.baseline)) co_return failed(MetadataManualSyncError::planOutdated);
    const MetadataSyncBaseline baseline = **stored;

    const FirestoreMetadataBackend cloud = backend(projectID);
    auto listed = co_await cloud.fetchAll(ownerUID, idToken);
    if (outdated()) co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    if (!listed) co_return failed(PanelFailure(listed.error()));
    // The listing is put in identifier order before comparing, so a different listing order alone
    // does not count as a change.
    if (metadataRecordsInIdentifierOrder(*listed) != shown.remoteRecords) {
        co_return failed(MetadataManualSyncError::planOutdated);
    }
    auto plan = MetadataManualSyncPlanner::makePlan(currentGroups, currentHosts, *listed, baseline, ownerUID, *key, now());
    if (!plan) co_return failed(plan.error());
    // Equal inputs are not taken as proof of an equal plan: the items are computed again and must
    // match what the user saw.
    if (plan->items != shownPlan.items || !plan->canApplyRemoteChanges()) {
        co_return failed(MetadataManualSyncError::planOutdated);
    }
    auto result = MetadataManualDownloadPlanner::makeResult(currentGroups, currentHosts, *listed, baseline, *plan,
                                                            ownerUID, *key);
    if (!result) co_return failed(result.error());
    co_return std::move(*result);
}

// Runs after the host store has adopted the merged document. Checks that the current inventory
// equals it, saves the baseline, plans again to prove nothing is left to do, and only then
// replaces the panel's plan and context.
Result<void, MetadataSyncPanelFailure> MetadataSyncPreviewStore::commitRemoteMerge(
    const MetadataManualDownloadResult& result, const std::string& ownerUID, const std::vector<HostGroup>& currentGroups,
    const std::vector<HostProfile>& currentHosts)
{
    auto failed = [this](MetadataSyncPanelFailure failure) {
        setManualDownloadState(MetadataManualDownloadState::failed(failure.localizedDescription()));
        return fail(std::move(failure));
    };
    // Must come before the save: a baseline describing content the inventory does not hold would
    // make later plans misjudge what changed.
    if (!sameValues(currentGroups, result.document.groups) || !sameValues(currentHosts, result.document.hosts)) {
        return failed(MetadataManualSyncError::verificationFailed);
    }
    // The key is loaded before the save so that a key failure leaves the stored baseline
    // untouched.
    auto key = loadMasterKeyNow(ownerUID);
    if (!key) return failed(key.error());
    auto saved = baselineStore().save(result.baseline, ownerUID);
    if (!saved) return failed(saved.error());
    // Sent as soon as the save succeeds, so listeners hear of it even if the check below fails;
    // the saved baseline is not rolled back then.
    emit baselineSaved();
    auto plan = MetadataManualSyncPlanner::makePlan(currentGroups, currentHosts, result.remoteRecords, result.baseline,
                                                    ownerUID, *key, now());
    if (!plan) return failed(plan.error());
    const std::int64_t localCount = static_cast<std::int64_t>(currentGroups.size() + currentHosts.size());
    // Each local item must count as unchanged: with 2 groups and 3 hosts, unchangedCount has to be
    // 5 and the four other counts 0.
    if (plan->uploadCount() != 0 || plan->repairCount() != 0 || plan->downloadCount() != 0 || plan->conflictCount() != 0
        || plan->unchangedCount() != localCount) {
        return failed(MetadataManualSyncError::verificationFailed);
    }
    setBaselineState(MetadataSyncBaselineState::ready(MetadataSyncBaselinePlanner::summary(result.baseline)));
    setManualPlan(*plan);
    setState(MetadataSyncPreviewState::ready(plan->preview()));
    // The new context must match the new plan, since the next upload or download compares the
    // inventory, the cloud and the baseline with it.
    previewContext_ = PreviewContext{ownerUID, currentGroups, currentHosts, result.remoteRecords, result.baseline};
    setManualDownloadState(MetadataManualDownloadState::finished(result.downloadedCount));
    return {};
}

} // namespace Kelvary

// The panel's manual upload of local host and group changes. Each record is written under the cloud state the
// run listed, verified from the server's echo and entered in the working baseline before the next one starts;
// the baseline file follows at most `baselineSaveInterval` behind and is written whenever a run ends, so an
// interrupted run loses only entries the next plan offers again as repairs.

#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewStore.h"

#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace Kelvary {

struct MetadataSyncPreviewStore::UploadRun {
    QPointer<MetadataSyncPreviewStore> self;
    CloudCall call;
    MetadataManualSyncPlan plan;
    PreviewContext context;
    std::uint64_t generation = 0;
    CancellationToken cancellation;
    FirestoreMetadataBackend cloud;
    MetadataSyncBaselineStore baselines;
    std::function<Date()> now;
    std::int64_t total = 0;

    std::optional<VaultMasterKey> key;
    MetadataSyncBaseline working;
    bool unsaved = false;
    Date lastSaved;
    std::map<UUID, EncryptedSyncRecord> remote;
    std::map<UUID, std::string> updateTimes;
    std::map<UUID, HostGroup> groups;
    std::map<UUID, HostProfile> hosts;
    std::vector<MetadataManualSyncItem> work;
    std::int64_t finished = 0;
    std::int64_t uploaded = 0;
    std::int64_t repaired = 0;

    // Whether the store is there and not reset since the run began: only then does the run publish.
    bool publishes() const { return self && self->isCurrent(generation); }
};

namespace {

using Disposition = MetadataManualSyncDisposition;
using PanelFailure = MetadataSyncPanelFailure;

// The largest revision the cloud database can hold: its integers are signed 64-bit.
constexpr std::uint64_t largestCloudRevision = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::string uploadStopMessage(std::int64_t finished, const PanelFailure& failure)
{
    if (finished < 1) return failure.localizedDescription();
    return "已安全完成 " + std::to_string(finished) + " 筆後停止。" + failure.localizedDescription();
}

bool isWork(Disposition disposition)
{
    return disposition == Disposition::uploadCreate || disposition == Disposition::uploadUpdate
        || disposition == Disposition::baselineRepair;
}

// Every group before every host, each kind in identifier-text order.
std::vector<MetadataManualSyncItem> workList(const MetadataManualSyncPlan& plan)
{
    std::vector<MetadataManualSyncItem> work;
    for (const MetadataManualSyncItem& item : plan.items) {
        if (isWork(item.disposition)) work.push_back(item);
    }
    std::stable_sort(work.begin(), work.end(), [](const MetadataManualSyncItem& lhs, const MetadataManualSyncItem& rhs) {
        const bool lhsGroup = lhs.recordType == SyncRecordType::group;
        const bool rhsGroup = rhs.recordType == SyncRecordType::group;
        if (lhsGroup != rhsGroup) return lhsGroup;
        return lhs.id.uuidString() < rhs.id.uuidString();
    });
    return work;
}

std::vector<EncryptedSyncRecord> hostsAndGroups(std::vector<EncryptedSyncRecord> records)
{
    std::erase_if(records, [](const EncryptedSyncRecord& record) {
        return record.recordType != SyncRecordType::group && record.recordType != SyncRecordType::host;
    });
    return records;
}

template <typename Value>
std::map<UUID, Value> byIdentifier(const std::vector<Value>& values)
{
    std::map<UUID, Value> map;
    for (const Value& value : values) map.emplace(value.id, value);
    return map;
}

} // namespace

void MetadataSyncPreviewStore::syncLocalChanges(std::string projectID, std::string ownerUID, std::string idToken,
                                                std::vector<HostGroup> currentGroups, std::vector<HostProfile> currentHosts)
{
    const bool startsFromShownPlan = !manualSyncTask_ && manualPlan_ && previewContext_ && previewContext_->baseline
        && contextMatches(ownerUID, currentGroups, currentHosts);
    if (!startsFromShownPlan) {
        setManualSyncState(MetadataManualSyncExecutionState::failed(
            localizedDescription(MetadataManualSyncError::planOutdated)));
        return;
    }
    const std::int64_t total = manualPlan_->uploadCount() + manualPlan_->repairCount();
    if (total < 1) {
        setManualSyncState(MetadataManualSyncExecutionState::failed(
            localizedDescription(MetadataManualSyncError::nothingToUpload)));
        return;
    }
    setManualSyncState(MetadataManualSyncExecutionState::syncing(0, total));
    CancellationToken cancellation;
    manualSyncTask_ = cancellation;
    const std::uint64_t generation = generation_;
    CloudCall call{std::move(projectID), std::move(ownerUID), std::move(idToken), std::move(currentGroups),
                   std::move(currentHosts)};
    startLater([call = std::move(call), plan = *manualPlan_, context = *previewContext_, generation,
                cancellation](MetadataSyncPreviewStore& store) mutable {
        store.runManualUpload(std::move(call), std::move(plan), std::move(context), generation, cancellation);
    });
}

QCoro::Task<void> MetadataSyncPreviewStore::runManualUpload(CloudCall call, MetadataManualSyncPlan plan,
                                                            PreviewContext context, std::uint64_t generation,
                                                            CancellationToken cancellation)
{
    UploadRun run;
    run.self = this;
    run.total = plan.uploadCount() + plan.repairCount();
    run.cloud = backend(call.projectID);
    run.baselines = baselineStore();
    run.now = dependencies_.now ? dependencies_.now : std::function<Date()>(&Date::now);
    run.call = std::move(call);
    run.plan = std::move(plan);
    run.context = std::move(context);
    run.generation = generation;
    run.cancellation = cancellation;

    auto outcome = co_await uploadItems(run);
    if (outcome) outcome = co_await verifyUpload(run);
    if (!outcome) {
        // Whatever the ending, the entries of every finished record reach the file.
        (void)saveWorkingBaseline(run, true);
        if (run.publishes()) {
            run.self->setManualSyncState(outcome.error().isCancellation()
                                             ? MetadataManualSyncExecutionState::idle()
                                             : MetadataManualSyncExecutionState::failed(
                                                   uploadStopMessage(run.finished, outcome.error())));
        }
    }
    if (run.publishes()) run.self->manualSyncTask_.reset();
}

QCoro::Task<Result<void, MetadataSyncPanelFailure>> MetadataSyncPreviewStore::uploadItems(UploadRun& run)
{
    const std::string& owner = run.call.ownerUID;
    auto key = co_await run.self->loadMasterKey(owner);
    if (!run.self) co_return fail(PanelFailure(TaskCancelled{}));
    if (!key) co_return fail(key.error());
    run.key.emplace(std::move(*key));

    auto stored = run.baselines.load(owner);
    if (!stored) co_return fail(PanelFailure(stored.error()));
    if (!*stored || !(**stored == *run.context.baseline)) co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));

    auto snapshot = co_await run.cloud.fetchSnapshot(owner, run.call.idToken, run.cancellation);
    if (!snapshot) co_return fail(PanelFailure(snapshot.error()));
    std::vector<EncryptedSyncRecord> listing = hostsAndGroups(std::move(snapshot->records));
    if (metadataRecordsInIdentifierOrder(listing) != run.context.remoteRecords) {
        co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    }

    auto replanned = MetadataManualSyncPlanner::makePlan(run.call.groups, run.call.hosts, listing, *run.context.baseline,
                                                         owner, *run.key, run.now());
    if (!replanned) co_return fail(PanelFailure(replanned.error()));
    if (replanned->items != run.plan.items) co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    // A cloud deletion would make the final check fail only after every write: it stops the run before any.
    const bool remoteDeletion = std::any_of(replanned->items.begin(), replanned->items.end(),
                                            [](const auto& item) { return item.disposition == Disposition::remoteDeletion; });
    if (replanned->uploadCount() + replanned->repairCount() < 1 || replanned->downloadCount() != 0
        || replanned->conflictCount() != 0 || remoteDeletion) {
        co_return fail(PanelFailure(MetadataManualSyncError::blockedByRemoteChanges));
    }

    for (EncryptedSyncRecord& record : listing) run.remote.emplace(record.id, std::move(record));
    run.updateTimes = std::move(snapshot->updateTimeTexts);
    run.groups = byIdentifier(run.call.groups);
    run.hosts = byIdentifier(run.call.hosts);
    run.working = *run.context.baseline;
    run.lastSaved = run.now();
    run.work = workList(*replanned);

    for (const MetadataManualSyncItem& item : run.work) {
        if (run.cancellation.isCancelled() || !run.self) co_return fail(PanelFailure(TaskCancelled{}));
        auto done = co_await uploadOneItem(run, item);
        if (!done) co_return done;
        if (auto saved = saveWorkingBaseline(run, false); !saved) co_return saved;
        ++run.finished;
        if (run.publishes()) {
            run.self->setManualSyncState(MetadataManualSyncExecutionState::syncing(run.finished, run.total));
        }
    }
    co_return saveWorkingBaseline(run, true);
}

QCoro::Task<Result<void, MetadataSyncPanelFailure>> MetadataSyncPreviewStore::uploadOneItem(UploadRun& run,
                                                                                           const MetadataManualSyncItem& item)
{
    const std::string& owner = run.call.ownerUID;
    const bool isGroup = item.recordType == SyncRecordType::group;
    const auto group = run.groups.find(item.id);
    const auto host = run.hosts.find(item.id);
    if (isGroup ? group == run.groups.end() : (item.recordType != SyncRecordType::host || host == run.hosts.end())) {
        co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    }
    auto localDigest = isGroup ? MetadataSyncCodec::contentDigest(group->second) : MetadataSyncCodec::contentDigest(host->second);
    if (!localDigest) co_return fail(PanelFailure(localDigest.error()));

    EncryptedSyncRecord verified;
    if (item.disposition == Disposition::baselineRepair) {
        const auto found = run.remote.find(item.id);
        if (found == run.remote.end()) co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
        verified = found->second;
    } else {
        std::uint64_t revision = 1;
        if (item.disposition == Disposition::uploadUpdate) {
            const auto& entries = run.working.entries;
            const auto entry = std::find_if(entries.begin(), entries.end(),
                                            [&](const MetadataSyncBaselineEntry& e) { return e.recordID == item.id; });
            if (entry == entries.end()) co_return fail(PanelFailure(MetadataManualSyncError::invalidBaseline));
            // The next revision would not fit the cloud's integer.
            if (entry->remoteRevision >= largestCloudRevision) co_return fail(PanelFailure(FirestoreMetadataBackendError::invalidRecord()));
            revision = entry->remoteRevision + 1;
        }
        VaultRecordContext context;
        context.ownerUID = owner;
        context.recordID = item.id;
        context.recordType = item.recordType;
        context.keyVersion = run.key->version();
        context.formatVersion = 1;
        context.revision = revision;
        context.modifiedAt = isGroup ? group->second.createdAt : host->second.updatedAt;
        context.modifiedByDeviceID = run.working.deviceID;
        context.deleted = false;
        auto sealed = isGroup ? MetadataSyncCodec::encrypt(group->second, context, *run.key)
                              : MetadataSyncCodec::encrypt(host->second, context, *run.key);
        if (!sealed) co_return fail(PanelFailure(sealed.error()));

        std::optional<std::string> listedUpdateTime;
        if (const auto time = run.updateTimes.find(item.id); time != run.updateTimes.end()) listedUpdateTime = time->second;
        // An update replaces only the document as listed: another computer's later write is never overwritten.
        std::optional<FirestoreMetadataResult<EncryptedSyncRecord>> written;
        if (item.disposition == Disposition::uploadCreate) {
            written.emplace(co_await run.cloud.create(std::move(*sealed), owner, run.call.idToken, run.cancellation));
        } else {
            written.emplace(co_await run.cloud.upsert(std::move(*sealed), owner, run.call.idToken, listedUpdateTime,
                                                      run.cancellation));
        }
        if (!*written) co_return fail(PanelFailure(written->error()));
        verified = std::move(**written);
    }

    if (verified.id != item.id || verified.recordType != item.recordType
        || verified.modifiedByDeviceID != run.working.deviceID) {
        co_return fail(PanelFailure(MetadataManualSyncError::verificationFailed));
    }
    auto opened = MetadataSyncCodec::decrypt(verified, owner, *run.key);
    if (!opened) co_return fail(PanelFailure(opened.error()));
    if (opened->tombstone()) co_return fail(PanelFailure(MetadataManualSyncError::verificationFailed));
    auto remoteDigest = opened->group() ? MetadataSyncCodec::contentDigest(*opened->group())
                                        : MetadataSyncCodec::contentDigest(*opened->host());
    if (!remoteDigest) co_return fail(PanelFailure(remoteDigest.error()));
    if (*remoteDigest != *localDigest) co_return fail(PanelFailure(MetadataManualSyncError::verificationFailed));
    auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(verified);
    if (!recordDigest) co_return fail(PanelFailure(recordDigest.error()));

    MetadataSyncBaselineEntry entry;
    entry.recordID = item.id;
    entry.recordType = item.recordType;
    entry.remoteRevision = verified.revision;
    entry.localContentDigest = std::move(*localDigest);
    entry.remoteRecordDigest = std::move(*recordDigest);
    run.working = MetadataSyncBaselinePlanner::replacingEntry(entry, run.working);
    run.unsaved = true;
    if (item.disposition == Disposition::baselineRepair) {
        ++run.repaired;
    } else {
        ++run.uploaded;
    }
    co_return Result<void, MetadataSyncPanelFailure>{};
}

Result<void, MetadataSyncPanelFailure> MetadataSyncPreviewStore::saveWorkingBaseline(UploadRun& run, bool force)
{
    if (!run.unsaved) return {};
    const Date now = run.now();
    const double interval = static_cast<double>(baselineSaveInterval.count());
    if (!force && now.timeIntervalSince1970 - run.lastSaved.timeIntervalSince1970 < interval) return {};
    auto saved = run.baselines.save(run.working, run.call.ownerUID);
    if (!saved) return fail(PanelFailure(saved.error()));
    run.unsaved = false;
    run.lastSaved = now;
    if (run.self) emit run.self->baselineSaved();
    if (run.publishes()) {
        run.self->setBaselineState(MetadataSyncBaselineState::ready(MetadataSyncBaselinePlanner::summary(run.working)));
    }
    return {};
}

QCoro::Task<Result<void, MetadataSyncPanelFailure>> MetadataSyncPreviewStore::verifyUpload(UploadRun& run)
{
    const std::string& owner = run.call.ownerUID;
    auto listed = co_await run.cloud.fetchAll(owner, run.call.idToken, run.cancellation);
    if (!listed) co_return fail(PanelFailure(listed.error()));
    auto plan = MetadataManualSyncPlanner::makePlan(run.call.groups, run.call.hosts, *listed, run.working, owner, *run.key,
                                                    run.now());
    if (!plan) co_return fail(PanelFailure(plan.error()));
    const std::int64_t localCount = static_cast<std::int64_t>(run.call.groups.size() + run.call.hosts.size());
    if (plan->uploadCount() != 0 || plan->repairCount() != 0 || plan->downloadCount() != 0 || plan->conflictCount() != 0
        || plan->unchangedCount() != localCount) {
        co_return fail(PanelFailure(MetadataManualSyncError::verificationFailed));
    }
    if (!run.publishes()) co_return Result<void, MetadataSyncPanelFailure>{};
    MetadataSyncPreviewStore& store = *run.self;
    store.setManualPlan(*plan);
    store.setState(MetadataSyncPreviewState::ready(plan->preview()));
    store.previewContext_ = PreviewContext{owner, run.call.groups, run.call.hosts,
                                           metadataRecordsInIdentifierOrder(std::move(*listed)), run.working};
    store.setManualSyncState(MetadataManualSyncExecutionState::finished(run.uploaded, run.repaired));
    co_return Result<void, MetadataSyncPanelFailure>{};
}

} // namespace Kelvary

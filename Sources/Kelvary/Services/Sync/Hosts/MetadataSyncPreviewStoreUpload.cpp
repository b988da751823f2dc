// The panel's manual upload of local host and group changes. The work list goes out a commit at a time, each
// write under the cloud state the run listed; every record of a commit is verified and the commit's records
// are registered in the baseline at once, before the next commit goes out. A write refused for its
// precondition is left to the next plan: the rest is written and registered, and the run then ends as that
// single write would have ended it.

#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewStore.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace Kelvary {

// One work item of a commit on its way: what registers it once it is through, and the write that puts it in
// the cloud (none for a repair, whose record the cloud already holds).
struct MetadataSyncPreviewStore::UploadStep {
    // Filled in while the step is prepared, but applied to the baseline only once the write is
    // reported as written, or at once for a repair.
    MetadataSyncBaselineChange change;
    bool repair = false;
    std::optional<FirestoreMetadataWrite> write;
    // Position of this step's write in the commit, which is also its position in the outcome's
    // states. Empty for a repair, so step and write positions can differ.
    std::optional<std::size_t> writeIndex;
};

// Everything one upload needs, held outside the store so that records already committed can still
// be registered after the store is gone. It lives in the frame of runManualUpload, and the helpers
// work on it by reference.
struct MetadataSyncPreviewStore::UploadRun {
    // Becomes null when the store is destroyed, so it has to be tested again after each wait
    // before it is used.
    QPointer<MetadataSyncPreviewStore> self;
    CloudCall call;
    MetadataManualSyncPlan plan;
    PreviewContext context;
    // The store's generation at the start; a different value later means the store was reset, and
    // the run then stops publishing its state.
    std::uint64_t generation = 0;
    CancellationToken cancellation;
    FirestoreMetadataBackend cloud;
    MetadataSyncBaselineStore baselines;
    std::function<Date()> now;
    std::int64_t total = 0;

    std::optional<VaultMasterKey> key;
    // Starts as the shown baseline and takes in each registered commit, so at the end it is what
    // the final check plans against.
    MetadataSyncBaseline working;
    // The cloud revision of each record in the start baseline; the walk writes each record once.
    std::unordered_map<UUID, std::uint64_t> baselineRevisions;
    // The cloud records as listed before the first write; repairs are verified against these.
    std::map<UUID, EncryptedSyncRecord> remote;
    // Update times from the same listing, used as the precondition of an update.
    std::map<UUID, std::string> updateTimes;
    std::map<UUID, HostGroup> groups;
    std::map<UUID, HostProfile> hosts;
    std::vector<MetadataManualSyncItem> work;
    // Items registered in the baseline, uploads and repairs together: 3 uploads and 1 repair give
    // 4. This is the number shown as progress and in the stop message.
    std::int64_t finished = 0;
    std::int64_t uploaded = 0;
    std::int64_t repaired = 0;
    // A write was refused for its precondition: the run fails once the rest is written and registered.
    bool refused = false;

    // Whether the store is there and not reset since the run began: only then does the run publish.
    bool publishes() const { return self && self->isCurrent(generation); }
};

namespace {

using Disposition = MetadataManualSyncDisposition;
using PanelFailure = MetadataSyncPanelFailure;

// The largest revision the cloud database can hold: its integers are signed 64-bit.
constexpr std::uint64_t largestCloudRevision = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The work list goes out this many items a commit; the cancellation check stands before each commit.
constexpr std::size_t sliceSize = FirestoreBatchCommit::maximumWrites;

// With nothing finished the plain failure text is enough; from 1 on the count goes in front, so
// the user knows those items are kept.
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
    // The recordType test comes first, so the identifiers only decide between two items of the
    // same kind. That gives a fixed order, and with it the same slices for the same plan.
    std::stable_sort(work.begin(), work.end(), [](const MetadataManualSyncItem& lhs, const MetadataManualSyncItem& rhs) {
        const bool lhsGroup = lhs.recordType == SyncRecordType::group;
        const bool rhsGroup = rhs.recordType == SyncRecordType::group;
        if (lhsGroup != rhsGroup) return lhsGroup;
        return lhs.id.uuidString() < rhs.id.uuidString();
    });
    return work;
}

// Keeps only group and host records, so that records of other types in the snapshot do not count
// as a difference from the shown ones.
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
    // emplace keeps the first value if an identifier occurs twice.
    for (const Value& value : values) map.emplace(value.id, value);
    return map;
}

std::unordered_map<UUID, std::uint64_t> revisionsOf(const MetadataSyncBaseline& baseline)
{
    std::unordered_map<UUID, std::uint64_t> revisions;
    revisions.reserve(baseline.entries.size());
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) revisions.emplace(entry.recordID, entry.remoteRevision);
    return revisions;
}

} // namespace

// Checks that the upload still starts from the plan on screen, marks the store as busy and hands
// copies of the plan and context to a coroutine started later. The result reaches the panel
// through setManualSyncState.
void MetadataSyncPreviewStore::syncLocalChanges(std::string projectID, std::string ownerUID, std::string idToken,
                                                std::vector<HostGroup> currentGroups, std::vector<HostProfile> currentHosts)
{
    // A set manualSyncTask_ means a run is under way, so a second call ends here too. The baseline
    // must exist because uploadItems dereferences it.
    const bool startsFromShownPlan = !manualSyncTask_ && manualPlan_ && previewContext_ && previewContext_->baseline
        && contextMatches(ownerUID, currentGroups, currentHosts);
    if (!startsFromShownPlan) {
        setManualSyncState(MetadataManualSyncExecutionState::failed(
            localizedDescription(MetadataManualSyncError::planOutdated)));
        return;
    }
    // Downloads and conflicts are not part of the total; uploadItems refuses to start while any
    // exist.
    const std::int64_t total = manualPlan_->uploadCount() + manualPlan_->repairCount();
    if (total < 1) {
        setManualSyncState(MetadataManualSyncExecutionState::failed(
            localizedDescription(MetadataManualSyncError::nothingToUpload)));
        return;
    }
    setManualSyncState(MetadataManualSyncExecutionState::syncing(0, total));
    CancellationToken cancellation;
    // Set before the start is deferred, so another call arriving in between already finds the
    // store busy.
    manualSyncTask_ = cancellation;
    const std::uint64_t generation = generation_;
    CloudCall call{std::move(projectID), std::move(ownerUID), std::move(idToken), std::move(currentGroups),
                   std::move(currentHosts)};
    // The plan, context and generation are captured now: by the time the task starts, the members
    // may already belong to a newer preview.
    startLater([call = std::move(call), plan = *manualPlan_, context = *previewContext_, generation,
                cancellation](MetadataSyncPreviewStore& store) mutable {
        store.runManualUpload(std::move(call), std::move(plan), std::move(context), generation, cancellation);
    });
}

// Fills the run, uploads, verifies and turns the outcome into the panel's final state. Members are
// read directly only before the first wait; after it the store is reached through run.self.
QCoro::Task<void> MetadataSyncPreviewStore::runManualUpload(CloudCall call, MetadataManualSyncPlan plan,
                                                            PreviewContext context, std::uint64_t generation,
                                                            CancellationToken cancellation)
{
    UploadRun run;
    run.self = this;
    run.total = plan.uploadCount() + plan.repairCount();
    run.cloud = backend(call.projectID);
    run.baselines = baselineStore();
    // Falls back to the system clock when no clock was supplied.
    run.now = dependencies_.now ? dependencies_.now : std::function<Date()>(&Date::now);
    // The call is moved only after backend() has read its projectID.
    run.call = std::move(call);
    run.plan = std::move(plan);
    run.context = std::move(context);
    run.generation = generation;
    run.cancellation = cancellation;

    auto outcome = co_await uploadItems(run);
    // The final check runs only if every slice went through; otherwise the first failure is
    // reported.
    if (outcome) outcome = co_await verifyUpload(run);
    if (!outcome) {
        if (run.publishes()) {
            // A cancellation is not shown as an error: the state returns to idle, and whatever was
            // registered before it stays registered.
            run.self->setManualSyncState(outcome.error().isCancellation()
                                             ? MetadataManualSyncExecutionState::idle()
                                             : MetadataManualSyncExecutionState::failed(
                                                   uploadStopMessage(run.finished, outcome.error())));
        }
    }
    // Frees the store for the next upload, after success and failure alike. After a reset the
    // member may no longer belong to this run, so it is left alone.
    if (run.publishes()) run.self->manualSyncTask_.reset();
}

// Proves that the baseline, the cloud and the plan are still as shown before anything is written,
// then sends the work list slice by slice. A failure in the checks leaves the cloud and the
// baseline unchanged.
QCoro::Task<Result<void, MetadataSyncPanelFailure>> MetadataSyncPreviewStore::uploadItems(UploadRun& run)
{
    const std::string& owner = run.call.ownerUID;
    auto key = co_await run.self->loadMasterKey(owner);
    // The store may have gone while the key was loading; this ends the run as a cancellation.
    if (!run.self) co_return fail(PanelFailure(TaskCancelled{}));
    if (!key) co_return fail(key.error());
    run.key.emplace(std::move(*key));

    auto stored = run.baselines.load(owner);
    if (!stored) co_return fail(PanelFailure(stored.error()));
    // Another run may have saved a newer baseline since the plan was shown; revisions derived from
    // the old one would be wrong.
    if (!*stored || !(**stored == *run.context.baseline)) co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));

    // The snapshot brings the update times along with the records, so the preconditions belong to
    // exactly the state compared below.
    auto snapshot = co_await run.cloud.fetchSnapshot(owner, run.call.idToken, run.cancellation);
    if (!snapshot) co_return fail(PanelFailure(snapshot.error()));
    std::vector<EncryptedSyncRecord> listing = hostsAndGroups(std::move(snapshot->records));
    if (metadataRecordsInIdentifierOrder(listing) != run.context.remoteRecords) {
        co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    }

    auto replanned = MetadataManualSyncPlanner::makePlan(run.call.groups, run.call.hosts, listing, *run.context.baseline,
                                                         owner, *run.key, run.now());
    if (!replanned) co_return fail(PanelFailure(replanned.error()));
    // The items are computed again from the fresh listing and must equal the shown ones, so
    // nothing goes out that the user did not see.
    if (replanned->items != run.plan.items) co_return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    // A cloud deletion would make the final check fail only after every write: it stops the run before any.
    const bool remoteDeletion = std::any_of(replanned->items.begin(), replanned->items.end(),
                                            [](const auto& item) { return item.disposition == Disposition::remoteDeletion; });
    // Any remote change blocks the whole upload, even for unrelated items, since the final check
    // demands that no download or conflict remains.
    if (replanned->uploadCount() + replanned->repairCount() < 1 || replanned->downloadCount() != 0
        || replanned->conflictCount() != 0 || remoteDeletion) {
        co_return fail(PanelFailure(MetadataManualSyncError::blockedByRemoteChanges));
    }

    // Moves the records out of the listing, so this has to come after the comparison and the
    // planning that read it.
    for (EncryptedSyncRecord& record : listing) run.remote.emplace(record.id, std::move(record));
    run.updateTimes = std::move(snapshot->updateTimeTexts);
    run.groups = byIdentifier(run.call.groups);
    run.hosts = byIdentifier(run.call.hosts);
    run.working = *run.context.baseline;
    run.baselineRevisions = revisionsOf(run.working);
    // Groups lead the list, so a host is not sent in an earlier slice than a group.
    run.work = workList(*replanned);

    // Slices run one after another, the last possibly shorter: with a slice size of 3, 7 items go
    // out as 0 to 3, 3 to 6 and 6 to 7, the end excluded.
    for (std::size_t first = 0; first < run.work.size(); first += sliceSize) {
        // A vanished store stops the run just as a cancellation does, but only between slices, so
        // a commit already sent is still registered.
        if (run.cancellation.isCancelled() || !run.self) co_return fail(PanelFailure(TaskCancelled{}));
        const std::size_t last = std::min(run.work.size(), first + sliceSize);
        auto done = co_await uploadSlice(run, first, last);
        if (!done) co_return done;
    }
    // Reported only after the last slice, so one refused write does not hold back the others. An
    // earlier hard failure returns before this and takes its place.
    if (run.refused) co_return fail(PanelFailure(FirestoreMetadataBackendError::documentAlreadyExists()));
    co_return Result<void, MetadataSyncPanelFailure>{};
}

// Prepares the items from first up to, not including, last, sends their writes as one commit and
// registers what was written. Failures are held back until the registration is done, so that no
// successful write is missing from the baseline.
QCoro::Task<Result<void, MetadataSyncPanelFailure>> MetadataSyncPreviewStore::uploadSlice(UploadRun& run, std::size_t first,
                                                                                         std::size_t last)
{
    // The items up to the first that cannot go out are written; that item's failure ends the run afterwards.
    std::vector<UploadStep> steps;
    std::vector<FirestoreMetadataWrite> writes;
    std::optional<PanelFailure> stopped;
    steps.reserve(last - first);
    for (std::size_t index = first; index < last; ++index) {
        auto step = prepareUploadStep(run, run.work[index]);
        if (!step) {
            stopped = step.error();
            break;
        }
        if (step->write) {
            // Repairs take no place among the writes: for a create, a repair and an update the
            // indexes are 0, none and 1. The index must be taken before push_back.
            step->writeIndex = writes.size();
            writes.push_back(std::move(*step->write));
            step->write.reset();
        }
        steps.push_back(std::move(*step));
    }

    // With repairs only there is no commit and the outcome stays at its default; no step has a
    // writeIndex then, so the states are not indexed.
    FirestoreBatchOutcome outcome;
    if (!writes.empty()) {
        outcome = co_await run.cloud.commitRecords(std::move(writes), run.call.ownerUID, run.call.idToken, {},
                                                   run.cancellation);
    }

    std::vector<MetadataSyncBaselineChange> changes;
    changes.reserve(steps.size());
    std::int64_t uploaded = 0;
    std::int64_t repaired = 0;
    for (UploadStep& step : steps) {
        // Only a write reported as written may enter the baseline. A refusal is remembered for the
        // end of the run; any other state is skipped here, and the outcome's failure is dealt with
        // below.
        if (step.writeIndex && outcome.states[*step.writeIndex] != FirestoreBatchOutcome::State::written) {
            run.refused = run.refused || outcome.states[*step.writeIndex] == FirestoreBatchOutcome::State::refused;
            continue;
        }
        changes.push_back(std::move(step.change));
        if (step.repair) {
            ++repaired;
        } else {
            ++uploaded;
        }
    }
    if (!changes.empty()) {
        // Registered at once: every record of the commit survives whatever comes after it.
        run.working = MetadataSyncBaselinePlanner::applyingChanges(changes, std::move(run.working));
        // The counters and signals come after this call, so progress never shows an item whose
        // registration failed.
        auto registered = run.baselines.registerChanges(changes, run.working, run.call.ownerUID);
        if (!registered) co_return fail(PanelFailure(registered.error()));
        run.finished += static_cast<std::int64_t>(changes.size());
        run.uploaded += uploaded;
        run.repaired += repaired;
        // Sent even after a reset, because the stored baseline did change; the panel's own states
        // below need an unchanged generation as well.
        if (run.self) emit run.self->baselineSaved();
        if (run.publishes()) {
            run.self->setBaselineState(MetadataSyncBaselineState::ready(MetadataSyncBaselinePlanner::summary(run.working)));
            run.self->setManualSyncState(MetadataManualSyncExecutionState::syncing(run.finished, run.total));
        }
    }
    // The commit's failure goes before a preparation failure when both occurred. Both wait until
    // here, after the registration.
    if (outcome.failure) co_return fail(PanelFailure(FirestoreMetadataBackend::failure(*outcome.failure)));
    if (stopped) co_return fail(std::move(*stopped));
    co_return Result<void, MetadataSyncPanelFailure>{};
}

// Turns a work item into a baseline change and, for an upload, the write that goes with it. It
// only reads the run and sends nothing, so a failure here affects no record.
Result<MetadataSyncPreviewStore::UploadStep, MetadataSyncPanelFailure> MetadataSyncPreviewStore::prepareUploadStep(
    const UploadRun& run, const MetadataManualSyncItem& item)
{
    const bool isGroup = item.recordType == SyncRecordType::group;
    const auto group = run.groups.find(item.id);
    const auto host = run.hosts.find(item.id);
    // The item must still have a local value of its own kind: a group among the groups, a host
    // among the hosts. Any other record type is refused, which makes the dereferences below valid.
    if (isGroup ? group == run.groups.end() : (item.recordType != SyncRecordType::host || host == run.hosts.end())) {
        return fail(PanelFailure(MetadataManualSyncError::planOutdated));
    }
    auto localDigest = isGroup ? MetadataSyncCodec::contentDigest(group->second) : MetadataSyncCodec::contentDigest(host->second);
    if (!localDigest) return fail(PanelFailure(localDigest.error()));

    UploadStep step;
    // A repair sends nothing: the cloud already holds the content and only the baseline entry is
    // missing or stale, so it is rebuilt from the listed record once that proves equal to the
    // local value.
    if (item.disposition == Disposition::baselineRepair) {
        const auto found = run.remote.find(item.id);
        if (found == run.remote.end()) return fail(PanelFailure(MetadataManualSyncError::planOutdated));
        auto entry = verifiedEntry(run, item, found->second, *localDigest);
        if (!entry) return fail(entry.error());
        step.change = MetadataSyncBaselineChange{item.id, std::move(*entry)};
        step.repair = true;
        return step;
    }

    // A create starts at 1; an update takes the baseline's revision plus one, so 4 becomes 5.
    std::uint64_t revision = 1;
    if (item.disposition == Disposition::uploadUpdate) {
        const auto entry = run.baselineRevisions.find(item.id);
        // An update without a baseline entry has no revision to continue from, so it fails instead
        // of starting again at 1.
        if (entry == run.baselineRevisions.end()) return fail(PanelFailure(MetadataManualSyncError::invalidBaseline));
        // The next revision would not fit the cloud's integer.
        if (entry->second >= largestCloudRevision) return fail(PanelFailure(FirestoreMetadataBackendError::invalidRecord()));
        revision = entry->second + 1;
    }
    // These fields accompany the sealed content. The owner, identifier and type have to agree with
    // what verifiedEntry expects, or the record fails its own check before it is sent.
    VaultRecordContext context;
    context.ownerUID = run.call.ownerUID;
    context.recordID = item.id;
    context.recordType = item.recordType;
    context.keyVersion = run.key->version();
    context.formatVersion = 1;
    context.revision = revision;
    context.modifiedAt = isGroup ? group->second.createdAt : host->second.updatedAt;
    // The device identifier comes from the baseline, and verifiedEntry accepts only records
    // carrying it.
    context.modifiedByDeviceID = run.working.deviceID;
    context.deleted = false;
    auto sealed = isGroup ? MetadataSyncCodec::encrypt(group->second, context, *run.key)
                          : MetadataSyncCodec::encrypt(host->second, context, *run.key);
    if (!sealed) return fail(PanelFailure(sealed.error()));
    // What a single write would have refused before sending it.
    if (!FirestoreMetadataBackend::isAcceptable(*sealed)) {
        return fail(PanelFailure(FirestoreMetadataBackendError::invalidRecord()));
    }

    // The record as the cloud will hold it is verified and registered, as a single write's echo was.
    const std::optional<EncryptedSyncRecord> listed = FirestoreRecordDocument::stored(*sealed);
    if (!listed) return fail(PanelFailure(FirestoreMetadataBackendError::invalidRecord()));
    // Decrypts the record again before it is sent, so a record that cannot be read back, or reads
    // back differently, never reaches the cloud.
    auto entry = verifiedEntry(run, item, *listed, *localDigest);
    if (!entry) return fail(entry.error());
    step.change = MetadataSyncBaselineChange{item.id, std::move(*entry)};

    // A creation only where no document exists; an update replaces only the document as listed, so another
    // computer's later write is never overwritten.
    FirestorePrecondition precondition = FirestorePrecondition::mustNotExist();
    // An update with no listed time keeps the must-not-exist condition, so an existing document
    // makes the cloud refuse the write instead of being replaced blindly.
    if (const auto time = run.updateTimes.find(item.id);
        item.disposition == Disposition::uploadUpdate && time != run.updateTimes.end()) {
        precondition = FirestorePrecondition::updatedAt(time->second);
    }
    // The sealed record is moved last, after its stored form has been derived and checked.
    step.write = FirestoreMetadataWrite{std::move(*sealed), std::move(precondition)};
    return step;
}

// Accepts a record only if it is this item's, was written by this computer, opens with the key and
// holds the same content as the local value. The baseline entry is built from the checked values,
// for uploads and repairs alike.
Result<MetadataSyncBaselineEntry, MetadataSyncPanelFailure> MetadataSyncPreviewStore::verifiedEntry(
    const UploadRun& run, const MetadataManualSyncItem& item, const EncryptedSyncRecord& record,
    const std::string& localDigest)
{
    if (record.id != item.id || record.recordType != item.recordType || record.modifiedByDeviceID != run.working.deviceID) {
        return fail(PanelFailure(MetadataManualSyncError::verificationFailed));
    }
    auto opened = MetadataSyncCodec::decrypt(record, run.call.ownerUID, *run.key);
    if (!opened) return fail(PanelFailure(opened.error()));
    // A deletion carries no group or host to compare, so it has to be ruled out before the content
    // is read below.
    if (opened->tombstone()) return fail(PanelFailure(MetadataManualSyncError::verificationFailed));
    auto remoteDigest = opened->group() ? MetadataSyncCodec::contentDigest(*opened->group())
                                        : MetadataSyncCodec::contentDigest(*opened->host());
    if (!remoteDigest) return fail(PanelFailure(remoteDigest.error()));
    // Compares digests of the decrypted content, not of the ciphertext, so the result does not
    // depend on how the record was sealed.
    if (*remoteDigest != localDigest) return fail(PanelFailure(MetadataManualSyncError::verificationFailed));
    auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
    if (!recordDigest) return fail(PanelFailure(recordDigest.error()));

    MetadataSyncBaselineEntry entry;
    entry.recordID = item.id;
    entry.recordType = item.recordType;
    // Taken from the record, not from the old baseline: this is the number the next update counts
    // on from.
    entry.remoteRevision = record.revision;
    // The two digests serve different sides: this one covers the readable local content, the other
    // the encrypted record as the cloud holds it.
    entry.localContentDigest = localDigest;
    entry.remoteRecordDigest = std::move(*recordDigest);
    return entry;
}

// Lists the cloud once more and plans against the updated baseline. Success means that local data,
// cloud and baseline agree, not merely that each write was accepted. A failure here undoes nothing
// already registered.
QCoro::Task<Result<void, MetadataSyncPanelFailure>> MetadataSyncPreviewStore::verifyUpload(UploadRun& run)
{
    const std::string& owner = run.call.ownerUID;
    auto listed = co_await run.cloud.fetchAll(owner, run.call.idToken, run.cancellation);
    if (!listed) co_return fail(PanelFailure(listed.error()));
    auto plan = MetadataManualSyncPlanner::makePlan(run.call.groups, run.call.hosts, *listed, run.working, owner, *run.key,
                                                    run.now());
    if (!plan) co_return fail(PanelFailure(plan.error()));
    const std::int64_t localCount = static_cast<std::int64_t>(run.call.groups.size() + run.call.hosts.size());
    // Every local item must be unchanged: for 4 groups and 6 hosts the count has to be 10. The
    // zero counts alone would not show that all of them were covered.
    if (plan->uploadCount() != 0 || plan->repairCount() != 0 || plan->downloadCount() != 0 || plan->conflictCount() != 0
        || plan->unchangedCount() != localCount) {
        co_return fail(PanelFailure(MetadataManualSyncError::verificationFailed));
    }
    // After a reset the upload still counts as successful, but its plan and context must not
    // replace newer ones.
    if (!run.publishes()) co_return Result<void, MetadataSyncPanelFailure>{};
    MetadataSyncPreviewStore& store = *run.self;
    store.setManualPlan(*plan);
    store.setState(MetadataSyncPreviewState::ready(plan->preview()));
    // The fresh listing and the working baseline become the new reference, so another upload can
    // start from this plan without a new preview. The listing is moved here, after the planner has
    // read it.
    store.previewContext_ = PreviewContext{owner, run.call.groups, run.call.hosts,
                                           metadataRecordsInIdentifierOrder(std::move(*listed)), run.working};
    store.setManualSyncState(MetadataManualSyncExecutionState::finished(run.uploaded, run.repaired));
    co_return Result<void, MetadataSyncPanelFailure>{};
}

} // namespace Kelvary

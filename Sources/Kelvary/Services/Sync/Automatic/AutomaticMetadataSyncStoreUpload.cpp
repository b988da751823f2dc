// The second half of the automatic host and group pass: the upload walk, the check that the cloud as the
// commits left it agrees with the merge record for record, the apply to the host store, and the saved-password
// step. The check and the password step read the copy of the collection the listing and the commits' replies
// made (no request): a commit the server accepted holds what was sent, and one that another computer's commit
// overtook was refused over the collection's change mark and ended the pass.

#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"

#include <QPointer>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/JsonRead.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreAbandonedFirstUpload.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncPass.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataMergedInventoryValidator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Kelvary/Services/Sync/Vault/OpenedRecordMemo.h"

namespace Kelvary {

namespace {

using Event = SyncDiagnosticsJournal::Event;
using PassFailure = AutomaticMetadataSyncFailure;
using Disposition = MetadataManualSyncDisposition;

// The cloud keeps revisions as signed 64-bit numbers: a record at the largest one cannot be written again.
constexpr std::uint64_t largestStoredRevision = PasswordSyncService::maximumRevision;

PassFailure fromBackend(const FirestoreMetadataFailure& failure)
{
    return std::visit([](const auto& held) { return PassFailure{held}; }, failure);
}

// The value this computer holds for a queue item (of the item's type only) and its content digest.
struct LocalValue {
    const HostGroup* group = nullptr;
    const HostProfile* host = nullptr;
    std::optional<std::string> digest;
};

Result<LocalValue, PassFailure> localValue(const MetadataManualSyncItem& item, const std::map<UUID, HostGroup>& groups,
                                       const std::map<UUID, HostProfile>& hosts)
{
    LocalValue value;
    Result<std::string, MetadataSyncCodecError> digest = std::string();
    const auto group = groups.find(item.id);
    const auto host = hosts.find(item.id);
    if (group != groups.end() && item.recordType == SyncRecordType::group) {
        value.group = &group->second;
        digest = MetadataSyncCodec::contentDigest(group->second);
    } else if (host != hosts.end() && item.recordType == SyncRecordType::host) {
        value.host = &host->second;
        digest = MetadataSyncCodec::contentDigest(host->second);
    } else {
        if (item.disposition == Disposition::localDeletion || item.disposition == Disposition::conflict) return value;
        return fail(PassFailure{AutomaticMetadataSyncError::unsupportedConflict});
    }
    if (!digest) return fail(PassFailure{MetadataSyncFailure(digest.error())});
    value.digest = std::move(*digest);
    return value;
}

Result<std::uint64_t, PassFailure> following(std::uint64_t revision)
{
    // Never sealed: the cloud would refuse a revision past its range, and one wrapped to 0 is invalid.
    if (revision >= largestStoredRevision) return fail(PassFailure{AutomaticMetadataSyncError::verificationFailed});
    return revision + 1;
}

// The cloud revision of every record in a baseline.
std::unordered_map<UUID, std::uint64_t> revisionsOf(const MetadataSyncBaseline& baseline)
{
    std::unordered_map<UUID, std::uint64_t> revisions;
    revisions.reserve(baseline.entries.size());
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) revisions.emplace(entry.recordID, entry.remoteRevision);
    return revisions;
}

Result<std::uint64_t, PassFailure> revisionToWrite(const MetadataManualSyncItem& item,
                                               const std::unordered_map<UUID, std::uint64_t>& baselineRevisions,
                                               const std::unordered_map<UUID, EncryptedSyncRecord>& remoteByID)
{
    if (item.disposition == Disposition::uploadCreate) return std::uint64_t{1};
    if (item.disposition == Disposition::conflict) {
        const auto remote = remoteByID.find(item.id);
        if (remote == remoteByID.end()) return fail(PassFailure{AutomaticMetadataSyncError::unsupportedConflict});
        return following(remote->second.revision);
    }
    const auto entry = baselineRevisions.find(item.id);
    if (entry == baselineRevisions.end()) return fail(PassFailure{MetadataSyncFailure(MetadataManualSyncError::invalidBaseline)});
    return following(entry->second);
}

// The record to write for a queue item: this computer's value, or a deletion marker where it holds none.
Result<EncryptedSyncRecord, PassFailure> seal(const MetadataManualSyncItem& item, const LocalValue& local,
                                          std::uint64_t revision, const std::string& owner, const VaultMasterKey& key,
                                          const UUID& deviceID, Date now)
{
    VaultRecordContext context{owner, item.id, item.recordType, key.version(), VaultRecordCrypto::supportedFormatVersion,
                               revision, now, deviceID, false};
    if (local.group != nullptr) {
        context.modifiedAt = local.group->createdAt;
        auto sealed = MetadataSyncCodec::encrypt(*local.group, context, key);
        if (!sealed) return fail(PassFailure{sealed.error()});
        return std::move(*sealed);
    }
    if (local.host != nullptr) {
        context.modifiedAt = local.host->updatedAt;
        auto sealed = MetadataSyncCodec::encrypt(*local.host, context, key);
        if (!sealed) return fail(PassFailure{sealed.error()});
        return std::move(*sealed);
    }
    if (item.recordType != SyncRecordType::group && item.recordType != SyncRecordType::host) {
        return fail(PassFailure{MetadataSyncFailure(MetadataSyncCodecError::unsupportedRecordType)});
    }
    context.deleted = true;
    auto sealed = VaultRecordCrypto::encrypt(ByteView(), context, key);
    if (!sealed) return fail(PassFailure{MetadataSyncFailure(sealed.error())});
    return std::move(*sealed);
}

// What a baseline records of what the cloud now holds for one record: a deletion forgets the entry.
Result<MetadataSyncBaselineChange, PassFailure> registration(const EncryptedSyncRecord& record,
                                                         const std::optional<std::string>& digest)
{
    if (record.deleted) return MetadataSyncBaselineChange{record.id, std::nullopt};
    if (!digest) return fail(PassFailure{AutomaticMetadataSyncError::verificationFailed});
    auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
    if (!recordDigest) return fail(PassFailure{MetadataSyncFailure(recordDigest.error())});
    return MetadataSyncBaselineChange{
        record.id, MetadataSyncBaselineEntry{record.id, record.recordType, record.revision, *digest, std::move(*recordDigest)}};
}

// One queue item of a slice on its way: the record the cloud holds once it is through, and the write that puts
// it there (none for a repair, whose record the cloud already holds).
struct SliceItem {
    std::optional<std::string> digest;
    EncryptedSyncRecord record;
    std::optional<std::size_t> write;
};

// The queue is written a request's worth at a time, so that the local-unchanged check runs before each request.
constexpr std::size_t sliceSize = FirestoreBatchCommit::maximumWrites;

// What a slice's items are made from.
struct SliceSources {
    const std::map<UUID, HostGroup>& groups;
    const std::map<UUID, HostProfile>& hosts;
    const std::unordered_map<UUID, EncryptedSyncRecord>& remoteByID;
    const std::map<UUID, std::string>& listedUpdateTimes;
    const std::unordered_map<UUID, std::uint64_t>& baselineRevisions;
    const std::string& owner;
    const VaultMasterKey& key;
    UUID deviceID;
    Date now;
};

// Makes one queue item ready for its slice: the record the cloud will hold, and the write that puts it there.
Result<void, PassFailure> addToSlice(const MetadataManualSyncItem& item, const SliceSources& sources,
                                     std::vector<SliceItem>& items, std::vector<FirestoreMetadataWrite>& writes)
{
    auto local = localValue(item, sources.groups, sources.hosts);
    if (!local) return fail(local.error());
    SliceItem slice{local->digest, {}, std::nullopt};
    if (item.disposition == Disposition::baselineRepair) {
        // The cloud already holds this computer's content (a write whose registration was lost).
        const auto remote = sources.remoteByID.find(item.id);
        if (remote == sources.remoteByID.end()) return fail(PassFailure{AutomaticMetadataSyncError::verificationFailed});
        slice.record = remote->second;
        items.push_back(std::move(slice));
        return {};
    }
    auto revision = revisionToWrite(item, sources.baselineRevisions, sources.remoteByID);
    if (!revision) return fail(revision.error());
    auto sealed = seal(item, *local, *revision, sources.owner, sources.key, sources.deviceID, sources.now);
    if (!sealed) return fail(sealed.error());
    // What the cloud will hold once it is written: the document keeps `modifiedAt` to the millisecond.
    std::optional<EncryptedSyncRecord> stored = FirestoreRecordDocument::stored(*sealed);
    if (!stored) return fail(PassFailure{FirestoreMetadataBackendError::invalidRecord()});
    // Over exactly the document the listing showed: whatever another computer wrote since is kept.
    FirestorePrecondition precondition = FirestorePrecondition::mustNotExist();
    if (const auto listed = sources.listedUpdateTimes.find(item.id);
        item.disposition != Disposition::uploadCreate && listed != sources.listedUpdateTimes.end()) {
        precondition = FirestorePrecondition::updatedAt(listed->second);
    }
    slice.record = std::move(*stored);
    slice.write = writes.size();
    writes.push_back(FirestoreMetadataWrite{std::move(*sealed), std::move(precondition)});
    items.push_back(std::move(slice));
    return {};
}

// The hosts the queue writes back over the cloud's deletion of them: conflicts this computer wins with a host
// of its own over a tombstone.
std::set<UUID> hostsBroughtBack(const std::vector<MetadataManualSyncItem>& queue,
                                 const std::unordered_map<UUID, EncryptedSyncRecord>& remoteByID,
                                 const std::map<UUID, HostProfile>& mergedHosts)
{
    std::set<UUID> hosts;
    for (const MetadataManualSyncItem& item : queue) {
        if (item.disposition != Disposition::conflict || item.recordType != SyncRecordType::host) continue;
        const auto remote = remoteByID.find(item.id);
        if (remote != remoteByID.end() && remote->second.deleted && mergedHosts.contains(item.id)) {
            hosts.insert(item.id);
        }
    }
    return hosts;
}

void feedPasswordView(Crypto::SHA256Stream& stream, std::string_view bytes)
{
    const std::uint64_t size = bytes.size();
    stream.update(ByteView(reinterpret_cast<const std::uint8_t*>(&size), sizeof size));
    stream.update(byteView(bytes));
}

// What the password step reads of the vault as the copy holds it: every password document whole (its update
// time moves with each write of it), and which host records are live (a password of a host that is still
// live elsewhere is not orphaned). Groups and the content of host records do not enter its decision. A
// document of any other shape is taken whole, so that it moves the view too.
std::string passwordViewOf(FirestoreCollectionMirror& copy)
{
    Crypto::SHA256Stream stream;
    const std::string_view host = rawValue(SyncRecordType::host);
    const std::string_view group = rawValue(SyncRecordType::group);
    copy.forEachDocument([&](const nlohmann::json& document, std::any&) {
        const nlohmann::json* fields = Json::member(document, "fields");
        const auto wrapped = [&](std::string_view field, std::string_view kind) -> const nlohmann::json* {
            const nlohmann::json* value = fields != nullptr ? Json::member(*fields, field) : nullptr;
            return value != nullptr ? Json::member(*value, kind) : nullptr;
        };
        const std::optional<std::string> type = Json::stringValue(wrapped("recordType", "stringValue"));
        const std::optional<bool> deleted = Json::boolValue(wrapped("deleted", "booleanValue"));
        const std::optional<std::string> name = Json::stringValue(Json::member(document, "name"));
        if (type && *type == group && deleted && name) return true;
        if (type && *type == host && deleted && name) {
            if (!*deleted) feedPasswordView(stream, *name);
            return true;
        }
        feedPasswordView(stream, document.dump());
        return true;
    });
    return stream.finishHex();
}

} // namespace

QCoro::Task<Result<bool, AutomaticMetadataSyncFailure>>
AutomaticMetadataSyncStore::takeOverAbandonedFirstUpload(Pass& pass, std::map<std::string, Date> lastWrites,
                                                         std::optional<Date> serverDate, std::string device)
{
    QPointer<AutomaticMetadataSyncStore> self(this);
    FirestoreCollectionMirror* copy = pass.backend.mirror;
    if (copy == nullptr || !copy->knowsMark() || !copy->mark()) co_return false;
    const FirestoreChangeMark judged = *copy->mark();
    if (!FirestoreAbandonedFirstUpload::isAbandoned(lastWrites, serverDate, judged, device, now())) {
        co_return false;
    }

    FirestoreBatchCommit marks{pass.project, &dependencies_.pass.resolvedSession(), pass.backend.apiRoot};
    marks.mirror = copy;
    auto marking = marks.clearAbandonedFirstUpload(pass.owner, std::string(FirestoreMetadataBackend::collectionName),
                                                   pass.idToken, device, judged.updateTime, pass.round.cancellation);
    auto marked = co_await marking;
    if (!self) co_return fail(PassFailure{TaskCancelled{}});
    if (!marked) co_return fail(fromBackend(FirestoreMetadataBackend::failure(marked.error())));
    // A commit of that computer since the judgement keeps it named: the upload lives after all.
    co_return !(*marked && (*marked)->unfinishedFirstUpload == device);
}

PasswordSyncService AutomaticMetadataSyncStore::passwordSync() const
{
    return dependencies_.passwordSync ? *dependencies_.passwordSync : PasswordSyncService::standard();
}

QCoro::Task<AutomaticMetadataSyncStore::MaybeFailure> AutomaticMetadataSyncStore::complete(Pass& pass, Prepared& prepared)
{
    QPointer<AutomaticMetadataSyncStore> self(this);
    auto uploading = upload(pass, prepared);
    if (auto failure = co_await uploading; failure || !self) co_return failure;
    auto verifying = verifyAndApply(pass, prepared);
    if (auto failure = co_await verifying; failure || !self) co_return failure;
    auto passwords = synchronizePasswords(pass, prepared);
    co_return co_await passwords;
}

QCoro::Task<AutomaticMetadataSyncStore::MaybeFailure> AutomaticMetadataSyncStore::upload(Pass& pass, Prepared& prepared)
{
    QPointer<AutomaticMetadataSyncStore> self(this);
    const PassFailure gone{TaskCancelled{}};
    if (prepared.queue.empty()) co_return std::nullopt;
    const UUID deviceID = prepared.workingBaseline.deviceID;
    // Before a host goes back up over another computer's deletion, this computer forgets that it had agreed
    // on the host's password: the password step then puts the password kept here back over the tombstone the
    // deletion left, also when this process ends between the host's commit and that step.
    if (const std::set<UUID> broughtBack = hostsBroughtBack(prepared.queue, prepared.remoteByID, prepared.mergedHosts);
        !broughtBack.empty()) {
        const PasswordSyncService passwords = passwordSync();
        auto forgetting = passwords.forgetAgreements(broughtBack, pass.owner, deviceID);
        auto forgotten = co_await forgetting;
        if (!self) co_return gone;
        if (!forgotten) co_return PassFailure{forgotten.error()};
        if (auto changed = pass.checkpoint()) co_return changed;
    }
    const std::unordered_map<UUID, std::uint64_t> baselineRevisions = revisionsOf(prepared.workingBaseline);
    // A refused write ends the pass as it would alone, but only once the rest of the queue is written and
    // registered: the next plan classifies the refused record again.
    bool refused = false;
    for (std::size_t first = 0; first < prepared.queue.size(); first += sliceSize) {
        if (!pass.localUnchanged()) co_return PassFailure{AutomaticMetadataSyncError::localChangedDuringSync};
        const std::size_t last = std::min(prepared.queue.size(), first + sliceSize);
        std::vector<SliceItem> items;
        std::vector<FirestoreMetadataWrite> writes;
        items.reserve(last - first);
        // An item that cannot be made ready stops the walk, as it would one record at a time: after the ones
        // before it are written and registered.
        const SliceSources sources{prepared.mergedGroups, prepared.mergedHosts, prepared.remoteByID,
                                   prepared.snapshot.updateTimeTexts, baselineRevisions, pass.owner, pass.key(), deviceID, now()};
        MaybeFailure stopped;
        for (std::size_t index = first; index < last && !stopped; ++index) {
            auto added = addToSlice(prepared.queue[index], sources, items, writes);
            if (!added) stopped = added.error();
        }

        FirestoreBatchOutcome outcome;
        if (!writes.empty()) {
            auto committing = pass.backend.commitRecords(std::move(writes), pass.owner, pass.idToken, {},
                                                         pass.round.cancellation);
            outcome = co_await committing;
            if (!self) co_return gone;
        }
        if (auto changed = pass.checkpoint()) co_return changed;

        std::vector<MetadataSyncBaselineChange> changes;
        changes.reserve(items.size());
        for (const SliceItem& item : items) {
            if (item.write && outcome.states[*item.write] != FirestoreBatchOutcome::State::written) {
                refused = refused || outcome.states[*item.write] == FirestoreBatchOutcome::State::refused;
                continue;
            }
            auto change = registration(item.record, item.digest);
            if (!change) co_return change.error();
            changes.push_back(std::move(*change));
        }
        // At once, so that every registered record survives a later failure; without the merge's entries,
        // which the host store has not received yet.
        prepared.workingBaseline = MetadataSyncBaselinePlanner::applyingChanges(changes, std::move(prepared.workingBaseline));
        prepared.walkBaseline = MetadataSyncBaselinePlanner::applyingChanges(changes, std::move(prepared.walkBaseline));
        if (auto registered = pass.baselineStore.registerChanges(changes, prepared.walkBaseline, pass.owner); !registered) {
            co_return PassFailure{registered.error()};
        }
        if (outcome.failure) co_return fromBackend(FirestoreMetadataBackend::failure(*outcome.failure));
        if (stopped) co_return stopped;
    }
    if (refused) co_return PassFailure{FirestoreMetadataBackendError::documentAlreadyExists()};
    co_return std::nullopt;
}

QCoro::Task<AutomaticMetadataSyncStore::MaybeFailure> AutomaticMetadataSyncStore::verifyAndApply(Pass& pass,
                                                                                                Prepared& prepared)
{
    QPointer<AutomaticMetadataSyncStore> self(this);
    const PassFailure gone{TaskCancelled{}};
    // What was verified when it settled is still so: nothing moved since.
    if (prepared.settled) {
        if (!pass.localUnchanged()) co_return PassFailure{AutomaticMetadataSyncError::localChangedDuringSync};
        co_return std::nullopt;
    }
    InventoryDocument merged{InventoryDocument::currentSchemaVersion, prepared.groups(), prepared.hosts()};
    if (auto valid = MetadataMergedInventoryValidator::validate(merged); !valid) co_return PassFailure{valid.error()};

    auto reading = pass.backend.asCommitted().fetchSnapshot(pass.owner, pass.idToken, pass.round.cancellation);
    auto listed = co_await reading;
    if (!self) co_return gone;
    if (!listed) co_return fromBackend(listed.error());
    if (auto changed = pass.checkpoint()) co_return changed;
    std::vector<EncryptedSyncRecord> readBack;
    prepared.committedUpdateTimes.clear();
    for (EncryptedSyncRecord& record : listed->records) {
        if (record.recordType != SyncRecordType::group && record.recordType != SyncRecordType::host) continue;
        if (const auto time = listed->updateTimeTexts.find(record.id); time != listed->updateTimeTexts.end()) {
            prepared.committedUpdateTimes.insert_or_assign(record.id, time->second);
        }
        readBack.push_back(std::move(record));
    }

    // Planned over only the records that moved, the check covers those and whatever else the read-back shows
    // moved since the last completed pass; every other record agreed then and is unchanged on all three sides.
    std::optional<std::set<UUID>> checked = prepared.scope;
    if (checked) {
        std::set<UUID> present;
        for (const EncryptedSyncRecord& record : readBack) {
            present.insert(record.id);
            const auto now = prepared.committedUpdateTimes.find(record.id);
            const auto then = prepared.settledUpdateTimes.find(record.id);
            if (now == prepared.committedUpdateTimes.end() || then == prepared.settledUpdateTimes.end()
                || now->second != then->second) {
                checked->insert(record.id);
            }
        }
        for (const auto& [id, time] : prepared.settledUpdateTimes) {
            if (!present.contains(id)) checked->insert(id);
        }
    }
    std::optional<std::vector<HostGroup>> checkedGroups;
    std::optional<std::vector<HostProfile>> checkedHosts;
    std::optional<std::vector<EncryptedSyncRecord>> checkedRecords;
    std::optional<MetadataSyncBaseline> checkedBaseline;
    if (checked) {
        checkedGroups = AutomaticMetadataSyncScope::within(merged.groups, *checked);
        checkedHosts = AutomaticMetadataSyncScope::within(merged.hosts, *checked);
        checkedRecords = AutomaticMetadataSyncScope::within(readBack, *checked);
        checkedBaseline = AutomaticMetadataSyncScope::baselineWithin(prepared.workingBaseline, *checked);
    }
    const std::vector<HostGroup>& groupsToCheck = checkedGroups ? *checkedGroups : merged.groups;
    const std::vector<HostProfile>& hostsToCheck = checkedHosts ? *checkedHosts : merged.hosts;

    // Every record is as the working baseline registered it, so this plan opens none unless something is off.
    auto second = MetadataManualSyncPlanner::makePlan(groupsToCheck, hostsToCheck, checkedRecords ? *checkedRecords : readBack,
                                                      checkedBaseline ? *checkedBaseline : prepared.workingBaseline,
                                                      pass.owner, pass.key(), now());
    if (!second) co_return PassFailure{second.error()};
    const auto mergedCount = static_cast<std::int64_t>(groupsToCheck.size() + hostsToCheck.size());
    const bool agrees = second->uploadCount() == 0 && second->downloadCount() == 0 && second->deletionCount() == 0
        && second->repairCount() == 0 && second->conflictCount() == 0 && second->unchangedCount() == mergedCount;
    if (!agrees) co_return PassFailure{AutomaticMetadataSyncError::verificationFailed};
    if (!pass.localUnchanged()) co_return PassFailure{AutomaticMetadataSyncError::localChangedDuringSync};

    if (!prepared.mergedIDs.empty()) {
        setApplyingRemoteChanges(true);
        auto applying = pass.hostStore.applyVerifiedCloudMerge(std::move(merged), false);
        // The merge is written into the store before its first wait, over the inventory checked just above:
        // the count it leaves is this pass's own.
        pass.noteHostsTaken();
        pass.leftChangeCount = pass.hostStore.inventoryChangeCount();
        auto applied = co_await applying;
        if (!self) co_return gone;
        setApplyingRemoteChanges(false);
        if (!applied) co_return PassFailure{applied.error()};
    }
    // A pass with nothing to take in or write leaves the file as it is.
    if (prepared.workingBaseline != pass.baseline) {
        if (auto saved = pass.baselineStore.save(prepared.workingBaseline, pass.owner); !saved) co_return PassFailure{saved.error()};
    }
    co_return std::nullopt;
}

QCoro::Task<AutomaticMetadataSyncStore::MaybeFailure> AutomaticMetadataSyncStore::synchronizePasswords(Pass& pass,
                                                                                                      Prepared& prepared)
{
    QPointer<AutomaticMetadataSyncStore> self(this);
    const PassFailure gone{TaskCancelled{}};
    const PasswordSyncService service = passwordSync();
    // Settled on its own records, the password step would find nothing to do: also after the host side took
    // in a host another computer edited, as long as no password record, no live host and nothing here moved.
    PasswordSyncService::Settled passwordsSettled;
    if (std::optional<PasswordsSettled> kept = std::exchange(passwordsSettled_, std::nullopt)) {
        auto checking = passwordsStartSettled(pass, prepared.settled ? pass.capturedHosts : prepared.hosts(),
                                              prepared.workingBaseline.deviceID, *kept);
        auto checked = co_await checking;
        if (!self) co_return gone;
        if (!checked) co_return std::move(checked.error());
        if (auto changed = pass.checkpoint()) co_return changed;
        if (*checked) {
            // As the step would have read it, the listing's server date as this pass judged it.
            (void)trustedServerDate(pass, prepared.snapshot.serverDate);
            setPendingConfirmation(std::nullopt);
            suppressedConfirmationID_.reset();
            passwordsSettled_ = std::move(*kept);
            co_return finishPass(pass, prepared, passwordsSettled_->passwords);
        }
    }
    auto listing = pass.backend.asCommitted().fetchSnapshot(pass.owner, pass.idToken, pass.round.cancellation);
    auto snapshot = co_await listing;
    if (!self) co_return gone;
    if (!snapshot) co_return fromBackend(snapshot.error());
    if (auto changed = pass.checkpoint()) co_return changed;
    // What tells whether another computer's unfinished first upload is abandoned, as this listing shows it.
    std::map<std::string, Date> lastWrites;
    if (pass.otherFirstUpload()) lastWrites = FirestoreAbandonedFirstUpload::lastWritesByDevice(*snapshot);
    const std::optional<Date> listedServerDate = snapshot->serverDate ? snapshot->serverDate : prepared.listedServerDate;

    PasswordSyncService::Request request;
    request.hosts = prepared.settled ? pass.capturedHosts : prepared.hosts();
    request.snapshot = std::move(*snapshot);
    // The copy was read without a request: the server's clock is the listing's, as this pass judged it.
    if (!request.snapshot.serverDate) request.snapshot.serverDate = prepared.snapshot.serverDate;
    request.snapshot.serverDate = trustedServerDate(pass, request.snapshot.serverDate);
    request.backend = pass.backend.asCommitted();
    request.ownerUID = pass.owner;
    request.idToken = pass.idToken;
    request.deviceID = prepared.workingBaseline.deviceID;
    request.forceRecentOverwrite = pass.forceRecentOverwrite;
    request.conflictResolution = PasswordSyncConflictResolution::preferLocal;
    request.cancellation = pass.round.cancellation;
    request.settled = &passwordsSettled;
    auto synchronizing = service.synchronize(std::move(request), pass.key().duplicate());
    auto synchronized = co_await synchronizing;
    if (!self) co_return gone;
    if (!synchronized) co_return PassFailure{synchronized.error()};
    if (auto changed = pass.checkpoint()) co_return changed;

    if (const auto* asked = std::get_if<PasswordSyncConfirmationRequired>(&*synchronized)) {
        if (suppressedConfirmationID_ && *suppressedConfirmationID_ == asked->id) {
            setStatus(Status::paused(declinedPasswordsText));
            co_return std::nullopt;
        }
        PendingRecentSyncConfirmation confirmation{asked->id, {}};
        for (const std::string& name : asked->recordNames) confirmation.recordNames.push_back(name + " 的密碼");
        const auto count = static_cast<std::int64_t>(confirmation.recordNames.size());
        setPendingConfirmation(std::move(confirmation));
        setStatus(Status::waitingForConfirmation(count));
        co_return std::nullopt;
    }

    setPendingConfirmation(std::nullopt);
    suppressedConfirmationID_.reset();
    // What another computer has put in so far is in; the round is not complete until the rest is, unless
    // nobody will bring it.
    if (std::optional<std::string> device = pass.otherFirstUpload()) {
        auto takingOver = takeOverAbandonedFirstUpload(pass, std::move(lastWrites), listedServerDate, std::move(*device));
        auto takenOver = co_await takingOver;
        if (!self) co_return gone;
        if (!takenOver) co_return std::move(takenOver.error());
        if (!*takenOver) {
            setStatus(Status::paused(otherFirstUploadText));
            journal(pass, Event::blocked);
            co_return std::nullopt;
        }
    }
    co_return finishPass(pass, prepared, std::move(passwordsSettled));
}

QCoro::Task<Result<bool, AutomaticMetadataSyncFailure>>
AutomaticMetadataSyncStore::passwordsStartSettled(Pass& pass, std::vector<HostProfile> hosts, UUID deviceID,
                                                  PasswordsSettled& kept)
{
    QPointer<AutomaticMetadataSyncStore> self(this);
    FirestoreCollectionMirror* copy = pass.backend.mirror;
    // Another computer's unfinished first upload is judged by the whole step.
    if (copy == nullptr || !copy->current() || !kept.over.sameVaultAs(pass) || pass.otherFirstUpload()) {
        co_return false;
    }
    if (kept.over.copyVersion != copy->version()) {
        std::string view = passwordViewOf(*copy);
        if (view != kept.view) co_return false;
        kept.over.copyVersion = copy->version();
    }
    auto checking = passwordSync().unchangedSince(kept.passwords, std::move(hosts), pass.owner,
                                                  deviceID, pass.key().duplicate());
    auto checked = co_await checking;
    if (!self) co_return fail(PassFailure{TaskCancelled{}});
    if (!checked) co_return fail(PassFailure{checked.error()});
    co_return *checked;
}

void AutomaticMetadataSyncStore::settlePasswords(const Pass& pass, PasswordSyncService::Settled passwords)
{
    FirestoreCollectionMirror* copy = pass.backend.mirror;
    if (passwords.digest.empty() || copy == nullptr || !copy->current()) {
        passwordsSettled_.reset();
        return;
    }
    // Unmoved since it was checked, the kept view stands.
    if (passwordsSettled_ && passwordsSettled_->over.copy == copy && passwordsSettled_->over.copyVersion == copy->version()
        && passwordsSettled_->passwords == passwords) {
        return;
    }
    PasswordsSettled settled;
    settled.over = SettledOver::of(pass);
    settled.view = passwordViewOf(*copy);
    settled.passwords = std::move(passwords);
    passwordsSettled_ = std::move(settled);
}

AutomaticMetadataSyncStore::MaybeFailure AutomaticMetadataSyncStore::finishPass(Pass& pass, const Prepared& prepared,
                                                                               PasswordSyncService::Settled passwords)
{
    settle(pass, prepared);
    settlePasswords(pass, std::move(passwords));
    const Date finished = now();
    setLastSuccess(finished);
    defaults_.set(lastSuccessKey(pass.owner), finished);
    setStatus(Status::idle());
    journal(pass, Event::completed);
    return std::nullopt;
}

} // namespace Kelvary

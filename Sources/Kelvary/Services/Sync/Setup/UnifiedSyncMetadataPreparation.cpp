// The two ways the sync activation joins this computer's hosts and groups with the cloud's: the first merge
// (no baseline yet) and the reconciliation of an existing baseline. Both run on the caller's thread between
// requests, send one request at a time, and leave what they wrote in the cloud when they fail. Their writes go
// out in their order a commit at a time, and stop at the first one the cloud refuses or that cannot be made:
// exactly the records before it are in the cloud, and the call fails as that single write would have.

#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataMergedInventoryValidator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Kelvary {

namespace {

using PreparationResult = UnifiedSyncSetupResult<MetadataPreparationResult>;

// Wraps a failure for co_return. The parameter type converts from each step's own error, so
// callers hand over codec, backend, store or validator errors as they are.
PreparationResult refused(UnifiedSyncSetupFailure failure)
{
    return fail(std::move(failure));
}

// Values by identifier, kept in the order each identifier first came in.
template <typename Value>
class OrderedValues {
public:
    OrderedValues() = default;
    // A repeated identifier keeps its first place but its last value: A, B, then a newer A gives
    // the newer A, then B.
    explicit OrderedValues(const std::vector<Value>& values)
    {
        for (const Value& value : values) put(value);
    }

    // Null for an identifier that never came in or was removed. The pointer leads into the slots,
    // so a later put may change what it points to or, when the slots grow, leave it dangling.
    const Value* find(const UUID& id) const
    {
        const auto found = index_.find(id);
        return found == index_.end() ? nullptr : &*slots_[found->second];
    }

    void put(Value value)
    {
        const auto found = index_.find(value.id);
        if (found != index_.end()) {
            // Replacing in the same slot is what keeps the first-seen order.
            slots_[found->second] = std::move(value);
            return;
        }
        // Must come before the append: the current size is the number of the slot about to be
        // added, and the identifier has to be read before the value is moved away.
        index_.emplace(value.id, slots_.size());
        slots_.emplace_back(std::move(value));
    }

    // Does nothing for an unknown identifier. One that is put again after its removal gets a new
    // slot at the end, not its former place.
    void remove(const UUID& id)
    {
        const auto found = index_.find(id);
        if (found == index_.end()) return;
        // The slot is emptied, not erased; erasing it would shift the later slots and make their
        // numbers in the index wrong.
        slots_[found->second].reset();
        index_.erase(found);
    }

    std::vector<Value> values() const
    {
        std::vector<Value> result;
        // The index counts only values still present, while the slots also count the emptied ones.
        result.reserve(index_.size());
        for (const auto& slot : slots_) {
            if (slot) result.push_back(*slot);
        }
        return result;
    }

private:
    // An empty slot marks a removed value. Slots are never taken out, so a slot number stays good
    // for the life of the object.
    std::vector<std::optional<Value>> slots_;
    // Holds exactly the identifiers still present, each with the number of a filled slot.
    std::unordered_map<UUID, std::size_t> index_;
};

bool isMetadataType(SyncRecordType type)
{
    return type == SyncRecordType::group || type == SyncRecordType::host;
}

// Drops records of other kinds and keeps the rest in listing order, so that neither preparation
// has to handle a type it cannot merge.
std::vector<EncryptedSyncRecord> metadataRecords(std::vector<EncryptedSyncRecord> records)
{
    std::erase_if(records, [](const EncryptedSyncRecord& record) { return !isMetadataType(record.recordType); });
    return records;
}

// The key version comes from the master key itself; callers must encrypt with that same key, or
// the record would name a version it was not sealed with.
VaultRecordContext recordContext(const std::string& ownerUID, const UUID& id, SyncRecordType type,
                                 const VaultMasterKey& masterKey, std::uint64_t revision, Date modifiedAt,
                                 const UUID& deviceID, bool deleted)
{
    VaultRecordContext context;
    context.ownerUID = ownerUID;
    context.recordID = id;
    context.recordType = type;
    context.keyVersion = masterKey.version();
    context.formatVersion = VaultRecordCrypto::supportedFormatVersion;
    context.revision = revision;
    context.modifiedAt = modifiedAt;
    context.modifiedByDeviceID = deviceID;
    context.deleted = deleted;
    return context;
}

// This pair and the two below are overloads so that the templates can treat groups and hosts
// alike; the value's type picks the right one.
Result<std::string, MetadataSyncCodecError> digestOf(const HostGroup& group)
{
    return MetadataSyncCodec::contentDigest(group);
}

Result<std::string, MetadataSyncCodecError> digestOf(const HostProfile& host)
{
    return MetadataSyncCodec::contentDigest(host);
}

// A group is dated by its creation and a host by its last update, the same times sealForWrite
// stamps on them.
Date modificationTime(const HostGroup& group)
{
    return group.createdAt;
}

Date modificationTime(const HostProfile& host)
{
    return host.updatedAt;
}

SyncRecordType recordTypeOf(const HostGroup&)
{
    return SyncRecordType::group;
}

SyncRecordType recordTypeOf(const HostProfile&)
{
    return SyncRecordType::host;
}

// Whether the two values carry equal payloads; only the payload counts (a host's key path never does).
template <typename Value>
Result<bool, UnifiedSyncSetupFailure> sameContent(const Value& local, const Value& cloud)
{
    // A digest that cannot be made is passed on as its own failure. Read as a difference, it would
    // turn up in joinOne as an incompatible inventory.
    auto localDigest = digestOf(local);
    if (!localDigest) return fail(UnifiedSyncSetupFailure(localDigest.error()));
    auto cloudDigest = digestOf(cloud);
    if (!cloudDigest) return fail(UnifiedSyncSetupFailure(cloudDigest.error()));
    return *localDigest == *cloudDigest;
}

// Checks nothing by itself; both callers run the merged inventory validator on the result before
// they use it.
InventoryDocument inventory(std::vector<HostGroup> groups, std::vector<HostProfile> hosts)
{
    InventoryDocument document;
    document.schemaVersion = InventoryDocument::currentSchemaVersion;
    document.groups = std::move(groups);
    document.hosts = std::move(hosts);
    return document;
}

// The two digests cover different things: the local one the readable content of the group or host,
// the remote one the encrypted record as the cloud lists it.
MetadataSyncBaselineEntry entryFor(const EncryptedSyncRecord& record, std::string localDigest, std::string recordDigest)
{
    MetadataSyncBaselineEntry entry;
    entry.recordID = record.id;
    entry.recordType = record.recordType;
    entry.remoteRevision = record.revision;
    entry.localContentDigest = std::move(localDigest);
    entry.remoteRecordDigest = std::move(recordDigest);
    return entry;
}

// What a single write would have refused before sending the record.
Result<FirestoreMetadataWrite, UnifiedSyncSetupFailure> writeOf(EncryptedSyncRecord record,
                                                                FirestorePrecondition precondition)
{
    // Checked here, before the record joins a batch, so that a bad record stops the run at its own
    // place and the writes queued before it can still go out.
    if (!FirestoreMetadataBackend::isAcceptable(record)) {
        return fail(UnifiedSyncSetupFailure(FirestoreMetadataBackendError::invalidRecord()));
    }
    return FirestoreMetadataWrite{std::move(record), std::move(precondition)};
}

// The creation of one local-only group or host with revision 1, where no document of it exists.
template <typename Value>
Result<FirestoreMetadataWrite, UnifiedSyncSetupFailure> creationOf(const Value& value, const std::string& ownerUID,
                                                                   const VaultMasterKey& masterKey, const UUID& deviceID)
{
    // A new record starts at revision 1, the number a later overwrite counts up from.
    const VaultRecordContext context = recordContext(ownerUID, value.id, recordTypeOf(value), masterKey, 1,
                                                     modificationTime(value), deviceID, false);
    auto record = MetadataSyncCodec::encrypt(value, context, masterKey);
    if (!record) return fail(UnifiedSyncSetupFailure(record.error()));
    // If another computer created the same document after the listing, the cloud refuses this
    // creation instead of replacing that document.
    return writeOf(std::move(*record), FirestorePrecondition::mustNotExist());
}

// Writes in their order; the first the cloud refuses leaves exactly the writes before it written.
QCoro::Task<Result<void, UnifiedSyncSetupFailure>> commitInOrder(std::vector<FirestoreMetadataWrite> writes,
                                                                 FirestoreMetadataBackend backend, std::string ownerUID,
                                                                 std::string idToken, CancellationToken cancellation)
{
    // Both callers make a last call for the remainder, which is empty when nothing had to be
    // written or the last full batch took everything.
    if (writes.empty()) co_return Result<void, UnifiedSyncSetupFailure>();
    FirestoreBatchCommit::Options options;
    // Later writes must not land behind a refused one, or the cloud would hold more than the
    // unbroken run of records before it.
    options.stopAtFirstRefusal = true;
    const FirestoreBatchOutcome outcome = co_await backend.commitRecords(std::move(writes), std::move(ownerUID),
                                                                         std::move(idToken), {}, std::move(cancellation),
                                                                         options);
    if (outcome.failure) co_return fail(UnifiedSyncSetupFailure(FirestoreMetadataBackend::failure(*outcome.failure)));
    // No failure was reported, yet a precondition did not hold. Creations and overwrites end in
    // the same error here, so a document changed since the listing also reads as already existing.
    if (!outcome.allWritten()) co_return fail(UnifiedSyncSetupFailure(FirestoreMetadataBackendError::documentAlreadyExists()));
    co_return Result<void, UnifiedSyncSetupFailure>();
}

// A value both sides hold with equal content: the group stays as the cloud has it, the host takes this
// computer's key path.
void keepJoined(const HostGroup&, const HostGroup&, OrderedValues<HostGroup>&) {}

void keepJoined(const HostProfile& local, const HostProfile& cloud, OrderedValues<HostProfile>& merged)
{
    // The copy comes first because the cloud value is a reference into the merged values, and put
    // writes over that very slot.
    HostProfile joined = cloud;
    joined.privateKeyPath = local.privateKeyPath;
    merged.put(std::move(joined));
}

// Joins one local value with the cloud's of its kind: nothing to write for equal content, a creation for a
// local-only value (merged as it is here), a refusal for anything else.
template <typename Value>
Result<std::optional<FirestoreMetadataWrite>, UnifiedSyncSetupFailure> joinOne(
    const Value& local, OrderedValues<Value>& merged, const std::unordered_set<UUID>& tombstones,
    const std::string& ownerUID, const VaultMasterKey& masterKey, const UUID& deviceID)
{
    // Comes before the search for a live value, so that a local copy cannot bring back what the
    // account deleted.
    if (tombstones.contains(local.id)) return fail(UnifiedSyncSetupFailure(UnifiedSyncSetupError::incompatibleInventory));
    if (const Value* cloud = merged.find(local.id)) {
        auto same = sameContent(local, *cloud);
        if (!same) return fail(same.error());
        // Without a baseline nothing tells which side changed last, so differing content is
        // refused rather than one side picked.
        if (!*same) return fail(UnifiedSyncSetupFailure(UnifiedSyncSetupError::incompatibleInventory));
        keepJoined(local, *cloud, merged);
        return std::optional<FirestoreMetadataWrite>();
    }
    auto creation = creationOf(local, ownerUID, masterKey, deviceID);
    if (!creation) return fail(creation.error());
    // From here on the value counts as merged. A second local value with the same identifier meets
    // it above: equal content adds no second creation, other content is refused.
    merged.put(local);
    return std::optional<FirestoreMetadataWrite>(std::move(*creation));
}

// Opens the whole cloud listing, joins the local values to it, writes the local-only ones, then
// lists the cloud again and builds the baseline from that second listing. The merged order is the
// cloud's records as listed, followed by the local-only ones in local order. The master key is
// held by reference across every suspension, so the caller must keep it alive until the task ends.
QCoro::Task<PreparationResult> firstMerge(std::vector<HostGroup> groups, std::vector<HostProfile> hosts,
                                          std::vector<EncryptedSyncRecord> listed, FirestoreMetadataBackend backend,
                                          std::string ownerUID, std::string idToken, const VaultMasterKey& masterKey,
                                          UUID deviceID, CancellationToken cancellation,
                                          UnifiedSyncSetupStore::Clock now)
{
    // These start as the cloud's values and grow into the merged inventory as joinOne adds the
    // local-only ones.
    OrderedValues<HostGroup> cloudGroups;
    OrderedValues<HostProfile> cloudHosts;
    // Of either kind: a local record never takes the place of anything the account deleted.
    std::unordered_set<UUID> tombstones;
    for (const EncryptedSyncRecord& record : listed) {
        auto opened = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        // Every listed record has to open before the first write, so an unreadable one ends the
        // merge with the cloud untouched.
        if (!opened) co_return refused(opened.error());
        if (const HostGroup* group = opened->group()) {
            cloudGroups.put(*group);
        } else if (const HostProfile* host = opened->host()) {
            cloudHosts.put(*host);
        } else {
            tombstones.insert(record.id);
        }
    }

    // Groups, then hosts, each in local order; the creations go out a commit's worth at a time.
    std::vector<FirestoreMetadataWrite> creations;
    // A failure while joining is kept here until the creations queued before it are sent. If the
    // fifth of eight new hosts cannot be sealed, the first four still go out, and only then does
    // the call fail.
    std::optional<UnifiedSyncSetupFailure> stopped;
    const std::size_t count = groups.size() + hosts.size();
    for (std::size_t index = 0; index < count; ++index) {
        // One running index covers both lists: with 2 groups and 3 hosts, 0 and 1 are the groups,
        // and 2 to 4 become hosts 0 to 2.
        auto joined = index < groups.size()
                          ? joinOne(groups[index], cloudGroups, tombstones, ownerUID, masterKey, deviceID)
                          : joinOne(hosts[index - groups.size()], cloudHosts, tombstones, ownerUID, masterKey, deviceID);
        if (!joined) {
            stopped = joined.error();
            break;
        }
        // The cloud already holds equal content, so there is nothing to send.
        if (!*joined) continue;
        creations.push_back(std::move(**joined));
        if (creations.size() < FirestoreBatchCommit::maximumWrites) continue;
        // The exchange leaves a truly empty vector for the next batch; after a plain move its
        // contents would be unspecified.
        auto committed = co_await commitInOrder(std::exchange(creations, {}), backend, ownerUID, idToken, cancellation);
        if (!committed) co_return refused(committed.error());
    }
    // Sends what is left, including the creations queued before a stop. This has to run before the
    // stop is reported, and a failed commit takes precedence over it.
    auto committed = co_await commitInOrder(std::move(creations), backend, ownerUID, idToken, cancellation);
    if (!committed) co_return refused(committed.error());
    if (stopped) co_return refused(std::move(*stopped));

    InventoryDocument document = inventory(cloudGroups.values(), cloudHosts.values());
    // Runs after the writes, so an inventory refused here leaves the new records in the cloud.
    auto valid = MetadataMergedInventoryValidator::validate(document);
    if (!valid) co_return refused(valid.error());

    // A fresh listing, not the records just sent, is compared with the merge and used for the
    // baseline, so it also shows what other computers changed meanwhile.
    auto relisted = co_await backend.fetchAll(ownerUID, idToken, cancellation);
    if (!relisted) co_return refused(relisted.error());

    // Tombstones no local record matched stay out: the cloud must hold exactly the merged records alive.
    std::vector<EncryptedSyncRecord> live = std::move(*relisted);
    std::erase_if(live, [](const EncryptedSyncRecord& record) { return record.deleted; });
    std::set<UUID> listedIDs;
    for (const auto& record : live) listedIDs.insert(record.id);
    std::set<UUID> mergedIDs;
    for (const auto& group : document.groups) mergedIDs.insert(group.id);
    for (const auto& host : document.hosts) mergedIDs.insert(host.id);
    // The counts are compared as well because sets hide repeats: a listing of A, A, B has the same
    // identifiers as a merge of A and B, but 3 records against 2.
    if (live.size() != document.groups.size() + document.hosts.size() || listedIDs != mergedIDs) {
        co_return refused(UnifiedSyncSetupError::verificationFailed);
    }

    const Date createdAt = now();
    MetadataSyncBaseline baseline;
    // With nothing alive on either side, the baseline is filled in here without entries and the
    // planner is not asked. The next activation that loads such a baseline reconciles instead of
    // merging anew.
    if (live.empty()) {
        baseline.schemaVersion = MetadataSyncBaseline::currentSchemaVersion;
        baseline.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest(ownerUID);
        baseline.createdAt = createdAt.truncatedToSeconds();
        baseline.deviceID = deviceID;
    } else {
        auto made = MetadataSyncBaselinePlanner::makeBaseline(document.groups, document.hosts, live, ownerUID,
                                                              masterKey, deviceID, createdAt);
        if (!made) co_return refused(made.error());
        baseline = std::move(*made);
    }
    co_return MetadataPreparationResult{std::move(document), std::move(baseline)};
}

// The dispositions writeStep handles. A baseline repair belongs to them although it sends nothing,
// because its baseline entry has to be renewed.
bool isWritten(MetadataManualSyncDisposition disposition)
{
    using enum MetadataManualSyncDisposition;
    return disposition == uploadCreate || disposition == uploadUpdate || disposition == baselineRepair
           || disposition == localDeletion;
}

// The dispositions where the cloud's state replaces the local one. They are handled before the
// write list and never send anything.
bool isCloudChange(MetadataManualSyncDisposition disposition)
{
    return disposition == MetadataManualSyncDisposition::download
           || disposition == MetadataManualSyncDisposition::remoteDeletion;
}

// Groups before hosts (a host may sit in a new group), each kind by identifier text.
std::vector<MetadataManualSyncItem> writeList(const MetadataManualSyncPlan& plan)
{
    std::vector<MetadataManualSyncItem> items;
    for (const auto& item : plan.items) {
        if (isWritten(item.disposition)) items.push_back(item);
    }
    // A group comes first whatever its identifier, so a host starting with 1 still follows a group
    // starting with 9. Sorting each kind by text makes the order of writes, and so what a stopped
    // run leaves behind, independent of the plan's order.
    std::stable_sort(items.begin(), items.end(), [](const MetadataManualSyncItem& lhs, const MetadataManualSyncItem& rhs) {
        const bool lhsGroup = lhs.recordType == SyncRecordType::group;
        const bool rhsGroup = rhs.recordType == SyncRecordType::group;
        if (lhsGroup != rhsGroup) return lhsGroup;
        return lhs.id.uuidString() < rhs.id.uuidString();
    });
    return items;
}

// The cloud revision of every record of a baseline.
std::unordered_map<UUID, std::uint64_t> revisionsOf(const MetadataSyncBaseline& baseline)
{
    std::unordered_map<UUID, std::uint64_t> revisions;
    revisions.reserve(baseline.entries.size());
    // If an identifier is repeated, emplace keeps the first entry's revision.
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) revisions.emplace(entry.recordID, entry.remoteRevision);
    return revisions;
}

// What the baseline records of what the cloud now holds for one record: a tombstone forgets the entry, a live
// record needs the local digest it agrees with.
Result<MetadataSyncBaselineChange, UnifiedSyncSetupFailure> agreement(const EncryptedSyncRecord& record,
                                                                      const std::optional<std::string>& localDigest)
{
    // A change without an entry tells the baseline to drop the record. No digest is needed, as
    // nothing local is left to agree with.
    if (record.deleted) return MetadataSyncBaselineChange{record.id, std::nullopt};
    // A live record without a local digest has no local counterpart; an entry for it would claim
    // an agreement that does not exist.
    if (!localDigest) return fail(UnifiedSyncSetupFailure(UnifiedSyncSetupError::verificationFailed));
    auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
    if (!recordDigest) return fail(UnifiedSyncSetupFailure(recordDigest.error()));
    return MetadataSyncBaselineChange{record.id, entryFor(record, *localDigest, std::move(*recordDigest))};
}

// The record one write-list item puts in the cloud: the local group or host, or, for a local deletion, a
// tombstone stamped with the time it is made.
Result<EncryptedSyncRecord, UnifiedSyncSetupFailure> sealForWrite(const MetadataManualSyncItem& item, const HostGroup* group,
                                                                  const HostProfile* host, std::uint64_t revision,
                                                                  const std::string& ownerUID,
                                                                  const VaultMasterKey& masterKey, const UUID& deviceID,
                                                                  const UnifiedSyncSetupStore::Clock& now)
{
    // At most one of the two pointers is set, since writeStep looks up only the kind the item
    // names. With both null, the item is a deletion.
    if (group != nullptr) {
        auto sealed = MetadataSyncCodec::encrypt(*group, recordContext(ownerUID, item.id, SyncRecordType::group, masterKey,
                                                                       revision, group->createdAt, deviceID, false),
                                                 masterKey);
        if (!sealed) return fail(UnifiedSyncSetupFailure(sealed.error()));
        return std::move(*sealed);
    }
    if (host != nullptr) {
        auto sealed = MetadataSyncCodec::encrypt(*host, recordContext(ownerUID, item.id, SyncRecordType::host, masterKey,
                                                                      revision, host->updatedAt, deviceID, false),
                                                 masterKey);
        if (!sealed) return fail(UnifiedSyncSetupFailure(sealed.error()));
        return std::move(*sealed);
    }
    // Needed only for the tombstone: the branches above fix the type themselves, while here it is
    // taken from the item.
    if (!isMetadataType(item.recordType)) return fail(UnifiedSyncSetupFailure(MetadataSyncCodecError::unsupportedRecordType));
    // A tombstone has an empty payload; the deleted flag, the identifier and the type in the
    // context say what was deleted.
    auto tombstone = VaultRecordCrypto::encrypt({}, recordContext(ownerUID, item.id, item.recordType, masterKey, revision,
                                                                  now(), deviceID, true),
                                                masterKey);
    if (!tombstone) return fail(UnifiedSyncSetupFailure(tombstone.error()));
    return std::move(*tombstone);
}

// What one write-list item comes to: the baseline's change once it is through, and the write that puts its
// record in the cloud (none for a repair, whose record the cloud already holds).
struct WriteStep {
    // Collected while the list is worked through, but applied to the baseline only after the last
    // commit succeeded.
    MetadataSyncBaselineChange change;
    std::optional<FirestoreMetadataWrite> write;
};

// What the reconciliation's write list works from besides the item.
struct WriteContext {
    // Everything here is borrowed from the reconciliation's own frame and must outlive the loop
    // over the write list.
    const OrderedValues<HostGroup>& groups;
    const OrderedValues<HostProfile>& hosts;
    // The pointers lead into the remote record list, which must not be moved or changed while this
    // map is in use.
    const std::unordered_map<UUID, const EncryptedSyncRecord*>& cloudRecords;
    // Revisions as the loaded baseline has them, not raised by the writes of this run.
    const std::unordered_map<UUID, std::uint64_t>& revisions;
    // Kept as the text the listing gave and handed back unchanged as the precondition of an
    // overwrite.
    const std::map<UUID, std::string>& updateTimeTexts;
    const std::string& ownerUID;
    const VaultMasterKey& masterKey;
    const UUID& deviceID;
    const UnifiedSyncSetupStore::Clock& now;
};

// Turns one item into its baseline change and, unless it is a repair, its write. It sends nothing
// itself, so a failure here affects only this item and those after it.
Result<WriteStep, UnifiedSyncSetupFailure> writeStep(const MetadataManualSyncItem& item, const WriteContext& context)
{
    // Looked up by kind and in the merged values, so the content sealed below is what the final
    // inventory will hold.
    const HostGroup* group = item.recordType == SyncRecordType::group ? context.groups.find(item.id) : nullptr;
    const HostProfile* host = item.recordType == SyncRecordType::host ? context.hosts.find(item.id) : nullptr;
    std::optional<std::string> localDigest;
    if (group != nullptr || host != nullptr) {
        auto made = group != nullptr ? digestOf(*group) : digestOf(*host);
        if (!made) return fail(UnifiedSyncSetupFailure(made.error()));
        localDigest = std::move(*made);
    } else if (item.disposition != MetadataManualSyncDisposition::localDeletion) {
        return fail(UnifiedSyncSetupFailure(UnifiedSyncSetupError::incompatibleInventory));
    }

    if (item.disposition == MetadataManualSyncDisposition::baselineRepair) {
        const auto cloud = context.cloudRecords.find(item.id);
        if (cloud == context.cloudRecords.end()) {
            return fail(UnifiedSyncSetupFailure(UnifiedSyncSetupError::verificationFailed));
        }
        // The listed record is taken as it stands, with its own revision and digest; only the
        // baseline was out of step with it.
        auto change = agreement(*cloud->second, localDigest);
        if (!change) return fail(change.error());
        return WriteStep{std::move(*change), std::nullopt};
    }

    // A creation starts at 1. An update or a deletion goes one past the baseline: an entry at
    // revision 7 gives a record at revision 8.
    std::uint64_t revision = 1;
    if (item.disposition != MetadataManualSyncDisposition::uploadCreate) {
        const auto entry = context.revisions.find(item.id);
        // Without an entry there is no known revision to follow, and a guessed one could fall
        // behind the cloud's.
        if (entry == context.revisions.end()) return fail(UnifiedSyncSetupFailure(UnifiedSyncSetupError::verificationFailed));
        // The next revision must stay countable; it never wraps around to 0.
        if (entry->second == std::numeric_limits<std::uint64_t>::max()) {
            return fail(UnifiedSyncSetupFailure(VaultCryptoError(VaultCryptoError::Kind::invalidMetadata)));
        }
        revision = entry->second + 1;
    }

    auto sealed = sealForWrite(item, group, host, revision, context.ownerUID, context.masterKey, context.deviceID,
                               context.now);
    if (!sealed) return fail(sealed.error());
    // The cloud keeps the record as its document lists it; that is what the baseline records.
    const std::optional<EncryptedSyncRecord> listed = FirestoreRecordDocument::stored(*sealed);
    if (!listed) return fail(UnifiedSyncSetupFailure(FirestoreMetadataBackendError::invalidRecord()));
    // For a tombstone this gives the change that drops the entry, so the missing local digest of a
    // deletion does no harm.
    auto change = agreement(*listed, localDigest);
    if (!change) return fail(change.error());

    // An overwrite names the document as it was listed: what another computer wrote since is refused, not lost.
    FirestorePrecondition precondition = FirestorePrecondition::mustNotExist();
    // A creation keeps the must-not-exist condition even if a time was listed. An overwrite
    // without a listed time keeps it too, and so goes through only where no document exists.
    if (const auto listedTime = context.updateTimeTexts.find(item.id);
        item.disposition != MetadataManualSyncDisposition::uploadCreate && listedTime != context.updateTimeTexts.end()) {
        precondition = FirestorePrecondition::updatedAt(listedTime->second);
    }
    // The sealed record is moved only now, because its listed form had to be derived from it
    // first.
    auto write = writeOf(std::move(*sealed), std::move(precondition));
    if (!write) return fail(write.error());
    return WriteStep{std::move(*change), std::move(*write)};
}

} // namespace

// Loads the baseline, lists the cloud once, and lets the presence of a baseline choose between
// reconciliation and first merge. The resulting inventory and baseline are returned, not saved
// here. The device identifier passed in serves only the first merge; the reconciliation goes by
// the one in its baseline. The master key is borrowed and must stay alive until the task ends.
QCoro::Task<UnifiedSyncSetupResult<MetadataPreparationResult>> UnifiedSyncSetupStore::prepareMetadata(
    std::vector<HostGroup> groups, std::vector<HostProfile> hosts, FirestoreMetadataBackend backend,
    std::string ownerUID, std::string idToken, const VaultMasterKey& masterKey, UUID deviceID,
    MetadataSyncBaselineStore baselineStore, CancellationToken cancellation, Clock now)
{
    auto loaded = baselineStore.load(ownerUID);
    if (!loaded) co_return refused(loaded.error());

    // With update times, so that an overwrite can name the state of the document it replaces.
    auto listing = co_await backend.fetchSnapshot(ownerUID, idToken, cancellation);
    if (!listing) co_return refused(listing.error());
    // The update times are not filtered along with the records; they are only ever looked up by
    // identifier.
    std::vector<EncryptedSyncRecord> records = metadataRecords(std::move(listing->records));

    if (*loaded) {
        co_return co_await reconcileExistingBaseline(std::move(groups), std::move(hosts), std::move(records),
                                                     std::move(listing->updateTimeTexts), std::move(**loaded),
                                                     std::move(ownerUID), std::move(idToken), masterKey,
                                                     std::move(backend), std::move(cancellation), std::move(now));
    }
    co_return co_await firstMerge(std::move(groups), std::move(hosts), std::move(records), std::move(backend),
                                  std::move(ownerUID), std::move(idToken), masterKey, deviceID,
                                  std::move(cancellation), std::move(now));
}

// Plans against the baseline, takes over the cloud's changes in memory, sends the local ones, and
// then proves the result with a second plan. Taking over comes first because the write list reads
// the merged values. The baseline changes from both stages are gathered in one list and applied
// together, so a failure on the way never yields a partly updated baseline.
QCoro::Task<UnifiedSyncSetupResult<MetadataPreparationResult>> UnifiedSyncSetupStore::reconcileExistingBaseline(
    std::vector<HostGroup> localGroups, std::vector<HostProfile> localHosts,
    std::vector<EncryptedSyncRecord> remoteRecords, std::map<UUID, std::string> updateTimeTexts,
    MetadataSyncBaseline baseline, std::string ownerUID, std::string idToken, const VaultMasterKey& masterKey,
    FirestoreMetadataBackend backend, CancellationToken cancellation, Clock now)
{
    auto plan = MetadataManualSyncPlanner::makePlan(localGroups, localHosts, remoteRecords, baseline, ownerUID,
                                                    masterKey, now());
    if (!plan) co_return refused(plan.error());
    // A conflict ends the call before anything is merged or sent, so this path leaves no trace in
    // the cloud.
    if (plan->conflictCount() != 0) co_return refused(UnifiedSyncSetupError::incompatibleInventory);

    // Unlike the first merge, the merged values start as the local ones, and only records the plan
    // marks as cloud changes are put over them.
    OrderedValues<HostGroup> mergedGroups(localGroups);
    OrderedValues<HostProfile> mergedHosts(localHosts);
    std::unordered_map<UUID, const EncryptedSyncRecord*> cloudRecords;
    for (const auto& record : remoteRecords) cloudRecords.emplace(record.id, &record);
    std::unordered_set<UUID> cloudChanges;
    for (const auto& item : plan->items) {
        if (isCloudChange(item.disposition)) cloudChanges.insert(item.id);
    }
    // Every record's new agreement, in the order it arises; applied to the baseline once every write is through.
    std::vector<MetadataSyncBaselineChange> changes;

    // Follows the listing, not the plan, so records new to this computer are added at the end in
    // listing order.
    for (const EncryptedSyncRecord& record : remoteRecords) {
        if (!cloudChanges.contains(record.id)) continue;
        auto opened = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!opened) co_return refused(opened.error());
        if (const MetadataTombstone* tombstone = opened->tombstone()) {
            // The tombstone's own content must name the record it came in; otherwise a mismatched
            // one could remove another local value.
            if (tombstone->recordID != record.id || tombstone->recordType != record.recordType) {
                co_return refused(UnifiedSyncSetupError::verificationFailed);
            }
            if (record.recordType == SyncRecordType::host) {
                mergedHosts.remove(record.id);
            } else {
                mergedGroups.remove(record.id);
            }
            changes.push_back(MetadataSyncBaselineChange{record.id, std::nullopt});
            continue;
        }
        std::optional<std::string> digest;
        if (const HostGroup* group = opened->group()) {
            // The digest is that of the cloud's value, which becomes the local one here, so both
            // sides of the new entry agree.
            auto made = digestOf(*group);
            if (!made) co_return refused(made.error());
            digest = std::move(*made);
            mergedGroups.put(*group);
        } else {
            // With tombstone and group ruled out, only a host is left, so the pointer is taken
            // without a check.
            HostProfile host = *opened->host();
            // The key file stays on this computer; the cloud copy only says that one is needed.
            const HostProfile* local = mergedHosts.find(host.id);
            // Read before the put below replaces the local value. A host new to this computer, or
            // one using another method, is taken exactly as the cloud has it.
            if (host.authenticationMethod == AuthenticationMethod::privateKey && local != nullptr
                && !local->privateKeyPath.empty()) {
                host.privateKeyPath = local->privateKeyPath;
            }
            auto made = digestOf(host);
            if (!made) co_return refused(made.error());
            digest = std::move(*made);
            mergedHosts.put(std::move(host));
        }
        auto change = agreement(record, digest);
        if (!change) co_return refused(change.error());
        changes.push_back(std::move(*change));
    }

    // The write list never names a record taken over above, so the baseline's revisions are the ones to follow.
    const std::unordered_map<UUID, std::uint64_t> revisions = revisionsOf(baseline);
    // Built only after the cloud's changes are merged. Uploads and tombstones carry the device
    // identifier stored in the baseline.
    const WriteContext context{mergedGroups, mergedHosts, cloudRecords, revisions, updateTimeTexts,
                               ownerUID,     masterKey,   baseline.deviceID, now};
    std::vector<FirestoreMetadataWrite> writes;
    // As in the first merge, a step that fails waits here until the writes queued before it are
    // sent.
    std::optional<UnifiedSyncSetupFailure> stopped;
    for (const MetadataManualSyncItem& item : writeList(*plan)) {
        auto step = writeStep(item, context);
        if (!step) {
            stopped = step.error();
            break;
        }
        // May be noted before its write goes out, since any later failure returns before the
        // changes are applied.
        changes.push_back(std::move(step->change));
        // A repair ends here: its baseline change is noted and nothing is sent.
        if (!step->write) continue;
        writes.push_back(std::move(*step->write));
        if (writes.size() < FirestoreBatchCommit::maximumWrites) continue;
        auto committed = co_await commitInOrder(std::exchange(writes, {}), backend, ownerUID, idToken, cancellation);
        if (!committed) co_return refused(committed.error());
    }
    auto committed = co_await commitInOrder(std::move(writes), backend, ownerUID, idToken, cancellation);
    if (!committed) co_return refused(committed.error());
    // Reported only after the remainder is committed, so the records before the failed item are in
    // the cloud.
    if (stopped) co_return refused(std::move(*stopped));
    // The changes go into a new baseline; the loaded one stays as it was, and the write context
    // kept using its device identifier.
    const MetadataSyncBaseline working = MetadataSyncBaselinePlanner::applyingChanges(changes, baseline);

    InventoryDocument document = inventory(mergedGroups.values(), mergedHosts.values());
    auto valid = MetadataMergedInventoryValidator::validate(document);
    if (!valid) co_return refused(valid.error());

    auto relisted = co_await backend.fetchAll(ownerUID, idToken, cancellation);
    if (!relisted) co_return refused(relisted.error());
    // The same planner judges the outcome: with the merged inventory, a fresh listing and the new
    // baseline, it must find nothing left to do.
    auto check = MetadataManualSyncPlanner::makePlan(document.groups, document.hosts, *relisted, working, ownerUID,
                                                     masterKey, now());
    if (!check) co_return refused(check.error());
    const auto merged = static_cast<std::int64_t>(document.groups.size() + document.hosts.size());
    // Every merged value must count as unchanged: 3 groups and 4 hosts need exactly 7 unchanged
    // and 0 of everything else. A change made by another computer during the run shows up here and
    // fails the call.
    if (check->uploadCount() != 0 || check->downloadCount() != 0 || check->deletionCount() != 0
        || check->repairCount() != 0 || check->conflictCount() != 0 || check->unchangedCount() != merged) {
        co_return refused(UnifiedSyncSetupError::verificationFailed);
    }
    co_return MetadataPreparationResult{std::move(document), working};
}

} // namespace Kelvary

// The two ways the sync activation joins this computer's hosts and groups with the cloud's: the first merge
// (no baseline yet) and the reconciliation of an existing baseline. Both run on the caller's thread between
// requests, send one request at a time, and leave what they wrote in the cloud when they fail.

#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"

#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataMergedInventoryValidator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Kelvary {

namespace {

using PreparationResult = UnifiedSyncSetupResult<MetadataPreparationResult>;

PreparationResult refused(UnifiedSyncSetupFailure failure)
{
    return fail(std::move(failure));
}

// Values by identifier, kept in the order each identifier first came in.
template <typename Value>
class OrderedValues {
public:
    OrderedValues() = default;
    explicit OrderedValues(const std::vector<Value>& values)
    {
        for (const Value& value : values) put(value);
    }

    const Value* find(const UUID& id) const
    {
        const auto found = index_.find(id);
        return found == index_.end() ? nullptr : &*slots_[found->second];
    }

    void put(Value value)
    {
        const auto found = index_.find(value.id);
        if (found != index_.end()) {
            slots_[found->second] = std::move(value);
            return;
        }
        index_.emplace(value.id, slots_.size());
        slots_.emplace_back(std::move(value));
    }

    void remove(const UUID& id)
    {
        const auto found = index_.find(id);
        if (found == index_.end()) return;
        slots_[found->second].reset();
        index_.erase(found);
    }

    std::vector<Value> values() const
    {
        std::vector<Value> result;
        result.reserve(index_.size());
        for (const auto& slot : slots_) {
            if (slot) result.push_back(*slot);
        }
        return result;
    }

private:
    std::vector<std::optional<Value>> slots_;
    std::unordered_map<UUID, std::size_t> index_;
};

bool isMetadataType(SyncRecordType type)
{
    return type == SyncRecordType::group || type == SyncRecordType::host;
}

std::vector<EncryptedSyncRecord> metadataRecords(std::vector<EncryptedSyncRecord> records)
{
    std::erase_if(records, [](const EncryptedSyncRecord& record) { return !isMetadataType(record.recordType); });
    return records;
}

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

Result<std::string, MetadataSyncCodecError> digestOf(const HostGroup& group)
{
    return MetadataSyncCodec::contentDigest(group);
}

Result<std::string, MetadataSyncCodecError> digestOf(const HostProfile& host)
{
    return MetadataSyncCodec::contentDigest(host);
}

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
    auto localDigest = digestOf(local);
    if (!localDigest) return fail(UnifiedSyncSetupFailure(localDigest.error()));
    auto cloudDigest = digestOf(cloud);
    if (!cloudDigest) return fail(UnifiedSyncSetupFailure(cloudDigest.error()));
    return *localDigest == *cloudDigest;
}

InventoryDocument inventory(std::vector<HostGroup> groups, std::vector<HostProfile> hosts)
{
    InventoryDocument document;
    document.schemaVersion = InventoryDocument::currentSchemaVersion;
    document.groups = std::move(groups);
    document.hosts = std::move(hosts);
    return document;
}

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

// Creates one record of a local-only group or host with revision 1.
template <typename Value>
QCoro::Task<Result<void, UnifiedSyncSetupFailure>> createRecord(Value value, FirestoreMetadataBackend backend,
                                                                std::string ownerUID, std::string idToken,
                                                                const VaultMasterKey& masterKey, UUID deviceID,
                                                                CancellationToken cancellation)
{
    const VaultRecordContext context = recordContext(ownerUID, value.id, recordTypeOf(value), masterKey, 1,
                                                     modificationTime(value), deviceID, false);
    auto record = MetadataSyncCodec::encrypt(value, context, masterKey);
    if (!record) co_return fail(UnifiedSyncSetupFailure(record.error()));
    auto created = co_await backend.create(std::move(*record), ownerUID, idToken, cancellation);
    if (!created) co_return fail(UnifiedSyncSetupFailure(created.error()));
    co_return Result<void, UnifiedSyncSetupFailure>();
}

QCoro::Task<PreparationResult> firstMerge(std::vector<HostGroup> groups, std::vector<HostProfile> hosts,
                                          std::vector<EncryptedSyncRecord> listed, FirestoreMetadataBackend backend,
                                          std::string ownerUID, std::string idToken, const VaultMasterKey& masterKey,
                                          UUID deviceID, CancellationToken cancellation,
                                          UnifiedSyncSetupStore::Clock now)
{
    OrderedValues<HostGroup> cloudGroups;
    OrderedValues<HostProfile> cloudHosts;
    // Of either kind: a local record never takes the place of anything the account deleted.
    std::unordered_set<UUID> tombstones;
    for (const EncryptedSyncRecord& record : listed) {
        auto opened = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!opened) co_return refused(opened.error());
        if (const HostGroup* group = opened->group()) {
            cloudGroups.put(*group);
        } else if (const HostProfile* host = opened->host()) {
            cloudHosts.put(*host);
        } else {
            tombstones.insert(record.id);
        }
    }

    for (const HostGroup& group : groups) {
        if (tombstones.contains(group.id)) co_return refused(UnifiedSyncSetupError::incompatibleInventory);
        if (const HostGroup* cloud = cloudGroups.find(group.id)) {
            auto same = sameContent(group, *cloud);
            if (!same) co_return refused(same.error());
            if (!*same) co_return refused(UnifiedSyncSetupError::incompatibleInventory);
            continue;
        }
        auto created = co_await createRecord(group, backend, ownerUID, idToken, masterKey, deviceID, cancellation);
        if (!created) co_return refused(created.error());
        cloudGroups.put(group);
    }

    for (const HostProfile& host : hosts) {
        if (tombstones.contains(host.id)) co_return refused(UnifiedSyncSetupError::incompatibleInventory);
        if (const HostProfile* cloud = cloudHosts.find(host.id)) {
            auto same = sameContent(host, *cloud);
            if (!same) co_return refused(same.error());
            if (!*same) co_return refused(UnifiedSyncSetupError::incompatibleInventory);
            HostProfile merged = *cloud;
            merged.privateKeyPath = host.privateKeyPath;
            cloudHosts.put(std::move(merged));
            continue;
        }
        auto created = co_await createRecord(host, backend, ownerUID, idToken, masterKey, deviceID, cancellation);
        if (!created) co_return refused(created.error());
        cloudHosts.put(host);
    }

    InventoryDocument document = inventory(cloudGroups.values(), cloudHosts.values());
    auto valid = MetadataMergedInventoryValidator::validate(document);
    if (!valid) co_return refused(valid.error());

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
    if (live.size() != document.groups.size() + document.hosts.size() || listedIDs != mergedIDs) {
        co_return refused(UnifiedSyncSetupError::verificationFailed);
    }

    const Date createdAt = now();
    MetadataSyncBaseline baseline;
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

bool isWritten(MetadataManualSyncDisposition disposition)
{
    using enum MetadataManualSyncDisposition;
    return disposition == uploadCreate || disposition == uploadUpdate || disposition == baselineRepair
           || disposition == localDeletion;
}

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
    std::stable_sort(items.begin(), items.end(), [](const MetadataManualSyncItem& lhs, const MetadataManualSyncItem& rhs) {
        const bool lhsGroup = lhs.recordType == SyncRecordType::group;
        const bool rhsGroup = rhs.recordType == SyncRecordType::group;
        if (lhsGroup != rhsGroup) return lhsGroup;
        return lhs.id.uuidString() < rhs.id.uuidString();
    });
    return items;
}

const MetadataSyncBaselineEntry* entryOf(const MetadataSyncBaseline& baseline, const UUID& id)
{
    const auto found = std::find_if(baseline.entries.begin(), baseline.entries.end(),
                                    [&](const MetadataSyncBaselineEntry& entry) { return entry.recordID == id; });
    return found == baseline.entries.end() ? nullptr : &*found;
}

// Records what the cloud now holds for one record: a tombstone forgets the entry, a live record needs the
// local digest it agrees with.
Result<void, UnifiedSyncSetupFailure> agree(MetadataSyncBaseline& baseline, const EncryptedSyncRecord& record,
                                            const std::optional<std::string>& localDigest)
{
    if (record.deleted) {
        baseline = MetadataSyncBaselinePlanner::removingEntry(record.id, baseline);
        return {};
    }
    if (!localDigest) return fail(UnifiedSyncSetupFailure(UnifiedSyncSetupError::verificationFailed));
    auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
    if (!recordDigest) return fail(UnifiedSyncSetupFailure(recordDigest.error()));
    baseline = MetadataSyncBaselinePlanner::replacingEntry(entryFor(record, *localDigest, std::move(*recordDigest)),
                                                           baseline);
    return {};
}

// The record one write-list item puts in the cloud: the local group or host, or, for a local deletion, a
// tombstone stamped with the time it is made.
Result<EncryptedSyncRecord, UnifiedSyncSetupFailure> sealForWrite(const MetadataManualSyncItem& item, const HostGroup* group,
                                                                  const HostProfile* host, std::uint64_t revision,
                                                                  const std::string& ownerUID,
                                                                  const VaultMasterKey& masterKey, const UUID& deviceID,
                                                                  const UnifiedSyncSetupStore::Clock& now)
{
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
    if (!isMetadataType(item.recordType)) return fail(UnifiedSyncSetupFailure(MetadataSyncCodecError::unsupportedRecordType));
    auto tombstone = VaultRecordCrypto::encrypt({}, recordContext(ownerUID, item.id, item.recordType, masterKey, revision,
                                                                  now(), deviceID, true),
                                                masterKey);
    if (!tombstone) return fail(UnifiedSyncSetupFailure(tombstone.error()));
    return std::move(*tombstone);
}

} // namespace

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

QCoro::Task<UnifiedSyncSetupResult<MetadataPreparationResult>> UnifiedSyncSetupStore::reconcileExistingBaseline(
    std::vector<HostGroup> localGroups, std::vector<HostProfile> localHosts,
    std::vector<EncryptedSyncRecord> remoteRecords, std::map<UUID, std::string> updateTimeTexts,
    MetadataSyncBaseline baseline, std::string ownerUID, std::string idToken, const VaultMasterKey& masterKey,
    FirestoreMetadataBackend backend, CancellationToken cancellation, Clock now)
{
    auto plan = MetadataManualSyncPlanner::makePlan(localGroups, localHosts, remoteRecords, baseline, ownerUID,
                                                    masterKey, now());
    if (!plan) co_return refused(plan.error());
    if (plan->conflictCount() != 0) co_return refused(UnifiedSyncSetupError::incompatibleInventory);

    OrderedValues<HostGroup> mergedGroups(localGroups);
    OrderedValues<HostProfile> mergedHosts(localHosts);
    std::unordered_map<UUID, const EncryptedSyncRecord*> cloudRecords;
    for (const auto& record : remoteRecords) cloudRecords.emplace(record.id, &record);
    std::unordered_set<UUID> cloudChanges;
    for (const auto& item : plan->items) {
        if (isCloudChange(item.disposition)) cloudChanges.insert(item.id);
    }
    MetadataSyncBaseline working = baseline;

    for (const EncryptedSyncRecord& record : remoteRecords) {
        if (!cloudChanges.contains(record.id)) continue;
        auto opened = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!opened) co_return refused(opened.error());
        if (const MetadataTombstone* tombstone = opened->tombstone()) {
            if (tombstone->recordID != record.id || tombstone->recordType != record.recordType) {
                co_return refused(UnifiedSyncSetupError::verificationFailed);
            }
            if (record.recordType == SyncRecordType::host) {
                mergedHosts.remove(record.id);
            } else {
                mergedGroups.remove(record.id);
            }
            working = MetadataSyncBaselinePlanner::removingEntry(record.id, working);
            continue;
        }
        std::optional<std::string> digest;
        if (const HostGroup* group = opened->group()) {
            auto made = digestOf(*group);
            if (!made) co_return refused(made.error());
            digest = std::move(*made);
            mergedGroups.put(*group);
        } else {
            HostProfile host = *opened->host();
            // The key file stays on this computer; the cloud copy only says that one is needed.
            const HostProfile* local = mergedHosts.find(host.id);
            if (host.authenticationMethod == AuthenticationMethod::privateKey && local != nullptr
                && !local->privateKeyPath.empty()) {
                host.privateKeyPath = local->privateKeyPath;
            }
            auto made = digestOf(host);
            if (!made) co_return refused(made.error());
            digest = std::move(*made);
            mergedHosts.put(std::move(host));
        }
        auto agreed = agree(working, record, digest);
        if (!agreed) co_return refused(agreed.error());
    }

    for (const MetadataManualSyncItem& item : writeList(*plan)) {
        const HostGroup* group = item.recordType == SyncRecordType::group ? mergedGroups.find(item.id) : nullptr;
        const HostProfile* host = item.recordType == SyncRecordType::host ? mergedHosts.find(item.id) : nullptr;
        std::optional<std::string> localDigest;
        if (group != nullptr || host != nullptr) {
            auto made = group != nullptr ? digestOf(*group) : digestOf(*host);
            if (!made) co_return refused(made.error());
            localDigest = std::move(*made);
        } else if (item.disposition != MetadataManualSyncDisposition::localDeletion) {
            co_return refused(UnifiedSyncSetupError::incompatibleInventory);
        }

        if (item.disposition == MetadataManualSyncDisposition::baselineRepair) {
            const auto cloud = cloudRecords.find(item.id);
            if (cloud == cloudRecords.end()) co_return refused(UnifiedSyncSetupError::verificationFailed);
            auto agreed = agree(working, *cloud->second, localDigest);
            if (!agreed) co_return refused(agreed.error());
            continue;
        }

        std::uint64_t revision = 1;
        if (item.disposition != MetadataManualSyncDisposition::uploadCreate) {
            const MetadataSyncBaselineEntry* entry = entryOf(working, item.id);
            if (entry == nullptr) co_return refused(UnifiedSyncSetupError::verificationFailed);
            // The next revision must stay countable; it never wraps around to 0.
            if (entry->remoteRevision == std::numeric_limits<std::uint64_t>::max()) {
                co_return refused(VaultCryptoError(VaultCryptoError::Kind::invalidMetadata));
            }
            revision = entry->remoteRevision + 1;
        }

        auto sealed = sealForWrite(item, group, host, revision, ownerUID, masterKey, baseline.deviceID, now);
        if (!sealed) co_return refused(sealed.error());

        // An overwrite names the document as it was listed: what another computer wrote since is refused, not lost.
        const auto listedTime = updateTimeTexts.find(item.id);
        const std::optional<std::string> listedUpdateTime =
            listedTime == updateTimeTexts.end() ? std::nullopt : std::optional(listedTime->second);
        auto write = item.disposition == MetadataManualSyncDisposition::uploadCreate
                         ? backend.create(std::move(*sealed), ownerUID, idToken, cancellation)
                         : backend.upsert(std::move(*sealed), ownerUID, idToken, listedUpdateTime, cancellation);
        auto stored = co_await std::move(write);
        if (!stored) co_return refused(stored.error());
        auto agreed = agree(working, *stored, localDigest);
        if (!agreed) co_return refused(agreed.error());
    }

    InventoryDocument document = inventory(mergedGroups.values(), mergedHosts.values());
    auto valid = MetadataMergedInventoryValidator::validate(document);
    if (!valid) co_return refused(valid.error());

    auto relisted = co_await backend.fetchAll(ownerUID, idToken, cancellation);
    if (!relisted) co_return refused(relisted.error());
    auto check = MetadataManualSyncPlanner::makePlan(document.groups, document.hosts, *relisted, working, ownerUID,
                                                     masterKey, now());
    if (!check) co_return refused(check.error());
    const auto merged = static_cast<std::int64_t>(document.groups.size() + document.hosts.size());
    if (check->uploadCount() != 0 || check->downloadCount() != 0 || check->deletionCount() != 0
        || check->repairCount() != 0 || check->conflictCount() != 0 || check->unchangedCount() != merged) {
        co_return refused(UnifiedSyncSetupError::verificationFailed);
    }
    co_return MetadataPreparationResult{std::move(document), std::move(working)};
}

} // namespace Kelvary

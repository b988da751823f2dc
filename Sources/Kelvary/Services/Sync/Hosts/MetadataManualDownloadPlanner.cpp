/*
 * Merges the remote records that a sync plan marks for download into the local groups and hosts,
 * and builds the inventory, baseline and record list that follow from it. The local lists are
 * indexed first, then each chosen record is decrypted and replaces or joins its local counterpart,
 * and only a merged inventory that validates goes on to the baseline. The inputs are never changed
 * and the first failure ends the work, so a caller gets a complete result or none.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataManualDownloadPlanner.h"

#include "Kelvary/Services/Sync/Hosts/MetadataMergedInventoryValidator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Kelvary::MetadataManualDownloadPlanner {

namespace {

template <typename Value>
void sortByIdentifierText(std::vector<Value>& values, auto identifier)
{
    std::vector<std::pair<std::string, Value>> keyed;
    keyed.reserve(values.size());
    // Each identifier's text is made once here instead of at every comparison; it is taken before
    // the value is moved into the pair.
    for (Value& value : values) keyed.emplace_back(identifier(value).uuidString(), std::move(value));
    // Stable, so values that share an identifier keep their order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
    values.clear();
    for (auto& [key, value] : keyed) values.push_back(std::move(value));
}

} // namespace

Result<MetadataManualDownloadResult, MetadataSyncFailure> makeResult(
    const std::vector<HostGroup>& localGroups, const std::vector<HostProfile>& localHosts,
    const std::vector<EncryptedSyncRecord>& remoteRecords, const MetadataSyncBaseline& baseline,
    const MetadataManualSyncPlan& plan, std::string_view ownerUID, const VaultMasterKey& masterKey)
{
    if (!plan.canApplyRemoteChanges()) return fail(MetadataManualSyncError::blockedByRemoteChanges);
    std::unordered_set<UUID> downloads;
    for (const auto& item : plan.items) {
        if (item.disposition == MetadataManualSyncDisposition::download) downloads.insert(item.id);
    }

    // Maps keep the merged values by identifier, so the local lists must not repeat one.
    std::unordered_map<UUID, HostGroup> groups;
    std::unordered_map<UUID, HostProfile> hosts;
    // One set for both lists, so a host that shares its identifier with a group is refused too.
    std::unordered_set<UUID> localIDs;
    for (const auto& group : localGroups) {
        if (!localIDs.insert(group.id).second) return fail(MetadataManualSyncError::duplicateIdentity);
        groups.emplace(group.id, group);
    }
    for (const auto& host : localHosts) {
        if (!localIDs.insert(host.id).second) return fail(MetadataManualSyncError::duplicateIdentity);
        hosts.emplace(host.id, host);
    }

    // Entries are collected and put in place once: replacing them one at a time re-sorts the whole baseline.
    std::unordered_map<UUID, MetadataSyncBaselineEntry> newEntries;
    for (const auto& record : remoteRecords) {
        // Records the plan does not download are not even decrypted; they only reappear in the
        // result's record list.
        if (!downloads.contains(record.id)) continue;
        if (record.deleted) return fail(MetadataManualSyncError::blockedByRemoteChanges);
        auto decrypted = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!decrypted) return fail(decrypted.error());
        // A deletion can show in the record's own flag or in its decrypted content, and both are
        // refused: this merge only adds and replaces.
        if (decrypted.value().tombstone()) return fail(MetadataManualSyncError::blockedByRemoteChanges);

        MetadataSyncBaselineEntry entry;
        entry.recordID = record.id;
        entry.remoteRevision = record.revision;
        Result<std::string, MetadataSyncCodecError> digest = std::string();
        if (const HostProfile* downloaded = decrypted.value().host()) {
            // The type stated outside the encryption must agree with what was decrypted; the group
            // branch tests the same.
            if (record.recordType != SyncRecordType::host) return fail(MetadataManualSyncError::verificationFailed);
            HostProfile host = *downloaded;
            // The key path never travels, so this computer keeps its own.
            const auto local = hosts.find(host.id);
            if (host.authenticationMethod == AuthenticationMethod::privateKey && local != hosts.end()
                && !local->second.privateKeyPath.empty())
                host.privateKeyPath = local->second.privateKeyPath;
            // Taken after the local key path is put back, so the digest is of the very host that
            // goes into the inventory.
            digest = MetadataSyncCodec::contentDigest(host);
            entry.recordType = SyncRecordType::host;
            hosts.insert_or_assign(host.id, std::move(host));
        } else {
            // Tombstones and hosts are ruled out by now, which leaves a group.
            const HostGroup& group = *decrypted.value().group();
            if (record.recordType != SyncRecordType::group) return fail(MetadataManualSyncError::verificationFailed);
            digest = MetadataSyncCodec::contentDigest(group);
            entry.recordType = SyncRecordType::group;
            groups.insert_or_assign(group.id, group);
        }
        if (!digest) return fail(digest.error());
        auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
        if (!recordDigest) return fail(recordDigest.error());
        // The entry keeps two digests, one of the readable content and one of the encrypted
        // record, so that either side can later be compared on its own.
        entry.localContentDigest = std::move(digest.value());
        entry.remoteRecordDigest = std::move(recordDigest.value());
        newEntries.insert_or_assign(record.id, std::move(entry));
    }
    // `newEntries` holds only identifiers from `downloads`, so equal sizes mean that each one was
    // found. A plan with three downloads of which two have a record ends here with 2 against 3.
    if (newEntries.size() != downloads.size()) return fail(MetadataManualSyncError::verificationFailed);

    MetadataManualDownloadResult result;
    result.document.schemaVersion = InventoryDocument::currentSchemaVersion;
    // The maps yield their values in no set order, so the merged lists do not follow the order of
    // the local ones.
    for (auto& [id, group] : groups) result.document.groups.push_back(std::move(group));
    for (auto& [id, host] : hosts) result.document.hosts.push_back(std::move(host));
    if (auto valid = MetadataMergedInventoryValidator::validate(result.document); !valid) return fail(valid.error());

    result.baseline = baseline;
    // Old entries go before the new ones are added, which keeps one entry for each downloaded
    // record: a baseline of A and B with downloads B and C keeps A and ends with A, B and C.
    std::erase_if(result.baseline.entries,
                  [&](const MetadataSyncBaselineEntry& entry) { return newEntries.contains(entry.recordID); });
    for (auto& [id, entry] : newEntries) result.baseline.entries.push_back(std::move(entry));
    sortByIdentifierText(result.baseline.entries, [](const MetadataSyncBaselineEntry& entry) { return entry.recordID; });
    // All the remote records are passed on, not just the downloaded ones, while the count below
    // covers the downloads alone.
    result.remoteRecords = remoteRecords;
    sortByIdentifierText(result.remoteRecords, [](const EncryptedSyncRecord& record) { return record.id; });
    result.downloadedCount = static_cast<std::int64_t>(newEntries.size());
    return result;
}

} // namespace Kelvary::MetadataManualDownloadPlanner

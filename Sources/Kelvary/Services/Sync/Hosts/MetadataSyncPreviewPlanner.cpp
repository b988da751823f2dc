/*
 * Matches local values with decrypted cloud records by identifier and gives each identifier one
 * verdict. makePreview first indexes both sides into maps, refusing repeats, and then checks the
 * group tree that merging them would give. Only after that does it build items: one for each local
 * value, compared with its cloud partner if there is one, then one for each identifier that only
 * the cloud has. The maps iterate in no fixed order, so the closing sort is what makes the result
 * repeatable.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewPlanner.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncDisplayName.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace Kelvary::MetadataSyncPreviewPlanner {

namespace {

using Disposition = MetadataSyncPreviewDisposition;

constexpr const char* deletedRecordName = "已刪除的紀錄";

using LocalValue = std::variant<HostGroup, HostProfile>;

struct RemoteValue {
    // A tombstone holds the type its marker names.
    std::variant<HostGroup, HostProfile, SyncRecordType> value;
    // Points into the caller's remoteRecords and supplies the revision for the item, so it is
    // valid only while that vector stays in place.
    const EncryptedSyncRecord* record = nullptr;
};

// Neither field travels, so neither may make a host differ.
HostProfile normalised(HostProfile host)
{
    host.privateKeyPath.clear();
    host.legacyGroupName.reset();
    return host;
}

std::string displayNameOf(const LocalValue& value)
{
    return std::visit([](const auto& held) { return MetadataSyncDisplayName::of(held); }, value);
}

MetadataSyncPreviewItem localOnly(const UUID& id, const LocalValue& local)
{
    const SyncRecordType type = std::holds_alternative<HostGroup>(local) ? SyncRecordType::group : SyncRecordType::host;
    // Without a cloud record there is no remote revision to report, hence nullopt.
    return {id, type, displayNameOf(local), Disposition::upload, "只存在這台電腦。", std::nullopt};
}

MetadataSyncPreviewItem remoteOnly(const UUID& id, const RemoteValue& remote)
{
    const std::uint64_t revision = remote.record->revision;
    if (const auto* group = std::get_if<HostGroup>(&remote.value)) {
        return {id, SyncRecordType::group, MetadataSyncDisplayName::of(*group), Disposition::download, "只存在雲端密文。",
                revision};
    }
    if (const auto* host = std::get_if<HostProfile>(&remote.value)) {
        return {id, SyncRecordType::host, MetadataSyncDisplayName::of(*host), Disposition::download, "只存在雲端密文。",
                revision};
    }
    // Neither a group nor a host is held here, so std::get finds the marker's type. A marker
    // carries no name, and the fixed text is not empty, so orIdentifier leaves it as it is.
    return {id, std::get<SyncRecordType>(remote.value), deletedRecordName, Disposition::remoteTombstone,
            "本機沒有對應資料，不需要動作。", revision};
}

// The item starts as a conflict and becomes unchanged only when both types and contents agree, so
// each early return keeps the cautious verdict. Type and name are taken from the local value even
// when the cloud holds another type.
MetadataSyncPreviewItem onBothSides(const UUID& id, const LocalValue& local, const RemoteValue& remote)
{
    const bool localIsGroup = std::holds_alternative<HostGroup>(local);
    MetadataSyncPreviewItem item{id,          localIsGroup ? SyncRecordType::group : SyncRecordType::host,
                                 displayNameOf(local), Disposition::conflict, {}, remote.record->revision};
    // Markers must leave before the comparison below: a local host facing a marker would have two
    // null group pointers, and std::get<HostProfile> would then throw.
    if (std::holds_alternative<SyncRecordType>(remote.value)) {
        item.detail = localIsGroup ? "雲端已有刪除標記，但本機仍保留此群組。" : "雲端已有刪除標記，但本機仍保留此主機。";
        return item;
    }
    const auto* localGroup = std::get_if<HostGroup>(&local);
    const auto* remoteGroup = std::get_if<HostGroup>(&remote.value);
    // With markers gone, two null pointers mean two hosts, while a single null means a group on
    // one side and a host on the other.
    if ((localGroup != nullptr) != (remoteGroup != nullptr)) {
        item.detail = "相同識別碼在兩端代表不同資料類型，不會自動處理。";
        return item;
    }
    // This is the values' own equality, which compares text canonically: an accented letter stored
    // as one code point or as two counts as the same, where MetadataSyncCodec::exactlyEqual would
    // see a difference.
    const bool equal = localGroup != nullptr
        ? *localGroup == *remoteGroup
        : std::get<HostProfile>(local) == std::get<HostProfile>(remote.value);
    if (equal) {
        item.disposition = Disposition::unchanged;
        item.detail = "本機與雲端解密內容相同。";
    } else {
        item.detail = localIsGroup ? "同一群組在兩端的內容不同，不會自動覆蓋。" : "同一主機在兩端的內容不同，不會自動覆蓋。";
    }
    return item;
}

int rankOf(Disposition disposition)
{
    switch (disposition) {
    case Disposition::conflict: return 0;
    case Disposition::upload: return 1;
    case Disposition::download: return 2;
    case Disposition::unchanged: return 3;
    case Disposition::remoteTombstone: return 4;
    }
    return 5;
}

void sortItems(std::vector<MetadataSyncPreviewItem>& items)
{
    MetadataSyncDisplayName::sortByRankAndName(items, rankOf);
}

// The group tree a merge would produce: this computer's groups, with the cloud's live groups replacing or
// adding theirs and the cloud's group deletion markers removing theirs.
Result<void, MetadataSyncFailure> validateRemoteRelationships(const std::unordered_map<UUID, LocalValue>& local,
                                                              const std::unordered_map<UUID, RemoteValue>& remote)
{
    std::unordered_map<UUID, const HostGroup*> groups;
    for (const auto& [id, value] : local) {
        if (const auto* group = std::get_if<HostGroup>(&value)) groups[id] = group;
    }
    // Cloud entries come second so that they win over local groups with the same id. A live host
    // or a host marker under a group's id leaves that group in the tree.
    for (const auto& [id, value] : remote) {
        if (const auto* group = std::get_if<HostGroup>(&value.value)) {
            groups[id] = group;
        } else if (const auto* type = std::get_if<SyncRecordType>(&value.value); type && *type == SyncRecordType::group) {
            groups.erase(id);
        }
    }
    for (const auto& [id, group] : groups) {
        // This covers local groups too: if local group B sits under A and the cloud holds a group
        // marker for A, B's parent is gone and the whole preview fails.
        if (group->parentID && !groups.contains(*group->parentID)) return fail(MetadataSyncPreviewError::invalidRemoteHierarchy);
        // Seeding the set with the group's own id catches a group that is its own parent at the
        // first step. For A under B under A, the walk from A adds B, then fails to insert A.
        std::unordered_set<UUID> visited{id};
        std::optional<UUID> parent = group->parentID;
        while (parent) {
            if (!visited.insert(*parent).second) return fail(MetadataSyncPreviewError::invalidRemoteHierarchy);
            auto found = groups.find(*parent);
            // A gap further up only ends this walk; the outer loop reports it when it reaches the
            // group whose direct parent is absent.
            if (found == groups.end()) break;
            parent = found->second->parentID;
        }
    }
    // The lookup uses the merged tree, so a cloud host may belong to a group that so far exists
    // only on this computer.
    for (const auto& [id, value] : remote) {
        const auto* host = std::get_if<HostProfile>(&value.value);
        if (host != nullptr && host->groupID && !groups.contains(*host->groupID)) {
            return fail(MetadataSyncPreviewError::missingRemoteGroup);
        }
    }
    return {};
}

} // namespace

Result<MetadataSyncPreview, MetadataSyncFailure> makePreview(const std::vector<HostGroup>& localGroups,
                                                             const std::vector<HostProfile>& localHosts,
                                                             const std::vector<EncryptedSyncRecord>& remoteRecords,
                                                             std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                             Date generatedAt)
{
    if (localGroups.size() + localHosts.size() > maximumRecordsPerSide || remoteRecords.size() > maximumRecordsPerSide) {
        return fail(MetadataSyncPreviewError::tooManyRecords);
    }

    std::unordered_map<UUID, LocalValue> local;
    local.reserve(localGroups.size() + localHosts.size());
    for (const HostGroup& group : localGroups) {
        if (!local.emplace(group.id, group).second) return fail(MetadataSyncPreviewError::duplicateLocalIdentity);
    }
    for (const HostProfile& host : localHosts) {
        if (!local.emplace(host.id, normalised(host)).second) return fail(MetadataSyncPreviewError::duplicateLocalIdentity);
    }

    std::unordered_map<UUID, RemoteValue> remote;
    remote.reserve(remoteRecords.size());
    for (const EncryptedSyncRecord& record : remoteRecords) {
        if (remote.contains(record.id)) return fail(MetadataSyncPreviewError::duplicateRemoteIdentity);
        auto decrypted = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!decrypted) return fail(decrypted.error());
        // The record's type is only a starting value; each branch below replaces it with the
        // decrypted content.
        RemoteValue value{record.recordType, &record};
        if (const HostGroup* group = decrypted->group()) {
            value.value = *group;
        } else if (const HostProfile* host = decrypted->host()) {
            value.value = normalised(*host);
        } else {
            // A decrypted record is a group, a host or a tombstone, so with the first two ruled
            // out the pointer can be dereferenced.
            const MetadataTombstone& tombstone = *decrypted->tombstone();
            if (tombstone.recordID != record.id || tombstone.recordType != record.recordType) {
                return fail(MetadataSyncPreviewError::duplicateRemoteIdentity);
            }
            value.value = tombstone.recordType;
        }
        remote.emplace(record.id, std::move(value));
    }

    // This waits until all records are open because a child group or a host may come before its
    // group in the input.
    if (auto relationships = validateRemoteRelationships(local, remote); !relationships) return fail(relationships.error());

    MetadataSyncPreview preview;
    preview.generatedAt = generatedAt;
    preview.localGroupCount = static_cast<std::int64_t>(localGroups.size());
    preview.localHostCount = static_cast<std::int64_t>(localHosts.size());
    // An upper bound: with A and B here and B and C in the cloud, four places are reserved and
    // three items made.
    preview.items.reserve(local.size() + remote.size());
    for (const auto& [id, value] : local) {
        auto found = remote.find(id);
        MetadataSyncPreviewItem item = found == remote.end() ? localOnly(id, value) : onBothSides(id, value, found->second);
        item.displayName = MetadataSyncDisplayName::orIdentifier(std::move(item.displayName), id);
        preview.items.push_back(std::move(item));
    }
    for (const auto& [id, value] : remote) {
        // Counting comes before the skip, so a value held on both sides is in the local and the
        // remote totals; markers are in neither.
        if (std::holds_alternative<HostGroup>(value.value)) ++preview.remoteGroupCount;
        if (std::holds_alternative<HostProfile>(value.value)) ++preview.remoteHostCount;
        if (local.contains(id)) continue;
        MetadataSyncPreviewItem item = remoteOnly(id, value);
        item.displayName = MetadataSyncDisplayName::orIdentifier(std::move(item.displayName), id);
        preview.items.push_back(std::move(item));
    }
    sortItems(preview.items);
    return preview;
}

} // namespace Kelvary::MetadataSyncPreviewPlanner

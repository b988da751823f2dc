/*
 * Compares three states of each record by digest and turns the outcome into a sorted list of
 * items. makePlan first indexes the local values by identifier, then the cloud records, opening
 * only those it cannot settle from digests, and last the baseline entries. It then walks the union
 * of the three identifier sets and hands each identifier to itemWithBaseline or
 * itemWithoutBaseline, depending on whether an entry exists. The indexes hold pointers into the
 * caller's records and baseline, so they are valid only during the call. The first failure ends
 * the call without a plan.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncDisplayName.h"
#include "Kelvary/Services/Sync/Vault/OpenedRecordMemo.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace Kelvary::MetadataManualSyncPlanner {

namespace {

using Disposition = MetadataManualSyncDisposition;

// The cloud keeps revisions as signed 64-bit numbers: the largest has no successor it could store.
constexpr std::uint64_t lastRevisionWithSuccessor = std::numeric_limits<std::int64_t>::max() - 1;

// Local changes are detected by comparing contentDigest with the baseline entry; displayName only
// feeds the item shown to the user.
struct LocalValue {
    SyncRecordType kind;
    std::string displayName;
    std::string contentDigest;
};

// Borrows the record from the caller's list. contentDigest is also absent for a live record that
// makePlan settled without opening it; itemWithBaseline finds such a record unchanged and never
// reaches the branch that compares contents.
struct RemoteValue {
    const EncryptedSyncRecord* record;
    std::string displayName;
    std::string recordDigest;
    // Absent for a tombstone.
    std::optional<std::string> contentDigest;

    SyncRecordType type() const { return record->recordType; }
    bool deleted() const { return record->deleted; }
    std::uint64_t revision() const { return record->revision; }
};

// The revision a replacement would write, in decimal; the revision itself where none can follow.
std::string nextRevisionText(std::uint64_t revision)
{
    // Revision 7 gives "8". Revision 9223372036854775806 still gives its successor, while
    // 9223372036854775807 is returned as it is.
    return std::to_string(revision <= lastRevisionWithSuccessor ? revision + 1 : revision);
}

// Only the wording depends on who wrote the record last; both texts accompany the same
// baselineRepair disposition.
std::string repairDetail(const RemoteValue& remote, const UUID& deviceID)
{
    return remote.record->modifiedByDeviceID == deviceID ? "先前上傳已成功，只需修復這台電腦的本機基線。"
                                                          : "兩端內容已一致，只需安全更新這台電腦的同步基線。";
}

// The local name wins over the cloud's. With neither side present an empty name goes to
// orIdentifier together with the identifier.
std::string nameOf(const LocalValue* local, const RemoteValue* remote, const UUID& id)
{
    std::string name = local != nullptr ? local->displayName : remote != nullptr ? remote->displayName : std::string();
    return MetadataSyncDisplayName::orIdentifier(std::move(name), id);
}

// Both sides hold the identifier but the baseline does not, so nothing tells which side is newer.
// The item therefore starts as a conflict and is relaxed only when the contents are proven equal.
MetadataManualSyncItem itemWithoutEntry(const UUID& id, const LocalValue* local, const RemoteValue& remote,
                                        const UUID& deviceID)
{
    MetadataManualSyncItem item{id, local->kind, nameOf(local, &remote, id), Disposition::conflict,
                                "這筆資料不在基線中，但兩端同時存在。", remote.revision()};
    // The cloud already holds exactly this computer's content: only the registration is missing.
    if (!remote.deleted() && remote.type() == local->kind && remote.contentDigest == local->contentDigest) {
        item.disposition = Disposition::baselineRepair;
        item.detail = repairDetail(remote, deviceID);
    }
    return item;
}

// At least one side must be present: with no local value, remote is dereferenced unchecked.
// makePlan rules out the other case before calling. An empty result means a tombstone for
// something this computer neither holds nor has registered, which needs no item.
std::optional<MetadataManualSyncItem> itemWithoutBaseline(const UUID& id, const LocalValue* local,
                                                          const RemoteValue* remote, const UUID& deviceID)
{
    if (local == nullptr) {
        if (remote->deleted()) return std::nullopt;
        return MetadataManualSyncItem{id, remote->type(), nameOf(nullptr, remote, id), Disposition::download,
                                      "雲端新增，可安全下載合併。", remote->revision()};
    }
    if (remote == nullptr) {
        return MetadataManualSyncItem{id, local->kind, nameOf(local, nullptr, id), Disposition::uploadCreate,
                                      "本機新增；雲端尚無此識別碼。", std::nullopt};
    }
    return itemWithoutEntry(id, local, *remote, deviceID);
}

// The order of the checks matters: a contradicting type first, then absent sides, then which side
// moved away from the entry. Each later step relies on the earlier returns, for example when it
// dereferences a pointer without testing it.
MetadataManualSyncItem itemWithBaseline(const UUID& id, const LocalValue* local, const RemoteValue* remote,
                                        const MetadataSyncBaselineEntry& entry, const UUID& deviceID)
{
    const std::optional<std::uint64_t> revision =
        remote != nullptr ? std::optional<std::uint64_t>(remote->revision()) : std::nullopt;
    // Once past this check, whichever sides exist have the entry's type, so the digests compared
    // below belong to the same kind of value.
    if ((local != nullptr && local->kind != entry.recordType) || (remote != nullptr && remote->type() != entry.recordType)) {
        const SyncRecordType type = local != nullptr ? local->kind : remote != nullptr ? remote->type() : entry.recordType;
        return {id, type, nameOf(local, remote, id), Disposition::conflict, "資料類型與同步基線不一致。", revision};
    }

    // Without a tombstone nothing shows that the cloud record was deleted on purpose, so this is a
    // conflict rather than a finished deletion. No value is left to supply a name, hence the fixed
    // text.
    if (local == nullptr && remote == nullptr) {
        return {id, entry.recordType, "雲端缺少的刪除紀錄", Disposition::conflict, "本機與雲端都缺少基線中的紀錄。",
                std::nullopt};
    }
    // remote cannot be null here, because the case with both sides missing has already returned.
    // The tombstone's revision is not compared with the entry: both sides agree that the value is
    // gone.
    if (local == nullptr && remote->deleted()) {
        return {id, entry.recordType, "已刪除的紀錄", Disposition::remoteDeletion,
                "本機與雲端都已刪除；將完成本機基線清理。", revision};
    }
    // Revision and digest must both match. With an entry at revision 4, a record at revision 4
    // whose digest differs still counts as changed.
    const bool remoteUnchanged = remote != nullptr && remote->revision() == entry.remoteRevision
        && remote->recordDigest == entry.remoteRecordDigest;
    // A local deletion may go up only over the state the baseline knows. With entry and cloud both
    // at revision 4 the text announces a deletion marker at revision 5; if the cloud has moved to
    // 5 meanwhile, the item is a conflict.
    if (local == nullptr) {
        if (remoteUnchanged) {
            return {id, entry.recordType, nameOf(nullptr, remote, id), Disposition::localDeletion,
                    "只有本機刪除；將安全上傳 revision " + nextRevisionText(remote->revision()) + " 的加密刪除標記。",
                    revision};
        }
        return {id, entry.recordType, nameOf(nullptr, remote, id), Disposition::conflict,
                "本機刪除後雲端又被修改，需要套用最近變更確認規則。", revision};
    }

    // Starts as a conflict, so a branch below that sets only the detail leaves it one.
    MetadataManualSyncItem item{id, local->kind, nameOf(local, remote, id), Disposition::conflict, {}, revision};
    if (remote == nullptr) {
        item.detail = "雲端缺少基線中的紀錄。";
        return item;
    }
    // The local side is compared by content digest and the cloud side by record digest, since the
    // entry stores one of each.
    const bool localUnchanged = local->contentDigest == entry.localContentDigest;
    // Take an entry at revision 4. Cloud still at 4 and local edited: uploadUpdate, with revision
    // 5 in the text. Cloud at 5 and local untouched: download, or remoteDeletion for a tombstone.
    // Both moved: the contents decide.
    if (remoteUnchanged && localUnchanged) {
        item.disposition = Disposition::unchanged;
        item.detail = "本機與雲端都等於同步基線。";
    } else if (remoteUnchanged) {
        item.disposition = Disposition::uploadUpdate;
        item.detail = "只有本機修改，可安全上傳 revision " + nextRevisionText(remote->revision()) + "。";
    } else if (localUnchanged) {
        item.disposition = remote->deleted() ? Disposition::remoteDeletion : Disposition::download;
        item.detail = remote->deleted() ? "只有雲端刪除；將先備份再安全套用。" : "只有雲端改變，可先備份再安全套用。";
    } else if (!remote->deleted() && entry.remoteRevision < remote->revision()
               && remote->contentDigest == local->contentDigest) {
        // Both sides left the baseline but arrived at the same content, and the cloud revision is
        // ahead of the entry, say 6 against 4, so only the entry is behind. Equal content at the
        // entry's own revision or a lower one stays a conflict.
        item.disposition = Disposition::baselineRepair;
        item.detail = repairDetail(*remote, deviceID);
    } else {
        item.detail = "本機與雲端都在基線後改變，不會自動覆蓋。";
    }
    return item;
}

// Lower ranks come first in the plan, so conflicts and deletions lead and unchanged records close
// the list.
int rankOf(Disposition disposition)
{
    switch (disposition) {
    case Disposition::conflict:
    case Disposition::remoteDeletion:
    case Disposition::localDeletion: return 0;
    case Disposition::uploadCreate:
    case Disposition::uploadUpdate: return 1;
    case Disposition::baselineRepair: return 2;
    case Disposition::download: return 3;
    case Disposition::unchanged: return 4;
    }
    // Reached only by a value outside the listed dispositions, which then sorts last.
    return 5;
}

void sortItems(std::vector<MetadataManualSyncItem>& items)
{
    MetadataSyncDisplayName::sortByRankAndName(items, rankOf);
}

// Assignment through the index would silently overwrite a value with the same identifier, so
// makePlan must have ruled out duplicates before calling this.
template <typename Value>
Result<void, MetadataSyncFailure> addLocal(std::unordered_map<UUID, LocalValue>& local, const Value& value,
                                           SyncRecordType kind)
{
    auto digest = MetadataSyncCodec::contentDigest(value);
    if (!digest) return fail(digest.error());
    local[value.id] = {kind, MetadataSyncDisplayName::of(value), std::move(digest.value())};
    return {};
}

} // namespace

Result<MetadataManualSyncPlan, MetadataSyncFailure> makePlan(const std::vector<HostGroup>& localGroups,
                                                             const std::vector<HostProfile>& localHosts,
                                                             const std::vector<EncryptedSyncRecord>& remoteRecords,
                                                             const MetadataSyncBaseline& baseline, std::string_view ownerUID,
                                                             const VaultMasterKey& masterKey, Date generatedAt,
                                                             std::unordered_map<UUID, DecryptedMetadataRecord>* opened)
{
    // Entries written for another account or under another schema say nothing about these records,
    // so they are refused before any comparison.
    if (baseline.schemaVersion != MetadataSyncBaseline::currentSchemaVersion
        || baseline.ownerUIDDigest != MetadataSyncBaselineStore::ownerDigest(ownerUID)) {
        return fail(MetadataManualSyncError::invalidBaseline);
    }

    // Every identifier is checked before the first digest is made.
    std::unordered_set<UUID> localIDs;
    localIDs.reserve(localGroups.size() + localHosts.size());
    for (const HostGroup& group : localGroups) {
        // Groups and hosts share one set because the maps below are keyed by identifier alone; a
        // host with a group's identifier is a duplicate too.
        if (!localIDs.insert(group.id).second) return fail(MetadataManualSyncError::duplicateIdentity);
    }
    for (const HostProfile& host : localHosts) {
        if (!localIDs.insert(host.id).second) return fail(MetadataManualSyncError::duplicateIdentity);
    }
    std::unordered_map<UUID, LocalValue> local;
    local.reserve(localIDs.size());
    for (const HostGroup& group : localGroups) {
        if (auto added = addLocal(local, group, SyncRecordType::group); !added) return fail(added.error());
    }
    for (const HostProfile& host : localHosts) {
        if (auto added = addLocal(local, host, SyncRecordType::host); !added) return fail(added.error());
    }

    // The first entry of each record, to tell the records the baseline agreed on as they stand.
    std::unordered_map<UUID, const MetadataSyncBaselineEntry*> agreed;
    agreed.reserve(baseline.entries.size());
    // emplace keeps the first entry of a repeated identifier and reports nothing. The repetition
    // is refused only after the records are read, which keeps the documented order of errors.
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) agreed.emplace(entry.recordID, &entry);

    MetadataManualSyncPlan plan;
    std::unordered_map<UUID, RemoteValue> remote;
    remote.reserve(remoteRecords.size());
    for (const EncryptedSyncRecord& record : remoteRecords) {
        if (remote.contains(record.id)) return fail(MetadataManualSyncError::duplicateIdentity);
        // This digest is made without the master key, so it is available before deciding whether
        // the record must be opened at all.
        auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
        if (!recordDigest) return fail(recordDigest.error());
        // Unchanged since the agreement and still of the kind held here: the digests decide, the name is ours.
        const auto entry = agreed.find(record.id);
        const auto here = local.find(record.id);
        // All conditions must hold before decryption is skipped. The local content may still have
        // been edited: that is found later from its own digest, and only the displayed name is
        // borrowed from it here.
        if (entry != agreed.end() && here != local.end() && !record.deleted && entry->second->recordType == record.recordType
            && here->second.kind == record.recordType && entry->second->remoteRevision == record.revision
            && entry->second->remoteRecordDigest == *recordDigest) {
            // Unopened live records have to be counted here, since the counting further down is
            // skipped. Tombstones are in neither count.
            ++(record.recordType == SyncRecordType::group ? plan.remoteGroupCount : plan.remoteHostCount);
            remote.emplace(record.id, RemoteValue{&record, here->second.displayName, std::move(recordDigest.value()),
                                                  std::nullopt});
            continue;
        }
        // A tombstone opened before reads the same again: it names no value.
        if (record.deleted && OpenedRecordMemo::knowsTombstone(ownerUID, masterKey, *recordDigest)) {
            // Neither this shortcut nor the one above fills `opened`, so a caller must expect
            // records to be absent from it.
            remote.emplace(record.id, RemoteValue{&record, "雲端刪除紀錄", std::move(recordDigest.value()), std::nullopt});
            continue;
        }
        auto decrypted = MetadataSyncCodec::decrypt(record, ownerUID, masterKey);
        if (!decrypted) return fail(decrypted.error());
        RemoteValue value{&record, "雲端刪除紀錄", std::move(recordDigest.value()), std::nullopt};
        // Starts as a success so that a record which is neither group nor host passes the error
        // check below.
        Result<std::string, MetadataSyncCodecError> contentDigest = std::string();
        if (const HostGroup* group = decrypted->group()) {
            value.displayName = MetadataSyncDisplayName::of(*group);
            contentDigest = MetadataSyncCodec::contentDigest(*group);
            ++plan.remoteGroupCount;
        } else if (const HostProfile* host = decrypted->host()) {
            value.displayName = MetadataSyncDisplayName::of(*host);
            contentDigest = MetadataSyncCodec::contentDigest(*host);
            ++plan.remoteHostCount;
        }
        if (!contentDigest) return fail(contentDigest.error());
        // A tombstone is remembered only after it decrypted successfully, and before value is
        // moved into the map, because its digest is read here.
        if (!decrypted->tombstone()) value.contentDigest = std::move(contentDigest.value());
        else OpenedRecordMemo::rememberTombstone(ownerUID, masterKey, value.recordDigest);
        remote.emplace(record.id, std::move(value));
        // The move comes last: the group and host read above were reached through decrypted.
        if (opened != nullptr) opened->insert_or_assign(record.id, std::move(*decrypted));
    }

    std::unordered_map<UUID, const MetadataSyncBaselineEntry*> entries;
    entries.reserve(baseline.entries.size());
    for (const MetadataSyncBaselineEntry& entry : baseline.entries) {
        // A second entry for the same record would make the agreed state ambiguous, so the whole
        // baseline is refused rather than one entry chosen.
        if (!entries.emplace(entry.recordID, &entry).second) return fail(MetadataManualSyncError::invalidBaseline);
    }

    // With A and B here, B and C in the cloud and an entry for D, four identifiers are examined,
    // each once.
    std::unordered_set<UUID> identifiers = localIDs;
    for (const auto& [id, value] : remote) identifiers.insert(id);
    for (const auto& [id, entry] : entries) identifiers.insert(id);

    plan.items.reserve(identifiers.size());
    for (const UUID& id : identifiers) {
        auto localFound = local.find(id);
        auto remoteFound = remote.find(id);
        auto entryFound = entries.find(id);
        const LocalValue* localValue = localFound == local.end() ? nullptr : &localFound->second;
        const RemoteValue* remoteValue = remoteFound == remote.end() ? nullptr : &remoteFound->second;
        if (entryFound != entries.end()) {
            plan.items.push_back(itemWithBaseline(id, localValue, remoteValue, *entryFound->second, baseline.deviceID));
            continue;
        }
        // Keeps the precondition of itemWithoutBaseline, which dereferences the cloud value when
        // there is no local one.
        if (localValue == nullptr && remoteValue == nullptr) return fail(MetadataManualSyncError::invalidBaseline);
        if (auto item = itemWithoutBaseline(id, localValue, remoteValue, baseline.deviceID)) {
            plan.items.push_back(std::move(*item));
        }
    }
    // The set was walked in no particular order, so this sort is what gives the plan a defined
    // one.
    sortItems(plan.items);

    plan.generatedAt = generatedAt;
    plan.localGroupCount = static_cast<std::int64_t>(localGroups.size());
    plan.localHostCount = static_cast<std::int64_t>(localHosts.size());
    return plan;
}

} // namespace Kelvary::MetadataManualSyncPlanner

/*
 * Turns local groups and hosts into sealed first-revision records in two stages. The size and
 * identity checks cover both lists first, so nothing is encrypted for input that they refuse. Each
 * list is then walked through sorted pointers, and each value is sealed under a context built from
 * its own id, type and date. The first encryption that fails ends the call, and the records sealed
 * before it are dropped.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncInitialUploadPlanner.h"

#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewPlanner.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

namespace Kelvary::MetadataSyncInitialUploadPlanner {

namespace {

// Sorts pointers rather than copies, so the vector passed in must outlive the result and stay
// unchanged meanwhile. The id text is built once per value and kept as the sort key instead of
// being rebuilt for each comparison.
template <typename Value>
std::vector<const Value*> inIdentifierOrder(const std::vector<Value>& values)
{
    std::vector<std::pair<std::string, const Value*>> keyed;
    keyed.reserve(values.size());
    for (const Value& value : values) keyed.emplace_back(value.id.uuidString(), &value);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
    std::vector<const Value*> ordered;
    ordered.reserve(keyed.size());
    for (const auto& [key, value] : keyed) ordered.push_back(value);
    return ordered;
}

VaultRecordContext firstRevisionContext(std::string_view ownerUID, const UUID& id, SyncRecordType type,
                                        const VaultMasterKey& masterKey, Date modifiedAt, const UUID& deviceID)
{
    VaultRecordContext context;
    context.ownerUID = std::string(ownerUID);
    context.recordID = id;
    context.recordType = type;
    // Read from the same key that encrypt receives below, so the version written in the context
    // belongs to the key that seals the record.
    context.keyVersion = masterKey.version();
    context.formatVersion = 1;
    context.revision = 1;
    context.modifiedAt = modifiedAt;
    context.modifiedByDeviceID = deviceID;
    context.deleted = false;
    return context;
}

} // namespace

Result<std::vector<EncryptedSyncRecord>, MetadataSyncFailure> makeRecords(const std::vector<HostGroup>& groups,
                                                                          const std::vector<HostProfile>& hosts,
                                                                          std::string_view ownerUID,
                                                                          const VaultMasterKey& masterKey,
                                                                          const UUID& deviceID)
{
    // The limit applies to the sum: 6,000 groups with 4,000 hosts pass, one more host does not.
    if (groups.size() + hosts.size() > MetadataSyncPreviewPlanner::maximumRecordsPerSide)
        return fail(MetadataSyncPreviewError::tooManyRecords);
    // One set serves both loops, so a host that reuses a group's id is refused just like a
    // repeated host.
    std::unordered_set<UUID> ids;
    for (const auto& group : groups) {
        if (!ids.insert(group.id).second) return fail(MetadataSyncPreviewError::duplicateLocalIdentity);
    }
    for (const auto& host : hosts) {
        if (!ids.insert(host.id).second) return fail(MetadataSyncPreviewError::duplicateLocalIdentity);
    }

    std::vector<EncryptedSyncRecord> records;
    records.reserve(groups.size() + hosts.size());
    for (const HostGroup* group : inIdentifierOrder(groups)) {
        // Groups carry no modification time of their own.
        auto sealed = MetadataSyncCodec::encrypt(
            *group, firstRevisionContext(ownerUID, group->id, SyncRecordType::group, masterKey, group->createdAt, deviceID),
            masterKey);
        if (!sealed) return fail(sealed.error());
        records.push_back(std::move(sealed.value()));
    }
    for (const HostProfile* host : inIdentifierOrder(hosts)) {
        auto sealed = MetadataSyncCodec::encrypt(
            *host, firstRevisionContext(ownerUID, host->id, SyncRecordType::host, masterKey, host->updatedAt, deviceID),
            masterKey);
        if (!sealed) return fail(sealed.error());
        records.push_back(std::move(sealed.value()));
    }
    return records;
}

} // namespace Kelvary::MetadataSyncInitialUploadPlanner

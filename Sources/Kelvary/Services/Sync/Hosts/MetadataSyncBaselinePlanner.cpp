/*
 * Builds the first baseline from two sides that already agree and derives later baselines from it.
 * makeBaseline has the preview planner compare everything and refuses unless every record is
 * unchanged; the other functions replace, remove or batch entries, or summarise them. Nothing is
 * stored here: each change comes back as a new value. Entries are put in the order of their
 * identifier text whenever some are added, so the order of the input does not show in the result.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"

#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewPlanner.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace Kelvary::MetadataSyncBaselinePlanner {

namespace {

// Each identifier text is made once instead of at every comparison. The entries are moved out into
// the pairs, so the vector must be cleared and refilled afterwards.
void sortByIdentifierText(std::vector<MetadataSyncBaselineEntry>& entries)
{
    std::vector<std::pair<std::string, MetadataSyncBaselineEntry>> keyed;
    keyed.reserve(entries.size());
    for (MetadataSyncBaselineEntry& entry : entries) keyed.emplace_back(entry.recordID.uuidString(), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
    entries.clear();
    for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
}

// The type is kept beside the digest so that a cloud record with the same identifier but another
// kind is refused.
struct LocalDigest {
    SyncRecordType type;
    std::string digest;
};

} // namespace

Result<MetadataSyncBaseline, MetadataSyncFailure> makeBaseline(const std::vector<HostGroup>& localGroups,
                                                               const std::vector<HostProfile>& localHosts,
                                                               const std::vector<EncryptedSyncRecord>& remoteRecords,
                                                               std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                               const UUID& deviceID, Date createdAt)
{
    // The preview and the baseline get the same truncated time.
    const Date created = createdAt.truncatedToSeconds();
    auto preview = MetadataSyncPreviewPlanner::makePreview(localGroups, localHosts, remoteRecords, ownerUID, masterKey, created);
    if (!preview) return fail(preview.error());

    const auto localCount = static_cast<std::int64_t>(localGroups.size() + localHosts.size());
    // Three local values need exactly three records, all three unchanged. An empty inventory is
    // refused, and so is a single tombstone, upload, download or conflict.
    const bool eligible = localCount >= 1 && static_cast<std::int64_t>(remoteRecords.size()) == localCount
        && preview->unchangedCount() == localCount && preview->uploadCount() == 0 && preview->downloadCount() == 0
        && preview->conflictCount() == 0 && preview->remoteTombstoneCount() == 0;
    if (!eligible) return fail(MetadataSyncBaselineError::previewNotEligible);

    std::unordered_map<UUID, LocalDigest> local;
    local.reserve(static_cast<std::size_t>(localCount));
    for (const HostGroup& group : localGroups) {
        auto digest = MetadataSyncCodec::contentDigest(group);
        if (!digest) return fail(digest.error());
        local[group.id] = {SyncRecordType::group, std::move(digest.value())};
    }
    for (const HostProfile& host : localHosts) {
        auto digest = MetadataSyncCodec::contentDigest(host);
        if (!digest) return fail(digest.error());
        local[host.id] = {SyncRecordType::host, std::move(digest.value())};
    }

    MetadataSyncBaseline baseline;
    baseline.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest(ownerUID);
    baseline.createdAt = created;
    baseline.deviceID = deviceID;
    baseline.entries.reserve(remoteRecords.size());
    for (const EncryptedSyncRecord& record : remoteRecords) {
        auto found = local.find(record.id);
        // Checked again for each record, because the entry below takes its local digest from this
        // lookup.
        if (found == local.end() || found->second.type != record.recordType) {
            return fail(MetadataSyncBaselineError::previewNotEligible);
        }
        auto recordDigest = MetadataSyncCodec::encryptedRecordDigest(record);
        if (!recordDigest) return fail(recordDigest.error());
        // Pairs the digest of the local content with that of the encrypted record, the two values
        // later comparisons use to tell which side changed.
        baseline.entries.push_back(
            {record.id, record.recordType, record.revision, found->second.digest, std::move(recordDigest.value())});
    }
    sortByIdentifierText(baseline.entries);
    return baseline;
}

// Also adds the entry when the record had none. The creation time, device and owner are carried
// over unchanged.
MetadataSyncBaseline replacingEntry(const MetadataSyncBaselineEntry& entry, const MetadataSyncBaseline& baseline)
{
    MetadataSyncBaseline result = baseline;
    std::erase_if(result.entries, [&entry](const MetadataSyncBaselineEntry& kept) { return kept.recordID == entry.recordID; });
    result.entries.push_back(entry);
    sortByIdentifierText(result.entries);
    return result;
}

// Erasing keeps the remaining order, so no new sort is needed. An unknown identifier leaves the
// entries as they were.
MetadataSyncBaseline removingEntry(const UUID& recordID, const MetadataSyncBaseline& baseline)
{
    MetadataSyncBaseline result = baseline;
    std::erase_if(result.entries, [&recordID](const MetadataSyncBaselineEntry& kept) { return kept.recordID == recordID; });
    return result;
}

// A batch costs one pass and one sort instead of one for each change. Given A at revision 5, B
// without an entry, then A at revision 6, the result holds A at 6 and no B.
MetadataSyncBaseline applyingChanges(const std::vector<MetadataSyncBaselineChange>& changes, MetadataSyncBaseline baseline)
{
    if (changes.empty()) return baseline;
    // The last change of each record is the one that counts.
    std::unordered_map<UUID, const MetadataSyncBaselineChange*> last;
    last.reserve(changes.size());
    for (const MetadataSyncBaselineChange& change : changes) last[change.recordID] = &change;
    // Old entries go for every changed record; a change without an entry adds nothing back, which
    // makes it a removal.
    std::erase_if(baseline.entries, [&last](const MetadataSyncBaselineEntry& kept) { return last.contains(kept.recordID); });
    for (const MetadataSyncBaselineChange& change : changes) {
        const auto found = last.find(change.recordID);
        // Compares addresses within the caller's list, so an earlier change of the same record is
        // skipped even if its contents equal the last one.
        if (found == last.end() || found->second != &change || !change.entry) continue;
        baseline.entries.push_back(*change.entry);
    }
    sortByIdentifierText(baseline.entries);
    return baseline;
}

MetadataSyncBaselineSummary summary(const MetadataSyncBaseline& baseline)
{
    MetadataSyncBaselineSummary result{static_cast<std::int64_t>(baseline.entries.size()), baseline.createdAt, 0, 0};
    // With no entries the search below would yield end iterators, which must not be dereferenced;
    // both revisions stay 0.
    if (baseline.entries.empty()) return result;
    // Revisions 3, 7 and 5 give a minimum of 3 and a maximum of 7.
    auto [minimum, maximum] = std::minmax_element(
        baseline.entries.begin(), baseline.entries.end(),
        [](const MetadataSyncBaselineEntry& lhs, const MetadataSyncBaselineEntry& rhs) { return lhs.remoteRevision < rhs.remoteRevision; });
    result.minimumRevision = minimum->remoteRevision;
    result.maximumRevision = maximum->remoteRevision;
    return result;
}

} // namespace Kelvary::MetadataSyncBaselinePlanner

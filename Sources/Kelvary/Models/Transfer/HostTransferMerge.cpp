/*
 * Fits a transfer file's groups and hosts into a copy of the stored inventory and counts what
 * became of each host. The imported groups are checked and put parent first, and the size of all
 * paths is bounded before any path is built. Groups are then matched or created by folded path,
 * which yields the map from source identifiers to stored identifiers that the host loop needs.
 * Hosts are placed through that map, checked and compared by duplicate key. Created groups can be
 * dropped only at the end, once the final hosts are known.
 */
#include "Kelvary/Models/Transfer/HostTransferService.h"

#include "Kelvary/Models/Common/UnicodeText.h"

#include <unordered_set>

namespace Kelvary::HostTransferService {

namespace {

// Rejected hosts past the eighth are still counted, but no longer described.
constexpr std::size_t maximumIssues = 8;
// The length of " / ", which joins the names of a path.
constexpr std::uint64_t separatorBytes = 3;

// One connection: the host name under the import fold, the port and the login name exactly as stored.
std::string duplicateKey(const std::string& hostname, std::int64_t port, const std::string& username)
{
    // For example, "NAS" on port 22 for root gives "nas|22|root"; a login name "Root" would give a
    // different key.
    return importFolded(hostname) + "|" + std::to_string(port) + "|" + username;
}

std::string issueLabel(const HostImportHost& record)
{
    // A name of nothing but white space would leave the issue without a subject, so the host name
    // stands in.
    return trimmed(record.name).empty() ? record.hostname : record.name;
}

// Bytes of the stored paths the merge will spell out, walked like `existingGroupPaths`.
std::uint64_t storedPathBytes(const std::vector<HostGroup>& groups)
{
    std::unordered_map<UUID, const HostGroup*> byID;
    for (const auto& group : groups) byID.emplace(group.id, &group);
    std::unordered_map<UUID, std::uint64_t> lengths;
    std::vector<const HostGroup*> chain;
    std::unordered_set<UUID> visited;
    std::uint64_t total = 0;
    for (const auto& group : groups) {
        // A group measured as the ancestor of an earlier one is not walked again. Of several
        // groups with one identifier, the first counts.
        if (lengths.contains(group.id) || byID.at(group.id) != &group) continue;
        chain.clear();
        visited.clear();
        std::uint64_t above = 0;
        std::optional<UUID> current = group.id;
        while (current) {
            // Stopping at a measured ancestor keeps the work from growing with the square of a
            // deep chain's length.
            if (auto known = lengths.find(*current); known != lengths.end()) {
                above = known->second;
                break;
            }
            const auto found = byID.find(*current);
            // A missing parent or a group already passed ends the walk, so the last group in the
            // chain counts as top level.
            if (found == byID.end() || !visited.insert(*current).second) break;
            chain.push_back(found->second);
            current = found->second->parentID;
        }
        // The chain was collected from the bottom up and is measured from the top down, since each
        // length builds on the one above. "Rack" under "Lab" gives 3, then 3 + 3 + 4 = 10, and
        // adds 13 to the total.
        for (std::size_t index = chain.size(); index-- > 0;) {
            const std::uint64_t name = chain[index]->name.size();
            above = above == 0 ? name : above + separatorBytes + name;
            lengths.emplace(chain[index]->id, above);
            total += above;
        }
    }
    return total;
}

// Bytes of the imported paths, each under its imported parent; a parent matched to a stored group may be
// spelled a little differently, which this bound does not need to know.
std::uint64_t importedPathBytes(const std::unordered_map<std::string, HostImportGroup>& groups,
                                const std::vector<std::string>& parentFirst)
{
    // The keys are views into the strings of `parentFirst`, which outlives this map.
    std::unordered_map<std::string_view, std::uint64_t> lengths;
    std::uint64_t total = 0;
    for (const auto& sourceID : parentFirst) {
        const HostImportGroup& group = groups.at(sourceID);
        std::uint64_t length = group.name.size();
        // The lookup relies on the parent-first order: a parent not yet measured would make `at`
        // throw.
        if (group.parentSourceID) length += lengths.at(*group.parentSourceID) + separatorBytes;
        lengths.emplace(sourceID, length);
        total += length;
    }
    return total;
}

// Drops the created groups that no host of the result sits in, directly or below them.
void dropStandaloneGroups(std::vector<HostGroup>& groups, const std::vector<HostProfile>& hosts,
                          const std::unordered_set<UUID>& storedIDs)
{
    std::unordered_map<UUID, const HostGroup*> byID;
    for (const auto& group : groups) byID.emplace(group.id, &group);
    std::unordered_set<UUID> needed;
    for (const auto& host : hosts) {
        std::optional<UUID> current = host.groupID;
        // An identifier already marked had its ancestors marked by an earlier walk, so this one
        // can stop there; the same test ends a cycle of parents.
        while (current && needed.insert(*current).second) {
            const auto found = byID.find(*current);
            if (found == byID.end()) break;
            current = found->second->parentID;
        }
    }
    // Stored groups stay even when empty; only groups created by this import can go.
    std::erase_if(groups, [&](const HostGroup& group) {
        return !storedIDs.contains(group.id) && !needed.contains(group.id);
    });
}

} // namespace

Result<HostImportMergeResult, HostTransferError> merge(const InventoryDocument& existing,
                                                       const HostImportPayload& payload,
                                                       HostImportDuplicatePolicy duplicatePolicy, Date now)
{
    auto validated = validatedImportedGroups(payload.groups);
    if (!validated.ok()) return fail(validated.error());
    const auto& importedGroups = validated.value();
    auto sorted = topologicallySortedGroupIDs(importedGroups);
    if (!sorted.ok()) return fail(sorted.error());
    const auto& parentFirst = sorted.value();
    // Measured from name lengths alone, so an oversized import is refused before its paths take up
    // memory. A sum exactly at the limit passes.
    if (storedPathBytes(existing.groups) + importedPathBytes(importedGroups, parentFirst) > maximumGroupPathBytes)
        return fail(HostTransferError::tooManyRecords);

    HostImportMergeResult result;
    // Both tables grow with each created group: `pathTable` gives children their parent's path,
    // and `pathIndex` finds a group by its folded path.
    std::unordered_map<UUID, std::string> pathTable = existingGroupPaths(existing.groups);
    std::unordered_map<std::string, UUID> pathIndex;
    // Stored groups whose paths fold alike: the first in stored order stands for them.
    for (const auto& group : existing.groups) {
        const auto path = pathTable.find(group.id);
        if (path != pathTable.end()) pathIndex.emplace(importFolded(path->second), group.id);
    }

    // Tells stored groups from created ones after both are in one list.
    std::unordered_set<UUID> storedIDs;
    for (const auto& group : existing.groups) storedIDs.insert(group.id);
    std::vector<HostGroup> groups = existing.groups;
    std::unordered_map<std::string, UUID> groupMap;
    for (const auto& sourceID : parentFirst) {
        const HostImportGroup& imported = importedGroups.at(sourceID);
        std::optional<UUID> parent;
        // Parents come first, so the parent has an entry here, whether it was matched or created.
        if (imported.parentSourceID) parent = groupMap.at(*imported.parentSourceID);
        const std::string* parentPath = nullptr;
        if (parent) {
            const auto found = pathTable.find(*parent);
            if (found != pathTable.end() && !found->second.empty()) parentPath = &found->second;
        }
        // The parent's path is used as stored: "Rack" under an imported "lab" that matched a
        // stored "Lab" becomes "Lab / Rack".
        std::string path = parentPath ? *parentPath + " / " + imported.name : imported.name;
        std::string folded = importFolded(path);
        // The index also holds groups created earlier in this loop, so two imported groups whose
        // paths fold alike end up as one.
        if (const auto match = pathIndex.find(folded); match != pathIndex.end()) {
            groupMap.emplace(sourceID, match->second);
            continue;
        }
        // A new group comes with a new random identifier.
        HostGroup group;
        group.name = imported.name;
        group.parentID = parent;
        group.createdAt = imported.createdAt.value_or(now);
        // The identifier is read for all three tables before the group is moved into the list.
        groupMap.emplace(sourceID, group.id);
        pathTable.emplace(group.id, std::move(path));
        pathIndex.emplace(std::move(folded), group.id);
        groups.push_back(std::move(group));
    }

    // Three sets answer different questions: `existingKeys` stays as stored, `knownKeys` also
    // takes each accepted host, and `sourceKeys` holds the keys seen in the file. With A stored
    // and A, B, B in the file, skipping gives one conflict, one source duplicate, two skipped and
    // one imported.
    std::unordered_set<std::string> existingKeys;
    for (const auto& host : existing.hosts) existingKeys.insert(duplicateKey(host.hostname, host.port, host.username));
    std::unordered_set<std::string> knownKeys = existingKeys;
    std::unordered_set<std::string> sourceKeys;

    std::vector<HostProfile> hosts = existing.hosts;
    auto reject = [&](const HostImportHost& record, const std::string& reason) {
        ++result.invalidHostCount;
        if (result.issues.size() < maximumIssues) result.issues.push_back(issueLabel(record) + "：" + reason);
    };
    for (const auto& record : payload.hosts) {
        std::optional<UUID> groupID;
        if (record.groupSourceID) {
            const auto mapped = groupMap.find(*record.groupSourceID);
            if (mapped == groupMap.end()) {
                reject(record, "找不到匯入檔指定的群組。");
                continue;
            }
            groupID = mapped->second;
        }
        // A new host comes with a new random identifier.
        HostProfile profile;
        profile.name = record.name;
        profile.hostname = record.hostname;
        profile.port = record.port;
        profile.username = record.username;
        profile.groupID = groupID;
        profile.notes = record.notes;
        // Anything but a password becomes `sshAgent`, and the key path is cleared below, so the
        // profile refers to no key file.
        profile.authenticationMethod = record.authenticationMethod == AuthenticationMethod::password
                                           ? AuthenticationMethod::password
                                           : AuthenticationMethod::sshAgent;
        profile.privateKeyPath.clear();
        profile.algorithmMode = record.algorithmMode;
        profile.customAlgorithms = record.customAlgorithms;
        profile.detectedPlatform = record.detectedPlatform;
        profile.createdAt = record.createdAt.value_or(now);
        // Falls back to the creation date set just above, so that line must come first.
        profile.updatedAt = record.updatedAt.value_or(profile.createdAt);
        profile.legacyGroupName.reset();

        auto checked = profile.validated();
        if (!checked.ok()) {
            reject(record, checked.error().localizedDescription());
            continue;
        }
        HostProfile host = std::move(checked.value());
        // The check stamps the current time; the file's dates are the ones to keep.
        host.createdAt = profile.createdAt;
        host.updatedAt = profile.updatedAt;

        // Built from the checked host, the form that goes into the inventory, rather than from the
        // raw record.
        const std::string key = duplicateKey(host.hostname, host.port, host.username);
        // Both counts are taken before the policy is applied, so they are the same whether
        // duplicates are skipped or kept. Rejected hosts never get this far.
        if (existingKeys.contains(key)) ++result.existingConflictCount;
        if (!sourceKeys.insert(key).second) ++result.sourceDuplicateCount;
        if (duplicatePolicy == HostImportDuplicatePolicy::skipExisting && knownKeys.contains(key)) {
            ++result.skippedDuplicateCount;
            continue;
        }
        knownKeys.insert(key);
        hosts.push_back(std::move(host));
        ++result.importedHostCount;
    }

    // Runs after the host loop because only accepted hosts keep a created group; a skipped
    // duplicate does not.
    if (!payload.preserveStandaloneGroups) dropStandaloneGroups(groups, hosts, storedIDs);
    // Counted after the drop, so dropped groups are left out.
    for (const auto& group : groups) {
        if (!storedIDs.contains(group.id)) ++result.addedGroupCount;
    }
    // Each record ends as imported, skipped or invalid, so those three counts add up to this one.
    result.sourceHostCount = static_cast<std::int64_t>(payload.hosts.size());
    result.document.schemaVersion = InventoryDocument::currentSchemaVersion;
    result.document.groups = std::move(groups);
    result.document.hosts = std::move(hosts);
    return result;
}

} // namespace Kelvary::HostTransferService

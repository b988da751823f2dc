/*
 * Checks the structure of an inventory in single passes over its groups and hosts, using hash sets
 * and an index of groups by identifier in place of pairwise comparison. Each function stands alone
 * and stops at the first breach, but the tree check relies on identities already found unique.
 */
#include "Kelvary/Services/Sync/Hosts/InventoryStructureChecks.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <utility>
#include <vector>

namespace Kelvary::InventoryStructureChecks {

namespace {

std::unordered_map<UUID, const HostGroup*> groupsByID(const InventoryDocument& document)
{
    std::unordered_map<UUID, const HostGroup*> index;
    index.reserve(document.groups.size());
    // On a repeated identifier the first group stays. The pointers lead into `document`, which
    // must outlive the index.
    for (const auto& group : document.groups) index.emplace(group.id, &group);
    return index;
}

} // namespace

bool identitiesAreUnique(const InventoryDocument& document)
{
    std::unordered_set<UUID> seen;
    seen.reserve(document.groups.size() + document.hosts.size());
    for (const auto& group : document.groups) {
        if (!seen.insert(group.id).second) return false;
    }
    for (const auto& host : document.hosts) {
        if (!seen.insert(host.id).second) return false;
    }
    return true;
}

bool groupTreeIsComplete(const InventoryDocument& document)
{
    const auto index = groupsByID(document);
    // A group whose walk reached the top without a loop: a later walk that meets it can stop there.
    std::unordered_set<UUID> settled;
    for (const auto& group : document.groups) {
        if (group.parentID && !index.contains(*group.parentID)) return false;
        std::unordered_set<UUID> visited{group.id};
        std::vector<UUID> walked{group.id};
        std::optional<UUID> cursor = group.parentID;
        // With A under B and B under A, the walk from A passes B, meets A again and fails. With A
        // under B under C, the first walk settles all three, and the walk from B then stops at C
        // at once, so long chains are not climbed again for each group.
        while (cursor && !settled.contains(*cursor)) {
            if (!visited.insert(*cursor).second) return false;
            walked.push_back(*cursor);
            const auto parent = index.find(*cursor);
            // A parent missing further up only ends this walk; the group that names it is refused
            // by the check above when its own turn comes.
            cursor = parent == index.end() ? std::optional<UUID>() : parent->second->parentID;
        }
        settled.insert(walked.begin(), walked.end());
    }
    return true;
}

bool siblingNamesAreDistinct(const InventoryDocument& document)
{
    // Equal keys are exactly the names the comparison finds equal, so one set per parent replaces comparing
    // every pair.
    std::unordered_set<std::string> seen;
    seen.reserve(document.groups.size());
    for (const auto& group : document.groups) {
        // Parent and name form one key: "Lab" and "lab" collide at the top but not under different
        // parents. "top" cannot equal the text of a UUID, and the zero byte marks where the parent
        // part ends.
        std::string key = group.parentID ? group.parentID->uuidString() : std::string("top");
        key += '\0';
        key += localizedCaseInsensitiveKey(group.name);
        if (!seen.insert(std::move(key)).second) return false;
    }
    return true;
}

bool hostGroupsExist(const InventoryDocument& document)
{
    const auto index = groupsByID(document);
    for (const auto& host : document.hosts) {
        // A host without a group passes.
        if (host.groupID && !index.contains(*host.groupID)) return false;
    }
    return true;
}

} // namespace Kelvary::InventoryStructureChecks

/*
 * Edits the tree of host groups and answers questions about it. The tree is not stored as such:
 * each group in groups_ carries an optional parentID, each host an optional groupID, and the
 * queries rebuild the links they need on every call. The editing methods check first, change a
 * copy of the lists, install it through the setters and call persist(); when that fails they put
 * the earlier lists back and return the error. Walks along parents or children remember the groups
 * they passed, so a loop of parents ends them.
 */
#include "Kelvary/Services/Hosts/HostStore.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace Kelvary {

namespace {

// Older inventories use this name for hosts without a group, so no real group may carry it.
constexpr std::string_view reservedGroupName = "未分類";

} // namespace

// An empty parentID means the top level, which is valid for any group. Pass the group being moved
// as groupID, or nothing for a group that does not exist yet and so cannot close a loop.
Result<void, HostStoreError> HostStore::validateParent(const std::optional<UUID>& parentID,
                                                       const std::optional<UUID>& groupID) const
{
    if (!parentID) return {};
    if (!groupIDs().contains(*parentID)) return fail(GroupStoreError::invalidParent);
    if (!groupID) return {};
    if (*parentID == *groupID) return fail(GroupStoreError::cyclicParent);
    // With A > B > C, moving A under C is refused: the descendants of A are B and C, and C is the
    // wanted parent. Accepting it would cut all three off from the top level.
    if (descendantGroupIDs(*groupID, false).contains(*parentID)) return fail(GroupStoreError::cyclicParent);
    return {};
}

// Returns the trimmed name, which is the one callers must store. Names need to differ only among
// groups with the same parent: with "prod" under X, " Prod " is refused under X but accepted under
// Y. The group in excluding is skipped so that an edit can keep its own name or change just its
// case.
Result<std::string, HostStoreError> HostStore::validatedGroupName(const std::string& name,
                                                                  const std::optional<UUID>& parentID,
                                                                  const std::optional<UUID>& excluding) const
{
    std::string result = trimmed(name);
    if (result.empty()) return fail(GroupStoreError::emptyName);
    // The reserved name is refused at every level, and reported as a duplicate although no group
    // need carry it.
    if (result == reservedGroupName) return fail(GroupStoreError::duplicateName);
    for (const auto& group : groups_) {
        if ((excluding && group.id == *excluding) || group.parentID != parentID) continue;
        if (localizedCaseInsensitiveEqual(group.name, result)) return fail(GroupStoreError::duplicateName);
    }
    return result;
}

Result<HostGroup, HostStoreError> HostStore::createGroup(const std::string& name, const std::optional<UUID>& parentID)
{
    // The batch lives until the method returns, so it spans the change, the sorting and a possible
    // rollback.
    PublicationBatch batch(*this);
    if (auto writable = ensureWritable(); !writable) return fail(writable.error());
    if (auto parent = validateParent(parentID, std::nullopt); !parent) return fail(parent.error());
    auto validName = validatedGroupName(name, parentID, std::nullopt);
    if (!validName.ok()) return fail(validName.error());

    HostGroup group;
    group.name = validName.value();
    group.parentID = parentID;
    group.createdAt = Date::now().truncatedToSeconds();

    // persist() runs after the store has taken the new list, so the old one is kept to undo the
    // change if the write fails.
    const std::vector<HostGroup> previous = groups_;
    std::vector<HostGroup> groups = groups_;
    groups.push_back(group);
    setGroups(std::move(groups));
    sortInventory();
    if (auto written = persist(); !written) {
        setGroups(previous);
        return fail(written.error());
    }
    return group;
}

// Renames and moves in one step. The name is checked against the groups under the new parent, not
// the present one, so a move can fail on a name that was fine where the group stood. From group
// only the id is used; the other fields come from the stored entry.
Result<void, HostStoreError> HostStore::updateGroup(const HostGroup& group, const std::string& name,
                                                    const std::optional<UUID>& parentID)
{
    PublicationBatch batch(*this);
    if (auto writable = ensureWritable(); !writable) return writable;
    if (auto parent = validateParent(parentID, group.id); !parent) return parent;
    auto validName = validatedGroupName(name, parentID, group.id);
    if (!validName.ok()) return fail(validName.error());

    std::vector<HostGroup> groups = groups_;
    auto found = std::find_if(groups.begin(), groups.end(), [&](const HostGroup& item) { return item.id == group.id; });
    if (found == groups.end()) return fail(GroupStoreError::missingGroup);
    found->name = validName.value();
    found->parentID = parentID;

    const std::vector<HostGroup> previousGroups = groups_;
    const std::vector<HostProfile> previousHosts = hosts_;
    setGroups(std::move(groups));
    sortInventory();
    if (auto written = persist(); !written) {
        setGroups(previousGroups);
        setHosts(previousHosts);
        return written;
    }
    return {};
}

// Deletes one group but keeps what is in it. With Root > A > B, deleting A puts the hosts of A
// into Root and makes B a child of Root; hosts in B stay in B. When the group has no parent, its
// hosts become ungrouped and its child groups move to the top level.
Result<void, HostStoreError> HostStore::deleteGroup(const HostGroup& group)
{
    PublicationBatch batch(*this);
    if (auto writable = ensureWritable(); !writable) return writable;
    if (!groupIDs().contains(group.id)) return fail(GroupStoreError::missingGroup);

    const Date now = Date::now().truncatedToSeconds();
    std::vector<HostProfile> hosts = hosts_;
    for (auto& host : hosts) {
        // Only hosts directly in the group change, so only they get a new updatedAt.
        if (host.groupID != group.id) continue;
        host.groupID = group.parentID;
        host.updatedAt = now;
    }
    std::vector<HostGroup> groups = groups_;
    for (auto& child : groups) {
        if (child.parentID == group.id) child.parentID = group.parentID;
    }
    std::erase_if(groups, [&](const HostGroup& item) { return item.id == group.id; });

    const std::vector<HostGroup> previousGroups = groups_;
    const std::vector<HostProfile> previousHosts = hosts_;
    setHosts(std::move(hosts));
    setGroups(std::move(groups));
    sortInventory();
    if (auto written = persist(); !written) {
        setGroups(previousGroups);
        setHosts(previousHosts);
        return written;
    }
    return {};
}

// Returns true when the host changed group and false when it was already there. An empty groupID
// takes the host out of its group.
Result<bool, HostStoreError> HostStore::moveHost(const UUID& hostID, const std::optional<UUID>& groupID)
{
    PublicationBatch batch(*this);
    const std::unordered_set<UUID> ids = groupIDs();
    const Date now = Date::now().truncatedToSeconds();
    auto found = std::find_if(hosts_.begin(), hosts_.end(), [&](const HostProfile& host) { return host.id == hostID; });
    if (found == hosts_.end()) return fail(HostGroupMoveError::missingHost);
    if (groupID && !ids.contains(*groupID)) return fail(HostGroupMoveError::missingGroup);
    // This comes before ensureWritable(), so a move that changes nothing succeeds even while the
    // inventory may not be written.
    if (found->groupID == groupID) return false;
    if (auto writable = ensureWritable(); !writable) return fail(writable.error());

    const std::vector<HostProfile> previous = hosts_;
    std::vector<HostProfile> hosts = hosts_;
    // found points into hosts_, so its offset is carried over to the copy: a host at index 3 there
    // is at index 3 here. This has to happen before setHosts() replaces the list.
    auto moved = hosts.begin() + (found - hosts_.begin());
    moved->groupID = groupID;
    moved->updatedAt = now;
    setHosts(std::move(hosts));
    sortInventory();
    if (auto written = persist(); !written) {
        setHosts(previous);
        return fail(written.error());
    }
    return true;
}

// Keeps the first platform detected for a host. A later detection, or an id that is no longer in
// the store, counts as success and writes nothing.
Result<void, HostStoreError> HostStore::recordDetectedPlatform(HostPlatform platform, const UUID& hostID)
{
    PublicationBatch batch(*this);
    auto found = std::find_if(hosts_.begin(), hosts_.end(), [&](const HostProfile& host) { return host.id == hostID; });
    if (found == hosts_.end() || found->detectedPlatform) return {};
    if (auto writable = ensureWritable(); !writable) return writable;

    const std::vector<HostProfile> previous = hosts_;
    std::vector<HostProfile> hosts = hosts_;
    auto recorded = hosts.begin() + (found - hosts_.begin());
    recorded->detectedPlatform = platform;
    recorded->updatedAt = Date::now().truncatedToSeconds();
    setHosts(std::move(hosts));
    if (auto written = persist(); !written) {
        setHosts(previous);
        return written;
    }
    return {};
}

// Returns a copy, so changing it does not change the store. An empty or unknown id gives no value.
std::optional<HostProfile> HostStore::profile(const std::optional<UUID>& id) const
{
    if (!id) return std::nullopt;
    for (const auto& host : hosts_) {
        if (host.id == *id) return host;
    }
    return std::nullopt;
}

std::optional<HostGroup> HostStore::group(const std::optional<UUID>& id) const
{
    if (!id) return std::nullopt;
    for (const auto& group : groups_) {
        if (group.id == *id) return group;
    }
    return std::nullopt;
}

// Lists the group and its ancestors, topmost first. The walk goes upwards from the group and is
// reversed at the end. An unknown id gives an empty list, and a parent that is not in groups_ ends
// the walk as if the top had been reached.
std::vector<HostGroup> HostStore::groupAncestry(const UUID& groupID) const
{
    std::unordered_map<UUID, const HostGroup*> byID;
    byID.reserve(groups_.size());
    for (const auto& group : groups_) byID.emplace(group.id, &group);
    std::vector<HostGroup> ancestry;
    std::unordered_set<UUID> visited;
    std::optional<UUID> current = groupID;
    while (current) {
        if (!visited.insert(*current).second) break;
        const auto found = byID.find(*current);
        if (found == byID.end()) break;
        current = found->second->parentID;
        ancestry.push_back(*found->second);
    }
    std::reverse(ancestry.begin(), ancestry.end());
    return ancestry;
}

// Joins the ancestry into text such as "Prod / Web / EU"; an unknown id gives an empty string.
std::string HostStore::groupPath(const UUID& groupID) const
{
    std::string path;
    for (const auto& ancestor : groupAncestry(groupID)) {
        if (!path.empty()) path += " / ";
        path += ancestor.name;
    }
    return path;
}

// Builds the paths of all groups in one pass. Paths found by earlier walks are reused, which
// spares a full climb to the top for every group.
std::unordered_map<UUID, std::string> HostStore::groupPathsByID() const
{
    std::unordered_map<UUID, const HostGroup*> byID;
    byID.reserve(groups_.size());
    for (const auto& group : groups_) byID.emplace(group.id, &group);

    // A walk ends at a known path, a missing group, the top or a group it passed already (a loop). The paths
    // of a walk that ended without a loop are the paths of every group on it; inside a loop each group's path
    // depends on where the walk began, so only the group it began at gets one.
    std::unordered_map<UUID, std::string> paths;
    paths.reserve(byID.size());
    std::vector<const HostGroup*> chain;
    std::unordered_set<UUID> visited;
    for (const auto& group : groups_) {
        if (paths.contains(group.id)) continue;
        chain.clear();
        visited.clear();
        std::string path;
        bool looped = false;
        std::optional<UUID> current = group.id;
        while (current) {
            if (const auto known = paths.find(*current); known != paths.end()) {
                // The known path becomes the prefix for the groups collected so far: if B already
                // has "A / B", a walk from its child D collects D alone and yields "A / B / D".
                path = known->second;
                break;
            }
            if (!visited.insert(*current).second) {
                looped = true;
                break;
            }
            const auto found = byID.find(*current);
            if (found == byID.end()) break;
            chain.push_back(found->second);
            current = found->second->parentID;
        }
        // The chain runs from the starting group upwards, so it is read backwards to build from
        // the top. For C, B, A the index goes 2, 1, 0 and gives "A", "A / B", "A / B / C". Testing
        // before the decrement keeps the unsigned index from wrapping in use, also for an empty
        // chain.
        for (std::size_t index = chain.size(); index-- > 0;) {
            path = path.empty() ? chain[index]->name : path + " / " + chain[index]->name;
            if (!looped) paths.emplace(chain[index]->id, path);
        }
        if (looped) paths.emplace(group.id, std::move(path));
    }
    return paths;
}

// Returns the direct children only, or the top-level groups for an empty parentID. The sort key is
// computed once per group rather than in every comparison, and the stable sort leaves groups with
// equal keys in the order of groups_.
std::vector<HostGroup> HostStore::childGroups(const std::optional<UUID>& parentID) const
{
    struct Keyed {
        std::string key;
        HostGroup group;
    };
    std::vector<Keyed> children;
    for (const auto& group : groups_) {
        if (group.parentID == parentID) children.push_back({localizedStandardSortKey(group.name), group});
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const Keyed& lhs, const Keyed& rhs) { return lhs.key < rhs.key; });
    std::vector<HostGroup> result;
    result.reserve(children.size());
    for (auto& child : children) result.push_back(std::move(child.group));
    return result;
}

// Collects the whole subtree with a work list instead of recursion. With A > B, A > C and B > D,
// the work list for A starts with B and C, and D joins it once B is taken off.
std::unordered_set<UUID> HostStore::descendantGroupIDs(const UUID& groupID, bool includingSelf) const
{
    std::unordered_multimap<UUID, UUID> children;
    children.reserve(groups_.size());
    for (const auto& group : groups_) {
        if (group.parentID) children.emplace(*group.parentID, group.id);
    }
    std::unordered_set<UUID> result;
    if (includingSelf) result.insert(groupID);
    std::vector<UUID> work;
    const auto addChildren = [&](const UUID& parent) {
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child) work.push_back(child->second);
    };
    addChildren(groupID);
    while (!work.empty()) {
        // A copy, because pop_back() destroys the element and addChildren() may reallocate the
        // list.
        const UUID next = work.back();
        work.pop_back();
        // The result also serves as the visited set; without this test a loop of parents would
        // keep the list from ever running empty.
        if (!result.insert(next).second) continue;
        addChildren(next);
    }
    return result;
}

// With two hosts in A and three in its child B, A counts 2 alone and 5 with descendants. Hosts
// without a group are not counted.
int HostStore::hostCount(const UUID& groupID, bool includingDescendants) const
{
    const std::unordered_set<UUID> ids =
        includingDescendants ? descendantGroupIDs(groupID, true) : std::unordered_set<UUID>{groupID};
    return static_cast<int>(std::count_if(hosts_.begin(), hosts_.end(), [&](const HostProfile& host) {
        return host.groupID && ids.contains(*host.groupID);
    }));
}

// Lists groups as indented rows, each parent directly before its subtree: Prod > Web gives "Prod"
// at depth 0 and "Prod / Web" at depth 1. Passing the group being edited leaves out it and its
// descendants, the same parents validateParent() refuses as cyclic.
std::vector<HostGroupChoice> HostStore::groupChoices(const std::optional<UUID>& excludingSubtreeOf) const
{
    const std::unordered_set<UUID> excluded =
        excludingSubtreeOf ? descendantGroupIDs(*excludingSubtreeOf, true) : std::unordered_set<UUID>{};
    std::vector<HostGroupChoice> rows;
    // The visited set keeps a loop of parents, should one ever reach memory, from recursing without end.
    std::unordered_set<UUID> visited;
    // A std::function, because the lambda calls itself through this name.
    std::function<void(const std::optional<UUID>&, int, const std::string&)> visit =
        [&](const std::optional<UUID>& parentID, int depth, const std::string& prefix) {
            for (const auto& child : childGroups(parentID)) {
                if (excluded.contains(child.id) || !visited.insert(child.id).second) continue;
                const std::string path = prefix.empty() ? child.name : prefix + " / " + child.name;
                rows.push_back({child, depth, path});
                visit(child.id, depth + 1, path);
            }
        };
    visit(std::nullopt, 0, "");
    return rows;
}

} // namespace Kelvary

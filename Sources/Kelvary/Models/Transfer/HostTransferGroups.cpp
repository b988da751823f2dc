#include "Kelvary/Models/Transfer/HostTransferService.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <algorithm>
#include <unordered_set>

namespace Kelvary::HostTransferService {

namespace {

// Older inventories file ungrouped hosts under this name, so no imported group may carry it.
constexpr std::string_view reservedGroupName = "未分類";

enum class VisitState { visiting, visited };

} // namespace

std::string importFolded(std::string_view text)
{
    return caseAndDiacriticFolded(trimmed(text));
}

Result<std::unordered_map<std::string, HostImportGroup>, HostTransferError> validatedImportedGroups(
    const std::vector<HostImportGroup>& groups)
{
    std::unordered_map<std::string, HostImportGroup> result;
    result.reserve(groups.size());
    for (const auto& group : groups) {
        HostImportGroup checked = group;
        checked.name = trimmed(group.name);
        if (checked.sourceID.empty() || checked.name.empty() || checked.name == reservedGroupName)
            return fail(HostTransferError::invalidGroupHierarchy);
        if (result.contains(checked.sourceID)) return fail(HostTransferError::duplicateGroupIdentifier);
        std::string key = checked.sourceID;
        result.emplace(std::move(key), std::move(checked));
    }
    for (const auto& [sourceID, group] : result) {
        if (group.parentSourceID && !result.contains(*group.parentSourceID))
            return fail(HostTransferError::invalidGroupHierarchy);
    }
    return result;
}

Result<std::vector<std::string>, HostTransferError> topologicallySortedGroupIDs(
    const std::unordered_map<std::string, HostImportGroup>& groups)
{
    // Identifiers in code point order of their canonical forms (byte order of UTF-8), so the order is the
    // same on every run whatever the map's own order.
    std::vector<std::pair<std::string, const std::string*>> keys;
    keys.reserve(groups.size());
    for (const auto& entry : groups) keys.emplace_back(canonicalForm(entry.first), &entry.first);
    std::sort(keys.begin(), keys.end(), [](const auto& lhs, const auto& rhs) {
        if (lhs.first != rhs.first) return lhs.first < rhs.first;
        return *lhs.second < *rhs.second;
    });

    std::unordered_map<std::string_view, VisitState> states;
    states.reserve(groups.size());
    std::vector<std::string> order;
    order.reserve(groups.size());
    std::vector<const HostImportGroup*> chain;
    for (const auto& [canonical, key] : keys) {
        // Visiting a group visits its parent first: with one parent per group the recursion is a walk up
        // the chain, made here with a list so that a chain as deep as the file cannot exhaust the stack.
        chain.clear();
        const std::string* current = key;
        while (current != nullptr) {
            const auto state = states.find(*current);
            if (state != states.end()) {
                if (state->second == VisitState::visiting) return fail(HostTransferError::invalidGroupHierarchy);
                break;
            }
            const auto found = groups.find(*current);
            // Validation guarantees every parent; a caller that skipped it gets the hierarchy error.
            if (found == groups.end()) return fail(HostTransferError::invalidGroupHierarchy);
            states.emplace(found->first, VisitState::visiting);
            chain.push_back(&found->second);
            current = found->second.parentSourceID ? &*found->second.parentSourceID : nullptr;
        }
        for (std::size_t index = chain.size(); index-- > 0;) {
            states[chain[index]->sourceID] = VisitState::visited;
            order.push_back(chain[index]->sourceID);
        }
    }
    return order;
}

Result<std::unordered_map<std::string, std::string>, HostTransferError> importedGroupPaths(
    const std::vector<HostImportGroup>& groups)
{
    auto validated = validatedImportedGroups(groups);
    if (!validated.ok()) return fail(validated.error());
    auto order = topologicallySortedGroupIDs(validated.value());
    if (!order.ok()) return fail(order.error());

    // The sizes first: a deep chain is refused before any of its paths is spelled out.
    std::unordered_map<std::string_view, std::uint64_t> lengths;
    std::uint64_t total = 0;
    for (const auto& sourceID : order.value()) {
        const HostImportGroup& group = validated.value().at(sourceID);
        std::uint64_t length = group.name.size();
        if (group.parentSourceID) length += lengths.at(*group.parentSourceID) + 3;
        lengths.emplace(sourceID, length);
        total += length;
        if (total > maximumGroupPathBytes) return fail(HostTransferError::tooManyRecords);
    }

    std::unordered_map<std::string, std::string> paths;
    paths.reserve(order.value().size());
    for (const auto& sourceID : order.value()) {
        const HostImportGroup& group = validated.value().at(sourceID);
        const std::string* parentPath = nullptr;
        if (group.parentSourceID) {
            const auto found = paths.find(*group.parentSourceID);
            if (found != paths.end() && !found->second.empty()) parentPath = &found->second;
        }
        paths.emplace(sourceID, parentPath ? *parentPath + " / " + group.name : group.name);
    }
    return paths;
}

std::unordered_map<UUID, std::string> existingGroupPaths(const std::vector<HostGroup>& groups)
{
    std::unordered_map<UUID, const HostGroup*> byID;
    byID.reserve(groups.size());
    for (const auto& group : groups) byID.emplace(group.id, &group);

    std::unordered_map<UUID, std::string> memo;
    memo.reserve(byID.size());
    std::vector<const HostGroup*> chain;
    std::unordered_set<UUID> visited;
    for (const auto& group : groups) {
        if (memo.contains(group.id) || byID.at(group.id) != &group) continue;
        // path(for:visited:) unrolled: climb until a known path, a missing group, the top or a group this
        // walk passed already (a stored cycle, cut there), then spell the paths on the way back down.
        chain.clear();
        visited.clear();
        std::string above;
        std::optional<UUID> current = group.id;
        while (current) {
            if (auto known = memo.find(*current); known != memo.end()) {
                above = known->second;
                break;
            }
            const auto found = byID.find(*current);
            if (found == byID.end() || !visited.insert(*current).second) break;
            chain.push_back(found->second);
            current = found->second->parentID;
        }
        for (std::size_t index = chain.size(); index-- > 0;) {
            above = above.empty() ? chain[index]->name : above + " / " + chain[index]->name;
            memo.emplace(chain[index]->id, above);
        }
    }
    return memo;
}

} // namespace Kelvary::HostTransferService

/*
 * Narrows a decoded import to the hosts the user picked and spells group paths for display. A
 * selection copies the hosts first, then keeps either the whole group list or just the groups met
 * while climbing from each kept host through its parents. Paths come from a HostImportGroupWalk
 * over the payload's groups, built anew for each groupPath call and once for the whole map.
 */
#include "Kelvary/Models/Transfer/HostImportPayload.h"

#include "Kelvary/Models/Transfer/HostImportGroupWalk.h"

#include <unordered_set>

namespace Kelvary {

namespace {

constexpr const char* corvaneFormatRawValue = "corvane-host-export-v1";
constexpr const char* termiusFormatRawValue = "corvane-termius-host-export-v1";
constexpr const char* uncategorizedPath = "未分類";

} // namespace

std::string rawValue(HostTransferFormat format)
{
    switch (format) {
    case HostTransferFormat::corvane: return corvaneFormatRawValue;
    case HostTransferFormat::termius: return termiusFormatRawValue;
    }
    return {};
}

std::optional<HostTransferFormat> hostTransferFormatFromRawValue(std::string_view raw)
{
    if (raw == corvaneFormatRawValue) return HostTransferFormat::corvane;
    if (raw == termiusFormatRawValue) return HostTransferFormat::termius;
    return std::nullopt;
}

HostImportPayload HostImportPayload::selectingHostIndices(const std::set<std::int64_t>& indices,
                                                          bool preserveStandalone) const
{
    HostImportPayload result;
    result.format = format;
    result.sourceDescription = sourceDescription;
    result.preserveStandaloneGroups = preserveStandalone;
    const auto count = static_cast<std::int64_t>(hosts.size());
    for (std::int64_t index : indices) {
        // Positions outside the list are dropped without an error: with three hosts, {-1, 0, 3}
        // keeps host 0 alone. The set iterates in ascending order, which is what keeps the file
        // order.
        if (index < 0 || index >= count) continue;
        const HostImportHost& host = hosts[static_cast<std::size_t>(index)];
        result.hosts.push_back(host);
        // Counted again from the kept hosts, since the payload's own total covers the unpicked
        // ones too.
        if (host.referencedPrivateKey) ++result.referencedPrivateKeyCount;
    }
    if (preserveStandalone) {
        result.groups = groups;
        return result;
    }

    std::unordered_map<std::string_view, const HostImportGroup*> lookup;
    // emplace keeps the first group of a repeated identifier. The views and pointers borrow from
    // `groups`, which does not change during this call.
    for (const auto& group : groups) lookup.emplace(group.sourceID, &group);
    std::unordered_set<std::string> needed;
    for (const auto& host : result.hosts) {
        std::unordered_set<std::string_view> visited;
        const std::string* current = host.groupSourceID ? &*host.groupSourceID : nullptr;
        while (current != nullptr) {
            // Ends a parent cycle: for A under B under A, the third step meets A again, and both
            // stay needed.
            if (!visited.insert(*current).second) break;
            needed.insert(*current);
            auto found = lookup.find(*current);
            if (found == lookup.end()) break;
            current = found->second->parentSourceID ? &*found->second->parentSourceID : nullptr;
        }
    }
    // Filtering the original list keeps file order; an identifier in `needed` without a group adds
    // nothing.
    for (const auto& group : groups) {
        if (needed.contains(group.sourceID)) result.groups.push_back(group);
    }
    return result;
}

std::string HostImportPayload::groupPath(std::int64_t hostIndex) const
{
    if (hostIndex < 0 || hostIndex >= static_cast<std::int64_t>(hosts.size())) return uncategorizedPath;
    const HostImportHost& host = hosts[static_cast<std::size_t>(hostIndex)];
    if (!host.groupSourceID) return uncategorizedPath;
    HostImportGroupWalk walk(groups);
    return walk.path(*host.groupSourceID).value_or(uncategorizedPath);
}

std::unordered_map<std::string, std::string> HostImportPayload::groupPathsBySourceID() const
{
    HostImportGroupWalk walk(groups);
    std::unordered_map<std::string, std::string> paths;
    for (const auto& [sourceID, group] : walk.lookup()) paths.emplace(sourceID, walk.path(sourceID).value_or(""));
    return paths;
}

} // namespace Kelvary

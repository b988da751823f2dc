/*
 * Works out which hosts, group cards and title belong to a selection and a search text. Nothing is
 * kept between calls: the functions read the store they are given and return copies, so a result
 * goes stale as soon as the store changes. Hosts are narrowed by the selection, then by the
 * search, and ordered last; groups start from the children of the selected level and are then
 * thinned by the search. Both searches match on the shown name rather than the stored one.
 */
#include "Kelvary/Views/Hosts/HostLibraryFiltering.h"

#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Models/Common/UnicodeText.h"

#include <algorithm>

namespace Kelvary::HostLibraryFiltering {

namespace {

constexpr std::string_view ungroupedText = "未分類";

bool contains(std::string_view text, std::string_view searchText)
{
    return localizedCaseInsensitiveContains(text, searchText);
}

} // namespace

std::string shownName(const HostProfile& host)
{
    std::string name = trimmed(host.name);
    return name.empty() ? host.hostname : name;
}

std::string detailLine(const HostProfile& host)
{
    return host.username.empty() ? host.hostname : host.username + "@" + host.hostname;
}

std::string groupText(const HostStore& store, const HostProfile& host)
{
    return host.groupID ? store.groupPath(*host.groupID) : std::string(ungroupedText);
}

std::vector<HostProfile> allFilteredHosts(const HostStore& store, const HostLibrarySelection& selection,
                                          std::string_view searchText)
{
    using Kind = HostLibrarySelection::Kind;
    const std::vector<HostProfile>& hosts = store.hosts();
    std::vector<HostProfile> result;
    switch (selection.kind()) {
    case Kind::all: result = hosts; break;
    case Kind::ungrouped:
        std::copy_if(hosts.begin(), hosts.end(), std::back_inserter(result),
                     [](const HostProfile& host) { return !host.groupID; });
        break;
    case Kind::group:
        // A search looks through the whole subtree; without one only the group's own members are listed.
        if (searchText.empty()) {
            // Whole optionals are compared, so a host without a group needs no check of its own:
            // it does not equal a group that is set.
            std::copy_if(hosts.begin(), hosts.end(), std::back_inserter(result),
                         [&](const HostProfile& host) { return host.groupID == selection.currentGroup(); });
        } else {
            // The dereference relies on a selection of kind group carrying an id.
            const auto subtree = store.descendantGroupIDs(*selection.currentGroup(), true);
            std::copy_if(hosts.begin(), hosts.end(), std::back_inserter(result), [&](const HostProfile& host) {
                return host.groupID && subtree.contains(*host.groupID);
            });
        }
        break;
    // These two pages list no hosts; returning here skips the search and the ordering below.
    case Kind::knownHosts:
    case Kind::logs: return {};
    }
    if (!searchText.empty()) {
        // One matching text out of four is enough to stay. The group text is among them, so
        // searching for "未分類" keeps the hosts that have no group.
        std::erase_if(result, [&](const HostProfile& host) {
            return !(contains(shownName(host), searchText) || contains(host.hostname, searchText)
                     || contains(host.username, searchText) || contains(groupText(store, host), searchText));
        });
    }
    return store.connectionRecency().sortingByMostRecentConnection(result, hosts);
}

std::vector<HostGroup> visibleGroups(const HostStore& store, const HostLibrarySelection& selection,
                                     std::string_view searchText)
{
    using Kind = HostLibrarySelection::Kind;
    std::vector<HostGroup> groups;
    // No parent means the top level. Selections other than all and a group show no group cards,
    // whatever the search text.
    if (selection.kind() == Kind::all) groups = store.childGroups(std::nullopt);
    else if (selection.kind() == Kind::group) groups = store.childGroups(selection.currentGroup());
    else return {};
    if (searchText.empty()) return groups;
    // Returning true drops the card. The group's own name and path are tried first, so the subtree
    // is gathered only when they do not match.
    std::erase_if(groups, [&](const HostGroup& group) {
        if (contains(group.name, searchText) || contains(store.groupPath(group.id), searchText)) return false;
        const auto subtree = store.descendantGroupIDs(group.id, true);
        // This looks through the store's whole host list, not the filtered one, so a card stays
        // when a matching host sits deeper in its subtree and is not a direct member.
        const bool hostMatches = std::any_of(store.hosts().begin(), store.hosts().end(), [&](const HostProfile& host) {
            return host.groupID && subtree.contains(*host.groupID)
                && (contains(shownName(host), searchText) || contains(host.hostname, searchText)
                    || contains(host.username, searchText));
        });
        return !hostMatches;
    });
    return groups;
}

std::string pageTitle(const HostStore& store, const HostLibrarySelection& selection)
{
    using Kind = HostLibrarySelection::Kind;
    switch (selection.kind()) {
    case Kind::all: return "所有主機";
    case Kind::ungrouped: return std::string(ungroupedText);
    case Kind::knownHosts: return "Known Hosts";
    case Kind::logs: return "Logs";
    case Kind::group: return store.groupPath(*selection.currentGroup());
    }
    // Reached only when the kind matches none of the cases above.
    return {};
}

} // namespace Kelvary::HostLibraryFiltering

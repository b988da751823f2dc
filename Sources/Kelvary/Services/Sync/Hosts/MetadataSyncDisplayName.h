#pragma once

// How host and group sync names a record to the user, the same in the two-way preview and the three-way plan:
// a group by its name as stored, a host by its name trimmed of white space and line breaks or, when that is
// empty, by its host name; a name that is still empty gives way to the identifier's upper-case text.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Common/LocalizedComparison.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Kelvary::MetadataSyncDisplayName {

std::string of(const HostGroup& group);
std::string of(const HostProfile& host);
// `name`, or the identifier's text when `name` is empty.
std::string orIdentifier(std::string name, const UUID& id);

// Orders plan items by `rank(disposition)`, then by the localized standard order of their names, then by their
// identifiers' text, so the same inputs always give the same order.
template <typename Item, typename Rank>
void sortByRankAndName(std::vector<Item>& items, Rank rank)
{
    struct Keyed {
        int rank;
        std::string nameKey;
        std::string idText;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        keys.push_back({rank(items[index].disposition), localizedStandardSortKey(items[index].displayName),
                        items[index].id.uuidString(), index});
    }
    std::sort(keys.begin(), keys.end(), [](const Keyed& lhs, const Keyed& rhs) {
        if (lhs.rank != rhs.rank) return lhs.rank < rhs.rank;
        if (lhs.nameKey != rhs.nameKey) return lhs.nameKey < rhs.nameKey;
        return lhs.idText < rhs.idText;
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const Keyed& key : keys) sorted.push_back(std::move(items[key.index]));
    items = std::move(sorted);
}

} // namespace Kelvary::MetadataSyncDisplayName

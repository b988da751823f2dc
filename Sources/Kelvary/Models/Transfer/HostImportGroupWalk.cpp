/*
 * Resolves group paths by climbing parent identifiers, then building back down from the top. One
 * template serves both uses: `path` joins names, while `totalPathBytes` adds up lengths without
 * creating the strings. Each keeps a memo of finished chains, so later walks stop at the first
 * known ancestor.
 */
#include "Kelvary/Models/Transfer/HostImportGroupWalk.h"

#include <string_view>
#include <unordered_set>

namespace Kelvary {

namespace {

using Lookup = std::unordered_map<std::string, const HostImportGroup*>;

// `emplace` leaves an existing entry alone, so the first group of a duplicated identifier wins.
// The pointers refer into `groups`, which must outlive the lookup and not be reallocated.
Lookup firstGroupByID(const std::vector<HostImportGroup>& groups)
{
    Lookup lookup;
    lookup.reserve(groups.size());
    for (const auto& group : groups) lookup.emplace(group.sourceID, &group);
    return lookup;
}

// `Value` is the path itself or its length; `leaf` makes the value of a top name, `join` adds a name below.
template <typename Value, typename Leaf, typename Join>
std::optional<Value> resolve(const std::string& start, const Lookup& lookup, std::unordered_map<std::string, Value>& memo,
                             Leaf leaf, Join join)
{
    std::vector<const HostImportGroup*> chain;
    std::unordered_set<std::string_view> visited;
    const std::string* current = &start;
    std::optional<Value> base;
    bool cyclic = false;
    while (true) {
        if (auto known = memo.find(*current); known != memo.end()) {
            base = known->second;
            break;
        }
        auto found = lookup.find(*current);
        // An unknown parent ends the walk like a top group; an unknown start leaves the chain
        // empty and yields nothing.
        if (found == lookup.end()) break;
        if (!visited.insert(*current).second) {
            cyclic = true;
            break;
        }
        chain.push_back(found->second);
        if (!found->second->parentSourceID) break;
        current = &*found->second->parentSourceID;
    }
    std::optional<Value> value = base;
    // The chain runs from the start upwards, so it is read backwards: C under B under A gives "A",
    // "A / B", then "A / B / C". With A and B as each other's parent, starting at A gives "B / A",
    // starting at B "A / B".
    for (std::size_t index = chain.size(); index-- > 0;) {
        value = value ? join(*value, chain[index]->name) : leaf(chain[index]->name);
        // Inside a cycle a group's path depends on where the walk began: only whole chains are kept.
        if (!cyclic) memo.emplace(chain[index]->sourceID, *value);
    }
    return value;
}

// The length of " / " as joined in `path`; the two must change together. Names "ab" and "c" count
// 2 + 3 + 1 = 6.
constexpr std::uint64_t separatorBytes = 3;

} // namespace

HostImportGroupWalk::HostImportGroupWalk(const std::vector<HostImportGroup>& groups) : lookup_(firstGroupByID(groups)) {}

std::optional<std::string> HostImportGroupWalk::path(const std::string& sourceID)
{
    return resolve<std::string>(
        sourceID, lookup_, resolved_, [](const std::string& name) { return name; },
        [](const std::string& above, const std::string& name) { return above + " / " + name; });
}

std::uint64_t HostImportGroupWalk::totalPathBytes(const std::vector<HostImportGroup>& groups, std::uint64_t limit)
{
    const Lookup lookup = firstGroupByID(groups);
    std::unordered_map<std::string, std::uint64_t> lengths;
    std::unordered_set<std::string_view> counted;
    std::uint64_t total = 0;
    for (const auto& group : groups) {
        // A repeated identifier resolves to the same first group, so its path counts once.
        if (!counted.insert(group.sourceID).second) continue;
        const auto length = resolve<std::uint64_t>(
            group.sourceID, lookup, lengths, [](const std::string& name) -> std::uint64_t { return name.size(); },
            [](std::uint64_t above, const std::string& name) { return above + separatorBytes + name.size(); });
        total += length.value_or(0);
        // The sum returned here is partial: it shows that the limit is passed, not by how much.
        if (total > limit) return total;
    }
    return total;
}

} // namespace Kelvary

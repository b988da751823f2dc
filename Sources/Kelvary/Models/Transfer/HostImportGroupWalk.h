#pragma once

// The walk from an imported group up its parents, as the import preview shows a host's group path: the first
// group of an identifier stands for it, and the walk stops at an identifier without a group or one it has
// already passed (a cycle). Chains that end are remembered, so a whole file costs one pass over its groups;
// a walk into a cycle depends on where it starts and is made anew.

#include "Kelvary/Models/Transfer/HostImportPayload.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kelvary {

class HostImportGroupWalk {
public:
    explicit HostImportGroupWalk(const std::vector<HostImportGroup>& groups);

    // The names from the top down joined by " / "; nothing when the identifier names no group.
    std::optional<std::string> path(const std::string& sourceID);

    // Bytes of the paths of all identifiers, stopping as soon as the sum passes `limit`.
    static std::uint64_t totalPathBytes(const std::vector<HostImportGroup>& groups, std::uint64_t limit);

    const std::unordered_map<std::string, const HostImportGroup*>& lookup() const { return lookup_; }

private:
    std::unordered_map<std::string, const HostImportGroup*> lookup_;
    std::unordered_map<std::string, std::string> resolved_;
};

} // namespace Kelvary

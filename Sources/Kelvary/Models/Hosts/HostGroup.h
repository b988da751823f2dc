#pragma once

// One node of the host library's group tree. The tree rules (no cycles, names unique among siblings) are kept
// by the host store; the value itself is plain data.

#include "Kelvary/Models/Hosts/HostProfile.h"

#include <optional>
#include <string>

namespace Kelvary {

struct HostGroup {
    UUID id = UUID::random();
    std::string name;
    // Absent for a top-level group.
    std::optional<UUID> parentID;
    Date createdAt = Date::now().truncatedToSeconds();

    friend bool operator==(const HostGroup& lhs, const HostGroup& rhs);
};

// One row of a group picker: the group, how deep it sits (0 at the top level) and its full path.
struct HostGroupChoice {
    HostGroup group;
    int depth = 0;
    std::string path;

    const UUID& id() const { return group.id; }
    friend bool operator==(const HostGroupChoice&, const HostGroupChoice&) = default;
};

} // namespace Kelvary

template <>
struct std::hash<Kelvary::HostGroup> {
    std::size_t operator()(const Kelvary::HostGroup& value) const noexcept;
};

template <>
struct std::hash<Kelvary::HostGroupChoice> {
    std::size_t operator()(const Kelvary::HostGroupChoice& value) const noexcept;
};

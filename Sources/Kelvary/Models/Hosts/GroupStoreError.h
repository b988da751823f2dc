#pragma once

// The failures of the group-tree operations and of moving a host between groups, each with the text the
// library shows unchanged.

#include <string>

namespace Kelvary {

enum class GroupStoreError {
    emptyName,
    duplicateName,
    missingGroup,
    invalidParent,
    cyclicParent,
};

std::string localizedDescription(GroupStoreError error);

enum class HostGroupMoveError {
    missingHost,
    missingGroup,
};

std::string localizedDescription(HostGroupMoveError error);

} // namespace Kelvary

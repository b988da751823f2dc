#pragma once

// The structural rules an inventory from the cloud must meet before it may become this computer's, shared by
// the empty-computer restore check and the merged-inventory check: unique identities, a group tree without a
// missing parent or a loop, distinct sibling names, and hosts in groups that exist. Each answers whether the
// document passes; the validators turn a failure into their error. Pure.

#include "Kelvary/Models/Hosts/InventoryDocument.h"

namespace Kelvary::InventoryStructureChecks {

// No identifier twice among all groups and hosts together.
bool identitiesAreUnique(const InventoryDocument& document);
// Every parent exists and no walk up the parents returns to a group already passed (a group that is its own
// parent included). Needs unique identities.
bool groupTreeIsComplete(const InventoryDocument& document);
// No two groups of one parent (or both at the top) whose names, as stored, are equal with letter case ignored.
bool siblingNamesAreDistinct(const InventoryDocument& document);
// Every host's group exists.
bool hostGroupsExist(const InventoryDocument& document);

} // namespace Kelvary::InventoryStructureChecks

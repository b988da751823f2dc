#pragma once

// Whether the groups and hosts decrypted from the cloud form an inventory that may fill an empty computer:
// unique identities, non-blank group names, a complete group tree without loops, distinct sibling names,
// hosts in groups that exist and no host carrying a key path (those never travel). Every failure is
// `CloudInventoryRestoreError::invalidInventory`; the schema version is not looked at and there is no limit on
// the number of records. Pure.

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary::CloudInventoryRestoreValidator {

Result<void, MetadataSyncFailure> validate(const InventoryDocument& document);

} // namespace Kelvary::CloudInventoryRestoreValidator

#pragma once

// The inventory the cloud holds, for a computer with no hosts and no groups: every live group and host record
// opened, in the cloud's order, as a schema-3 document that passed the restore check. Pure; any thread.

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Result.h"

#include <string_view>
#include <vector>

namespace Kelvary::MetadataSyncCloudRestorePlanner {

// Errors: the preview's (against no local values), `previewNotEligible`, `nothingToDownload` (deletion markers
// alone restore nothing), a record's codec or encryption error, then `invalidInventory`.
Result<InventoryDocument, MetadataSyncFailure> makeInventory(const std::vector<EncryptedSyncRecord>& remoteRecords,
                                                             std::string_view ownerUID, const VaultMasterKey& masterKey);

} // namespace Kelvary::MetadataSyncCloudRestorePlanner

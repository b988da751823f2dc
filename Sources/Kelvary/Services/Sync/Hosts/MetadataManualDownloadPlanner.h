#pragma once

// Turns a plan whose only pending work is downloads into the merged inventory and baseline this computer
// should adopt. It applies nothing: the caller has the host store adopt the document and then saves the
// baseline. Whether the plan still matches the records is the caller's to establish. Pure; any thread.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataManualDownloadResult.h"
#include "Kelvary/Models/Sync/Hosts/MetadataManualSyncPlan.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Result.h"

#include <string_view>
#include <vector>

namespace Kelvary::MetadataManualDownloadPlanner {

// Errors, first failing step first: `blockedByRemoteChanges` (the plan is not a pure download, or a planned
// record is now deleted), `duplicateIdentity` among the local values, a record's codec or encryption error,
// `verificationFailed` (a record's kind contradicts its type, or a planned download is missing), then the
// merged-inventory validator's errors. A downloaded private-key host keeps this computer's key path.
Result<MetadataManualDownloadResult, MetadataSyncFailure> makeResult(
    const std::vector<HostGroup>& localGroups, const std::vector<HostProfile>& localHosts,
    const std::vector<EncryptedSyncRecord>& remoteRecords, const MetadataSyncBaseline& baseline,
    const MetadataManualSyncPlan& plan, std::string_view ownerUID, const VaultMasterKey& masterKey);

} // namespace Kelvary::MetadataManualDownloadPlanner

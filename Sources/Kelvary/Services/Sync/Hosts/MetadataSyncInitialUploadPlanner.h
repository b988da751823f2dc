#pragma once

// The records that fill an empty cloud vault with this computer's hosts and groups: every group, then every
// host, each in identifier-text order, sealed at revision 1 by this device with a fresh nonce. A host's key
// path never leaves the computer. Pure; any thread.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <string_view>
#include <vector>

namespace Kelvary::MetadataSyncInitialUploadPlanner {

// Errors: `tooManyRecords` (over 10,000 together), `duplicateLocalIdentity` (a group and a host count as one
// kind), then the first value's codec or encryption error. No partial list.
Result<std::vector<EncryptedSyncRecord>, MetadataSyncFailure> makeRecords(const std::vector<HostGroup>& groups,
                                                                          const std::vector<HostProfile>& hosts,
                                                                          std::string_view ownerUID,
                                                                          const VaultMasterKey& masterKey,
                                                                          const UUID& deviceID);

} // namespace Kelvary::MetadataSyncInitialUploadPlanner

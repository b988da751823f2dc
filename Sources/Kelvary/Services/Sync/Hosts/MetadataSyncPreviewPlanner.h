#pragma once

// The two-way comparison of this computer's hosts and groups with the account's cloud host and group records,
// without a baseline: what each side holds for every identifier. It is also where the cloud data is first
// proven coherent: identifiers unique, every record opens, deletion markers match their records, the group
// tree a merge would produce has no cycle or dangling parent, and every cloud host's group exists. Any
// failure ends it with an error; there is no partial result. Pure; any thread.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncPreview.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace Kelvary::MetadataSyncPreviewPlanner {

// Local groups and hosts together, and cloud records (deletion markers included), each.
inline constexpr std::size_t maximumRecordsPerSide = 10'000;

// Errors in the order the checks run: `tooManyRecords` (before anything is opened), `duplicateLocalIdentity`,
// `duplicateRemoteIdentity` (a repeated record identifier, before that record is opened, or a deletion marker
// naming another identity), the first record's codec or encryption error, `invalidRemoteHierarchy`,
// `missingRemoteGroup`. Items are sorted by disposition (conflicts, uploads, downloads, unchanged, cloud
// deletion markers), then by name in the file browser's order, then by identifier text.
Result<MetadataSyncPreview, MetadataSyncFailure> makePreview(const std::vector<HostGroup>& localGroups,
                                                             const std::vector<HostProfile>& localHosts,
                                                             const std::vector<EncryptedSyncRecord>& remoteRecords,
                                                             std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                             Date generatedAt);

} // namespace Kelvary::MetadataSyncPreviewPlanner

#pragma once

// The three-way comparison behind every host and group sync path: this computer's inventory, the cloud's host
// and group records and the account's baseline (the last state both agreed on). For every record identifier it
// decides one disposition with its explanation and the cloud revision involved, and changes nothing. Pure; any
// thread.
//
// Two decisions beyond the comparison table: a record on both sides without a baseline entry whose cloud copy is
// live, of the local kind and of equal content only needs its baseline entry (a write whose registration was
// lost), and items of equal rank and equal name are ordered by identifier text, so equal inputs always give
// equal plans.
//
// A record is opened only when the plan needs what it holds: one whose revision and sealed bytes are those the
// baseline agreed on, with the same kind of value here, is decided from its digests alone.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/Hosts/DecryptedMetadataRecord.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataManualSyncPlan.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kelvary::MetadataManualSyncPlanner {

// Errors, first failing step first: `invalidBaseline` (schema, another account), `duplicateIdentity` among the
// local values (before any digest) or among the records (before that record is opened), a local value's digest
// error, a record's codec or encryption error, `invalidBaseline` for a repeated baseline entry. No partial plan.
Result<MetadataManualSyncPlan, MetadataSyncFailure> makePlan(const std::vector<HostGroup>& localGroups,
                                                             const std::vector<HostProfile>& localHosts,
                                                             const std::vector<EncryptedSyncRecord>& remoteRecords,
                                                             const MetadataSyncBaseline& baseline, std::string_view ownerUID,
                                                             const VaultMasterKey& masterKey, Date generatedAt,
                                                             std::unordered_map<UUID, DecryptedMetadataRecord>* opened = nullptr);
// `opened`, when given, receives every record the plan opened, so that a caller need not open it again.

} // namespace Kelvary::MetadataManualSyncPlanner

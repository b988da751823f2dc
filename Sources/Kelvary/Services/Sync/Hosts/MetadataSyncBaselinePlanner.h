#pragma once

// The pure operations on a host and group baseline: making a whole one only when this computer and the cloud
// are shown to hold identical hosts and groups, recording or forgetting agreement on one record after a
// verified transfer, and the summary the sync panel shows. Entries are kept sorted by identifier text.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <string_view>
#include <vector>

namespace Kelvary::MetadataSyncBaselinePlanner {

// Eligible only when there is at least one local value, the cloud holds exactly as many records and the
// preview finds every one of them unchanged; otherwise `previewNotEligible` (the preview's and the digests'
// errors pass on). `createdAt` is kept to the whole second, as the file keeps it, so a baseline saved and
// loaded again equals the one returned here.
Result<MetadataSyncBaseline, MetadataSyncFailure> makeBaseline(const std::vector<HostGroup>& localGroups,
                                                               const std::vector<HostProfile>& localHosts,
                                                               const std::vector<EncryptedSyncRecord>& remoteRecords,
                                                               std::string_view ownerUID, const VaultMasterKey& masterKey,
                                                               const UUID& deviceID, Date createdAt);

// The entry takes the place of any entry of its record; the result is sorted by identifier text.
MetadataSyncBaseline replacingEntry(const MetadataSyncBaselineEntry& entry, const MetadataSyncBaseline& baseline);
// The other entries in their order; an unknown identifier gives an equal baseline.
MetadataSyncBaseline removingEntry(const UUID& recordID, const MetadataSyncBaseline& baseline);
// The changes applied in their order, as many `replacingEntry` and `removingEntry` would apply them, in time
// linear in the baseline: the result is sorted by identifier text.
MetadataSyncBaseline applyingChanges(const std::vector<MetadataSyncBaselineChange>& changes, MetadataSyncBaseline baseline);
MetadataSyncBaselineSummary summary(const MetadataSyncBaseline& baseline);

} // namespace Kelvary::MetadataSyncBaselinePlanner

#pragma once

// A verified download ready to be adopted: the merged inventory this computer should hold, the baseline that
// goes with it, and every cloud record it was made from, sorted by identifier text.

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"

#include <cstdint>
#include <vector>

namespace Kelvary {

struct MetadataManualDownloadResult {
    // Schema 3; the local values with every download in place, in no defined order.
    InventoryDocument document;
    // The input baseline with one entry per downloaded record replaced or added.
    MetadataSyncBaseline baseline;
    std::vector<EncryptedSyncRecord> remoteRecords;
    std::int64_t downloadedCount = 0;

    friend bool operator==(const MetadataManualDownloadResult&, const MetadataManualDownloadResult&) = default;
};

} // namespace Kelvary

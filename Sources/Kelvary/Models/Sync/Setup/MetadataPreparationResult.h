#pragma once

// What joining this computer's hosts and groups with the cloud's gives the sync activation: the merged
// inventory to put in place of the host list and the baseline to save for the account, both only once the
// cloud has read back as holding exactly that inventory.

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"

namespace Kelvary {

struct MetadataPreparationResult {
    InventoryDocument document;
    MetadataSyncBaseline baseline;

    friend bool operator==(const MetadataPreparationResult&, const MetadataPreparationResult&) = default;
};

} // namespace Kelvary

#pragma once

// Whether an inventory merged from this computer's values and verified cloud downloads may replace the
// inventory: at most 10,000 groups and hosts (`MetadataSyncPreviewError::tooManyRecords`, checked first), then
// unique identities, group names that are neither blank, the ungrouped label "未分類" nor longer than 512
// characters once trimmed, a complete group tree without loops, distinct sibling names, hosts in groups that
// exist and hosts that pass the host checks (a private-key host without a path as if it had one). Every
// structural failure is `CloudInventoryRestoreError::invalidInventory`. Pure.

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncFailure.h"
#include "Kelvary/Platform/Result.h"

#include <cstddef>

namespace Kelvary::MetadataMergedInventoryValidator {

inline constexpr std::size_t maximumRecords = 10'000;
inline constexpr std::size_t maximumGroupNameCharacters = 512;

Result<void, MetadataSyncFailure> validate(const InventoryDocument& document);

} // namespace Kelvary::MetadataMergedInventoryValidator

#pragma once

// What an import does with hosts that are already there, what a merge of an import into the inventory
// produced, and what the host store's import returns once that result is saved.

#include "Kelvary/Models/Hosts/InventoryDocument.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

enum class HostImportDuplicatePolicy {
    // A host whose connection (address, port, login name) is stored already, or came earlier in the same
    // import, is skipped.
    skipExisting,
    // Every valid host is added; duplicates are only counted.
    keepBoth,
};

inline constexpr std::array<HostImportDuplicatePolicy, 2> allHostImportDuplicatePolicies = {
    HostImportDuplicatePolicy::skipExisting, HostImportDuplicatePolicy::keepBoth};

std::string rawValue(HostImportDuplicatePolicy policy);
std::optional<HostImportDuplicatePolicy> hostImportDuplicatePolicyFromRawValue(std::string_view raw);

struct HostImportMergeResult {
    // The whole merged inventory: the stored groups and hosts in their order, then what the import adds.
    InventoryDocument document;
    std::int64_t sourceHostCount = 0;
    std::int64_t importedHostCount = 0;
    std::int64_t skippedDuplicateCount = 0;
    std::int64_t invalidHostCount = 0;
    // Valid imported hosts whose connection equals a stored host's, under either policy.
    std::int64_t existingConflictCount = 0;
    // Valid imported hosts whose connection repeats an earlier one of the same import, under either policy.
    std::int64_t sourceDuplicateCount = 0;
    std::int64_t addedGroupCount = 0;
    // At most eight descriptions of rejected hosts, in file order.
    std::vector<std::string> issues;

    friend bool operator==(const HostImportMergeResult&, const HostImportMergeResult&) = default;
};

struct HostImportApplicationResult {
    HostImportMergeResult merge;
    // The copy of the inventory written before the import replaced it.
    std::string backupPath;
};

} // namespace Kelvary

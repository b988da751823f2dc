/*
 * Translates the duplicate policy to and from its text name, matching exactly and giving nothing
 * for an unknown name.
 */
#include "Kelvary/Models/Transfer/HostImportMergeResult.h"

namespace Kelvary {

std::string rawValue(HostImportDuplicatePolicy policy)
{
    switch (policy) {
    case HostImportDuplicatePolicy::skipExisting: return "skipExisting";
    case HostImportDuplicatePolicy::keepBoth: return "keepBoth";
    }
    return {};
}

std::optional<HostImportDuplicatePolicy> hostImportDuplicatePolicyFromRawValue(std::string_view raw)
{
    // A policy absent from this list could be written but never read back.
    for (const auto policy : allHostImportDuplicatePolicies) {
        if (rawValue(policy) == raw) return policy;
    }
    return std::nullopt;
}

} // namespace Kelvary

/*
 * Runs the shared structure checks and two rules of its own, on group names and key paths, and
 * folds them into one pass or failure.
 */
#include "Kelvary/Services/Sync/Hosts/CloudInventoryRestoreValidator.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Sync/Hosts/InventoryStructureChecks.h"

#include <algorithm>

namespace Kelvary::CloudInventoryRestoreValidator {

Result<void, MetadataSyncFailure> validate(const InventoryDocument& document)
{
    using namespace InventoryStructureChecks;
    // A name of nothing but white space counts as missing; an inventory without groups passes.
    const bool namesPresent = std::all_of(document.groups.begin(), document.groups.end(),
                                          [](const HostGroup& group) { return !trimmed(group.name).empty(); });
    const bool noKeyPaths = std::all_of(document.hosts.begin(), document.hosts.end(),
                                        [](const HostProfile& host) { return host.privateKeyPath.empty(); });
    // Evaluated left to right: the tree check needs unique identities, so that test has to stay
    // ahead of it.
    if (!identitiesAreUnique(document) || !namesPresent || !groupTreeIsComplete(document)
        || !siblingNamesAreDistinct(document) || !noKeyPaths || !hostGroupsExist(document))
        return fail(CloudInventoryRestoreError::invalidInventory);
    return {};
}

} // namespace Kelvary::CloudInventoryRestoreValidator

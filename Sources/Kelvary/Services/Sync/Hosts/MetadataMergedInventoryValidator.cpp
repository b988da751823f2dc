#include "Kelvary/Services/Sync/Hosts/MetadataMergedInventoryValidator.h"

#include "Kelvary/Models/Common/UnicodeCharacters.h"
#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Services/Sync/Hosts/InventoryStructureChecks.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"

#include <algorithm>

namespace Kelvary::MetadataMergedInventoryValidator {

namespace {

// The label the host library shows for hosts outside every group; a group of that name would be mistaken for it.
constexpr std::string_view ungroupedLabel = "未分類";

bool hasAcceptableName(const HostGroup& group)
{
    const std::string name = trimmed(group.name);
    return !name.empty() && name != ungroupedLabel && hasAtMostCharacters(name, maximumGroupNameCharacters);
}

bool passesHostChecks(const HostProfile& host)
{
    HostProfile probe = host;
    // The key path stays on the computer that has the key, so a downloaded host arrives without one.
    if (probe.authenticationMethod == AuthenticationMethod::privateKey && probe.privateKeyPath.empty())
        probe.privateKeyPath = std::string(MetadataSyncCodec::privateKeyPathPlaceholder);
    return probe.validated().ok();
}

} // namespace

Result<void, MetadataSyncFailure> validate(const InventoryDocument& document)
{
    using namespace InventoryStructureChecks;
    if (document.groups.size() + document.hosts.size() > maximumRecords)
        return fail(MetadataSyncPreviewError::tooManyRecords);
    const bool namesAcceptable = std::all_of(document.groups.begin(), document.groups.end(), hasAcceptableName);
    if (!identitiesAreUnique(document) || !namesAcceptable || !groupTreeIsComplete(document)
        || !siblingNamesAreDistinct(document) || !hostGroupsExist(document)
        || !std::all_of(document.hosts.begin(), document.hosts.end(), passesHostChecks))
        return fail(CloudInventoryRestoreError::invalidInventory);
    return {};
}

} // namespace Kelvary::MetadataMergedInventoryValidator

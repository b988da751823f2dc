/*
 * Picks the text shown for a group or host; either overload can still return an empty string, so
 * orIdentifier has to be applied last.
 */
#include "Kelvary/Services/Sync/Hosts/MetadataSyncDisplayName.h"

#include "Kelvary/Models/Common/UnicodeText.h"

namespace Kelvary::MetadataSyncDisplayName {

std::string of(const HostGroup& group)
{
    return group.name;
}

std::string of(const HostProfile& host)
{
    std::string name = trimmed(host.name);
    return name.empty() ? host.hostname : name;
}

std::string orIdentifier(std::string name, const UUID& id)
{
    return name.empty() ? id.uuidString() : name;
}

} // namespace Kelvary::MetadataSyncDisplayName

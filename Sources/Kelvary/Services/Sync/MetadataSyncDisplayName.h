#pragma once

// How host and group sync names a record to the user, the same in the two-way preview and the three-way plan:
// a group by its name as stored, a host by its name trimmed of white space and line breaks or, when that is
// empty, by its host name; a name that is still empty gives way to the identifier's upper-case text.

#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/UUID.h"

#include <string>

namespace Kelvary::MetadataSyncDisplayName {

std::string of(const HostGroup& group);
std::string of(const HostProfile& host);
// `name`, or the identifier's text when `name` is empty.
std::string orIdentifier(std::string name, const UUID& id);

} // namespace Kelvary::MetadataSyncDisplayName

#pragma once

// The host list of the credentials page: the hosts whose title, address, login name or port contains the
// search text, ordered by title, then address, then identifier. The search only selects, never orders.

#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"

namespace Kelvary::ProtectedCredentialsList {

// The trimmed name, or the host name when the name is blank.
std::string displayTitle(const HostProfile& host);

std::vector<HostProfile> filtered(const std::vector<HostProfile>& hosts, std::string_view query);

} // namespace Kelvary::ProtectedCredentialsList

#pragma once

// What the host library lists for a selection and a search text, computed afresh from the host store on
// every call: the hosts (filtered, then most recently connected first), the group cards and the page title.
// Also the two ways a host is named on the page. Plain code: no widgets.

#include "Kelvary/Models/Hosts/HostLibrarySelection.h"
#include "Kelvary/Services/Hosts/HostStore.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelvary::HostLibraryFiltering {

// The name without surrounding white space and line breaks, or the host name as stored when that is empty.
std::string shownName(const HostProfile& host);
// "user@host" when a login name is stored (spaces count), else the host name alone; never the port.
std::string detailLine(const HostProfile& host);
// The group path of a host, or "未分類" for a host without a group.
std::string groupText(const HostStore& store, const HostProfile& host);

// A search text counts as empty only when it has no characters at all.
std::vector<HostProfile> allFilteredHosts(const HostStore& store, const HostLibrarySelection& selection,
                                          std::string_view searchText);
std::vector<HostGroup> visibleGroups(const HostStore& store, const HostLibrarySelection& selection,
                                     std::string_view searchText);
std::string pageTitle(const HostStore& store, const HostLibrarySelection& selection);

} // namespace Kelvary::HostLibraryFiltering

#pragma once

// The search of the known-hosts list: which records a search text keeps, in their order. A record is kept
// when its display host, key type, fingerprint or comment contains the text, letter case ignored; the host
// patterns beyond the display host, the key, the marker and the identifier are not searched. An empty text
// keeps everything; the text is not trimmed.

#include "Kelvary/Models/KnownHosts/KnownHostRecord.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace Kelvary::KnownHostsSearch {

// Positions in `records` of the records kept, ascending.
std::vector<std::size_t> matchingIndices(const std::vector<KnownHostRecord>& records, std::string_view searchText);

bool matches(const KnownHostRecord& record, std::string_view searchText);

} // namespace Kelvary::KnownHostsSearch

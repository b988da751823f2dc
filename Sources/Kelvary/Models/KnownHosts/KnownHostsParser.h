#pragma once

// Turns the text of an OpenSSH known-hosts file into a clean list of records: blank, comment, malformed and
// repeated lines dropped (the first of repeated lines wins), the rest sorted by display host as a file
// browser sorts names, equal hosts in file order. Lines end only at LF, as they do for ssh, so text that ssh
// reads as part of a comment never becomes a line of its own; a CR before the LF is trimmed away.
//
// The line written out is the trimmed line, so a line is dropped when trimming would change what ssh reads
// from it: white space other than space and tab before the host field (ssh keeps it as part of the host
// pattern), or a character other than those ssh's Base64 reader skips cut off the end of the key blob.
// Pure: no state, no I/O, never fails; may be called from any thread.

#include "Kelvary/Models/KnownHosts/KnownHostRecord.h"

#include <string_view>
#include <vector>

namespace Kelvary::KnownHostsParser {

std::vector<KnownHostRecord> parse(std::string_view text);

} // namespace Kelvary::KnownHostsParser

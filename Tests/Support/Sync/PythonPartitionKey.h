#pragma once

// An independent oracle for account partition keys: python3 builds the JSON text of [project, uid] itself
// (quotation mark, reverse solidus and solidus escaped, everything else as UTF-8) and hashes it with hashlib.

#include <optional>
#include <string>

namespace TestSupport {

// The lower-case hexadecimal SHA-256 python3 computes, or nothing when python3 could not be run.
std::optional<std::string> pythonPartitionKey(const std::string& project, const std::string& uid);

} // namespace TestSupport

#pragma once

// The two checks that keep an edit work's saves going only where the file came from. `trustDigest` condenses
// the host keys our own known-hosts files accept for a host and port into one SHA-256: it changes only when
// the accepted keys (with their markers) change, never with line order, duplicates, comments or hashing of
// the names. `validPath` is the rule for a remote path an edit may name. Pure: no state, nothing written.

#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditFailure.h"

namespace Kelvary::SFTPEditHostTrust {

inline constexpr std::size_t maximumFileSize = 10 * 1024 * 1024;

// How a target is looked up: the lower-case host without surrounding brackets, as "[host]:port" off port 22.
std::string hostText(const SFTPConnectionTarget& target);

// `known_hosts` and `known_hosts-imported` of the application-support root, in that order.
std::vector<std::string> defaultFiles();

// 64 lower-case hexadecimal characters. A file that cannot be read fails with its file error; one that is
// larger than 10 MiB or not UTF-8, or no accepted key at all, fails with `differentConnection`.
Result<std::string, SFTPEditFailure> trustDigest(const SFTPConnectionTarget& target,
                                                 const std::vector<std::string>& files);

// Absolute, no NUL, no trailing "/", and no "." or ".." component.
bool validPath(std::string_view path);

} // namespace Kelvary::SFTPEditHostTrust

#pragma once

// The attributes of a remote file as an SFTP server reported them. Every field is present exactly when the
// server announced it in the reply's attribute flags, so "absent" and "zero" stay apart.

#include <cstdint>
#include <optional>

#include "Kelvary/Platform/Formats/Date.h"

namespace Kelvary {

struct SFTPFileAttributes {
    std::optional<std::uint64_t> size{};
    std::optional<std::uint32_t> userID{};
    std::optional<std::uint32_t> groupID{};
    // The whole mode word as sent: file-type bits (0o170000) and the twelve permission bits (0o7777).
    std::optional<std::uint32_t> permissions{};
    // Whole seconds since 1970 as received.
    std::optional<Date> accessTime{};
    std::optional<Date> modificationTime{};

    friend bool operator==(const SFTPFileAttributes&, const SFTPFileAttributes&) = default;
};

} // namespace Kelvary

#pragma once

// The blocking file-system checks that decide whether the local cache of an edit work may go: a working copy
// is accepted only when it is one regular file with one link, reached without a symbolic link, whose bytes
// hash to the agreed revision and which did not change while it was read. The result identifies that exact
// version of the file (`Fingerprint`), so that a later step can refuse a copy saved again in the meantime.
// Synchronous; callers keep it off the GUI thread. The token is polled before and after the read and before
// every chunk.

#include <cstdint>
#include <string>

#include "Kelvary/Models/SFTPEditRevision.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/SFTPEditFailure.h"
#include "Kelvary/Services/SFTPTransferCancellation.h"

struct stat;

namespace Kelvary::SFTPEditCacheCleanup {

// One version of one file on one volume, as `stat` reports it. Kept only in memory.
struct Fingerprint {
    std::uint64_t device = 0; // the whole dev_t: Linux packs major and minor numbers into 64 bits
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanos = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanos = 0;

    static Fingerprint of(const struct stat& status);

    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

inline constexpr std::size_t chunkSize = 65536;

// Only `digest` and `size` of the baseline are compared. Fails with `cancelled`, with `unstableFile` for
// every refused check, or with the read error.
Result<Fingerprint, SFTPEditFailure> verify(const std::string& file, const SFTPEditRevision& baseline,
                                            const SFTPTransferCancellation& cancellation);

} // namespace Kelvary::SFTPEditCacheCleanup

#pragma once

// The blocking file-system checks that decide whether the local cache of an edit work may go: a working copy
// is accepted only when it is one regular file with one link, reached without a symbolic link, whose bytes
// hash to the agreed revision and which did not change while it was read. The result identifies that exact
// version of the file (`Fingerprint`), so that a later step can refuse a copy saved again in the meantime.
// `remove` then deletes a work's folder, but only when it holds exactly what the store put there, walking it
// by descriptors below the root and never through a link. Synchronous; callers keep it off the GUI thread.
// The token is polled at fixed points: before and after the read and before every chunk of `verify`; at
// the entry of `remove`, just before the copy and just before the record are unlinked, and at the entry of
// every level of the snapshot tree.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Kelvary/Models/SFTP/Editing/SFTPEditRevision.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditFailure.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"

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

inline constexpr int deepestLevel = 7; // levels below `snapshots` that the removal still descends into

// Only `digest` and `size` of the baseline are compared. Fails with `cancelled`, with `unstableFile` for
// every refused check, or with the read error. Reads at most one byte past the agreed size, so a copy that
// keeps growing cannot hold the check.
Result<Fingerprint, SFTPEditFailure> verify(const std::string& file, const SFTPEditRevision& baseline,
                                            const SFTPTransferCancellation& cancellation);

// Two verifications with `pause` between them (without one, a quarter second's sleep); the copy passes only
// when both agree on the same fingerprint, which is returned.
Result<Fingerprint, SFTPEditFailure> verifySettled(const std::string& file, const SFTPEditRevision& baseline,
                                                   const SFTPTransferCancellation& cancellation,
                                                   const std::function<void()>& pause);

// Why a removal stopped, and whether anything had already gone: a folder that lost nothing can go back to
// what it was before the clean-up began.
struct RemovalFailure {
    SFTPEditFailure error;
    bool deletedSomething = false;
};

// Deletes `root`/ID with its working copy `content/name`, its snapshot tree and its record, in that order.
// A present fingerprint means the copy must be there and still be exactly that file; an absent one means
// there must be no copy. Refuses (`unstableFile`) a linked root, a bad name, any entry the store does not
// write, links and special files anywhere, a tree deeper than `deepestLevel`; fails with our file errors
// when a folder cannot be listed or an entry cannot be deleted. Nothing is rolled back.
Result<void, RemovalFailure> remove(const std::string& root, const UUID& id, const std::string& name,
                                    const std::optional<Fingerprint>& fingerprint,
                                    const SFTPTransferCancellation& cancellation);

// Where the token is polled. Tests change the disk at these points to race the checks.
enum class PollingPoint {
    verifyEntry,
    verifyChunk,
    verifyExit,
    removeEntry,
    beforeCopyUnlink,
    beforeRecordUnlink,
    treeEntry,
};
void setPollingHook(std::function<void(PollingPoint)> hook);

} // namespace Kelvary::SFTPEditCacheCleanup

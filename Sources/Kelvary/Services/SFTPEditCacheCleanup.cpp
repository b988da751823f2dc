/*
 * Decides whether an edit's working copy still holds exactly the agreed bytes, and names the
 * version it saw. The path is first compared with its resolved form, then the file is opened once
 * and its status, content and digest are all taken from that descriptor. A second status of the
 * descriptor and one of the path must both match the first before a fingerprint is returned.
 * Cancellation is reported apart from refusal, and a failed read keeps its own error.
 */
#include "Kelvary/Services/SFTPEditCacheCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Kelvary/Platform/Crypto.h"
#include "Kelvary/Platform/FileDescriptor.h"

namespace Kelvary::SFTPEditCacheCleanup {

namespace {

// Works on the text alone, without touching the disk: "/a/b/../c/" becomes "/a/c", while "/" keeps
// its slash.
std::string standardized(const std::string& path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// A copy reached through a linked folder is not the store's own file.
bool reachedWithoutLinks(const std::string& path)
{
    // The resolved path is absolute, so a relative path is refused, as is one that does not exist.
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return false;
    return standardized(buffer) == standardized(path);
}

// The change time also catches a rewrite of equal length whose modification time was set back.
bool sameVersion(const struct stat& lhs, const struct stat& rhs)
{
    return lhs.st_dev == rhs.st_dev && lhs.st_ino == rhs.st_ino && lhs.st_size == rhs.st_size
        && lhs.st_mtim.tv_sec == rhs.st_mtim.tv_sec && lhs.st_mtim.tv_nsec == rhs.st_mtim.tv_nsec
        && lhs.st_ctim.tv_sec == rhs.st_ctim.tv_sec && lhs.st_ctim.tv_nsec == rhs.st_ctim.tv_nsec;
}

Failure<SFTPEditFailure> unstable()
{
    return fail(SFTPEditFailure(SFTPEditError::unstableFile));
}

Failure<SFTPEditFailure> cancelled()
{
    return fail(SFTPEditFailure(SFTPConnectionError::cancelled()));
}

} // namespace

Fingerprint Fingerprint::of(const struct stat& status)
{
    Fingerprint fingerprint;
    fingerprint.device = static_cast<std::uint64_t>(status.st_dev);
    fingerprint.inode = static_cast<std::uint64_t>(status.st_ino);
    fingerprint.size = static_cast<std::int64_t>(status.st_size);
    fingerprint.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    fingerprint.modifiedNanos = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    fingerprint.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    fingerprint.changedNanos = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    return fingerprint;
}

Result<Fingerprint, SFTPEditFailure> verify(const std::string& file, const SFTPEditRevision& baseline,
                                            const SFTPTransferCancellation& cancellation)
{
    if (cancellation.isCancelled()) return cancelled();
    if (!reachedWithoutLinks(file)) return unstable();
    // O_NONBLOCK: a FIFO planted in the copy's place must not hang the check.
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor.isOpen()) return unstable();

    struct stat before {};
    // A wrong size is refused before anything is hashed; the sign is tested first because the cast
    // would turn a negative size into a huge one.
    if (::fstat(descriptor.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1
        || before.st_size < 0 || static_cast<std::uint64_t>(before.st_size) != baseline.size) {
        return unstable();
    }

    Crypto::SHA256Stream digest;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> chunk(chunkSize);
    for (;;) {
        const ssize_t read = ::read(descriptor.get(), chunk.data(), chunk.size());
        if (read < 0) {
            if (errno == EINTR) continue;
            return fail(SFTPEditFailure(FileError::fromErrno("讀取", file, errno)));
        }
        if (read == 0) break;
        if (cancellation.isCancelled()) return cancelled();
        digest.update(ByteView(chunk.data(), static_cast<std::size_t>(read)));
        count += static_cast<std::uint64_t>(read);
    }

    struct stat after {};
    struct stat path {};
    // An editor that saves by renaming a new file into place leaves the descriptor on the old
    // inode, so only the status of the path reveals it.
    if (::fstat(descriptor.get(), &after) != 0 || ::lstat(file.c_str(), &path) != 0) return unstable();
    if (!sameVersion(before, after) || !sameVersion(before, path) || count != baseline.size) return unstable();
    if (digest.finishHex() != baseline.digest) return unstable();
    if (cancellation.isCancelled()) return cancelled();
    return Fingerprint::of(after);
}

} // namespace Kelvary::SFTPEditCacheCleanup

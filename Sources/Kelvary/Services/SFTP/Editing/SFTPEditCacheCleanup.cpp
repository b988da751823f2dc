/*
 * Checks that a file on disk is exactly one agreed revision, and deletes a work folder piece by
 * piece. `verifySettled` runs `verify` twice and returns a `Fingerprint`; given to `remove`, it
 * ties the deletion to the very file that was hashed. `remove` inspects the folder before it
 * deletes, then takes the copy, the snapshot tree through `removeTree`, the record and the folder
 * itself. One `Removal` goes through these steps and puts into each failure whether anything is
 * gone already. The only shared state is the polling hook, copied under its mutex whenever the
 * token is polled.
 */
#include "Kelvary/Services/SFTP/Editing/SFTPEditCacheCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Files/FileDescriptor.h"

namespace Kelvary::SFTPEditCacheCleanup {

namespace {

// Works on the text alone and resolves no link, which is what lets `reachedWithoutLinks` compare
// it with the resolved path. "/a/b/../c/" becomes "/a/c"; "/" stays as it is.
std::string standardized(const std::string& path)
{
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// A copy reached through a linked folder is not the store's own file.
bool reachedWithoutLinks(const std::string& path)
{
    char buffer[PATH_MAX];
    // `realpath` gives an absolute path with every link resolved, so a relative path never
    // matches, and a path that does not exist counts as not reached. With /a/link pointing to
    // /a/real, /a/link/f resolves to /a/real/f and is refused.
    if (::realpath(path.c_str(), buffer) == nullptr) return false;
    return standardized(buffer) == standardized(path);
}

// The change time is compared too because a program can set the modification time back, but doing
// so moves the change time.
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

std::mutex hookMutex;
std::function<void(PollingPoint)> pollingHook;

bool isCancelled(const SFTPTransferCancellation& cancellation, PollingPoint point)
{
    // The hook is copied out and called without the lock, so it may itself call `setPollingHook`.
    // It runs before the token is read, so a hook that cancels takes effect at this same point.
    std::function<void(PollingPoint)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = pollingHook;
    }
    if (hook) hook(point);
    return cancellation.isCancelled();
}

// One removal under way: the descriptors it walks by, the path it names in messages, and whether anything
// is gone yet.
struct Removal {
    const SFTPTransferCancellation& cancellation;
    bool deletedSomething = false;

    Failure<RemovalFailure> refuse(SFTPEditFailure error) const
    {
        // The flag is copied at the moment of failure, so each deletion has to set it before the
        // next step that can fail.
        return fail(RemovalFailure{std::move(error), deletedSomething});
    }
    Failure<RemovalFailure> unstable() const { return refuse(SFTPEditError::unstableFile); }
    Failure<RemovalFailure> cancelled() const { return refuse(SFTPConnectionError::cancelled()); }
    Failure<RemovalFailure> readError(const std::string& path, int code) const
    {
        return refuse(FileError::fromErrno("讀取", path, code));
    }
    Failure<RemovalFailure> writeError(const std::string& path, int code) const
    {
        return refuse(FileError::fromErrno("移除", path, code));
    }
};

// `O_NOFOLLOW` guards only the last component of a path, which is why folders below the root are
// opened one at a time from their parent's descriptor.
constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// The entries of an open folder in the platform's order, without "." and "..". Lists a duplicate, so the
// caller's descriptor stays open and unmoved.
Result<std::vector<std::string>, int> names(int folder)
{
    // `closedir` closes the duplicate, not `folder`. Both share one read position, so without the
    // rewind below a second listing of the same folder would start where the first one ended.
    const int duplicate = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return fail(errno);
    DIR* stream = ::fdopendir(duplicate);
    if (stream == nullptr) {
        const int code = errno;
        ::close(duplicate);
        return fail(code);
    }
    ::rewinddir(stream);
    std::vector<std::string> found;
    for (;;) {
        // `readdir` returns null both at the end and on an error, and leaves `errno` alone at the
        // end. Clearing it before each call tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") found.push_back(name);
    }
    const int code = errno;
    ::closedir(stream);
    if (code != 0) return fail(code);
    return found;
}

// Deletes depth first, since a folder can only go once it is empty. The first failure ends the
// whole walk and leaves the entries deleted so far deleted.
Result<void, RemovalFailure> removeTree(Removal& removal, const std::string& name, int parent, const std::string& path,
                                        int depth)
{
    if (isCancelled(removal.cancellation, PollingPoint::treeEntry)) return removal.cancelled();
    // `snapshots` itself is depth 0, so snapshots/a is depth 1; an entry at depth 7 is still
    // removed and one at depth 8 is refused.
    if (depth > deepestLevel) return removal.unstable();
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is not there counts as removed, so a work without a `snapshots` folder
        // passes, and `deletedSomething` stays as it was.
        if (errno == ENOENT) return {};
        return removal.readError(path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        // If the folder was swapped for a link after the `fstatat`, this open fails instead of
        // leading the walk elsewhere.
        FileDescriptor folder(::openat(parent, name.c_str(), directoryFlags));
        if (!folder.isOpen()) return removal.unstable();
        auto entries = names(folder.get());
        if (!entries) return removal.readError(path, entries.error());
        for (const std::string& entry : entries.value()) {
            auto removed = removeTree(removal, entry, folder.get(), path + "/" + entry, depth + 1);
            if (!removed) return removed;
        }
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return removal.writeError(path, errno);
        removal.deletedSomething = true;
        return {};
    }
    if (S_ISREG(status.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0) return removal.writeError(path, errno);
        removal.deletedSomething = true;
        return {};
    }
    return removal.unstable();
}

bool isSafeName(const std::string& name)
{
    // A slash would lead out of the content folder, and a NUL would cut the name short in
    // `c_str()`, so that the system call acted on another file.
    return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace

void setPollingHook(std::function<void(PollingPoint)> hook)
{
    std::lock_guard lock(hookMutex);
    pollingHook = std::move(hook);
}

// `verify` fills this from an open descriptor and `remove` from a name in a folder; an untouched
// file gives equal values both ways.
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
    if (isCancelled(cancellation, PollingPoint::verifyEntry)) return cancelled();
    if (!reachedWithoutLinks(file)) return unstable();
    // O_NONBLOCK: a FIFO planted in the copy's place must not hang the check.
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor.isOpen()) return unstable();

    struct stat before {};
    // A wrong size is refused here before any byte is hashed. The sign is tested first because the
    // cast would turn a negative size into a huge one.
    if (::fstat(descriptor.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1
        || before.st_size < 0 || static_cast<std::uint64_t>(before.st_size) != baseline.size) {
        return unstable();
    }

    Crypto::SHA256Stream digest;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> chunk(chunkSize);
    // One byte past the agreed size is enough to refuse a copy that grew.
    while (count <= baseline.size) {
        // For an agreed size of 100,000 the first read asks for 65,536 bytes and the next for
        // 34,465. An unchanged file returns 34,464 and then end of file; a grown one brings
        // `count` to 100,001, which ends the loop and fails the count check.
        const std::uint64_t wanted = std::min<std::uint64_t>(chunk.size(), baseline.size + 1 - count);
        const ssize_t read = ::read(descriptor.get(), chunk.data(), static_cast<std::size_t>(wanted));
        if (read < 0) {
            if (errno == EINTR) continue;
            return fail(SFTPEditFailure(FileError::fromErrno("讀取", file, errno)));
        }
        if (read == 0) break;
        if (isCancelled(cancellation, PollingPoint::verifyChunk)) return cancelled();
        digest.update(ByteView(chunk.data(), static_cast<std::size_t>(read)));
        count += static_cast<std::uint64_t>(read);
    }

    struct stat after {};
    struct stat path {};
    if (::fstat(descriptor.get(), &after) != 0 || ::lstat(file.c_str(), &path) != 0) return unstable();
    // `after` shows a change to the open file, `path` a different file put under the same name.
    if (!sameVersion(before, after) || !sameVersion(before, path) || count != baseline.size) return unstable();
    if (digest.finishHex() != baseline.digest) return unstable();
    if (isCancelled(cancellation, PollingPoint::verifyExit)) return cancelled();
    return Fingerprint::of(after);
}

Result<Fingerprint, SFTPEditFailure> verifySettled(const std::string& file, const SFTPEditRevision& baseline,
                                                   const SFTPTransferCancellation& cancellation,
                                                   const std::function<void()>& pause)
{
    auto first = verify(file, baseline, cancellation);
    if (!first) return first;
    if (pause) {
        pause();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    auto second = verify(file, baseline, cancellation);
    if (!second) return second;
    // Saving the same bytes again during the pause passes both hash checks but changes the times
    // or the inode, so it is refused here.
    if (second.value() != first.value()) return unstable();
    return second;
}

Result<void, RemovalFailure> remove(const std::string& root, const UUID& id, const std::string& name,
                                    const std::optional<Fingerprint>& fingerprint,
                                    const SFTPTransferCancellation& cancellation)
{
    Removal removal{cancellation};
    if (isCancelled(cancellation, PollingPoint::removeEntry)) return removal.cancelled();
    if (!reachedWithoutLinks(root)) return removal.unstable();
    if (!isSafeName(name)) return removal.unstable();

    const std::string folderName = id.uuidString();
    const std::string folderPath = standardized(root) + "/" + folderName;
    FileDescriptor rootFolder(::open(root.c_str(), directoryFlags));
    if (!rootFolder.isOpen()) return removal.unstable();
    FileDescriptor workFolder(::openat(rootFolder.get(), folderName.c_str(), directoryFlags));
    if (!workFolder.isOpen()) return removal.unstable();

    const std::string record = "work.json";
    const std::string content = "content";
    const std::string snapshots = "snapshots";
    auto listed = names(workFolder.get());
    if (!listed) return removal.readError(folderPath, listed.error());
    bool hasContent = false;
    // This pass deletes nothing, so a stranger in the folder is refused while the work is still
    // whole.
    for (const std::string& entry : listed.value()) {
        if (entry == content) {
            hasContent = true;
        } else if (entry != record && entry != snapshots) {
            return removal.unstable();
        }
    }

    if (hasContent) {
        const std::string contentPath = folderPath + "/" + content;
        FileDescriptor contentFolder(::openat(workFolder.get(), content.c_str(), directoryFlags));
        if (!contentFolder.isOpen()) return removal.unstable();
        auto entries = names(contentFolder.get());
        if (!entries) return removal.readError(contentPath, entries.error());
        if (!entries.value().empty()) {
            if (entries.value().size() != 1 || entries.value().front() != name || !fingerprint) return removal.unstable();
            struct stat status {};
            if (::fstatat(contentFolder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return removal.unstable();
            if (!S_ISREG(status.st_mode) || Fingerprint::of(status) != *fingerprint) return removal.unstable();
            if (isCancelled(cancellation, PollingPoint::beforeCopyUnlink)) return removal.cancelled();
            if (::unlinkat(contentFolder.get(), name.c_str(), 0) != 0) {
                return removal.writeError(contentPath + "/" + name, errno);
            }
            removal.deletedSomething = true;
        } else if (fingerprint) {
            // The caller expected a copy, but the content folder is empty.
            return removal.unstable();
        }
        // Removes only an empty folder, so a file written in since the listing makes this fail
        // rather than vanish.
        if (::unlinkat(workFolder.get(), content.c_str(), AT_REMOVEDIR) != 0) return removal.writeError(contentPath, errno);
        removal.deletedSomething = true;
    } else if (fingerprint) {
        return removal.unstable();
    }

    if (auto removed = removeTree(removal, snapshots, workFolder.get(), folderPath + "/" + snapshots, 0); !removed) {
        return removed;
    }

    // Listed afresh because entries may have appeared during the deletions. The record goes last,
    // so a stop before that leaves the work findable on a reload.
    listed = names(workFolder.get());
    if (!listed) return removal.readError(folderPath, listed.error());
    if (listed.value() != std::vector<std::string>{record}) return removal.unstable();
    if (isCancelled(cancellation, PollingPoint::beforeRecordUnlink)) return removal.cancelled();
    if (::unlinkat(workFolder.get(), record.c_str(), 0) != 0) return removal.writeError(folderPath + "/" + record, errno);
    removal.deletedSomething = true;

    // Once the record is gone no reload looks here; but an entry written in after the last listing would
    // stay behind unseen, so a folder that will not go must be found empty.
    if (::unlinkat(rootFolder.get(), folderName.c_str(), AT_REMOVEDIR) != 0) {
        auto left = names(workFolder.get());
        if (!left) return removal.readError(folderPath, left.error());
        if (!left.value().empty()) return removal.unstable();
    }
    return {};
}

} // namespace Kelvary::SFTPEditCacheCleanup

/*
 * Writes, reads, links and removes small private files, reporting failures as `FileError`. `write`
 * opens the target's folder once and does all further steps relative to that descriptor: it tries
 * an unnamed file, falls back to a named temporary one, and finally syncs the folder. `copy` is
 * `read` followed by `write`, while `linkUnchanged` combines `identity` and `read` to verify a
 * hard link after making it. The internal helpers return 0 or an errno, which the public functions
 * turn into an error with an operation and path.
 */
#include "Kelvary/Platform/Files/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Formats/UUID.h"

namespace Kelvary {

namespace {

// Closes its descriptor on every way out of a scope, which is what lets the functions below return
// early. A failed open is held as -1 and is never closed.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

FileError makeError(const char* operation, const std::string& path, int code)
{
    return FileError::fromErrno(operation, path, code);
}

// The type of the third argument picks the overload: an int is an errno to be sorted into a kind,
// while a `Kind` is a finding of this code and leaves `code` at 0.
FileError makeError(const char* operation, const std::string& path, FileError::Kind kind)
{
    FileError error;
    error.operation = operation;
    error.path = path;
    error.kind = kind;
    return error;
}

// "/a" splits into "/" and "a", and "a" into "." and "a". "a/b/" gives "a/b" and an empty name,
// which `write` refuses.
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// On false, errno still holds the reason from the failed write, and `fillFile` reads it straight
// away.
bool writeAll(int fd, ByteView bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// For "a.txt" this gives ".a.txt.tmp-" and a random UUID. The leading dot also makes
// `FolderEntries::removeMatching` pass over it.
std::string temporaryName(const std::string& name)
{
    return "." + name + ".tmp-" + UUID::random().uuidString();
}

// Puts the temporary name in place of the target, keeping an existing target when asked to.
int renameInto(int folder, const std::string& temporary, const std::string& name, PrivateFile::Existing existing)
{
    if (existing == PrivateFile::Existing::replace) {
        return ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
    }
    // The kernel checks and renames in one step here, so a target that appears at the last moment
    // gives EEXIST instead of being overwritten.
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link is just as exclusive.
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) return errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return 0;
}

// Writes, syncs and sets 0600 on an open file; the mode is set explicitly so that the umask cannot matter.
int fillFile(int fd, ByteView bytes)
{
    // The sync comes last so that it covers both the new mode and the bytes before any name points
    // at them.
    if (::fchmod(fd, PrivateFile::fileMode) != 0) return errno;
    if (!writeAll(fd, bytes)) return errno;
    if (::fsync(fd) != 0) return errno;
    return 0;
}

// The preferred path: an unnamed file that vanishes by itself if the process dies before it is linked in.
// Returns -1 when the file system cannot make one, so that the caller falls back to a named file.
int writeThroughUnnamedFile(int folder, const std::string& name, ByteView bytes, PrivateFile::Existing existing)
{
    // O_EXCL is left out on purpose: with O_TMPFILE it would forbid linking the file into the
    // folder later.
    Descriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, PrivateFile::fileMode));
    if (!file.valid()) {
        // Errno values are positive, so -1 cannot be mistaken for a real error by the caller.
        return (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) ? -1 : errno;
    }
    if (int error = fillFile(file.get(), bytes)) return error;
    char procPath[64];
    // An unnamed file has no path to link from, so its entry in /proc serves as one: descriptor 5
    // becomes "/proc/self/fd/5". That entry is a symbolic link, hence AT_SYMLINK_FOLLOW in the
    // calls below.
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", file.get());
    // linkat refuses a name that is taken, which is exactly what `keep` asks for, so the file can
    // go straight to its final name.
    if (existing == PrivateFile::Existing::keep) {
        if (::linkat(AT_FDCWD, procPath, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        // ENOENT covers a system where /proc is not mounted; the named file needs no such path.
        return errno == ENOENT ? -1 : errno;
    }
    // linkat cannot overwrite, so replacing takes two steps: link under a temporary name, then
    // rename over the target.
    std::string temporary = temporaryName(name);
    if (::linkat(AT_FDCWD, procPath, folder, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return errno == ENOENT ? -1 : errno;
    }
    int error = renameInto(folder, temporary, name, existing);
    // Once linked, the file no longer vanishes by itself, so a failed rename has to remove the
    // temporary name.
    if (error != 0) ::unlinkat(folder, temporary.c_str(), 0);
    return error;
}

// Fallback when no unnamed file can be made or linked. The temporary name exists from the start,
// so each failure after the open must unlink it; a process that dies midway leaves it behind.
int writeThroughNamedFile(int folder, const std::string& name, ByteView bytes, PrivateFile::Existing existing)
{
    std::string temporary = temporaryName(name);
    Descriptor file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             PrivateFile::fileMode));
    if (!file.valid()) return errno;
    int error = fillFile(file.get(), bytes);
    file.reset();
    if (error == 0) error = renameInto(folder, temporary, name, existing);
    if (error != 0) ::unlinkat(folder, temporary.c_str(), 0);
    return error;
}

} // namespace

FileError FileError::fromErrno(std::string operation, std::string path, int code)
{
    FileError error;
    error.operation = std::move(operation);
    error.path = std::move(path);
    // The errno is kept whatever the kind, and `description` needs it when the kind is `failed`.
    error.code = code;
    switch (code) {
    case ENOENT: error.kind = Kind::notFound; break;
    case EEXIST: error.kind = Kind::alreadyExists; break;
    case EACCES:
    case EPERM: error.kind = Kind::permissionDenied; break;
    case ELOOP: error.kind = Kind::symbolicLink; break;
    default: error.kind = Kind::failed; break;
    }
    return error;
}

std::string FileError::description() const
{
    std::string reason;
    switch (kind) {
    case Kind::notFound: reason = "檔案或資料夾不存在"; break;
    case Kind::alreadyExists: reason = "檔案已存在"; break;
    case Kind::notRegularFile: reason = "不是一般檔案"; break;
    case Kind::symbolicLink: reason = "是符號連結"; break;
    case Kind::tooLarge: reason = "檔案超過大小上限"; break;
    case Kind::permissionDenied: reason = "沒有權限"; break;
    case Kind::failed: {
        char buffer[256] = {0};
        // This relies on the GNU strerror_r, which returns the text and may leave `buffer`
        // untouched. `reason` copies the text before `buffer` goes out of scope.
        const char* text = code != 0 ? ::strerror_r(code, buffer, sizeof buffer) : "未知的錯誤";
        reason = text;
        break;
    }
    }
    // Operation "寫入" on "/a" with `alreadyExists` reads "無法寫入「/a」：檔案已存在。".
    return "無法" + operation + "「" + path + "」：" + reason + "。";
}

namespace PrivateFile {

Result<void, FileError> write(const std::string& path, ByteView bytes, Existing existing)
{
    std::string folderPath;
    std::string name;
    splitPath(path, folderPath, name);
    if (name.empty() || name == "." || name == "..") {
        return fail(makeError("寫入", path, EINVAL));
    }
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return fail(makeError("寫入", path, errno));
    }
    int error = writeThroughUnnamedFile(folder.get(), name, bytes, existing);
    // Only a negative result leads to the second attempt; a positive errno, such as EEXIST under
    // `keep`, is final.
    if (error < 0) {
        error = writeThroughNamedFile(folder.get(), name, bytes, existing);
    }
    if (error != 0) {
        return fail(makeError("寫入", path, error));
    }
    // The target already has its new content at this point, so an error here means its durability
    // is unconfirmed, not that the old file is still there. EINVAL comes from file systems that
    // cannot sync a folder.
    if (::fsync(folder.get()) != 0 && errno != EINVAL) {
        return fail(makeError("寫入", path, errno));
    }
    return {};
}

Result<void, FileError> createDirectory(const std::string& path)
{
    if (path.empty()) {
        return fail(makeError("建立資料夾", path, ENOENT));
    }
    // Each round cuts the path at the next slash. For "/a/b" the search from index 1 finds index 2
    // and makes "/a"; the next finds none, so the whole path is made and the loop ends.
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        std::string prefix = path.substr(0, position);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), folderMode) == 0) continue;
        // Calling mkdir first and accepting EEXIST tolerates another process creating the same
        // folder at the same time.
        if (errno != EEXIST) {
            return fail(makeError("建立資料夾", prefix, errno));
        }
        struct stat info {};
        // stat follows links, so a symbolic link to a folder is accepted as a path component.
        if (::stat(prefix.c_str(), &info) != 0) {
            return fail(makeError("建立資料夾", prefix, errno));
        }
        if (!S_ISDIR(info.st_mode)) {
            return fail(makeError("建立資料夾", prefix, ENOTDIR));
        }
    }
    // mkdir's mode passes through the umask, and an existing folder keeps whatever it had.
    return setMode(path, folderMode);
}

Result<Bytes, FileError> read(const std::string& path, std::size_t maxBytes)
{
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused right after.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
        return fail(makeError("讀取", path, errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return fail(makeError("讀取", path, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(makeError("讀取", path, FileError::Kind::notRegularFile));
    }
    // Refusing by size first also bounds the reservation below to `maxBytes`.
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        return fail(makeError("讀取", path, FileError::Kind::tooLarge));
    }
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);

    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(makeError("讀取", path, errno));
        }
        if (n == 0) break;
        // The file may have grown since fstat.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            return fail(makeError("讀取", path, FileError::Kind::tooLarge));
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

Result<void, FileError> copy(const std::string& source, const std::string& destination, std::size_t maxBytes,
                             Existing existing)
{
    // The whole content is held in memory between the two steps. The source's mode is not carried
    // over, because `write` sets 0600.
    auto bytes = read(source, maxBytes);
    if (!bytes) {
        return fail(bytes.error());
    }
    return write(destination, bytes.value(), existing);
}

Result<Identity, FileError> identity(const std::string& path)
{
    struct stat info {};
    // lstat reports a final link itself rather than its target, which the next check depends on.
    if (::lstat(path.c_str(), &info) != 0) return fail(makeError("讀取", path, errno));
    if (S_ISLNK(info.st_mode)) return fail(makeError("讀取", path, FileError::Kind::symbolicLink));
    if (!S_ISREG(info.st_mode)) return fail(makeError("讀取", path, FileError::Kind::notRegularFile));
    // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600, so `mode`
    // can be compared with `fileMode`.
    return Identity{info.st_dev,          info.st_ino,           info.st_size, info.st_mtim.tv_sec,
                    info.st_mtim.tv_nsec, info.st_mode & 07777, info.st_uid};
}

Result<void, FileError> linkUnchanged(const std::string& source, const std::string& destination, const Identity& expected,
                                      const std::string& contentDigest)
{
    // Checking `expected` is enough here, since the linked file must equal it in mode and owner
    // further down.
    if (expected.mode != fileMode || expected.owner != ::geteuid()) {
        return fail(makeError("寫入", destination, FileError::Kind::notRegularFile));
    }
    if (::link(source.c_str(), destination.c_str()) != 0) return fail(makeError("寫入", destination, errno));
    // The name now given is checked, not the source's: whatever the source became meanwhile, the new entry
    // must be the very file that was written.
    const auto linked = identity(destination);
    // Making a link changes the link count and the status change time. Neither is part of
    // `Identity`, so an untouched file still compares equal.
    if (!linked || !(*linked == expected)) {
        ::unlink(destination.c_str());
        return fail(linked ? makeError("寫入", destination, FileError::Kind::notRegularFile) : linked.error());
    }
    // A write in place within the clock's tick keeps size and time: the bytes themselves decide.
    const auto bytes = read(destination, static_cast<std::size_t>(expected.size));
    // The expected size is the limit, so a file that has grown since fails in `read`; one of the
    // same size but other bytes fails on the digest.
    if (!bytes || Crypto::sha256Hex(ByteView(bytes->data(), bytes->size())) != contentDigest) {
        ::unlink(destination.c_str());
        return fail(makeError("寫入", destination, FileError::Kind::notRegularFile));
    }
    std::string folderPath;
    std::string name;
    splitPath(destination, folderPath, name);
    Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || (::fsync(folder.get()) != 0 && errno != EINVAL)) {
        // errno comes from the open or the fsync, whichever failed, and is saved because the
        // unlink may overwrite it.
        const int error = errno;
        ::unlink(destination.c_str());
        return fail(makeError("寫入", destination, error));
    }
    return {};
}

Result<void, FileError> setMode(const std::string& path, mode_t mode)
{
    // chmod follows a symbolic link, so the mode lands on the link's target.
    if (::chmod(path.c_str(), mode) != 0) {
        return fail(makeError("設定權限", path, errno));
    }
    return {};
}

Result<void, FileError> remove(const std::string& path)
{
    // ENOENT is ignored, so removing twice is harmless. unlink refuses folders, and that is
    // reported as an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(makeError("移除", path, errno));
    }
    return {};
}

bool exists(const std::string& path)
{
    struct stat info {};
    // A dangling link counts as existing. Any lstat failure gives false, including a parent folder
    // that may not be searched, so false does not prove the name is free.
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace PrivateFile

} // namespace Kelvary

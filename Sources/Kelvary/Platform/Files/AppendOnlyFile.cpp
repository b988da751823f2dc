/*
 * Appends bytes to a file and forces them to disk before reporting success. `append` first has
 * `open` produce a checked regular file, then loops in `writeAll`, then syncs. The `created` flag
 * from `open` decides whether the containing folder must be synced as well. Each call opens and
 * closes its own descriptor, so no state is carried between appends.
 */
#include "Kelvary/Platform/Files/AppendOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Kelvary/Platform/Files/FileDescriptor.h"

namespace Kelvary::AppendOnlyFile {

namespace {

constexpr const char* operation = "寫入";

// "/a" gives "/", "a" gives "." and "x/y" gives "x", so the result can be opened as a folder.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The open file and whether this call created it.
struct Opened {
    FileDescriptor file;
    bool created = false;
};

Result<Opened, FileError> open(const std::string& path)
{
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    Opened opened;
    opened.file = FileDescriptor(::open(path.c_str(), flags));
    // Opening without O_CREAT first is what tells an existing file from a new one. If another
    // process creates the name in between, O_EXCL makes this call fail with EEXIST.
    if (!opened.file.isOpen() && errno == ENOENT) {
        opened.file = FileDescriptor(::open(path.c_str(), flags | O_CREAT | O_EXCL, PrivateFile::fileMode));
        opened.created = opened.file.isOpen();
    }
    // errno is still that of the last open, because assigning to an empty FileDescriptor closes
    // nothing.
    if (!opened.file.isOpen()) return fail(FileError::fromErrno(operation, path, errno));
    struct stat status {};
    if (::fstat(opened.file.get(), &status) != 0) return fail(FileError::fromErrno(operation, path, errno));
    if (!S_ISREG(status.st_mode)) {
        FileError error;
        error.kind = FileError::Kind::notRegularFile;
        error.operation = operation;
        error.path = path;
        return fail(std::move(error));
    }
    return opened;
}

// Returns 0 or the errno. After a short write, say 4 of 10 bytes, the next round sends the
// remaining 6 from offset 4.
int writeAll(int file, ByteView bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

} // namespace

Result<void, FileError> append(const std::string& path, ByteView bytes)
{
    auto opened = open(path);
    if (!opened) return fail(opened.error());
    if (const int error = writeAll(opened->file.get(), bytes); error != 0) {
        return fail(FileError::fromErrno(operation, path, error));
    }
    if (::fdatasync(opened->file.get()) != 0) return fail(FileError::fromErrno(operation, path, errno));
    if (!opened->created) return {};
    // The new name must be on the disk too, or a crash could lose the whole file.
    FileDescriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) return fail(FileError::fromErrno(operation, path, errno));
    // EINVAL means the file system cannot sync a folder. Any error reported here comes after the
    // bytes are already in the file.
    if (::fsync(folder.get()) != 0 && errno != EINVAL) return fail(FileError::fromErrno(operation, path, errno));
    return {};
}

} // namespace Kelvary::AppendOnlyFile

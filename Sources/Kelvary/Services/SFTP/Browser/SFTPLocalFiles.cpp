#include "Kelvary/Services/SFTP/Browser/SFTPLocalFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Kelvary/Platform/Files/FileDescriptor.h"

namespace Kelvary::SFTPLocalFiles {

namespace {

// The moves of an item that will be published: a failure names the destination the user asked for.
constexpr const char* moveOperation = "移動";

} // namespace

Result<void, FileError> writeAll(int fd, ByteView bytes, const std::string& path)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(FileError::fromErrno("寫入", path, errno));
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

Result<void, FileError> createFolder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0) return fail(FileError::fromErrno("建立資料夾", path, errno));
    // Through a descriptor of the folder just made, so a link swapped in cannot redirect the chmod.
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen() || ::fchmod(folder.get(), mode) != 0) {
        const int code = errno;
        ::rmdir(path.c_str());
        return fail(FileError::fromErrno("設定權限", path, code));
    }
    return {};
}

Result<void, FileError> moveWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return fail(FileError::fromErrno(moveOperation, to, errno));
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0) return fail(FileError::fromErrno(moveOperation, from, errno));
    if (!S_ISDIR(status.st_mode)) {
        // A hard link is as exclusive as the flag: it fails on anything at the destination.
        if (::link(from.c_str(), to.c_str()) != 0) return fail(FileError::fromErrno(moveOperation, to, errno));
        ::unlink(from.c_str());
        return {};
    }
    if (exists(to)) return fail(FileError::fromErrno(moveOperation, to, EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(FileError::fromErrno(moveOperation, to, errno));
    return {};
}

void removeTree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string parentPath(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

std::string lastComponent(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace Kelvary::SFTPLocalFiles

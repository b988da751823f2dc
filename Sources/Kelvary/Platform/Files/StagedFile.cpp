#include "Kelvary/Platform/Files/StagedFile.h"

#include "Kelvary/Platform/Formats/UUID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace Kelvary {

namespace {

FileError fileError(const std::string& path, int code)
{
    FileError error;
    error.operation = "寫入";
    error.path = path;
    error.code = code;
    switch (code) {
    case ENOENT: error.kind = FileError::Kind::notFound; break;
    case EEXIST: error.kind = FileError::Kind::alreadyExists; break;
    case EACCES:
    case EPERM: error.kind = FileError::Kind::permissionDenied; break;
    case ELOOP: error.kind = FileError::Kind::symbolicLink; break;
    case EISDIR: error.kind = FileError::Kind::notRegularFile; break;
    default: error.kind = FileError::Kind::failed; break;
    }
    return error;
}

bool writeAll(int fd, ByteView bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes, sets 0600 whatever the umask, and syncs; 0 or the errno of the failing step.
int fill(int fd, ByteView bytes)
{
    if (::fchmod(fd, PrivateFile::fileMode) != 0) return errno;
    if (!writeAll(fd, bytes)) return errno;
    if (::fsync(fd) != 0) return errno;
    return 0;
}

bool exchangeRefused(int code)
{
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

// Moves a name that nothing else has onto one that must still be free; file systems without
// RENAME_NOREPLACE get the equally exclusive hard link.
int renameOntoFreeName(int folder, const std::string& from, const std::string& to)
{
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!exchangeRefused(errno)) return errno;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

} // namespace

Result<StagedFile, FileError> StagedFile::write(const std::string& target, ByteView bytes)
{
    const std::size_t slash = target.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return fail(fileError(target, EINVAL));

    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return fail(fileError(target, errno));
    const std::string stagedName = "." + name + ".tmp-" + UUID::random().uuidString();
    const int file = ::openat(folder, stagedName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              PrivateFile::fileMode);
    if (file < 0) {
        const int code = errno;
        ::close(folder);
        return fail(fileError(target, code));
    }
    int code = fill(file, bytes);
    if (::close(file) != 0 && code == 0) code = errno;
    if (code != 0) {
        ::unlinkat(folder, stagedName.c_str(), 0);
        ::close(folder);
        return fail(fileError(target, code));
    }
    return StagedFile(folder, target, name, stagedName);
}

StagedFile::StagedFile(int folder, std::string target, std::string name, std::string stagedName)
    : folder_(folder), target_(std::move(target)), name_(std::move(name)), stagedName_(std::move(stagedName))
{
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      stagedName_(std::exchange(other.stagedName_, std::nullopt)),
      previousName_(std::exchange(other.previousName_, std::nullopt)),
      swapped_(other.swapped_),
      hadPrevious_(other.hadPrevious_)
{
}

StagedFile::~StagedFile()
{
    if (folder_ < 0) return;
    removeName(stagedName_);
    removeName(previousName_);
    ::close(folder_);
}

FileError StagedFile::error(int code) const
{
    return fileError(target_, code);
}

void StagedFile::removeName(std::optional<std::string>& name)
{
    if (name) ::unlinkat(folder_, name->c_str(), 0);
    name.reset();
}

// The data itself was synced when it was staged; this makes the renames durable. A failure here cannot be
// taken back by anyone, so it is not reported.
void StagedFile::syncFolder() const
{
    ::fsync(folder_);
}

Result<void, FileError> StagedFile::swapIn(Keeping keeping)
{
    if (!stagedName_ || swapped_) return fail(error(EINVAL));
    // A rename over the target would refuse a folder; the exchange would not, so it is refused here.
    struct stat existing {};
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode)) {
        return fail(error(EISDIR));
    }
    int code = 0;
    if (keeping == Keeping::exchange) {
        if (::renameat2(folder_, stagedName_->c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0) {
            // The staged name now holds the previous target.
            previousName_ = std::exchange(stagedName_, std::nullopt);
            hadPrevious_ = true;
            swapped_ = true;
            syncFolder();
            return {};
        }
        code = errno;
        if (code != ENOENT && !exchangeRefused(code)) return fail(error(code));
    }
    if (code != ENOENT) {
        if (auto kept = keepByHardLink(); !kept) return kept;
        if (previousName_) return {};
    }
    // No previous target: the staged file takes a name nobody has.
    if (int moved = renameOntoFreeName(folder_, *stagedName_, name_); moved != 0) return fail(error(moved));
    stagedName_.reset();
    hadPrevious_ = false;
    swapped_ = true;
    syncFolder();
    return {};
}

// A second name for the previous target, then the staged file renamed over the first. Without a previous
// target nothing is kept and the caller moves the staged file in by itself.
Result<void, FileError> StagedFile::keepByHardLink()
{
    const std::string previous = "." + name_ + ".previous-" + UUID::random().uuidString();
    if (::linkat(folder_, name_.c_str(), folder_, previous.c_str(), 0) != 0) {
        if (errno == ENOENT) return {};
        return fail(error(errno));
    }
    if (::renameat(folder_, stagedName_->c_str(), folder_, name_.c_str()) != 0) {
        const int code = errno;
        ::unlinkat(folder_, previous.c_str(), 0);
        return fail(error(code));
    }
    stagedName_.reset();
    previousName_ = previous;
    hadPrevious_ = true;
    swapped_ = true;
    syncFolder();
    return {};
}

Result<void, FileError> StagedFile::restore()
{
    if (!swapped_) return {};
    if (hadPrevious_) {
        if (::renameat(folder_, previousName_->c_str(), folder_, name_.c_str()) != 0) {
            const int code = errno;
            // The only copy of the previous file stays on disk, under its temporary name, for whoever repairs it.
            previousName_.reset();
            swapped_ = false;
            return fail(error(code));
        }
        previousName_.reset();
    } else if (::unlinkat(folder_, name_.c_str(), 0) != 0 && errno != ENOENT) {
        return fail(error(errno));
    }
    swapped_ = false;
    syncFolder();
    return {};
}

void StagedFile::finish()
{
    if (!swapped_) return;
    removeName(previousName_);
    swapped_ = false;
    syncFolder();
}

Result<void, FileError> StagedFile::replace()
{
    if (!stagedName_ || swapped_) return fail(error(EINVAL));
    if (::renameat(folder_, stagedName_->c_str(), folder_, name_.c_str()) != 0) return fail(error(errno));
    stagedName_.reset();
    syncFolder();
    return {};
}

} // namespace Kelvary

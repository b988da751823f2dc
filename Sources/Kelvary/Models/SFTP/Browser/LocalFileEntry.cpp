/*
 * Reads one local item from the file system into an entry, then answers from that snapshot whether
 * it can be opened as a folder and which kind it is. Only inspect touches the disk; the other two
 * methods use the stored flags, so they can be out of date if the item changes later.
 */
#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace Kelvary {

namespace {

struct FreeDeleter {
    void operator()(char* pointer) const { std::free(pointer); }
};

Date dateOf(const struct timespec& time)
{
    return Date::fromTimeIntervalSince1970(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9);
}

// A dangling link, a loop or an unreadable target all mean "no folder to open".
std::optional<std::filesystem::path> targetDirectory(const std::filesystem::path& link)
{
    // With a null buffer realpath allocates the result with malloc, so it must be released with
    // free, not delete.
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(link.c_str(), nullptr));
    if (!resolved) return std::nullopt;
    struct stat target {};
    if (::stat(resolved.get(), &target) != 0 || !S_ISDIR(target.st_mode)) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

} // namespace

Result<LocalFileEntry, FileError> LocalFileEntry::inspect(const std::filesystem::path& url)
{
    // One lstat answers for the item itself: kind, size, date and mode come from the same moment.
    struct stat item {};
    if (::lstat(url.c_str(), &item) != 0) return fail(FileError::fromErrno("讀取", url.string(), errno));

    LocalFileEntry entry;
    entry.url = url;
    // For a link this is false even if it points to a folder, because lstat describes the link.
    entry.isDirectory = S_ISDIR(item.st_mode);
    entry.isSymbolicLink = S_ISLNK(item.st_mode);
    if (entry.isSymbolicLink) entry.symbolicLinkTargetDirectoryURL = targetDirectory(url);
    entry.size = static_cast<std::uint64_t>(item.st_size);
    entry.modificationDate = dateOf(item.st_mtim);
    // Masks off the file type bits: 0100644 becomes 0644.
    entry.permissions = static_cast<std::uint32_t>(item.st_mode & 07777);
    return entry;
}

std::optional<std::filesystem::path> LocalFileEntry::navigableDirectoryURL() const
{
    if (symbolicLinkTargetDirectoryURL) return symbolicLinkTargetDirectoryURL;
    if (isDirectory) return url;
    return std::nullopt;
}

SFTPFileKind LocalFileEntry::kind() const
{
    if (isSymbolicLink) return SFTPFileKind::symbolicLink;
    if (isDirectory) return SFTPFileKind::directory;
    return SFTPFileKind::regularFile;
}

} // namespace Kelvary

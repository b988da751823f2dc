/*
 * Deletes the entries of one folder that a callback selects. `removeMatching` walks the listing
 * once, and for each name not starting with a dot it reads the type, asks the callback, then
 * unlinks. The listing, the type lookup and the unlink share one descriptor, so they act on the
 * same folder even if its path is renamed meanwhile.
 */
#include "Kelvary/Platform/Files/FolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace Kelvary::FolderEntries {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

FolderEntryKind kindOf(mode_t mode)
{
    if (S_ISREG(mode)) return FolderEntryKind::regularFile;
    if (S_ISFIFO(mode)) return FolderEntryKind::fifo;
    if (S_ISLNK(mode)) return FolderEntryKind::symbolicLink;
    if (S_ISDIR(mode)) return FolderEntryKind::folder;
    return FolderEntryKind::other;
}

std::string join(const std::string& folder, std::string_view name)
{
    if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

} // namespace

Result<int, FileError> removeMatching(const std::string& folder,
                                      const std::function<bool(const FolderEntry&)>& shouldRemove)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        // With O_DIRECTORY and O_NOFOLLOW, a file or link at the path ends up here and counts as
        // zero removals.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return 0;
        return fail(FileError::fromErrno("列出", folder, errno));
    }
    // On success the DIR owns `descriptor` and closes it; only the failure branch below closes it
    // by hand.
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(descriptor));
    if (!directory) {
        const int code = errno;
        ::close(descriptor);
        return fail(FileError::fromErrno("列出", folder, code));
    }

    int removed = 0;
    while (true) {
        // readdir returns null both at the end and on failure; only a cleared errno tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(FileError::fromErrno("列出", folder, errno));
            break;
        }
        // This view points into the entry readdir returned, so the callback must not keep it after
        // returning.
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;

        struct stat info {};
        if (::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(FileError::fromErrno("讀取屬性", join(folder, name), errno));
        if (!shouldRemove(FolderEntry{name, kindOf(info.st_mode)})) continue;
        if (::unlinkat(descriptor, entry->d_name, 0) != 0)
            return fail(FileError::fromErrno("移除", join(folder, name), errno));
        ++removed;
    }
    return removed;
}

} // namespace Kelvary::FolderEntries

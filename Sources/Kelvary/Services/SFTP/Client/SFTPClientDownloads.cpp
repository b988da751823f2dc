// Downloads: a remote file or folder tree arrives in a hidden folder beside its destination, each file under
// a hidden partial name that is synced before it takes its own name, and only the finished item is moved to
// the destination. A file's content comes through many READs in flight and is written in order. An existing item is replaced only when asked, through a backup that is put back when the
// replacement fails.

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QStandardPaths>

#include "Kelvary/Services/SFTP/Browser/SFTPLocalFiles.h"
#include "Kelvary/Services/SFTP/Client/SFTPReadPipeline.h"

namespace Kelvary {

namespace {

// Type bits of a remote mode. They are compared only after fileTypeMask has cut the permission
// bits away, so a folder reported as 0040755 matches 0040000.
constexpr std::uint32_t folderType = 0040000;
constexpr std::uint32_t linkType = 0120000;
constexpr mode_t downloadedFolderMode = 0755;
// Owner only. No later step here sets another mode, so a finished file starts its life under its
// own name with these bits.
constexpr mode_t partialFileMode = 0600;

// A local file whose close is checked: a failed close can mean the data never reached the disk.
struct LocalFile {
    // -1 stands both for an open that failed and for a descriptor already closed; closeNow and
    // isOpen rely on that one meaning.
    int fd = -1;
    explicit LocalFile(int descriptor) : fd(descriptor) {}
    ~LocalFile() { closeNow(); }
    // Two copies would close the same number twice, and by the second close that number could
    // belong to another open file.
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    bool isOpen() const { return fd >= 0; }
    // Linux releases the descriptor even when close reports EINTR, so it is never closed twice.
    bool closeNow()
    {
        if (fd < 0) return true;
        const bool closed = ::close(fd) == 0 || errno == EINTR;
        // Cleared whatever close reported, so a later closeNow, from the failure path or the
        // destructor, finds nothing to do and returns true.
        fd = -1;
        return closed;
    }
};

bool isCancelled(SFTPTransferCancellation* cancellation)
{
    // A null pointer means the caller offers no way to cancel, so the work simply runs on.
    return cancellation != nullptr && cancellation->isCancelled();
}

// The preview parent is accepted only as this user's own private folder: a folder of that name made by
// someone else first could be read, or filled with links, by them.
Result<void, SFTPError> requirePrivateFolder(const std::string& path)
{
    struct stat status {};
    // lstat looks at the path itself: a link standing here is seen as a link and fails the folder
    // check below, even when it points to a suitable folder.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) return fail(FileError::fromErrno("讀取", path, errno));
        std::error_code ignored;
        // The error can be dropped because createFolder comes next and fails by itself when the
        // parent is still missing.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        if (auto made = SFTPLocalFiles::createFolder(path, PrivateFile::folderMode); !made) {
            // Another process or thread may have made the folder since the first lstat. That is no
            // error yet: the second lstat reads whatever is there now and the checks below judge
            // it.
            if (made.error().kind != FileError::Kind::alreadyExists) return fail(made.error());
        }
        if (::lstat(path.c_str(), &status) != 0) return fail(FileError::fromErrno("讀取", path, errno));
    }
    // The mode must match exactly, with the set-ID and sticky bits included in the comparison, so
    // one extra bit fails just as a missing one does. No system call has failed at this point, so
    // EPERM is supplied as the reason.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 07777) != PrivateFile::folderMode) {
        return fail(FileError::fromErrno("讀取", path, EPERM));
    }
    return {};
}

} // namespace

std::string SFTPClient::previewParentFolder()
{
    // The path is only put together here. downloadTemporaryCopy passes it to requirePrivateFolder,
    // which creates or checks the folder before anything is placed inside.
    const std::string runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    return runtime + "/" + previewFolderName;
}

Result<void, SFTPError> SFTPClient::downloadItem(const SFTPDirectoryEntry& entry, const std::string& directory,
                                                 const std::filesystem::path& to, bool overwrite,
                                                 SFTPTransferCancellation* cancellation,
                                                 const TransferProgress& progress)
{
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
    // The name is used in a local path below, so it is checked first: a name such as "../x" would
    // otherwise lead out of `to`.
    if (auto valid = validatePathComponent(entry.name); !valid) return fail(valid.error());
    // A folder's size is not known before its tree has been listed, so its progress is reported
    // without a total.
    const std::optional<std::uint64_t> total = entry.isDirectory() ? std::nullopt : entry.attributes.size;
    const std::string remotePath = appending(entry.name, directory);
    const std::string destination = (to / entry.name).string();
    // This early look only saves a pointless transfer. An item that appears while the content is
    // arriving is still caught by moveWithoutReplacing at the end.
    if (!overwrite && SFTPLocalFiles::exists(destination)) {
        return fail(SFTPFileOperationError::destinationExists(entry.name));
    }

    // The staging folder lies inside `to`, so the final step is a move within the destination
    // folder and not a second copy of the data.
    const std::string temporary = (to / (std::string(downloadFolderPrefix) + UUID::random().uuidString())).string();
    if (auto made = SFTPLocalFiles::createFolder(temporary, PrivateFile::folderMode); !made) return fail(made.error());
    // The lambda gives success and every failure one common exit, so the staging folder is removed
    // after both.
    auto assembled = [&]() -> Result<void, SFTPError> {
        const std::string staged = temporary + "/" + entry.name;
        if (progress) progress(0, total);
        // One counter for the whole tree: the recursion receives it by reference and adds each
        // chunk it writes, so progress does not start again at zero for each file.
        std::uint64_t completed = 0;
        if (auto received = downloadItemUnlocked(entry, remotePath, staged, completed, total, cancellation, progress, 0);
            !received) {
            return fail(received.error());
        }
        if (cancellation != nullptr) {
            // Asked when the content is complete and before the destination is touched. An error
            // here therefore leaves an existing item as it was, and only the staging folder has to
            // go.
            if (auto committing = cancellation->beginCommitting(); !committing) return fail(committing.error());
        }
        // The destination is looked up again because the transfer may have taken long. With
        // overwrite set but nothing there, the plain move below is enough and no backup is made.
        if (overwrite && SFTPLocalFiles::exists(destination)) return replaceLocalItem(destination, staged);
        if (auto moved = SFTPLocalFiles::moveWithoutReplacing(staged, destination); !moved) return fail(moved.error());
        return {};
    }();
    // After a success the item has already been moved out and only its empty shell is left; after
    // a failure this also removes whatever had arrived.
    SFTPLocalFiles::removeTree(temporary);
    return assembled;
}

// Each copy gets its own randomly named folder below the preview parent, so two files with the
// same name never meet and the file can keep its real name. On success that folder stays, since
// the returned path lies in it; on failure it is removed whole.
Result<std::filesystem::path, SFTPError> SFTPClient::downloadTemporaryCopy(const SFTPDirectoryEntry& entry,
                                                                           const std::string& directory,
                                                                           SFTPTransferCancellation* cancellation,
                                                                           const TransferProgress& progress)
{
    // Refused before anything is made on the local disk.
    if (entry.isDirectory()) return fail(SFTPFileOperationError::notARegularFile(entry.name));
    const std::string parent = previewParentFolder();
    if (auto ready = requirePrivateFolder(parent); !ready) return fail(ready.error());
    const std::string preview = parent + "/" + UUID::random().uuidString();
    if (auto made = SFTPLocalFiles::createFolder(preview, PrivateFile::folderMode); !made) return fail(made.error());

    auto copied = [&]() -> Result<std::filesystem::path, SFTPError> {
        if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
        if (auto valid = validatePathComponent(entry.name); !valid) return fail(valid.error());
        const std::optional<std::uint64_t> total = entry.attributes.size;
        const std::string remotePath = appending(entry.name, directory);
        const std::string destination = preview + "/" + entry.name;
        // Nested in the preview folder, so removing that folder after a failure would take the
        // staging folder with it.
        const std::string temporary = preview + "/" + downloadFolderPrefix + UUID::random().uuidString();
        if (auto made = SFTPLocalFiles::createFolder(temporary, PrivateFile::folderMode); !made) return fail(made.error());
        auto assembled = [&]() -> Result<void, SFTPError> {
            const std::string staged = temporary + "/" + entry.name;
            if (progress) progress(0, total);
            std::uint64_t completed = 0;
            if (auto received =
                    downloadItemUnlocked(entry, remotePath, staged, completed, total, cancellation, progress, 0);
                !received) {
                return fail(received.error());
            }
            if (cancellation != nullptr) {
                if (auto committing = cancellation->beginCommitting(); !committing) return fail(committing.error());
            }
            // The preview folder was created a moment ago for this copy alone, so there is no case
            // of replacing an item here.
            if (auto moved = SFTPLocalFiles::moveWithoutReplacing(staged, destination); !moved) {
                return fail(moved.error());
            }
            return {};
        }();
        SFTPLocalFiles::removeTree(temporary);
        if (!assembled) return fail(assembled.error());
        return std::filesystem::path(destination);
    }();
    if (!copied) SFTPLocalFiles::removeTree(preview);
    return copied;
}

// Fetches one item and calls itself for each child of a folder. `localURL` is the item's full
// local path, which must not exist yet, and on failure each level removes what it made itself.
Result<void, SFTPError> SFTPClient::downloadItemUnlocked(const SFTPDirectoryEntry& entry, const std::string& remotePath,
                                                         const std::filesystem::path& localURL,
                                                         std::uint64_t& completed, std::optional<std::uint64_t> total,
                                                         SFTPTransferCancellation* cancellation,
                                                         const TransferProgress& progress, int depth)
{
    // The first item has depth 0 and each folder level adds one. The limit ends the recursion when
    // a server presents a tree that keeps nesting.
    if (depth > maximumTransferDepth) return fail(SFTPProtocolError::resourceLimit());
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
    if (auto valid = validatePathComponent(entry.name); !valid) return fail(valid.error());
    const std::string local = localURL.string();
    if (SFTPLocalFiles::exists(local)) return fail(SFTPFileOperationError::destinationExists(entry.name));
    // When the server sent no permissions, `type` is empty and equals neither constant, so the
    // item goes on to be opened and read as a file.
    const std::optional<std::uint32_t> type =
        entry.attributes.permissions ? std::optional<std::uint32_t>(*entry.attributes.permissions & fileTypeMask) : std::nullopt;
    if (type == linkType) return fail(SFTPFileOperationError::symbolicLinkTransferUnsupported(entry.name));

    if (type == folderType) {
        if (auto made = SFTPLocalFiles::createFolder(local, downloadedFolderMode); !made) return fail(made.error());
        auto filled = [&]() -> Result<void, SFTPError> {
            auto children = listDirectoryUnlocked(remotePath);
            if (!children) return fail(children.error());
            for (const auto& child : *children) {
                // Checked before the name is joined to localURL: a listed name such as ".." would
                // point outside the tree being built.
                if (auto valid = validatePathComponent(child.name); !valid) return fail(valid.error());
                if (auto received = downloadItemUnlocked(child, appending(child.name, remotePath), localURL / child.name,
                                                         completed, total, cancellation, progress, depth + 1);
                    !received) {
                    return fail(received.error());
                }
            }
            return {};
        }();
        // Reached only after createFolder made this folder, so the tree removed here is this
        // call's own.
        if (!filled) SFTPLocalFiles::removeTree(local);
        return filled;
    }

    // The partial file is a sibling of its final name, so giving it that name is a move inside one
    // folder.
    const std::string partial =
        SFTPLocalFiles::parentPath(local) + "/" + partialFilePrefix + UUID::random().uuidString();
    auto handle = openFileUnlocked(remotePath, openRead, openedFilePermissions);
    if (!handle) return fail(handle.error());

    // Tells the failure path below whether the remote handle still needs its CLOSE.
    bool remoteOpen = true;
    // O_EXCL with O_NOFOLLOW makes the open create a new file or fail; an existing file or a link
    // of that name is never written through.
    LocalFile file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, partialFileMode));
    auto received = [&]() -> Result<void, SFTPError> {
        // Our file-write error: the partial file cannot be made (the umask cannot widen 0600).
        if (!file.isOpen()) return fail(FileError::fromErrno("寫入", partial, errno));
        // The umask may have taken bits away from the mode given to open; fchmod sets exactly
        // 0600.
        if (::fchmod(file.fd, partialFileMode) != 0) return fail(FileError::fromErrno("寫入", partial, errno));
        SFTPReadPipeline reader(*this, *handle, entry.attributes.size);
        auto read = [&]() -> Result<void, SFTPError> {
            while (true) {
                auto chunk = reader.next();
                if (!chunk) return fail(chunk.error());
                // A chunk without a value marks the end of the content, which is the only
                // successful way out of the loop.
                if (!chunk->has_value()) return {};
                if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
                const Bytes& data = **chunk;
                if (auto written = SFTPLocalFiles::writeAll(file.fd, data, partial); !written) return fail(written.error());
                // Counted after the local write succeeded, so progress shows bytes written and not
                // bytes merely received.
                completed += data.size();
                if (progress) progress(completed, total);
            }
        }();
        // Every reply comes in before the handle is closed, whatever ended the reading.
        reader.drain();
        if (!read) return fail(read.error());
        // A CLOSE that failed is not sent again.
        remoteOpen = false;
        if (auto closed = closeHandle(*handle); !closed) return fail(closed.error());
        // fsync can report a write error that the write calls did not, so it has to succeed before
        // the file gets its final name.
        if (::fsync(file.fd) != 0) return fail(FileError::fromErrno("寫入", partial, errno));
        if (!file.closeNow()) return fail(FileError::fromErrno("寫入", partial, errno));
        if (auto moved = SFTPLocalFiles::moveWithoutReplacing(partial, local); !moved) return fail(moved.error());
        return {};
    }();
    if (!received) {
        file.closeNow();
        // The result is dropped so that the first error, the one that ended the download, is what
        // the caller sees.
        if (remoteOpen) (void)closeHandle(*handle);
        ::unlink(partial.c_str());
    }
    return received;
}

// Works in two moves: the old item steps aside under a backup name, then the new one takes its
// place. Between them the destination name is briefly empty. The backup is deleted only after the
// second move has succeeded.
Result<void, SFTPError> SFTPClient::replaceLocalItem(const std::filesystem::path& destination,
                                                     const std::filesystem::path& newItem)
{
    const std::string target = destination.string();
    const std::string backup =
        SFTPLocalFiles::parentPath(target) + "/" + backupPrefix + UUID::random().uuidString();
    // If this first move fails, nothing has changed yet and the old item still has its name.
    if (auto saved = SFTPLocalFiles::moveWithoutReplacing(target, backup); !saved) return fail(saved.error());
    auto placed = SFTPLocalFiles::moveWithoutReplacing(newItem.string(), target);
    if (placed) {
        SFTPLocalFiles::removeTree(backup);
        return {};
    }
    // The backup returns only to a free name. The caller gets the error of the failed placement,
    // not the outcome of putting the backup back.
    if (!SFTPLocalFiles::exists(target)) (void)SFTPLocalFiles::moveWithoutReplacing(backup, target);
    return fail(placed.error());
}

} // namespace Kelvary

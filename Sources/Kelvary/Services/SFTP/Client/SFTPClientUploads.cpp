// Uploads: a local file or folder tree is staged in a hidden folder inside the remote destination folder and
// published by one rename request once every WRITE has been acknowledged (a file's WRITEs go out many at
// once). An existing remote item is replaced only when asked, only a regular file by a regular file, and
// only by the server's atomic replacing rename. An edited file is saved back only onto the version it came
// from, with that version's owner, group and permission bits.
//
// Every local item is opened relative to its folder's descriptor without following a link and without
// waiting (a FIFO would block a plain open forever); the opened descriptor, not the name, then decides
// whether it is a folder, a regular file or refused, so an item swapped after it was examined is caught.

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Kelvary/Models/Common/LastPathComponent.h"
#include "Kelvary/Platform/Files/FileDescriptor.h"
#include "Kelvary/Services/SFTP/Client/SFTPWritePipeline.h"

namespace Kelvary {

namespace {

constexpr std::uint32_t regularFileType = 0100000;
// Only the owner can enter the staging folder, so unfinished content stays out of other users'
// reach until the rename publishes it.
constexpr std::uint32_t temporaryFolderMode = 0700;
constexpr std::uint32_t uploadedFolderMode = 0755;
constexpr const char* unfinishedTransferReason = "傳輸未完成。";

bool isCancelled(SFTPTransferCancellation* cancellation)
{
    return cancellation != nullptr && cancellation->isCancelled();
}

// True when the server answered and refused, so the request certainly did not take effect. With
// other errors, such as a timeout, the request may have been carried out, and the callers must
// treat its outcome as open.
bool isServerStatus(const SFTPError& error)
{
    const auto* protocol = error.as<SFTPProtocolError>();
    return protocol != nullptr && protocol->kind() == SFTPProtocolError::Kind::serverStatus;
}

} // namespace

// An opened local item with what fstat said about that very descriptor. Both keep describing the
// same object even if its name is given to another one meanwhile.
struct SFTPClient::LocalItem {
    FileDescriptor descriptor;
    struct stat status {};
};

namespace {

// Opens one item of the folder `parent` as itself; a link, and anything that cannot be opened as data
// (a socket), are refused by name.
Result<void, SFTPError> openLocalItem(int parent, const std::string& name, const std::string& shownPath,
                                      FileDescriptor& descriptor, struct stat& status)
{
    // The name is looked up from the parent's descriptor, so renaming or swapping a folder higher
    // up does not lead to a different item.
    descriptor = FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor.isOpen()) {
        // O_NOFOLLOW reports a link as ELOOP, and opening a socket gives ENXIO. A FIFO does open
        // here, thanks to O_NONBLOCK, and is refused later by the regular-file check.
        if (errno == ELOOP) return fail(SFTPFileOperationError::symbolicLinkTransferUnsupported(name));
        if (errno == ENXIO) return fail(SFTPFileOperationError::notARegularFile(name));
        return fail(FileError::fromErrno("讀取", shownPath, errno));
    }
    if (::fstat(descriptor.get(), &status) != 0) return fail(FileError::fromErrno("讀取", shownPath, errno));
    return {};
}

} // namespace

// Runs in the order check, stage, publish, clean up. Until the rename in uploadStagedUnlocked,
// everything sent goes into the staging folder, so a failure before it leaves the destination item
// untouched. An upload that ends with the staging folder possibly still there returns an error
// that carries its path.
Result<void, SFTPError> SFTPClient::uploadItem(const std::filesystem::path& localURL, const std::string& directory,
                                               bool overwrite, SFTPTransferCancellation* cancellation,
                                               const std::optional<SFTPEditRevision>& editingBaseline,
                                               const TransferProgress& progress)
{
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
    const std::string name = lastPathComponent(localURL.native());
    if (auto valid = validatePathComponent(name); !valid) return fail(valid.error());
    const std::string remotePath = appending(name, directory);

    struct stat local {};
    // Examines the name without opening it. The result only supplies isFolder and the size for
    // progress and refuses links early; the descriptor opened later decides what is really sent.
    if (::fstatat(AT_FDCWD, localURL.c_str(), &local, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(FileError::fromErrno("讀取", localURL.string(), errno));
    }
    if (S_ISLNK(local.st_mode)) return fail(SFTPFileOperationError::symbolicLinkTransferUnsupported(name));
    const bool isFolder = S_ISDIR(local.st_mode);

    auto existing = attributesUnlocked(remotePath);
    if (!existing) return fail(existing.error());

    // Comparing with the baseline here saves staging a file that is already out of date. The
    // comparison is made again just before the rename, since the upload in between takes time.
    if (editingBaseline) {
        if (!overwrite || !supportsAtomicOverwrite_) return fail(SFTPTransferError::unsafeOverwrite());
        auto current = editingRevisionUnlocked(remotePath, std::nullopt, cancellation, {});
        if (!current) return fail(current.error());
        if (!(*current == *editingBaseline)) return fail(SFTPEditError::conflict);
    }
    // Nothing at the path is fine. Otherwise overwrite must be set, the server must offer the
    // replacing rename, and both sides must be files: a folder sent onto a file is refused, and so
    // is an existing item whose permissions the server did not report.
    auto mayReplace = [&](const std::optional<SFTPFileAttributes>& found) -> Result<void, SFTPError> {
        if (!found) return {};
        if (!overwrite) return fail(SFTPFileOperationError::destinationExists(name));
        const bool regular = found->permissions && (*found->permissions & fileTypeMask) == regularFileType;
        if (!supportsAtomicOverwrite_ || !regular || isFolder) return fail(SFTPTransferError::unsafeOverwrite());
        return {};
    };
    if (auto allowed = mayReplace(*existing); !allowed) return fail(allowed.error());

    // Placed in the destination folder itself so that the publishing rename stays within one
    // remote folder tree, and named at random so that parallel uploads do not meet.
    const std::string temporary = appending(std::string(uploadFolderPrefix) + UUID::random().uuidString(), directory);
    // On record before it is asked for: an upload that never ends still leaves its folder known.
    if (uploadStaging_) {
        // When the record cannot be written, the upload ends here, before the server has been
        // asked to make anything.
        if (auto recorded = uploadStaging_->willCreate(temporary, name, localURL.string()); !recorded) {
            return fail(recorded.error());
        }
    }
    // Called only where the folder is known not to exist: its creation was refused or its removal
    // succeeded.
    auto gone = [&] {
        if (uploadStaging_) uploadStaging_->removed(temporary);
    };
    // The folder may still be there, and the error that ends the upload says so.
    auto leftBehind = [&](SFTPError error) -> Result<void, SFTPError> {
        if (uploadStaging_) uploadStaging_->reported(temporary);
        return fail(std::move(error));
    };
    if (auto made = statusExchange(SFTPPacketType::mkdir,
                                   [&](SFTPPacketWriter& writer) {
                                       writer.appendData(temporary);
                                       writer.appendPermissions(temporaryFolderMode);
                                   });
        !made) {
        // A refusal by the server is a definite answer, so there is no folder and the record can
        // be dropped.
        if (isServerStatus(made.error())) {
            gone();
            return fail(made.error());
        }
        // No definite answer: the folder may have been made.
        return leftBehind(SFTPTransferError::cleanupRequired(temporary, made.error().localizedDescription()));
    }

    // Used for progress only. A file that changes size afterwards is still sent up to its actual
    // end.
    const std::optional<std::uint64_t> total =
        isFolder ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(local.st_size));
    auto staged = uploadStagedUnlocked(localURL, name, temporary, remotePath, isFolder, total, overwrite, cancellation,
                                       editingBaseline, progress);
    if (staged) {
        // The rename has moved the only item out, so the folder is empty and a plain rmdir is
        // enough. It would refuse a folder that still held something.
        if (auto removed = statusExchange(SFTPPacketType::rmdir, [&](SFTPPacketWriter& writer) { writer.appendData(temporary); });
            !removed) {
            // The upload itself has succeeded by now, so this error names the published item as
            // well as the folder that remains.
            return leftBehind(SFTPTransferError::publishedCleanupRequired(remotePath, temporary));
        }
        gone();
        return {};
    }
    // When the rename got no definite answer, the item may still lie in the staging folder.
    // Nothing is deleted, and the folder is left for the caller to deal with.
    if (const auto* transfer = staged.error().as<SFTPTransferError>();
        transfer != nullptr && transfer->kind() == SFTPTransferError::Kind::outcomeUnknown) {
        return leftBehind(std::move(staged.error()));
    }
    // For every other failure the destination was not changed, so the whole staging tree can go.
    // If that works, the caller gets the original error; if not, the error names the folder.
    if (auto removed = removeRecursivelyUnlocked(temporary, SFTPFileKind::directory, 0); !removed) {
        // A connection that ended is the reason, in its own words; whatever else stopped the upload left it
        // unfinished.
        const bool ended = staged.error().is(SFTPConnectionError::Kind::connectionClosed)
                        || staged.error().is(SFTPConnectionError::Kind::timedOut);
        return leftBehind(SFTPTransferError::cleanupRequired(
            temporary, ended ? staged.error().localizedDescription() : std::string(unfinishedTransferReason)));
    }
    gone();
    return fail(staged.error());
}

// Everything between the temporary folder and its removal: staging, the edit's metadata, the last checks and
// the rename. A failure here is cleaned up by the caller, unless the rename's outcome is unknown.
Result<void, SFTPError> SFTPClient::uploadStagedUnlocked(const std::filesystem::path& localURL, const std::string& name,
                                                         const std::string& temporary, const std::string& remotePath,
                                                         bool isFolder, std::optional<std::uint64_t> total,
                                                         bool overwrite, SFTPTransferCancellation* cancellation,
                                                         const std::optional<SFTPEditRevision>& editingBaseline,
                                                         const TransferProgress& progress)
{
    // With name "a.txt" and directory "/docs" this is "/docs/", then the staging folder's name,
    // then "/a.txt", while remotePath is "/docs/a.txt".
    const std::string staged = appending(name, temporary);
    if (progress) progress(0, total);
    std::uint64_t completed = 0;
    if (auto uploaded = uploadItemUnlocked(localURL, staged, false, completed, total, cancellation, progress, 0);
        !uploaded) {
        return fail(uploaded.error());
    }
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());

    if (editingBaseline) {
        // Done while the file is still hidden, so it never appears at its destination with the
        // wrong owner or permissions.
        if (auto set = statusExchange(SFTPPacketType::setstat,
                                      [&](SFTPPacketWriter& writer) {
                                          writer.appendData(staged);
                                          // The flags tell the server which fields follow and in
                                          // which order. Owner, group and permissions must match
                                          // them exactly, or the server would read one number as
                                          // another.
                                          writer.appendUInt32(SFTPAttributeFlag::userAndGroupID
                                                              | SFTPAttributeFlag::permissions);
                                          writer.appendUInt32(editingBaseline->userID);
                                          writer.appendUInt32(editingBaseline->groupID);
                                          writer.appendUInt32(editingBaseline->permissions);
                                      });
            !set) {
            return fail(set.error());
        }
        // A server can report success and still apply something else, so the values are read back
        // and not assumed.
        auto applied = attributesUnlocked(staged);
        if (!applied) return fail(applied.error());
        const auto& read = *applied;
        // The 07777 mask keeps the special bits in view. The baseline holds only 0777 bits, so a
        // set-user-ID bit that turned up on the staged file fails the comparison.
        if (!read || read->userID != editingBaseline->userID || read->groupID != editingBaseline->groupID
            || !read->permissions || (*read->permissions & 07777) != editingBaseline->permissions) {
            return fail(SFTPEditError::unsupportedMetadata);
        }
        // The whole remote file is read and hashed again, because somebody may have changed it
        // while the new content was being staged.
        auto current = editingRevisionUnlocked(remotePath, std::nullopt, cancellation, {});
        if (!current) return fail(current.error());
        if (!(*current == *editingBaseline)) return fail(SFTPEditError::conflict);
    }

    // This last reading applies the same rules as uploadItem's first one to the current state, and
    // also picks the kind of rename used below.
    auto final = attributesUnlocked(remotePath);
    if (!final) return fail(final.error());
    // The edited file has been removed meanwhile. Renaming now would bring it back, so this counts
    // as a conflict.
    if (editingBaseline && !final->has_value()) return fail(SFTPEditError::conflict);
    if (final->has_value()) {
        if (!overwrite) return fail(SFTPFileOperationError::destinationExists(name));
        const bool regular = (*final)->permissions && (*(*final)->permissions & fileTypeMask) == regularFileType;
        if (!supportsAtomicOverwrite_ || !regular || isFolder) return fail(SFTPTransferError::unsafeOverwrite());
    }

    // Asked directly before the one request that changes the destination. An error here still
    // leaves only the staging folder to clean up.
    if (cancellation != nullptr) {
        if (auto committing = cancellation->beginCommitting(); !committing) return fail(committing.error());
    }
    // The replacing rename is used only when an item was just seen there. Otherwise the standard
    // SFTP rename is sent, which is meant to fail on an existing target, so a file that appears
    // after the last check is not silently replaced.
    Result<void, SFTPError> renamed = final->has_value()
        ? statusExchange(SFTPPacketType::extended,
                         [&](SFTPPacketWriter& writer) {
                             writer.appendData(std::string_view(posixRenameExtension));
                             writer.appendData(staged);
                             writer.appendData(remotePath);
                         })
        : statusExchange(SFTPPacketType::rename, [&](SFTPPacketWriter& writer) {
              writer.appendData(staged);
              writer.appendData(remotePath);
          });
    if (!renamed) {
        // A status from the server means the rename was refused and the staged item is still in
        // its folder, so the caller may clean up. Without such an answer it may have happened, and
        // cleaning up could destroy the upload.
        if (isServerStatus(renamed.error())) return fail(renamed.error());
        return fail(SFTPTransferError::outcomeUnknown(remotePath, temporary));
    }
    return {};
}

// Entry for the top item of an upload: it opens the containing folder and then the item relative
// to it. Children of a folder do not come through here; uploadOpenedUnlocked opens them from the
// descriptor it already holds.
Result<void, SFTPError> SFTPClient::uploadItemUnlocked(const std::filesystem::path& localURL,
                                                       const std::string& remotePath, bool overwriteExisting,
                                                       std::uint64_t& completed, std::optional<std::uint64_t> total,
                                                       SFTPTransferCancellation* cancellation,
                                                       const TransferProgress& progress, int depth)
{
    if (depth > maximumTransferDepth) return fail(SFTPProtocolError::resourceLimit());
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
    const std::string name = lastPathComponent(localURL.native());
    std::filesystem::path parentPath = localURL.parent_path();
    // A bare name such as "a.txt" has an empty parent path, which open would reject; "." stands
    // for the current folder.
    if (parentPath.empty()) parentPath = std::filesystem::path(".");
    // Opened without O_NOFOLLOW, so the containing folder may be reached through a link. Only the
    // item itself must not be one.
    FileDescriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen()) return fail(FileError::fromErrno("讀取", parentPath.string(), errno));
    LocalItem item;
    if (auto opened = openLocalItem(parent.get(), name, localURL.string(), item.descriptor, item.status); !opened) {
        return fail(opened.error());
    }
    // This path only creates new remote items. Replacing is left to the rename in
    // uploadStagedUnlocked, whose call passes false here.
    if (overwriteExisting) return fail(SFTPTransferError::unsafeOverwrite());
    return uploadOpenedUnlocked(item, name, remotePath, completed, total, cancellation, progress, depth);
}

// Sends an item that is already open and calls itself for each child of a folder. The type comes
// from the descriptor's status, not from a new look at the name. On failure each level tries to
// remove the remote item it created.
Result<void, SFTPError> SFTPClient::uploadOpenedUnlocked(LocalItem& item, const std::string& name,
                                                         const std::string& remotePath, std::uint64_t& completed,
                                                         std::optional<std::uint64_t> total,
                                                         SFTPTransferCancellation* cancellation,
                                                         const TransferProgress& progress, int depth)
{
    if (S_ISDIR(item.status.st_mode)) {
        // If something is already there, or mkdir fails, the method returns before the cleanup
        // below, so a folder it did not make is never removed.
        if (auto missing = requireMissingUnlocked(remotePath); !missing) return fail(missing.error());
        if (auto made = statusExchange(SFTPPacketType::mkdir,
                                       [&](SFTPPacketWriter& writer) {
                                           writer.appendData(remotePath);
                                           writer.appendPermissions(uploadedFolderMode);
                                       });
            !made) {
            return fail(made.error());
        }
        auto filled = [&]() -> Result<void, SFTPError> {
            // All names are collected and the stream is closed before the first child is sent.
            // Each level of the recursion then holds only its folder's own descriptor and no open
            // listing.
            std::vector<std::string> children;
            {
                // closedir also closes the descriptor given to fdopendir. The duplicate is spent
                // on the listing, and the original stays open for opening the children.
                const int listing = ::dup(item.descriptor.get());
                DIR* stream = listing >= 0 ? ::fdopendir(listing) : nullptr;
                if (stream == nullptr) {
                    // Saved at once, because the close on the next line may change errno.
                    const int code = errno;
                    if (listing >= 0) ::close(listing);
                    return fail(FileError::fromErrno("讀取", name, code));
                }
                // readdir returns null both at the end and on an error, and only errno tells them
                // apart. It is set to zero before every call, here and at the end of the loop,
                // since the work in between may change it.
                errno = 0;
                while (const dirent* entry = ::readdir(stream)) {
                    const std::string child = entry->d_name;
                    if (child != "." && child != "..") children.push_back(child);
                    errno = 0;
                }
                // Taken before closedir, which can set errno itself.
                const int code = errno;
                ::closedir(stream);
                if (code != 0) return fail(FileError::fromErrno("讀取", name, code));
            }
            for (const auto& child : children) {
                // The called method does not check the depth, so it is tested here, before the
                // child is opened. The top item has depth 0 and its children depth 1.
                if (depth + 1 > maximumTransferDepth) return fail(SFTPProtocolError::resourceLimit());
                if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
                LocalItem childItem;
                // The name read from the listing may by now belong to something else; opening it
                // through the folder's descriptor and examining the result settles what is sent.
                if (auto opened = openLocalItem(item.descriptor.get(), child, child, childItem.descriptor, childItem.status);
                    !opened) {
                    return fail(opened.error());
                }
                if (auto uploaded = uploadOpenedUnlocked(childItem, child, appending(child, remotePath), completed, total,
                                                         cancellation, progress, depth + 1);
                    !uploaded) {
                    return fail(uploaded.error());
                }
            }
            return {};
        }();
        // This call made the folder, so it may take it away with all its children. The result is
        // dropped because the first error matters more, and uploadItem removes the whole staging
        // folder in any case.
        if (!filled) (void)removeRecursivelyUnlocked(remotePath, SFTPFileKind::directory, 0);
        return filled;
    }

    // FIFOs and devices that could be opened end here, before anything is created on the server.
    if (!S_ISREG(item.status.st_mode)) return fail(SFTPFileOperationError::notARegularFile(name));
    auto handle = createMissingFileUnlocked(remotePath);
    if (!handle) return fail(handle.error());

    auto sent = [&]() -> Result<void, SFTPError> {
        // The counter and the progress callback move when the pipeline reports a length, not when
        // a chunk is read from the local disk.
        SFTPWritePipeline writer(*this, *handle, [&](std::uint64_t length) {
            completed += length;
            if (progress) progress(completed, total);
        });
        auto written = [&]() -> Result<void, SFTPError> {
            std::vector<std::uint8_t> buffer(transferChunkSize);
            std::uint64_t offset = 0;
            while (true) {
                // Checked once per chunk, and again after an interrupted read, as the `continue`
                // below returns to this line.
                if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
                ssize_t count = ::read(item.descriptor.get(), buffer.data(), buffer.size());
                if (count < 0) {
                    if (errno == EINTR) continue;
                    return fail(FileError::fromErrno("讀取", name, errno));
                }
                // A count of zero is the end of the file, wherever that is now; the size seen at
                // the start plays no part.
                if (count == 0) break;
                if (auto queued = writer.write(offset, ByteView(buffer.data(), static_cast<std::size_t>(count)));
                    !queued) {
                    return queued;
                }
                // Advances by what was really read. A read may return less than the buffer holds:
                // after 1000 bytes at offset 0 the next write starts at 1000, with no gap.
                offset += static_cast<std::uint64_t>(count);
            }
            // The last writes may still be unanswered when the loop ends, so the file counts as
            // written only if finish reports success.
            return writer.finish();
        }();
        // Nothing is closed, removed or renamed while a write of this file may still be on its way.
        writer.drain();
        if (!written) return written;
        return closeHandle(*handle);
    }();
    if (!sent) {
        item.descriptor.reset();
        (void)closeHandle(*handle);
        (void)removeFileUnlocked(remotePath);
        return fail(sent.error());
    }
    // A descriptor only read from has nothing left to lose at its close.
    item.descriptor.reset();
    return {};
}

} // namespace Kelvary

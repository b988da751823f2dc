// Edit revisions: a remote regular file identified by the SHA-256 of its whole content with its size, owner,
// group and permission bits, read in one pass and checked against a second attribute reading, so a file
// that changes while it is read never yields a revision. An editing copy reads the file twice, once into
// the copy and once more to prove it did not change in between.

#include "Kelvary/Services/SFTP/Client/SFTPClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Services/SFTP/Client/SFTPReadPipeline.h"
#include "Kelvary/Services/SFTP/Browser/SFTPLocalFiles.h"

namespace Kelvary {

namespace {

constexpr std::uint32_t regularFileType = 0100000;
// The set-user-ID, set-group-ID and sticky bits. A revision keeps only the 0777 bits, so a file
// that has one of these could not be saved back unchanged and is refused.
constexpr std::uint32_t specialBits = 07000;

bool isCancelled(SFTPTransferCancellation* cancellation)
{
    return cancellation != nullptr && cancellation->isCancelled();
}

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    // The comparison subtracts because a + b itself could wrap round. With a two below the maximum
    // and b = 5, 5 > 2 holds and the maximum is returned.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::uint64_t> checkedSum(std::uint64_t a, std::uint64_t b)
{
    // The same overflow test as in saturatingSum, but the answer is no value. That suits a
    // progress total, which may be unknown, while a completed count must always be a number.
    if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::nullopt;
    return a + b;
}

bool sameVersion(const SFTPFileAttributes& first, const SFTPFileAttributes& second)
{
    // The fields are optional: two missing values count as equal, while a missing and a present
    // one differ, so a server that stops sending a field also causes a mismatch.
    return first.size == second.size && first.modificationTime == second.modificationTime
        && first.permissions == second.permissions && first.userID == second.userID && first.groupID == second.groupID;
}

} // namespace

// Reads the attributes, then the whole content, then the attributes again, and returns a revision
// only if all three agree. With `copyTo` the same bytes also go into a new local file; uploadItem
// calls it without one, just to learn the current version.
Result<SFTPEditRevision, SFTPError> SFTPClient::editingRevisionUnlocked(const std::string& path,
                                                                        const std::optional<std::filesystem::path>& copyTo,
                                                                        SFTPTransferCancellation* cancellation,
                                                                        const RevisionProgress& progress)
{
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
    auto first = attributesUnlocked(path);
    if (!first) return fail(first.error());
    // A missing file, one without permissions and anything but a regular file all end as a
    // conflict, because no revision can describe them.
    if (!first->has_value() || !(*first)->permissions || (*(*first)->permissions & fileTypeMask) != regularFileType) {
        return fail(SFTPEditError::conflict);
    }
    const SFTPFileAttributes attributes = **first;
    // Size, owner and group must all be known: the size bounds the reading below, and an upload
    // later sets owner and group again from the revision.
    if (!attributes.size || !attributes.userID || !attributes.groupID || (*attributes.permissions & specialBits) != 0) {
        return fail(SFTPEditError::unsupportedMetadata);
    }
    const std::uint64_t size = *attributes.size;
    if (progress) progress(0, size);

    // Stays -1 when no copy is wanted; every later `copy >= 0` asks just that.
    int copy = -1;
    std::string copyPath;
    if (copyTo) {
        copyPath = copyTo->string();
        // O_EXCL means the path must not exist yet, so an earlier copy is never overwritten.
        copy = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (copy < 0) return fail(FileError::fromErrno("寫入", copyPath, errno));
    }
    // Holds a reference to `copy` and closes it on every return from here on, so the many early
    // exits need no close of their own.
    struct CopyCloser {
        int& fd;
        ~CopyCloser()
        {
            if (fd >= 0) ::close(fd);
        }
    } closer{copy};
    if (copy >= 0 && ::fchmod(copy, 0600) != 0) return fail(FileError::fromErrno("寫入", copyPath, errno));

    auto handle = openFileUnlocked(path, openRead, openedFilePermissions);
    if (!handle) return fail(handle.error());
    bool handleOpen = true;
    auto read = [&]() -> Result<std::string, SFTPError> {
        Crypto::SHA256Stream digest;
        std::uint64_t offset = 0;
        SFTPReadPipeline reader(*this, *handle, size);
        auto content = [&]() -> Result<void, SFTPError> {
            while (true) {
                if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
                auto chunk = reader.next();
                if (!chunk) return fail(chunk.error());
                if (!chunk->has_value()) return {};
                const Bytes& data = **chunk;
                // With size 10 and offset 8, two bytes are still expected and a chunk of three is
                // a conflict. A file that grows is thus stopped before the surplus reaches the
                // digest or the copy.
                const std::uint64_t expected = offset < size ? size - offset : 0;
                if (data.size() > expected) return fail(SFTPEditError::conflict);
                // Digest and copy are fed the same chunk, so the hash describes exactly what was
                // written locally.
                digest.update(data);
                if (copy >= 0) {
                    if (auto written = SFTPLocalFiles::writeAll(copy, data, copyPath); !written) return fail(written.error());
                }
                offset += data.size();
                if (progress) progress(offset, size);
            }
        }();
        // Runs before both closes, the one below and the one on the failure path, so no READ is
        // outstanding when its handle goes away.
        reader.drain();
        if (!content) return fail(content.error());
        if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
        // Cleared before the request is sent, so a CLOSE that fails is not repeated on the failure
        // path.
        handleOpen = false;
        if (auto closed = closeHandle(*handle); !closed) return fail(closed.error());
        // The other half of the size check: content that ends early, such as 7 bytes of 10, never
        // meets the test in the loop.
        if (offset != size) return fail(SFTPEditError::conflict);
        // Taken after the last byte has been read, so the two attribute readings enclose the whole
        // transfer.
        auto second = attributesUnlocked(path);
        if (!second) return fail(second.error());
        if (!second->has_value() || !sameVersion(attributes, **second)) return fail(SFTPEditError::conflict);
        // Left until the remote checks have passed, so no time goes into syncing a copy that would
        // be refused.
        if (copy >= 0 && ::fsync(copy) != 0) return fail(FileError::fromErrno("寫入", copyPath, errno));
        return digest.finishHex();
    }();
    if (!read) {
        if (handleOpen) (void)closeHandle(*handle);
        return fail(read.error());
    }
    // The mask loses nothing but the file type, as the special bits were found to be zero above.
    return SFTPEditRevision{*read, size, *attributes.userID, *attributes.groupID, *attributes.permissions & 0777};
}

// Both passes share one progress scale. For a file of 100 bytes the total is 200: the download
// runs from 0 to 100 and the verification from 100 to 200.
Result<SFTPEditRevision, SFTPError> SFTPClient::downloadEditingCopy(const std::string& path,
                                                                    const std::filesystem::path& localURL,
                                                                    SFTPTransferCancellation* cancellation,
                                                                    const PreparationProgress& progress)
{
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
    // A copy that could never be saved back safely is not made.
    if (!supportsAtomicOverwrite_) return fail(SFTPTransferError::unsafeOverwrite());
    auto first = editingRevisionUnlocked(path, localURL, cancellation,
                                         [&](std::uint64_t completed, std::uint64_t total) {
                                             if (progress) progress(SFTPPreparationPhase::download, completed,
                                                                    checkedSum(total, total));
                                         });
    if (!first) return fail(first.error());
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
    const std::uint64_t firstSize = first->size;
    auto second = editingRevisionUnlocked(path, std::nullopt, cancellation,
                                          [&](std::uint64_t completed, std::uint64_t total) {
                                              if (progress) progress(SFTPPreparationPhase::verification,
                                                                     saturatingSum(firstSize, completed),
                                                                     checkedSum(firstSize, total));
                                          });
    if (!second) return fail(second.error());
    if (isCancelled(cancellation)) return fail(SFTPConnectionError::cancelled());
    // Hash, size, owner, group and permission bits must all match, so this also catches a change
    // of content that left the attributes alike.
    if (!(*first == *second)) return fail(SFTPEditError::conflict);
    return std::move(*first);
}

} // namespace Kelvary

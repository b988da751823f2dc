#pragma once

// Files only this user may read, written so that a crash at any point leaves either the old file or the
// whole new one: the bytes go to an unnamed (or exclusively created) 0600 file in the target's folder, are
// synced, and replace the target in one rename, after which the folder is synced too. Reads are bounded and
// refuse symbolic links and anything that is not a regular file.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary {

struct FileError {
    enum class Kind {
        notFound,
        alreadyExists,
        notRegularFile,
        symbolicLink,
        tooLarge,
        permissionDenied,
        failed,
    };
    Kind kind = Kind::failed;
    int code = 0; // errno, when the system reported one
    std::string operation;
    std::string path;

    // A user-facing description naming the operation and the path.
    std::string description() const;

    // The error for a failed system call: its errno sorted into a kind, the operation named as the user
    // reads it ("寫入", "移除" ...).
    static FileError fromErrno(std::string operation, std::string path, int code);
};

namespace PrivateFile {

// What tells one written file from any other and from itself once changed: device, inode, size, modification
// time, mode and owner.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

inline constexpr mode_t fileMode = 0600;
inline constexpr mode_t folderMode = 0700;

enum class Existing {
    replace, // an existing target is replaced
    keep,    // an existing target stays and the write fails with alreadyExists
};

Result<void, FileError> write(const std::string& path, ByteView bytes, Existing existing = Existing::replace);

// Creates the folder and any missing parents with mode 0700, then forces the folder itself to 0700.
Result<void, FileError> createDirectory(const std::string& path);

// The whole file, at most `maxBytes` long.
Result<Bytes, FileError> read(const std::string& path, std::size_t maxBytes);

// The identity of the regular file at the path (a symbolic link is `symbolicLink`, anything else
// `notRegularFile`).
Result<Identity, FileError> identity(const std::string& path);
// Gives the private file at `source` a second name, `destination`, in a new folder entry (no byte is written,
// the folder is synced), while it is still the file `expected` names, 0600 and this user's, holding bytes of
// the lower-case hexadecimal SHA-256 `contentDigest`: once named, the destination is checked to be that very
// file with those very bytes, or it is removed again and the call fails (`alreadyExists` when the name is
// taken). A backup of a file that is only ever replaced whole is then as safe as a copy: the source's next write
// is a new file, and the backup keeps the old one.
Result<void, FileError> linkUnchanged(const std::string& source, const std::string& destination, const Identity& expected,
                                      const std::string& contentDigest);
// Copies a regular file into a new private file (for backups); `existing` as for `write`.
Result<void, FileError> copy(const std::string& source, const std::string& destination, std::size_t maxBytes,
                             Existing existing);

Result<void, FileError> setMode(const std::string& path, mode_t mode);

// Removes a file, FIFO or symbolic link (never a link's target). A missing path is success.
Result<void, FileError> remove(const std::string& path);

// Whether anything exists at the path, without following a final symbolic link.
bool exists(const std::string& path);

} // namespace PrivateFile

} // namespace Kelvary

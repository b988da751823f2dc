#pragma once

// Files only this user may read, written so that a crash at any point leaves either the old file or the
// whole new one: the bytes go to an unnamed (or exclusively created) 0600 file in the target's folder, are
// synced, and replace the target in one rename, after which the folder is synced too. Reads are bounded and
// refuse symbolic links and anything that is not a regular file.

#include <sys/types.h>

#include <cstddef>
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

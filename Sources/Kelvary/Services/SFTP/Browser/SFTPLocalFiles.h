#pragma once

// The local side of SFTP transfers: items examined without following a final symbolic link, folders made
// with an exact mode, and moves that never replace what is at the destination. rename(2) would silently
// replace a file or an empty folder that another program put there meanwhile, so every move goes through
// renameat2(RENAME_NOREPLACE); a file system that refuses the flag gets a hard link and an unlink for a
// file, and for a folder a rename after checking that nothing is there.

#include <sys/types.h>

#include <string>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

namespace Kelvary::SFTPLocalFiles {

// Whether anything, a dangling link included, is at the path.
bool exists(const std::string& path);

// One folder (no missing parents), then given exactly `mode` whatever the umask.
Result<void, FileError> createFolder(const std::string& path, mode_t mode);

// Fails with alreadyExists (EEXIST) when anything is at `to`; the item at `to` stays as it was.
Result<void, FileError> moveWithoutReplacing(const std::string& from, const std::string& to);

// Every byte to the descriptor; a failure names `path`.
Result<void, FileError> writeAll(int fd, ByteView bytes, const std::string& path);

// Removes an item with everything below it, links as themselves; failures are ignored.
void removeTree(const std::string& path);

// The folder that holds the path, and its last component.
std::string parentPath(const std::string& path);
std::string lastComponent(const std::string& path);

} // namespace Kelvary::SFTPLocalFiles

#pragma once

// Reads a file that belongs to the user rather than to the application, such as ~/.ssh/known_hosts: its
// path is followed through symbolic links, as the other programs that read it follow them, but only a
// regular file is read. Opening never waits (a FIFO or a device is refused right after the open, before
// anything is read), the file is never mapped, so a writer truncating it cannot fault the reader, and at
// most `maxBytes + 1` bytes are read, so a file that grows while it is read is refused rather than followed.

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

#include <cstddef>
#include <string>

namespace Kelvary::UserFile {

// The whole file; `FileError::Kind::notFound` when nothing (or a dangling link) is there,
// `notRegularFile` for anything but a regular file, `tooLarge` past `maxBytes`.
Result<Bytes, FileError> read(const std::string& path, std::size_t maxBytes);

// Whether the path leads to something, links followed.
bool exists(const std::string& path);

} // namespace Kelvary::UserFile

#pragma once

// A private FIFO in the file system and its two ends, opened without blocking, without following a final
// symbolic link and closed on exec, so that a child that should not write into it never inherits an end.
// Every call answers the errno of the step that failed.

#include "Kelvary/Platform/Files/FileDescriptor.h"
#include "Kelvary/Platform/Result.h"

#include <sys/types.h>

#include <string>

namespace Kelvary::NamedPipe {

// Makes a FIFO at the path with exactly `mode` (the process's umask does not narrow or widen it).
Result<void, int> create(const std::string& path, mode_t mode);

// The read end. Refuses anything at the path that is not a FIFO.
Result<FileDescriptor, int> openForReading(const std::string& path);

// A write end. On a FIFO with no reader it fails with ENXIO rather than waiting for one.
Result<FileDescriptor, int> openForWriting(const std::string& path);

} // namespace Kelvary::NamedPipe

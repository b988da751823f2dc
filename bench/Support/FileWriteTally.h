#pragma once

// What a benchmark writes to the files of one folder: the bytes handed to write(2) for regular files below it
// while a tally runs, counted by a `write` of this program's own in front of the C library's (every library of
// the process calls it), and the bytes the process sent to the storage layer (the kernel's write_bytes, counted
// by the page: a small write flushed at once counts a whole page). Other write calls, and the C library's own
// buffered streams, are not seen; the application's files are written with write(2).
//
// Only the program that links FileWriteTally.cpp gets the counting `write`; one tally at a time.

#include <cstdint>
#include <string>

namespace BenchSupport::FileWriteTally {

// Counts from now on the writes to files below `folder` (an absolute path without a trailing slash).
void start(std::string folder);
// Stops counting; the bytes counted since `start`.
std::int64_t stop();

// For the counting `write` only.
void note(int fd, long written);

// The process's write_bytes of /proc/self/io; -1 when it cannot be read.
std::int64_t storageBytesWritten();

} // namespace BenchSupport::FileWriteTally

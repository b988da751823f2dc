#pragma once

// write(2) to a pipe whose reader may have gone away, without SIGPIPE ending the process: Linux has no
// descriptor flag against it, so the signal is blocked in this thread around the write and, when the write
// raised it, taken off again before the mask is restored. The process's own SIGPIPE handling is untouched.

#include <sys/types.h>

#include <cstddef>

namespace Kelvary {

// As write(2): the count written, or -1 with errno set (EPIPE when the reader is gone).
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

} // namespace Kelvary

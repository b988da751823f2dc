/*
 * Puts a `write` in front of the C library's and adds up the bytes that reach regular files below
 * one folder. Each call goes to the next `write` first; `note` then counts its result if a tally
 * is running and the descriptor's path matches. The prefix is a plain string without a lock, so
 * tallies must not overlap.
 */
#include "FileWriteTally.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace BenchSupport::FileWriteTally {

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> counted{0};
// Written only while `counting` is false.
std::string watchedPrefix;

// Asks the kernel for the descriptor's path on each call, so no record of opened files is needed.
bool isWatched(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path);
    if (length <= 0) return false;
    return std::string_view(path, static_cast<std::size_t>(length)).starts_with(watchedPrefix);
}

} // namespace

// Called from the counting `write` below, which stands outside the namespace as the C library's does.
void note(int fd, long written)
{
    if (written <= 0 || !counting.load(std::memory_order_relaxed)) return;
    if (isWatched(fd)) counted += written;
}

void start(std::string folder)
{
    counting = false;
    // The slash keeps siblings out: `/tmp/a` does not match `/tmp/ab/x`.
    watchedPrefix = std::move(folder) + "/";
    counted = 0;
    counting = true;
}

std::int64_t stop()
{
    counting = false;
    return counted.load();
}

std::int64_t storageBytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") return value;
    }
    return -1;
}

} // namespace BenchSupport::FileWriteTally

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write next = [] {
        auto found = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
        if (found == nullptr) std::abort();
        return found;
    }();
    const ssize_t written = next(fd, buffer, count);
    // `fstat` and `readlink` in `note` may change errno; the caller must see the real call's
    // value.
    const int saved = errno;
    BenchSupport::FileWriteTally::note(fd, written);
    errno = saved;
    return written;
}

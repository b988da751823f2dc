#include "Kelvary/Platform/Processes/NamedPipe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace Kelvary::NamedPipe {

namespace {

Result<FileDescriptor, int> openPipe(const std::string& path, int access)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return fail(errno);
    FileDescriptor opened(descriptor);
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return fail(errno);
    // A regular file or device put in the FIFO's place would be read or written as if it were the log.
    if (!S_ISFIFO(info.st_mode)) return fail(EINVAL);
    return opened;
}

} // namespace

Result<void, int> create(const std::string& path, mode_t mode)
{
    if (::mkfifo(path.c_str(), mode) != 0) return fail(errno);
    // mkfifo applies the umask; the mode asked for is the one the FIFO must have.
    if (::chmod(path.c_str(), mode) != 0) {
        const int code = errno;
        ::unlink(path.c_str());
        return fail(code);
    }
    return {};
}

Result<FileDescriptor, int> openForReading(const std::string& path)
{
    return openPipe(path, O_RDONLY);
}

Result<FileDescriptor, int> openForWriting(const std::string& path)
{
    return openPipe(path, O_WRONLY);
}

} // namespace Kelvary::NamedPipe

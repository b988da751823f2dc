#include "Kelvary/Platform/Files/UserFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Kelvary::UserFile {

namespace {

FileError readError(const std::string& path, FileError::Kind kind, int code = 0)
{
    FileError error;
    error.operation = "讀取";
    error.path = path;
    error.kind = kind;
    error.code = code;
    return error;
}

FileError readError(const std::string& path, int code)
{
    switch (code) {
    case ENOENT: return readError(path, FileError::Kind::notFound, code);
    case EACCES:
    case EPERM: return readError(path, FileError::Kind::permissionDenied, code);
    default: return readError(path, FileError::Kind::failed, code);
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

Result<Bytes, FileError> read(const std::string& path, std::size_t maxBytes)
{
    // O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait. O_NOCTTY: a terminal named
    // here must not become the application's controlling terminal before it is refused.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return fail(readError(path, errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(readError(path, errno));
    if (!S_ISREG(info.st_mode)) return fail(readError(path, FileError::Kind::notRegularFile));
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes) {
        return fail(readError(path, FileError::Kind::tooLarge));
    }

    // One byte past the limit tells a file that grew beyond it from one that ends there.
    const std::size_t limit = maxBytes + 1;
    Bytes bytes(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, limit));
    std::size_t filled = 0;
    while (filled < limit) {
        if (filled == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2));
        const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(readError(path, errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) return fail(readError(path, FileError::Kind::tooLarge));
    bytes.resize(filled);
    return bytes;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace Kelvary::UserFile

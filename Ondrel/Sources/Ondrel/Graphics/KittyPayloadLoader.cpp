/*
 * Turns the payload of a graphics command into checked image data, or into an error text. The
 * transmission letter picks a medium: the bytes themselves, a file path, a temporary file path or
 * a shared-memory name, the last three subject to the configured policy. There is one entry for
 * base64 text and one for bytes already decoded, and both run into the same per-medium steps.
 * Whatever the medium, the bytes end in directFromDecoded, which inflates them, applies the byte
 * limit and checks them against the declared format. Sizes are judged from headers or declared
 * dimensions before pixels are decoded.
 */
#include "Ondrel/Graphics/KittyPayloadLoader.h"

#include "Ondrel/Graphics/KittyBase64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>

namespace Ondrel {

namespace {

constexpr const char* unsupportedMedium = "EINVAL: unsupported medium";
constexpr const char* unsupportedTransmission = "ENOTSUP: unsupported transmission";
constexpr const char* dimensionsTooLarge = "EINVAL: dimensions too large";
constexpr const char* badPayload = "EINVAL: bad payload";
constexpr const char* badPath = "EINVAL: bad path";
constexpr const char* badTempPath = "EINVAL: bad temp path";

// A resolved path longer than this is refused.
constexpr size_t maximumResolvedPathBytes = 1024;
constexpr size_t fileReadStep = 4096;
// Output space for one inflate call. The size limit is tested after each call, so at most this
// much is produced beyond it before the stream is refused.
constexpr size_t inflateStep = 65536;
constexpr const char* sharedMemoryDirectory = "/dev/shm";

constexpr std::array<uint8_t, 8> ihdrChunkStart = {0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};

// Sole owner of a descriptor, with -1 meaning none. Moving hands the descriptor over and leaves -1
// behind, so it is closed exactly once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        // Without this test a self-move would close the descriptor and then keep nothing.
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    void reset()
    {
        if (fd >= 0) {
            close(fd);
        }
        // Cleared after closing because the system may reuse the number, and a second close would
        // then hit an unrelated file.
        fd = -1;
    }

private:
    int fd;
};

// Runs its action on every way out of the scope, early returns included. Declare it after the
// variables the action refers to, so that they are still alive when it runs.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> action) : action(std::move(action)) {}
    ~ScopeExit() { action(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> action;
};

// Strict decoder: each sequence is rebuilt into its scalar value so that forms with the right bit
// pattern but a forbidden value can be refused too. Empty input is valid.
bool isValidUtf8(std::span<const uint8_t> bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lead = bytes[i];
        size_t length = 0;
        uint32_t scalar = 0;
        if (lead < 0x80) {
            ++i;
            // The lead bytes 0xC0 and 0xC1 are left out because they could only start an overlong
            // form of an ASCII character.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, scalar = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, scalar = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, scalar = lead & 0x07;
        } else {
            return false;
        }
        // Since i is below the size the subtraction cannot wrap, and a sequence cut off at the end
        // is refused before its bytes are read.
        if (bytes.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            scalar = (scalar << 6) | (bytes[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values beyond Unicode. E0 80 80 yields 0, below
        // 0x800; ED A0 80 yields 0xD800, a surrogate.
        if ((length == 3 && scalar < 0x800) || (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF))
            || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A zero byte is valid UTF-8 but would end the name early once it is passed to a system call as a
// C string, so it is refused separately.
bool isPlainText(std::span<const uint8_t> bytes)
{
    return std::find(bytes.begin(), bytes.end(), uint8_t{0}) == bytes.end() && isValidUtf8(bytes);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Device and inode together identify a file whatever name it was reached by.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file opened from a directory descriptor, with that directory kept open so that the very same
// name can be removed afterwards without resolving the path again.
struct OpenedRegularFile {
    FileDescriptor directory;
    FileDescriptor file;
    std::string leaf;
    // Taken from the open descriptor, not the name. It supplies the size for the range checks and
    // the identity compared before unlinking.
    struct stat status {};
};

// Opens `leaf` in `directory` read-only, non-blocking and without following a symbolic link, and only when it
// is a regular file: a FIFO or a device is never opened, so naming one has no side effect.
std::optional<OpenedRegularFile> openRegularFileAt(FileDescriptor directory, const std::string& leaf)
{
    struct stat before {};
    // The type is checked by name before opening, because opening a FIFO or a device can itself
    // have effects.
    if (fstatat(directory.get(), leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) {
        return std::nullopt;
    }
    // The name may change between the check and the open. O_NOFOLLOW refuses a link put there,
    // O_NONBLOCK avoids waiting on a FIFO, and O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    FileDescriptor file(openat(directory.get(), leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        return std::nullopt;
    }
    OpenedRegularFile opened{std::move(directory), std::move(file), leaf, {}};
    // Checked again on the descriptor: it must be a regular file and the same one seen before the
    // open, otherwise the name was swapped in between.
    if (fstat(opened.file.get(), &opened.status) != 0 || !S_ISREG(opened.status.st_mode)
        || !sameFile(opened.status, before)) {
        return std::nullopt;
    }
    return opened;
}

// Walks an absolute path one component at a time from the root, refusing a symbolic link at any component,
// so that the file opened is the one the path named when it was checked.
std::optional<OpenedRegularFile> openRegularFileWithoutSymlinks(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string> components;
    size_t start = 1;
    // Splits on slashes and ignores empty parts, so "/a//b/" gives "a" and "b". The bound includes
    // the size itself, where a trailing slash leaves one last empty part.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string component = path.substr(start, end - start);
        // Dot components are refused, not interpreted, so each step of the walk goes down by one
        // named entry.
        if (component == "." || component == "..") {
            return std::nullopt;
        }
        if (!component.empty()) {
            components.push_back(std::move(component));
        }
        start = end + 1;
    }
    if (components.empty()) {
        return std::nullopt;
    }
    // O_PATH is enough here, since the descriptor serves only as the starting point for openat,
    // fstatat and unlinkat.
    FileDescriptor directory(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The last component is left for openRegularFileAt. Each new directory is opened relative to
    // the old one before the assignment closes the old one, and a failed step leaves an invalid
    // descriptor that ends the loop.
    for (size_t i = 0; i + 1 < components.size() && directory.valid(); ++i) {
        directory = FileDescriptor(
            openat(directory.get(), components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!directory.valid()) {
        return std::nullopt;
    }
    return openRegularFileAt(std::move(directory), components.back());
}

// Removes the name only while it still refers to the file that was read.
void unlinkIfSameFile(const OpenedRegularFile& opened)
{
    struct stat now {};
    // The kept directory descriptor and the identity check mean that a file which has since taken
    // over the name is left alone.
    if (fstatat(opened.directory.get(), opened.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(now, opened.status)) {
        unlinkat(opened.directory.get(), opened.leaf.c_str(), 0);
    }
}

// Reads exactly `count` bytes at `offset`; fails on a read error or when the file ends first.
std::optional<std::vector<uint8_t>> readRange(int fd, int64_t offset, int64_t count, bool shortReadFails)
{
    std::vector<uint8_t> out;
    // `count` must not be negative, as the cast would turn it into a huge reservation.
    out.reserve(static_cast<size_t>(count));
    while (static_cast<int64_t>(out.size()) < count) {
        size_t step = static_cast<size_t>(std::min<int64_t>(count - static_cast<int64_t>(out.size()),
                                                            static_cast<int64_t>(fileReadStep)));
        size_t before = out.size();
        out.resize(before + step);
        // pread takes an explicit offset, so progress depends only on how many bytes `out` already
        // holds and a short read just continues from there.
        ssize_t got = pread(fd, out.data() + before, step, static_cast<off_t>(offset + static_cast<int64_t>(before)));
        if (got < 0 && errno == EINTR) {
            // An interrupted read delivered nothing, so the space added for it is taken back
            // before retrying.
            out.resize(before);
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        out.resize(before + static_cast<size_t>(got));
        if (got == 0) {
            // With shortReadFails unset, an early end of file is accepted and the bytes read so
            // far are returned.
            if (shortReadFails) {
                return std::nullopt;
            }
            break;
        }
    }
    return out;
}

// Tests width x height x bytesPerPixel against the byte limit by dividing, so that huge dimensions
// cannot overflow the product. With a limit of 100, 4 bytes per pixel and height 5, 100 / 4 / 5
// allows a width of up to 5, which is exactly 100 bytes.
bool encodedSizeRuleHolds(int64_t width, int64_t height, int64_t bytesPerPixel, int64_t dimensionLimit,
                          int64_t byteLimit)
{
    if (dimensionLimit < 1 || byteLimit < 1 || bytesPerPixel < 1) {
        return false;
    }
    if (width < 1 || height < 1 || width > dimensionLimit || height > dimensionLimit) {
        return false;
    }
    return width <= (byteLimit / bytesPerPixel) / height;
}

} // namespace

// `otherFormats` may be null; then only data with a PNG signature can be inspected or decoded.
KittyPayloadLoader::KittyPayloadLoader(KittyGraphicsConfiguration configuration,
                                       std::shared_ptr<const KittyImageDecoder> otherFormats)
    : configuration_(std::move(configuration)), otherFormats(std::move(otherFormats))
{
}

// Type identifiers that may pass the encoded-image gate. The match is exact, so a decoder
// reporting any other spelling has its image refused.
const std::vector<std::string>& KittyPayloadLoader::allowedRasterImageTypes()
{
    static const std::vector<std::string> types = {
        "public.png",  "public.jpeg", "com.compuserve.gif", "public.tiff",     "com.microsoft.bmp",
        "org.webmproject.webp", "public.heic", "public.heif", "public.avif", "public.jpeg-xl",
        "public.jpeg-2000", "com.microsoft.ico", "com.apple.icns",
    };
    return types;
}

// ---- Medium choice -------------------------------------------------------------------------------------------

KittyPayloadResult KittyPayloadLoader::loadKittyPayload(const KittyGraphicsControl& control, ByteView base64Payload) const
{
    // Each medium's policy is tested before its payload is decoded, so a medium that is switched
    // off costs no work and touches no file.
    const LocalMediaPolicy policy = configuration_.localMediaPolicy;
    switch (control.transmission) {
    case 'd':
        return decodeKittyPayloadDetailed(control, base64Payload);
    case 'f':
        if (!policy.contains(LocalMediaPolicy::regularFiles)) {
            return KittyPayloadResult::failure(unsupportedMedium);
        }
        return loadKittyFilePayload(control, base64Payload, false);
    case 't':
        // The temporary medium needs a configured trusted directory as well as the policy flag,
        // because the file it names is deleted after reading.
        if (!policy.contains(LocalMediaPolicy::temporaryFiles) || !configuration_.trustedTemporaryDirectory()) {
            return KittyPayloadResult::failure(unsupportedMedium);
        }
        return loadKittyFilePayload(control, base64Payload, true);
    case 's':
        if (!policy.contains(LocalMediaPolicy::sharedMemory)) {
            return KittyPayloadResult::failure(unsupportedMedium);
        }
        return loadKittySharedMemoryPayload(control, base64Payload);
    default:
        return KittyPayloadResult::failure(unsupportedTransmission);
    }
}

// Counterpart of loadKittyPayload for bytes already out of base64, such as a joined chunked
// transmission. It repeats the same policy and dimension checks, so a rule changed in one belongs
// in the other too.
KittyPayloadResult KittyPayloadLoader::loadKittyDecodedPayload(const KittyGraphicsControl& control, Bytes decoded) const
{
    const LocalMediaPolicy policy = configuration_.localMediaPolicy;
    switch (control.transmission) {
    case 'd':
        if (decoded.empty()) {
            return KittyPayloadResult::failure(badPayload);
        }
        if ((control.format == 24 || control.format == 32)
            && !rawSizeRuleHolds(control.width, control.height, control.format == 24 ? 3 : 4)) {
            return KittyPayloadResult::failure(dimensionsTooLarge);
        }
        // This applies to the bytes before inflation, so compressed data is held to the same limit
        // as its inflated form.
        if (static_cast<int64_t>(decoded.size()) > configuration_.maximumImageBytes()) {
            return KittyPayloadResult::failure(badPayload);
        }
        return directFromDecoded(control, std::move(decoded));
    case 'f':
        if (!policy.contains(LocalMediaPolicy::regularFiles)) {
            return KittyPayloadResult::failure(unsupportedMedium);
        }
        return fileFromDecodedPath(control, decoded, false);
    case 't':
        if (!policy.contains(LocalMediaPolicy::temporaryFiles) || !configuration_.trustedTemporaryDirectory()) {
            return KittyPayloadResult::failure(unsupportedMedium);
        }
        return fileFromDecodedPath(control, decoded, true);
    case 's':
        if (!policy.contains(LocalMediaPolicy::sharedMemory)) {
            return KittyPayloadResult::failure(unsupportedMedium);
        }
        return sharedMemoryFromDecodedName(control, decoded);
    default:
        return KittyPayloadResult::failure(unsupportedTransmission);
    }
}

std::optional<KittyPayloadLoader::Bytes> KittyPayloadLoader::decodeBase64(ByteView text) const
{
    // A negative configured maximum becomes 0; cast to size_t directly it would turn into an
    // enormous limit.
    int64_t limit = std::max<int64_t>(configuration_.maximumImageBytes(), 0);
    return decodeKittyBase64(text, static_cast<size_t>(limit));
}

// ---- Direct medium -------------------------------------------------------------------------------------------

KittyPayloadResult KittyPayloadLoader::decodeKittyPayloadDetailed(const KittyGraphicsControl& control,
                                                                  ByteView base64Payload) const
{
    // An empty payload is refused before the dimensions are looked at, so it reports a bad payload
    // even when the dimensions are wrong as well.
    if (base64Payload.empty()) {
        return KittyPayloadResult::failure(badPayload);
    }
    // Raw dimensions are judged before a single byte is decoded.
    if ((control.format == 24 || control.format == 32)
        && !rawSizeRuleHolds(control.width, control.height, control.format == 24 ? 3 : 4)) {
        return KittyPayloadResult::failure(dimensionsTooLarge);
    }
    std::optional<Bytes> decoded = decodeBase64(base64Payload);
    if (!decoded) {
        return KittyPayloadResult::failure(badPayload);
    }
    return directFromDecoded(control, std::move(*decoded));
}

// Common last stage of all media. Inflation comes first because the format checks compare exact
// pixel counts, and the limit is applied to the inflated bytes. A failure in any of these steps
// gives the same bad-payload error.
KittyPayloadResult KittyPayloadLoader::directFromDecoded(const KittyGraphicsControl& control, Bytes decoded) const
{
    std::optional<Bytes> data = decompressKittyData(std::move(decoded), control);
    if (!data || static_cast<int64_t>(data->size()) > configuration_.maximumImageBytes()) {
        return KittyPayloadResult::failure(badPayload);
    }
    std::optional<KittyGraphicsPayload> payload = decodeKittyPayloadData(control, std::move(*data));
    if (!payload) {
        return KittyPayloadResult::failure(badPayload);
    }
    return KittyPayloadResult::success(std::move(*payload));
}

// ---- File and temporary-file media ---------------------------------------------------------------------------

KittyPayloadResult KittyPayloadLoader::loadKittyFilePayload(const KittyGraphicsControl& control, ByteView base64Payload,
                                                            bool temporary) const
{
    // For this medium the base64 text carries a path, not image data.
    std::optional<Bytes> path = decodeBase64(base64Payload);
    if (!path) {
        return KittyPayloadResult::failure(badPayload);
    }
    return fileFromDecodedPath(control, *path, temporary);
}

// Vets the path in its resolved form, so that links and dot components cannot hide where it leads.
// Only then is the file opened.
KittyPayloadResult KittyPayloadLoader::fileFromDecodedPath(const KittyGraphicsControl& control, const Bytes& pathBytes,
                                                           bool temporary) const
{
    if (pathBytes.empty()) {
        return KittyPayloadResult::failure(badPayload);
    }
    if (!isPlainText(pathBytes)) {
        return KittyPayloadResult::failure(badPath);
    }
    std::optional<std::string> resolved = resolveKittyRealPath(std::string(pathBytes.begin(), pathBytes.end()));
    if (!resolved) {
        return KittyPayloadResult::failure(badPath);
    }
    // Keeps out kernel and device trees while leaving shared memory reachable: "/dev/null" is
    // refused, "/dev/shm/x" passes. The trailing slashes keep a sibling such as "/system" from
    // matching.
    if (startsWith(*resolved, "/proc/") || startsWith(*resolved, "/sys/")
        || (startsWith(*resolved, "/dev/") && !startsWith(*resolved, "/dev/shm/"))) {
        return KittyPayloadResult::failure(badPath);
    }
    // A temporary file must lie in the trusted directory and carry the protocol's marker somewhere
    // in its path. This guards deletion, since the file is unlinked once it has been opened.
    if (temporary
        && (!isKittyTrustedTemporaryPath(*resolved) || resolved->find("tty-graphics-protocol") == std::string::npos)) {
        return KittyPayloadResult::failure(badTempPath);
    }
    // The resolved path is passed on because the reader refuses symbolic links; the path as given
    // could fail on a harmless one.
    std::optional<Bytes> data = readKittyFileData(*resolved, control.dataOffset, control.dataSize, temporary);
    if (!data) {
        return KittyPayloadResult::failure(badPayload);
    }
    return directFromDecoded(control, std::move(*data));
}

std::optional<std::string> KittyPayloadLoader::resolveKittyRealPath(const std::string& path) const
{
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Given a null buffer, realpath allocates the result, which has to be freed after copying. It
    // fails when the path does not exist, so a missing file is reported as a bad path.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
        return std::nullopt;
    }
    std::string result(resolved);
    std::free(resolved);
    if (result.empty() || result.size() > maximumResolvedPathBytes) {
        return std::nullopt;
    }
    return result;
}

// The configured directory is resolved in the same way as the file path before the two are
// compared. Otherwise a temporary directory that is itself a link would never match a resolved
// path.
bool KittyPayloadLoader::isKittyTrustedTemporaryPath(const std::string& resolvedPath) const
{
    std::optional<std::string> directory = configuration_.trustedTemporaryDirectory();
    // Only an absolute local path names a directory location.
    if (!directory || directory->empty() || directory->front() != '/') {
        return false;
    }
    std::string standardized = std::filesystem::path(*directory).lexically_normal().string();
    std::optional<std::string> resolved = resolveKittyRealPath(standardized);
    if (!resolved) {
        return false;
    }
    struct stat status {};
    if (stat(resolved->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    // The slash makes the prefix end at a component: "/tmp/" matches "/tmp/a" but not "/tmpfoo/a".
    // A root directory already ends in one.
    if (resolved->back() != '/') {
        resolved->push_back('/');
    }
    return startsWith(resolvedPath, *resolved);
}

// Reads a range of the file, where a size of 0 means everything from `offset` on. Requests refused
// before the file is opened leave it in place even when deleteAfterRead is set.
std::optional<KittyPayloadLoader::Bytes> KittyPayloadLoader::readKittyFileData(const std::string& path, int64_t offset,
                                                                               int64_t size, bool deleteAfterRead) const
{
    if (offset < 0 || size < 0) {
        return std::nullopt;
    }
    std::optional<OpenedRegularFile> opened = openRegularFileWithoutSymlinks(path);
    if (!opened) {
        return std::nullopt;
    }
    // From here on the file was opened: a temporary file goes away whatever its content turns out to be.
    ScopeExit cleanup([&] {
        if (deleteAfterRead) {
            unlinkIfSameFile(*opened);
        }
        opened->file.reset();
    });
    const int64_t fileSize = opened->status.st_size;
    // The whole file has to fit the limit, even when a small range is asked for. Comparing with
    // fileSize - offset avoids overflow: in a 100-byte file at offset 40, a size of 60 passes and
    // 61 fails.
    if (fileSize > configuration_.maximumImageBytes() || offset > fileSize || (size != 0 && size > fileSize - offset)) {
        return std::nullopt;
    }
    if (offset != 0 && lseek(opened->file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return std::nullopt;
    }
    int64_t amount = std::min(size != 0 ? size : configuration_.maximumImageBytes(), fileSize - offset);
    // An empty file, or an offset equal to its size, succeeds with no bytes and is left for the
    // later checks to judge.
    if (amount < 1) {
        return Bytes{};
    }
    // A file that shrinks after its size was taken yields the shorter data here, not an error.
    return readRange(opened->file.get(), offset, amount, false);
}

// ---- Shared-memory medium ------------------------------------------------------------------------------------

KittyPayloadResult KittyPayloadLoader::loadKittySharedMemoryPayload(const KittyGraphicsControl& control,
                                                                    ByteView base64Payload) const
{
    // Here the base64 text carries the name of a shared-memory object.
    std::optional<Bytes> name = decodeBase64(base64Payload);
    if (!name) {
        return KittyPayloadResult::failure(badPayload);
    }
    return sharedMemoryFromDecodedName(control, *name);
}

KittyPayloadResult KittyPayloadLoader::sharedMemoryFromDecodedName(const KittyGraphicsControl& control,
                                                                   const Bytes& nameBytes) const
{
    if (nameBytes.empty() || !isPlainText(nameBytes)) {
        return KittyPayloadResult::failure(badPayload);
    }
    std::string name(nameBytes.begin(), nameBytes.end());
    if (!isPlausibleSharedMemoryName(name)) {
        return KittyPayloadResult::failure(badPayload);
    }
    // Raw formats have a size fixed by their dimensions. The size of encoded data is not known in
    // advance, so a missing value is acceptable for format 100 alone.
    std::optional<int64_t> expectedSize = kittyExpectedDataSize(control);
    if (!expectedSize && control.format != 100) {
        return KittyPayloadResult::failure(badPayload);
    }
    std::optional<Bytes> data = readKittySharedMemory(name, expectedSize, control.dataOffset, control.dataSize);
    if (!data) {
        return KittyPayloadResult::failure(badPayload);
    }
    return directFromDecoded(control, std::move(*data));
}

// Accepts one leading slash followed by 1 to 30 bytes without another slash. The rest is then a
// single entry name, so opening it relative to the directory cannot descend elsewhere.
bool KittyPayloadLoader::isPlausibleSharedMemoryName(std::string_view name)
{
    if (name.size() < 2 || name.size() > 31 || name.front() != '/') {
        return false;
    }
    if (name.find('/', 1) != std::string_view::npos) {
        return false;
    }
    return isPlainText(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
}

// Reads from the object and removes its name once it has been opened, whether or not the read
// succeeds. Requests refused earlier leave the object in place.
std::optional<KittyPayloadLoader::Bytes> KittyPayloadLoader::readKittySharedMemory(const std::string& name,
                                                                                   std::optional<int64_t> expectedSize,
                                                                                   int64_t offset, int64_t size) const
{
    if (offset < 0 || size < 0 || !isPlausibleSharedMemoryName(name)) {
        return std::nullopt;
    }
    // Shared-memory objects live in /dev/shm; opening the entry there ourselves lets us refuse anything that is
    // not a plain object (a FIFO placed there would block a blocking open forever).
    FileDescriptor directory(open(sharedMemoryDirectory, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) {
        return std::nullopt;
    }
    std::optional<OpenedRegularFile> opened = openRegularFileAt(std::move(directory), name.substr(1));
    if (!opened) {
        return std::nullopt;
    }
    // Declared after `opened`, so it runs while the directory descriptor needed for the unlink is
    // still open.
    ScopeExit cleanup([&] {
        unlinkIfSameFile(*opened);
        opened->file.reset();
    });
    const int64_t objectSize = opened->status.st_size;
    // The object may be larger than the expected size but not smaller.
    if (objectSize <= 0 || objectSize > configuration_.maximumImageBytes()
        || (expectedSize && objectSize < *expectedSize)) {
        return std::nullopt;
    }
    // An explicit size is cut to the end of the object. Without one, raw formats take the expected
    // size and encoded data takes everything. For 10 x 10 pixels in format 32 and offset 0, a
    // 4096-byte object is read up to 400.
    int64_t end = 0;
    if (size != 0) {
        // If offset + size would overflow, the end is certainly past the object, so it is set to
        // the object size directly.
        end = offset > std::numeric_limits<int64_t>::max() - size ? objectSize : std::min(offset + size, objectSize);
    } else if (!expectedSize) {
        end = objectSize;
    } else {
        if (offset > std::numeric_limits<int64_t>::max() - *expectedSize) {
            return std::nullopt;
        }
        end = offset + *expectedSize;
    }
    // Refuses an empty range, and a raw range that the offset pushes past the object: expecting
    // 400 bytes at offset 100 needs an object of at least 500.
    if (offset >= end || end > objectSize) {
        return std::nullopt;
    }
    // Read rather than map: the writer may shrink the object meanwhile, and a read of a shrunk object fails
    // where a mapping would take the whole process down.
    return readRange(opened->file.get(), offset, end - offset, true);
}

// ---- Compression ---------------------------------------------------------------------------------------------

std::optional<int64_t> KittyPayloadLoader::kittyExpectedDataSize(const KittyGraphicsControl& control) const
{
    // Formats other than 24 and 32 have no size that follows from the control's dimensions.
    if (control.format != 24 && control.format != 32) {
        return std::nullopt;
    }
    int64_t bytesPerPixel = control.format == 24 ? 3 : 4;
    if (!rawSizeRuleHolds(control.width, control.height, bytesPerPixel)) {
        return std::nullopt;
    }
    // The size rule has already bounded this product by the byte limit, so it cannot overflow.
    return control.width * control.height * bytesPerPixel;
}

// Passes uncompressed data through unchanged and accepts 'z' as the only compression.
std::optional<KittyPayloadLoader::Bytes> KittyPayloadLoader::decompressKittyData(Bytes data,
                                                                                 const KittyGraphicsControl& control) const
{
    if (!control.compression) {
        return data;
    }
    if (*control.compression != 'z') {
        return std::nullopt;
    }
    int64_t limit = std::max<int64_t>(configuration_.maximumImageBytes(), 0);
    // For raw pixels the output is also capped at the size the dimensions call for. A 2 x 2 image
    // in format 24 needs 12 bytes, so a stream that inflates to 13 is abandoned instead of being
    // expanded up to the general limit.
    if (std::optional<int64_t> expected = kittyExpectedDataSize(control)) {
        limit = std::min(limit, *expected);
    }
    if (limit <= 0) {
        return std::nullopt;
    }
    std::optional<Bytes> inflated = decompressZlib(data, limit);
    if (!inflated || static_cast<int64_t>(inflated->size()) > configuration_.maximumImageBytes()) {
        return std::nullopt;
    }
    return inflated;
}

// Checks the zlib wrapper by hand and inflates the raw deflate data inside it in steps, so that
// the limit holds while the output grows. It returns data only when the stream ends properly and
// its checksum matches.
std::optional<KittyPayloadLoader::Bytes> KittyPayloadLoader::decompressZlib(ByteView data, int64_t limit)
{
    // Two header bytes and four checksum bytes are the least a wrapper can have; this also keeps
    // the index arithmetic below from wrapping.
    if (data.size() < 6 || limit < 0) {
        return std::nullopt;
    }
    const uint8_t cmf = data[0];
    const uint8_t flg = data[1];
    // Requires the deflate method, a window of at most 32 KiB, a header divisible by 31 and no
    // preset dictionary. The common header 78 9C gives 0x789C = 30876 = 31 x 996.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        return std::nullopt;
    }
    const size_t trailerAt = data.size() - 4;
    // The Adler-32 checksum is stored with its most significant byte first.
    const uint32_t expectedAdler = (uint32_t{data[trailerAt]} << 24) | (uint32_t{data[trailerAt + 1]} << 16)
        | (uint32_t{data[trailerAt + 2]} << 8) | uint32_t{data[trailerAt + 3]};

    z_stream stream{};
    // Negative window bits select raw deflate, so zlib expects neither the header nor the
    // checksum, both of which are handled here.
    if (inflateInit2(&stream, -15) != Z_OK) {
        return std::nullopt;
    }
    // Registered only after initialisation succeeded, so each later return releases the inflate
    // state.
    ScopeExit end([&] { inflateEnd(&stream); });
    stream.next_in = const_cast<Bytef*>(data.data() + 2);
    stream.avail_in = static_cast<uInt>(trailerAt - 2);

    Bytes out;
    std::vector<uint8_t> step(inflateStep);
    uLong adler = adler32(0L, Z_NULL, 0);
    while (true) {
        stream.next_out = step.data();
        stream.avail_out = static_cast<uInt>(step.size());
        int status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible, so it is left to the test for empty
        // output below.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            return std::nullopt;
        }
        size_t produced = step.size() - stream.avail_out;
        if (produced > 0) {
            // `out` never exceeds the limit, so the difference is not negative and the comparison
            // cannot overflow. The step is refused whole, before it is appended.
            if (static_cast<int64_t>(produced) > limit - static_cast<int64_t>(out.size())) {
                return std::nullopt;
            }
            out.insert(out.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(produced));
            adler = adler32(adler, step.data(), static_cast<uInt>(produced));
        }
        if (status == Z_STREAM_END) {
            break;
        }
        // No output and no end of stream means the input ran out early. Without this exit a
        // truncated stream would loop forever.
        if (produced == 0) {
            return std::nullopt;
        }
    }
    // The running checksum covers the inflated bytes, so this catches damage that still decodes as
    // valid deflate data.
    if (static_cast<uint32_t>(adler) != expectedAdler) {
        return std::nullopt;
    }
    return out;
}

// ---- Formats -------------------------------------------------------------------------------------------------

bool KittyPayloadLoader::rawSizeRuleHolds(int64_t width, int64_t height, int64_t bytesPerPixel) const
{
    // Same division test as encodedSizeRuleHolds, with the configured limits. bytesPerPixel is
    // used as a divisor unchecked, so callers must pass a positive value; those here pass 3 or 4.
    const int64_t dimensionLimit = configuration_.maximumImageDimension();
    const int64_t byteLimit = configuration_.maximumImageBytes();
    if (width < 1 || height < 1 || width > dimensionLimit || height > dimensionLimit || byteLimit < 1) {
        return false;
    }
    return width <= (byteLimit / bytesPerPixel) / height;
}

// Requires raw data to match its dimensions exactly, neither short nor with bytes left over, and
// turns both raw formats into RGBA. Encoded data is checked but kept encoded.
std::optional<KittyGraphicsPayload> KittyPayloadLoader::decodeKittyPayloadData(const KittyGraphicsControl& control,
                                                                               Bytes rawData) const
{
    if (static_cast<int64_t>(rawData.size()) > configuration_.maximumImageBytes()) {
        return std::nullopt;
    }
    if (control.format == 24) {
        // The size rule comes first so that the products in this block cannot overflow.
        if (!rawSizeRuleHolds(control.width, control.height, 3)
            || static_cast<int64_t>(rawData.size()) != control.width * control.height * 3) {
            return std::nullopt;
        }
        Bytes rgba(static_cast<size_t>(control.width * control.height * 4));
        // Every three source bytes become four with an opaque alpha: two pixels go from 6 bytes to
        // 8, the second starting at source 3 and target 4.
        for (size_t source = 0, target = 0; source < rawData.size(); source += 3, target += 4) {
            rgba[target] = rawData[source];
            rgba[target + 1] = rawData[source + 1];
            rgba[target + 2] = rawData[source + 2];
            rgba[target + 3] = 255;
        }
        return KittyGraphicsPayload::rgba(std::move(rgba), control.width, control.height);
    }
    if (control.format == 32) {
        if (!rawSizeRuleHolds(control.width, control.height, 4)
            || static_cast<int64_t>(rawData.size()) != control.width * control.height * 4) {
            return std::nullopt;
        }
        // Already in the target layout, so the buffer is moved and the pixels are not copied.
        return KittyGraphicsPayload::rgba(std::move(rawData), control.width, control.height);
    }
    if (control.format == 100) {
        // The gate goes by content, so data without a PNG signature can also pass when the other
        // decoder reports an allowed type.
        if (!validateKittyPngDimensions(rawData)) {
            return std::nullopt;
        }
        return KittyGraphicsPayload::png(std::move(rawData));
    }
    return std::nullopt;
}

// Reads the size and sample depth straight from the leading bytes, without involving libpng. The
// 33 bytes are the 8-byte signature and the complete 25-byte IHDR chunk, which makes the fixed
// offsets below valid.
std::optional<KittyPNGHeader> KittyPayloadLoader::parseKittyPNGHeader(ByteView data)
{
    if (data.size() < 33 || !hasPngSignature(data)
        || !std::equal(ihdrChunkStart.begin(), ihdrChunkStart.end(), data.begin() + 8)) {
        return std::nullopt;
    }
    // Widened to 64 bits before shifting, so a set top bit gives a large positive size and not a
    // negative one. The bytes 00 00 01 2C give 300.
    auto bigEndian = [&](size_t at) {
        return (int64_t{data[at]} << 24) | (int64_t{data[at + 1]} << 16) | (int64_t{data[at + 2]} << 8)
            | int64_t{data[at + 3]};
    };
    const uint8_t depth = data[24];
    const uint8_t colourType = data[25];
    bool allowed = false;
    // PNG permits only certain bit depths for each colour type; any other pair marks the header as
    // invalid.
    switch (colourType) {
    case 0:
        allowed = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        break;
    case 3:
        allowed = depth == 1 || depth == 2 || depth == 4 || depth == 8;
        break;
    case 2:
    case 4:
    case 6:
        allowed = depth == 8 || depth == 16;
        break;
    default:
        allowed = false;
    }
    if (!allowed) {
        return std::nullopt;
    }
    // Counts four channels whatever the colour type, because the image is decoded to RGBA, and
    // rounds the depth up to whole bytes. Depths 1 and 8 give 4 bytes per pixel, 16 gives 8.
    return KittyPNGHeader{bigEndian(16), bigEndian(20), 4 * ((depth + 7) / 8)};
}

// Limits left out by the caller come from the configuration.
bool KittyPayloadLoader::validateKittyPNGHeader(ByteView data, std::optional<int64_t> maxDimension,
                                                std::optional<int64_t> maxPixelBytes) const
{
    std::optional<KittyPNGHeader> header = parseKittyPNGHeader(data);
    if (!header || header->bytesPerPixel < 1) {
        return false;
    }
    return encodedSizeRuleHolds(header->width, header->height, header->bytesPerPixel,
                                maxDimension.value_or(configuration_.maximumImageDimension()),
                                maxPixelBytes.value_or(configuration_.maximumImageBytes()));
}

// Estimates the cost of one decoded pixel as four channels of whole bytes: depth 10 gives 8, depth
// 64 gives 32. A missing depth counts as 8, and one outside 1 to 64 yields no estimate.
std::optional<int64_t> KittyPayloadLoader::estimatedDecodedBytesPerPixel(const KittyImageProperties& properties)
{
    const int64_t depth = properties.depth.value_or(8);
    const bool isFloat = properties.isFloatingPoint.value_or(false);
    if (depth < 1 || depth > 64) {
        return std::nullopt;
    }
    // Float samples of up to 24 bits are charged as four 32-bit channels, so a 16-bit float pixel
    // counts 16 bytes where the integer formula would give 8.
    if (isFloat && depth <= 24) {
        return 16;
    }
    return 4 * ((depth + 7) / 8);
}

std::optional<KittyImageProperties> KittyPayloadLoader::inspectImage(ByteView data) const
{
    // The signature alone decides, so damaged PNG data fails here and is not offered to the other
    // decoder. decodeImage chooses in the same way, which keeps inspection and decoding with one
    // decoder.
    if (hasPngSignature(data)) {
        return pngDecoder.inspect(data);
    }
    return otherFormats ? otherFormats->inspect(data) : std::nullopt;
}

std::optional<KittyDecodedImage> KittyPayloadLoader::decodeImage(ByteView data) const
{
    if (hasPngSignature(data)) {
        return pngDecoder.decodeFirstImage(data);
    }
    return otherFormats ? otherFormats->decodeFirstImage(data) : std::nullopt;
}

// Decides from the reported properties alone, before any pixels are decoded: the type has to be on
// the allowed list, both dimensions known and the estimated decoded size within the limits.
std::optional<KittyPixelSize> KittyPayloadLoader::validatedKittyImageDimensions(ByteView data,
                                                                               std::optional<int64_t> maxDimension,
                                                                               std::optional<int64_t> maxPixelBytes) const
{
    std::optional<KittyImageProperties> properties = inspectImage(data);
    if (!properties) {
        return std::nullopt;
    }
    const auto& types = allowedRasterImageTypes();
    if (std::find(types.begin(), types.end(), properties->typeIdentifier) == types.end()) {
        return std::nullopt;
    }
    if (!properties->pixelWidth || !properties->pixelHeight) {
        return std::nullopt;
    }
    std::optional<int64_t> bytesPerPixel = estimatedDecodedBytesPerPixel(*properties);
    if (!bytesPerPixel || *bytesPerPixel < 1) {
        return std::nullopt;
    }
    if (!encodedSizeRuleHolds(*properties->pixelWidth, *properties->pixelHeight, *bytesPerPixel,
                              maxDimension.value_or(configuration_.maximumImageDimension()),
                              maxPixelBytes.value_or(configuration_.maximumImageBytes()))) {
        return std::nullopt;
    }
    return KittyPixelSize{*properties->pixelWidth, *properties->pixelHeight};
}

// Single gate for encoded images. PNG data has to pass the header check made on its raw bytes
// before libpng is given it; all data then goes through the check of type and size.
std::optional<KittyPixelSize> KittyPayloadLoader::encodedImageGate(ByteView data) const
{
    if (hasPngSignature(data) && !validateKittyPNGHeader(data)) {
        return std::nullopt;
    }
    return validatedKittyImageDimensions(data);
}

bool KittyPayloadLoader::validateKittyPngDimensions(ByteView data) const
{
    return encodedImageGate(data).has_value();
}

std::optional<KittyPixelSize> KittyPayloadLoader::kittyPngPixelSize(ByteView data) const
{
    return encodedImageGate(data);
}

// Decodes whatever the gate admits, including formats from the other decoder. The gate runs first,
// so the pixel buffer is allocated only for dimensions within the limits.
std::optional<KittyDecodedImage> KittyPayloadLoader::decodePngToRgba(ByteView data) const
{
    std::optional<KittyPixelSize> size = encodedImageGate(data);
    if (!size) {
        return std::nullopt;
    }
    std::optional<KittyDecodedImage> decoded = decodeImage(data);
    // The decoder has to deliver the very size that was approved, with a full buffer. The gate
    // counted at least 4 bytes per pixel, so this product stays within the byte limit and cannot
    // overflow.
    if (!decoded || decoded->width != size->width || decoded->height != size->height
        || decoded->bytes.size() != static_cast<size_t>(size->width * size->height * 4)) {
        return std::nullopt;
    }
    return decoded;
}

} // namespace Ondrel

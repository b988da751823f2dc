/*
 * Trashes a path by claiming a free name with a new .trashinfo record and then renaming the item
 * into the sibling `files` folder under that same name. `moveToTrash` checks the path, has
 * `targetFor` pick the trash folder by comparing device numbers, and goes on to numbered names
 * until both the record and the item fit. Volume lookup goes through the `volumeOf_` callback, for
 * which `forUser` supplies `mountedVolume`. The folder helpers return errno values, which
 * `failure` turns into a `FileError`.
 */
#include "Kelvary/Platform/Files/Trash.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace Kelvary {

namespace {

constexpr const char* operation = "移到垃圾桶";
// Far more than any trash holds of one name; a bound, so that a trash full of such names cannot spin.
constexpr int maximumNameAttempts = 10'000;

// Expects no trailing slash: "/a/b" gives "/a", but "/a/b/" would give "/a/b". A path directly
// under the root, or one without a slash, gives "/", which is what ends the upward walks in
// `existingAncestor` and `mountedVolume`.
std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path without trailing slashes ("/" stays).
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The nearest folder at or above `path` that exists.
std::string existingAncestor(std::string path)
{
    // lstat counts a dangling link as existing, so the walk stops at the link itself.
    struct stat info {};
    while (path != "/" && ::lstat(path.c_str(), &info) != 0) path = parentOf(path);
    return path;
}

// A real folder of this user's (never a link), made with 0700 when missing; an existing one keeps its mode.
// 0, or the errno of the failure.
int ownFolder(const std::string& path, uid_t user)
{
    // mkdir comes first and EEXIST is accepted, so two processes making the folder at once both
    // succeed. EEXIST does not tell what kind of entry is there, hence the checks that follow.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    return info.st_uid == user ? 0 : EACCES;
}

// Every missing folder down to `path`, each made with 0700 (existing ones keep their modes); 0 or the errno.
int createFolders(const std::string& path)
{
    // For "/a/b" the prefixes are "/a" and then "/a/b": the search starts after the leading slash,
    // and the last round, where find gives npos, takes the whole path.
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        const std::string prefix = path.substr(0, position);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32] = {0};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int fd, const std::string& text)
{
    // write may take only part of the text or be interrupted by a signal, so each round continues
    // from the first unwritten byte.
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        written += std::size_t(wrote);
    }
    return true;
}

FileError failure(const std::string& path, int code)
{
    return FileError::fromErrno(operation, path, code);
}

} // namespace

Trash Trash::forUser()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return Trash(dataHome.toStdString(), &Trash::mountedVolume, ::getuid());
}

Trash::Trash(std::string dataHome, VolumeOf volumeOf, uid_t user)
    : dataHome_(withoutTrailingSlashes(std::move(dataHome))), volumeOf_(std::move(volumeOf)), user_(user)
{
}

// Climbs as long as the parent has the same device number. With a volume mounted on /mnt/usb, the
// path /mnt/usb/a/b climbs to /mnt/usb and stops there, since /mnt has another device.
std::optional<TrashVolume> Trash::mountedVolume(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    TrashVolume volume{static_cast<std::uint64_t>(info.st_dev), withoutTrailingSlashes(path)};
    while (volume.topDirectory != "/") {
        const std::string parent = parentOf(volume.topDirectory);
        struct stat above {};
        if (::stat(parent.c_str(), &above) != 0 || above.st_dev != info.st_dev) break;
        volume.topDirectory = parent;
    }
    return volume;
}

std::string Trash::escapedPath(const std::string& path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::string kept = "-_.!~*'()/";
    std::string escaped;
    // The byte is unsigned so that values from 0x80 up give digit indices 8 to 15 rather than
    // negative ones. A space, 0x20, becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
    for (const unsigned char byte : path) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                           kept.find(char(byte)) != std::string::npos;
        if (plain) {
            escaped += char(byte);
            continue;
        }
        escaped += '%';
        escaped += digits[byte >> 4];
        escaped += digits[byte & 15];
    }
    return escaped;
}

std::optional<std::string> Trash::volumeTrash(const TrashVolume& volume) const
{
    // The root becomes an empty prefix so that the names below start with a single slash, as in
    // "/.Trash".
    const std::string top = volume.topDirectory == "/" ? "" : volume.topDirectory;
    const std::string uid = std::to_string(user_);
    // The administrator's shared folder counts only as a real folder with the sticky bit, so that no user can
    // take another's trash away.
    struct stat shared {};
    const std::string sharedPath = top + "/.Trash";
    // A failed condition, including a per-user folder that belongs to someone else, falls through
    // to the `.Trash-` folder instead of ending the search.
    if (::lstat(sharedPath.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0 &&
        ownFolder(sharedPath + "/" + uid, user_) == 0) {
        return sharedPath + "/" + uid;
    }
    const std::string own = top + "/.Trash-" + uid;
    if (ownFolder(own, user_) == 0) return own;
    return std::nullopt;
}

Result<Trash::Target, FileError> Trash::targetFor(const std::string& path) const
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(failure(path, errno));
    const auto volume = volumeOf_(path);
    if (!volume) return fail(failure(path, EIO));
    const std::string homeTrash = dataHome_ + "/Trash";
    // The home trash may not exist yet, so its device is taken from its nearest existing ancestor.
    // A data home that is empty or not absolute rules the home trash out.
    const auto homeVolume =
        dataHome_.empty() || dataHome_.front() != '/' ? std::nullopt : volumeOf_(existingAncestor(homeTrash));
    if (homeVolume && homeVolume->device == volume->device) {
        // Folders are made only once the devices match, so trashing an item on another volume
        // leaves no empty home trash behind.
        if (const int error = createFolders(homeTrash); error != 0) return fail(failure(homeTrash, error));
        return Target{homeTrash, {}};
    }
    if (auto folder = volumeTrash(*volume)) return Target{*folder, volume->topDirectory};
    // A move across volumes would be a copy: refused rather than done behind the user's back.
    return fail(failure(path, EXDEV));
}

Result<std::string, FileError> Trash::moveToTrash(const std::string& given) const
{
    const std::string path = withoutTrailingSlashes(given);
    // Trailing slashes are already gone here, so "//" is refused as the root too.
    if (path.empty() || path.front() != '/' || path == "/") return fail(failure(given, EINVAL));
    auto target = targetFor(path);
    if (!target) return fail(target.error());
    const std::string files = target->folder + "/files";
    const std::string info = target->folder + "/info";
    // A link or another user's folder in place of `files` or `info` stops the move before a record
    // is written.
    if (const int error = ownFolder(files, user_); error != 0) return fail(failure(files, error));
    if (const int error = ownFolder(info, user_); error != 0) return fail(failure(info, error));

    std::string original = path;
    // With `relativeTo` "/mnt/usb", "/mnt/usb/a/b" is recorded as "a/b"; the + 1 skips the slash.
    // For the root only the leading slash is dropped, and for the home trash the path stays
    // absolute.
    if (!target->relativeTo.empty() && target->relativeTo != "/") original = path.substr(target->relativeTo.size() + 1);
    else if (!target->relativeTo.empty()) original = path.substr(1);
    const std::string record =
        "[Trash Info]\nPath=" + escapedPath(original) + "\nDeletionDate=" + deletionDate() + "\n";

    const std::string base = nameOf(path);
    for (int attempt = 1; attempt <= maximumNameAttempts; ++attempt) {
        // Repeated names count from 2: "a.txt", "a.txt.2", "a.txt.3".
        const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const std::string infoPath = info + "/" + name + ".trashinfo";
        // The info file claims the name: a second trashing of the same name at once takes the next one.
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return fail(failure(infoPath, errno));
        const bool written = writeAll(fd, record) && ::fsync(fd) == 0;
        // Saved before close and unlink, which may overwrite errno.
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlink(infoPath.c_str());
            return fail(failure(infoPath, writeError));
        }
        const std::string destination = files + "/" + name;
        // An item can sit in `files` without a record, so the claimed name may still be taken
        // there. RENAME_NOREPLACE then fails with EEXIST instead of overwriting that item, and the
        // claim is withdrawn before the next name is tried.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return destination;
        const int moveError = errno;
        ::unlink(infoPath.c_str());
        if (moveError == EEXIST) continue;
        return fail(failure(path, moveError));
    }
    return fail(failure(path, EEXIST));
}

} // namespace Kelvary

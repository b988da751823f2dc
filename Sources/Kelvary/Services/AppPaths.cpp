/*
 * Works out where the application keeps its files, claims that folder for one process, and creates
 * and clears the SSH connection logs in it. Paths are built by joining names onto a root that is
 * computed once per process. claimRoot prepares the folder and then keeps a guard in a static
 * until releaseRoot drops it. Clearing stale logs in the default folder depends on that guard
 * being held.
 */
#include "Kelvary/Services/AppPaths.h"

#include "Kelvary/Models/UnicodeText.h"
#include "Kelvary/Platform/SingleInstanceGuard.h"
#include "Kelvary/Platform/UUID.h"

#include <QStandardPaths>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#ifndef CORVANE_APPLICATION_SUPPORT_DIRECTORY
#define CORVANE_APPLICATION_SUPPORT_DIRECTORY ""
#endif

namespace Kelvary::AppPaths {

namespace {

FileError fileError(const char* operation, const std::string& path, int code)
{
    FileError error;
    error.operation = operation;
    error.path = path;
    error.code = code;
    // EACCES and EPERM both become permissionDenied; an errno without a case, such as EIO, becomes
    // failed and can still be told apart by its code.
    switch (code) {
    case ENOENT: error.kind = FileError::Kind::notFound; break;
    case EACCES:
    case EPERM: error.kind = FileError::Kind::permissionDenied; break;
    default: error.kind = FileError::Kind::failed; break;
    }
    return error;
}

std::optional<std::string> configuredFolderName()
{
    const std::string value = CORVANE_APPLICATION_SUPPORT_DIRECTORY;
    if (value.empty()) return std::nullopt;
    return value;
}

std::string homeDirectory()
{
    // Read from the user database, not from $HOME, so it still gives an answer when the
    // environment has none.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share); from the passwd entry when Qt finds no home.
std::string userDataFolder()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Only an absolute path is accepted, since a relative one would change with the working
    // directory.
    if (!location.isEmpty() && location.startsWith(QLatin1Char('/'))) return location.toStdString();
    return homeDirectory() + "/.local/share";
}

std::string join(const std::string& folder, std::string_view name)
{
    if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

bool hasLogFileName(std::string_view name)
{
    if (name.substr(0, sshConnectionLogPrefix.size()) != sshConnectionLogPrefix) return false;
    // The last dot decides: the prefix followed by "a.log" passes, the prefix followed by
    // "a.log.txt" does not.
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "log";
}

std::mutex& claimMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Callers hold claimMutex while they use the returned reference, because the pointer itself is
// replaced and reset.
std::unique_ptr<SingleInstanceGuard>& rootGuard()
{
    static std::unique_ptr<SingleInstanceGuard> guard;
    return guard;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

} // namespace

std::string folderName(const std::optional<std::string>& configured)
{
    if (!configured) return std::string(defaultFolderName);
    // A configured name that trims to nothing counts as unset; joined as it is, it would make the
    // user's data folder itself the root.
    std::string name = trimmed(*configured);
    if (name.empty()) return std::string(defaultFolderName);
    return name;
}

const std::string& rootDirectory()
{
    // Computed on the first call and then kept, so a later change of the environment cannot move
    // the root while files in it are in use.
    static const std::string root = join(userDataFolder(), folderName(configuredFolderName()));
    return root;
}

std::string pathInRoot(std::string_view name)
{
    return join(rootDirectory(), name);
}

Result<void, FileError> prepare()
{
    if (auto created = PrivateFile::createDirectory(rootDirectory()); !created) return created;
    // A file that could not be created is noticed by ssh, which names the failure itself.
    for (auto name : {knownHostsFileName, importedKnownHostsFileName}) {
        const std::string path = pathInRoot(name);
        // Files that exist are skipped, so host keys already recorded survive repeated calls.
        if (!PrivateFile::exists(path)) (void)PrivateFile::write(path, {}, PrivateFile::Existing::keep);
    }
    return {};
}

std::string RootClaimError::description() const
{
    // Checked first, because after a failed preparation the guard was never tried and nothing is
    // known about a holder.
    if (preparationFailure) return preparationFailure->description();
    if (!holderProcessID) return "無法取得資料夾「" + path + "」的使用權，可能有另一個 Corvane 正在使用它。";
    return "另一個 Corvane（程序 " + std::to_string(*holderProcessID) + "）正在使用資料夾「" + path
         + "」。請先結束它，再開啟這一個。";
}

Result<void, RootClaimError> claimRoot()
{
    std::lock_guard lock(claimMutex());
    if (auto prepared = prepare(); !prepared) return fail(RootClaimError{prepared.error(), std::nullopt, rootDirectory()});
    auto& guard = rootGuard();
    // A repeated claim in the process that already holds the root succeeds without a second guard.
    if (guard && guard->isHeld()) return {};
    guard = std::make_unique<SingleInstanceGuard>(QString::fromStdString(rootDirectory()));
    if (guard->tryAcquire()) return {};
    RootClaimError error{std::nullopt, std::nullopt, rootDirectory()};
    // The holder is asked for before the reset below, since the answer comes from this guard; it
    // may stay unknown.
    if (auto holder = guard->holderProcessID()) error.holderProcessID = *holder;
    guard.reset();
    return fail(error);
}

bool holdsRoot()
{
    std::lock_guard lock(claimMutex());
    return rootGuard() && rootGuard()->isHeld();
}

void releaseRoot()
{
    std::lock_guard lock(claimMutex());
    rootGuard().reset();
}

Result<std::string, FileError> createSSHConnectionLog()
{
    if (auto prepared = prepare(); !prepared) return fail(prepared.error());
    const std::string folder = pathInRoot(authenticationLogsFolderName);
    if (auto created = PrivateFile::createDirectory(folder); !created) return fail(created.error());
    // The prefix and the .log ending are what hasLogFileName looks for, so a log left behind can
    // be found by the stale cleanup.
    const std::string path =
        join(folder, std::string(sshConnectionLogPrefix) + UUID::random().uuidString() + ".log");
    if (auto written = PrivateFile::write(path, {}, PrivateFile::Existing::keep); !written)
        return fail(written.error());
    return path;
}

void removeSSHConnectionLog(const std::optional<std::string>& path)
{
    if (!path) return;
    (void)PrivateFile::remove(*path);
}

Result<int, FileError> removeStaleSSHConnectionLogs(const std::optional<std::string>& folder)
{
    // Without the claim, logs in the default folder may belong to another running instance, so the
    // cleanup is refused. A folder passed in by the caller skips this check.
    if (!folder && !holdsRoot()) {
        FileError refused;
        refused.kind = FileError::Kind::permissionDenied;
        refused.operation = "清理";
        refused.path = pathInRoot(authenticationLogsFolderName);
        return fail(refused);
    }
    const std::string path = folder.value_or(pathInRoot(authenticationLogsFolderName));
    // The folder is not followed through a symbolic link: only this application's own logs are removed.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        // A missing path, one that is not a folder, or a symbolic link counts as nothing to
        // remove, not as a failure.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return 0;
        return fail(fileError("列出", path, errno));
    }
    // On success the stream owns the descriptor and closedir closes it; until then it still serves
    // fstatat and unlinkat below. On failure it stays with this function, which closes it by hand.
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(descriptor));
    if (!directory) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(descriptor);
        return fail(fileError("列出", path, code));
    }

    int removed = 0;
    while (true) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so it is cleared before each call to tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(fileError("列出", path, errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.' || !hasLogFileName(name)) continue;

        const std::string entryPath = join(path, name);
        struct stat info {};
        // Looked up relative to the open folder, so replacing the folder at that path meanwhile
        // does not redirect the removal.
        if (::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(fileError("讀取屬性", entryPath, errno));
        // A folder, socket or device is passed over even when its name matches. For a symbolic
        // link the link itself is removed, not its target.
        if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
        // A failure ends the run and its error takes the place of the count, though logs removed
        // before it stay removed.
        if (::unlinkat(descriptor, entry->d_name, 0) != 0) return fail(fileError("移除", entryPath, errno));
        ++removed;
    }
    return removed;
}

// Like the path functions after it, this only builds a name; prepare creates the root but not the
// subfolder used here.
std::string commandSnippetsFile()
{
    return join(pathInRoot("Command Snippets"), "snippets.json");
}

std::string sftpBookmarksFile()
{
    return join(pathInRoot("SFTP Bookmarks"), "bookmarks.json");
}

std::string syncDeviceIdentityFile()
{
    return join(pathInRoot(syncFolderName), "device-id");
}

std::string syncDiagnosticsFile()
{
    return join(pathInRoot("Sync Diagnostics"), "events.json");
}

} // namespace Kelvary::AppPaths

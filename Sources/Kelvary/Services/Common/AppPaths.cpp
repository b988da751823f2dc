/*
 * Works out where the application keeps its files and guards the root folder against a second
 * running instance. All paths hang off `rootDirectory`, which is fixed at its first use.
 * `claimRoot` prepares the folder and then takes a process-wide guard, which `holdsRoot` and
 * `releaseRoot` consult under the same mutex. The default clean-up of old ssh logs depends on that
 * claim, so `claimRoot` has to succeed first.
 */
#include "Kelvary/Services/Common/AppPaths.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Files/FolderEntries.h"
#include "Kelvary/Platform/Application/SingleInstanceGuard.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Platform/Processes/UserAccount.h"

#include <QStandardPaths>
#include <QString>

#include <memory>
#include <mutex>

#ifndef CORVANE_APPLICATION_SUPPORT_DIRECTORY
#define CORVANE_APPLICATION_SUPPORT_DIRECTORY ""
#endif

namespace Kelvary::AppPaths {

namespace {

std::optional<std::string> configuredFolderName()
{
    const std::string value = CORVANE_APPLICATION_SUPPORT_DIRECTORY;
    if (value.empty()) return std::nullopt;
    return value;
}

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share); from the passwd entry when Qt finds no home.
std::string userDataFolder()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!location.isEmpty() && location.startsWith(QLatin1Char('/'))) return location.toStdString();
    return UserAccount::homeDirectory() + "/.local/share";
}

// Avoids a doubled slash: "/a/" and "/a" joined with "b" both give "/a/b".
std::string join(const std::string& folder, std::string_view name)
{
    if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

// Accepts the prefix at the start and "log" after the last dot, with case significant; a name
// ending in ".log.old" is refused. `createSSHConnectionLog` must keep to this pattern, or its
// files would never be cleaned up.
bool hasLogFileName(std::string_view name)
{
    if (name.substr(0, sshConnectionLogPrefix.size()) != sshConnectionLogPrefix) return false;
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "log";
}

std::mutex& claimMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Reach the guard only with `claimMutex` held; the reference itself gives no protection.
std::unique_ptr<SingleInstanceGuard>& rootGuard()
{
    static std::unique_ptr<SingleInstanceGuard> guard;
    return guard;
}

} // namespace

// A name made only of white space counts as not configured.
std::string folderName(const std::optional<std::string>& configured)
{
    if (!configured) return std::string(defaultFolderName);
    std::string name = trimmed(*configured);
    if (name.empty()) return std::string(defaultFolderName);
    return name;
}

const std::string& rootDirectory()
{
    // Computed once, so a later change of the environment does not move the folder while the
    // process runs.
    static const std::string root = join(userDataFolder(), folderName(configuredFolderName()));
    return root;
}

std::string pathInRoot(std::string_view name)
{
    return join(rootDirectory(), name);
}

// Can be called repeatedly: files that exist are kept. Only a failure to create the folder is
// reported.
Result<void, FileError> prepare()
{
    if (auto created = PrivateFile::createDirectory(rootDirectory()); !created) return created;
    // A file that could not be created is noticed by ssh, which names the failure itself.
    for (auto name : {knownHostsFileName, importedKnownHostsFileName}) {
        const std::string path = pathInRoot(name);
        if (!PrivateFile::exists(path)) (void)PrivateFile::write(path, {}, PrivateFile::Existing::keep);
    }
    return {};
}

// A preparation failure comes first, because the claim was not even tried then; the process number
// appears only when the holder could be determined.
std::string RootClaimError::description() const
{
    if (preparationFailure) return preparationFailure->description();
    if (!holderProcessID) return "無法取得資料夾「" + path + "」的使用權，可能有另一個 Corvane 正在使用它。";
    return "另一個 Corvane（程序 " + std::to_string(*holderProcessID) + "）正在使用資料夾「" + path
         + "」。請先結束它，再開啟這一個。";
}

Result<void, RootClaimError> claimRoot()
{
    std::lock_guard lock(claimMutex());
    // Runs even when the claim is already held, so a folder or known-hosts file deleted meanwhile
    // is made again.
    if (auto prepared = prepare(); !prepared) return fail(RootClaimError{prepared.error(), std::nullopt, rootDirectory()});
    auto& guard = rootGuard();
    // A repeated claim by this process succeeds without a new guard; one that no longer holds is
    // replaced below.
    if (guard && guard->isHeld()) return {};
    guard = std::make_unique<SingleInstanceGuard>(QString::fromStdString(rootDirectory()));
    if (guard->tryAcquire()) return {};
    RootClaimError error{std::nullopt, std::nullopt, rootDirectory()};
    // Asked before the reset, which destroys the guard that knows the answer.
    if (auto holder = guard->holderProcessID()) error.holderProcessID = *holder;
    guard.reset();
    return fail(error);
}

// Takes `claimMutex`, which is not recursive, so code already holding it, such as `claimRoot`,
// must not call this.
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
    // The random UUID gives every connection a log of its own.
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

// Without `folder` it works on the shared log folder and needs the claim, since another instance
// could still be using logs there. A folder passed in is cleaned without that check.
Result<int, FileError> removeStaleSSHConnectionLogs(const std::optional<std::string>& folder)
{
    if (!folder && !holdsRoot()) {
        FileError refused;
        refused.kind = FileError::Kind::permissionDenied;
        refused.operation = "清理";
        refused.path = pathInRoot(authenticationLogsFolderName);
        return fail(refused);
    }
    const std::string path = folder.value_or(pathInRoot(authenticationLogsFolderName));
    // The folder is not followed through a symbolic link: only this application's own logs are removed.
    return FolderEntries::removeMatching(path, [](const FolderEntry& entry) {
        // Name and kind must both fit, so a directory with a matching name stays.
        if (!hasLogFileName(entry.name)) return false;
        return entry.kind == FolderEntryKind::regularFile || entry.kind == FolderEntryKind::fifo
            || entry.kind == FolderEntryKind::symbolicLink;
    });
}

// Only forms the path; `prepare` creates the root but not this subfolder, and the same holds for
// the paths below.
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

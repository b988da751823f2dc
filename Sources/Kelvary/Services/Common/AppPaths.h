#pragma once

// Where the application keeps its files: the application-support root (the user's data folder joined with
// the configured folder name), its preparation, the fixed locations several stores share, and the
// per-connection ssh log files under "Authentication Logs". A namespace of operations; apart from the root,
// computed once per process, it holds no state.

#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvary::AppPaths {

inline constexpr std::string_view defaultFolderName = "Kelvary";
inline constexpr std::string_view knownHostsFileName = "known_hosts";
inline constexpr std::string_view importedKnownHostsFileName = "known_hosts-imported";
inline constexpr std::string_view knownHostsImportFileName = "known-hosts-import.json";
inline constexpr std::string_view hostsFileName = "hosts.json";
inline constexpr std::string_view legacyHostsBackupFileName = "hosts-v0.1-backup.json";
inline constexpr std::string_view preHierarchyHostsBackupFileName = "hosts-v0.6-pre-hierarchy-backup.json";
inline constexpr std::string_view connectionRecencyFileName = "host-connection-recency.json";
inline constexpr std::string_view importBackupsFolderName = "Import Backups";
inline constexpr std::string_view syncBackupsFolderName = "Sync Backups";
inline constexpr std::string_view secretVaultFolderName = "Secret Vault";
inline constexpr std::string_view authenticationLogsFolderName = "Authentication Logs";
inline constexpr std::string_view connectionAuditLogFileName = "connection-audit-log.json";
inline constexpr std::string_view sftpEditsFolderName = "SFTP Edits";
inline constexpr std::string_view syncFolderName = "Sync";
inline constexpr std::string_view sshConnectionLogPrefix = "ssh-connection-";

// The folder name the configured value asks for: trimmed of white space and line breaks, "Kelvary" when it is
// absent or blank.
std::string folderName(const std::optional<std::string>& configured);

// The root folder, fixed on first use for the life of the process; creates nothing.
const std::string& rootDirectory();
// The root joined with a file or folder name.
std::string pathInRoot(std::string_view name);

// Creates the root (0700, also when it existed with other permissions) and the two empty known-hosts files
// when they are missing; existing known-hosts files are left as they are.
Result<void, FileError> prepare();

// Why this process may not use the root: it could not be prepared, or another instance of the application
// holds it.
struct RootClaimError {
    std::optional<FileError> preparationFailure;
    std::optional<std::int64_t> holderProcessID;
    std::string path;

    std::string description() const;
};

// Prepares the root and claims it for this process, which then holds it until `releaseRoot()` or its end.
// Claiming again while holding it succeeds at once. Only one running instance may own a root: a second one
// would rewrite the first one's inventory and remove the logs its live connections are writing into.
Result<void, RootClaimError> claimRoot();
bool holdsRoot();
void releaseRoot();

// A new, empty, private log file "Authentication Logs/ssh-connection-<UUID>.log".
Result<std::string, FileError> createSSHConnectionLog();
// Removes the file or FIFO at the path; an absent path, or a failure, does nothing.
void removeSSHConnectionLog(const std::optional<std::string>& path);
// Removes leftover per-connection logs (regular files, FIFOs and symbolic links named like one) and returns
// how many went. A missing folder, or something that is not a folder, counts as none. The root's own folder
// is cleaned only while this process holds the root (`claimRoot()`): the logs may belong to a running
// instance otherwise.
Result<int, FileError> removeStaleSSHConnectionLogs(const std::optional<std::string>& folder = std::nullopt);

std::string commandSnippetsFile();
std::string sftpBookmarksFile();
std::string syncDeviceIdentityFile();
std::string syncDiagnosticsFile();

} // namespace Kelvary::AppPaths

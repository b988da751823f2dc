/*
 * Exports the inventory and merges imported host data into it. An import is merged into a separate
 * document first, then the present inventory is backed up, and only after that does the store take
 * the merged lists and persist them. A failure before that point leaves the lists as they were; a
 * failed persist() puts back the lists and the selection.
 */
#include "Kelvary/Services/Hosts/HostStore.h"

#include "Kelvary/Models/Transfer/HostTransferService.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Common/AppPaths.h"

#include <sys/stat.h>

namespace Kelvary {

namespace {

constexpr std::string_view importBackupPrefix = "hosts-before-import-";

// Follows symbolic links, so a link to a directory counts. Any stat failure counts as no
// directory, and the attempt to create it then reports the real error.
bool isDirectory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

Result<Bytes, HostStoreError> HostStore::exportTransferData() const
{
    auto data = HostTransferService::exportData(groups_, hosts_);
    if (!data.ok()) return fail(data.error());
    return std::move(data.value());
}

// Writes the groups and hosts held in memory at the time of the call, so it has to run before an
// import replaces them. Returns the path of the new file.
Result<std::string, HostStoreError> HostStore::createImportBackup()
{
    const std::string folder = AppPaths::pathInRoot(AppPaths::importBackupsFolderName);
    // A folder that exists keeps the permissions it has; a new one is private.
    if (!isDirectory(folder)) {
        if (auto created = PrivateFile::createDirectory(folder); !created) return fail(created.error());
    }
    const std::string path =
        folder + "/" + std::string(importBackupPrefix) + DateCodec::localFileStamp(Date::now()) + ".json";
    InventoryDocument document{InventoryDocument::currentSchemaVersion, groups_, hosts_};
    const auto text = Json::pretty(encodeJSON(document));
    if (!text) return fail(inventoryEncodingError(path));
    // Two backups within one millisecond share a name; the later one replaces the earlier.
    if (auto written = PrivateFile::write(path, byteView(*text)); !written) return fail(written.error());
    return path;
}

Result<HostImportApplicationResult, HostStoreError> HostStore::applyImport(const HostImportPayload& payload,
                                                                           HostImportDuplicatePolicy duplicatePolicy)
{
    PublicationBatch batch(*this);
    InventoryDocument current{InventoryDocument::currentSchemaVersion, groups_, hosts_};
    auto merged = HostTransferService::merge(current, payload, duplicatePolicy);
    if (!merged.ok()) return fail(merged.error());
    HostImportMergeResult& result = merged.value();
    // Groups alone are enough: 0 hosts and 2 new groups go on, 0 and 0 stop here, before any
    // backup is made.
    if (result.importedHostCount <= 0 && result.addedGroupCount <= 0) return fail(HostTransferError::noImportableHosts);
    // An inventory that could not be read is never replaced, so there is nothing to back up either.
    if (auto writable = ensureWritable(); !writable) return fail(writable.error());

    const std::vector<HostProfile> previousHosts = hosts_;
    const std::vector<HostGroup> previousGroups = groups_;
    const std::optional<UUID> previousSelection = selectedHostID_;
    // Without a backup there is no import. If persist() fails later, the backup file stays on
    // disk.
    auto backup = createImportBackup();
    if (!backup.ok()) return fail(backup.error());

    // Copied rather than moved, because the whole merge result, document included, is returned to
    // the caller.
    setHosts(result.document.hosts);
    setGroups(result.document.groups);
    sanitizeReferences();
    sortInventory();
    if (auto written = persist(); !written) {
        setHosts(previousHosts);
        setGroups(previousGroups);
        setSelectedHostID(previousSelection);
        return fail(written.error());
    }
    setLastNotice("已匯入 " + std::to_string(result.importedHostCount) + " 台主機與 "
                  + std::to_string(result.addedGroupCount) + " 個群組。匯入前資料已備份。");
    // The result is moved out last, after the notice has read its counts.
    return HostImportApplicationResult{std::move(result), std::move(backup.value())};
}

} // namespace Kelvary

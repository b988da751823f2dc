#include "Kelvary/Services/Hosts/HostStore.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Threads/WorkerAwaiter.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Sync/Hosts/CloudInventoryRestoreValidator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataMergedInventoryValidator.h"

#include <QPointer>

#include <unordered_set>

namespace Kelvary {

namespace {

constexpr std::string_view syncRestoreBackupPrefix = "hosts-before-cloud-restore-";

std::string displayName(const HostProfile& host)
{
    const std::string name = trimmed(host.name);
    return name.empty() ? host.hostname : name;
}

} // namespace

Result<std::string, HostStoreError> HostStore::createSyncRestoreBackup()
{
    const std::string folder = AppPaths::pathInRoot(AppPaths::syncBackupsFolderName);
    // Made private again before every backup, also when it exists and was loosened by hand.
    if (auto created = PrivateFile::createDirectory(folder); !created) return fail(created.error());
    const std::string path =
        folder + "/" + std::string(syncRestoreBackupPrefix) + DateCodec::localFileStamp(Date::now()) + ".json";
    // While hosts.json is the file this store last wrote and the inventory has not been assigned since, it holds
    // these very bytes: the backup is that file under a second name, which the next save of hosts.json (a new
    // file renamed over it) leaves as it is.
    if (writtenInventory_ && writtenAssignments_ == inventoryAssignments_
        && PrivateFile::linkUnchanged(writtenInventoryPath_, path, *writtenInventory_, writtenInventoryDigest_)) {
        return path;
    }
    InventoryDocument document{InventoryDocument::currentSchemaVersion, groups_, hosts_};
    const auto text = Json::pretty(encodeJSON(document));
    if (!text) return fail(inventoryEncodingError(path));
    if (auto written = PrivateFile::write(path, byteView(*text)); !written) return fail(written.error());
    return path;
}

Result<std::string, HostStoreError> HostStore::restoreEmptyInventoryFromCloud(const InventoryDocument& document)
{
    PublicationBatch batch(*this);
    // An inventory that could not be read, or was only partly understood, is never replaced.
    if (auto writable = ensureWritable(); !writable) return fail(writable.error());
    if (!groups_.empty() || !hosts_.empty())
        return fail(MetadataSyncFailure(CloudInventoryRestoreError::localInventoryNotEmpty));
    if (auto valid = CloudInventoryRestoreValidator::validate(document); !valid) return fail(valid.error());
    auto backup = createSyncRestoreBackup();
    if (!backup.ok()) return fail(backup.error());

    const std::vector<HostGroup> previousGroups = groups_;
    const std::vector<HostProfile> previousHosts = hosts_;
    const std::optional<UUID> previousSelection = selectedHostID_;
    setGroups(document.groups);
    setHosts(document.hosts);
    sortInventory();
    if (auto written = persist(); !written) {
        setGroups(previousGroups);
        setHosts(previousHosts);
        setSelectedHostID(previousSelection);
        return fail(written.error());
    }
    setLastNotice("已從端對端加密同步還原 " + std::to_string(hosts_.size()) + " 台主機與 "
                  + std::to_string(groups_.size()) + " 個群組；還原前資料已備份。");
    return std::move(backup.value());
}

QCoro::Task<Result<std::string, HostStoreError>> HostStore::applyVerifiedCloudMerge(InventoryDocument document,
                                                                                   bool notifyOnSuccess)
{
    std::vector<HostProfile> removed;
    std::string backupPath;
    {
        PublicationBatch batch(*this);
        if (auto writable = ensureWritable(); !writable) co_return fail(writable.error());
        if (auto valid = MetadataMergedInventoryValidator::validate(document); !valid) co_return fail(valid.error());
        auto backup = createSyncRestoreBackup();
        if (!backup.ok()) co_return fail(backup.error());
        backupPath = std::move(backup.value());

        const std::vector<HostGroup> previousGroups = groups_;
        const std::vector<HostProfile> previousHosts = hosts_;
        const std::optional<UUID> previousSelection = selectedHostID_;
        std::unordered_set<UUID> kept;
        for (const auto& host : document.hosts) kept.insert(host.id);
        for (const auto& host : hosts_) {
            if (!kept.contains(host.id)) removed.push_back(host);
        }
        setGroups(std::move(document.groups));
        setHosts(std::move(document.hosts));
        sortInventory();
        if (selectedHostID_ && !kept.contains(*selectedHostID_)) setSelectedHostID(std::nullopt);
        if (auto written = persist(); !written) {
            setGroups(previousGroups);
            setHosts(previousHosts);
            setSelectedHostID(previousSelection);
            co_return fail(written.error());
        }
    }

    // The merge stands from here on; the keyring may take a while (an unlock prompt), so the removals run on
    // its worker while the GUI thread keeps turning. A removal that changed the vault is announced by the
    // password store itself.
    QPointer<HostStore> self(this);
    HostPasswordStoring* passwords = &passwords_;
    std::vector<std::string> warnings;
    for (const auto& host : removed) {
        const UUID id = host.id;
        OnSerialWorker<Result<bool, std::string>> removing(keychainWorker(),
                                                          [passwords, id] { return passwords->deletePassword(id); });
        Result<bool, std::string> outcome = co_await removing;
        if (!self) co_return backupPath;
        if (!outcome.ok())
            warnings.push_back("已同步刪除主機 " + displayName(host) + "，但其舊密碼無法自動從系統金鑰圈移除："
                               + outcome.error());
    }

    std::vector<std::string> lines;
    if (notifyOnSuccess) {
        lines.push_back("已從端對端加密同步套用雲端變更；套用前資料已備份。");
    } else if (!warnings.empty() && lastNotice_) {
        lines.push_back(*lastNotice_);
    }
    if (!notifyOnSuccess && warnings.empty()) co_return backupPath;
    lines.insert(lines.end(), warnings.begin(), warnings.end());
    std::string notice;
    for (const auto& line : lines) notice += (notice.empty() ? "" : "\n") + line;
    setLastNotice(std::move(notice));
    co_return backupPath;
}

} // namespace Kelvary

#pragma once

// The one owner of the saved hosts and the host group tree. It reads hosts.json once at start (turning older
// forms of the file into the current one after a one-time backup), keeps hosts and groups in a fixed sorted
// order, rewrites the whole file after every change that alters its bytes, and keeps the connection-recency
// index beside it. Lives on the GUI thread; every operation runs synchronously, file work included. A change that cannot be
// written is taken back, so memory and file never drift apart. Each change signal fires once at the end of
// an operation, and only when its value really changed.

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Models/Hosts/HostConnectionRecencyIndex.h"
#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Transfer/HostImportMergeResult.h"
#include "Kelvary/Models/Transfer/HostImportPayload.h"
#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Credentials/HostPasswordStoring.h"
#include "Kelvary/Services/Hosts/HostStoreError.h"

#include <QCoroTask>
#include <QObject>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <cstdint>
#include <vector>

namespace Kelvary {

class HostStore : public QObject {
    Q_OBJECT

public:
    // Prepares and claims the application-support root and loads the inventory; never fails: a problem ends up
    // in `lastError()`, and an inventory that could not be read is never written over.
    explicit HostStore(HostPasswordStoring& passwords, QObject* parent = nullptr);
    ~HostStore() override;

    const std::vector<HostProfile>& hosts() const { return hosts_; }
    const std::vector<HostGroup>& groups() const { return groups_; }
    // Grows by one whenever the hosts or the groups change: equal counts mean the same inventory.
    std::uint64_t inventoryChangeCount() const { return inventoryChangeCount_; }
    const HostConnectionRecencyIndex& connectionRecency() const { return connectionRecency_; }
    const std::optional<UUID>& selectedHostID() const { return selectedHostID_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::optional<std::string>& lastNotice() const { return lastNotice_; }
    // The library writes its own failures (a move by drag that could not be prepared or saved) here too, for
    // the main window's alert; the library's card selection is the store's selected host.
    void setLastError(std::optional<std::string> error);
    void setSelectedHostID(std::optional<UUID> id);
    // The main window's notice alert was dismissed.
    void clearLastNotice();
    const std::string& connectionRecencyFilePath() const { return connectionRecencyFilePath_; }
    // Why changes are not written, while the inventory on disk must not be replaced.
    const std::optional<std::string>& writeRefusal() const { return writeRefusal_; }

    // Validates and stores one host; a non-empty password is saved for it too (the host needs a login name).
    Result<void, HostStoreError> save(const HostProfile& profile, const SecretBytes* password = nullptr);
    // Removes the host with the profile's identifier, then its recency entry and its saved password.
    Result<void, HostStoreError> deleteHost(const HostProfile& profile);

    // The group tree.
    Result<HostGroup, HostStoreError> createGroup(const std::string& name, const std::optional<UUID>& parentID);
    Result<void, HostStoreError> updateGroup(const HostGroup& group, const std::string& name,
                                             const std::optional<UUID>& parentID);
    // Direct members (hosts and child groups) move up to the deleted group's parent.
    Result<void, HostStoreError> deleteGroup(const HostGroup& group);
    // True when the host changed group, false when it was already there.
    Result<bool, HostStoreError> moveHost(const UUID& hostID, const std::optional<UUID>& groupID);
    // A platform is recorded once and never replaced.
    Result<void, HostStoreError> recordDetectedPlatform(HostPlatform platform, const UUID& hostID);

    std::optional<HostProfile> profile(const std::optional<UUID>& id) const;
    std::optional<HostGroup> group(const std::optional<UUID>& id) const;
    // Names from the top-level ancestor down to the group, joined by " / "; empty for an unknown group.
    std::string groupPath(const UUID& groupID) const;
    // Children of a group (none: the top-level groups), by name.
    std::vector<HostGroup> childGroups(const std::optional<UUID>& parentID) const;
    std::unordered_set<UUID> descendantGroupIDs(const UUID& groupID, bool includingSelf) const;
    int hostCount(const UUID& groupID, bool includingDescendants) const;
    // The top-level ancestor first, the group itself last.
    std::vector<HostGroup> groupAncestry(const UUID& groupID) const;
    // Rows of a group picker, every group followed by its subtree; the excluded group's subtree is left out.
    std::vector<HostGroupChoice> groupChoices(const std::optional<UUID>& excludingSubtreeOf) const;

    // Host data transfer. The export file's bytes, of the inventory as it stands; nothing changes.
    Result<Bytes, HostStoreError> exportTransferData() const;
    // Merges a decoded import file into the inventory after a backup of it under "Import Backups"; a merge that
    // adds no host and no group is refused and writes nothing. A failed save puts hosts, groups and selection
    // back; the backup stays.
    Result<HostImportApplicationResult, HostStoreError> applyImport(const HostImportPayload& payload,
                                                                    HostImportDuplicatePolicy duplicatePolicy);

    // Cloud sync. Puts an inventory decrypted from the cloud onto a computer without hosts and groups, after a
    // backup under "Sync Backups"; a failed save puts groups, hosts and selection back. The backup's path.
    Result<std::string, HostStoreError> restoreEmptyInventoryFromCloud(const InventoryDocument& document);
    // Replaces the inventory with a verified merge, after the same backup, and then removes the saved passwords
    // of the hosts it dropped, on the keyring's worker: a refused or failed removal adds a warning to the
    // notice and the merge stands. Run and awaited on the GUI thread; the backup's path.
    QCoro::Task<Result<std::string, HostStoreError>> applyVerifiedCloudMerge(InventoryDocument document,
                                                                            bool notifyOnSuccess);

    // Connection recency: a successful login to a saved host, and reconciliation with the audit records.
    Result<void, HostStoreError> recordSuccessfulConnection(const UUID& hostID, Date date);
    Result<void, HostStoreError> mergeConnectionRecency(const std::vector<ConnectionAuditRecord>& records);

signals:
    void hostsChanged();
    void groupsChanged();
    void connectionRecencyChanged();
    void selectedHostIDChanged();
    void lastErrorChanged();
    void lastNoticeChanged();

private:
    // The inventory's store-wide steps, shared with the whole-inventory operations (import, restore, merge).
    Result<void, HostStoreError> load();
    void sanitizeReferences();
    void sortInventory();
    Result<void, HostStoreError> persist();
    Result<void, HostStoreError> backupLegacyInventoryIfNeeded();
    Result<void, HostStoreError> backupPreHierarchyInventoryIfNeeded();
    Result<void, HostStoreError> backUpOnce(std::string_view backupName);
    Result<void, HostStoreError> ensureWritable() const;
    static FileError inventoryEncodingError(const std::string& path);
    // The inventory as it stands, copied to a new timestamped file; its path.
    Result<std::string, HostStoreError> createImportBackup();
    Result<std::string, HostStoreError> createSyncRestoreBackup();
    // Path of every group, as `groupPath` gives it, from one walk over the tree.
    std::unordered_map<UUID, std::string> groupPathsByID() const;
    void refuseWrites(std::string description);

    Result<void, HostStoreError> validateParent(const std::optional<UUID>& parentID,
                                                const std::optional<UUID>& groupID) const;
    Result<std::string, HostStoreError> validatedGroupName(const std::string& name, const std::optional<UUID>& parentID,
                                                           const std::optional<UUID>& excluding) const;
    std::unordered_set<UUID> groupIDs() const;
    std::unordered_set<UUID> hostIDs() const;

    Result<void, HostStoreError> loadConnectionRecency();
    void removeConnectionRecency(const UUID& hostID);
    Result<void, HostStoreError> persistConnectionRecency(const HostConnectionRecencyIndex& index);

    // Holds back the change signals of one operation; when the outermost batch ends, each property whose
    // value differs from the one the batch began with is published once, groups before hosts.
    class PublicationBatch {
    public:
        explicit PublicationBatch(HostStore& store);
        ~PublicationBatch();
        PublicationBatch(const PublicationBatch&) = delete;
        PublicationBatch& operator=(const PublicationBatch&) = delete;

    private:
        HostStore& store_;
    };

    // The published values as a batch found them, each taken at its first assignment within the batch.
    struct ValuesBeforeBatch {
        std::optional<std::vector<HostGroup>> groups;
        std::optional<std::vector<HostProfile>> hosts;
        std::optional<HostConnectionRecencyIndex> connectionRecency;
        std::optional<std::optional<UUID>> selectedHostID;
        std::optional<std::optional<std::string>> lastError;
        std::optional<std::optional<std::string>> lastNotice;
    };

    template <typename T>
    void assign(T& field, std::optional<T>& before, T value, void (HostStore::*changed)());
    void publishBatch();

    void setHosts(std::vector<HostProfile> hosts);
    void setGroups(std::vector<HostGroup> groups);
    void setConnectionRecency(HostConnectionRecencyIndex index);
    void setLastNotice(std::optional<std::string> notice);

    HostPasswordStoring& passwords_;
    std::vector<HostProfile> hosts_;
    std::vector<HostGroup> groups_;
    std::uint64_t inventoryChangeCount_ = 0;
    // Every assignment of hosts or groups, equal or not; and the count and identity of hosts.json when it was
    // last written: while neither moved, the file holds exactly what a backup of the inventory would.
    std::uint64_t inventoryAssignments_ = 0;
    std::uint64_t writtenAssignments_ = 0;
    std::optional<PrivateFile::Identity> writtenInventory_;
    std::string writtenInventoryDigest_;
    std::string writtenInventoryPath_;
    HostConnectionRecencyIndex connectionRecency_;
    std::optional<UUID> selectedHostID_;
    std::optional<std::string> lastError_;
    std::optional<std::string> lastNotice_;
    std::string connectionRecencyFilePath_;
    std::optional<std::string> writeRefusal_;
    int batchDepth_ = 0;
    ValuesBeforeBatch beforeBatch_;
};

} // namespace Kelvary

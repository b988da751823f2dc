#pragma once

// The store behind the remote half of the SFTP window: its one SFTP connection (an SFTPClient over one ssh
// child), the key-exchange protection shown in the header, the listing of one remote folder, the file
// operations on it, and the strictly serial transfer queue with its rows and the overwrite question.
// Connecting, listings and file operations run on the connection's own serial worker, in the order they were
// asked for; its transfers on a second one and its edit checks on a third, all over the one client, which
// answers each thread's requests between the others' (so a listing asked for during a long transfer comes
// back within a few round trips). Work of one connection never waits behind another's; a result is applied
// on the GUI thread only while the connection epoch (`generation`) and, for listings, the listing request it
// started under are still current, so a late answer of an earlier connection or folder never shows.
//
// A connection that a transfer's failure has cost its footing ends as a failed one that keeps its place (the
// host, the login and the folder), so that a reconnect opens that folder again, and its failed uploads and
// downloads, and those it had queued, can be retried from their rows once the same connection is back. The
// uploads an earlier run of the application left unfinished (its staging records) stand in the queue as
// rows that need attention until the user dismisses them.
// GUI thread only; the signals fire when what they name has changed.

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/SFTP/SFTPConnectionSnapshot.h"
#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditRevision.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditSnapshot.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditWork.h"
#include "Kelvary/Models/SFTP/Browser/SFTPListSort.h"
#include "Kelvary/Models/SFTP/Browser/SFTPOverwriteRequest.h"
#include "Kelvary/Models/SFTP/Browser/SFTPTransferItem.h"
#include "Kelvary/Models/SFTP/SFTPUploadStagingRecord.h"
#include "Kelvary/Models/SFTP/SFTPUptimeClock.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserListing.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditConnection.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Services/SSH/SSHNegotiatedProtection.h"

class QTimer;

namespace Kelvary {

class LocalFileBrowserStore;
class SerialWorker;
class SFTPBrowserEditWorks;
class SFTPCancellation;
class SFTPClient;
class SFTPTransferCancellation;
class SFTPUploadStagingStore;
class UserDefaults;

class SFTPRemoteBrowserStore : public QObject {
    Q_OBJECT

public:
    enum class State { disconnected, connecting, connected, failed };

    // Where a connection was when a transfer's failure ended it: what a reconnect returns to.
    struct LostConnection {
        HostProfile host;
        std::string username;
        std::string path;
        friend bool operator==(const LostConnection&, const LostConnection&) = default;
    };

    // Present while the connection is being ended; nothing new starts meanwhile.
    struct EndingStatus {
        std::string fileName;
        std::vector<SFTPExternalEditStore::EndIssue> issues;
        bool checking = true;
        friend bool operator==(const EndingStatus&, const EndingStatus&) = default;
    };

    // Opens the connection (ssh child and handshake) for a host and login name; blocks, called on the pool.
    using Connector = std::function<Result<std::unique_ptr<SFTPClient>, SFTPError>(
        const HostProfile& host, const std::string& username, SFTPCancellation* cancellation)>;
    using Listing = SFTPBrowserListing<RemoteBrowserListingTraits>;
    // The host trust digest an edit work is bound to.
    using EditingTrust = std::function<Result<std::string, SFTPEditFailure>(const SFTPConnectionTarget& target)>;
    // Removes the edit caches of an ending that are safe to remove, leaving out the excluded works; answers
    // what it could not clean.
    using EndingCleaner = std::function<QCoro::Task<std::vector<SFTPExternalEditStore::EndIssue>>(
        SFTPExternalEditStore::Ending ending, std::shared_ptr<SFTPEditConnection> connection, std::set<UUID> excluded,
        std::shared_ptr<SFTPTransferCancellation> cancellation, std::function<void(const std::string&)> progress)>;

    struct Options {
        // Null: none (its works are then this edit store's, when one is given).
        SFTPBrowserEditWorks* editWorks = nullptr;
        // Null: files can be neither opened nor edited, and an ending has no edit works to settle.
        SFTPExternalEditStore* editStore = nullptr;
        // Empty: the digest of the application's known-hosts files.
        EditingTrust editingTrust;
        // Empty: the edit store's own clean-up when one is given; without either an ending removes no edit
        // cache and every copy stays with its work record.
        EndingCleaner cleanEnding;
        // Null: the order is neither read nor kept.
        UserDefaults* sortPreferences = nullptr;
        // Empty: SFTPClient::connect with the application's own environment.
        Connector connector;
        // Where uploads record their staging folders, which the next connection to the host removes when an
        // upload left them behind. Null: nothing is recorded or removed. It must outlive the store.
        SFTPUploadStagingStore* uploadStaging = nullptr;
        int protectionPollMilliseconds = 250;
        // What the transfer rows are timed on: the monotonic uptime and the wall-clock date.
        SFTPUptimeClock uptime = systemUptimeClock();
        std::function<Date()> date = &Date::now;
    };

    // At most this many finished rows stay in `transferItems`.
    static constexpr std::size_t maximumFinishedTransfers = 200;
    // Progress of one transfer reaches its row at most this often (besides the first, zero, final reports).
    static constexpr double progressPostInterval = 0.2;
    static constexpr const char* uploadDirectoryMismatchMessage = "請先開啟要上傳的遠端目錄，再加入傳輸。";
    // The state text of an upload an earlier run left unfinished.
    static constexpr const char* interruptedUploadMessage = "上次執行時中斷，這個上傳沒有完成。";

    static constexpr const char* bookmarkChangedMessage = "目前連線或工作狀態已變更，請稍後重新開啟書籤。";
    static constexpr std::size_t maximumBookmarkPathBytes = 16384;

    explicit SFTPRemoteBrowserStore(Options options, QObject* parent = nullptr);
    // The application's store: no edit store yet, the standard preferences.
    explicit SFTPRemoteBrowserStore(QObject* parent = nullptr);
    // Closes the ssh child of an open connection.
    ~SFTPRemoteBrowserStore() override;

    // The text shown for a failed connect, listing or transfer: advice for the two failures a user can act
    // on (no SFTP subsystem, an untrusted host key), else the error's own description.
    static std::string friendlyMessage(const SFTPError& error);
    // The platform's parent of a remote path; "/" for the root and for a path directly below it.
    static std::string parentPath(std::string_view path);

    State state() const { return state_; }
    const std::optional<HostProfile>& connectedHost() const { return connectedHost_; }
    const std::string& connectedUsername() const { return connectedUsername_; }
    const SSHNegotiatedProtection& negotiatedProtection() const { return negotiatedProtection_; }
    const std::string& homePath() const { return homePath_; }
    const std::string& currentPath() const { return currentPath_; }
    const std::vector<SFTPDirectoryEntry>& entries() const { return listing_.entries(); }
    const std::vector<SFTPDirectoryEntry>& sortedEntries() const { return listing_.sortedEntries(); }
    const std::vector<SFTPDirectoryEntry>& visibleEntries() const { return listing_.visibleEntries(); }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);
    const std::vector<SFTPTransferItem>& transferItems() const { return transferItems_; }
    bool isFileOperationInProgress() const { return runningFileOperations_ > 0; }
    const std::optional<EndingStatus>& endingStatus() const { return endingStatus_; }
    // The identity of the current connection epoch; every drag payload and background result carries it.
    const UUID& generation() const { return generation_; }
    // What the edit store records with a work: the connection epoch.
    UUID editingGeneration() const { return generation_; }
    bool editingInventoryValid() const { return editingInventoryValid_; }
    // The connection identity edit works may be bound to; absent without a usable, still listed connection.
    std::optional<SFTPConnectionTarget> editingTarget() const;
    // How the edit store reaches this store. It outlives the store only as an inert handle.
    std::shared_ptr<SFTPEditConnection> editConnection() const;
    const std::optional<std::vector<HostProfile>>& latestEditingInventory() const { return latestEditingInventory_; }
    // Replaced whenever a local copy is being prepared, so that the queue shows it.
    const UUID& preparationRevealToken() const { return preparationRevealToken_; }
    // The store of external-edit works given at construction, or null.
    SFTPExternalEditStore* editStore() const { return editStore_; }
    // The clock the transfer rows' samples are taken on, so that their figures are drawn against it.
    const SFTPUptimeClock& uptimeClock() const { return uptime_; }

    // Opening remote files of the current folder as local copies; exactly one completion is given. An edit
    // copy becomes an edit work, a preview copy a file in a private temporary folder.
    void prepareFile(const SFTPDirectoryEntry& entry,
                     std::function<void(Result<SFTPEditWork, SFTPError>)> editCompletion,
                     std::function<void(Result<std::filesystem::path, SFTPError>)> previewCompletion);
    std::optional<SFTPEditWork> existingEdit(const SFTPDirectoryEntry& entry) const;
    bool revealPreparingCopy(const SFTPDirectoryEntry& entry);
    void resumeEdit(const UUID& work);
    // The remote side of external editing, queued like every other transfer.
    void enqueueEdit(const UUID& work, const SFTPEditSnapshot& snapshot, const std::string& path,
                     const SFTPEditRevision& baseline);
    void enqueueEditCheck(const UUID& work, const std::string& path);
    void cancelEditTransfers(const UUID& work);
    // The host list has changed: a connection whose host is gone or changed loses editing until it reconnects.
    void validateEditingInventory(const std::vector<HostProfile>& hosts);

    // Ending the connection without losing edits: the edit copies are checked first; what cannot be settled
    // waits for `preserveAndEnd()` or `cancelEnding()`. `completion` runs after the disconnect.
    void requestEnd(std::function<void()> completion);
    void preserveAndEnd();
    void cancelEnding();
    // Ends the current connection, then connects to the host unless its settings changed meanwhile.
    void requestSwitch(const HostProfile& host, const std::string& username);
    static constexpr const char* busyIssueName = "SFTP 工作";
    static constexpr const char* busyIssueReason = "仍有傳輸、目錄讀取或檔案操作未完成";
    static constexpr const char* recordIssueName = "編輯工作";
    static constexpr const char* recordIssueReason = "無法保存恢復紀錄，請檢查磁碟空間與權限後再試；現有檔案未刪除";
    static constexpr const char* cleanupUnfinishedMessage =
        "部分快取清理未完成，尚存檔案與工作紀錄已保留，可在編輯工作中重試。";
    static constexpr const char* hostChangedMessage = "主機連線設定已變更，請重新選擇。";

    bool showHiddenFiles() const { return listing_.showHiddenFiles(); }
    void setShowHiddenFiles(bool show);
    const std::string& searchQuery() const { return listing_.searchQuery(); }
    void setSearchQuery(std::string query);
    const SFTPListSort& sorting() const { return listing_.sorting(); }
    // Kept under "sftp.list.sort.remote".
    void setSorting(const SFTPListSort& sorting);
    const Listing::Selection& selectedNames() const { return listing_.selection(); }
    void setSelectedNames(Listing::Selection selection);
    void toggleSelection(const SFTPDirectoryEntry& entry, bool extending);
    void selectAllVisible();
    std::vector<SFTPDirectoryEntry> selectedEntries() const { return listing_.selectedEntries(); }
    SFTPRemoteDragPayload dragPayload(const SFTPDirectoryEntry& entry) const;

    bool hasActiveTransfers() const;
    bool canRequestSwitchWhileBusy() const { return !endingStatus_.has_value(); }
    // For opening a host here: busy while an ending, a transfer, a file operation or the overwrite question
    // is open; a connect or a listing alone is not busy.
    SFTPConnectionSnapshot openingSnapshot() const;
    // The question whether a held-back batch may replace existing items; absent when none is open.
    const std::optional<SFTPOverwriteRequest>& overwriteRequest() const { return overwriteRequest_; }

    // Starts a new connection epoch and returns at once; ignored while the connection is being ended.
    void connect(const HostProfile& host, const std::string& username);
    // Ends the connection and forgets any place a lost one left.
    void disconnect();
    // The place of the connection a transfer's failure ended, until it is reconnected or forgotten.
    const std::optional<LostConnection>& lostConnection() const { return lostConnection_; }
    // Connects to the lost connection's host as its login again and opens its folder (the home folder when
    // that folder cannot be listed any more). A reconnect that fails keeps the place for another try.
    void reconnect();
    void forgetLostConnection();

    // Navigation; each lists a folder in the background.
    void open(const SFTPDirectoryEntry& entry);
    void goToParent();
    void goToPathComponent(const std::string& path);
    void reload();
    // Connected with a valid editing inventory and nothing under way: no ending, file operation, active
    // transfer, overwrite question or held overwrite batch.
    bool canUseDirectoryBookmarks() const;
    void navigateToBookmark(const std::string& path, const UUID& hostID, const std::string& hostname,
                           std::int64_t port, const std::string& username);

    // File operations in `currentPath`; failures land in `errorMessage`.
    void createDirectory(std::string_view name);
    void rename(const SFTPDirectoryEntry& entry, std::string_view newName);
    // A symbolic link is refused: the server would change the mode of its target.
    void setPermissions(std::uint32_t mode, const SFTPDirectoryEntry& entry);
    void deleteSelected();

    // Copies between the panes: every item becomes one work of the serial transfer queue. A batch in which
    // some items would replace existing ones waits behind `overwriteRequest`. Drops answer whether they were
    // accepted; the other requests are ignored when the store cannot serve them. `completion` runs after each
    // download of the batch has ended, whatever the outcome, while its connection is still current.
    bool download(const std::vector<SFTPRemoteDragPayload>& payloads, const std::filesystem::path& to,
                  std::function<void()> completion);
    void download(const std::vector<SFTPDirectoryEntry>& entries, const std::filesystem::path& to,
                  std::function<void()> completion);
    bool upload(const std::vector<SFTPLocalDragPayload>& payloads, const LocalFileBrowserStore& from);
    // Into `to`, which must be the current folder (absent: the current folder).
    void upload(const std::vector<std::filesystem::path>& localURLs, const std::optional<std::string>& to = std::nullopt);
    // Queues the held batch, replacing only the items the question named.
    void confirmOverwrite();
    void cancelOverwrite();

    // The queue's rows: a waiting one is cancelled at once, the running one once its worker stops (unless it
    // is already committing its result).
    void cancelTransfer(const UUID& id);
    void cancelAllTransfers();
    // Also dismisses the interrupted uploads of an earlier run.
    void clearCompletedTransfers();
    // An upload or download that failed (or needs attention only for the staging folder it may have left),
    // or that a lost connection cancelled before it ran, can be queued again while the connection it was
    // asked on is open; its row is replaced by the new one.
    bool canRetryTransfer(const UUID& id) const;
    void retryTransfer(const UUID& id);
    // A row that stands for an upload an earlier run left unfinished; dismissing it forgets it for good.
    bool isInterruptedTransfer(const UUID& id) const { return interruptedUploads_.contains(id); }
    void dismissInterruptedTransfer(const UUID& id);

signals:
    void stateChanged();
    // Host, login name or home folder.
    void connectionChanged();
    void protectionChanged();
    // The folder, the lists, the filters or the order.
    void listingChanged();
    void selectionChanged();
    void errorMessageChanged();
    void fileOperationChanged();
    // Rows added, removed or changed.
    void transfersChanged();
    void overwriteRequestChanged();
    void preparationRevealTokenChanged();
    void endingStatusChanged();
    // `canUseDirectoryBookmarks` changed.
    void directoryBookmarksAvailabilityChanged();
    void lostConnectionChanged();

private:
    // A local copy of a remote file for opening or editing, prepared through the queue.
    struct FilePreparation {
        UUID id;
        SFTPConnectionTarget target;
        SFTPDirectoryEntry entry;
        std::string remoteDirectory;
        std::string hostName;
        std::optional<std::string> trust;
        // Present: an editing copy goes there. Absent: a preview copy in a fresh private folder.
        std::optional<std::filesystem::path> localURL;
        std::function<void(Result<SFTPEditWork, SFTPError>)> editCompletion;
        std::function<void(Result<std::filesystem::path, SFTPError>)> previewCompletion;
        std::string path;
    };

    // One queued or running transfer; `id` is also its row's identity.
    struct TransferWork {
        struct Upload {
            std::filesystem::path localURL;
            std::string remoteDirectory;
            bool overwrite = false;
        };
        struct Download {
            SFTPDirectoryEntry entry;
            std::string remoteDirectory;
            std::filesystem::path localDirectory;
            bool overwrite = false;
        };
        struct Edit {
            UUID work;
            SFTPEditSnapshot snapshot;
            std::string path;
            SFTPEditRevision baseline;
        };
        struct EditCheck {
            UUID work;
            std::string path;
        };
        struct Prepare {
            FilePreparation preparation;
        };
        using Operation = std::variant<Upload, Download, Edit, EditCheck, Prepare>;

        UUID id;
        UUID generation;
        Operation operation;
        std::function<void()> completion;
        // The connection it was asked on; what a retry must be connected to again.
        std::optional<SFTPConnectionTarget> target{};
    };

    // What a failed upload or download needs to be queued again.
    struct RetryableTransfer {
        TransferWork::Operation operation;
        std::function<void()> completion;
        SFTPConnectionTarget target;
    };

    // What a finished worker hands back besides success: the last counts its progress saw.
    struct TransferOutcome {
        std::uint64_t completed = 0;
        std::optional<std::uint64_t> total;
        std::optional<SFTPEditRevision> revision;
        std::optional<std::filesystem::path> temporaryURL;
    };

    // A batch held behind the overwrite question, stamped with the generation it was examined under.
    struct PendingOverwriteOperation {
        struct Upload {
            std::vector<std::filesystem::path> urls;
            std::string remoteDirectory;
            UUID sessionID;
        };
        struct Download {
            std::vector<SFTPDirectoryEntry> entries;
            std::string remoteDirectory;
            std::filesystem::path localDirectory;
            UUID sessionID;
            std::function<void()> completion;
        };
        std::variant<Upload, Download> batch;
        // The names the question listed: only these may be replaced once confirmed.
        std::set<std::string> names;
    };

    // On the pool: the client call for the work, posting throttled progress to the store's row.
    static Result<TransferOutcome, SFTPError> runWorker(const QPointer<SFTPRemoteBrowserStore>& store,
                                                        const TransferWork& work, SFTPClient& client,
                                                        SFTPTransferCancellation& token, const SFTPUptimeClock& uptime);
    // Where queue works run: a worker thread, and the one work running there with its cancel token. The worker
    // is the connection's; a run keeps its slot past a disconnect until it has been settled.
    struct TransferLane {
        std::unique_ptr<SerialWorker> worker;
        std::optional<UUID> activeID;
        // The edit work the running work serves, if any.
        std::optional<UUID> editWork;
        std::shared_ptr<SFTPTransferCancellation> cancellation;
    };
    static bool runsOnCheckLane(const TransferWork& work);
    static std::optional<UUID> editWorkOf(const TransferWork& work);
    std::vector<TransferWork>::iterator nextWorkFor(const TransferLane& lane);
    void startOn(TransferLane& lane);

    UUID enqueueTransfer(SFTPTransferDirection direction, std::string name, std::string source, std::string destination,
                         std::optional<std::uint64_t> total, TransferWork::Operation operation,
                         std::function<void()> completion);
    // Keeps a failed or connection-cancelled upload or download for a retry.
    void keepForRetry(const TransferWork& work);
    // Forgets what rows no longer listed kept: retries and interrupted uploads.
    void forgetRemovedRows();
    // The rows of the uploads an earlier run left unfinished, as the staging records have them.
    void showInterruptedUploads();
    // Ends the connection after a transfer's failure, keeping its place for a reconnect.
    void loseConnection();
    void setLostConnection(std::optional<LostConnection> place);
    void startConnection(const HostProfile& host, const std::string& username, std::optional<LostConnection> returning);
    void startNextTransfer();
    void settleTransfer(const TransferWork& work, const std::shared_ptr<SFTPTransferCancellation>& token,
                        Result<TransferOutcome, SFTPError> result);
    void updateTransfer(const UUID& id, std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total,
                        std::optional<SFTPTransferState> state);
    void finishTransfer(const UUID& id, SFTPTransferState state);
    void trimTransferHistory();
    SFTPTransferItem* transferRow(const UUID& id);
    // The host's name trimmed, or its address when that leaves nothing.
    static std::string hostDisplayName(const HostProfile& host);
    std::string transferTargetDescription() const;
    // Hooks of the file-opening and edit transfers: the failure to report for a finished work, its effect on
    // the edit work, and the phase shown while a copy is being prepared.
    std::optional<SFTPError> finishPreparation(const TransferWork& work, std::optional<SFTPError> failure,
                                               const std::optional<SFTPEditRevision>& revision,
                                               const std::optional<std::filesystem::path>& temporaryURL);
    void completeEditing(const TransferWork& work, const std::optional<SFTPError>& failure,
                         const std::optional<SFTPEditRevision>& revision);
    void updatePreparationPhase(const UUID& id, SFTPPreparationPhase phase);
    void revealPreparation();
    static std::shared_ptr<SFTPEditConnection> makeEditConnection(SFTPRemoteBrowserStore& store);
    void releasePreparation(const TransferWork& work, const FilePreparation& preparation);

    void setEndingStatus(std::optional<EndingStatus> status);
    // Forgets the ending in progress without running what was to follow it.
    void dropEnding();
    bool isCurrentEnding(const SFTPExternalEditStore::Ending& ending) const;
    static QCoro::Task<> runEnding(QPointer<SFTPRemoteBrowserStore> store, SFTPExternalEditStore::Ending ending,
                                   std::shared_ptr<SFTPTransferCancellation> cancellation);
    static QCoro::Task<> finishEnding(QPointer<SFTPRemoteBrowserStore> store, SFTPExternalEditStore::Ending ending,
                                      bool preserve, std::set<UUID> excluded,
                                      std::shared_ptr<SFTPTransferCancellation> cancellation);

    void performUpload(const std::vector<std::filesystem::path>& localURLs, const std::string& remoteDirectory,
                       const std::set<std::string>& overwriteNames);
    void performDownload(const std::vector<SFTPDirectoryEntry>& entries, const std::string& remoteDirectory,
                         const std::filesystem::path& localDirectory, const std::set<std::string>& overwriteNames,
                         const std::function<void()>& completion);
    void setOverwrite(std::optional<PendingOverwriteOperation> operation, std::optional<SFTPOverwriteRequest> request);
    // Publishes a change of `canUseDirectoryBookmarks`, which follows several values that change apart.
    void updateDirectoryBookmarksAvailability();

    void setState(State state);
    void setProtection(SSHNegotiatedProtection protection);
    void setCurrentPath(const std::string& path);
    void setEntries(std::vector<SFTPDirectoryEntry> entries);
    void replaceSelection(Listing::Selection selection);
    void finishFileOperation();
    void pollProtection();
    // Removes the staging folders earlier uploads left on this host, on the connection's worker; what cannot
    // be removed is shown once.
    void removeLeftoverStaging();
    // The connection the staging folders of this store's uploads are recorded under.
    SFTPUploadStagingRecord::Connection stagingConnection() const;
    void load(const std::string& path);
    void performFileOperation(std::function<Result<void, SFTPError>()> operation);
    // Whether a name may be acted on; sets the error message when not.
    bool checkName(std::string_view name, std::string* checked = nullptr);
    bool canOperate() const;

    SFTPBrowserEditWorks* editWorks_;
    SFTPExternalEditStore* editStore_;
    EditingTrust editingTrust_;
    EndingCleaner cleanEnding_;
    std::shared_ptr<SFTPEditConnection> editConnection_;
    UserDefaults* sortPreferences_;
    Connector connector_;
    SFTPUploadStagingStore* uploadStaging_;

    State state_ = State::disconnected;
    std::optional<HostProfile> connectedHost_;
    std::string connectedUsername_;
    SSHNegotiatedProtection negotiatedProtection_{SSHNegotiatedProtection::Status::closed, std::nullopt};
    QTimer* protectionTimer_ = nullptr;
    std::string homePath_;
    std::string currentPath_;
    Listing listing_;
    std::optional<std::string> errorMessage_;
    std::vector<SFTPTransferItem> transferItems_;
    std::optional<SFTPOverwriteRequest> overwriteRequest_;
    int runningFileOperations_ = 0;
    std::shared_ptr<SFTPClient> client_;
    // The connection's own serial worker, made with each connection epoch: its connect, listings and file
    // operations wait there for one another, not on threads shared with other connections.
    std::unique_ptr<SerialWorker> connectionQueue_;
    UUID directoryRequest_;
    std::shared_ptr<SFTPCancellation> connectionCancellation_;
    UUID generation_;
    bool editingInventoryValid_ = true;
    std::optional<EndingStatus> endingStatus_;
    std::optional<SFTPExternalEditStore::Ending> endingContext_;
    std::shared_ptr<SFTPTransferCancellation> endingCancellation_;
    std::function<void()> afterEnding_;
    std::optional<std::vector<HostProfile>> latestEditingInventory_;
    // Transfer identifier to the edit work (or preparation) it serves.
    std::map<UUID, UUID> editTransferIDs_;
    UUID preparationRevealToken_;
    std::optional<PendingOverwriteOperation> pendingOverwriteOperation_;
    bool directoryBookmarksAvailable_ = false;
    std::vector<TransferWork> pendingTransfers_;
    std::map<UUID, RetryableTransfer> retryable_;
    // Row identifier to the staging folder an earlier run's upload left.
    std::map<UUID, std::string> interruptedUploads_;
    std::optional<LostConnection> lostConnection_;
    // Uploads, downloads, edit save-backs and copies, one at a time; and the edit checks, one at a time beside them.
    TransferLane transferLane_;
    TransferLane checkLane_;
    SFTPUptimeClock uptime_;
    std::function<Date()> date_;
};

} // namespace Kelvary

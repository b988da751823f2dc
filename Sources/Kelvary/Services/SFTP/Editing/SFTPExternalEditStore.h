#pragma once

// The one owner of the external edit works: their persisted records under "SFTP Edits/<ID>/work.json", the
// published list of works, the in-memory runtime of the works bound in this process and the reservations of
// files whose local copy is still being prepared. Every change of a stored work goes through `update`, which
// writes it before it counts. GUI thread only; problems of the inventory end up in `errorMessage`.

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/SFTP/SFTPConnectionTarget.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditRevision.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditSnapshot.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditWork.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/SFTP/Browser/SFTPBrowserEditWorks.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditConnection.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditFailure.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditFileMonitor.h"
#include "Kelvary/Services/SFTP/Client/SFTPError.h"
#include "Kelvary/Services/SFTP/Browser/SFTPTransferCancellation.h"

namespace Kelvary {

class SFTPExternalEditStore : public QObject, public SFTPBrowserEditWorks {
    Q_OBJECT

public:
    static constexpr std::size_t maximumRecordSize = 1024 * 1024;
    static constexpr std::string_view recordFileName = "work.json";
    static constexpr std::string_view contentFolderName = "content";
    static constexpr std::string_view snapshotsFolderName = "snapshots";

    // In-memory state of one work bound in this process; never persisted. Going away stops its monitor and
    // removes its snapshots.
    struct Runtime {
        Runtime() = default;
        ~Runtime();
        Runtime(const Runtime&) = delete;
        Runtime& operator=(const Runtime&) = delete;

        std::weak_ptr<SFTPEditConnection> connection;
        std::optional<UUID> generation;
        std::unique_ptr<SFTPEditFileMonitor> monitor;
        UUID monitorID = UUID::random();
        std::optional<SFTPEditSnapshot> latest;
        std::optional<SFTPEditSnapshot> active;
        bool checking = false;
        std::optional<SFTPEditRevision> conflict;
        std::optional<UUID> ending;
        bool restartMonitor = false;
        bool cleanupInProgress = false;
    };

    // One ending of a connection, held by the connection while it is open.
    struct Ending {
        UUID id;
        UUID generation;
        std::optional<SFTPConnectionTarget> target;
        std::vector<UUID> ids;
    };

    // One work that keeps an ending from going ahead, as the user sees it.
    struct EndIssue {
        UUID id;
        std::string name;
        std::string reason;

        friend bool operator==(const EndIssue&, const EndIssue&) = default;
    };

    // The outcome of one remote check or one upload, as the connection reports it.
    using CheckResult = Result<SFTPEditRevision, SFTPError>;
    using UploadResult = Result<void, SFTPError>;

    struct Reservation {
        UUID id;
        SFTPConnectionTarget target;
        std::string remotePath;
    };

    // The process-wide store on "SFTP Edits" under the application-support root, made on first use.
    static SFTPExternalEditStore& shared();

    // Reloads the inventory from `root`; never fails.
    explicit SFTPExternalEditStore(const std::string& root, QObject* parent = nullptr);
    ~SFTPExternalEditStore() override;

    const std::vector<SFTPEditWork>& works() const { return works_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::string message);
    // The message has been acknowledged.
    void clearErrorMessage();
    // The folder as given, standardized, with symbolic links of its longest existing part resolved.
    const std::string& root() const { return root_; }

    Runtime* runtime(const UUID& id);
    // Replaces (destroying the old one) or makes the runtime of a work.
    Runtime& resetRuntime(const UUID& id);
    void removeRuntime(const UUID& id);
    bool hasRuntime(const UUID& id) const { return runtime_.count(id) != 0; }

    const std::vector<Reservation>& preparing() const { return preparing_; }

    std::optional<SFTPEditWork> work(const UUID& id) const;
    std::string workFolder(const UUID& id) const;
    std::string localURL(const SFTPEditWork& work) const;
    std::optional<SFTPEditWork> existing(const SFTPConnectionTarget& target, std::string_view path) const;
    bool reserve(const UUID& id, const SFTPConnectionTarget& target, const std::string& path);
    // Ends a preparation: every reservation with this identifier goes.
    void releaseReservations(const UUID& id);

    Result<SFTPEditWork, SFTPEditFailure> createWork(const UUID& id, const SFTPConnectionTarget& target,
                                                     const std::string& hostName, const std::string& remotePath,
                                                     const std::string& trustDigest, const SFTPEditRevision& baseline,
                                                     const std::shared_ptr<SFTPEditConnection>& connection);
    Result<void, SFTPEditFailure> persist(const SFTPEditWork& work);
    bool update(const UUID& id, const std::function<void(SFTPEditWork&)>& change);

    // The upload cycle. Results carry the generation they were queued under and are dropped under another.
    void resume(const UUID& id, const std::shared_ptr<SFTPEditConnection>& connection, const std::string& trust);
    void checked(const UUID& id, const CheckResult& result, const UUID& generation);
    void started(const UUID& id) override;
    void completed(const UUID& id, const UploadResult& result, const UUID& generation);
    void pause(const SFTPEditConnection& connection);
    // A remote browser store ends a connection epoch.
    void pause(SFTPRemoteBrowserStore& connection) override;
    void stop(const UUID& id);
    bool canConfirmConflict(const UUID& id);
    void acceptConflict(const UUID& id);

    // Quitting: whether unsent or unsettled work would be left, and holding every bound work over the quit.
    bool needsQuitConfirmation() const;
    void pauseForQuit();

    // Ending a connection's works: freeze them, inspect their copies, then preserve or release them.
    Ending beginEnding(const std::shared_ptr<SFTPEditConnection>& connection);
    QCoro::Task<std::vector<EndIssue>> inspectEnding(Ending ending, std::shared_ptr<SFTPEditConnection> connection,
                                                     std::shared_ptr<SFTPTransferCancellation> cancellation,
                                                     std::function<void(const std::string&)> progress);
    bool preserveEnding(const Ending& ending, const SFTPEditConnection& connection);
    void cancelEnding(const Ending& ending, const SFTPEditConnection& connection);

    // Deleting the caches of an ending's works whose copies still hold their baseline: every work taken up
    // and not deleted comes back as an issue, in the ending's order; an empty result means all of them are
    // gone. `excluding` names works the user chose to keep.
    QCoro::Task<std::vector<EndIssue>> cleanEnding(Ending ending, std::shared_ptr<SFTPEditConnection> connection,
                                                   std::set<UUID> excluding,
                                                   std::shared_ptr<SFTPTransferCancellation> cancellation,
                                                   std::function<void(const std::string&)> progress);
    // Finishes a clean-up that started and did not end, for one work, without a connection. Returns at once;
    // a failure shows only in `errorMessage`.
    void retryCleanup(const UUID& id);

    // The delays of the monitors this store starts; none keeps real time.
    void setMonitorTimer(std::shared_ptr<SFTPEditMonitorTimer> timer) { monitorTimer_ = std::move(timer); }
    // Runs on the verification's worker between the two readings of a copy (an ending's inspection, its
    // clean-up, a retried clean-up).
    void setVerificationPause(std::function<void()> pause) { verificationPause_ = std::move(pause); }

    static bool validPath(std::string_view path);
    static Result<std::string, SFTPEditFailure> trustDigest(const SFTPConnectionTarget& target);
    static Result<std::string, SFTPEditFailure> trustDigest(const SFTPConnectionTarget& target,
                                                            const std::vector<std::string>& files);

    static constexpr std::string_view listingFailedMessage = "部分編輯工作無法讀取；本機副本仍保留在 SFTP Edits。";
    static constexpr std::string_view unreadableStateMessage =
        "部分編輯工作的狀態無法讀取；其他工作已載入，原始副本仍保留在 SFTP Edits。";
    static constexpr std::string_view cleanupUnfinishedMessage = "上次快取清理未完成，可重試清理；尚存檔案仍保留。";
    static constexpr std::string_view reconnectMessage = "重新連線到原主機後，可選擇恢復回存。";
    static constexpr std::string_view saveFailedMessage = "無法保存編輯狀態，已停止自動回存；本機副本保留。";
    static constexpr std::string_view checkingMessage = "正在確認遠端檔案…";
    static constexpr std::string_view disconnectedMessage = "連線已中斷；本機副本保留，請重連後恢復回存。";
    static constexpr std::string_view stoppedMessage = "本機副本已保留，後續儲存不會回傳。";
    static constexpr std::string_view endedMessage = "連線已結束；尚存副本保留，恢復前會重新核對遠端。";
    static constexpr std::string_view unsettledIssue = "回存尚未完成或結果需確認";
    static constexpr std::string_view unverifiedIssue = "本機內容尚未回存、仍在變更或無法核對";
    static constexpr std::string_view cleaningMessage = "正在清理已完成的快取。";
    static constexpr std::string_view cleanupRetryMessage = "快取清理未完成；尚存檔案保留，可重試清理。";
    static constexpr std::string_view uncleanedIssue = "最後核對或清理未完成；尚存檔案已保留";
    static constexpr std::string_view retryFailedMessage = "清理未完成，尚存檔案保留在 SFTP Edits。";
    static constexpr std::chrono::milliseconds verificationInterval{250};

signals:
    void worksChanged();
    void errorMessageChanged();

private:
    void reload();

    void startMonitor(const UUID& id);
    void schedule(const UUID& id);
    void fail(const UUID& id, const SFTPError& error);
    void intake(const UUID& id, const UUID& monitorID, Result<SFTPEditSnapshot, SFTPEditError> result);
    std::optional<SFTPEditWork> endWork(const UUID& id, const Ending& ending, const SFTPEditConnection& connection);
    bool canClean(const SFTPEditWork& work);
    void forgetWork(const UUID& id);

    std::string root_;
    std::vector<SFTPEditWork> works_;
    std::optional<std::string> errorMessage_;
    std::map<UUID, std::unique_ptr<Runtime>> runtime_;
    std::vector<Reservation> preparing_;
    std::shared_ptr<SFTPEditMonitorTimer> monitorTimer_;
    std::function<void()> verificationPause_;
};

} // namespace Kelvary

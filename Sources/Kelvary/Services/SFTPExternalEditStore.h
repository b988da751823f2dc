#pragma once

// The one owner of the external edit works: their persisted records under "SFTP Edits/<ID>/work.json", the
// published list of works, the in-memory runtime of the works bound in this process and the reservations of
// files whose local copy is still being prepared. Every change of a stored work goes through `update`, which
// writes it before it counts. GUI thread only; problems of the inventory end up in `errorMessage`.

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/SFTPConnectionTarget.h"
#include "Kelvary/Models/SFTPEditRevision.h"
#include "Kelvary/Models/SFTPEditSnapshot.h"
#include "Kelvary/Models/SFTPEditWork.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/UUID.h"
#include "Kelvary/Services/SFTPEditConnection.h"
#include "Kelvary/Services/SFTPEditFailure.h"
#include "Kelvary/Services/SFTPEditFileMonitor.h"

namespace Kelvary {

class SFTPExternalEditStore : public QObject {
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

signals:
    void worksChanged();
    void errorMessageChanged();

private:
    void reload();

    std::string root_;
    std::vector<SFTPEditWork> works_;
    std::optional<std::string> errorMessage_;
    std::map<UUID, std::unique_ptr<Runtime>> runtime_;
    std::vector<Reservation> preparing_;
};

} // namespace Kelvary

#pragma once

// The store behind the remote half of the SFTP window: its one SFTP connection (an SFTPClient over one ssh
// child), the key-exchange protection shown in the header, the listing of one remote folder and the file
// operations on it. Connecting, listing and every file operation run on the thread pool; a result is applied
// on the GUI thread only while the connection epoch (`generation`) and, for listings, the listing request it
// started under are still current, so a late answer of an earlier connection or folder never shows.
// GUI thread only; the signals fire when what they name has changed.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Models/HostProfile.h"
#include "Kelvary/Models/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTPDragPayload.h"
#include "Kelvary/Models/SFTPListSort.h"
#include "Kelvary/Models/SFTPTransferItem.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/UUID.h"
#include "Kelvary/Services/SFTPBrowserStores/SFTPBrowserListing.h"
#include "Kelvary/Services/SFTPError.h"
#include "Kelvary/Services/SSHNegotiatedProtection.h"

class QTimer;

namespace Kelvary {

class SFTPBrowserEditWorks;
class SFTPCancellation;
class SFTPClient;
class UserDefaults;

class SFTPRemoteBrowserStore : public QObject {
    Q_OBJECT

public:
    enum class State { disconnected, connecting, connected, failed };

    // Present while the connection is being ended; nothing new starts meanwhile.
    struct EndingStatus {
        std::string fileName;
        bool checking = true;
        friend bool operator==(const EndingStatus&, const EndingStatus&) = default;
    };

    // Opens the connection (ssh child and handshake) for a host and login name; blocks, called on the pool.
    using Connector = std::function<Result<std::unique_ptr<SFTPClient>, SFTPError>(
        const HostProfile& host, const std::string& username, SFTPCancellation* cancellation)>;
    using Listing = SFTPBrowserListing<RemoteBrowserListingTraits>;

    struct Options {
        // Null: none.
        SFTPBrowserEditWorks* editWorks = nullptr;
        // Null: the order is neither read nor kept.
        UserDefaults* sortPreferences = nullptr;
        // Empty: SFTPClient::connect with the application's own environment.
        Connector connector;
        int protectionPollMilliseconds = 250;
    };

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
    const UUID& editingGeneration() const { return generation_; }
    bool editingInventoryValid() const { return editingInventoryValid_; }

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

    // Starts a new connection epoch and returns at once; ignored while the connection is being ended.
    void connect(const HostProfile& host, const std::string& username);
    void disconnect();

    // Navigation; each lists a folder in the background.
    void open(const SFTPDirectoryEntry& entry);
    void goToParent();
    void goToPathComponent(const std::string& path);
    void reload();
    bool canUseDirectoryBookmarks() const;
    void navigateToBookmark(const std::string& path, const UUID& hostID, const std::string& hostname,
                           std::int64_t port, const std::string& username);

    // File operations in `currentPath`; failures land in `errorMessage`.
    void createDirectory(std::string_view name);
    void rename(const SFTPDirectoryEntry& entry, std::string_view newName);
    // A symbolic link is refused: the server would change the mode of its target.
    void setPermissions(std::uint32_t mode, const SFTPDirectoryEntry& entry);
    void deleteSelected();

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

private:
    void setState(State state);
    void setProtection(SSHNegotiatedProtection protection);
    void setCurrentPath(const std::string& path);
    void setEntries(std::vector<SFTPDirectoryEntry> entries);
    void replaceSelection(Listing::Selection selection);
    void finishFileOperation();
    void pollProtection();
    void load(const std::string& path);
    void performFileOperation(std::function<Result<void, SFTPError>()> operation);
    // Whether a name may be acted on; sets the error message when not.
    bool checkName(std::string_view name, std::string* checked = nullptr);
    bool canOperate() const;
    // The transfer queue picks up its next work here once it is wired in.
    void startNextTransfer() {}
    void cancelAllTransfers() {}

    SFTPBrowserEditWorks* editWorks_;
    UserDefaults* sortPreferences_;
    Connector connector_;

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
    int runningFileOperations_ = 0;
    std::shared_ptr<SFTPClient> client_;
    UUID directoryRequest_;
    std::shared_ptr<SFTPCancellation> connectionCancellation_;
    UUID generation_;
    bool editingInventoryValid_ = true;
    std::optional<EndingStatus> endingStatus_;
};

} // namespace Kelvary

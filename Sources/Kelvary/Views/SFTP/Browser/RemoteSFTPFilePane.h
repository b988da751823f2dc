#pragma once

// The right half of the SFTP window, over the window's remote browser store: the host selector while no
// connection is open (or the last one failed), the place of a connection a transfer's failure ended with
// "重新連線" and "選擇其他主機", a progress screen with "取消" while a connection or a folder listing is
// being established, and once connected the remote file browser: a header with the host, the
// key exchange's protection, the search field and the actions menu; a path bar with the parent button,
// the path's steps and the remote bookmarks; the column header and the file list with its context menu,
// drag source and drop target. Opening a remote file always goes through a local copy that the store
// prepares, handed to the desktop's default application or to one the user picks, after asking whether
// saves are written back. The pane keeps a few presentation flags; everything else lives in the stores.
// GUI thread only.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTP/Editing/SFTPEditWork.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbItems.h"
#include "Kelvary/Views/SFTP/Browser/SFTPDesktopOpener.h"

class QLabel;
class QMenu;
class QMimeData;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Kelvary {

class DesktopLauncher;
class HostStore;
class LocalFileBrowserStore;
class SFTPBookmarkMenu;
class SFTPBookmarkStore;
class SFTPBreadcrumbTrail;
class SFTPFileListHeader;
class SFTPFileListView;
class SFTPFileSearchField;
class SFTPRemoteBrowserStore;
class SSHProtectionBadge;

// What the pane is given besides its stores: the app-wide stores it reads and the pieces of the window it
// presents. Each may be left empty; the pane then goes without that piece.
struct SFTPPaneEnvironment {
    enum class WriteBack { enable, localOnly, cancel };
    using Connect = std::function<void(const HostProfile& host, const std::string& username)>;
    using SubmitName = std::function<void(const std::string& name)>;
    using SubmitMode = std::function<void(std::uint32_t mode)>;

    HostStore* hosts = nullptr;
    SFTPBookmarkStore* bookmarks = nullptr;
    // The host selector, which calls `connect` with the chosen host and login name; the library's selector
    // over `hosts` when empty.
    std::function<QWidget*(Connect connect, QWidget* parent)> hostSelector;
    // The rest, when empty: the window's name and permission sheets, gio with the application's
    // environment, and the desktop-entry chooser.
    // A window-modal name sheet (title, field label, initial value); `submit` gets the text as typed.
    std::function<void(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                       SubmitName submit)>
        textSheet;
    // A window-modal permission sheet for an item (name, full path, kind, its permission bits if known).
    std::function<void(QWidget* parent, const QString& name, const QString& path, SFTPFileKind kind,
                       std::optional<std::uint32_t> permissions, SubmitMode submit)>
        permissionSheet;
    SFTPDesktopOpener opener;
    // The launcher of the local pane; gio with the application's environment when null.
    const DesktopLauncher* launcher = nullptr;
    // The application to open a file with (a desktop entry), or none when the user cancelled.
    std::function<std::optional<std::string>(QWidget* parent)> chooseApplication;
    // The write-back question with its informative text; an application-modal alert when empty.
    std::function<WriteBack(QWidget* parent, const QString& informative)> askWriteBack;
};

class RemoteSFTPFilePane : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* notRegularFileMessage =
        "僅能以本機 App 編輯一般檔案；符號連結與特殊檔案不支援回存。";
    static constexpr int headerHeight = 58;
    static constexpr int pathBarHeight = 44;

    RemoteSFTPFilePane(SFTPRemoteBrowserStore& store, LocalFileBrowserStore& localStore, std::function<void()> onClose,
                       SFTPPaneEnvironment environment = {}, QWidget* parent = nullptr);
    ~RemoteSFTPFilePane() override;

    // --- derived values
    // "SFTP" without a host; else its name trimmed, or its address when that leaves nothing.
    QString hostLabel() const;
    std::vector<SFTPBreadcrumbComponent> remotePathComponents() const;
    // The entry's full path in the current folder ("/etc" in "/").
    std::string remoteItemPath(const SFTPDirectoryEntry& entry) const;
    // The selection when the row is in it, else the row alone.
    std::vector<SFTPDirectoryEntry> contextEntries(const SFTPDirectoryEntry& entry) const;
    void selectContextEntries(const SFTPDirectoryEntry& entry);

    // --- opening remote files
    void openRemote(const SFTPDirectoryEntry& entry, bool withApplication);
    void openEditor(const std::filesystem::path& url, const std::optional<std::string>& application,
                    const std::optional<SFTPEditWork>& work, bool resume);

    // --- menus: freshly built for the entry or the selection; the caller owns the menu
    QMenu* makeContextMenu(const SFTPDirectoryEntry& entry, QWidget* parent);
    // The header's actions menu, rebuilt each time it is about to show.
    QMenu* actionsMenu() const { return actionsMenu_; }
    void refreshActionsMenu();

    // --- presentation flags
    const std::optional<SFTPDirectoryEntry>& renameEntry() const { return renameEntry_; }
    const std::optional<SFTPDirectoryEntry>& permissionEntry() const { return permissionEntry_; }
    bool showingNewFolder() const { return showingNewFolder_; }
    bool confirmingDelete() const { return deleteConfirmation_ != nullptr; }
    bool isDropTargeted() const { return isDropTargeted_; }
    void showRename(const SFTPDirectoryEntry& entry);
    void showNewFolder();
    void showPermissions(const SFTPDirectoryEntry& entry);
    void confirmDelete();

    // --- parts, for tests
    // 0 host selector, 1 connecting screen, 2 file browser, 3 lost connection.
    int shownPage() const;
    QLabel* lostConnectionAddress() const { return lostAddress_; }
    QPushButton* reconnectButton() const { return reconnect_; }
    QPushButton* chooseAnotherHostButton() const { return chooseAnotherHost_; }
    QWidget* hostSelector() const { return selector_; }
    QLabel* connectingTitle() const { return connectingTitle_; }
    QLabel* connectingAddress() const { return connectingAddress_; }
    QPushButton* connectingCancelButton() const { return connectingCancel_; }
    QLabel* headerTitle() const { return headerTitle_; }
    QLabel* headerSubtitle() const { return headerSubtitle_; }
    SSHProtectionBadge* protectionBadge() const { return badge_; }
    SFTPFileSearchField* searchField() const { return search_; }
    QProgressBar* operationIndicator() const { return operation_; }
    QToolButton* actionsButton() const { return actionsButton_; }
    QToolButton* parentButton() const { return parentButton_; }
    SFTPBreadcrumbTrail* pathTrail() const { return trail_; }
    SFTPBookmarkMenu* bookmarkMenu() const { return bookmarkMenu_; }
    SFTPFileListHeader* listHeader() const { return listHeader_; }
    SFTPFileListView* fileList() const { return list_; }
    // Empty while the list has entries.
    QString emptyStateText() const;
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }

    // What a drop on the list offers: whether it would be taken, and taking it (answering whether it was).
    // `fromThisProcess`: the drag started in this process (the drop event names a source); our private
    // payload counts only then, any other drag only for its local file URLs.
    bool acceptsDrop(const QMimeData& mime, bool fromThisProcess) const;
    bool takeDrop(const QMimeData& mime, bool fromThisProcess);

    // The list's row clicks, as the pointer gives them (`extending`: Ctrl held).
    void clickRow(int row, bool extending);
    void doubleClickRow(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeConnectingPage();
    QWidget* makeLostConnectionPage();
    void updateLostConnection();
    QWidget* makeBrowserPage();
    QWidget* makeHeader();
    QWidget* makePathBar();
    void makeHostSelector();
    void replaceHostSelector();
    void updatePage();
    void updateConnecting();
    void updateHeader();
    void updatePathBar();
    // The bookmark menu follows the connection, the folder and whether bookmarks may be used now.
    void updateBookmarkMenu();
    void updateList();
    void updateSelection();
    void updateEmptyState();
    void placeOverlays();
    void applyColours();
    void openEntry(const SFTPDirectoryEntry& entry);
    void copyToLocal(const std::vector<SFTPDirectoryEntry>& entries);
    void startDrag(int row);
    void setDropTargeted(bool targeted);
    const SFTPDirectoryEntry* entryAt(int row) const;
    void fillActions(QMenu& menu, const std::vector<SFTPDirectoryEntry>& entries, bool header);

    SFTPRemoteBrowserStore& store_;
    LocalFileBrowserStore& localStore_;
    std::function<void()> onClose_;
    SFTPPaneEnvironment environment_;

    std::optional<SFTPDirectoryEntry> renameEntry_;
    std::optional<SFTPDirectoryEntry> permissionEntry_;
    bool showingNewFolder_ = false;
    bool isDropTargeted_ = false;
    bool syncingSelection_ = false;
    std::optional<QPoint> pressPosition_;
    int pressRow_ = -1;

    QStackedWidget* pages_ = nullptr;
    QWidget* selectorPage_ = nullptr;
    QWidget* selector_ = nullptr;
    QLabel* connectingTitle_ = nullptr;
    QLabel* connectingAddress_ = nullptr;
    QPushButton* connectingCancel_ = nullptr;
    QLabel* lostTitle_ = nullptr;
    QLabel* lostAddress_ = nullptr;
    QLabel* lostHint_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    QPushButton* chooseAnotherHost_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QLabel* headerSubtitle_ = nullptr;
    SSHProtectionBadge* badge_ = nullptr;
    SFTPFileSearchField* search_ = nullptr;
    QProgressBar* operation_ = nullptr;
    QToolButton* actionsButton_ = nullptr;
    QMenu* actionsMenu_ = nullptr;
    QToolButton* parentButton_ = nullptr;
    SFTPBreadcrumbTrail* trail_ = nullptr;
    SFTPBookmarkMenu* bookmarkMenu_ = nullptr;
    SFTPFileListHeader* listHeader_ = nullptr;
    SFTPFileListView* list_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyIcon_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QWidget* dropOverlay_ = nullptr;
    QPointer<QMessageBox> deleteConfirmation_;
};

} // namespace Kelvary

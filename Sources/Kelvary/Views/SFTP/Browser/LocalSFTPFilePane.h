#pragma once

// The left half of the SFTP window: a browser of this computer's files beside the remote pane. A header with
// the title, the search field, a loading indicator and the "操作" menu; a path bar with back and forward,
// the clickable path and the local bookmark menu; the column header and the list of the folder's visible
// entries. Every listing, ordering, filter, selection and change is the local store's; copies, downloads and
// ending the connection are the remote store's. The pane keeps only what it presents: the open sheet or
// confirmation and whether a drop is hovering. It watches the shown folder and has the store read it again
// when another program changes it.
//
// Drops: only the remote pane's own payload, and only from a drag that started in this process (a drag of
// another program offers every format it likes and may carry anything). Files from elsewhere are refused.
// "編輯權限…" is never offered for a symbolic link: changing its mode would change its target's.

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbItems.h"

class QLabel;
class QMenu;
class QMessageBox;
class QDropEvent;
class QProgressBar;
class QToolButton;

namespace Kelvary {

class DesktopLauncher;
class HostStore;
class LocalFileBrowserStore;
class SFTPBookmarkMenu;
class SFTPBookmarkStore;
class SFTPBreadcrumbTrail;
class SFTPDropTargetOverlay;
class SFTPFileListHeader;
class SFTPFileListView;
class SFTPFileSearchField;
class SFTPLocalFolderWatcher;
class SFTPPermissionSheet;
class SFTPRemoteBrowserStore;
class SFTPTextInputSheet;
class SFTPSymbolTile;

// What the pane reaches besides its two stores.
struct LocalSFTPFilePaneServices {
    // Both or neither: without them the path bar has no bookmark menu.
    SFTPBookmarkStore* bookmarks = nullptr;
    HostStore* hosts = nullptr;
    // Null: gio with the application's environment.
    const DesktopLauncher* launcher = nullptr;
    // Empty: SFTPApplicationPicker::chooseApplication.
    std::function<std::optional<std::string>(QWidget* parent)> chooseApplication;
};

class LocalSFTPFilePane : public QWidget {
    Q_OBJECT
public:
    using Services = LocalSFTPFilePaneServices;

    LocalSFTPFilePane(LocalFileBrowserStore& store, SFTPRemoteBrowserStore& remoteStore, std::function<void()> onClose,
                      Services services = {}, QWidget* parent = nullptr);
    ~LocalSFTPFilePane() override;

    // The path bar's steps: one "/" for the root, else one step per component and no separate root.
    static std::vector<SFTPBreadcrumbComponent> localPathComponents(const std::filesystem::path& folder);
    std::vector<SFTPBreadcrumbComponent> localPathComponents() const;
    // Whether the bookmark menu may open a bookmark now: the folder is loaded and nothing is busy.
    bool canNavigate() const;

    // The entries a row's context menu acts on: the selection when the row is in it, else the row alone.
    std::vector<LocalFileEntry> contextEntries(const LocalFileEntry& entry) const;
    void selectContextEntries(const LocalFileEntry& entry);
    // The row's click: replaces the selection, or with Ctrl held toggles the row.
    void clickRow(const LocalFileEntry& entry, bool extending);
    // A navigable folder is entered; anything else opens with its default application.
    void openEntry(const LocalFileEntry& entry);
    void openSelected();
    void openSelectedWithApplication();
    void openWithApplication(const LocalFileEntry& entry);

    // The sheets and the Trash confirmation; each is a window-modal dialog while it is open.
    void showRename(const LocalFileEntry& entry);
    void showNewFolder();
    // Does nothing for a symbolic link.
    void showPermissions(const LocalFileEntry& entry);
    void confirmDelete();
    SFTPTextInputSheet* renameSheet() const;
    SFTPTextInputSheet* newFolderSheet() const;
    SFTPPermissionSheet* permissionSheet() const;
    QMessageBox* deleteConfirmation() const;
    const std::optional<LocalFileEntry>& renameEntry() const { return renameEntry_; }
    const std::optional<LocalFileEntry>& permissionEntry() const { return permissionEntry_; }

    // The "操作" menu, its items enabled for the state at the time it is drawn up; and a row's context menu.
    QMenu* actionsMenu() const { return actionsMenu_; }
    void fillActionsMenu();
    QMenu* contextMenu(const LocalFileEntry& entry);

    // Whether a drop the list takes is hovering over it.
    bool isDropTargeted() const { return isDropTargeted_; }

    SFTPFileListView* fileList() const { return list_; }
    SFTPFileSearchField* searchField() const { return search_; }
    SFTPBreadcrumbTrail* pathTrail() const { return trail_; }
    SFTPBookmarkMenu* bookmarkMenu() const { return bookmarkMenu_; }
    SFTPFileListHeader* listHeader() const { return header_; }
    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }
    QToolButton* actionsButton() const { return actionsButton_; }
    QProgressBar* loadingIndicator() const { return loading_; }
    // The empty state over the list, its title and symbol; hidden when there are entries or while loading.
    QWidget* emptyState() const { return emptyState_; }
    QString emptyStateTitle() const;
    QString emptyStateSymbol() const;
    SFTPDropTargetOverlay* dropOverlay() const { return dropOverlay_; }
    // The row of the list that shows `path`, or -1.
    int rowOf(const std::string& path) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makePathBar();
    void showListing();
    void showSelection();
    void showLoading();
    void showHistory();
    void updateBookmarkState();
    // Another program changed the shown folder: read it again.
    void reloadAfterOutsideChange();
    void updateEmptyState();
    void placeEmptyState();
    void pushViewSelection();
    void startDrag(const LocalFileEntry& entry);
    bool acceptsDrag(const QDropEvent& event) const;
    void setDropTargeted(bool targeted);
    // Taking a drop: true when it carries remote entries dragged in this process, whose download then
    // starts after the drop has returned.
    bool takeDrop(const QDropEvent& event);
    const LocalFileEntry* entryAt(const QPoint& viewportPoint) const;
    void addCommonItems(QMenu& menu, const std::vector<LocalFileEntry>& entries, bool contextMenu,
                        const std::optional<LocalFileEntry>& row);
    const DesktopLauncher& launcher() const;
    void updateIcons();

    LocalFileBrowserStore& store_;
    SFTPRemoteBrowserStore& remoteStore_;
    std::function<void()> onClose_;
    Services services_;

    std::optional<LocalFileEntry> renameEntry_;
    std::optional<LocalFileEntry> permissionEntry_;
    bool isDropTargeted_ = false;
    bool syncingSelection_ = false;
    std::optional<QPoint> pressPoint_;
    std::optional<LocalFileEntry> pressEntry_;

    SFTPFileSearchField* search_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QToolButton* actionsButton_ = nullptr;
    QMenu* actionsMenu_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    SFTPBreadcrumbTrail* trail_ = nullptr;
    SFTPBookmarkMenu* bookmarkMenu_ = nullptr;
    SFTPFileListHeader* header_ = nullptr;
    SFTPFileListView* list_ = nullptr;
    QWidget* emptyState_ = nullptr;
    SFTPSymbolTile* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    SFTPDropTargetOverlay* dropOverlay_ = nullptr;
    QPointer<QMenu> contextMenu_;
    QPointer<SFTPTextInputSheet> renameSheet_;
    QPointer<SFTPTextInputSheet> newFolderSheet_;
    QPointer<SFTPPermissionSheet> permissionSheet_;
    QPointer<QMessageBox> deleteConfirmation_;
    SFTPLocalFolderWatcher* folderWatcher_ = nullptr;
    bool outsideChangePending_ = false;
};

} // namespace Kelvary

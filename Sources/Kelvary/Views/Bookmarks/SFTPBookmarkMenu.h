#pragma once

// The bookmark button in the path bar of each SFTP pane, and the two sheets it opens: the editor that names a
// bookmark and the manager that renames, removes and settles the bookmarks of one side. None of them holds
// bookmark data: they read the bookmark store and change it only through its operations, which check every
// rule. A pane knows nothing of bookmarks beyond the few facts it pushes into its menu (`SFTPBookmarkPaneState`)
// and the folder it is asked to open. The sheets are window-modal dialogs owned by the menu, so a pane that
// drops its menu takes them away unsaved. GUI thread only.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Models/Bookmarks/SFTPDirectoryBookmark.h"
#include "Kelvary/Platform/Formats/UUID.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace Kelvary {

class HostStore;
class SFTPBookmarkStore;

// What a pane tells its menu; the pane sets it again whenever any of it changes. The local pane gives no
// target; the remote pane gives the connected host and login, and whether bookmarks may be used now.
struct SFTPBookmarkPaneState {
    std::string path;
    std::optional<SFTPBookmarkTarget> target;
    bool canNavigate = false;

    friend bool operator==(const SFTPBookmarkPaneState&, const SFTPBookmarkPaneState&) = default;
};

// What one editor sheet edits: a new bookmark of a pane's folder, or a new title for an existing bookmark.
struct BookmarkEditorRequest {
    UUID id = UUID::random();
    std::string path;
    std::optional<SFTPBookmarkTarget> target;
    // The store partition a remote bookmark is saved in.
    std::string scope;
    std::optional<LocalDirectoryBookmark> localOriginal;
    std::optional<RemoteDirectoryBookmark> remoteOriginal;

    bool isNew() const { return !localOriginal && !remoteOriginal; }
    // The original's title for a rename; for a new bookmark "根目錄" for "/", else the last non-empty component.
    std::string initialTitle() const;
};

// The sheet that names a bookmark. It neither trims nor checks the title: the store does, and its refusal
// stays in a red line until a save succeeds or the user cancels. Only a new bookmark asks `canSaveNew`, so
// one cannot be saved for a folder or connection the pane has left meanwhile.
class BookmarkEditor : public QDialog {
    Q_OBJECT

public:
    BookmarkEditor(SFTPBookmarkStore& store, BookmarkEditorRequest request, bool isLocal,
                   std::function<bool()> canSaveNew = {}, QWidget* parent = nullptr);

    const BookmarkEditorRequest& request() const { return request_; }
    bool isLocal() const { return isLocal_; }
    QString title() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // "儲存" and Return.
    void save();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fail(const QString& message);
    void updateColours();
    void fitPath();
    void fitHeight();

    SFTPBookmarkStore& store_;
    const BookmarkEditorRequest request_;
    const bool isLocal_;
    std::function<bool()> canSaveNew_;
    std::optional<QString> errorMessage_;

    QLineEdit* titleField_ = nullptr;
    QLabel* targetLabel_ = nullptr;
    QPlainTextEdit* pathText_ = nullptr;
    QLabel* errorLabel_ = nullptr;
};

// The sheet that lists every bookmark of one side: renames through the editor, removes after a confirmation
// and settles sync candidates. Remote rows are labelled from the host library each time it publishes, and
// carry the partition they were drawn in, so an action under an account that changed meanwhile is refused.
class SFTPBookmarkManager : public QDialog {
    Q_OBJECT

public:
    SFTPBookmarkManager(SFTPBookmarkStore& store, HostStore& hosts, bool isLocal, QWidget* parent = nullptr);
    ~SFTPBookmarkManager() override;

    bool isLocal() const { return isLocal_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // The rename sheet or the removal confirmation while one is open.
    BookmarkEditor* editor() const { return editor_; }
    QDialog* removalConfirmation() const;

    // The two detail lines of a remote row: host label, "·", login@host:port, then the path.
    QString remoteDetail(const RemoteDirectoryBookmark& bookmark) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Removal;
    class Confirmation;

    void rebuild();
    QWidget* row(const QString& title, const QString& detail, const std::vector<QWidget*>& actions);
    QPushButton* action(const QString& text, std::function<void()> handler);
    void rename(BookmarkEditorRequest request);
    void confirmRemoval(Removal removal);
    void finishRemoval(const Removal& removal);
    void resolveCandidate(const RemoteDirectoryBookmark& bookmark, const std::string& scope);
    void updateErrorLine();
    void updateColours();

    SFTPBookmarkStore& store_;
    HostStore& hosts_;
    const bool isLocal_;
    std::optional<QString> errorMessage_;

    QLabel* noteLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QPointer<BookmarkEditor> editor_;
    QPointer<Confirmation> confirmation_;
};

// The icon-only, auto-raised button whose pull-down lists the pane's bookmarks. The list is drawn up from the
// pane's state and the store each time it opens; choosing a bookmark hands its path, with the target its
// items were listed for, to the open handler.
class SFTPBookmarkMenu : public QToolButton {
    Q_OBJECT

public:
    using OpenHandler = std::function<void(const std::string& path, const std::optional<SFTPBookmarkTarget>& listedFor)>;

    SFTPBookmarkMenu(SFTPBookmarkStore& store, HostStore& hosts, bool isLocal, QWidget* parent = nullptr);
    ~SFTPBookmarkMenu() override;

    bool isLocal() const { return isLocal_; }
    void setPaneState(SFTPBookmarkPaneState state);
    const SFTPBookmarkPaneState& paneState() const { return pane_; }
    void setOpenHandler(OpenHandler handler) { onOpen_ = std::move(handler); }

    // Whether the pane's folder already has a bookmark here, and the bookmarks the pop-up lists.
    bool isDuplicate() const;
    std::vector<LocalDirectoryBookmark> listedLocalBookmarks() const;
    std::vector<RemoteDirectoryBookmark> listedRemoteBookmarks() const;

    QMenu* popup() const { return popup_; }
    // Draws the pop-up's items again; it does so itself each time it is about to show.
    void fillPopup();

    // The add item and the manage item.
    void addCurrentFolder();
    void openManager();
    BookmarkEditor* editor() const { return editor_; }
    SFTPBookmarkManager* manager() const { return manager_; }

    // The editor's check before a new bookmark is saved: the pane can navigate and still shows the request's
    // folder on the request's connection.
    bool canSaveNew(const BookmarkEditorRequest& request) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();
    void updateToolTip();

    SFTPBookmarkStore& store_;
    HostStore& hosts_;
    const bool isLocal_;
    SFTPBookmarkPaneState pane_;
    OpenHandler onOpen_;
    QMenu* popup_ = nullptr;
    QPointer<BookmarkEditor> editor_;
    QPointer<SFTPBookmarkManager> manager_;
};

} // namespace Kelvary

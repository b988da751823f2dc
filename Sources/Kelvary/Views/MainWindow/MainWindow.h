#pragma once

// The main window: the tab strip in its toolbar, the content area (library pages or the terminal canvas)
// with the snippet panel beside it while that is open, and every sheet, confirmation and alert of the
// window. It turns the user's intents (open a host, open SFTP, insert a snippet, delete, edit) into
// operations of the stores and the session manager, and shows their failures and notices.
//
// Pages and sheets of other subsystems come through factories; until one is given its place stays empty.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Models/Hosts/HostGroup.h"
#include "Kelvary/Models/Hosts/HostLibrarySelection.h"
#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Snippets/SnippetTargetSelection.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"
#include "Kelvary/Views/Hosts/GroupEditorView.h"
#include "Kelvary/Views/Hosts/HostEditorView.h"
#include "Kelvary/Views/Hosts/HostLibraryGrid.h"
#include "Kelvary/Views/Serial/SerialConnectionView.h"
#include "Kelvary/Views/Workspace/TabStrip.h"
#include "Kelvary/Views/Workspace/WorkspaceContentArea.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Kelvary {

class AppShortcutMonitorView;
struct AppShortcutMonitorCallbacks;
class AppShortcutStore;
class CommandSnippetStore;
class ConnectionAuditRecording;
class HostLibraryView;
class HostStore;
class KeychainStore;
class KnownHostsStore;
class MainWindowCommands;
class SSHCapabilityService;
class SessionManager;
class TerminalSession;
class WorkspaceDragController;

struct HostEditorRequest {
    UUID id = UUID::random();
    std::optional<HostProfile> profile;
    std::optional<UUID> defaultGroupID;
};

struct GroupEditorRequest {
    UUID id = UUID::random();
    std::optional<HostGroup> group;
    std::optional<UUID> defaultParentID;
};

struct ConnectionRequest {
    UUID id = UUID::random();
    HostProfile host;
    std::string initialUsername;
};

// Why a snippet was not typed into a pane.
struct SnippetInsertionError {
    std::variant<CommandSnippetError, SnippetSyncError> reason;

    bool is(CommandSnippetError error) const;
    bool is(SnippetSyncError error) const;
    std::string localizedDescription() const;
};

// What the snippet panel shows of the pane it would type into.
struct SnippetPanelInputs {
    std::optional<SnippetTargetIdentity> target;
    std::string targetName;
    std::shared_ptr<TerminalSession> targetSession;
    std::optional<UUID> currentSessionID;
};

class SnippetPanel : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    // Called whenever the window changes, while the panel is open.
    virtual void present(const SnippetPanelInputs& inputs) = 0;
};

struct SnippetPanelContext {
    CommandSnippetStore& store;
    // Types the snippet into the target the panel showed.
    std::function<Result<void, SnippetInsertionError>(const CommandSnippet&, const std::optional<SnippetTargetIdentity>&)>
        onInsert;
    std::function<void()> onClose;
};

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    struct Stores {
        HostStore& hostStore;
        KnownHostsStore& knownHostsStore;
        SessionManager& sessionManager;
        CommandSnippetStore& snippetStore;
        AppShortcutStore& shortcutStore;
        // For the host editor: whether a host has a saved password, and what the local ssh can do.
        KeychainStore& passwords;
        SSHCapabilityService& capabilities;
        // Handed to the session manager; may be absent. `connectionAuditLifetime` is the object whose end
        // ends the store.
        ConnectionAuditRecording* connectionAuditStore = nullptr;
        QObject* connectionAuditLifetime = nullptr;
    };

    // What other subsystems bring; each may be left empty.
    struct Components {
        LibraryPageFactory credentialsPage;
        LibraryPageFactory sftpPage;
        WorkspaceCanvasFactory canvas;
        std::function<SnippetPanel*(SnippetPanelContext, QWidget* parent)> snippetPanel;
        // Opens SFTP for a host: the host, the current host list and the action that shows the SFTP page.
        std::function<void(const HostProfile&, const std::vector<HostProfile>&, std::function<void()> show)>
            openSFTP;
        // Where the serial sheet finds devices; the system's catalog when empty.
        SerialConnectionView::PortSource serialPorts;
    };

    // The saved-passwords page as the credentials page.
    static LibraryPage protectedCredentialsPage(HostStore& hostStore, QWidget* parent);

    MainWindow(Stores stores, Components components = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- state
    LibraryWorkspace libraryWorkspace() const { return libraryWorkspace_; }
    const HostLibrarySelection& hostLibrarySelection() const { return hostLibrarySelection_; }
    bool showingSnippets() const { return showingSnippets_; }
    const std::optional<HostEditorRequest>& hostEditorRequest() const { return hostEditorRequest_; }
    const std::optional<GroupEditorRequest>& groupEditorRequest() const { return groupEditorRequest_; }
    const std::optional<ConnectionRequest>& connectionRequest() const { return connectionRequest_; }
    bool showingSerialConnection() const { return serialSheet_ != nullptr; }
    const std::optional<HostProfile>& deleteCandidate() const { return deleteCandidate_; }
    const std::optional<HostGroup>& deleteGroupCandidate() const { return deleteGroupCandidate_; }
    const std::unordered_map<UUID, QRect>& workspaceTabFrames() const { return workspaceTabFrames_; }
    const QRect& workspaceContentFrame() const { return workspaceContentFrame_; }
    // The tab and pane drags' state; the shortcut monitor follows the mouse and draws them.
    WorkspaceDragController& dragController() const { return *dragController_; }

    // --- parts
    TabStrip* tabStrip() const { return tabStrip_; }
    QToolBar* toolbar() const { return toolbar_; }
    WorkspaceContentArea* contentArea() const { return contentArea_; }
    HostLibraryView* hostLibrary() const;
    SnippetPanel* snippetPanel() const { return snippetPanel_; }
    HostEditorView* hostEditorSheet() const { return hostEditorSheet_; }
    GroupEditorView* groupEditorSheet() const { return groupEditorSheet_; }
    ConnectionUsernameView* connectionSheet() const { return connectionSheet_; }
    SerialConnectionView* serialSheet() const { return serialSheet_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    // The error or notice alert on screen, else none.
    QMessageBox* errorAlert() const { return errorAlert_; }
    QMessageBox* noticeAlert() const { return noticeAlert_; }
    // The shortcut and palette commands, and the key and drag monitor that feeds them.
    MainWindowCommands* commands() const { return commands_; }
    AppShortcutMonitorView* shortcutMonitor() const { return shortcutMonitor_; }
    // Failures waiting behind the one on screen, in arrival order.
    std::size_t pendingErrorCount() const { return errors_.size(); }

    // --- intents
    void showLibrary(LibraryWorkspace library);
    // The library tab with the host library's page set to `selection`.
    void showLibrary(LibraryWorkspace library, const HostLibrarySelection& selection);
    void beginConnection(const HostProfile& host);
    void connectAs(const HostProfile& host);
    void showSFTP();
    void configureSessionObservers();
    void editHost(const HostProfile& host);
    void addHost(const std::optional<UUID>& groupID);
    void addGroup(const std::optional<UUID>& parentID);
    void editGroup(const HostGroup& group);
    void confirmDeleteHost(const HostProfile& host);
    void confirmDeleteGroup(const HostGroup& group);
    void openSerialConnection();

    // --- snippets
    std::optional<SnippetTargetIdentity> snippetTarget() const;
    std::string snippetTargetName() const;
    Result<void, SnippetInsertionError> insertSnippet(const CommandSnippet& snippet,
                                                      const std::optional<SnippetTargetIdentity>& displayedTarget);
    void openSnippets(const std::optional<UUID>& sessionID);
    void closeSnippets();

public slots:
    // What the palette and snippet-library menu commands call on the focused window.
    void openQuickActions();
    void openSnippetLibrary();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct PendingError {
        enum class Source { hostStore, knownHostsStore, sessionManager } source;
        std::string text;
    };

    HostLibraryCallbacks libraryCallbacks();
    WorkspaceCanvasCallbacks canvasCallbacks();
    void render();
    void installWorkspaceDrag(AppShortcutMonitorCallbacks& monitor);
    void presentHostEditor();
    void presentGroupEditor();
    void presentConnectionSheet();
    void presentDeleteConfirmation(bool group);
    void errorArrived(PendingError::Source source);
    void presentNextError();
    void errorDismissed();
    void presentNotice();

    Stores stores_;
    Components components_;

    bool showingSnippets_ = false;
    std::optional<HostEditorRequest> hostEditorRequest_;
    std::optional<GroupEditorRequest> groupEditorRequest_;
    std::optional<ConnectionRequest> connectionRequest_;
    std::optional<HostProfile> deleteCandidate_;
    std::optional<HostGroup> deleteGroupCandidate_;
    LibraryWorkspace libraryWorkspace_ = LibraryWorkspace::hosts;
    HostLibrarySelection hostLibrarySelection_ = HostLibrarySelection::all();
    std::unordered_map<UUID, QRect> workspaceTabFrames_;
    QRect workspaceContentFrame_;
    std::unique_ptr<WorkspaceDragController> dragController_;

    QToolBar* toolbar_;
    TabStrip* tabStrip_;
    WorkspaceContentArea* contentArea_;
    QWidget* snippetDivider_;
    SnippetPanel* snippetPanel_ = nullptr;
    QPointer<HostEditorView> hostEditorSheet_;
    QPointer<GroupEditorView> groupEditorSheet_;
    QPointer<ConnectionUsernameView> connectionSheet_;
    QPointer<SerialConnectionView> serialSheet_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QMessageBox> errorAlert_;
    QPointer<QMessageBox> noticeAlert_;
    std::deque<PendingError> errors_;
    MainWindowCommands* commands_ = nullptr;
    AppShortcutMonitorView* shortcutMonitor_ = nullptr;
};

} // namespace Kelvary

#pragma once

// The application object: the single owner of every app-wide store, the main window and its menus. Starting
// it claims the data folder for this process first (a second instance on the same folder builds nothing),
// then removes the per-connection ssh logs an earlier run left behind, then builds the stores once each, in
// their fixed order, and last the main window over them with the root view that turns its life and the local
// edits into automatic sync. Nothing is torn down or replaced while it runs; it ends with the process. GUI
// thread only.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QObject>

#include <QPointer>

#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Views/Settings/SettingsFilePanels.h"

#include <memory>
#include <string>
#include <vector>

class QAction;
class QGuiApplication;
class QIcon;
class QMenu;

namespace Kelvary {

class AppRootView;
class AppShortcutStore;
class AppAppearanceStore;
class AppUpdaterStore;
class AutomaticConnectionAuditLogSync;
class AutomaticConnectionAuditSyncStore;
class AutomaticMetadataSyncStore;
class AutomaticSyncCoordinator;
class CloudAccountStore;
class DesktopAppearancePortal;
class DesktopSessionEvents;
class CommandSnippetStore;
class ConnectionAuditStore;
class DataTransferCommands;
class DataTransferCoordinator;
class HostStore;
class KeychainHostPasswords;
class KnownHostsStore;
class MainWindow;
class QuickActionCommands;
class SFTPRemoteBrowserOpening;
class QuickActionPanelController;
class SessionManager;
class SFTPBookmarkStore;
class SFTPEditQuitGuard;
class SFTPHostOpeningController;
class SFTPHostOpeningPresentation;
class SFTPRemoteBrowserStore;
class SettingsView;
class SnippetLibraryCommands;
class SyncSettingsStore;
class TerminationSignals;
class UnifiedSyncSetupStore;
class VaultSetupStore;

class KelvaryApp : public QObject {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 1120;
    static constexpr int minimumHeight = 700;
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 800;
    static constexpr std::size_t maximumConnectionAuditRecords = 5000;
    static constexpr const char* staleLogCleanupFailure = "Corvane stale SSH diagnostic cleanup failed: %s";
    // The one name of the desktop entry, the icon and the AppStream component, which the windows carry too, so
    // that a launcher's spinner and a Wayland dock match them to the entry.
    static constexpr const char* desktopID = "io.github.corvane.Corvane";

    explicit KelvaryApp(QObject* parent = nullptr);
    ~KelvaryApp() override;

    // Names the application, its desktop entry and the icon of every window it opens.
    static void identifyApplication(QGuiApplication& application);
    // The icon theme's icon of the desktop id, else the same picture from the resources.
    static QIcon applicationIcon();

    // Claims the data folder, removes stale ssh logs (a failure is only logged), builds the stores and the
    // main window with its menus. Refused, it builds nothing and the error says who holds the folder.
    Result<void, AppPaths::RootClaimError> start();
    // Quitting asks the edit quit guard first: a logout and the termination signals.
    void installQuitHooks(QGuiApplication& application);
    // Shows the main window at its default size.
    void show();

    // What `start` did, in order: the root claim, the log removal and the name of each thing it built.
    const std::vector<std::string>& startSteps() const { return startSteps_; }

    HostStore* hostStore() const { return hostStore_.get(); }
    KnownHostsStore* knownHostsStore() const { return knownHostsStore_.get(); }
    SessionManager* sessionManager() const { return sessionManager_.get(); }
    ConnectionAuditStore* connectionAuditStore() const { return connectionAuditStore_.get(); }
    AutomaticConnectionAuditSyncStore* automaticConnectionAuditSyncStore() const
    {
        return automaticConnectionAuditSyncStore_.get();
    }
    DataTransferCoordinator* dataTransferCoordinator() const { return dataTransferCoordinator_.get(); }
    AppShortcutStore* shortcutStore() const { return shortcutStore_.get(); }
    SFTPBookmarkStore* bookmarkStore() const { return bookmarkStore_.get(); }
    CommandSnippetStore* snippetStore() const { return snippetStore_.get(); }
    SyncSettingsStore* syncSettingsStore() const { return syncSettingsStore_.get(); }
    CloudAccountStore* cloudAccountStore() const { return cloudAccountStore_.get(); }
    VaultSetupStore* vaultSetupStore() const { return vaultSetupStore_.get(); }
    AutomaticMetadataSyncStore* automaticMetadataSyncStore() const { return automaticMetadataSyncStore_.get(); }
    AutomaticSyncCoordinator* automaticSyncCoordinator() const { return automaticSyncCoordinator_.get(); }
    UnifiedSyncSetupStore* unifiedSyncSetupStore() const { return unifiedSyncSetupStore_.get(); }
    AppUpdaterStore* appUpdaterStore() const { return appUpdaterStore_.get(); }
    AppAppearanceStore* appearanceStore() const { return appearanceStore_.get(); }
    SFTPRemoteBrowserStore* remoteBrowserStore() const { return remoteBrowserStore_.get(); }
    SFTPEditQuitGuard* editQuitGuard() const { return editQuitGuard_.get(); }
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    // What turns the main window's life and the local edits into sync requests.
    AppRootView* rootView() const { return rootView_; }
    // The main window's palette, which the menu item and the shortcut both open.
    QuickActionPanelController* quickActions() const;
    QuickActionCommands* quickActionCommands() const { return quickActionCommands_; }
    SnippetLibraryCommands* snippetLibraryCommands() const { return snippetLibraryCommands_; }
    DataTransferCommands* dataTransferCommands() const { return dataTransferCommands_; }
    QAction* checkForUpdatesAction() const { return checkForUpdatesAction_; }
    // "設定…": opens the settings window, or brings the open one forward.
    QAction* settingsAction() const { return settingsAction_; }
    void openSettings();
    // The settings window while it is open.
    SettingsView* settingsView() const;
    // The file panels the settings window opens; the desktop's file dialogs unless a test stands in.
    void setSettingsFilePanels(SettingsFilePanels panels) { settingsFilePanels_ = std::move(panels); }
    QAction* quitAction() const { return quitAction_; }
    // "結束 Corvane" (Ctrl+Shift+Q): once the edit quit guard lets it, the application ends, whichever of its
    // windows are open.
    void quit();

private:

    void removeStaleLogs();
    void buildStores();
    void buildSyncStores();
    void buildMainWindow();
    void buildMenus();
    void built(const char* name);

    std::vector<std::string> startSteps_;

    // Destroyed in reverse: the window and its menus before the stores they show. The menu commands
    // are children of the application object.
    std::unique_ptr<SFTPEditQuitGuard> editQuitGuard_;
    std::unique_ptr<KeychainHostPasswords> hostPasswords_;
    std::unique_ptr<HostStore> hostStore_;
    std::unique_ptr<KnownHostsStore> knownHostsStore_;
    std::unique_ptr<SessionManager> sessionManager_;
    std::unique_ptr<ConnectionAuditStore> connectionAuditStore_;
    std::unique_ptr<AutomaticConnectionAuditSyncStore> automaticConnectionAuditSyncStore_;
    std::unique_ptr<DataTransferCoordinator> dataTransferCoordinator_;
    std::unique_ptr<AppShortcutStore> shortcutStore_;
    std::unique_ptr<SFTPBookmarkStore> bookmarkStore_;
    std::unique_ptr<CommandSnippetStore> snippetStore_;
    std::unique_ptr<SyncSettingsStore> syncSettingsStore_;
    std::unique_ptr<CloudAccountStore> cloudAccountStore_;
    std::unique_ptr<VaultSetupStore> vaultSetupStore_;
    std::unique_ptr<AutomaticMetadataSyncStore> automaticMetadataSyncStore_;
    std::unique_ptr<AutomaticSyncCoordinator> automaticSyncCoordinator_;
    std::unique_ptr<UnifiedSyncSetupStore> unifiedSyncSetupStore_;
    std::unique_ptr<AppUpdaterStore> appUpdaterStore_;
    std::unique_ptr<DesktopAppearancePortal> systemAppearance_;
    std::unique_ptr<AppAppearanceStore> appearanceStore_;
    std::unique_ptr<SFTPRemoteBrowserStore> remoteBrowserStore_;
    std::unique_ptr<SFTPRemoteBrowserOpening> browserOpening_;
    std::unique_ptr<SFTPHostOpeningController> sftpOpening_;
    std::unique_ptr<DesktopSessionEvents> sessionEvents_;
    std::unique_ptr<AutomaticConnectionAuditLogSync> connectionLogSync_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<SFTPHostOpeningPresentation> sftpOpeningPresentation_;
    std::unique_ptr<TerminationSignals> termination_;
    // A child of the main window, gone with it.
    AppRootView* rootView_ = nullptr;
    QuickActionCommands* quickActionCommands_ = nullptr;
    SnippetLibraryCommands* snippetLibraryCommands_ = nullptr;
    DataTransferCommands* dataTransferCommands_ = nullptr;
    QAction* checkForUpdatesAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QPointer<SettingsView> settingsView_;
    SettingsFilePanels settingsFilePanels_ = SettingsFilePanels::standard();
};

} // namespace Kelvary

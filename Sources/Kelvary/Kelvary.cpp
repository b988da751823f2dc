// The view headers go first: the engine headers under them must come before Qt's keyword macros.
#include "OndrelView/View/LocalProcessTerminalView.h"
#include "Kelvary/Views/Snippets/SnippetLibraryPanel.h"

#include "Kelvary/Kelvary.h"

#include "Kelvary/Platform/Desktop/DesktopAppearancePortal.h"
#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"
#include "Kelvary/Platform/Processes/TerminationSignals.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Services/Appearance/TerminalMessageHighlightPreference.h"
#include "Kelvary/Services/Common/AppUpdaterStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Staging/SFTPUploadStagingStore.h"
#include "Kelvary/Services/SFTP/Editing/SFTPEditQuitGuard.h"
#include "Kelvary/Services/SFTP/Editing/SFTPExternalEditStore.h"
#include "Kelvary/Services/SFTP/Connection/SFTPHostOpeningConnection.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserOpening.h"
#include "Kelvary/Services/SFTP/Connection/SFTPHostOpeningController.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditLogSync.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Views/MainWindow/AppRootView.h"
#include "Kelvary/Views/Appearance/AppAppearancePalette.h"
#include "Kelvary/Views/Transfer/DataTransferCommands.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Kelvary/Views/MainWindow/MainWindow.h"
#include "Kelvary/Views/MainWindow/MainWindowCommands.h"
#include "Kelvary/Views/MainWindow/MenuShortcutMonitor.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditInventoryObserver.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditQuitHooks.h"
#include "Kelvary/Views/SFTP/SFTPHostOpeningPresentation.h"
#include "Kelvary/Views/SFTP/Browser/SFTPStandardEnvironment.h"
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"
#include "Kelvary/Views/Common/ScreenPlacement.h"
#include "Kelvary/Views/Settings/SettingsView.h"
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"
#include "Kelvary/Views/Workspace/TerminalWorkspacePaneCanvas.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

// Outside any namespace, as the resource initialiser must be called.
static void initialiseApplicationIcon()
{
    Q_INIT_RESOURCE(ApplicationIcon);
}

namespace Kelvary {

// Builds nothing but the object itself; the stores, window and menus come into being in start(),
// so the members that hold them are empty until then.
KelvaryApp::KelvaryApp(QObject* parent) : QObject(parent) {}

// The desktop ID given here also names the icon looked up below, so the desktop entry, the theme
// icon and the bundled SVG have to share that one name.
void KelvaryApp::identifyApplication(QGuiApplication& application)
{
    application.setApplicationName(QStringLiteral("Corvane"));
    application.setDesktopFileName(QString::fromLatin1(desktopID));
    application.setWindowIcon(applicationIcon());
}

QIcon KelvaryApp::applicationIcon()
{
    // The resource has to be registered before the ":/ApplicationIcon/" path below is used, or the
    // fallback icon would have no file to load.
    initialiseApplicationIcon();
    const QString id = QString::fromLatin1(desktopID);
    // An icon theme that has the ID wins; the bundled SVG is used only when the theme has none.
    return QIcon::fromTheme(id, QIcon(QStringLiteral(":/ApplicationIcon/") + id + QStringLiteral(".svg")));
}

// Takes things down by hand, from what shows or follows the stores towards the stores themselves.
// Whatever is not released here goes afterwards with the members, so a new object that refers to a
// store has to find its place in this sequence or be declared after that store. Each step also
// copes with a start() that failed or was not called, since the pointers are then null.
KelvaryApp::~KelvaryApp()
{
    // The windows, their sheets and their menus go before the stores they show; the root view with its window.
    delete settingsView_.data();
    // The presentation holds the main window by reference, so it goes while the window still
    // exists.
    sftpOpeningPresentation_.reset();
    rootView_ = nullptr;
    mainWindow_.reset();
    // The host library in the window was given a pointer to this object, and this object refers to
    // the coordinator, so it is released between the two.
    connectionLogSync_.reset();
    // The coordinator's cancelled waits end on the event loop, which may not turn again: let them end now (a
    // cancelled wait takes two queued steps to resume its task), so that nothing of the coordinator outlives it.
    automaticSyncCoordinator_.reset();
    // Without an application object there is no queue to deliver, and the passes are skipped.
    if (QCoreApplication::instance() != nullptr) {
        for (int step = 0; step < 3; ++step) QCoreApplication::sendPostedEvents();
    }
    // The menu command follows the stores: it goes before them.
    delete quickActionCommands_;
    // These commands are built with this object as their parent. Left to the QObject base
    // destructor, they would be deleted after the members, and so after the stores they refer to.
    delete snippetLibraryCommands_;
    delete dataTransferCommands_;
}

// Null until the main window is built. The controller belongs to the window's commands, so callers
// must not keep the pointer beyond the window.
QuickActionPanelController* KelvaryApp::quickActions() const
{
    if (!mainWindow_) return nullptr;
    return &mainWindow_->commands()->quickActions();
}

// Appends the name of a finished step, so that startSteps_ lists the steps in the order they ran.
// A name belongs after the construction it stands for.
void KelvaryApp::built(const char* name)
{
    startSteps_.emplace_back(name);
}

// Runs the build stages in a fixed order, because each one dereferences what the stage before it
// made: the window takes references to the stores, and the menus hang on the window and reach into
// the stores. A root that cannot be claimed returns the error before any store is built, which
// leaves the methods that dereference stores or the window unusable.
Result<void, AppPaths::RootClaimError> KelvaryApp::start()
{
    // The folder first: the logs under it may belong to the live connections of an instance that holds it.
    if (auto claimed = AppPaths::claimRoot(); !claimed) return fail(claimed.error());
    built("claimRoot");
    removeStaleLogs();
    buildStores();
    buildMainWindow();
    buildMenus();
    return {};
}

void KelvaryApp::removeStaleLogs()
{
    // Recorded before the attempt, unlike the steps noted through built(), so the name appears
    // even when the removal fails.
    startSteps_.emplace_back("removeStaleSSHConnectionLogs");
    // A failed removal is only logged; the start goes on with the old logs still in place.
    if (auto removed = AppPaths::removeStaleSSHConnectionLogs(); !removed) {
        qWarning(staleLogCleanupFailure, removed.error().description().c_str());
    }
}

// Builds the stores in dependency order, since several take a reference to one made earlier. The
// objects stay owned by this class, and the window, the root view and the menus only borrow them.
void KelvaryApp::buildStores()
{
    // The guard is built before the window exists, so the callback captures this object and reads
    // mainWindow_ when it is asked. Capturing the window pointer here would fix it at null.
    editQuitGuard_ = std::make_unique<SFTPEditQuitGuard>(
        [this] { return SFTPEditQuitHooks::ask(mainWindow_.get()); }, &SFTPExternalEditStore::shared());
    built("editQuitGuard");

    // The host store is handed this object by reference, so the password access has to be built
    // first.
    hostPasswords_ = std::make_unique<KeychainHostPasswords>(KeychainStore::shared());
    hostStore_ = std::make_unique<HostStore>(*hostPasswords_);
    built("hostStore");
    knownHostsStore_ = std::make_unique<KnownHostsStore>();
    built("knownHostsStore");
    sessionManager_ = std::make_unique<SessionManager>();
    built("sessionManager");
    // The audit log lies in the claimed root, which is one reason the claim comes before any
    // store, and the store is given a limit on its number of records.
    connectionAuditStore_ = std::make_unique<ConnectionAuditStore>(
        AppPaths::pathInRoot(AppPaths::connectionAuditLogFileName), maximumConnectionAuditRecords);
    // The session manager already exists at this point, so it receives the audit store through a
    // setter and not at construction. The pointer is borrowed.
    sessionManager_->setConnectionAuditStore(connectionAuditStore_.get());
    built("connectionAuditStore");
    automaticConnectionAuditSyncStore_ = std::make_unique<AutomaticConnectionAuditSyncStore>(UserDefaults::standard());
    built("automaticConnectionAuditSyncStore");
    dataTransferCoordinator_ = std::make_unique<DataTransferCoordinator>();
    built("dataTransferCoordinator");
    shortcutStore_ = std::make_unique<AppShortcutStore>(UserDefaults::standard());
    built("shortcutStore");
    bookmarkStore_ = std::make_unique<SFTPBookmarkStore>(AppPaths::sftpBookmarksFile());
    built("bookmarkStore");
    snippetStore_ = std::make_unique<CommandSnippetStore>(AppPaths::commandSnippetsFile());
    built("snippetStore");
    // The sync stores form their own stage but keep their place in this sequence, so the root view
    // later finds them complete.
    buildSyncStores();
    appUpdaterStore_ = std::make_unique<AppUpdaterStore>();
    built("appUpdaterStore");
    // The desktop's scheme is read before anything has changed the application palette, whose lightness
    // stands in for it where no portal answers.
    systemAppearance_ = DesktopAppearancePortal::onSessionBus();
    appearanceStore_ = std::make_unique<AppAppearanceStore>(UserDefaults::standard(), *systemAppearance_);
    // Must come after the appearance store was built from the desktop's scheme: following it may
    // change the palette, which would spoil the lightness used as the fallback.
    followAppearance(*appearanceStore_);
    built("appearanceStore");

    // The SFTP workspace's two browsers; remote files open as edit works of the application's edit store.
    SFTPRemoteBrowserStore::Options options;
    // The same shared edit store that the quit guard was given above, so edits opened from this
    // browser are among those the guard asks about.
    options.editStore = &SFTPExternalEditStore::shared();
    options.sortPreferences = &UserDefaults::standard();
    options.uploadStaging = &SFTPUploadStagingStore::shared();
    remoteBrowserStore_ = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
    built("remoteBrowserStore");
    // An adapter over the browser store, borrowed by reference. Both the openSFTP component and
    // the opening presentation use this one object.
    browserOpening_ = std::make_unique<SFTPRemoteBrowserOpening>(*remoteBrowserStore_);
    sftpOpening_ = std::make_unique<SFTPHostOpeningController>();
}

// Builds the stores behind cloud sync. The account store comes before the vault store, whose API
// address depends on the account's configuration, and the coordinator comes before the window
// stage, which passes it on by reference.
void KelvaryApp::buildSyncStores()
{
    // Unavailable until the root view brings the settings in line with the cloud account.
    syncSettingsStore_ = std::make_unique<SyncSettingsStore>(UserDefaults::standard(),
                                                             SyncFeatureAvailability::notConfigured);
    built("syncSettingsStore");
    cloudAccountStore_ = std::make_unique<CloudAccountStore>(CloudAccountStore::applicationDependencies());
    built("cloudAccountStore");
    // The vault document check speaks to the configured project's document database.
    VaultSetupStore::Dependencies vault{VaultEnvelopeStore::inApplicationSupport(), nullptr, nullptr,
                                        CloudEndpoints{}.firestoreAPIRoot};
    // The address starts as the default of CloudEndpoints and is replaced only when the account
    // store has a configuration, so the vault store is given an address either way.
    if (const auto& configuration = cloudAccountStore_->configuration())
        vault.apiRoot = configuration->endpoints.firestoreAPIRoot;
    vaultSetupStore_ = std::make_unique<VaultSetupStore>(std::move(vault));
    built("vaultSetupStore");
    automaticMetadataSyncStore_ = std::make_unique<AutomaticMetadataSyncStore>(UserDefaults::standard());
    built("automaticMetadataSyncStore");
    automaticSyncCoordinator_ = std::make_unique<AutomaticSyncCoordinator>(UserDefaults::standard(),
                                                                           AutomaticSyncTiming{300, 1.2, 60, 120});
    built("automaticSyncCoordinator");
    unifiedSyncSetupStore_ = std::make_unique<UnifiedSyncSetupStore>();
    built("unifiedSyncSetupStore");
}

// Assembles the window from factories for its pages and borrowed stores, then attaches what needs
// a finished window: the connection log, the edit observer, the opening presentation, the close
// guard and finally the root view. All stores must exist before this runs.
void KelvaryApp::buildMainWindow()
{
    MainWindow::Components components;
    components.credentialsPage = [this](QWidget* parent) {
        return MainWindow::protectedCredentialsPage(*hostStore_, parent);
    };
    components.canvas = [](WorkspaceCanvasContext context, QWidget* parent) -> WorkspaceCanvas* {
        return new TerminalWorkspacePaneCanvas(std::move(context), parent);
    };
    // The settings pointer is copied into the factory now, so the sync settings store has to be
    // built already and must stay the same object for as long as the window can create panels.
    components.snippetPanel = [settings = syncSettingsStore_.get()](SnippetPanelContext context,
                                                                     QWidget* parent) -> SnippetPanel* {
        auto* panel = new SnippetLibraryPanel(std::move(context), parent);
        panel->followSyncSettings(*settings);
        return panel;
    };
    components.sftpPage = [this](QWidget* parent) {
        auto* view = new SFTPWorkspaceView(
            *remoteBrowserStore_, [this] {
                // mainWindow_ is still null while the MainWindow constructor runs, and it is null
                // again while the window is being destroyed. The test covers a callback at either
                // time.
                if (mainWindow_) mainWindow_->showLibrary(LibraryWorkspace::hosts);
            },
            standardSFTPWorkspaceEnvironment(hostStore_.get(), bookmarkStore_.get()), parent);
        return LibraryPage{view, {}};
    };
    // Only starts the opening. The controller receives the host, the list of hosts and the show
    // callback, and works through the shared browser adapter.
    components.openSFTP = [this](const HostProfile& host, const std::vector<HostProfile>& hosts,
                                 std::function<void()> show) { sftpOpening_->begin(host, hosts, *browserOpening_, show); };

    // The audit store is passed twice because the window takes it in two separate places; both
    // entries are the same borrowed object.
    MainWindow::Stores stores{*hostStore_,
                              *knownHostsStore_,
                              *sessionManager_,
                              *snippetStore_,
                              *shortcutStore_,
                              KeychainStore::shared(),
                              SSHCapabilityService::shared(),
                              connectionAuditStore_.get(),
                              connectionAuditStore_.get()};
    // The factories are moved into the window, so `components` must not be used after this line.
    mainWindow_ = std::make_unique<MainWindow>(stores, std::move(components));
    mainWindow_->setMinimumSize(minimumWidth, minimumHeight);
    mainWindow_->resize(defaultWidth, defaultHeight);
    // Links the audit sync store to the coordinator. It has to exist before the host library below
    // receives its pointer.
    connectionLogSync_ = std::make_unique<AutomaticConnectionAuditLogSync>(*automaticConnectionAuditSyncStore_,
                                                                           *automaticSyncCoordinator_);
    mainWindow_->hostLibrary()->setConnectionLog(connectionAuditStore_.get(), connectionLogSync_.get());
    // Its edit works stop uploading once their host is removed or changed.
    SFTPRemoteBrowserStore* browser = remoteBrowserStore_.get();
    // The window is the observer's parent and deletes it, so no member keeps it. The callback
    // captures the browser store, which outlives the window.
    new SFTPEditInventoryObserver(
        *hostStore_, [browser](const std::vector<HostProfile>& hosts) { browser->validateEditingInventory(hosts); },
        mainWindow_.get());
    MainWindow* window = mainWindow_.get();
    // The one adapter fills two parameters here. The callback holds the plain window pointer,
    // which is valid because the presentation is released before the window.
    sftpOpeningPresentation_ = std::make_unique<SFTPHostOpeningPresentation>(
        *window, *hostStore_, *sftpOpening_, *browserOpening_, *browserOpening_, [window] { window->showSFTP(); });
    // Puts the edit guard in front of the window's own close, so closing the window and choosing
    // quit both go through the same question.
    SFTPEditQuitHooks::guardClose(*window, *editQuitGuard_);
    built("mainWindow");

    // Without logind (no system bus) no wake is seen; nothing else depends on it.
    sessionEvents_ = DesktopSessionEvents::onSystemBus();
    // A bundle of references for the root view. Every store in it was built in the earlier stage
    // and remains owned by this object.
    AppRootView::Stores syncStores{*hostStore_,
                                   *connectionAuditStore_,
                                   *syncSettingsStore_,
                                   *cloudAccountStore_,
                                   *vaultSetupStore_,
                                   *automaticMetadataSyncStore_,
                                   *automaticConnectionAuditSyncStore_,
                                   *automaticSyncCoordinator_,
                                   *snippetStore_,
                                   *bookmarkStore_};
    AppRootView::Environment environment;
    // Both pointers are borrowed. The objects stay in members here, so they are still alive when
    // the root view goes with its window.
    environment.sessionEvents = sessionEvents_.get();
    environment.unifiedSyncSetup = unifiedSyncSetupStore_.get();
    rootView_ = new AppRootView(*window, syncStores, std::move(environment));
    built("rootView");
}

// Fills the menu bar and wires its actions. It runs last because the actions capture the window
// and the stores directly, and because the shortcut monitor at the end is given the bar with its
// menus in place.
void KelvaryApp::buildMenus()
{
    MainWindow* window = mainWindow_.get();
    QMenuBar* bar = window->menuBar();

    // No item opens a second main window.
    QMenu* application = bar->addMenu(QStringLiteral("Corvane"));
    QAction* about = application->addAction(QString::fromUtf8("關於 Corvane"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, window, [window] {
        QMessageBox::about(window, QString::fromUtf8("關於 Corvane"), QStringLiteral("Corvane"));
    });
    checkForUpdatesAction_ = application->addAction(QString::fromUtf8("檢查更新…"));
    checkForUpdatesAction_->setEnabled(appUpdaterStore_->canCheckForUpdates());
    AppUpdaterStore* updater = appUpdaterStore_.get();
    connect(checkForUpdatesAction_, &QAction::triggered, updater, [updater] { updater->checkForUpdates(); });
    // The window is the context object, so the connection ends with it. The updater store outlives
    // the window, and a notice after that point would otherwise use a dead parent.
    connect(updater, &AppUpdaterStore::noticeRequested, window, [window](const AppUpdateNotice& notice) {
        QMessageBox box(QMessageBox::Information, QString::fromStdString(notice.message),
                        QString::fromStdString(notice.message), QMessageBox::NoButton, window);
        box.setObjectName(QStringLiteral("updateNotice"));
        // Keeps markup characters in the message literal, where Qt's automatic detection could
        // take them for rich text.
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(QString::fromStdString(notice.informativeText));
        QPushButton* ok = box.addButton(QString::fromStdString(notice.buttonTitle), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        // With a single button, Escape and closing the box count as pressing it.
        box.setEscapeButton(ok);
        // Blocks in a nested event loop until the box is dismissed, so other events, including a
        // quit, can be handled before this call returns.
        box.exec();
    });
    settingsAction_ = application->addAction(QString::fromUtf8("設定…"));
    settingsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Makes the shortcut work from the application's other windows as well, where it brings an
    // open settings window forward.
    settingsAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(settingsAction_, &QAction::triggered, this, &KelvaryApp::openSettings);
    application->addSeparator();
    quitAction_ = application->addAction(QString::fromUtf8("結束 Corvane"));
    quitAction_->setMenuRole(QAction::QuitRole);
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    // From the settings window too: quitting is the application's, not the main window's.
    quitAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(quitAction_, &QAction::triggered, this, &KelvaryApp::quit);

    // The command gets openSettings as a callback, so the transfer entries and the settings item
    // lead to the same single settings window.
    dataTransferCommands_ = new DataTransferCommands(*dataTransferCoordinator_, [this] { openSettings(); }, this);
    dataTransferCommands_->install(*bar);

    QMenu* view = bar->addMenu(QString::fromUtf8("檢視"));
    quickActionCommands_ = new QuickActionCommands(*shortcutStore_, this);
    view->addAction(quickActionCommands_->action());
    quickActionCommands_->publish(window, [window] { window->openQuickActions(); });
    built("quickActionCommands");
    snippetLibraryCommands_ = new SnippetLibraryCommands(*shortcutStore_, this);
    snippetLibraryCommands_->install(*view);
    built("snippetLibraryCommands");
    // The library opens for the main window while it is the active window, and for nothing else.
    const auto follow = [this, window] {
        // The focus signal can still arrive while this object is being torn down, after the
        // commands have been deleted.
        if (!snippetLibraryCommands_) return;
        // When the settings window or another application is active, the comparison fails and the
        // command is cleared. With no active window of this application, activeWindow() is null,
        // which has the same effect.
        if (QApplication::activeWindow() == window) {
            snippetLibraryCommands_->setOpen([window] { window->openSnippetLibrary(); });
        } else {
            snippetLibraryCommands_->setOpen({});
        }
    };
    connect(qApp, &QGuiApplication::focusWindowChanged, this, follow);
    // The signal reports only later changes, so the first state is set by calling the function
    // once.
    follow();
    // The items' shortcuts work wherever the focus is in the window, a terminal included.
    new MenuShortcutMonitor(*window, *bar);
}

// Null while no settings window is open, so callers have to test the result.
SettingsView* KelvaryApp::settingsView() const
{
    return settingsView_;
}

// Keeps at most one settings window: an open one is reused, and only a missing one is built from
// the current stores.
void KelvaryApp::openSettings()
{
    if (!settingsView_) {
        SettingsView::Stores stores{*hostStore_, *dataTransferCoordinator_, *shortcutStore_, *appearanceStore_,
                                    TerminalMessageHighlightPreference::shared()};
        SettingsSyncStores sync{*syncSettingsStore_,
                                *cloudAccountStore_,
                                *vaultSetupStore_,
                                *automaticMetadataSyncStore_,
                                *automaticConnectionAuditSyncStore_,
                                *automaticSyncCoordinator_,
                                *unifiedSyncSetupStore_,
                                automaticSyncCoordinator_->diagnosticsJournal()};
        // Built anew at each opening and gone at closing, so every opening starts from the first state.
        auto* view = new SettingsView(stores, sync, settingsFilePanels_);
        // Closing deletes the view, and settingsView_ then reads as null, which is what makes the
        // test above build a fresh one next time.
        view->setAttribute(Qt::WA_DeleteOnClose);
        settingsView_ = view;
    }
    settingsView_->show();
    // Showing an open window again does not lift it above the others, so it is raised and
    // activated as well.
    settingsView_->raise();
    settingsView_->activateWindow();
}

// Needs a completed start(), as the guard and the main window are used without a null test.
void KelvaryApp::quit()
{
    // The edit quit guard first, as a close of the last window asks it (and, once it has let the quit go, lets
    // the main window's close go without asking again); then the whole application, so that an open settings
    // window does not keep the process alive without its main window.
    if (!editQuitGuard_->shouldTerminate()) return;
    if (settingsView_) settingsView_->close();
    mainWindow_->close();
    QCoreApplication::exit(0);
}

// Call after start() has succeeded, since the edit guard is dereferenced here. The signal object
// is kept in a member because the hooks receive it by reference and have to find it alive for the
// rest of the run.
void KelvaryApp::installQuitHooks(QGuiApplication& application)
{
    termination_ = std::make_unique<TerminationSignals>();
    SFTPEditQuitHooks::install(application, *editQuitGuard_, *termination_);
}

// Needs the window built by start() and an existing application object, on which the placement
// filter is installed before the window first appears.
void KelvaryApp::show()
{
    // From the main window on, every window, sheet and menu opens inside its screen.
    ScreenPlacementFilter::install(*QCoreApplication::instance());
    // Sets the default size again, so the window goes into its first showing at that size whatever
    // the later build steps did to it.
    mainWindow_->resize(defaultWidth, defaultHeight);
    mainWindow_->show();
}

} // namespace Kelvary

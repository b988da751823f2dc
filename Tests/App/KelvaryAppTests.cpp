// Test labels: app
// The application object in this process, on a data folder of its own: what it builds and in which order,
// the stale ssh logs it removes first, the menus it puts in the main window's bar and the pages and panels it
// plugs into the window. The built executable itself (a second instance, a failing clean-up, the window's
// size) is the window test's.

// The view's header goes first: the engine headers under it must come before Qt's keyword macros.
#include "OndrelView/View/LocalProcessTerminalView.h"

#include "Kelvary/Kelvary.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Services/Common/AppUpdaterStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Views/MainWindow/AppRootView.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Views/Snippets/CommandSnippetLibraryView.h"
#include "Kelvary/Views/Audit/ConnectionAuditLogView.h"
#include "Kelvary/Views/Transfer/DataTransferCommands.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Views/QuickActions/ConnectionUsernameView.h"
#include "Kelvary/Views/Hosts/HostLibraryGrid.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Kelvary/Views/MainWindow/MainWindow.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"
#include "Kelvary/Views/Settings/SettingsView.h"
#include "Kelvary/Views/Snippets/SnippetLibraryPanel.h"

#include "Support/AppDataFolderEnvironment.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

const auto* const kelvaryAppDataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
const auto* const kelvaryAppViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment({1600, 1000}));

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

fs::path logsFolder()
{
    return fs::path(AppPaths::rootDirectory()) / std::string(AppPaths::authenticationLogsFolderName);
}

QStringList titles(const QList<QAction*>& actions)
{
    QStringList result;
    for (QAction* action : actions) result << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return result;
}

QMenu* menuTitled(QMenuBar* bar, const QString& title)
{
    for (QAction* action : bar->actions()) {
        if (action->text() == title) return action->menu();
    }
    return nullptr;
}

} // namespace

TEST(KelvaryApp, ClaimsTheFolderRemovesStaleLogsAndThenBuildsEachStoreOnceInOrder)
{
    // Leftovers of an earlier run: a log file, a log FIFO and a link named like a log go; another extension
    // and a folder named like a log stay.
    fs::create_directories(logsFolder());
    std::ofstream(logsFolder() / "ssh-connection-file.log") << "stale";
    ASSERT_EQ(::mkfifo((logsFolder() / "ssh-connection-fifo.log").c_str(), 0600), 0);
    fs::create_symlink("/nonexistent", logsFolder() / "ssh-connection-link.log");
    std::ofstream(logsFolder() / "ssh-connection-x.txt") << "kept";
    fs::create_directory(logsFolder() / "ssh-connection-folder.log");

    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    // The seventeen app-wide stores in their fixed order, between the quit guard and the SFTP browser.
    const std::vector<std::string> expected = {
        "claimRoot",
        "removeStaleSSHConnectionLogs",
        "editQuitGuard",
        "hostStore",
        "knownHostsStore",
        "sessionManager",
        "connectionAuditStore",
        "automaticConnectionAuditSyncStore",
        "dataTransferCoordinator",
        "shortcutStore",
        "bookmarkStore",
        "snippetStore",
        "syncSettingsStore",
        "cloudAccountStore",
        "vaultSetupStore",
        "automaticMetadataSyncStore",
        "automaticSyncCoordinator",
        "unifiedSyncSetupStore",
        "appUpdaterStore",
        "appearanceStore",
        "remoteBrowserStore",
        "mainWindow",
        "rootView",
        "quickActionCommands",
        "snippetLibraryCommands",
    };
    EXPECT_EQ(app.startSteps(), expected);
    EXPECT_TRUE(AppPaths::holdsRoot());

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(logsFolder())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ssh-connection-folder.log", "ssh-connection-x.txt"}));

    // The sessions report to the application's audit log, which keeps at most 5000 records in the root.
    EXPECT_EQ(app.sessionManager()->connectionAuditStore(), app.connectionAuditStore());
    EXPECT_FALSE(app.dataTransferCoordinator()->requestedAction().has_value());

    MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvane"));
    EXPECT_EQ(window->minimumSize(), QSize(1120, 700));
    app.show();
    EXPECT_EQ(window->size(), QSize(1280, 800));
    // Showing the window leaves the session manager on the same audit log.
    EXPECT_EQ(app.sessionManager()->connectionAuditStore(), app.connectionAuditStore());
}

TEST(KelvaryApp, TheMenuBarHasNoNewWindowItemAndTheViewMenuOpensThePaletteAndTheSnippetLibrary)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    MainWindow* window = app.mainWindow();
    QMenuBar* bar = window->menuBar();
    EXPECT_EQ(titles(bar->actions()), (QStringList{QStringLiteral("Corvane"), text("資料"), text("檢視")}));
    QMenu* application = menuTitled(bar, QStringLiteral("Corvane"));
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(titles(application->actions()),
              (QStringList{text("關於 Corvane"), text("檢查更新…"), text("設定…"), QStringLiteral("-"), text("結束 Corvane")}));
    EXPECT_EQ(app.settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // No updater runs here: the item stays enabled and says so in a notice that is gone once it returns.
    ASSERT_TRUE(app.checkForUpdatesAction()->isEnabled());
    QString noticeText;
    QTimer::singleShot(0, [&] {
        auto* notice = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!notice) return;
        noticeText = notice->informativeText();
        notice->defaultButton()->click();
    });
    app.checkForUpdatesAction()->trigger();
    EXPECT_EQ(noticeText.toStdString(), AppUpdaterStore::unavailableNotice().informativeText);
    EXPECT_EQ(app.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    QMenu* view = menuTitled(bar, text("檢視"));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->actions().size(), 2);
    EXPECT_EQ(view->actions().at(0), app.quickActionCommands()->action());
    EXPECT_EQ(view->actions().at(1), app.snippetLibraryCommands()->action());

    app.show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.snippetLibraryCommands()->action()->isEnabled(); }));
    EXPECT_TRUE(app.quickActionCommands()->action()->isEnabled());

    // The snippet item opens the library as the window's snippet panel, with no pane to type into.
    app.snippetLibraryCommands()->action()->trigger();
    ASSERT_TRUE(window->showingSnippets());
    auto* panel = qobject_cast<SnippetLibraryPanel*>(window->snippetPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->library()->target().target.has_value());
    EXPECT_EQ(panel->library()->target().targetName, "請點選 SSH 或本機終端窗格");

    // The palette item opens the palette over this window, and again closes it.
    app.quickActionCommands()->action()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quickActions()->panel() != nullptr; }));
    EXPECT_EQ(app.quickActions()->hostWindow(), window);
    app.quickActionCommands()->action()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.quickActions()->panel() == nullptr; }));

    // Another window in front: neither item has anything to open.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.snippetLibraryCommands()->action()->isEnabled(); }));
    EXPECT_FALSE(app.quickActionCommands()->action()->isEnabled());

    // Quitting closes the main window through the edit quit guard, which lets it go with no edit works, and
    // the settings window with it.
    other.close();
    app.openSettings();
    QPointer<SettingsView> settings = app.settingsView();
    ASSERT_TRUE(settings && settings->isVisible());
    app.quitAction()->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(settings.isNull() || !settings->isVisible());
    EXPECT_EQ(app.quitAction()->shortcutContext(), Qt::ApplicationShortcut);
}

TEST(KelvaryApp, TheSnippetPanelTypesOnlyThroughTheWindowsChecksAndShowsTheirRefusal)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    CommandSnippet snippet;
    snippet.title = "列出";
    snippet.command = "ls -la";
    ASSERT_TRUE(app.snippetStore()->save(snippet).ok());
    app.show();
    app.mainWindow()->openSnippetLibrary();
    auto* panel = qobject_cast<SnippetLibraryPanel*>(app.mainWindow()->snippetPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_FALSE(panel->library()->matches().empty());
    panel->library()->select(panel->library()->matches().front().id);
    // No pane is selected: the window refuses and the library says why, the panel staying open.
    panel->library()->insertSelected();
    ASSERT_TRUE(panel->library()->errorMessage().has_value());
    EXPECT_EQ(panel->library()->errorMessage()->toStdString(),
              CommandSnippetStoreError(CommandSnippetError::unavailableTarget).description());
    EXPECT_TRUE(app.mainWindow()->showingSnippets());
    ASSERT_NE(panel->library()->errorAlert(), nullptr);
    panel->library()->errorAlert()->done(QMessageBox::Ok);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(KelvaryApp, TheLogsSelectionShowsTheApplicationsAuditLog)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.show();
    HostLibraryView* library = app.mainWindow()->hostLibrary();
    EXPECT_EQ(library->findChild<ConnectionAuditLogView*>(), nullptr);
    library->setSelection(HostLibrarySelection::logs());
    EXPECT_TRUE(QTest::qWaitFor([&] { return library->findChild<ConnectionAuditLogView*>() != nullptr; }));
}

// The application's own sync stores: unavailable and unwired until the main window comes on screen; then its
// root view wires the coordinator once, in the application's shared journal under the data folder, asks for
// the launch round (refused: nobody is signed in and this build has no cloud configuration) and hands the
// connection log page its sync line.
TEST(KelvaryApp, TheMainWindowsRootViewWiresTheApplicationsSyncOnceItIsShown)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    for (const void* store : {static_cast<const void*>(app.automaticConnectionAuditSyncStore()),
                              static_cast<const void*>(app.syncSettingsStore()),
                              static_cast<const void*>(app.cloudAccountStore()),
                              static_cast<const void*>(app.vaultSetupStore()),
                              static_cast<const void*>(app.automaticMetadataSyncStore()),
                              static_cast<const void*>(app.automaticSyncCoordinator()),
                              static_cast<const void*>(app.unifiedSyncSetupStore())})
        EXPECT_NE(store, nullptr);
    ASSERT_NE(app.rootView(), nullptr);
    EXPECT_EQ(app.rootView()->parent(), app.mainWindow());
    EXPECT_EQ(app.syncSettingsStore()->availability(), SyncFeatureAvailability::notConfigured);
    AutomaticSyncCoordinator& coordinator = *app.automaticSyncCoordinator();
    EXPECT_FALSE(coordinator.hasContextProvider());
    EXPECT_EQ(coordinator.message(), "尚未同步");
    SyncDiagnosticsJournal& journal = coordinator.diagnosticsJournal();
    EXPECT_EQ(&journal, &SyncDiagnosticsJournal::shared());
    EXPECT_EQ(journal.file(), AppPaths::syncDiagnosticsFile());
    const std::size_t before = journal.entries().size();

    app.show();
    const auto launched = [&] {
        for (std::size_t index = before; index < journal.entries().size(); ++index)
            if (journal.entries()[index].trigger == AutomaticSyncTrigger::launch) return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(launched, 30000));
    EXPECT_TRUE(coordinator.hasContextProvider());
    int preparing = 0;
    for (std::size_t index = before; index < journal.entries().size(); ++index) {
        const auto& entry = journal.entries()[index];
        if (entry.component == SyncDiagnosticsJournal::Component::lifecycle) {
            EXPECT_EQ(entry.event, SyncDiagnosticsJournal::Event::preparing);
            ++preparing;
        } else if (entry.trigger) {
            EXPECT_EQ(entry.event, SyncDiagnosticsJournal::Event::disabled) << rawValue(*entry.trigger);
        }
    }
    EXPECT_EQ(preparing, 1);
    EXPECT_EQ(coordinator.message(), "自動同步已關閉");
    EXPECT_FALSE(app.cloudAccountStore()->state().isSignedIn());

    // Shown, the connection log page asks the application's coordinator for its round.
    const std::size_t beforeLogs = journal.entries().size();
    app.mainWindow()->hostLibrary()->setSelection(HostLibrarySelection::logs());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (std::size_t index = beforeLogs; index < journal.entries().size(); ++index)
            if (journal.entries()[index].trigger == AutomaticSyncTrigger::logsOpened) return true;
        return false;
    }));
}

TEST(DataTransferCoordinator, AConsumedRequestClearsOnlyWhenItIsStillTheOnePending)
{
    struct Case {
        const char* name;
        std::vector<DataTransferAction> requests;
        DataTransferAction consumed;
        std::optional<DataTransferAction> left;
    };
    const Case cases[] = {
        {"nothing pending", {}, DataTransferAction::importHosts, std::nullopt},
        {"the pending one", {DataTransferAction::exportHosts}, DataTransferAction::exportHosts, std::nullopt},
        {"another one", {DataTransferAction::importHosts}, DataTransferAction::exportHosts, DataTransferAction::importHosts},
        {"replaced before it was handled",
         {DataTransferAction::importHosts, DataTransferAction::exportHosts},
         DataTransferAction::importHosts,
         DataTransferAction::exportHosts},
    };
    for (const Case& c : cases) {
        DataTransferCoordinator coordinator;
        for (DataTransferAction request : c.requests) coordinator.setRequestedAction(request);
        coordinator.consume(c.consumed);
        EXPECT_EQ(coordinator.requestedAction(), c.left) << c.name;
    }
}

TEST(DataTransferCommands, EachItemRecordsItsRequestThenOpensTheSettingsOnItsFreeKey)
{
    DataTransferCoordinator coordinator;
    std::vector<std::optional<DataTransferAction>> seenByOpen;
    DataTransferCommands commands(coordinator, [&] { seenByOpen.push_back(coordinator.requestedAction()); });
    QMenuBar bar;
    QMenu* menu = commands.install(bar);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), text("資料"));
    EXPECT_EQ(titles(menu->actions()), (QStringList{text("匯入主機資料…"), text("匯出主機資料…")}));
    EXPECT_EQ(commands.importAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    EXPECT_EQ(commands.exportAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));

    commands.exportAction()->trigger();
    commands.exportAction()->trigger();
    EXPECT_EQ(seenByOpen, (std::vector<std::optional<DataTransferAction>>{DataTransferAction::exportHosts,
                                                                          DataTransferAction::exportHosts}));
    commands.importAction()->trigger();
    EXPECT_EQ(coordinator.requestedAction(), DataTransferAction::importHosts);

    // Without a settings window the menu is not offered.
    DataTransferCommands nowhere(coordinator, {});
    QMenuBar empty;
    EXPECT_EQ(nowhere.install(empty), nullptr);
    EXPECT_TRUE(empty.actions().isEmpty());

    // The shortcut table neither triggers anything on the two keys nor lets them be assigned: the menu
    // would take the press before the window's key monitor saw it.
    TestSupport::TemporaryDirectory directory;
    UserDefaults defaults(QString::fromStdString(directory.file("defaults.json")));
    AppShortcutStore shortcuts(defaults);
    for (const auto& [key, name] : {std::pair{Qt::Key_I, "I"}, std::pair{Qt::Key_E, "E"}}) {
        const AppShortcutKeyEvent press{static_cast<std::uint32_t>(key), Qt::ControlModifier | Qt::ShiftModifier, {}};
        EXPECT_FALSE(shortcuts.action(press).has_value()) << name;
        EXPECT_FALSE(shortcuts.isManagedDefault(press)) << name;
        const AppShortcutDefinition definition{static_cast<std::uint32_t>(key), name,
                                               AppShortcutModifiers(AppShortcutModifiers::control | AppShortcutModifiers::shift)};
        EXPECT_FALSE(shortcuts.assign(definition, AppShortcutAction::openHosts).ok()) << name;
    }
}

TEST(KelvaryApp, OpeningAHostInSFTPAsksForALoginNameThenConnectsTheApplicationsBrowser)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.show();
    // Port 1 on the loopback: nothing listens, so the connection ends without reaching anyone.
    HostProfile profile;
    profile.name = "files";
    profile.hostname = "127.0.0.1";
    profile.port = 1;
    ASSERT_TRUE(app.hostStore()->save(profile));
    const HostProfile host = *app.hostStore()->profile(profile.id);

    MainWindow* window = app.mainWindow();
    auto* grid = window->hostLibrary()->findChild<HostLibraryGrid*>();
    ASSERT_NE(grid, nullptr);
    const auto openSFTP = [&] {
        std::unique_ptr<QMenu> menu(grid->makeHostMenu(*app.hostStore()->profile(host.id), window));
        for (QAction* action : menu->actions()) {
            if (action->text() == text("開啟 SFTP")) action->trigger();
        }
    };
    openSFTP();
    // No saved login name: the prompt over the main window asks for one, and nothing connects yet.
    ConnectionUsernameView* prompt = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (prompt = window->findChild<ConnectionUsernameView*>()) != nullptr; }));
    EXPECT_EQ(app.remoteBrowserStore()->state(), SFTPRemoteBrowserStore::State::disconnected);
    prompt->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<ConnectionUsernameView*>() == nullptr; }));

    HostProfile named = host;
    named.username = "deploy";
    ASSERT_TRUE(app.hostStore()->save(named));
    openSFTP();
    // With one, the browser connects and the window turns to its SFTP page.
    EXPECT_EQ(window->libraryWorkspace(), LibraryWorkspace::sftp);
    EXPECT_NE(app.remoteBrowserStore()->state(), SFTPRemoteBrowserStore::State::disconnected);
    ASSERT_TRUE(app.remoteBrowserStore()->connectedHost().has_value());
    EXPECT_EQ(app.remoteBrowserStore()->connectedHost()->id, host.id);
    EXPECT_EQ(app.remoteBrowserStore()->connectedUsername(), "deploy");
    app.remoteBrowserStore()->disconnect();
}

TEST(KelvaryApp, TheSnippetPanelTypesExactlyTheCommandIntoTheSelectedShell)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.show();
    TestSupport::TemporaryDirectory scratch;
    const std::string ready = scratch.file("ready");
    const std::string got = scratch.file("got");
    CommandSnippet snippet;
    snippet.title = "問候";
    snippet.command = "echo snippet-$((6*7))";
    ASSERT_TRUE(app.snippetStore()->save(snippet).ok());

    const UUID id = app.sessionManager()->createLocalSession();
    const auto session = app.sessionManager()->session(id);
    ASSERT_TRUE(session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->terminalView() != nullptr; }));
    Ondrel::LocalProcessTerminalView* pane = session->terminalView();
    // What is typed before the shell runs is lost, so ask again until it answers.
    bool answered = false;
    for (int attempt = 0; attempt < 30 && !answered; ++attempt) {
        if (pane->process().running()) pane->send(std::string_view("touch '" + ready + "'\r"));
        answered = QTest::qWaitFor([&] { return fs::exists(ready); }, 2000);
    }
    ASSERT_TRUE(answered);
    pane->send(std::string_view("read -r line; printf '%s' \"$line\" > '" + got + "'\r"));
    QTest::qWait(200);

    app.snippetLibraryCommands()->setOpen([&] { app.mainWindow()->openSnippetLibrary(); });
    app.snippetLibraryCommands()->action()->trigger();
    auto* panel = qobject_cast<SnippetLibraryPanel*>(app.mainWindow()->snippetPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->library()->target().target.has_value());
    EXPECT_EQ(panel->library()->target().target->sessionID, id);
    panel->library()->select(snippet.id);
    panel->library()->insertSelected();
    EXPECT_FALSE(panel->library()->errorMessage().has_value()) << panel->library()->errorMessage()->toStdString();
    EXPECT_FALSE(app.mainWindow()->showingSnippets()) << "a typed snippet closes the panel";

    // No line end came with it: the read returns only once Return is pressed.
    QTest::qWait(500);
    EXPECT_FALSE(fs::exists(got));
    pane->send(std::string_view("\r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(got) && fs::file_size(got) > 0; }, 10000));
    std::ifstream in(got);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(line, "echo snippet-$((6*7))");
    app.sessionManager()->close(*session);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

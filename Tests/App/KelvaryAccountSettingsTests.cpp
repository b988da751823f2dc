// Test labels: app sync
// The settings window's "帳號與同步" tab as the application opens it, over the application's own sync stores
// on a private data folder (this build has no cloud configuration): the account block and the switch follow
// the application's account and settings stores, the status line is its coordinator's, the copy button
// copies its journal, and the self-test sheet runs on a store the window owns, which goes with the window,
// also while the sheet is open.

// The view's header goes first: the engine headers under it must come before Qt's keyword macros.
#include "OndrelView/View/LocalProcessTerminalView.h"

#include "Support/AppDataFolderEnvironment.h"

#include "Kelvary/Kelvary.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Views/Settings/AccountSyncSettingsPage.h"
#include "Kelvary/Views/Settings/CloudAccountView.h"
#include "Kelvary/Views/Settings/SettingsView.h"
#include "Kelvary/Views/Settings/SyncDiagnosticsView.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

const auto* const kelvaryAccountSettingsDataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
const auto* const kelvaryAccountSettingsViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

} // namespace

TEST(KelvaryAccountSettings, TheAccountTabShowsTheApplicationsSyncStoresAndOwnsItsSelfTest)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.show();
    app.settingsAction()->trigger();
    QPointer<SettingsView> settings = app.settingsView();
    ASSERT_TRUE(settings);
    settings->setSelectedTab(SettingsTab::accountAndSync);
    QApplication::processEvents();
    AccountSyncSettingsPage* page = settings->accountPage();
    ASSERT_NE(page, nullptr);

    // The application's own stores: no cloud configuration in this build, so nothing can be switched on.
    ASSERT_EQ(app.cloudAccountStore()->state().kind, CloudAccountState::Kind::unavailable);
    EXPECT_EQ(page->accountView()->shownKind(), CloudAccountState::Kind::unavailable);
    EXPECT_EQ(page->syncSwitch()->isChecked(), app.syncSettingsStore()->metadataSyncEnabled());
    EXPECT_FALSE(page->syncSwitch()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->statusLines().isEmpty(); }));
    EXPECT_EQ(page->statusLines().front(), QString::fromStdString(app.automaticSyncCoordinator()->message()));
    const auto path = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "settings-app-account.png";
    EXPECT_TRUE(settings->grab().toImage().save(QString::fromStdString(path.string())));

    // The journal the copy button summarises is the one the application's coordinator writes.
    page->detailsToggle()->click();
    page->copyJournalButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
              QString::fromStdString(app.automaticSyncCoordinator()->diagnosticsJournal().copyableSummary()));

    // The self-test on the window's own store: a signed-out run that ends in red.
    page->diagnosticsButton()->click();
    ASSERT_NE(settings->syncDiagnostics(), nullptr);
    SyncDiagnosticsStore* selfTest = settings->syncDiagnosticsStore();
    ASSERT_NE(selfTest, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return selfTest->didFinish(); }, 30000));
    EXPECT_TRUE(selfTest->hasFailure());

    // Run again and close the window over the open sheet: sheet, run and store go with the window.
    settings->syncDiagnostics()->rerunButton()->click();
    EXPECT_TRUE(selfTest->isRunning());
    settings->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(settings.isNull()) << "a closed settings window is gone";
    QTest::qWait(100);

    // A new window, a new self-test that starts from nothing.
    app.openSettings();
    ASSERT_NE(app.settingsView(), nullptr);
    SyncDiagnosticsStore* fresh = app.settingsView()->syncDiagnosticsStore();
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->isRunning());
    EXPECT_FALSE(fresh->didFinish());
    EXPECT_TRUE(fresh->results().empty());
    app.settingsView()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

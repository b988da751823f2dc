// Test labels: ui sync cloud peer
// The sync self-test sheet offscreen, opened from the account tab's debugging group over the window's own
// self-test store and the real stores and peers (the Firebase Auth emulator and the Cloud Firestore emulator
// behind the relay): showing the sheet starts a run on the store's first stage, Escape is ignored while it
// runs (held at its token check by the stopped Auth emulator) and "關閉" closes it and cancels the run; a signed-out run ends with the red
// verdict, a run after a real activation the orange one until an automatic pass has succeeded, then the green; rows carry a divider under all but the last, their
// detail selectable and their title not; light and dark screenshots of each state.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Views/Settings/AccountSyncPeerFixture.h"

#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/Diagnostics/SyncDiagnosticResult.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Views/Settings/AccountSyncSettingsPage.h"
#include "Kelvary/Views/Settings/SettingsForm.h"
#include "Kelvary/Views/Settings/SyncDiagnosticsView.h"
#include "Kelvary/Views/Settings/UnifiedSyncActivationView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Kelvary;
using namespace UITest;

namespace {

const auto* const syncDiagnosticsViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class DiagnosticsSheetTest : public AccountSyncPeerTest {
protected:
    void SetUp() override
    {
        AccountSyncPeerTest::SetUp();
        if (HasFatalFailure()) return;
        makeConfiguredStores();
    }

    // The sheet as the debugging group's button opens it.
    SyncDiagnosticsView& openSheet()
    {
        if (!window) {
            openSettings();
            window->setSelectedTab(SettingsTab::accountAndSync);
            window->accountPage()->detailsToggle()->click();
            QApplication::processEvents();
        }
        window->accountPage()->diagnosticsButton()->click();
        EXPECT_TRUE(window->showingSyncDiagnostics());
        EXPECT_NE(window->syncDiagnostics(), nullptr);
        return *window->syncDiagnostics();
    }

    SyncDiagnosticsStore& selfTest() { return *window->syncDiagnosticsStore(); }

    bool waitForVerdict() { return waitUntil([&] { return selfTest().didFinish() && !selfTest().isRunning(); }); }

    void shoot(const std::string& name) { screenshots(*window->syncDiagnostics(), "diagnostics", name); }

    // The rows as the sheet shows them, against the store's results.
    void expectRowsOfTheStore(SyncDiagnosticsView& sheet)
    {
        const auto& results = selfTest().results();
        ASSERT_EQ(sheet.rows().size(), results.size());
        for (std::size_t index = 0; index < results.size(); ++index) {
            SCOPED_TRACE(results[index].id);
            const SyncDiagnosticsView::Row& row = sheet.rows()[index];
            EXPECT_EQ(row.title->text(), QString::fromStdString(results[index].title));
            EXPECT_EQ(row.detail->text(), QString::fromStdString(results[index].detail));
            EXPECT_TRUE(row.detail->textInteractionFlags() & Qt::TextSelectableByMouse);
            EXPECT_FALSE(row.title->textInteractionFlags() & Qt::TextSelectableByMouse);
            EXPECT_EQ(row.divider != nullptr, index + 1 < results.size()) << "a divider under every row but the last";
        }
        EXPECT_EQ(sheet.placeholder()->isVisibleTo(&sheet), results.empty());
        EXPECT_TRUE(waitUntil([&] { return rowsHaveTheirHeight(sheet); })) << "a row is squeezed below its wrapped detail";
    }

    // However long the list, every row gets the height its wrapped detail needs at the list's width.
    static bool rowsHaveTheirHeight(const SyncDiagnosticsView& sheet)
    {
        for (const SyncDiagnosticsView::Row& row : sheet.rows()) {
            if (row.detail->height() < row.detail->heightForWidth(row.detail->width())) return false;
            const QWidget* box = row.title->parentWidget();
            if (box->height() < box->layout()->totalHeightForWidth(box->width())) return false;
        }
        return true;
    }

    QString verdictText(SyncDiagnosticsView& sheet) { return sheet.verdict() ? sheet.verdict()->text() : QString(); }
};

} // namespace

TEST_F(DiagnosticsSheetTest, ShowingTheSheetStartsARunThatEscapeCannotStopButCloseCancels)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // The login token has expired on the account store's clock, and the token service is stopped: the run
    // waits at its token check, and is seen running.
    clock.wall += 3600;
    TestPeers::FirebaseAuthEmulator& emulator = *FirebaseEmulators::shared().auth;
    emulator.pause();
    SyncDiagnosticsView& sheet = openSheet();
    EXPECT_TRUE(selfTest().isRunning()) << "the sheet starts the run by itself";
    ASSERT_NE(sheet.stageLine(), nullptr);
    EXPECT_EQ(sheet.stageLine()->text(), text("正在檢查 Google 登入狀態…"));
    EXPECT_FALSE(sheet.rerunButton()->isVisibleTo(&sheet)) << "no second run while one runs";
    EXPECT_TRUE(sheet.closeButton()->isDefault());
    EXPECT_EQ(sheet.verdict(), nullptr);
    EXPECT_TRUE(sheet.placeholder()->isVisibleTo(&sheet));
    shoot("starting");
    ASSERT_TRUE(waitUntil([&] { return !selfTest().results().empty(); }));
    QTest::qWait(200);
    EXPECT_TRUE(selfTest().isRunning());
    EXPECT_EQ(selfTest().results().size(), 1u) << "the account's row, then the wait for the token";
    ASSERT_NO_FATAL_FAILURE(expectRowsOfTheStore(sheet));
    EXPECT_EQ(sheet.stageLine()->text(), QString::fromStdString(selfTest().currentStage()));
    shoot("running");

    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.close());
    QApplication::processEvents();
    EXPECT_TRUE(sheet.isVisible()) << "neither Escape nor the close button while the run goes on";

    const std::size_t rowsSoFar = selfTest().results().size();
    sheet.closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window->syncDiagnostics() == nullptr; }));
    EXPECT_FALSE(window->showingSyncDiagnostics());
    EXPECT_FALSE(selfTest().isRunning()) << "closing cancels the run";
    EXPECT_FALSE(selfTest().didFinish());
    emulator.resume();
    QTest::qWait(500);
    EXPECT_EQ(selfTest().results().size(), rowsSoFar) << "a cancelled run adds nothing more";
}

TEST_F(DiagnosticsSheetTest, ASignedOutRunEndsWithTheRedVerdictAndRunsAgainOnRequest)
{
    SyncDiagnosticsView& sheet = openSheet();
    ASSERT_TRUE(waitForVerdict());
    EXPECT_TRUE(selfTest().hasFailure());
    EXPECT_EQ(verdictText(sheet), text("檢測完成：發現需要處理的問題"));
    EXPECT_EQ(sheet.verdict()->symbolName(), "xmark.octagon.fill");
    EXPECT_EQ(sheet.stageLine(), nullptr);
    EXPECT_TRUE(sheet.rerunButton()->isVisibleTo(&sheet));
    ASSERT_NO_FATAL_FAILURE(expectRowsOfTheStore(sheet));
    shoot("signed-out");

    // The same store for the next run, which starts without the earlier rows.
    const SyncDiagnosticsStore* kept = &selfTest();
    sheet.rerunButton()->click();
    EXPECT_TRUE(selfTest().isRunning());
    EXPECT_TRUE(selfTest().results().empty());
    EXPECT_TRUE(sheet.placeholder()->isVisibleTo(&sheet));
    ASSERT_TRUE(waitForVerdict());
    EXPECT_EQ(verdictText(sheet), text("檢測完成：發現需要處理的問題"));

    // Closed after a finished run, Escape works; a new presentation starts a new run on the window's store.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return window->syncDiagnostics() == nullptr; }));
    EXPECT_FALSE(selfTest().results().empty()) << "the store keeps its rows between presentations";
    SyncDiagnosticsView& again = openSheet();
    EXPECT_EQ(&selfTest(), kept);
    EXPECT_TRUE(selfTest().isRunning());
    EXPECT_TRUE(selfTest().results().empty());
    ASSERT_TRUE(waitForVerdict());
    ASSERT_NO_FATAL_FAILURE(expectRowsOfTheStore(again));
}

TEST_F(DiagnosticsSheetTest, AfterARealActivationTheVerdictTurnsGreenOnceAnAutomaticPassSucceeded)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    HostProfile host;
    host.name = "web";
    host.hostname = "web.example.com";
    host.username = "deploy";
    ASSERT_TRUE(store->save(host).ok());
    openSettings();
    window->setSelectedTab(SettingsTab::accountAndSync);
    window->accountPage()->syncSwitch()->click();
    UnifiedSyncActivationView* activation = window->unifiedSyncActivation();
    ASSERT_NE(activation, nullptr);
    ASSERT_TRUE(waitUntil([&] { return activation->passphraseField() != nullptr; }));
    activation->passphraseField()->setText(QStringLiteral("a passphrase for the self-test"));
    activation->confirmationField()->setText(QStringLiteral("a passphrase for the self-test"));
    activation->footerButton(text("啟用同步"))->click();
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<UnifiedSyncSetupStates::Completed>(unifiedSetup->state()); }));
    activation->recoveryKeySavedBox()->click();
    activation->footerButton(text("完成"))->click();
    ASSERT_TRUE(waitUntil([&] { return window->unifiedSyncActivation() == nullptr; }));
    window->accountPage()->detailsToggle()->click();

    // Everything checks out, but no automatic pass has run yet: the orange verdict.
    SyncDiagnosticsView& sheet = openSheet();
    ASSERT_TRUE(waitForVerdict());
    ASSERT_NO_FATAL_FAILURE(expectRowsOfTheStore(sheet));
    EXPECT_FALSE(selfTest().hasFailure()) << "a verified activation leaves nothing broken";
    EXPECT_TRUE(selfTest().hasWarning());
    EXPECT_EQ(verdictText(sheet), text("檢測完成：同步可用，但有項目需要注意"));
    EXPECT_EQ(sheet.verdict()->symbolName(), "exclamationmark.triangle.fill");
    shoot("warning");
    sheet.closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window->syncDiagnostics() == nullptr; }));

    // One automatic pass of hosts, groups and passwords succeeds: every stage is in order.
    metadataSync->updateAvailability(*syncSettings, *cloudAccount);
    const SyncAttemptOutcome pass = TestSupport::waitForTask(
        metadataSync->synchronize(SyncRoundContext{UUID::random(), AutomaticSyncTrigger::manual, {}}, *store, *syncSettings,
                                  *cloudAccount, *vaultSetup));
    ASSERT_EQ(pass.kind, SyncAttemptOutcome::Kind::completed) << pass.text;
    SyncDiagnosticsView& passed = openSheet();
    ASSERT_TRUE(waitForVerdict());
    ASSERT_NO_FATAL_FAILURE(expectRowsOfTheStore(passed));
    EXPECT_FALSE(selfTest().hasWarning()) << passed.rows().back().detail->text().toStdString();
    EXPECT_EQ(verdictText(passed), text("檢測完成：所有同步階段均正常"));
    EXPECT_EQ(passed.verdict()->symbolName(), "checkmark.shield.fill");
    shoot("passed");
}

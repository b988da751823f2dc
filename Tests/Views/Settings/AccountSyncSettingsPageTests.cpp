// Test labels: ui sync cloud peer
// The settings window's "帳號與同步" tab offscreen over the real stores and real peers (oauth2-mock-server as
// Google, the Firebase Auth emulator, the Cloud Firestore emulator): the account block in every state it
// reaches for real (not configured, signed out, restoring and signing in held by stopping the Auth emulator,
// signed in with each kind of name, failed with two and with three buttons), the retry credential kept or
// dropped at 30 and 31 seconds on the account store's clocks, the one sync switch with the cloud check it
// starts, the live status of real sync rounds, the journal copied to the clipboard, the guide link through the
// desktop's browser, and light and dark screenshots of each state.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Views/Settings/AccountSyncPeerFixture.h"
#include "Kelvary/Services/Sync/Setup/UnfinishedActivationMarker.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Support/Desktop/DesktopRecorderFixture.h"

#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/Vault/VaultMasterKey.h"
#include "Kelvary/Platform/Application/AppInfoValues.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Common/AppUpdaterStore.h"
#include "Kelvary/Views/Settings/AccountSyncSettingsPage.h"
#include "Kelvary/Views/Settings/CloudAccountView.h"
#include "Kelvary/Views/Settings/UnifiedSyncActivationView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <unicode/timezone.h>

#include <filesystem>
#include <fstream>

using namespace Kelvary;
using namespace UITest;

namespace {

const auto* const accountSyncSettingsPageViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

const QString signedOutText = text("請先登入要用來同步的 Google 帳戶。");

class AccountTabOfflineTest : public SettingsWindowTest {};

QStringList titles(const std::vector<QPushButton*>& buttons)
{
    QStringList result;
    for (const QPushButton* button : buttons) result.append(button->text());
    return result;
}

// What the tab shows, for the tests of each state.
class AccountSyncPageTest : public AccountSyncPeerTest {
protected:
    AccountSyncSettingsPage& openAccountPage()
    {
        SettingsView& view = openSettings();
        view.setSelectedTab(SettingsTab::accountAndSync);
        QApplication::processEvents();
        return *view.accountPage();
    }

    AccountSyncSettingsPage& page() { return *window->accountPage(); }
    CloudAccountView& block() { return *page().accountView(); }
    QStringList buttons() { return titles(block().buttons()); }

    bool waitForKind(CloudAccountState::Kind kind)
    {
        return waitUntil([&] { return cloudAccount->state().kind == kind && block().shownKind() == kind; });
    }

    void click(const char* title)
    {
        QPushButton* button = block().button(text(title));
        ASSERT_NE(button, nullptr) << title << " among " << buttons().join(u',').toStdString();
        button->click();
    }

    // The window's screenshots, named for the tab's state.
    void shoot(const std::string& name) { screenshots(*window, "account", name); }

    // Sync switched on for the signed-in account, as a finished activation leaves it.
    void switchSyncOn()
    {
        syncSettings->setContext(SyncFeatureAvailability::ready, uid);
        ASSERT_TRUE(syncSettings->setMetadataSyncEnabled(true).ok());
    }
};

} // namespace

TEST(AccountSyncPageText, TheLastSyncLineAndTheOutcomeLinesReadAsWritten)
{
    const QLocale previousLocale;
    std::unique_ptr<icu::TimeZone> previousZone(icu::TimeZone::createDefault());
    // 16:30:05 UTC on 1 March 2026 is already 2 March in Taipei.
    const Date date = Date::fromMillisecondsSince1970(1772382605000);
    // The window's language, whatever the session's locale: under C or en_US the dates read as in Taiwan.
    const struct {
        const char* zone;
        const char* line;
        const char* retry;
    } cases[] = {
        {"UTC", "上次同步成功：2026年3月1日 下午4:30:05", "自動同步將於 下午4:30:05 再試一次。"},
        {"Asia/Taipei", "上次同步成功：2026年3月2日 凌晨12:30:05", "自動同步將於 凌晨12:30:05 再試一次。"},
    };
    const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)};
    for (const QLocale& locale : locales) {
        QLocale::setDefault(locale);
        for (const auto& testCase : cases) {
            SCOPED_TRACE(locale.bcp47Name().toStdString() + " " + testCase.zone);
            icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(testCase.zone));
            EXPECT_EQ(lastSyncDescription(date), text(testCase.line));
            EXPECT_EQ(nextRetryDescription(date), text(testCase.retry));
        }
    }
    icu::TimeZone::adoptDefault(previousZone.release());
    QLocale::setDefault(previousLocale);
    EXPECT_EQ(lastSyncDescription(std::nullopt), text("尚無同步成功紀錄"));
    EXPECT_EQ(nextRetryDescription(std::nullopt), std::nullopt);

    EXPECT_EQ(syncOutcomeText(std::nullopt), std::nullopt);
    EXPECT_EQ(syncOutcomeText(SyncAttemptOutcome::completed()), std::nullopt);
    EXPECT_EQ(syncOutcomeText(SyncAttemptOutcome::disabled()), std::nullopt);
    EXPECT_EQ(syncOutcomeText(SyncAttemptOutcome::cancelled()), text("同步已取消"));
    for (const auto& outcome : {SyncAttemptOutcome::waiting("等待 Google 登入恢復。"),
                                SyncAttemptOutcome::retryable(SyncAttemptOutcome::networkText),
                                SyncAttemptOutcome::failed(SyncAttemptOutcome::genericText)}) {
        EXPECT_EQ(syncOutcomeText(outcome), QString::fromStdString(outcome.text));
    }
}

TEST_F(AccountTabOfflineTest, WithoutACloudConfigurationTheAccountTabSaysSoAndOffersNoSync)
{
    makeSyncStores(fail(CloudConfigurationError::of(CloudConfigurationError::Kind::missingFile)),
                   SyncFeatureAvailability::notConfigured, CloudClock::system(),
                   {{AppInfoKeys::cloudSyncServiceNotice, QStringLiteral("  由 Example 營運的同步服務。\n")}});
    SettingsView& view = openSettings();
    view.setSelectedTab(SettingsTab::accountAndSync);
    QApplication::processEvents();
    AccountSyncSettingsPage& page = *view.accountPage();
    CloudAccountView& block = *page.accountView();

    EXPECT_EQ(block.shownKind(), CloudAccountState::Kind::unavailable);
    const QStringList texts = block.texts();
    ASSERT_EQ(texts.size(), 3) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts[0], text("Google 登入尚未設定"));
    EXPECT_EQ(texts[1], QString::fromStdString(cloudAccount->state().message));
    EXPECT_EQ(texts[2], text("純本機功能不受影響；設定完成前不會連線到雲端同步服務。"));
    EXPECT_TRUE(block.buttons().empty());
    auto* notice = page.findChild<QLabel*>(QStringLiteral("serviceNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), text("由 Example 營運的同步服務。"));
    auto* build = page.findChild<QLabel*>(QStringLiteral("buildLine"));
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->text(), SettingsView::appBuildDescription());

    EXPECT_EQ(page.modeTitle()->text(), text("純本機模式"));
    EXPECT_EQ(page.modeDetail()->text(), text("不需要帳號；主機資料與加密保管庫密碼都不會離開這台電腦。"));
    EXPECT_FALSE(page.syncSwitch()->isEnabled());
    EXPECT_FALSE(page.syncSwitch()->isChecked());
    EXPECT_FALSE(page.syncNowButton()->isEnabled());
    // The build links the guide to running sync on one's own project, in its source tree.
    ASSERT_NE(page.guideLink(), nullptr);
    EXPECT_EQ(appInfoText(AppUpdaterStore::buildInfo(), AppInfoKeys::cloudSyncGuideURL),
              "file://" + std::string(CORVANE_SOURCE_DIR) + "/docs/firebase-sync.md");
    EXPECT_TRUE(std::filesystem::exists(std::string(CORVANE_SOURCE_DIR) + "/docs/firebase-sync.md"));
    EXPECT_EQ(page.statusLines(), (QStringList{text("尚未同步"), text("尚無同步成功紀錄")}));
    screenshots(view, "account", "unavailable");
}

TEST_F(AccountSyncPageTest, SignsInThroughTheBrowserShowingEachStep)
{
    makeConfiguredStores();
    openAccountPage();
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedOut));
    EXPECT_EQ(block().texts(), (QStringList{text("尚未登入"), text("登入只建立同步身分，不會自動上傳主機或密碼。")}));
    EXPECT_EQ(buttons(), QStringList{text("使用 Google 帳號登入")});
    EXPECT_FALSE(page().syncSwitch()->isEnabled()) << "signed out: the switch is off limits even though sync is ready";
    shoot("signed-out");

    // The Firebase step waits on the stopped emulator: the sign-in is seen running, and cancelled.
    TestPeers::FirebaseAuthEmulator& emulator = *FirebaseEmulators::shared().auth;
    emulator.pause();
    ASSERT_NO_FATAL_FAILURE(click("使用 Google 帳號登入"));
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signingIn));
    ASSERT_TRUE(waitUntil([&] { return openedURLs.size() == 1; }));
    EXPECT_EQ(block().texts(), QStringList{text("請在系統瀏覽器完成 Google 登入…")});
    EXPECT_EQ(buttons(), QStringList{text("取消")});
    shoot("signing-in");
    ASSERT_NO_FATAL_FAILURE(click("取消"));
    EXPECT_TRUE(waitForKind(CloudAccountState::Kind::signedOut));
    emulator.resume();

    // The whole way: the authorization page with its S256 challenge, the provider's redirect, the Firebase step.
    ASSERT_NO_FATAL_FAILURE(click("使用 Google 帳號登入"));
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedIn)) << cloudAccount->state().message;
    ASSERT_EQ(openedURLs.size(), 2u);
    EXPECT_EQ(QUrlQuery(openedURLs.back()).queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    const QStringList texts = block().texts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_TRUE(texts.contains(QStringLiteral("corvane.tester@example.com"))) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts.back(), text("登入完成；尚未啟用跨裝置同步。"));
    EXPECT_EQ(buttons(), QStringList{text("登出這台電腦")});
    EXPECT_TRUE(page().syncSwitch()->isEnabled());
    EXPECT_FALSE(page().syncSwitch()->isChecked());
    shoot("signed-in");

    ASSERT_NO_FATAL_FAILURE(click("登出這台電腦"));
    EXPECT_TRUE(waitForKind(CloudAccountState::Kind::signedOut));
    EXPECT_FALSE(page().syncSwitch()->isEnabled());
}

TEST_F(AccountSyncPageTest, TheTabRestoresTheSessionWhenShownAndThenLetsTheVaultFollow)
{
    ASSERT_NO_FATAL_FAILURE(storeSession("restored@example.com", std::nullopt));
    makeConfiguredStores();
    TestPeers::FirebaseAuthEmulator& emulator = *FirebaseEmulators::shared().auth;
    emulator.pause();
    openAccountPage();
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::restoring));
    EXPECT_EQ(block().texts(), QStringList{text("正在恢復 Google 登入狀態…")});
    EXPECT_TRUE(block().buttons().empty());
    shoot("restoring");

    // Left before the restore ends: the vault store is not told.
    window->setSelectedTab(SettingsTab::appearance);
    emulator.resume();
    ASSERT_TRUE(waitUntil([&] { return cloudAccount->state().isSignedIn(); })) << cloudAccount->state().message;
    QTest::qWait(50);
    EXPECT_FALSE(vaultSetup->currentOwnerUID());

    // Shown again: the restore is done already, and the vault store takes the account.
    window->setSelectedTab(SettingsTab::accountAndSync);
    ASSERT_TRUE(waitUntil([&] { return vaultSetup->currentOwnerUID().has_value(); }));
    EXPECT_EQ(*vaultSetup->currentOwnerUID(), cloudAccount->state().account.uid);
    EXPECT_EQ(block().texts().front(), QStringLiteral("restored@example.com"));
}

TEST_F(AccountSyncPageTest, TheNameLinesFollowWhatTheAccountHas)
{
    const struct {
        std::optional<std::string> name;
        std::optional<std::string> email;
        QStringList lines;
    } cases[] = {
        {"Ada Lovelace", "ada@example.com", {text("Ada Lovelace"), text("ada@example.com")}},
        {"ada@example.com", "ada@example.com", {text("ada@example.com")}},
        {"Ada Lovelace", std::nullopt, {text("Ada Lovelace")}},
        {std::nullopt, "ada@example.com", {text("ada@example.com")}},
        {std::nullopt, std::nullopt, {text("Google 使用者")}},
    };
    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lines.join(u'/').toStdString());
        window.reset();
        ASSERT_NO_FATAL_FAILURE(storeSession(testCase.email, testCase.name));
        makeConfiguredStores();
        TestSupport::waitForTask(cloudAccount->restoreIfPossible(false));
        ASSERT_TRUE(cloudAccount->state().isSignedIn()) << cloudAccount->state().message;
        EXPECT_EQ(cloudAccount->state().account.displayName, testCase.name);
        EXPECT_EQ(cloudAccount->state().account.email, testCase.email);
        openAccountPage();
        QStringList expected = testCase.lines;
        expected.append(text("登入完成；尚未啟用跨裝置同步。"));
        EXPECT_EQ(block().texts(), expected);
        if (index++ == 0) shoot("signed-in-two-lines");
    }
}

TEST_F(AccountSyncPageTest, AFailedSignInOffersTwoOrThreeButtons)
{
    // A refresh token the service never issued: a permanent restore failure, nothing to retry.
    ASSERT_TRUE(CloudSessionKeychainStore::save(*vault, project, SecretBytes::fromString("never-issued")).ok());
    makeConfiguredStores();
    openAccountPage();
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::failed));
    EXPECT_FALSE(cloudAccount->canRetryGoogleSignIn());
    EXPECT_EQ(block().texts(), (QStringList{text("Google 登入未完成"), text("無法恢復 Google 登入，請檢查帳號或重新登入。")}));
    EXPECT_EQ(buttons(), (QStringList{text("重新登入"), text("清除本機登入狀態")}));
    shoot("failed");
    ASSERT_NO_FATAL_FAILURE(click("清除本機登入狀態"));
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedOut));
    auto stored = vault->data(std::string(CloudSessionKeychainStore::service), project);
    ASSERT_TRUE(stored.ok());
    EXPECT_FALSE(stored->has_value()) << "the stored session is gone";

    // The cloud service refuses the account once: the Google step may be skipped on the retry.
    refuseNextSignIn = true;
    ASSERT_NO_FATAL_FAILURE(click("使用 Google 帳號登入"));
    ASSERT_TRUE(waitUntil([&] { return cloudAccount->canRetryGoogleSignIn() && block().buttons().size() == 3; }));
    EXPECT_EQ(buttons(), (QStringList{text("重新嘗試"), text("使用其他 Google 帳號"), text("清除本機登入狀態")}));
    shoot("failed-retry");

    // Another account: Google's account chooser, then the whole sign-in.
    ASSERT_NO_FATAL_FAILURE(click("使用其他 Google 帳號"));
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedIn)) << cloudAccount->state().message;
    ASSERT_EQ(openedURLs.size(), 2u);
    EXPECT_EQ(QUrlQuery(openedURLs.back()).queryItemValue(QStringLiteral("prompt")), QStringLiteral("select_account"));
}

TEST_F(AccountSyncPageTest, TheRetryReusesTheCredentialOnlyWithMoreThanThirtySecondsLeft)
{
    makeConfiguredStores();
    openAccountPage();
    const struct {
        const char* label;
        double wallLeft;
        double continuousLeft;
        bool reused;
    } cases[] = {
        {"30 seconds before the token expires", 30, 31, false},
        {"31 seconds on both clocks", 31, 31, true},
        {"the continuous deadline passed", 31, -1, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        clock.reset();
        refuseNextSignIn = true;
        ASSERT_NO_FATAL_FAILURE(click("使用 Google 帳號登入"));
        ASSERT_TRUE(waitUntil([&] { return cloudAccount->canRetryGoogleSignIn() && block().buttons().size() == 3; }));
        const GoogleSignInRetryCredential credential = *cloudAccount->pendingGoogleSignIn();
        // The token's expiry is whole seconds, so the differences below are exact.
        clock.wall = credential.expiresAt().timeIntervalSince1970 - testCase.wallLeft;
        clock.continuous = credential.deadline() - testCase.continuousLeft;
        const std::size_t opened = openedURLs.size();
        ASSERT_NO_FATAL_FAILURE(click("重新嘗試"));
        // Decided at the click; the sign-in that follows runs on the real time again.
        clock.reset();
        ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedIn)) << cloudAccount->state().message;
        EXPECT_EQ(openedURLs.size(), opened + (testCase.reused ? 0 : 1)) << "the browser opens only without the credential";
        ASSERT_NO_FATAL_FAILURE(click("登出這台電腦"));
        ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedOut));
    }
}

TEST_F(AccountSyncPageTest, TheSwitchIsOfferedOnlyWithAConfiguredServiceAndASignedInAccount)
{
    // Signed in, but the sync settings say the service is not configured.
    makeConfiguredStores();
    ASSERT_NO_FATAL_FAILURE(signIn());
    syncSettings->setContext(SyncFeatureAvailability::notConfigured, uid);
    openAccountPage();
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedIn));
    EXPECT_FALSE(page().syncSwitch()->isEnabled());

    // Configured and signed in.
    window.reset();
    makeConfiguredStores();
    TestSupport::waitForTask(cloudAccount->restoreIfPossible(false));
    openAccountPage();
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedIn));
    EXPECT_TRUE(page().syncSwitch()->isEnabled());
    EXPECT_FALSE(page().syncNowButton()->isEnabled()) << "nothing to sync while sync is off";

    // A request to switch on without an account, however it comes, is refused with the settings' alert.
    TestSupport::waitForTask(cloudAccount->signOut());
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedOut));
    page().turnSync(true);
    EXPECT_EQ(alertMessage(), signedOutText);
    EXPECT_FALSE(window->unifiedSyncActivation());
    EXPECT_FALSE(syncSettings->metadataSyncEnabled());
}

TEST_F(AccountSyncPageTest, TurningTheSwitchOnChecksTheCloudAndAsksForThePassphrase)
{
    makeConfiguredStores();
    ASSERT_NO_FATAL_FAILURE(signIn());
    openAccountPage();
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedIn));
    // The check waits at the stopped emulator while Escape is tried: a warm one may answer before the key.
    struct Thawing {
        TestPeers::FirestoreEmulator& emulator;
        ~Thawing() { emulator.thaw(); }
    } held{*FirebaseEmulators::shared().firestore};
    held.emulator.freeze();
    page().syncSwitch()->click();
    UnifiedSyncActivationView* sheet = window->unifiedSyncActivation();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(window->showingUnifiedSyncSetup());
    EXPECT_FALSE(page().syncSwitch()->isChecked()) << "the switch follows the settings store, not the click";
    EXPECT_TRUE(std::holds_alternative<UnifiedSyncSetupStates::Checking>(unifiedSetup->state()));
    ASSERT_NE(sheet->progressText(), nullptr);
    EXPECT_EQ(sheet->progressText()->text(), text("正在檢查這個 Google 帳戶的同步設定…"));
    EXPECT_TRUE(sheet->footerButtons().isEmpty());
    screenshots(*sheet, "activation", "checking");
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible()) << "Escape does nothing while the check runs";
    held.emulator.thaw();

    // An empty project: a new vault, its passphrase asked twice.
    ASSERT_TRUE(waitUntil([&] { return sheet->passphraseField() != nullptr; }));
    EXPECT_EQ(sheet->heading()->text(), text("建立同步密語"));
    EXPECT_NE(sheet->confirmationField(), nullptr);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return window->unifiedSyncActivation() == nullptr; }));
    EXPECT_FALSE(window->showingUnifiedSyncSetup());
    EXPECT_TRUE(std::holds_alternative<UnifiedSyncSetupStates::AwaitingPassphrase>(unifiedSetup->state()))
        << "closing by Escape calls no store operation";

    // Another computer created the vault: the passphrase that opens it, asked once. The sheet opens on the
    // new check, not on what the store showed before.
    ASSERT_NO_FATAL_FAILURE(uploadCloudEnvelope());
    page().syncSwitch()->click();
    sheet = window->unifiedSyncActivation();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(std::holds_alternative<UnifiedSyncSetupStates::Checking>(unifiedSetup->state()));
    EXPECT_EQ(sheet->passphraseField(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->heading() != nullptr; }));
    EXPECT_EQ(sheet->heading()->text(), text("輸入同步密語"));
    EXPECT_EQ(sheet->confirmationField(), nullptr);
    const QList<QPushButton*> footer = sheet->footerButtons();
    EXPECT_EQ(titles({footer.begin(), footer.end()}), (QStringList{text("取消"), text("啟用同步")}));
    sheet->footerButton(text("取消"))->click();
    ASSERT_TRUE(waitUntil([&] { return window->unifiedSyncActivation() == nullptr; }));
    EXPECT_TRUE(std::holds_alternative<UnifiedSyncSetupStates::Idle>(unifiedSetup->state()));
    EXPECT_FALSE(syncSettings->metadataSyncEnabled());
}

TEST_F(AccountSyncPageTest, TurningTheSwitchOffSwitchesSyncOff)
{
    makeConfiguredStores();
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(switchSyncOn());
    openAccountPage();
    ASSERT_TRUE(waitForKind(CloudAccountState::Kind::signedIn));
    EXPECT_TRUE(page().syncSwitch()->isChecked());
    EXPECT_TRUE(page().syncNowButton()->isEnabled());
    EXPECT_EQ(page().modeTitle()->text(), text("跨裝置同步已啟用"));
    EXPECT_EQ(page().modeDetail()->text(), text("主機、群組與已儲存密碼會先在這台電腦加密，再同步至雲端。"));
    EXPECT_EQ(block().texts().back(), text("登入完成；主機、群組、密碼、已結束連線紀錄、常用指令與遠端書籤同步已啟用。"));
    shoot("sync-on");

    page().syncSwitch()->click();
    EXPECT_FALSE(syncSettings->metadataSyncEnabled());
    EXPECT_FALSE(syncSettings->passwordSyncEnabled());
    EXPECT_FALSE(page().syncSwitch()->isChecked());
    EXPECT_FALSE(page().syncNowButton()->isEnabled());
    EXPECT_EQ(page().modeTitle()->text(), text("純本機模式"));
    EXPECT_EQ(block().texts().back(), text("登入完成；尚未啟用跨裝置同步。"));
    EXPECT_FALSE(window->unifiedSyncActivation());
}

TEST_F(AccountSyncPageTest, TheStatusFollowsRealSyncRounds)
{
    makeConfiguredStores();
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(switchSyncOn());
    ConnectionAuditStore audits(directory.file("connection-audit.json"), 100);
    // The coordinator with the real connection-log pass and passes of its own for the other three.
    std::optional<SyncAttemptOutcome> snippets = SyncAttemptOutcome::cancelled();
    std::optional<SyncAttemptOutcome> bookmarks = SyncAttemptOutcome::retryable(SyncAttemptOutcome::networkText);
    syncCoordinator->setContextProvider([this] {
        return AutomaticSyncCoordinator::Context{"scope-" + uid, syncSettings->metadataSyncEnabled()};
    });
    syncCoordinator->setMetadataPass([](SyncRoundContext) -> QCoro::Task<SyncAttemptOutcome> {
        co_return SyncAttemptOutcome::completed();
    });
    syncCoordinator->setLogsPass([this, &audits](SyncRoundContext round) {
        return auditSync->synchronize(std::move(round), audits, *syncSettings, *cloudAccount, *vaultSetup);
    });
    syncCoordinator->setSnippetsPass([&](SyncRoundContext) -> QCoro::Task<SyncAttemptOutcome> { co_return *snippets; });
    syncCoordinator->setBookmarksPass([&](SyncRoundContext) -> QCoro::Task<SyncAttemptOutcome> { co_return *bookmarks; });
    openAccountPage();
    EXPECT_EQ(page().statusLines(), (QStringList{text("尚未同步"), text("尚無同步成功紀錄")}));

    // No vault on this computer yet: the connection-log pass fails, its line names it and why, the icon turns
    // orange, and the page says when automatic sync tries again.
    page().syncNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !syncCoordinator->isRunning() && syncCoordinator->logsOutcome().has_value(); }));
    EXPECT_EQ(auditSync->status().kind, AutomaticConnectionAuditSyncStatus::Kind::failed);
    QStringList lines = page().statusLines();
    ASSERT_EQ(lines.size(), 6) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines[0], QString::fromStdString(syncCoordinator->message()));
    EXPECT_EQ(lines[1], text("連線紀錄：") + text(AutomaticConnectionAuditSyncStore::vaultUnavailableText));
    EXPECT_EQ(lines[2], text("常用指令：同步已取消"));
    EXPECT_EQ(lines[3], text("遠端書籤：網路暫時無法完成同步，將自動重試。"));
    ASSERT_TRUE(syncCoordinator->nextRetryAt().has_value());
    EXPECT_EQ(lines[4], *nextRetryDescription(syncCoordinator->nextRetryAt()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^自動同步將於 \\D+\\d{1,2}:\\d{2}:\\d{2} 再試一次。$")).match(lines[4]).hasMatch())
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], text("尚無同步成功紀錄"));
    EXPECT_EQ(page().statusSymbol()->symbolName(), "exclamationmark.icloud");
    shoot("status-failed");

    // The vault ready: every pass completes, the round succeeds and its date shows.
    auto key = VaultMasterKey::generate(1);
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(keys->save(*key, uid).ok());
    LocalVaultEnvelopeDocument document = TestSupport::sampleVaultDocument(uid);
    document.recoveryConfirmedAt = Date::now();
    ASSERT_TRUE(VaultEnvelopeStore{directory.file("Sync")}.save(document).ok());
    vaultSetup->refresh(cloudAccount->state().account);
    ASSERT_TRUE(waitUntil([&] { return vaultSetup->isReadyForSync(); }));
    snippets = SyncAttemptOutcome::completed();
    bookmarks = SyncAttemptOutcome::disabled();
    page().syncNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !syncCoordinator->isRunning() && syncCoordinator->lastSuccessfulSyncAt().has_value(); }));
    EXPECT_EQ(auditSync->status().kind, AutomaticConnectionAuditSyncStatus::Kind::idle);
    lines = page().statusLines();
    ASSERT_EQ(lines.size(), 2) << "no lines for completed or disabled passes: " << lines.join(u'|').toStdString();
    EXPECT_EQ(lines[0], QString::fromStdString(syncCoordinator->message()));
    EXPECT_TRUE(lines[1].startsWith(text("上次同步成功："))) << lines[1].toStdString();
    // In the window's language, whatever the locale the tests run in: "2026年3月2日 凌晨12:30:05".
    const QRegularExpression chinese(QStringLiteral("^上次同步成功：\\d{4}年\\d{1,2}月\\d{1,2}日 \\D+\\d{1,2}:\\d{2}:\\d{2}$"));
    EXPECT_TRUE(chinese.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(page().statusSymbol()->symbolName(), "arrow.triangle.2.circlepath.icloud");
    shoot("status-synced");
}

// An activation that the application ended in the middle of goes on at the next start: while it does, the
// status says so and the switch waits for it; one that cannot go on by itself says why and gives the switch back.
TEST_F(AccountSyncPageTest, AnActivationTakenUpAgainAtAStartSaysSoInTheStatus)
{
    makeConfiguredStores();
    ASSERT_NO_FATAL_FAILURE(signIn());
    openAccountPage();
    const UnfinishedActivationMarker unfinished{directory.file("Sync")};
    ASSERT_TRUE(unfinished.save(uid).ok());
    unifiedSetup->resumeInterruptedActivation(store.get(), syncSettings.get(), cloudAccount.get(), vaultSetup.get());
    ASSERT_TRUE(unifiedSetup->isResuming());
    EXPECT_EQ(page().statusLines().front(), text(UnifiedSyncSetupStore::resumingText));
    EXPECT_FALSE(page().syncSwitch()->isEnabled());
    shoot("resuming");

    // This account's cloud holds no vault: only a new activation can go on.
    ASSERT_TRUE(waitUntil([&] { return !unifiedSetup->isActivating(); }));
    EXPECT_EQ(page().statusLines().front(),
              text(UnifiedSyncSetupStore::resumeStoppedText)
                  + QString::fromStdString(UnifiedSyncSetupFailure(UnifiedSyncSetupError::cloudChanged).localizedDescription()));
    EXPECT_TRUE(page().syncSwitch()->isEnabled());
    EXPECT_FALSE(syncSettings->metadataSyncEnabled());
    EXPECT_FALSE(unfinished.contains(uid)) << "not taken up again at the next start";
    shoot("resume-stopped");
}

TEST_F(AccountSyncPageTest, AFailedHostPassAloneTurnsTheIconOrange)
{
    makeConfiguredStores();
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(switchSyncOn());
    // The real host, group and password pass, which finds no vault here; the other passes complete.
    syncCoordinator->setContextProvider([this] {
        return AutomaticSyncCoordinator::Context{"scope-" + uid, syncSettings->metadataSyncEnabled()};
    });
    syncCoordinator->setMetadataPass([this](SyncRoundContext round) {
        return metadataSync->synchronize(std::move(round), *store, *syncSettings, *cloudAccount, *vaultSetup);
    });
    syncCoordinator->setLogsPass([](SyncRoundContext) -> QCoro::Task<SyncAttemptOutcome> {
        co_return SyncAttemptOutcome::completed();
    });
    openAccountPage();
    EXPECT_EQ(page().statusSymbol()->symbolName(), "arrow.triangle.2.circlepath.icloud");
    page().syncNowButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !syncCoordinator->isRunning() && syncCoordinator->metadataOutcome().has_value(); }));
    EXPECT_EQ(metadataSync->status().kind, AutomaticMetadataSyncStatus::Kind::failed);
    EXPECT_NE(auditSync->status().kind, AutomaticConnectionAuditSyncStatus::Kind::failed);
    EXPECT_EQ(page().statusSymbol()->symbolName(), "exclamationmark.icloud");
}

TEST_F(AccountSyncPageTest, TheCopyButtonLeavesExactlyTheJournalSummaryEvenWhenEmpty)
{
    makeConfiguredStores();
    openAccountPage();
    EXPECT_FALSE(page().details()->isVisibleTo(&page()));
    page().detailsToggle()->click();
    EXPECT_TRUE(window->showingSyncDiagnosticsDetails());
    EXPECT_TRUE(page().details()->isVisibleTo(&page()));
    QApplication::processEvents();
    page().ensureWidgetVisible(page().details());
    shoot("debugging");

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("what was there before"), QClipboard::Clipboard);
    ASSERT_EQ(journal->copyableSummary(), "");
    page().copyJournalButton()->click();
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QString());

    journal->record(SyncDiagnosticsJournal::Component::coordinator, SyncDiagnosticsJournal::Event::started,
                    AutomaticSyncTrigger::manual, UUID::random());
    journal->record(SyncDiagnosticsJournal::Component::logs, SyncDiagnosticsJournal::Event::failed, std::nullopt,
                    std::nullopt, 3);
    const std::string summary = journal->copyableSummary();
    ASSERT_NE(summary.find('\n'), std::string::npos);
    page().copyJournalButton()->click();
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QString::fromStdString(summary));

    page().detailsToggle()->click();
    EXPECT_FALSE(window->showingSyncDiagnosticsDetails());
    EXPECT_FALSE(page().details()->isVisibleTo(&page()));
}

TEST_F(AccountSyncPageTest, TheGuideLinkOpensTheBuildsAddressInTheDesktopsBrowser)
{
    makeConfiguredStores();
    // The desktop's browser is the recorder, registered for https addresses.
    DesktopRecorder desktop;
    std::ofstream(desktop.base() + "/data/applications/corvane-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << desktop.base()
        << "/record-arguments %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(desktop.base() + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=corvane-browser.desktop\n";
    const std::string address = "https://guide.example/corvane/self-hosted-sync";
    QStringList errors;
    AccountSyncSettingsPage::Actions actions;
    actions.showError = [&](const QString& message) { errors.append(message); };
    AccountSyncSettingsPage standalone(syncStores(), {text("Corvane"), address, DesktopLauncher(desktop.environment())},
                                       actions);
    standalone.resize(680, 520);
    standalone.show();
    ASSERT_NE(standalone.guideLink(), nullptr);
    EXPECT_EQ(standalone.guideLink()->text(), text("自行架設雲端同步指南"));
    standalone.guideLink()->click();
    EXPECT_EQ(desktop.recorded(), std::vector<std::string>{address});
    EXPECT_TRUE(errors.isEmpty());

    // A desktop without a browser (none of the system's applications either): gio's own words reach the
    // settings' alert.
    std::map<std::string, std::string> bare = desktop.environment();
    bare["XDG_DATA_DIRS"] = desktop.base() + "/data";
    std::ofstream(desktop.base() + "/config/mimeapps.list") << "[Default Applications]\n";
    std::filesystem::remove(desktop.base() + "/data/applications/corvane-browser.desktop");
    AccountSyncSettingsPage bareDesktop(syncStores(), {text("Corvane"), address, DesktopLauncher(bare)}, actions);
    bareDesktop.guideLink()->click();
    EXPECT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_FALSE(errors.value(0).isEmpty());
}

// Test labels: ui sync cloud peer
// The sync activation sheet offscreen, opened by the account tab's switch over the real stores and real peers
// (the Firebase Auth emulator and the Cloud Firestore emulator): the passphrase table in both modes (length in
// user-perceived characters, CJK, emoji of several code points, spaces at the ends, letter case, composed and
// decomposed accents), the fields already empty once the store works, a real create that ends with its
// recovery key behind the checkbox (Escape and the close button refused until it is ticked, Ctrl+C copying it
// as a secret, the keyring keeping it until then), a failed restore and its new start, the adoption of the cloud's data after another computer's
// sync, and light and dark screenshots of each state.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Views/Settings/AccountSyncPeerFixture.h"

#include "Kelvary/Models/Sync/FirstUploadNotice.h"
#include "Kelvary/Platform/Desktop/SensitivePasteboard.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Kelvary/Views/Settings/AccountSyncSettingsPage.h"
#include "Kelvary/Views/Settings/RecoveryKeyView.h"
#include "Kelvary/Views/Settings/SettingsForm.h"
#include "Kelvary/Views/Settings/UnifiedSyncActivationView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <filesystem>

using namespace Kelvary;
using namespace UITest;
namespace States = UnifiedSyncSetupStates;

namespace {

const auto* const unifiedSyncActivationViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

QString repeated(const QString& piece, int times)
{
    QString result;
    for (int index = 0; index < times; ++index) result += piece;
    return result;
}

class ActivationSheetTest : public AccountSyncPeerTest {
protected:
    void SetUp() override
    {
        AccountSyncPeerTest::SetUp();
        if (HasFatalFailure()) return;
        makeConfiguredStores();
        ASSERT_NO_FATAL_FAILURE(signIn());
    }

    // The sheet as the switch opens it, once the cloud check has asked for the passphrase.
    UnifiedSyncActivationView& openSheet()
    {
        if (!window) {
            openSettings();
            window->setSelectedTab(SettingsTab::accountAndSync);
            QApplication::processEvents();
        }
        window->accountPage()->syncSwitch()->click();
        UnifiedSyncActivationView* sheet = window->unifiedSyncActivation();
        EXPECT_NE(sheet, nullptr);
        EXPECT_TRUE(waitUntil([&] { return sheet->passphraseField() != nullptr; })) << stateText();
        return *sheet;
    }

    UnifiedSyncActivationView& sheet() { return *window->unifiedSyncActivation(); }

    // The keyring's entry of a recovery key the user has not yet confirmed as saved.
    bool recoveryKeyKept()
    {
        auto kept = vault->contains(VaultSetupService::unconfirmedRecoveryKeyService,
                                    VaultMasterKeyStore::account(uid, VaultMasterKey::currentVersion));
        EXPECT_TRUE(kept.ok());
        return kept.ok() && *kept;
    }

    std::string stateText() const
    {
        if (const auto* failed = std::get_if<States::Failed>(&unifiedSetup->state())) return "failed: " + failed->message;
        return "state " + std::to_string(unifiedSetup->state().index());
    }

    bool activateButtonEnabled() { return sheet().footerButton(text("啟用同步"))->isEnabled(); }
    bool warningShown() { return sheet().passphraseWarning()->isVisibleTo(&sheet()); }

    // Types into the fields as a person would: key by key where the test keyboard has the keys, as one
    // input otherwise (an input method's commit).
    void type(QLineEdit* field, const QString& typed)
    {
        field->clear();
        const bool ascii = std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
        if (ascii) QTest::keyClicks(field, typed);
        else field->insert(typed);
    }

    template <typename State>
    bool waitForState()
    {
        return waitUntil([&] { return std::holds_alternative<State>(unifiedSetup->state()); });
    }

    void shoot(const std::string& name) { screenshots(sheet(), "activation", name); }

    // Another computer of the same account: its vault, baselines and device identity are gone from this one,
    // and this computer's master key with them.
    void becomeAnotherComputer()
    {
        window.reset();
        std::filesystem::remove_all(directory.file("Sync"));
        // The created vault's key is of version 1.
        ASSERT_TRUE(vault->remove(VaultMasterKeyStore::service, VaultMasterKeyStore::account(uid, 1)).ok());
        makeConfiguredStores();
        TestSupport::waitForTask(cloudAccount->restoreIfPossible(false));
        ASSERT_TRUE(cloudAccount->state().isSignedIn()) << cloudAccount->state().message;
        metadataSync->updateAvailability(*syncSettings, *cloudAccount);
        // The switch of that computer, kept in its own preferences, is off.
        ASSERT_TRUE(syncSettings->setMetadataSyncEnabled(false).ok());
    }

    // A create with `passphrase` that runs to its end; the sheet closed afterwards through "完成".
    void createVault(const QString& passphrase)
    {
        UnifiedSyncActivationView& created = openSheet();
        type(created.passphraseField(), passphrase);
        type(created.confirmationField(), passphrase);
        created.footerButton(text("啟用同步"))->click();
        ASSERT_TRUE(waitForState<States::Completed>()) << stateText();
        ASSERT_NE(created.recoveryKeySavedBox(), nullptr);
        created.recoveryKeySavedBox()->click();
        created.footerButton(text("完成"))->click();
        ASSERT_TRUE(waitUntil([&] { return window->unifiedSyncActivation() == nullptr; }));
    }

    HostProfile addHost(const std::string& name)
    {
        HostProfile host;
        host.name = name;
        host.hostname = name + ".example.com";
        host.username = "deploy";
        EXPECT_TRUE(store->save(host).ok());
        return host;
    }
};

} // namespace

TEST_F(ActivationSheetTest, ThePassphraseTableDecidesWhetherSyncCanBeSwitchedOn)
{
    const QString eleven = QStringLiteral("abcdefghijk");
    const QString twelve = QStringLiteral("abcdefghijkl");
    // 👩‍💻: woman, zero-width joiner, laptop; 🇹🇼: two regional indicators. One character each.
    const QString technologist = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xB9\xF0\x9F\x87\xBC");
    const QString composed = QString::fromUtf8("caf\xC3\xA9-passphrase");   // é as one code point
    const QString decomposed = QString::fromUtf8("cafe\xCC\x81-passphrase"); // e and the combining acute
    const struct {
        const char* label;
        QString passphrase;
        std::optional<QString> confirmation; // none: restore mode, which asks once
        bool valid;
        bool warning;
    } cases[] = {
        {"11 characters", eleven, std::nullopt, false, false},
        {"12 characters", twelve, std::nullopt, true, false},
        {"12 CJK characters", text("端對端加密同步密語很安全"), std::nullopt, true, false},
        {"11 CJK characters", text("端對端加密同步密語很安"), std::nullopt, false, false},
        {"12 emoji of several code points", repeated(technologist, 6) + repeated(flag, 6), std::nullopt, true, false},
        {"11 emoji of several code points", repeated(technologist, 6) + repeated(flag, 5), std::nullopt, false, false},
        {"spaces at both ends count", QStringLiteral(" abcdefghij "), std::nullopt, true, false},
        {"one space short", QStringLiteral(" abcdefghi "), std::nullopt, false, false},
        {"create, confirmation empty", twelve, QString(), false, false},
        {"create, confirmation differs", twelve, QStringLiteral("abcdefghijkm"), false, true},
        {"create, equal", twelve, twelve, true, false},
        {"create, letter case differs", twelve, QStringLiteral("Abcdefghijkl"), false, true},
        {"create, too short and differing", QStringLiteral("abc"), QStringLiteral("abd"), false, true},
        {"create, too short and equal", eleven, eleven, false, false},
        {"create, composed and decomposed accents", composed, decomposed, true, false},
        {"create, edge spaces kept", QStringLiteral(" abcdefghij "), QStringLiteral("abcdefghij"), false, true},
    };

    UnifiedSyncActivationView* createSheet = &openSheet();
    ASSERT_EQ(createSheet->heading()->text(), text("建立同步密語"));
    EXPECT_EQ(createSheet->passphraseField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(createSheet->passphraseField()->inputMethodHints() & Qt::ImhSensitiveData);
    EXPECT_TRUE(createSheet->passphraseField()->inputMethodHints() & Qt::ImhNoPredictiveText);
    EXPECT_EQ(createSheet->passphraseField()->placeholderText(), text("同步密語"));
    EXPECT_EQ(createSheet->confirmationField()->placeholderText(), text("再次輸入同步密語"));
    EXPECT_FALSE(activateButtonEnabled());
    shoot("create-empty");
    for (const auto& testCase : cases) {
        if (!testCase.confirmation) continue;
        SCOPED_TRACE(testCase.label);
        type(sheet().passphraseField(), testCase.passphrase);
        type(sheet().confirmationField(), *testCase.confirmation);
        EXPECT_EQ(sheet().passphraseIsValid(), testCase.valid);
        EXPECT_EQ(activateButtonEnabled(), testCase.valid);
        EXPECT_EQ(warningShown(), testCase.warning);
        EXPECT_EQ(sheet().passphraseHint()->isVisibleTo(&sheet()), !testCase.warning);
        if (std::string(testCase.label) == "create, confirmation differs") shoot("create-mismatch");
    }
    sheet().footerButton(text("取消"))->click();
    ASSERT_TRUE(waitUntil([&] { return window->unifiedSyncActivation() == nullptr; }));

    ASSERT_NO_FATAL_FAILURE(uploadCloudEnvelope());
    openSheet();
    ASSERT_EQ(sheet().heading()->text(), text("輸入同步密語"));
    EXPECT_EQ(sheet().confirmationField(), nullptr);
    for (const auto& testCase : cases) {
        if (testCase.confirmation) continue;
        SCOPED_TRACE(testCase.label);
        type(sheet().passphraseField(), testCase.passphrase);
        EXPECT_EQ(sheet().passphraseIsValid(), testCase.valid);
        EXPECT_EQ(activateButtonEnabled(), testCase.valid);
        EXPECT_FALSE(warningShown());
        EXPECT_EQ(sheet().passphraseHint()->text(),
                  text("至少 12 個字元，區分大小寫，可使用空格與特殊符號。密語只在這台電腦處理，不會傳到雲端。"));
    }
    shoot("restore");
}

TEST_F(ActivationSheetTest, ARealCreateEndsWithTheRecoveryKeyBehindTheCheckbox)
{
    addHost("web");
    UnifiedSyncActivationView& created = openSheet();
    const QString passphrase = QStringLiteral(" correct horse battery ");
    QPointer<QLineEdit> first = created.passphraseField();
    QPointer<QLineEdit> second = created.confirmationField();
    type(first, passphrase);
    type(second, passphrase);
    ASSERT_TRUE(activateButtonEnabled());

    QTest::keyClick(second, Qt::Key_Return);
    // The store works now, and the typed text is already gone from both fields.
    ASSERT_TRUE(std::holds_alternative<States::Working>(unifiedSetup->state())) << stateText();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->text().isEmpty());
    EXPECT_TRUE(second->text().isEmpty());
    ASSERT_NE(created.progressText(), nullptr);
    EXPECT_EQ(created.progressText()->text(), text("正在建立端對端加密保管庫…"));
    EXPECT_TRUE(created.footerButtons().isEmpty());
    shoot("working");
    QTest::keyClick(&created, Qt::Key_Escape);
    EXPECT_TRUE(created.isVisible()) << "Escape does nothing while the store works";

    ASSERT_TRUE(waitForState<States::Completed>()) << stateText();
    const auto& completed = std::get<States::Completed>(unifiedSetup->state());
    ASSERT_TRUE(completed.recoveryKey);
    const QString key = QString::fromUtf8(reinterpret_cast<const char*>(completed.recoveryKey->data()),
                                          static_cast<qsizetype>(completed.recoveryKey->size()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^CORVANE-R1-[A-Za-z0-9_-]{43}$")).match(key).hasMatch()) << key.toStdString();
    ASSERT_NE(created.recoveryKey(), nullptr);
    EXPECT_EQ(created.recoveryKey()->shownText(), key);
    const QStringList texts = created.contentTexts();
    EXPECT_EQ(texts.value(0), text("跨裝置同步已成功啟用"));
    EXPECT_TRUE(texts.contains(text("請保存這把一次性復原金鑰")));
    EXPECT_TRUE(texts.contains(text("復原金鑰只顯示這一次，不會自動複製或上傳。")));
    EXPECT_TRUE(syncSettings->metadataSyncEnabled());
    EXPECT_TRUE(window->accountPage()->syncSwitch()->isChecked());

    // The checkbox rule: nothing lets the key go until it is ticked.
    QPushButton* done = created.footerButton(text("完成"));
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->isEnabled());
    EXPECT_TRUE(created.preventsInteractiveDismiss());
    shoot("completed-key");
    QTest::keyClick(&created, Qt::Key_Escape);
    EXPECT_FALSE(created.close());
    QApplication::processEvents();
    EXPECT_TRUE(created.isVisible()) << "neither Escape nor the close button";

    // Copied by the user: the whole key, to the clipboard, marked as a secret.
    created.recoveryKey()->setFocus();
    QTest::keyClick(created.recoveryKey(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(created.recoveryKey(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), key);
    EXPECT_EQ(copied->data(QString::fromLatin1(SystemSensitivePasteboard::passwordManagerHintType)), QByteArray("secret"));
    EXPECT_EQ(created.recoveryKey()->shownText(), key) << "copying leaves the key on screen as it was";

    created.recoveryKeySavedBox()->click();
    EXPECT_TRUE(done->isEnabled());
    EXPECT_FALSE(created.preventsInteractiveDismiss());
    created.recoveryKeySavedBox()->click();
    EXPECT_FALSE(done->isEnabled()) << "unticked, the rule holds again";
    // Kept in the keyring until then, beside the master key; "完成" over the ticked box lets it go there too.
    EXPECT_TRUE(recoveryKeyKept());
    created.recoveryKeySavedBox()->click();
    done->click();
    ASSERT_TRUE(waitUntil([&] { return window->unifiedSyncActivation() == nullptr; }));
    EXPECT_TRUE(std::holds_alternative<States::Idle>(unifiedSetup->state()));
    EXPECT_TRUE(syncSettings->metadataSyncEnabled());
    EXPECT_TRUE(waitUntil([&] { return !recoveryKeyKept(); }));
}

TEST_F(ActivationSheetTest, AFailedRestoreLeavesTheFieldsEmptyAndStartsAgain)
{
    // An envelope that no passphrase opens.
    ASSERT_NO_FATAL_FAILURE(uploadCloudEnvelope());
    UnifiedSyncActivationView& restoring = openSheet();
    QPointer<QLineEdit> field = restoring.passphraseField();
    type(field, QStringLiteral("not the passphrase"));
    restoring.footerButton(text("啟用同步"))->click();
    EXPECT_TRUE(field.isNull() || field->text().isEmpty());
    ASSERT_TRUE(waitForState<States::Failed>()) << stateText();
    const auto& failed = std::get<States::Failed>(unifiedSetup->state());
    EXPECT_FALSE(failed.recoveryKey);
    const QStringList texts = restoring.contentTexts();
    ASSERT_EQ(texts.size(), 3) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts[0], text("同步尚未啟用"));
    EXPECT_EQ(texts[1], QString::fromStdString(failed.message));
    EXPECT_EQ(texts[2], text("開關仍保持關閉，Corvane 沒有把未驗證的設定視為同步成功。"));
    QStringList footer;
    for (QPushButton* button : restoring.footerButtons()) {
        footer.append(button->text());
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
    EXPECT_EQ(footer, (QStringList{text("取消"), text("重新開始")}));
    EXPECT_FALSE(syncSettings->metadataSyncEnabled());
    EXPECT_FALSE(window->accountPage()->syncSwitch()->isChecked());
    shoot("failed");

    // A new start: checking, then the passphrase again with an empty field and the hint.
    restoring.footerButton(text("重新開始"))->click();
    EXPECT_TRUE(std::holds_alternative<States::Checking>(unifiedSetup->state()));
    ASSERT_TRUE(waitUntil([&] { return restoring.passphraseField() != nullptr; })) << stateText();
    EXPECT_TRUE(restoring.passphraseField()->text().isEmpty());
    EXPECT_TRUE(restoring.passphraseHint()->isVisibleTo(&restoring));
    EXPECT_FALSE(activateButtonEnabled());

    // A failure without a key may simply be closed.
    type(restoring.passphraseField(), QStringLiteral("still not the passphrase"));
    restoring.footerButton(text("啟用同步"))->click();
    ASSERT_TRUE(waitForState<States::Failed>()) << stateText();
    QTest::keyClick(&restoring, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return window->unifiedSyncActivation() == nullptr; }));
    EXPECT_TRUE(std::holds_alternative<States::Failed>(unifiedSetup->state())) << "Escape calls no store operation";
}

// Joining a vault whose first upload another computer has not finished: the sheet says that the rest of the
// library is still to come.
TEST_F(ActivationSheetTest, JoiningWhileAnotherComputersFirstUploadIsUnfinishedSaysTheRestIsToCome)
{
    const QString passphrase = QStringLiteral("shared passphrase of both");
    addHost("db");
    ASSERT_NO_FATAL_FAILURE(createVault(passphrase));
    auto token = TestSupport::waitForTask(cloudAccount->validIDToken());
    ASSERT_TRUE(token.ok());
    const FirestoreBatchCommit marks{project, &http, emulatorAPIRoot()};
    ASSERT_TRUE(TestSupport::run(marks.markFirstUpload(uid, "vault", *token,
                                                       {FirestoreBatchCommit::FirstUpload::Step::begin,
                                                        UUID::random().lowercaseString()}))
                    .ok());

    ASSERT_NO_FATAL_FAILURE(becomeAnotherComputer());
    UnifiedSyncActivationView& joining = openSheet();
    type(joining.passphraseField(), passphrase);
    joining.footerButton(text("啟用同步"))->click();
    ASSERT_TRUE(waitForState<States::Completed>()) << stateText();
    EXPECT_EQ(std::get<States::Completed>(unifiedSetup->state()).notice, otherComputersFirstUploadText);
    EXPECT_TRUE(joining.contentTexts().contains(text(otherComputersFirstUploadText))) << joining.contentTexts().join(u'|').toStdString();
    EXPECT_TRUE(syncSettings->metadataSyncEnabled());
    shoot("completed-upload-unfinished");
}

TEST_F(ActivationSheetTest, AnotherComputersDifferentHostIsAdoptedFromTheCloud)
{
    const QString passphrase = QStringLiteral("shared passphrase of both");
    HostProfile host = addHost("db");
    ASSERT_NO_FATAL_FAILURE(createVault(passphrase));

    // The same host, changed here while this computer knew nothing of the cloud.
    ASSERT_NO_FATAL_FAILURE(becomeAnotherComputer());
    host.hostname = "db.internal.example.com";
    ASSERT_TRUE(store->save(host).ok());
    UnifiedSyncActivationView& restoring = openSheet();
    ASSERT_EQ(restoring.heading()->text(), text("輸入同步密語"));
    type(restoring.passphraseField(), passphrase);
    restoring.footerButton(text("啟用同步"))->click();
    ASSERT_TRUE(waitForState<States::NeedsCloudAdoption>()) << stateText();
    EXPECT_FALSE(std::get<States::NeedsCloudAdoption>(unifiedSetup->state()).recoveryKey) << "the vault was restored";
    const QStringList texts = restoring.contentTexts();
    EXPECT_EQ(texts.value(0), text("這台電腦留有較舊的本機資料"));
    EXPECT_EQ(texts.value(3), text("這個動作不會用這台電腦的舊主機資料覆蓋雲端版本。"));
    QStringList footer;
    for (QPushButton* button : restoring.footerButtons()) footer.append(button->text());
    EXPECT_EQ(footer, (QStringList{text("取消"), text("使用雲端資料並啟用同步")}));
    EXPECT_FALSE(syncSettings->metadataSyncEnabled());
    shoot("adoption");

    restoring.footerButton(text("使用雲端資料並啟用同步"))->click();
    ASSERT_TRUE(waitForState<States::Completed>()) << stateText();
    EXPECT_FALSE(std::get<States::Completed>(unifiedSetup->state()).recoveryKey);
    EXPECT_EQ(restoring.recoveryKey(), nullptr);
    QPushButton* done = restoring.footerButton(text("完成"));
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isEnabled());
    EXPECT_FALSE(restoring.preventsInteractiveDismiss());
    shoot("completed");
    ASSERT_EQ(store->hosts().size(), 1u);
    EXPECT_EQ(store->hosts().front().hostname, "db.example.com") << "the cloud's version";
    EXPECT_TRUE(syncSettings->metadataSyncEnabled());
    // Without a key the sheet may simply be closed.
    QTest::keyClick(&restoring, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return window->unifiedSyncActivation() == nullptr; }));
}

// Opening the cloud's vault, the recovery key may stand in for a forgotten passphrase: the field asks for it,
// takes anything typed (its form is the vault's to judge), is emptied when the choice changes and before the
// store works, and a key that does not open this account's vault says so in its own words.
TEST_F(ActivationSheetTest, TheRecoveryKeyCanStandInForTheForgottenPassphrase)
{
    ASSERT_NO_FATAL_FAILURE(uploadCloudEnvelope());
    UnifiedSyncActivationView& restoring = openSheet();
    ASSERT_NE(restoring.recoveryKeyToggle(), nullptr);
    EXPECT_FALSE(restoring.usesRecoveryKey());
    type(restoring.passphraseField(), QStringLiteral("typed as a passphrase"));

    restoring.recoveryKeyToggle()->click();
    EXPECT_TRUE(restoring.usesRecoveryKey());
    QPointer<QLineEdit> field = restoring.passphraseField();
    EXPECT_TRUE(field->text().isEmpty()) << "what was typed for the passphrase is not offered as the key";
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), text("復原金鑰"));
    EXPECT_EQ(restoring.heading()->text(), text("輸入復原金鑰"));
    EXPECT_FALSE(activateButtonEnabled());
    type(field, QStringLiteral("CORVANE-R1-") + QString(43, u'A'));
    EXPECT_TRUE(activateButtonEnabled()) << "a key needs no twelve characters";
    shoot("recovery-key");

    restoring.footerButton(text("啟用同步"))->click();
    EXPECT_TRUE(field.isNull() || field->text().isEmpty());
    ASSERT_TRUE(waitForState<States::Failed>()) << stateText();
    EXPECT_EQ(std::get<States::Failed>(unifiedSetup->state()).message,
              localizedDescription(VaultSetupError::wrongRecoveryKey));
    EXPECT_TRUE(restoring.contentTexts().contains(text(localizedDescription(VaultSetupError::wrongRecoveryKey).c_str())));
    EXPECT_FALSE(syncSettings->metadataSyncEnabled());

    // Back to the passphrase: its own texts and rules again.
    restoring.footerButton(text("重新開始"))->click();
    ASSERT_TRUE(waitUntil([&] { return restoring.recoveryKeyToggle() != nullptr; })) << stateText();
    restoring.recoveryKeyToggle()->click();
    restoring.recoveryKeyToggle()->click();
    EXPECT_FALSE(restoring.usesRecoveryKey());
    EXPECT_EQ(restoring.heading()->text(), text("輸入同步密語"));
    type(restoring.passphraseField(), QStringLiteral("short"));
    EXPECT_FALSE(activateButtonEnabled());
}

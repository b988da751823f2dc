// The self-test's verdicts, one table from the state of this computer and its cloud to the rows a run
// publishes: a computer in step with the cloud, changed in one way per scenario. The cloud is the real
// Firestore emulator holding what the real vault backend, codecs, metadata backend and password sync wrote;
// the account is signed in at the real Auth emulator.
// Test labels: sync cloud peer

#include "Services/Sync/Diagnostics/SyncDiagnosticsStoreFixture.h"

#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"

#include <algorithm>
#include <filesystem>

namespace {

using namespace SyncDiagnosticsTesting;
using E = ExpectedRows;

// Expected by the scenarios that reach the last stage with the switch on and without
// prepareAutomaticSync(), such as inStep and pendingChanges. It is a warning, so even a computer
// in step with the cloud ends its run with hasWarning() true.
SyncDiagnosticResult automaticNotStarted()
{
    return {"automatic-sync", "自動同步", "同步開關已開啟，但自動同步程序尚未啟動。", Level::warning};
}

// Declared ahead because the two types need each other: Scenario's function pointers take the test
// class, and the test class derives from WithParamInterface<Scenario>.
class SyncDiagnosticsScenarioTest;

// One line of the table. The pointers are plain function pointers, so a scenario can only be a
// static member or a free function, without captures; whatever must outlive prepare belongs in the
// test object.
struct Scenario {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold nothing
    // but letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    // Runs before the self-test and changes the state it will find. An ASSERT in it returns from
    // this function alone, so the caller has to check for the failure itself.
    void (*prepare)(SyncDiagnosticsScenarioTest&);
    // The whole list in stage order, compared row by row: where a run ends early, the missing rows
    // after the last one are part of the expectation.
    Rows expected;
    // What ends the scenario once the run has ended.
    void (*conclude)(SyncDiagnosticsScenarioTest&) = nullptr;
};

// GoogleTest finds this through the argument's namespace. Without it a failing case would be shown
// as a dump of the struct's bytes, pointers included.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The scenarios are static so that the table can hold their addresses, and public because the
// table stands outside the class. Nested setup calls are wrapped in ASSERT_NO_FATAL_FAILURE, which
// hands a fatal failure up one level at a time; a bare call would go on with half a setup.
class SyncDiagnosticsScenarioTest : public SyncDiagnosticsTest, public ::testing::WithParamInterface<Scenario> {
public:
    // The vault, baselines and cloud records are all in place, so the account is the one thing
    // that can end the run at its first row.
    static void signedOut(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        TestSupport::waitForTask(test.account->signOut());
    }

    // The real account store never signs in without a configuration: it stays unavailable.
    static void withoutConfiguration(SyncDiagnosticsScenarioTest& test)
    {
        // No vault is set up, since the run ends at the account row. The fixture's usual
        // dependencies are kept and just the configuration is swapped for an error, which is the
        // difference this scenario is about.
        CloudAccountStore::Dependencies dependencies = test.accountDependencies();
        dependencies.configuration = fail(CloudConfigurationError::of(CloudConfigurationError::Kind::missingFile));
        test.account = std::make_unique<CloudAccountStore>(std::move(dependencies));
        TestSupport::waitForTask(test.account->restoreIfPossible(false));
    }

    // The cached token is 60 seconds from its expiry and the Auth emulator answers nothing.
    static void refreshFails(SyncDiagnosticsScenarioTest& test)
    {
        // Of a lifetime of 3600 seconds, 3540 have passed. The token has not run out yet, but the
        // run already asks for a new one, which is why the paused emulator shows up as a timeout
        // in the token row. No vault is needed, as the run gets no further.
        test.accountClock.offset = 3600 - 60;
        FirebaseEmulators::shared().auth->pause();
    }

    // The cloud envelope stays where it is. The run still fails at the local vault and ends there,
    // so a good copy in the cloud does not stand in for the local one.
    static void noLocalDocument(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        std::filesystem::remove(test.envelopes().documentURL(test.uid).value());
    }

    static void unconfirmedDocument(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        LocalVaultEnvelopeDocument document = test.confirmedDocument();
        // Only the confirmation goes; the key material stays and the save is asserted to succeed.
        // The failure thus comes from the missing confirmation and not from a file that cannot be
        // read, which has a row text different from that of a missing file.
        document.recoveryConfirmedAt.reset();
        ASSERT_TRUE(test.envelopes().save(document).ok());
    }

    // The local file keeps its own confirmation time and the cloud gets the same document one
    // second later. Each copy is complete by itself, and nothing but the comparison of the two can
    // fail.
    static void cloudConfirmedOtherwise(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        LocalVaultEnvelopeDocument document = test.confirmedDocument();
        // Dereferenced without a check: confirmedDocument() has to return a document whose
        // confirmation time is set.
        document.recoveryConfirmedAt = document.recoveryConfirmedAt->addingSeconds(1);
        ASSERT_NO_FATAL_FAILURE(test.uploadEnvelope(document));
    }

    // Sealed as a deletion with something inside, and written past the metadata backend, which writes no such
    // record; its listing refuses the record before anything is decrypted.
    static void tombstoneWithPlaintext(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        const UUID gone = UUID::random();
        // Sealed with the right master key, so a wrong key cannot be the reason for the refusal.
        // The expected text speaks of a malformed record, where recordOfAnotherKey gets the text
        // for failed verification.
        auto record = VaultRecordCrypto::encrypt(
            byteView(std::string_view("left over")),
            test.context(PasswordSyncCodec::recordID(gone), SyncRecordType::password, 2, true), test.masterKey);
        ASSERT_TRUE(record.ok());
        const auto written = test.firestore->writeDocument(
            test.project, "users/" + test.uid + "/vault/" + record->id.lowercaseString(),
            TestSupport::RawRecordFields::of(*record).json());
        // Without this check a refused write would leave an ordinary vault, and the mismatch in
        // the rows would hide the real cause.
        ASSERT_EQ(written.status, 200) << written.body;
    }

    // The record is well formed and goes up by the usual upload, so the listing accepts it and the
    // failure appears on decryption. One such record is enough to end the run at the encrypted
    // records.
    static void recordOfAnotherKey(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        const VaultMasterKey other = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
        test.upload(test.seal(makeHost("stranger", std::nullopt, AuthenticationMethod::sshAgent), other));
    }

    // A connection log in the cloud that another key sealed: the round's pass would leave it where it is.
    static void connectionLogOfAnotherKey(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        const VaultMasterKey other = VaultMasterKey::generate(VaultMasterKey::currentVersion).value();
        const UUID id = UUID::random();
        // The time, the device and the deletion flag are constants for a connection log, so two
        // computers sealing the same entry use the same context values for them.
        const VaultRecordContext context{test.uid, id, SyncRecordType::connectionAudit, 1, 1, 1,
                                         ConnectionAuditSyncCodec::fixedModifiedAt(),
                                         ConnectionAuditSyncCodec::fixedDeviceID(), false};
        auto sealed = VaultRecordCrypto::encrypt(byteView(std::string("{}")), context, other);
        ASSERT_TRUE(sealed.ok());
        nlohmann::json fields = nlohmann::json::parse(TestSupport::RawRecordFields::of(*sealed).json());
        // These four are fixed by the context above and are not stored in a log's document, unlike
        // in a record of the vault collection, so they are taken out of the generic field set
        // before the write.
        for (const char* envelopeOnly : {"revision", "modifiedAt", "modifiedByDeviceID", "deleted"}) fields.erase(envelopeOnly);
        // Written to the connectionLogs collection, not to vault, so the records row still counts
        // 3 and 1. A log that cannot be opened is a warning and the run goes on, while a vault
        // record under another key ends it.
        const auto written = test.firestore->writeDocument(
            test.project, "users/" + test.uid + "/connectionLogs/" + id.lowercaseString(), fields.dump());
        ASSERT_EQ(written.status, 200) << written.body;
    }

    // Two hosts added here and one removed here since the last sync.
    static void pendingChanges(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        ASSERT_TRUE(test.hostStore->save(makeHost("cache", std::nullopt, AuthenticationMethod::password)).ok());
        ASSERT_TRUE(test.hostStore->save(makeHost("queue", std::nullopt, AuthenticationMethod::sshAgent)).ok());
        // A deletion counts as one change like an addition: 2 added and 1 removed give the 3 of
        // the baseline row. The records row still says 3 and 1, because nothing has been uploaded.
        ASSERT_TRUE(test.hostStore->deleteHost(test.hostNamed("web")).ok());
    }

    // Only the host baseline is removed; the password baseline stays. The hosts still equal those
    // in the cloud, yet the run fails and ends here, before the password, log and automatic rows.
    static void noHostBaseline(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        std::filesystem::remove(test.hostBaselines().fileURL(test.uid));
    }

    static void passwordChangedHere(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        // Starts with the words RowsOfTheRun searches for, so a row that quoted this password
        // would be caught. The cloud keeps the old one, which changes the password row alone and
        // leaves the records and baseline rows as they were.
        ASSERT_NO_FATAL_FAILURE(test.savePassword("db", "correct horse battery stapler"));
    }

    // Built from the two smaller steps instead of setUpSyncedComputer(), which would add a
    // password. The records row then counts 3 and 0, and the run goes on through the password
    // stage to its end.
    static void noPasswordsAnywhere(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.createVault());
        ASSERT_NO_FATAL_FAILURE(test.holdSyncedInventory());
    }

    // The unchanged starting point: comparing another scenario's rows with these shows what its
    // one change does.
    static void inStep(SyncDiagnosticsScenarioTest& test) { ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer()); }

    // ---- The automatic pass in each of its states ----

    static void switchedOff(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        // No automatic sync is prepared here either, yet the row tells of the switch and not of a
        // process that has not started: the switch is judged first.
        ASSERT_TRUE(test.settings->setMetadataSyncEnabled(false).ok());
    }

    // Runs one real pass from start to success. It is a helper and not a scenario, so it is an
    // ordinary member; passCompleted and successForgotten build on it.
    void completePass()
    {
        ASSERT_NO_FATAL_FAILURE(setUpSyncedComputer());
        ASSERT_NO_FATAL_FAILURE(prepareAutomaticSync());
        const SyncAttemptOutcome outcome = TestSupport::waitForTask(automaticPass());
        ASSERT_EQ(outcome.kind, SyncAttemptOutcome::Kind::completed)
            << outcome.statusText() << encodeSyncDiagnosticsEntries(journal.entries()).dump();
        // The time in passCompleted's expected text is this clock's, so a success recorded at
        // another time should fail here, where the cause is plain.
        ASSERT_EQ(automatic->lastSuccessfulSyncAt(), automaticClock);
    }

    static void passCompleted(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.completePass());
        // The expected row holds a time written the Taiwanese way, 清晨6:15:09, so the locale has to
        // be settled before the run formats it.
        test.useTaiwaneseLocale();
    }

    // Idle, but the record of the last success is gone.
    static void successForgotten(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.completePass());
        test.defaults.remove(AutomaticMetadataSyncStore::lastSuccessKey(test.uid));
        // Removing the stored key is followed by a fresh look at settings and account, so that the
        // store goes by what is stored now. The idle check below makes the missing time the sole
        // difference from passCompleted, and the row drops from passed to a warning.
        test.automatic->updateAvailability(*test.settings, *test.account);
        ASSERT_EQ(test.automatic->status(), AutomaticMetadataSyncStatus::idle());
    }

    static void passDeclined(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        ASSERT_NO_FATAL_FAILURE(test.prepareAutomaticSync());
        // No pass is started: declining by itself puts the store in the state the row reports.
        test.automatic->declineRecentUpdate();
    }

    static void passFailed(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        ASSERT_NO_FATAL_FAILURE(test.prepareAutomaticSync());
        // The listing starts with the read of the collection's change mark.
        test.relay->answerNext({"POST", ":batchGet", "changeMarks/vault"}, 503);
        // The relay was set after the setup, so the setup's own requests could not use up the 503.
        // The pass takes it, and the self-test's later listing succeeds again, as the full records
        // row shows.
        TestSupport::waitForTask(test.automaticPass());
        ASSERT_EQ(test.automatic->status().kind, AutomaticMetadataSyncStatus::Kind::failed);
    }

    static void passCancelled(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        ASSERT_NO_FATAL_FAILURE(test.prepareAutomaticSync());
        SyncRoundContext round{UUID::random(), AutomaticSyncTrigger::manual, {}};
        // Cancelled before the pass starts, so the outcome does not depend on catching it at a
        // certain moment.
        round.cancellation.cancel();
        TestSupport::waitForTask(test.automaticPass(round));
        ASSERT_EQ(test.automatic->status(), AutomaticMetadataSyncStatus::cancelled());
    }

    // The pass waits for its listing while the self-test runs.
    static void passRunning(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        ASSERT_NO_FATAL_FAILURE(test.prepareAutomaticSync());
        // Has to be set before the pass starts, or its first request could slip through and the
        // pass might be over before the self-test looks at it.
        test.relay->holdNext({"POST", ":batchGet", "changeMarks/vault"});
        // Kept in the test object because prepare returns while the pass is still held; finishPass
        // collects it later.
        test.runningPass.emplace(test.automaticPass());
        // The zero wait only looks and returns, leaving waitUntil to keep the event loop turning.
        // A blocking wait on this thread would keep the pass from ever sending the request.
        ASSERT_TRUE(waitUntil([&] { return test.relay->waitUntilHeld(0ms); }));
        ASSERT_EQ(test.automatic->status(), AutomaticMetadataSyncStatus::syncing());
    }

    // Releases first and waits second; the other way round the wait would be for a pass that is
    // still held. That the pass then completes shows that the self-test running beside it did not
    // disturb it.
    static void finishPass(SyncDiagnosticsScenarioTest& test)
    {
        test.relay->release();
        const SyncAttemptOutcome outcome = TestSupport::waitForTask(std::move(*test.runningPass));
        EXPECT_EQ(outcome.kind, SyncAttemptOutcome::Kind::completed) << outcome.statusText();
    }

    // A host edited here while the pass's upload of a new host waits: the pass stops to start again.
    static void passOvertaken(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        ASSERT_NO_FATAL_FAILURE(test.prepareAutomaticSync());
        const HostProfile added = makeHost("cache", std::nullopt, AuthenticationMethod::sshAgent);
        ASSERT_TRUE(test.hostStore->save(added).ok());
        // The closing quote is part of the match: in the request's JSON the document name ends
        // with the host's identifier, so this catches the commit that writes this host and not
        // another one.
        test.relay->holdNext({"POST", "/documents:commit", added.id.lowercaseString() + "\""});
        auto pass = test.automaticPass();
        ASSERT_TRUE(waitUntil([&] { return test.relay->waitUntilHeld(0ms); }));
        HostProfile edited = test.hostNamed("web");
        edited.notes = "moved to the new rack";
        // Saved while the upload is held, hence after the pass made its plan. Once released, the
        // new host reaches the cloud and this edit does not, which gives 4 records and 1 pending
        // change in the expected rows.
        ASSERT_TRUE(test.hostStore->save(edited).ok());
        test.relay->release();
        TestSupport::waitForTask(std::move(pass));
        ASSERT_EQ(test.automatic->status(), AutomaticMetadataSyncStatus::scheduled());
    }

    // Another computer changed a host a moment ago that this computer changed too: the pass asks first.
    static void passAsks(SyncDiagnosticsScenarioTest& test)
    {
        ASSERT_NO_FATAL_FAILURE(test.setUpSyncedComputer());
        ASSERT_NO_FATAL_FAILURE(test.prepareAutomaticSync());
        HostProfile mine = test.hostNamed("db");
        mine.notes = "primary";
        ASSERT_TRUE(test.hostStore->save(mine).ok());
        // Taken after the local save, so it starts as a copy of this computer's version; the two
        // sides then differ in the notes alone.
        HostProfile theirs = test.hostNamed("db");
        theirs.notes = "replica";
        // The listing supplies the time of the host's last write, which the upsert below passes
        // along to replace the existing record.
        auto listed = TestSupport::waitForTask(test.metadataBackend().fetchSnapshot(test.uid, test.idToken));
        ASSERT_TRUE(listed.ok());
        VaultRecordContext context = test.context(theirs.id, SyncRecordType::host, 2);
        // A fresh identifier makes the record come from another computer; with this computer's own
        // it would not be someone else's change.
        context.modifiedByDeviceID = UUID::random();
        auto record = MetadataSyncCodec::encrypt(theirs, context, test.masterKey);
        ASSERT_TRUE(record.ok());
        auto written = TestSupport::waitForTask(
            test.metadataBackend().upsert(*record, test.uid, test.idToken, listed->updateTimeTexts.at(theirs.id)));
        ASSERT_TRUE(written.ok());
        TestSupport::waitForTask(test.automaticPass());
        // One conflict, counted twice in the rows: the baseline row fails over 1 simultaneous
        // change and the automatic row warns of 1 awaiting an answer. The failed baseline does not
        // end this run, unlike a missing one.
        ASSERT_EQ(test.automatic->status(), AutomaticMetadataSyncStatus::waitingForConfirmation(1));
    }

    // Filled by passRunning and emptied of its task by finishPass, which dereferences it
    // unchecked, so the two belong in the same table line.
    std::optional<QCoro::Task<SyncAttemptOutcome>> runningPass;
};

TEST_P(SyncDiagnosticsScenarioTest, RowsOfTheRun)
{
    // Stops the test when prepare failed, since rows from a half-made state would say nothing.
    ASSERT_NO_FATAL_FAILURE(GetParam().prepare(*this));
    const Rows rows = runToEnd();
    // Comes after the run and before the comparison, so a held pass stays held for the whole
    // self-test and is finished whatever the rows turn out to be.
    if (GetParam().conclude) GetParam().conclude(*this);
    EXPECT_EQ(rows, GetParam().expected);
    for (const SyncDiagnosticResult& row : rows) {
        EXPECT_EQ(row.detail.find(idToken), std::string::npos) << "no row carries the token";
        EXPECT_EQ(row.detail.find("correct horse"), std::string::npos) << "no row carries a password";
    }
    // Worked out from the rows themselves, so the table needs no flags of its own. For passAsks
    // this and the warning check below are both true: a failed baseline and a warning from the
    // automatic sync.
    EXPECT_EQ(diagnostics->hasFailure(),
              std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.level == Level::failed; }));
    EXPECT_EQ(diagnostics->hasWarning(),
              std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.level == Level::warning; }));
}

// The rows of every stage before the automatic sync when this computer is in step with the cloud, then `last`.
Rows inStepThen(SyncDiagnosticResult last)
{
    // Fits only where the pass leaves the cloud and the baseline in step. passOvertaken and
    // passAsks spell out their rows because their records or baseline row differs.
    return {E::account(), E::token(), E::vault(), E::envelope(), E::records(3, 1), E::baseline(), E::passwords(1),
            E::logs(0), std::move(last)};
}

// The title varies with the state: cancelled, running and rescheduled passes use the longer one.
// Warning is the default since only a completed pass gives passed and only a failed one gives
// failed.
SyncDiagnosticResult automaticRow(const char* title, std::string detail, Level level = Level::warning)
{
    return {"automatic-sync", title, std::move(detail), level};
}

// Shared by two scenarios: an account that signed out and one that never had a configuration read
// the same to the self-test.
const SyncDiagnosticResult signedOutRow =
    E::failed("google-account", "Google 帳號", "尚未登入 Google；請先完成登入後再執行檢測。");

// The length of each list shows how far a run gets. Failures up to the encrypted records end it,
// as does a missing host baseline; warnings let it go on. A new scenario needs its full list here,
// including the rows its change does not touch.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, SyncDiagnosticsScenarioTest,
    ::testing::Values(
        Scenario{"signedOut", &SyncDiagnosticsScenarioTest::signedOut, {signedOutRow}},
        Scenario{"withoutConfiguration", &SyncDiagnosticsScenarioTest::withoutConfiguration, {signedOutRow}},
        Scenario{"refreshFails",
                 &SyncDiagnosticsScenarioTest::refreshFails,
                 {E::account(), E::failed("login-token", "登入憑證", "網路要求逾時。")}},
        Scenario{"noLocalDocument",
                 &SyncDiagnosticsScenarioTest::noLocalDocument,
                 {E::account(), E::token(),
                  E::failed("local-vault", "本機加密保管庫", "找不到這台電腦的加密保管庫；請關閉同步後重新啟用。")}},
        Scenario{"unconfirmedDocument",
                 &SyncDiagnosticsScenarioTest::unconfirmedDocument,
                 {E::account(), E::token(),
                  E::failed("local-vault", "本機加密保管庫", "復原金鑰尚未確認保存，保管庫設定並未完整完成。")}},
        Scenario{"cloudConfirmedOtherwise",
                 &SyncDiagnosticsScenarioTest::cloudConfirmedOtherwise,
                 {E::account(), E::token(), E::vault(),
                  E::failed("cloud-envelope", "雲端加密封套",
                            "本機與雲端的加密封套不一致，為避免使用錯誤金鑰已停止檢測。")}},
        Scenario{"tombstoneWithPlaintext",
                 &SyncDiagnosticsScenarioTest::tombstoneWithPlaintext,
                 {E::account(), E::token(), E::vault(), E::envelope(),
                  E::failed("encrypted-records", "端對端加密資料", "雲端同步服務回傳的加密紀錄格式不正確。")}},
        Scenario{"recordOfAnotherKey",
                 &SyncDiagnosticsScenarioTest::recordOfAnotherKey,
                 {E::account(), E::token(), E::vault(), E::envelope(),
                  E::failed("encrypted-records", "端對端加密資料",
                            "加密資料驗證失敗，資料可能已損毀或不屬於這個帳號。")}},
        Scenario{"pendingChanges",
                 &SyncDiagnosticsScenarioTest::pendingChanges,
                 {E::account(), E::token(), E::vault(), E::envelope(), E::records(3, 1),
                  {"metadata-baseline", "主機與群組同步基線", "基線有效，但目前有 3 筆變更或刪除尚待同步。", Level::warning},
                  E::passwords(1), E::logs(0), automaticNotStarted()}},
        Scenario{"noHostBaseline",
                 &SyncDiagnosticsScenarioTest::noHostBaseline,
                 {E::account(), E::token(), E::vault(), E::envelope(), E::records(3, 1),
                  E::failed("metadata-baseline", "主機與群組同步基線",
                            "找不到這台電腦的同步基線；自動同步無法安全判斷變更方向。")}},
        Scenario{"passwordChangedHere",
                 &SyncDiagnosticsScenarioTest::passwordChangedHere,
                 {E::account(), E::token(), E::vault(), E::envelope(), E::records(3, 1), E::baseline(),
                  {"password-sync", "密碼同步", "系統金鑰圈與雲端密碼尚未完全一致，下一次同步會重新整理。",
                   Level::warning},
                  E::logs(0), automaticNotStarted()}},
        Scenario{"noPasswordsAnywhere",
                 &SyncDiagnosticsScenarioTest::noPasswordsAnywhere,
                 {E::account(), E::token(), E::vault(), E::envelope(), E::records(3, 0), E::baseline(),
                  E::passwords(0), E::logs(0), automaticNotStarted()}},
        Scenario{"inStep",
                 &SyncDiagnosticsScenarioTest::inStep,
                 {E::account(), E::token(), E::vault(), E::envelope(), E::records(3, 1), E::baseline(),
                  E::passwords(1), E::logs(0), automaticNotStarted()}},
        Scenario{"connectionLogOfAnotherKey",
                 &SyncDiagnosticsScenarioTest::connectionLogOfAnotherKey,
                 {E::account(), E::token(), E::vault(), E::envelope(), E::records(3, 1), E::baseline(),
                  E::passwords(1),
                  {"connection-logs", "連線紀錄同步", "有 1 筆雲端連線紀錄無法由這台電腦解密或驗證，同步時會略過。",
                   Level::warning},
                  automaticNotStarted()}},
        Scenario{"switchedOff", &SyncDiagnosticsScenarioTest::switchedOff,
                 inStepThen(automaticRow("自動同步", "同步開關目前是關閉狀態。"))},
        Scenario{"passCompleted", &SyncDiagnosticsScenarioTest::passCompleted,
                 inStepThen(automaticRow("自動同步", "同步程序就緒；上次成功時間：2026年12月16日 清晨6:15:09。", Level::passed))},
        Scenario{"successForgotten", &SyncDiagnosticsScenarioTest::successForgotten,
                 inStepThen(automaticRow("自動同步", "同步程序就緒，但這台電腦尚無成功同步紀錄。"))},
        Scenario{"passDeclined", &SyncDiagnosticsScenarioTest::passDeclined,
                 inStepThen(automaticRow("自動同步", "已選擇不更新；這台電腦的變更尚未同步。"))},
        Scenario{"passFailed", &SyncDiagnosticsScenarioTest::passFailed,
                 inStepThen(automaticRow("自動同步", "雲端服務暫時無法完成主機同步，將自動重試。", Level::failed))},
        Scenario{"passCancelled", &SyncDiagnosticsScenarioTest::passCancelled,
                 inStepThen(automaticRow("主機／密碼自動同步", "上次同步已取消，不代表已同步完成。"))},
        Scenario{"passRunning", &SyncDiagnosticsScenarioTest::passRunning,
                 inStepThen(automaticRow("主機／密碼自動同步",
                                         "目前已排程或正在執行，尚不能確認成功；Logs 結果請見帳號與同步頁。")),
                 &SyncDiagnosticsScenarioTest::finishPass},
        Scenario{"passOvertaken", &SyncDiagnosticsScenarioTest::passOvertaken,
                 {E::account(), E::token(), E::vault(), E::envelope(), E::records(4, 1),
                  {"metadata-baseline", "主機與群組同步基線", "基線有效，但目前有 1 筆變更或刪除尚待同步。", Level::warning},
                  E::passwords(1), E::logs(0),
                  automaticRow("主機／密碼自動同步", "目前已排程或正在執行，尚不能確認成功；Logs 結果請見帳號與同步頁。")}},
        Scenario{"passAsks", &SyncDiagnosticsScenarioTest::passAsks,
                 {E::account(), E::token(), E::vault(), E::envelope(), E::records(3, 1),
                  E::failed("metadata-baseline", "主機與群組同步基線", "偵測到 1 筆同時變更，請回到帳號與同步頁確認處理。"),
                  E::passwords(1), E::logs(0), automaticRow("自動同步", "有 1 筆近期變更正在等待你的確認。")}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace

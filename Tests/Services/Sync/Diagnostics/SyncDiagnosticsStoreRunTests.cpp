// The self-test's runs as the diagnostics sheet drives them: a run starts on the next turn of the event loop and
// walks its stages in order; closing the sheet while the cloud envelope is being read (the Firestore emulator's
// Java process stopped) and opening it again shows only the new run's rows; stores that are gone end a run
// without a verdict; the store itself may go while a request is in flight; and a whole run writes nothing, in
// the cloud or in the "Sync" folder.
// Test labels: sync cloud peer

#include "Services/Sync/Diagnostics/SyncDiagnosticsStoreFixture.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

using namespace SyncDiagnosticsTesting;
using E = ExpectedRows;

const char* const firstStage = "正在檢查 Google 登入狀態…";
const char* const envelopeStage = "正在檢查雲端加密封套…";

class SyncDiagnosticsRunTest : public SyncDiagnosticsTest {
protected:
    Rows rowsBeforeEnvelope() const { return {E::account(), E::token(), E::vault()}; }

    Rows rowsInStep() const
    {
        return {E::account(),      E::token(),    E::vault(),        E::envelope(),
                E::records(3, 1),  E::baseline(), E::passwords(1), E::logs(0),
                {"automatic-sync", "自動同步", "同步開關已開啟，但自動同步程序尚未啟動。", Level::warning}};
    }

    // Every document of the project by name, with the time of its last write.
    std::map<std::string, std::string> documentUpdateTimes() const
    {
        const std::string parent = "/v1/projects/" + project + "/databases/(default)/documents:runQuery";
        const auto reply = firestore->request("POST", parent, R"({"structuredQuery":{"from":[{"allDescendants":true}]}})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::map<std::string, std::string> times;
        for (const auto& entry : nlohmann::json::parse(reply.body, nullptr, false)) {
            if (!entry.contains("document")) continue;
            times[entry["document"]["name"].get<std::string>()] = entry["document"]["updateTime"].get<std::string>();
        }
        return times;
    }

    // Every file under the "Sync" folder with its bytes.
    std::map<std::string, std::string> syncFiles() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(syncFolder())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream stream(entry.path(), std::ios::binary);
            files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(stream), {});
        }
        return files;
    }
};

TEST_F(SyncDiagnosticsRunTest, ARunStartsOnTheNextTurnAndWalksTheStagesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(setUpSyncedComputer());
    ASSERT_FALSE(runToEnd().empty());
    EXPECT_TRUE(diagnostics->didFinish());

    std::vector<std::string> stages;
    int resultSignals = 0;
    QObject::connect(diagnostics.get(), &SyncDiagnosticsStore::currentStageChanged,
                     [&] { stages.push_back(diagnostics->currentStage()); });
    QObject::connect(diagnostics.get(), &SyncDiagnosticsStore::resultsChanged, [&] { ++resultSignals; });

    startRun();
    EXPECT_TRUE(diagnostics->isRunning());
    EXPECT_FALSE(diagnostics->didFinish()) << "cleared by the new run";
    EXPECT_TRUE(diagnostics->results().empty()) << "the last run's rows are cleared, and no check ran yet";
    EXPECT_EQ(diagnostics->currentStage(), firstStage);

    ASSERT_TRUE(waitUntil([&] { return diagnostics->didFinish(); }));
    EXPECT_EQ(diagnostics->results(), rowsInStep());
    EXPECT_EQ(resultSignals, 10) << "one for the clearing, one per row";
    EXPECT_EQ(stages, (std::vector<std::string>{firstStage, "正在驗證登入憑證…", "正在檢查本機加密保管庫…",
                                                envelopeStage, "正在驗證端對端加密資料…", "正在檢查同步基線…",
                                                "正在檢查密碼同步狀態…", "正在檢查連線紀錄同步…",
                                                "正在檢查主機／密碼自動同步狀態…", ""}));
}

TEST_F(SyncDiagnosticsRunTest, ClosingTheSheetDuringTheCloudEnvelopeAndOpeningItAgainShowsOnlyTheNewRun)
{
    ASSERT_NO_FATAL_FAILURE(setUpSyncedComputer());
    firestore->freeze();

    startRun();
    ASSERT_TRUE(waitUntil([&] { return diagnostics->currentStage() == envelopeStage; }));
    settle();
    EXPECT_EQ(diagnostics->results(), rowsBeforeEnvelope());

    // Closed: the rows and the stage stay, nothing runs any more.
    diagnostics->cancel();
    EXPECT_FALSE(diagnostics->isRunning());
    EXPECT_FALSE(diagnostics->didFinish());
    EXPECT_EQ(diagnostics->results(), rowsBeforeEnvelope());
    settle();
    EXPECT_EQ(diagnostics->results(), rowsBeforeEnvelope()) << "the cancelled request adds no row";

    // Opened again while the emulator still answers nothing.
    startRun();
    EXPECT_TRUE(diagnostics->results().empty());
    ASSERT_TRUE(waitUntil([&] { return diagnostics->currentStage() == envelopeStage; }));
    settle();
    EXPECT_EQ(diagnostics->results(), rowsBeforeEnvelope());
    EXPECT_TRUE(diagnostics->isRunning());
    EXPECT_FALSE(diagnostics->didFinish()) << "not until the new run ends";

    firestore->thaw();
    ASSERT_TRUE(waitUntil([&] { return diagnostics->didFinish(); }));
    settle();
    EXPECT_EQ(diagnostics->results(), rowsInStep()) << "each row once, all of the new run";
    EXPECT_FALSE(diagnostics->isRunning());
}

TEST_F(SyncDiagnosticsRunTest, StoresThatAreGoneEndTheRunWithoutAVerdict)
{
    ASSERT_NO_FATAL_FAILURE(setUpSyncedComputer());

    // Gone before the run begins: it does nothing.
    startRun();
    hostStore.reset();
    settle();
    EXPECT_TRUE(diagnostics->results().empty());
    EXPECT_FALSE(diagnostics->isRunning());
    EXPECT_FALSE(diagnostics->didFinish());
    EXPECT_EQ(diagnostics->currentStage(), "");

    // Gone while the cloud envelope is read: the rows so far stay, no verdict.
    hostStore = std::make_unique<HostStore>(*hostPasswords);
    firestore->freeze();
    startRun();
    ASSERT_TRUE(waitUntil([&] { return diagnostics->currentStage() == envelopeStage; }));
    hostStore.reset();
    firestore->thaw();
    ASSERT_TRUE(waitUntil([&] { return !diagnostics->isRunning(); }));
    settle();
    EXPECT_EQ(diagnostics->results(), rowsBeforeEnvelope());
    EXPECT_FALSE(diagnostics->didFinish());
    EXPECT_EQ(diagnostics->currentStage(), "");
}

// Signing out while the token is being refreshed calls the refresh off: the run ends without a row for it and
// without a verdict, since the checks it did not reach would otherwise read as passed.
TEST_F(SyncDiagnosticsRunTest, ARefreshCalledOffByTheAccountEndsTheRunWithoutAVerdict)
{
    ASSERT_NO_FATAL_FAILURE(setUpSyncedComputer());
    accountClock.offset = 3600 - 60;
    FirebaseEmulators::shared().auth->pause();

    startRun();
    ASSERT_TRUE(waitUntil([&] { return diagnostics->currentStage() == "正在驗證登入憑證…"; }));
    settle();
    TestSupport::waitForTask(account->signOut());
    ASSERT_TRUE(waitUntil([&] { return !diagnostics->isRunning(); }));
    settle();
    EXPECT_EQ(diagnostics->results(), Rows{E::account()});
    EXPECT_FALSE(diagnostics->didFinish());
    EXPECT_EQ(diagnostics->currentStage(), "");
}

TEST_F(SyncDiagnosticsRunTest, TheStoreMayGoWhileARequestIsInFlight)
{
    ASSERT_NO_FATAL_FAILURE(setUpSyncedComputer());
    firestore->freeze();
    startRun();
    ASSERT_TRUE(waitUntil([&] { return diagnostics->currentStage() == envelopeStage; }));
    diagnostics.reset();
    firestore->thaw();
    settle(1s);

    // A new store runs as if nothing had happened.
    diagnostics = std::make_unique<SyncDiagnosticsStore>(
        SyncDiagnosticsStore::Dependencies{&http, keys.get(), &worker, {}, [] { return Date::now(); }});
    EXPECT_EQ(runToEnd(), rowsInStep());
}

TEST_F(SyncDiagnosticsRunTest, AWholeRunChangesNothingInTheCloudOrInTheSyncFolder)
{
    ASSERT_NO_FATAL_FAILURE(setUpSyncedComputer());
    // A change waiting to be uploaded and one waiting to be downloaded: the test plans both and applies neither.
    ASSERT_TRUE(hostStore->save(makeHost("cache", std::nullopt, AuthenticationMethod::password)).ok());
    upload(seal(makeHost("theirs", std::nullopt, AuthenticationMethod::sshAgent), masterKey));

    const auto documents = documentUpdateTimes();
    const auto files = syncFiles();
    ASSERT_EQ(documents.size(), 7u)
        << "envelope, group, two hosts, a password, another computer's host, and the records' change mark";
    ASSERT_EQ(files.size(), 4u) << "device identifier, envelope, host baseline, password baseline";
    const std::vector<HostProfile> hosts = hostStore->hosts();

    const Rows rows = runToEnd();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[5], (SyncDiagnosticResult{"metadata-baseline", "主機與群組同步基線",
                                             "基線有效，但目前有 2 筆變更或刪除尚待同步。", Level::warning}));

    EXPECT_EQ(documentUpdateTimes(), documents);
    EXPECT_EQ(syncFiles(), files);
    EXPECT_EQ(hostStore->hosts(), hosts);
}

} // namespace

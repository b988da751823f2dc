// A large first upload of the automatic host pass killed with SIGKILL part-way, again and again, as a crash or a
// power cut would end it: a process of the sync computer driver with its own folders and keyring, signed in at
// the real Firebase Auth emulator, uploading through the Date relay to the real Cloud Firestore emulator. After
// each restart the next round picks up where the last left off, and once one completes every host is in the
// cloud exactly once, the baseline journal is folded, and a further round has nothing to write or to ask.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/SyncComputerProcess.h"
#include "Support/Sync/AutomaticSyncPassTesting.h"
#include "Support/Cloud/FirestoreCommitRequests.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

using namespace Kelvary;
using namespace std::chrono_literals;
using nlohmann::json;
using TwoComputerTesting::SyncComputerProcess;

namespace {

constexpr std::size_t groupCount = 50;
constexpr std::size_t hostCount = 5'000;

class AutomaticHostUploadCrashTest : public ::testing::Test, protected TestSupport::RelayedFirestoreProject {
protected:
    static void SetUpTestSuite()
    {
        TestSupport::ensureCoreApplication();
        TestSupport::FirebaseEmulators::shared();
    }

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        ASSERT_NO_FATAL_FAILURE(openProject());
        relay->setServerDate(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
        TestPeers::FirebaseAuthEmulator& auth = *TestSupport::FirebaseEmulators::shared().auth;
        subject = "crashing-" + project;
        computer = std::make_unique<SyncComputerProcess>();
        std::string failure;
        ASSERT_TRUE(computer->start("crashing", {project, apiRoot(), auth.baseURL()}, failure)) << failure;
        ASSERT_NO_FATAL_FAILURE(signIn());
        const auto token = TestSupport::emulatorIDToken(auth, subject);
        ASSERT_TRUE(token) << "the Auth emulator refused the sign-in of " << subject;
        idToken = *token;
    }

    void TearDown() override
    {
        if (relay) relay->release();
        if (computer) {
            EXPECT_EQ(computer->finish(), 0) << "the driver did not end cleanly";
        }
        computer.reset();
    }

    json call(const json& command)
    {
        json answer = computer->call(command);
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        return answer;
    }

    void signIn()
    {
        const auto refreshToken = TestSupport::emulatorRefreshToken(*TestSupport::FirebaseEmulators::shared().auth, subject);
        ASSERT_TRUE(refreshToken) << "the Auth emulator refused the sign-in of " << subject;
        const json signedIn = call({{"op", "signIn"}, {"refreshToken", *refreshToken}});
        ASSERT_TRUE(signedIn.contains("uid")) << signedIn.dump();
        uid = signedIn["uid"].get<std::string>();
    }

    // Sync switched on with an empty library, then the large one imported: its upload is the automatic pass's.
    void switchOnAndImport()
    {
        call({{"op", "reset"}});
        ASSERT_EQ(call({{"op", "prepare"}})["state"]["kind"], "awaitingPassphrase");
        call({{"op", "activate"}, {"passphrase", "a crash, then another"}});
        const json activated = call({{"op", "wait"}});
        ASSERT_EQ(activated["state"]["kind"], "completed") << activated.dump();
        ASSERT_EQ(call({{"op", "files"}})["syncOn"], true);
        call({{"op", "importHosts"}, {"groups", groupCount}, {"hosts", hostCount}});
    }

    std::size_t commitsSince(std::size_t first) const { return TestSupport::commitCount(relay->requests(), first); }

    // A round's answer, asked for again while the vault is still opening after a start.
    json roundOnceReady()
    {
        json answer = call({{"op", "round"}});
        for (int attempt = 0; attempt < 100 && answer["outcome"] == "waiting"; ++attempt) {
            std::this_thread::sleep_for(200ms);
            answer = call({{"op", "round"}});
        }
        return answer;
    }

    // A listing of the records after a commit since request `first`: the pass reads back what it wrote.
    bool readBackStarted(std::size_t first) const
    {
        const auto requests = relay->requests();
        bool committed = false;
        for (std::size_t index = first; index < requests.size(); ++index) {
            const TestSupport::StandInRequest& request = requests[index];
            if (TestSupport::isCommit(request)) committed = true;
            if (committed && request.method == "GET" && request.target.find("/vault?") != std::string::npos) return true;
        }
        return false;
    }

    // Starts a round, kills the driver once `ready` holds, and starts it again; a round that ends first fails the test.
    void killDuringARound(const std::function<bool(std::size_t first)>& ready)
    {
        const std::size_t first = relay->requestCount();
        computer->send({{"op", "round"}});
        // Generous: a loaded machine with the sanitizers seals and lists thousands of records slowly.
        const auto deadline = std::chrono::steady_clock::now() + 600s;
        while (!ready(first) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            if (!computer->hasAnswer()) continue;
            // Just after a start the vault may not be open yet: the round waits, and is asked for again.
            const json answer = computer->answer("round");
            ASSERT_EQ(answer["outcome"], "waiting") << "the round ended first: " << answer.dump();
            std::this_thread::sleep_for(200ms);
            computer->send({{"op", "round"}});
        }
        ASSERT_TRUE(ready(first)) << "the round never got there";
        computer->kill();
        std::string failure;
        ASSERT_TRUE(computer->restart(failure)) << failure;
        ASSERT_NO_FATAL_FAILURE(signIn());
    }

    FirestoreMetadataSnapshot cloud() const
    {
        const FirestoreMetadataBackend backend{project, &http, emulatorAPIRoot()};
        auto listed = TestSupport::run(backend.fetchSnapshot(uid, idToken));
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? *listed : FirestoreMetadataSnapshot{};
    }

    std::unique_ptr<SyncComputerProcess> computer;
    mutable HTTPClient http;
    std::string subject;
    std::string uid;
    std::string idToken;
};

TEST_F(AutomaticHostUploadCrashTest, KilledAtSeveralPointsTheUploadEndsWithEveryHostInTheCloudOnce)
{
    ASSERT_NO_FATAL_FAILURE(switchOnAndImport());
    // Just as the second commit goes out, and the third of the next round (each written perhaps, but never
    // registered); then once every commit is through and the pass reads the cloud back.
    ASSERT_NO_FATAL_FAILURE(killDuringARound([this](std::size_t first) { return commitsSince(first) >= 2; }));
    ASSERT_NO_FATAL_FAILURE(killDuringARound([this](std::size_t first) { return commitsSince(first) >= 3; }));
    ASSERT_NO_FATAL_FAILURE(killDuringARound([this](std::size_t first) { return readBackStarted(first); }));
    EXPECT_EQ(call({{"op", "files"}})["baselineJournal"], true) << "registered, not yet folded";

    const json completed = roundOnceReady();
    EXPECT_EQ(completed["outcome"], "completed") << completed.dump();

    const json inventory = call({{"op", "inventory"}});
    std::set<std::string> local;
    for (const json& value : inventory["hosts"]) local.insert(value["id"].get<std::string>());
    for (const json& value : inventory["groups"]) local.insert(value["id"].get<std::string>());
    ASSERT_EQ(local.size(), hostCount + groupCount);
    const FirestoreMetadataSnapshot snapshot = cloud();
    std::multiset<std::string> inCloud;
    for (const EncryptedSyncRecord& record : snapshot.records) {
        EXPECT_FALSE(record.deleted);
        inCloud.insert(record.id.uuidString());
    }
    EXPECT_EQ(inCloud.size(), local.size());
    EXPECT_EQ(std::set<std::string>(inCloud.begin(), inCloud.end()), local) << "every record once";
    for (const EncryptedSyncRecord& record : snapshot.records) EXPECT_EQ(record.revision, 1u) << "never written twice";
    const json files = call({{"op", "files"}});
    EXPECT_EQ(files["baseline"], true);
    EXPECT_EQ(files["baselineJournal"], false) << "folded";

    // Converged: the next round neither writes nor asks.
    const std::size_t first = relay->requestCount();
    const json again = roundOnceReady();
    EXPECT_EQ(again["outcome"], "completed") << again.dump();
    EXPECT_EQ(commitsSince(first), 0u);
}

} // namespace

// A large first upload of the automatic host pass killed with SIGKILL part-way, again and again, as a crash or a
// power cut would end it: a process of the sync computer driver with its own folders and keyring, signed in at
// the real Firebase Auth emulator, uploading through the Date relay to the real Cloud Firestore emulator. After
// each restart the next round picks up where the last left off, and once one completes every host is in the
// cloud exactly once, the baseline journal is folded, and a further round has nothing to write or to ask.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/SyncComputerFixture.h"
#include "Support/Cloud/FirestoreCommitRequests.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
using nlohmann::json;
using TwoComputerTesting::SyncComputerProcess;

namespace {

// The kills below need six commits of 500 however the groups and hosts share them: two in the first round (the
// second held at the kill), three in the next (the third held) and one more before the read-back. Every record
// more only costs time.
constexpr std::size_t groupCount = 50;
constexpr std::size_t hostCount = 2'500;
static_assert(hostCount > 5 * FirestoreBatchCommit::maximumWrites - groupCount);

class AutomaticHostUploadCrashTest : public TwoComputerTesting::SyncComputerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(openAccount("crashing-"));
        ASSERT_NO_FATAL_FAILURE(startComputer(computer, "crashing"));
    }

    using SyncComputerTest::call;
    json call(const json& command) { return call(*computer, command); }

    // Sync switched on with an empty library, then the large one imported: its upload is the automatic pass's.
    void switchOnAndImport()
    {
        ASSERT_NO_FATAL_FAILURE(switchOn(*computer, "", "a crash, then another"));
        ASSERT_EQ(call({{"op", "files"}})["syncOn"], true);
        call({{"op", "importHosts"}, {"groups", groupCount}, {"hosts", hostCount}});
    }

    std::size_t commitsSince(std::size_t first) const { return TestSupport::commitCount(relay->requests(), first); }

    json roundOnceReady() { return SyncComputerTest::roundOnceReady(*computer); }

    // Waits until the relay holds the request it was told to, asking for the round again whenever it answers
    // that the vault is still opening. A round that ends first fails the test.
    void awaitHeld()
    {
        // Generous: a loaded machine with the sanitizers seals and lists thousands of records slowly.
        const auto deadline = std::chrono::steady_clock::now() + 600s;
        while (!relay->waitUntilHeld(200ms)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the round never got there";
            if (!computer->hasAnswer()) continue;
            // Just after a start the vault may not be open yet: the round waits, and is asked for again.
            const json answer = computer->answer("round");
            ASSERT_EQ(answer["outcome"], "waiting") << "the round ended first: " << answer.dump();
            std::this_thread::sleep_for(200ms);
            computer->send({{"op", "round"}});
        }
    }

    // Starts a round and holds the requests `steps` names in turn, each let go on to the emulator as the next is
    // held; at the last one the driver is killed, then that request too goes on (written, never registered),
    // and once the emulator has taken it the driver is started again.
    void killDuringARound(const std::vector<TestPeers::FirestoreDateRelay::Match>& steps)
    {
        computer->send({{"op", "round"}});
        for (const auto& step : steps) {
            // Holding the next lets the one held before go on, in one step: nothing can slip past between.
            relay->holdNext(step);
            ASSERT_NO_FATAL_FAILURE(awaitHeld());
        }
        computer->kill();
        relay->releaseAndAwaitAnswer();
        std::string failure;
        ASSERT_TRUE(computer->restart(failure)) << failure;
        ASSERT_NO_FATAL_FAILURE(signIn(*computer));
    }

    std::unique_ptr<SyncComputerProcess> computer;
};

TEST_F(AutomaticHostUploadCrashTest, KilledAtSeveralPointsTheUploadEndsWithEveryHostInTheCloudOnce)
{
    ASSERT_NO_FATAL_FAILURE(switchOnAndImport());
    // Just as the second commit goes out, the third of the next round, and the first of the round after (each
    // written, but never registered): a pass reads no listing back after its commits.
    const TestPeers::FirestoreDateRelay::Match commit{"POST", "/documents:commit"};
    ASSERT_NO_FATAL_FAILURE(killDuringARound({commit, commit}));
    ASSERT_NO_FATAL_FAILURE(killDuringARound({commit, commit, commit}));
    ASSERT_NO_FATAL_FAILURE(killDuringARound({commit}));
    EXPECT_EQ(call({{"op", "files"}})["baselineJournal"], true) << "registered, not yet folded";

    const json completed = roundOnceReady();
    EXPECT_EQ(completed["outcome"], "completed") << completed.dump();

    const std::set<std::string> local = libraryOf(*computer);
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

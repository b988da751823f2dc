// Test labels: sync cloud peer
// Three computers of one account, one clock right, one two hours ahead, one two hours behind, editing hosts,
// groups, saved passwords, snippets, bookmarks and the connection log and running rounds in a seeded random
// order, one round killed part-way: after the edits stop and each computer runs two rounds, the three libraries
// are equal to each other and to what the sync rules make of the same edits (SyncConvergenceScenario.h). Real
// driver processes, real keyrings, the real Firestore and Auth emulators.

#include "Services/Sync/Automatic/SyncConvergenceScenario.h"

#include "Support/Cloud/EmulatorSignIn.h"
#include "Support/Cloud/RelayedFirestoreProject.h"
#include "Support/Sync/AutomaticSyncPassTesting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

class SyncConvergenceTest : public ::testing::TestWithParam<std::uint32_t>, protected TestSupport::RelayedFirestoreProject {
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
    }

    void TearDown() override
    {
        if (relay) relay->release();
    }
};

TEST_P(SyncConvergenceTest, ThreeComputersWithSkewedClocksAndAKilledRoundEndWithTheLibraryTheRulesMake)
{
    TestPeers::FirebaseAuthEmulator& auth = *TestSupport::FirebaseEmulators::shared().auth;
    const std::string subject = "converging-" + project;
    SyncConvergence::Scenario scenario({project, apiRoot(), auth.baseURL()}, *relay,
                                       [&] { return TestSupport::emulatorRefreshToken(auth, subject); });
    const auto failure = scenario.run({GetParam(), 48, 24});
    EXPECT_FALSE(failure) << *failure;
    const auto ended = scenario.finish();
    EXPECT_FALSE(ended) << *ended;
    const SyncConvergence::ScenarioTally& tally = scenario.tally();
    RecordProperty("rounds", static_cast<int>(tally.rounds));
    RecordProperty("edits", static_cast<int>(tally.edits));
    RecordProperty("confirmations", static_cast<int>(tally.confirmations));
    RecordProperty("copiesKept", static_cast<int>(tally.copiesKept));
}

// Fixed seeds, so a failure names the run that shows it again.
INSTANTIATE_TEST_SUITE_P(Seeds, SyncConvergenceTest, ::testing::Values(1u, 7u));

} // namespace

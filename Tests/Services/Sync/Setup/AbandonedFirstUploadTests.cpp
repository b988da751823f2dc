// A first upload of a library killed half-way and left so, as when that computer's disk died: a second computer
// that joined meanwhile waits while the upload may still be running, takes the vault as complete once no commit
// of the first computer has come for long enough by the server's clock, and clears the mark in a round; a first
// computer that does come back later still finishes its upload, nothing lost or written twice.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/InterruptedFirstUploadFixture.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreAbandonedFirstUpload.h"

using namespace InterruptedFirstUploadTesting;

namespace {

// The relay's server date this long after the first computer's last commit (the emulator's own clock).
FirestoreDateRelay::Clock::time_point serverDateAfter(FirestoreDateRelay::Clock::time_point lastCommit, double seconds)
{
    return std::chrono::time_point_cast<std::chrono::seconds>(
        lastCommit + std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

} // namespace

TEST_F(InterruptedFirstUploadTest, AFirstUploadNobodyFinishesIsTakenAsCompleteAndStillEndsWellIfItComesBack)
{
    ASSERT_NO_FATAL_FAILURE(fillLibrary());
    ASSERT_NO_FATAL_FAILURE(killDuringTheActivation({recordsCommit, anyCommit}, true));
    const auto lastCommit = FirestoreDateRelay::Clock::now();
    ASSERT_TRUE(markedUnfinished()) << vaultMark().dump();
    const std::size_t inCloud = cloud().records.size();

    ASSERT_NO_FATAL_FAILURE(startComputer(second, "second"));
    call(*second, {{"op", "reset"}});
    ASSERT_EQ(call(*second, {{"op", "prepare"}})["state"]["mode"], "restore");
    call(*second, {{"op", "activate"}, {"passphrase", passphrase}});
    ASSERT_EQ(kind(call(*second, {{"op", "wait"}})), "completed");

    // Just short of the bound the first computer may still be at work.
    constexpr double bound = FirestoreAbandonedFirstUpload::abandonedAfterSeconds;
    relay->setServerDate(serverDateAfter(lastCommit, bound - 600));
    const json waiting = call(*second, {{"op", "round"}});
    EXPECT_EQ(waiting["outcome"], "waiting") << waiting.dump();
    EXPECT_EQ(waiting["text"], otherComputersFirstUploadText);
    ASSERT_TRUE(markedUnfinished());

    relay->setServerDate(serverDateAfter(lastCommit, bound + 600));
    const json complete = call(*second, {{"op", "round"}});
    EXPECT_EQ(complete["outcome"], "completed") << complete.dump();
    EXPECT_FALSE(markedUnfinished()) << "cleared: " << vaultMark().dump();
    EXPECT_EQ(libraryOf(*second).size(), inCloud) << "what the cloud holds, merged as usual";
    EXPECT_EQ(call(*second, {{"op", "round"}})["outcome"], "completed") << "and no longer waits";

    // The first computer comes back after all: its start finishes the upload, every record once.
    ASSERT_NO_FATAL_FAILURE(resumesToTheEnd());
    const json after = call(*second, {{"op", "round"}});
    EXPECT_EQ(after["outcome"], "completed") << after.dump();
    EXPECT_EQ(libraryOf(*second), libraryOf(*first));
}

// A first upload of a library killed half-way and left so, as when that computer's disk died: a computer that
// switches sync on once no commit of the first has come for long enough by the server's clock takes the vault as
// complete in its activation, says nothing of another computer's upload, and clears the mark; a first computer
// that does come back later still finishes its upload, nothing lost or written twice.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/InterruptedFirstUploadFixture.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreAbandonedFirstUpload.h"

using namespace InterruptedFirstUploadTesting;

TEST_F(InterruptedFirstUploadTest, AComputerThatJoinsLongAfterAFirstUploadStoppedTakesTheVaultAsCompleteInItsActivation)
{
    ASSERT_NO_FATAL_FAILURE(fillLibrary());
    ASSERT_NO_FATAL_FAILURE(killDuringTheActivation({recordsCommit, anyCommit}, true));
    const auto lastCommit = FirestoreDateRelay::Clock::now();
    ASSERT_TRUE(markedUnfinished()) << vaultMark().dump();
    const std::size_t inCloud = cloud().records.size();

    constexpr auto bound = static_cast<std::int64_t>(FirestoreAbandonedFirstUpload::abandonedAfterSeconds);
    relay->setServerDate(std::chrono::time_point_cast<std::chrono::seconds>(lastCommit + std::chrono::seconds(bound + 600)));
    ASSERT_NO_FATAL_FAILURE(startComputer(second, "second"));
    call(*second, {{"op", "reset"}});
    ASSERT_EQ(call(*second, {{"op", "prepare"}})["state"]["mode"], "restore");
    call(*second, {{"op", "activate"}, {"passphrase", passphrase}});
    const json joined = call(*second, {{"op", "wait"}});
    ASSERT_EQ(kind(joined), "completed") << joined.dump();
    EXPECT_TRUE(joined["state"]["notice"].is_null()) << joined.dump();
    EXPECT_FALSE(markedUnfinished()) << "cleared: " << vaultMark().dump();
    EXPECT_EQ(libraryOf(*second).size(), inCloud);
    EXPECT_EQ(call(*second, {{"op", "round"}})["outcome"], "completed");

    // The first computer comes back after all: its start finishes the upload, every record once.
    ASSERT_NO_FATAL_FAILURE(resumesToTheEnd());
    const json after = call(*second, {{"op", "round"}});
    EXPECT_EQ(after["outcome"], "completed") << after.dump();
    EXPECT_EQ(libraryOf(*second), libraryOf(*first));
}

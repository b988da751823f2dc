// A first upload of a library killed half-way, the relay losing the commit it held: a second computer that
// switches sync on meanwhile says that the first computer's upload has not finished, never reports its part of
// the library as complete, and takes the rest once the first computer's next start has finished the upload by
// itself.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/InterruptedFirstUploadFixture.h"

using namespace InterruptedFirstUploadTesting;

// Killed part-way: a second computer that switches sync on meanwhile says that the first computer's upload has
// not finished, never reports its part of the library as complete, and takes the rest once the upload is done.
TEST_F(InterruptedFirstUploadTest, KilledHalfWayASecondComputerWaitsForTheRestAndTheNextStartFinishes)
{
    ASSERT_NO_FATAL_FAILURE(fillLibrary());
    ASSERT_NO_FATAL_FAILURE(killDuringTheActivation({recordsCommit, anyCommit}, true));
    ASSERT_TRUE(markedUnfinished()) << vaultMark().dump();
    const std::size_t inCloud = cloud().records.size();
    ASSERT_EQ(inCloud, FirestoreBatchCommit::maximumWrites) << "the first commit of the library";

    ASSERT_NO_FATAL_FAILURE(startComputer(second, "second"));
    call(*second, {{"op", "reset"}});
    ASSERT_EQ(call(*second, {{"op", "prepare"}})["state"]["mode"], "restore");
    call(*second, {{"op", "activate"}, {"passphrase", passphrase}});
    const json joined = call(*second, {{"op", "wait"}});
    ASSERT_EQ(kind(joined), "completed") << joined.dump();
    EXPECT_EQ(joined["state"]["notice"], otherComputersFirstUploadText);
    EXPECT_EQ(libraryOf(*second).size(), inCloud);
    const json waiting = call(*second, {{"op", "round"}});
    EXPECT_EQ(waiting["outcome"], "waiting");
    EXPECT_EQ(waiting["text"], otherComputersFirstUploadText) << "not complete while part of the library is missing";

    ASSERT_NO_FATAL_FAILURE(resumesToTheEnd());
    const json complete = call(*second, {{"op", "round"}});
    EXPECT_EQ(complete["outcome"], "completed") << complete.dump();
    EXPECT_EQ(libraryOf(*second), libraryOf(*first));
}

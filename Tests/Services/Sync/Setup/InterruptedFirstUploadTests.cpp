// A first upload of a library killed with SIGKILL part-way, as a crash or a power cut would end it, while the
// relay holds the first of the library's commits, or the last step that tells the cloud the upload is complete:
// at the next start the activation goes on by itself, without a question, and ends with the switch on and
// every record in the cloud once. Until then the vault's mark says that the first upload is unfinished.
// Test labels: sync cloud peer

#include "Services/Sync/Setup/InterruptedFirstUploadFixture.h"

using namespace InterruptedFirstUploadTesting;

TEST_F(InterruptedFirstUploadTest, KilledAsItsFirstRecordsGoUpTheNextStartFinishesWithoutAQuestion)
{
    ASSERT_NO_FATAL_FAILURE(fillLibrary());
    ASSERT_NO_FATAL_FAILURE(killDuringTheActivation({recordsCommit}));
    EXPECT_TRUE(markedUnfinished()) << vaultMark().dump();
    ASSERT_NO_FATAL_FAILURE(resumesToTheEnd());
}

TEST_F(InterruptedFirstUploadTest, KilledAsItsLastStepGoesUpTheNextStartFinishesWithoutAQuestion)
{
    ASSERT_NO_FATAL_FAILURE(fillLibrary());
    // The library's two commits, the passwords' one, and the mark alone, which lands after the kill.
    ASSERT_NO_FATAL_FAILURE(killDuringTheActivation({recordsCommit, anyCommit, anyCommit, anyCommit}));
    EXPECT_FALSE(markedUnfinished()) << "the last step landed";
    ASSERT_NO_FATAL_FAILURE(resumesToTheEnd());
}


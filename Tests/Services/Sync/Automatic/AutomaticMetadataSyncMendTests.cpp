// What a pass that stops part-way leaves behind, so that the next one neither loses nor undoes anything: a
// baseline saved during the upload walk never records a download the host store has not received, a record
// written but not registered is registered later without a write or a question, and a record another
// computer wrote after our listing is never overwritten. Real emulators behind the Date relay, which fails or
// holds chosen writes.
// Test labels: sync cloud peer

#include "Services/Sync/Automatic/AutomaticMetadataSyncTesting.h"

using namespace AutomaticMetadataSyncTesting;

namespace {

class AutomaticMetadataSyncMendTest : public AutomaticMetadataSyncTest {};

TEST_F(AutomaticMetadataSyncMendTest, AWalkStoppedAfterADownloadWasPlannedSavesNoEntryForIt)
{
    const HostProfile first = host("first", identifier('1'));
    const HostProfile second = host("second", identifier('2'));
    ASSERT_NO_FATAL_FAILURE(agree({}, {first, second}));
    edit(changed(first, "edited here"));
    edit(changed(second, "edited here"));
    const HostProfile theirs = host("theirs", identifier('3'));
    putInCloud({seal(theirs, 1)});

    relay->answerNext(writeOf(second.id), 503);
    EXPECT_EQ(pass(), SyncAttemptOutcome::retryable(AutomaticMetadataSyncStore::serviceRetryText));
    EXPECT_EQ(store->status(), Status::failed(AutomaticMetadataSyncStore::serviceRetryText));
    const MetadataSyncBaseline saved = *savedBaseline();
    EXPECT_EQ(entryOf(saved, first.id)->remoteRevision, 2u);
    EXPECT_EQ(entryOf(saved, second.id)->remoteRevision, 1u);
    EXPECT_FALSE(entryOf(saved, theirs.id)) << "the host store never received it";
    EXPECT_FALSE(hostStore->profile(theirs.id));

    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    const std::vector<std::string> writes = writesSent();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), theirs.id.lowercaseString()), 0) << "no deletion marker";
    EXPECT_FALSE(cloudRecord(theirs.id)->deleted);
    EXPECT_TRUE(hostStore->profile(theirs.id));
    EXPECT_EQ(entryOf(*savedBaseline(), theirs.id)->remoteRevision, 1u);
}

TEST_F(AutomaticMetadataSyncMendTest, ACreateWhoseAnswerArrivedAfterSignOutIsRegisteredLaterWithoutAWrite)
{
    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    const HostProfile fresh = host("fresh");
    ASSERT_TRUE(hostStore->restoreEmptyInventoryFromCloud(InventoryDocument{3, {}, {fresh}}).ok());

    auto running = passHeldAt(writeOf(fresh.id));
    TestSupport::run(account->signOut());
    relay->release();
    EXPECT_EQ(TestSupport::run(std::move(running)), SyncAttemptOutcome::cancelled());
    EXPECT_EQ(store->status(), Status::cancelled());
    EXPECT_EQ(metadataEvents().back(), Event::cancelled);
    EXPECT_TRUE(cloudRecord(fresh.id)) << "written";
    EXPECT_TRUE(savedBaseline()->entries.empty()) << "but not registered";

    // Signed in again, as after the next start of the application.
    const std::string signedOut = uid;
    account = std::make_unique<CloudAccountStore>(accountDependencies());
    ASSERT_NO_FATAL_FAILURE(signIn("pass-" + project));
    ASSERT_EQ(uid, signedOut);
    const std::size_t writes = writesSent().size();
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(writesSent().size(), writes);
    EXPECT_FALSE(store->pendingConfirmation());
    const MetadataSyncBaseline saved = *savedBaseline();
    const MetadataSyncBaselineEntry* entry = entryOf(saved, fresh.id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->remoteRevision, 1u);
}

TEST_F(AutomaticMetadataSyncMendTest, AWriteOfAnotherComputerAfterOurListingSurvives)
{
    const HostProfile db = host("db");
    ASSERT_NO_FATAL_FAILURE(agree({}, {db}));
    edit(changed(db, "edited here"));

    auto running = passHeldAt(writeOf(db.id));
    const EncryptedSyncRecord theirs = seal(changed(db, "edited there"), 2);
    putInCloud({theirs});
    relay->release();
    EXPECT_EQ(TestSupport::run(std::move(running)), SyncAttemptOutcome::failed(genericText));
    EXPECT_EQ(store->status(), Status::failed(genericText));
    EXPECT_EQ(*cloudRecord(db.id), theirs);
    EXPECT_EQ(entryOf(*savedBaseline(), db.id)->remoteRevision, 1u);

    // The next round plans again from a fresh listing: now a conflict, resolved with this computer's content.
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(cloudRecord(db.id)->revision, 3u);
    EXPECT_EQ(cloudRecord(db.id)->modifiedByDeviceID, thisDevice);
}

} // namespace

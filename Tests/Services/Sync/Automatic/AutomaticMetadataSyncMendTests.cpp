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
    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    const std::vector<HostProfile> hosts = hostsInQueueOrder(FirestoreBatchCommit::maximumWrites + 1);
    ASSERT_TRUE(hostStore->restoreEmptyInventoryFromCloud(InventoryDocument{3, {}, hosts}).ok());
    const HostProfile theirs = host("theirs");
    putInCloud({seal(theirs, 1)});

    // The second commit fails: the first stays registered, the download is not.
    relay->answerNext(writeOf(hosts.back().id), 503);
    EXPECT_EQ(pass(), SyncAttemptOutcome::retryable(AutomaticMetadataSyncStore::serviceRetryText));
    EXPECT_EQ(store->status(), Status::failed(AutomaticMetadataSyncStore::serviceRetryText));
    const MetadataSyncBaseline saved = *savedBaseline();
    EXPECT_EQ(saved.entries.size(), FirestoreBatchCommit::maximumWrites);
    EXPECT_TRUE(entryOf(saved, hosts.front().id));
    EXPECT_FALSE(entryOf(saved, hosts.back().id));
    EXPECT_FALSE(entryOf(saved, theirs.id)) << "the host store never received it";
    EXPECT_FALSE(hostStore->profile(theirs.id));

    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    const std::vector<std::string> writes = writesSent();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), theirs.id.lowercaseString()), 0) << "no deletion marker";
    EXPECT_EQ(std::count(writes.begin(), writes.end(), hosts.front().id.lowercaseString()), 1) << "written once";
    EXPECT_FALSE(cloudRecord(theirs.id)->deleted);
    EXPECT_TRUE(hostStore->profile(theirs.id));
    EXPECT_EQ(entryOf(*savedBaseline(), theirs.id)->remoteRevision, 1u);
    EXPECT_EQ(savedBaseline()->entries.size(), hosts.size() + 1);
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

TEST_F(AutomaticMetadataSyncMendTest, AWriteOfAnotherComputerAfterOurListingSurvivesAndTheRestIsWritten)
{
    std::vector<HostProfile> hosts = hostsInQueueOrder(5);
    ASSERT_NO_FATAL_FAILURE(agree({}, hosts));
    for (HostProfile& value : hosts) {
        value = changed(value, "edited here");
        edit(value);
    }
    const HostProfile& db = hosts[2];

    // The commit of all five is refused for one stale precondition: the other four land and are registered.
    auto running = passHeldAt(writeOf(db.id));
    const EncryptedSyncRecord theirs = seal(changed(db, "edited there"), 2);
    putInCloud({theirs});
    relay->release();
    EXPECT_EQ(TestSupport::run(std::move(running)), SyncAttemptOutcome::failed(genericText));
    EXPECT_EQ(store->status(), Status::failed(genericText));
    EXPECT_EQ(*cloudRecord(db.id), theirs);
    for (const HostProfile& value : hosts) {
        if (value.id == db.id) continue;
        EXPECT_EQ(notesInCloud(value.id), "edited here");
        EXPECT_EQ(entryOf(*savedBaseline(), value.id)->remoteRevision, 2u);
    }
    EXPECT_EQ(entryOf(*savedBaseline(), db.id)->remoteRevision, 1u);

    // The next round plans again from a fresh listing: now a conflict, resolved with this computer's content,
    // and the four registered records are not written again.
    const std::size_t before = writesSent().size();
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(cloudRecord(db.id)->revision, 3u);
    EXPECT_EQ(cloudRecord(db.id)->modifiedByDeviceID, thisDevice);
    const std::vector<std::string> writes = writesSent();
    EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end()),
              std::vector<std::string>{db.id.lowercaseString()});
}

} // namespace

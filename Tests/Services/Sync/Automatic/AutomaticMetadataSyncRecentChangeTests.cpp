// The automatic pass asks before it overwrites what another computer changed moments ago: the window by the
// cloud's clock (the Date relay's), the question's identity and names, a declined question and what asks it
// again, the accepted overwrite, and the same question for saved passwords. Real emulators, host store,
// codec, planner and password sync; "another computer" writes through the same codec and backend.
// Test labels: sync cloud peer

#include "Services/Sync/Automatic/AutomaticMetadataSyncTesting.h"

using namespace AutomaticMetadataSyncTesting;

namespace {

// Each test first agrees on a baseline, then lets both sides drift apart, sets the age of the
// change with `listRecordAged`, and runs `pass`. The question is then read from `store`, and what
// really happened is read from the cloud record and the saved baseline.
class AutomaticMetadataSyncRecentChangeTest : public AutomaticMetadataSyncTest {
protected:
    // Agreed on one host; since then both computers changed it.
    void conflictOnOneHost()
    {
        // `agree` leaves the host at revision 1, the other computer's copy is sealed as 2, and the
        // local edit stays unsent. An accepted overwrite therefore has to arrive as revision 3. A
        // fatal failure here only leaves this helper, so callers wrap the call in
        // `ASSERT_NO_FATAL_FAILURE` as well.
        ASSERT_NO_FATAL_FAILURE(agree({}, {db}));
        putInCloud({seal(changed(db, "edited there"), 2)});
        edit(changed(db, "edited here"));
    }

    // The record must exist, as it is dereferenced unchecked. A record that does not decrypt, or
    // holds no host, gives an empty string, which fails a comparison with the expected notes
    // instead of crashing.
    std::string notesInCloud(const UUID& id) const
    {
        auto opened = MetadataSyncCodec::decrypt(*cloudRecord(id), uid, *key);
        return opened.ok() && opened->host() ? opened->host()->notes : std::string();
    }

    // Looks for a group first and falls back to a host profile. An id deleted on this computer is
    // in neither, so it must not be passed here; the test with a deletion spells that part of the
    // question's id out by hand.
    std::string localDigest(const UUID& id) const
    {
        if (auto value = hostStore->group(id)) return MetadataSyncCodec::contentDigest(*value).value();
        return MetadataSyncCodec::contentDigest(*hostStore->profile(id)).value();
    }

    void expectAsked(std::int64_t count)
    {
        EXPECT_EQ(store->status(), Status::waitingForConfirmation(count));
        EXPECT_TRUE(store->pendingConfirmation());
    }

    // Both edits in a conflict are derived from this one value, so they share its id and differ in
    // their notes.
    const HostProfile db = host("db");
    const std::string asking = "有 1 筆近期跨裝置變更，等待確認";
};

TEST_F(AutomaticMetadataSyncRecentChangeTest, TheWindowIsMeasuredByTheCloudsClock)
{
    ASSERT_NO_FATAL_FAILURE(conflictOnOneHost());
    const MetadataSyncBaseline before = *savedBaseline();

    // One second inside the window: 299 seconds still asks, while 300 further down overwrites
    // without asking.
    listRecordAged(db.id, 299);
    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting(asking));
    expectAsked(1);
    EXPECT_EQ(store->pendingConfirmation()->recordNames, (std::vector<std::string>{"db"}));
    EXPECT_EQ(store->pendingConfirmation()->title(), "db");
    EXPECT_TRUE(writesSent().empty());
    // The baseline has to stay put while the question is open. Moved on to revision 2, it would
    // make the other computer's edit look already agreed, and the next pass could overwrite it
    // unasked.
    EXPECT_EQ(*savedBaseline(), before);
    EXPECT_EQ(notesInCloud(db.id), "edited there");
    EXPECT_EQ(metadataEvents(), (std::vector<Event>{Event::started, Event::downloading, Event::readWhole}));

    // A listing without a date, or with one that cannot be right, is judged by this computer's clock, which
    // saw the change moments ago.
    relay->setServerDate(std::nullopt);
    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting(asking)) << "no date";
    // Taken at its word, this date would make the change about 864,000 seconds old, far beyond the
    // 300 of the window.
    setServerDate(Date::now().addingSeconds(10 * 86'400));
    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting(asking)) << "a date ten days ahead would call every change old";
    EXPECT_EQ(notesInCloud(db.id), "edited there");

    // The limit itself counts as old, so this pass overwrites with no answer given: revision 2 in
    // the cloud becomes 3, written under this device's id.
    listRecordAged(db.id, 300);
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_FALSE(store->pendingConfirmation());
    EXPECT_EQ(notesInCloud(db.id), "edited here");
    EXPECT_EQ(cloudRecord(db.id)->revision, 3u);
    EXPECT_EQ(cloudRecord(db.id)->modifiedByDeviceID, thisDevice);
}

TEST_F(AutomaticMetadataSyncRecentChangeTest, ADeclinedQuestionPausesUntilTheChangesOrTheUserAskAgain)
{
    ASSERT_NO_FATAL_FAILURE(conflictOnOneHost());
    listRecordAged(db.id, 10);
    ASSERT_EQ(pass(), SyncAttemptOutcome::waiting(asking));
    // Copied before declining, because declining clears the pending confirmation that holds the
    // id.
    const std::string declined = store->pendingConfirmation()->id;
    store->declineRecentUpdate();
    EXPECT_EQ(store->status(), Status::paused(AutomaticMetadataSyncStore::declinedText));
    EXPECT_FALSE(store->pendingConfirmation());
    // Declining keeps the question's id as the suppressed one. Later passes can so tell the same
    // question from a new one.
    EXPECT_EQ(store->suppressedConfirmationID(), declined);

    // None of these triggers reopens a declined question. The pass still reports waiting, but with
    // the declined text in place of the count.
    for (AutomaticSyncTrigger trigger : {AutomaticSyncTrigger::launch, AutomaticSyncTrigger::foreground,
                                         AutomaticSyncTrigger::periodic, AutomaticSyncTrigger::logsOpened,
                                         AutomaticSyncTrigger::retry, AutomaticSyncTrigger::wake,
                                         AutomaticSyncTrigger::availability}) {
        SCOPED_TRACE(std::string(rawValue(trigger)));
        EXPECT_EQ(pass(trigger), SyncAttemptOutcome::waiting(AutomaticMetadataSyncStore::declinedText));
        EXPECT_EQ(store->status(), Status::paused(AutomaticMetadataSyncStore::declinedText));
        EXPECT_FALSE(store->pendingConfirmation());
    }

    // The other computer writes again: a moved revision is another question.
    putInCloud({seal(changed(db, "edited there again"), 3)});
    listRecordAged(db.id, 10);
    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting(asking));
    // The id contains the cloud revision, so going from 2 to 3 gives an id that no longer equals
    // the suppressed one.
    EXPECT_NE(store->pendingConfirmation()->id, declined);

    for (AutomaticSyncTrigger trigger : {AutomaticSyncTrigger::localChange, AutomaticSyncTrigger::manual}) {
        SCOPED_TRACE(std::string(rawValue(trigger)));
        // Each turn has to start from a declined question. The first declines the one about
        // revision 3, the second declines the one that `localChange` has just asked again.
        store->declineRecentUpdate();
        EXPECT_EQ(pass(trigger), SyncAttemptOutcome::waiting(asking)) << "an explicit sync asks again";
        expectAsked(1);
    }
    EXPECT_TRUE(writesSent().empty());

    // Accepting clears the open question and the suppressed id; the overwrite is made by the
    // following pass with `confirmedRecentOverwrite`. It builds on the other computer's revision 3
    // and writes 4.
    store->acceptRecentUpdate();
    EXPECT_FALSE(store->pendingConfirmation());
    EXPECT_FALSE(store->suppressedConfirmationID());
    EXPECT_EQ(pass(AutomaticSyncTrigger::confirmedRecentOverwrite), SyncAttemptOutcome::completed());
    EXPECT_EQ(notesInCloud(db.id), "edited here");
    EXPECT_EQ(cloudRecord(db.id)->revision, 4u);
}

TEST_F(AutomaticMetadataSyncRecentChangeTest, TheQuestionNamesItsRecordsAndIsIdentifiedByTheirState)
{
    // Sorted by identifier the records run group, "c", "b"; sorted by name they run "a", "b", "c".
    // The two orders differ on purpose, so the checks below can tell which one the names use and
    // which one the id uses.
    const HostGroup first = group("a-old", identifier('1'));
    const HostProfile gone = host("c", identifier('5'));
    const HostProfile last = host("b", identifier('9'));
    ASSERT_NO_FATAL_FAILURE(agree({first}, {gone, last}));
    HostGroup theirs = first;
    theirs.name = "a-theirs";
    putInCloud({seal(theirs, 2), seal(changed(gone, "there"), 2), seal(changed(last, "there"), 2)});
    // Three kinds of conflict at once: a group renamed on both sides, a host deleted here but
    // edited there, and a host edited on both sides.
    ASSERT_TRUE(hostStore->updateGroup(*hostStore->group(first.id), "a", std::nullopt).ok());
    ASSERT_TRUE(hostStore->deleteHost(gone).ok());
    edit(changed(last, "here"));
    listRecordAged(last.id, 5);

    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting("有 3 筆近期跨裝置變更，等待確認"));
    const PendingRecentSyncConfirmation& asked = *store->pendingConfirmation();
    // The group appears as "a", its name on this computer, not as "a-old" or "a-theirs". The host
    // deleted here is still listed by name.
    EXPECT_EQ(asked.recordNames, (std::vector<std::string>{"a", "b", "c"}));
    // A single record is titled by its name, as "db" was above; several are titled by their count.
    EXPECT_EQ(asked.title(), "3 筆同步資料");
    // One part per record, ordered by identifier and joined with "|": the id, the cloud revision
    // (2 for each), then the local state. That state is a content digest, or a "deleted:host:"
    // text with the lowercase id where nothing is left to digest. A change on either side thus
    // makes another question.
    EXPECT_EQ(asked.id, first.id.uuidString() + ":2:" + localDigest(first.id) + "|" + gone.id.uuidString()
                            + ":2:deleted:host:" + gone.id.lowercaseString() + "|" + last.id.uuidString() + ":2:"
                            + localDigest(last.id));

    // Accepted: every conflict takes this computer's side, a deletion here as a deletion marker.
    store->acceptRecentUpdate();
    EXPECT_EQ(pass(AutomaticSyncTrigger::confirmedRecentOverwrite), SyncAttemptOutcome::completed());
    const EncryptedSyncRecord marker = *cloudRecord(gone.id);
    // The deletion overwrites the edit made there: the record stays in the cloud as a marker, one
    // revision above the 2 it replaces, and its baseline entry is dropped.
    EXPECT_TRUE(marker.deleted);
    EXPECT_EQ(marker.revision, 3u);
    EXPECT_EQ(notesInCloud(last.id), "here");
    EXPECT_EQ(cloudRecord(first.id)->revision, 3u);
    EXPECT_FALSE(entryOf(*savedBaseline(), gone.id));
}

TEST_F(AutomaticMetadataSyncRecentChangeTest, SavedPasswordsChangedMomentsAgoAskTheSameWay)
{
    const HostProfile web = host("web");
    // Only the hosts are agreed. The passwords are saved afterwards, differently on each side, so
    // the question below is about passwords alone.
    ASSERT_NO_FATAL_FAILURE(agree({}, {db, web}));
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("mine-db")), db.id).ok());
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("mine-web")), web.id).ok());
    putInCloud({passwordRecord(db.id, "theirs-db"), passwordRecord(web.id, "theirs-web")});
    // A password has a cloud record of its own, whose id is derived from the host's id, so the age
    // is set on that record.
    listRecordAged(PasswordSyncCodec::recordID(web.id), 30);

    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting("有 2 筆近期跨裝置變更，等待確認"));
    expectAsked(2);
    EXPECT_EQ(store->pendingConfirmation()->recordNames, (std::vector<std::string>{"db 的密碼", "web 的密碼"}));
    EXPECT_TRUE(writesSent().empty());
    // A pass that stops at the password question has not succeeded, so no time of success is
    // recorded yet.
    EXPECT_FALSE(store->lastSuccessfulSyncAt());

    store->declineRecentUpdate();
    const std::string paused = AutomaticMetadataSyncStore::declinedPasswordsText;
    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting(paused));
    EXPECT_EQ(store->status(), Status::paused(paused));
    EXPECT_FALSE(store->pendingConfirmation());

    // No question is open at this point, as it was declined above. Accepting followed by a
    // confirmed pass still overwrites both passwords.
    store->acceptRecentUpdate();
    EXPECT_EQ(pass(AutomaticSyncTrigger::confirmedRecentOverwrite), SyncAttemptOutcome::completed());
    for (const UUID& hostID : {db.id, web.id}) {
        const EncryptedSyncRecord record = *cloudRecord(PasswordSyncCodec::recordID(hostID));
        EXPECT_EQ(record.revision, 2u);
        EXPECT_EQ(record.modifiedByDeviceID, thisDevice);
    }
    EXPECT_EQ(store->lastSuccessfulSyncAt(), clock);
}

} // namespace

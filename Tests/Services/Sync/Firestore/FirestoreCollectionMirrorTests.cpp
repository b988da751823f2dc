// This computer's copy of a collection against the real Firestore emulator under the shipped rules: the first
// refresh reads the whole collection, a mark that has not moved is all a refresh reads, another computer's
// commit is read as the records it wrote, and a deletion, a mark that went back or a whole listing a day old
// read everything again. A copy kept in its file is taken up where it was left; a file that cannot be read is
// a copy that knows nothing. Changes after a whole listing go to a journal beside the snapshot, which a restart
// takes up as far as its last whole line.
// Test labels: cloud peer

#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionMirror.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Support/Cloud/CloudFailureText.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreEmulator.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::describe;
using TestSupport::run;
using TestSupport::sampleRecord;
using Reading = FirestoreCollectionMirror::Reading;

namespace {

class FirestoreCollectionMirrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        std::string failure;
        emulator = FirestoreEmulator::shared(&failure);
        ASSERT_NE(emulator, nullptr) << failure;
        project = emulator->newProjectID();
    }

    QUrl apiRoot() const { return QUrl(QString::fromStdString(emulator->apiRoot())); }
    std::string token() const { return FirestoreEmulator::unsignedIDToken("alice", project); }

    // Another computer's client: no copy of its own here.
    FirestoreMetadataBackend elsewhere() const { return {project, &client, apiRoot()}; }

    FirestoreCollectionMirror* copyIn(const std::string& folder, const std::string& collection = "vault") const
    {
        return FirestoreCollectionMirror::at(folder, project, "alice", collection);
    }

    FirestoreCollectionMirror::Refreshed refresh(FirestoreCollectionMirror& mirror) const
    {
        auto refreshed = run(mirror.refresh(&client, apiRoot(), token(), {}));
        EXPECT_TRUE(refreshed.ok()) << "listing failure of kind "
                                    << (refreshed.ok() ? -1 : static_cast<int>(refreshed.error().kind));
        return refreshed.ok() ? std::move(*refreshed) : FirestoreCollectionMirror::Refreshed{};
    }

    // The vault's records as the copy holds them, without a request.
    std::map<UUID, EncryptedSyncRecord> copied(FirestoreCollectionMirror& mirror) const
    {
        FirestoreMetadataBackend backend = elsewhere();
        backend.mirror = &mirror;
        auto listed = run(backend.asCommitted().fetchSnapshot("alice", token()));
        EXPECT_TRUE(listed.ok()) << describe(listed);
        return listed.ok() ? byID(listed->records) : std::map<UUID, EncryptedSyncRecord>{};
    }

    // The vault's records as the cloud holds them.
    std::map<UUID, EncryptedSyncRecord> inCloud() const
    {
        auto listed = run(elsewhere().fetchSnapshot("alice", token()));
        EXPECT_TRUE(listed.ok()) << describe(listed);
        return listed.ok() ? byID(listed->records) : std::map<UUID, EncryptedSyncRecord>{};
    }

    static std::map<UUID, EncryptedSyncRecord> byID(const std::vector<EncryptedSyncRecord>& records)
    {
        std::map<UUID, EncryptedSyncRecord> found;
        for (const EncryptedSyncRecord& record : records) found[record.id] = record;
        return found;
    }

    std::vector<EncryptedSyncRecord> createElsewhere(int count) const
    {
        std::vector<EncryptedSyncRecord> records;
        for (int index = 0; index < count; ++index) {
            records.push_back(sampleRecord(index % 2 == 0 ? SyncRecordType::host : SyncRecordType::group));
            EXPECT_TRUE(run(elsewhere().create(records.back(), "alice", token())).ok());
        }
        return records;
    }

    // A connection-log document the emulator's owner writes, past the rules.
    std::string connectionLog() const
    {
        const std::string path = "users/alice/connectionLogs/" + UUID::random().lowercaseString();
        EXPECT_EQ(emulator->writeDocument(project, path, R"({"note":{"stringValue":"expires"}})").status, 200);
        return path;
    }

    void deleteElsewhere(const std::string& path) const
    {
        std::vector<FirestoreWrite> writes(1);
        writes[0].operation = FirestoreWrite::Operation::remove;
        writes[0].documentPath = path;
        const FirestoreBatchCommit batch{project, &client, apiRoot()};
        EXPECT_TRUE(run(batch.commit(writes, token())).allWritten());
    }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    mutable HTTPClient client;
    TestSupport::TemporaryDirectory folder;
};

} // namespace

TEST_F(FirestoreCollectionMirrorTest, TheFirstRefreshReadsTheWholeCollectionAndAMarkThatHasNotMovedIsAllTheNextReads)
{
    createElsewhere(3);
    FirestoreCollectionMirror& mirror = *copyIn(folder.path());
    EXPECT_FALSE(mirror.knowsMark());

    const auto first = refresh(mirror);
    EXPECT_EQ(first.reading, Reading::whole);
    EXPECT_EQ(first.documentsRead, 3u);
    EXPECT_TRUE(mirror.current());
    EXPECT_EQ(copied(mirror), inCloud());

    const auto second = refresh(mirror);
    EXPECT_EQ(second.reading, Reading::unchanged);
    EXPECT_EQ(second.documentsRead, 0u);
    EXPECT_EQ(second.markReply.status, 200);
}

TEST_F(FirestoreCollectionMirrorTest, AnotherComputersCommitsAreReadAsTheRecordsTheyWrote)
{
    std::vector<EncryptedSyncRecord> records = createElsewhere(4);
    FirestoreCollectionMirror& mirror = *copyIn(folder.path());
    refresh(mirror);

    // One record moved on and one created, in two commits.
    const auto before = inCloud();
    EncryptedSyncRecord changed = records[1];
    changed.revision = 2;
    auto listed = run(elsewhere().fetchSnapshot("alice", token()));
    ASSERT_TRUE(listed.ok());
    ASSERT_TRUE(run(elsewhere().upsert(changed, "alice", token(), listed->updateTimeTexts.at(changed.id))).ok());
    createElsewhere(1);

    const auto refreshed = refresh(mirror);
    EXPECT_EQ(refreshed.reading, Reading::changes);
    EXPECT_EQ(refreshed.documentsRead, 2u);
    const auto now = copied(mirror);
    EXPECT_EQ(now, inCloud());
    EXPECT_EQ(now.size(), 5u);
    EXPECT_EQ(now.at(changed.id).revision, 2u);
    EXPECT_EQ(refresh(mirror).reading, Reading::unchanged);
}

// A listing through the copy keeps what it read of each document with it; a document another computer's commit
// or this computer's own changed is read anew.
TEST_F(FirestoreCollectionMirrorTest, AListingThroughTheCopyShowsEveryDocumentAsItNowIs)
{
    std::vector<EncryptedSyncRecord> records = createElsewhere(3);
    FirestoreCollectionMirror& mirror = *copyIn(folder.path());
    refresh(mirror);
    ASSERT_EQ(copied(mirror), inCloud());

    auto listed = run(elsewhere().fetchSnapshot("alice", token()));
    ASSERT_TRUE(listed.ok());
    EncryptedSyncRecord theirs = records[0];
    theirs.revision = 2;
    ASSERT_TRUE(run(elsewhere().upsert(theirs, "alice", token(), listed->updateTimeTexts.at(theirs.id))).ok());
    EXPECT_EQ(refresh(mirror).reading, Reading::changes);
    EXPECT_EQ(copied(mirror), inCloud());
    EXPECT_EQ(copied(mirror).at(theirs.id).revision, 2u);

    FirestoreMetadataBackend mine = elsewhere();
    mine.mirror = &mirror;
    auto before = run(mine.asCommitted().fetchSnapshot("alice", token()));
    ASSERT_TRUE(before.ok());
    EncryptedSyncRecord ours = records[1];
    ours.revision = 3;
    ASSERT_TRUE(run(mine.upsert(ours, "alice", token(), before->updateTimeTexts.at(ours.id))).ok());
    const auto now = copied(mirror);
    EXPECT_EQ(now, inCloud());
    EXPECT_EQ(now.at(ours.id).revision, 3u);
    EXPECT_EQ(now.at(theirs.id).revision, 2u);
}

TEST_F(FirestoreCollectionMirrorTest, ADeletionReadsTheWholeCollectionAgain)
{
    const std::vector<std::string> logs = {connectionLog(), connectionLog(), connectionLog()};
    FirestoreCollectionMirror& mirror = *copyIn(folder.path(), "connectionLogs");
    EXPECT_EQ(refresh(mirror).documentsRead, 3u);

    // The collection had no mark yet: the deletion's commit makes one, with a deletion counted.
    deleteElsewhere(logs[0]);
    auto refreshed = refresh(mirror);
    EXPECT_EQ(refreshed.reading, Reading::whole);
    EXPECT_EQ(refreshed.documentsRead, 2u);
    EXPECT_EQ(mirror.documentCount(), 2u);

    deleteElsewhere(logs[1]);
    refreshed = refresh(mirror);
    EXPECT_EQ(refreshed.reading, Reading::whole);
    EXPECT_EQ(mirror.documentCount(), 1u);
}

TEST_F(FirestoreCollectionMirrorTest, AMarkThatWentBackReadsTheWholeCollectionAgain)
{
    createElsewhere(2);
    FirestoreCollectionMirror& mirror = *copyIn(folder.path());
    refresh(mirror);

    // The mark is gone, and a record with no count came meanwhile: this is no collection the copy can follow.
    ASSERT_EQ(emulator->deleteDocument(project, "users/alice/changeMarks/vault").status, 200);
    const EncryptedSyncRecord uncounted = sampleRecord(SyncRecordType::host);
    ASSERT_EQ(emulator->writeDocument(project, "users/alice/vault/" + uncounted.id.lowercaseString(),
                                      FirestoreRecordDocument::Fields::encode(uncounted).dump())
                  .status,
              200);

    const auto refreshed = refresh(mirror);
    EXPECT_EQ(refreshed.reading, Reading::whole);
    EXPECT_EQ(refreshed.documentsRead, 3u);
    EXPECT_EQ(copied(mirror), inCloud());
}

TEST_F(FirestoreCollectionMirrorTest, ACopyKeptInItsFileIsTakenUpWhereItWasLeftAndAnUnreadableOneKnowsNothing)
{
    createElsewhere(3);
    FirestoreCollectionMirror& mirror = *copyIn(folder.path());
    refresh(mirror);
    ASSERT_TRUE(mirror.saveIfChanged().ok());
    const std::string file = FirestoreCollectionMirror::fileFor(folder.path(), project, "alice", "vault");
    ASSERT_TRUE(std::filesystem::exists(file));

    // The same file in another folder is what a restarted process finds.
    const TestSupport::TemporaryDirectory restarted;
    std::filesystem::copy_file(file, FirestoreCollectionMirror::fileFor(restarted.path(), project, "alice", "vault"));
    FirestoreCollectionMirror& taken = *copyIn(restarted.path());
    EXPECT_TRUE(taken.current());
    EXPECT_EQ(copied(taken), inCloud());
    EXPECT_EQ(refresh(taken).reading, Reading::unchanged);

    const TestSupport::TemporaryDirectory damaged;
    TestSupport::writeFile(FirestoreCollectionMirror::fileFor(damaged.path(), project, "alice", "vault"), "{\"schema");
    FirestoreCollectionMirror& unknowing = *copyIn(damaged.path());
    EXPECT_FALSE(unknowing.knowsMark());
    EXPECT_EQ(unknowing.documentCount(), 0u);
    EXPECT_EQ(refresh(unknowing).reading, Reading::whole);
    EXPECT_EQ(copied(unknowing), inCloud());
}

TEST_F(FirestoreCollectionMirrorTest, AWholeListingADayOldByTheServersTimeIsDoneAgain)
{
    createElsewhere(2);
    FirestoreCollectionMirror& mirror = *copyIn(folder.path());
    refresh(mirror);
    ASSERT_TRUE(mirror.saveIfChanged().ok());
    const std::string file = FirestoreCollectionMirror::fileFor(folder.path(), project, "alice", "vault");
    std::optional<nlohmann::json> kept = Json::parse(TestSupport::readFile(file));
    ASSERT_TRUE(kept && kept->contains("listedAt"));

    // The same copy, as if its last whole listing were long over a day before the server's time now.
    (*kept)["listedAt"] = "2000-01-01T00:00:00Z";
    const TestSupport::TemporaryDirectory older;
    TestSupport::writeFile(FirestoreCollectionMirror::fileFor(older.path(), project, "alice", "vault"), kept->dump());
    FirestoreCollectionMirror& old = *copyIn(older.path());
    EXPECT_TRUE(old.current());
    const auto refreshed = refresh(old);
    EXPECT_EQ(refreshed.reading, Reading::whole);
    EXPECT_EQ(refreshed.documentsRead, 2u);
    EXPECT_EQ(refresh(old).reading, Reading::unchanged) << "listed whole just now";
}

TEST_F(FirestoreCollectionMirrorTest, ChangesAfterAWholeListingAreAppendedToTheJournalWhichARestartTakesUp)
{
    std::vector<EncryptedSyncRecord> records = createElsewhere(4);
    FirestoreCollectionMirror& mirror = *copyIn(folder.path());
    refresh(mirror);
    ASSERT_TRUE(mirror.saveIfChanged().ok());
    const std::string snapshot = TestSupport::readFile(mirror.filePath());
    EXPECT_FALSE(std::filesystem::exists(mirror.journalPath()));

    // Two commits of another computer, taken in by two refreshes: two lines, the snapshot as it was.
    auto listed = run(elsewhere().fetchSnapshot("alice", token()));
    ASSERT_TRUE(listed.ok());
    EncryptedSyncRecord changed = records[2];
    changed.revision = 2;
    ASSERT_TRUE(run(elsewhere().upsert(changed, "alice", token(), listed->updateTimeTexts.at(changed.id))).ok());
    EXPECT_EQ(refresh(mirror).reading, Reading::changes);
    ASSERT_TRUE(mirror.saveIfChanged().ok());
    createElsewhere(1);
    EXPECT_EQ(refresh(mirror).reading, Reading::changes);
    ASSERT_TRUE(mirror.saveIfChanged().ok());
    EXPECT_EQ(TestSupport::readFile(mirror.filePath()), snapshot);
    const std::string journal = TestSupport::readFile(mirror.journalPath());
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2);
    EXPECT_LT(journal.size(), snapshot.size());

    // Nothing changed: nothing is written.
    EXPECT_EQ(refresh(mirror).reading, Reading::unchanged);
    ASSERT_TRUE(mirror.saveIfChanged().ok());
    EXPECT_EQ(TestSupport::readFile(mirror.journalPath()), journal);

    const TestSupport::TemporaryDirectory restarted;
    std::filesystem::copy_file(mirror.filePath(), FirestoreCollectionMirror::fileFor(restarted.path(), project, "alice", "vault"));
    std::filesystem::copy_file(mirror.journalPath(),
                               FirestoreCollectionMirror::journalFor(
                                   FirestoreCollectionMirror::fileFor(restarted.path(), project, "alice", "vault")));
    FirestoreCollectionMirror& taken = *copyIn(restarted.path());
    EXPECT_TRUE(taken.current());
    EXPECT_EQ(copied(taken), inCloud());
    EXPECT_EQ(refresh(taken).reading, Reading::unchanged);

    // A whole listing (here: the mark went) is a new snapshot, and no journal.
    ASSERT_EQ(emulator->deleteDocument(project, "users/alice/changeMarks/vault").status, 200);
    EXPECT_EQ(refresh(mirror).reading, Reading::whole);
    ASSERT_TRUE(mirror.saveIfChanged().ok());
    EXPECT_FALSE(std::filesystem::exists(mirror.journalPath()));
    EXPECT_NE(TestSupport::readFile(mirror.filePath()), snapshot);
}

TEST_F(FirestoreCollectionMirrorTest, AJournalLineACrashCutShortIsNotTakenInAndTheNextSaveWritesASnapshot)
{
    std::vector<EncryptedSyncRecord> records = createElsewhere(3);
    FirestoreCollectionMirror& mirror = *copyIn(folder.path());
    refresh(mirror);
    ASSERT_TRUE(mirror.saveIfChanged().ok());
    for (int change = 0; change < 2; ++change) {
        createElsewhere(1);
        refresh(mirror);
        ASSERT_TRUE(mirror.saveIfChanged().ok());
    }
    const std::string journal = TestSupport::readFile(mirror.journalPath());
    const std::size_t firstEnd = journal.find('\n') + 1;
    ASSERT_GT(firstEnd, 1u);

    // What a restart finds in the journal: the second line cut short by a crash; a line a snapshot since
    // replaced (another generation) before both lines; and a journal that is no text of ours at all.
    std::string foreign = journal.substr(0, firstEnd);
    const std::size_t generation = foreign.find("\"generation\":\"") + 14;
    foreign.replace(generation, 8, "00000000");
    const struct {
        const char* what;
        std::string journal;
        std::size_t documents;
        Reading next;
    } cases[] = {
        {"the last line cut short", journal.substr(0, journal.size() - 7), 4, Reading::changes},
        {"a replaced snapshot's line first", foreign + journal, 5, Reading::unchanged},
        {"no journal of ours", "not a journal", 3, Reading::changes},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const TestSupport::TemporaryDirectory restarted;
        const std::string file = FirestoreCollectionMirror::fileFor(restarted.path(), project, "alice", "vault");
        std::filesystem::copy_file(mirror.filePath(), file);
        TestSupport::writeFile(FirestoreCollectionMirror::journalFor(file), each.journal);
        FirestoreCollectionMirror& taken = *copyIn(restarted.path());
        EXPECT_TRUE(taken.current());
        EXPECT_EQ(taken.documentCount(), each.documents) << "the lines before the damage, and no more";
        EXPECT_EQ(refresh(taken).reading, each.next);
        EXPECT_EQ(copied(taken), inCloud());
        // The journal could not be read whole: the next save starts from a new snapshot.
        ASSERT_TRUE(taken.saveIfChanged().ok());
        if (each.next == Reading::changes) {
            EXPECT_FALSE(std::filesystem::exists(taken.journalPath()));
        }
    }
}

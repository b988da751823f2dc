// Batched commits against the real Firestore emulator under the shipped rules, as a signed-in user: writes go in
// commits of at most 499 beside the collection's change mark, each under its own precondition; a commit refused
// for one write is halved until that write stands alone, so every other write lands and is reported once, in
// order; one refused because another computer moved the mark is sent again over the mark as it stands; and a
// walk that stops leaves exactly what it reported.
// Test labels: cloud peer

#include <gtest/gtest.h>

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
#include <map>
#include <string>
#include <vector>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::describe;
using TestSupport::run;
using TestSupport::sampleRecord;
using State = FirestoreBatchOutcome::State;

namespace {

// Runs batches of writes through the batch committer, directly or by way of the record backend,
// and compares up to three accounts of each run: the state the outcome gives every write, the
// indices handed to the callback, and what a separate listing finds stored afterwards. Reported
// gathers the callback's account and upTo builds the index list expected of it. The fixture
// supplies clients that share one HTTP client and one project. A second client without a mirror
// plays the other computer, so a test must take its update times before that client writes.
class FirestoreBatchCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        std::string failure;
        emulator = FirestoreEmulator::shared(&failure);
        // A fatal failure in SetUp keeps the test body from running, so the helpers and tests can
        // use the pointer without checking it again.
        ASSERT_NE(emulator, nullptr) << failure;
        // The emulator is shared between tests, while their checks expect exact totals such as 12
        // or 1,203 records. A project for each test keeps one test's documents out of another's
        // count.
        project = emulator->newProjectID();
    }

    // Returns a new backend on each call, with no mirror set. Writes made through it therefore go
    // past any copy a test keeps, which is how the tests stand in for another computer.
    FirestoreMetadataBackend backend() const
    {
        return {project, &client, QUrl(QString::fromStdString(emulator->apiRoot()))};
    }
    FirestoreBatchCommit batch() const { return {project, &client, QUrl(QString::fromStdString(emulator->apiRoot()))}; }

    // The user is fixed to alice here and in the token, so a path built by hand under any other
    // user is foreign to the signed-in account.
    std::string path(const UUID& id) const { return "users/alice/vault/" + id.lowercaseString(); }
    std::string token() const { return FirestoreEmulator::unsignedIDToken("alice", project); }

    // The listed update time of a record, read through the client.
    std::string listedTime(const UUID& id)
    {
        auto listed = run(backend().fetchSnapshot("alice", token()));
        EXPECT_TRUE(listed.ok()) << describe(listed);
        // Gives an empty string when the listing failed or does not hold the id. The count check
        // has to come before at(), which throws for a missing key.
        if (!listed.ok() || listed->updateTimeTexts.count(id) == 0) return {};
        return listed->updateTimeTexts.at(id);
    }

    // The records the emulator holds for alice, by id.
    std::map<UUID, EncryptedSyncRecord> stored()
    {
        // Keyed by id, so comparisons do not depend on the order of the listing. A failed listing
        // gives an empty map, but the EXPECT has already failed the test by then, so a check for
        // an empty store cannot pass by accident.
        std::map<UUID, EncryptedSyncRecord> records;
        auto listed = run(backend().fetchSnapshot("alice", token()));
        EXPECT_TRUE(listed.ok()) << describe(listed);
        if (!listed.ok()) return records;
        for (const auto& record : listed->records) records[record.id] = record;
        return records;
    }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    // Mutable because backend() and batch() are const and still hand out a non-const pointer to
    // it. It belongs to the fixture, so it outlives the clients built during a test.
    mutable HTTPClient client;
};

// What a walk reported through its callback.
struct Reported {
    // One inner list for each call of the callback, holding positions in the caller's vector of
    // writes. Keeping the calls apart lets a test check the size of each commit.
    std::vector<std::vector<std::size_t>> commits;
    std::vector<std::string> times;

    FirestoreBatchCommit::Committed callback()
    {
        // Captures this, so the Reported object must stay in place until the walk has ended. The
        // spans are copied because they do not own what they point at, and returning true lets the
        // walk go on.
        return [this](std::span<const std::size_t> indices, std::span<const std::string> updateTimes) {
            commits.emplace_back(indices.begin(), indices.end());
            times.insert(times.end(), updateTimes.begin(), updateTimes.end());
            return true;
        };
    }

    std::vector<std::size_t> all() const
    {
        // Joins the calls in the order they came, without sorting, so comparing the result with
        // upTo checks the order of reporting as well as its content.
        std::vector<std::size_t> flat;
        for (const auto& commit : commits) flat.insert(flat.end(), commit.begin(), commit.end());
        return flat;
    }
};

// The positions from 0 up to but not including count, without those in leaving: upTo(12, {4, 9})
// gives 0 to 3, 5 to 8, 10 and 11.
std::vector<std::size_t> upTo(std::size_t count, std::vector<std::size_t> leaving = {})
{
    std::vector<std::size_t> indices;
    for (std::size_t index = 0; index < count; ++index) {
        if (std::find(leaving.begin(), leaving.end(), index) == leaving.end()) indices.push_back(index);
    }
    return indices;
}

} // namespace

TEST_F(FirestoreBatchCommitTest, ARefusedWriteLeavesEveryOtherWrittenAndReportedInOrder)
{
    // Two records that exist already: one is listed, then moved on by another computer; the other is created again.
    EncryptedSyncRecord moved = sampleRecord(SyncRecordType::host);
    const EncryptedSyncRecord existing = sampleRecord(SyncRecordType::group);
    ASSERT_TRUE(run(backend().create(moved, "alice", token())).ok());
    ASSERT_TRUE(run(backend().create(existing, "alice", token())).ok());
    // Must be read before the upsert below. That write gives the record a new update time, and
    // this one then serves as a precondition that no longer holds.
    const std::string staleTime = listedTime(moved.id);
    EncryptedSyncRecord elsewhere = moved;
    elsewhere.revision = 2;
    ASSERT_TRUE(run(backend().upsert(elsewhere, "alice", token(), staleTime)).ok());

    std::vector<FirestoreMetadataWrite> writes;
    for (int index = 0; index < 12; ++index) {
        writes.push_back({sampleRecord(index % 3 == 0 ? SyncRecordType::group : SyncRecordType::host),
                          FirestorePrecondition::mustNotExist()});
    }
    moved.revision = 3;
    // The two writes bound to be refused sit apart, with good ones before, between and after them,
    // so the walk has to find each by itself. Position 4 names an outdated time; position 9
    // demands the absence of a record that exists.
    writes[4] = {moved, FirestorePrecondition::updatedAt(staleTime)};
    writes[9] = {existing, FirestorePrecondition::mustNotExist()};

    Reported reported;
    const FirestoreBatchOutcome outcome = run(backend().commitRecords(writes, "alice", token(), reported.callback()));
    // A write refused by its own precondition shows in its state and in allWritten(), not as a
    // failure of the walk.
    EXPECT_FALSE(outcome.failure);
    EXPECT_FALSE(outcome.allWritten());
    EXPECT_EQ(reported.all(), upTo(12, {4, 9}));
    for (std::size_t index = 0; index < writes.size(); ++index) {
        EXPECT_EQ(outcome.states[index], index == 4 || index == 9 ? State::refused : State::written) << index;
    }

    const auto records = stored();
    // Ten of the twelve writes landed, and the two records created at the start are still there,
    // which makes twelve again.
    EXPECT_EQ(records.size(), 12u);
    EXPECT_EQ(records.at(moved.id).revision, 2u) << "the other computer's write stays";
    for (std::size_t index : upTo(12, {4, 9})) {
        EXPECT_EQ(records.at(writes[index].record.id), writes[index].record) << index;
        // The time the server gave is the one a listing shows, so it can serve as the next precondition.
        EXPECT_EQ(outcome.updateTimes[index], listedTime(writes[index].record.id)) << index;
    }
}

TEST_F(FirestoreBatchCommitTest, ACommitOverAMarkAnotherComputerMovedIsSentAgainAndEachWriteKeepsItsPrecondition)
{
    // This computer's copy knows the collection with one record in it.
    const TestSupport::TemporaryDirectory folder;
    FirestoreCollectionMirror* mirror = FirestoreCollectionMirror::at(folder.path(), project, "alice", "vault");
    ASSERT_NE(mirror, nullptr);
    FirestoreMetadataBackend copied = backend();
    // From here on, listings and commits through this backend work with the copy, while those
    // through backend() leave it as it was.
    copied.mirror = mirror;
    EncryptedSyncRecord listed = sampleRecord(SyncRecordType::host);
    ASSERT_TRUE(run(copied.create(listed, "alice", token())).ok());
    // Read through the plain backend, so the copy learns nothing from it. The listing on the next
    // line is the one that brings the copy up to date.
    const std::string listedAt = listedTime(listed.id);
    ASSERT_TRUE(run(copied.fetchSnapshot("alice", token())).ok());
    ASSERT_TRUE(mirror->current());

    // Another computer writes a record of its own and moves the mark on.
    const EncryptedSyncRecord theirs = sampleRecord(SyncRecordType::group);
    ASSERT_TRUE(run(backend().create(theirs, "alice", token())).ok());

    // Refused over the old mark, the commit goes again over the new one; the record it changes had not moved,
    // and a record the other computer wrote meanwhile would still refuse its own write.
    listed.revision = 2;
    // The first write changes a record that has not moved since it was listed, the second creates
    // a new one, and the third claims that the other computer's record does not exist. Sending the
    // commit again must keep these preconditions, or the third would overwrite that record.
    const std::vector<FirestoreMetadataWrite> writes = {{listed, FirestorePrecondition::updatedAt(listedAt)},
                                                        {sampleRecord(SyncRecordType::host), FirestorePrecondition::mustNotExist()},
                                                        {theirs, FirestorePrecondition::mustNotExist()}};
    Reported reported;
    const FirestoreBatchOutcome outcome = run(copied.commitRecords(writes, "alice", token(), reported.callback()));
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.states, (std::vector<State>{State::written, State::written, State::refused}));
    EXPECT_EQ(reported.all(), upTo(2));
    EXPECT_FALSE(mirror->current()) << "the copy did not see the other computer's commit";

    // The next listing through the copy reads what was written since its mark, the other computer's record too.
    auto snapshot = run(copied.fetchSnapshot("alice", token()));
    ASSERT_TRUE(snapshot.ok()) << describe(snapshot);
    EXPECT_TRUE(mirror->current());
    std::map<UUID, EncryptedSyncRecord> copiedRecords;
    for (const auto& record : snapshot->records) copiedRecords[record.id] = record;
    EXPECT_EQ(copiedRecords, stored());
    EXPECT_EQ(copiedRecords.at(listed.id).revision, 2u);
    EXPECT_EQ(copiedRecords.count(theirs.id), 1u);
}

TEST_F(FirestoreBatchCommitTest, ManyWritesGoInCommitsOfAtMostFiveHundred)
{
    std::vector<FirestoreMetadataWrite> writes;
    // Enough for two full commits and a partial one: 499 + 499 + 205 = 1,203. With the change
    // mark, a full commit holds 500 writes.
    for (int index = 0; index < 1'203; ++index) {
        writes.push_back({sampleRecord(SyncRecordType::password), FirestorePrecondition::mustNotExist()});
    }
    Reported reported;
    const FirestoreBatchOutcome outcome = run(backend().commitRecords(writes, "alice", token(), reported.callback()));
    EXPECT_TRUE(outcome.allWritten());
    // Each commit's last write is the collection's change mark.
    ASSERT_EQ(reported.commits.size(), 3u);
    EXPECT_EQ(reported.commits[0].size(), 499u);
    EXPECT_EQ(reported.commits[1].size(), 499u);
    EXPECT_EQ(reported.commits[2].size(), 205u);
    EXPECT_EQ(reported.all(), upTo(1'203));
    EXPECT_EQ(stored().size(), 1'203u);
}

TEST_F(FirestoreBatchCommitTest, StoppingAtTheFirstRefusalWritesOnlyWhatCameBefore)
{
    const EncryptedSyncRecord existing = sampleRecord(SyncRecordType::host);
    ASSERT_TRUE(run(backend().create(existing, "alice", token())).ok());
    std::vector<FirestoreMetadataWrite> writes;
    for (int index = 0; index < 8; ++index) {
        writes.push_back({sampleRecord(SyncRecordType::host), FirestorePrecondition::mustNotExist()});
    }
    writes[5] = {existing, FirestorePrecondition::mustNotExist()};

    Reported reported;
    FirestoreBatchCommit::Options options;
    // With this set, the walk ends at write 5 instead of going on around it. Writes 6 and 7 stay
    // notSent although nothing is wrong with them.
    options.stopAtFirstRefusal = true;
    const FirestoreBatchOutcome outcome =
        run(backend().commitRecords(writes, "alice", token(), reported.callback(), {}, options));
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(reported.all(), upTo(5));
    EXPECT_EQ(outcome.states[5], State::refused);
    EXPECT_EQ(outcome.states[6], State::notSent);
    EXPECT_EQ(outcome.states[7], State::notSent);
    const auto records = stored();
    // Writes 0 to 4 and the record that existed beforehand.
    EXPECT_EQ(records.size(), 6u);
    EXPECT_EQ(records.count(writes[6].record.id), 0u);
}

TEST_F(FirestoreBatchCommitTest, ACallbackThatStopsTheWalkLeavesTheRestUnsent)
{
    std::vector<FirestoreMetadataWrite> writes;
    // More than one commit can hold, so there is something left to stop: positions 0 to 498 go in
    // the first commit and 499 to 599 would need a second.
    for (int index = 0; index < 600; ++index) {
        writes.push_back({sampleRecord(SyncRecordType::host), FirestorePrecondition::mustNotExist()});
    }
    int calls = 0;
    FirestoreBatchCommit::Committed stopAfterFirst = [&calls](std::span<const std::size_t>, std::span<const std::string>) {
        ++calls;
        // The commit being reported has already landed, so false holds back what follows and
        // undoes nothing. The outcome carries no failure for a walk stopped this way.
        return false;
    };
    const FirestoreBatchOutcome outcome = run(backend().commitRecords(writes, "alice", token(), stopAfterFirst));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.states[498], State::written);
    EXPECT_EQ(outcome.states[499], State::notSent);
    EXPECT_EQ(stored().size(), 499u);
}

TEST_F(FirestoreBatchCommitTest, DeletionsRemoveDocumentsAndOneAlreadyGoneCountsAsDeleted)
{
    // Connection audit records are the documents the rules let their owner delete.
    const std::string present = "users/alice/connectionLogs/" + sampleRecord(SyncRecordType::host).id.lowercaseString();
    // Written through the emulator's own helper instead of a client, so the document is in place
    // before the deletion is tried.
    ASSERT_EQ(emulator->writeDocument(project, present, R"({"note":{"stringValue":"expires"}})").status, 200);
    std::vector<FirestoreWrite> writes(2);
    writes[0].operation = FirestoreWrite::Operation::remove;
    writes[0].documentPath = present;
    writes[1].operation = FirestoreWrite::Operation::remove;
    // A fresh id that no document was written under, for the deletion of something already gone.
    writes[1].documentPath = "users/alice/connectionLogs/" + sampleRecord(SyncRecordType::host).id.lowercaseString();

    const FirestoreBatchOutcome outcome = run(batch().commit(writes, token()));
    EXPECT_TRUE(outcome.allWritten());
    EXPECT_FALSE(outcome.updateTimes[0].empty());
    EXPECT_EQ(emulator->getDocument(project, present).status, 404);

    // A vault record is never deleted, only marked: the rules refuse it, and nothing is reported written.
    const EncryptedSyncRecord record = sampleRecord(SyncRecordType::host);
    ASSERT_TRUE(run(backend().create(record, "alice", token())).ok());
    std::vector<FirestoreWrite> vault(1);
    vault[0].operation = FirestoreWrite::Operation::remove;
    vault[0].documentPath = path(record.id);
    const FirestoreBatchOutcome refused = run(batch().commit(vault, token()));
    ASSERT_TRUE(refused.failure);
    // A refusal by the rules ends the walk as a failure with the server's status. The write stays
    // notSent, since refused is the state for a write whose precondition did not hold.
    EXPECT_EQ(refused.failure->status, 403);
    EXPECT_EQ(refused.states[0], State::notSent);
    EXPECT_EQ(stored().count(record.id), 1u);
}

TEST_F(FirestoreBatchCommitTest, AnotherUsersDocumentsFailTheWalkWithNothingWritten)
{
    std::vector<FirestoreWrite> writes(2);
    for (FirestoreWrite& write : writes) {
        // Both writes name the same user and collection, so the call is consistent in itself and
        // reaches the server. The failure is then of kind status, unlike the mixed calls in the
        // next test, which end as invalidRequest.
        write.documentPath = "users/mallory/vault/" + sampleRecord(SyncRecordType::host).id.lowercaseString();
        write.fields = FirestoreRecordDocument::Fields::encode(sampleRecord(SyncRecordType::host));
    }

    const FirestoreBatchOutcome outcome = run(batch().commit(writes, token()));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind, FirestoreBatchFailure::Kind::status);
    EXPECT_EQ(outcome.failure->status, 403);
    EXPECT_EQ(outcome.states, (std::vector<State>{State::notSent, State::notSent}));
    EXPECT_TRUE(stored().empty());
    // The backend turns the batch's 403 into its own permission error, so its callers meet the
    // same failure type here as elsewhere.
    EXPECT_EQ(FirestoreMetadataBackend::failure(*outcome.failure),
              FirestoreMetadataFailure(FirestoreMetadataBackendError::permissionDenied()));
}

TEST_F(FirestoreBatchCommitTest, WritesThatCannotBeSentAsGivenAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        std::string documentPath;
        FirestorePrecondition precondition;
        std::string token;
    };
    const std::string good = path(sampleRecord(SyncRecordType::host).id);
    // Each case has one thing wrong with it. Where the path is not at fault, the good path is
    // used, and where the token is not at fault, a working one.
    const std::vector<Case> cases = {
        {"a dot segment", "users/alice/vault/..", {}, token()},
        {"an empty segment", "users//vault/x", {}, token()},
        {"an update time that is no timestamp", good, FirestorePrecondition::updatedAt("yesterday"), token()},
        {"no token", good, {}, ""},
        {"another account in the same call", "users/mallory/vault/" + sampleRecord(SyncRecordType::host).id.lowercaseString(),
         {}, token()},
        {"another collection in the same call", "users/alice/connectionLogs/x", {}, token()},
        {"a change mark", "users/alice/changeMarks/vault", {}, token()},
    };
    for (const Case& item : cases) {
        std::vector<FirestoreWrite> writes(2);
        // The first write is valid in every case. Had anything been sent before the second was
        // checked, this record could show up in alice's vault, which the check after the loop
        // expects to be empty.
        writes[0].documentPath = path(sampleRecord(SyncRecordType::host).id);
        writes[0].fields = FirestoreRecordDocument::Fields::encode(sampleRecord(SyncRecordType::host));
        writes[1].documentPath = item.documentPath;
        writes[1].fields = writes[0].fields;
        writes[1].precondition = item.precondition;
        const FirestoreBatchOutcome outcome = run(batch().commit(writes, item.token));
        ASSERT_TRUE(outcome.failure) << item.name;
        // The kind is what tells a call turned down before sending from one the server answered,
        // which would be of kind status.
        EXPECT_EQ(outcome.failure->kind, FirestoreBatchFailure::Kind::invalidRequest) << item.name;
    }
    EXPECT_TRUE(stored().empty());

    // A record the backend would not write refuses the whole call too.
    EncryptedSyncRecord unfit = sampleRecord(SyncRecordType::host);
    // Changing the nonce's length is enough to make the record unfit. The record before it is left
    // as sampled, so the empty store below shows that one bad record holds back its neighbour too.
    unfit.nonce.resize(11);
    const std::vector<FirestoreMetadataWrite> records = {{sampleRecord(SyncRecordType::host), {}}, {unfit, {}}};
    const FirestoreBatchOutcome outcome = run(backend().commitRecords(records, "alice", token()));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind, FirestoreBatchFailure::Kind::invalidRequest);
    EXPECT_TRUE(stored().empty());
}

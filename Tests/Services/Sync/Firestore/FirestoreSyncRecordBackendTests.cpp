// The bookmark and snippet collections' clients, both through one table of cases, against the real
// Firestore emulator: revision 1 only creates, a later revision only replaces the document as it was listed,
// listings give back each update time exactly as the server wrote it, batched writes take the same
// preconditions record by record, documents that are not the collection's own fail a listing, rules refuse
// another user, and cancelling while a page streams in ends the listing with nothing.
// Test labels: cloud peer

#include <gtest/gtest.h>

#include <QTimer>

#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Sync/SyncRecordBackendTesting.h"
#include "peers/FirestoreEmulator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
using TestPeers::FirestoreEmulator;
using TestSupport::RawRecordFields;
using TestSupport::run;
using TestSupport::sampleRecord;

namespace {

// Runs one set of cases for each collection kind named in the typed suite, with a real emulator
// behind every case. SetUp gives each test a new project ID on the shared emulator, so documents
// left by one test are not seen by another. The cases work by two routes: the backend under test,
// which acts with a user's token, and helpers that write or read documents straight through the
// emulator, whose results serve as the reference. Backend calls are driven to completion by run()
// before their results are checked. Paging and cancellation go through a local HTTP server placed
// in front of the emulator, which counts requests or delays the reply.
template <typename Collection>
class FirestoreSyncRecordBackendTest : public ::testing::Test {
protected:
    using Backend = FirestoreSyncRecordBackend<Collection>;
    using Error = FirestoreSyncBackendError<Collection>;
    using SyncError = typename Collection::SyncError;

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        std::string failure;
        emulator = FirestoreEmulator::shared(&failure);
        ASSERT_NE(emulator, nullptr) << failure;
        project = emulator->newProjectID();
    }

    // An empty root talks to the emulator directly. Tests that put a server in between pass that
    // server's base URL with "/v1" appended.
    Backend backend(const std::string& apiRoot = {})
    {
        return Backend(project, client, QUrl(QString::fromStdString(apiRoot.empty() ? emulator->apiRoot() : apiRoot)));
    }

    // Tests rely on each call giving a record with an id of its own: several records go into one
    // collection and are later looked up by id.
    EncryptedSyncRecord record(std::size_t ciphertextBytes = 64, std::uint64_t revision = 1) const
    {
        return sampleRecord(Collection::recordType, ciphertextBytes, revision);
    }

    // The document ID is used exactly as given, so a caller decides its letter case; one test
    // depends on this to store a document under an upper-case name.
    std::string path(const std::string& owner, const std::string& documentID,
                     std::string_view collection = Collection::name) const
    {
        return "users/" + owner + "/" + std::string(collection) + "/" + documentID;
    }

    // Stores the records without the backend or a user token, each under its lower-case id. A
    // failed ASSERT here only returns from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void commit(const std::string& owner, const std::vector<EncryptedSyncRecord>& records)
    {
        std::vector<std::pair<std::string, std::string>> documents;
        for (const auto& each : records) {
            documents.emplace_back(path(owner, each.id.lowercaseString()), RawRecordFields::of(each).json());
        }
        std::string failure;
        ASSERT_TRUE(emulator->commitDocuments(project, documents, &failure)) << failure;
    }

    // Reads the time as text from the emulator's own reply, so a listing can be compared character
    // for character. A JSON object without the field gives an empty string, not an exception.
    std::string rawUpdateTime(const std::string& owner, const UUID& id) const
    {
        const auto reply = emulator->getDocument(project, path(owner, id.lowercaseString()));
        return nlohmann::json::parse(reply.body).value("updateTime", std::string());
    }

    // The ID token of the signed-in user `uid`, as the emulator reads one (the rules see that user).
    std::string tokenOf(const std::string& uid) const { return FirestoreEmulator::unsignedIDToken(uid, project); }

    // Borrowed from shared(), so the fixture must not delete it.
    FirestoreEmulator* emulator = nullptr;
    std::string project;
    HTTPClient client;
};

TYPED_TEST_SUITE(FirestoreSyncRecordBackendTest, TestSupport::SyncRecordBackendKinds,
                 TestSupport::SyncRecordBackendKindNames);

// Orders by the lower-case text of the id, which is also the document's name; this is the order in
// which Firestore lists documents when none is requested.
bool byID(const EncryptedSyncRecord& a, const EncryptedSyncRecord& b)
{
    return a.id.lowercaseString() < b.id.lowercaseString();
}

} // namespace

TYPED_TEST(FirestoreSyncRecordBackendTest, RevisionOneCreatesAndLaterRevisionsReplaceOnlyTheListedDocument)
{
    using C = TypeParam;
    using Error = typename TestFixture::Error;
    // In a typed test the fixture is a dependent base class, so its members are found only through
    // this->.
    auto backend = this->backend();
    const std::string token = this->tokenOf("alice");

    const EncryptedSyncRecord first = this->record(131'072);
    ASSERT_TRUE(run(backend.write(first, std::nullopt, "alice", token)).ok());
    // With no update time the write is a creation, so sending the identical record again is
    // refused and not taken as already done.
    EXPECT_EQ(TestSupport::backendError<C>(run(backend.write(first, std::nullopt, "alice", token))),
              Error::documentAlreadyExists());

    auto listed = run(backend.fetch("alice", token));
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].record, first);
    // Kept as the server's text, because it goes back unchanged as the precondition of the next
    // write.
    const std::string listedTime = (*listed)[0].updateTime;
    EXPECT_EQ(listedTime, this->rawUpdateTime("alice", first.id));

    EncryptedSyncRecord second = first;
    second.revision = 2;
    second.ciphertext = Bytes(10, 0x5A);
    ASSERT_TRUE(run(backend.write(second, listedTime, "alice", token)).ok());

    // The document moved on since `listedTime`: neither that time nor a fresh creation may replace it.
    EncryptedSyncRecord third = second;
    third.revision = 3;
    // A stale update time gives the same error as a second creation, so a caller cannot tell the
    // two apart by the error.
    EXPECT_EQ(TestSupport::backendError<C>(run(backend.write(third, listedTime, "alice", token))),
              Error::documentAlreadyExists());

    auto relisted = run(backend.fetch("alice", token));
    ASSERT_TRUE(relisted.ok());
    ASSERT_EQ(relisted->size(), 1u);
    // Still revision 2: the refused revision 3 left no trace.
    EXPECT_EQ((*relisted)[0].record, second);
    EXPECT_NE((*relisted)[0].updateTime, listedTime);

    // A deletion is a tombstone written like any other revision.
    EncryptedSyncRecord tombstone = second;
    tombstone.revision = 3;
    tombstone.ciphertext.clear();
    tombstone.deleted = true;
    // This is revision 3 too, like the write refused above; it passes because it carries the time
    // from the newer listing.
    ASSERT_TRUE(run(backend.write(tombstone, (*relisted)[0].updateTime, "alice", token)).ok());
    auto afterDeletion = run(backend.fetch("alice", token));
    ASSERT_TRUE(afterDeletion.ok());
    ASSERT_EQ(afterDeletion->size(), 1u);
    EXPECT_EQ((*afterDeletion)[0].record, tombstone);
}

TYPED_TEST(FirestoreSyncRecordBackendTest, ABatchWritesEachRecordUnderItsOwnPreconditionAndRefusesOnlyTheStaleOne)
{
    using C = TypeParam;
    using Error = typename TestFixture::Error;
    using State = FirestoreBatchOutcome::State;
    auto backend = this->backend();
    const std::string token = this->tokenOf("alice");

    // Two records listed; one then moved on by another computer.
    const EncryptedSyncRecord kept = this->record();
    const EncryptedSyncRecord moved = this->record();
    ASSERT_TRUE(run(backend.write(kept, std::nullopt, "alice", token)).ok());
    ASSERT_TRUE(run(backend.write(moved, std::nullopt, "alice", token)).ok());
    auto first = run(backend.fetch("alice", token));
    ASSERT_TRUE(first.ok());
    std::map<UUID, std::string> listed;
    // Listings come back in id order, not in the order of writing, so the times are looked up by
    // id.
    for (const auto& document : *first) listed[document.record.id] = document.updateTime;
    EncryptedSyncRecord elsewhere = moved;
    elsewhere.revision = 2;
    // From here on the time held in the map for this record is stale, while the one for the other
    // record is still current.
    ASSERT_TRUE(run(backend.write(elsewhere, listed.at(moved.id), "alice", token)).ok());

    EncryptedSyncRecord keptNext = kept;
    keptNext.revision = 2;
    keptNext.ciphertext.clear();
    keptNext.deleted = true;
    EncryptedSyncRecord movedNext = moved;
    // Equal to what the other computer already stored, revision included, yet it must be refused:
    // the update time decides, not the content.
    movedNext.revision = 2;
    const EncryptedSyncRecord fresh = this->record(131'072);
    const std::vector<FirestoreSyncRecordWrite> writes = {
        {keptNext, listed.at(kept.id)}, {movedNext, listed.at(moved.id)}, {fresh, std::nullopt}};
    const FirestoreBatchOutcome outcome = run(backend.writeAll(writes, "alice", token));
    // A refused record is not a failure of the batch; it shows only in that record's state.
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.states, (std::vector<State>{State::written, State::refused, State::written}));

    auto relisted = run(backend.fetch("alice", token));
    ASSERT_TRUE(relisted.ok());
    std::map<UUID, FirestoreCloudDocument<C>> after;
    for (const auto& document : *relisted) after.emplace(document.record.id, document);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at(kept.id).record, keptNext) << "stored as sent: a tombstone is a record like any other";
    EXPECT_EQ(after.at(moved.id).record, elsewhere);
    EXPECT_EQ(after.at(fresh.id).record, fresh);
    // States and update times share the index of the write they belong to, so the refused write at
    // index 1 still takes a place and the new record's time is at index 2.
    EXPECT_EQ(outcome.updateTimes[0], after.at(kept.id).updateTime);
    EXPECT_EQ(outcome.updateTimes[2], after.at(fresh.id).updateTime);

    // Again, nothing may be created twice or replaced from an old listing; another user may write nothing here.
    const FirestoreBatchOutcome again = run(backend.writeAll(writes, "alice", token));
    // The first write is now refused as well, since its own success moved that document's update
    // time on; the third finds its document already created.
    EXPECT_EQ(again.states, (std::vector<State>{State::refused, State::refused, State::refused}));
    const FirestoreBatchOutcome intruder = run(backend.writeAll({{this->record(), std::nullopt}}, "alice",
                                                                this->tokenOf("bob")));
    // A refusal by the rules is reported as the failure of the whole batch, unlike a stale
    // precondition.
    ASSERT_TRUE(intruder.failure);
    EXPECT_EQ(std::get<Error>(TestFixture::Backend::failure(*intruder.failure)), Error::permissionDenied());
    EXPECT_EQ(run(backend.fetch("alice", token))->size(), 3u);
}

TYPED_TEST(FirestoreSyncRecordBackendTest, ListingsPageThroughWithTheServersTimesExactly)
{
    auto proxy = TestSupport::forwardingServer(this->emulator->baseURL());
    std::vector<EncryptedSyncRecord> records;
    // 120 records at 50 a page make pages of 50, 50 and 20. Every tenth record, 12 in all, has an
    // empty ciphertext, so that case passes through the listing too.
    for (int index = 0; index < 120; ++index) records.push_back(this->record(index % 10 == 0 ? 0 : 40));
    ASSERT_NO_FATAL_FAILURE(this->commit("alice", records));
    std::sort(records.begin(), records.end(), byID);

    auto listed = run(this->backend(proxy->baseURL() + "/v1").fetch("alice", this->tokenOf("alice")));
    ASSERT_TRUE(listed.ok());
    // Three pages, three requests: the listing stops after the short last page without asking for
    // an empty fourth.
    EXPECT_EQ(proxy->requestCount(), 3u);
    ASSERT_EQ(listed->size(), records.size());
    // Demands exactly six fractional digits, so a time that was parsed and printed again with
    // fewer or more digits would not match.
    const std::regex sixDigits(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
    for (std::size_t index = 0; index < records.size(); ++index) {
        EXPECT_EQ((*listed)[index].record, records[index]);
        EXPECT_EQ((*listed)[index].updateTime, this->rawUpdateTime("alice", records[index].id));
        EXPECT_TRUE(std::regex_match((*listed)[index].updateTime, sixDigits)) << (*listed)[index].updateTime;
    }
    const auto requests = proxy->requests();
    // The first request carries no page token; the next one must.
    EXPECT_EQ(requests[0].target.substr(requests[0].target.find('?')), "?pageSize=50");
    EXPECT_NE(requests[1].target.find("&pageToken="), std::string::npos);

    // A user without documents gets a successful empty listing, not an error.
    auto empty = run(this->backend().fetch("nobody", this->tokenOf("nobody")));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TYPED_TEST(FirestoreSyncRecordBackendTest, DocumentsThatAreNotTheCollectionsOwnFailTheListing)
{
    using C = TypeParam;
    using Error = typename TestFixture::Error;
    using Other = typename TestSupport::OtherCollection<C>::Type;
    const EncryptedSyncRecord valid = this->record();

    // Named with its id in upper case: a valid record, but not the document its id names.
    ASSERT_NO_FATAL_FAILURE(this->commit("upper", {this->record()}));
    const UUID upperID = UUID::random();
    EncryptedSyncRecord upper = this->record();
    upper.id = upperID;
    ASSERT_EQ(this->emulator->writeDocument(this->project, this->path("upper", upperID.uuidString()),
                                            RawRecordFields::of(upper).json()).status, 200);
    EXPECT_EQ(TestSupport::syncError<C>(run(this->backend().fetch("upper", this->tokenOf("upper")))),
              C::SyncError::invalidData);

    // A record of the other kind in this collection.
    ASSERT_NO_FATAL_FAILURE(this->commit("mixed", {this->record()}));
    // Stored under this collection's path with a correct lower-case id, so only its record type is
    // wrong.
    const EncryptedSyncRecord foreign = sampleRecord(Other::recordType);
    ASSERT_EQ(this->emulator->writeDocument(this->project, this->path("mixed", foreign.id.lowercaseString()),
                                            RawRecordFields::of(foreign).json()).status, 200);
    EXPECT_EQ(TestSupport::backendError<C>(run(this->backend().fetch("mixed", this->tokenOf("mixed")))),
              Error::invalidResponse());

    // A document lacking a field does not decode.
    nlohmann::json partial = nlohmann::json::parse(RawRecordFields::of(valid).json());
    partial.erase("deleted");
    ASSERT_EQ(this->emulator->writeDocument(this->project, this->path("partial", valid.id.lowercaseString()),
                                            partial.dump()).status, 200);
    auto undecodable = run(this->backend().fetch("partial", this->tokenOf("partial")));
    ASSERT_TRUE(TestSupport::decodingError<C>(undecodable));
    // The path names the position in the page and the missing field; the index is 0 because this
    // is the user's only document.
    EXPECT_EQ(TestSupport::decodingError<C>(undecodable)->codingPath(), "documents[0].fields.deleted");
}

TYPED_TEST(FirestoreSyncRecordBackendTest, RulesRefuseAnotherUser)
{
    using C = TypeParam;
    using Error = typename TestFixture::Error;
    auto backend = this->backend();
    const std::string alice = this->tokenOf("alice");
    const std::string bob = this->tokenOf("bob");
    const EncryptedSyncRecord own = this->record();
    ASSERT_TRUE(run(backend.write(own, std::nullopt, "alice", alice)).ok());
    auto listed = run(backend.fetch("alice", alice));
    ASSERT_TRUE(listed.ok());
    // The owner's success comes first, so the refusals below can only come from the change of
    // token.
    EXPECT_EQ(listed->size(), 1u);

    // The user ID argument selects the path and the token says who is asking; here they differ.
    EXPECT_EQ(TestSupport::backendError<C>(run(backend.fetch("alice", bob))), Error::permissionDenied());
    EXPECT_EQ(TestSupport::backendError<C>(run(backend.write(this->record(), std::nullopt, "alice", bob))),
              Error::permissionDenied());
}

TYPED_TEST(FirestoreSyncRecordBackendTest, CancellingWhileAPageStreamsEndsTheListingWithNothing)
{
    using C = TypeParam;
    std::vector<EncryptedSyncRecord> records;
    // 50 records fill exactly one page, and 50 times 131,072 bytes is 6,553,600 bytes of
    // ciphertext, well beyond the megabyte sent at first.
    for (int index = 0; index < 50; ++index) records.push_back(this->record(131'072));
    ASSERT_NO_FATAL_FAILURE(this->commit("alice", records));

    // The emulator's real page, held back after its first megabyte so that cancellation meets it in flight.
    std::atomic<bool> answered = false;
    const std::string emulatorURL = this->emulator->baseURL();
    // The handler uses emulatorURL and answered by reference; both are declared before the server
    // and so outlive it.
    TestSupport::LoopbackHTTPServer proxy([&](const TestSupport::StandInRequest& request) {
        TestSupport::StandInReply reply = TestSupport::forwardRequest(emulatorURL, request);
        const std::string whole = reply.raw.value_or(std::string());
        // The minimum keeps the second substr in range if the reply is shorter than a megabyte,
        // since a start beyond the end would throw.
        const std::size_t first = std::min<std::size_t>(whole.size(), 1 << 20);
        answered = true;
        return TestSupport::StandInReply::rawBytes(whole.substr(0, first), {{30s, whole.substr(first)}});
    });
    CancellationToken cancellation;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!answered) return;
        poll.stop();
        // The flag is set before the handler returns its reply, so the 300 ms leave time for the
        // first bytes to arrive. That is far below the 30 s delay, so the page is still incomplete
        // when the cancel comes.
        QTimer::singleShot(300ms, [cancellation] { cancellation.cancel(); });
    });
    // Started before run(), because the timers fire only while that call processes events.
    poll.start(10);

    auto listed = run(this->backend(proxy.baseURL() + "/v1").fetch("alice", this->tokenOf("alice"), cancellation));
    ASSERT_TRUE(answered);
    ASSERT_TRUE(TestSupport::loadingError<C>(listed));
    EXPECT_EQ(TestSupport::loadingError<C>(listed)->code, URLLoadingError::cancelled);
    // Cancelling leads to neither a retry nor a request for another page.
    EXPECT_EQ(proxy.requestCount(), 1u);
    proxy.stop();
}

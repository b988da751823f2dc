// The connection-log collection's client against the real Firestore emulator: a create never replaces a
// record, deletes of present and missing documents both succeed, one at a time and in batches,
// and listings page through the collection with the fixed values of the fields that never travel, also over
// documents with extra fields.
// Test labels: cloud peer

#include <gtest/gtest.h>

#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackend.h"
#include "Support/Cloud/CloudFailureText.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "peers/FirestoreEmulator.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::describe;
using TestSupport::run;
using Error = FirestoreConnectionAuditBackendError;

namespace {

// Picks this collection's own error out of the result's error variant. Success and an error of
// another kind both give nullopt, so a nullopt here does not prove success; the tests check ok()
// for that.
template <typename T>
std::optional<Error> backendError(const FirestoreConnectionAuditResult<T>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<Error>(&result.error())) return *error;
    return std::nullopt;
}

// The two modification fields do not travel, so a listing fills them with the codec's fixed
// values. Setting the same values here lets a record compare equal to what is read back; the
// sample's own values would break that comparison.
EncryptedSyncRecord auditRecord(std::size_t ciphertextBytes = 48)
{
    EncryptedSyncRecord record = TestSupport::sampleRecord(SyncRecordType::connectionAudit, ciphertextBytes);
    record.modifiedAt = ConnectionAuditSyncCodec::fixedModifiedAt();
    record.modifiedByDeviceID = ConnectionAuditSyncCodec::fixedDeviceID();
    return record;
}

// Listings are compared element by element, and the document's last path segment is the lowercase
// id, so expected records are put in that same text order first.
void sortByID(std::vector<EncryptedSyncRecord>& records)
{
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.id.lowercaseString() < b.id.lowercaseString(); });
}

class FirestoreConnectionAuditBackendTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so tests may use the emulator
    // pointer unchecked. The new project ID per test keeps one test's "alice" from seeing
    // documents another test left in the shared emulator.
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        std::string failure;
        emulator = FirestoreEmulator::shared(&failure);
        ASSERT_NE(emulator, nullptr) << failure;
        project = emulator->newProjectID();
    }

    // An empty apiRoot means the emulator itself; another root sends the same calls through a
    // proxy. The backend is given the address of the fixture's client, so it must not outlive the
    // fixture.
    FirestoreConnectionAuditBackend backend(const std::string& apiRoot = {}) const
    {
        return {project, &client, QUrl(QString::fromStdString(apiRoot.empty() ? emulator->apiRoot() : apiRoot))};
    }

    // The path for reading and writing documents in the emulator directly, so that a check does
    // not depend on the backend under test.
    static std::string path(const std::string& owner, const UUID& id)
    {
        return "users/" + owner + "/connectionLogs/" + id.lowercaseString();
    }

    // The ID token of the signed-in user `uid`, as the emulator reads one (the rules see that user).
    std::string tokenOf(const std::string& uid) const { return FirestoreEmulator::unsignedIDToken(uid, project); }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    // Mutable because the const backend() hands out a non-const pointer to it.
    mutable HTTPClient client;
};

} // namespace

TEST_F(FirestoreConnectionAuditBackendTest, CreateEchoesTheRecordOnceAndDeleteTakesPresentAndMissingDocuments)
{
    const EncryptedSyncRecord record = auditRecord(65'536);
    auto created = run(backend().create(record, "alice", tokenOf("alice")));
    ASSERT_TRUE(created.ok()) << describe(created);
    EXPECT_EQ(*created, record);
    // Nothing but the six fields and the change mark's count is stored.
    const auto stored = nlohmann::json::parse(emulator->getDocument(project, path("alice", record.id)).body);
    EXPECT_EQ(stored["fields"].size(), 7u);
    EXPECT_TRUE(stored["fields"].contains("change"));

    // The same record again: even identical content is refused, since a create depends on the
    // document being absent and not on what it holds.
    EXPECT_EQ(backendError(run(backend().create(record, "alice", tokenOf("alice")))),
              Error::documentAlreadyExists());

    // The emulator is asked directly whether the document is gone. The two further deletes, one
    // repeated and one of an id that was never stored, must also succeed, so a caller can retry a
    // delete without treating "not there" as an error.
    auto removed = run(backend().deleteRecord(record.id, "alice", tokenOf("alice")));
    ASSERT_TRUE(removed.ok()) << describe(removed);
    EXPECT_EQ(emulator->getDocument(project, path("alice", record.id)).status, 404);
    auto again = run(backend().deleteRecord(record.id, "alice", tokenOf("alice")));
    EXPECT_TRUE(again.ok()) << describe(again);
    auto never = run(backend().deleteRecord(UUID::random(), "bob", tokenOf("bob")));
    EXPECT_TRUE(never.ok()) << describe(never);
}

TEST_F(FirestoreConnectionAuditBackendTest, BatchedCreatesNeverReplaceAndBatchedDeletesTakePresentAndMissingDocuments)
{
    using State = FirestoreBatchOutcome::State;
    const EncryptedSyncRecord existing = auditRecord();
    ASSERT_TRUE(run(backend().create(existing, "alice", tokenOf("alice"))).ok());
    // Takes the stored record's id, so its create collides while both its neighbours in the batch
    // are new.
    EncryptedSyncRecord again = auditRecord();
    again.id = existing.id;
    const EncryptedSyncRecord first = auditRecord(65'536);
    const EncryptedSyncRecord last = auditRecord();

    // States come in the order of the input. The collision sits in the middle to show that the
    // record after it is still written, and a refused record leaves `failure` empty: that is for
    // the batch as a whole.
    const FirestoreBatchOutcome created = run(backend().createAll({first, again, last}, "alice", tokenOf("alice")));
    EXPECT_FALSE(created.failure);
    EXPECT_EQ(created.states, (std::vector<State>{State::written, State::refused, State::written}));
    std::vector<EncryptedSyncRecord> expected = {existing, first, last};
    sortByID(expected);
    auto listed = run(backend().fetchSnapshot("alice", tokenOf("alice")));
    ASSERT_TRUE(listed.ok()) << describe(listed);
    EXPECT_EQ(listed->records, expected) << "the refused one kept what was there";
    EXPECT_EQ(nlohmann::json::parse(emulator->getDocument(project, path("alice", first.id)).body)["fields"].size(), 7u);

    // Another account may neither create nor delete here.
    for (const FirestoreBatchOutcome& intruded :
         {run(backend().createAll({auditRecord()}, "alice", tokenOf("bob"))),
          run(backend().deleteAll({first.id}, "alice", tokenOf("bob")))}) {
        // Here bob's token is used on alice's documents, which fails the whole batch and does not
        // just mark a record as refused. failure() turns the batch's failure into the same error
        // variant the single calls give.
        ASSERT_TRUE(intruded.failure);
        const auto failure = FirestoreConnectionAuditBackend::failure(*intruded.failure);
        ASSERT_TRUE(std::holds_alternative<Error>(failure));
        EXPECT_EQ(std::get<Error>(failure), Error::permissionDenied());
    }

    // The random id names no document and still counts as written. That just `last` remains
    // afterwards also shows that bob's create left nothing behind.
    const FirestoreBatchOutcome deleted =
        run(backend().deleteAll({first.id, UUID::random(), existing.id}, "alice", tokenOf("alice")));
    EXPECT_TRUE(deleted.allWritten());
    auto remaining = run(backend().fetchSnapshot("alice", tokenOf("alice")));
    ASSERT_TRUE(remaining.ok()) << describe(remaining);
    EXPECT_EQ(remaining->records, (std::vector<EncryptedSyncRecord>{last}));
}

TEST_F(FirestoreConnectionAuditBackendTest, ListingsGiveTheSealedRecordsWithTheFixedValues)
{
    auto proxy = TestSupport::forwardingServer(emulator->baseURL());
    std::vector<EncryptedSyncRecord> records;
    // Ciphertext sizes run from 1 byte to 1 + 149 * 7 = 1044 bytes, so no two of these records
    // have the same length.
    for (int index = 0; index < 150; ++index) records.push_back(auditRecord(1 + index * 7));
    // Written straight into the emulator, because the backend's own create stores none of the
    // extra fields this test needs.
    std::vector<std::pair<std::string, std::string>> documents;
    for (const auto& record : records) {
        auto raw = TestSupport::RawRecordFields::of(record);
        // Another kind's fields beside the six are ignored, whatever they say.
        raw.revision = "9";
        raw.deleted = true;
        raw.modifiedAt = "2024-05-01T12:34:56.789Z";
        documents.emplace_back(path("alice", record.id), raw.json());
    }
    std::string failure;
    ASSERT_TRUE(emulator->commitDocuments(project, documents, &failure)) << failure;
    // One record that went through the backend joins the 150 raw ones, so both ways of writing are
    // read back by the same listing.
    const EncryptedSyncRecord created = auditRecord();
    ASSERT_TRUE(run(backend().create(created, "alice", tokenOf("alice"))).ok());
    records.push_back(created);
    sortByID(records);

    auto listed = run(backend(proxy->baseURL() + "/v1").fetchSnapshot("alice", tokenOf("alice")));
    ASSERT_TRUE(listed.ok()) << describe(listed);
    // 151 documents take two requests, which shows that the listing went on past its first page.
    EXPECT_EQ(proxy->requestCount(), 2u);
    EXPECT_EQ(listed->records, records);
    // The emulator sends no "Date" header.
    EXPECT_FALSE(listed->serverDate);

    // An account with no documents gets a successful listing without records, not an error.
    auto empty = run(backend().fetchSnapshot("carol", tokenOf("carol")));
    ASSERT_TRUE(empty.ok()) << describe(empty);
    EXPECT_TRUE(empty->records.empty());

    // One document of another kind in the collection fails the whole listing.
    ASSERT_EQ(emulator->writeDocument(project, path("alice", UUID::random()), TestSupport::RawRecordFields{}.json()).status, 200);
    // This check has to stay last: the odd document remains in alice's collection and would fail
    // any later listing of it.
    EXPECT_EQ(backendError(run(backend().fetchSnapshot("alice", tokenOf("alice")))), Error::invalidResponse());
}

// The host, group and password collection's client against the real Firestore emulator: writes create and
// replace under their preconditions and come back as stored, listings page through whole collections with
// each document's update time, a document the rules do not allow fails the listing, and the emulator's
// rules refuse another user.
// Test labels: cloud peer

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"
#include "Support/Cloud/CloudFailureText.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "peers/FirestoreEmulator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::RawRecordFields;
using TestSupport::describe;
using TestSupport::run;
using TestSupport::sampleRecord;

namespace {

// Narrows a failed result to the backend's own error. A success and a failure of another kind both
// give nullopt, so comparing with an expected error fails in either case, but the failed
// comparison does not tell the two apart.
template <typename T>
std::optional<FirestoreMetadataBackendError> backendError(const FirestoreMetadataResult<T>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<FirestoreMetadataBackendError>(&result.error())) return *error;
    return std::nullopt;
}

class FirestoreMetadataBackendTest : public ::testing::Test {
protected:
    // Tests ask for the same shared emulator, so what keeps them apart is the new project ID each
    // one takes. That is why they can reuse owner names such as alice without seeing each other's
    // documents.
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        std::string failure;
        emulator = FirestoreEmulator::shared(&failure);
        // A fatal failure in SetUp keeps the test body from running, so the tests use the pointer
        // without checking it again.
        ASSERT_NE(emulator, nullptr) << failure;
        project = emulator->newProjectID();
    }

    // An empty root means the emulator itself; the paging test passes a proxy's root instead, to
    // count requests. The backend is given a pointer to the fixture's client, so it must not
    // outlive the fixture.
    FirestoreMetadataBackend backend(const std::string& apiRoot = {}) const
    {
        return {project, &client, QUrl(QString::fromStdString(apiRoot.empty() ? emulator->apiRoot() : apiRoot))};
    }

    // Document names are case-sensitive, so the id has to be lower-case here just as the client
    // writes it, or the raw reads and writes would address other documents.
    std::string path(const std::string& owner, const UUID& id) const { return "users/" + owner + "/vault/" + id.lowercaseString(); }

    // Writes records as raw documents, by hand, in batch commits.
    void commit(const std::string& owner, const std::vector<EncryptedSyncRecord>& records)
    {
        std::vector<std::pair<std::string, std::string>> documents;
        for (const auto& record : records) documents.emplace_back(path(owner, record.id), RawRecordFields::of(record).json());
        std::string failure;
        // A fatal assertion leaves only this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(emulator->commitDocuments(project, documents, &failure)) << failure;
    }

    // The update time of each document as the emulator lists it, by lower-case id.
    std::map<std::string, std::string> rawUpdateTimes(const std::string& owner)
    {
        std::map<std::string, std::string> times;
        std::string token;
        do {
            // The first request has no token yet and leaves the parameter out. A later token is
            // percent-encoded, since characters such as + or & would change meaning inside a
            // query.
            const std::string query = "?pageSize=100" + (token.empty() ? "" : "&pageToken=" + QUrl::toPercentEncoding(QString::fromStdString(token)).toStdString());
            const auto reply = emulator->request("GET", FirestoreEmulator::documentTarget(project, "users/" + owner + "/vault") + query);
            const auto page = nlohmann::json::parse(reply.body);
            // An empty collection's reply may have no documents member at all; the default array
            // turns that into no entries instead of an exception.
            for (const auto& document : page.value("documents", nlohmann::json::array())) {
                const std::string name = document["name"];
                // The name is a full resource path, so the text after its last slash is the
                // document id.
                times[name.substr(name.rfind('/') + 1)] = document["updateTime"];
            }
            // A missing token reads as an empty string, which ends the loop after the last page.
            token = page.value("nextPageToken", std::string());
        } while (!token.empty());
        return times;
    }

    // The ID token of the signed-in user `uid`, as the emulator reads one (the rules see that user).
    std::string tokenOf(const std::string& uid) const { return FirestoreEmulator::unsignedIDToken(uid, project); }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    // Mutable because the const backend() hands out a non-const pointer to it.
    mutable HTTPClient client;
};

} // namespace

TEST_F(FirestoreMetadataBackendTest, CreateEchoesTheStoredRecordAndNeverReplacesOne)
{
    const EncryptedSyncRecord host = sampleRecord(SyncRecordType::host, 65'536);
    auto created = run(backend().create(host, "alice", tokenOf("alice")));
    ASSERT_TRUE(created.ok()) << describe(created);
    EXPECT_EQ(*created, host);
    // Reads the document past the client, so the echoed record is not the only evidence that it
    // was stored, and under the lower-case id.
    EXPECT_EQ(emulator->getDocument(project, path("alice", host.id)).status, 200);

    EncryptedSyncRecord again = host;
    // Same id, other revision: the listing below can then tell which of the two records the
    // collection holds.
    again.revision = 2;
    auto second = run(backend().create(again, "alice", tokenOf("alice")));
    EXPECT_EQ(backendError(second), FirestoreMetadataBackendError::documentAlreadyExists());

    auto listed = run(backend().fetchSnapshot("alice", tokenOf("alice")));
    ASSERT_TRUE(listed.ok()) << describe(listed);
    ASSERT_EQ(listed->records.size(), 1u);
    // Still revision 1, so the refused create left the stored document as it was.
    EXPECT_EQ(listed->records[0].revision, 1u);
}

TEST_F(FirestoreMetadataBackendTest, UpsertReplacesOnlyTheDocumentAsItWasListed)
{
    EncryptedSyncRecord password = sampleRecord(SyncRecordType::password);
    ASSERT_TRUE(run(backend().create(password, "alice", tokenOf("alice"))).ok());
    auto listed = run(backend().fetchSnapshot("alice", tokenOf("alice")));
    ASSERT_TRUE(listed.ok()) << describe(listed);
    ASSERT_EQ(listed->updateTimeTexts.count(password.id), 1u);
    // Taken before the next write, because that write gives the document a new update time and
    // makes this one stale.
    const std::string listedTime = listed->updateTimeTexts.at(password.id);

    EncryptedSyncRecord revised = password;
    revised.revision = 2;
    revised.ciphertext = Bytes(20, 0x42);
    // The listed time is the precondition: the write replaces the document only while its update
    // time is still this one.
    auto stored = run(backend().upsert(revised, "alice", tokenOf("alice"), listedTime));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, revised);

    // Another computer's write came after the listing: neither the stale time nor no time replaces it.
    EncryptedSyncRecord late = revised;
    late.revision = 3;
    // The overtaking write is the revised upsert above. A stale time and a missing one fail
    // different preconditions, the update time and the absence of the document, yet both read as
    // documentAlreadyExists.
    EXPECT_EQ(backendError(run(backend().upsert(late, "alice", tokenOf("alice"), listedTime))),
              FirestoreMetadataBackendError::documentAlreadyExists());
    EXPECT_EQ(backendError(run(backend().upsert(late, "alice", tokenOf("alice"), std::nullopt))),
              FirestoreMetadataBackendError::documentAlreadyExists());

    // No time creates a record that is not there yet.
    const EncryptedSyncRecord fresh = sampleRecord(SyncRecordType::host);
    EXPECT_TRUE(run(backend().upsert(fresh, "alice", tokenOf("alice"), std::nullopt)).ok());

    auto after = run(backend().fetchSnapshot("alice", tokenOf("alice")));
    ASSERT_TRUE(after.ok());
    // The password and the fresh host; the refused writes added nothing.
    ASSERT_EQ(after->records.size(), 2u);
    const auto found = std::find_if(after->records.begin(), after->records.end(),
                                    [&](const auto& record) { return record.id == password.id; });
    ASSERT_NE(found, after->records.end());
    EXPECT_EQ(*found, revised);
    // A replacement moves the update time, so the next upsert needs the time of a new listing.
    EXPECT_NE(after->updateTimeTexts.at(password.id), listedTime);
}

TEST_F(FirestoreMetadataBackendTest, ListsWholeCollectionsPageByPageWithTheirTimes)
{
    // Forwards to the emulator and counts, which shows how many pages a listing asked for.
    auto proxy = TestSupport::forwardingServer(emulator->baseURL());
    // At 100 documents a page, 250 take pages of 100, 100 and 50. An empty collection still costs
    // the one request that finds it empty.
    const struct {
        const char* owner;
        std::size_t count;
        std::size_t requests;
    } cases[] = {
        {"alice", 250, 3},
        // Two full pages: the second names a third, which is empty.
        {"bob", 200, 3},
        {"carol", 0, 1},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.owner);
        std::vector<EncryptedSyncRecord> records;
        for (std::size_t index = 0; index < entry.count; ++index) {
            // Kinds turn over every 3 records and empty ciphertexts, which make tombstones, every
            // 7. The two cycles drift apart, so each kind gets tombstones: index 0 is a host, 7 a
            // group, 14 a password.
            const auto type = std::array{SyncRecordType::host, SyncRecordType::group, SyncRecordType::password}[index % 3];
            records.push_back(sampleRecord(type, index % 7 == 0 ? 0 : 64));
        }
        ASSERT_NO_FATAL_FAILURE(commit(entry.owner, records));
        // Firestore lists by document name, here the lower-case id. Sorting the expected records
        // alike lets the comparison below check the order across pages as well as the contents.
        std::sort(records.begin(), records.end(),
                  [](const auto& a, const auto& b) { return a.id.lowercaseString() < b.id.lowercaseString(); });

        // The proxy counts over all cases, so each case looks at the difference.
        const std::size_t before = proxy->requestCount();
        auto listed = run(backend(proxy->baseURL() + "/v1").fetchSnapshot(entry.owner, tokenOf(entry.owner)));
        ASSERT_TRUE(listed.ok()) << describe(listed);
        EXPECT_EQ(proxy->requestCount() - before, entry.requests);
        EXPECT_EQ(listed->records, records);

        // Read from the emulator directly, as a source of times that does not depend on the client
        // under test.
        const auto times = rawUpdateTimes(entry.owner);
        ASSERT_EQ(listed->updateTimeTexts.size(), entry.count);
        ASSERT_EQ(listed->updateTimes.size(), entry.count);
        for (const auto& record : records) {
            const std::string text = times.at(record.id.lowercaseString());
            // The text must match to the letter, since it is what a later upsert sends back as its
            // precondition; the parsed value is checked beside it.
            EXPECT_EQ(listed->updateTimeTexts.at(record.id), text);
            EXPECT_EQ(listed->updateTimes.at(record.id), FirestoreTimestamp::parse(text));
        }
    }
}

TEST_F(FirestoreMetadataBackendTest, TombstonesAndEveryKindRoundTrip)
{
    const EncryptedSyncRecord group = sampleRecord(SyncRecordType::group);
    // No ciphertext makes it a tombstone. Its revision 4 also shows that create takes a record
    // whose first stored revision is not 1.
    const EncryptedSyncRecord tombstone = sampleRecord(SyncRecordType::host, 0, 4);
    const EncryptedSyncRecord password = sampleRecord(SyncRecordType::password);
    for (const auto& record : {group, tombstone, password}) {
        auto created = run(backend().create(record, "alice", tokenOf("alice")));
        ASSERT_TRUE(created.ok()) << describe(created);
        EXPECT_EQ(*created, record);
    }
    auto all = run(backend().fetchAll("alice", tokenOf("alice")));
    ASSERT_TRUE(all.ok());
    // The password was stored too, but fetchAll leaves it out, while the tombstone stays in the
    // result.
    std::vector<EncryptedSyncRecord> expected = {group, tombstone};
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.id.lowercaseString() < b.id.lowercaseString(); });
    EXPECT_EQ(*all, expected);
}

TEST_F(FirestoreMetadataBackendTest, OneDocumentOutsideTheRulesFailsTheWholeListing)
{
    // Starts from acceptable fields and changes one, so each case breaks a single rule.
    const auto with = [](auto change) {
        RawRecordFields fields;
        change(fields);
        return fields;
    };
    // Each case has its own owner and so its own collection; a bad document left by one case
    // cannot fail the next one's listing.
    const struct {
        const char* owner;
        std::string documentID;
        RawRecordFields fields;
    } cases[] = {
        {"other-kind", UUID::random().lowercaseString(), with([](auto& f) { f.recordType = "sftpBookmark"; })},
        {"short-nonce", UUID::random().lowercaseString(), with([](auto& f) { f.nonce = "AAECAwQFBgcICQo="; })},
        {"not-a-uuid", "host-1", RawRecordFields{}},
        {"key-version", UUID::random().lowercaseString(), with([](auto& f) { f.keyVersion = "2"; })},
        {"live-without-ciphertext", UUID::random().lowercaseString(), with([](auto& f) { f.ciphertext = ""; })},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.owner);
        // A good record lies beside the bad document, so the error below shows that the listing is
        // given up as a whole, not returned without the bad one.
        ASSERT_NO_FATAL_FAILURE(commit(entry.owner, {sampleRecord(SyncRecordType::host)}));
        const auto written = emulator->writeDocument(project, "users/" + std::string(entry.owner) + "/vault/" + entry.documentID,
                                                     entry.fields.json());
        // Without this check, a document the emulator had turned away would leave a listing that
        // succeeds for the wrong reason to look like a client failure.
        ASSERT_EQ(written.status, 200) << written.body;
        auto listed = run(backend().fetchSnapshot(entry.owner, tokenOf(entry.owner)));
        EXPECT_EQ(backendError(listed), FirestoreMetadataBackendError::invalidResponse());
    }
}

TEST_F(FirestoreMetadataBackendTest, RulesRefuseAnotherUsersToken)
{
    // Both calls below name alice as the owner and differ from her own only in the token, so the
    // token alone decides the refusal.
    const std::string alice = tokenOf("alice");
    const std::string bob = tokenOf("bob");

    const EncryptedSyncRecord host = sampleRecord(SyncRecordType::host);
    // Her own write and listing come first and succeed, which rules out a wrong path or a broken
    // setup as the cause of the refusals.
    ASSERT_TRUE(run(backend().create(host, "alice", alice)).ok());
    auto own = run(backend().fetchSnapshot("alice", alice));
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->records, std::vector{host});

    EXPECT_EQ(backendError(run(backend().fetchSnapshot("alice", bob))), FirestoreMetadataBackendError::permissionDenied());
    // A new record with its own id, so the create cannot fail because the document is already
    // there.
    EXPECT_EQ(backendError(run(backend().create(sampleRecord(SyncRecordType::host), "alice", bob))),
              FirestoreMetadataBackendError::permissionDenied());
}

// Each account's cloud documents are its own, under the access rules the application ships (firestore.rules,
// which every Firestore emulator of the tests runs). Two accounts are signed in at the real Auth emulator and
// the first one's data is written through the application's own backends. Another account, a request
// without a token and one with an expired token can neither list, read, create, replace nor delete anything
// under the first account's users/<uid>/; afterwards the owner reads back everything it wrote and its next
// writes go through. An account writes only its six places, each only in the form the application writes:
// every record write and deletion moves its collection's change mark in the same commit, by exactly one, and
// carries the mark's new count; only the vault's mark may name the device whose first upload of the vault is
// unfinished, and only as a device identifier, and every commit keeps it. A batched commit passes the rules
// write by write.
// Test labels: cloud peer

#include <gtest/gtest.h>

#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBatchCommit.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreBookmarkBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreChangeMark.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreSnippetBackend.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/FirestoreEmulator.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;
using nlohmann::json;
using TestPeers::FirebaseAuthEmulator;
using TestPeers::FirestoreEmulator;
using TestPeers::FirestoreReply;
using TestSupport::RawRecordFields;
using TestSupport::run;
using TestSupport::sampleRecord;

namespace {

// One signed-in user: `uid` goes into the document paths and `idToken` authorises the requests.
// Both come from the same sign-in reply, and the tests deliberately combine one account's token
// with the other's paths.
struct Account {
    std::string uid;
    std::string idToken;
};

// One request as a client would send it, below the emulator's base URL.
struct Attempt {
    // Used just for failure messages, so a refused or accepted request can be recognised among the
    // many in the list.
    std::string name;
    std::string method;
    // Path plus query string, sent as it stands. Values placed in the query, such as an update
    // time, must therefore be percent-encoded by whoever builds the attempt.
    std::string target;
    std::string body;
};

// `size` counts the raw bytes before encoding, which is what the size cases are about; the Base64
// text is about a third longer. `bytesText(11)` stands for an 11-byte value, and zero gives an
// empty one.
std::string bytesText(std::size_t size)
{
    return Base64::encode(Bytes(size, 0x41));
}

// What the connection audit backend writes: six fields.
json auditFields(std::size_t ciphertextBytes = 48)
{
    // A default sample lends its nonce and authentication tag, so the size of the ciphertext is
    // the one thing a caller varies here.
    const RawRecordFields raw;
    // Firestore's REST form wraps each value in its type, carries bytes as Base64 and writes
    // 64-bit integers as text. That is why the versions are the string "1" and not a JSON number.
    return {{"recordType", {{"stringValue", "connectionAudit"}}},
            {"ciphertext", {{"bytesValue", bytesText(ciphertextBytes)}}},
            {"nonce", {{"bytesValue", raw.nonce}}},
            {"authenticationTag", {{"bytesValue", raw.authenticationTag}}},
            {"keyVersion", {{"integerValue", "1"}}},
            {"formatVersion", {{"integerValue", "1"}}}};
}

// What the vault envelope backend writes.
json envelopeFields(std::size_t payloadBytes = 512)
{
    // The default payload lies well inside the limit. Zero and 65'537 are the sizes the form test
    // uses to step just outside it on either side.
    return {{"documentType", {{"stringValue", "vaultKeyEnvelope"}}},
            {"schemaVersion", {{"integerValue", "1"}}},
            {"payload", {{"bytesValue", bytesText(payloadBytes)}}}};
}

// Turns the sample's JSON text into an object whose single fields can be replaced or erased, which
// is how the refused variants are made from an accepted one.
json recordFields(const RawRecordFields& raw)
{
    return json::parse(raw.json());
}

// Sets the record type and the ciphertext size and leaves the other fields at the sample's
// defaults. A case built with it differs from an accepted record in those two respects at most.
json recordFields(const std::string& type, std::size_t ciphertextBytes = 3)
{
    RawRecordFields raw;
    raw.recordType = type;
    raw.ciphertext = bytesText(ciphertextBytes);
    return recordFields(raw);
}

// Just 401 and 403 count as a refusal by the rules. A 404, a failed precondition or a malformed
// request has another status and must not pass for one, or a broken request in a test would look
// like a rule doing its work.
bool refused(const FirestoreReply& reply)
{
    return reply.status == 401 || reply.status == 403;
}

// Each test gets its project and its two accounts from `SetUp`, but no documents: a test calls
// `writeAsOwner` first when it needs A's data. The sample members are filled there too, so helpers
// such as `ownersDocuments` give meaningful paths only afterwards.
class FirestoreAccessRulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both calls are made for their effect, so whatever the first use of the shared emulators
        // has to do happens before the first test and not within it.
        TestSupport::ensureCoreApplication();
        TestSupport::FirebaseEmulators::shared();
    }

    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        // A fatal assertion inside a helper returns from that helper alone. The wrapper makes
        // `SetUp` stop as well; without it the next lines would go on with a null emulator or an
        // account that never signed in.
        ASSERT_NO_FATAL_FAILURE(TestSupport::FirebaseEmulators::useProject(emulator, project));
        TestSupport::FirebaseEmulators& emulators = TestSupport::FirebaseEmulators::shared();
        // The subject contains the project's name, so accounts made for different projects are
        // different Google identities. The prefixes "rules-a-" and "rules-b-" keep the two
        // accounts of one project apart.
        ASSERT_NO_FATAL_FAILURE(signIn(*emulators.auth, "rules-a-" + project, a));
        ASSERT_NO_FATAL_FAILURE(signIn(*emulators.auth, "rules-b-" + project, b));
        // If both sign-ins gave the same user, the "other" account would be the owner and the
        // refusals expected of it would mean nothing.
        ASSERT_NE(a.uid, b.uid);
    }

    // Returns nothing and fills `account` by reference, because GoogleTest's fatal assertions can
    // be used only in functions returning void. `account` stays unchanged unless the reply holds
    // both the user id and the token.
    static void signIn(FirebaseAuthEmulator& auth, const std::string& subject, Account& account)
    {
        const auto reply = auth.signInWithGoogle(FirebaseAuthEmulator::googleIDToken(subject, subject + "@example.com"));
        ASSERT_TRUE(reply && reply->contains("localId") && reply->contains("idToken")) << (reply ? reply->dump() : "");
        account = {(*reply)["localId"].get<std::string>(), (*reply)["idToken"].get<std::string>()};
    }

    // Points the application's backends at the emulator. It reads through `emulator`, so it must
    // not be called before `SetUp` has set that.
    QUrl apiRoot() const { return QUrl(QString::fromStdString(emulator->apiRoot())); }
    // The backends are built anew for every call and share the fixture's one HTTP client. They
    // hold no state between calls that a test could rely on; update times are passed along by the
    // tests themselves.
    FirestoreMetadataBackend metadata() const { return {project, &client, apiRoot()}; }
    FirestoreConnectionAuditBackend audit() const { return {project, &client, apiRoot()}; }
    FirestoreVaultBackend vault() const { return {project, &client, apiRoot()}; }
    FirestoreBookmarkBackend bookmarks() const { return {project, client, apiRoot()}; }
    FirestoreSnippetBackend snippets() const { return {project, client, apiRoot()}; }

    std::string documentTarget(const std::string& path) const { return FirestoreEmulator::documentTarget(project, path); }
    // The root of the database's documents, to which the tests append ":commit", ":batchGet" or
    // ":runQuery". `documentTarget` is for a path below it.
    std::string documentsTarget() const { return "/v1/projects/" + project + "/databases/(default)/documents"; }

    // A's data, written through the application's backends with A's own token.
    void writeAsOwner()
    {
        // The samples are kept in members, so that a test can later compare what the owner reads
        // back with exactly what was written.
        host = sampleRecord(SyncRecordType::host);
        password = sampleRecord(SyncRecordType::password);
        bookmark = sampleRecord(SyncRecordType::sftpBookmark);
        snippet = sampleRecord(SyncRecordType::commandSnippet);
        connectionLog = sampleRecord(SyncRecordType::connectionAudit);
        // The six stored fields of a connection log have no place for a modification time or a
        // device. The sample takes the codec's fixed values for both, so that it can equal the
        // record read back.
        connectionLog.modifiedAt = ConnectionAuditSyncCodec::fixedModifiedAt();
        connectionLog.modifiedByDeviceID = ConnectionAuditSyncCodec::fixedDeviceID();
        envelope = TestSupport::sampleVaultDocument(a.uid);
        // Host and password both go into the vault collection, so its mark has counted at least
        // two changes when this helper is done. A later test asserts that.
        ASSERT_TRUE(run(metadata().create(host, a.uid, a.idToken)).ok());
        ASSERT_TRUE(run(metadata().create(password, a.uid, a.idToken)).ok());
        // No update time is given because the document does not exist yet. Later writes to the
        // same bookmark or snippet pass the update time they read.
        ASSERT_TRUE(run(bookmarks().write(bookmark, std::nullopt, a.uid, a.idToken)).ok());
        ASSERT_TRUE(run(snippets().write(snippet, std::nullopt, a.uid, a.idToken)).ok());
        ASSERT_TRUE(run(audit().create(connectionLog, a.uid, a.idToken)).ok());
        ASSERT_TRUE(run(vault().upsertEnvelope(envelope, a.uid, a.idToken, std::nullopt)).ok());
        // The vault is still being filled: its mark says so too.
        const FirestoreBatchCommit marks{project, &client, apiRoot()};
        // Leaves the device identifier in the vault mark's `unfinishedFirstUpload`. The first test
        // needs it there to show that nobody else can finish the upload, and the test of
        // unfinished uploads starts by checking it.
        ASSERT_TRUE(run(marks.markFirstUpload(a.uid, "vault", a.idToken,
                                              {FirestoreBatchCommit::FirstUpload::Step::begin, device}))
                        .ok());
    }

    // The paths of A's documents below ".../documents/".
    std::vector<std::string> ownersDocuments() const
    {
        // The order matters at one place: the batched-commit test takes element 0 as a vault
        // record it can replace. The ids come from the samples, hence `writeAsOwner` has to run
        // first.
        const std::string root = "users/" + a.uid + "/";
        return {root + "vault/" + host.id.lowercaseString(),
                root + "vault/" + password.id.lowercaseString(),
                root + "sftpBookmarks/" + bookmark.id.lowercaseString(),
                root + "commandSnippets/" + snippet.id.lowercaseString(),
                root + "connectionLogs/" + connectionLog.id.lowercaseString(),
                root + "vaultKeys/current",
                root + "changeMarks/vault",
                root + "changeMarks/sftpBookmarks",
                root + "changeMarks/commandSnippets",
                root + "changeMarks/connectionLogs"};
    }

    // Every document of A as the emulator holds it, update time included, read with its administrator token.
    std::map<std::string, std::string> storedDocuments() const
    {
        std::map<std::string, std::string> stored;
        // Keeps the whole reply text per path, so a comparison of two such maps notices a change
        // in any field, in an update time or in a document's existence.
        for (const std::string& path : ownersDocuments()) stored[path] = emulator->getDocument(project, path).body;
        return stored;
    }

    // A query of one collection: `from` is its selector.
    static std::string query(const json& from)
    {
        // `json::array` is spelled out because Firestore expects a list under "from" even for one
        // selector. Plain braces around the single object could be taken for something else by the
        // JSON library.
        return json{{"structuredQuery", {{"from", json::array({from})}}}}.dump();
    }

    // Everything a caller could try on A's documents: list each collection, read, replay A's own document over
    // it, create a new one in each collection, delete, query, read and write in batches.
    std::vector<Attempt> attemptsOnOwner() const
    {
        std::vector<Attempt> attempts;
        const std::string root = "users/" + a.uid;
        for (const char* collection :
             {"vault", "sftpBookmarks", "commandSnippets", "connectionLogs", "vaultKeys", "changeMarks"}) {
            // Listing and querying are separate operations for the rules, so a rule that closes
            // one could leave the other open; each collection is tried both ways.
            attempts.push_back({std::string("list ") + collection, "GET", documentTarget(root + "/" + collection) + "?pageSize=100", {}});
            attempts.push_back({std::string("query ") + collection, "POST", documentTarget(root) + ":runQuery",
                                query({{"collectionId", collection}})});
            // What a round asks once the mark moved: the records past the count it had seen.
            json changes = json::parse(query({{"collectionId", collection}}));
            // The filter compares with the integer 0, written as text. Counts start at 1, as
            // `markedCommit` shows for a collection without a mark, so the filter spans every
            // counted record.
            changes["structuredQuery"]["where"] = {{"fieldFilter",
                                                    {{"field", {{"fieldPath", "change"}}},
                                                     {"op", "GREATER_THAN"},
                                                     {"value", {{"integerValue", "0"}}}}}};
            attempts.push_back({std::string("query changes of ") + collection, "POST", documentTarget(root) + ":runQuery",
                                changes.dump()});
        }
        // `allDescendants` makes this a collection group query from the database's root: it spans
        // the vault collections of all users. It must be refused even to B, who owns one of them,
        // because the query as a whole reaches beyond that account.
        attempts.push_back({"query every account's vault", "POST", documentsTarget() + ":runQuery",
                            query({{"collectionId", "vault"}, {"allDescendants", true}})});
        const std::map<std::string, json> newDocuments = {
            {root + "/vault/" + UUID::random().lowercaseString(), recordFields("host")},
            {root + "/sftpBookmarks/" + UUID::random().lowercaseString(), recordFields("sftpBookmark")},
            {root + "/commandSnippets/" + UUID::random().lowercaseString(), recordFields("commandSnippet")},
            {root + "/connectionLogs/" + UUID::random().lowercaseString(), auditFields()},
        };
        for (const auto& [path, fields] : newDocuments) {
            // A PATCH writes a document whether or not it exists. The precondition `exists=false`
            // turns it into a creation, which the rules judge separately from an update.
            attempts.push_back({"create " + path, "PATCH", documentTarget(path) + "?currentDocument.exists=false",
                                json{{"fields", fields}}.dump()});
        }
        for (const std::string& path : ownersDocuments()) {
            // Read with the emulator's own access while the list is built, so the attempts carry
            // A's real fields and update time. A caller who somehow knew both would send just
            // this.
            const json stored = json::parse(emulator->getDocument(project, path).body);
            const std::string replay = json{{"fields", stored["fields"]}}.dump();
            const std::string updateTime = stored["updateTime"].get<std::string>();
            const std::string name = FirestoreEmulator::documentName(project, path);
            attempts.push_back({"read " + path, "GET", documentTarget(path), {}});
            attempts.push_back({"replace " + path, "PATCH", documentTarget(path), replay});
            // The update time is the current one, so the precondition holds and cannot be the
            // reason for a failure. It contains colons, hence the percent-encoding for the query
            // string.
            attempts.push_back({"replace as listed " + path, "PATCH",
                                documentTarget(path) + "?currentDocument.updateTime="
                                    + QUrl::toPercentEncoding(QString::fromStdString(updateTime)).toStdString(),
                                replay});
            attempts.push_back({"delete " + path, "DELETE", documentTarget(path), {}});
            // Batched requests name documents in the body by their full resource name, not by the
            // URL target. The same `name` therefore serves the read, the deletion and the
            // replacement below.
            attempts.push_back({"batch read " + path, "POST", documentsTarget() + ":batchGet",
                                json{{"documents", json::array({name})}}.dump()});
            // The same deletion and replacement as above, but through the commit endpoint, where
            // the document is named in the body and the URL shows nothing of whose it is.
            const json deletion = {{"delete", name}};
            const json replacement = {{"update", {{"name", name}, {"fields", stored["fields"]}}}};
            attempts.push_back({"commit a deletion of " + path, "POST", documentsTarget() + ":commit",
                                json{{"writes", json::array({deletion})}}.dump()});
            attempts.push_back({"commit a replacement of " + path, "POST", documentsTarget() + ":commit",
                                json{{"writes", json::array({replacement})}}.dump()});
        }
        return attempts;
    }

    // The collection of a record's path "users/<owner>/<collection>/<id>" that carries a change mark; none for
    // any other path.
    static std::optional<std::string> markedCollection(const std::string& path)
    {
        const auto pieces = QString::fromStdString(path).split('/');
        // A record's path has exactly four pieces: "users/u1/vault/x" passes, while "users/u1" has
        // two and "users/u1/vault/x/parts/y" has six. "users/u1/vaultKeys/current" has four too,
        // but its collection is not in the list below, so it yields none.
        if (pieces.size() != 4 || pieces[0] != "users") return std::nullopt;
        const std::string collection = pieces[2].toStdString();
        // "notes" is none of an account's places. It is listed so that the case for an unknown
        // collection is sent as a full commit with a mark, just as a real record would be.
        for (const char* marked : {"vault", "sftpBookmarks", "commandSnippets", "connectionLogs", "notes"}) {
            if (collection == marked) return collection;
        }
        return std::nullopt;
    }

    // A commit as the application makes one, sent with `token`: the writes of one collection of `owner`, each
    // record with the mark's next count, and the mark moved on by one from where the emulator holds it (a
    // deletion more when `deletes`), over its update time. `skip` moves the count on by more than one.
    FirestoreReply markedCommit(const std::string& owner, const std::string& collection, json writes, bool deletes,
                                const std::string& token, std::int64_t skip = 0) const
    {
        const std::string markPath = "users/" + owner + "/changeMarks/" + collection;
        // Read without `token`, so the commit can be built correctly for a caller whose own read
        // would be refused. A refusal then comes from the commit itself.
        const FirestoreReply current = emulator->getDocument(project, markPath);
        std::int64_t changes = 0;
        std::int64_t deletions = 0;
        // Holds for a collection without a mark: the commit must create it, and the count begins
        // at 1 because both counters start from zero.
        json precondition = {{"exists", false}};
        if (current.status == 200) {
            const json mark = json::parse(current.body);
            // The counters arrive as text, like every integer in Firestore's JSON, so they are
            // parsed here and written back with `std::to_string`.
            changes = std::stoll(mark["fields"]["changes"]["integerValue"].get<std::string>());
            deletions = std::stoll(mark["fields"]["deletions"]["integerValue"].get<std::string>());
            // Ties the commit to the mark just read. If another commit moved the mark in between,
            // this one fails instead of writing the same count a second time.
            precondition = {{"updateTime", mark["updateTime"]}};
        }
        // With 4 changes on the mark the next count is 5; with `skip` 1 it is 6. Record and mark
        // get the same number, so a refusal of a skipping commit is due to the jump and not to a
        // mismatch between them.
        const std::string next = std::to_string(changes + 1 + skip);
        for (json& write : writes) {
            // A deletion has no fields to carry a count, so it is left alone. In an update any
            // `change` the caller put in is overwritten. `writes` is the function's own copy, so
            // the caller's JSON stays as it was.
            if (write.contains("update")) write["update"]["fields"]["change"] = {{"integerValue", next}};
        }
        // The write has no field mask and so replaces the whole mark: an `unfinishedFirstUpload`
        // on the vault's mark is gone after a successful commit through this helper. Tests that
        // need it kept go through the application's backends. A deletion adds one to `deletions`,
        // however many documents the commit deletes.
        const json markFields = {{"changes", {{"integerValue", next}}},
                                 {"deletions", {{"integerValue", std::to_string(deletions + (deletes ? 1 : 0))}}}};
        writes.push_back({{"update", {{"name", FirestoreEmulator::documentName(project, markPath)}, {"fields", markFields}}},
                          {"currentDocument", precondition}});
        return emulator->request("POST", documentsTarget() + ":commit", json{{"writes", writes}}.dump(), token);
    }

    // One document written as the application writes it: a record in a commit with its mark, anything else alone.
    FirestoreReply write(const std::string& path, const json& fields) const
    {
        const json update = {{"update", {{"name", FirestoreEmulator::documentName(project, path)}, {"fields", fields}}}};
        if (const auto collection = markedCollection(path)) {
            // Cuts the owner out of the path: "users/" is 6 characters long, so for
            // "users/abc/vault/x" the next slash is at 9 and the piece is 9 - 6 = 3 characters,
            // "abc". The token is A's whoever the owner is.
            return markedCommit(path.substr(6, path.find('/', 6) - 6), *collection, json::array({update}), false, a.idToken);
        }
        return emulator->request("PATCH", documentTarget(path), json{{"fields", fields}}.dump(), a.idToken);
    }

    // Null until `SetUp` has run. The fixture uses the emulator but does not delete it.
    FirestoreEmulator* emulator = nullptr;
    std::string project;
    // Mutable because the const accessors above hand out a non-const address or reference to it
    // when they build a backend.
    mutable HTTPClient client;
    Account a;
    Account b;
    EncryptedSyncRecord host;
    EncryptedSyncRecord password;
    EncryptedSyncRecord bookmark;
    EncryptedSyncRecord snippet;
    EncryptedSyncRecord connectionLog;
    LocalVaultEnvelopeDocument envelope;
    // Lower case, since the rules refuse an upper-case device identifier on the mark. GoogleTest
    // makes a new fixture object per test, so each test has its own device.
    std::string device = UUID::random().lowercaseString();
};

} // namespace

TEST_F(FirestoreAccessRulesTest, NoOtherCallerCanListReadCreateReplaceOrDeleteAnAccountsDocuments)
{
    ASSERT_NO_FATAL_FAILURE(writeAsOwner());
    // Taken before any attempt and compared after all callers are through, so a write that slipped
    // past a wrong status would still be noticed.
    const std::map<std::string, std::string> before = storedDocuments();
    // Built once for all callers. The update times in it stay valid throughout, because an attempt
    // that is refused leaves its document as it was.
    const std::vector<Attempt> attempts = attemptsOnOwner();

    // The expired token carries A's own uid, so nothing but its age stands between that caller and
    // the documents. An empty token stands for a request without one.
    const struct {
        const char* name;
        std::string token;
    } callers[] = {
        {"another account", b.idToken},
        {"no token", {}},
        {"the owner's expired token", FirestoreEmulator::expiredIDToken(a.uid, project)},
    };
    for (const auto& caller : callers) {
        SCOPED_TRACE(caller.name);
        for (const Attempt& attempt : attempts) {
            const FirestoreReply reply = emulator->request(attempt.method, attempt.target, attempt.body, caller.token);
            EXPECT_TRUE(refused(reply)) << attempt.name << ": " << reply.status << " " << reply.body.substr(0, 300);
        }
        // Through the application's own clients, aimed at A's documents.
        EXPECT_FALSE(run(metadata().fetchSnapshot(a.uid, caller.token)).ok());
        // The application's clients report a refusal as a failed result, not as an absent
        // envelope, which would be an ok result without a value.
        EXPECT_FALSE(run(vault().fetchEnvelope(a.uid, caller.token)).ok());
        EXPECT_FALSE(run(audit().deleteRecord(connectionLog.id, a.uid, caller.token)).ok());
        const FirestoreBatchCommit marks{project, &client, apiRoot()};
        // `device` is the very one named on the mark, so the step would be right for the owner.
        // What makes it fail is the caller's token.
        EXPECT_FALSE(run(marks.markFirstUpload(a.uid, "vault", caller.token,
                                               {FirestoreBatchCommit::FirstUpload::Step::finish, device}))
                         .ok())
            << "nobody else finishes the owner's first upload";
    }
    // B's own place stays empty: nothing of A's was copied there.
    EXPECT_FALSE(json::parse(emulator->request("GET", documentTarget("users/" + b.uid + "/vault")).body).contains("documents"));

    // Nothing of A's moved, not even an update time; A reads back all it wrote and writes on.
    EXPECT_EQ(storedDocuments(), before);
    auto records = run(metadata().fetchSnapshot(a.uid, a.idToken));
    ASSERT_TRUE(records.ok());
    EXPECT_EQ(records->records.size(), 2u);
    // The expected order follows the lower-case ids, by which the documents are named. The ids are
    // random, so either record can come first and the expectation is built for both outcomes.
    EXPECT_EQ(records->records, (host.id.lowercaseString() < password.id.lowercaseString()
                                     ? std::vector{host, password}
                                     : std::vector{password, host}));
    auto listedBookmarks = run(bookmarks().fetch(a.uid, a.idToken));
    ASSERT_TRUE(listedBookmarks.ok());
    ASSERT_EQ(listedBookmarks->size(), 1u);
    EXPECT_EQ((*listedBookmarks)[0].record, bookmark);
    auto listedSnippets = run(snippets().fetch(a.uid, a.idToken));
    ASSERT_TRUE(listedSnippets.ok());
    ASSERT_EQ(listedSnippets->size(), 1u);
    EXPECT_EQ((*listedSnippets)[0].record, snippet);
    auto logs = run(audit().fetchSnapshot(a.uid, a.idToken));
    ASSERT_TRUE(logs.ok());
    EXPECT_EQ(logs->records, std::vector{connectionLog});
    auto fetched = run(vault().fetchEnvelope(a.uid, a.idToken));
    ASSERT_TRUE(fetched.ok() && fetched->has_value());
    EXPECT_EQ((*fetched)->document, envelope);

    // The next write of a record needs both a higher revision and the update time of the document
    // it replaces. Here that time comes from the snapshot just read, looked up by the record's id.
    EncryptedSyncRecord edited = host;
    edited.revision = 2;
    EXPECT_TRUE(run(metadata().upsert(edited, a.uid, a.idToken, records->updateTimeTexts.at(host.id))).ok());
    EncryptedSyncRecord removed = bookmark;
    removed.revision = 2;
    // An emptied ciphertext and `deleted` belong together: the rules refuse a deleted record that
    // still has a ciphertext, and an empty ciphertext on one that is not deleted.
    removed.ciphertext.clear();
    removed.deleted = true;
    EXPECT_TRUE(run(bookmarks().write(removed, (*listedBookmarks)[0].updateTime, a.uid, a.idToken)).ok());
    EncryptedSyncRecord renamed = snippet;
    renamed.revision = 2;
    EXPECT_TRUE(run(snippets().write(renamed, (*listedSnippets)[0].updateTime, a.uid, a.idToken)).ok());
    EXPECT_TRUE(run(audit().deleteRecord(connectionLog.id, a.uid, a.idToken)).ok());
    LocalVaultEnvelopeDocument confirmed = envelope;
    // Changes the envelope's content, so this is a real replacement over the update time just
    // fetched and not a repeat of the first upload.
    confirmed.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714567000000);
    EXPECT_TRUE(run(vault().upsertEnvelope(confirmed, a.uid, a.idToken, (*fetched)->updateTime)).ok());
}

TEST_F(FirestoreAccessRulesTest, AnAccountWritesOnlyItsSixPlacesInTheFormTheApplicationWrites)
{
    const std::string root = "users/" + a.uid;
    // Every call gives a new random id, so the record cases do not meet each other's documents.
    // The envelope cases share `vaultKeys/current`, and there the accepted envelope of the largest
    // size is what the refused ones must leave in place.
    const auto record = [&](const std::string& collection) {
        return root + "/" + collection + "/" + UUID::random().lowercaseString();
    };
    // Takes the fields by value and returns the altered copy, so `host` can be reused for the next
    // case. A null `value` removes the key, which is how "a field less" is made.
    const auto changed = [](json fields, const std::string& key, json value) {
        if (value.is_null()) {
            fields.erase(key);
        } else {
            fields[key] = std::move(value);
        }
        return fields;
    };
    const json host = recordFields("host");
    RawRecordFields tombstone;
    tombstone.ciphertext.clear();
    tombstone.deleted = true;

    // Limits are tested in pairs on both sides: a password of 65'536 bytes passes and one of
    // 65'537 is refused, a bookmark of 131'072 passes and one of 131'073 is refused. The other
    // refused cases depart from an accepted document in one respect, so each points to one
    // condition of the rules.
    const struct {
        const char* name;
        std::string path;
        json fields;
        bool allowed;
    } cases[] = {
        {"a host", record("vault"), host, true},
        {"a group", record("vault"), recordFields("group"), true},
        {"a password of the largest size", record("vault"), recordFields("password", 65'536), true},
        {"a tombstone", record("vault"), recordFields(tombstone), true},
        {"a bookmark of the largest size", record("sftpBookmarks"), recordFields("sftpBookmark", 131'072), true},
        {"a snippet", record("commandSnippets"), recordFields("commandSnippet"), true},
        {"a connection log of the largest size", record("connectionLogs"), auditFields(65'536), true},
        {"the vault envelope of the largest size", root + "/vaultKeys/current", envelopeFields(65'536), true},

        {"a password one byte too large", record("vault"), recordFields("password", 65'537), false},
        {"a bookmark one byte too large", record("sftpBookmarks"), recordFields("sftpBookmark", 131'073), false},
        {"a connection log one byte too large", record("connectionLogs"), auditFields(65'537), false},
        {"a bookmark in the vault", record("vault"), recordFields("sftpBookmark"), false},
        {"a host among the snippets", record("commandSnippets"), host, false},
        {"a snippet among the bookmarks", record("sftpBookmarks"), recordFields("commandSnippet"), false},
        {"a record among the connection logs", record("connectionLogs"), recordFields("connectionAudit"), false},
        {"an 11-byte nonce", record("vault"), changed(host, "nonce", {{"bytesValue", bytesText(11)}}), false},
        {"a 15-byte tag", record("vault"), changed(host, "authenticationTag", {{"bytesValue", bytesText(15)}}), false},
        {"key version 2", record("vault"), changed(host, "keyVersion", {{"integerValue", "2"}}), false},
        {"format version 2", record("vault"), changed(host, "formatVersion", {{"integerValue", "2"}}), false},
        {"revision 0", record("vault"), changed(host, "revision", {{"integerValue", "0"}}), false},
        {"a revision as text", record("vault"), changed(host, "revision", {{"stringValue", "1"}}), false},
        {"deleted with a ciphertext", record("vault"), changed(host, "deleted", {{"booleanValue", true}}), false},
        {"an empty ciphertext not deleted", record("vault"), changed(host, "ciphertext", {{"bytesValue", ""}}), false},
        {"an upper-case writer", record("vault"),
         changed(host, "modifiedByDeviceID", {{"stringValue", "0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F"}}), false},
        {"a field more", record("vault"), changed(host, "note", {{"stringValue", "x"}}), false},
        {"a field less", record("vault"), changed(host, "modifiedAt", nullptr), false},
        {"an empty connection log", record("connectionLogs"), changed(auditFields(), "ciphertext", {{"bytesValue", ""}}), false},
        {"an envelope of another type", root + "/vaultKeys/current",
         changed(envelopeFields(), "documentType", {{"stringValue", "host"}}), false},
        {"an envelope of schema 2", root + "/vaultKeys/current",
         changed(envelopeFields(), "schemaVersion", {{"integerValue", "2"}}), false},
        {"an empty envelope", root + "/vaultKeys/current", envelopeFields(0), false},
        {"an envelope one byte too large", root + "/vaultKeys/current", envelopeFields(65'537), false},

        {"an upper-case document id", root + "/vault/" + UUID::random().uuidString(), host, false},
        {"a document id that is no UUID", root + "/vault/current", host, false},
        {"another envelope", root + "/vaultKeys/previous", envelopeFields(), false},
        {"another collection", record("notes"), host, false},
        {"below a record", record("vault") + "/parts/" + UUID::random().lowercaseString(), host, false},
        {"the account's own document", root, host, false},
        {"a collection outside users", "vault/" + UUID::random().lowercaseString(), host, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // For a document that does not exist this is the emulator's error text. Comparing the
        // texts afterwards therefore covers both a document that must stay absent and one that
        // must stay unchanged.
        const std::string before = emulator->getDocument(project, item.path).body;
        const FirestoreReply reply = write(item.path, item.fields);
        if (item.allowed) {
            EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
        } else {
            EXPECT_TRUE(refused(reply)) << reply.status << " " << reply.body.substr(0, 300);
            EXPECT_EQ(emulator->getDocument(project, item.path).body, before);
        }
    }

    // Only connection logs are deleted, in a commit that counts the deletion on their mark; everything else
    // leaves a tombstone, and the envelope and the marks stay.
    ASSERT_TRUE(emulator->clear(project));
    // The samples are assigned again here, so the paths in the loop below belong to this second
    // set of documents.
    ASSERT_NO_FATAL_FAILURE(writeAsOwner());
    for (const std::string& path : ownersDocuments()) {
        SCOPED_TRACE(path);
        const bool isLog = path.find("/connectionLogs/") != std::string::npos;
        const json deletion = {{"delete", FirestoreEmulator::documentName(project, path)}};
        const auto collection = markedCollection(path);
        // Records are deleted in a commit whose mark moves correctly and counts the deletion. A
        // refused vault, bookmark or snippet deletion is thus refused for being a deletion, not
        // for a missing mark. The envelope and the marks have no mark of their own and get a plain
        // DELETE.
        const FirestoreReply reply = collection ? markedCommit(a.uid, *collection, json::array({deletion}), true, a.idToken)
                                                : emulator->request("DELETE", documentTarget(path), {}, a.idToken);
        EXPECT_TRUE(isLog ? reply.status == 200 : refused(reply)) << reply.status;
        // Checks the effect and not just the status: the log is gone, while the other nine
        // documents are still there.
        EXPECT_EQ(emulator->getDocument(project, path).status, isLog ? 404 : 200);
    }
}

TEST_F(FirestoreAccessRulesTest, EveryRecordWriteMovesItsCollectionsMarkByOneInTheSameCommit)
{
    ASSERT_NO_FATAL_FAILURE(writeAsOwner());
    const std::string vault = "users/" + a.uid + "/vault/";
    // Carries neither a count nor a precondition; both are left to the caller, because the steps
    // below differ in exactly these parts.
    const auto update = [&](const UUID& id, json fields) {
        return json{{"update", {{"name", FirestoreEmulator::documentName(project, vault + id.lowercaseString())},
                                {"fields", std::move(fields)}}}};
    };
    const std::string markPath = "users/" + a.uid + "/changeMarks/vault";
    const std::string markName = FirestoreEmulator::documentName(project, markPath);
    // Reads the mark afresh on every call. A copy kept across a successful commit would hold an
    // outdated update time and count.
    const auto mark = [&] { return json::parse(emulator->getDocument(project, markPath).body); };
    const auto count = [&] { return std::stoll(mark()["fields"]["changes"]["integerValue"].get<std::string>()); };
    const auto commit = [&](const json& writes) {
        return emulator->request("POST", documentsTarget() + ":commit", json{{"writes", writes}}.dump(), a.idToken);
    };
    const std::int64_t before = count();
    // Host and password were two commits on the vault, so a smaller number means that the backends
    // did not count their writes.
    ASSERT_GE(before, 2);

    // A record alone, or with a count its commit does not give the mark, is refused; so is a mark that skips.
    const UUID id = UUID::random();
    json counted = recordFields("host");
    // The count is the right next one, yet the commit holds no write of the mark, so the record
    // claims a number the mark never reaches.
    counted["change"] = {{"integerValue", std::to_string(before + 1)}};
    EXPECT_TRUE(refused(commit(json::array({update(id, counted)}))));
    EXPECT_TRUE(refused(emulator->request("PATCH", documentTarget(vault + id.lowercaseString()),
                                          json{{"fields", recordFields("host")}}.dump(), a.idToken)));
    // With `skip` 1 both the record and the mark say `before + 2`. They agree with each other, so
    // what is tested is the step of two.
    EXPECT_TRUE(refused(markedCommit(a.uid, "vault", json::array({update(id, recordFields("host"))}), false, a.idToken, 1)));
    json stale = counted;
    // The reverse mismatch: the mark moves properly to `before + 1`, but the record still carries
    // the old count. A reader asking for changes past `before` would miss such a record.
    stale["change"] = {{"integerValue", std::to_string(before)}};
    // Copies the stored mark with all its fields and raises just the count. None of the refused
    // commits touches the mark, so the same `moved` is still current when it is finally accepted
    // further down.
    json moved = {{"update", {{"name", markName}, {"fields", mark()["fields"]}}},
                  {"currentDocument", {{"updateTime", mark()["updateTime"]}}}};
    moved["update"]["fields"]["changes"] = {{"integerValue", std::to_string(before + 1)}};
    EXPECT_TRUE(refused(commit(json::array({update(id, stale), moved}))));
    json extra = moved;
    // A field the rules do not know makes the mark invalid, although its count and the record's
    // are both right.
    extra["update"]["fields"]["note"] = {{"stringValue", "x"}};
    EXPECT_TRUE(refused(commit(json::array({update(id, counted), extra}))));
    EXPECT_EQ(emulator->getDocument(project, vault + id.lowercaseString()).status, 404);
    EXPECT_EQ(count(), before);

    // A mark over an update time it no longer has is a refused precondition, whatever else the commit holds.
    json outdated = moved;
    outdated["currentDocument"] = {{"updateTime", "2020-01-01T00:00:00.000001Z"}};
    const FirestoreReply overtaken = commit(json::array({update(id, counted), outdated}));
    // The status must be neither success nor 401 or 403, so that a mark overtaken by another
    // commit can be told from a write the rules forbid.
    EXPECT_FALSE(overtaken.status == 200 || refused(overtaken)) << overtaken.status;

    // The record with the mark's new count goes through. A mark of another name, or one deleted, is refused;
    // a mark moved alone (no rule can see a commit's other writes) only makes readers look for nothing.
    EXPECT_EQ(commit(json::array({update(id, counted), moved})).status, 200);
    EXPECT_EQ(count(), before + 1);
    // Built anew from the mark as it now stands: the commit before gave it a new update time, so
    // the precondition in `moved` no longer holds.
    json alone = {{"update", {{"name", markName}, {"fields", mark()["fields"]}}},
                  {"currentDocument", {{"updateTime", mark()["updateTime"]}}}};
    alone["update"]["fields"]["changes"] = {{"integerValue", std::to_string(before + 2)}};
    EXPECT_EQ(commit(json::array({alone})).status, 200);
    // One change and no deletion is what a first mark looks like, so the fields are in order and
    // the name "notes" is what gets it refused.
    const json other = {{"update", {{"name", FirestoreEmulator::documentName(project, "users/" + a.uid + "/changeMarks/notes")},
                                    {"fields", {{"changes", {{"integerValue", "1"}}}, {"deletions", {{"integerValue", "0"}}}}}}}};
    EXPECT_TRUE(refused(commit(json::array({other}))));
    EXPECT_TRUE(refused(emulator->request("DELETE", documentTarget(markPath), {}, a.idToken)));
    // Two commits got through: the record with its mark and the mark alone. The refused ones in
    // between left no trace in the count.
    EXPECT_EQ(count(), before + 2);
}

// Each record collection's rule asks both things of every write: a record in its collection's form with its
// count but without the mark's move is refused, and so is a record of another form or id in a commit that
// moves the mark right; only both together pass.
TEST_F(FirestoreAccessRulesTest, EachCollectionTakesARecordOnlyInItsFormAndWithItsMarkMoved)
{
    ASSERT_NO_FATAL_FAILURE(writeAsOwner());
    // One valid record per marked collection. The steps below start from these same fields each
    // time and spoil one thing at a time.
    const struct {
        const char* collection;
        json fields;
    } collections[] = {
        {"vault", recordFields("password")},
        {"sftpBookmarks", recordFields("sftpBookmark")},
        {"commandSnippets", recordFields("commandSnippet")},
        {"connectionLogs", auditFields()},
    };
    for (const auto& item : collections) {
        SCOPED_TRACE(item.collection);
        const std::string markPath = "users/" + a.uid + "/changeMarks/" + item.collection;
        const auto count = [&] {
            const json mark = json::parse(emulator->getDocument(project, markPath).body);
            return std::stoll(mark["fields"]["changes"]["integerValue"].get<std::string>());
        };
        const std::int64_t before = count();
        // The precondition demands that the document is new. As the refused commits create
        // nothing, it still holds for the last one, which uses the same path.
        const auto update = [&](const std::string& path, json fields) {
            return json{{"update", {{"name", FirestoreEmulator::documentName(project, path)}, {"fields", std::move(fields)}}},
                        {"currentDocument", {{"exists", false}}}};
        };
        const std::string path = "users/" + a.uid + "/" + item.collection + "/" + UUID::random().lowercaseString();

        json counted = item.fields;
        // The proper next number, so the missing write of the mark is all that is wrong with the
        // commit.
        counted["change"] = {{"integerValue", std::to_string(before + 1)}};
        const FirestoreReply unmarked = emulator->request(
            "POST", documentsTarget() + ":commit", json{{"writes", json::array({update(path, counted)})}}.dump(), a.idToken);
        EXPECT_TRUE(refused(unmarked)) << "without the mark: " << unmarked.status;

        json misshapen = item.fields;
        // `markedCommit` adds the count and moves the mark correctly, which leaves the surplus
        // field as the sole reason for the refusal.
        misshapen["note"] = {{"stringValue", "x"}};
        const FirestoreReply wrongForm = markedCommit(a.uid, item.collection, json::array({update(path, misshapen)}), false, a.idToken);
        EXPECT_TRUE(refused(wrongForm)) << "another form: " << wrongForm.status;
        // `uuidString` gives the upper-case text of an id and `lowercaseString` the lower-case
        // one, by which the application names its documents.
        const std::string upperCase = "users/" + a.uid + "/" + item.collection + "/" + UUID::random().uuidString();
        const FirestoreReply wrongID = markedCommit(a.uid, item.collection, json::array({update(upperCase, item.fields)}), false, a.idToken);
        EXPECT_TRUE(refused(wrongID)) << "an upper-case id: " << wrongID.status;
        EXPECT_EQ(emulator->getDocument(project, path).status, 404);
        EXPECT_EQ(count(), before);

        // The same path and fields as in the refused attempts, now complete. Its success shows
        // that those were refused for what was altered and not for something in the base record.
        const FirestoreReply both = markedCommit(a.uid, item.collection, json::array({update(path, item.fields)}), false, a.idToken);
        EXPECT_EQ(both.status, 200) << both.body.substr(0, 300);
        EXPECT_EQ(emulator->getDocument(project, path).status, 200);
        EXPECT_EQ(count(), before + 1);
    }
}

TEST_F(FirestoreAccessRulesTest, OnlyTheVaultsMarkNamesAnUnfinishedFirstUploadAndEveryCommitKeepsIt)
{
    ASSERT_NO_FATAL_FAILURE(writeAsOwner());
    // Returns the whole document, with its name and update time, because the commits below need
    // both and the comparison after a refusal should cover them.
    const auto markOf = [&](const std::string& collection) {
        return json::parse(emulator->getDocument(project, "users/" + a.uid + "/changeMarks/" + collection).body);
    };
    ASSERT_EQ(markOf("vault")["fields"]["unfinishedFirstUpload"]["stringValue"], device);

    // The mark alone, moved on by one, with the field as each case writes it.
    const auto moved = [&](const std::string& collection, const json& field) {
        const json mark = markOf(collection);
        json fields = mark["fields"];
        // Removed first and put back only when the case gives a value, so a null `field` sends a
        // mark without it. Otherwise the device left by an earlier step would slip into the case.
        fields.erase("unfinishedFirstUpload");
        // A stored "4" becomes "5". The step has to be right, or every case would be refused for
        // its count and say nothing about the field.
        fields["changes"] = {{"integerValue", std::to_string(std::stoll(fields["changes"]["integerValue"].get<std::string>()) + 1)}};
        if (!field.is_null()) fields["unfinishedFirstUpload"] = field;
        const json write = {{"update", {{"name", mark["name"]}, {"fields", fields}}},
                            {"currentDocument", {{"updateTime", mark["updateTime"]}}}};
        return emulator->request("POST", documentsTarget() + ":commit", json{{"writes", json::array({write})}}.dump(),
                                 a.idToken);
    };
    const std::string other = UUID::random().lowercaseString();
    // The order counts: the first case puts another device on the vault's mark and the second
    // takes it off, so the refused vault cases start from a mark without the field.
    const struct {
        const char* name;
        const char* collection;
        json field;
        bool allowed;
    } cases[] = {
        {"another device on the vault", "vault", {{"stringValue", other}}, true},
        {"none on the vault", "vault", nullptr, true},
        {"an upper-case device", "vault", {{"stringValue", UUID::random().uuidString()}}, false},
        {"no device", "vault", {{"stringValue", "unfinished"}}, false},
        {"a number", "vault", {{"integerValue", "1"}}, false},
        {"a device on the bookmarks", "sftpBookmarks", {{"stringValue", other}}, false},
        {"a device on the connection logs", "connectionLogs", {{"stringValue", other}}, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const json before = markOf(item.collection);
        const FirestoreReply reply = moved(item.collection, item.field);
        if (item.allowed) {
            EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
        } else {
            EXPECT_TRUE(refused(reply)) << reply.status;
            // Compares fields and update time alike, so a refused commit has to leave the mark
            // entirely as it was.
            EXPECT_EQ(markOf(item.collection), before);
        }
    }

    // Through the application's client: begun, kept by the records' commits, finished only by its own device.
    const FirestoreBatchCommit marks{project, &client, apiRoot()};
    using Step = FirestoreBatchCommit::FirstUpload::Step;
    // Begins again because the cases above left the vault's mark without a device.
    auto begun = run(marks.markFirstUpload(a.uid, "vault", a.idToken, {Step::begin, device}));
    ASSERT_TRUE(begun.ok() && begun->has_value());
    EXPECT_EQ((*begun)->unfinishedFirstUpload, device);
    // An ordinary record write rewrites the vault's mark for its count. The device must still be
    // on it afterwards, or the first record uploaded would end the mark of the unfinished upload.
    ASSERT_TRUE(run(metadata().create(sampleRecord(SyncRecordType::host), a.uid, a.idToken)).ok());
    EXPECT_EQ(markOf("vault")["fields"]["unfinishedFirstUpload"]["stringValue"], device);
    // Finishing for another device is no error: the result is ok and returns the mark as it
    // stands, with the first device still on it. Callers have to look at the field and not just at
    // the status.
    auto notMine = run(marks.markFirstUpload(a.uid, "vault", a.idToken, {Step::finish, other}));
    ASSERT_TRUE(notMine.ok() && notMine->has_value());
    EXPECT_EQ((*notMine)->unfinishedFirstUpload, device) << "another device's upload is not finished by this one";
    auto finished = run(marks.markFirstUpload(a.uid, "vault", a.idToken, {Step::finish, device}));
    ASSERT_TRUE(finished.ok() && finished->has_value());
    EXPECT_FALSE((*finished)->unfinishedFirstUpload.has_value());
    EXPECT_FALSE(markOf("vault")["fields"].contains("unfinishedFirstUpload"));

    // Another device clears an abandoned one, but only over the very mark it judged: a commit since keeps it.
    auto again = run(marks.markFirstUpload(a.uid, "vault", a.idToken, {Step::begin, device}));
    ASSERT_TRUE(again.ok() && again->has_value());
    // Keeps the update time at which the upload was judged abandoned. The record created next
    // moves the mark, and with it this time goes out of date.
    const std::string judged = (*again)->updateTime;
    ASSERT_TRUE(run(metadata().create(sampleRecord(SyncRecordType::host), a.uid, a.idToken)).ok());
    auto movedSince = run(marks.clearAbandonedFirstUpload(a.uid, "vault", a.idToken, device, judged));
    ASSERT_TRUE(movedSince.ok() && movedSince->has_value());
    EXPECT_EQ((*movedSince)->unfinishedFirstUpload, device) << "the upload went on after the judgement";
    // Taken from the mark the refused clearing returned, so it is current. The next two calls
    // share it and differ only in the device they name.
    const std::string current = (*movedSince)->updateTime;
    auto otherDevice = run(marks.clearAbandonedFirstUpload(a.uid, "vault", a.idToken, other, current));
    ASSERT_TRUE(otherDevice.ok() && otherDevice->has_value());
    EXPECT_EQ((*otherDevice)->unfinishedFirstUpload, device) << "only the device judged";
    // Device and update time both match now, so the field is removed. The two calls before each
    // failed on one of these conditions alone.
    auto abandoned = run(marks.clearAbandonedFirstUpload(a.uid, "vault", a.idToken, device, current));
    ASSERT_TRUE(abandoned.ok() && abandoned->has_value());
    EXPECT_FALSE((*abandoned)->unfinishedFirstUpload.has_value());
    EXPECT_FALSE(markOf("vault")["fields"].contains("unfinishedFirstUpload"));
}

TEST_F(FirestoreAccessRulesTest, ABatchedCommitPassesTheRulesWriteByWrite)
{
    ASSERT_NO_FATAL_FAILURE(writeAsOwner());
    // Element 0 is the host's record in the vault, which the commit below replaces together with a
    // creation in the same collection.
    const json stored = json::parse(emulator->getDocument(project, ownersDocuments()[0]).body);
    const auto name = [&](const std::string& owner, const std::string& collection, const UUID& id) {
        return FirestoreEmulator::documentName(project, "users/" + owner + "/" + collection + "/" + id.lowercaseString());
    };
    // `fresh` goes into the commit that must succeed and `stray` into those that must fail. Were
    // they one id, the final check for absence would find the document of the first commit.
    const UUID fresh = UUID::random();
    const UUID stray = UUID::random();
    // Sends the writes exactly as given, without adding a mark. `markedCommit` is for the cases
    // where the mark belongs to the commit.
    const auto commit = [&](const json& writes) {
        return emulator->request("POST", documentsTarget() + ":commit", json{{"writes", writes}}.dump(), a.idToken);
    };

    // A's own writes, each with its precondition in the body as a batched writer sends it, and the mark.
    const json create = {{"update", {{"name", name(a.uid, "vault", fresh)}, {"fields", recordFields("host")}}},
                         {"currentDocument", {{"exists", false}}}};
    json storedFields = stored["fields"];
    // The stored fields still carry the count of their earlier commit. A replaced record needs the
    // number of the new one, which `markedCommit` fills in.
    storedFields.erase("change");
    const json replace = {{"update", {{"name", stored["name"]}, {"fields", storedFields}}},
                          {"currentDocument", {{"updateTime", stored["updateTime"]}}}};
    const json remove = {{"delete", name(a.uid, "connectionLogs", connectionLog.id)}};
    // Both records go under one move of the mark and share its count: with the mark at 5, both get
    // 6 and the mark ends at 6, not at 7.
    const FirestoreReply own = markedCommit(a.uid, "vault", json::array({create, replace}), false, a.idToken);
    EXPECT_EQ(own.status, 200) << own.body.substr(0, 300);
    // A commit of its own, because `markedCommit` moves the mark of one collection and a deleted
    // log is counted on the mark of the connection logs.
    const FirestoreReply deleted = markedCommit(a.uid, "connectionLogs", json::array({remove}), true, a.idToken);
    EXPECT_EQ(deleted.status, 200) << deleted.body.substr(0, 300);
    EXPECT_EQ(emulator->getDocument(project, "users/" + a.uid + "/vault/" + fresh.lowercaseString()).status, 200);
    EXPECT_EQ(emulator->getDocument(project, "users/" + a.uid + "/connectionLogs/" + connectionLog.id.lowercaseString()).status, 404);

    // One write the rules refuse refuses the commit, and none of its writes happens.
    const json mine = {{"update", {{"name", name(a.uid, "vault", stray)}, {"fields", recordFields("host")}}}};
    // Well formed but under B's uid, while the token is A's. It travels with a proper write of A's
    // own, so the ownership of this one write decides over the whole commit.
    const json theirs = {{"update", {{"name", name(b.uid, "vault", UUID::random())}, {"fields", recordFields("host")}}}};
    const FirestoreReply mixed = markedCommit(a.uid, "vault", json::array({mine, theirs}), false, a.idToken);
    EXPECT_TRUE(refused(mixed)) << mixed.status;
    EXPECT_TRUE(refused(commit(json::array({mine})))) << "a record without its mark";
    // The same id was used in both refused commits, so this one look shows that neither of them
    // left the record behind.
    EXPECT_EQ(emulator->getDocument(project, "users/" + a.uid + "/vault/" + stray.lowercaseString()).status, 404);
}

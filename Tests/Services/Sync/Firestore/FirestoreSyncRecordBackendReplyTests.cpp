// Test labels: cloud
// The bookmark and snippet collections' clients, both through one table of cases, against replies the
// Firestore emulator never gives, served raw on a loopback socket: request shapes and preconditions, every
// status, exact body and listing bounds, the checks a listing makes of each page and document, writes (single
// or batched, each a commit with the collection's change mark) and how their failures read, and local input
// refused before anything is sent.

#include <gtest/gtest.h>

#include <QUrl>

#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/CommitReplies.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Sync/SyncRecordBackendTesting.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace Kelvary;
using TestSupport::LoopbackHTTPServer;
using TestSupport::RawRecordFields;
using TestSupport::run;
using TestSupport::StandInReply;
using TestSupport::StandInRequest;

namespace {

// The tests compare whole targets and names, so these values also appear spelled out inside
// expected paths.
const std::string project = "demo-project";
const std::string owner = "alice";
// The update time a raw document carries unless a case says otherwise, and the precondition of the
// replacing writes.
const std::string listedTime = "2024-05-01T12:35:00.123456Z";

// No token makes the page the last one. An empty string is a different thing, a token that is
// present but blank, and one case below depends on the difference.
StandInReply page(const std::vector<std::string>& documents, const std::optional<std::string>& token = {})
{
    return StandInReply::json(200, TestSupport::rawListPage(documents, token));
}

// A stand-in for a write: answers with the document the request names, holding the fields it sent.
StandInReply echoOf(const StandInRequest& request)
{
    // It has to answer both requests of a write, the read of the change mark and the commit, so
    // one such server can take several writes in a row.
    return TestSupport::acceptingWrites(request);
}

// Each test runs once per collection kind. Since the base class depends on the type parameter, the
// tests reach its members through this-> and its types through TestFixture.
template <typename Collection>
class FirestoreSyncRecordBackendReplyTest : public ::testing::Test {
protected:
    using Backend = FirestoreSyncRecordBackend<Collection>;
    using Error = FirestoreSyncBackendError<Collection>;
    using SyncError = typename Collection::SyncError;

    void SetUp() override { TestSupport::ensureCoreApplication(); }

    // The default bounds are the backend's real ones. The root ends in /v1, which is why expected
    // targets begin with it. The backend works with the fixture's client and the server's address,
    // so both have to stay alive while a call runs.
    Backend backendOn(const LoopbackHTTPServer& server, std::string projectID = project,
                      typename Backend::ListingBounds bounds = {})
    {
        return Backend(std::move(projectID), client, QUrl(QString::fromStdString(server.baseURL() + "/v1")), bounds);
    }

    // Zero ciphertext bytes make a tombstone. Each call gives a record with an id of its own;
    // listings of many records count on that, because a repeated id is itself a failure.
    static EncryptedSyncRecord record(std::size_t ciphertextBytes = 48, std::uint64_t revision = 1)
    {
        return TestSupport::sampleRecord(Collection::recordType, ciphertextBytes, revision);
    }

    // The collection and owner go only into the document's name, not its fields, so a case can
    // misplace a good record. A nullopt time leaves the update time out.
    static std::string documentOf(const EncryptedSyncRecord& each,
                                  const std::optional<std::string>& updateTime = listedTime,
                                  std::string_view collection = Collection::name, const std::string& who = owner)
    {
        return TestSupport::rawDocument(TestSupport::documentName(project, who, std::string(collection), each.id),
                                        RawRecordFields::of(each), updateTime);
    }

    // Name and time stay right while the fields are the caller's, so a case can break one field
    // and nothing else.
    static std::string documentOf(const EncryptedSyncRecord& each, const RawRecordFields& fields)
    {
        return TestSupport::rawDocument(TestSupport::documentName(project, owner, std::string(Collection::name), each.id),
                                        fields, listedTime);
    }

    // A batched walk that stopped, read as a single write's failure.
    static std::optional<SyncError> batchSyncError(const FirestoreBatchOutcome& outcome)
    {
        // Nullopt stands both for a batch that did not fail and for a failure of another kind, so
        // an expected error matches neither.
        if (!outcome.failure) return std::nullopt;
        // The backend's own mapping from a batch's failure to the variant a single write returns;
        // using it here lets both be held to the same expected errors.
        const auto failure = Backend::failure(*outcome.failure);
        if (const auto* error = std::get_if<SyncError>(&failure)) return *error;
        return std::nullopt;
    }

    HTTPClient client;
};

TYPED_TEST_SUITE(FirestoreSyncRecordBackendReplyTest, TestSupport::SyncRecordBackendKinds,
                 TestSupport::SyncRecordBackendKindNames);

} // namespace

TYPED_TEST(FirestoreSyncRecordBackendReplyTest, RequestsCarryTheirShapeAndExactlyOnePrecondition)
{
    using C = TypeParam;
    // The token holds +, / and =, which must arrive as %2B, %2F and %3D. The second page names no
    // token, so the fetch ends after two requests.
    auto server = TestSupport::scriptedServer({page({}, std::string("tok+/=")), page({})});
    ASSERT_TRUE(run(this->backendOn(*server).fetch(owner, "id.token")).ok());
    LoopbackHTTPServer echo(echoOf);
    auto backend = this->backendOn(echo);
    const EncryptedSyncRecord first = this->record();
    EncryptedSyncRecord seventh = first;
    // A record at revision 1 is written without a time and a later revision with one; the two
    // writes therefore cover both kinds of precondition.
    seventh.revision = 7;
    ASSERT_TRUE(run(backend.write(first, std::nullopt, owner, "id.token")).ok());
    ASSERT_TRUE(run(backend.write(seventh, listedTime, owner, "id.token")).ok());

    std::vector<StandInRequest> requests = server->requests();
    // The listing's two requests come first, then a mark read and a commit for each write, which
    // puts the commits at indexes 3 and 5.
    for (const auto& request : echo.requests()) requests.push_back(request);
    // Fatal, because the loop and the lines after it index both lists up to 5.
    ASSERT_EQ(requests.size(), 6u);
    const std::string documents = "/v1/projects/demo-project/databases/(default)/documents";
    const std::string collection = documents + "/users/alice/" + std::string(C::name);
    // Each write is a commit of its own with the collection's change mark, read first; the commits are the
    // batched commit's, which names what it accepts.
    const struct {
        const char* method;
        std::string target;
        bool accepts;
    } expected[] = {
        {"GET", collection + "?pageSize=50", false},
        {"GET", collection + "?pageSize=50&pageToken=tok%2B%2F%3D", false},
        {"POST", documents + ":batchGet", true},
        {"POST", documents + ":commit", true},
        {"POST", documents + ":batchGet", true},
        {"POST", documents + ":commit", true},
    };
    for (std::size_t index = 0; index < requests.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(requests[index].method, expected[index].method);
        EXPECT_EQ(requests[index].target, expected[index].target);
        EXPECT_EQ(requests[index].header("Authorization"), "Bearer id.token");
        EXPECT_EQ(requests[index].header("Content-Type"), "application/json");
        // Only the presence of the header is compared: the write requests have one and the
        // listing's do not.
        EXPECT_EQ(requests[index].header("Accept").has_value(), expected[index].accepts);
    }
    // Exactly one precondition: none there yet, then the listed text exactly.
    const auto writeOf = [](const StandInRequest& request) { return nlohmann::json::parse(request.body)["writes"][0]; };
    EXPECT_EQ(writeOf(requests[3])["currentDocument"], (nlohmann::json{{"exists", false}}));
    const auto last = writeOf(requests[5]);
    // Compared as a whole object, so a second precondition beside the time would fail here too.
    EXPECT_EQ(last["currentDocument"], (nlohmann::json{{"updateTime", listedTime}}));
    nlohmann::json fields = nlohmann::json::parse(RawRecordFields::of(seventh).json());
    // The document holds one field more than the record itself has. Firestore's JSON carries
    // integers as strings, hence "1" in quotes.
    fields["change"] = {{"integerValue", "1"}};
    EXPECT_EQ(last["update"]["fields"], fields);
}

// A status other than 200 has to decide the error whatever the body holds, with one exception: a
// write looks into a 400 to find a refused precondition.
TYPED_TEST(FirestoreSyncRecordBackendReplyTest, StatusesAreJudgedBeforeTheBody)
{
    using C = TypeParam;
    using Error = typename TestFixture::Error;
    const std::string refusedPrecondition =
        R"json({"error":{"code":400,"message":"the stored version (2) does not match the required base version (1)","status":"FAILED_PRECONDITION"}})json";
    // 20 << 20 is 20,971,520 bytes, twice the page bound of 10,485,760. With such a body the
    // status must still win over responseTooLarge.
    const std::string huge(20 << 20, 'x');
    // Listing and write differ in one row, the 400 with FAILED_PRECONDITION. A listing sends no
    // precondition, so there it is an ordinary 400, while for a write it means the document is not
    // as expected.
    const struct {
        int status;
        std::string body;
        Error listing;
        Error write;
    } cases[] = {
        {401, huge, Error::authenticationExpired(), Error::authenticationExpired()},
        {403, "{}", Error::permissionDenied(), Error::permissionDenied()},
        {409, "{}", Error::documentAlreadyExists(), Error::documentAlreadyExists()},
        {412, huge, Error::documentAlreadyExists(), Error::documentAlreadyExists()},
        {400, refusedPrecondition, Error::serverFailure(400), Error::documentAlreadyExists()},
        {400, "{\"error\":{\"status\":\"INVALID_ARGUMENT\"}}", Error::serverFailure(400), Error::serverFailure(400)},
        {201, huge, Error::serverFailure(201), Error::serverFailure(201)},
        {204, "", Error::serverFailure(204), Error::serverFailure(204)},
        {503, "", Error::serverFailure(503), Error::serverFailure(503)},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        auto server = TestSupport::scriptedServer({StandInReply::json(entry.status, entry.body)});
        auto backend = this->backendOn(*server);
        EXPECT_EQ(TestSupport::backendError<C>(run(backend.fetch(owner, "token"))), entry.listing);
        // Revision 2 with a time passes the local checks, so the failure is the server's answer
        // and not a refusal of the input.
        EXPECT_EQ(TestSupport::backendError<C>(run(backend.write(this->record(48, 2), listedTime, owner, "token"))),
                  entry.write);
        // One request for the listing and one for the write, which stops at the read of the change
        // mark: no commit follows a failed read, and neither call is tried again.
        EXPECT_EQ(server->requestCount(), 2u);
    }

    // This server would answer 200, so a followed redirect would show up both as another error and
    // in its request count.
    LoopbackHTTPServer elsewhere([](const auto&) { return StandInReply::json(200, "{}"); });
    StandInReply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", elsewhere.baseURL() + "/v1/steal"}};
    auto redirecting = TestSupport::scriptedServer({redirect});
    EXPECT_EQ(TestSupport::backendError<C>(run(this->backendOn(*redirecting).fetch(owner, "secret"))),
              Error::serverFailure(302));
    // The bearer token stays with the server it was meant for: the 302 is reported as a failure,
    // and the Location is not visited.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// Tries the page bound from both sides, then a body whose announced size alone is over it.
TYPED_TEST(FirestoreSyncRecordBackendReplyTest, BodiesAreBoundedWhileTheyArrive)
{
    using C = TypeParam;
    using Backend = typename TestFixture::Backend;
    using Error = typename TestFixture::Error;
    const EncryptedSyncRecord each = this->record();
    // Padded to exactly the bound, which is still accepted.
    const std::string fullPage = TestSupport::paddedJSON(TestSupport::rawListPage({this->documentOf(each)}),
                                                         Backend::pageBodyBytes);
    {
        auto server = TestSupport::scriptedServer({StandInReply::json(200, fullPage)});
        auto listed = run(this->backendOn(*server).fetch(owner, "token"));
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(listed->size(), 1u);
    }
    {
        // The added byte is white space, so the body is still good JSON and only its length can be
        // the reason for refusing it.
        auto server = TestSupport::scriptedServer({StandInReply::json(200, fullPage + " "), page({})});
        EXPECT_EQ(TestSupport::backendError<C>(run(this->backendOn(*server).fetch(owner, "token"))),
                  Error::responseTooLarge());
        EXPECT_EQ(server->requestCount(), 1u);
    }
    {
        // Announces 52,428,800 bytes but sends only the start of them, so the refusal has to come
        // without the whole body in hand.
        auto server = TestSupport::scriptedServer({StandInReply::rawBytes(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 52428800\r\n\r\n{\"documents\":[")});
        EXPECT_EQ(TestSupport::backendError<C>(run(this->backendOn(*server).fetch(owner, "token"))),
                  Error::responseTooLarge());
    }

    // A write's reads are bounded too: the mark's, and the commit's reply.
    const StandInReply endless =
        StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 52428800\r\n\r\n{");
    // Says that the collection has no change mark yet, which lets the write get past its first
    // read and on to the commit.
    const StandInReply mark = TestSupport::missingMarkReply("demo-project", owner, std::string(C::name));
    // The first script overflows at the mark's read, the second at the commit's reply.
    for (const auto& replies : {std::vector<StandInReply>{endless}, std::vector<StandInReply>{mark, endless}}) {
        auto server = TestSupport::scriptedServer(replies);
        EXPECT_EQ(TestSupport::backendError<C>(run(this->backendOn(*server).write(this->record(), std::nullopt, owner, "token"))),
                  Error::responseTooLarge());
    }
}

// Crossed with both bounds at a hundred and sixtieth of their size, as many pages as the real ones take; the
// backend's own bounds are the real ones.
TYPED_TEST(FirestoreSyncRecordBackendReplyTest, AListingHoldsNoMoreThanTheListingBound)
{
    using C = TypeParam;
    using Backend = typename TestFixture::Backend;
    // The small bounds below prove the rule, not the real sizes, so those are pinned here.
    const typename Backend::ListingBounds defaults;
    EXPECT_EQ(defaults.pageBodyBytes, 10'485'760u);
    EXPECT_EQ(defaults.listingBytes, FirestoreCollectionListing::maximumListingBytes);

    // Given by position: the page bound first, then the listing bound. 839,680 / 65,536 is 12.8,
    // so twelve full pages fit and a thirteenth can only be part full.
    const typename Backend::ListingBounds bounds{65'536, 839'680};
    // Such a page holds no documents, only padding and a token, so it adds to the bytes and forces
    // the next request.
    const auto fullPage = [&](const std::string& token) {
        return StandInReply::json(200, TestSupport::paddedJSON(TestSupport::rawListPage({}, token), bounds.pageBodyBytes));
    };
    const std::size_t fullPages = bounds.listingBytes / bounds.pageBodyBytes;
    // Twelve pages stay below the page limit, so that limit cannot be what ends the listing.
    ASSERT_LT(fullPages, Backend::maximumPages);
    for (const std::size_t extra : {std::size_t(0), std::size_t(1)}) {
        SCOPED_TRACE(extra);
        // Twelve pages take 786,432 bytes and leave 53,248. The last page has that size, or 53,249
        // with the extra byte; both are below the page bound, so only the sum can go over.
        const std::size_t lastSize = bounds.listingBytes - fullPages * bounds.pageBodyBytes + extra;
        const EncryptedSyncRecord each = this->record();
        std::vector<StandInReply> script;
        for (std::size_t index = 0; index < fullPages; ++index) script.push_back(fullPage("p" + std::to_string(index + 2)));
        script.push_back(
            StandInReply::json(200, TestSupport::paddedJSON(TestSupport::rawListPage({this->documentOf(each)}), lastSize)));
        // A spare reply, there so that one request too many would be answered and counted.
        script.push_back(page({}));
        auto server = TestSupport::scriptedServer(std::move(script));
        auto listed = run(this->backendOn(*server, project, bounds).fetch(owner, "token"));
        EXPECT_EQ(server->requestCount(), fullPages + 1);
        if (extra == 0) {
            ASSERT_TRUE(listed.ok());
            EXPECT_EQ(listed->size(), 1u);
        } else {
            // A listing that is too large as a whole reads as capacity, while a single body that
            // is too large reads as responseTooLarge.
            EXPECT_EQ(TestSupport::syncError<C>(listed), C::SyncError::capacity);
        }
    }
}

TYPED_TEST(FirestoreSyncRecordBackendReplyTest, EveryPageAndDocumentIsChecked)
{
    using C = TypeParam;
    using Error = typename TestFixture::Error;
    using Other = typename TestSupport::OtherCollection<C>::Type;
    const EncryptedSyncRecord a = this->record();
    const EncryptedSyncRecord b = this->record();
    const auto doc = [this](const EncryptedSyncRecord& each) { return this->documentOf(each); };
    // Changes one field of a's document and keeps its name and time, so the outcome can be laid to
    // that field.
    const auto fieldsWith = [&](auto change) {
        RawRecordFields fields = RawRecordFields::of(a);
        change(fields);
        return this->documentOf(a, fields);
    };
    // Fifty is the page size the client asks for. A server that returns more than that has broken
    // the request, and the listing fails instead of taking the surplus.
    std::vector<std::string> fifty;
    for (int index = 0; index < 50; ++index) fifty.push_back(doc(this->record()));
    std::vector<std::string> fiftyOne = fifty;
    fiftyOne.push_back(doc(this->record()));

    using Outcome = std::variant<std::size_t, Error, typename C::SyncError, std::string>;
    // Four kinds of outcome: a count of records, a backend error, a sync error, or the path of a
    // decoding error. Wrong tokens, ids, times and names read as invalidData, and field values
    // that make no acceptable record as invalidResponse. The greatest revision accepted is 2^63-2.
    const struct {
        const char* what;
        std::vector<StandInReply> pages;
        Outcome outcome; // records listed, or the failure
    } cases[] = {
        {"an empty collection", {StandInReply::json(200, "{}")}, std::size_t(0)},
        {"an empty token ends it", {page({doc(a)}, std::string("")), page({doc(b)})}, std::size_t(1)},
        {"fifty on a page", {page(fifty)}, std::size_t(50)},
        {"fifty-one on a page", {page(fiftyOne)}, C::SyncError::capacity},
        {"a repeated token", {page({doc(a)}, std::string("t")), page({doc(b)}, std::string("t")), page({})}, C::SyncError::invalidData},
        {"an id on two pages", {page({doc(a)}, std::string("t")), page({doc(a)})}, C::SyncError::invalidData},
        {"no update time", {page({this->documentOf(a, std::nullopt)})}, C::SyncError::invalidData},
        {"an unreadable update time", {page({this->documentOf(a, std::string("2024-05-01 12:00:00Z"))})}, C::SyncError::invalidData},
        {"a name in the other collection", {page({this->documentOf(a, listedTime, Other::name)})}, C::SyncError::invalidData},
        {"a name of another owner", {page({this->documentOf(a, listedTime, C::name, "bob")})}, C::SyncError::invalidData},
        {"a record of the other kind", {page({doc(TestSupport::sampleRecord(Other::recordType))})}, Error::invalidResponse()},
        {"key version 2", {page({fieldsWith([](auto& f) { f.keyVersion = "2"; })})}, Error::invalidResponse()},
        {"an 11-byte nonce", {page({fieldsWith([](auto& f) { f.nonce = "AAECAwQFBgcICQo="; })})}, Error::invalidResponse()},
        {"revision 0", {page({fieldsWith([](auto& f) { f.revision = "0"; })})}, Error::invalidResponse()},
        {"revision 2^63-1", {page({fieldsWith([](auto& f) { f.revision = "9223372036854775807"; })})}, Error::invalidResponse()},
        {"revision 2^63-2", {page({fieldsWith([](auto& f) { f.revision = "9223372036854775806"; })})}, std::size_t(1)},
        {"deleted beside a ciphertext", {page({fieldsWith([](auto& f) { f.deleted = true; })})}, Error::invalidResponse()},
        {"no JSON", {StandInReply::json(200, "<html>")}, std::string("")},
        {"a document lacking a field", {StandInReply::json(200, "{\"documents\":[{\"name\":\"n\",\"fields\":{}}]}")},
         std::string("documents[0].fields.recordType")},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        auto server = TestSupport::scriptedServer(entry.pages);
        auto listed = run(this->backendOn(*server).fetch(owner, "token"));
        if (const auto* count = std::get_if<std::size_t>(&entry.outcome)) {
            ASSERT_TRUE(listed.ok());
            EXPECT_EQ(listed->size(), *count);
        } else if (const auto* error = std::get_if<Error>(&entry.outcome)) {
            EXPECT_EQ(TestSupport::backendError<C>(listed), *error);
        } else if (const auto* sync = std::get_if<typename C::SyncError>(&entry.outcome)) {
            EXPECT_EQ(TestSupport::syncError<C>(listed), *sync);
        } else {
            // Fatal, since the next line dereferences the result. The path is empty when the body
            // is no JSON at all, and otherwise leads to the first field found missing.
            ASSERT_TRUE(TestSupport::decodingError<C>(listed));
            EXPECT_EQ(TestSupport::decodingError<C>(listed)->codingPath(), std::get<std::string>(entry.outcome));
        }
    }

    // An update time without a fraction comes back exactly as received.
    auto server = TestSupport::scriptedServer({page({this->documentOf(a, std::string("2024-05-01T12:34:56Z"))})});
    auto listed = run(this->backendOn(*server).fetch(owner, "token"));
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    // The text must not be normalised, for instance by adding a fraction, because it goes back to
    // the server as a write's precondition.
    EXPECT_EQ((*listed)[0], (FirestoreCloudDocument<C>{a, "2024-05-01T12:34:56Z"}));
}

TYPED_TEST(FirestoreSyncRecordBackendReplyTest, TheHundredAndTwentiethPageIsTheLast)
{
    using C = TypeParam;
    std::vector<StandInReply> pages;
    // Tokens run from p2 to p121, so even the 120th page names a next one and the client has to
    // ask once more to learn whether the collection ends there.
    for (int index = 0; index < 120; ++index) {
        pages.push_back(page({this->documentOf(this->record())}, "p" + std::to_string(index + 2)));
    }
    // The 121st page may only confirm the end. It has to be empty and name no further page; a
    // document or another token means the collection holds more than the listing takes.
    const struct {
        const char* what;
        StandInReply extra;
        bool listed;
    } cases[] = {
        {"an empty page after it", page({}), true},
        {"a document after it", page({this->documentOf(this->record())}), false},
        {"a further token after it", page({}, std::string("p122")), false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        std::vector<StandInReply> replies = pages;
        replies.push_back(entry.extra);
        // A 122nd reply that must stay unused; the request count of 121 shows that the client
        // stopped even when it was given a further token.
        replies.push_back(page({this->documentOf(this->record())}));
        auto server = TestSupport::scriptedServer(replies);
        auto listed = run(this->backendOn(*server).fetch(owner, "token"));
        EXPECT_EQ(server->requestCount(), 121u);
        if (entry.listed) {
            ASSERT_TRUE(listed.ok());
            EXPECT_EQ(listed->size(), 120u);
        } else {
            // The 120 records already read are not returned as a partial listing.
            EXPECT_EQ(TestSupport::syncError<C>(listed), C::SyncError::capacity);
        }
    }
}

TYPED_TEST(FirestoreSyncRecordBackendReplyTest, ABatchCarriesEachWriteAsASingleWriteWouldAndItsFailuresReadAsAWrites)
{
    using C = TypeParam;
    using Error = typename TestFixture::Error;
    using Backend = typename TestFixture::Backend;
    using State = FirestoreBatchOutcome::State;
    // One record of each kind of write: revision 1 with no time creates, and the tombstone at
    // revision 7 replaces the document with the listed time.
    const EncryptedSyncRecord created = this->record(48, 1);
    const EncryptedSyncRecord tombstone = this->record(0, 7);
    const StandInReply mark = TestSupport::missingMarkReply("demo-project", owner, std::string(C::name));
    auto server = TestSupport::scriptedServer({mark, TestSupport::acceptedCommitReply(2)});
    const FirestoreBatchOutcome outcome =
        run(this->backendOn(*server).writeAll({{created, std::nullopt}, {tombstone, listedTime}}, owner, "id.token"));
    EXPECT_TRUE(outcome.allWritten());
    // One time for each record passed in; the mark's write, also part of the commit, adds none.
    EXPECT_EQ(outcome.updateTimes, (std::vector<std::string>(2, "2024-05-01T12:36:00.000001Z")));

    const auto requests = server->requests();
    // Two records still cost one read of the mark and one commit.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/v1/projects/demo-project/databases/(default)/documents:commit");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer id.token");
    const auto name = [](const EncryptedSyncRecord& each) {
        return "projects/demo-project/databases/(default)/documents/users/alice/" + std::string(C::name) + "/"
            + each.id.lowercaseString();
    };
    const auto fields = [](const EncryptedSyncRecord& each) {
        nlohmann::json sent = nlohmann::json::parse(RawRecordFields::of(each).json());
        // Both records carry the same change number, since they go in one commit, and it equals
        // the count the mark gets.
        sent["change"] = {{"integerValue", "1"}};
        return sent;
    };
    // Records keep the order of the call and the mark comes last. The mark was missing, so it is
    // created under exists false with one change; deletions stays 0 although one record is a
    // tombstone. Firestore applies a commit as a whole, so a failed precondition on any of the
    // three writes stores none of them.
    const nlohmann::json expected = {
        {"writes",
         {{{"update", {{"name", name(created)}, {"fields", fields(created)}}}, {"currentDocument", {{"exists", false}}}},
          {{"update", {{"name", name(tombstone)}, {"fields", fields(tombstone)}}},
           {"currentDocument", {{"updateTime", listedTime}}}},
          {{"update", {{"name", TestSupport::changeMarkName("demo-project", owner, std::string(C::name))},
                       {"fields", {{"changes", {{"integerValue", "1"}}}, {"deletions", {{"integerValue", "0"}}}}}}},
           {"currentDocument", {{"exists", false}}}}}}};
    EXPECT_EQ(nlohmann::json::parse(requests[1].body), expected);

    // A refused precondition is the write's state; every other failure reads as the single write's error.
    const std::string refusedPrecondition =
        R"json({"error":{"code":400,"message":"the stored version (2) does not match the required base version (1)","status":"FAILED_PRECONDITION"}})json";
    using Expected = std::variant<State, Error>;
    // A refusal is an ordinary state of the write, so the caller can go on from it, while the
    // other replies stop the batch with an error. The 200 with an empty object is among those,
    // because it has no results for the writes sent.
    const struct {
        int status;
        std::string body;
        Expected expected;
    } cases[] = {
        {409, "{}", State::refused},
        {412, "{}", State::refused},
        {400, refusedPrecondition, State::refused},
        {401, "{}", Error::authenticationExpired()},
        {403, "{}", Error::permissionDenied()},
        {400, "{\"error\":{\"status\":\"INVALID_ARGUMENT\"}}", Error::serverFailure(400)},
        {503, "", Error::serverFailure(503)},
        {200, "{}", Error::invalidResponse()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        // The mark's read, the commit's answer, and (after a refusal) the mark read again, unmoved.
        auto answering = TestSupport::scriptedServer({mark, StandInReply::json(entry.status, entry.body), mark});
        const FirestoreBatchOutcome stopped =
            run(this->backendOn(*answering).writeAll({{this->record(48, 2), listedTime}}, owner, "token"));
        // A bare 409 does not say whether the record's precondition failed or the mark's. The mark
        // read again is unchanged, which leaves the record's, so the record is refused.
        if (const auto* state = std::get_if<State>(&entry.expected)) {
            EXPECT_FALSE(stopped.failure);
            EXPECT_EQ(stopped.states, (std::vector<State>{*state}));
            continue;
        }
        ASSERT_TRUE(stopped.failure);
        // The commit did go out, yet the state stays notSent: with a failure set, it means the
        // write is not known to be stored.
        EXPECT_EQ(stopped.states, (std::vector<State>{State::notSent}));
        const auto failure = Backend::failure(*stopped.failure);
        // Fatal, because std::get below would throw if the failure were of another kind.
        ASSERT_TRUE(std::holds_alternative<Error>(failure));
        EXPECT_EQ(std::get<Error>(failure), std::get<Error>(entry.expected));
    }
}

// Both tables run against one server that would answer with success, so a check that let something
// through would show as a wrong result and in the final count.
TYPED_TEST(FirestoreSyncRecordBackendReplyTest, InputThatCannotBeSentIsRefusedBeforeAnyRequest)
{
    using C = TypeParam;
    using Other = typename TestSupport::OtherCollection<C>::Type;
    using Backend = typename TestFixture::Backend;
    auto server = TestSupport::scriptedServer({page({})});
    const EncryptedSyncRecord valid = this->record(48, 1);
    // Copies the valid record and changes it in one place, so each row is wrong in one respect.
    const auto with = [&](auto change) {
        EncryptedSyncRecord changed = valid;
        change(changed);
        return changed;
    };
    // The second value is the update time passed as the precondition. Revision 1 goes only without
    // a time and later revisions only with one, so either mismatch is refused. The too large
    // revision is given a time so that its size is its only fault, and 131,073 bytes is one over
    // 128 KiB.
    const struct {
        const char* what;
        EncryptedSyncRecord record;
        std::optional<std::string> expected;
    } writes[] = {
        {"the other kind", with([](auto& r) { r.recordType = Other::recordType; }), std::nullopt},
        {"revision 0", with([](auto& r) { r.revision = 0; }), std::nullopt},
        {"revision 2^63-1", with([](auto& r) { r.revision = Backend::maximumRevision + 1; }), listedTime},
        {"a ciphertext over 128 KiB", with([](auto& r) { r.ciphertext = Bytes(131'073, 1); }), std::nullopt},
        {"deleted beside a ciphertext", with([](auto& r) { r.deleted = true; }), std::nullopt},
        {"live without a ciphertext", with([](auto& r) { r.ciphertext.clear(); }), std::nullopt},
        {"revision 2 without a time", with([](auto& r) { r.revision = 2; }), std::nullopt},
        {"revision 1 with a time", valid, listedTime},
        {"a time that is no timestamp", with([](auto& r) { r.revision = 2; }), std::string("2024-05-01")},
    };
    for (const auto& entry : writes) {
        SCOPED_TRACE(entry.what);
        EXPECT_EQ(TestSupport::syncError<C>(run(this->backendOn(*server).write(entry.record, entry.expected, owner, "token"))),
                  C::SyncError::invalidData);
        // In a batch, one such record refuses the whole call.
        const FirestoreBatchOutcome batched = run(this->backendOn(*server).writeAll(
            {{this->record(48, 1), std::nullopt}, {entry.record, entry.expected}}, owner, "token"));
        EXPECT_EQ(TestFixture::batchSyncError(batched), C::SyncError::invalidData);
        // The first record of the batch is good, but it is held back too: the whole list is
        // checked before anything goes out.
        EXPECT_EQ(batched.states, (std::vector<FirestoreBatchOutcome::State>(2, FirestoreBatchOutcome::State::notSent)));
    }
    // Project and owner become segments of the request's path. A slash would add a segment, and .
    // or .. could be resolved away to another path, so they are refused like empty values.
    const struct {
        std::string projectID;
        std::string ownerUID;
        std::string token;
    } targets[] = {
        {project, owner, ""}, {project, "", "token"}, {"", owner, "token"},     {project, "a/b", "token"},
        {project, ".", "token"}, {project, "..", "token"}, {".", owner, "token"}, {"..", owner, "token"},
        {"p/q", owner, "token"},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.projectID + " " + target.ownerUID + " " + target.token);
        // The project ID belongs to the backend, so each target needs a new one; owner and token
        // are arguments of the calls.
        auto backend = this->backendOn(*server, target.projectID);
        EXPECT_EQ(TestSupport::syncError<C>(run(backend.fetch(target.ownerUID, target.token))), C::SyncError::invalidData);
        EXPECT_EQ(TestSupport::syncError<C>(run(backend.write(valid, std::nullopt, target.ownerUID, target.token))),
                  C::SyncError::invalidData);
        EXPECT_EQ(TestFixture::batchSyncError(run(backend.writeAll({{valid, std::nullopt}}, target.ownerUID, target.token))),
                  C::SyncError::invalidData);
    }
    // Covers single writes, batches and listings from both tables.
    EXPECT_EQ(server->requestCount(), 0u);

    // The bounds themselves are sent.
    LoopbackHTTPServer echo(echoOf);
    auto backend = this->backendOn(echo);
    // 131,072 bytes is exactly 128 KiB, the largest ciphertext accepted.
    EXPECT_TRUE(run(backend.write(with([](auto& r) { r.ciphertext = Bytes(131'072, 7); }), std::nullopt, owner, "token")).ok());
    // A tombstone may be a record's first revision, and then goes without a time like any other
    // create.
    EXPECT_TRUE(run(backend.write(this->record(0, 1), std::nullopt, owner, "token")).ok());
    // The greatest revision needs a time, as every revision after the first does.
    EXPECT_TRUE(run(backend.write(with([](auto& r) { r.revision = Backend::maximumRevision; }), listedTime, owner, "token")).ok());
    EXPECT_EQ(echo.requestCount(), 6u) << "each write a mark read and a commit";
}

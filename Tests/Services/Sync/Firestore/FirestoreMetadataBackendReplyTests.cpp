// Test labels: cloud
// The host, group and password collection's client against replies the Firestore emulator never gives,
// served raw on a loopback socket: the shape of each request, every status, a redirect, exact body bounds,
// the server's "Date" header, paging at its limits, writes as commits with the collection's change mark, and
// local input refused before anything is sent.

#include <gtest/gtest.h>

#include <QTimer>

#include "Kelvary/Services/Sync/Firestore/FirestoreCollectionListing.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/CommitReplies.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
using TestSupport::LoopbackHTTPServer;
using TestSupport::RawRecordFields;
using TestSupport::run;
using TestSupport::sampleRecord;
using TestSupport::StandInReply;
using Error = FirestoreMetadataBackendError;

namespace {

const std::string project = "demo-project";
const std::string owner = "alice";

// Gives the backend's own error. Success and a transport error (a URLLoadingError in the same
// variant) both come out as nullopt, so a test that expects no error must check ok() as well.
template <typename T>
std::optional<Error> backendError(const FirestoreMetadataResult<T>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<Error>(&result.error())) return *error;
    return std::nullopt;
}

// The full resource name, built from the same project and owner the client is asked for. The
// client compares listed names with the collection it requested, so a name built from other values
// would fail the listing.
std::string nameOf(const UUID& id)
{
    return TestSupport::documentName(project, owner, "vault", id);
}

// Passing nullopt leaves the update time out of the document; any other text goes in as it stands,
// so a test can also send one that does not parse.
std::string documentOf(const EncryptedSyncRecord& record,
                       const std::optional<std::string>& updateTime = std::string("2024-05-01T12:35:00.123456Z"))
{
    return TestSupport::rawDocument(nameOf(record.id), RawRecordFields::of(record), updateTime);
}

// No token and an empty token are different replies, and both are tested as the end of a listing.
StandInReply page(const std::vector<std::string>& documents, const std::optional<std::string>& token = {})
{
    return StandInReply::json(200, TestSupport::rawListPage(documents, token));
}

// Takes the reply by value, so the header goes into a copy and the caller's reply stays as it was.
StandInReply withDate(StandInReply reply, const std::string& date)
{
    reply.headers.emplace_back("Date", date);
    return reply;
}

class FirestoreMetadataBackendReplyTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::ensureCoreApplication(); }

    // The API root is the loopback server plus "/v1". The project can be replaced to try IDs that
    // must be refused, and the backend points to the fixture's client, which has to outlive it.
    FirestoreMetadataBackend backendOn(const LoopbackHTTPServer& server, std::string projectID = project) const
    {
        return {std::move(projectID), &client, QUrl(QString::fromStdString(server.baseURL() + "/v1"))};
    }

    mutable HTTPClient client;
};

} // namespace

TEST_F(FirestoreMetadataBackendReplyTest, RequestsCarryTheirMethodPathQueryHeadersAndBody)
{
    const EncryptedSyncRecord record = sampleRecord(SyncRecordType::host);
    // Tells the client that the collection has no change mark yet, so its counts start at 1 and
    // the mark itself has to be created.
    const StandInReply mark = TestSupport::missingMarkReply(project, owner, "vault");
    // Replies are served in order: two pages for the listing, then for each of the two writes the
    // read of the mark and the commit.
    auto server = TestSupport::scriptedServer({page({}, std::string("tok+/=")), page({}), mark,
                                               TestSupport::acceptedCommitReply(1), mark,
                                               TestSupport::acceptedCommitReply(1)});
    const auto backend = backendOn(*server);
    ASSERT_TRUE(run(backend.fetchSnapshot(owner, "id.token")).ok());
    ASSERT_TRUE(run(backend.create(record, owner, "id.token")).ok());
    ASSERT_TRUE(run(backend.upsert(record, owner, "id.token", std::string("2024-05-01T12:35:00.123456Z"))).ok());

    const auto requests = server->requests();
    // Fatal, because the loop and the body checks below index into the requests and the expected
    // table by position.
    ASSERT_EQ(requests.size(), 6u);
    const std::string documents = "/v1/projects/demo-project/databases/(default)/documents";
    const std::string collection = documents + "/users/alice/vault";
    // The token "tok+/=" must arrive as "tok%2B%2F%3D": a bare plus sign is commonly read as a
    // space in a query, and the server would then be given a token it never handed out.
    const struct {
        std::string method;
        std::string target;
        bool hasBody;
    } expected[] = {
        {"GET", collection + "?pageSize=100", false},
        {"GET", collection + "?pageSize=100&pageToken=tok%2B%2F%3D", false},
        {"POST", documents + ":batchGet", true},
        {"POST", documents + ":commit", true},
        {"POST", documents + ":batchGet", true},
        {"POST", documents + ":commit", true},
    };
    for (std::size_t index = 0; index < requests.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& request = requests[index];
        EXPECT_EQ(request.method, expected[index].method);
        EXPECT_EQ(request.target, expected[index].target);
        EXPECT_EQ(request.header("Authorization"), "Bearer id.token");
        EXPECT_EQ(request.header("Accept"), "application/json");
        // The two listings send no body and so must not announce a type; the four POST requests
        // must.
        EXPECT_EQ(request.header("Content-Type").has_value(), expected[index].hasBody);
        if (expected[index].hasBody) {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        }
    }
    // Each write is a commit of its own: the record with the mark's next count, under its precondition, and the
    // collection's change mark moved on from where the read found it (here: none yet).
    nlohmann::json fields = nlohmann::json::parse(RawRecordFields::of(record).json());
    // The mark was missing, so the next count is 1, and the record carries it in its own `change`
    // field. Firestore's JSON writes integers as text, hence "1" and not 1.
    fields["change"] = {{"integerValue", "1"}};
    const std::string markName = TestSupport::changeMarkName(project, owner, "vault");
    // The mark's half of the commit. As the read found no mark, its precondition is that none
    // exists: if another device creates it in between, the commit is refused and that device's
    // count is not overwritten. A write that deletes nothing leaves `deletions` at 0.
    const nlohmann::json markWrite = {{"update", {{"name", markName},
                                                  {"fields", {{"changes", {{"integerValue", "1"}}},
                                                              {"deletions", {{"integerValue", "0"}}}}}}},
                                      {"currentDocument", {{"exists", false}}}};
    // Record and mark go into one commit, which Firestore applies as a whole or not at all, so the
    // mark cannot fall behind the records. Create and upsert differ here in nothing but the
    // record's precondition.
    const auto commitOf = [&](const nlohmann::json& precondition) {
        return nlohmann::json{{"writes", {{{"update", {{"name", nameOf(record.id)}, {"fields", fields}}},
                                           {"currentDocument", precondition}},
                                          markWrite}}};
    };
    // The read asks for the mark alone; the record's own state is left to the precondition of the
    // commit.
    EXPECT_EQ(nlohmann::json::parse(requests[2].body), (nlohmann::json{{"documents", {markName}}}));
    // Create requires the document to be absent.
    EXPECT_EQ(nlohmann::json::parse(requests[3].body), commitOf({{"exists", false}}));
    // Upsert sends the update time exactly as the caller gave it, with all six fractional digits,
    // so it goes through just if the document is unchanged since that time.
    EXPECT_EQ(nlohmann::json::parse(requests[5].body), commitOf({{"updateTime", "2024-05-01T12:35:00.123456Z"}}));
}

TEST_F(FirestoreMetadataBackendReplyTest, StatusesMapToTheirCases)
{
    // Firestore can report a failed precondition as a 400, so the status code is not enough: the
    // `status` name in the body tells this case from the invalid argument below, which stays a
    // plain server failure.
    const std::string refusedPrecondition =
        R"json({"error":{"code":400,"message":"the stored version (5) does not match the required base version (4)","status":"FAILED_PRECONDITION"}})json";
    const std::string invalidArgument = R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})";
    // Listing and write expect the same error in every row but one, the 400 with
    // FAILED_PRECONDITION: for a write it means that the document was not as required, while a
    // listing sends no precondition and reports serverFailure(400). 201 and 204 are failures too,
    // although HTTP counts them as successes.
    const struct {
        int status;
        std::string body;
        Error listing;
        Error write;
    } cases[] = {
        {401, "{}", Error::authenticationExpired(), Error::authenticationExpired()},
        {403, "{}", Error::permissionDenied(), Error::permissionDenied()},
        {409, "{}", Error::documentAlreadyExists(), Error::documentAlreadyExists()},
        {412, "{}", Error::documentAlreadyExists(), Error::documentAlreadyExists()},
        {400, refusedPrecondition, Error::serverFailure(400), Error::documentAlreadyExists()},
        {400, invalidArgument, Error::serverFailure(400), Error::serverFailure(400)},
        {201, "{}", Error::serverFailure(201), Error::serverFailure(201)},
        {204, "", Error::serverFailure(204), Error::serverFailure(204)},
        {500, "{}", Error::serverFailure(500), Error::serverFailure(500)},
        {503, "", Error::serverFailure(503), Error::serverFailure(503)},
    };
    const EncryptedSyncRecord record = sampleRecord(SyncRecordType::group);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        // The one scripted reply serves all three calls. A write meets it first at its read of the
        // change mark, before any commit.
        auto server = TestSupport::scriptedServer({StandInReply::json(entry.status, entry.body)});
        const auto backend = backendOn(*server);
        EXPECT_EQ(backendError(run(backend.fetchSnapshot(owner, "token"))), entry.listing);
        EXPECT_EQ(backendError(run(backend.create(record, owner, "token"))), entry.write);
        EXPECT_EQ(backendError(run(backend.upsert(record, owner, "token", std::string("2024-05-01T12:34:56Z")))),
                  entry.write);
    }
    // The text shown to the user names the status it got, here 503.
    EXPECT_EQ(Error::serverFailure(503).description(), "雲端同步服務暫時無法完成同步（HTTP 503）。");
    EXPECT_EQ(Error::tooManyPages().description(), "雲端同步資料量超過安全上限。");
}

TEST_F(FirestoreMetadataBackendReplyTest, ARedirectIsAnsweredNotFollowed)
{
    // Its "{}" would read as a successful empty listing, so following the redirect would show in
    // the result as well as in this server's request count.
    LoopbackHTTPServer elsewhere([](const auto&) { return StandInReply::json(200, "{}"); });
    auto server = TestSupport::scriptedServer({[&] {
        StandInReply reply;
        reply.status = 302;
        reply.headers = {{"Location", elsewhere.baseURL() + "/v1/steal"}};
        return reply;
    }()});
    const auto backend = backendOn(*server);
    EXPECT_EQ(backendError(run(backend.fetchSnapshot(owner, "secret-token"))), Error::serverFailure(302));
    EXPECT_EQ(backendError(run(backend.create(sampleRecord(SyncRecordType::host), owner, "secret-token"))),
              Error::serverFailure(302));
    // No request arrived, so the bearer token was not passed on to the address in the Location
    // header.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST_F(FirestoreMetadataBackendReplyTest, BodyBoundsComeBeforeTheStatus)
{
    const EncryptedSyncRecord record = sampleRecord(SyncRecordType::host);
    // Padded to exactly the largest page body that is accepted. The assertion on its size keeps
    // the two checks below, at the bound and one byte above it, from testing some other length.
    const std::string fullPage = TestSupport::paddedJSON(TestSupport::rawListPage({documentOf(record)}),
                                                         FirestoreMetadataBackend::pageBodyBytes);
    ASSERT_EQ(fullPage.size(), FirestoreMetadataBackend::pageBodyBytes);
    {
        auto server = TestSupport::scriptedServer({StandInReply::json(200, fullPage)});
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(listed->records, std::vector{record});
    }
    // The added space leaves the JSON valid, so nothing but the size can be the cause. Were the
    // status looked at first, 401 would give authenticationExpired and 503 serverFailure(503).
    for (int status : {200, 401, 503}) {
        SCOPED_TRACE(status);
        auto server = TestSupport::scriptedServer({StandInReply::json(status, fullPage + " ")});
        EXPECT_EQ(backendError(run(backendOn(*server).fetchSnapshot(owner, "token"))), Error::responseTooLarge());
    }
    {
        // A larger announced length is refused before its body arrives.
        auto server = TestSupport::scriptedServer(
            {StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 52428800\r\n\r\n{")});
        // The header announces 52,428,800 bytes and just "{" follows, so the refusal must come
        // from the announced length.
        EXPECT_EQ(backendError(run(backendOn(*server).fetchSnapshot(owner, "token"))), Error::responseTooLarge());
    }

    // A write's reads are bounded too: the mark's, and the commit's reply.
    const StandInReply endless =
        StandInReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 52428800\r\n\r\n{");
    const StandInReply mark = TestSupport::missingMarkReply(project, owner, "vault");
    // The first script fails the write at its read of the mark; the second lets that read pass and
    // fails at the commit's reply, so both reads of a write are covered.
    for (const auto& replies : {std::vector<StandInReply>{endless}, std::vector<StandInReply>{mark, endless}}) {
        auto server = TestSupport::scriptedServer(replies);
        EXPECT_EQ(backendError(run(backendOn(*server).create(record, owner, "token"))), Error::responseTooLarge());
    }
}

TEST_F(FirestoreMetadataBackendReplyTest, ServerDateIsTheFirstPageHeaderThatReads)
{
    const auto a = sampleRecord(SyncRecordType::host);
    const auto b = sampleRecord(SyncRecordType::group);
    const auto c = sampleRecord(SyncRecordType::password);
    {
        // The first page has no Date, the second has one and the third a later one. The second
        // page's is kept: a missing header does not end the search, and a value once found is not
        // replaced.
        auto server = TestSupport::scriptedServer({
            page({documentOf(a)}, std::string("p2")),
            withDate(page({documentOf(b)}, std::string("p3")), "Wed, 01 May 2024 12:34:56 GMT"),
            withDate(page({documentOf(c)}), "Thu, 02 May 2024 00:00:00 GMT"),
        });
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        ASSERT_TRUE(listed.ok());
        // 1714566896 is 12:34:56 GMT on 1 May 2024, the second page's header.
        EXPECT_EQ(listed->serverDate, Date{1714566896});
        EXPECT_EQ(listed->records, (std::vector{a, b, c}));
    }
    // Two are the older HTTP date forms and one is no date at all. None of them is read, and the
    // listing still succeeds, just without a server date, so callers must be ready for its
    // absence.
    for (const char* unreadable : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "yesterday"}) {
        SCOPED_TRACE(unreadable);
        auto server = TestSupport::scriptedServer({withDate(page({}), unreadable)});
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        ASSERT_TRUE(listed.ok());
        EXPECT_FALSE(listed->serverDate);
        EXPECT_TRUE(listed->records.empty());
        EXPECT_TRUE(listed->updateTimes.empty());
    }
}

TEST_F(FirestoreMetadataBackendReplyTest, PagesKeepEveryRecordWithTheTimeItsDocumentCarried)
{
    // Two of the four records carry a usable update time. The other two, one without any and one
    // with a space where the "T" belongs, must stay in the listing and be missing from both time
    // maps, so a lookup by id may find nothing.
    const auto timed = sampleRecord(SyncRecordType::host);
    const auto untimed = sampleRecord(SyncRecordType::group);
    const auto badlyTimed = sampleRecord(SyncRecordType::group);
    const auto later = sampleRecord(SyncRecordType::password);
    auto server = TestSupport::scriptedServer({
        page({documentOf(timed, "2024-05-01T12:00:00Z"), documentOf(untimed, std::nullopt)}, std::string("p2")),
        page({documentOf(later, "2024-05-01T13:00:00.5Z"), documentOf(badlyTimed, "2024-05-01 13:00:00Z")},
             std::string("")),
        page({documentOf(sampleRecord(SyncRecordType::host))}),
    });
    auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
    ASSERT_TRUE(listed.ok());
    // An empty token ends the listing like a missing one.
    EXPECT_EQ(server->requestCount(), 2u);
    // Records keep the order of the pages and of the documents within a page.
    EXPECT_EQ(listed->records, (std::vector{timed, untimed, later, badlyTimed}));
    // 12:00:00Z on that day is 1714564800, and 13:00:00.5Z is 3600.5 seconds later, 1714568400.5,
    // so fractions of a second are kept.
    EXPECT_EQ(listed->updateTimes,
              (std::map<UUID, Date>{{timed.id, Date{1714564800}}, {later.id, Date{1714568400.5}}}));
    // The text is kept beside the parsed date because it is the form upsert takes as its
    // precondition; a date written out again might not give the same characters.
    EXPECT_EQ(listed->updateTimeTexts, (std::map<UUID, std::string>{{timed.id, "2024-05-01T12:00:00Z"},
                                                                     {later.id, "2024-05-01T13:00:00.5Z"}}));
}

// A relay in front of the server may rewrite what it lists (the emulator never does): every name must be the
// listed collection's path and one id, every id appears once, a page token is never named twice, and the pages
// together stay within the one bound of every listing.
TEST_F(FirestoreMetadataBackendReplyTest, ListedNamesMustLieInTheCollectionOnceEach)
{
    const auto record = sampleRecord(SyncRecordType::host);
    const auto other = sampleRecord(SyncRecordType::host);
    // The fields are the same valid ones whatever the name, so the name alone decides each case
    // that uses this.
    const auto named = [&](const std::string& name) {
        return TestSupport::rawDocument(name, RawRecordFields::of(record), std::string("2024-05-01T12:00:00Z"));
    };
    const std::string id = record.id.lowercaseString();
    const std::string collection = "projects/" + project + "/databases/(default)/documents/users/" + owner + "/vault";
    std::string upperID = id;
    // The cast to unsigned char is required: std::toupper is undefined for negative char values.
    for (char& character : upperID) character = char(std::toupper(static_cast<unsigned char>(character)));
    // The dot-segment name and the one with a segment below the document both begin with the right
    // collection path, so a check of the prefix alone would accept them; exactly one id has to
    // follow it. Ids are compared as UUIDs, not as text, so upper-case letters are accepted on
    // their own but count as a repeat when the lower-case form came earlier. In the repeated-token
    // case the third page would end the listing normally, so the error comes from the second "p2".
    const struct {
        const char* what;
        std::vector<StandInReply> pages;
        std::optional<Error> error;
    } cases[] = {
        {"another account's tree",
         {page({named("projects/" + project + "/databases/(default)/documents/users/mallory/vault/" + id)})},
         Error::invalidResponse()},
        {"out of the collection by dot segments", {page({named(collection + "/../../mallory/vault/" + id)})},
         Error::invalidResponse()},
        {"another collection", {page({named("projects/" + project + "/databases/(default)/documents/users/" + owner +
                                            "/connectionLogs/" + id)})},
         Error::invalidResponse()},
        {"another project", {page({named("projects/other/databases/(default)/documents/users/" + owner + "/vault/" + id)})},
         Error::invalidResponse()},
        {"a segment below the document", {page({named(collection + "/" + id + "/x/" + other.id.lowercaseString())})},
         Error::invalidResponse()},
        {"an id twice on one page", {page({documentOf(record), documentOf(other), documentOf(record)})},
         Error::invalidResponse()},
        {"an id again on a later page, in other letters",
         {page({documentOf(record)}, std::string("p2")), page({named(collection + "/" + upperID)})},
         Error::invalidResponse()},
        {"a page token named twice",
         {page({documentOf(record)}, std::string("p2")), page({documentOf(other)}, std::string("p2")), page({})},
         Error::invalidResponse()},
        {"the listed collection, in upper-case letters", {page({named(collection + "/" + upperID)})}, std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        auto server = TestSupport::scriptedServer(entry.pages);
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        EXPECT_EQ(backendError(listed), entry.error);
        // A nullopt from backendError could also stand for a transport error, so success is
        // asserted here before the records are read.
        if (!entry.error) {
            ASSERT_TRUE(listed.ok());
            EXPECT_EQ(listed->records, std::vector{record});
        }
    }
}

TEST_F(FirestoreMetadataBackendReplyTest, TheWholeListingStaysWithinItsBound)
{
    // A default-constructed backend carries the real limits. They are members of the instance,
    // which is what lets the rest of this test shrink them without changing the constants.
    const FirestoreMetadataBackend defaults;
    EXPECT_EQ(defaults.listingPageBodyBytes, FirestoreMetadataBackend::pageBodyBytes);
    EXPECT_EQ(defaults.listingBytes, FirestoreCollectionListing::maximumListingBytes);

    // The real bounds' shape (a whole listing of twelve full pages and part of another) at a hundred and
    // sixtieth of their size.
    constexpr std::size_t pageBodyBytes = 65'536;
    // Twelve full pages take 12 * 65,536 = 786,432 bytes, which leaves 53,248 for the thirteenth.
    constexpr std::size_t listingBytes = 839'680;
    // Fails the build when a change to the real limits alters the number of whole pages that fit,
    // so the scaled-down numbers have to be adjusted along with them.
    static_assert(FirestoreCollectionListing::maximumListingBytes / FirestoreMetadataBackend::pageBodyBytes
                  == listingBytes / pageBodyBytes);
    constexpr std::size_t fullPages = listingBytes / pageBodyBytes;
    for (const std::size_t extra : {std::size_t(0), std::size_t(1)}) {
        SCOPED_TRACE(extra);
        std::vector<StandInReply> script;
        // These pages hold no documents, just a token each ("p2" up to "p13") and padding up to
        // the page limit. The padding counts towards the total, so the bound is on bytes received
        // and not on records.
        for (std::size_t index = 0; index < fullPages; ++index) {
            script.push_back(StandInReply::json(
                200, TestSupport::paddedJSON(TestSupport::rawListPage({}, "p" + std::to_string(index + 2)),
                                             pageBodyBytes)));
        }
        // 53,248 bytes reach the total exactly and 53,249 pass it by one. Both are below the page
        // limit of 65,536, so just the limit on the whole listing can refuse the last page.
        const std::size_t lastSize = listingBytes - fullPages * pageBodyBytes + extra;
        script.push_back(StandInReply::json(
            200, TestSupport::paddedJSON(TestSupport::rawListPage({documentOf(sampleRecord(SyncRecordType::host))}),
                                         lastSize)));
        auto server = TestSupport::scriptedServer(std::move(script));
        FirestoreMetadataBackend backend = backendOn(*server);
        // Both limits must be set before the fetch. With the defaults still in place this script
        // would come nowhere near the total, and the extra byte would be accepted.
        backend.listingPageBodyBytes = pageBodyBytes;
        backend.listingBytes = listingBytes;
        auto listed = run(backend.fetchSnapshot(owner, "token"));
        // Thirteen requests in both runs: the listing is not given up before the page that goes
        // over the bound.
        EXPECT_EQ(server->requestCount(), fullPages + 1);
        if (extra == 0) {
            ASSERT_TRUE(listed.ok());
            EXPECT_EQ(listed->records.size(), 1u);
        } else {
            EXPECT_EQ(backendError(listed), Error::responseTooLarge());
        }
    }
}

TEST_F(FirestoreMetadataBackendReplyTest, ThePageAfterTheHundredthDecidesWhetherThereAreTooMany)
{
    std::vector<StandInReply> hundredPages;
    // The tokens run from "p2" to "p101", all different, because a repeated one would end the
    // listing with invalidResponse. Page 100 still names a token, so the client has to ask once
    // more.
    for (int index = 0; index < 100; ++index) {
        hundredPages.push_back(page({documentOf(sampleRecord(SyncRecordType::host))}, "p" + std::to_string(index + 2)));
    }
    // `extra` is the reply to request 101. It is accepted when it brings neither a document nor a
    // usable token; either of them means that there is more than a hundred pages hold.
    const struct {
        const char* what;
        StandInReply extra;
        std::optional<Error> error;
    } cases[] = {
        {"empty", page({}), std::nullopt},
        {"empty with an empty token", page({}, std::string("")), std::nullopt},
        {"a document", page({documentOf(sampleRecord(SyncRecordType::host))}), Error::tooManyPages()},
        {"a token", page({}, std::string("p102")), Error::tooManyPages()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        std::vector<StandInReply> replies = hundredPages;
        replies.push_back(entry.extra);
        // One page more than may be asked for. Without it, a client that went on after "p102"
        // would not be given a clean page to read.
        replies.push_back(page({documentOf(sampleRecord(SyncRecordType::host))}));
        auto server = TestSupport::scriptedServer(replies);
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        // The same count in every case: the client asks for page 101 even though it already has
        // its hundred, and stops there even when that page names another token.
        EXPECT_EQ(server->requestCount(), 101u);
        EXPECT_EQ(backendError(listed), entry.error);
        if (listed.ok()) {
            EXPECT_EQ(listed->records.size(), 100u);
        }
    }
}

TEST_F(FirestoreMetadataBackendReplyTest, InputThatCannotBeSentIsRefusedBeforeAnyRequest)
{
    // One server for all the refused calls, so the single count of 0 further down covers every one
    // of them.
    auto server = TestSupport::scriptedServer({page({})});
    const auto valid = sampleRecord(SyncRecordType::password);
    // Copies the valid record and changes one thing, so each refusal has a single possible cause.
    const auto with = [&](auto change) {
        EncryptedSyncRecord record = valid;
        change(record);
        return record;
    };
    // Revisions start at 1, and bookmarks and audit records have no place in this collection.
    // 65,537 bytes is one over the ciphertext limit, and nonce and tag must have their exact
    // lengths. The last two belong together: a deleted record must not hold ciphertext, and a live
    // one must.
    const EncryptedSyncRecord badRecords[] = {
        with([](auto& r) { r.revision = 0; }),
        with([](auto& r) { r.recordType = SyncRecordType::sftpBookmark; }),
        with([](auto& r) { r.recordType = SyncRecordType::connectionAudit; }),
        with([](auto& r) { r.ciphertext = Bytes(65'537, 1); }),
        with([](auto& r) { r.nonce = Bytes(11, 1); }),
        with([](auto& r) { r.authenticationTag = Bytes(15, 1); }),
        with([](auto& r) { r.keyVersion = 2; }),
        with([](auto& r) { r.formatVersion = 0; }),
        with([](auto& r) { r.deleted = true; }),
        with([](auto& r) { r.ciphertext.clear(); }),
    };
    for (const auto& record : badRecords) {
        EXPECT_EQ(backendError(run(backendOn(*server).create(record, owner, "token"))), Error::invalidRecord());
        EXPECT_EQ(backendError(run(backendOn(*server).upsert(record, owner, "token", std::nullopt))),
                  Error::invalidRecord());
    }
    // The project and the owner become segments of the request path, so an empty one, one with a
    // slash, or "." and ".." would name another place than intended. An empty token is refused as
    // well.
    const struct {
        std::string projectID;
        std::string ownerUID;
        std::string token;
    } badTargets[] = {
        {project, "", "token"}, {project, owner, ""}, {"", owner, "token"},   {project, "a/b", "token"},
        {project, ".", "token"}, {project, "..", "token"}, {"..", owner, "token"}, {"p/q", owner, "token"},
    };
    // The record passed here is valid, so the target is what each of the four calls refuses.
    for (const auto& target : badTargets) {
        SCOPED_TRACE(target.projectID + " " + target.ownerUID + " " + target.token);
        const auto backend = backendOn(*server, target.projectID);
        EXPECT_EQ(backendError(run(backend.fetchSnapshot(target.ownerUID, target.token))), Error::invalidRecord());
        EXPECT_EQ(backendError(run(backend.fetchAll(target.ownerUID, target.token))), Error::invalidRecord());
        EXPECT_EQ(backendError(run(backend.create(valid, target.ownerUID, target.token))), Error::invalidRecord());
        EXPECT_EQ(backendError(run(backend.upsert(valid, target.ownerUID, target.token, std::nullopt))),
                  Error::invalidRecord());
    }
    // A date without a time is no update time. It is caught here and not left for the server to
    // reject.
    EXPECT_EQ(backendError(run(backendOn(*server).upsert(valid, owner, "token", std::string("2024-05-01")))),
              Error::invalidRecord());
    // Has to come after all the refused calls. The reply scripted for this server is a valid page,
    // so a listing that got through would show up in this count.
    EXPECT_EQ(server->requestCount(), 0u);

    // The upper bound itself is sent.
    auto accepting = TestSupport::scriptedServer({TestSupport::missingMarkReply(project, owner, "vault"),
                                                  TestSupport::acceptedCommitReply(1)});
    // 65,536 bytes, one less than the record refused above.
    EXPECT_TRUE(run(backendOn(*accepting).create(with([](auto& r) { r.ciphertext = Bytes(65'536, 1); }), owner, "token")).ok());
    // The read of the mark and the commit.
    EXPECT_EQ(accepting->requestCount(), 2u);
}

TEST_F(FirestoreMetadataBackendReplyTest, TransportErrorsAndCancellationPassThrough)
{
    // This server accepts the request and never replies, so the cancellation is what ends the
    // call.
    auto silent = TestSupport::scriptedServer({StandInReply::silence()});
    CancellationToken token;
    // The timer fires from the event loop that runs while the call is waited for. The lambda holds
    // a copy of the token, and cancelling the copy cancels the call, so copies share their state.
    QTimer::singleShot(100ms, [token] { token.cancel(); });
    auto listed = run(backendOn(*silent).fetchSnapshot(owner, "token", token));
    ASSERT_FALSE(listed.ok());
    // A URLLoadingError, not one of the backend's own errors: callers have to look at both kinds
    // in the variant.
    EXPECT_EQ(std::get<URLLoadingError>(listed.error()).code, URLLoadingError::cancelled);

    std::uint16_t closedPort = 0;
    {
        // Started just to obtain a port number. The server is destroyed at the end of this block,
        // so nothing is listening there when the write below tries to connect.
        LoopbackHTTPServer gone([](const auto&) { return StandInReply{}; });
        closedPort = gone.port();
    }
    const FirestoreMetadataBackend refused{project, &client,
                                           QUrl(QString("http://127.0.0.1:%1/v1").arg(closedPort))};
    // The write stops at its first request, the read of the mark, and reports the connection error
    // unchanged.
    auto written = run(refused.create(sampleRecord(SyncRecordType::host), owner, "token"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(std::get<URLLoadingError>(written.error()).code, URLLoadingError::cannotConnectToHost);

    // Plain http goes only to a loopback address.
    const FirestoreMetadataBackend remote{project, &client, QUrl("http://example.com/v1")};
    auto insecure = run(remote.fetchSnapshot(owner, "token"));
    ASSERT_FALSE(insecure.ok());
    // The scheme and the host decide here: unsupportedURL is expected, not a failed connection,
    // while the loopback addresses used in the other tests pass over plain http.
    EXPECT_EQ(std::get<URLLoadingError>(insecure.error()).code, URLLoadingError::unsupportedURL);
}

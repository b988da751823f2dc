// Test labels: cloud
// The connection-log collection's client against replies the Firestore emulator never gives, served raw on a
// loopback socket: the shape of each request, every status, exact body bounds, the server's "Date" header,
// paging at its limits, creates and deletions (single or batched, each a commit with the collection's change
// mark) and how their failures read, and input refused unsent.

#include <gtest/gtest.h>

#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreConnectionAuditBackend.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/CommitReplies.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace Kelvary;
using TestSupport::LoopbackHTTPServer;
using TestSupport::run;
using TestSupport::StandInReply;
using Error = FirestoreConnectionAuditBackendError;

namespace {

// Runs the connection-log backend against scripted loopback replies and checks what it sends and
// how it reads the answers. Each test builds a server from an ordered list of replies, points a
// backend at it through the fixture's backendOn, drives calls with run, and compares the records,
// the error or the recorded requests. Order in a script matters: a listing takes one reply per
// page, while a create or deletion takes the change mark's read first and the commit's answer
// second. Hand-written JSON supplies the documents, so a test can also serve shapes that a
// well-formed record could not produce.
const std::string project = "demo-project";
const std::string owner = "alice";

// Reduces a result to the backend's own error so it can be compared in one line. Empty stands for
// success and also for a failure held as some other type in the error variant, which is why
// callers that expect success check ok() as well.
template <typename T>
std::optional<Error> backendError(const FirestoreConnectionAuditResult<T>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<Error>(&result.error())) return *error;
    return std::nullopt;
}

// A record as the connection-log pass seals one.
EncryptedSyncRecord auditRecord(std::size_t ciphertextBytes = 48)
{
    // The time, device and deleted flag are not among the six document fields, so a listing has to
    // fill them in. Setting the same fixed values here lets a record that went through documentOf
    // and fetchSnapshot compare equal to the one it started as.
    EncryptedSyncRecord record = TestSupport::sampleRecord(SyncRecordType::connectionAudit, ciphertextBytes);
    record.modifiedAt = ConnectionAuditSyncCodec::fixedModifiedAt();
    record.modifiedByDeviceID = ConnectionAuditSyncCodec::fixedDeviceID();
    record.deleted = false;
    return record;
}

// The six fields by hand; `extra` adds fields of other kinds.
struct AuditFields {
    // The defaults form an acceptable document, so a test can change one member and know what
    // caused the refusal. By length, 16 Base64 characters without padding hold 12 bytes for the
    // nonce, and 24 with two padding signs hold 16 for the tag.
    std::string recordType = "connectionAudit";
    std::string ciphertext = "q83v";
    std::string nonce = "AAECAwQFBgcICQoL";
    std::string authenticationTag = "AAECAwQFBgcICQoLDA0ODw==";
    std::string keyVersion = "1";
    std::string formatVersion = "1";
    // Spliced in as raw text right after the last field's closing brace, so a non-empty value must
    // begin with a comma.
    std::string extra;

    // Takes the six values in their wire form from a real record and leaves extra empty, so the
    // result is what a listing of that record would carry.
    static AuditFields of(const EncryptedSyncRecord& record)
    {
        AuditFields fields;
        const auto raw = TestSupport::RawRecordFields::of(record);
        fields.recordType = raw.recordType;
        fields.ciphertext = raw.ciphertext;
        fields.nonce = raw.nonce;
        fields.authenticationTag = raw.authenticationTag;
        fields.keyVersion = raw.keyVersion;
        fields.formatVersion = raw.formatVersion;
        return fields;
    }

    // Joins the text without escaping anything. A backslash sequence placed in a member therefore
    // reaches the parser as a JSON escape, which the line-break case in the refused listings
    // relies on. Integers are quoted because Firestore's REST format carries integerValue as a
    // string.
    std::string json() const
    {
        return R"({"recordType":{"stringValue":")" + recordType + R"("},"ciphertext":{"bytesValue":")" + ciphertext
            + R"("},"nonce":{"bytesValue":")" + nonce + R"("},"authenticationTag":{"bytesValue":")"
            + authenticationTag + R"("},"keyVersion":{"integerValue":")" + keyVersion
            + R"("},"formatVersion":{"integerValue":")" + formatVersion + "\"}" + extra + "}";
    }
};

// The id appears only in the document's name, not among the fields, so the name is where a listing
// must get it from.
std::string documentOf(const UUID& id, const AuditFields& fields)
{
    return R"({"name":")" + TestSupport::documentName(project, owner, "connectionLogs", id) + R"(","fields":)"
        + fields.json() + R"(,"createTime":"2024-05-01T12:35:00.123456Z","updateTime":"2024-05-01T12:35:00.123456Z"})";
}

std::string documentOf(const EncryptedSyncRecord& record)
{
    return documentOf(record.id, AuditFields::of(record));
}

// Without a token the page is the last one. An empty token is a separate case, and the date test
// expects it to end the walk too.
StandInReply page(const std::vector<std::string>& documents, const std::optional<std::string>& token = {})
{
    return StandInReply::json(200, TestSupport::rawListPage(documents, token));
}

// Takes the reply by value, so adding the header leaves the caller's copy unchanged.
StandInReply withDate(StandInReply reply, const std::string& date)
{
    reply.headers.emplace_back("Date", date);
    return reply;
}

// A 200 that announces a body far larger than any bound and never sends it.
StandInReply endlessBody(int status)
{
    // The announced length is 50 MiB (50 * 1024 * 1024 = 52,428,800), yet a single byte of body
    // follows. A size error can therefore come only from the Content-Length header, not from
    // counting what arrived.
    return StandInReply::rawBytes("HTTP/1.1 " + std::to_string(status)
                                  + " X\r\nContent-Type: application/json\r\nContent-Length: 52428800\r\n\r\n{");
}

class FirestoreConnectionAuditBackendReplyTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::ensureCoreApplication(); }

    // The backend keeps working through the fixture's client and the server's port, so both must
    // outlive it. A temporary backend inside run(...) is fine, because it lives until the end of
    // the full expression and run has returned its result by then.
    FirestoreConnectionAuditBackend backendOn(const LoopbackHTTPServer& server, std::string projectID = project) const
    {
        return {std::move(projectID), &client, QUrl(QString::fromStdString(server.baseURL() + "/v1"))};
    }

    // Mutable because backendOn is const but hands out a non-const pointer to it.
    mutable HTTPClient client;
};

// A batched walk that stopped, read as a single create's or delete's failure.
std::optional<Error> batchError(const FirestoreBatchOutcome& outcome)
{
    if (!outcome.failure) return std::nullopt;
    const auto failure = FirestoreConnectionAuditBackend::failure(*outcome.failure);
    if (const auto* error = std::get_if<Error>(&failure)) return *error;
    return std::nullopt;
}

} // namespace

TEST_F(FirestoreConnectionAuditBackendReplyTest, RequestsCarryTheirMethodPathQueryHeadersAndBody)
{
    const EncryptedSyncRecord record = auditRecord();
    const StandInReply mark = TestSupport::missingMarkReply(project, owner, "connectionLogs");
    // The first page has no documents but does have a token, so the walk must go on because of the
    // token, whatever the page holds. The replies then pair up: mark and commit for the create,
    // mark and commit for the deletion.
    auto server = TestSupport::scriptedServer({page({}, std::string("tok+/=")), page({}), mark,
                                               TestSupport::acceptedCommitReply(1), mark,
                                               TestSupport::acceptedCommitReply(1)});
    const auto backend = backendOn(*server);
    ASSERT_TRUE(run(backend.fetchSnapshot(owner, "id.token")).ok());
    ASSERT_TRUE(run(backend.create(record, owner, "id.token")).ok());
    ASSERT_TRUE(run(backend.deleteRecord(record.id, owner, "id.token")).ok());

    const auto requests = server->requests();
    // Has to be an ASSERT: the loop below uses the request's index to read a table of six rows.
    ASSERT_EQ(requests.size(), 6u);
    const std::string documents = "/v1/projects/demo-project/databases/(default)/documents";
    const std::string collection = documents + "/users/alice/connectionLogs";
    // The token's plus, slash and equals sign must arrive percent-encoded, since a bare plus in a
    // query is commonly read as a space. The writes go to the documents root, not to the
    // collection, so the collection appears in their bodies instead.
    const struct {
        std::string method;
        std::string target;
        bool accepts;
        bool hasBody;
    } expected[] = {
        {"GET", collection + "?pageSize=100", true, false},
        {"GET", collection + "?pageSize=100&pageToken=tok%2B%2F%3D", true, false},
        {"POST", documents + ":batchGet", true, true},
        {"POST", documents + ":commit", true, true},
        {"POST", documents + ":batchGet", true, true},
        {"POST", documents + ":commit", true, true},
    };
    for (std::size_t index = 0; index < requests.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& request = requests[index];
        EXPECT_EQ(request.method, expected[index].method);
        EXPECT_EQ(request.target, expected[index].target);
        EXPECT_EQ(request.header("Authorization"), "Bearer id.token");
        EXPECT_EQ(request.header("Accept").has_value(), expected[index].accepts);
        EXPECT_EQ(request.header("Content-Type").has_value(), expected[index].hasBody);
    }
    const std::string markName = TestSupport::changeMarkName(project, owner, "connectionLogs");
    EXPECT_EQ(nlohmann::json::parse(requests[2].body), (nlohmann::json{{"documents", {markName}}}));
    // The create: six fields and the mark's count (revision, time, device and flag never travel), then the mark.
    nlohmann::json fields = nlohmann::json::parse(AuditFields::of(record).json());
    // The mark is missing, so the count starts from nothing and this first commit makes it 1. The
    // document carries the same number as the mark written beside it.
    fields["change"] = {{"integerValue", "1"}};
    const std::string name = TestSupport::documentName(project, owner, "connectionLogs", record.id);
    // Both counts are written each time, and exists=false matches the missing mark that was just
    // read. A create leaves deletions at 0, while a deletion raises both counts to 1.
    const auto markWrite = [&](const char* deletions) {
        return nlohmann::json{{"update", {{"name", markName},
                                          {"fields", {{"changes", {{"integerValue", "1"}}},
                                                      {"deletions", {{"integerValue", deletions}}}}}}},
                              {"currentDocument", {{"exists", false}}}};
    };
    // The order inside writes is part of the check, because JSON arrays compare element by
    // element: the document comes first and the mark last. The create's own exists=false is what
    // keeps it from overwriting a document.
    EXPECT_EQ(nlohmann::json::parse(requests[3].body),
              (nlohmann::json{{"writes", {{{"update", {{"name", name}, {"fields", fields}}}, {"currentDocument", {{"exists", false}}}},
                                          markWrite("0")}}}));
    // The deletion itself has no precondition; only the mark's write beside it does.
    EXPECT_EQ(nlohmann::json::parse(requests[5].body), (nlohmann::json{{"writes", {{{"delete", name}}, markWrite("1")}}}));
}

TEST_F(FirestoreConnectionAuditBackendReplyTest, StatusesMapToTheirCases)
{
    // The same 400 reads differently by call: a listing reports the plain status, while a create
    // or deletion takes the FAILED_PRECONDITION in the body as an existing document.
    const std::string refusedPrecondition = R"({"error":{"code":400,"status":"FAILED_PRECONDITION"}})";
    // Among the successful statuses, 201 and 204 are failures here as well, so a client that
    // accepted the whole 2xx range would break these rows.
    const struct {
        int status;
        std::string body;
        Error listing;
        Error create;
        std::optional<Error> deletion;
    } cases[] = {
        {401, "{}", Error::authenticationExpired(), Error::authenticationExpired(), Error::authenticationExpired()},
        {403, "{}", Error::permissionDenied(), Error::permissionDenied(), Error::permissionDenied()},
        {409, "{}", Error::documentAlreadyExists(), Error::documentAlreadyExists(), Error::documentAlreadyExists()},
        {412, "{}", Error::documentAlreadyExists(), Error::documentAlreadyExists(), Error::documentAlreadyExists()},
        {400, refusedPrecondition, Error::serverFailure(400), Error::documentAlreadyExists(), Error::documentAlreadyExists()},
        {404, "{}", Error::serverFailure(404), Error::serverFailure(404), Error::serverFailure(404)},
        {201, "{}", Error::serverFailure(201), Error::serverFailure(201), Error::serverFailure(201)},
        {204, "", Error::serverFailure(204), Error::serverFailure(204), Error::serverFailure(204)},
        {429, "{}", Error::serverFailure(429), Error::serverFailure(429), Error::serverFailure(429)},
        {503, "", Error::serverFailure(503), Error::serverFailure(503), Error::serverFailure(503)},
    };
    const EncryptedSyncRecord record = auditRecord();
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        // A create or deletion reads the collection's change mark first, and the status answers that read as a
        // refused write's would be (a deletion of a missing document itself succeeds: the emulator's tests).
        auto server = TestSupport::scriptedServer({StandInReply::json(entry.status, entry.body)});
        const auto backend = backendOn(*server);
        EXPECT_EQ(backendError(run(backend.fetchSnapshot(owner, "token"))), entry.listing);
        EXPECT_EQ(backendError(run(backend.create(record, owner, "token"))), entry.create);
        const auto deleted = run(backend.deleteRecord(record.id, owner, "token"));
        EXPECT_EQ(deleted.ok(), !entry.deletion.has_value());
        EXPECT_EQ(backendError(deleted), entry.deletion);
    }
    // The wording shown to users is compared literally, including the place where the HTTP status
    // is inserted.
    EXPECT_EQ(Error::serverFailure(503).description(), "雲端連線紀錄服務暫時無法完成同步（HTTP 503）。");
    EXPECT_EQ(Error::documentAlreadyExists().description(), "這筆連線紀錄已存在。");
}

TEST_F(FirestoreConnectionAuditBackendReplyTest, BodyBoundsComeBeforeTheStatus)
{
    const EncryptedSyncRecord record = auditRecord();
    // Padding brings a valid one-record page to exactly pageBodyBytes, so the bound itself is
    // tested as allowed.
    const std::string fullPage = TestSupport::paddedJSON(TestSupport::rawListPage({documentOf(record)}),
                                                         FirestoreConnectionAuditBackend::pageBodyBytes);
    ASSERT_EQ(fullPage.size(), FirestoreConnectionAuditBackend::pageBodyBytes);
    {
        auto server = TestSupport::scriptedServer({StandInReply::json(200, fullPage)});
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(listed->records, std::vector{record});
    }
    // One more space keeps the JSON valid, so size is the sole reason to refuse it. With 401 the
    // answer must still be responseTooLarge and not authenticationExpired, which shows that the
    // bound is applied before the status is read.
    for (int status : {200, 401}) {
        SCOPED_TRACE(status);
        auto server = TestSupport::scriptedServer({StandInReply::json(status, fullPage + " ")});
        EXPECT_EQ(backendError(run(backendOn(*server).fetchSnapshot(owner, "token"))), Error::responseTooLarge());
    }

    // A write's reads are bounded too: the mark's, and the commit's reply.
    const StandInReply mark = TestSupport::missingMarkReply(project, owner, "connectionLogs");
    // The first script stops a write at the mark's read. The second lets the create past that
    // read, so the oversized reply is the commit's.
    for (const auto& replies : {std::vector<StandInReply>{endlessBody(200)}, std::vector<StandInReply>{mark, endlessBody(200)}}) {
        auto server = TestSupport::scriptedServer(replies);
        EXPECT_EQ(backendError(run(backendOn(*server).create(record, owner, "token"))), Error::responseTooLarge());
        EXPECT_EQ(backendError(run(backendOn(*server).deleteRecord(record.id, owner, "token"))), Error::responseTooLarge());
    }
}

TEST_F(FirestoreConnectionAuditBackendReplyTest, ListingsKeepTheFirstReadableDateAndFixTheUntravelledFields)
{
    const auto a = auditRecord();
    const auto b = auditRecord(65'536);
    AuditFields other = AuditFields::of(a);
    // These extra fields contradict the fixed values on purpose: revision 7, deleted, and another
    // time. The listing must ignore them, so the record expected below is a copy of the first one
    // with just the id changed.
    other.extra = R"(,"revision":{"integerValue":"7"},"deleted":{"booleanValue":true},"modifiedAt":{"timestampValue":"2024-05-01T12:34:56Z"})";
    const UUID extraID = UUID::random();
    {
        // The first page's date is in the older format with a dashed, two-digit year, which the
        // client passes over. The second page's is the first it can read, and the later one on the
        // third page must not replace it. The third page's empty token ends the walk, so the
        // fourth reply stays unrequested.
        auto server = TestSupport::scriptedServer({
            withDate(page({documentOf(a)}, std::string("p2")), "Sunday, 06-Nov-94 08:49:37 GMT"),
            withDate(page({documentOf(b), documentOf(extraID, other)}, std::string("p3")), "Wed, 01 May 2024 12:34:56 GMT"),
            withDate(page({}, std::string("")), "Thu, 02 May 2024 00:00:00 GMT"),
            page({documentOf(auditRecord())}),
        });
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(server->requestCount(), 3u);
        // Wed, 01 May 2024 12:34:56 GMT in seconds: midnight that day is 1,714,521,600, and
        // 12:34:56 adds 45,296.
        EXPECT_EQ(listed->serverDate, Date{1714566896});
        EncryptedSyncRecord extra = a;
        extra.id = extraID;
        // Records come back in the order served, across page borders as well as within a page.
        EXPECT_EQ(listed->records, (std::vector{a, b, extra}));
    }
    {
        // An account with no log entries is a success with an empty list, and a reply without a
        // Date header leaves serverDate empty instead of failing the listing.
        auto server = TestSupport::scriptedServer({page({})});
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        ASSERT_TRUE(listed.ok());
        EXPECT_TRUE(listed->records.empty());
        EXPECT_FALSE(listed->serverDate);
    }
}

TEST_F(FirestoreConnectionAuditBackendReplyTest, OneDocumentOutsideTheRulesFailsTheWholeListing)
{
    const UUID twice = UUID::random();
    // Starts from the acceptable defaults and applies one change, so a refusal can be traced to
    // that change.
    const auto with = [](auto change) {
        AuditFields fields;
        change(fields);
        return fields;
    };
    // The sizes sit one step outside the limits: 65,537 bytes of ciphertext against 65,536, a
    // nonce of 11 bytes against 12, a tag of 15 against 16. The dot-segment name begins with the
    // right collection path but resolves into another account's, so comparing the prefix alone
    // would let it through. The last row puts two documents in one string, joined by a comma,
    // because the page is assembled as raw text.
    const struct {
        const char* what;
        std::string document;
    } cases[] = {
        {"type host", documentOf(UUID::random(), with([](auto& f) { f.recordType = "host"; }))},
        {"type in another case", documentOf(UUID::random(), with([](auto& f) { f.recordType = "ConnectionAudit"; }))},
        {"key version 2", documentOf(UUID::random(), with([](auto& f) { f.keyVersion = "2"; }))},
        {"format version 0", documentOf(UUID::random(), with([](auto& f) { f.formatVersion = "0"; }))},
        {"empty ciphertext", documentOf(UUID::random(), with([](auto& f) { f.ciphertext = ""; }))},
        {"65,537 bytes", documentOf(UUID::random(), AuditFields::of(auditRecord(65'537)))},
        {"11-byte nonce", documentOf(UUID::random(), with([](auto& f) { f.nonce = "AAECAwQFBgcICQo="; }))},
        {"15-byte tag", documentOf(UUID::random(), with([](auto& f) { f.authenticationTag = "AAECAwQFBgcICQoLDA0O"; }))},
        {"Base64 with a line break", documentOf(UUID::random(), with([](auto& f) { f.ciphertext = "q83v\\nq83v"; }))},
        {"no format version", R"({"name":"x/)" + UUID::random().lowercaseString()
                                  + R"(","fields":{"recordType":{"stringValue":"connectionAudit"},"ciphertext":{"bytesValue":"q83v"},"nonce":{"bytesValue":"AAECAwQFBgcICQoL"},"authenticationTag":{"bytesValue":"AAECAwQFBgcICQoLDA0ODw=="},"keyVersion":{"integerValue":"1"}}})"},
        {"no name", R"({"fields":)" + AuditFields().json() + "}"},
        {"a name that is no UUID", R"({"name":"users/alice/connectionLogs/log-1","fields":)" + AuditFields().json() + "}"},
        // What a relay that rewrites names makes of a listing.
        {"a name in another account's tree",
         R"({"name":")" + TestSupport::documentName(project, "mallory", "connectionLogs", UUID::random()) +
             R"(","fields":)" + AuditFields().json() + "}"},
        {"a name out of the collection by dot segments",
         R"({"name":")" + TestSupport::documentName(project, owner, "connectionLogs/../../mallory/connectionLogs",
                                                    UUID::random()) +
             R"(","fields":)" + AuditFields().json() + "}"},
        {"an id listed twice", documentOf(twice, AuditFields()) + "," + documentOf(twice, AuditFields())},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        // A good document precedes the bad one, so the expected error also shows that the client
        // neither skips the bad entry nor returns the good part.
        auto server = TestSupport::scriptedServer({page({documentOf(auditRecord()), entry.document})});
        EXPECT_EQ(backendError(run(backendOn(*server).fetchSnapshot(owner, "token"))), Error::invalidResponse());
    }
    // An array at the top level, text that is not JSON, and a documents value of the wrong type,
    // all with status 200.
    for (const char* body : {"[]", "<html>", R"({"documents":{}})"}) {
        auto server = TestSupport::scriptedServer({StandInReply::json(200, body)});
        EXPECT_EQ(backendError(run(backendOn(*server).fetchSnapshot(owner, "token"))), Error::invalidResponse());
    }
}

TEST_F(FirestoreConnectionAuditBackendReplyTest, ThePageAfterTheHundredthDecidesWhetherThereAreTooMany)
{
    std::vector<StandInReply> hundredPages;
    // Tokens run from p2 to p101, so even the hundredth page promises another. Each record needs
    // its own id, because an id listed twice would fail the listing for a different reason.
    for (int index = 0; index < 100; ++index) {
        hundredPages.push_back(page({documentOf(auditRecord())}, "p" + std::to_string(index + 2)));
    }
    // The 101st page is fetched only to see whether anything is left. If it is empty and has no
    // token, the 100 records stand; a document or a further token on it means too many.
    const struct {
        const char* what;
        StandInReply extra;
        std::optional<Error> error;
    } cases[] = {
        {"empty", page({}), std::nullopt},
        {"a document", page({documentOf(auditRecord())}), Error::tooManyPages()},
        {"a token", page({}, std::string("p102")), Error::tooManyPages()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        std::vector<StandInReply> replies = hundredPages;
        replies.push_back(entry.extra);
        // A reply that must stay unused: the request count of 101 below would become 102 if the
        // walk went past the deciding page.
        replies.push_back(page({documentOf(auditRecord())}));
        auto server = TestSupport::scriptedServer(replies);
        auto listed = run(backendOn(*server).fetchSnapshot(owner, "token"));
        EXPECT_EQ(server->requestCount(), 101u);
        EXPECT_EQ(backendError(listed), entry.error);
        if (listed.ok()) {
            EXPECT_EQ(listed->records.size(), 100u);
        }
    }
}

TEST_F(FirestoreConnectionAuditBackendReplyTest, BatchesCarryCreatesAndDeletionsAsSingleRequestsWouldAndTheirFailuresReadSo)
{
    using State = FirestoreBatchOutcome::State;
    const EncryptedSyncRecord first = auditRecord();
    const EncryptedSyncRecord second = auditRecord(65'536);
    const std::string time = "2024-05-01T12:36:00.000001Z";
    // Three results for two records, because the mark's write is the third in the commit. For the
    // deletions, the first two results are empty objects and only the mark's has an updateTime.
    const std::string twoWritten = R"({"writeResults":[{"updateTime":")" + time + R"("},{"updateTime":")" + time
        + R"("},{"updateTime":")" + time + R"("}],"commitTime":")" + time + R"("})";
    const std::string twoDeleted = R"({"writeResults":[{},{},{"updateTime":")" + time + R"("}],"commitTime":")" + time + R"("})";
    const StandInReply mark = TestSupport::missingMarkReply(project, owner, "connectionLogs");
    auto server = TestSupport::scriptedServer({mark, StandInReply::json(200, twoWritten), mark, StandInReply::json(200, twoDeleted)});
    EXPECT_TRUE(run(backendOn(*server).createAll({first, second}, owner, "id.token")).allWritten());
    EXPECT_TRUE(run(backendOn(*server).deleteAll({first.id, second.id}, owner, "id.token")).allWritten());

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 4u);
    const auto name = [](const UUID& id) { return TestSupport::documentName(project, owner, "connectionLogs", id); };
    const auto create = [&](const EncryptedSyncRecord& record) {
        nlohmann::json fields = nlohmann::json::parse(AuditFields::of(record).json());
        // Both creates carry 1, since they share one commit and the count moves once per commit,
        // not once per record.
        fields["change"] = {{"integerValue", "1"}};
        return nlohmann::json{{"update", {{"name", name(record.id)}, {"fields", fields}}},
                              {"currentDocument", {{"exists", false}}}};
    };
    // Each commit moves the collection's change mark, as the mark read before it left it (here: none yet).
    const auto markWrite = [](const char* deletions) {
        return nlohmann::json{{"update", {{"name", TestSupport::changeMarkName(project, owner, "connectionLogs")},
                                          {"fields", {{"changes", {{"integerValue", "1"}}},
                                                      {"deletions", {{"integerValue", deletions}}}}}}},
                              {"currentDocument", {{"exists", false}}}};
    };
    const nlohmann::json creates = {{"writes", {create(first), create(second), markWrite("0")}}};
    // Two documents are deleted, yet deletions goes from none to 1: the mark counts the commit,
    // not the documents in it.
    const nlohmann::json deletes = {{"writes", {{{"delete", name(first.id)}}, {{"delete", name(second.id)}}, markWrite("1")}}};
    // Requests 0 and 2 are the reads of the mark, so stepping by two from 1 visits just the
    // commits.
    for (std::size_t index = 1; index < requests.size(); index += 2) {
        SCOPED_TRACE(index);
        EXPECT_EQ(requests[index].method, "POST");
        EXPECT_EQ(requests[index].target, "/v1/projects/demo-project/databases/(default)/documents:commit");
        EXPECT_EQ(requests[index].header("Authorization"), "Bearer id.token");
        EXPECT_EQ(nlohmann::json::parse(requests[index].body), index == 1 ? creates : deletes);
    }

    // A create refused for its precondition is the write's state; every other failure reads as a single request's.
    using Expected = std::variant<State, Error>;
    const struct {
        int status;
        std::string body;
        Expected expected;
    } cases[] = {
        {409, "{}", State::refused},
        {412, "{}", State::refused},
        {401, "{}", Error::authenticationExpired()},
        {403, "{}", Error::permissionDenied()},
        {429, "{}", Error::serverFailure(429)},
        {503, "", Error::serverFailure(503)},
        {200, "{}", Error::invalidResponse()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        // The mark's read, the commit's answer, and (after a refusal) the mark read again, unmoved.
        const auto answering = [&] {
            return TestSupport::scriptedServer({mark, StandInReply::json(entry.status, entry.body), mark});
        };
        auto creating = answering();
        const FirestoreBatchOutcome stopped = run(backendOn(*creating).createAll({auditRecord()}, owner, "token"));
        if (const auto* state = std::get_if<State>(&entry.expected)) {
            // A refusal is an answer about one record, so the batch reports no failure and gives
            // that record's state. The row ends here, without trying a deletion.
            EXPECT_FALSE(stopped.failure);
            EXPECT_EQ(stopped.states, (std::vector<State>{*state}));
            continue;
        }
        EXPECT_EQ(batchError(stopped), std::get<Error>(entry.expected));
        auto deleting = answering();
        EXPECT_EQ(batchError(run(backendOn(*deleting).deleteAll({first.id}, owner, "token"))), std::get<Error>(entry.expected));
    }
}

TEST_F(FirestoreConnectionAuditBackendReplyTest, InputThatCannotBeSentIsRefusedBeforeAnyRequest)
{
    // One server is shared by every refused call in this test, so the count of 0 checked after the
    // loops covers them together.
    auto server = TestSupport::scriptedServer({StandInReply::json(200, "{}")});
    const auto valid = auditRecord();
    const auto with = [&](auto change) {
        EncryptedSyncRecord record = valid;
        change(record);
        return record;
    };
    // Each row changes one property of a valid record. Revision is tried on both sides of 1, and
    // the byte lengths are just off the accepted ones, such as 65,537 for ciphertext, 11 for the
    // nonce and 17 for the tag.
    const EncryptedSyncRecord badRecords[] = {
        with([](auto& r) { r.revision = 2; }),
        with([](auto& r) { r.revision = 0; }),
        with([](auto& r) { r.deleted = true; }),
        with([](auto& r) { r.ciphertext.clear(); }),
        with([](auto& r) { r.ciphertext = Bytes(65'537, 1); }),
        with([](auto& r) { r.recordType = SyncRecordType::host; }),
        with([](auto& r) { r.nonce = Bytes(11, 1); }),
        with([](auto& r) { r.authenticationTag = Bytes(17, 1); }),
        with([](auto& r) { r.keyVersion = 2; }),
        with([](auto& r) { r.formatVersion = 2; }),
    };
    for (const auto& record : badRecords) {
        EXPECT_EQ(backendError(run(backendOn(*server).create(record, owner, "token"))), Error::invalidRecord());
        // In a batch, one such record refuses the whole call.
        EXPECT_EQ(batchError(run(backendOn(*server).createAll({valid, record}, owner, "token"))), Error::invalidRecord());
    }
    // Every deletion is a commit, which needs a token as every write does.
    const struct {
        std::string projectID;
        std::string ownerUID;
        std::string token;
    } badTargets[] = {
        {project, "", "token"},   {project, owner, ""},     {"", owner, "token"},  {project, "a/b", "token"},
        {project, ".", "token"},  {project, "..", "token"}, {"..", owner, "token"}, {"p/q", owner, "token"},
    };
    for (const auto& target : badTargets) {
        SCOPED_TRACE(target.projectID + " " + target.ownerUID + " " + target.token);
        const auto backend = backendOn(*server, target.projectID);
        EXPECT_EQ(backendError(run(backend.fetchSnapshot(target.ownerUID, target.token))), Error::invalidRecord());
        EXPECT_EQ(backendError(run(backend.create(valid, target.ownerUID, target.token))), Error::invalidRecord());
        EXPECT_EQ(backendError(run(backend.deleteRecord(valid.id, target.ownerUID, target.token))), Error::invalidRecord());
        // A batch needs a token for its every write.
        EXPECT_EQ(batchError(run(backend.createAll({valid}, target.ownerUID, target.token))), Error::invalidRecord());
        EXPECT_EQ(batchError(run(backend.deleteAll({valid.id}, target.ownerUID, target.token))), Error::invalidRecord());
    }
    EXPECT_EQ(server->requestCount(), 0u);

    // The largest ciphertext is sent.
    const auto largest = with([](auto& r) { r.ciphertext = Bytes(65'536, 1); });
    auto accepting = TestSupport::scriptedServer({TestSupport::missingMarkReply(project, owner, "connectionLogs"),
                                                  TestSupport::acceptedCommitReply(1)});
    EXPECT_TRUE(run(backendOn(*accepting).create(largest, owner, "token")).ok());
    EXPECT_EQ(accepting->requestCount(), 2u);
}

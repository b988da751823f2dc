// Test labels: cloud
// The client of the account's cloud vault document against replies the Firestore emulator never gives (or
// normalises away), served raw on a loopback socket: the request shapes and preconditions, every status, the
// reading rules of a document, bodies that are bounded or never waited for, and input refused unsent.

#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreVaultBackend.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Sync/VaultEnvelopeSamples.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace Kelvary;
using TestSupport::LoopbackHTTPServer;
using TestSupport::run;
using TestSupport::StandInReply;
using Error = FirestoreVaultBackendError;

namespace {

// The request target in `target` and the name inside `vaultDocument` spell out this project and
// owner, so a change here has to be made there too.
const std::string project = "demo-project";
const std::string owner = "alice";
const std::string target = "/v1/projects/demo-project/databases/(default)/documents/users/alice/vaultKeys/current";

// Returns empty for a success and also for a failure of another kind, such as a VaultSetupError.
// The owner mismatch test therefore takes its error out of the variant itself.
template <typename T>
std::optional<Error> backendError(const FirestoreVaultResult<T>& result)
{
    if (result.ok()) return std::nullopt;
    if (const auto* error = std::get_if<Error>(&result.error())) return *error;
    return std::nullopt;
}

std::string payloadText(const LocalVaultEnvelopeDocument& document)
{
    // The tests also encode envelopes with a foreign owner or schema version 2 this way, so they
    // rely on payload() not judging those fields.
    return FirestoreVaultBackend::payload(document).value();
}

// The document as the REST interface spells it, written by hand.
std::string vaultDocument(const std::string& payloadBase64, const std::string& documentType = "vaultKeyEnvelope",
                          const std::string& schemaVersion = "\"1\"", const std::string& extra = {})
{
    // `schemaVersion` goes in raw and brings its own quotes, which lets a case send the bare
    // number 1 instead of the string "1". `extra` lands inside `fields` right after the payload,
    // so it must start with a comma.
    return R"({"name":"projects/demo-project/databases/(default)/documents/users/alice/vaultKeys/current","fields":{"documentType":{"stringValue":")"
        + documentType + R"("},"schemaVersion":{"integerValue":)" + schemaVersion + R"(},"payload":{"bytesValue":")"
        + payloadBase64 + "\"}" + extra + R"(},"createTime":"2024-05-01T12:00:00.000001Z","updateTime":"2024-05-01T12:35:00.123456Z"})";
}

std::string base64(const std::string& text)
{
    return Base64::encode(byteView(text));
}

// An envelope JSON of exactly `size` bytes, the padding in a key the decoder ignores.
std::string paddedPayload(const LocalVaultEnvelopeDocument& document, std::size_t size)
{
    // The opening brace becomes `{"zz":"",`, nine characters, and index 7 falls between the two
    // empty quotes, so the padding grows inside that string. `size` must be at least the length of
    // the text with the key added, since the unsigned subtraction would wrap otherwise.
    std::string text = payloadText(document);
    const std::string key = R"({"zz":"",)";
    text.replace(0, 1, key);
    text.insert(7, size - text.size(), 'x');
    return text;
}

// The headers promise 52,428,800 bytes but a single brace follows, so a caller that wants the
// whole body never gets it.
StandInReply endlessBody(int status)
{
    return StandInReply::rawBytes("HTTP/1.1 " + std::to_string(status)
                                  + " X\r\nContent-Type: application/json\r\nContent-Length: 52428800\r\n\r\n{");
}

class FirestoreVaultBackendReplyTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::ensureCoreApplication(); }

    FirestoreVaultBackend backendOn(const LoopbackHTTPServer& server, std::string projectID = project) const
    {
        // The base ends in /v1 because `target` begins with it. Tests may call a method on the
        // returned temporary, since it lives until the enclosing run() has finished.
        return {std::move(projectID), &client, QUrl(QString::fromStdString(server.baseURL() + "/v1"))};
    }

    // Mutable so that the const backendOn() can hand out a non-const pointer. The fixture owns the
    // client, which therefore outlives the backends made in a test body.
    mutable HTTPClient client;
};

} // namespace

TEST_F(FirestoreVaultBackendReplyTest, RequestsCarryTheirPathPreconditionHeadersAndBody)
{
    const LocalVaultEnvelopeDocument document = TestSupport::sampleVaultDocument(owner);
    // One scripted reply has to serve all three requests, so both writes are answered with a 200
    // and a document as well.
    auto server = TestSupport::scriptedServer({StandInReply::json(200, vaultDocument(base64(payloadText(document))))});
    const auto backend = backendOn(*server);
    auto fetched = run(backend.fetchEnvelope(owner, "id.token"));
    ASSERT_TRUE(fetched.ok() && fetched->has_value());
    EXPECT_EQ((*fetched)->document, document);
    EXPECT_EQ((*fetched)->updateTime, "2024-05-01T12:35:00.123456Z");
    ASSERT_TRUE(run(backend.upsertEnvelope(document, owner, "id.token", std::nullopt)).ok());
    // The fetch has to come first, because its update time is the precondition of this write.
    ASSERT_TRUE(run(backend.upsertEnvelope(document, owner, "id.token", (*fetched)->updateTime)).ok());

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    // The fetched time 12:35:00.123456Z becomes 1714566900 whole seconds, and its six fraction
    // digits become 123456000 nanoseconds. A first write asks instead that no document exists.
    const struct {
        std::string method;
        std::string target;
    } expected[] = {
        {"GET", target},
        {"PATCH", target + "?currentDocument.exists=false"},
        {"PATCH", target + "?currentDocument.updateTime.seconds=1714566900&currentDocument.updateTime.nanos=123456000"},
    };
    for (std::size_t index = 0; index < requests.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(requests[index].method, expected[index].method);
        EXPECT_EQ(requests[index].target, expected[index].target);
        EXPECT_EQ(requests[index].header("Authorization"), "Bearer id.token");
        EXPECT_EQ(requests[index].header("Accept"), "application/json");
        // Index 0 is the GET, which has no body to describe; the two PATCH requests must name
        // their content type.
        EXPECT_EQ(requests[index].header("Content-Type").has_value(), index > 0);
    }
    // Comparing parsed JSON leaves member order open but still fails on a missing or additional
    // field. The integer is expected as the string "1", the way Firestore's JSON spells 64-bit
    // integers.
    const auto body = nlohmann::json::parse(requests[1].body);
    const nlohmann::json expectedBody = {{"fields",
                                          {{"documentType", {{"stringValue", "vaultKeyEnvelope"}}},
                                           {"schemaVersion", {{"integerValue", "1"}}},
                                           {"payload", {{"bytesValue", base64(payloadText(document))}}}}}};
    EXPECT_EQ(body, expectedBody);
    // The payload is the envelope file's own form: sorted keys, dates in seconds.
    const std::string payload = payloadText(document);
    EXPECT_EQ(payload, Json::compact(encodeJSON(document)).value());
    // A date in the envelope is a bare number of seconds with its milliseconds as the fraction,
    // unlike the timestamp strings of the surrounding Firestore document.
    EXPECT_NE(payload.find(R"("createdAt":1714566896.123)"), std::string::npos);
}

TEST_F(FirestoreVaultBackendReplyTest, StatusesMapToTheirCases)
{
    const std::string refusedPrecondition = R"({"error":{"code":400,"status":"FAILED_PRECONDITION"}})";
    const std::string invalidArgument = R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})";
    // An empty `read` stands for a success without a document, which 404 gives. 409 and 412 mean a
    // lost precondition for a write but are plain server failures for a read, which sends no
    // precondition. A 400 depends on the status named in its body, and 201 and 204 do not count as
    // success.
    const struct {
        int status;
        std::string body;
        std::optional<Error> read;
        std::optional<Error> write;
    } cases[] = {
        {401, "{}", Error::authenticationExpired(), Error::authenticationExpired()},
        {403, "{}", Error::permissionDenied(), Error::permissionDenied()},
        {409, "{}", Error::serverFailure(409), Error::envelopeChanged()},
        {412, "{}", Error::serverFailure(412), Error::envelopeChanged()},
        {400, refusedPrecondition, Error::serverFailure(400), Error::envelopeChanged()},
        {400, invalidArgument, Error::serverFailure(400), Error::serverFailure(400)},
        {404, "{}", std::nullopt, Error::serverFailure(404)},
        {204, "", Error::serverFailure(204), Error::serverFailure(204)},
        {201, "{}", Error::serverFailure(201), Error::serverFailure(201)},
        {503, "{}", Error::serverFailure(503), Error::serverFailure(503)},
    };
    const auto document = TestSupport::sampleVaultDocument(owner);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        auto server = TestSupport::scriptedServer({StandInReply::json(entry.status, entry.body)});
        const auto backend = backendOn(*server);
        const auto read = run(backend.fetchEnvelope(owner, "token"));
        EXPECT_EQ(backendError(read), entry.read);
        if (read.ok()) {
            // A read that succeeds in this table must be the missing document, never an empty
            // envelope passed off as a real one.
            EXPECT_FALSE(read->has_value());
        }
        EXPECT_EQ(backendError(run(backend.upsertEnvelope(document, owner, "token", std::nullopt))), entry.write);
        // Both kinds of precondition must map a status alike. The time has to be a complete
        // timestamp, or the write would be refused as an invalid request before it met the
        // scripted status.
        EXPECT_EQ(backendError(run(backend.upsertEnvelope(document, owner, "token", std::string("2024-05-01T12:00:00Z")))),
                  entry.write);
    }
    EXPECT_EQ(Error::serverFailure(412).description(), "雲端同步服務暫時無法完成操作（HTTP 412）。");
    EXPECT_EQ(Error::envelopeChanged().description(), "雲端保管庫在設定期間發生變更，請重新開始以避免覆蓋。");
}

TEST_F(FirestoreVaultBackendReplyTest, ADocumentIsReadOnlyWhenEveryRuleHolds)
{
    const auto document = TestSupport::sampleVaultDocument(owner);
    const std::string payload = base64(payloadText(document));
    // Both copies are well-formed envelopes placed in a document whose outer fields are right, so
    // the refusal has to come from checking the owner and schema version inside the payload.
    auto foreign = document;
    foreign.ownerUID = "mallory";
    auto newer = document;
    newer.schemaVersion = 2;
    // The two characters backslash and n form a JSON escape, so the body still parses and the
    // decoded string holds the line break. A raw line break would fail as JSON and never reach the
    // Base64 rule.
    const std::string withBreak = payload.substr(0, 8) + "\\n" + payload.substr(8);
    // Payloads of 65,536 and 65,537 bytes both take 87,384 Base64 characters and differ just in
    // their padding, so the limit has to count decoded bytes. Either text fits well within the
    // body limit of 131,072.
    const std::string largest = paddedPayload(document, FirestoreVaultBackend::maximumPayloadBytes);
    // This body fills the limit exactly. The case that adds a space is still valid JSON, so its
    // size alone is what refuses it.
    const std::string fullBody = TestSupport::paddedJSON(vaultDocument(payload), FirestoreVaultBackend::readReplyBytes);
    // Each refused case breaks one rule and leaves the rest of the document as it was where it
    // can. The unpadded case cuts the text at the first equals sign, or drops the last four
    // characters if the payload happens to need no padding.
    const struct {
        const char* what;
        std::string body;
        bool read;
    } cases[] = {
        {"as written", vaultDocument(payload), true},
        {"extra fields and keys", vaultDocument(payload, "vaultKeyEnvelope", "\"1\"", R"(,"note":{"stringValue":"x"})"), true},
        {"a payload of 65,536 bytes", vaultDocument(base64(largest)), true},
        {"a body of 131,072 bytes", fullBody, true},
        {"a body of 131,073 bytes", fullBody + " ", false},
        {"a payload of 65,537 bytes", vaultDocument(base64(paddedPayload(document, 65'537))), false},
        {"another document type", vaultDocument(payload, "vaultKeyEnvelopes"), false},
        {"schema version 01", vaultDocument(payload, "vaultKeyEnvelope", "\"01\""), false},
        {"schema version +1", vaultDocument(payload, "vaultKeyEnvelope", "\"+1\""), false},
        {"schema version 2", vaultDocument(payload, "vaultKeyEnvelope", "\"2\""), false},
        {"schema version as a number", vaultDocument(payload, "vaultKeyEnvelope", "1"), false},
        {"Base64 with a line break", vaultDocument(withBreak), false},
        {"Base64 without padding", vaultDocument(payload.substr(0, payload.find('=') == std::string::npos ? payload.size() - 4 : payload.find('='))), false},
        {"a payload that is no envelope", vaultDocument(base64(R"({"ownerUID":"alice"})")), false},
        {"another owner's envelope", vaultDocument(base64(payloadText(foreign))), false},
        {"an envelope of schema 2", vaultDocument(base64(payloadText(newer))), false},
        {"no payload", R"({"fields":{"documentType":{"stringValue":"vaultKeyEnvelope"},"schemaVersion":{"integerValue":"1"}}})", false},
        {"no JSON", "<html>", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        auto server = TestSupport::scriptedServer({StandInReply::json(200, entry.body)});
        const auto fetched = run(backendOn(*server).fetchEnvelope(owner, "token"));
        if (!entry.read) {
            // Every refusal gives the same error, so `what` in the trace is what tells a failing
            // case apart.
            EXPECT_EQ(backendError(fetched), Error::invalidResponse());
            continue;
        }
        ASSERT_TRUE(fetched.ok() && fetched->has_value());
        // The padded envelopes must compare equal to the plain one too, which shows that the added
        // `zz` key leaves no trace.
        EXPECT_EQ((*fetched)->document, document);
    }
}

TEST_F(FirestoreVaultBackendReplyTest, BodiesNoOneReadsAreNeverAwaited)
{
    const auto document = TestSupport::sampleVaultDocument(owner);
    {
        // The status settles a 404, so the read must finish although the promised body never
        // comes.
        auto server = TestSupport::scriptedServer({endlessBody(404)});
        const auto fetched = run(backendOn(*server).fetchEnvelope(owner, "token"));
        ASSERT_TRUE(fetched.ok());
        EXPECT_FALSE(fetched->has_value());
    }
    {
        // The promised length is far beyond 131,072 bytes while one byte arrives, so counting
        // received bytes would never reach the limit.
        auto server = TestSupport::scriptedServer({endlessBody(200)});
        EXPECT_EQ(backendError(run(backendOn(*server).fetchEnvelope(owner, "token"))), Error::invalidResponse());
    }
    // A write is decided by its 200 alone: an unfinished body, an empty one and one that is not
    // JSON all count as success.
    for (const auto& reply : {endlessBody(200), StandInReply::json(200, ""), StandInReply::json(200, "not a document")}) {
        auto server = TestSupport::scriptedServer({reply});
        EXPECT_TRUE(run(backendOn(*server).upsertEnvelope(document, owner, "token", std::nullopt)).ok());
    }
}

TEST_F(FirestoreVaultBackendReplyTest, InputThatCannotBeSentIsRefusedBeforeAnyRequest)
{
    // One server is shared by the whole test so that its request count can show that nothing was
    // sent.
    auto server = TestSupport::scriptedServer({StandInReply::json(200, "{}")});
    const auto document = TestSupport::sampleVaultDocument(owner);
    auto foreign = document;
    foreign.ownerUID = "mallory";
    auto newer = document;
    newer.schemaVersion = 2;
    for (const auto& refused : {foreign, newer}) {
        const auto written = run(backendOn(*server).upsertEnvelope(refused, owner, "token", std::nullopt));
        ASSERT_FALSE(written.ok());
        // An envelope of a newer schema is reported as an owner mismatch as well. std::get throws
        // if the error holds another kind, which fails the test.
        EXPECT_EQ(std::get<VaultSetupError>(written.error()), VaultSetupError::ownerMismatch);
    }

    // The owner's length moves the payload's size byte for byte.
    auto sized = [&](std::size_t size) {
        // The size is measured with an empty owner and the gap filled with letters that JSON does
        // not escape, one byte each. With a base of 700 bytes, a size of 65,537 takes 64,837
        // letters. `size` must not be below the base.
        auto probe = document;
        probe.ownerUID.clear();
        const std::size_t base = payloadText(probe).size();
        probe.ownerUID = std::string(size - base, 'u');
        return probe;
    };
    const auto oversized = sized(65'537);
    // The envelope's own owner is passed as the account, so the owner check passes and the size is
    // what refuses the write.
    EXPECT_EQ(backendError(run(backendOn(*server).upsertEnvelope(oversized, oversized.ownerUID, "token", std::nullopt))),
              Error::payloadTooLarge());

    // Project and owner each become one path segment, so an empty value, a dot segment or a slash
    // would address a different resource.
    const struct {
        std::string projectID;
        std::string ownerUID;
    } badTargets[] = {{project, ""}, {"", owner}, {project, "a/b"}, {project, "."}, {project, ".."}, {"..", owner}, {"p/q", owner}};
    for (const auto& bad : badTargets) {
        SCOPED_TRACE(bad.projectID + " " + bad.ownerUID);
        // The envelope takes on the bad owner, since a mismatch would otherwise be reported in
        // place of the invalid request.
        auto own = document;
        own.ownerUID = bad.ownerUID;
        const auto backend = backendOn(*server, bad.projectID);
        EXPECT_EQ(backendError(run(backend.fetchEnvelope(bad.ownerUID, "token"))), Error::invalidRequest());
        EXPECT_EQ(backendError(run(backend.upsertEnvelope(own, bad.ownerUID, "token", std::nullopt))), Error::invalidRequest());
    }
    // A date without a time of day cannot be turned into a precondition, and the write is refused
    // rather than sent without one.
    EXPECT_EQ(backendError(run(backendOn(*server).upsertEnvelope(document, owner, "token", std::string("2024-05-01")))),
              Error::invalidRequest());
    // This check must stay ahead of the two calls below, which do reach the server.
    EXPECT_EQ(server->requestCount(), 0u);

    // The largest payload is sent; an empty token is the server's to judge.
    const auto largest = sized(65'536);
    EXPECT_TRUE(run(backendOn(*server).upsertEnvelope(largest, largest.ownerUID, "token", std::nullopt)).ok());
    // The reply `{}` has no fields and so is an invalid response, an error that shows the request
    // went out despite the empty token.
    EXPECT_EQ(backendError(run(backendOn(*server).fetchEnvelope(owner, ""))), Error::invalidResponse());
    EXPECT_EQ(server->requestCount(), 2u);
}

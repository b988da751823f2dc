// Test labels: cloud
// The Firestore wire forms every cloud backend shares: the value wrappers as written, the text rules of
// integers, timestamps, bytes and document names as read, the record document both ways, resource URLs with
// values that must stay one segment, write preconditions, and the reading of a reply's status.

#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRecordDocument.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreRequest.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreValue.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

using namespace Kelvary;
using TestSupport::RawRecordFields;

namespace {

const std::string sampleName =
    "projects/p/databases/(default)/documents/users/u/vault/0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f";

// Folds three failures into one empty result: text that is not JSON, a document of the wrong
// shape, and a decoded document that yields no record. Tests that need to know which one it was
// call the decoder directly.
std::optional<EncryptedSyncRecord> recordOf(const RawRecordFields& fields, const std::string& name = sampleName)
{
    auto parsed = Json::parse(TestSupport::rawDocument(name, fields));
    if (!parsed) return std::nullopt;
    auto document = FirestoreRecordDocument::decode(*parsed);
    if (!document) return std::nullopt;
    return document->record();
}

} // namespace

TEST(FirestoreWire, RecordFieldsAreWrittenInTheirWireForms)
{
    EncryptedSyncRecord record;
    // The id does not appear in the expected body, because a record's id travels in the document
    // name.
    record.id = *UUID::parse("0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F");
    record.recordType = SyncRecordType::sftpBookmark;
    // Empty bytes must be written as an empty string, not left out, since a missing field makes a
    // document undecodable.
    record.ciphertext = {};
    // Twelve bytes give 16 Base64 characters without padding, while the 16 bytes of the tag give
    // 24 that end in two equals signs, so both endings are covered.
    record.nonce = Bytes(12, 0xAB);
    record.authenticationTag = Bytes(16, 0xCD);
    record.keyVersion = 1;
    record.formatVersion = 1;
    // This value does not fit a signed 64-bit integer, so it must be formatted as unsigned to come
    // out as 18446744073709551615 and not as -1.
    record.revision = std::numeric_limits<std::uint64_t>::max();
    // Finer than a millisecond: the written text is cut to three digits.
    record.modifiedAt = Date{1714566896.789 + 0.0004};
    // Given in upper case and expected in lower case, which fixes the spelling of written device
    // ids.
    record.modifiedByDeviceID = *UUID::parse("ABCDEF01-2345-4678-9ABC-DEF012345678");
    record.deleted = true;

    const auto body = Json::parse(FirestoreRecordDocument::writeBody(record));
    ASSERT_TRUE(body);
    const nlohmann::json expected = nlohmann::json::parse(R"({"fields":{
        "recordType":{"stringValue":"sftpBookmark"},
        "ciphertext":{"bytesValue":""},
        "nonce":{"bytesValue":"q6urq6urq6urq6ur"},
        "authenticationTag":{"bytesValue":"zc3Nzc3Nzc3Nzc3Nzc3NzQ=="},
        "keyVersion":{"integerValue":"1"},
        "formatVersion":{"integerValue":"1"},
        "revision":{"integerValue":"18446744073709551615"},
        "modifiedAt":{"timestampValue":"2024-05-01T12:34:56.789Z"},
        "modifiedByDeviceID":{"stringValue":"abcdef01-2345-4678-9abc-def012345678"},
        "deleted":{"booleanValue":true}}})");
    EXPECT_EQ(*body, expected);

    // A whole second still gets three fraction digits, so written times have one fixed width.
    EXPECT_EQ(FirestoreValue::timestamp(Date{1714566896}), nlohmann::json({{"timestampValue", "2024-05-01T12:34:56.000Z"}}));
}

TEST(FirestoreWire, WrittenRecordReadsBackWithMillisecondTimes)
{
    // The last time ends in 001 milliseconds, which checks that leading zeros of the fraction
    // survive: written as ".1" it would read back as 100 milliseconds.
    for (const Date modifiedAt : {Date{1714566896}, Date::fromMillisecondsSince1970(1714566896789),
                                  Date::fromMillisecondsSince1970(1714566896001)}) {
        EncryptedSyncRecord record = TestSupport::sampleRecord(SyncRecordType::password, 100, 7);
        record.modifiedAt = modifiedAt;
        auto body = Json::parse(FirestoreRecordDocument::writeBody(record));
        ASSERT_TRUE(body);
        nlohmann::json document = *body;
        // writeBody() leaves the name out, so it is added here as a stored document would carry
        // it; without it the decoded document would hold no record.
        document["name"] = "projects/p/databases/(default)/documents/users/u/vault/" + record.id.lowercaseString();
        auto decoded = FirestoreRecordDocument::decode(document);
        ASSERT_TRUE(decoded);
        // Whole-record equality includes the time, so reading must rebuild the very same Date
        // value and not just one close to it.
        EXPECT_EQ(decoded->record(), record) << modifiedAt.timeIntervalSince1970;
    }
}

TEST(FirestoreWire, IntegerTexts)
{
    constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    // The caller passes the largest allowed value, so one parser serves 32-bit versions and 64-bit
    // revisions. One past the 64-bit maximum must be refused and not wrap to 0. A single plus and
    // leading zeros are accepted, but spaces, a minus, a decimal point, an exponent and the
    // full-width digit are not.
    const struct {
        const char* text;
        std::uint64_t maximum;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"1", max32, 1},
        {"+1", max32, 1},
        {"0007", max32, 7},
        {"4294967295", max32, max32},
        {"4294967296", max32, std::nullopt},
        {"18446744073709551615", max64, max64},
        {"18446744073709551616", max64, std::nullopt},
        {"", max32, std::nullopt},
        {"+", max32, std::nullopt},
        {"-1", max32, std::nullopt},
        {" 1", max32, std::nullopt},
        {"1 ", max32, std::nullopt},
        {"1.0", max32, std::nullopt},
        {"1e3", max32, std::nullopt},
        {"++1", max32, std::nullopt},
        {"０", max32, std::nullopt},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(FirestoreValue::parseUnsigned(entry.text, entry.maximum), entry.value) << entry.text;
    }
}

TEST(FirestoreWire, TimestampTexts)
{
    // A time is whole seconds plus nanoseconds, and a short fraction is filled up on the right, so
    // ".5" is 500,000,000. Offsets are taken out: 14:34:56.5+02:00 is 12:34:56.5 in UTC. The T, a
    // zone and at least one digit after a dot are required.
    const struct {
        const char* text;
        std::optional<DateCodec::ExactTime> time;
    } cases[] = {
        {"2024-05-01T12:34:56.789Z", DateCodec::ExactTime{1714566896, 789'000'000}},
        {"2024-05-01T12:34:56.789123Z", DateCodec::ExactTime{1714566896, 789'123'000}},
        {"2024-05-01T12:34:56.789123456Z", DateCodec::ExactTime{1714566896, 789'123'456}},
        {"2024-05-01T12:34:56Z", DateCodec::ExactTime{1714566896, 0}},
        {"2024-05-01T14:34:56.5+02:00", DateCodec::ExactTime{1714566896, 500'000'000}},
        {"2024-05-01T10:34:56-02:00", DateCodec::ExactTime{1714566896, 0}},
        {"2024-05-01 12:34:56.789Z", std::nullopt},
        {"2024-05-01T12:34:56.789", std::nullopt},
        {"2024-05-01T12:34:56.Z", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"", std::nullopt},
    };
    // The exact and the Date reading must accept the same texts; they differ in the precision they
    // keep.
    for (const auto& entry : cases) {
        EXPECT_EQ(FirestoreTimestamp::parseExact(entry.text), entry.time) << entry.text;
        EXPECT_EQ(FirestoreTimestamp::parse(entry.text).has_value(), entry.time.has_value()) << entry.text;
    }
    // Whole milliseconds read as the app makes such dates, so that a stamped record equals its echo.
    EXPECT_EQ(FirestoreTimestamp::parse("2024-05-01T12:34:56.789Z"), Date::fromMillisecondsSince1970(1714566896789));
    // Digits beyond the millisecond are kept when reading, although writing cuts them: .789123
    // comes back as 789,123 microseconds.
    EXPECT_EQ(FirestoreTimestamp::parse("2024-05-01T12:34:56.789123Z")->microsecondsSince1970(), 1714566896789123);
}

TEST(FirestoreWire, DocumentFieldsReadByTheRules)
{
    // Starts from a readable set of fields and changes one, so a refusal can be put down to that
    // change.
    const auto with = [](auto change) {
        RawRecordFields fields;
        change(fields);
        return fields;
    };
    // Numbers and device ids are read leniently, with a plus, zeros or upper case allowed, while
    // record types must match exactly and bytes must be padded Base64 in the standard alphabet.
    // The unpadded tag still spells 16 bytes, so its length is not what refuses it.
    const struct {
        const char* what;
        RawRecordFields fields;
        bool readable;
    } cases[] = {
        {"valid", RawRecordFields{}, true},
        {"type in other case", with([](auto& f) { f.recordType = "Host"; }), false},
        {"unknown type", with([](auto& f) { f.recordType = "hosts"; }), false},
        {"bytes without padding", with([](auto& f) { f.authenticationTag = "AAECAwQFBgcICQoLDA0ODw"; }), false},
        {"bytes with a line break", with([](auto& f) { f.ciphertext = "q8\n3v"; }), false},
        {"bytes of the other alphabet", with([](auto& f) { f.ciphertext = "q8-_"; }), false},
        {"empty bytes", with([](auto& f) { f.ciphertext = ""; }), true},
        {"version with plus and zeros", with([](auto& f) { f.keyVersion = "+001"; }), true},
        {"version beyond 32 bits", with([](auto& f) { f.formatVersion = "4294967296"; }), false},
        {"revision with a decimal point", with([](auto& f) { f.revision = "1.0"; }), false},
        {"modifiedAt with six digits", with([](auto& f) { f.modifiedAt = "2024-05-01T12:34:56.789123Z"; }), true},
        {"modifiedAt without fraction", with([](auto& f) { f.modifiedAt = "2024-05-01T12:34:56Z"; }), true},
        {"modifiedAt with a space", with([](auto& f) { f.modifiedAt = "2024-05-01 12:34:56Z"; }), false},
        {"device id in upper case", with([](auto& f) { f.modifiedByDeviceID = "0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F"; }), true},
        {"device id no UUID", with([](auto& f) { f.modifiedByDeviceID = "device-1"; }), false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(recordOf(entry.fields).has_value(), entry.readable) << entry.what;
    }
    // Lenient texts must also give the right numbers, not just be accepted: "+001" is 1 and "0042"
    // is 42, not an octal value.
    auto record = recordOf(with([](auto& f) { f.keyVersion = "+001"; f.revision = "0042"; }));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->keyVersion, 1u);
    EXPECT_EQ(record->revision, 42u);
    // The ciphertext was left alone and must still decode to the three bytes that "q83v" spells.
    EXPECT_EQ(record->ciphertext, (Bytes{0xAB, 0xCD, 0xEF}));
}

TEST(FirestoreWire, RecordIdComesFromTheLastPieceOfTheName)
{
    const std::string prefix = "projects/p/databases/(default)/documents/users/u/vault/";
    const auto id = *UUID::parse("0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f");
    // Trailing slashes are skipped before the last piece is taken, and a name without any slash is
    // a piece of its own. The id may be in either case but needs its hyphens. An empty name and a
    // lone slash leave no piece to read.
    const struct {
        std::string name;
        std::optional<UUID> id;
    } cases[] = {
        {prefix + "0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f", id},
        {prefix + "0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F", id},
        {prefix + "0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f/", id},
        {prefix + "0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f//", id},
        {"0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f", id},
        {prefix + "not-a-uuid", std::nullopt},
        {prefix + "0b7f3c1e5d1a4c2b9e8f1a2b3c4d5e6f", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(recordIDFromDocumentName(entry.name), entry.id) << entry.name;
    }

    // A document without a name holds no record.
    auto parsed = Json::parse("{\"fields\":" + RawRecordFields{}.json() + "}");
    // Decoding accepts a document without a name, and the gap shows up later, when the record is
    // asked for.
    auto document = FirestoreRecordDocument::decode(*parsed);
    ASSERT_TRUE(document);
    EXPECT_FALSE(document->record());
}

TEST(FirestoreWire, DocumentShapeFailuresNameTheField)
{
    const std::string fields = RawRecordFields{}.json();
    // Builds a document that is complete but for one field, so the reported path can point at
    // nothing else.
    auto without = [&](const std::string& key) {
        nlohmann::json document = {{"name", sampleName}, {"fields", nlohmann::json::parse(fields)}};
        document["fields"].erase(key);
        return document.dump();
    };
    // The path leads to the value that could not be read, with list positions in brackets; it is
    // empty when the page itself is not an object or not JSON. A wrapper of another type and a
    // wrapped value of the wrong type give the same path. The two recordType cases lack the other
    // fields too, so recordType has to be examined before those are missed.
    const struct {
        std::string page;
        std::string codingPath;
    } cases[] = {
        {"[]", ""},
        {"not json", ""},
        {"{\"documents\":{}}", "documents"},
        {"{\"documents\":[{\"name\":\"x\"}]}", "documents[0].fields"},
        {"{\"documents\":[" + without("deleted") + "]}", "documents[0].fields.deleted"},
        {"{\"documents\":[{\"name\":7,\"fields\":" + fields + "}]}", "documents[0].name"},
        {"{\"documents\":[{\"name\":\"x\",\"fields\":{\"recordType\":{\"integerValue\":\"1\"}}}]}",
         "documents[0].fields.recordType.stringValue"},
        {"{\"documents\":[{\"name\":\"x\",\"fields\":{\"recordType\":{\"stringValue\":1}}}]}",
         "documents[0].fields.recordType.stringValue"},
        {"{\"nextPageToken\":5}", "nextPageToken"},
    };
    for (const auto& entry : cases) {
        auto page = FirestoreListResponse::decode(entry.page);
        ASSERT_FALSE(page) << entry.page;
        EXPECT_EQ(page.error().codingPath(), entry.codingPath) << entry.page;
    }

    // Keys beside the wrapper, and members the reader does not know, are ignored.
    nlohmann::json document = {{"name", sampleName}, {"fields", nlohmann::json::parse(fields)}, {"extra", 1}};
    // The booleanValue stays beside this key, so the reader must look up the wrapper it expects
    // and not insist on a single member.
    document["fields"]["deleted"]["nullValue"] = nullptr;
    document["fields"]["unknown"] = {{"mapValue", nlohmann::json::object()}};
    // An empty page token counts as no token, or a caller that follows pages would ask for one
    // more.
    auto page = FirestoreListResponse::decode("{\"documents\":[" + document.dump() + "],\"nextPageToken\":\"\"}");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->documents.size(), 1u);
    EXPECT_TRUE(page->documents[0].record());
    EXPECT_FALSE(page->hasNextPage());

    // With both members missing the page is an empty last one, not a decoding failure.
    auto empty = FirestoreListResponse::decode("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->documents.empty());
    EXPECT_FALSE(empty->hasNextPage());
}

TEST(FirestoreWire, EachValueIsOnePathSegmentAndEveryQueryValueIsEncoded)
{
    const QUrl root("http://127.0.0.1:8080/v1");
    // The user id collects characters that would end the path, start a query or fragment, or pass
    // for an escape if they were left as they are.
    auto path = FirestoreRequest::collectionPath("demo-p", "a b?c#d%e+f&g", "vault");
    ASSERT_TRUE(path);
    // Equals signs, slashes and a plus inside the token must be escaped: a bare plus in a query is
    // read as a space by many servers.
    auto url = FirestoreRequest::url(root, *path + "/0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f",
                                     {{"pageToken", "ab+/c=="}, {"currentDocument.exists", "false"}});
    ASSERT_TRUE(url);
    // Compares the encoded form, since that is what is sent. Each character is escaped just once,
    // so the percent sign is %25.
    EXPECT_EQ(url->toEncoded().toStdString(),
              "http://127.0.0.1:8080/v1/projects/demo-p/databases/(default)/documents/users/"
              "a%20b%3Fc%23d%25e%2Bf%26g/vault/0b7f3c1e-5d1a-4c2b-9e8f-1a2b3c4d5e6f"
              "?pageToken=ab%2B%2Fc%3D%3D&currentDocument.exists=false");

    // A root with a trailing slash gains no empty segment.
    auto fromSlash = FirestoreRequest::url(QUrl("https://firestore.googleapis.com/v1/"), "projects/p");
    ASSERT_TRUE(fromSlash);
    EXPECT_EQ(fromSlash->toEncoded().toStdString(), "https://firestore.googleapis.com/v1/projects/p");
    // A root without scheme and host, or an empty one, gives no URL at all.
    EXPECT_FALSE(FirestoreRequest::url(QUrl("/v1"), "projects/p"));
    EXPECT_FALSE(FirestoreRequest::url(QUrl(), "projects/p"));

    // Dot segments are removed when a URL is normalised, and a slash splits one value into two
    // segments, so either would change which resource is addressed. The rule holds for project and
    // user alike.
    for (const char* unsafe : {"", ".", "..", "a/b", "/", "a/"}) {
        EXPECT_FALSE(FirestoreRequest::collectionPath(unsafe, "u", "vault")) << unsafe;
        EXPECT_FALSE(FirestoreRequest::collectionPath("p", unsafe, "vault")) << unsafe;
    }
    // These look like the refused values but stay one segment: three dots are no dot segment, and
    // "%2F" is plain text whose percent sign gets escaped itself.
    for (const char* safe : {"...", ".a", "a.", "%2F", "a\\b"}) {
        EXPECT_TRUE(FirestoreRequest::collectionPath("p", safe, "vault")) << safe;
    }
}

TEST(FirestoreWire, UpdateTimePreconditionNamesTheStoredTimeExactly)
{
    using Items = FirestoreRequest::QueryItems;
    // The fraction is scaled to nanoseconds with its trailing zero counted, so .867860 becomes
    // 867860000.
    EXPECT_EQ(FirestoreRequest::updateTimePrecondition("2026-12-16T08:46:23.867860Z"),
              (Items{{"currentDocument.updateTime.seconds", "1797410783"},
                     {"currentDocument.updateTime.nanos", "867860000"}}));
    // All nine digits must survive. Seconds held in a double step by about 238 nanoseconds at this
    // size, so going through one would name a time the stored document does not have.
    EXPECT_EQ(FirestoreRequest::updateTimePrecondition("2024-05-01T12:34:56.123456789Z"),
              (Items{{"currentDocument.updateTime.seconds", "1714566896"},
                     {"currentDocument.updateTime.nanos", "123456789"}}));
    // Without a fraction the nanoseconds are still sent, as "0".
    EXPECT_EQ(FirestoreRequest::updateTimePrecondition("2024-05-01T12:34:56Z"),
              (Items{{"currentDocument.updateTime.seconds", "1714566896"}, {"currentDocument.updateTime.nanos", "0"}}));
    // An unreadable time gives no items at all, so the caller can refuse the write instead of
    // sending it without a condition.
    EXPECT_FALSE(FirestoreRequest::updateTimePrecondition("yesterday"));
    EXPECT_EQ(FirestoreRequest::mustNotExistPrecondition(), (Items{{"currentDocument.exists", "false"}}));
}

TEST(FirestoreWire, ReplyStatuses)
{
    using Status = FirestoreRequest::Status;
    // The longer raw string delimiter is needed because the message ends in a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    const std::string refused = R"json({"error":{"code":400,"message":"the stored version (1) does not match the required base version (0)","status":"FAILED_PRECONDITION"}})json";
    const std::string invalid = R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})";
    // A 400 counts as a lost precondition when the request carried one and the JSON body names
    // FAILED_PRECONDITION as its status; the bare word is not enough. 409 and 412 count even
    // without one. The padded body is still valid JSON but exceeds errorBodyBytes, so it stays a
    // plain server failure.
    const struct {
        int status;
        bool preconditioned;
        std::string body;
        Status expected;
    } cases[] = {
        {200, false, "", Status::success},
        {201, true, "", Status::serverFailure},
        {204, true, "", Status::serverFailure},
        {302, true, "", Status::serverFailure},
        {401, false, "", Status::authenticationExpired},
        {403, false, "", Status::permissionDenied},
        {409, false, "", Status::documentAlreadyExists},
        {412, false, "", Status::documentAlreadyExists},
        {400, true, refused, Status::documentAlreadyExists},
        {400, false, refused, Status::serverFailure},
        {400, true, invalid, Status::serverFailure},
        {400, true, "FAILED_PRECONDITION", Status::serverFailure},
        {400, true, refused + std::string(FirestoreRequest::errorBodyBytes, ' '), Status::serverFailure},
        {500, true, refused, Status::serverFailure},
        {503, false, "", Status::serverFailure},
    };
    for (const auto& entry : cases) {
        // The body is cut to 60 characters in the message because one case is padded with
        // errorBodyBytes spaces.
        EXPECT_EQ(FirestoreRequest::classify(entry.status, entry.preconditioned, entry.body), entry.expected)
            << entry.status << " " << entry.body.substr(0, 60);
    }
}

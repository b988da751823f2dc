// Test labels: sync
#include <gtest/gtest.h>

#include "Kelvary/Models/Sync/EncryptedSyncRecord.h"
#include "Kelvary/Models/Sync/SyncDateCoding.h"
#include "Kelvary/Platform/Formats/Json.h"

using namespace Kelvary;

namespace {

// Pins how an encrypted sync record is compared, written to JSON and read back. One sample record
// serves the tests, which change a copy of it or of its JSON one field at a time. Encoding and
// decoding must be given the same date coding, and a decoding error names the key at fault. The
// last test fixes the compact text character by character, so it depends on the sample's exact
// values.
EncryptedSyncRecord sampleRecord()
{
    EncryptedSyncRecord record;
    record.id = *UUID::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    record.recordType = SyncRecordType::password;
    // 0xfb 0xff encodes with "/" in standard Base64.
    record.ciphertext = {0xfb, 0xff, 0xfe, 0x01};
    // Twelve bytes divide evenly by three and so encode without padding, while the sixteen of the
    // tag end in "==". The expected JSON text thus covers both forms.
    record.nonce = Bytes(12, 0xab);
    record.authenticationTag = Bytes(16, 0xcd);
    record.keyVersion = 1;
    record.formatVersion = 1;
    // This is 17592186044415, too large for 32 bits, so a revision narrowed on its way through
    // JSON would be noticed.
    record.revision = 0xfffffffffffULL;
    // An eighth of a second is exact in binary, so the date can be compared for equality after a
    // round trip.
    record.modifiedAt = Date::fromTimeIntervalSince1970(1714566896.125);
    record.modifiedByDeviceID = *UUID::parse("00112233-4455-6677-8899-aabbccddeeff");
    record.deleted = false;
    return record;
}

} // namespace

TEST(SyncRecordType, RawValuesAreExact)
{
    const std::pair<SyncRecordType, const char*> names[] = {
        {SyncRecordType::group, "group"},
        {SyncRecordType::host, "host"},
        {SyncRecordType::password, "password"},
        {SyncRecordType::sftpBookmark, "sftpBookmark"},
        {SyncRecordType::commandSnippet, "commandSnippet"},
        {SyncRecordType::connectionAudit, "connectionAudit"},
        {SyncRecordType::vaultKeyEnvelope, "vaultKeyEnvelope"},
    };
    // Makes the indexing below stay in range and forces a type added to the list to be added here.
    // The loop also fixes the list's order.
    ASSERT_EQ(allSyncRecordTypes.size(), std::size(names));
    for (std::size_t index = 0; index < std::size(names); ++index) {
        EXPECT_EQ(allSyncRecordTypes[index], names[index].first);
        EXPECT_EQ(rawValue(names[index].first), names[index].second);
        EXPECT_EQ(syncRecordTypeFromRawValue(names[index].second), names[index].first);
    }
    // Matching is exact, so other capitals, blanks and the plural are refused, and "sftpbookmark"
    // fails for want of one capital letter.
    for (const char* text : {"Host", " host", "host ", "hosts", "", "HOST", "sftpbookmark"}) {
        EXPECT_FALSE(syncRecordTypeFromRawValue(text).has_value()) << text;
    }
}

TEST(EncryptedSyncRecord, EqualityCoversEveryFieldExactly)
{
    const EncryptedSyncRecord record = sampleRecord();
    EXPECT_EQ(record, sampleRecord());

    EncryptedSyncRecord later = record;
    // A tenth of a millisecond must already count, so dates may not be rounded to milliseconds
    // before they are compared.
    later.modifiedAt = record.modifiedAt.addingSeconds(0.0001);
    EXPECT_NE(later, record);

    EncryptedSyncRecord longerTag = record;
    // An appended zero byte leaves the existing bytes as they are, so this catches a comparison
    // that ignores the length.
    longerTag.authenticationTag.push_back(0);
    EXPECT_NE(longerTag, record);

    EncryptedSyncRecord tombstone = record;
    tombstone.deleted = true;
    EXPECT_NE(tombstone, record);

    EncryptedSyncRecord otherWriter = record;
    otherWriter.modifiedByDeviceID = UUID();
    EXPECT_NE(otherWriter, record);
}

TEST(EncryptedSyncRecord, JSONRoundTripsWithTheSameDateCoding)
{
    for (bool deleted : {false, true}) {
        EncryptedSyncRecord record = sampleRecord();
        record.deleted = deleted;
        // A tombstone is tried with no ciphertext. The key must still be written, as an empty
        // string, because decoding refuses a record that lacks it.
        if (deleted) record.ciphertext.clear();
        const nlohmann::json json = encodeJSON(record, secondsSince1970DateCoding());
        // Together with the decoding below, the count shows that each field is written and that no
        // extra key is.
        EXPECT_EQ(json.size(), 11u);
        // The sample's id was parsed from lower case, but ids are written in upper case.
        EXPECT_EQ(json["id"], "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
        EXPECT_EQ(json["recordType"], "password");
        // The first three bytes, fb ff fe, split into the six-bit values 62, 63, 63 and 62, which
        // are "+//+". The last byte, 01, gives "AQ" and two padding signs.
        EXPECT_EQ(json["ciphertext"], deleted ? "" : "+//+AQ==");
        EXPECT_EQ(json["modifiedAt"], 1714566896.125);
        auto decoded = decodeEncryptedSyncRecord(json, secondsSince1970DateCoding());
        ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription();
        EXPECT_EQ(decoded.value(), record);
    }
}

TEST(EncryptedSyncRecord, DecodingNeedsEveryKeyAndIgnoresOthers)
{
    const nlohmann::json complete = encodeJSON(sampleRecord(), secondsSince1970DateCoding());

    nlohmann::json extra = complete;
    extra["unknown"] = "ignored";
    auto decoded = decodeEncryptedSyncRecord(extra, secondsSince1970DateCoding());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), sampleRecord());

    for (const auto& item : complete.items()) {
        // The key is erased from a copy, since erasing it from the object being walked would
        // invalidate the iteration.
        nlohmann::json missing = complete;
        missing.erase(item.key());
        auto result = decodeEncryptedSyncRecord(missing, secondsSince1970DateCoding());
        ASSERT_FALSE(result.ok()) << item.key();
        EXPECT_EQ(result.error().codingPath(), item.key());
    }

    // Each value is close to a valid one. 4294967296 is one more than 32 unsigned bits can hold, 0
    // is not taken for false, 1.5 is not cut to 1, an ISO date is refused under the seconds
    // coding, and a UUID needs its hyphens. The type "Host" is a string but not an exact raw
    // value.
    const std::pair<const char*, nlohmann::json> wrongTypes[] = {
        {"recordType", "Host"},
        {"nonce", "not base64!"},
        {"keyVersion", 4294967296ULL},
        {"formatVersion", -1},
        {"revision", 1.5},
        {"deleted", 0},
        {"modifiedAt", "2024-05-01T12:34:56Z"},
        {"modifiedByDeviceID", "00112233445566778899aabbccddeeff"},
    };
    for (const auto& [key, value] : wrongTypes) {
        nlohmann::json changed = complete;
        changed[key] = value;
        auto result = decodeEncryptedSyncRecord(changed, secondsSince1970DateCoding());
        ASSERT_FALSE(result.ok()) << key;
        // The path must name the changed key, which shows that this value was refused and not some
        // other part of the record.
        EXPECT_EQ(result.error().codingPath(), key);
    }
}

TEST(EncryptedSyncRecord, DigestFormHasSortedKeysAndEscapedSlashes)
{
    const std::optional<std::string> text = Json::compact(encodeJSON(sampleRecord(), secondsSince1970DateCoding()));
    ASSERT_TRUE(text.has_value());
    // The default nlohmann::json object keeps its keys sorted, but its own dump() leaves slashes
    // bare, so the escaped form here has to come from Json::compact. In the C++ literal each
    // escaped slash is written with a doubled backslash.
    EXPECT_EQ(*text,
              "{\"authenticationTag\":\"zc3Nzc3Nzc3Nzc3Nzc3NzQ==\",\"ciphertext\":\"+\\/\\/+AQ==\",\"deleted\":false,"
              "\"formatVersion\":1,\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"keyVersion\":1,"
              "\"modifiedAt\":1714566896.125,\"modifiedByDeviceID\":\"00112233-4455-6677-8899-AABBCCDDEEFF\","
              "\"nonce\":\"q6urq6urq6urq6ur\",\"recordType\":\"password\",\"revision\":17592186044415}");
}

// Test labels: sync
// Saved passwords as cloud records: identifiers and digests agree with an independent python3 computation,
// the size bounds leave nothing uploadable that cannot be opened again, and every content defect of a
// record is refused.

#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/HexBytes.h"
#include "Support/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// Seals password records under a fixed owner, host, device and key, then hands them to
// PasswordSyncCodec and checks what opens and which error comes back. The helpers encrypt properly
// whatever the plaintext, so a refusal can be traced to the content or to one deliberately changed
// input. A PasswordSyncFailure carries either a PasswordSyncError for bad content or a
// VaultCryptoError for failed decryption, and the tests tell the two apart. No changing state is
// shared, so the tests can run in any order.
const std::string owner = "uid-7Qa";
const UUID hostID = *UUID::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const UUID deviceID = *UUID::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");

// The default fill gives sealing and opening the same 32 key bytes; a test passes another fill,
// such as 0x01, where the keys must differ.
VaultMasterKey masterKey(std::uint8_t fill = 0x5A) { return VaultMasterKey::make(Bytes(32, fill), 1).value(); }

// Revision, date and device stay fixed, while the record's identifier and deleted flag vary. The
// owner set here must match the one given to decrypt, or authentication fails.
VaultRecordContext contextFor(const UUID& recordID, bool deleted = false)
{
    VaultRecordContext context;
    context.ownerUID = owner;
    context.recordID = recordID;
    context.recordType = SyncRecordType::password;
    context.revision = 3;
    context.modifiedAt = Date::fromTimeIntervalSince1970(1'700'000'000);
    context.modifiedByDeviceID = deviceID;
    context.deleted = deleted;
    return context;
}

// Encrypts the text as it stands, without going through encodePayload, so malformed JSON or an
// oversized plaintext still arrives in a record that authenticates. The default identifier is
// derived from hostID, and a payload has to name that host to match it.
EncryptedSyncRecord sealedText(const std::string& plaintext, const UUID& recordID = PasswordSyncCodec::recordID(hostID),
                               bool deleted = false)
{
    return VaultRecordCrypto::encrypt(byteView(plaintext), contextFor(recordID, deleted), masterKey()).value();
}

// Uses the codec's own encoding and derives the identifier from the same host that the payload
// names, so the two agree.
EncryptedSyncRecord sealedPassword(const Bytes& password, const UUID& host = hostID)
{
    SecretBytes payload = PasswordSyncCodec::encodePayload(host, ByteView(password.data(), password.size()));
    return VaultRecordCrypto::encrypt(payload.view(), contextFor(PasswordSyncCodec::recordID(host)), masterKey()).value();
}

// Writes the same key order as encodePayload but inserts the values unchecked, so a test can spoil
// one at a time. Slashes in the Base64 are not escaped here, and extra lands behind the schema
// number, so it has to bring its own leading comma.
std::string payloadText(const std::string& passwordBase64, const std::string& extra = {}, int schema = 1,
                        const std::string& host = hostID.uuidString())
{
    return "{\"hostID\":\"" + host + "\",\"passwordData\":\"" + passwordBase64 + "\",\"schemaVersion\":"
        + std::to_string(schema) + extra + "}";
}

// Gives nothing when the failure holds another kind of error, so a comparison with an expected
// PasswordSyncError also fails on a VaultCryptoError.
std::optional<PasswordSyncError> codecError(const PasswordSyncFailure& failure)
{
    if (const auto* error = failure.as<PasswordSyncError>()) return *error;
    return std::nullopt;
}

TEST(PasswordSyncCodecTest, IdentifiersAndDigestsMatchAnIndependentComputation)
{
    // Besides both extremes of the identifier range, a random host gives each run a new input. The
    // 1887 bytes of 0xFF are the longest such password the codec accepts; one byte more would
    // leave no digest to compare.
    const std::vector<UUID> hosts = {hostID, *UUID::parse("00000000-0000-0000-0000-000000000000"),
                                     *UUID::parse("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), UUID::random()};
    const std::vector<Bytes> passwords = {Bytes{'p', 'w'}, Bytes(1887, 0xFF), Bytes{0x00}};
    // The key and the passwords travel as hex because JSON text has to be UTF-8: dump() throws on
    // raw bytes such as 0xFF.
    nlohmann::json request = {{"masterKey", TestSupport::toHex(masterKey().rawRepresentation().view())},
                              {"hosts", nlohmann::json::array()},
                              {"digests", nlohmann::json::array()}};
    // Hosts are sent in lower case for the identifiers and, below, in upper case for the digests,
    // so the script receives a different spelling in each list.
    for (const UUID& host : hosts) request["hosts"].push_back(host.lowercaseString());
    for (const UUID& host : hosts) {
        for (const Bytes& password : passwords) {
            request["digests"].push_back({{"hostID", host.uuidString()},
                                          {"password", TestSupport::toHex(ByteView(password.data(), password.size()))}});
        }
    }
    const auto result = TestSupport::runCommand(
        {"/usr/bin/python3", std::string(CORVANE_TEST_DATA_DIR) + "/password_sync_peer.py"}, request.dump());
    ASSERT_EQ(result.status, 0) << "password_sync_peer.py needs the Debian package python3";
    const auto reply = nlohmann::json::parse(result.output);

    // Walks the flat digest list in the order the requests were pushed, passwords within hosts:
    // host 2 with password 1 is entry 2 * 3 + 1 = 7. Reordering the loops on one side alone would
    // compare unrelated digests.
    std::size_t index = 0;
    for (std::size_t host = 0; host < hosts.size(); ++host) {
        const UUID recordID = PasswordSyncCodec::recordID(hosts[host]);
        EXPECT_EQ(recordID.uuidString(), reply["recordIDs"][host].get<std::string>());
        // In the 8-4-4-4-12 text form, character 14 is the version digit and character 19 the
        // variant digit, whose top bits 10 leave 8, 9, A or B.
        EXPECT_EQ(recordID.uuidString()[14], '5');
        EXPECT_NE(std::string("89AB").find(recordID.uuidString()[19]), std::string::npos);
        EXPECT_EQ(PasswordSyncCodec::recordID(hosts[host]), recordID);
        for (const Bytes& password : passwords) {
            auto digest = PasswordSyncCodec::contentDigest(ByteView(password.data(), password.size()), hosts[host], masterKey());
            ASSERT_TRUE(digest);
            EXPECT_EQ(*digest, reply["digests"][index++].get<std::string>());
        }
    }
}

// Changes one input at a time against the same first digest: the host, then the key. Equal
// passwords on two hosts must give different digests, and so must one password under two master
// keys.
TEST(PasswordSyncCodecTest, DigestIsBoundToHostAndKey)
{
    const Bytes password{'s', 'a', 'm', 'e'};
    const ByteView view(password.data(), password.size());
    const auto first = PasswordSyncCodec::contentDigest(view, hostID, masterKey()).value();
    EXPECT_NE(first, PasswordSyncCodec::contentDigest(view, UUID::random(), masterKey()).value());
    EXPECT_NE(first, PasswordSyncCodec::contentDigest(view, hostID, masterKey(0x11)).value());
    EXPECT_EQ(first.size(), 64u);
}

TEST(PasswordSyncCodecTest, SizeBoundsLeaveNothingUploadableThatCannotBeOpened)
{
    struct Case {
        Bytes password;
        std::optional<PasswordSyncError> error;
    };
    // The payload's fixed part takes 85 bytes, leaving 5035 of the 5120-byte plaintext limit for
    // Base64. 3774 bytes of 'a' encode to 5032 characters, 5117 in total, while 3775 need 5036 and
    // reach 5121. For 0xFF, 1887 bytes give 2516 slashes, doubled to 5032; byte 1888 adds "/w==",
    // five more once escaped, for 5122.
    const std::vector<Case> cases = {
        {Bytes{}, PasswordSyncError::invalidPayload},
        {Bytes{'x'}, std::nullopt},
        {Bytes(3774, 'a'), std::nullopt},
        {Bytes(3775, 'a'), PasswordSyncError::passwordTooLarge},
        // Every Base64 digit of 0xFF bytes is "/", which the payload writes as two bytes.
        {Bytes(1887, 0xFF), std::nullopt},
        {Bytes(1888, 0xFF), PasswordSyncError::passwordTooLarge},
        {Bytes(4096, 'a'), PasswordSyncError::passwordTooLarge},
        {Bytes(4097, 'a'), PasswordSyncError::passwordTooLarge},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::to_string(item.password.size()) + " bytes of " + std::to_string(item.password.empty() ? 0 : item.password[0]));
        const ByteView view(item.password.data(), item.password.size());
        auto valid = PasswordSyncCodec::validate(view);
        auto digest = PasswordSyncCodec::contentDigest(view, hostID, masterKey());
        // validate and contentDigest have to refuse with the same error, so a password that fails
        // the size check cannot get a digest either. Refused cases skip the round trip below.
        if (item.error) {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error(), *item.error);
            ASSERT_FALSE(digest);
            EXPECT_EQ(digest.error(), *item.error);
            continue;
        }
        ASSERT_TRUE(valid);
        ASSERT_TRUE(digest);
        // What passes opens again, byte for byte.
        auto opened = PasswordSyncCodec::decrypt(sealedPassword(item.password), owner, masterKey());
        ASSERT_TRUE(opened) << opened.error().localizedDescription();
        EXPECT_EQ(opened->hostID, hostID);
        EXPECT_TRUE(opened->passwordData.equals(view));
    }
}

// Pins the exact bytes: three 0xFF bytes make four 6-bit groups of 63, each the Base64 digit "/",
// written as a backslash and a slash. Another key order, added spaces or unescaped slashes would
// fail here, and would also shift the size bounds tested above.
TEST(PasswordSyncCodecTest, PayloadIsSortedCompactJSONWithEscapedSlashes)
{
    const Bytes password{0xFF, 0xFF, 0xFF};
    SecretBytes payload = PasswordSyncCodec::encodePayload(hostID, ByteView(password.data(), password.size()));
    const std::string text(reinterpret_cast<const char*>(payload.data()), payload.size());
    EXPECT_EQ(text, "{\"hostID\":\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\",\"passwordData\":\"\\/\\/\\/\\/\",\"schemaVersion\":1}");
}

TEST(PasswordSyncCodecTest, RecordDefectsAreRefused)
{
    const std::string validBase64 = Base64::encode(byteView("secret"));
    const UUID otherHost = UUID::random();
    struct Case {
        std::string name;
        EncryptedSyncRecord record;
        std::optional<PasswordSyncError> error; // none: the record opens
    };
    // The type is altered after sealing and the payload inside is a good one. The case expects the
    // codec's own invalidPayload, not a cryptographic error.
    EncryptedSyncRecord hostRecord = sealedText(payloadText(validBase64));
    hostRecord.recordType = SyncRecordType::host;
    std::vector<Case> cases;
    cases.push_back({"wrong type, not decrypted", hostRecord, PasswordSyncError::invalidPayload});
    // validateTombstone accepts a record of this shape; decrypt has to turn it away, as it holds
    // no password.
    cases.push_back({"tombstone", sealedText("", PasswordSyncCodec::recordID(hostID), true), PasswordSyncError::invalidPayload});
    cases.push_back({"extra key", sealedText(payloadText(validBase64, ",\"zz\":true")), std::nullopt});
    // The host is compared as an identifier, not as text, so letter case makes no difference.
    cases.push_back({"lower-case host", sealedText(payloadText(validBase64, {}, 1, hostID.lowercaseString())), std::nullopt});
    cases.push_back({"schema 2", sealedText(payloadText(validBase64, {}, 2)), PasswordSyncError::invalidPayload});
    cases.push_back({"not JSON", sealedText("{\"hostID\":"), PasswordSyncError::invalidPayload});
    // The first eight characters alone decode to "secret", so a decoder that skips foreign
    // characters would let this through.
    cases.push_back({"not Base64", sealedText(payloadText("c2VjcmV0!")), PasswordSyncError::invalidPayload});
    cases.push_back({"missing key", sealedText("{\"hostID\":\"" + hostID.uuidString() + "\",\"schemaVersion\":1}"),
                     PasswordSyncError::invalidPayload});
    cases.push_back({"empty password", sealedText(payloadText("")), PasswordSyncError::invalidPayload});
    // The payload is well formed but sits under the identifier derived from hostID; a password
    // must not open from the record of a host it does not name.
    cases.push_back({"another host", sealedText(payloadText(validBase64, {}, 1, otherHost.uuidString())),
                     PasswordSyncError::invalidPayload});
    // Padding after the JSON makes a plaintext of exactly the limit and one byte past it.
    const std::string base = payloadText(validBase64);
    // The JSON takes 93 bytes, 85 fixed and 8 of Base64, so 5027 and 5028 spaces are added.
    // Trailing spaces are legal JSON, which leaves the length as the reason to refuse the second.
    cases.push_back({"5120 bytes", sealedText(base + std::string(5120 - base.size(), ' ')), std::nullopt});
    cases.push_back({"5121 bytes", sealedText(base + std::string(5121 - base.size(), ' ')), PasswordSyncError::invalidPayload});

    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto opened = PasswordSyncCodec::decrypt(item.record, owner, masterKey());
        if (!item.error) {
            ASSERT_TRUE(opened) << opened.error().localizedDescription();
            EXPECT_EQ(opened->hostID, hostID);
            EXPECT_TRUE(opened->passwordData.equals(byteView("secret")));
            continue;
        }
        ASSERT_FALSE(opened);
        EXPECT_EQ(codecError(opened.error()), item.error);
    }
}

// Seals under the default key and opens with another. The cryptographic error keeps its own type,
// so a caller can tell a wrong key from bad content.
TEST(PasswordSyncCodecTest, RecordEncryptionErrorsPassThrough)
{
    auto opened = PasswordSyncCodec::decrypt(sealedPassword(Bytes{'p'}), owner, masterKey(0x01));
    ASSERT_FALSE(opened);
    ASSERT_NE(opened.error().as<VaultCryptoError>(), nullptr);
    EXPECT_EQ(opened.error().as<VaultCryptoError>()->kind(), VaultCryptoError::Kind::authenticationFailed);
}

// Starts from the accepted shape, then breaks one condition at a time: a live record, a deleted
// one with a byte of plaintext, and one opened for another owner. The first two are content
// errors; the last fails authentication because the owner is bound to the encryption.
TEST(PasswordSyncCodecTest, TombstonesMustBeDeletedEmptyAndAuthentic)
{
    const UUID recordID = PasswordSyncCodec::recordID(hostID);
    EXPECT_TRUE(PasswordSyncCodec::validateTombstone(sealedText("", recordID, true), owner, masterKey()));

    auto live = PasswordSyncCodec::validateTombstone(sealedPassword(Bytes{'p'}), owner, masterKey());
    ASSERT_FALSE(live);
    EXPECT_EQ(codecError(live.error()), PasswordSyncError::invalidPayload);

    auto withPlaintext = PasswordSyncCodec::validateTombstone(sealedText("x", recordID, true), owner, masterKey());
    ASSERT_FALSE(withPlaintext);
    EXPECT_EQ(codecError(withPlaintext.error()), PasswordSyncError::invalidPayload);

    auto foreign = PasswordSyncCodec::validateTombstone(sealedText("", recordID, true), "another-owner", masterKey());
    ASSERT_FALSE(foreign);
    ASSERT_NE(foreign.error().as<VaultCryptoError>(), nullptr);
    EXPECT_EQ(foreign.error().as<VaultCryptoError>()->kind(), VaultCryptoError::Kind::authenticationFailed);
}

} // namespace

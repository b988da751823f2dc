// Test labels: sync
#include <gtest/gtest.h>

#include "Kelvary/Models/Sync/SyncDateCoding.h"
#include "Kelvary/Services/Sync/Vault/VaultRandom.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/HexBytes.h"
#include "Support/Sync/VaultCryptoPeer.h"

#include <functional>

using namespace Kelvary;
using TestSupport::fromHex;
using TestSupport::toHex;
using Kind = VaultCryptoError::Kind;

namespace {

// The capital A matters: the tampering test swaps in "uid-ab3", which differs in case alone and
// must still be refused.
const std::string owner = "uid-Ab3";

// The 32 bytes and a version above zero are what make accepts, so value() holds for the default
// arguments. Tests vary the fill to get another key and the version to get the same bytes under
// another number.
VaultMasterKey masterKey(std::uint8_t fill = 0x42, std::uint32_t version = 1)
{
    return VaultMasterKey::make(Bytes(32, fill), version).value();
}

// Built from fixed literals, so two calls compare equal and a test can check a record against a
// fresh context. The time has a half second, which gives the rounding case something to drop, and
// revision 7 stays clear of the refused zero.
VaultRecordContext context()
{
    return VaultRecordContext{
        .ownerUID = owner,
        .recordID = *UUID::parse("00112233-4455-6677-8899-AABBCCDDEEFF"),
        .recordType = SyncRecordType::host,
        .keyVersion = 1,
        .formatVersion = 1,
        .revision = 7,
        .modifiedAt = Date::fromTimeIntervalSince1970(1714566896.5),
        .modifiedByDeviceID = *UUID::parse("F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F"),
        .deleted = false,
    };
}

// No nonce is passed, so two calls with the same text give different records. The default text is
// 13 bytes, long enough for the tests that flip byte 3 or cut the last byte of the ciphertext.
EncryptedSyncRecord sealed(const std::string& plaintext = "{\"name\":\"db\"}")
{
    return VaultRecordCrypto::encrypt(byteView(plaintext), context(), masterKey()).value();
}

nlohmann::json peerReply(const nlohmann::json& request)
{
    auto reply = TestSupport::runVaultCryptoPeer(request);
    if (auto* failure = std::get_if<TestSupport::VaultCryptoPeerFailure>(&reply)) {
        // This function returns a value, and the ASSERT macros work in void functions only, so the
        // failure is recorded here and the caller carries on.
        ADD_FAILURE() << failure->message;
        // An object rather than null: value() with a default throws on null, while on an empty
        // object it returns the default and the caller's own expectation fails cleanly.
        return nlohmann::json::object();
    }
    return std::get<nlohmann::json>(reply);
}

} // namespace

// Pins the associated data byte by byte at fixed offsets. Records already sealed can be opened
// only while these bytes stay the same, so a changed expectation here means a changed format.
TEST(VaultRecordCrypto, AssociatedDataLayout)
{
    VaultRecordContext small = context();
    small.ownerUID = "abc";
    small.revision = 1;
    const Bytes aad = VaultRecordCrypto::recordAAD(small).value();
    // 85 is 78 fixed bytes, 3 for "abc" and 4 for "host". The fixed part is 21 leading bytes, two
    // 4-byte lengths, two 16-byte identifiers, 16 bytes of versions and revision, and the deletion
    // byte.
    ASSERT_EQ(aad.size(), 85u);
    EXPECT_EQ(aad[20], 0x00);
    // The owner's length is a big-endian 32-bit number at 21 to 24. The three owner bytes then
    // fill 25 to 27, which puts the record identifier at 28.
    EXPECT_EQ(Bytes(aad.begin() + 21, aad.begin() + 25), (Bytes{0, 0, 0, 3}));
    // The record identifier follows the owner, in the byte order of its text.
    EXPECT_EQ(toHex(ByteView(aad).subspan(28, 16)), "00112233445566778899aabbccddeeff");
    // Format version before key version, then the 64-bit revision, the device and the deletion byte.
    EXPECT_EQ(toHex(ByteView(aad).subspan(44, 4 + 4)), "00000004686f7374");
    // Both versions are 1 here, so this row fixes their widths and place but cannot show which
    // comes first; the peer test uses differing numbers for that.
    EXPECT_EQ(toHex(ByteView(aad).subspan(52, 16)), "00000001000000010000000000000001");
    EXPECT_EQ(toHex(ByteView(aad).subspan(68, 16)), "f0e1d2c3b4a5968778695a4b3c2d1e0f");
    EXPECT_EQ(aad.back(), 0x00);

    // 78 + owner bytes (UTF-8) + type bytes.
    for (const auto& [ownerUID, type] : std::vector<std::pair<std::string, SyncRecordType>>{
             {"abc", SyncRecordType::connectionAudit}, {"使用者", SyncRecordType::group}, {std::string(300, 'x'), SyncRecordType::vaultKeyEnvelope}}) {
        VaultRecordContext other = context();
        // Lengths count bytes, not characters: the three-character Chinese owner adds 9. The
        // 300-byte owner needs more than one byte of its length field, as 300 is 0x012c.
        other.ownerUID = ownerUID;
        other.recordType = type;
        EXPECT_EQ(VaultRecordCrypto::recordAAD(other).value().size(), 78 + ownerUID.size() + rawValue(type).size());
    }

    // modifiedAt is in no row.
    VaultRecordContext later = small;
    later.modifiedAt = later.modifiedAt.addingSeconds(1000);
    // Equal bytes after a shift of 1000 seconds show that the modification time has no part in the
    // associated data, which the rounding case of the tampering test relies on.
    EXPECT_EQ(VaultRecordCrypto::recordAAD(later).value(), aad);
}

TEST(VaultRecordCrypto, SealsAndOpens)
{
    const EncryptedSyncRecord record = sealed("payload");
    EXPECT_EQ(record.id, context().recordID);
    EXPECT_EQ(record.recordType, SyncRecordType::host);
    EXPECT_EQ(record.revision, 7u);
    EXPECT_EQ(record.modifiedAt, context().modifiedAt);
    EXPECT_EQ(record.modifiedByDeviceID, context().modifiedByDeviceID);
    EXPECT_EQ(record.nonce.size(), 12u);
    EXPECT_EQ(record.authenticationTag.size(), 16u);
    // The ciphertext is as long as the plaintext, 7 bytes for "payload". The nonce and tag sit in
    // fields of their own and no padding is added.
    EXPECT_EQ(record.ciphertext.size(), 7u);
    // The owner is handed to decrypt as an argument beside the record, so the caller has to know
    // whose record it is opening.
    auto opened = VaultRecordCrypto::decrypt(record, owner, masterKey());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(stringOf(opened->view()), "payload");

    // An empty payload (a tombstone's) still carries a full tag.
    const EncryptedSyncRecord empty = sealed("");
    EXPECT_TRUE(empty.ciphertext.empty());
    EXPECT_EQ(empty.authenticationTag.size(), 16u);
    EXPECT_TRUE(VaultRecordCrypto::decrypt(empty, owner, masterKey()).value().empty());

    // Without a nonce every seal draws a fresh one; with one the output is fixed.
    const EncryptedSyncRecord again = sealed("payload");
    // Both seals use the same key, and repeating a nonce under one key would break the cipher's
    // guarantees. With 12 random bytes a chance match is negligible, so this comparison is stable.
    EXPECT_NE(again.nonce, record.nonce);
    EXPECT_NE(again.ciphertext, record.ciphertext);
    const Bytes nonce(12, 0x07);
    auto first = VaultRecordCrypto::encrypt(byteView("payload"), context(), masterKey(), ByteView(nonce));
    auto second = VaultRecordCrypto::encrypt(byteView("payload"), context(), masterKey(), ByteView(nonce));
    ASSERT_TRUE(first.ok() && second.ok());
    // Compares whole records, so the tag and the copied metadata must be repeatable too. The peer
    // test needs this: it rebuilds a record from the same fields and nonce.
    EXPECT_EQ(first.value(), second.value());
    EXPECT_EQ(first->nonce, nonce);
}

TEST(VaultRecordCrypto, TamperingFailsAuthentication)
{
    const EncryptedSyncRecord record = sealed();
    // Each row changes one thing, either in the record or in the owner passed beside it. The
    // values stay within what the earlier checks accept, such as revision 8 and a non-empty owner,
    // so the refusal has to come from authentication.
    const std::pair<const char*, std::function<void(EncryptedSyncRecord&, std::string&)>> changes[] = {
        {"another owner", [](EncryptedSyncRecord&, std::string& uid) { uid = "uid-ab3"; }},
        {"owner with a blank", [](EncryptedSyncRecord&, std::string& uid) { uid += " "; }},
        {"id", [](EncryptedSyncRecord& r, std::string&) { r.id = UUID::random(); }},
        {"recordType", [](EncryptedSyncRecord& r, std::string&) { r.recordType = SyncRecordType::group; }},
        {"revision", [](EncryptedSyncRecord& r, std::string&) { r.revision = 8; }},
        {"device", [](EncryptedSyncRecord& r, std::string&) { r.modifiedByDeviceID = UUID(); }},
        {"deleted", [](EncryptedSyncRecord& r, std::string&) { r.deleted = true; }},
        {"ciphertext byte", [](EncryptedSyncRecord& r, std::string&) { r.ciphertext[3] ^= 0x01; }},
        {"tag byte", [](EncryptedSyncRecord& r, std::string&) { r.authenticationTag[15] ^= 0x80; }},
        {"nonce byte", [](EncryptedSyncRecord& r, std::string&) { r.nonce[0] ^= 0x01; }},
        {"8-byte nonce", [](EncryptedSyncRecord& r, std::string&) { r.nonce.resize(8); }},
        {"15-byte tag", [](EncryptedSyncRecord& r, std::string&) { r.authenticationTag.resize(15); }},
        {"4-byte tag", [](EncryptedSyncRecord& r, std::string&) { r.authenticationTag.resize(4); }},
        {"17-byte tag", [](EncryptedSyncRecord& r, std::string&) { r.authenticationTag.push_back(0); }},
        {"shorter ciphertext", [](EncryptedSyncRecord& r, std::string&) { r.ciphertext.pop_back(); }},
    };
    for (const auto& [name, change] : changes) {
        // A fresh copy for each row keeps the changes from adding up; otherwise the first one
        // would make all later rows fail for its reason.
        EncryptedSyncRecord changed = record;
        std::string uid = owner;
        change(changed, uid);
        auto opened = VaultRecordCrypto::decrypt(changed, uid, masterKey());
        ASSERT_FALSE(opened.ok()) << name;
        // Wrong lengths of nonce or tag report the same kind as wrong bytes. A shortened tag must
        // not be accepted as a weaker one, hence the 15-byte and 4-byte rows.
        EXPECT_EQ(opened.error(), Kind::authenticationFailed) << name;
    }
    // The other key has the same version 1, so the version check lets it through and the tag alone
    // tells the keys apart.
    auto otherKey = VaultRecordCrypto::decrypt(record, owner, masterKey(0x43));
    ASSERT_FALSE(otherKey.ok());
    EXPECT_EQ(otherKey.error(), Kind::authenticationFailed);

    // The one field the tag leaves out, so that the cloud may round it.
    EncryptedSyncRecord rounded = record;
    rounded.modifiedAt = Date::fromTimeIntervalSince1970(1714566896.0);
    EXPECT_TRUE(VaultRecordCrypto::decrypt(rounded, owner, masterKey()).ok());
}

TEST(VaultRecordCrypto, ChecksComeInOrderBeforeAnyDerivation)
{
    struct Case {
        std::uint32_t formatVersion;
        std::uint32_t keyVersion;
        std::uint64_t revision;
        std::string ownerUID;
        Kind expected;
    };
    // Each of the first four rows repairs one more fault than the row before, so the error names
    // the first check that still fails. Row one breaks format, key version, revision and owner
    // together and must report the format. The last row shows that format 0 is refused like format
    // 2.
    const Case cases[] = {
        {2, 2, 0, "", Kind::unsupportedFormat},
        {1, 2, 0, "", Kind::unsupportedKeyVersion},
        {1, 1, 0, "", Kind::invalidMetadata},
        {1, 1, 1, "", Kind::invalidOwner},
        {0, 1, 1, owner, Kind::unsupportedFormat},
    };
    for (const Case& item : cases) {
        VaultRecordContext sealing = context();
        sealing.formatVersion = item.formatVersion;
        sealing.keyVersion = item.keyVersion;
        sealing.revision = item.revision;
        sealing.ownerUID = item.ownerUID;
        auto encrypted = VaultRecordCrypto::encrypt(byteView("x"), sealing, masterKey());
        ASSERT_FALSE(encrypted.ok());
        EXPECT_EQ(encrypted.error(), item.expected);

        // The record is sealed properly and changed afterwards, so its tag no longer fits. If
        // decryption came before the metadata checks, the answer would be authenticationFailed
        // instead of the expected kind.
        EncryptedSyncRecord record = sealed();
        record.formatVersion = item.formatVersion;
        record.keyVersion = item.keyVersion;
        record.revision = item.revision;
        auto decrypted = VaultRecordCrypto::decrypt(record, item.ownerUID, masterKey());
        ASSERT_FALSE(decrypted.ok());
        EXPECT_EQ(decrypted.error(), item.expected);
    }
    // A master key of another version than the record's.
    auto newer = VaultRecordCrypto::decrypt(sealed(), owner, masterKey(0x42, 2));
    ASSERT_FALSE(newer.ok());
    EXPECT_EQ(newer.error(), Kind::unsupportedKeyVersion);
}

TEST(VaultRecordCrypto, GivenNonceMustBeTwelveBytes)
{
    // Length 0 counts as a nonce that was given and is refused; it does not fall back to a random
    // one. The lengths 11 and 13 sit on either side of the one accepted.
    for (std::size_t length : {0u, 8u, 11u, 13u, 16u}) {
        const Bytes nonce(length, 0x01);
        auto record = VaultRecordCrypto::encrypt(byteView("x"), context(), masterKey(), ByteView(nonce));
        ASSERT_FALSE(record.ok()) << length;
        EXPECT_EQ(record.error(), Kind::encryptionFailed);
    }
}

TEST(VaultRecordCrypto, MasterKeysAndRandomBytes)
{
    // Three rows break the length with a valid version; the last has a valid length with version
    // 0, so both rules are shown apart.
    for (const auto& [length, version] : std::vector<std::pair<std::size_t, std::uint32_t>>{{31, 1}, {33, 1}, {0, 1}, {32, 0}}) {
        auto key = VaultMasterKey::make(Bytes(length, 1), version);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error(), Kind::invalidMasterKey);
    }
    auto zeroVersion = VaultMasterKey::generate(0);
    ASSERT_FALSE(zeroVersion.ok());
    EXPECT_EQ(zeroVersion.error(), Kind::invalidMasterKey);

    auto generated = VaultMasterKey::generate(1);
    auto other = VaultMasterKey::generate(1);
    ASSERT_TRUE(generated.ok() && other.ok());
    EXPECT_EQ(generated->rawRepresentation().size(), 32u);
    EXPECT_EQ(generated->version(), 1u);
    EXPECT_NE(generated.value(), other.value());
    EXPECT_EQ(generated->duplicate(), generated.value());
    // Equality covers the version as well as the bytes, so a key reissued under a new number is a
    // different key.
    EXPECT_NE(masterKey(0x42, 1), masterKey(0x42, 2));

    auto none = VaultRandom::data(0);
    ASSERT_FALSE(none.ok());
    // A request for no bytes is an error and not an empty success, so a length that came out as
    // zero cannot pass for random data.
    EXPECT_EQ(none.error(), Kind::invalidMetadata);
    EXPECT_EQ(VaultRandom::data(16).value().size(), 16u);
    EXPECT_NE(VaultRandom::data(16).value(), VaultRandom::data(16).value());

    EXPECT_EQ(VaultCryptoError::randomGenerationFailed(-67).localizedDescription(), "無法產生加密安全亂數（-67）。");
    // Two errors of the same kind are still unequal when their status codes differ, so comparing
    // whole errors is stricter than comparing kinds.
    EXPECT_NE(VaultCryptoError::randomGenerationFailed(1), VaultCryptoError::randomGenerationFailed(2));
}

// The python3 peer knows only the byte layout: a swapped pair of rows, a little-endian length or another
// UUID byte order on either side shows up here and nowhere else.
TEST(VaultRecordCrypto, IndependentPeerOpensOursAndWeOpenItsRecords)
{
    struct Case {
        std::string ownerUID;
        SyncRecordType type;
        std::uint64_t revision;
        bool deleted;
        std::string plaintext;
        // Another key version than the format version tells the two rows apart.
        std::uint32_t keyVersion;
    };
    // The values expose byte order: the second revision has eight different bytes, and key version
    // 0x01000000 would read as 1 if reversed. The second owner has multi-byte characters, and its
    // empty plaintext belongs to a deleted record.
    const Case cases[] = {
        {owner, SyncRecordType::host, 7, false, "{\"hostname\":\"db.example\"}", 1},
        {"帳號-ü", SyncRecordType::sftpBookmark, 0x0102030405060708ULL, true, "", 2},
        {"x", SyncRecordType::password, 1, false, std::string(1000, 'p'), 0x01000000},
    };
    for (const Case& item : cases) {
        // The key must carry the version written into the context below, or encrypt refuses with
        // unsupportedKeyVersion before the peer is asked.
        const VaultMasterKey key = VaultMasterKey::generate(item.keyVersion).value();
        const std::string keyHex = toHex(key.rawRepresentation().view());
        VaultRecordContext sealing = context();
        sealing.keyVersion = item.keyVersion;
        sealing.ownerUID = item.ownerUID;
        sealing.recordType = item.type;
        sealing.revision = item.revision;
        sealing.deleted = item.deleted;
        sealing.recordID = UUID::random();
        sealing.modifiedByDeviceID = UUID::random();
        const EncryptedSyncRecord ours = VaultRecordCrypto::encrypt(byteView(item.plaintext), sealing, key).value();
        const nlohmann::json ourJSON = encodeJSON(ours, secondsSince1970DateCoding());

        const nlohmann::json opened = peerReply(
            {{"op", "openRecord"}, {"masterKey", keyHex}, {"ownerUID", item.ownerUID}, {"record", ourJSON}});
        // The default "?" is no hexadecimal text. With an empty default, a reply without plaintext
        // would pass for the second row, whose plaintext is empty.
        EXPECT_EQ(opened.value("plaintext", "?"), toHex(byteView(item.plaintext))) << opened.dump();
        // One extra character in the owner must make the peer fail too, which shows that it checks
        // the tag over the associated data and does not just decrypt.
        const nlohmann::json refused = peerReply(
            {{"op", "openRecord"}, {"masterKey", keyHex}, {"ownerUID", item.ownerUID + "x"}, {"record", ourJSON}});
        EXPECT_EQ(refused.value("error", ""), "authenticationFailed");

        // The peer seals the same fields with the same nonce: byte for byte our record, and it opens here.
        nlohmann::json fields = ourJSON;
        // The peer must work out the ciphertext and tag itself, so they are taken out of what it
        // receives. The nonce goes as a separate argument.
        fields.erase("ciphertext");
        fields.erase("authenticationTag");
        fields.erase("nonce");
        const nlohmann::json theirs = peerReply({{"op", "sealRecord"},
                                                 {"masterKey", keyHex},
                                                 {"ownerUID", item.ownerUID},
                                                 {"plaintext", toHex(byteView(item.plaintext))},
                                                 {"nonce", toHex(ours.nonce)},
                                                 {"record", fields}});
        // Must stop the test here, because indexing a constant JSON object with an absent key is
        // undefined.
        ASSERT_TRUE(theirs.contains("record")) << theirs.dump();
        // Decoded with the same date coding as the encoding above; otherwise the modification time
        // would differ and the comparison with our record would fail.
        auto record = decodeEncryptedSyncRecord(theirs["record"], secondsSince1970DateCoding());
        ASSERT_TRUE(record.ok());
        EXPECT_EQ(record.value(), ours);
        auto plaintext = VaultRecordCrypto::decrypt(record.value(), item.ownerUID, key);
        ASSERT_TRUE(plaintext.ok());
        EXPECT_EQ(stringOf(plaintext->view()), item.plaintext);
    }
}

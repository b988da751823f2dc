// Test labels: sync
// Hosts and groups as encrypted records: what the payload carries and refuses, and digests that an independent
// encoder (python3) reproduces byte for byte.

#include <gtest/gtest.h>

#include "Kelvary/Platform/Formats/Bytes.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Sync/MetadataSyncFixture.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Kelvary;
using namespace MetadataSyncTesting;

namespace {

// Runs a script with python3 -c and returns what it printed, without the trailing newlines that
// print adds. Newlines inside the output stay, so a script that prints two digests gives
// "first\nsecond", and callers join their own values the same way before comparing.
std::string python(const std::string& script, std::vector<std::string> arguments = {})
{
    // With -c, Python sets sys.argv[0] to "-c", so the arguments appended here start at
    // sys.argv[1].
    std::vector<std::string> argv{"python3", "-c", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = TestSupport::runCommand(argv);
    // ASSERT_EQ would not compile in a function that returns a string. After a failure the output
    // is still returned, so the caller's comparison usually fails as well.
    EXPECT_EQ(result.status, 0) << "python3 (Debian package python3) is needed: " << result.output;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
}

// The encoder the digests are defined by: sorted keys, no white space, UTF-8 as it stands, "/" as "\/".
const std::string canonicalJSON = R"(
import base64, hashlib, json, sys
def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(',', ':'), ensure_ascii=False).replace('/', '\\/')
def digest(value):
    return hashlib.sha256(canonical(value).encode('utf-8')).hexdigest()
)";

// A host whose text strains an encoder: characters outside ASCII, an emoji, slashes, quotes and
// control characters. Both identifiers are fixed, so the expected payload can be written out by
// hand in sampleHostPayload. A value changed here must be changed there too. The dates are left as
// host() sets them.
HostProfile sampleHost()
{
    // The third argument is the group's identifier and the fourth the host's own, as 'groupID' and
    // 'id' in the payload show.
    HostProfile value = host("資料庫 / primary 🚀", "db.example.org", *UUID::parse("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9"),
                             *UUID::parse("6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B"));
    value.port = 2222;
    value.username = "deploy";
    value.notes = "path: /srv/db\n\"quoted\"\t\x1f";
    value.authenticationMethod = AuthenticationMethod::privateKey;
    // This path, like legacyGroupName below, has no key in the expected payload. Setting both lets
    // the tests show that neither leaves the computer. Of the key, only 'privateKeyRequired'
    // travels.
    value.privateKeyPath = "/home/me/.ssh/id_ed25519";
    value.algorithmMode = AlgorithmMode::custom;
    // The second list is empty on purpose: the payload must carry it as '' and not drop the key.
    value.customAlgorithms = {"ssh-ed25519", "", "curve25519-sha256", "aes256-gcm@openssh.com"};
    value.detectedPlatform = HostPlatform::debian;
    value.legacyGroupName = "Old";
    return value;
}

// Python source that assigns the dictionary to payload, to be placed between canonicalJSON and a
// line that prints the digest. The raw string leaves \n, \t and \x1f for Python to decode. The
// dates keep their fractions here, so tests of content digests overwrite them with whole seconds
// first.
const std::string sampleHostPayload = R"(
payload = {
    'schemaVersion': 1, 'id': '6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B', 'name': '資料庫 / primary 🚀',
    'hostname': 'db.example.org', 'port': 2222, 'username': 'deploy', 'groupID': '0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9',
    'notes': 'path: /srv/db\n"quoted"\t\x1f', 'authenticationMethod': 'privateKey', 'privateKeyRequired': True,
    'algorithmMode': 'custom',
    'customAlgorithms': {'hostKeyAlgorithms': 'ssh-ed25519', 'publicKeyAlgorithms': '',
                         'keyExchangeAlgorithms': 'curve25519-sha256', 'ciphers': 'aes256-gcm@openssh.com'},
    'detectedPlatform': 'debian', 'createdAt': 1700000000.25, 'updatedAt': 1700000100.5,
}
)";

// Rebuilds the record as JSON in Python and digests that, as a second opinion on
// encryptedRecordDigest. Key version and format version are written as 1, so the result is right
// only for records that carry these versions.
std::string pythonRecordDigest(const EncryptedSyncRecord& record)
{
    // The script unpacks nine arguments by position, so their order below must match the names on
    // its first line. A missing one makes Python raise an error and the exit status check in
    // python() fail.
    const std::string script = canonicalJSON + R"(
id, kind, ciphertext, nonce, tag, revision, modified, device, deleted = sys.argv[1:]
record = {
    'id': id, 'recordType': kind, 'ciphertext': base64.b64encode(bytes.fromhex(ciphertext)).decode(),
    'nonce': base64.b64encode(bytes.fromhex(nonce)).decode(),
    'authenticationTag': base64.b64encode(bytes.fromhex(tag)).decode(),
    'keyVersion': 1, 'formatVersion': 1, 'revision': int(revision), 'modifiedAt': json.loads(modified),
    'modifiedByDeviceID': device, 'deleted': deleted == 'true',
}
print(digest(record))
)";
    // The byte fields go over as hex because a command line argument cannot hold a zero byte; the
    // script turns them into base64. The time goes over as JSON number text, from which json.loads
    // gets the same double back.
    return python(script, {record.id.uuidString(), std::string(rawValue(record.recordType)), hexString(record.ciphertext),
                           hexString(record.nonce), hexString(record.authenticationTag), std::to_string(record.revision),
                           nlohmann::json(record.modifiedAt.timeIntervalSince1970).dump(),
                           record.modifiedByDeviceID.uuidString(), record.deleted ? "true" : "false"});
}

} // namespace

// Adds nothing to the base fixture; the subclass gives these tests a suite name of their own.
class MetadataSyncCodecTest : public MetadataSyncTest {};

// Each digest here is compared with one Python computes from a payload written out by hand, so a
// change to key names, escaping, number format or key order fails even if sealing and opening
// still agree with each other.
TEST_F(MetadataSyncCodecTest, ContentDigestsAreThoseOfAnIndependentEncoding)
{
    // Of the value as hosts.json keeps it: its dates cut to whole seconds.
    const std::string expectedHost = python(canonicalJSON + sampleHostPayload
                                            + "payload.update(createdAt=1700000000, updatedAt=1700000100)\n"
                                              "print(digest(payload))");
    auto hostDigest = MetadataSyncCodec::contentDigest(sampleHost());
    ASSERT_TRUE(hostDigest.ok());
    EXPECT_EQ(hostDigest.value(), expectedHost);
    // SHA-256 gives 32 bytes, and two hex digits for each make 64 characters.
    EXPECT_EQ(hostDigest.value().size(), 64u);

    // A whole-second date is written without a fraction, and a group at the top level has no parentID.
    const std::string expectedGroups = python(canonicalJSON + R"(
print(digest({'schemaVersion': 1, 'id': '11111111-2222-4333-8444-555555555555', 'name': 'Web/前端',
              'parentID': '0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9', 'createdAt': 1700000000}))
print(digest({'schemaVersion': 1, 'id': '11111111-2222-4333-8444-555555555555', 'name': 'Web/前端',
              'createdAt': 1700000000}))
)");
    // The parent's identifier is given in lower case, while the expected payload has it in upper
    // case: the digest depends on the identifier and not on how it was typed.
    HostGroup nested = group("Web/前端", *UUID::parse("0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9"),
                             *UUID::parse("11111111-2222-4333-8444-555555555555"));
    nested.createdAt = Date::fromTimeIntervalSince1970(1'700'000'000);
    // Same identifier, name and date, so the parentID key is the only difference between the two
    // expected payloads. A null in its place would be other text and give another digest.
    HostGroup topLevel = nested;
    topLevel.parentID.reset();
    // Python prints one digest per line, nested group first, so the two are joined in that order.
    EXPECT_EQ(MetadataSyncCodec::contentDigest(nested).value() + "\n" + MetadataSyncCodec::contentDigest(topLevel).value(),
              expectedGroups);

    // The owner digest that names an account's files: SHA-256 of the identifier's UTF-8 bytes.
    EXPECT_EQ(MetadataSyncBaselineStore::ownerDigest("uid-Ä/1"),
              python("import hashlib; print(hashlib.sha256('uid-Ä/1'.encode('utf-8')).hexdigest())"));
}

// Changes that do not travel, or that are lost on saving, must leave the digest alone, while a
// whole second must alter it. Values that could not be sent give an error and no digest.
TEST_F(MetadataSyncCodecTest, ContentDigestFollowsWhatTravelsOnly)
{
    const HostProfile original = sampleHost();
    const std::string digest = MetadataSyncCodec::contentDigest(original).value();

    // The authentication method stays privateKey, so 'privateKeyRequired' is still true and the
    // payload is the same text, whatever file holds the key on this computer.
    HostProfile otherKey = original;
    otherKey.privateKeyPath = "/elsewhere/key";
    otherKey.legacyGroupName.reset();
    EXPECT_EQ(MetadataSyncCodec::contentDigest(otherKey).value(), digest);

    // The inventory keeps whole seconds: a finer difference is none once the value is saved.
    HostProfile finer = original;
    // With the payload's 1700000100.5 as the start, this gives 1700000100.501, and both are cut to
    // 1700000100.
    finer.updatedAt = finer.updatedAt.addingSeconds(0.001);
    EXPECT_EQ(MetadataSyncCodec::contentDigest(finer).value(), digest);
    HostProfile touched = original;
    // One full second moves the cut value from 1700000100 to 1700000101, so the digest has to
    // change.
    touched.updatedAt = touched.updatedAt.addingSeconds(1);
    EXPECT_NE(MetadataSyncCodec::contentDigest(touched).value(), digest);

    HostProfile broken = original;
    broken.hostname = "bad host name";
    EXPECT_EQ(MetadataSyncCodec::contentDigest(broken).error(), MetadataSyncCodecError::invalidPayload);
    HostProfile notUTF8 = original;
    // The bytes 0xff and 0xfe occur nowhere in UTF-8. The value is refused instead of being
    // digested with replacement characters, which would give different broken texts the same
    // digest.
    notUTF8.notes = "\xff\xfe";
    EXPECT_EQ(MetadataSyncCodec::contentDigest(notUTF8).error(), MetadataSyncCodecError::invalidPayload);
    // A name of nothing but spaces is refused here just as it is when a payload is opened.
    EXPECT_EQ(MetadataSyncCodec::contentDigest(group("   ")).error(), MetadataSyncCodecError::invalidPayload);
}

// Unlike the content digest, this one covers the sealed form, so it can change while the host
// inside stays the same. It therefore tells whether a cloud record is exactly the one seen before.
TEST_F(MetadataSyncCodecTest, RecordDigestIsThatOfTheWholeRecord)
{
    const HostProfile value = sampleHost();
    const EncryptedSyncRecord record = seal(value, 7);
    auto digest = MetadataSyncCodec::encryptedRecordDigest(record);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(digest.value(), pythonRecordDigest(record));
    // A second request for the same record must give the same answer.
    EXPECT_EQ(MetadataSyncCodec::encryptedRecordDigest(record).value(), digest.value());

    // The same content sealed again carries a new nonce.
    const EncryptedSyncRecord resealed = seal(value, 7);
    // A precondition for the next line: with equal nonces, the check for different digests would
    // not show what it is meant to.
    ASSERT_NE(resealed.nonce, record.nonce);
    EXPECT_NE(MetadataSyncCodec::encryptedRecordDigest(resealed).value(), digest.value());

    // Only the unbound modification time changed: the record still opens, and its digest differs.
    EncryptedSyncRecord retimed = record;
    // Near present-day times, doubles counting seconds lie about 0.24 microseconds apart, so
    // adding one microsecond still gives a different number.
    retimed.modifiedAt = retimed.modifiedAt.addingSeconds(0.000001);
    EXPECT_TRUE(MetadataSyncCodec::decrypt(retimed, owner, masterKey).ok());
    EXPECT_NE(MetadataSyncCodec::encryptedRecordDigest(retimed).value(), digest.value());
    EXPECT_EQ(MetadataSyncCodec::encryptedRecordDigest(retimed).value(), pythonRecordDigest(retimed));

    // Covers the remaining value of the deleted flag, which the independent encoder has to write
    // as JSON true.
    const EncryptedSyncRecord deleted = tombstone(value.id, SyncRecordType::host, 8);
    EXPECT_EQ(MetadataSyncCodec::encryptedRecordDigest(deleted).value(), pythonRecordDigest(deleted));
}

// Digests are asked for again and again of values that mostly have not changed; each answer is still that of
// the value as it is now, also after an equal-looking one (canonically equal text, a record differing in a field
// its lookup does not look at) was digested.
TEST_F(MetadataSyncCodecTest, EachDigestIsOfTheValueAsItIsNow)
{
    // The name ends in a single code point, U+00E9, whose UTF-8 bytes are C3 A9.
    const HostProfile composed = [] {
        HostProfile value = sampleHost();
        value.name = "Caf\u00e9";
        return value;
    }();
    HostProfile decomposed = composed;
    // The same letter as "e" followed by the combining accent U+0301, whose bytes are 65 CC 81.
    decomposed.name = "Cafe\u0301";
    // The two profiles compare equal although their bytes differ. Remembered digests looked up by
    // this comparison would hand the first profile's digest to the second, and this precondition
    // keeps the test aimed at that case.
    ASSERT_EQ(composed, decomposed);
    const std::string expected = python(canonicalJSON + sampleHostPayload + R"(
payload.update(createdAt=1700000000, updatedAt=1700000100)
for name in ['Caf\u00e9', 'Cafe\u0301']:
    payload.update(name=name)
    print(digest(payload))
)");
    const auto digests = [&] {
        return MetadataSyncCodec::contentDigest(composed).value() + "\n" + MetadataSyncCodec::contentDigest(decomposed).value();
    };
    // Asked twice: in the second round each profile is digested after its equal-looking twin, and
    // neither may get the twin's answer.
    EXPECT_EQ(digests(), expected);
    EXPECT_EQ(digests(), expected);

    HostGroup composedGroup = group("Caf\u00e9");
    HostGroup decomposedGroup = composedGroup;
    decomposedGroup.name = "Cafe\u0301";
    // The same pair of spellings for groups: a repeated request agrees with itself, while the
    // other spelling gets its own digest.
    EXPECT_EQ(MetadataSyncCodec::contentDigest(composedGroup).value(), MetadataSyncCodec::contentDigest(composedGroup).value());
    EXPECT_NE(MetadataSyncCodec::contentDigest(decomposedGroup).value(), MetadataSyncCodec::contentDigest(composedGroup).value());

    const EncryptedSyncRecord record = seal(sampleHost(), 4);
    // Digested once before any change, so an answer remembered for this record would already exist
    // when the altered copies are asked about.
    ASSERT_TRUE(MetadataSyncCodec::encryptedRecordDigest(record).ok());
    // Each entry alters one field. Flipping a bit with XOR is sure to change the byte, which
    // writing a fixed value would not be. The altered records need not open, because digesting
    // them involves no decryption.
    const std::vector<std::pair<std::string, std::function<void(EncryptedSyncRecord&)>>> changes = {
        {"nonce", [](EncryptedSyncRecord& changed) { changed.nonce[0] ^= 1; }},
        {"device", [](EncryptedSyncRecord& changed) { changed.modifiedByDeviceID = UUID::random(); }},
        {"type", [](EncryptedSyncRecord& changed) { changed.recordType = SyncRecordType::group; }},
        {"deleted", [](EncryptedSyncRecord& changed) { changed.deleted = true; }},
        {"tag", [](EncryptedSyncRecord& changed) { changed.authenticationTag[15] ^= 1; }},
    };
    for (const auto& [field, change] : changes) {
        // A fresh copy of the original each time, so the changes do not add up.
        EncryptedSyncRecord changed = record;
        change(changed);
        EXPECT_EQ(MetadataSyncCodec::encryptedRecordDigest(changed).value(), pythonRecordDigest(changed)) << field;
    }
    // The original is asked for once more after its five variants, to show that none of their
    // answers has replaced its own.
    EXPECT_EQ(MetadataSyncCodec::encryptedRecordDigest(record).value(), pythonRecordDigest(record));
}

// Round trips through seal and decrypt for the three kinds of content, followed by the refusals
// for type, key and owner.
TEST_F(MetadataSyncCodecTest, SealsAndOpensGroupsHostsAndTombstones)
{
    const HostProfile value = sampleHost();
    auto opened = MetadataSyncCodec::decrypt(seal(value, 3), owner, masterKey);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    // What another computer would get: everything but the key path and the old group name, which
    // the payload does not carry.
    HostProfile expected = value;
    expected.privateKeyPath.clear();
    expected.legacyGroupName.reset();
    ASSERT_NE(opened->host(), nullptr);
    EXPECT_EQ(*opened->host(), expected);
    EXPECT_TRUE(opened->host()->privateKeyPath.empty());

    // The parent is a random identifier that belongs to no group here. Opening still works, since
    // decrypt is given one record and cannot look up others.
    const HostGroup nested = group("資料庫", UUID::random());
    auto openedGroup = MetadataSyncCodec::decrypt(seal(nested), owner, masterKey);
    ASSERT_TRUE(openedGroup.ok());
    ASSERT_NE(openedGroup->group(), nullptr);
    EXPECT_EQ(*openedGroup->group(), nested);

    auto deleted = MetadataSyncCodec::decrypt(tombstone(nested.id, SyncRecordType::group, 2), owner, masterKey);
    ASSERT_TRUE(deleted.ok());
    // A tombstone opens to an identifier and a type only, with no name or other content.
    EXPECT_EQ(deleted.value(), (DecryptedMetadataRecord{MetadataTombstone{nested.id, SyncRecordType::group}}));
    auto nonEmptyTombstone =
        MetadataSyncCodec::decrypt(sealPlaintext("x", nested.id, SyncRecordType::group, 2, true), owner, masterKey);
    // One byte of content under the deleted flag is enough for a refusal, even though the record
    // itself decrypts with the right key and owner.
    EXPECT_TRUE(nonEmptyTombstone.error().is(MetadataSyncCodecError::invalidPayload));

    // The type is refused before the ciphertext is looked at: the key does not matter.
    const VaultMasterKey otherKey = VaultMasterKey::generate(1).value();
    EncryptedSyncRecord password = sealPlaintext("{}", UUID::random(), SyncRecordType::password);
    EXPECT_TRUE(MetadataSyncCodec::decrypt(password, owner, otherKey).error().is(MetadataSyncCodecError::unsupportedRecordType));
    // The same wrong key with a supported type does get as far as authentication, which shows that
    // the type check above really came first.
    EXPECT_TRUE(MetadataSyncCodec::decrypt(seal(nested), owner, otherKey)
                    .error()
                    .is(VaultCryptoError(VaultCryptoError::Kind::authenticationFailed)));
    // Right key, wrong owner: the owner's identifier is bound into the sealing, so a record moved
    // to another account does not open there.
    EXPECT_TRUE(MetadataSyncCodec::decrypt(seal(nested), "uid-B", masterKey)
                    .error()
                    .is(VaultCryptoError(VaultCryptoError::Kind::authenticationFailed)));
}

// Seals hand-made plaintext directly, so that content which encrypt would refuse still reaches
// decrypt. Identifier, owner and key match in every row; what differs is the payload and the
// record type.
TEST_F(MetadataSyncCodecTest, ThePayloadChecks)
{
    const UUID id = *UUID::parse("6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B");
    // Builds a payload that opens as it stands, applies one change if given, and returns the text.
    // The optional keys groupID and detectedPlatform are left out, so the plain form also covers
    // their absence.
    const auto hostJSON = [&id](std::function<void(nlohmann::json&)> change = {}) {
        nlohmann::json payload = {
            {"schemaVersion", 1},
            {"id", id.uuidString()},
            {"name", "db"},
            {"hostname", "db.example.org"},
            {"port", 22},
            {"username", ""},
            {"notes", ""},
            {"authenticationMethod", "password"},
            {"privateKeyRequired", false},
            {"algorithmMode", "systemDefault"},
            {"customAlgorithms",
             {{"hostKeyAlgorithms", ""}, {"publicKeyAlgorithms", ""}, {"keyExchangeAlgorithms", ""}, {"ciphers", ""}}},
            {"createdAt", 1700000000.25},
            {"updatedAt", 1700000100.5},
        };
        // A default-constructed std::function is empty, and calling it would throw
        // std::bad_function_call.
        if (change) change(payload);
        return payload.dump();
    };
    // The four keys a group cannot do without; parentID is left out, as for a group at the top
    // level.
    const auto groupJSON = [&id](std::function<void(nlohmann::json&)> change = {}) {
        nlohmann::json payload = {{"schemaVersion", 1}, {"id", id.uuidString()}, {"name", "Web"}, {"createdAt", 1700000000}};
        if (change) change(payload);
        return payload.dump();
    };
    // JSON allows white space after the value, so padding changes the size and nothing else. The
    // size must not be below the length of the text, or the unsigned subtraction wraps round to a
    // huge count.
    const auto padded = [](std::string json, std::size_t size) { return json + std::string(size - json.size(), ' '); };
    const auto set = [](const char* key, nlohmann::json value) {
        return [key, value](nlohmann::json& payload) { payload[key] = value; };
    };
    const auto erase = [](const char* key) { return [key](nlohmann::json& payload) { payload.erase(key); }; };
    // The count is of pieces, not bytes: 512 times "e" with a combining accent is 1,536 bytes but
    // 512 characters as the name rule counts them.
    const auto repeated = [](std::string_view piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += piece;
        return text;
    };

    enum class Outcome { opens, invalidPayload, identityMismatch };
    // Limits come as pairs, one row at the limit and one just past it. Spaces around a host's name
    // count, so 1 + 511 + 1 = 513 characters is refused; a group's name is measured without them,
    // so 2 + 512 + 1 passes. A host payload opens as a group because it has all four keys a group
    // needs and unknown keys are ignored.
    const struct {
        const char* name;
        SyncRecordType type;
        std::string plaintext;
        Outcome outcome;
    } cases[] = {
        {"host at 65,536 bytes", SyncRecordType::host, padded(hostJSON(), 65'536), Outcome::opens},
        {"host at 65,537 bytes", SyncRecordType::host, padded(hostJSON(), 65'537), Outcome::invalidPayload},
        {"group at 16,384 bytes", SyncRecordType::group, padded(groupJSON(), 16'384), Outcome::opens},
        {"group at 16,385 bytes", SyncRecordType::group, padded(groupJSON(), 16'385), Outcome::invalidPayload},
        {"host name of 512 characters", SyncRecordType::host, hostJSON(set("name", repeated("e\xcc\x81", 512))),
         Outcome::opens},
        {"host name of 513 characters", SyncRecordType::host, hostJSON(set("name", repeated("a", 513))),
         Outcome::invalidPayload},
        {"host name whose spaces count", SyncRecordType::host, hostJSON(set("name", " " + repeated("a", 511) + " ")),
         Outcome::invalidPayload},
        {"notes of 16,384 characters", SyncRecordType::host, hostJSON(set("notes", repeated("n", 16'384))), Outcome::opens},
        {"notes of 16,385 characters", SyncRecordType::host, hostJSON(set("notes", repeated("n", 16'385))),
         Outcome::invalidPayload},
        {"key required without key authentication", SyncRecordType::host, hostJSON(set("privateKeyRequired", true)),
         Outcome::invalidPayload},
        {"key authentication without the flag", SyncRecordType::host,
         hostJSON(set("authenticationMethod", "privateKey")), Outcome::invalidPayload},
        {"key authentication with the flag", SyncRecordType::host,
         hostJSON([](nlohmann::json& payload) {
             // The method and the flag have to agree. The two rows before this one change just one
             // of them and are refused.
             payload["authenticationMethod"] = "privateKey";
             payload["privateKeyRequired"] = true;
         }),
         Outcome::opens},
        {"schema 2", SyncRecordType::host, hostJSON(set("schemaVersion", 2)), Outcome::invalidPayload},
        {"schema as text", SyncRecordType::group, groupJSON(set("schemaVersion", "1")), Outcome::invalidPayload},
        {"an unknown key", SyncRecordType::host, hostJSON(set("favourite", true)), Outcome::opens},
        {"missing notes", SyncRecordType::host, hostJSON(erase("notes")), Outcome::invalidPayload},
        {"missing custom algorithm list", SyncRecordType::host,
         hostJSON([](nlohmann::json& payload) { payload["customAlgorithms"].erase("ciphers"); }), Outcome::invalidPayload},
        {"null group and platform", SyncRecordType::host,
         hostJSON([](nlohmann::json& payload) {
             // For an optional key null means the same as leaving it out, whereas a required key
             // such as notes must be present.
             payload["groupID"] = nullptr;
             payload["detectedPlatform"] = nullptr;
         }),
         Outcome::opens},
        {"an unknown platform", SyncRecordType::host, hostJSON(set("detectedPlatform", "beos")), Outcome::invalidPayload},
        {"a fractional port", SyncRecordType::host, hostJSON(set("port", 22.5)), Outcome::invalidPayload},
        {"a port out of range", SyncRecordType::host, hostJSON(set("port", 70'000)), Outcome::invalidPayload},
        {"a host name the host rules refuse", SyncRecordType::host, hostJSON(set("hostname", "-oProxyCommand=x")),
         Outcome::invalidPayload},
        {"another identity", SyncRecordType::host, hostJSON(set("id", UUID::random().uuidString())),
         Outcome::identityMismatch},
        {"a group of only spaces", SyncRecordType::group, groupJSON(set("name", "   ")), Outcome::invalidPayload},
        {"a group of 512 characters within spaces", SyncRecordType::group,
         groupJSON(set("name", "  " + repeated("群", 512) + "\n")), Outcome::opens},
        {"a group of 513 characters", SyncRecordType::group, groupJSON(set("name", repeated("群", 513))),
         Outcome::invalidPayload},
        {"a group that is its own parent", SyncRecordType::group, groupJSON(set("parentID", id.uuidString())),
         Outcome::invalidPayload},
        {"a host payload in a group record", SyncRecordType::group, hostJSON(), Outcome::opens},
        {"not JSON", SyncRecordType::host, "{\"schemaVersion\":1", Outcome::invalidPayload},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The record gets the fixed identifier in every row, so the row with a random 'id' in its
        // payload is the one where the two disagree.
        auto opened = MetadataSyncCodec::decrypt(sealPlaintext(entry.plaintext, id, entry.type), owner, masterKey);
        switch (entry.outcome) {
        case Outcome::opens:
            // ASSERT leaves the whole test, so rows after a failing one are not run; the trace
            // names the row that stopped it.
            ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
            if (entry.type == SyncRecordType::host) {
                ASSERT_NE(opened->host(), nullptr);
                EXPECT_EQ(opened->host()->id, id);
                EXPECT_TRUE(opened->host()->privateKeyPath.empty());
            } else {
                ASSERT_NE(opened->group(), nullptr);
            }
            break;
        case Outcome::invalidPayload:
            ASSERT_FALSE(opened.ok());
            // Checks which error came back, since an authentication failure would also count as
            // not opening and hide a mistake in how the row was sealed.
            EXPECT_TRUE(opened.error().is(MetadataSyncCodecError::invalidPayload)) << opened.error().localizedDescription();
            break;
        case Outcome::identityMismatch:
            ASSERT_FALSE(opened.ok());
            EXPECT_TRUE(opened.error().is(MetadataSyncCodecError::recordIdentityMismatch));
            break;
        }
    }
}

// encrypt has to apply the limits that decrypt applies; otherwise this computer could upload a
// record that no computer can open.
TEST_F(MetadataSyncCodecTest, SealingRefusesWhatCouldNotBeOpened)
{
    // 16,384 characters of four bytes pass the notes rule, but the payload outgrows 64 KiB.
    HostProfile wideNotes = host("db");
    // Cleared first so that the loop's characters are the only ones counted against the notes
    // limit.
    wideNotes.notes = std::string();
    // 16,384 characters × 4 bytes = 65,536 bytes, the whole host limit already, so the other keys
    // push the payload past it.
    for (int i = 0; i < 16'384; ++i) wideNotes.notes += "\xf0\x9f\x9a\x80";
    auto sealed = MetadataSyncCodec::encrypt(wideNotes, context(wideNotes.id, SyncRecordType::host, 1), masterKey);
    EXPECT_TRUE(sealed.error().is(MetadataSyncCodecError::payloadTooLarge));

    // 512 characters, each a letter with twenty combining marks: within the name rule, past 16 KiB.
    std::string heavy;
    // Each character is 1 + 20 × 2 = 41 bytes, and 512 × 41 = 20,992, above the 16,384 allowed for
    // a group.
    for (int i = 0; i < 512; ++i) {
        heavy += "e";
        for (int mark = 0; mark < 20; ++mark) heavy += "\xcc\x81";
    }
    HostGroup wideGroup = group(heavy);
    EXPECT_TRUE(MetadataSyncCodec::encrypt(wideGroup, context(wideGroup.id, SyncRecordType::group, 1), masterKey)
                    .error()
                    .is(MetadataSyncCodecError::payloadTooLarge));

    // An empty host name breaks a rule about content and not size, so the error is the one decrypt
    // gives for a bad payload.
    HostProfile noHostname = host("db", "");
    EXPECT_TRUE(MetadataSyncCodec::encrypt(noHostname, context(noHostname.id, SyncRecordType::host, 1), masterKey)
                    .error()
                    .is(MetadataSyncCodecError::invalidPayload));

    VaultRecordContext wrongVersion = context(wideGroup.id, SyncRecordType::group, 1);
    // The context now asks for a version that the master key does not have. The refusal is a vault
    // error, not one of the codec's own.
    wrongVersion.keyVersion = 2;
    EXPECT_TRUE(MetadataSyncCodec::encrypt(group("Web"), wrongVersion, masterKey)
                    .error()
                    .is(VaultCryptoError(VaultCryptoError::Kind::unsupportedKeyVersion)));
}

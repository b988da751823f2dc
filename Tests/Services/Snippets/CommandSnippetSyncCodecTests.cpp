// Test labels: sync
// The sealed snippet record: what the codec puts into it, that it opens again only under the account's
// partition key, and a table of listed records the pass must refuse before anything is merged.

#include "Kelvary/Models/Sync/Vault/VaultRecordContext.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// Seals snippets with the codec, checks the record field by field, then feeds open records that
// must be refused. encrypt takes project and uid while open takes the finished scope, so the round
// trip also shows that both reach the same owner. Bad records are made in two ways: a plain field
// of a properly sealed record is changed without resealing, or a chosen plaintext is sealed
// directly with VaultRecordCrypto, past the codec's own checks. The first kind tests the record's
// shape and authentication, the second the content found after decryption.
const std::string project = "corvane-test";
const std::string uid = "user/one";
// Must stay below project and uid: objects at namespace scope in one file are initialised in the
// order they are defined.
const std::string scope = SnippetSyncPolicy::scope(project, uid);
const UUID deviceID = UUID::parse("0B7F3C1E-5D1A-4C2B-9E8F-1A2B3C4D5E6F").value();

VaultMasterKey masterKey(std::uint8_t fill = 0x42)
{
    // Each call builds a new key from the same 32 bytes, which is why a record sealed with one
    // call opens with the next.
    return VaultMasterKey::make(Bytes(32, fill), 1).value();
}

CommandSnippet sample()
{
    CommandSnippet value;
    // A fixed id, so separate calls to sample() describe the same snippet.
    value.id = UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value();
    value.title = "重新啟動服務";
    value.command = "sudo systemctl restart nginx";
    value.category = "伺服器";
    value.note = "先確認設定";
    return value;
}

EncryptedSyncRecord sealed(const SnippetRemoteValue& value)
{
    return CommandSnippetSyncCodec::encrypt(value, project, uid, masterKey(), deviceID).value();
}

// A record of the right shape whose plaintext is whatever the test says.
EncryptedSyncRecord sealedPlaintext(const std::string& plaintext, const UUID& id, std::uint64_t revision = 1)
{
    // Owner, type and device match the codec's own records, so authentication passes and a refusal
    // by open must come from the content. The id is given apart from the plaintext, which lets a
    // record carry one id and the snippet inside it another.
    VaultRecordContext context;
    context.ownerUID = scope;
    context.recordID = id;
    context.recordType = SyncRecordType::commandSnippet;
    context.revision = revision;
    context.modifiedByDeviceID = deviceID;
    return VaultRecordCrypto::encrypt(byteView(plaintext), context, masterKey()).value();
}

std::string plaintextOf(const CommandSnippet& snippet)
{
    // Does not validate, so it also serves to write snippets that encrypt would refuse.
    return Json::compact(encodeJSON(snippet)).value();
}

} // namespace

TEST(CommandSnippetSyncCodecTest, SealsUnderThePartitionKeyAndOpensBack)
{
    const CommandSnippet snippet = sample();
    // Record times are whole seconds, so the lower bound is rounded down too. Sealed at 100.7, a
    // record says 100, which an unrounded 100.7 would wrongly reject.
    const double before = std::floor(Date::now().timeIntervalSince1970);
    const EncryptedSyncRecord record = sealed({snippet.id, snippet, 7});
    EXPECT_EQ(record.id, snippet.id);
    EXPECT_EQ(record.recordType, SyncRecordType::commandSnippet);
    EXPECT_EQ(record.revision, 7u);
    EXPECT_EQ(record.keyVersion, 1u);
    EXPECT_EQ(record.formatVersion, 1u);
    EXPECT_EQ(record.modifiedByDeviceID, deviceID);
    EXPECT_FALSE(record.deleted);
    EXPECT_EQ(record.nonce.size(), 12u);
    // The authentication tag has a field of its own, so the ciphertext is exactly as long as the
    // plaintext.
    EXPECT_EQ(record.ciphertext.size(), plaintextOf(snippet).size());
    EXPECT_EQ(record.modifiedAt.timeIntervalSince1970, std::floor(record.modifiedAt.timeIntervalSince1970));
    EXPECT_GE(record.modifiedAt.timeIntervalSince1970, before);

    // The plaintext is the snippet's compact JSON with sorted keys, sealed for the partition key.
    auto opened = VaultRecordCrypto::decrypt(record, scope, masterKey());
    ASSERT_TRUE(opened.ok());
    const ByteView bytes = opened.value().view();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plaintextOf(snippet));
    EXPECT_FALSE(VaultRecordCrypto::decrypt(record, uid, masterKey()).ok()) << "the user id is not the owner";

    auto value = CommandSnippetSyncCodec::open(record, scope, masterKey());
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), (SnippetRemoteValue{snippet.id, snippet, 7}));
    // Sealing the same value twice must give two nonces. A constant nonce would pass the round
    // trip above unnoticed.
    EXPECT_NE(sealed({snippet.id, snippet, 7}).nonce, record.nonce);
}

TEST(CommandSnippetSyncCodecTest, ADeletionIsAnEmptySealedRecordThatAuthenticates)
{
    const UUID id = sample().id;
    const EncryptedSyncRecord record = sealed({id, std::nullopt, 4});
    // A value without a snippet seals to no ciphertext at all, but still carries a full tag, so
    // the id, revision and deleted flag can be verified.
    EXPECT_TRUE(record.deleted);
    EXPECT_TRUE(record.ciphertext.empty());
    EXPECT_EQ(record.authenticationTag.size(), 16u);
    auto value = CommandSnippetSyncCodec::open(record, scope, masterKey());
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), (SnippetRemoteValue{id, std::nullopt, 4}));

    // Revision 5 with an empty ciphertext is still a well-formed deletion, so only the tag can
    // refuse it. This shows that the revision is covered by the authentication.
    EncryptedSyncRecord moved = record;
    moved.revision = 5;
    EXPECT_EQ(CommandSnippetSyncCodec::open(moved, scope, masterKey()).error(),
              SnippetSyncFailure(VaultCryptoError(VaultCryptoError::Kind::authenticationFailed)));
}

TEST(CommandSnippetSyncCodecTest, RefusesWhatCannotBeSealed)
{
    const CommandSnippet snippet = sample();
    CommandSnippet blank = snippet;
    // A title of blanks alone counts as no title.
    blank.title = " ";
    CommandSnippet huge = snippet;
    huge.note = std::string(1000, 'n');
    huge.command = std::string(16384, 'c');
    struct Case {
        const char* name;
        SnippetRemoteValue value;
        SnippetSyncFailure expected;
    };
    // Each case breaks one rule and is otherwise sealable. An invalid snippet reports its own
    // invalidContent, while a mismatch between value and snippet, or a bad revision, gives
    // invalidData.
    const std::vector<Case> cases = {
        {"revision 0", {snippet.id, snippet, 0}, SnippetSyncError::invalidData},
        {"revision 2^63 - 1", {snippet.id, snippet, 0x7fffffffffffffffULL}, SnippetSyncError::invalidData},
        {"another id", {UUID::random(), snippet, 1}, SnippetSyncError::invalidData},
        {"invalid snippet", {snippet.id, blank, 1}, CommandSnippetError::invalidContent},
    };
    for (const auto& example : cases) {
        auto record = CommandSnippetSyncCodec::encrypt(example.value, project, uid, masterKey(), deviceID);
        ASSERT_FALSE(record.ok()) << example.name;
        EXPECT_EQ(record.error(), example.expected) << example.name;
    }
    // Pins the upper edge of the revision: 2^63 - 2 still seals, 2^63 - 1 in the table above does
    // not.
    EXPECT_TRUE(CommandSnippetSyncCodec::encrypt({snippet.id, snippet, 0x7ffffffffffffffeULL}, project, uid, masterKey(),
                                                 deviceID)
                    .ok());
    // About 1000 + 16384 = 17384 bytes of text plus the short fields, against the 131072 bytes of
    // ciphertext that open lets through.
    EXPECT_TRUE(CommandSnippetSyncCodec::encrypt({huge.id, huge, 1}, project, uid, masterKey(), deviceID).ok())
        << "the largest valid snippet stays far below the record bound";
}

TEST(CommandSnippetSyncCodecTest, RefusesListedRecordsThatBreakARule)
{
    const CommandSnippet snippet = sample();
    const EncryptedSyncRecord live = sealed({snippet.id, snippet, 2});
    CommandSnippet trailingBlank = snippet;
    trailingBlank.title += " ";
    nlohmann::json withoutNote = encodeJSON(snippet);
    withoutNote.erase("note");
    // Works on a copy of live and does not reseal, so the tag no longer fits a changed record.
    // Where invalidData is still expected, the shape check must therefore run before decryption.
    const auto changed = [&](std::function<void(EncryptedSyncRecord&)> change) {
        EncryptedSyncRecord record = live;
        change(record);
        return record;
    };
    const SnippetSyncFailure invalidData = SnippetSyncError::invalidData;
    const SnippetSyncFailure unauthentic = VaultCryptoError(VaultCryptoError::Kind::authenticationFailed);
    struct Case {
        const char* name;
        EncryptedSyncRecord record;
        SnippetSyncFailure expected;
    };
    // The two ciphertext sizes mark the limit as inclusive: 131073 bytes are refused for their
    // size, 131072 get as far as decryption and fail there because the bytes are made up.
    const std::vector<Case> cases = {
        {"bookmark record", changed([](auto& r) { r.recordType = SyncRecordType::sftpBookmark; }), invalidData},
        {"revision 0", changed([](auto& r) { r.revision = 0; }), invalidData},
        {"revision 2^63 - 1", changed([](auto& r) { r.revision = 0x7fffffffffffffffULL; }), invalidData},
        {"ciphertext of 131073 bytes", changed([](auto& r) { r.ciphertext = Bytes(131073, 1); }), invalidData},
        {"ciphertext of 131072 bytes is only opened", changed([](auto& r) { r.ciphertext = Bytes(131072, 1); }),
         unauthentic},
        {"deleted with a ciphertext", changed([](auto& r) { r.deleted = true; }), invalidData},
        {"live without a ciphertext", changed([](auto& r) { r.ciphertext.clear(); }), invalidData},
        {"another account", live, unauthentic},
        {"another record's snippet", sealedPlaintext(plaintextOf(snippet), UUID::random()), invalidData},
        {"not in validated form", sealedPlaintext(plaintextOf(trailingBlank), snippet.id), invalidData},
        {"breaking a snippet rule", sealedPlaintext(plaintextOf([&] {
             // An empty command breaks a snippet rule and reports invalidContent, unlike the
             // trailing blank above, which is only not in validated form and gives invalidData.
             CommandSnippet empty = snippet;
             empty.command.clear();
             return empty;
         }()), snippet.id),
         CommandSnippetError::invalidContent},
        {"not JSON", sealedPlaintext("{", snippet.id), DecodingError({}, "不是有效的 JSON")},
    };
    for (const auto& example : cases) {
        // The owner is chosen by the case's name. If that name changes here or in the table alone,
        // the untouched live record is opened under its own scope and succeeds.
        const std::string owner = std::string(example.name) == "another account"
                                      ? SnippetSyncPolicy::scope(project, "user/two")
                                      : scope;
        auto opened = CommandSnippetSyncCodec::open(example.record, owner, masterKey());
        ASSERT_FALSE(opened.ok()) << example.name;
        EXPECT_EQ(opened.error(), example.expected) << example.name;
    }
    // Stands outside the table because only the kind of error is checked, whereas the table
    // compares the whole failure.
    auto missingKey = CommandSnippetSyncCodec::open(sealedPlaintext(Json::compact(withoutNote).value(), snippet.id),
                                                    scope, masterKey());
    ASSERT_FALSE(missingKey.ok());
    EXPECT_NE(missingKey.error().as<DecodingError>(), nullptr) << "all five keys are required";
}

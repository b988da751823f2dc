// Test labels: sync
#include <gtest/gtest.h>

#include "Kelvary/Models/Sync/SyncDateCoding.h"
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"
#include "Support/HexBytes.h"
#include "Support/Sync/VaultCryptoPeer.h"

#include <functional>

using namespace Kelvary;
using TestSupport::fromHex;
using TestSupport::toHex;
using Kind = VaultCryptoError::Kind;
namespace Envelopes = VaultKeyEnvelopeCrypto;

namespace {

// The capital O matters: TamperingFailsAuthentication opens with "uid-owner-1", which differs in
// the case of that one letter, and expects a refusal.
const std::string owner = "uid-Owner-1";
// The fraction is deliberate. The JSON test compares the encoded createdAt with 1714566896.123, so
// a codec that kept whole seconds would fail there.
const Date createdAt = Date::fromTimeIntervalSince1970(1714566896.123);

SecretBytes secret(std::string_view text)
{
    return SecretBytes::fromString(text);
}

// One pass at the minimum memory keeps derivation cheap, and the fixed 16-byte salt makes repeated
// calls return equal parameters. The bounds test changes one field of this set at a time, so the
// set must itself be accepted by derivePassphraseKey.
VaultKeyDerivationParameters fastPassphraseParameters()
{
    return {"argon2id13", Bytes(16, 0x5a), 1, Envelopes::minimumMemoryLimitBytes};
}

// Every byte has the same value, so recoveryKey(0x12) is a valid key that differs from the default
// one. make() accepts exactly 32 bytes here, which is why value() can be called unchecked.
VaultRecoveryKey recoveryKey(std::uint8_t fill = 0x11)
{
    return VaultRecoveryKey::make(Bytes(32, fill)).value();
}

// The 32 key bytes are the same for every version, so envelopes sealed for version 1 and version 7
// wrap identical bytes and differ in the version number attached to them.
VaultMasterKey masterKey(std::uint32_t version = 1)
{
    return VaultMasterKey::make(fromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0"), version).value();
}

// Derives the wrapping key and seals with the same parameters. They travel in the envelope, so
// openWithPassphrase can derive the key again from the envelope and the passphrase alone. Each
// call takes a random id, so two envelopes from this helper are not equal.
VaultKeyEnvelope passphraseEnvelope(std::string_view passphrase = "correct horse battery",
                                    const VaultKeyDerivationParameters& parameters = fastPassphraseParameters(),
                                    std::uint32_t version = 1)
{
    const SecretBytes key = Envelopes::derivePassphraseKey(secret(passphrase), parameters).value();
    return Envelopes::seal(masterKey(version), owner, VaultWrappingMethod::passphrase, parameters, key, UUID::random(),
                           std::nullopt, createdAt)
        .value();
}

// The recovery counterpart of passphraseEnvelope, locked by the default recoveryKey(). The 0x33
// salt is visible again in the JSON test, where it appears as Base64.
VaultKeyEnvelope recoveryEnvelope(std::uint32_t version = 1)
{
    const auto parameters = Envelopes::recoveryParameters(Bytes(16, 0x33));
    const SecretBytes key = Envelopes::deriveRecoveryKey(recoveryKey(), parameters).value();
    return Envelopes::seal(masterKey(version), owner, VaultWrappingMethod::recoveryKey, parameters, key, UUID::random(),
                           std::nullopt, createdAt)
        .value();
}

// A peer that fails is recorded as a test failure, yet the caller still gets an empty object and
// runs on. Callers therefore have to read replies with defaults or test for a field before using
// it.
nlohmann::json peerReply(const nlohmann::json& request)
{
    auto reply = TestSupport::runVaultCryptoPeer(request);
    if (auto* failure = std::get_if<TestSupport::VaultCryptoPeerFailure>(&reply)) {
        ADD_FAILURE() << failure->message;
        return nlohmann::json::object();
    }
    return std::get<nlohmann::json>(reply);
}

} // namespace

// libsodium at one lane against the published reference values (libsodium, Debian's argon2, python3-argon2).
TEST(VaultKeyEnvelopeCrypto, PassphraseKeysMatchArgon2idReference)
{
    // The second row takes its cost from the two written constants, so changing either one changes
    // the derived key and fails here until the expected value is worked out again. The first row
    // spells out 8 MiB, 8388608 bytes, and does not depend on them.
    const struct {
        std::uint64_t operations;
        std::uint64_t memory;
        const char* expected;
    } vectors[] = {
        {1, 8ull << 20, "84fb006bbc3cd69895722b64b5bf735251a9e8e9f3ecb93ff595b98aeb7accb7"},
        {Envelopes::writtenOperationsLimit, Envelopes::writtenMemoryLimitBytes,
         "7664ad4ba1a3c999fcdd0991ffc2270f78302d2383233db5e7befc85d1bb1819"},
    };
    for (const auto& vector : vectors) {
        // The salt text is 16 bytes long, the one length that derivePassphraseKey accepts; 15 and
        // 17 are refused in the next test.
        const VaultKeyDerivationParameters parameters{"argon2id13", bytesOf("somesaltsomesalt"), vector.operations,
                                                      vector.memory};
        auto key = Envelopes::derivePassphraseKey(secret("password"), parameters);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(toHex(key->view()), vector.expected);
    }
    // No normalisation: composed and decomposed "é" are different passphrases.
    auto composed = Envelopes::derivePassphraseKey(secret("caf\u00e9 latte"), fastPassphraseParameters());
    // In UTF-8 the composed letter is C3 A9 and the decomposed one 65 CC 81, so the two inputs are
    // 11 and 12 bytes long. Normalising either would make the keys equal and lock out passphrases
    // that were set under the other form.
    auto decomposed = Envelopes::derivePassphraseKey(secret("cafe\u0301 latte"), fastPassphraseParameters());
    ASSERT_TRUE(composed.ok() && decomposed.ok());
    EXPECT_NE(composed.value(), decomposed.value());
}

TEST(VaultKeyEnvelopeCrypto, DerivationParametersAreBounded)
{
    using Change = std::function<void(VaultKeyDerivationParameters&)>;
    // Each entry breaks one field and leaves the rest valid, so the refusal can be put down to
    // that field. The numbers sit just outside the accepted ranges: 0 and 11 around 1 to 10
    // passes, 8388607 and 1073741825 around 8 MiB to 1 GiB.
    const std::pair<const char*, Change> refusedPassphrase[] = {
        {"operations 0", [](auto& p) { p.operationsLimit = 0; }},
        {"operations 11", [](auto& p) { p.operationsLimit = 11; }},
        {"memory 8388607", [](auto& p) { p.memoryLimitBytes = 8388607; }},
        {"memory 1073741825", [](auto& p) { p.memoryLimitBytes = 1073741825; }},
        {"salt 15", [](auto& p) { p.salt.resize(15); }},
        {"salt 17", [](auto& p) { p.salt.resize(17); }},
        {"algorithm argon2id", [](auto& p) { p.algorithm = "argon2id"; }},
        {"algorithm hkdf-sha256", [](auto& p) { p.algorithm = "hkdf-sha256"; }},
    };
    for (const auto& [name, change] : refusedPassphrase) {
        // Start from a fresh valid set in each round; changes carried over from earlier entries
        // would hide which field was refused.
        VaultKeyDerivationParameters parameters = fastPassphraseParameters();
        change(parameters);
        auto key = Envelopes::derivePassphraseKey(secret("passphrase"), parameters);
        // Stops the test when a key was derived after all, because error() below has a meaning
        // only for a failed result.
        ASSERT_FALSE(key.ok()) << name;
        EXPECT_EQ(key.error(), Kind::invalidDerivationParameters) << name;
    }
    // An empty passphrase is reported with the same kind as bad parameters, although the
    // parameters here are valid.
    auto empty = Envelopes::derivePassphraseKey(SecretBytes(), fastPassphraseParameters());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), Kind::invalidDerivationParameters);

    // The bounds themselves are accepted (the 1 GiB bound is checked with one pass: it runs for real).
    for (const auto& [operations, memory] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {1, 8388608}, {10, 8388608}, {1, 1073741824}}) {
        VaultKeyDerivationParameters parameters = fastPassphraseParameters();
        parameters.operationsLimit = operations;
        parameters.memoryLimitBytes = memory;
        EXPECT_TRUE(Envelopes::derivePassphraseKey(secret("passphrase"), parameters).ok()) << operations << " " << memory;
    }

    // Recovery parameters carry 0 for both limits, so even 1 is refused. The algorithm name is
    // compared with its case, so the upper-case spelling counts as another algorithm.
    const std::pair<const char*, Change> refusedRecovery[] = {
        {"operations 1", [](auto& p) { p.operationsLimit = 1; }},
        {"memory 1", [](auto& p) { p.memoryLimitBytes = 1; }},
        {"salt 0", [](auto& p) { p.salt.clear(); }},
        {"algorithm HKDF-SHA256", [](auto& p) { p.algorithm = "HKDF-SHA256"; }},
    };
    for (const auto& [name, change] : refusedRecovery) {
        VaultKeyDerivationParameters parameters = Envelopes::recoveryParameters(Bytes(16, 1));
        change(parameters);
        auto key = Envelopes::deriveRecoveryKey(recoveryKey(), parameters);
        ASSERT_FALSE(key.ok()) << name;
        EXPECT_EQ(key.error(), Kind::invalidDerivationParameters) << name;
    }
    // One byte short, one byte long and empty. The length is refused when the key is made, with
    // its own error kind, before any derivation could see it.
    for (std::size_t length : {31u, 33u, 0u}) {
        auto key = VaultRecoveryKey::make(Bytes(length, 1));
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error(), Kind::invalidRecoveryKey);
    }
}

TEST(VaultKeyEnvelopeCrypto, EnvelopesOpenWithTheirOwnSecret)
{
    // Version 7 instead of the default 1, so that a version dropped or reset on the way through
    // seal and open would show.
    const VaultKeyEnvelope passphrase = passphraseEnvelope("correct horse battery", fastPassphraseParameters(), 7);
    // The ciphertext is as long as the 32-byte master key because the 16-byte tag is kept in a
    // field of its own instead of being appended.
    EXPECT_EQ(passphrase.ciphertext.size(), 32u);
    EXPECT_EQ(passphrase.nonce.size(), 12u);
    EXPECT_EQ(passphrase.authenticationTag.size(), 16u);
    EXPECT_EQ(passphrase.masterKeyVersion, 7u);
    EXPECT_EQ(passphrase.formatVersion, 1u);
    EXPECT_EQ(passphrase.createdAt, createdAt);
    auto opened = Envelopes::openWithPassphrase(passphrase, owner, secret("correct horse battery"));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value(), masterKey(7));

    const VaultKeyEnvelope recovery = recoveryEnvelope();
    auto unwrapped = Envelopes::openWithRecoveryKey(recovery, owner, recoveryKey());
    ASSERT_TRUE(unwrapped.ok());
    EXPECT_EQ(unwrapped.value(), masterKey());

    // Not bound, so a stored envelope whose time was rewritten still opens.
    VaultKeyEnvelope touched = recovery;
    touched.createdAt = Date::fromTimeIntervalSince1970(0);
    EXPECT_TRUE(Envelopes::openWithRecoveryKey(touched, owner, recoveryKey()).ok());

    // A given nonce fixes the output, and must be 12 bytes.
    const SecretBytes wrapping = Envelopes::deriveRecoveryKey(recoveryKey(), recovery.derivation).value();
    // A fixed nonce takes away the remaining variation, which makes two seals comparable. Outside
    // such a check a nonce must not be used twice with one wrapping key.
    const Bytes nonce(12, 9);
    // The id of the existing envelope is reused because it is authenticated along with the key: a
    // new random id would change the tag and the two results could not be equal.
    auto first = Envelopes::seal(masterKey(), owner, VaultWrappingMethod::recoveryKey, recovery.derivation, wrapping,
                                 recovery.id, ByteView(nonce), createdAt);
    auto second = Envelopes::seal(masterKey(), owner, VaultWrappingMethod::recoveryKey, recovery.derivation, wrapping,
                                  recovery.id, ByteView(nonce), createdAt);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value(), second.value());
    // The same 8-byte length gives a different error in each direction: encryptionFailed when
    // sealing, authenticationFailed when an envelope is opened.
    const Bytes shortNonce(8, 9);
    auto refused = Envelopes::seal(masterKey(), owner, VaultWrappingMethod::recoveryKey, recovery.derivation, wrapping,
                                   recovery.id, ByteView(shortNonce), createdAt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), Kind::encryptionFailed);
    auto ownerless = Envelopes::seal(masterKey(), "", VaultWrappingMethod::recoveryKey, recovery.derivation, wrapping,
                                     recovery.id, std::nullopt, createdAt);
    ASSERT_FALSE(ownerless.ok());
    EXPECT_EQ(ownerless.error(), Kind::invalidOwner);
}

TEST(VaultKeyEnvelopeCrypto, TamperingFailsAuthentication)
{
    using Change = std::function<void(VaultKeyEnvelope&, std::string&)>;
    // Salt, operations and memory alter the derived wrapping key as well as the associated data.
    // Version, id and owner alter only the associated data, and the last three entries touch the
    // sealed bytes themselves. The limits stay inside the accepted ranges (2 passes, 1024 bytes
    // more memory), so derivation succeeds and the tag check is what refuses them; values out of
    // range would end in invalidDerivationParameters instead.
    const std::pair<const char*, Change> changes[] = {
        {"salt", [](auto& e, auto&) { e.derivation.salt[0] ^= 1; }},
        {"operations within bounds", [](auto& e, auto&) { e.derivation.operationsLimit = 2; }},
        {"memory within bounds", [](auto& e, auto&) { e.derivation.memoryLimitBytes += 1024; }},
        {"masterKeyVersion", [](auto& e, auto&) { e.masterKeyVersion = 2; }},
        {"id", [](auto& e, auto&) { e.id = UUID::random(); }},
        {"another owner", [](auto&, auto& uid) { uid = "uid-owner-1"; }},
        {"ciphertext", [](auto& e, auto&) { e.ciphertext[31] ^= 1; }},
        {"15-byte tag", [](auto& e, auto&) { e.authenticationTag.pop_back(); }},
        {"8-byte nonce", [](auto& e, auto&) { e.nonce.resize(8); }},
    };
    const VaultKeyEnvelope passphrase = passphraseEnvelope();
    const VaultKeyEnvelope recovery = recoveryEnvelope();
    for (const auto& [name, change] : changes) {
        // Each change works on its own copy of the envelope and the owner, so the originals stay
        // intact for later entries and for the wrong-secret checks below.
        VaultKeyEnvelope changed = passphrase;
        std::string uid = owner;
        change(changed, uid);
        auto opened = Envelopes::openWithPassphrase(changed, uid, secret("correct horse battery"));
        ASSERT_FALSE(opened.ok()) << name;
        EXPECT_EQ(opened.error(), Kind::authenticationFailed) << name;

        // Recovery parameters have no limits to change within bounds.
        if (name == std::string_view("operations within bounds") || name == std::string_view("memory within bounds")) continue;
        // The owner has to be reset together with the envelope, since the "another owner" entry
        // has already overwritten it for the passphrase round.
        changed = recovery;
        uid = owner;
        change(changed, uid);
        auto unwrapped = Envelopes::openWithRecoveryKey(changed, uid, recoveryKey());
        ASSERT_FALSE(unwrapped.ok()) << name;
        EXPECT_EQ(unwrapped.error(), Kind::authenticationFailed) << name;
    }
    // Near misses on untouched envelopes: the passphrase lacks its last letter, and the recovery
    // key is filled with 0x12 instead of 0x11. Both are well formed, so derivation runs and yields
    // a wrong wrapping key.
    const std::pair<const char*, std::function<Result<VaultMasterKey, VaultCryptoError>()>> wrongSecrets[] = {
        {"passphrase", [&] { return Envelopes::openWithPassphrase(passphrase, owner, secret("correct horse batter")); }},
        {"recovery key", [&] { return Envelopes::openWithRecoveryKey(recovery, owner, recoveryKey(0x12)); }},
    };
    for (const auto& [name, open] : wrongSecrets) {
        auto opened = open();
        ASSERT_FALSE(opened.ok()) << name;
        EXPECT_EQ(opened.error(), Kind::authenticationFailed) << name;
        // A tag check cannot tell a wrong key from altered data, so both cases share one kind and
        // one text for the user.
        EXPECT_EQ(opened.error().localizedDescription(), "加密資料驗證失敗，資料可能已損毀或不屬於這個帳號。");
    }
}

// Each order is proved with an input that breaks two rules at once: the error that comes back
// tells which check ran first.
TEST(VaultKeyEnvelopeCrypto, MethodIsCheckedBeforeDerivationAndFormatBeforeOwner)
{
    // Recovery parameters are no valid Argon2id parameters and passphrase ones no valid HKDF ones: a
    // derivation run first would say invalidDerivationParameters.
    auto passphraseOnRecovery = Envelopes::openWithPassphrase(recoveryEnvelope(), owner, secret("passphrase"));
    ASSERT_FALSE(passphraseOnRecovery.ok());
    EXPECT_EQ(passphraseOnRecovery.error(), Kind::wrongWrappingMethod);
    auto recoveryOnPassphrase = Envelopes::openWithRecoveryKey(passphraseEnvelope(), owner, recoveryKey());
    ASSERT_FALSE(recoveryOnPassphrase.ok());
    EXPECT_EQ(recoveryOnPassphrase.error(), Kind::wrongWrappingMethod);

    VaultKeyEnvelope future = recoveryEnvelope();
    // This envelope has an unknown format and is opened with an empty owner. Getting
    // unsupportedFormat shows that the format is looked at first.
    future.formatVersion = 2;
    auto unsupported = Envelopes::openWithRecoveryKey(future, "", recoveryKey());
    ASSERT_FALSE(unsupported.ok());
    EXPECT_EQ(unsupported.error(), Kind::unsupportedFormat);
    // The control for the case above: with a known format, the same empty owner is refused as
    // invalidOwner.
    auto ownerless = Envelopes::openWithRecoveryKey(recoveryEnvelope(), "", recoveryKey());
    ASSERT_FALSE(ownerless.ok());
    EXPECT_EQ(ownerless.error(), Kind::invalidOwner);
}

TEST(VaultKeyEnvelopeCrypto, AssociatedDataLengthsAndJSON)
{
    // The lengths count UTF-8 bytes, not characters. The second owner has three 3-byte characters
    // and three ASCII ones, 12 bytes, so the expected sizes are 127 and 129.
    for (const std::string& uid : std::vector<std::string>{"a", "使用者-42", std::string(128, 'u')}) {
        const auto passphrase = Envelopes::envelopeAAD(UUID::random(), uid, VaultWrappingMethod::passphrase,
                                                       fastPassphraseParameters(), 1);
        const auto recovery = Envelopes::envelopeAAD(UUID::random(), uid, VaultWrappingMethod::recoveryKey,
                                                     Envelopes::recoveryParameters(Bytes(16, 0)), 1);
        EXPECT_EQ(passphrase.value().size(), 115 + uid.size());
        // The 2 bytes more than for a passphrase equal the one extra letter in each of
        // "recoveryKey" (11 against 10) and "hkdf-sha256" (11 against 10 for "argon2id13").
        EXPECT_EQ(recovery.value().size(), 117 + uid.size());
    }
    // The identifier precedes the owner.
    const UUID id = *UUID::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    const Bytes aad = Envelopes::envelopeAAD(id, "abc", VaultWrappingMethod::recoveryKey,
                                             Envelopes::recoveryParameters(Bytes(16, 0)), 1)
                          .value();
    EXPECT_EQ(aad[22], 0x00);
    // From offset 23 come the 16 raw bytes of the identifier, then the owner's length as four
    // big-endian bytes (00000003), then "abc" as 616263: 16 + 7 = 23 bytes. Any change to this
    // layout would stop existing envelopes from opening.
    EXPECT_EQ(toHex(ByteView(aad).subspan(23, 16 + 7)), "0f1e2d3c4b5a69788796a5b4c3d2e1f000000003616263");

    const VaultKeyEnvelope envelope = recoveryEnvelope();
    const nlohmann::json json = encodeJSON(envelope);
    // Nine fields at the top level, the same nine that are removed one by one further down. A new
    // field has to be added in both places.
    EXPECT_EQ(json.size(), 9u);
    EXPECT_EQ(json["wrappingMethod"], "recoveryKey");
    // Sixteen bytes of 0x33 make five groups of three, each "MzMz", and one left over, "Mw==". The
    // two limits are written out as 0, not omitted.
    EXPECT_EQ(json["derivation"], (nlohmann::json{{"algorithm", "hkdf-sha256"},
                                                  {"salt", "MzMzMzMzMzMzMzMzMzMzMw=="},
                                                  {"operationsLimit", 0},
                                                  {"memoryLimitBytes", 0}}));
    EXPECT_EQ(json["createdAt"], 1714566896.123);
    EXPECT_EQ(json["id"], envelope.id.uuidString());
    auto decoded = decodeVaultKeyEnvelope(json);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), envelope);

    // Impossible values decode; they fail only when opened.
    nlohmann::json impossible = json;
    impossible["formatVersion"] = 9;
    impossible["derivation"]["operationsLimit"] = 99;
    // An unknown field is ignored, so it does not stop an envelope from being read.
    impossible["extra"] = true;
    ASSERT_TRUE(decodeVaultKeyEnvelope(impossible).ok());
    for (const char* key : {"id", "wrappingMethod", "derivation", "ciphertext", "nonce", "authenticationTag",
                            "masterKeyVersion", "formatVersion", "createdAt"}) {
        // Every field is required: removing any one of the nine makes decoding fail instead of
        // filling in a default.
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_FALSE(decodeVaultKeyEnvelope(missing).ok()) << key;
    }
    nlohmann::json noSalt = json;
    noSalt["derivation"].erase("salt");
    auto failed = decodeVaultKeyEnvelope(noSalt);
    ASSERT_FALSE(failed.ok());
    // The path names the nested field with its parent, which tells a missing salt from a missing
    // derivation.
    EXPECT_EQ(failed.error().codingPath(), "derivation.salt");
    nlohmann::json unknownMethod = json;
    // Method names are matched with their case, so a capital P is an unknown method.
    unknownMethod["wrappingMethod"] = "Passphrase";
    EXPECT_FALSE(decodeVaultKeyEnvelope(unknownMethod).ok());
}

TEST(VaultKeyEnvelopeCrypto, IndependentPeerOpensOursAndWeOpenItsEnvelopes)
{
    // Version 3 instead of 1, so a peer that answered with a default version would be noticed.
    const VaultMasterKey key = VaultMasterKey::generate(3).value();
    const std::string keyHex = toHex(key.rawRepresentation().view());
    const std::string passphrase = "näive passphrase 🔑";
    const VaultRecoveryKey recovery = recoveryKey(0x5c);

    // secretHex is what the peer derives from: the raw UTF-8 bytes of the passphrase or the raw
    // recovery key, never the derived wrapping key. Both sides thus have to agree on the
    // derivation as well as on the sealing.
    struct Case {
        VaultWrappingMethod method;
        VaultKeyDerivationParameters parameters;
        std::string secretHex;
    };
    // Salts and costs differ from those of the helpers above (2 passes, 9 MiB), so the peer has to
    // take them from the envelope.
    const Case cases[] = {
        {VaultWrappingMethod::passphrase, {"argon2id13", Bytes(16, 0xa1), 2, 9ull << 20}, toHex(byteView(passphrase))},
        {VaultWrappingMethod::recoveryKey, Envelopes::recoveryParameters(Bytes(16, 0xb2)),
         toHex(recovery.rawRepresentation().view())},
    };
    auto openHere = [&](const VaultKeyEnvelope& envelope) {
        return envelope.wrappingMethod == VaultWrappingMethod::passphrase
                   ? Envelopes::openWithPassphrase(envelope, owner, secret(passphrase))
                   : Envelopes::openWithRecoveryKey(envelope, owner, recovery);
    };
    for (const Case& item : cases) {
        const SecretBytes wrapping = item.method == VaultWrappingMethod::passphrase
                                         ? Envelopes::derivePassphraseKey(secret(passphrase), item.parameters).value()
                                         : Envelopes::deriveRecoveryKey(recovery, item.parameters).value();
        const VaultKeyEnvelope ours =
            Envelopes::seal(key, owner, item.method, item.parameters, wrapping, UUID::random(), std::nullopt, createdAt).value();
        const nlohmann::json opened = peerReply(
            {{"op", "openEnvelope"}, {"envelope", encodeJSON(ours)}, {"ownerUID", owner}, {"secret", item.secretHex}});
        // The defaults "?" and 0 turn an empty reply into a plain mismatch with the reply printed,
        // where a direct lookup would throw or be undefined.
        EXPECT_EQ(opened.value("masterKey", "?"), keyHex) << opened.dump();
        EXPECT_EQ(opened.value("version", 0), 3);

        nlohmann::json fields = encodeJSON(ours);
        // Takes away what sealing produces, so the peer has to supply these four itself. The id,
        // method, derivation, version and time stay, because the result must carry the same ones.
        for (const char* sealedField : {"ciphertext", "nonce", "authenticationTag", "formatVersion"}) fields.erase(sealedField);
        // Handing over our nonce makes the peer's sealing repeatable, so its envelope can be
        // compared with ours in full and not just opened.
        const nlohmann::json theirs = peerReply({{"op", "sealEnvelope"},
                                                 {"envelope", fields},
                                                 {"ownerUID", owner},
                                                 {"masterKey", keyHex},
                                                 {"secret", item.secretHex},
                                                 {"nonce", toHex(ours.nonce)}});
        // theirs is const, and reading a missing key of a const JSON object is undefined, so the
        // test must stop here when the peer gave no envelope.
        ASSERT_TRUE(theirs.contains("envelope")) << theirs.dump();
        auto envelope = decodeVaultKeyEnvelope(theirs["envelope"]);
        ASSERT_TRUE(envelope.ok());
        EXPECT_EQ(envelope.value(), ours);
        auto unwrapped = openHere(envelope.value());
        ASSERT_TRUE(unwrapped.ok());
        EXPECT_EQ(unwrapped.value(), key);
    }
}

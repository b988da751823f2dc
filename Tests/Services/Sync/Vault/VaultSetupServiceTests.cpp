// Test labels: sync vault
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::InMemoryKeychainBackend;
using TestSupport::readFile;
using TestSupport::writeFile;
using Kind = VaultCryptoError::Kind;

namespace {

constexpr const char* service = "tw.local.Kelvary.sync-master-key";
const std::string owner = "uid-Vault-1";
// The entry name is the owner, a colon and key version 1. The helpers below use it to read the
// vault directly, past the key store, so a test sees what was really saved.
const std::string account = owner + ":1";

SecretBytes secret(std::string_view text)
{
    return SecretBytes::fromString(text);
}

std::string textOf(const SecretBytes& bytes)
{
    return stringOf(bytes.view());
}

// One computer: its application-support root with the local secret vault and the "Sync" folder.
struct Computer {
    // Members are initialised before the constructor body runs, so the folder and keychain already
    // exist when open uses them, although they are declared further down.
    Computer() { open(); }

    // The vault and key stores made again over the same files and keyring, as a new process would.
    static void reopen(Computer& computer)
    {
        // The key store was made from *vault, so it is dropped before the vault and does not
        // outlive what it was made from.
        computer.keys.reset();
        computer.vault.reset();
        computer.open();
    }
    void open()
    {
        LocalSecretVaultStore::Configuration configuration;
        // The keychain is the same shared object on every open. With a new one, a reopened store
        // would lack what the earlier one had put there.
        configuration.keychain = keychain;
        configuration.folder = root.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);
    }

    // Reads the master key's entry straight from the vault. A failed read and an absent entry both
    // give nullopt; otherwise the bytes are copied out so that they can be compared with plain
    // Bytes.
    std::optional<Bytes> entry() const
    {
        auto stored = vault->data(service, account);
        if (!stored || !stored->has_value()) return std::nullopt;
        return Bytes((*stored)->view().begin(), (*stored)->view().end());
    }
    // For use after a key was saved under version 1: the loaded optional is dereferenced without a
    // check.
    VaultMasterKey storedKey() const { return std::move(*keys->load(owner, 1).value()); }
    std::string vaultFile() const { return root.file("Secret Vault/vault-v1.json"); }
    // Where the folder goes, a regular file: every save of a document fails, also for root.
    void blockSyncFolder() const { writeFile(root.file("Sync"), "blocked"); }
    void unblockSyncFolder() const { ::unlink(root.file("Sync").c_str()); }

    // The order of the members matters. The root comes first because the envelope store's
    // initialiser asks it for a path, and since members are destroyed in reverse, the folder also
    // outlives the stores that work in it.
    TestSupport::TemporaryDirectory root;
    std::shared_ptr<InMemoryKeychainBackend> keychain = std::make_shared<InMemoryKeychainBackend>();
    std::unique_ptr<LocalSecretVaultStore> vault;
    std::unique_ptr<VaultMasterKeyStore> keys;
    VaultEnvelopeStore envelopes{root.file("Sync")};
};

const std::string passphrase = "a long passphrase";

// The default time ends in .1239 seconds, finer than a millisecond, so that the tests can see how
// the stored time is cut. The clock captures its own copy of the time, and value() turns a refused
// creation into a failure at once.
LocalVaultCreation createdVault(Computer& computer, const Date& at = Date::fromTimeIntervalSince1970(1714566896.1239))
{
    return VaultSetupService::create(owner, secret(passphrase), computer.envelopes, *computer.keys, [at] { return at; })
        .value();
}

} // namespace

// Follows one creation through all it leaves behind: the returned document, the saved document,
// the key in the vault and the recovery text. Both envelopes are opened again, to show that each
// leads to the same stored key.
TEST(VaultSetupService, CreationWritesKeyAndDocumentAndHandsOutTheRecoveryText)
{
    Computer computer;
    const LocalVaultCreation creation = createdVault(computer);
    const LocalVaultEnvelopeDocument& document = creation.document;

    EXPECT_EQ(document.schemaVersion, 1u);
    EXPECT_EQ(document.ownerUID, owner);
    // Times are cut down to whole milliseconds, not rounded: 896.1239 becomes 896.123 where
    // rounding would give 896.124.
    EXPECT_EQ(document.createdAt, Date::fromMillisecondsSince1970(1714566896123));
    EXPECT_EQ(document.passphraseEnvelope.createdAt, document.createdAt);
    EXPECT_EQ(document.recoveryEnvelope.createdAt, document.createdAt);
    EXPECT_FALSE(document.recoveryConfirmedAt);
    EXPECT_EQ(document.passphraseEnvelope.derivation.algorithm, "argon2id13");
    EXPECT_EQ(document.passphraseEnvelope.derivation.operationsLimit, 3u);
    // 67108864 bytes are 64 MiB. These limits are stored in the envelope, so another computer can
    // repeat the derivation from the document alone.
    EXPECT_EQ(document.passphraseEnvelope.derivation.memoryLimitBytes, 67108864u);
    // Apart from the salt, the recovery envelope's parameters are fixed, so they can be rebuilt
    // from the salt and compared as a whole.
    EXPECT_EQ(document.recoveryEnvelope.derivation, VaultKeyEnvelopeCrypto::recoveryParameters(document.recoveryEnvelope.derivation.salt));
    EXPECT_NE(document.passphraseEnvelope.derivation.salt, document.recoveryEnvelope.derivation.salt);
    EXPECT_NE(document.passphraseEnvelope.id, document.recoveryEnvelope.id);
    // The outer value is the result of the read and the inner one the optional document. Equality
    // shows that nothing is lost on the way to disk, including the shortened times.
    EXPECT_EQ(computer.envelopes.load(owner).value().value(), document);

    // "CORVANE-R1-" and 43 characters of the URL-safe alphabet, which open the recovery envelope.
    const std::string text = textOf(creation.recoveryKey);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding, after
    // a prefix of 11.
    ASSERT_EQ(text.size(), 11u + 43u);
    EXPECT_EQ(text.substr(0, 11), "CORVANE-R1-");
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 11), std::string::npos);
    const auto raw = Base64::decodeURLSafeUnpadded(text.substr(11));
    ASSERT_TRUE(raw);
    const VaultMasterKey stored = computer.storedKey();
    auto opened = VaultKeyEnvelopeCrypto::openWithRecoveryKey(document.recoveryEnvelope, owner,
                                                              VaultRecoveryKey::make(*raw).value());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.value(), stored);
    auto unwrapped = VaultKeyEnvelopeCrypto::openWithPassphrase(document.passphraseEnvelope, owner, secret(passphrase));
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(unwrapped.value(), stored);

    // The recovery text is written nowhere.
    const std::string secretFile = readFile(computer.vaultFile());
    const std::string documentFile = readFile(computer.envelopes.documentURL(owner).value());
    for (const std::string& written : {secretFile, documentFile}) {
        // The search leaves out the prefix and takes 20 characters of the random part. That also
        // catches a copy stored without its prefix, and is long enough to rule out a chance match.
        EXPECT_EQ(written.find(text.substr(11, 20)), std::string::npos);
    }

    const auto summary = VaultSetupService::summary(owner, computer.envelopes).value();
    EXPECT_EQ(summary, (LocalVaultSummary{document.createdAt, 1, false}));
    // An owner without a vault is a success with no value, not an error, so callers must look at
    // both layers.
    EXPECT_FALSE(VaultSetupService::summary("uid-other", computer.envelopes).value().has_value());
}

TEST(VaultSetupService, CreationRefusals)
{
    Computer computer;
    auto ownerless = VaultSetupService::create("", secret(passphrase), computer.envelopes, *computer.keys);
    ASSERT_FALSE(ownerless);
    EXPECT_TRUE(ownerless.error().is(VaultSetupError::invalidOwner));

    // This passphrase has eleven characters, one short of the limit. The two checks after the
    // refusal show that it is tested before a key or folder is written.
    auto shortPassphrase = VaultSetupService::create(owner, secret("eleven char"), computer.envelopes, *computer.keys);
    ASSERT_FALSE(shortPassphrase);
    EXPECT_TRUE(shortPassphrase.error().is(Kind::invalidPassphrase));
    EXPECT_FALSE(computer.entry());
    EXPECT_FALSE(PrivateFile::exists(computer.root.file("Sync")));

    createdVault(computer);
    // The passphrase is too short as well, yet the answer is alreadyExists: an existing vault is
    // noticed before the passphrase is judged.
    auto again = VaultSetupService::create(owner, secret("short"), computer.envelopes, *computer.keys);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(VaultSetupError::alreadyExists));

    // A foreign file in the account's place stops the creation and stays.
    Computer other;
    // Making the store does not make its folder, so the test has to create it before it can plant
    // the file.
    ASSERT_TRUE(PrivateFile::createDirectory(other.root.file("Sync")));
    // Well-formed JSON without the fields of an envelope document, so the failure comes from
    // decoding and not from reading the file.
    writeFile(other.envelopes.documentURL(owner).value(), "{}");
    auto foreign = VaultSetupService::create(owner, secret(passphrase), other.envelopes, *other.keys);
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(foreign.error().decodingError());
    EXPECT_EQ(readFile(other.envelopes.documentURL(owner).value()), "{}");
    // No key may be saved here: the document's place is examined before the key is written, so
    // there is nothing to take back.
    EXPECT_FALSE(other.entry());
}

TEST(VaultSetupService, PassphrasesNeedTwelveUserPerceivedCharacters)
{
    // The rows come in pairs of eleven and twelve characters, so a count by bytes or code points
    // fails. Eleven Chinese characters are already 33 bytes in UTF-8, and the refused emoji row
    // has six families of five code points and five flags of two, 40 in all.
    const std::pair<const char*, bool> cases[] = {
        {"abcdefghijk", false},
        {"abcdefghijkl", true},
        {"密語密語密語密語密語密", false},
        {"密語密語密語密語密語密語", true},
        // Family emoji joined by zero-width joiners and flags: one character each.
        {"👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧🇹🇼🇹🇼🇹🇼🇹🇼🇹🇼", false},
        {"👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧🇹🇼🇹🇼🇹🇼🇹🇼🇹🇼🇹🇼", true},
        // e with three combining marks, eleven and twelve times.
        {"e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323"
         "e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323", false},
        {"e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323"
         "e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323e\u0301\u0302\u0323", true},
        {"", false},
    };
    for (const auto& [text, accepted] : cases) {
        EXPECT_EQ(VaultSetupService::isAcceptablePassphrase(secret(text)), accepted) << text;
    }
}

TEST(VaultSetupService, RecoveryTextsAreParsedExactly)
{
    Bytes raw(32);
    // The product is cut to one byte, so the values wrap: 0xf8, then 0x1d. The first six bits of
    // 0xf8 are 62, which is "-" in the URL-safe alphabet and "+" in the standard one, so the two
    // spellings really differ.
    for (std::size_t index = 0; index < raw.size(); ++index) raw[index] = static_cast<std::uint8_t>(0xf8 + index * 37);
    const VaultRecoveryKey key = VaultRecoveryKey::make(raw).value();
    const std::string text = textOf(VaultSetupService::recoveryKeyText(key));
    const std::string standard = Base64::encode(raw);
    ASSERT_NE(text.find_first_of("-_"), std::string::npos) << "the fixture exercises both replaced characters";

    // The parser allows either alphabet and at most the one "=" that 32 bytes need. Standard
    // Base64 gives 44 characters with it, and substr(0, 43) drops it. Prefix, case and blanks must
    // match exactly, and the decoded key must have 32 bytes, hence the rows for 31 and 33.
    const std::pair<std::string, bool> cases[] = {
        {text, true},
        {text + "=", true},
        {"CORVANE-R1-" + standard, true},
        {"CORVANE-R1-" + standard.substr(0, 43), true},
        {"corvane-r1-" + text.substr(11), false},
        {text + " ", false},
        {" " + text, false},
        {text + "==", false},
        {"CORVANE-R1-" + Base64::encodeURLSafeUnpadded(Bytes(31, 1)), false},
        {"CORVANE-R1-" + Base64::encodeURLSafeUnpadded(Bytes(33, 1)), false},
        {"CORVANE-R2-" + text.substr(11), false},
        {text.substr(11), false},
        {"CORVANE-R1-", false},
    };
    for (const auto& [candidate, accepted] : cases) {
        auto parsed = VaultSetupService::parseRecoveryKeyText(secret(candidate));
        // Has to stop the test on a mismatch, since the lines below read either the value or the
        // error and just one of them exists.
        ASSERT_EQ(parsed.ok(), accepted) << candidate;
        if (accepted) {
            EXPECT_TRUE(parsed->rawRepresentation().equals(raw)) << candidate;
        } else {
            EXPECT_EQ(parsed.error(), Kind::invalidRecoveryKey) << candidate;
        }
    }
}

TEST(VaultSetupService, ConfirmingTheRecoveryKeyMovesItsTime)
{
    Computer computer;
    auto missing = VaultSetupService::confirmRecoveryKey(owner, computer.envelopes);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(VaultSetupError::notFound));

    createdVault(computer);
    auto first = VaultSetupService::confirmRecoveryKey(owner, computer.envelopes,
                                                       [] { return Date::fromTimeIntervalSince1970(1714567000.0019); });
    ASSERT_TRUE(first);
    // 1.9 milliseconds after the full second become 1, by the same cut as at creation.
    EXPECT_EQ(first->recoveryConfirmedAt, Date::fromMillisecondsSince1970(1714567000001));
    auto second = VaultSetupService::confirmRecoveryKey(owner, computer.envelopes,
                                                        [] { return Date::fromTimeIntervalSince1970(1714568000.5); });
    ASSERT_TRUE(second);
    // A second confirmation replaces the first time instead of keeping it.
    EXPECT_EQ(second->recoveryConfirmedAt, Date::fromMillisecondsSince1970(1714568000500));
    // The returned document is also the saved one, so a caller need not load it again after
    // confirming.
    EXPECT_EQ(computer.envelopes.load(owner).value().value(), second.value());
    EXPECT_TRUE(VaultSetupService::summary(owner, computer.envelopes).value()->recoveryConfirmed);
}

TEST(VaultSetupService, AnotherComputerRestoresWithEitherSecret)
{
    Computer first;
    const LocalVaultCreation creation = createdVault(first);
    const VaultMasterKey original = first.storedKey();

    Computer byPassphrase;
    // The second computer starts with empty stores and gets nothing but the document and the
    // secret, so the key it ends up with must come out of the envelope.
    auto restored = VaultSetupService::restoreWithPassphrase(creation.document, owner, secret(passphrase),
                                                             byPassphrase.envelopes, *byPassphrase.keys);
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_EQ(restored.value(), original);
    // The first star opens the result of the load, the second the optional key inside it.
    EXPECT_EQ(**byPassphrase.keys->load(owner, 1), original);
    EXPECT_EQ(byPassphrase.envelopes.load(owner).value().value(), creation.document);

    Computer byRecoveryKey;
    auto recovered = VaultSetupService::restoreWithRecoveryKey(creation.document, owner, creation.recoveryKey,
                                                               byRecoveryKey.envelopes, *byRecoveryKey.keys);
    ASSERT_TRUE(recovered) << recovered.error().description();
    EXPECT_EQ(recovered.value(), original);
    EXPECT_EQ(**byRecoveryKey.keys->load(owner, 1), original);

    // Wrong secrets write nothing.
    Computer wrong;
    auto badPassphrase = VaultSetupService::restoreWithPassphrase(creation.document, owner, secret(passphrase + "!"),
                                                                  wrong.envelopes, *wrong.keys);
    ASSERT_FALSE(badPassphrase);
    EXPECT_TRUE(badPassphrase.error().is(Kind::authenticationFailed));
    std::string otherText = textOf(creation.recoveryKey);
    // Position 20 lies past the 11-character prefix, and the new character belongs to the
    // alphabet. The text therefore still has the right form and length but stands for another key.
    otherText[20] = otherText[20] == 'A' ? 'B' : 'A';
    auto badRecovery = VaultSetupService::restoreWithRecoveryKey(creation.document, owner, secret(otherText),
                                                                 wrong.envelopes, *wrong.keys);
    ASSERT_FALSE(badRecovery);
    // A wrong text may be refused while it is parsed or when its key fails to open the envelope;
    // the test accepts both kinds.
    EXPECT_TRUE(badRecovery.error().is(Kind::authenticationFailed) || badRecovery.error().is(Kind::invalidRecoveryKey));
    EXPECT_FALSE(wrong.entry());
    // Checked after both failed attempts: neither may leave even the folder behind, so the key
    // must open before anything is saved.
    EXPECT_FALSE(PrivateFile::exists(wrong.root.file("Sync")));
}

TEST(VaultSetupService, RestoresRefuseUnusableDocumentsBeforeAnyDerivation)
{
    Computer first;
    const LocalVaultCreation creation = createdVault(first);
    // Parameters no derivation accepts: a derivation that ran first would say invalidDerivationParameters.
    LocalVaultEnvelopeDocument base = creation.document;
    base.passphraseEnvelope.derivation.operationsLimit = 0;
    base.recoveryEnvelope.derivation.operationsLimit = 1;

    using Change = std::function<void(LocalVaultEnvelopeDocument&, std::string&)>;
    // Each row makes one change to a copy of the base document or to the owner. The owner is
    // compared by case, both envelopes must name the same key version, and each must sit in its
    // own place, so swapping them is refused.
    const std::tuple<const char*, Change, VaultSetupError> cases[] = {
        {"empty owner", [](auto&, auto& uid) { uid.clear(); }, VaultSetupError::invalidOwner},
        {"schema 2", [](auto& d, auto&) { d.schemaVersion = 2; }, VaultSetupError::unsupportedDocument},
        {"other owner", [](auto&, auto& uid) { uid = "uid-vault-1"; }, VaultSetupError::ownerMismatch},
        {"versions differ", [](auto& d, auto&) { d.recoveryEnvelope.masterKeyVersion = 2; }, VaultSetupError::unsupportedDocument},
        {"envelopes swapped", [](auto& d, auto&) { std::swap(d.passphraseEnvelope, d.recoveryEnvelope); },
         VaultSetupError::unsupportedDocument},
    };
    Computer second;
    for (const auto& [name, change, expected] : cases) {
        LocalVaultEnvelopeDocument document = base;
        std::string uid = owner;
        change(document, uid);
        auto byPassphrase = VaultSetupService::restoreWithPassphrase(document, uid, secret(passphrase), second.envelopes,
                                                                     *second.keys);
        ASSERT_FALSE(byPassphrase) << name;
        EXPECT_TRUE(byPassphrase.error().is(expected)) << name << ": " << byPassphrase.error().description();
        // The text is no recovery key at all. If it were parsed before the document was checked,
        // the answer would be invalidRecoveryKey and not the expected error.
        auto byRecovery = VaultSetupService::restoreWithRecoveryKey(document, uid, secret("not even a recovery text"),
                                                                    second.envelopes, *second.keys);
        ASSERT_FALSE(byRecovery) << name;
        EXPECT_TRUE(byRecovery.error().is(expected)) << name << ": " << byRecovery.error().description();
    }
    EXPECT_FALSE(second.entry());
}

TEST(VaultSetupService, RestoringBesideAKeyAlreadyHere)
{
    Computer computer;
    const LocalVaultCreation creation = createdVault(computer);

    // The same key: not written again, the document saved.
    ASSERT_EQ(::unlink(computer.envelopes.documentURL(owner).value().c_str()), 0);
    // Only the document was removed above, so the master key is still in the vault when the
    // restore begins, and this copy of the file can show a later write.
    const std::string vaultBefore = readFile(computer.vaultFile());
    auto same = VaultSetupService::restoreWithRecoveryKey(creation.document, owner, creation.recoveryKey,
                                                          computer.envelopes, *computer.keys);
    ASSERT_TRUE(same) << same.error().description();
    EXPECT_EQ(readFile(computer.vaultFile()), vaultBefore) << "every write of the vault draws a new nonce";
    EXPECT_TRUE(computer.envelopes.load(owner).value().has_value());

    // Another vault's key: refused, nothing written.
    Computer elsewhere;
    // The same owner, but each creation draws its own master key, so this document is valid and
    // leads to a different key.
    const LocalVaultCreation foreign = createdVault(elsewhere);
    ASSERT_EQ(::unlink(computer.envelopes.documentURL(owner).value().c_str()), 0);
    // The foreign recovery key does open the foreign document, so the refusal comes from comparing
    // the opened key with the stored one. Overwriting it would lose a key that may still be
    // needed.
    auto mismatch = VaultSetupService::restoreWithRecoveryKey(foreign.document, owner, foreign.recoveryKey,
                                                              computer.envelopes, *computer.keys);
    ASSERT_FALSE(mismatch);
    // The owner's name matches here; this error also covers a stored key that differs from the one
    // in the envelope.
    EXPECT_TRUE(mismatch.error().is(VaultSetupError::ownerMismatch));
    EXPECT_EQ(readFile(computer.vaultFile()), vaultBefore);
    EXPECT_FALSE(computer.envelopes.load(owner).value().has_value());
}

// Saving a vault takes two writes, the key first and then the document. These cases make the
// second fail and check that the first is taken back to exactly what was there before.
TEST(VaultSetupService, AFailedDocumentWriteLeavesTheKeysAsTheyWere)
{
    // Creation over an earlier vault's key, which may still open records in the cloud: the key comes back.
    Computer computer;
    const Bytes earlier(32, 0x5e);
    // A key without a document is the state that lets create go on: with a document it would stop
    // at alreadyExists. The key has version 1, so the creation writes to the same entry.
    ASSERT_TRUE(computer.keys->save(VaultMasterKey::make(earlier, 1).value(), owner));
    computer.blockSyncFolder();
    auto failed = VaultSetupService::create(owner, secret(passphrase), computer.envelopes, *computer.keys);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().fileError()) << failed.error().description();
    // The entry must hold the old bytes again, not merely be filled: the new key was never given
    // to anyone in a document.
    EXPECT_EQ(computer.entry(), earlier);

    // Creation without an earlier key leaves none.
    Computer fresh;
    fresh.blockSyncFolder();
    ASSERT_FALSE(VaultSetupService::create(owner, secret(passphrase), fresh.envelopes, *fresh.keys));
    EXPECT_FALSE(fresh.entry());
    EXPECT_FALSE(fresh.keys->load(owner, 1).value().has_value());

    // A restore removes the key it wrote, and only that one.
    Computer origin;
    const LocalVaultCreation creation = createdVault(origin);
    // This computer is still blocked from the case above and has no key, so the restore writes
    // one, fails at the document and must remove it.
    auto restored = VaultSetupService::restoreWithRecoveryKey(creation.document, owner, creation.recoveryKey,
                                                              fresh.envelopes, *fresh.keys);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().fileError());
    EXPECT_FALSE(fresh.entry());

    ASSERT_EQ(::unlink(origin.envelopes.documentURL(owner).value().c_str()), 0);
    // rmdir works on an empty folder only, so the document has to go first. A regular file then
    // takes the folder's path.
    ASSERT_EQ(::rmdir(origin.root.file("Sync").c_str()), 0);
    origin.blockSyncFolder();
    // The opened key equals the one already stored, so this restore does not write it and must not
    // remove it when the document fails.
    ASSERT_FALSE(VaultSetupService::restoreWithRecoveryKey(creation.document, owner, creation.recoveryKey,
                                                           origin.envelopes, *origin.keys));
    EXPECT_TRUE(origin.entry()) << "the key that was here before stays";

    // Once the folder can be made, the same restore succeeds.
    fresh.unblockSyncFolder();
    // Also shows that the failed attempt left nothing behind that would stop a new one.
    ASSERT_TRUE(VaultSetupService::restoreWithRecoveryKey(creation.document, owner, creation.recoveryKey,
                                                          fresh.envelopes, *fresh.keys));
    EXPECT_TRUE(fresh.entry());
}

// A creation over an earlier vault's key keeps that key in an entry of its own, which a crash does not lose. A
// later start settles it against the cloud's envelope: with none, the creation stays (to be verified and uploaded)
// and so does the earlier key; with its own envelope, the earlier key goes; with another vault's, the creation is
// undone and the earlier key is the account's again.
TEST(VaultSetupService, ACreationKeepsTheKeyItReplacesUntilItsEnvelopeIsConfirmed)
{
    // Reads the entry that holds the replaced key. It has the same account name as the master key
    // but another service name, so the two can exist side by side.
    const auto held = [](Computer& computer) -> std::optional<Bytes> {
        auto stored = computer.vault->data(VaultSetupService::earlierKeyService, account);
        if (!stored || !stored->has_value()) return std::nullopt;
        return Bytes((*stored)->view().begin(), (*stored)->view().end());
    };
    const Bytes earlier(32, 0x5e);
    // Made for the same owner on another computer, so its envelope names the right owner but wraps
    // a different key.
    Computer elsewhere;
    const LocalVaultEnvelopeDocument othersEnvelope = createdVault(elsewhere).document;

    enum class Cloud { empty, ownEnvelope, anotherEnvelope };
    // Here undone is the value expected from the recovery call, and keyHeld tells whether the
    // earlier key is still set aside afterwards. An empty cloud settles nothing, so that row alone
    // keeps it.
    const struct {
        const char* name;
        Cloud cloud;
        bool undone;
        bool keyHeld;
    } cases[] = {
        {"no envelope in the cloud yet", Cloud::empty, false, true},
        {"its own envelope in the cloud", Cloud::ownEnvelope, false, false},
        {"another vault's envelope in the cloud", Cloud::anotherEnvelope, true, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        Computer crashed;
        ASSERT_TRUE(crashed.keys->save(VaultMasterKey::make(earlier, 1).value(), owner));
        // The earlier key has no document beside it, so this creation goes through and sets that
        // key aside.
        createdVault(crashed);
        // A second creation before any confirmation keeps the older key, not the unconfirmed one.
        ASSERT_EQ(::unlink(crashed.envelopes.documentURL(owner).value().c_str()), 0);
        const LocalVaultEnvelopeDocument created = createdVault(crashed).document;
        const Bytes createdKey = crashed.entry().value();
        EXPECT_NE(createdKey, earlier);
        // The key set aside is still the oldest one after two creations. Replacing it with the
        // first creation's key would lose the one that may open records in the cloud.
        EXPECT_EQ(held(crashed), earlier);

        // The next start: the process is new, the vault on disk is what the crash left.
        Computer::reopen(crashed);
        std::optional<LocalVaultEnvelopeDocument> cloud;
        if (entry.cloud == Cloud::ownEnvelope) cloud = created;
        if (entry.cloud == Cloud::anotherEnvelope) cloud = othersEnvelope;
        // The call returns true only where the creation was taken back; keeping it returns false,
        // whether or not the earlier key was dropped.
        EXPECT_EQ(VaultSetupService::recoverInterruptedCreation(owner, cloud, crashed.envelopes, *crashed.keys).value(),
                  entry.undone);
        EXPECT_EQ(crashed.entry(), entry.undone ? earlier : createdKey);
        EXPECT_EQ(held(crashed).has_value(), entry.keyHeld);
        // Undoing also removes the local document, which describes the discarded key. In the other
        // two cases the document must stay exactly as it was created.
        EXPECT_EQ(crashed.envelopes.load(owner).value(), entry.undone ? std::nullopt : std::optional(created));
        // Settled once: a second look changes nothing.
        EXPECT_FALSE(VaultSetupService::recoverInterruptedCreation(owner, cloud, crashed.envelopes, *crashed.keys).value());
        EXPECT_EQ(crashed.entry(), entry.undone ? earlier : createdKey);
    }

    // Without an earlier key nothing is kept aside, and an undone creation leaves no key.
    Computer fresh;
    createdVault(fresh);
    EXPECT_FALSE(held(fresh));
    // The envelope is another vault's, as in the undone case above, but no earlier key is set
    // aside here, so the call takes nothing back and returns false.
    EXPECT_FALSE(VaultSetupService::recoverInterruptedCreation(owner, othersEnvelope, fresh.envelopes, *fresh.keys).value());
    // Called directly, undoing removes both the key and the document, which leaves the computer
    // ready for a new creation.
    ASSERT_TRUE(VaultSetupService::undoCreation(owner, fresh.envelopes, *fresh.keys));
    EXPECT_FALSE(fresh.entry());
    EXPECT_FALSE(fresh.envelopes.load(owner).value().has_value());
}

// Kept until the user says it is saved: the activation's creation keeps the recovery key's bytes beside the master
// key, sealed in the local secret vault and nowhere in the clear, and hands its text back for the vault it opens
// only. A kept key that opens another vault's envelope, or no key at all, is removed instead of shown; confirming
// or undoing the creation removes it, and a failed document write leaves none.
TEST(VaultSetupService, ARecoveryKeyKeptUntilConfirmedIsHandedBackOnlyForItsOwnVault)
{
    // Reads the kept recovery key through the vault, which returns it unsealed. As with the master
    // key's entry, a failed read also gives nullopt.
    const auto kept = [](Computer& computer) -> std::optional<Bytes> {
        auto stored = computer.vault->data(VaultSetupService::unconfirmedRecoveryKeyService, account);
        if (!stored || !stored->has_value()) return std::nullopt;
        return Bytes((*stored)->view().begin(), (*stored)->view().end());
    };
    // The clock is named explicitly because the keeping option comes after it in the argument
    // list.
    const auto create = [](Computer& computer) {
        return VaultSetupService::create(owner, secret(passphrase), computer.envelopes, *computer.keys, Date::now,
                                         VaultSetupService::RecoveryKeyKeeping::untilConfirmed);
    };

    Computer computer;
    const LocalVaultCreation creation = create(computer).value();
    const std::string text = textOf(creation.recoveryKey);
    const auto raw = Base64::decodeURLSafeUnpadded(text.substr(11));
    ASSERT_TRUE(raw);
    // What is kept are the 32 raw bytes, not the text. The prefix and the encoding are added again
    // when the key is handed back.
    EXPECT_EQ(kept(computer), *raw);
    for (const std::string& written : {readFile(computer.vaultFile()),
                                       readFile(computer.envelopes.documentURL(owner).value())}) {
        EXPECT_EQ(written.find(text.substr(11, 20)), std::string::npos) << "never in the clear";
        // The same bytes are also looked for in standard Base64, since a search for the URL-safe
        // text can miss that spelling where the alphabets differ.
        EXPECT_EQ(written.find(Base64::encode(*raw).substr(0, 20)), std::string::npos) << "never in the clear";
    }

    // A new process finds it, for this vault's document and no other.
    Computer::reopen(computer);
    // The document is needed because the kept key is tried on its recovery envelope. The process
    // is new here, so the bytes must have come from disk.
    auto found = VaultSetupService::unconfirmedRecoveryKey(owner, creation.document, *computer.keys);
    ASSERT_TRUE(found.ok()) << found.error().description();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(textOf(**found), text);
    EXPECT_TRUE(kept(computer)) << "reading it keeps it";

    Computer elsewhere;
    const LocalVaultEnvelopeDocument othersDocument = createdVault(elsewhere).document;
    // An empty entry leaves the key that create kept, and bytes replace it. The document pointer
    // picks the envelope it is tried on: the first row has a good key with the wrong document, the
    // others bad bytes with a document they cannot open.
    const struct {
        const char* name;
        std::optional<Bytes> entry;
        const LocalVaultEnvelopeDocument* document;
    } stale[] = {
        {"the key of this vault asked for another's", std::nullopt, &othersDocument},
        {"bytes that open nothing", Bytes(32, 0x17), &creation.document},
        {"an entry of the wrong length", Bytes(7, 0x17), &creation.document},
    };
    for (const auto& entry : stale) {
        SCOPED_TRACE(entry.name);
        Computer held;
        create(held).value();
        if (entry.entry) {
            // Saved under the same service and account as the kept key, so it takes that key's
            // place.
            ASSERT_TRUE(held.vault->save(SecretBytes(ByteView(*entry.entry)), VaultSetupService::unconfirmedRecoveryKeyService,
                                         account).ok());
        }
        auto none = VaultSetupService::unconfirmedRecoveryKey(owner, *entry.document, *held.keys);
        // A stale key is no error to the caller: the call succeeds without a value, so a caller
        // can go on as if none had been kept.
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(none->has_value());
        // The lookup deletes what it cannot use, so this call is not a pure read. It must be given
        // the document of the owner's own vault, or a good key is lost.
        EXPECT_FALSE(kept(held)) << "removed, not shown";
    }

    // Confirmed: gone, and nothing is handed back any more.
    ASSERT_TRUE(VaultSetupService::forgetRecoveryKey(owner, *computer.keys));
    EXPECT_FALSE(kept(computer));
    // The document and master key are unchanged; once the kept bytes are gone, nothing on this
    // computer gives the text again.
    EXPECT_FALSE(VaultSetupService::unconfirmedRecoveryKey(owner, creation.document, *computer.keys).value().has_value());
    EXPECT_TRUE(VaultSetupService::forgetRecoveryKey(owner, *computer.keys)) << "nothing to forget is no failure";

    // Undone with its creation, which also takes the master key back.
    Computer undone;
    create(undone).value();
    // One call has to clear both entries. A recovery key left behind would belong to a vault that
    // no longer exists.
    ASSERT_TRUE(VaultSetupService::undoCreation(owner, undone.envelopes, *undone.keys));
    EXPECT_FALSE(kept(undone));
    EXPECT_FALSE(undone.entry());

    // A creation whose document cannot be written keeps neither key; one not asked to keep it keeps none.
    Computer blocked;
    blocked.blockSyncFolder();
    // The blocked folder makes the document write fail after the keys were saved, so both entries
    // must be removed on the way out.
    ASSERT_FALSE(create(blocked));
    EXPECT_FALSE(kept(blocked));
    EXPECT_FALSE(blocked.entry());
    Computer plain;
    // Leaves out the keeping argument, so this shows the default: the recovery key is returned
    // once and not kept.
    createdVault(plain);
    EXPECT_FALSE(kept(plain));
}

// Test labels: vault
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::InMemoryKeychainBackend;

namespace {

// Checks the vault that keeps secrets in one encrypted JSON file while the keychain holds just its
// root key. A read loads and decrypts the file, and a change seals the whole payload again; the
// payload maps hashed entry keys to Base64 secrets and lists the entries whose older items must
// not be imported. File and root key belong together: with neither, the vault creates both, but a
// file without its key is an error. The fixture can open or forge the file with that same key, and
// a fresh store over the same folder and keychain stands for a later launch.
constexpr const char* rootService = "tw.local.Kelvary.local-secret-vault-root";

using TestSupport::readFile;

// Puts exactly these bytes in the file, with no newline translation. The stream closes on return,
// so the store sees the full contents next, but the folder has to exist already.
void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << contents;
}

class LocalSecretVault : public ::testing::Test {
protected:
    // The vault takes the keychain pointer as it is at this moment, so replacing the fixture's
    // keychain affects only vaults made afterwards. Without a service the root key is filed under
    // the default name.
    std::unique_ptr<LocalSecretVaultStore> makeVault(std::optional<std::string> service = std::nullopt)
    {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = folder.file("Secret Vault");
        configuration.configuredRootKeyService = [service] { return service; };
        return std::make_unique<LocalSecretVaultStore>(std::move(configuration));
    }

    std::string vaultFile() const { return folder.file("Secret Vault/vault-v1.json"); }

    // Opens the file with the key in the keychain, independently of the store's own decoder.
    nlohmann::json decryptFile()
    {
        auto envelope = Json::parse(readFile(vaultFile()));
        EXPECT_TRUE(envelope);
        auto root = keychain->item(rootService, "vault-v1");
        EXPECT_TRUE(root);
        // The root key is not the cipher key itself: HKDF derives a 32-byte key from it, which
        // selects AES-256. The aad text serves twice, here as the derivation's context and below
        // as the data GCM authenticates beside the ciphertext.
        auto key = Crypto::hkdfSHA256(*root, byteView(LocalSecretVaultStore::hkdfSalt),
                                      byteView(LocalSecretVaultStore::aad), 32);
        auto plain = AESGCM::open(key->view(), *Base64::decode((*envelope)["nonce"].get<std::string>()),
                                  *Base64::decode((*envelope)["ciphertext"].get<std::string>()),
                                  *Base64::decode((*envelope)["authenticationTag"].get<std::string>()),
                                  byteView(LocalSecretVaultStore::aad));
        EXPECT_TRUE(plain);
        return *Json::parse(plain->view());
    }

    // The file's plaintext as the bytes it holds.
    std::string plaintext()
    {
        auto envelope = Json::parse(readFile(vaultFile()));
        auto root = keychain->item(rootService, "vault-v1");
        if (!envelope || !root) return {};
        auto key = Crypto::hkdfSHA256(*root, byteView(LocalSecretVaultStore::hkdfSalt),
                                      byteView(LocalSecretVaultStore::aad), 32);
        auto plain = AESGCM::open(key->view(), *Base64::decode((*envelope)["nonce"].get<std::string>()),
                                  *Base64::decode((*envelope)["ciphertext"].get<std::string>()),
                                  *Base64::decode((*envelope)["authenticationTag"].get<std::string>()),
                                  byteView(LocalSecretVaultStore::aad));
        // Returned unparsed, since parsing would hide the key order, white space and escapes that
        // the canonical form fixes. A key or tag that does not fit gives an empty string.
        return plain ? stringOf(plain->view()) : std::string();
    }

    // Re-seals a plaintext under the stored key, for files the store itself would never write.
    void writeSealed(const std::string& plaintext, int envelopeVersion = 1)
    {
        // The root key and the folder must exist by now, so a test calls warmUp first.
        auto root = keychain->item(rootService, "vault-v1");
        auto key = Crypto::hkdfSHA256(*root, byteView(LocalSecretVaultStore::hkdfSalt),
                                      byteView(LocalSecretVaultStore::aad), 32);
        auto box = AESGCM::seal(key->view(), byteView(plaintext), byteView(LocalSecretVaultStore::aad));
        // envelopeVersion sets only the outer version, which is readable without the key; the
        // payload has its own schemaVersion inside the ciphertext, and the two are checked apart.
        nlohmann::json envelope = {{"schemaVersion", envelopeVersion},
                                   {"nonce", Base64::encode(box->nonce)},
                                   {"ciphertext", Base64::encode(box->ciphertext)},
                                   {"authenticationTag", Base64::encode(box->tag)}};
        writeFile(vaultFile(), *Json::compact(envelope));
    }

    TestSupport::TemporaryDirectory folder;
    std::shared_ptr<InMemoryKeychainBackend> keychain = std::make_shared<InMemoryKeychainBackend>();
};

std::string text(const std::optional<SecretBytes>& secret)
{
    return secret ? stringOf(secret->view()) : "<none>";
}

} // namespace

TEST_F(LocalSecretVault, WarmUpCreatesTheRootKeyAndAnEmptyVault)
{
    auto vault = makeVault();
    vault->warmUp();
    auto key = keychain->item(rootService, "vault-v1");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    // The root key is the only thing kept in the keychain; the later test that saves 20 secrets
    // also ends with one item.
    EXPECT_EQ(keychain->itemCount(), 1u);

    const auto payload = decryptFile();
    EXPECT_EQ(payload, nlohmann::json::parse(R"({"schemaVersion":1,"entries":{},"suppressedLegacyEntries":[]})"));
    const auto envelope = *Json::parse(readFile(vaultFile()));
    EXPECT_EQ(envelope["schemaVersion"], 1);
    EXPECT_EQ(Base64::decode(envelope["nonce"].get<std::string>())->size(), 12u);
    EXPECT_EQ(Base64::decode(envelope["authenticationTag"].get<std::string>())->size(), 16u);
    EXPECT_EQ(readFile(vaultFile()).find('\n'), std::string::npos);
}

TEST_F(LocalSecretVault, FilesAndFolderArePrivate)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->save(SecretBytes::fromString("pw"), "svc", "acct"));
    struct stat info {};
    ASSERT_EQ(::stat(vaultFile().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. The folder below needs 0700
    // because a directory cannot be entered without the execute bit.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.file("Secret Vault").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LocalSecretVault, SavesReadsAndDeletesSecrets)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->save(SecretBytes::fromString("first"), "svc", "acct"));
    ASSERT_TRUE(vault->save(SecretBytes::fromString("second"), "svc", "acct"));
    EXPECT_EQ(text(vault->data("svc", "acct").value()), "second");
    EXPECT_TRUE(vault->contains("svc", "acct").value());
    EXPECT_FALSE(vault->contains("svc", "other").value());
    EXPECT_FALSE(vault->data("svc", "other").value().has_value());

    // A second store over the same file and keyring (a later launch) reads the same value.
    auto later = makeVault();
    EXPECT_EQ(text(later->data("svc", "acct").value()), "second");

    EXPECT_TRUE(vault->remove("svc", "acct").value());
    EXPECT_FALSE(vault->data("svc", "acct").value().has_value());
    // There is no entry now, yet import is refused: the deletion left its mark, or an older
    // keychain item would bring the secret back.
    EXPECT_FALSE(vault->shouldImportLegacy("svc", "acct").value());
    const auto key = LocalSecretVaultStore::entryKey("svc", "acct").value();
    EXPECT_EQ(decryptFile()["suppressedLegacyEntries"], nlohmann::json::array({key}));

    // A new save lifts the mark, so the key moves from the suppressed list back to entries.
    ASSERT_TRUE(vault->save(SecretBytes::fromString("third"), "svc", "acct"));
    EXPECT_EQ(text(vault->data("svc", "acct").value()), "third");
    EXPECT_EQ(decryptFile()["suppressedLegacyEntries"], nlohmann::json::array());
    EXPECT_EQ(decryptFile()["entries"][key], Base64::encode(byteView("third")));
}

TEST_F(LocalSecretVault, EntryKeysSeparateServiceFromAccount)
{
    // Both pairs join to abc, so without a separator they would share one key and overwrite each
    // other.
    const auto a = LocalSecretVaultStore::entryKey("a", "bc").value();
    const auto b = LocalSecretVaultStore::entryKey("ab", "c").value();
    EXPECT_NE(a, b);
    // A SHA-256 digest has 32 bytes; Base64 turns each started group of 3 into 4 characters, so 11
    // groups give 44.
    EXPECT_EQ(a.size(), 44u);
    // The explicit length 4 keeps the zero byte between a and bc; the string would otherwise end
    // after a.
    std::string material("a\0bc", 4);
    const auto digest = Crypto::sha256(byteView(material));
    EXPECT_EQ(a, Base64::encode(ByteView(digest.data(), digest.size())));
    // Identifiers are hashed as given, with no case folding or trimming, unlike the root key
    // service setting.
    EXPECT_NE(LocalSecretVaultStore::entryKey("Svc", "acct").value(), LocalSecretVaultStore::entryKey("svc", "acct").value());
    EXPECT_NE(LocalSecretVaultStore::entryKey(" svc", "acct").value(), LocalSecretVaultStore::entryKey("svc", "acct").value());
}

TEST_F(LocalSecretVault, EmptyIdentifiersAreRefused)
{
    auto vault = makeVault();
    // save checks before anything is read: no keyring item and no file appear.
    auto saved = vault->save(SecretBytes::fromString("x"), "", "acct");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is(LocalSecretVaultError::invalidIdentifier));
    EXPECT_EQ(keychain->itemCount(), 0u);
    EXPECT_FALSE(PrivateFile::exists(vaultFile()));

    // data loads first, so a missing vault is created before the refusal.
    auto read = vault->data("svc", "");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(LocalSecretVaultError::invalidIdentifier));
    EXPECT_TRUE(PrivateFile::exists(vaultFile()));
    EXPECT_TRUE(vault->remove("", "a").error().is(LocalSecretVaultError::invalidIdentifier));
    EXPECT_TRUE(vault->shouldImportLegacy("a", "").error().is(LocalSecretVaultError::invalidIdentifier));
}

TEST_F(LocalSecretVault, DeletingAnAbsentEntryMarksItOnce)
{
    auto vault = makeVault();
    vault->warmUp();
    EXPECT_TRUE(vault->shouldImportLegacy("svc", "never").value());
    // A true result means the vault changed, not that a secret existed: the mark is new. The
    // second call finds it there and returns false.
    EXPECT_TRUE(vault->remove("svc", "never").value());
    const std::string afterFirst = readFile(vaultFile());
    EXPECT_FALSE(vault->remove("svc", "never").value());
    EXPECT_EQ(readFile(vaultFile()), afterFirst) << "nothing is written the second time";
    EXPECT_FALSE(vault->shouldImportLegacy("svc", "never").value());
}

TEST_F(LocalSecretVault, MissingRootKeyLeavesTheFileAlone)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->save(SecretBytes::fromString("pw"), "svc", "acct"));
    const std::string bytes = readFile(vaultFile());
    keychain->remove(rootService, "vault-v1");

    auto later = makeVault();
    auto read = later->data("svc", "acct");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(LocalSecretVaultError::missingRootKey));
    EXPECT_TRUE(later->save(SecretBytes::fromString("new"), "svc", "acct").error().is(LocalSecretVaultError::missingRootKey));
    EXPECT_TRUE(later->remove("svc", "acct").error().is(LocalSecretVaultError::missingRootKey));
    // Warming up creates a key only when there is no file either; a new key here could not open
    // the old file.
    later->warmUp();
    EXPECT_EQ(keychain->itemCount(), 0u) << "no new key is made";
    EXPECT_EQ(readFile(vaultFile()), bytes);
}

TEST_F(LocalSecretVault, RemovedFileStartsAnEmptyVaultUnderTheSameKey)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->save(SecretBytes::fromString("pw"), "svc", "acct"));
    ASSERT_TRUE(vault->remove("svc", "acct"));
    const auto key = keychain->item(rootService, "vault-v1");
    ASSERT_EQ(::unlink(vaultFile().c_str()), 0);

    // The same store notices the missing file because it looks at the file again on this call. The
    // deletion mark went with the file, so import is allowed once more.
    EXPECT_TRUE(vault->shouldImportLegacy("svc", "acct").value());
    EXPECT_TRUE(PrivateFile::exists(vaultFile()));
    EXPECT_EQ(keychain->item(rootService, "vault-v1"), key);
    EXPECT_EQ(decryptFile()["entries"], nlohmann::json::object());
}

TEST_F(LocalSecretVault, RootKeyOfTheWrongLengthIsRefused)
{
    // 16 bytes would be a valid AES key, and 31 and 33 sit on either side of 32, so the check must
    // be for exactly 32.
    for (std::size_t length : {0u, 16u, 31u, 33u}) {
        keychain = std::make_shared<InMemoryKeychainBackend>();
        keychain->setItem(rootService, "vault-v1", Bytes(length, 7));
        auto vault = makeVault();
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto read = vault->data("svc", "acct");
            ASSERT_FALSE(read) << length;
            EXPECT_TRUE(read.error().is(LocalSecretVaultError::invalidRootKey)) << length;
        }
        EXPECT_EQ(keychain->item(rootService, "vault-v1")->size(), length) << "the item is never replaced";
    }
    keychain = std::make_shared<InMemoryKeychainBackend>();
    keychain->setItem(rootService, "vault-v1", Bytes(32, 7));
    // An answer without bytes counts as a bad root key, even though the stored item has the right
    // length.
    keychain->setAnswersWithoutData(true);
    EXPECT_TRUE(makeVault()->data("s", "a").error().is(LocalSecretVaultError::invalidRootKey));
}

TEST_F(LocalSecretVault, DamagedFilesFailAndAreNeverOverwritten)
{
    struct Case {
        const char* name;
        std::function<std::string(nlohmann::json)> damage;
        LocalSecretVaultError expected;
    };
    // Changes one bit after decoding and encodes again, so the field stays valid Base64 of the
    // same length and only the authentication can notice.
    auto flip = [](nlohmann::json envelope, const char* field) {
        auto bytes = *Base64::decode(envelope[field].get<std::string>());
        bytes[0] ^= 0x01;
        envelope[field] = Base64::encode(bytes);
        return *Json::compact(envelope);
    };
    // Broken structure and failed authentication give the same error; only the numeric version 2
    // is told apart as unsupportedFormat, while a version given as text counts as broken.
    const std::vector<Case> cases = {
        {"flipped ciphertext", [&](auto e) { return flip(e, "ciphertext"); }, LocalSecretVaultError::authenticationFailed},
        {"flipped tag", [&](auto e) { return flip(e, "authenticationTag"); }, LocalSecretVaultError::authenticationFailed},
        {"flipped nonce", [&](auto e) { return flip(e, "nonce"); }, LocalSecretVaultError::authenticationFailed},
        {"short nonce", [](auto e) { e["nonce"] = Base64::encode(Bytes(8, 1)); return *Json::compact(e); },
         LocalSecretVaultError::authenticationFailed},
        {"short tag", [](auto e) { e["authenticationTag"] = Base64::encode(Bytes(12, 1)); return *Json::compact(e); },
         LocalSecretVaultError::authenticationFailed},
        {"missing tag", [](auto e) { e.erase("authenticationTag"); return *Json::compact(e); },
         LocalSecretVaultError::authenticationFailed},
        {"not Base64", [](auto e) { e["ciphertext"] = "%%%"; return *Json::compact(e); },
         LocalSecretVaultError::authenticationFailed},
        {"not JSON", [](auto) { return std::string("{\"schemaVersion\":1,"); }, LocalSecretVaultError::authenticationFailed},
        {"empty file", [](auto) { return std::string(); }, LocalSecretVaultError::authenticationFailed},
        {"version 2", [](auto e) { e["schemaVersion"] = 2; return *Json::compact(e); }, LocalSecretVaultError::unsupportedFormat},
        {"version as text", [](auto e) { e["schemaVersion"] = "1"; return *Json::compact(e); },
         LocalSecretVaultError::authenticationFailed},
    };
    for (const auto& testCase : cases) {
        // Keychain and file are reset together, because the last case's damaged file under an
        // empty keychain would fail with missingRootKey before the damage was looked at.
        keychain = std::make_shared<InMemoryKeychainBackend>();
        ::unlink(vaultFile().c_str());
        auto vault = makeVault();
        ASSERT_TRUE(vault->save(SecretBytes::fromString("pw"), "svc", "acct"));
        const std::string damaged = testCase.damage(*Json::parse(readFile(vaultFile())));
        writeFile(vaultFile(), damaged);

        auto read = vault->data("svc", "acct");
        ASSERT_FALSE(read) << testCase.name;
        EXPECT_TRUE(read.error().is(testCase.expected)) << testCase.name << ": " << read.error().description();
        // Both changes have to load the file first and stop when that fails; writing anyway would
        // replace secrets that could perhaps still be recovered.
        EXPECT_FALSE(vault->save(SecretBytes::fromString("new"), "svc", "acct")) << testCase.name;
        EXPECT_FALSE(vault->remove("svc", "acct")) << testCase.name;
        EXPECT_EQ(readFile(vaultFile()), damaged) << testCase.name;
    }
}

TEST_F(LocalSecretVault, PayloadsAreReadStrictly)
{
    struct Case {
        const char* plaintext;
        std::optional<LocalSecretVaultError> expected;
    };
    // The suppressed list may be absent but not of the wrong type, while schemaVersion and entries
    // are required. Bad Base64 in one entry rejects the whole payload, even when another entry is
    // asked for.
    const std::vector<Case> cases = {
        {R"({"schemaVersion":1,"entries":{}})", std::nullopt},
        {R"({"schemaVersion":2,"entries":{}})", LocalSecretVaultError::unsupportedFormat},
        {R"({"entries":{}})", LocalSecretVaultError::authenticationFailed},
        {R"({"schemaVersion":1})", LocalSecretVaultError::authenticationFailed},
        {R"({"schemaVersion":1,"entries":{"k":"not base64!"}})", LocalSecretVaultError::authenticationFailed},
        {R"({"schemaVersion":1,"entries":{},"suppressedLegacyEntries":"k"})", LocalSecretVaultError::authenticationFailed},
        {R"([1])", LocalSecretVaultError::authenticationFailed},
    };
    auto vault = makeVault();
    vault->warmUp();
    for (const auto& testCase : cases) {
        // Sealed under the right key, so authentication passes and a refusal can come only from
        // reading the payload.
        writeSealed(testCase.plaintext);
        auto result = vault->shouldImportLegacy("svc", "acct");
        if (!testCase.expected) {
            EXPECT_TRUE(result) << testCase.plaintext;
            continue;
        }
        ASSERT_FALSE(result) << testCase.plaintext;
        EXPECT_TRUE(result.error().is(*testCase.expected)) << testCase.plaintext;
    }
}

TEST_F(LocalSecretVault, MissingSuppressionListReadsAsEmptyAndIsWrittenNextTime)
{
    auto vault = makeVault();
    vault->warmUp();
    const auto key = LocalSecretVaultStore::entryKey("svc", "acct").value();
    // cHc= is the Base64 of pw: the bytes 0x70 0x77 split into 011100, 000111 and 0111 padded to
    // 011100, which are c, H and c.
    writeSealed(R"({"schemaVersion":1,"entries":{")" + key + R"(":"cHc="}})");
    EXPECT_EQ(text(vault->data("svc", "acct").value()), "pw");
    // Saving another account rewrites the whole payload, which adds the empty list and must carry
    // the older entry along.
    ASSERT_TRUE(vault->save(SecretBytes::fromString("pw2"), "svc", "other"));
    EXPECT_EQ(decryptFile()["suppressedLegacyEntries"], nlohmann::json::array());
    EXPECT_EQ(decryptFile()["entries"][key], "cHc=");
}

TEST_F(LocalSecretVault, EnvelopeVersionTwoIsUnsupported)
{
    auto vault = makeVault();
    vault->warmUp();
    writeSealed(R"({"schemaVersion":1,"entries":{}})", 2);
    EXPECT_TRUE(vault->data("svc", "acct").error().is(LocalSecretVaultError::unsupportedFormat));
}

TEST_F(LocalSecretVault, RootKeyServiceComesFromTheTrimmedSetting)
{
    auto trimmedVault = makeVault(std::string("  custom.service\n"));
    EXPECT_EQ(trimmedVault->rootKeyService(), "custom.service");
    trimmedVault->warmUp();
    EXPECT_TRUE(keychain->item("custom.service", "vault-v1"));
    EXPECT_EQ(makeVault(std::string(" \t\n"))->rootKeyService(), rootService);
    EXPECT_EQ(makeVault(std::string())->rootKeyService(), rootService);
    EXPECT_EQ(makeVault()->rootKeyService(), rootService);
}

TEST_F(LocalSecretVault, KeychainFailuresCarryTheirStatus)
{
    keychain->forceStatus(InMemoryKeychainBackend::Operation::copyData, KeychainStatus::interactionNotAllowed);
    auto vault = makeVault();
    auto read = vault->data("svc", "acct");
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error().keychainError());
    EXPECT_EQ(*read.error().keychainError(), KeychainStoreError::operationFailed(KeychainStatus::interactionNotAllowed));
    // No key was obtained, so no file may appear; it would be taken as a vault whose key is lost.
    EXPECT_FALSE(PrivateFile::exists(vaultFile()));

    // With lookups working again the same store finds no root key and goes on to add one, so the
    // second failure comes from add. The earlier error was not remembered.
    keychain->forceStatus(InMemoryKeychainBackend::Operation::copyData, std::nullopt);
    keychain->forceStatus(InMemoryKeychainBackend::Operation::add, KeychainStatus::notAvailable);
    read = vault->data("svc", "acct");
    ASSERT_TRUE(read.error().keychainError());
    EXPECT_EQ(read.error().keychainError()->status, KeychainStatus::notAvailable);
    EXPECT_FALSE(PrivateFile::exists(vaultFile()));
}

TEST_F(LocalSecretVault, ErrorDescriptions)
{
    EXPECT_EQ(description(LocalSecretVaultError::authenticationFailed),
              "本機機密保管庫驗證失敗，資料可能已損毀或根金鑰不相符。");
    EXPECT_EQ(KeychainStoreError::operationFailed(-25308, "locked").description(), "系統金鑰圈操作失敗（-25308：locked）。");
    EXPECT_EQ(KeychainStoreError::operationFailed(-1).description(), "系統金鑰圈操作失敗（-1）。");
    EXPECT_EQ(KeychainStoreError::invalidData().description(), "系統金鑰圈中的密碼資料無法讀取。");
}

TEST_F(LocalSecretVault, ConcurrentRootKeyCreationUsesTheWinnersKey)
{
    const Bytes winner(32, 0x5a);
    // The hook plants the other key after the store's lookup has found nothing and before its own
    // add, which then meets a duplicate. The store has to drop its key and read the planted one.
    keychain->setBeforeNextAdd([this, winner] { keychain->setItem(rootService, "vault-v1", winner); });
    auto vault = makeVault();
    ASSERT_TRUE(vault->save(SecretBytes::fromString("pw"), "svc", "acct"));
    EXPECT_EQ(keychain->item(rootService, "vault-v1"), winner);
    // A new store has only the keychain to get the key from, so this read succeeds only if the
    // file was sealed under the winner's key.
    EXPECT_EQ(text(makeVault()->data("svc", "acct").value()), "pw");
}

TEST_F(LocalSecretVault, ConcurrentCreationWithTheItemGoneAgainFails)
{
    // The add reports a duplicate although no item was planted, so the second lookup finds
    // nothing. The error carries that lookup's status, not duplicateItem.
    keychain->setBeforeNextAdd([this] { keychain->forceStatus(InMemoryKeychainBackend::Operation::add, KeychainStatus::duplicateItem); });
    auto read = makeVault()->data("svc", "acct");
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error().keychainError());
    EXPECT_EQ(read.error().keychainError()->status, KeychainStatus::itemNotFound);
}

TEST_F(LocalSecretVault, ThreadsShareOneVault)
{
    auto vault = makeVault();
    std::vector<std::thread> threads;
    for (int index = 0; index < 4; ++index) {
        threads.emplace_back([&, index] {
            for (int round = 0; round < 5; ++round) {
                // 4 threads with 5 rounds each give 20 distinct accounts. A save loads, changes
                // and rewrites the whole file, so two saves that overlapped could lose an entry
                // and leave fewer than 20.
                const std::string account = "acct-" + std::to_string(index) + "-" + std::to_string(round);
                ASSERT_TRUE(vault->save(SecretBytes::fromString(account), "svc", account));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(keychain->itemCount(), 1u);
    EXPECT_EQ(decryptFile()["entries"].size(), 20u);
    EXPECT_EQ(text(vault->data("svc", "acct-3-4").value()), "acct-3-4");
}

// The payload is written straight into a buffer of its size, in the very bytes the application's canonical
// JSON writer gives it: sorted keys, no white space, "/" escaped.
TEST_F(LocalSecretVault, PlaintextIsTheCanonicalCompactJSON)
{
    auto vault = makeVault();
    // Chosen for the slashes: ff ff fe encodes to ///+ and fb ef to ++8=, so the stored text is
    // ///+++8= before escaping.
    const Bytes slashes = {0xff, 0xff, 0xfe, 0xfb, 0xef};
    ASSERT_TRUE(vault->save(SecretBytes(slashes), "svc", "slashes"));
    ASSERT_TRUE(vault->save(SecretBytes(), "svc", "empty"));
    ASSERT_TRUE(vault->save(SecretBytes::fromString("pässword \"quoted\"\n"), "svc", "text"));
    ASSERT_TRUE(vault->remove("svc", "gone").value());
    ASSERT_TRUE(vault->remove("other", "gone").value());

    const std::string written = plaintext();
    auto parsed = Json::parse(written);
    ASSERT_TRUE(parsed) << written;
    // Parsing and writing again gives the same bytes only if the file's text was already
    // canonical.
    EXPECT_EQ(written, *Json::compact(*parsed));
    EXPECT_NE(written.find("\\/\\/"), std::string::npos) << "Base64 of the secret holds escaped slashes: " << written;
    EXPECT_EQ((*parsed)["entries"][LocalSecretVaultStore::entryKey("svc", "slashes").value()], Base64::encode(slashes));
    EXPECT_EQ((*parsed)["entries"][LocalSecretVaultStore::entryKey("svc", "empty").value()], "");
    EXPECT_EQ((*parsed)["suppressedLegacyEntries"].size(), 2u);
    EXPECT_EQ(text(vault->data("svc", "text").value()), "pässword \"quoted\"\n");
}

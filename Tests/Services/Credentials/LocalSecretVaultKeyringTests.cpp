// Test labels: peer
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Support/Desktop/SecretServiceSession.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::runCommand;
using TestSupport::SecretServiceSession;

namespace {

// Checks that what the vault leaves in the keyring and on disk can be found and opened by other
// programs, and that the vault refuses to go on once its root key is gone. One session, one
// backend and one folder serve the whole suite, so SetUp clears the root key and the vault file
// before a test starts. A vault from makeVault has no cached key, which makes a second one behave
// like a later launch.
constexpr const char* rootService = "tw.local.Kelvary.local-secret-vault-root";

using TestSupport::readFile;

} // namespace

// The vault against a real gnome-keyring daemon on a private session bus, with secret-tool as a second,
// independent client and a Python decryptor of the vault file.
class VaultOnKeyring : public ::testing::Test {
protected:
    // Without a session the backend and the folder stay null, and SetUp stops the test on the
    // recorded reason before they are used.
    static void SetUpTestSuite()
    {
        suite_ = new SecretServiceSession::ForSuite(SecretServiceSession::startForSuite());
        if (!suite_->session) return;
        keychain_ = new std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend());
        folder_ = new TestSupport::TemporaryDirectory;
    }

    // The backend and the folder go before the session they were used with; deleting a pointer
    // that stayed null does nothing.
    static void TearDownTestSuite()
    {
        delete keychain_;
        delete folder_;
        delete suite_;
        SecretServiceSession::clearEnvironment();
    }

    void SetUp() override
    {
        // FAIL in place of a skip makes a machine without the needed tools show up as a failure.
        if (suite_->missingReason) FAIL() << *suite_->missingReason;
        ASSERT_FALSE(suite_->failure) << *suite_->failure;
        // The key and the file have to go together: a file left without its key would make the
        // vault answer missingRootKey. The result is ignored because there may be no item to
        // clear.
        secretTool({"clear", "service", rootService, "account", "vault-v1"});
        ::unlink(vaultFile().c_str());
    }

    static std::unique_ptr<LocalSecretVaultStore> makeVault()
    {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = *keychain_;
        configuration.folder = folder_->file("Secret Vault");
        return std::make_unique<LocalSecretVaultStore>(std::move(configuration));
    }

    static std::string vaultFile() { return folder_->file("Secret Vault/vault-v1.json"); }

    static TestSupport::CommandResult secretTool(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"secret-tool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv);
    }

    // Returns an empty string when the item has no data, so a size check also catches a missing
    // key.
    static std::string rootKeyHex()
    {
        auto read = (*keychain_)->copyData(rootService, "vault-v1");
        return read.data ? hexString(read.data->view()) : std::string();
    }

    static TestSupport::CommandResult decrypt(const std::string& hexKey)
    {
        return runCommand({"/usr/bin/python3", std::string(CORVANE_TEST_DATA_DIR) + "/vault_decrypt.py", vaultFile()},
                          hexKey + "\n");
    }

    inline static SecretServiceSession::ForSuite* suite_ = nullptr;
    inline static std::shared_ptr<KeychainBackend>* keychain_ = nullptr;
    inline static TestSupport::TemporaryDirectory* folder_ = nullptr;
};

TEST_F(VaultOnKeyring, RootKeyIsAnItemOtherClientsSee)
{
    makeVault()->warmUp();
    auto search = secretTool({"search", "--all", "service", rootService, "account", "vault-v1"});
    EXPECT_EQ(search.status, 0);
    EXPECT_NE(search.output.find("(vault-v1)"), std::string::npos) << search.output;
    // 32 key bytes at two hex digits each give 64.
    EXPECT_EQ(rootKeyHex().size(), 64u);
    EXPECT_TRUE(PrivateFile::exists(vaultFile()));
}

TEST_F(VaultOnKeyring, AnIndependentDecryptorOpensTheFile)
{
    auto vault = makeVault();
    ASSERT_TRUE(vault->save(SecretBytes::fromString("s3cret pässword"), "tw.local.Kelvary.host-password", "HOST-A"));
    // No such entry exists, so this adds a deletion mark, which the suppressed list below must
    // show.
    ASSERT_TRUE(vault->remove("tw.local.Kelvary.firebase-session", "project"));

    auto opened = decrypt(rootKeyHex());
    ASSERT_EQ(opened.status, 0) << opened.output;
    const auto payload = Json::parse(opened.output);
    ASSERT_TRUE(payload) << opened.output;
    const auto hostKey = LocalSecretVaultStore::entryKey("tw.local.Kelvary.host-password", "HOST-A").value();
    const auto sessionKey = LocalSecretVaultStore::entryKey("tw.local.Kelvary.firebase-session", "project").value();
    EXPECT_EQ((*payload)["schemaVersion"], 1);
    // The vault stores secrets as Base64, so the script has decoded the value before printing it.
    EXPECT_EQ((*payload)["entries"], nlohmann::json({{hostKey, "s3cret pässword"}}));
    EXPECT_EQ((*payload)["suppressedLegacyEntries"], nlohmann::json::array({sessionKey}));

    // The same decryptor refuses another key.
    EXPECT_EQ(decrypt(std::string(64, '0')).status, 2);
}

TEST_F(VaultOnKeyring, ClearedRootKeyStopsTheVaultAndKeepsItsBytes)
{
    ASSERT_TRUE(makeVault()->save(SecretBytes::fromString("pw"), "svc", "acct"));
    const std::string bytes = readFile(vaultFile());
    ASSERT_EQ(secretTool({"clear", "service", rootService, "account", "vault-v1"}).status, 0);

    // A later launch: nothing cached.
    auto vault = makeVault();
    auto read = vault->data("svc", "acct");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(LocalSecretVaultError::missingRootKey)) << read.error().description();
    // Saving under a newly made key would replace a file that still opens once the old key is
    // restored, so the save must fail.
    EXPECT_FALSE(vault->save(SecretBytes::fromString("new"), "svc", "acct"));
    vault->warmUp();
    EXPECT_EQ(readFile(vaultFile()), bytes);
    EXPECT_EQ(secretTool({"search", "--all", "service", rootService, "account", "vault-v1"}).output.find("(vault-v1)"),
              std::string::npos);
    EXPECT_EQ((*keychain_)->exists(rootService, "vault-v1"), KeychainStatus::itemNotFound) << "no new key was made";
}

TEST_F(VaultOnKeyring, OlderHostPasswordItemIsImportedOnce)
{
    auto vault = makeVault();
    KeychainStore store(*vault, *keychain_);
    // SetUp does not clear host password items, so a random host keeps this test apart from
    // anything left in the session.
    const UUID host = UUID::random();
    ASSERT_EQ((*keychain_)->add("tw.local.Kelvary.host-password", host.uuidString(), SecretBytes(byteView("older"))), KeychainStatus::success);
    auto read = store.passwordData(host);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(stringOf((*read)->view()), "older");
    ASSERT_EQ(store.deletePassword(host).value(), KeychainStore::DeletionResult::deleted);
    // The older item is still in the keyring, as the last check shows; the deletion mark stops it
    // from being imported again.
    EXPECT_FALSE(store.passwordData(host).value().has_value());
    EXPECT_FALSE(store.containsPassword(host));
    EXPECT_EQ((*keychain_)->exists("tw.local.Kelvary.host-password", host.uuidString()), KeychainStatus::success);
}

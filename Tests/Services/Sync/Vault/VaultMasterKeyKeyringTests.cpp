// Test labels: sync vault peer
#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Support/Desktop/SecretServiceSession.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::runCommand;
using TestSupport::SecretServiceSession;

namespace {

// plant() files items under this service and stored() asks the vault for the same one, so it has
// to be the service that VaultMasterKeyStore uses; otherwise a load would find nothing.
constexpr const char* service = "tw.local.Kelvary.sync-master-key";
constexpr const char* schemaName = "tw.local.Kelvary.GenericPassword";

} // namespace

// The import of master keys an earlier scheme left in the keyring, against a real gnome-keyring on a private
// bus; secret-tool, an independent client, plants the items (it stores standard input as it is).
class MasterKeyOnKeyring : public ::testing::Test {
protected:
    // Runs once, so all tests share one keyring and one vault; each test uses an owner of its own
    // to keep their entries apart. The session is started before the backend is made.
    static void SetUpTestSuite()
    {
        suite_ = new SecretServiceSession::ForSuite(SecretServiceSession::startForSuite());
        // Without a session the other pointers stay null. SetUp() then fails every test with the
        // reason before its body can use them.
        if (!suite_->session) return;
        keychain_ = new std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend());
        folder_ = new TestSupport::TemporaryDirectory;
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = *keychain_;
        configuration.folder = folder_->file("Secret Vault");
        vault_ = new LocalSecretVaultStore(std::move(configuration));
        // Vault and store share one backend here, so the vault's own root key lives in the same
        // real keyring as the planted items.
        store_ = new VaultMasterKeyStore(*vault_, *keychain_);
    }

    static void TearDownTestSuite()
    {
        // Users go before what they use: the store before its vault, the vault before its folder,
        // the session last. After a failed start the null pointers are harmless to delete.
        delete store_;
        delete vault_;
        delete keychain_;
        delete folder_;
        delete suite_;
        SecretServiceSession::clearEnvironment();
    }

    void SetUp() override
    {
        ASSERT_FALSE(suite_->missingReason) << *suite_->missingReason;
        ASSERT_FALSE(suite_->failure) << *suite_->failure;
    }

    // The bytes go in through standard input without a newline, so a 32-character text becomes
    // exactly 32 bytes. A failed assertion leaves only this helper; the calling test runs on.
    static void plant(const std::string& account, const std::string& bytes)
    {
        auto stored = runCommand({"secret-tool", "store", "--label=older master key", "xdg:schema", schemaName,
                                  "service", service, "account", account},
                                 bytes);
        ASSERT_EQ(stored.status, 0);
    }

    static std::string lookUp(const std::string& account)
    {
        return runCommand({"secret-tool", "lookup", "service", service, "account", account}).output;
    }

    // A failed query is recorded as a test failure, so its false return cannot pass unnoticed as
    // "not stored".
    static bool stored(const std::string& account)
    {
        auto contained = vault_->contains(service, account);
        EXPECT_TRUE(contained) << contained.error().description();
        return contained && *contained;
    }

    inline static SecretServiceSession::ForSuite* suite_ = nullptr;
    inline static std::shared_ptr<KeychainBackend>* keychain_ = nullptr;
    inline static TestSupport::TemporaryDirectory* folder_ = nullptr;
    inline static LocalSecretVaultStore* vault_ = nullptr;
    inline static VaultMasterKeyStore* store_ = nullptr;
};

TEST_F(MasterKeyOnKeyring, A32ByteItemIsImportedOnceAndStays)
{
    // Ten digits and the 22 letters a to v: 32 bytes, the only length accepted as a master key.
    const std::string legacyKey = "0123456789abcdefghijklmnopqrstuv";
    plant("uid-import:1", legacyKey);

    auto first = store_->load("uid-import", 1);
    ASSERT_TRUE(first) << first.error().description();
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE((*first)->rawRepresentation().equals(byteView(legacyKey)));
    EXPECT_TRUE(stored("uid-import:1"));

    auto second = store_->load("uid-import", 1);
    ASSERT_TRUE(second && second->has_value());
    EXPECT_EQ(**second, **first);
    EXPECT_EQ(lookUp("uid-import:1"), legacyKey);
}

TEST_F(MasterKeyOnKeyring, A31ByteItemFailsOnceAndIsNotCopied)
{
    plant("uid-short:1", "0123456789abcdefghijklmnopqrstu");

    auto first = store_->load("uid-short", 1);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is(VaultCryptoError::Kind::invalidMasterKey)) << first.error().description();
    EXPECT_FALSE(stored("uid-short:1"));

    // The refusal is remembered: the second load succeeds with no key instead of reporting the
    // same damaged item again.
    auto next = store_->load("uid-short", 1);
    ASSERT_TRUE(next) << next.error().description();
    EXPECT_FALSE(next->has_value());
}

TEST_F(MasterKeyOnKeyring, ADeletedEntryIsNotImportedAgain)
{
    plant("uid-deleted:1", "0123456789abcdefghijklmnopqrstuv");
    ASSERT_TRUE(store_->load("uid-deleted", 1).value().has_value());
    ASSERT_TRUE(vault_->remove(service, "uid-deleted:1").value());

    auto after = store_->load("uid-deleted", 1);
    ASSERT_TRUE(after) << after.error().description();
    EXPECT_FALSE(after->has_value());
    // The item is still in the keyring, so the empty result comes from the vault remembering the
    // removal and not from a lack of anything to import.
    EXPECT_FALSE(lookUp("uid-deleted:1").empty());
}

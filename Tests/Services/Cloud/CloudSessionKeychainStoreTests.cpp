// Test labels: cloud peer
// The stored cloud session over the real local vault and a real gnome-keyring daemon under its own
// dbus-run-session, with secret-tool planting the older keyring item: imported once, never after a sign-out
// deleted the entry, never in an isolated build; an entry that is not UTF-8 and a failing keyring are errors.

#include <gtest/gtest.h>

#include "Kelvary/Services/Cloud/CloudSessionKeychainStore.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Desktop/SecretServiceSession.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::runCommand;
using TestSupport::SecretServiceSession;

namespace {

constexpr const char* projectID = "corvane-sync";
// Service and project ID together name both the keyring item and the vault entry, so the tests use
// the same pair to plant, look up, read and delete.
const std::string service(CloudSessionKeychainStore::service);

// One keyring session serves the whole suite, while each test gets a new vault in a new folder.
// The backend in keychain_ plays two roles: it is the vault's own keychain and the place where
// read() looks for the older item.
class CloudSessionOnKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suite_ = new SecretServiceSession::ForSuite(SecretServiceSession::startForSuite());
        // Without a session keychain_ stays null, so nothing may dereference it until SetUp has
        // passed its checks.
        if (suite_->session) keychain_ = new std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend());
    }

    static void TearDownTestSuite()
    {
        // The backend goes before the session it talks to, and the environment is cleared last,
        // once nothing uses the session any more.
        delete keychain_;
        keychain_ = nullptr;
        delete suite_;
        SecretServiceSession::clearEnvironment();
    }

    void SetUp() override
    {
        // A missing keyring fails these tests: it is part of what they check.
        ASSERT_FALSE(suite_->missingReason) << *suite_->missingReason << " (install gnome-keyring and libsecret-tools)";
        // These fatal checks leave SetUp before keychain_ is dereferenced below.
        ASSERT_FALSE(suite_->failure) << *suite_->failure;
        // The daemon outlives a single test, so an item planted by the previous one would still be
        // there. The exit status is ignored, because there may be nothing to clear.
        secretTool({"clear", "service", service, "account", projectID}, "");
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = *keychain_;
        configuration.folder = folder.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
    }

    // The program name is inserted into the by-value argument list, so the caller's list is
    // untouched. The secret to store travels as standard input and not as an argument.
    static TestSupport::CommandResult secretTool(std::vector<std::string> arguments, const std::string& input)
    {
        arguments.insert(arguments.begin(), "secret-tool");
        return runCommand(arguments, input);
    }

    // The fatal assertion returns from this helper only; a test that calls it carries on after a
    // failed store.
    static void plantLegacyItem(const std::string& token)
    {
        // As the older version filed it: its schema, service and account.
        ASSERT_EQ(secretTool({"store", "--label", "older session", "xdg:schema", "tw.local.Kelvary.GenericPassword",
                              "service", service, "account", projectID},
                             token)
                      .status,
                  0);
    }

    // The exit status is not looked at, so a failed lookup shows up only as output that differs
    // from the planted token.
    static std::string legacyItem() { return secretTool({"lookup", "service", service, "account", projectID}, "").output; }

    // Keeps three outcomes apart: an error, a successful read that found no session (an empty
    // optional), and a token, copied into a string so that the tests can compare it with a
    // literal.
    Result<std::optional<std::string>, SecretStoreError> read(CloudSessionLegacyImportPolicy policy)
    {
        auto stored = CloudSessionKeychainStore::refreshToken(*vault, **keychain_, projectID, policy);
        if (!stored) return fail(stored.error());
        if (!stored->has_value()) return std::optional<std::string>();
        return std::optional<std::string>(stringOf((*stored)->view()));
    }

    static SecretServiceSession::ForSuite* suite_;
    static std::shared_ptr<KeychainBackend>* keychain_;
    // Declared before the vault, so the vault is destroyed first and its folder is removed
    // afterwards.
    TestSupport::TemporaryDirectory folder;
    std::unique_ptr<LocalSecretVaultStore> vault;
};

SecretServiceSession::ForSuite* CloudSessionOnKeyring::suite_ = nullptr;
std::shared_ptr<KeychainBackend>* CloudSessionOnKeyring::keychain_ = nullptr;

} // namespace

TEST_F(CloudSessionOnKeyring, TheOlderItemIsImportedOnceAndNeverAfterSignOut)
{
    plantLegacyItem("legacy-refresh-token");
    auto first = read(CloudSessionLegacyImportPolicy::productionCompatible);
    ASSERT_TRUE(first.ok()) << first.error().description();
    EXPECT_EQ(*first, "legacy-refresh-token");
    // Asks the vault directly, because the value returned by the read alone would not show that
    // the import was stored.
    auto entry = vault->data(service, projectID);
    ASSERT_TRUE(entry.ok() && entry->has_value());
    EXPECT_TRUE((*entry)->equals(byteView("legacy-refresh-token")));
    EXPECT_EQ(legacyItem(), "legacy-refresh-token") << "the older item stays untouched";

    // Later reads come from the vault.
    ASSERT_TRUE(CloudSessionKeychainStore::save(*vault, projectID, SecretBytes::fromString("newer-token")).ok());
    // The keyring still holds "legacy-refresh-token" here, so getting "newer-token" shows that the
    // vault entry wins over the older item.
    EXPECT_EQ(*read(CloudSessionLegacyImportPolicy::productionCompatible), "newer-token");

    // Signed out: the older item is still in the keyring and is never imported again.
    ASSERT_TRUE(CloudSessionKeychainStore::remove(*vault, projectID).ok());
    auto afterSignOut = read(CloudSessionLegacyImportPolicy::productionCompatible);
    // Having no session is a successful read with an empty value, not an error.
    ASSERT_TRUE(afterSignOut.ok());
    EXPECT_EQ(*afterSignOut, std::nullopt);
    EXPECT_EQ(legacyItem(), "legacy-refresh-token");
}

TEST_F(CloudSessionOnKeyring, AnIsolatedBuildNeverImportsAndDamagedEntriesAreErrors)
{
    plantLegacyItem("legacy-refresh-token");
    // The older item is present and the vault is empty, the same state that leads to an import
    // under productionCompatible, so only the policy can account for the empty result.
    auto isolated = read(CloudSessionLegacyImportPolicy::isolatedChannel);
    ASSERT_TRUE(isolated.ok());
    EXPECT_EQ(*isolated, std::nullopt);
    EXPECT_EQ(*vault->contains(service, projectID), false);

    // Saved through the vault itself to place raw bytes in the entry. The byte 0xff cannot occur
    // anywhere in UTF-8.
    ASSERT_TRUE(vault->save(SecretBytes(byteView("\xff\xfe token")), service, projectID).ok());
    auto damaged = read(CloudSessionLegacyImportPolicy::productionCompatible);
    ASSERT_FALSE(damaged.ok());
    ASSERT_NE(damaged.error().keychainError(), nullptr);
    EXPECT_EQ(*damaged.error().keychainError(), KeychainStoreError::invalidData());

    // An older item that is not UTF-8 fails too, once it is in the vault.
    ASSERT_TRUE(CloudSessionKeychainStore::remove(*vault, projectID).ok());
    // A new vault is needed: one whose session was removed no longer imports, as the sign-out test
    // shows, so the older item would never be reached.
    TestSupport::TemporaryDirectory other;
    LocalSecretVaultStore::Configuration configuration;
    configuration.keychain = *keychain_;
    configuration.folder = other.file("Secret Vault");
    LocalSecretVaultStore fresh(std::move(configuration));
    auto legacy = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    // 0xc3 opens a two-byte UTF-8 sequence and needs a second byte from 0x80 to 0xbf; 0x28 is a
    // plain "(" and breaks it.
    legacy->setItem(service, projectID, byteView("\xc3\x28"));
    auto notText = CloudSessionKeychainStore::refreshToken(fresh, *legacy, projectID,
                                                           CloudSessionLegacyImportPolicy::productionCompatible);
    ASSERT_FALSE(notText.ok());
    EXPECT_EQ(*notText.error().keychainError(), KeychainStoreError::invalidData());

    // A keyring that refuses the lookup: its status, and nothing written.
    TestSupport::TemporaryDirectory third;
    // The configuration was moved from above, so both fields are set again before it is reused.
    configuration.keychain = *keychain_;
    configuration.folder = third.file("Secret Vault");
    LocalSecretVaultStore untouched(std::move(configuration));
    auto locked = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    // Only the backend searched for the older item refuses. The vault keeps the working keyring,
    // so the status checked below must come from that lookup.
    locked->forceStatus(TestSupport::InMemoryKeychainBackend::Operation::copyData, KeychainStatus::interactionNotAllowed);
    auto refused = CloudSessionKeychainStore::refreshToken(untouched, *locked, projectID,
                                                           CloudSessionLegacyImportPolicy::productionCompatible);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(*refused.error().keychainError(), KeychainStoreError::operationFailed(KeychainStatus::interactionNotAllowed));
    EXPECT_EQ(*untouched.contains(service, projectID), false);
}

// A flag counts only when it holds a real boolean true. The string "true" and the number 1 would
// both convert to true, yet they leave the policy at productionCompatible, as do a false flag and
// a missing one.
TEST(CloudSessionLegacyImportPolicy, OnlyABooleanTrueMakesAnIsolatedChannel)
{
    using Policy = CloudSessionLegacyImportPolicy;
    const struct {
        AppInfoValues info;
        Policy policy;
    } cases[] = {
        {{}, Policy::productionCompatible},
        {{{"CorvaneDevelopmentMode", true}}, Policy::isolatedChannel},
        {{{"CorvaneUpdateLabMode", true}}, Policy::isolatedChannel},
        {{{"CorvaneDevelopmentMode", false}, {"CorvaneUpdateLabMode", false}}, Policy::productionCompatible},
        {{{"CorvaneDevelopmentMode", QString("true")}}, Policy::productionCompatible},
        {{{"CorvaneUpdateLabMode", 1}}, Policy::productionCompatible},
    };
    for (const auto& entry : cases) EXPECT_EQ(cloudSessionLegacyImportPolicy(entry.info), entry.policy);
}

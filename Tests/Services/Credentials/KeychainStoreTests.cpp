// Test labels: vault
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::InMemoryKeychainBackend;

namespace {

// Checks the host password store over its two sources: the encrypted vault, which holds current
// passwords, and the keychain, which may hold an older item under the same service name and also
// holds the vault's root key. A read asks the vault first and then copies an older item into it; a
// deletion leaves a mark in the vault so that the older item stays hidden. Saves and deletions
// that change something tell the observers, while imports and failures do not.
constexpr const char* hostService = "tw.local.Kelvary.host-password";

class HostPasswords : public ::testing::Test {
protected:
    HostPasswords()
    {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = folder.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
        store = std::make_unique<KeychainStore>(*vault, keychain);
        store->addPasswordDidChangeObserver([this](const UUID& id) {
            posted.push_back(id);
            postingThreads.push_back(std::this_thread::get_id());
        });
    }

    // Folds the three outcomes of a read into one string, so that a failure, an absent password
    // and a stored one can be told apart in a single comparison. A stored empty password gives an
    // empty string, not the text for an absent one.
    static std::string text(const KeychainStore::Outcome<std::optional<SecretBytes>>& result)
    {
        if (!result) return "<error>";
        return result->has_value() ? stringOf((*result)->view()) : "<none>";
    }

    TestSupport::TemporaryDirectory folder;
    std::shared_ptr<InMemoryKeychainBackend> keychain = std::make_shared<InMemoryKeychainBackend>();
    std::unique_ptr<LocalSecretVaultStore> vault;
    std::unique_ptr<KeychainStore> store;
    std::vector<UUID> posted;
    std::vector<std::thread::id> postingThreads;
    const UUID host = *UUID::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
};

} // namespace

TEST_F(HostPasswords, SaveReadDeleteAndNotify)
{
    ASSERT_TRUE(store->save(SecretBytes::fromString("hunter2"), host));
    EXPECT_EQ(text(store->passwordData(host)), "hunter2");
    EXPECT_TRUE(store->containsPassword(host));
    EXPECT_EQ(posted, std::vector<UUID>{host});
    EXPECT_EQ(postingThreads.front(), std::this_thread::get_id());
    // The entry is filed under the upper-case identifier.
    EXPECT_TRUE(vault->contains(hostService, "3F2504E0-4F89-11D3-9A0C-0305E82C3301").value());

    EXPECT_EQ(store->deletePassword(host).value(), KeychainStore::DeletionResult::deleted);
    EXPECT_EQ(text(store->passwordData(host)), "<none>");
    EXPECT_FALSE(store->containsPassword(host));
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(HostPasswords, DeletingTwiceNotifiesOnce)
{
    // Nothing was saved for this host, yet the first deletion reports deleted because it writes
    // the mark that hides an older item. The second finds the mark in place, changes nothing and
    // posts nothing.
    EXPECT_EQ(store->deletePassword(host).value(), KeychainStore::DeletionResult::deleted);
    EXPECT_EQ(store->deletePassword(host).value(), KeychainStore::DeletionResult::notFound);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(HostPasswords, EmptyPasswordIsAnEntry)
{
    ASSERT_TRUE(store->save(SecretBytes::fromString(""), host));
    auto read = store->passwordData(host);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE((*read)->empty());
}

TEST_F(HostPasswords, BinaryPasswordData)
{
    // A zero byte at each end would be lost if the data passed through C strings, and 0xff would
    // fail a UTF-8 conversion.
    const Bytes data = {0x00, 0xff, 0x10, 0x00};
    ASSERT_TRUE(store->save(SecretBytes(data), host));
    auto read = store->passwordData(host);
    EXPECT_TRUE((*read)->equals(data));
}

TEST_F(HostPasswords, LegacyItemIsImportedOnceWithoutNotification)
{
    keychain->setItem(hostService, host.uuidString(), byteView("legacy"));
    EXPECT_TRUE(store->containsPassword(host));
    EXPECT_FALSE(vault->contains(hostService, host.uuidString()).value()) << "containsPassword never imports";

    EXPECT_EQ(text(store->passwordData(host)), "legacy");
    EXPECT_TRUE(vault->contains(hostService, host.uuidString()).value());
    // Taken after the import, so it already includes the reads of the root key and of the older
    // item; the next read must add nothing to it.
    const auto readsAfterImport = keychain->callCount(InMemoryKeychainBackend::Operation::copyData);
    EXPECT_EQ(text(store->passwordData(host)), "legacy");
    EXPECT_EQ(keychain->callCount(InMemoryKeychainBackend::Operation::copyData), readsAfterImport)
        << "the second read answers from the vault";
    EXPECT_TRUE(keychain->item(hostService, host.uuidString())) << "the older item is left in place";
    EXPECT_TRUE(posted.empty());
}

TEST_F(HostPasswords, DeletedPasswordStaysDeletedDespiteTheLegacyItem)
{
    keychain->setItem(hostService, host.uuidString(), byteView("legacy"));
    // The vault holds no entry here, so what the deletion stores is the mark alone. Without it the
    // next read would find the item still in the keychain and import it again.
    EXPECT_EQ(store->deletePassword(host).value(), KeychainStore::DeletionResult::deleted);
    EXPECT_EQ(text(store->passwordData(host)), "<none>");
    EXPECT_FALSE(store->containsPassword(host));
    EXPECT_TRUE(keychain->item(hostService, host.uuidString()));

    ASSERT_TRUE(store->save(SecretBytes::fromString("fresh"), host));
    EXPECT_EQ(text(store->passwordData(host)), "fresh");
}

TEST_F(HostPasswords, LockedVaultStillReportsTheLegacyItem)
{
    ASSERT_TRUE(store->save(SecretBytes::fromString("pw"), host));
    // Taking the root key away while the vault file remains makes the vault unreadable to a store
    // that has not cached the key.
    keychain->remove("tw.local.Kelvary.local-secret-vault-root", "vault-v1");
    keychain->setItem(hostService, host.uuidString(), byteView("legacy"));
    // A new process: the cached root key is gone with the old one.
    LocalSecretVaultStore::Configuration configuration;
    configuration.keychain = keychain;
    configuration.folder = folder.file("Secret Vault");
    LocalSecretVaultStore lockedVault(std::move(configuration));
    KeychainStore lockedStore(lockedVault, keychain);

    auto read = lockedStore.passwordData(host);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(LocalSecretVaultError::missingRootKey));
    // containsPassword falls back to the older item when the vault cannot answer, whereas
    // passwordData passes the vault's error on instead of returning the older bytes.
    EXPECT_TRUE(lockedStore.containsPassword(host));
    EXPECT_FALSE(lockedStore.save(SecretBytes::fromString("x"), host));
    EXPECT_FALSE(lockedStore.deletePassword(host));
    EXPECT_EQ(posted.size(), 1u) << "failures post nothing";
}

TEST_F(HostPasswords, LegacyQueryFailuresPassThrough)
{
    vault->warmUp();
    keychain->setItem(hostService, host.uuidString(), byteView("legacy"));
    keychain->forceStatus(InMemoryKeychainBackend::Operation::copyData, KeychainStatus::interactionNotAllowed);
    // The root key is cached, so only the older item's read meets the failure.
    auto read = store->passwordData(host);
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error().keychainError());
    EXPECT_EQ(read.error().keychainError()->status, KeychainStatus::interactionNotAllowed);
    keychain->forceStatus(InMemoryKeychainBackend::Operation::copyData, std::nullopt);
    EXPECT_TRUE(vault->shouldImportLegacy(hostService, host.uuidString()).value()) << "the vault is unchanged";

    keychain->setAnswersWithoutData(true);
    read = store->passwordData(host);
    ASSERT_FALSE(read);
    EXPECT_EQ(*read.error().keychainError(), KeychainStoreError::invalidData());
}

TEST_F(HostPasswords, ContainsTurnsFailuresIntoFalse)
{
    vault->warmUp();
    // The vault has no entry for the host, so the answer rests on this keychain query;
    // containsPassword returns a plain bool and has no way to pass the failure on.
    keychain->forceStatus(InMemoryKeychainBackend::Operation::exists, KeychainStatus::notAvailable);
    EXPECT_FALSE(store->containsPassword(host));
}

TEST_F(HostPasswords, RemovedObserversHearNothing)
{
    int calls = 0;
    const auto token = store->addPasswordDidChangeObserver([&](const UUID&) { ++calls; });
    ASSERT_TRUE(store->save(SecretBytes::fromString("a"), host));
    // The token names one observer: the fixture's own stays registered and hears both saves, hence
    // 1 call here against 2 posts.
    store->removePasswordDidChangeObserver(token);
    ASSERT_TRUE(store->save(SecretBytes::fromString("b"), host));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(HostPasswords, HostStoreViewReportsDescriptions)
{
    KeychainHostPasswords passwords(*store);
    ASSERT_TRUE(passwords.savePassword(SecretBytes::fromString("pw"), host));
    EXPECT_EQ(text(store->passwordData(host)), "pw");
    EXPECT_TRUE(passwords.deletePassword(host).value());
    EXPECT_FALSE(passwords.deletePassword(host).value());

    keychain->forceStatus(InMemoryKeychainBackend::Operation::add, KeychainStatus::notAvailable);
    LocalSecretVaultStore::Configuration configuration;
    configuration.keychain = keychain;
    configuration.folder = folder.file("Other Vault");
    LocalSecretVaultStore otherVault(std::move(configuration));
    // The new folder has no vault file, and with the root key gone as well the save has to create
    // a key, which runs into the refused add.
    keychain->remove("tw.local.Kelvary.local-secret-vault-root", "vault-v1");
    KeychainStore otherStore(otherVault, keychain);
    KeychainHostPasswords failing(otherStore);
    auto saved = failing.savePassword(SecretBytes::fromString("pw"), host);
    ASSERT_FALSE(saved);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The number is the status forced on add, and more text may follow it.
    EXPECT_EQ(saved.error().rfind("系統金鑰圈操作失敗（-25291", 0), 0u) << saved.error();
}

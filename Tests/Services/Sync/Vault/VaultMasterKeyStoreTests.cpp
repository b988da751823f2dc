// Test labels: sync vault
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::InMemoryKeychainBackend;
using Operation = InMemoryKeychainBackend::Operation;

namespace {

constexpr const char* service = "tw.local.Kelvary.sync-master-key";
// All lower case, so that "FIREBASE-UID-7" can stand for a different account in the filing test.
const std::string owner = "firebase-uid-7";

// The vault keeps its root key in a keyring of its own, so that the legacy keyring's count of queries is
// the master key store's alone.
class MasterKeys : public ::testing::Test {
protected:
    // The vault gets rootKeychain and the store gets legacy. The store works on *vault by
    // reference, so the vault has to be made first.
    MasterKeys()
    {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = rootKeychain;
        configuration.folder = folder.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
        store = std::make_unique<VaultMasterKeyStore>(*vault, legacy);
    }

    // Reads the vault directly, past the store, so a check here cannot itself set off an import. A
    // failed read and a missing entry both give nullopt.
    std::optional<Bytes> entry(const std::string& account)
    {
        auto stored = vault->data(service, account);
        if (!stored || !stored->has_value()) return std::nullopt;
        return Bytes((*stored)->view().begin(), (*stored)->view().end());
    }

    // Planting goes through setItem, which is not counted as an add; the import test relies on
    // that when it expects zero adds.
    void plantLegacy(const std::string& account, const Bytes& bytes) { legacy->setItem(service, account, bytes); }

    // Members are destroyed in reverse order, so the store goes before the vault it refers to, and
    // the folder goes last.
    TestSupport::TemporaryDirectory folder;
    std::shared_ptr<InMemoryKeychainBackend> rootKeychain = std::make_shared<InMemoryKeychainBackend>();
    std::shared_ptr<InMemoryKeychainBackend> legacy = std::make_shared<InMemoryKeychainBackend>();
    std::unique_ptr<LocalSecretVaultStore> vault;
    std::unique_ptr<VaultMasterKeyStore> store;
};

VaultMasterKey key(std::uint8_t fill, std::uint32_t version = 1)
{
    return VaultMasterKey::make(Bytes(32, fill), version).value();
}

} // namespace

TEST_F(MasterKeys, SavedKeysAreFiledPerAccountAndVersion)
{
    // The account is the owner as given, a colon and the version in decimal. The trailing space
    // and the case survive, and the largest 32-bit version is printed unsigned.
    EXPECT_EQ(VaultMasterKeyStore::account("Uid ", 1), "Uid :1");
    EXPECT_EQ(VaultMasterKeyStore::account("u", 4294967295u), "u:4294967295");

    ASSERT_TRUE(store->save(key(0x21), owner));
    EXPECT_EQ(entry(owner + ":1"), Bytes(32, 0x21));
    auto loaded = store->load(owner, 1);
    ASSERT_TRUE(loaded) << loaded.error().description();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, key(0x21));

    // Another version is another entry; another spelling of the owner another account.
    EXPECT_FALSE(store->load(owner, 2).value().has_value());
    EXPECT_FALSE(store->load("FIREBASE-UID-7", 1).value().has_value());

    auto ownerless = store->save(key(0x22), "");
    ASSERT_FALSE(ownerless);
    EXPECT_TRUE(ownerless.error().is(VaultCryptoError::Kind::invalidOwner));
    // ":1" is the account an empty owner would lead to, so this shows that the refused save wrote
    // nothing.
    EXPECT_FALSE(entry(":1"));
}

TEST_F(MasterKeys, AStoredEntryIsNeverCheckedAgainstTheLegacyKeyring)
{
    // The legacy item holds other bytes (0x99) than the saved entry (0x21), so the key that comes
    // back shows which source was used.
    plantLegacy(owner + ":1", Bytes(32, 0x99));
    ASSERT_TRUE(store->save(key(0x21), owner));
    EXPECT_EQ(**store->load(owner, 1), key(0x21));

    // A 16-byte entry is no valid master key. The load has to fail instead of falling back to the
    // intact legacy item, and the query count of 0 covers both loads.
    ASSERT_TRUE(vault->save(SecretBytes(Bytes(16, 1)), service, owner + ":1"));
    auto damaged = store->load(owner, 1);
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().is(VaultCryptoError::Kind::invalidMasterKey));
    EXPECT_EQ(legacy->callCount(Operation::copyData), 0u);
}

TEST_F(MasterKeys, ALegacyKeyIsImportedOnceAndLeftInTheKeyring)
{
    plantLegacy(owner + ":1", Bytes(32, 0x42));
    auto first = store->load(owner, 1);
    ASSERT_TRUE(first) << first.error().description();
    EXPECT_EQ(**first, key(0x42));
    EXPECT_EQ(entry(owner + ":1"), Bytes(32, 0x42));

    EXPECT_EQ(**store->load(owner, 1), key(0x42));
    // One query over two loads: the second was answered by the vault entry that the first one
    // wrote.
    EXPECT_EQ(legacy->callCount(Operation::copyData), 1u);
    EXPECT_EQ(legacy->item(service, owner + ":1"), Bytes(32, 0x42));
    EXPECT_EQ(legacy->callCount(Operation::remove), 0u);
    EXPECT_EQ(legacy->callCount(Operation::add), 0u);
}

TEST_F(MasterKeys, ADamagedLegacyItemIsRefusedOnceAndNeverCopied)
{
    // One byte short of the required 32.
    plantLegacy(owner + ":1", Bytes(31, 0x42));
    auto first = store->load(owner, 1);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is(VaultCryptoError::Kind::invalidMasterKey));
    EXPECT_FALSE(entry(owner + ":1"));

    // Later loads find none, so that a restore can store the real key.
    EXPECT_FALSE(store->load(owner, 1).value().has_value());
    EXPECT_EQ(legacy->callCount(Operation::copyData), 1u);
    // The remembered refusal blocks only the import; saving under the same account still works and
    // later loads return the new key.
    ASSERT_TRUE(store->save(key(0x07), owner));
    EXPECT_EQ(**store->load(owner, 1), key(0x07));
}

TEST_F(MasterKeys, DeletedEntriesAndMissingItemsGiveNone)
{
    EXPECT_FALSE(store->load(owner, 1).value().has_value());
    EXPECT_FALSE(entry(owner + ":1"));
    // Finding nothing does not settle the matter: the import stays open, so an item that turns up
    // in the keyring later can still be taken over.
    EXPECT_TRUE(vault->shouldImportLegacy(service, owner + ":1").value());

    plantLegacy(owner + ":1", Bytes(32, 0x42));
    ASSERT_TRUE(store->save(key(0x21), owner));
    // Removing the entry closes the import for this account although a valid legacy item is there,
    // so a deleted key does not come back.
    ASSERT_TRUE(vault->remove(service, owner + ":1"));
    // The first load above has already queried the keyring, so the count is compared with its
    // value at this point and not with zero.
    const std::size_t queries = legacy->callCount(Operation::copyData);
    EXPECT_FALSE(store->load(owner, 1).value().has_value());
    EXPECT_EQ(legacy->callCount(Operation::copyData), queries);
}

TEST_F(MasterKeys, LegacyKeyringFailuresFailTheLoad)
{
    // A locked keyring must show up as an error. Reported as "no key", it would be mistaken for an
    // account that has none.
    legacy->forceStatus(Operation::copyData, KeychainStatus::interactionNotAllowed);
    auto locked = store->load(owner, 1);
    ASSERT_FALSE(locked);
    ASSERT_TRUE(locked.error().secretStoreError() && locked.error().secretStoreError()->keychainError());
    EXPECT_EQ(*locked.error().secretStoreError()->keychainError(),
              KeychainStoreError::operationFailed(KeychainStatus::interactionNotAllowed));
    // Lifts the forced status. The next load reaches the keyring again, so the earlier failure was
    // not remembered as a refusal.
    legacy->forceStatus(Operation::copyData, std::nullopt);

    plantLegacy(owner + ":1", Bytes(32, 0x42));
    // The item is found but comes without bytes, which is reported as invalidData and leaves
    // nothing in the vault.
    legacy->setAnswersWithoutData(true);
    auto unreadable = store->load(owner, 1);
    ASSERT_FALSE(unreadable);
    ASSERT_TRUE(unreadable.error().secretStoreError() && unreadable.error().secretStoreError()->keychainError());
    EXPECT_EQ(*unreadable.error().secretStoreError()->keychainError(), KeychainStoreError::invalidData());
    EXPECT_FALSE(entry(owner + ":1"));
}

TEST_F(MasterKeys, TheGuiThreadReadsThroughTheKeychainWorker)
{
    // Static because QCoreApplication keeps references to argc and argv, which must stay valid as
    // long as the application object lives.
    static int argc = 1;
    static char name[] = "vault-master-key-tests";
    static char* argv[] = {name, nullptr};
    // A process may have only one application object, so an existing one is used. The new one is
    // not deleted, which lets later tests share it.
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);

    plantLegacy(owner + ":1", Bytes(32, 0x42));
    QObject context;
    std::optional<VaultMasterKeyStore::LoadOutcome> outcome;
    QThread* deliveredOn = nullptr;
    // The callback writes to locals of this test by reference, so the test has to stay in the loop
    // below until it has run.
    store->load(owner, 1, &context, [&](VaultMasterKeyStore::LoadOutcome result) {
        outcome = std::move(result);
        deliveredOn = QThread::currentThread();
    });
    QElapsedTimer timer;
    // The result arrives through this thread's event loop, so a blocking wait would never see it.
    // Events are handled in slices of up to 20 ms, and after 10 seconds the test gives up and
    // fails.
    timer.start();
    while (!outcome && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome) << outcome->error().description();
    // Three layers are unwrapped: whether the callback ran, whether the load succeeded, and
    // whether there was a key.
    EXPECT_EQ(***outcome, key(0x42));
    // The callback has to come back on the application's thread, whichever thread did the reading.
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

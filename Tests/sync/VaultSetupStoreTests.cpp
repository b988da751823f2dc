// The vault setup store over a temporary root and an in-memory keyring: the local derivation, creation with
// the real Argon2id, the recovery-key sheet's two ways out, restores, and when the automatic passes may run.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/VaultSetupService.h"
#include "Kelvary/Services/Sync/VaultSetupStore.h"
#include "Support/CloudTesting.h"
#include "Support/InMemoryKeychainBackend.h"
#include "Support/TemporaryDirectory.h"

#include <chrono>
#include <functional>
#include <memory>

using namespace Kelvary;
using namespace std::chrono_literals;
namespace States = VaultSetupStates;

namespace {

const std::string passphrase = "correct horse battery";

// Pumps the event loop until the condition holds or the limit passes. The long default leaves room
// for Argon2id, which is slow by design.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Builds a setup store over a temporary folder and an in-memory keyring. Envelope documents live
// under "Sync" and the secret vault in its own folder, so calling refresh again on the same store
// shows what was really saved and not only what the store remembers.
class VaultSetupStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = root.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
        // Built from the vault up: the key store refers to the vault, and the setup store holds a
        // pointer to the key store. The members are declared in the same order, so they are
        // destroyed from the top down.
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);
        store = std::make_unique<VaultSetupStore>(VaultSetupStore::Dependencies{envelopes(), keys.get(), nullptr, {}});
        // Connected after construction, so the count starts at 0 and tests can compare it with
        // exact numbers.
        QObject::connect(store.get(), &VaultSetupStore::stateChanged, [this] { ++stateSignals; });
    }

    // Each call gives a new store object over the same folder; what the tests share through it is
    // on disk.
    VaultEnvelopeStore envelopes() const { return VaultEnvelopeStore{root.file("Sync")}; }

    // Refreshes and waits for the derivation's keyring read to come back.
    void refreshTo(const std::optional<std::string>& uid)
    {
        // Taken before the refresh, because the state may be the same before and after, such as
        // Ready both times. Waiting for the state alone would then succeed before the refresh had
        // done anything.
        const int before = stateSignals;
        store->refresh(uid ? std::optional(FirebaseAccount{*uid, {}, {}}) : std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return stateSignals > before && !std::holds_alternative<States::Working>(store->state()); }));
        // One more pass handles events still queued when the wait ended, so they do not reach the
        // test's next step.
        QCoreApplication::processEvents();
    }

    template <typename S>
    bool stateIs() const { return std::holds_alternative<S>(store->state()); }

    TestSupport::TemporaryDirectory root;
    std::shared_ptr<TestSupport::InMemoryKeychainBackend> keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    std::unique_ptr<LocalSecretVaultStore> vault;
    std::unique_ptr<VaultMasterKeyStore> keys;
    std::unique_ptr<VaultSetupStore> store;
    int stateSignals = 0;
};

} // namespace

TEST_F(VaultSetupStoreTest, ACreatedVaultGoesThroughTheRecoveryKeyToReady)
{
    EXPECT_TRUE(stateIs<States::SignedOut>());
    EXPECT_EQ(store->cloudEnvelopeState().kind, VaultCloudEnvelopeKind::notChecked);
    ASSERT_NO_FATAL_FAILURE(refreshTo("alice"));
    EXPECT_TRUE(stateIs<States::NotCreated>());

    // Counts 10 ms timer ticks on this thread's event loop. If the key were derived on this
    // thread, the loop would stand still and the count would hardly move.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10ms);
    // The working state is set before create() returns, so the two calls below certainly meet a
    // running operation.
    store->create(SecretBytes::fromString(passphrase));
    ASSERT_TRUE(stateIs<States::Working>());
    EXPECT_EQ(std::get<States::Working>(store->state()).message, VaultSetupStore::creatingMessage);
    // A second operation while one runs is ignored.
    store->create(SecretBytes::fromString(passphrase));
    store->restore({VaultSetupStore::RestoreCredential::Kind::passphrase, SecretBytes::fromString(passphrase)});
    ASSERT_TRUE(waitUntil([&] { return !stateIs<States::Working>(); }));
    ticker.stop();
    // The GUI thread went on while the key was derived.
    EXPECT_GT(ticks, 3);
    ASSERT_TRUE(stateIs<States::AwaitingRecoveryKey>());
    const auto& shown = std::get<States::AwaitingRecoveryKey>(store->state());
    // rfind with position 0 finds the text only at the start, so 0 means that the key begins with
    // this prefix.
    EXPECT_EQ(stringOf(shown.recoveryKey.view()).rfind("CORVANE-R1-", 0), 0u);
    // A copy, because shown refers into the store's current state and is no longer valid once
    // discarding the key replaces that state.
    const LocalVaultSummary summary = shown.summary;
    EXPECT_FALSE(summary.recoveryConfirmed);
    EXPECT_FALSE(store->isOperationRunning());

    // The automatic preparation leaves the shown key alone.
    store->prepareForAutomaticSync(FirebaseAccount{"alice", {}, {}});
    EXPECT_TRUE(stateIs<States::AwaitingRecoveryKey>());

    store->discardDisplayedRecoveryKey();
    // Discarding removes the key from the state but keeps the vault, still unconfirmed and with
    // the same summary. A second call finds no key to discard and changes nothing.
    EXPECT_EQ(store->state(), VaultSetupState(States::RecoveryConfirmationRequired{summary}));
    store->discardDisplayedRecoveryKey();
    EXPECT_TRUE(stateIs<States::RecoveryConfirmationRequired>());
    EXPECT_FALSE(store->isReadyForSync());
    // Derives the state again from what was saved: the missing confirmation is remembered, and the
    // key is not shown a second time.
    ASSERT_NO_FATAL_FAILURE(refreshTo("alice"));
    EXPECT_TRUE(stateIs<States::RecoveryConfirmationRequired>());

    store->confirmRecoveryKeySaved();
    ASSERT_TRUE(stateIs<States::Ready>());
    EXPECT_TRUE(std::get<States::Ready>(store->state()).summary.recoveryConfirmed);
    EXPECT_TRUE(store->isReadyForSync());
    // Ready after another derivation shows that the confirmation was saved and not just set in
    // memory.
    ASSERT_NO_FATAL_FAILURE(refreshTo("alice"));
    EXPECT_TRUE(stateIs<States::Ready>());

    // Another computer: the document without the key, then restored with the passphrase.
    const auto document = envelopes().load("alice").value().value();
    TestSupport::TemporaryDirectory otherRoot;
    const VaultEnvelopeStore otherEnvelopes{otherRoot.file("Sync")};
    ASSERT_TRUE(otherEnvelopes.save(document).ok());
    LocalSecretVaultStore::Configuration configuration;
    // The keyrings start empty and only the envelope document was copied, so the derivation finds
    // a vault without its master key.
    configuration.keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    configuration.folder = otherRoot.file("Secret Vault");
    LocalSecretVaultStore otherVault(std::move(configuration));
    VaultMasterKeyStore otherKeys(otherVault, std::make_shared<TestSupport::InMemoryKeychainBackend>());
    VaultSetupStore other(VaultSetupStore::Dependencies{otherEnvelopes, &otherKeys, nullptr, {}});
    other.refresh(FirebaseAccount{"alice", {}, {}});
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<States::MissingLocalMasterKey>(other.state()); }));

    // A wrong passphrase ends in Failed without blocking the store: the restore after it starts
    // from that state and succeeds.
    other.restore({VaultSetupStore::RestoreCredential::Kind::passphrase, SecretBytes::fromString("wrong passphrase!")});
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<States::Failed>(other.state()); }));
    EXPECT_EQ(std::get<States::Failed>(other.state()).message.rfind(VaultSetupStore::restoreFailurePrefix, 0), 0u);
    other.restore({VaultSetupStore::RestoreCredential::Kind::passphrase, SecretBytes::fromString(passphrase)});
    // The document was copied after the recovery key had been confirmed, and the restore goes
    // straight to Ready without asking for that again.
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<States::Ready>(other.state()); }));
}

TEST_F(VaultSetupStoreTest, WithoutAVaultOrAnOwnerActionsFailOrDoNothing)
{
    // With nobody signed in there is no owner for a vault, so both calls are ignored without even
    // a signal.
    store->create(SecretBytes::fromString(passphrase));
    store->confirmRecoveryKeySaved();
    EXPECT_TRUE(stateIs<States::SignedOut>());
    EXPECT_EQ(stateSignals, 0);

    ASSERT_NO_FATAL_FAILURE(refreshTo("bob"));
    store->restore({VaultSetupStore::RestoreCredential::Kind::recoveryKey, SecretBytes::fromString("CORVANE-R1-x")});
    // Checked without pumping events: with no envelope for bob the restore fails inside the call,
    // before any key derivation, and no operation is left running.
    EXPECT_EQ(store->state(), VaultSetupState(States::Failed{"找不到這個帳號的本機加密保管庫。"}));
    EXPECT_FALSE(store->isOperationRunning());
    store->confirmRecoveryKeySaved();
    EXPECT_EQ(store->state(), VaultSetupState(States::Failed{"找不到這個帳號的本機加密保管庫。"}));

    // After a failure the preparation derives again; signed out it derives only with an account.
    const int before = stateSignals;
    store->prepareForAutomaticSync(FirebaseAccount{"bob", {}, {}});
    EXPECT_TRUE(waitUntil([&] { return stateIs<States::NotCreated>(); }));
    store->prepareForAutomaticSync(FirebaseAccount{"bob", {}, {}});
    // The first preparation went from Failed to NotCreated with one signal. The second found the
    // state already derived for bob and added none, so the total is before + 1.
    EXPECT_EQ(stateSignals, before + 1);
    store->prepareForAutomaticSync(std::nullopt);
    EXPECT_TRUE(stateIs<States::SignedOut>());
    const int signedOut = stateSignals;
    store->prepareForAutomaticSync(std::nullopt);
    // Already signed out and still without an account, so there is nothing to derive and no
    // signal.
    EXPECT_EQ(stateSignals, signedOut);
}

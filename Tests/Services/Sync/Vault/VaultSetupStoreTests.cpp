// Test labels: sync
// The vault setup store over a temporary root and an in-memory keyring: the local derivation, creation with
// the real Argon2id, the recovery-key sheet's two ways out, restores, and when the automatic passes may run.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupService.h"
#include "Kelvary/Services/Sync/Vault/VaultKeyEnvelopeCrypto.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TaskWaiting.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "Services/Sync/Vault/VaultSetupStoreFixture.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
namespace States = VaultSetupStates;

namespace {

// Creation succeeds with this passphrase, unlike with "short" further down, so the tests that use
// it run the real key derivation to its end and need the long waits of waitForVault.
const std::string passphrase = "correct horse battery";

using TestSupport::waitForVault;

// One computer per test, with its whole state in the members: files under `root`, secrets in
// `keychain`. No HTTP client is given to the store, so everything here is derived from local data.
// The signal counter lets refreshTo tell a newly published state from an equal one that was there
// before.
class VaultSetupStoreTest : public ::testing::Test {
protected:
    // The order follows the dependencies: the key store is built on the vault, and the setup store
    // takes a raw pointer to the key store. The connection comes last, so `stateSignals` counts
    // from a store that has published nothing to the test yet.
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keychain;
        configuration.folder = root.file("Secret Vault");
        vault = std::make_unique<LocalSecretVaultStore>(std::move(configuration));
        keys = std::make_unique<VaultMasterKeyStore>(*vault, keychain);
        store = std::make_unique<VaultSetupStore>(VaultSetupStore::Dependencies{envelopes(), keys.get(), nullptr, {}});
        // The lambda captures `this` without a context object. That holds because the sender is a
        // member of the fixture, and the connection ends with it.
        QObject::connect(store.get(), &VaultSetupStore::stateChanged, [this] { ++stateSignals; });
    }

    // Each call makes a new envelope store over the same folder, so what a test loads comes from
    // the files the setup store wrote and not from an object shared with it.
    VaultEnvelopeStore envelopes() const { return VaultEnvelopeStore{root.file("Sync")}; }

    // Refreshes and waits for the derivation's keyring read to come back.
    void refreshTo(const std::optional<std::string>& uid)
    {
        // The count is taken before the call because a refresh without an account can signal
        // before it returns. Read afterwards, the wait below would look for a second signal that
        // does not come.
        const int before = stateSignals;
        store->refresh(uid ? std::optional(FirebaseAccount{*uid, {}, {}}) : std::nullopt);
        // A signal is awaited rather than a changed state, since a refresh for the same account
        // may publish an equal state again. Leaving out Working keeps an operation's progress from
        // passing for the result. A failed assertion leaves just this helper, hence
        // ASSERT_NO_FATAL_FAILURE around the calls.
        ASSERT_TRUE(waitForVault([&] { return stateSignals > before && !std::holds_alternative<States::Working>(store->state()); }));
        QCoreApplication::processEvents();
    }

    // Compares the alternative alone. A test that cares about the summary or message inside
    // compares the whole state or takes it out with std::get.
    template <typename S>
    bool stateIs() const { return std::holds_alternative<S>(store->state()); }

    TestSupport::TemporaryDirectory root;
    std::shared_ptr<TestSupport::InMemoryKeychainBackend> keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    // Members are destroyed in reverse order, so the store goes before the key store it points to,
    // and the key store before the vault it was built on. Keep that order when adding members.
    std::unique_ptr<LocalSecretVaultStore> vault;
    std::unique_ptr<VaultMasterKeyStore> keys;
    std::unique_ptr<VaultSetupStore> store;
    int stateSignals = 0;
};

} // namespace

// Follows one vault through its life: created, key shown, key dismissed, confirmed, ready. Its
// document is then carried to two further computers, one opened with the passphrase and one with
// the recovery key.
TEST_F(VaultSetupStoreTest, ACreatedVaultGoesThroughTheRecoveryKeyToReady)
{
    EXPECT_TRUE(stateIs<States::SignedOut>());
    EXPECT_EQ(store->cloudEnvelopeState().kind, VaultCloudEnvelopeKind::notChecked);
    ASSERT_NO_FATAL_FAILURE(refreshTo("alice"));
    EXPECT_TRUE(stateIs<States::NotCreated>());

    // The timer fires on this thread's event loop, so its ticks show whether the loop kept
    // turning. Qt does not make up missed timeouts: a derivation that blocked the thread would
    // leave about one tick, while more than 3 means the loop ran repeatedly during the work.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10ms);
    store->create(SecretBytes::fromString(passphrase));
    // The working state is set before create() returns. The two calls that follow therefore meet a
    // running operation without any wait in between.
    ASSERT_TRUE(stateIs<States::Working>());
    EXPECT_EQ(std::get<States::Working>(store->state()).message, VaultSetupStore::creatingMessage);
    // A second operation while one runs is ignored.
    store->create(SecretBytes::fromString(passphrase));
    // Had this call been accepted, the wait below would end in a restore's outcome instead of the
    // new recovery key.
    store->restore({VaultSetupStore::RestoreCredential::Kind::passphrase, SecretBytes::fromString(passphrase)});
    ASSERT_TRUE(waitForVault([&] { return !stateIs<States::Working>(); }));
    ticker.stop();
    // The GUI thread went on while the key was derived.
    EXPECT_GT(ticks, 3);
    ASSERT_TRUE(stateIs<States::AwaitingRecoveryKey>());
    const auto& shown = std::get<States::AwaitingRecoveryKey>(store->state());
    EXPECT_EQ(stringOf(shown.recoveryKey.view()).rfind("CORVANE-R1-", 0), 0u);
    // Key text and summary are copied out because `shown` refers into the store's current state,
    // which discardDisplayedRecoveryKey replaces. The text is needed again for the third computer,
    // long after the store has let go of it.
    const std::string recoveryKey = stringOf(shown.recoveryKey.view());
    const LocalVaultSummary summary = shown.summary;
    EXPECT_FALSE(summary.recoveryConfirmed);
    EXPECT_FALSE(store->isOperationRunning());

    // The automatic preparation leaves the shown key alone.
    store->prepareForAutomaticSync(FirebaseAccount{"alice", {}, {}});
    EXPECT_TRUE(stateIs<States::AwaitingRecoveryKey>());

    store->discardDisplayedRecoveryKey();
    EXPECT_EQ(store->state(), VaultSetupState(States::RecoveryConfirmationRequired{summary}));
    // With the key already dismissed, a second call finds none shown and leaves the state as it
    // is.
    store->discardDisplayedRecoveryKey();
    EXPECT_TRUE(stateIs<States::RecoveryConfirmationRequired>());
    // The master key is on this computer, but the passes stay off until the user has confirmed
    // saving the recovery key.
    EXPECT_FALSE(store->isReadyForSync());
    // Deriving again from the files gives the same answer: dismissing the key recorded no
    // confirmation.
    ASSERT_NO_FATAL_FAILURE(refreshTo("alice"));
    EXPECT_TRUE(stateIs<States::RecoveryConfirmationRequired>());

    // Confirming takes effect within the call, so no wait follows. The refresh after it shows that
    // the confirmation was also written to the document and not just to the state in memory.
    store->confirmRecoveryKeySaved();
    ASSERT_TRUE(stateIs<States::Ready>());
    EXPECT_TRUE(std::get<States::Ready>(store->state()).summary.recoveryConfirmed);
    EXPECT_TRUE(store->isReadyForSync());
    ASSERT_NO_FATAL_FAILURE(refreshTo("alice"));
    EXPECT_TRUE(stateIs<States::Ready>());

    // Another computer: the document without the key, then restored with the passphrase.
    const auto document = envelopes().load("alice").value().value();
    // Nothing but the document crosses over: this computer has its own folder and empty keyrings.
    // The absent master key is what makes the first refresh end in MissingLocalMasterKey.
    TestSupport::TemporaryDirectory otherRoot;
    const VaultEnvelopeStore otherEnvelopes{otherRoot.file("Sync")};
    ASSERT_TRUE(otherEnvelopes.save(document).ok());
    LocalSecretVaultStore::Configuration configuration;
    configuration.keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    configuration.folder = otherRoot.file("Secret Vault");
    LocalSecretVaultStore otherVault(std::move(configuration));
    VaultMasterKeyStore otherKeys(otherVault, std::make_shared<TestSupport::InMemoryKeychainBackend>());
    VaultSetupStore other(VaultSetupStore::Dependencies{otherEnvelopes, &otherKeys, nullptr, {}});
    other.refresh(FirebaseAccount{"alice", {}, {}});
    ASSERT_TRUE(waitForVault([&] { return std::holds_alternative<States::MissingLocalMasterKey>(other.state()); }));

    // A secret that does not open the envelope says which one it was, not that data may be damaged.
    using Credential = VaultSetupStore::RestoreCredential;
    // Both secrets are acceptable in form, so each failure comes from trying the envelope. A
    // recovery key of the wrong form would be answered with invalidRecoveryKey instead, as the
    // recovery test below shows.
    const struct {
        Credential::Kind kind;
        std::string text;
        VaultSetupError error;
    } wrong[] = {
        {Credential::Kind::passphrase, "wrong passphrase!", VaultSetupError::wrongPassphrase},
        {Credential::Kind::recoveryKey, "CORVANE-R1-" + std::string(43, 'A'), VaultSetupError::wrongRecoveryKey},
    };
    for (const auto& each : wrong) {
        other.restore({each.kind, SecretBytes::fromString(each.text)});
        // In the second round the state is still Failed from the first when restore() is called.
        // The wait cannot end on that old failure, because restore() puts Working in its place
        // before it returns.
        ASSERT_TRUE(waitForVault([&] { return std::holds_alternative<States::Failed>(other.state()); }));
        EXPECT_EQ(std::get<States::Failed>(other.state()).message,
                  std::string("無法還原加密保管庫：") + localizedDescription(each.error));
        // Lets the worker finish and hand back whatever is left, so that a late result that
        // replaced the failure would be seen.
        TestSupport::settleKeychainWorker();
        EXPECT_TRUE(std::holds_alternative<States::Failed>(other.state()));
    }

    ticks = 0;
    ticker.start(10ms);
    // The earlier failures do not block another attempt: a restore may start straight from Failed.
    other.restore({VaultSetupStore::RestoreCredential::Kind::passphrase, SecretBytes::fromString(passphrase)});
    EXPECT_EQ(other.state(), VaultSetupState(States::Working{VaultSetupStore::restoringMessage}));
    ASSERT_TRUE(waitForVault([&] { return std::holds_alternative<States::Ready>(other.state()); }));
    ticker.stop();
    EXPECT_GT(ticks, 3);
    // The summary is that of the document it was restored from.
    EXPECT_EQ(other.state(), VaultSetupState(States::Ready{VaultSetupStore::summary(document)}));

    // The recovery key shown at creation opens the same vault on a third computer.
    TestSupport::TemporaryDirectory thirdRoot;
    const VaultEnvelopeStore thirdEnvelopes{thirdRoot.file("Sync")};
    ASSERT_TRUE(thirdEnvelopes.save(document).ok());
    LocalSecretVaultStore::Configuration thirdConfiguration;
    thirdConfiguration.keychain = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    thirdConfiguration.folder = thirdRoot.file("Secret Vault");
    LocalSecretVaultStore thirdVault(std::move(thirdConfiguration));
    VaultMasterKeyStore thirdKeys(thirdVault, std::make_shared<TestSupport::InMemoryKeychainBackend>());
    VaultSetupStore third(VaultSetupStore::Dependencies{thirdEnvelopes, &thirdKeys, nullptr, {}});
    third.refresh(FirebaseAccount{"alice", {}, {}});
    ASSERT_TRUE(waitForVault([&] { return std::holds_alternative<States::MissingLocalMasterKey>(third.state()); }));
    third.restore({Credential::Kind::recoveryKey, SecretBytes::fromString(recoveryKey)});
    ASSERT_TRUE(waitForVault([&] { return std::holds_alternative<States::Ready>(third.state()); }));
    // Ready alone would not prove that the right key was recovered. Comparing the two stored keys
    // does: the double dereference goes through the result and then the optional, both checked on
    // the line before the comparison.
    auto restoredKey = thirdKeys.load("alice", 1);
    auto originalKey = keys->load("alice", 1);
    ASSERT_TRUE(restoredKey.ok() && restoredKey->has_value() && originalKey.ok() && originalKey->has_value());
    EXPECT_TRUE(**restoredKey == **originalKey);
}

TEST_F(VaultSetupStoreTest, WithoutAVaultOrAnOwnerActionsFailOrDoNothing)
{
    // No account has been given to the store yet. Both actions are then ignored without a signal,
    // whereas with an account but no vault they would start work or report a failure.
    store->create(SecretBytes::fromString(passphrase));
    store->confirmRecoveryKeySaved();
    EXPECT_TRUE(stateIs<States::SignedOut>());
    EXPECT_EQ(stateSignals, 0);

    ASSERT_NO_FATAL_FAILURE(refreshTo("bob"));
    // The text is no proper recovery key, yet the answer is the missing vault: the document is
    // looked up before the typed secret is examined. The failure is set within the call, and no
    // operation is left running.
    store->restore({VaultSetupStore::RestoreCredential::Kind::recoveryKey, SecretBytes::fromString("CORVANE-R1-x")});
    EXPECT_EQ(store->state(), VaultSetupState(States::Failed{"找不到這個帳號的本機加密保管庫。"}));
    EXPECT_FALSE(store->isOperationRunning());
    store->confirmRecoveryKeySaved();
    EXPECT_EQ(store->state(), VaultSetupState(States::Failed{"找不到這個帳號的本機加密保管庫。"}));

    // After a failure the preparation derives again; signed out it derives only with an account.
    const int before = stateSignals;
    store->prepareForAutomaticSync(FirebaseAccount{"bob", {}, {}});
    EXPECT_TRUE(waitForVault([&] { return stateIs<States::NotCreated>(); }));
    store->prepareForAutomaticSync(FirebaseAccount{"bob", {}, {}});
    // One signal for two preparations: the first derives because the state was a failure, the
    // second finds the same owner in NotCreated and adds nothing.
    EXPECT_EQ(stateSignals, before + 1);
    // Losing the account is published within the call, since there is no keyring read to wait for.
    // Repeating it while signed out gives no further signal.
    store->prepareForAutomaticSync(std::nullopt);
    EXPECT_TRUE(stateIs<States::SignedOut>());
    const int signedOut = stateSignals;
    store->prepareForAutomaticSync(std::nullopt);
    EXPECT_EQ(stateSignals, signedOut);
}

namespace {

using TestSupport::StateKind;
using TestSupport::VaultComputer;
using Credential = VaultSetupStore::RestoreCredential;

// The plain sample has no confirmation time. Any value here turns it into a confirmed document, as
// the summary asks merely whether the time is present.
LocalVaultEnvelopeDocument confirmedSample(const std::string& owner)
{
    LocalVaultEnvelopeDocument document = TestSupport::sampleVaultDocument(owner);
    document.recoveryConfirmedAt = Date::fromMillisecondsSince1970(1714567000000);
    return document;
}

// Builds the expected summary by hand instead of through VaultSetupStore::summary, so the store is
// not checked against its own function. The key version is fixed at 1 and fits documents of that
// version alone.
LocalVaultSummary summaryOf(const LocalVaultEnvelopeDocument& document)
{
    return LocalVaultSummary{document.createdAt, 1, document.recoveryConfirmedAt.has_value()};
}

} // namespace

// Each row starts a new computer, lays down its files, acts, and names the state the store must show then.
TEST(VaultSetupStoreTransitions, FollowTheLocalFilesAndTheUsersActions)
{
    const std::string tooShort = "short";
    // What the setup service itself answers for a passphrase that is too short.
    const auto shortPassphraseFailure = [&] {
        // Asking the service in a folder of its own keeps its wording out of the table. Should the
        // creation ever succeed, "(created)" matches no failure and the rows that use it fail.
        TestSupport::TemporaryDirectory scratch;
        auto created = VaultSetupService::create("dana", SecretBytes::fromString(tooShort),
                                                 VaultEnvelopeStore{scratch.file("Sync")});
        return created.ok() ? std::string("(created)") : created.error().description();
    };
    // `expected` is called after `act` and gets the same computer, since one row can name its
    // failure only by loading the file that `act` wrote. An ASSERT inside `act` leaves that lambda
    // but not the row.
    struct Row {
        std::string name;
        std::function<void(VaultComputer&)> act;
        std::function<VaultSetupState(VaultComputer&)> expected;
    };
    // The returned lambda keeps the bare pointer, not a copy of the text, so it must be given
    // string literals, which outlive the table.
    const auto refreshTo = [](const char* uid) { return [uid](VaultComputer& c) { c.refreshTo(uid); }; };
    const std::vector<Row> rows = {
        {"a new store", [](VaultComputer&) {}, [](VaultComputer&) { return States::SignedOut{}; }},
        {"refreshed without an account", [](VaultComputer& c) { c.refreshTo(std::nullopt); },
         [](VaultComputer&) { return States::SignedOut{}; }},
        {"no document", refreshTo("dana"), [](VaultComputer&) { return States::NotCreated{}; }},
        {"document confirmed, key here",
         [](VaultComputer& c) {
             // Files and key are laid down before the refresh because the state is derived then,
             // and changes made later do not show by themselves.
             c.saveDocument(confirmedSample("dana"));
             c.saveMasterKey("dana");
             c.refreshTo("dana");
         },
         [](VaultComputer&) { return States::Ready{summaryOf(confirmedSample("dana"))}; }},
        {"document unconfirmed, key here",
         [](VaultComputer& c) {
             c.saveDocument(TestSupport::sampleVaultDocument("dana"));
             c.saveMasterKey("dana");
             c.refreshTo("dana");
         },
         [](VaultComputer&) { return States::RecoveryConfirmationRequired{summaryOf(TestSupport::sampleVaultDocument("dana"))}; }},
        {"document, no key",
         [](VaultComputer& c) {
             // A missing key outranks the confirmation: this document is confirmed and the one in
             // the recovery test is not, and both give MissingLocalMasterKey.
             c.saveDocument(confirmedSample("dana"));
             c.refreshTo("dana");
         },
         [](VaultComputer&) { return States::MissingLocalMasterKey{summaryOf(confirmedSample("dana"))}; }},
        {"another account's document in the file",
         [](VaultComputer& c) {
             // Written as raw text because saving the document normally would put it in erin's
             // file. The owner named inside the document decides, not the file it was found in.
             c.writeDocumentFile("dana", encodeJSON(confirmedSample("erin")).dump());
             c.refreshTo("dana");
         },
         [](VaultComputer&) { return States::Failed{"本機加密保管庫不屬於目前登入的帳號。"}; }},
        {"a key entry that is no key",
         [](VaultComputer& c) {
             c.saveDocument(confirmedSample("dana"));
             // Goes around the key store and puts 16 bytes exactly where it looks for version 1 of
             // dana's key. An entry that cannot be a master key is reported as a failure and not
             // treated as a missing key, which would invite a restore.
             ASSERT_TRUE(c.vault->save(SecretBytes(16), VaultMasterKeyStore::service,
                                       VaultMasterKeyStore::account("dana", 1)).ok());
             c.refreshTo("dana");
         },
         [](VaultComputer&) { return States::Failed{VaultError(VaultCryptoError::Kind::invalidMasterKey).description()}; }},
        {"discarding the key shown, with no key shown",
         [](VaultComputer& c) {
             c.saveDocument(confirmedSample("dana"));
             c.refreshTo("dana");
             c.store->discardDisplayedRecoveryKey();
         },
         [](VaultComputer&) { return States::MissingLocalMasterKey{summaryOf(confirmedSample("dana"))}; }},
        {"confirming the recovery key without a document",
         [&](VaultComputer& c) {
             c.refreshTo("dana");
             c.store->confirmRecoveryKeySaved();
         },
         [](VaultComputer&) { return States::Failed{"找不到這個帳號的本機加密保管庫。"}; }},
        {"confirming the recovery key checks no master key",
         [](VaultComputer& c) {
             // No master key is saved, so the state before the call is MissingLocalMasterKey.
             // Confirming works from the document alone and publishes Ready; a later derivation
             // would look for the key again.
             c.saveDocument(TestSupport::sampleVaultDocument("dana"));
             c.refreshTo("dana");
             c.store->confirmRecoveryKeySaved();
         },
         [](VaultComputer&) {
             LocalVaultSummary summary = summaryOf(TestSupport::sampleVaultDocument("dana"));
             summary.recoveryConfirmed = true;
             return States::Ready{summary};
         }},
        {"restoring without a document",
         [](VaultComputer& c) {
             c.refreshTo("dana");
             c.store->restore({Credential::Kind::passphrase, SecretBytes::fromString("correct horse battery")});
             EXPECT_FALSE(c.store->isOperationRunning());
         },
         [](VaultComputer&) { return States::Failed{"找不到這個帳號的本機加密保管庫。"}; }},
        {"restoring from an unreadable document",
         [](VaultComputer& c) {
             // The refresh still finds no file; the broken text arrives afterwards. The restore
             // therefore has to read the document itself and cannot rely on what the refresh saw.
             c.refreshTo("dana");
             c.writeDocumentFile("dana", "{\"schemaVersion\":");
             c.store->restore({Credential::Kind::passphrase, SecretBytes::fromString("correct horse battery")});
             EXPECT_FALSE(c.store->isOperationRunning());
         },
         [](VaultComputer& c) {
             // The load error is shown as it is, without the restore prefix that failures to open
             // the envelope carry. "(read)" makes the row fail if the broken text is ever
             // accepted.
             auto loaded = c.envelopes().load("dana");
             return States::Failed{loaded.ok() ? "(read)" : loaded.error().description()};
         }},
        {"a creation that fails",
         [&](VaultComputer& c) {
             c.refreshTo("dana");
             c.store->create(SecretBytes::fromString(tooShort));
             EXPECT_EQ(c.store->state(), VaultSetupState(States::Working{VaultSetupStore::creatingMessage}));
             TestSupport::settleKeychainWorker();
         },
         [&](VaultComputer&) { return States::Failed{shortPassphraseFailure()}; }},
        {"creating without an owner", [&](VaultComputer& c) { c.store->create(SecretBytes::fromString(tooShort)); },
         [](VaultComputer&) { return States::SignedOut{}; }},
        // The preparation before each automatic pass refreshes only when the owner changed, after a failure,
        // or signed out with an account: after each first refresh below the files change, so a second
        // derivation would show.
        {"preparing for the same owner keeps the state",
         [](VaultComputer& c) {
             c.saveDocument(confirmedSample("dana"));
             c.saveMasterKey("dana");
             c.refreshTo("dana");
             // With the key removed, a second derivation would give MissingLocalMasterKey. Ready
             // at the end means that none took place, and settling the worker gives a mistaken one
             // time to show.
             ASSERT_TRUE(c.keys->vault().remove(VaultMasterKeyStore::service, VaultMasterKeyStore::account("dana", 1)).ok());
             c.store->prepareForAutomaticSync(VaultComputer::account("dana"));
             TestSupport::settleKeychainWorker();
         },
         [](VaultComputer&) { return States::Ready{summaryOf(confirmedSample("dana"))}; }},
        {"preparing for another owner derives",
         [](VaultComputer& c) {
             c.saveDocument(confirmedSample("dana"));
             c.saveMasterKey("dana");
             c.refreshTo("dana");
             c.store->prepareForAutomaticSync(VaultComputer::account("erin"));
             TestSupport::settleKeychainWorker();
         },
         [](VaultComputer&) { return States::NotCreated{}; }},
        {"preparing without an account after one signs out",
         [](VaultComputer& c) {
             c.refreshTo("dana");
             c.store->prepareForAutomaticSync(std::nullopt);
         },
         [](VaultComputer&) { return States::SignedOut{}; }},
        {"preparing after a failure derives",
         [](VaultComputer& c) {
             c.refreshTo("dana");
             // A quick way into a failure: there is no document to confirm. The document saved
             // next makes the new derivation visible, as it changes the answer to
             // MissingLocalMasterKey.
             c.store->confirmRecoveryKeySaved();
             ASSERT_TRUE(std::holds_alternative<States::Failed>(c.store->state()));
             c.saveDocument(confirmedSample("dana"));
             c.store->prepareForAutomaticSync(VaultComputer::account("dana"));
             TestSupport::settleKeychainWorker();
         },
         [](VaultComputer&) { return States::MissingLocalMasterKey{summaryOf(confirmedSample("dana"))}; }},
        {"preparing signed out with an account derives",
         [](VaultComputer& c) {
             c.store->prepareForAutomaticSync(VaultComputer::account("dana"));
             TestSupport::settleKeychainWorker();
         },
         [](VaultComputer&) { return States::NotCreated{}; }},
        {"preparing for the same owner while a creation runs leaves it running",
         [&](VaultComputer& c) {
             c.refreshTo("dana");
             // Holds the worker so that the creation is certain to be still running when the
             // preparation arrives. Without the gate it could fail first, and the preparation
             // would then derive.
             TestSupport::KeychainWorkerGate gate;
             c.store->create(SecretBytes::fromString(tooShort));
             const int before = c.stateSignals;
             c.store->prepareForAutomaticSync(VaultComputer::account("dana"));
             EXPECT_EQ(c.stateSignals, before);
             EXPECT_TRUE(c.store->isOperationRunning());
             // The gate has to open before the worker is settled: settling posts to the same
             // worker and would otherwise wait behind the gate until its time limit.
             gate.open();
             TestSupport::settleKeychainWorker();
             EXPECT_EQ(c.states.back(), StateKind::failed);
         },
         [&](VaultComputer&) { return States::Failed{shortPassphraseFailure()}; }},
        {"a creation's failure after a switch of account is dropped",
         [&](VaultComputer& c) {
             c.refreshTo("dana");
             c.saveDocument(confirmedSample("erin"));
             TestSupport::KeychainWorkerGate gate;
             c.store->create(SecretBytes::fromString(tooShort));
             // The switch ends the operation as far as the store is concerned, although its work
             // is still queued behind the gate. The creation's failure comes back to a store that
             // has moved on to erin.
             c.store->refresh(VaultComputer::account("erin"));
             EXPECT_FALSE(c.store->isOperationRunning());
             gate.open();
             TestSupport::settleKeychainWorker();
             // The last state published is erin's, from her keyring read.
             EXPECT_EQ(c.states.back(), StateKind::missingLocalMasterKey);
         },
         [](VaultComputer&) { return States::MissingLocalMasterKey{summaryOf(confirmedSample("erin"))}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VaultComputer computer;
        row.act(computer);
        // Catches results that arrive after the action, so each row is judged by the state that
        // lasts and not by one in passing.
        TestSupport::settleKeychainWorker();
        EXPECT_EQ(computer.store->state(), row.expected(computer));
        EXPECT_EQ(computer.stateSignals, static_cast<int>(computer.states.size()));
    }
}

// The derivation waits for its keyring read on the worker; what happens on the GUI thread meanwhile wins.
TEST(VaultSetupStoreKeyringReads, ThatReturnLateChangeNothing)
{
    // Dana's vault is unconfirmed and erin's confirmed, both with keys, so the two derivations end
    // in different states and a result taken from the wrong read is recognisable.
    VaultComputer computer;
    computer.saveDocument(TestSupport::sampleVaultDocument("dana"));
    computer.saveMasterKey("dana");
    computer.saveDocument(confirmedSample("erin"));
    computer.saveMasterKey("erin");
    ASSERT_NO_FATAL_FAILURE(computer.refreshTo("dana"));
    ASSERT_EQ(TestSupport::kindOf(computer.store->state()), StateKind::recoveryConfirmationRequired);

    // A confirmation while a read still holds the unconfirmed summary.
    {
        // The gate is made before the refresh, so the keyring read queues behind it. Its own block
        // also opens it when an assertion returns early, before the computer's destructor settles
        // the worker.
        TestSupport::KeychainWorkerGate gate;
        computer.store->refresh(VaultComputer::account("dana"));
        computer.store->confirmRecoveryKeySaved();
        ASSERT_EQ(TestSupport::kindOf(computer.store->state()), StateKind::ready);
        gate.open();
        // The read now comes back with the unconfirmed summary. Were it taken, it would put
        // RecoveryConfirmationRequired over the Ready that the user's confirmation has just set.
        TestSupport::settleKeychainWorker();
    }
    EXPECT_EQ(TestSupport::kindOf(computer.store->state()), StateKind::ready);
    EXPECT_TRUE(computer.store->isReadyForSync());

    // Switched to erin: until her read is back, dana's ready state lets no pass run for erin.
    {
        TestSupport::KeychainWorkerGate gate;
        const int before = computer.stateSignals;
        computer.store->refresh(VaultComputer::account("erin"));
        // The old account's state stays published until the new one is known. Code that starts a
        // pass must therefore ask isReadyForSync(), since state() alone still says Ready.
        EXPECT_EQ(computer.stateSignals, before);
        EXPECT_FALSE(computer.store->isReadyForSync());
        gate.open();
        TestSupport::settleKeychainWorker();
    }
    EXPECT_EQ(computer.store->state(), VaultSetupState(States::Ready{summaryOf(confirmedSample("erin"))}));
    EXPECT_TRUE(computer.store->isReadyForSync());

    // A restore begun while a read is out: the read does not show between the two restore states.
    computer.saveDocument(confirmedSample("fay"));
    ASSERT_NO_FATAL_FAILURE(computer.refreshTo("fay"));
    {
        TestSupport::KeychainWorkerGate gate;
        computer.store->refresh(VaultComputer::account("fay"));
        // Cleared after the refresh and before the restore, so the list holds what is published
        // from the restore on. The read was queued first and would otherwise add
        // missingLocalMasterKey between working and failed.
        computer.states.clear();
        computer.store->restore({Credential::Kind::recoveryKey, SecretBytes::fromString("not a recovery key")});
        gate.open();
        TestSupport::settleKeychainWorker();
    }
    EXPECT_EQ(computer.states, (std::vector<StateKind>{StateKind::working, StateKind::failed}));

    // The recovery key of a new vault still shown when the account switched: dismissing it does not keep
    // the new account's state from arriving.
    ASSERT_NO_FATAL_FAILURE(computer.refreshTo("hal"));
    computer.store->create(SecretBytes::fromString(passphrase));
    ASSERT_TRUE(waitForVault([&] { return !computer.store->isOperationRunning(); }));
    ASSERT_EQ(TestSupport::kindOf(computer.store->state()), StateKind::awaitingRecoveryKey);
    {
        TestSupport::KeychainWorkerGate gate;
        computer.store->refresh(VaultComputer::account("erin"));
        // Unlike a confirmation, dismissing the old key must not count as something newer than the
        // pending read. If it did, erin's state would be dropped and the store would stay on hal's
        // vault.
        computer.store->discardDisplayedRecoveryKey();
        gate.open();
        TestSupport::settleKeychainWorker();
    }
    EXPECT_EQ(computer.store->state(), VaultSetupState(States::Ready{summaryOf(confirmedSample("erin"))}));
}

// Until the keyring read of a refresh is back, the state is not known: a wait for it ends only then (or when
// cancelled), and a read overtaken by a newer refresh does not end it.
TEST(VaultSetupStoreKeyringReads, TheStateIsKnownOnceTheLatestReadIsBack)
{
    VaultComputer computer;
    computer.saveDocument(confirmedSample("gil"));
    computer.saveMasterKey("gil");
    // A store that was never refreshed is signed out, and that is a known state: no read is
    // pending.
    EXPECT_TRUE(computer.store->isStateKnown());

    bool known = false;
    // The coroutine uses the lambda's captures after it has suspended, so the lambda must outlive
    // the task. Declaring it before `waiting` ensures that.
    const auto wait = [&]() -> QCoro::Task<void> {
        co_await computer.store->untilStateKnown({});
        known = true;
    };
    std::optional<QCoro::Task<void>> waiting;
    {
        TestSupport::KeychainWorkerGate gate;
        computer.store->refresh(VaultComputer::account("gil"));
        // The second refresh overtakes the first, so two reads are queued and the later one is to
        // settle the state.
        computer.store->refresh(VaultComputer::account("gil"));
        EXPECT_FALSE(computer.store->isStateKnown());
        EXPECT_FALSE(computer.store->isReadyForSync());
        waiting.emplace(wait());
        CancellationToken cancelled;
        cancelled.cancel();
        // A cancelled wait returns even though the state is still unknown. It ends for its own
        // caller only: the wait begun above stays suspended, as the check on `known` shows.
        TestSupport::waitForTask(computer.store->untilStateKnown(cancelled));
        QCoreApplication::processEvents();
        EXPECT_FALSE(known);
        gate.open();
        TestSupport::settleKeychainWorker();
    }
    ASSERT_TRUE(waitForVault([&] { return known; }));
    EXPECT_TRUE(computer.store->isStateKnown());
    EXPECT_TRUE(computer.store->isReadyForSync()) << "the waiter wakes to the state of the read";
    // Known at once, the wait does not suspend.
    known = false;
    // The finished first task is replaced. A QCoro task runs at once up to its first suspension,
    // so `known` can be true on the next line, with no event processed, only if nothing suspended.
    waiting.emplace(wait());
    EXPECT_TRUE(known);
}

// Real Argon2id: the creation runs to its end after the switch, and its vault stays, but nothing is shown.
TEST(VaultSetupStoreCreation, AfterASwitchOfAccountIsNotPublished)
{
    VaultComputer computer;
    computer.saveDocument(confirmedSample("erin"));
    computer.saveMasterKey("erin");
    ASSERT_NO_FATAL_FAILURE(computer.refreshTo("dana"));
    computer.store->create(SecretBytes::fromString(passphrase));
    ASSERT_TRUE(computer.store->isOperationRunning());
    ASSERT_NO_FATAL_FAILURE(computer.refreshTo("erin"));
    EXPECT_FALSE(computer.store->isOperationRunning());
    // The document on disk is the sign that the dropped creation still did its work. The
    // computer's state cannot tell, as it shows erin's account by now.
    ASSERT_TRUE(waitForVault([&] { return computer.hasDocument("dana"); }));
    TestSupport::settleKeychainWorker();
    // Counted once the worker has been settled, since the file may appear before the creation's
    // result is handed back. Settling again then shows that nothing more is published.
    const int published = computer.stateSignals;
    TestSupport::settleKeychainWorker();
    EXPECT_EQ(computer.stateSignals, published);
    EXPECT_EQ(computer.store->state(), VaultSetupState(States::Ready{summaryOf(confirmedSample("erin"))}));

    // Back on dana's account the vault is there, its recovery key never confirmed.
    ASSERT_NO_FATAL_FAILURE(computer.refreshTo("dana"));
    // This state also proves that dana's master key was stored; with the document alone it would
    // be MissingLocalMasterKey.
    EXPECT_EQ(TestSupport::kindOf(computer.store->state()), StateKind::recoveryConfirmationRequired);
}

namespace {

// A vault whose recovery key is known and whose text holds both URL-safe characters. The passphrase envelope
// is sealed under a random wrapping key rather than an Argon2id one: restoring with the recovery key never
// opens it.
struct RecoverableVault {
    LocalVaultEnvelopeDocument document;
    std::string recoveryText;
};

// Seals one new master key twice, for the recovery key and for the passphrase. `firstFill` chooses
// the recovery key: calls with different values give well-formed keys that do not open each
// other's vault.
RecoverableVault makeRecoverableVault(const std::string& owner, std::uint8_t firstFill)
{
    // These three bytes split into the 6-bit groups 62, 63, 62 and 63, which URL-safe base64
    // writes as "-_-_". That guarantees both special characters in the text whatever bytes follow.
    Bytes raw = {0xfb, 0xff, 0xbf};
    // Fills up to the key's length, counting from `firstFill`: 0x40 gives 0x40, 0x41, 0x42 and so
    // on. The sum is cut back to one byte, so a high start wraps around to 0 instead of
    // overflowing.
    for (std::uint8_t i = 0; raw.size() < VaultRecoveryKey::length; ++i) raw.push_back(static_cast<std::uint8_t>(firstFill + i));
    auto recoveryKey = VaultRecoveryKey::make(raw).value();
    auto masterKey = VaultMasterKey::generate(1).value();
    const Date createdAt = Date::fromMillisecondsSince1970(1714566896000);
    const auto recoveryParameters = VaultKeyEnvelopeCrypto::recoveryParameters(Bytes(16, 0x11));
    const auto recoveryWrapping = VaultKeyEnvelopeCrypto::deriveRecoveryKey(recoveryKey, recoveryParameters).value();
    auto recoveryEnvelope = VaultKeyEnvelopeCrypto::seal(masterKey, owner, VaultWrappingMethod::recoveryKey,
                                                         recoveryParameters, recoveryWrapping, UUID::random(),
                                                         std::nullopt, createdAt)
                                .value();
    // The wrapping key is a plain run of 32 bytes that belongs to no passphrase, which spares the
    // test a slow derivation. Documents made here suit restores with the recovery key alone.
    auto passphraseEnvelope = VaultKeyEnvelopeCrypto::seal(masterKey, owner, VaultWrappingMethod::passphrase,
                                                           VaultKeyEnvelopeCrypto::passphraseParameters(Bytes(16, 0x22)),
                                                           SecretBytes(Bytes(32, 0x33)), UUID::random(), std::nullopt,
                                                           createdAt)
                                  .value();
    LocalVaultEnvelopeDocument document{
        .schemaVersion = 1,
        .ownerUID = owner,
        .passphraseEnvelope = std::move(passphraseEnvelope),
        .recoveryEnvelope = std::move(recoveryEnvelope),
        .createdAt = createdAt,
        .recoveryConfirmedAt = std::nullopt,
    };
    return {std::move(document), stringOf(VaultSetupService::recoveryKeyText(recoveryKey).view())};
}

std::string replaced(std::string text, char from, char to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

} // namespace

TEST(VaultSetupStoreRecovery, TakesTheTextExactlyAsTyped)
{
    const RecoverableVault vault = makeRecoverableVault("gus", 0x40);
    const std::string text = vault.recoveryText;
    ASSERT_EQ(text.rfind("CORVANE-R1-", 0), 0u);
    // The search starts at 11, the length of "CORVANE-R1-", because the prefix has dashes of its
    // own. Without both characters in the body, the row that swaps alphabets would change nothing
    // and prove nothing.
    ASSERT_NE(text.find('-', 11), std::string::npos);
    ASSERT_NE(text.find('_'), std::string::npos);
    const std::string body = text.substr(11);
    const std::string otherKeysText = makeRecoverableVault("gus", 0x90).recoveryText;

    const std::string prefix = "無法還原加密保管庫：";
    // Two failures are kept apart: text that is not a recovery key at all, and a proper key that
    // does not open this envelope.
    const std::string invalid = prefix + VaultError(VaultCryptoError::Kind::invalidRecoveryKey).description();
    const std::string wrongKey = prefix + VaultError(VaultSetupError::wrongRecoveryKey).description();
    const std::optional<std::string> accepted;
    // Trailing padding and the standard base64 alphabet are accepted as other spellings of the
    // same bytes. Everything else counts as typed: the prefix is required and case-sensitive, and
    // no space or line break is trimmed at either end.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {text, accepted},
        {text + "=", accepted},
        {"CORVANE-R1-" + replaced(replaced(body, '-', '+'), '_', '/'), accepted},
        {"corvane-r1-" + body, invalid},
        {"Corvane-R1-" + body, invalid},
        {body, invalid},
        {" " + text, invalid},
        {text + " ", invalid},
        {text + "\n", invalid},
        {"\n" + text, invalid},
        {"CORVANE-R1-", invalid},
        {"", invalid},
        {otherKeysText, wrongKey},
    };
    for (const auto& [typed, failure] : rows) {
        SCOPED_TRACE("typed: [" + typed + "]");
        // A new computer for each row, as an accepted text leaves the master key behind and the
        // next row would no longer start from MissingLocalMasterKey.
        VaultComputer computer;
        computer.saveDocument(vault.document);
        ASSERT_NO_FATAL_FAILURE(computer.refreshTo("gus"));
        ASSERT_EQ(TestSupport::kindOf(computer.store->state()), StateKind::missingLocalMasterKey);
        computer.store->restore({Credential::Kind::recoveryKey, SecretBytes::fromString(typed)});
        ASSERT_TRUE(waitForVault([&] { return !computer.store->isOperationRunning(); }));
        TestSupport::settleKeychainWorker();
        if (failure) {
            EXPECT_EQ(computer.store->state(), VaultSetupState(States::Failed{*failure}));
            continue;
        }
        // A restore ends in Ready even though this document was never confirmed; the summary says
        // so.
        EXPECT_EQ(computer.store->state(), VaultSetupState(States::Ready{summaryOf(vault.document)}));
        // The key is on this computer now: a fresh derivation finds it.
        ASSERT_NO_FATAL_FAILURE(computer.refreshTo("gus"));
        // The new derivation does weigh the missing confirmation. What matters here is that it is
        // not MissingLocalMasterKey, which would mean that the restored key had not been stored.
        EXPECT_EQ(TestSupport::kindOf(computer.store->state()), StateKind::recoveryConfirmationRequired);
    }
}

// Test labels: peer
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Support/Desktop/PromptedKeyring.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

constexpr const char* rootService = "tw.local.Kelvary.local-secret-vault-root";

void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "keyring-prompt-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

template <typename Predicate>
bool runUntil(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Counts the turns of the GUI thread's event loop, as a window's repaints would.
class Heartbeat {
public:
    Heartbeat()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++beats_; });
        timer_.start();
    }
    int beats() const { return beats_; }

private:
    QTimer timer_;
    int beats_ = 0;
};

// The keyring with a stand-in unlock prompt that holds every prompt until the test answers it.
class KeyringUnlockPrompt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureApplication();
        if (::access("/usr/bin/python3", X_OK) != 0) {
            missing_ = "/usr/bin/python3 is missing";
            return;
        }
        keyring_ = new TestSupport::PromptedKeyring(QStringLiteral("keyring-prompt-tests"));
    }

    static void TearDownTestSuite()
    {
        delete keyring_;
        keyring_ = nullptr;
    }

    void SetUp() override
    {
        if (!missing_.empty()) FAIL() << missing_;
        if (keyring_->missingReason) FAIL() << *keyring_->missingReason;
        ASSERT_FALSE(keyring_->failure) << *keyring_->failure;
    }

    // A vault whose root key exists in the keyring, which is then locked; the vault object is new, so it
    // has no cached key and must read it from the keyring again.
    std::unique_ptr<LocalSecretVaultStore> vaultBehindALockedKeyring()
    {
        makeVault()->warmUp();
        EXPECT_EQ(keyring_->keychain->exists(rootService, "vault-v1"), KeychainStatus::success);
        EXPECT_TRUE(TestSupport::PromptedKeyring::lockCollection());
        return makeVault();
    }

    std::unique_ptr<LocalSecretVaultStore> makeVault()
    {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keyring_->keychain;
        configuration.folder = folder_.file("Secret Vault");
        return std::make_unique<LocalSecretVaultStore>(std::move(configuration));
    }

    static int control(const char* method, const QString& argument = {}) { return keyring_->control(method, argument); }

    static int promptsShown() { return control("PromptsShown"); }
    static int heldPrompts() { return control("HeldPrompts"); }

    TestSupport::TemporaryDirectory folder_;

    inline static TestSupport::PromptedKeyring* keyring_ = nullptr;
    inline static std::string missing_;
};

} // namespace

// The warm-up waits for the unlock on the keychain worker; the GUI thread keeps turning all the while, and
// the outcome comes back to it queued once the owner answers.
TEST_F(KeyringUnlockPrompt, TheGuiThreadTurnsWhileTheUnlockWaits)
{
    auto vault = vaultBehindALockedKeyring();
    const int shownBefore = promptsShown();
    QObject context;
    std::optional<LocalSecretVaultStore::Outcome<void>> outcome;
    QThread* deliveredOn = nullptr;
    Heartbeat heartbeat;

    vault->warmUp(&context, [&](LocalSecretVaultStore::Outcome<void> result) {
        outcome = std::move(result);
        deliveredOn = QThread::currentThread();
    });
    EXPECT_FALSE(outcome) << "the call returns before the keyring answers";

    ASSERT_TRUE(runUntil([&] { return promptsShown() > shownBefore; })) << "no unlock prompt came up";
    const int beatsAtPrompt = heartbeat.beats();
    ASSERT_TRUE(runUntil([&] { return heartbeat.beats() >= beatsAtPrompt + 20; }));
    EXPECT_EQ(heldPrompts(), 1);
    EXPECT_FALSE(outcome) << "the unlock is still waiting for its answer";

    keyring_->answerWithPassword();
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome) << outcome->error().description();
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(promptsShown(), shownBefore + 1) << "one prompt for the whole warm-up";

    // The key is cached now: the GUI thread reads the vault without the keyring.
    auto read = vault->data("svc", "acct");
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_FALSE(read->has_value());
}

// A prompt the owner dismisses fails the read once, without a second prompt, and the failure comes back
// queued like a result.
TEST_F(KeyringUnlockPrompt, ADismissedPromptFailsTheReadOnce)
{
    auto vault = vaultBehindALockedKeyring();
    KeychainStore store(*vault, keyring_->keychain);
    const int shownBefore = promptsShown();
    QObject context;
    std::optional<KeychainStore::Outcome<std::optional<SecretBytes>>> outcome;

    store.passwordData(UUID::random(), &context, [&](KeychainStore::Outcome<std::optional<SecretBytes>> result) {
        outcome = std::move(result);
    });
    ASSERT_TRUE(runUntil([&] { return heldPrompts() == 1; }));
    control("Dismiss");
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(*outcome);
    ASSERT_TRUE(outcome->error().keychainError()) << outcome->error().description();
    EXPECT_EQ(outcome->error().keychainError()->status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(promptsShown(), shownBefore + 1);
}

// On the GUI thread itself a locked keyring answers at once and no prompt comes up; reading and adding
// alike.
TEST_F(KeyringUnlockPrompt, TheGuiThreadIsNeverMadeToWait)
{
    auto vault = vaultBehindALockedKeyring();
    const int shownBefore = promptsShown();

    auto read = vault->data("svc", "acct");
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error().keychainError()) << read.error().description();
    EXPECT_EQ(read.error().keychainError()->status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keyring_->keychain->copyData(rootService, "vault-v1").status, KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keyring_->keychain->add("tw.local.Kelvary.test-gui", "a", SecretBytes::fromString("x")),
              KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keyring_->keychain->exists(rootService, "vault-v1"), KeychainStatus::success);
    EXPECT_EQ(promptsShown(), shownBefore);

    // The same read asked of the worker does bring up the prompt; answering it lets the read through.
    QObject context;
    std::optional<LocalSecretVaultStore::Outcome<void>> outcome;
    vault->warmUp(&context, [&](LocalSecretVaultStore::Outcome<void> result) { outcome = std::move(result); });
    ASSERT_TRUE(runUntil([&] { return heldPrompts() == 1; }));
    keyring_->answerWithPassword();
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
}

// A reply whose requester is gone is dropped, not delivered to a dead object.
TEST_F(KeyringUnlockPrompt, ARequesterThatLeftGetsNoReply)
{
    auto vault = vaultBehindALockedKeyring();
    bool delivered = false;
    auto context = std::make_unique<QObject>();
    vault->warmUp(context.get(), [&](LocalSecretVaultStore::Outcome<void>) { delivered = true; });
    ASSERT_TRUE(runUntil([&] { return heldPrompts() == 1; }));
    context.reset();
    keyring_->answerWithPassword();
    // The worker finishes the warm-up (its cached key is proof) and the reply finds no one.
    bool finished = false;
    QObject probe;
    runThenHandBack(keychainWorker(), &probe, [] { return 0; }, [&](int) { finished = true; });
    ASSERT_TRUE(runUntil([&] { return finished; }));
    EXPECT_FALSE(delivered);
}

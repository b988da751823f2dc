// Test labels: app sync peer
// The root view's start-up against a real Secret Service: gnome-keyring on a private session bus
// (dbus-run-session) and the unlock-prompt stand-in (Tests/Data/keyring_prompter_standin.py), which holds every
// prompt until the test answers or dismisses it. The warm-up creates the local vault's root key; with the
// collection locked it waits for the prompt off the GUI thread, and a dismissed prompt costs one log line while
// the session restore and the launch request still follow.

#include "Support/AppDataFolderEnvironment.h"
#include "Views/MainWindow/AppRootViewHarness.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Desktop/PromptedKeyring.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"

using namespace AppTest;

namespace {

const auto* const appRootViewKeyringDataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
const auto* const appRootViewKeyringViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

constexpr const char* rootService = "tw.local.Kelvary.local-secret-vault-root";
constexpr const char* warmUpFailure = "Corvane local secret vault warm-up failed: ";

// The warnings of the process, while a test listens.
class Warnings {
public:
    Warnings() { previous_ = qInstallMessageHandler(&Warnings::handle); current_ = this; }
    ~Warnings()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }

    int startingWith(const std::string& prefix) const
    {
        std::lock_guard guard(lock_);
        int found = 0;
        for (const std::string& line : lines_)
            if (line.rfind(prefix, 0) == 0) ++found;
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (current_) {
            std::lock_guard guard(current_->lock_);
            current_->lines_.push_back(message.toStdString());
        }
        if (previous_) previous_(type, context, message);
    }

    inline static Warnings* current_ = nullptr;
    inline static QtMessageHandler previous_ = nullptr;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class RootViewKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keyring_ = new TestSupport::PromptedKeyring(QStringLiteral("root-view-keyring")); }

    static void TearDownTestSuite()
    {
        delete keyring_;
        keyring_ = nullptr;
    }

    void SetUp() override
    {
        if (keyring_->missingReason) FAIL() << *keyring_->missingReason;
        ASSERT_FALSE(keyring_->failure) << *keyring_->failure;
        // Every test starts from an unlocked keyring without a root key.
        ASSERT_NO_FATAL_FAILURE(unlockCollection());
        keyring_->keychain->remove(rootService, "vault-v1");
        harness = std::make_unique<RootViewHarness>(keyring_->keychain);
        harness->build(harness->accountDependencies(RootViewHarness::unreachableConfiguration()));
    }

    void TearDown() override
    {
        if (!harness) return;
        // The workers finish whatever keyring work is still queued (a prompt left up is dismissed) before the
        // vault goes.
        EXPECT_TRUE(drained(keychainWorker()));
        EXPECT_TRUE(drained(harness->worker));
        harness.reset();
    }

    static void lockCollection() { ASSERT_TRUE(TestSupport::PromptedKeyring::lockCollection()); }

    // Unlocks the collection if a test left it locked: the unlock asked of the worker brings up the prompt,
    // which the stand-in answers with the collection's password.
    static void unlockCollection()
    {
        std::optional<std::int32_t> status;
        QObject context;
        std::shared_ptr<KeychainBackend> keychain = keyring_->keychain;
        runThenHandBack(keychainWorker(), &context, [keychain] { return keychain->unlock(rootService, "vault-v1"); },
                        [&](std::int32_t result) { status = result; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return status.has_value() || control("HeldPrompts") > 0; }, 30000));
        if (!status) {
            ASSERT_GE(keyring_->answerWithPassword(), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, 30000));
        }
    }

    static int control(const char* method) { return keyring_->control(method); }

    // Waits until everything queued on `worker` so far has run, dismissing any prompt it brings up.
    static bool drained(SerialWorker& worker)
    {
        bool done = false;
        QObject probe;
        runThenHandBack(worker, &probe, [] { return 0; }, [&](int) { done = true; });
        return QTest::qWaitFor([&] {
            if (!done && control("HeldPrompts") > 0) control("Dismiss");
            return done;
        }, 30000);
    }

    bool launchRequested() const { return harness->journal.launchRequested(); }

    // A root key in the keyring and a new vault object in front of it, which has not read it yet; then the
    // keyring's collection is locked.
    void lockAfterAWarmUp()
    {
        harness->vault->warmUp();
        ASSERT_EQ(keyring_->keychain->exists(rootService, "vault-v1"), KeychainStatus::success);
        harness.reset();
        ASSERT_NO_FATAL_FAILURE(lockCollection());
        harness = std::make_unique<RootViewHarness>(keyring_->keychain);
        harness->build(harness->accountDependencies(RootViewHarness::unreachableConfiguration()));
    }

    std::unique_ptr<RootViewHarness> harness;

    inline static TestSupport::PromptedKeyring* keyring_ = nullptr;
};

} // namespace

TEST_F(RootViewKeyring, TheStartUpCreatesTheVaultsRootKeyBeforeItAsksForLaunch)
{
    ASSERT_EQ(keyring_->keychain->exists(rootService, "vault-v1"), KeychainStatus::itemNotFound);
    Warnings warnings;
    harness->window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return launchRequested(); }, 30000));
    EXPECT_EQ(keyring_->keychain->exists(rootService, "vault-v1"), KeychainStatus::success);
    EXPECT_EQ(warnings.startingWith(warmUpFailure), 0);
}

TEST_F(RootViewKeyring, ALockedKeyringWhoseUnlockIsDismissedCostsOneLineAndTheStartUpGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(lockAfterAWarmUp());
    Warnings warnings;
    const int shownBefore = control("PromptsShown");
    harness->window->show();
    // The unlock prompt waits on the keychain worker; the start-up waits for it, the GUI thread does not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return control("HeldPrompts") == 1; }, 30000)) << "no unlock prompt came up";
    QTest::qWait(100);
    EXPECT_FALSE(launchRequested()) << "the launch waits for the warm-up";

    control("Dismiss");
    // The session restore runs next: reading the stored session needs the vault, whose key is still locked
    // away, so it asks for the unlock again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return control("HeldPrompts") == 1; }, 30000)) << "the restore did not run";
    EXPECT_EQ(control("PromptsShown"), shownBefore + 2);
    EXPECT_FALSE(launchRequested());
    control("Dismiss");
    ASSERT_TRUE(QTest::qWaitFor([&] { return launchRequested(); }, 30000));
    EXPECT_EQ(warnings.startingWith(warmUpFailure), 1);
    EXPECT_FALSE(harness->account->state().isSignedIn());
}

// Closing the window while the warm-up still waits ends the start-up: once the prompt is answered nothing
// more is restored or asked for.
TEST_F(RootViewKeyring, AWindowGoneWhileTheWarmUpWaitsEndsTheStartUp)
{
    ASSERT_NO_FATAL_FAILURE(lockAfterAWarmUp());
    harness->window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return control("HeldPrompts") == 1; }, 30000)) << "no unlock prompt came up";
    const std::size_t mark = harness->journal.mark();
    harness->window.reset();

    const int shown = control("PromptsShown");
    control("Dismiss");
    ASSERT_TRUE(drained(keychainWorker()));
    ASSERT_TRUE(drained(harness->worker));
    EXPECT_EQ(control("PromptsShown"), shown) << "no session restore asked for the keyring";
    EXPECT_TRUE(harness->journal.requests(mark).empty());
}

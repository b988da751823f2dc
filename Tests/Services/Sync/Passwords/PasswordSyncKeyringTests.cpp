// A saved-password pass whose vault's root key lives in a real gnome-keyring on a private bus, against the
// Firestore emulator: downloads are written to that vault once, each host is announced on the keyring's
// worker, and the read-back opens the same vault again.
// Test labels: sync peer cloud

#include <gtest/gtest.h>

#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Sync/PasswordSyncComputer.h"
#include "Support/Desktop/SecretServiceSession.h"
#include "peers/FirestoreEmulator.h"

#include <QThread>

#include <mutex>
#include <thread>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::PasswordSyncComputer;
using TestSupport::SecretServiceSession;

namespace {

// Takes two computers of one account through a password pass: the first uploads two passwords, the
// second downloads them into a vault built on the suite's keychain backend. The suite starts one
// session and shares it, while SetUp chooses the emulator and project before the test body runs.
// Both passes need the same owner and key, or the second computer could not open what the first
// one sealed.
const std::string owner = "uid-keyring";

class PasswordSyncOnKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The backend is made after the session, and just when one started. Otherwise keychain_
        // stays null, and the checks in SetUp come before the test body dereferences it.
        suite_ = new SecretServiceSession::ForSuite(SecretServiceSession::startForSuite());
        if (suite_->session) keychain_ = new std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend());
    }

    static void TearDownTestSuite()
    {
        // Reverse of the set-up order: the backend goes before the session it was made under, and
        // the environment is cleared last.
        delete keychain_;
        delete suite_;
        SecretServiceSession::clearEnvironment();
    }

    void SetUp() override
    {
        ASSERT_FALSE(suite_->missingReason) << *suite_->missingReason;
        ASSERT_FALSE(suite_->failure) << *suite_->failure;
        TestSupport::ensureCoreApplication();
        ASSERT_NO_FATAL_FAILURE(TestSupport::FirebaseEmulators::useProject(emulator, project));
    }

    // A fresh ID token of the account, signed in at the Auth emulator.
    std::string token() const { return TestSupport::FirebaseEmulators::shared().idToken(owner); }

    FirestoreMetadataBackend backend() const { return {project, &client, QUrl(QString::fromStdString(emulator->apiRoot()))}; }

    inline static SecretServiceSession::ForSuite* suite_ = nullptr;
    inline static std::shared_ptr<KeychainBackend>* keychain_ = nullptr;
    FirestoreEmulator* emulator = nullptr;
    std::string project;
    mutable HTTPClient client;
    VaultMasterKey key = VaultMasterKey::make(Bytes(32, 0x21), 1).value();
};

TEST_F(PasswordSyncOnKeyring, DownloadsLandInTheKeyringVaultAndAreAnnouncedPerHost)
{
    PasswordSyncComputer a;
    const HostProfile first = a.addHost("first");
    const HostProfile second = a.addHost("second");
    a.setPassword(first.id, "one");
    a.setPassword(second.id, "two");
    auto uploaded = a.pass(backend(), owner, token(), key);
    ASSERT_TRUE(uploaded) << uploaded.error().localizedDescription();

    PasswordSyncComputer b(*keychain_);
    b.hosts = a.hosts;
    std::mutex lock;
    std::vector<UUID> announced;
    bool onGuiThread = false;
    b.passwords->addPasswordDidChangeObserver([&](const UUID& hostID) {
        std::lock_guard guard(lock);
        announced.push_back(hostID);
        // The flag is sticky: one call on the application's thread sets it, and later calls cannot
        // reset it. The lock covers it together with the list, as the observer may run off the
        // test's thread.
        onGuiThread = onGuiThread || QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    auto downloaded = b.pass(backend(), owner, token(), key);
    ASSERT_TRUE(downloaded) << downloaded.error().localizedDescription();
    // The first number counts uploads, the second downloads.
    EXPECT_EQ(std::get<PasswordSyncCompleted>(*downloaded), (PasswordSyncCompleted{0, 2}));
    EXPECT_EQ(b.password(first.id), "one");
    EXPECT_EQ(b.password(second.id), "two");
    // The announcements may come in either order, so both lists are sorted. Comparing whole lists
    // also catches a host announced twice or left out.
    std::sort(announced.begin(), announced.end());
    std::vector<UUID> expected{first.id, second.id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(announced, expected);
    EXPECT_FALSE(onGuiThread);
}

} // namespace

/*
 * Runs the libsecret keychain backend against a private D-Bus session and keyring, and checks what
 * it stores with secret-tool as a second client. The suite set-up starts the session, points the
 * process environment at its bus and then creates the backend, in that order. Missing programs
 * skip the tests, while a session that does not start fails them. The tests share one keyring, and
 * several leave their items in it, so each test needs service and account names that no other test
 * uses.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "Kelvary/Platform/Crypto.h"
#include "Kelvary/Platform/KeychainBackend.h"
#include "Support/SecretServiceSession.h"

using namespace Kelvary;
using TestSupport::runCommand;
using TestSupport::SecretServiceSession;

namespace {

// secret-tool stores under this name as the xdg:schema attribute. It has to equal the schema the
// backend searches with, or the item written by the other client would not be found.
constexpr const char* schemaName = "tw.local.Kelvary.GenericPassword";

} // namespace

// One private keyring for the whole suite: libsecret keeps its connection to the first bus it reaches.
class SecretServiceKeychain : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (auto missing = SecretServiceSession::missingProgram()) {
            // The reason is kept for SetUp to report, and the suite set-up stops with no session
            // and no backend.
            skipReason_ = new std::string(*missing + " is not installed (packages dbus, gnome-keyring, libsecret-tools)");
            return;
        }
        session_ = new SecretServiceSession;
        std::string failure;
        if (!session_->start(failure)) {
            failure_ = new std::string(failure);
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->busAddress().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // Created after the bus address is in the environment, because that is where libsecret
        // looks for its bus. The raw pointer is owned by the suite and deleted in its tear-down.
        keychain_ = makeSecretServiceKeychainBackend().release();
    }

    static void TearDownTestSuite()
    {
        // The backend goes before the session whose bus it talks to. Both pointers may be null
        // after a skipped or failed set-up, and deleting null does nothing.
        delete keychain_;
        keychain_ = nullptr;
        delete session_;
        session_ = nullptr;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void SetUp() override
    {
        // When either text is set there is no backend, and keychain() would dereference null.
        // Skipping or failing here keeps the test body from running.
        if (skipReason_) GTEST_SKIP() << *skipReason_;
        ASSERT_EQ(failure_, nullptr) << *failure_;
    }

    KeychainBackend& keychain() { return *keychain_; }

    // secret-tool speaks to the same bus, as a second, independent client.
    static TestSupport::CommandResult secretTool(const std::vector<std::string>& arguments, const std::string& input = {})
    {
        // The input reaches the tool on standard input, which is where its store command reads the
        // secret from, so secrets stay off the command line.
        std::vector<std::string> argv = {"secret-tool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, input);
    }

    static inline SecretServiceSession* session_ = nullptr;
    static inline KeychainBackend* keychain_ = nullptr;
    static inline std::string* skipReason_ = nullptr;
    static inline std::string* failure_ = nullptr;
};

TEST_F(SecretServiceKeychain, MissingItemsAreNotFound)
{
    EXPECT_EQ(keychain().copyData("tw.local.Kelvary.test-missing", "nobody").status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain().exists("tw.local.Kelvary.test-missing", "nobody"), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain().remove("tw.local.Kelvary.test-missing", "nobody"), KeychainStatus::itemNotFound);
    // An empty service is reported as a bad argument, distinct from a well-formed name that has no
    // item.
    EXPECT_EQ(keychain().copyData("", "nobody").status, KeychainStatus::invalidParameter);
}

TEST_F(SecretServiceKeychain, StoresReadsAndKeepsTheFirstItem)
{
    const std::string service = "tw.local.Kelvary.local-secret-vault-root";
    Bytes rootKey = Crypto::randomBytes(32).value();
    // The forced zero at index 5 makes a backend that treats the secret as a C string fail: it
    // would return 5 bytes and not 32.
    rootKey[5] = 0; // binary data, NUL included
    ASSERT_EQ(keychain().add(service, "vault-v1", rootKey), KeychainStatus::success);

    auto read = keychain().copyData(service, "vault-v1");
    ASSERT_EQ(read.status, KeychainStatus::success);
    ASSERT_TRUE(read.data.has_value());
    EXPECT_TRUE(read.data->equals(rootKey));
    EXPECT_EQ(keychain().exists(service, "vault-v1"), KeychainStatus::success);

    // A second add must not replace the key the vault is sealed under.
    EXPECT_EQ(keychain().add(service, "vault-v1", Bytes(32, 0xee)), KeychainStatus::duplicateItem);
    EXPECT_TRUE(keychain().copyData(service, "vault-v1").data->equals(rootKey));

    auto lookup = secretTool({"lookup", "service", service, "account", "vault-v1"});
    EXPECT_EQ(lookup.status, 0);
    // The whole output is compared, so a cut at the zero byte or an added line end would show up.
    EXPECT_EQ(lookup.output, stringOf(rootKey));

    EXPECT_EQ(keychain().remove(service, "vault-v1"), KeychainStatus::success);
    EXPECT_EQ(keychain().copyData(service, "vault-v1").status, KeychainStatus::itemNotFound);
    // The second client must miss the item too, which shows that it left the keyring and not just
    // the backend's own view.
    EXPECT_NE(secretTool({"lookup", "service", service, "account", "vault-v1"}).status, 0);
}

TEST_F(SecretServiceKeychain, ServiceAndAccountBothIdentifyAnItem)
{
    // Joined without a separator, "test-a" with "bc" and "test-ab" with "c" both give "test-abc",
    // so a backend keyed on the joined text would report a duplicate. The third item differs from
    // the first in letter case alone.
    ASSERT_EQ(keychain().add("tw.local.Kelvary.test-a", "bc", bytesOf("first")), KeychainStatus::success);
    ASSERT_EQ(keychain().add("tw.local.Kelvary.test-ab", "c", bytesOf("second")), KeychainStatus::success);
    ASSERT_EQ(keychain().add("tw.local.Kelvary.test-a", "BC", bytesOf("third")), KeychainStatus::success);
    EXPECT_TRUE(keychain().copyData("tw.local.Kelvary.test-a", "bc").data->equals(bytesOf("first")));
    EXPECT_TRUE(keychain().copyData("tw.local.Kelvary.test-ab", "c").data->equals(bytesOf("second")));
    EXPECT_TRUE(keychain().copyData("tw.local.Kelvary.test-a", "BC").data->equals(bytesOf("third")));
    // Service and account both occur in the keyring, but not together in one item, so a match on
    // either one would be wrong.
    EXPECT_EQ(keychain().copyData("tw.local.Kelvary.test-ab", "bc").status, KeychainStatus::itemNotFound);
}

TEST_F(SecretServiceKeychain, ReadsItemsWrittenByAnotherClient)
{
    // An item another program filed under our schema and the same service and account.
    auto stored = secretTool({"store", "--label=older item", "xdg:schema", schemaName, "service",
                              "tw.local.Kelvary.host-password", "account", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"},
                             "legacy password");
    ASSERT_EQ(stored.status, 0);
    auto read = keychain().copyData("tw.local.Kelvary.host-password", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    ASSERT_EQ(read.status, KeychainStatus::success);
    EXPECT_TRUE(read.data->equals(bytesOf("legacy password")));

    // Items of other programs with other schemas are not ours, whatever their attributes.
    ASSERT_EQ(secretTool({"store", "--label=foreign", "service", "tw.local.Kelvary.foreign", "account", "x"}, "f").status, 0);
    EXPECT_EQ(keychain().copyData("tw.local.Kelvary.foreign", "x").status, KeychainStatus::itemNotFound);
}

TEST_F(SecretServiceKeychain, UsableFromSeveralThreads)
{
    std::vector<std::thread> threads;
    // Each thread writes its own int and the results are read after the joins, so the counters
    // need no lock.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        // The index is copied because the loop goes on changing it; the vector is captured by
        // reference and outlives the threads.
        threads.emplace_back([&, t] {
            std::string account = "thread-" + std::to_string(t);
            // Thread 0 stores 24 bytes of 0x01, thread 5 stores 24 of 0x06, so an answer delivered
            // to the wrong thread differs in content.
            Bytes secret(24, static_cast<std::uint8_t>(t + 1));
            if (keychain().add("tw.local.Kelvary.test-threads", account, secret) != KeychainStatus::success) {
                ++failures[t];
            }
            for (int i = 0; i < 5; ++i) {
                auto read = keychain().copyData("tw.local.Kelvary.test-threads", account);
                // The data is looked at after a successful status. Failures add up: one add and
                // five reads give at most 6 per thread.
                if (read.status != KeychainStatus::success || !read.data->equals(secret)) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Test labels: peer
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "Kelvary/Platform/Crypto/Crypto.h"
#include "Kelvary/Platform/Desktop/KeychainBackend.h"
#include "Support/Desktop/SecretServiceSession.h"

using namespace Kelvary;
using TestSupport::runCommand;
using TestSupport::SecretServiceSession;

namespace {

// Runs the Secret Service back end against a real keyring on a private bus. One session and one
// back end serve all the fixture's tests, so an item outlives its test unless removed, and the
// tests keep apart by using different service names. The secret-tool program acts as a second
// client that shows what is really stored. For the race between processes, the test starts this
// same binary several times; the children run only KeychainRaceChild.AddOnce and are steered
// through environment variables and pipes.
constexpr const char* schemaName = "tw.local.Kelvary.GenericPassword";

} // namespace

// One private keyring for the whole suite: libsecret keeps its connection to the first bus it reaches.
class SecretServiceKeychain : public ::testing::Test {
protected:
    // The session must be up before the back end is made, since the back end finds its bus through
    // the environment. Without a session keychain_ stays null. The raw pointers own their objects
    // until TearDownTestSuite deletes them.
    static void SetUpTestSuite()
    {
        suite_ = new SecretServiceSession::ForSuite(SecretServiceSession::startForSuite());
        if (suite_->session) keychain_ = makeSecretServiceKeychainBackend().release();
    }

    // The back end goes first, while the bus it talks to still runs. The pointers return to null
    // so that a repeated run in the same process starts afresh, and clearing the environment keeps
    // later tests from looking for the stopped bus.
    static void TearDownTestSuite()
    {
        delete keychain_;
        keychain_ = nullptr;
        delete suite_;
        suite_ = nullptr;
        SecretServiceSession::clearEnvironment();
    }

    // A fatal failure here makes GoogleTest skip the test body, so keychain() is not reached when
    // the session did not start. A missing program counts as a failure and not as a skipped test.
    void SetUp() override
    {
        if (suite_->missingReason) FAIL() << *suite_->missingReason;
        ASSERT_FALSE(suite_->failure) << *suite_->failure;
    }

    KeychainBackend& keychain() { return *keychain_; }

    // secret-tool speaks to the same bus, as a second, independent client.
    static TestSupport::CommandResult secretTool(const std::vector<std::string>& arguments, const std::string& input = {})
    {
        // The first element is the program name, as in any argv; the input matters for "store",
        // which reads the secret from standard input.
        std::vector<std::string> argv = {"secret-tool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runCommand(argv, input);
    }

    // Static because GoogleTest builds a new fixture object for each test, while the session has
    // to last for the whole suite.
    static inline SecretServiceSession::ForSuite* suite_ = nullptr;
    static inline KeychainBackend* keychain_ = nullptr;
};

TEST_F(SecretServiceKeychain, MissingItemsAreNotFound)
{
    EXPECT_EQ(keychain().copyData("tw.local.Kelvary.test-missing", "nobody").status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain().exists("tw.local.Kelvary.test-missing", "nobody"), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain().remove("tw.local.Kelvary.test-missing", "nobody"), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain().copyData("", "nobody").status, KeychainStatus::invalidParameter);
}

TEST_F(SecretServiceKeychain, StoresReadsAndKeepsTheFirstItem)
{
    const std::string service = "tw.local.Kelvary.local-secret-vault-root";
    Bytes rootKey = Crypto::randomBytes(32).value();
    // Random bytes hold a zero only by chance, so one is forced in: code that treated the key as a
    // C string would cut it to five bytes.
    rootKey[5] = 0; // binary data, NUL included
    ASSERT_EQ(keychain().add(service, "vault-v1", SecretBytes(rootKey)), KeychainStatus::success);

    auto read = keychain().copyData(service, "vault-v1");
    ASSERT_EQ(read.status, KeychainStatus::success);
    ASSERT_TRUE(read.data.has_value());
    EXPECT_TRUE(read.data->equals(rootKey));
    EXPECT_EQ(keychain().exists(service, "vault-v1"), KeychainStatus::success);

    // A second add must not replace the key the vault is sealed under.
    EXPECT_EQ(keychain().add(service, "vault-v1", SecretBytes(Bytes(32, 0xee))), KeychainStatus::duplicateItem);
    EXPECT_TRUE(keychain().copyData(service, "vault-v1").data->equals(rootKey));

    // Finding the item by these attribute names from outside shows that the service and account
    // are stored as such, and that the secret is the raw bytes and not an encoded form.
    auto lookup = secretTool({"lookup", "service", service, "account", "vault-v1"});
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(lookup.output, stringOf(rootKey));

    EXPECT_EQ(keychain().remove(service, "vault-v1"), KeychainStatus::success);
    EXPECT_EQ(keychain().copyData(service, "vault-v1").status, KeychainStatus::itemNotFound);
    // secret-tool exits with a non-zero status when nothing matches, so the item is gone from the
    // keyring itself and not just from the back end's view.
    EXPECT_NE(secretTool({"lookup", "service", service, "account", "vault-v1"}).status, 0);
}

TEST_F(SecretServiceKeychain, ServiceAndAccountBothIdentifyAnItem)
{
    // "test-a" with "bc" and "test-ab" with "c" give the same text when joined, so a key made by
    // plain joining would report the second add as a duplicate. The third item differs from the
    // first only in letter case.
    ASSERT_EQ(keychain().add("tw.local.Kelvary.test-a", "bc", SecretBytes(bytesOf("first"))), KeychainStatus::success);
    ASSERT_EQ(keychain().add("tw.local.Kelvary.test-ab", "c", SecretBytes(bytesOf("second"))), KeychainStatus::success);
    ASSERT_EQ(keychain().add("tw.local.Kelvary.test-a", "BC", SecretBytes(bytesOf("third"))), KeychainStatus::success);
    EXPECT_TRUE(keychain().copyData("tw.local.Kelvary.test-a", "bc").data->equals(bytesOf("first")));
    EXPECT_TRUE(keychain().copyData("tw.local.Kelvary.test-ab", "c").data->equals(bytesOf("second")));
    EXPECT_TRUE(keychain().copyData("tw.local.Kelvary.test-a", "BC").data->equals(bytesOf("third")));
    // Both strings are in use above, but never together, so this pair must not match anything.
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
    // One counter per thread, in a vector that is not resized, so the threads need no lock. The
    // expectations on them wait until all threads have joined.
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        // t is captured by value, because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            std::string account = "thread-" + std::to_string(t);
            // Thread 0 stores 24 bytes of 1 and thread 5 stores 24 bytes of 6, so an answer meant
            // for another thread shows up as a mismatch.
            Bytes secret(24, static_cast<std::uint8_t>(t + 1));
            if (keychain().add("tw.local.Kelvary.test-threads", account, SecretBytes(secret)) != KeychainStatus::success) {
                ++failures[t];
            }
            for (int i = 0; i < 5; ++i) {
                auto read = keychain().copyData("tw.local.Kelvary.test-threads", account);
                if (read.status != KeychainStatus::success || !read.data->equals(secret)) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Several processes creating the same item at once (the vault's root key on first start): exactly one wins,
// every other one is told the item exists, and the item holds the winner's bytes.
TEST_F(SecretServiceKeychain, ConcurrentAddsFromSeveralProcessesHaveOneWinner)
{
    constexpr int processes = 6;
    // Every child connects first, says so, and then waits for this pipe to close, so that the adds overlap.
    int go[2];
    // This pipe carries no data; closing it is the signal. Readers see its end only once every
    // write end is closed, so each child closes its inherited copy before exec. A child that kept
    // one would leave all of them waiting.
    ASSERT_EQ(::pipe(go), 0);
    std::string goVariable = "CORVANE_RACE_GO=" + std::to_string(go[0]);
    std::vector<pid_t> children;
    std::vector<int> outputs;
    for (int i = 0; i < processes; ++i) {
        int pipeEnds[2];
        // The child's standard output goes into this pipe. The parent drops its own write end
        // after each fork; otherwise the read loop further down would never see the end of the
        // output.
        ASSERT_EQ(::pipe(pipeEnds), 0);
        // Child 0 adds 32 bytes of 1, child 5 adds 32 bytes of 6, so the stored bytes tell who
        // won. putenv keeps the pointer it is given, so the string has to stay alive until exec.
        std::string byte = "CORVANE_RACE_BYTE=" + std::to_string(i + 1);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A fresh program: the parent's GLib threads do not survive a fork.
            ::dup2(pipeEnds[1], 1);
            ::close(go[1]);
            ::putenv(byte.data());
            ::putenv(goVariable.data());
            ::execl("/proc/self/exe", "race-child", "--gtest_filter=KeychainRaceChild.*", nullptr);
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        children.push_back(child);
        outputs.push_back(pipeEnds[0]);
    }
    ::close(go[0]);
    std::vector<std::string> outputText(processes);
    for (int i = 0; i < processes; ++i) {
        // A read may end in the middle of the marker, so the search covers all text so far. Going
        // through the children in turn is fine, as none of them adds before the pipe closes.
        while (outputText[i].find("RACE-READY") == std::string::npos) {
            char buffer[4096];
            ssize_t n = ::read(outputs[i], buffer, sizeof buffer);
            // Zero means the child ended before it was ready; stopping here avoids reading
            // forever.
            ASSERT_GT(n, 0) << outputText[i];
            outputText[i].append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(go[1]);
    std::multiset<std::string> results;
    std::string winner;
    for (int i = 0; i < processes; ++i) {
        // Carries on from the text read while waiting. Output is drained before waitpid, since a
        // child blocked on a full pipe would never exit.
        std::string output = outputText[i];
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(outputs[i], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
        ::close(outputs[i]);
        ::waitpid(children[i], nullptr, 0);
        auto start = output.find("RACE-RESULT=");
        ASSERT_NE(start, std::string::npos) << output;
        // 12 is the length of "RACE-RESULT=". For "RACE-RESULT=0" the newline is 13 past start,
        // which leaves one character, "0".
        std::string result = output.substr(start + 12, output.find('\n', start) - start - 12);
        results.insert(result);
        if (result == "0") winner = std::to_string(i + 1);
    }
    EXPECT_EQ(results.count("0"), 1u);
    EXPECT_EQ(results.count(std::to_string(KeychainStatus::duplicateItem)), static_cast<std::size_t>(processes - 1));
    auto stored = keychain().copyData("tw.local.Kelvary.test-race", "vault-v1");
    ASSERT_EQ(stored.status, KeychainStatus::success);
    ASSERT_FALSE(winner.empty());
    // If the third child won, winner is "3" and the item must hold 32 bytes of 3, with nothing
    // mixed in from a loser.
    EXPECT_TRUE(stored.data->equals(Bytes(32, static_cast<std::uint8_t>(std::stoi(winner)))));
}

// The body of one racing process; does nothing unless started by the test above.
TEST(KeychainRaceChild, AddOnce)
{
    const char* byte = std::getenv("CORVANE_RACE_BYTE");
    if (byte == nullptr) GTEST_SKIP() << "runs only as a child of the concurrent-add test";
    auto keychain = makeSecretServiceKeychainBackend();
    // The answer does not matter: the lookup makes the back end connect now, so that connecting
    // does not spread the adds out in time.
    keychain->exists("tw.local.Kelvary.test-race", "warm-up");
    std::printf("RACE-READY\n");
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // wait for a marker still held in this process.
    std::fflush(stdout);
    char ignored;
    // Nobody writes to this pipe, so read blocks until the last write end is closed and then
    // returns 0.
    while (::read(std::atoi(std::getenv("CORVANE_RACE_GO")), &ignored, 1) > 0) {
    }
    std::int32_t status = keychain->add("tw.local.Kelvary.test-race", "vault-v1",
                                        SecretBytes(Bytes(32, static_cast<std::uint8_t>(std::atoi(byte)))));
    std::printf("RACE-RESULT=%d\n", status);
    std::fflush(stdout);
}

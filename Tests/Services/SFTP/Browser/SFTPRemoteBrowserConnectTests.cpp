// Test labels: sftp peer
// The remote browser store connecting through the real OpenSSH client to a loopback sshd: the home folder,
// its listing and the key exchange's protection as ssh's log shows it; the advice for a server without an
// SFTP subsystem and for an unknown host key; and two quick connects, whose first ssh child is reaped.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPBrowserTestSupport.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/SSH/SFTPTestRoot.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"

using namespace Kelvary;
using namespace SFTPBrowserTest;
namespace fs = std::filesystem;
using State = SFTPRemoteBrowserStore::State;
using Status = SSHNegotiatedProtection::Status;

namespace {

// Each test starts an sshd on the loopback address, builds a host profile for it, connects the
// store and checks what the store then publishes. The connector installed during setup joins the
// parts: it looks up the password by host id in the in-memory vault and hands the client a private
// askpass folder. A host's password therefore has to be saved, and the server's key put in the
// known hosts file, before the connect. The store reports progress through its state, so tests
// wait for a state to pass before they read results.
class RemoteBrowserConnect : public ::testing::Test, protected TestSupport::InMemoryVault {
protected:
    void SetUp() override
    {
        // A machine that cannot run the fixture fails the test instead of skipping it. FAIL
        // returns from SetUp, so TearDown may meet a null store, on which reset does nothing.
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        application();
        SFTPTest::root();
        ASSERT_TRUE(AppPaths::prepare());
        // Empties the known hosts file, so that a key trusted by an earlier test cannot make an
        // unknown server look known.
        std::ofstream(SFTPTest::knownHostsFile(), std::ios::trunc).close();
        openVault(scratch.file("Secret Vault"));
        askPassParent = scratch.file("runtime");
        fs::create_directory(askPassParent);
        fs::permissions(askPassParent, fs::perms::owner_all);

        SFTPRemoteBrowserStore::Options options;
        // The lambda reads the vault and the askpass folder through this at connect time, so the
        // fixture has to outlive the store.
        options.connector = [this](const HostProfile& host, const std::string& username, SFTPCancellation* cancellation) {
            SFTPClient::Environment environment;
            environment.savedPassword = [this](const UUID& hostID) { return passwords->passwordData(hostID); };
            environment.askPassParentFolder = askPassParent;
            return SFTPClient::connect(host, username, cancellation, environment);
        };
        store = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
    }
    void TearDown() override
    {
        // The store goes first, while the members its connector uses still exist.
        store.reset();
        settle();
    }

    // Returns null when the server did not start. ASSERT macros cannot be used in a function that
    // returns a value, so the failure is recorded here and the caller has to assert the pointer
    // before using it.
    std::unique_ptr<TestPeers::SshdFixture> startServer(std::vector<std::string> extra, bool trusted = true)
    {
        TestPeers::SshdFixture::Options options;
        options.extraConfigLines = std::move(extra);
        std::string failure;
        auto server = TestPeers::SshdFixture::start(options, &failure);
        EXPECT_TRUE(server) << failure;
        if (server && trusted) {
            EXPECT_TRUE(server->appendKnownHostsLine(SFTPTest::knownHostsFile()));
        }
        return server;
    }

    // Saves the password under this profile's id, the key the connector looks it up by, so the
    // returned profile is the one to connect with.
    HostProfile hostOf(const TestPeers::SshdFixture& server)
    {
        HostProfile host;
        host.hostname = "127.0.0.1";
        host.port = server.port();
        host.authenticationMethod = AuthenticationMethod::password;
        EXPECT_TRUE(passwords->save(SecretBytes::fromString(server.user().password()), host.id));
        return host;
    }

    // Waits for the attempt to end, in success or failure. A failed ASSERT leaves just this
    // helper, so callers check the state themselves.
    void connectAndWait(const HostProfile& host, const std::string& login)
    {
        store->connect(host, login);
        ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }, std::chrono::seconds(60)));
    }

    TestSupport::TemporaryDirectory scratch;
    std::string askPassParent;
    std::unique_ptr<SFTPRemoteBrowserStore> store;
};

TEST_F(RemoteBrowserConnect, PublishesHomeListingAndTheKeyExchangeOfEachServer)
{
    struct Case {
        std::vector<std::string> extra;
        Status expected;
        std::string algorithm;
    };
    // Without extra lines the default key exchange is expected to be post-quantum; the second
    // server offers curve25519 alone, which forces a traditional one.
    const Case cases[] = {
        {{}, Status::postQuantum, "sntrup761x25519-sha512"},
        {{"KexAlgorithms curve25519-sha256"}, Status::traditional, "curve25519-sha256"},
    };
    for (const auto& c : cases) {
        auto extra = c.extra;
        extra.push_back(TestPeers::SshdFixture::sftpSubsystemLine());
        auto server = startServer(extra);
        ASSERT_TRUE(server);
        const std::string login = server->user().name();
        writeFile(server->user().home() + "/visible.txt", "v");
        connectAndWait(hostOf(*server), login);
        ASSERT_EQ(store->state(), State::connected) << store->errorMessage().value_or("") << "\n" << server->log();
        EXPECT_EQ(store->homePath(), server->user().home());
        EXPECT_EQ(store->currentPath(), store->homePath());
        bool listed = false;
        for (const auto& entry : store->entries()) listed = listed || entry.name == "visible.txt";
        EXPECT_TRUE(listed);
        // The protection is waited for separately, since being connected does not mean that the
        // key exchange has been read yet.
        EXPECT_TRUE(runUntil([&] { return store->negotiatedProtection().status == c.expected; }))
            << static_cast<int>(store->negotiatedProtection().status);
        // A substring match, so an algorithm name that carries a suffix still passes.
        EXPECT_NE(store->negotiatedProtection().algorithm.value_or("").find(c.algorithm), std::string::npos)
            << store->negotiatedProtection().algorithm.value_or("(none)");

        store->disconnect();
        EXPECT_EQ(store->negotiatedProtection().status, Status::closed);
    }
}

TEST_F(RemoteBrowserConnect, FailuresGiveAdviceTheUserCanActOn)
{
    // No Subsystem line: ssh reports that the subsystem request failed.
    auto bare = startServer({});
    ASSERT_TRUE(bare);
    connectAndWait(hostOf(*bare), bare->user().name());
    // ssh writes that line into its connection log, not on its error output.
    EXPECT_EQ(store->state(), State::failed);
    EXPECT_EQ(store->errorMessage(), "這台主機沒有啟用 SFTP 子系統。SSH 終端仍可能正常使用。");
    EXPECT_EQ(store->negotiatedProtection().status, Status::closed);
    // A failed connect keeps the host, unlike a disconnect, which clears it.
    EXPECT_TRUE(store->connectedHost().has_value());

    // A host key nobody trusted yet.
    auto unknown = startServer({TestPeers::SshdFixture::sftpSubsystemLine()}, false);
    ASSERT_TRUE(unknown);
    connectAndWait(hostOf(*unknown), unknown->user().name());
    EXPECT_EQ(store->state(), State::failed);
    EXPECT_EQ(store->errorMessage(),
              "尚未信任這台主機的 SSH 指紋，或主機指紋已變更。請先用一般 SSH 連線確認指紋，再開啟 SFTP。");
}

TEST_F(RemoteBrowserConnect, AQuickSecondConnectReapsTheFirstChild)
{
    auto server = startServer({TestPeers::SshdFixture::sftpSubsystemLine()});
    ASSERT_TRUE(server);
    const HostProfile host = hostOf(*server);
    // Taken after the server has started, so processes already running are not counted as ssh
    // children below.
    const std::set<pid_t> before = SFTPTest::childrenOfThisProcess();
    store->connect(host, server->user().name());
    store->connect(host, server->user().name());
    ASSERT_TRUE(runUntil([&] { return store->state() != State::connecting; }, std::chrono::seconds(60)));
    ASSERT_EQ(store->state(), State::connected) << store->errorMessage().value_or("");
    settle();
    QCoreApplication::processEvents();
    // One ssh child is left: the second connection's.
    const auto extraChildren = [&] {
        std::size_t count = 0;
        for (pid_t pid : SFTPTest::childrenOfThisProcess()) count += before.count(pid) == 0 ? 1 : 0;
        return count;
    };
    // Exactly 1 is expected: 2 would mean that the replaced connection's child lingers, 0 that the
    // live one has lost its own.
    EXPECT_TRUE(runUntil([&] { return extraChildren() == 1; })) << extraChildren();
    store->disconnect();
    EXPECT_TRUE(runUntil([&] { return extraChildren() == 0; })) << extraChildren();
}

} // namespace

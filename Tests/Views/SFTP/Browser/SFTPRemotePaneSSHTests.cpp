// Test labels: ui peer
// The remote pane over the real OpenSSH client and a loopback sshd: while the server is frozen the pane shows
// its connecting screen, and "取消" ends the connect and reaps the ssh child; thawed, the pane lists the home
// folder under a header that names the host and shows the key exchange's protection as ssh's log reports it.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Views/SFTP/Browser/SFTPWorkspaceWindowFixture.h"

#include <QPushButton>
#include <QTest>

#include <set>

#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SSH/SSHProtectionBadge.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Sync/InMemoryVault.h"
#include "peers/SshdFixture.h"

using namespace Kelvary;
using UITest::text;
using State = SFTPRemoteBrowserStore::State;

namespace {

// Runs one window test against an sshd started for that test. SetUp points the fixture's host at
// the loopback server, saves the login's password, and swaps in a remote store whose connector
// calls SFTPClient::connect, before the view is built. The test connects through that store and
// checks the pane's page and texts along with this process's children, compared with a snapshot.
// TearDown wakes a server left frozen and drops it last.
const auto* const sFTPRemotePaneSSHViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class RemotePaneOverSSH : public UITest::SFTPWindowTest, protected TestSupport::InMemoryVault {
protected:
    void SetUp() override
    {
        UITest::SFTPWindowTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        ASSERT_TRUE(AppPaths::prepare());
        // Emptied first, so the line appended below for this server is the only one in the file.
        std::ofstream(SFTPTest::knownHostsFile(), std::ios::trunc).close();
        openVault(scratch.file("Secret Vault"));
        askPassParent = scratch.file("runtime");
        std::filesystem::create_directory(askPassParent);
        // create_directory follows the umask, for example 0755 under 022; this narrows the folder
        // to 0700.
        std::filesystem::permissions(askPassParent, std::filesystem::perms::owner_all);

        TestPeers::SshdFixture::Options options;
        options.extraConfigLines = {TestPeers::SshdFixture::sftpSubsystemLine()};
        std::string failure;
        server = TestPeers::SshdFixture::start(options, &failure);
        ASSERT_TRUE(server) << failure;
        ASSERT_TRUE(server->appendKnownHostsLine(SFTPTest::knownHostsFile()));
        host = HostProfile{};
        host.name = "Loopback";
        host.hostname = "127.0.0.1";
        host.port = server->port();
        host.authenticationMethod = AuthenticationMethod::password;
        // Filed under this profile's id, which the connector later looks up, so host must keep
        // that id until the connect.
        ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));

        SFTPRemoteBrowserStore::Options storeOptions;
        storeOptions.editStore = edits.get();
        // Both lambdas capture the fixture and read passwords and askPassParent when a connection
        // is made, not here.
        storeOptions.connector = [this](const HostProfile& to, const std::string& username, SFTPCancellation* cancellation) {
            SFTPClient::Environment environment;
            environment.savedPassword = [this](const UUID& hostID) { return passwords->passwordData(hostID); };
            environment.askPassParentFolder = askPassParent;
            return SFTPClient::connect(to, username, cancellation, environment);
        };
        store = std::make_unique<SFTPRemoteBrowserStore>(std::move(storeOptions));
        makeView();
    }

    void TearDown() override
    {
        // An assertion that fails between freeze and thaw ends the test with the server still
        // frozen; server is null if SetUp stopped early.
        if (server && server->frozen()) server->thaw();
        UITest::SFTPWindowTest::TearDown();
        server.reset();
    }

    // Counts children missing from the snapshot: with 100 before and 100 and 205 now, the result
    // is 1. Children that have ended since do not lower it.
    std::size_t newChildren(const std::set<pid_t>& before)
    {
        std::size_t count = 0;
        for (pid_t pid : SFTPTest::childrenOfThisProcess()) count += before.count(pid) == 0 ? 1 : 0;
        return count;
    }

    std::string askPassParent;
    std::unique_ptr<TestPeers::SshdFixture> server;
};

TEST_F(RemotePaneOverSSH, CancelReapsTheSSHChildAndAThawedServerIsListed)
{
    RemoteSFTPFilePane& pane = *view->remotePane();
    const std::string login = server->user().name();
    // Taken once the server runs, so processes started by SetUp are not mistaken for ssh.
    const std::set<pid_t> before = SFTPTest::childrenOfThisProcess();

    // A frozen server accepts the connection but never answers: ssh waits in its handshake.
    server->freeze();
    store->connect(host, login);
    // Without a child seen here, the later wait for zero new children would pass without proving
    // anything.
    ASSERT_TRUE(UITest::waitUntil([&] { return newChildren(before) >= 1; }));
    ASSERT_EQ(store->state(), State::connecting);
    // Page 1 is the connecting screen, 0 the page after a cancel and 2 the file list.
    EXPECT_EQ(pane.shownPage(), 1);
    EXPECT_EQ(pane.connectingAddress()->text(),
              QString::fromStdString(login + "@127.0.0.1:" + std::to_string(server->port())));
    QTest::mouseClick(pane.connectingCancelButton(), Qt::LeftButton);
    // Checked without waiting: the click itself must change the state, while the child may take a
    // little longer to go.
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_EQ(pane.shownPage(), 0);
    EXPECT_TRUE(UITest::waitUntil([&] { return newChildren(before) == 0; })) << "the ssh child was reaped";
    server->thaw();

    UITest::writeFile(server->user().home() + "/report.txt", "r");
    store->connect(host, login);
    // Waits for the end of connecting rather than for success, so a refused login fails at once in
    // the next line, with the error and the server's log.
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() != State::connecting; }));
    ASSERT_EQ(store->state(), State::connected) << store->errorMessage().value_or("") << "\n" << server->log();
    EXPECT_EQ(pane.shownPage(), 2);
    EXPECT_EQ(pane.headerTitle()->text(), text("Loopback"));
    // No port here, unlike the address on the connecting screen.
    EXPECT_EQ(pane.headerSubtitle()->text(), QString::fromStdString(login + "@127.0.0.1"));
    // Polled separately, since being connected does not yet mean the protection has been reported.
    ASSERT_TRUE(UITest::waitUntil([&] {
        return store->negotiatedProtection().status == SSHNegotiatedProtection::Status::postQuantum;
    }));
    EXPECT_EQ(pane.protectionBadge()->value().status, SSHNegotiatedProtection::Status::postQuantum);
    EXPECT_FALSE(pane.protectionBadge()->required()) << "the host asks for nothing beyond its defaults";
    // A lower bound, because the home folder may hold more than report.txt.
    EXPECT_GE(pane.fileList()->rows().rowCount(), 1);
    UITest::screenshots(*view, "sftp-window", "connected-over-ssh");

    store->disconnect();
    EXPECT_TRUE(UITest::waitUntil([&] { return newChildren(before) == 0; }));
}

} // namespace

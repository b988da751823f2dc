// Test labels: workspace peer
// The pane card with the real OpenSSH client against a loopback sshd, through its own pane host: the saved
// password logs in at the first prompt, a wrong one is sent once and the password typed at the second prompt
// is offered in the pane's alert; the connection panel covers the terminal until the prompt and is gone once
// logged in; a refused port fails with its title, and once sshd listens there the panel's "重新連線" logs in
// in the same terminal view. With an empty known_hosts, ssh's question about the new host key is in view
// without a click, and "yes" typed there logs in.

#include "Kelvary/Views/Workspace/TerminalWorkspaceView.h"

#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/SSH/SSHConnectionExperienceView.h"

#include "Support/Views/PaneFixtures.h"
#include "Support/FileEnvironment.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"
#include "Support/Views/SessionPaneStandIn.h"
#include "Support/SSH/SshTestRoot.h"
#include "Support/SSH/SshVaultFixture.h"
#include "Support/View/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include <fstream>
#include <set>

using namespace Kelvary;
using namespace std::chrono_literals;
using OndrelViewTest::pumpUntil;

namespace {

// Runs a pane and its session against a live sshd and judges the result from both ends: the pane's
// widgets and the session's state on one side, the server's log on the other. A test first
// prepares known_hosts, the saved password and the port, then calls open(), which reads them and
// starts the pane; later changes to the host would not reach that session. From there it pumps the
// event loop until a state is reached, because ssh, sshd and the vault's worker run at their own
// pace.
const auto* const terminalWorkspaceViewPeerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Counts matches that do not overlap by resuming the search after the end of each one: "aa" is
// found twice in "aaaa". The part must not be empty, since the search would then not advance.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Owns the server, the session and the pane, and records which connection phases went by, since a
// test that waits for the end state can no longer see them.
class PanePeer : public SshTest::PeerVaultTest {
protected:
    void SetUp() override
    {
        SshTest::PeerVaultTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that call, so it is
        // checked here before a server is started.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string failure;
        server = TestPeers::SshdFixture::start({}, &failure);
        ASSERT_TRUE(server) << failure;
        host.name = "Fixture";
        host.hostname = "127.0.0.1";
        host.port = server->port();
        host.username = server->user().name();
        host.authenticationMethod = AuthenticationMethod::password;
        // Known already: no probe of its own runs beside the login.
        host.detectedPlatform = HostPlatform::debian;
    }

    void TearDown() override
    {
        // The pane holds a reference to the session and goes first; then the session is
        // disconnected and released while the server still runs. The session is null when SetUp
        // stopped early or open() was not reached.
        pane.reset();
        if (session) session->disconnect();
        session.reset();
    }

    void open()
    {
        auto made = SessionTest::sshParametersFor(host);
        ASSERT_TRUE(made);
        made->origin = SSHSessionOrigin::savedHost;
        // Read at this moment, so a test has to save its password before calling open().
        made->hasSavedPassword = passwords->containsPassword(host.id);
        session = TerminalSession::ssh(std::move(*made), passwords.get());
        // Connected before the pane is made, so changes from its start are recorded too; that is
        // also why the pane is tested for null. With the session as context object, the connection
        // ends together with it.
        QObject::connect(session.get(), &TerminalSession::changed, session.get(), [this] {
            phases.insert(session->connectionPhase());
            if (pane && pane->connectionPanel()) panelPhases.insert(session->connectionPhase());
        });
        TerminalWorkspaceView::Configuration configuration{session->displayName(), true, true, false, std::nullopt, std::nullopt};
        TerminalWorkspaceView::Actions actions;
        // The pane only reports the wish to retry; its owner reconnects. The count shows that one
        // click arrives once.
        actions.onRetry = [this] {
            ++retries;
            ASSERT_TRUE(session->reconnectInPlace().ok());
        };
        pane = std::make_unique<TerminalWorkspaceView>(*session, configuration, actions, TerminalWorkspaceView::Stores{});
        pane->resize(1000, 600);
        pane->show();
    }

    // The text now on the terminal, also printed when a wait fails, so that the message shows what
    // ssh last said.
    std::string screen() const { return PaneTest::screenOf(pane->container().terminalView().getTerminal()); }
    LoginAwareTerminalView& view() const { return pane->container().terminalView(); }

    std::unique_ptr<TestPeers::SshdFixture> server;
    HostProfile host;
    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<TerminalWorkspaceView> pane;
    std::set<SSHConnectionPhase> phases;
    std::set<SSHConnectionPhase> panelPhases;
    int retries = 0;
};

} // namespace

TEST_F(PanePeer, TheSavedPasswordLogsInOnceAndThePanelGoesOnLogin)
{
    // With the host key known, ssh goes straight to the password and asks no question first.
    ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id).ok());
    open();
    ASSERT_NE(pane->connectionPanel(), nullptr) << "a new ssh pane starts under its connection panel";
    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); }, 30s)) << screen();
    // Counted in the server's log, because the pane could not show a password that was sent twice.
    EXPECT_EQ(occurrences(server->log(), "Accepted password for " + server->user().name()), 1u) << server->log();
    EXPECT_EQ(pane->connectionPanel(), nullptr);
    EXPECT_EQ(pane->connectionStatusButton(), nullptr);
    // ssh's log and the prompt come through different pipes: under load the prompt, which hides the panel, can
    // be read before any line of the log, so the panel may have seen no more than the preparing phase.
    EXPECT_FALSE(panelPhases.empty()) << "the panel showed the way to the prompt";
    EXPECT_TRUE(phases.contains(SSHConnectionPhase::authenticating));
    EXPECT_EQ(pane->passwordSaveAlert(), nullptr) << "a saved password that worked is not offered again";
}

TEST_F(PanePeer, AnUnknownHostKeyShowsSshsQuestionWithoutAClickAndYesLogsIn)
{
    const std::string knownHosts = SshTest::root() + "/known_hosts";
    // Leaves an empty file, so ssh does not know the host and has to ask.
    std::ofstream(knownHosts, std::ios::trunc).close();
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id).ok());
    open();
    ASSERT_NE(pane->connectionPanel(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return screen().find("continue connecting") != std::string::npos; }, 30s)) << screen();
    // Waits for the panel to go by itself: nothing is clicked between the question and this check.
    ASSERT_TRUE(pumpUntil([&] { return pane->connectionPanel() == nullptr; }, 5s))
        << "ssh's question stays under the panel on \"" << pane->statusText().toStdString() << "\"";
    // The question is shown while the login is still under way; revealing the terminal must not
    // count as being connected.
    EXPECT_EQ(session->state(), SessionState::connecting());
    EXPECT_EQ(session->sshQuestion(), SSHUserQuestion::hostKey);
    EXPECT_NE(pane->connectionStatusButton(), nullptr);

    // Sent one character at a time, as a keyboard would, with \r as Enter.
    for (const char key : std::string("yes\r")) view().send(std::string(1, key));
    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); }, 30s)) << screen();
    // The saved password still goes out once after the question, so the host key prompt did not
    // use it up.
    EXPECT_EQ(occurrences(server->log(), "Accepted password for " + server->user().name()), 1u) << server->log();
    std::ifstream written(knownHosts);
    EXPECT_FALSE(std::string(std::istreambuf_iterator<char>(written), {}).empty()) << "ssh kept the key it was told to trust";
}

TEST_F(PanePeer, AWrongSavedPasswordGoesOnceAndTheTypedOneIsOfferedInThePane)
{
    ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));
    ASSERT_TRUE(passwords->save(SecretBytes::fromString("not-the-password"), host.id).ok());
    open();
    // Capturing starts at the prompt that follows the refusal, so by now the saved password has
    // been tried; the log must show exactly one failure, not a second try with the same one.
    ASSERT_TRUE(pumpUntil([&] { return view().passwordCapture().isCapturing(); }, 30s)) << screen();
    EXPECT_EQ(occurrences(server->log(), "Failed password for " + server->user().name()), 1u) << server->log();
    // Typed through the view, whose capture collects the keys; the password offered later comes
    // from there.
    for (const char key : server->user().password() + "\r") view().send(std::string(1, key));
    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); }, 30s)) << screen();
    ASSERT_TRUE(pumpUntil([&] { return pane->passwordSaveAlert() != nullptr; }));
    // A password is already stored for this host, so the alert asks about updating it.
    EXPECT_EQ(pane->passwordSaveAlert()->windowTitle(), QString::fromUtf8("更新這個主機的儲存密碼？"));
    QPushButton* save = nullptr;
    // The button is found by its label, which therefore belongs to what is checked.
    for (QAbstractButton* button : pane->passwordSaveAlert()->buttons()) {
        if (button->text() == QString::fromUtf8("安全更新密碼")) save = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(save, nullptr);
    save->click();
    ASSERT_TRUE(pumpUntil([&] { return !session->passwordSaveOfferKind(); }));
    // The vault is written on the keychain worker: the notice comes when it is done.
    ASSERT_TRUE(pumpUntil([&] { return session->notice() != std::optional<std::string>("新的登入密碼已由 OpenSSH 驗證成功。"); }));
    EXPECT_EQ(session->notice(), std::optional<std::string>("新的密碼已安全更新至這台電腦的加密保管庫。"));
    EXPECT_EQ(pane->statusText(), QString::fromUtf8("新的密碼已安全更新至這台電腦的加密保管庫。"));
    // Reads the store itself: the notice alone would not prove that the typed password replaced
    // the wrong one.
    auto stored = passwords->passwordData(host.id);
    ASSERT_TRUE(stored.ok() && stored.value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.value()->data()), stored.value()->size()),
              server->user().password());
}

TEST_F(PanePeer, ARefusedPortFailsAndReconnectsInTheSameViewOnceSshdListensThere)
{
    std::string failure;
    // Started only to obtain a port and stopped again, so that connecting there is refused.
    auto probe = server->startSecondInstance({}, &failure);
    ASSERT_TRUE(probe) << failure;
    const std::uint16_t closedPort = probe->port();
    probe->stop();
    host.port = closedPort;
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id).ok());
    open();
    LoginAwareTerminalView* firstView = &view();
    ASSERT_TRUE(pumpUntil([&] { return session->connectionFailure().has_value(); }, 30s)) << screen();
    EXPECT_EQ(session->connectionFailure(), SSHConnectionFailureKind::refused);
    ASSERT_NE(pane->connectionPanel(), nullptr);
    EXPECT_EQ(pane->connectionPanel()->failureTitleText(), QString::fromUtf8("主機拒絕連線"));
    ASSERT_NE(pane->connectionPanel()->reconnectButton(), nullptr);
    // Reconnecting starts a new ssh in the same view, so the old process is waited for first.
    ASSERT_TRUE(pumpUntil([&] { return !view().process().running(); }));

    TestPeers::SshdOptions options;
    // Makes the second server listen on the very port that was refused, which the session still
    // has in its parameters.
    options.extraConfigLines.push_back("ListenAddress 127.0.0.1:" + std::to_string(closedPort));
    auto listening = server->startSecondInstance(options, &failure);
    ASSERT_TRUE(listening) << failure;
    // OpenSSH writes a host on a port other than 22 as [address]:port. Without this line ssh would
    // stop at the host key question after the reconnect.
    std::ofstream(SshTest::root() + "/known_hosts", std::ios::app)
        << "[127.0.0.1]:" << closedPort << " " << listening->hostPublicKey() << "\n";

    pane->connectionPanel()->reconnectButton()->click();
    EXPECT_EQ(retries, 1);
    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); }, 30s)) << screen();
    // Comparing addresses shows that the retry kept the view and did not build a new one.
    EXPECT_EQ(&view(), firstView) << "the same terminal view";
    EXPECT_EQ(pane->connectionPanel(), nullptr);
    // Looks in the second server's log: the login must have reached the port that was refused
    // before, not the fixture's first server.
    EXPECT_NE(listening->log().find("Accepted password for " + server->user().name()), std::string::npos)
        << listening->log();
}

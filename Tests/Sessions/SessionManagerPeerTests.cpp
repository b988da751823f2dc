// Test labels: ssh peer
// The session manager against a loopback sshd with Debian's own ssh client and its real capability probe:
// a saved host opened, logged into, audited and closed; post-quantum hosts refused or connected as the local
// ssh allows; post-quantum retries waiting for a fresh probe.

#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"
#include "Kelvary/Sessions/SessionManager.h"

#include "Support/Views/SessionPaneStandIn.h"
#include "Support/SSH/SshTestRoot.h"
#include "Support/SSH/SshVaultFixture.h"
#include "Support/Hosts/ConnectionAuditRecordingDouble.h"
#include "Support/FileEnvironment.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SocatPtyPair.h"
#include "peers/SshdFixture.h"
#include "Support/View/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace SessionTest;
using OndrelViewTest::pumpUntil;
using Call = TestSupport::ConnectionAuditRecordingDouble::Call;

namespace {

// Takes real sessions from opening to closing and checks what they leave behind. The fixture
// starts a server, gives a manager a recording audit double and a recency hook, and describes the
// server as a host profile. The ssh tests open a session, attach a view through logIn and then
// compare the manager's state, the audit calls and the log folder. The serial test needs no
// fixture and talks over a pseudo-terminal pair. Much of the work is asynchronous, so the event
// loop is pumped until a condition holds before anything that depends on it is checked.
const auto* const sessionManagerPeerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

using Opened = Result<UUID, SessionOpenError>;

// The optional can be default-constructed before the task has ended, which waitFor needs;
// co_return fills it when the task completes.
QCoro::Task<std::optional<Opened>> optionally(QCoro::Task<Opened> task)
{
    co_return co_await std::move(task);
}

bool isFifo(const std::string& path)
{
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link to a fifo does not count as one. A path
    // that does not exist gives false.
    return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names) text += name + "\n";
    return text;
}

std::vector<std::string> logFolderEntries()
{
    std::vector<std::string> names;
    std::error_code ignored;
    const std::filesystem::path folder = AppPaths::pathInRoot(AppPaths::authenticationLogsFolderName);
    // With the error code, a missing folder yields the end iterator, so the list stays empty and
    // nothing is thrown. The order of entries is not defined, which is why callers compare with
    // one name or none.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

bool processGone(pid_t pid)
{
    // A child not yet reaped still has its folder.
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

class SessionManagerPeer : public SshTest::PeerVaultTest {
protected:
    void SetUp() override
    {
        SshTest::PeerVaultTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before its stores are used.
        if (IsSkipped() || HasFatalFailure()) return;
        // No capability service is handed in. The post-quantum test queries the shared service,
        // whose queue the retry's probe is in as well.
        manager = std::make_unique<SessionManager>(SessionManager::Dependencies{nullptr, passwords.get()});
        manager->setConnectionAuditStore(&audit);
        manager->onHostConnectionSucceeded = [this](const UUID& hostID, Date date) {
            recency.emplace_back(hostID, date);
        };

        std::string failure;
        server = TestPeers::SshdFixture::start({}, &failure);
        ASSERT_TRUE(server) << failure;
        // With the host key already on record, ssh has no reason to ask about it, and the password
        // prompt is the first thing logIn has to answer.
        ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));
        host.name = "Fixture";
        host.hostname = "127.0.0.1";
        host.port = server->port();
        host.username = server->user().name();
        host.authenticationMethod = AuthenticationMethod::password;
    }

    Opened open(const HostProfile& profile)
    {
        // waitFor runs the event loop until the task is done. By then the optional holds the
        // result, whether that is a session id or an error, so it can be dereferenced.
        return *QCoro::waitFor(optionally(manager->createSSHSession(profile, profile.username, SSHSessionOrigin::savedHost)));
    }

    // Starts the child in the view as a pane would, and logs in with the account's password.
    void logIn(TerminalSession& session, RecordingView& view, std::shared_ptr<SessionPaneStandIn>& pane)
    {
        // The search starts at the present end of the output. Otherwise the prompt of an earlier
        // login in the same view would match at once and the password would be sent too early.
        const std::size_t from = view.output.size();
        // The first login creates the pane and hands it back through the reference. Later logins
        // of the same session pass it in again, so the view is neither shown nor attached twice.
        if (!pane) {
            view.QWidget::resize(900, 400);
            view.show();
            pane = SessionPaneStandIn::open(session, view);
        }
        const std::string prompt = server->user().name() + "@127.0.0.1's password: ";
        ASSERT_TRUE(pumpUntil([&] { return view.output.find(prompt, from) != std::string::npos; }))
            << view.output << server->log();
        // The prompt text and the session's own prompt flag are separate signals; the password is
        // sent only after both have been seen.
        ASSERT_TRUE(pumpUntil([&] { return session.isPasswordPromptActive(); }));
        view.send(std::string_view(server->user().password() + "\r"));
        ASSERT_TRUE(pumpUntil([&] { return session.state() == SessionState::connected(); }))
            << view.output << session.sanitizedConnectionReport();
    }

    void logOut(TerminalSession& session, RecordingView& view, SessionPaneStandIn& pane, int terminations)
    {
        view.send(std::string_view("exit\r"));
        // `terminations` is the running total for the pane, not a count for this logout: 1 after
        // the first exit, 2 after the second.
        ASSERT_TRUE(pumpUntil([&] { return pane.terminations == terminations; })) << view.output;
        // The end of the child alone is not enough for a retry; the session must also have reached
        // the state from which it can reconnect.
        ASSERT_TRUE(pumpUntil([&] { return session.canReconnectOnReturn(); }));
    }

    // Members are destroyed in reverse order, so the manager goes before the recency list and the
    // audit double that it was given access to.
    TestSupport::ConnectionAuditRecordingDouble audit;
    std::vector<std::pair<UUID, Date>> recency;
    std::unique_ptr<SessionManager> manager;
    std::unique_ptr<TestPeers::SshdFixture> server;
    HostProfile host;
};

} // namespace

TEST_F(SessionManagerPeer, ASavedHostOpensInOneSelectedTabIsAuditedAndClosesWithoutLeftovers)
{
    auto opened = open(host);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    ASSERT_EQ(manager->workspaceState().workspaces().size(), 1u);
    EXPECT_EQ(manager->selectedSessionID(), opened.value());
    const std::shared_ptr<TerminalSession> session = manager->session(opened.value());
    ASSERT_TRUE(session && session->connectionLogURL());
    const std::string fifo = *session->connectionLogURL();
    EXPECT_TRUE(isFifo(fifo));
    // Comparing the whole list shows that the fifo is there and that opening left nothing else in
    // the folder.
    EXPECT_EQ(logFolderEntries(), std::vector<std::string>{std::filesystem::path(fifo).filename().string()});
    EXPECT_TRUE(audit.calls.empty()) << "the record opens when a pane attaches";

    RecordingView view;
    std::shared_ptr<SessionPaneStandIn> pane;
    logIn(*session, view, pane);
    ASSERT_TRUE(pumpUntil([&] { return audit.calls.size() >= 2; }));
    ASSERT_EQ(audit.kinds(), (std::vector<Call::Kind>{Call::Kind::begin, Call::Kind::markConnected}));
    EXPECT_EQ(audit.calls[0].sessionID, session->id());
    EXPECT_EQ(audit.calls[0].host, host);
    EXPECT_EQ(audit.calls[0].username, server->user().name());
    ASSERT_EQ(recency.size(), 1u);
    EXPECT_EQ(recency[0].first, host.id);
    // One date serves both records, so the audit entry and the host's recency cannot drift apart.
    EXPECT_EQ(audit.calls[1].at, recency[0].second);

    // Output in the tab that shows is never unread.
    view.send(std::string_view("echo MANAGED-$((40+2))\r"));
    // The terminal echoes the typed line with $((40+2)) in it, so MANAGED-42 can only come from
    // the remote shell having worked it out.
    ASSERT_TRUE(pumpUntil([&] { return view.output.find("MANAGED-42") != std::string::npos; }));
    manager->recordOutputActivity(session->id());
    EXPECT_TRUE(manager->unreadOutputSessionIDs().empty());

    // The pid is taken while the child still runs, because after close it is what the test uses to
    // see that ssh has gone.
    const pid_t child = view.process().shellPid();
    ASSERT_GT(child, 0);
    manager->close(*session);
    EXPECT_TRUE(manager->sessions().empty());
    EXPECT_TRUE(manager->workspaceState().workspaces().empty());
    // The third call is checked without pumping: close() itself finishes the record. There is no
    // exit code, since the session ended before ssh reported one, yet a connection that was up
    // counts as completed.
    ASSERT_EQ(audit.calls.size(), 3u);
    EXPECT_EQ(audit.calls[2].kind, Call::Kind::finishCompleted);
    EXPECT_EQ(audit.calls[2].exitCode, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(fifo));
    EXPECT_TRUE(logFolderEntries().empty());
    // Ending and reaping the child takes further turns of the event loop, unlike the removal of
    // the session, the tab and the fifo above.
    EXPECT_TRUE(pumpUntil([&] { return processGone(child); })) << "ssh was not ended and reaped";
    EXPECT_EQ(recency.size(), 1u);
}

TEST_F(SessionManagerPeer, PostQuantumHostsAreRefusedOrConnectedAsDebiansSshAllows)
{
    // Debian 12's ssh 9.2 has no ML-KEM: nothing of the connection may come into being.
    HostProfile mlkemOnly = host;
    mlkemOnly.algorithmMode = AlgorithmMode::custom;
    mlkemOnly.customAlgorithms.keyExchangeAlgorithms = "mlkem768x25519-sha256";
    // Confirms that a custom list with only this algorithm counts as a post-quantum requirement;
    // without that, the refusal below would prove nothing.
    ASSERT_TRUE(SSHPostQuantumPolicy::requiredAlgorithms(mlkemOnly));
    auto refused = open(mlkemOnly);
    ASSERT_FALSE(refused.ok());
    // The reason is a variant, and get_if gives null when it holds another kind of error, so the
    // pointer is checked before it is read.
    const auto* error = std::get_if<SSHPostQuantumError>(&refused.error().reason);
    ASSERT_NE(error, nullptr) << refused.error().localizedDescription();
    EXPECT_EQ(*error, SSHPostQuantumError::noSupportedAlgorithm);
    EXPECT_TRUE(logFolderEntries().empty());
    EXPECT_TRUE(manager->sessions().empty());
    EXPECT_TRUE(manager->workspaceState().workspaces().empty());
    EXPECT_TRUE(audit.calls.empty());

    // All three names: ssh 9.2 offers its sntrup.
    const HostProfile pq = SSHPostQuantumPolicy::settingRequired(true, host).value();
    auto opened = open(pq);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    const std::shared_ptr<TerminalSession> session = manager->session(opened.value());
    EXPECT_TRUE(session->requiresPostQuantum());
    RecordingView view;
    std::shared_ptr<SessionPaneStandIn> pane;
    logIn(*session, view, pane);
    // Being connected does not yet mean that the negotiated algorithm is known, so the test waits
    // for it separately.
    ASSERT_TRUE(pumpUntil([&] {
        return session->negotiatedProtection().status == SSHNegotiatedProtection::Status::postQuantum;
    })) << session->sanitizedConnectionReport();
    ASSERT_TRUE(session->negotiatedProtection().algorithm);
    // Only part of the name is looked for, so an ending such as @openssh.com does not matter.
    EXPECT_NE(session->negotiatedProtection().algorithm->find("sntrup761x25519-sha512"), std::string::npos);

    // Retries of an ended post-quantum session wait for a fresh probe; one at a time.
    logOut(*session, view, *pane, 1);
    const UUID firstAttempt = session->inputAttemptID();
    // True means that the retry was accepted, not that a connection has started. The second call
    // returns false because the first is still pending.
    EXPECT_TRUE(manager->retry(*session));
    EXPECT_FALSE(manager->retry(*session));
    EXPECT_TRUE(manager->isPostQuantumRetryPending(session->id()));
    EXPECT_EQ(session->inputAttemptID(), firstAttempt) << "nothing happens before the probe answers";
    ASSERT_TRUE(pumpUntil([&] { return !manager->isPostQuantumRetryPending(session->id()); }));
    // A new attempt id is the sign that the retry really started once the probe had answered.
    EXPECT_NE(session->inputAttemptID(), firstAttempt);
    EXPECT_EQ(manager->lastError(), std::nullopt);
    logIn(*session, view, pane);
    // Each successful login calls the recency hook once, so the first login and the retry make
    // two.
    EXPECT_EQ(recency.size(), 2u);

    // Once the probe answered a retry is accepted again; the connection is up, so it cannot start.
    EXPECT_TRUE(manager->retry(*session));
    ASSERT_TRUE(pumpUntil([&] { return !manager->isPostQuantumRetryPending(session->id()); }));
    EXPECT_EQ(manager->lastError(), "目前的 SSH 工作階段尚未進入可重新連線狀態。");
    // The same message, which says that the session is not yet ready to reconnect, is shown on the
    // session and kept by the manager.
    EXPECT_EQ(session->notice(), manager->lastError());
    // Cleared so that the check for no error further down speaks only for the retry that stands
    // down.
    manager->clearLastError();

    // A reconnect while the retry waits makes the waiting retry stand down.
    logOut(*session, view, *pane, 2);
    EXPECT_TRUE(manager->retry(*session));
    // Queued behind the retry's own probe; its answer reaches the retry only after this reconnect.
    const auto capabilities = SSHCapabilityService::shared().query(false).result().capabilities();
    ASSERT_TRUE(session->reconnectInPlace(capabilities, pq).ok());
    // Taken right after the manual reconnect. If the waiting retry went on to start an attempt of
    // its own, the id would differ from this one when compared below.
    const UUID manualAttempt = session->inputAttemptID();
    ASSERT_TRUE(pumpUntil([&] { return !manager->isPostQuantumRetryPending(session->id()); }));
    EXPECT_EQ(session->inputAttemptID(), manualAttempt);
    EXPECT_EQ(manager->lastError(), std::nullopt);

    // ssh has its log open once it asks for the password.
    ASSERT_TRUE(pumpUntil([&] { return session->isPasswordPromptActive(); })) << view.output;
    // Read only now, after the reconnects, so that the checks concern the fifo of the attempt
    // being closed.
    const std::string fifo = *session->connectionLogURL();
    const pid_t child = view.process().shellPid();
    manager->close(*session);
    EXPECT_FALSE(std::filesystem::exists(fifo));
    EXPECT_TRUE(pumpUntil([&] { return processGone(child); }));
    EXPECT_TRUE(logFolderEntries().empty()) << listed(logFolderEntries()) << fifo;
    EXPECT_EQ(audit.calls.back().kind, Call::Kind::finishCancelled) << "closed before the third login";
}

TEST(SessionManagerSerial, ASerialTabOpensOnTheDeviceAndIsNeverASnippetTarget)
{
    SessionManager manager;
    const UUID local = manager.createLocalSession();
    manager.captureSnippetTarget();
    // The local shell is the target at first, which gives the serial tab something to clear later
    // on.
    ASSERT_EQ(manager.snippetTargetSelection().target->sessionID, local);

    // A device that is no serial port is refused before anything is registered.
    SerialConfiguration missing;
    missing.devicePath = "/dev/ttyUSB-corvane-missing";
    auto refused = manager.createSerialSession(missing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), SerialConfigurationError::Kind::invalidDevice);
    // Both counts still include only the local shell, so the refused device left neither a session
    // nor a tab.
    EXPECT_EQ(manager.sessions().size(), 1u);
    EXPECT_EQ(manager.workspaceState().workspaces().size(), 1u);

    TestPeers::SocatPtyPair pair;
    ASSERT_TRUE(pair.ready()) << "socat did not make its pseudo-terminals";
    // A pseudo-terminal is not named like a serial port, so its path is added to the accepted
    // devices for as long as this object lives.
    SerialDeviceFamilies::ScopedExtension device(pair.device());
    SerialConfiguration configuration;
    configuration.devicePath = pair.device();
    configuration.baudRate = 115200;
    auto opened = manager.createSerialSession(configuration);
    ASSERT_TRUE(opened.ok()) << opened.error().localizedDescription();
    const auto serial = manager.session(opened.value());
    EXPECT_EQ(serial->kind(), TerminalSessionKind::serial);
    EXPECT_EQ(manager.presentationName(*serial), "Serial");
    EXPECT_EQ(manager.selectedSessionID(), opened.value());

    // Selecting its tab clears the target that the local shell held.
    ASSERT_TRUE(manager.selectWorkspace(manager.workspaceState().workspaceContaining(local)->id));
    // Going back to the shell's tab makes it the target again, so the empty target after
    // activate() is due to the serial tab.
    ASSERT_EQ(manager.snippetTargetSelection().target->sessionID, local);
    ASSERT_TRUE(manager.activate(opened.value()));
    EXPECT_EQ(manager.snippetTargetSelection().target, std::nullopt);

    RecordingView view;
    view.QWidget::resize(800, 300);
    view.show();
    auto pane = SessionPaneStandIn::open(*serial, view);
    // Connected once stty has prepared the device and screen runs.
    ASSERT_TRUE(pumpUntil([&] { return serial->state() == SessionState::connected(); }));
    // What arrives before screen has the line open is lost, as on a real cable.
    ASSERT_TRUE(pumpUntil([&] { return !pair.deviceHolders().empty(); })) << view.output;
    // Each round of the outer wait writes the line again and gives it 500 ms to appear, so a line
    // lost while screen was starting does not fail the test.
    ASSERT_TRUE(pumpUntil([&] {
        pair.writeToPeer("FROM-THE-LINE\r\n");
        return pumpUntil([&] { return screenOf(view.getTerminal()).find("FROM-THE-LINE") != std::string::npos; },
                         std::chrono::milliseconds(500));
    })) << view.output;
    manager.close(*serial);
    // The device must be released as well, or a later open could find it still in use. The one
    // session that remains is the local shell.
    EXPECT_TRUE(pumpUntil([&] { return pair.deviceHolders().empty(); })) << "screen still holds the device";
    EXPECT_EQ(manager.sessions().size(), 1u);
}

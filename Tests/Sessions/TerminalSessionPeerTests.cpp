// Test labels: ssh peer
// Terminal sessions driven through the pane's real terminal view: the user's login shell in a pty, ssh
// against a loopback sshd with its verbose log read through the session's FIFO, and screen on one end of a
// socat pty pair.

#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"
#include "Kelvary/Sessions/TerminalSession.h"

#include "Support/Views/SessionPaneStandIn.h"
#include "Support/SSH/SshTestRoot.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "peers/SocatPtyPair.h"
#include "peers/SshdFixture.h"
#include "Support/View/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace SessionTest;
using namespace std::chrono_literals;
using OndrelViewTest::pumpUntil;

namespace {

// Registered during static initialisation, so that the offscreen environment is in place before
// the views are made. The pointer itself is not used.
const auto* const terminalSessionPeerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Everything a session published, in order.
struct SessionRecord {
    // Neighbouring repeats are folded: connecting, connecting, securing is kept as connecting,
    // securing. The same holds for the states.
    std::vector<SSHConnectionPhase> phases;
    std::vector<SessionState> states;
    int attemptsStarted = 0;
    int succeeded = 0;
    int completed = 0;
    int failed = 0;
    int cancelled = 0;
    std::optional<SSHConnectionFailureKind> failure;
    // The events already taken into account. The session hands out its whole list at each change,
    // so without this the old ones would be counted again.
    std::vector<SSHConnectionDiagnosticEvent> seen;

    // Call this before the pane opens, or the first attempt is missed. The callbacks are assigned,
    // so they replace those set before, and they keep this record's address, so it must not move.
    // The session is also the connection's context, which ends the connection with it.
    void follow(TerminalSession& session)
    {
        QObject::connect(&session, &TerminalSession::changed, &session, [this, &session] {
            // One look at the log may pass several phases: the events show each of them.
            for (const auto& event : session.connectionEvents()) {
                if (std::find(seen.begin(), seen.end(), event) != seen.end()) continue;
                seen.push_back(event);
                if (phases.empty() || phases.back() != event.phase) phases.push_back(event.phase);
            }
            // At the login the events are dropped and only the phase tells.
            const auto now = session.connectionPhase();
            // Added by hand, unless the events had already brought the phase to connected.
            if (now == SSHConnectionPhase::connected && (phases.empty() || phases.back() != now)) phases.push_back(now);
            if (states.empty() || !(states.back() == session.state())) states.push_back(session.state());
        });
        session.onConnectionAttemptStarted = [this] { ++attemptsStarted; };
        session.onConnectionSucceeded = [this] { ++succeeded; };
        session.onConnectionCompleted = [this](std::optional<std::int32_t>) { ++completed; };
        // The exit code is ignored, and only the kind of the latest failure is kept.
        session.onConnectionFailed = [this](std::optional<std::int32_t>, SSHConnectionFailureKind kind) {
            ++failed;
            failure = kind;
        };
        session.onConnectionCancelled = [this] { ++cancelled; };
    }
};

// Answers null when no ssh parameters can be built for the host. The port is passed on its own, so
// a test can aim at one where the server no longer listens.
std::unique_ptr<TerminalSession> sshSession(const TestPeers::SshdFixture& server, std::uint16_t port)
{
    HostProfile host;
    // The spaces around the name are deliberate: the pane's display name is expected without them.
    host.name = "  Fixture  ";
    host.hostname = "127.0.0.1";
    host.port = port;
    host.username = server.user().name();
    auto made = SessionTest::sshParametersFor(host);
    if (!made) return nullptr;
    TerminalSession::SSHParameters parameters = std::move(*made);
    parameters.origin = SSHSessionOrigin::temporary;
    parameters.terminalTitle = "Fixture";
    return TerminalSession::ssh(std::move(parameters));
}

// The offset matters after a reconnect: the view's output still holds the first login's identical
// prompt, and a search from 0 would succeed at once.
bool onPrompt(RecordingView& view, const std::string& prompt, std::size_t from = 0)
{
    return pumpUntil([&] { return view.output.find(prompt, from) != std::string::npos; });
}

class TerminalSessionSsh : public ::testing::Test {
protected:
    // A fatal failure in SetUp() keeps the test body from running. A machine without the peer
    // therefore fails these tests instead of skipping them.
    void SetUp() override
    {
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
    }
};

} // namespace

// The shell is taken from the passwd entry, so the expected path and name depend on the account
// that runs the test.
TEST(TerminalSessionLocal, RunsThePasswdShellAsALoginShellAndEndsWithoutABanner)
{
    auto session = TerminalSession::localShell();
    EXPECT_EQ(session->kind(), TerminalSessionKind::local);
    EXPECT_EQ(session->executable(), "/bin/bash") << "the passwd entry of this machine's root names bash";
    EXPECT_EQ(session->execName(), "bash");
    EXPECT_EQ(session->arguments(), std::vector<std::string>{"-l"});
    EXPECT_EQ(session->detailDescription(), "本機 · bash");
    EXPECT_EQ(session->displayName(), "本地 Terminal");
    EXPECT_EQ(session->terminalTitle(), "本地 Terminal");
    const auto& environment = session->environment();
    EXPECT_NE(std::find(environment.begin(), environment.end(), "SHELL=/bin/bash"), environment.end());
    // Fatal, because the directory is dereferenced further down.
    ASSERT_TRUE(session->currentDirectory().has_value());

    RecordingView view;
    view.QWidget::resize(800, 300);
    view.show();
    auto host = SessionPaneStandIn::open(*session, view);
    // A local shell has no login to wait for, so it counts as connected as soon as the pane is
    // open.
    EXPECT_EQ(session->state(), SessionState::connected());
    ASSERT_TRUE(view.process().running());
    // A dropped file lands at the prompt, quoted, only for this session's current attempt.
    ASSERT_TRUE(pumpUntil([&] { return session->canReceiveSnippet(); })) << view.output;
    // The space and the apostrophe would split or break the command line if the path went in
    // unquoted.
    const QList<QUrl> files{QUrl::fromLocalFile("/tmp/dropped file's name")};
    // The right session with an attempt that is not the current one is refused, and nothing may
    // reach the prompt.
    EXPECT_FALSE(session->insertDroppedFiles(files, {session->id(), UUID::random()}, view));
    // Sent without a return, so the dropped path becomes the argument of this command. The typed
    // line shows DROP<%s>, and only the run prints the full path between the brackets, which
    // proves it arrived as one argument.
    view.send(std::string_view("printf 'DROP<%s>\\n' "));
    EXPECT_TRUE(session->insertDroppedFiles(files, {session->id(), session->inputAttemptID()}, view));
    view.send(std::string_view("\r"));
    ASSERT_TRUE(pumpUntil([&] { return view.output.find("DROP</tmp/dropped file's name>") != std::string::npos; }))
        << view.output;
    // The shell works out 20+22, so LOGIN-42 can only come from the command having run, not from
    // the echo of the typed line. It is printed only in a login shell, and the exit code 3 must
    // reappear in the final state.
    view.send(std::string_view("shopt -q login_shell && echo LOGIN-$((20+22)) in \"$PWD\"; exit 3\r"));
    ASSERT_TRUE(pumpUntil([&] { return host->terminations == 1; })) << view.output;
    EXPECT_NE(view.output.find("LOGIN-42 in " + *session->currentDirectory()), std::string::npos) << view.output;
    EXPECT_EQ(session->state(), SessionState::disconnected(3));
    EXPECT_EQ(session->terminalView(), nullptr);
    // Neither the banner nor a reconnect on Return belongs to a local shell that has ended.
    EXPECT_EQ(screenOf(view.getTerminal()).find("[Corvane]"), std::string::npos);
    EXPECT_FALSE(session->canReconnectOnReturn());
}

// One session goes through two logins in the same view. The steps build on each other: the
// counters keep adding up, and the first attempt's snippet target and FIFO path are kept to show
// that neither is valid for the second.
TEST_F(TerminalSessionSsh, ConnectsReportsEachAuditStepOnceAndReconnectsInPlace)
{
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;
    SshTest::root();
    ASSERT_TRUE(AppPaths::prepare().ok());
    // The server's key is made known in advance, so ssh goes straight to the password prompt
    // without a question about an unknown host.
    ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));
    auto session = sshSession(*server, server->port());
    ASSERT_TRUE(session);
    SessionRecord record;
    record.follow(*session);
    EXPECT_EQ(session->displayName(), "臨時 · Fixture");
    EXPECT_EQ(session->detailDescription(), server->user().name() + "@127.0.0.1:" + std::to_string(server->port()));
    // Copied now, since the path changes with the next attempt and the old file's removal is
    // checked later.
    const std::string fifo = *session->connectionLogURL();

    RecordingView view;
    view.QWidget::resize(900, 400);
    view.show();
    auto host = SessionPaneStandIn::open(*session, view);
    EXPECT_EQ(record.attemptsStarted, 1);
    EXPECT_TRUE(session->isConnectionMonitorRunning());
    const std::string prompt = server->user().name() + "@127.0.0.1's password: ";
    ASSERT_TRUE(onPrompt(view, prompt)) << view.output << server->log();
    // A temporary session binds no password: the prompt shows, nothing is captured for saving.
    ASSERT_TRUE(pumpUntil([&] { return session->isPasswordPromptActive(); }));
    EXPECT_FALSE(view.passwordCapture().isCapturing());
    // The view of the text points into a temporary string, which lives until the end of this
    // statement.
    view.send(std::string_view(server->user().password() + "\r"));

    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); }))
        << view.output << session->sanitizedConnectionReport();
    // The full order must show even if one look at the log passed several phases.
    EXPECT_EQ(record.phases, (std::vector<SSHConnectionPhase>{SSHConnectionPhase::preparing, SSHConnectionPhase::connecting, SSHConnectionPhase::securing,
                                                             SSHConnectionPhase::authenticating,
                                                             SSHConnectionPhase::connected}));
    EXPECT_EQ(record.succeeded, 1);
    EXPECT_TRUE(session->connectionEvents().empty()) << "diagnostics are dropped after a successful login";
    // Watching for a password prompt belongs to the login and stops with it, so a prompt from a
    // later remote command is not taken for it.
    EXPECT_FALSE(view.isLoginPasswordPromptMonitoringEnabled);
    // What was negotiated may become known after the state turns to connected, so it is waited for
    // on its own.
    ASSERT_TRUE(pumpUntil([&] {
        return session->negotiatedProtection().status != SSHNegotiatedProtection::Status::negotiating;
    }));

    // A snippet target taken now is good until the reconnect.
    ASSERT_TRUE(pumpUntil([&] { return session->canReceiveSnippet(); })) << screenOf(view.getTerminal());
    const SnippetTargetIdentity target{session->id(), session->inputAttemptID()};
    CommandSnippet snippet;
    // As with the shell test, 42 appears only if the remote shell ran the line; the echo shows
    // 40+2.
    snippet.command = "echo SNIPPET-$((40+2))";
    ASSERT_TRUE(session->insertSnippet(snippet, target).ok());
    // Inserting a snippet only writes it at the prompt. The return that runs it is sent
    // separately.
    view.send(std::string_view("\r"));
    ASSERT_TRUE(pumpUntil([&] { return view.output.find("SNIPPET-42") != std::string::npos; })) << view.output;

    // A normal exit after a login ends as disconnected with code 0 and counts as completed, not as
    // failed.
    view.send(std::string_view("exit\r"));
    ASSERT_TRUE(pumpUntil([&] { return host->terminations == 1; })) << view.output;
    EXPECT_EQ(session->state(), SessionState::disconnected(0));
    EXPECT_EQ(record.completed, 1);
    EXPECT_EQ(record.failed, 0);
    EXPECT_EQ(session->negotiatedProtection().status, SSHNegotiatedProtection::Status::closed);
    EXPECT_EQ(session->diagnosticStream(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(fifo)) << "the FIFO goes with its stream";
    ASSERT_TRUE(pumpUntil([&] {
        return screenOf(view.getTerminal()).find("[Corvane] 連線已中斷；恢復網路後按 Enter 重新連線。") != std::string::npos;
    })) << screenOf(view.getTerminal());
    EXPECT_TRUE(session->canReconnectOnReturn());

    // Return in the ended pane asks the host to reconnect; it runs the reconnect in the same view.
    view.send(std::string_view("\r"));
    EXPECT_EQ(host->reconnectRequests, 1);
    // Both marks are taken before the reconnect: the old attempt id to see it replaced, the output
    // length to find the new prompt.
    const UUID before = session->inputAttemptID();
    const std::size_t outputBefore = view.output.size();
    ASSERT_TRUE(session->reconnectInPlace().ok());
    EXPECT_NE(session->inputAttemptID(), before);
    EXPECT_EQ(session->state(), SessionState::connecting());
    EXPECT_EQ(session->notice(), std::optional<std::string>("正在重新連線…"));
    EXPECT_EQ(record.attemptsStarted, 2);
    // The new attempt logs through a FIFO of its own.
    EXPECT_NE(*session->connectionLogURL(), fifo);
    // The session id still matches, but the target carries the old attempt id, so the snippet
    // cannot land in a login it was not meant for.
    EXPECT_EQ(session->insertSnippet(snippet, target).error(), CommandSnippetError::unavailableTarget);
    ASSERT_TRUE(onPrompt(view, prompt, outputBefore)) << view.output;
    view.send(std::string_view(server->user().password() + "\r"));
    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected(); })) << view.output;
    EXPECT_EQ(session->notice(), std::nullopt) << "the reconnect notice goes once ssh logged in";
    EXPECT_EQ(record.succeeded, 2);
    // Being connected again does not revive the old target.
    EXPECT_EQ(session->insertSnippet(snippet, target).error(), CommandSnippetError::unavailableTarget);

    // Closing the pane while connected: completed without a code; the pane says disconnected.
    session->disconnect();
    // The first exit made one and this close makes two. It is not a cancellation, because ssh had
    // already logged in.
    EXPECT_EQ(record.completed, 2);
    EXPECT_EQ(record.cancelled, 0);
    EXPECT_EQ(session->state(), SessionState::disconnected());
    EXPECT_EQ(session->terminalView(), nullptr);
    EXPECT_FALSE(view.process().running());
}

// The failure must reach the state, the phase, the callbacks, the screen and the report, all with
// the same kind.
TEST_F(TerminalSessionSsh, ARefusedConnectionFailsWithItsTitleAndBanner)
{
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;
    // The port is read while the server runs, then the server stops and leaves nobody listening
    // there. The fixture object has to stay, as its user name is still needed.
    const std::uint16_t closedPort = server->port();
    server->stop();
    auto session = sshSession(*server, closedPort);
    ASSERT_TRUE(session);
    SessionRecord record;
    record.follow(*session);
    RecordingView view;
    view.QWidget::resize(900, 300);
    view.show();
    auto host = SessionPaneStandIn::open(*session, view);
    ASSERT_TRUE(pumpUntil([&] { return host->terminations == 1; })) << view.output;
    EXPECT_EQ(session->connectionFailure(), SSHConnectionFailureKind::refused);
    EXPECT_EQ(session->state(), SessionState::failed(title(SSHConnectionFailureKind::refused)));
    EXPECT_EQ(session->connectionPhase(), SSHConnectionPhase::failed);
    // An attempt ends in one way only: failed once, with neither a completion nor a success beside
    // it.
    EXPECT_EQ(record.failed, 1);
    EXPECT_EQ(record.failure, SSHConnectionFailureKind::refused);
    EXPECT_EQ(record.completed, 0);
    EXPECT_EQ(record.succeeded, 0);
    EXPECT_NE(screenOf(view.getTerminal()).find("[Corvane] 連線失敗；按 Enter 重新連線。"), std::string::npos)
        << screenOf(view.getTerminal());
    const std::string report = session->sanitizedConnectionReport();
    EXPECT_NE(report.find("建議：" + recoverySuggestion(SSHConnectionFailureKind::refused)), std::string::npos) << report;
    EXPECT_NE(report.find("[連線失敗] "), std::string::npos) << report;

    // A disconnect of the failed pane keeps what it says.
    session->disconnect();
    // The disconnect is reported as a cancellation, while the state and its title stay those of
    // the failure.
    EXPECT_EQ(record.cancelled, 1);
    EXPECT_EQ(session->state(), SessionState::failed(title(SSHConnectionFailureKind::refused)));
}

// The failure is provoked with a key file whose path ssh logs, so that there is a local path for
// the report to leave out.
TEST_F(TerminalSessionSsh, TheCopiedReportHoldsNoLocalPathAndNoDebugLine)
{
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;
    SshTest::root();
    ASSERT_TRUE(AppPaths::prepare().ok());
    ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));
    // A key the user keeps in their home folder, unusable: ssh names its path in the log.
    const std::string keyPath = "/root/.corvane-session-report-key-" + std::to_string(::getpid());
    {
        // The inner block closes the stream, so the content is on disk before ssh opens the file.
        std::ofstream key(keyPath);
        key << "not a key\n";
    }
    // With wider permissions ssh would reject the key for its mode and never get to its content.
    ASSERT_EQ(::chmod(keyPath.c_str(), 0600), 0);
    HostProfile host;
    host.name = "Keyed";
    host.hostname = "127.0.0.1";
    host.port = server->port();
    host.username = server->user().name();
    host.authenticationMethod = AuthenticationMethod::privateKey;
    host.privateKeyPath = keyPath;
    auto parameters = SessionTest::sshParametersFor(host);
    ASSERT_TRUE(parameters.has_value());
    auto session = TerminalSession::ssh(std::move(*parameters));

    RecordingView view;
    view.QWidget::resize(900, 300);
    view.show();
    auto pane = SessionPaneStandIn::open(*session, view);
    // The result is kept and checked only after the key file is removed, so a timeout does not
    // leave the file behind in the home folder.
    const bool ended = pumpUntil([&] { return pane->terminations == 1; });
    std::filesystem::remove(keyPath);
    ASSERT_TRUE(ended) << view.output;
    ASSERT_TRUE(session->connectionFailure().has_value());
    // The pane does have technical lines to show, so the checks below are about what the report
    // leaves out, not about an empty log.
    EXPECT_FALSE(session->displayedConnectionTechnicalLines().empty());

    session->copySanitizedConnectionReport();
    const std::string copied = QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, session->sanitizedConnectionReport());
    EXPECT_EQ(copied.find("/root"), std::string::npos) << copied;
    EXPECT_EQ(copied.find(keyPath), std::string::npos) << copied;
    EXPECT_EQ(copied.find("debug"), std::string::npos) << copied;
    // The report still has to be of use: the suggestion stays in it.
    EXPECT_NE(copied.find("建議："), std::string::npos) << copied;
}

TEST(TerminalSessionSerial, ScreenRunsOnTheDeviceAndLetsGoOfItAtDisconnect)
{
    TestPeers::SocatPtyPair pair;
    ASSERT_TRUE(pair.ready());
    // The pty's path is added before the session is asked for, and it stays added until the end of
    // the test.
    SerialDeviceFamilies::ScopedExtension device(pair.device());
    SerialConfiguration configuration;
    configuration.devicePath = pair.device();
    configuration.baudRate = 9600;
    auto made = TerminalSession::serial(configuration);
    ASSERT_TRUE(made.ok()) << made.error().localizedDescription();
    // A reference into the result above, which owns the session and has to outlive its use.
    TerminalSession& session = *made.value();
    EXPECT_EQ(session.executable(), "/usr/bin/screen");
    EXPECT_EQ(session.detailDescription(), pair.device() + " · 9600 bps");
    const auto& environment = session.environment();
    EXPECT_TRUE(std::any_of(environment.begin(), environment.end(), [](const std::string& v) { return v.starts_with("SCREENDIR="); }));
    EXPECT_TRUE(std::any_of(environment.begin(), environment.end(), [](const std::string& v) { return v.starts_with("SCREENRC="); }));

    RecordingView view;
    view.QWidget::resize(800, 300);
    view.show();
    auto host = SessionPaneStandIn::open(session, view);
    // Connected once stty has prepared the device and screen runs.
    ASSERT_TRUE(pumpUntil([&] { return session.state() == SessionState::connected(); }));
    // Being connected is not taken as proof that the device is open. The test waits for a holder
    // before it writes to the other end.
    ASSERT_TRUE(pumpUntil([&] { return !pair.deviceHolders().empty(); }));
    // Written at the far end of the pair, this has to pass through screen to show in the pane.
    ASSERT_TRUE(pair.writeToPeer("FROM-THE-LINE\r\n"));
    ASSERT_TRUE(pumpUntil([&] { return screenOf(view.getTerminal()).find("FROM-THE-LINE") != std::string::npos; }))
        << screenOf(view.getTerminal());
    EXPECT_FALSE(session.canReceiveSnippet()) << "snippets never go to a serial line";

    session.disconnect();
    EXPECT_EQ(session.state(), SessionState::disconnected());
    // The state changes at once, but the device is let go of later, so this wait has a longer
    // limit of its own.
    EXPECT_TRUE(pumpUntil([&] { return pair.deviceHolders().empty(); }, 20s)) << "screen still holds the device";
}

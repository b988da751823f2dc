// Test labels: ui peer
// The insert button against panes that are not a local shell: screen on one end of a socat pty pair never
// takes a snippet, and an ssh pane to a loopback sshd takes one only once logged in, and after a reconnection
// in place only once the user chooses the pane again.

#include "Views/Snippets/SnippetPanelFixture.h"

#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "peers/SocatPtyPair.h"
#include "peers/SshdFixture.h"
#include "Support/Views/SessionPaneStandIn.h"
#include "Support/SSH/SshTestRoot.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/ManualViewClock.h"

using namespace Kelvary;
using namespace SessionTest;
using namespace SnippetPanelTest;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;

namespace {

// Each test opens a real session in a RecordingView, makes an insert button for the session and
// attempt ids of that moment, and samples whether it is enabled by pumping the event loop and then
// moving a manual clock. The serial test keeps one line open and expects the button to stay off.
// The ssh test takes one session through password prompt, login, exit and reconnection, so its
// first button ends up holding an outdated attempt id. Targets are read after the pane is open,
// because attaching a view starts a new attempt.
const auto* const snippetInsertButtonPeerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class SnippetInsertButtonPeerTest : public ::testing::Test {
protected:
    // The target's own session id is passed as the selected pane too, so a mismatch of panes can
    // never be what disables the button; that leaves the session's state and the attempt id.
    std::unique_ptr<SnippetInsertButton> button(TerminalSession& session, SnippetTargetIdentity target)
    {
        auto made = std::make_unique<SnippetInsertButton>(session, target, target.sessionID, snippet("Uptime", "uptime"),
                                                          [] {}, clock);
        made->show();
        return made;
    }
    // Pumping comes first so that pty output and process events reach the session in real time;
    // the clock then moves one refresh interval. In the other order the tick could judge the pane
    // before its latest output.
    bool enabledAfterTick(SnippetInsertButton& insert)
    {
        pumpFor(std::chrono::milliseconds(30));
        clock->advance(SnippetInsertButton::refreshInterval);
        return insert.isEnabled();
    }

    std::shared_ptr<OndrelViewTest::ManualViewClock> clock = std::make_shared<OndrelViewTest::ManualViewClock>();
};

} // namespace

TEST_F(SnippetInsertButtonPeerTest, ASerialPaneNeverTakesASnippet)
{
    TestPeers::SocatPtyPair pair;
    ASSERT_TRUE(pair.ready());
    // Declared before the session, so it is destroyed after it and stays in force for the
    // session's whole life.
    SerialDeviceFamilies::ScopedExtension device(pair.device());
    SerialConfiguration configuration;
    configuration.devicePath = pair.device();
    configuration.baudRate = 9600;
    auto made = TerminalSession::serial(configuration);
    ASSERT_TRUE(made.ok()) << made.error().localizedDescription();
    TerminalSession& session = *made.value();
    RecordingView view;
    view.QWidget::resize(800, 300);
    view.show();
    auto host = SessionPaneStandIn::open(session, view);
    // Something must hold the device open before the peer writes, or the text could go out with no
    // reader.
    ASSERT_TRUE(pumpUntil([&] { return !pair.deviceHolders().empty(); }));
    ASSERT_TRUE(pair.writeToPeer("login: "));
    // Seeing the text on screen shows the line works, so the disabled button below is not just the
    // result of a dead pane.
    ASSERT_TRUE(pumpUntil([&] { return screenOf(view.getTerminal()).find("login:") != std::string::npos; }));

    auto insert = button(session, {session.id(), session.inputAttemptID()});
    // Three ticks also catch a button that would turn on late.
    for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(enabledAfterTick(*insert)) << "tick " << tick;
    session.disconnect();
}

TEST_F(SnippetInsertButtonPeerTest, AnSshPaneReconnectedInPlaceWaitsUntilChosenAgain)
{
    if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;
    SshTest::root();
    ASSERT_TRUE(AppPaths::prepare().ok());
    // With the server's key known, ssh asks no host key question and the password prompt comes
    // first.
    ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts"));
    HostProfile profile;
    profile.name = "Loopback";
    profile.hostname = "127.0.0.1";
    profile.port = server->port();
    profile.username = server->user().name();
    auto parameters = sshParametersFor(profile);
    ASSERT_TRUE(parameters);
    parameters->origin = SSHSessionOrigin::temporary;
    auto session = TerminalSession::ssh(std::move(*parameters));

    RecordingView view;
    view.QWidget::resize(900, 400);
    view.show();
    auto host = SessionPaneStandIn::open(*session, view);
    const std::string prompt = server->user().name() + "@127.0.0.1's password: ";
    // The search starts at from because earlier output is kept: on the second login a search from
    // 0 would find the first login's prompt at once.
    const auto logIn = [&](std::size_t from) {
        if (!pumpUntil([&] { return view.output.find(prompt, from) != std::string::npos; })) return false;
        pumpUntil([&] { return session->isPasswordPromptActive(); });
        return true;
    };

    ASSERT_TRUE(logIn(0)) << view.output << server->log();
    auto first = button(*session, {session->id(), session->inputAttemptID()});
    EXPECT_FALSE(enabledAfterTick(*first)) << "at ssh's password prompt";
    view.send(std::string_view(server->user().password() + "\r"));
    // Both are needed: the button also depends on the session being ready for a snippet, not only
    // on its being connected.
    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected() && session->canReceiveSnippet(); }))
        << view.output;
    EXPECT_TRUE(enabledAfterTick(*first)) << "logged in: the local pty is raw, the remote shell waits";

    view.send(std::string_view("exit\r"));
    ASSERT_TRUE(pumpUntil([&] { return host->terminations == 1; })) << view.output;
    EXPECT_FALSE(enabledAfterTick(*first)) << "ended";
    // Taken before reconnecting, so that no part of the new attempt's output is skipped.
    const std::size_t before = view.output.size();
    ASSERT_TRUE(session->reconnectInPlace().ok());
    ASSERT_TRUE(logIn(before)) << view.output;
    view.send(std::string_view(server->user().password() + "\r"));
    // The session is ready again here, so the refusals that follow come from the first button's
    // old attempt id.
    ASSERT_TRUE(pumpUntil([&] { return session->state() == SessionState::connected() && session->canReceiveSnippet(); }))
        << view.output;
    for (int tick = 0; tick < 3; ++tick) EXPECT_FALSE(enabledAfterTick(*first)) << "the earlier choice is stale";

    // The user clicks the pane again: the main window records the new attempt.
    auto again = button(*session, {session->id(), session->inputAttemptID()});
    // Same session, same selection, same snippet: only the attempt id differs from the first
    // button's.
    EXPECT_TRUE(enabledAfterTick(*again));
    session->disconnect();
}

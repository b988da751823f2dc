// Test labels: ui peer
// Quick connect from the main window's palette against a real sshd on 127.0.0.1: the typed endpoint opens
// a selected temporary tab that logs in, its palette row carries the endpoint but no saved host, and the
// login leaves the host store's connection recency untouched, in memory and on disk.

#include "Support/Views/MainWindowPeerFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/MainWindow/MainWindowCommands.h"

using namespace Kelvary;
using namespace UITest;

namespace {

const auto* const quickConnectPeerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class QuickConnectPeer : public MainWindowPeerTest {};
using TestSupport::readFile;

} // namespace

TEST_F(QuickConnectPeer, ATypedEndpointOpensATemporaryTabAndRecordsNoRecency)
{
    // A saved host for the same endpoint: quick connect must still not count as its connection.
    const HostProfile saved = saveHost("Fixture", "127.0.0.1", server->user().name());
    HostProfile withPort = saved;
    withPort.port = server->port();
    ASSERT_TRUE(store->save(withPort));
    const std::string recencyBefore = readFile(store->connectionRecencyFilePath());
    openWindow();

    const auto request = QuickSSHRequest::parse(server->user().name() + "@127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(request);
    window->commands()->performQuickAction(QuickActionDestination::temporarySSH(*request));
    EXPECT_FALSE(window->connectionSheet()) << "quick connect asks for nothing";
    ASSERT_TRUE(waitUntil([&] { return manager->sessions().size() == 1; }));
    const auto session = manager->sessions()[0];
    EXPECT_EQ(session->sshOrigin(), SSHSessionOrigin::temporary);
    EXPECT_EQ(manager->selectedSessionID(), session->id());
    ASSERT_TRUE(session->host());
    EXPECT_NE(session->host()->id, saved.id);
    EXPECT_EQ(session->host()->authenticationMethod, AuthenticationMethod::sshAgent);

    // Without a saved password the login goes by keyboard-interactive: ssh asks "(login@host) Password:".
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* pane = canvas->view(session->id());
        return pane && pane->output.find("Password:") != std::string::npos;
    }, 30000)) << (canvas->view(session->id()) ? canvas->view(session->id())->output : std::string()) << server->log();
    canvas->view(session->id())->send(std::string_view(server->user().password() + "\r"));
    ASSERT_TRUE(waitUntil([&] { return session->state() == SessionState::connected(); }))
        << canvas->view(session->id())->output;
    EXPECT_TRUE(server->waitForLog("Accepted keyboard-interactive/pam for " + server->user().name())) << server->log();

    const auto rows = window->commands()->quickActionItems();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].id, QuickActionDestination::session(session->id()));
    EXPECT_FALSE(rows[0].hostID);
    EXPECT_FALSE(rows[0].platform);
    EXPECT_EQ(rows[0].endpoint, request);
    EXPECT_EQ(rows[0].hint, "目前");

    QTest::qWait(300);
    EXPECT_TRUE(store->connectionRecency().lastConnectedAtByHostID.empty());
    EXPECT_EQ(readFile(store->connectionRecencyFilePath()), recencyBefore);
}

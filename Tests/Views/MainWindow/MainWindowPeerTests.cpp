// Test labels: ui peer
// The main window opening saved hosts against a real sshd on 127.0.0.1: a host with a login name opens a
// selected tab without any sheet, a second connection numbers both names, and once ssh logs in the
// connection recency file on disk holds the time of the login.

#include "Support/Views/MainWindowPeerFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Views/Workspace/TabStrip.h"

using namespace Kelvary;
using namespace UITest;

namespace {

const auto* const mainWindowPeerViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class MainWindowPeer : public MainWindowPeerTest {
protected:
    void SetUp() override
    {
        MainWindowPeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        HostProfile profile;
        profile.name = "Fixture";
        profile.hostname = "127.0.0.1";
        profile.port = server->port();
        profile.username = server->user().name();
        profile.authenticationMethod = AuthenticationMethod::password;
        ASSERT_TRUE(store->save(profile));
        host = *store->profile(profile.id);
    }

    void logIn(const UUID& id)
    {
        const std::string prompt = server->user().name() + "@127.0.0.1's password: ";
        ASSERT_TRUE(waitUntil([&] {
            auto* pane = canvas->view(id);
            return pane && pane->output.find(prompt) != std::string::npos && sessionOf(id)->isPasswordPromptActive();
        })) << (canvas->view(id) ? canvas->view(id)->output : std::string()) << server->log();
        canvas->view(id)->send(std::string_view(server->user().password() + "\r"));
        ASSERT_TRUE(waitUntil([&] { return sessionOf(id)->state() == SessionState::connected(); }))
            << canvas->view(id)->output << sessionOf(id)->sanitizedConnectionReport();
    }

    HostProfile host;
};

using TestSupport::readFile;

} // namespace

TEST_F(MainWindowPeer, ASavedLoginOpensSelectedTabsAndTheLoginIsRecordedOnDisk)
{
    openWindow();
    window->beginConnection(host);
    EXPECT_FALSE(window->connectionSheet()) << "a saved login name needs no sheet";
    ASSERT_TRUE(waitUntil([&] { return manager->sessions().size() == 1; }));
    const UUID first = manager->sessions()[0]->id();
    EXPECT_EQ(manager->selectedSessionID(), first);
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::canvas);
    ASSERT_EQ(window->tabStrip()->workspaceTabs().size(), 1u);
    EXPECT_EQ(window->tabStrip()->workspaceTabs()[0]->titleText(), QStringLiteral("Fixture"));

    window->beginConnection(host);
    ASSERT_TRUE(waitUntil([&] { return manager->sessions().size() == 2; }));
    const UUID second = manager->sessions()[1]->id();
    EXPECT_EQ(manager->selectedSessionID(), second);
    const auto tabs = window->tabStrip()->workspaceTabs();
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0]->titleText(), QStringLiteral("Fixture (1)"));
    EXPECT_EQ(tabs[1]->titleText(), QStringLiteral("Fixture (2)"));
    EXPECT_TRUE(tabs[1]->isSelected());

    const Date before = Date::now();
    logIn(second);
    ASSERT_TRUE(waitUntil([&] { return store->connectionRecency().lastConnectedAtByHostID.contains(host.id.uuidString()); }));
    const Date recorded = store->connectionRecency().lastConnectedAtByHostID.at(host.id.uuidString());
    EXPECT_GE(recorded.timeIntervalSince1970, before.timeIntervalSince1970 - 1);
    auto onDisk = Json::parse(readFile(store->connectionRecencyFilePath()));
    ASSERT_TRUE(onDisk) << readFile(store->connectionRecencyFilePath());
    EXPECT_NE(readFile(store->connectionRecencyFilePath()).find(host.id.uuidString()), std::string::npos);

    // The shell at the far end: a snippet goes in only once the session is up and its prompt shows.
    CommandSnippet snippet;
    snippet.title = "remote";
    snippet.command = "echo remote-$((5*5))";
    ASSERT_TRUE(snippets->save(snippet));
    const CommandSnippet stored = snippets->snippets().front();
    window->openSnippets(second);
    ASSERT_TRUE(waitUntil([&] { return canvas->view(second)->output.find("$ ") != std::string::npos; }));
    ASSERT_TRUE(window->insertSnippet(stored, window->snippetTarget()).ok());
    canvas->view(second)->send(std::string_view("\r"));
    EXPECT_TRUE(waitUntil([&] { return canvas->view(second)->output.find("remote-25") != std::string::npos; }))
        << canvas->view(second)->output;

    // The first session still waits at ssh's password prompt: nothing may be typed into it.
    window->openSnippets(first);
    ASSERT_TRUE(waitUntil([&] { return sessionOf(first)->isPasswordPromptActive(); }));
    const auto refused = window->insertSnippet(stored, window->snippetTarget());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(CommandSnippetError::unavailableTarget));
}

// Test labels: ui
// The SFTP window before any connection: the library's host selector fills the remote pane beside the local
// file pane, and choosing a host there connects the window's remote store with the host's login name.
// Light and dark screenshots next to the test executable.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Hosts/HostSheetFixture.h"

#include <QApplication>
#include <QThreadPool>

#include <fstream>
#include <memory>
#include <string>

#include "Kelvary/Services/SFTP/Browser/LocalFileBrowserStore.h"
#include "Kelvary/Services/SFTP/Browser/SFTPRemoteBrowserStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Kelvary/Views/SFTP/Browser/SFTPHostSelector.h"
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

using namespace Kelvary;

namespace {

// Follows a host from the saved library to a connect request without touching the network. The
// view gets the library through its environment and the remote store by reference; a host begun in
// the selector reaches that store's connector, which notes the request and returns an error. The
// store then turns to failed, and the test checks that the pane is back on its first page and an
// alert exists.
const auto* const sFTPWorkspaceSelectorViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class WorkspaceSelector : public UITest::HostSheetTest {
protected:
    void TearDown() override
    {
        // The view refers to the remote store, so it goes first. The pool is then drained, so that
        // no background work is still running when the base fixture is taken down.
        view.reset();
        remote.reset();
        QThreadPool::globalInstance()->waitForDone();
        UITest::HostSheetTest::TearDown();
    }

    // Saves the host and returns the same profile, id included, for use with the selector. A
    // failed save marks the test as failed but does not stop it.
    HostProfile addHost(const std::string& name, const std::string& hostname, const std::string& username,
                        std::optional<UUID> group = std::nullopt)
    {
        HostProfile host;
        host.name = name;
        host.hostname = hostname;
        host.username = username;
        host.groupID = group;
        host.authenticationMethod = AuthenticationMethod::sshAgent;
        EXPECT_TRUE(store->save(host)) << hostname;
        return host;
    }

    // Members are destroyed in reverse, so the view would go before the store and the folder last
    // even without the resets in TearDown.
    TestSupport::TemporaryDirectory folder;
    std::unique_ptr<SFTPRemoteBrowserStore> remote;
    std::unique_ptr<SFTPWorkspaceView> view;
};

TEST_F(WorkspaceSelector, TheLibrarysSelectorConnectsTheWindow)
{
    const HostGroup production = makeGroup("Production");
    // One host in a group and two outside it, each with its own login, so the recorded pair shows
    // which one was connected.
    addHost("alpha", "alpha.example.org", "deploy", production.id);
    const HostProfile router = addHost("Router", "router.lan", "admin");
    addHost("Build box", "build.lan", "ci");

    std::vector<std::pair<std::string, std::string>> connects;
    SFTPRemoteBrowserStore::Options options;
    // Records the request and fails it, as an unreachable host would.
    options.connector = [&connects](const HostProfile& host, const std::string& username, SFTPCancellation*)
        -> Result<std::unique_ptr<SFTPClient>, SFTPError> {
        // Noted before the error is returned, so a filled list does not yet mean the store has
        // failed; the test waits for that separately.
        connects.emplace_back(host.hostname, username);
        return fail(SFTPError(SFTPConnectionError::connectionClosed("無法連線")));
    };
    remote = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
    std::filesystem::create_directory(folder.file("Documents"));
    std::ofstream(folder.file("notes.txt")) << "n";
    SFTPWorkspaceEnvironment environment;
    environment.pane.hosts = store.get();
    // Lists the temporary folder, so the local pane shows the same two items on any machine.
    environment.makeLocalStore = [this] { return std::make_unique<LocalFileBrowserStore>(folder.path(), nullptr); };
    view = std::make_unique<SFTPWorkspaceView>(*remote, [] {}, std::move(environment));
    view->resize(1280, 800);
    view->show();
    // The listing may arrive after show, and the screenshots need it in place.
    ASSERT_TRUE(UITest::waitUntil([&] { return view->localStore().hasLoadedDirectory(); }));
    // The cast gives null if the pane holds some other widget, hence the assertion before use.
    auto* selector = qobject_cast<SFTPHostSelector*>(view->remotePane()->hostSelector());
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(view->remotePane()->shownPage(), 0);
    UITest::screenshots(*view, "sftp-window", "host-selector");

    selector->beginConnection(router);
    ASSERT_TRUE(UITest::waitUntil([&] { return !connects.empty(); }));
    // Both values come from the saved profile: the test passes no login of its own.
    EXPECT_EQ(connects.front(), std::make_pair(std::string("router.lan"), std::string("admin")));
    ASSERT_TRUE(UITest::waitUntil([&] { return remote->state() == SFTPRemoteBrowserStore::State::failed; }));
    EXPECT_EQ(view->remotePane()->shownPage(), 0) << "a failed connection shows the selector again";
    ASSERT_NE(view->remoteErrorAlert(), nullptr);
}

} // namespace

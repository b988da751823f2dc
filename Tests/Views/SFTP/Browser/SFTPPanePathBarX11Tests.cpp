// Test labels: ui peer
// The last pane controls under a private Xvfb with real pointer input (xdotool), in the SFTP window as the
// application builds it: the local pane's back and forward buttons and its path steps move through the
// local store's folders and histories (and do nothing where there is nowhere to go), and the "取消" of the
// remote pane's connecting screen ends a connection attempt that the test holds still, after which a new
// connection to sftp-server still comes up.

#include "Support/FileEnvironment.h"
#include "Support/SSH/SFTPPaneFixture.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/RemoteSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/SFTPStandardEnvironment.h"
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

using namespace Kelvary;
using namespace SFTPPaneTest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using State = SFTPRemoteBrowserStore::State;
const auto* const sFTPPanePathBarX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

// Holds every connection attempt before it reaches the server while closed, however fast the machine is, and
// counts the attempts that have arrived and those that have returned.
struct ConnectionGate {
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    int arrived = 0;
    int returned = 0;

    void setClosed(bool value)
    {
        {
            std::lock_guard guard(lock);
            closed = value;
        }
        changed.notify_all();
    }

    int arrivals()
    {
        std::lock_guard guard(lock);
        return arrived;
    }

    int returns()
    {
        std::lock_guard guard(lock);
        return returned;
    }

    SFTPRemoteBrowserStore::Connector wrap(SFTPRemoteBrowserStore::Connector connector)
    {
        return [this, connector = std::move(connector)](const HostProfile& host, const std::string& username,
                                                        SFTPCancellation* cancellation) {
            {
                std::unique_lock guard(lock);
                ++arrived;
                changed.wait(guard, [&] { return !closed; });
            }
            auto result = connector(host, username, cancellation);
            {
                std::lock_guard guard(lock);
                ++returned;
            }
            return result;
        };
    }
};

class SFTPPanePathBarX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        std::filesystem::create_directories(stores.local / "outer" / "inner");
        writeFile(stores.remote / "alpha.txt", "alpha");

        stores.localStore = std::make_unique<LocalFileBrowserStore>(stores.local, nullptr);
        stores.local_ = stores.localStore.get();
        SFTPRemoteBrowserStore::Options options = stores.remoteOptions();
        options.connector = gate.wrap(std::move(options.connector));
        stores.remoteStore = std::make_unique<SFTPRemoteBrowserStore>(std::move(options));
        stores.remoteStore->connect(Stores::host(), "tester");
        ASSERT_TRUE(pumpUntil([&] { return connected(); })) << stores.remoteStore->errorMessage().value_or("");
        ASSERT_TRUE(pumpUntil([&] { return local().hasLoadedDirectory() && !local().isLoading(); }));

        SFTPWorkspaceEnvironment environment = standardSFTPWorkspaceEnvironment(nullptr, nullptr);
        environment.makeLocalStore = [this] { return std::move(stores.localStore); };
        auto view = std::make_unique<SFTPWorkspaceView>(*stores.remoteStore, [] {}, std::move(environment));
        workspace = view.get();
        window = std::move(view);
        window->setGeometry(40, 40, 980, 600);
        window->show();
        window->activateWindow();
        pane = qobject_cast<LocalSFTPFilePane*>(workspace->localPane());
        ASSERT_NE(pane, nullptr);
        // Pointer input reaches the window only once the X server shows it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(pumpUntil([&] { return pane->backButton()->isVisible() && pane->pathTrail()->isVisible(); }));
        pumpFor(std::chrono::milliseconds(200));
    }

    void TearDown() override
    {
        // A held attempt would keep the store's background job, and so the store's end, waiting.
        gate.setClosed(false);
        window.reset();
        if (!X11Environment::display.empty()) runAndWait({"xdotool", "mousemove", "0", "0"});
    }

    LocalFileBrowserStore& local() { return *stores.local_; }

    bool connected() const
    {
        return stores.remoteStore->state() == State::connected && !stores.remoteStore->isFileOperationInProgress() &&
               stores.remoteStore->currentPath() == stores.remote.string();
    }

    void clickAt(QPoint global)
    {
        ASSERT_EQ(runAndWait({"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y())}), 0);
        pumpFor(std::chrono::milliseconds(40));
        ASSERT_EQ(runAndWait({"xdotool", "click", "1"}), 0);
        pumpFor(std::chrono::milliseconds(80));
    }

    void click(QWidget* widget) { clickAt(widget->mapToGlobal(widget->rect().center())); }

    // The local store has listed `folder` and nothing is loading.
    bool localSettledAt(const std::filesystem::path& folder)
    {
        return !local().isLoading() && local().currentURL() == folder;
    }

    // Before the stores: their connector reaches it.
    ConnectionGate gate;
    Stores stores;
    std::unique_ptr<QWidget> window;
    SFTPWorkspaceView* workspace = nullptr;
    LocalSFTPFilePane* pane = nullptr;
};

// What moves the store to the folder a case starts from; paths are relative to the local scratch folder.
struct Step {
    enum Kind { open, back } kind;
    const char* folder = "";
};

enum class Control { back, forward, currentStep, parentStep };

struct PathBarCase {
    const char* name;
    std::vector<Step> setup;
    Control control;
    // Where the store is afterwards and what its histories hold, oldest first ("." is the scratch folder).
    const char* current;
    std::vector<const char*> backHistory;
    std::vector<const char*> forwardHistory;
    // Nothing may change: the control is checked after a pause instead of waiting for a load.
    bool unchanged;
};

void PrintTo(const PathBarCase& value, std::ostream* out) { *out << value.name; }

class SFTPLocalPathBarX11Test : public SFTPPanePathBarX11Test, public ::testing::WithParamInterface<PathBarCase> {
protected:
    std::filesystem::path at(const char* relative) const
    {
        return std::string(relative) == "." ? stores.local : stores.local / relative;
    }

    std::vector<std::filesystem::path> paths(const std::vector<const char*>& relative) const
    {
        std::vector<std::filesystem::path> result;
        for (const char* item : relative) result.push_back(at(item));
        return result;
    }
};

} // namespace

TEST_P(SFTPLocalPathBarX11Test, ControlMovesThroughTheLocalFoldersAndHistories)
{
    const PathBarCase& test = GetParam();
    std::filesystem::path expected = stores.local;
    for (const Step& step : test.setup) {
        if (step.kind == Step::open) {
            expected = at(step.folder);
            local().goToPath(expected.string());
        } else {
            ASSERT_FALSE(local().backHistory().empty());
            expected = local().backHistory().back();
            local().goBack();
        }
        ASSERT_TRUE(pumpUntil([&] { return localSettledAt(expected); })) << local().currentURL();
    }
    // The bar shows the folder and its histories before it is clicked.
    ASSERT_TRUE(pumpUntil([&] {
        const auto components = pane->localPathComponents();
        return !components.empty() && components.back().destination.toStdString() == expected.string() &&
               pane->backButton()->isEnabled() == local().canGoBack() &&
               pane->forwardButton()->isEnabled() == local().canGoForward();
    }));
    pumpFor(std::chrono::milliseconds(150));
    const auto backBefore = local().backHistory();
    const auto forwardBefore = local().forwardHistory();

    QWidget* target = nullptr;
    switch (test.control) {
    case Control::back: target = pane->backButton(); break;
    case Control::forward: target = pane->forwardButton(); break;
    case Control::currentStep:
    case Control::parentStep: {
        const std::vector<QWidget*> steps = pane->pathTrail()->stepButtons();
        const std::size_t fromEnd = test.control == Control::currentStep ? 0 : 1;
        ASSERT_GT(steps.size(), fromEnd);
        target = steps[steps.size() - 1 - fromEnd];
        ASSERT_NE(target, pane->pathTrail()->omittedButton());
        break;
    }
    }
    ASSERT_TRUE(target->isVisible());
    click(target);

    const std::filesystem::path current = at(test.current);
    if (test.unchanged) {
        pumpFor(std::chrono::milliseconds(300));
        EXPECT_FALSE(local().isLoading());
        EXPECT_EQ(local().currentURL(), current);
        EXPECT_EQ(local().backHistory(), backBefore);
        EXPECT_EQ(local().forwardHistory(), forwardBefore);
    } else {
        ASSERT_TRUE(pumpUntil([&] { return localSettledAt(current); })) << local().currentURL();
    }
    EXPECT_EQ(local().backHistory(), paths(test.backHistory));
    EXPECT_EQ(local().forwardHistory(), paths(test.forwardHistory));
    // The listing is the folder's own.
    ASSERT_TRUE(pumpUntil([&] {
        return test.current == std::string("outer/inner") ? local().visibleEntries().empty()
                                                          : !local().visibleEntries().empty();
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Controls, SFTPLocalPathBarX11Test,
    ::testing::Values(
        PathBarCase{"BackGoesBackAndTheForwardListGainsTheFolder",
                    {{Step::open, "outer"}, {Step::open, "outer/inner"}},
                    Control::back, "outer", {"."}, {"outer/inner"}, false},
        PathBarCase{"BackWithoutHistoryDoesNothing", {}, Control::back, ".", {}, {}, true},
        PathBarCase{"ForwardGoesForwardAndTheBackListGainsTheFolder",
                    {{Step::open, "outer"}, {Step::open, "outer/inner"}, {Step::back}, {Step::back}},
                    Control::forward, "outer", {"."}, {"outer/inner"}, false},
        PathBarCase{"ForwardWithoutHistoryDoesNothing", {{Step::open, "outer"}}, Control::forward, "outer", {"."},
                    {}, true},
        // A step opens its folder: the folder left is pushed and the forward list is cleared.
        PathBarCase{"StepOpensItsFolder", {{Step::open, "outer"}, {Step::open, "outer/inner"}, {Step::back}},
                    Control::parentStep, ".", {".", "outer"}, {}, false},
        PathBarCase{"StepOfTheCurrentFolderDoesNothing",
                    {{Step::open, "outer"}, {Step::open, "outer/inner"}, {Step::back}}, Control::currentStep,
                    "outer", {"."}, {"outer/inner"}, true}),
    [](const ::testing::TestParamInfo<PathBarCase>& info) { return std::string(info.param.name); });

TEST_F(SFTPPanePathBarX11Test, CancelWhileConnectingEndsTheAttemptAndALaterConnectWorks)
{
    auto* remotePane = workspace->remotePane();
    gate.setClosed(true);
    const int arrivalsBefore = gate.arrivals();
    stores.remoteStore->connect(Stores::host(), "tester");
    ASSERT_EQ(stores.remoteStore->state(), State::connecting);
    // The attempt is held before the server is reached, and the pane shows its connecting screen.
    ASSERT_TRUE(pumpUntil([&] { return gate.arrivals() == arrivalsBefore + 1; }));
    QPushButton* cancel = remotePane->connectingCancelButton();
    ASSERT_TRUE(pumpUntil([&] { return remotePane->shownPage() == 1 && cancel->isVisible() && cancel->isEnabled(); }));
    pumpFor(std::chrono::milliseconds(150));
    click(cancel);

    ASSERT_TRUE(pumpUntil([&] { return stores.remoteStore->state() == State::disconnected; }));
    EXPECT_FALSE(stores.remoteStore->connectedHost().has_value());
    EXPECT_EQ(stores.remoteStore->currentPath(), "");
    EXPECT_TRUE(stores.remoteStore->visibleEntries().empty());
    EXPECT_NE(remotePane->shownPage(), 1);

    // The attempt let go afterwards reaches nothing that stays: its outcome belongs to the ended attempt.
    const int returnsBefore = gate.returns();
    gate.setClosed(false);
    ASSERT_TRUE(pumpUntil([&] { return gate.returns() == returnsBefore + 1; }));
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(stores.remoteStore->state(), State::disconnected);
    EXPECT_FALSE(stores.remoteStore->connectedHost().has_value());
    EXPECT_TRUE(stores.remoteStore->visibleEntries().empty());
    // Its server, if it was started, is closed again.
    const pid_t server = stores.serverProcess->load();
    ASSERT_GT(server, 0);
    ASSERT_TRUE(pumpUntil([&] {
        const std::string stat = readFile("/proc/" + std::to_string(server) + "/stat");
        const std::size_t end = stat.rfind(')');
        return stat.empty() || (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z');
    }));

    stores.remoteStore->connect(Stores::host(), "tester");
    ASSERT_TRUE(pumpUntil([&] { return connected(); })) << stores.remoteStore->errorMessage().value_or("");
    EXPECT_TRUE(stores.remoteLists("alpha.txt"));
    EXPECT_EQ(remotePane->shownPage(), 2);
}

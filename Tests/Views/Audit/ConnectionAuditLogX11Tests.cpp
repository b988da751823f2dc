// Test labels: ui peer
// The host library's "Logs" button and the log page's "返回主機" clicked with real X11 input: xdotool moves
// and clicks the pointer through the XTEST extension of a private Xvfb. Each showing of the page asks the
// sync for one round.

#include "Support/Hosts/HostLibraryFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Services/Audit/ConnectionAuditLogSync.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Views/Audit/ConnectionAuditLogView.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Kelvary;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
const auto* const connectionAuditLogX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

// Reports sync as switched off and only counts the requests, so the test shows that the page asks
// on opening without looking at that setting first.
class CountingLogSync : public ConnectionAuditLogSync {
public:
    bool isEnabled() const override { return false; }
    AutomaticConnectionAuditSyncStatus status() const override { return {}; }
    std::optional<Date> lastSuccessfulSyncAt() const override { return std::nullopt; }
    void requestLogsOpened() override { ++requests; }
    int requests = 0;
};

class ConnectionAuditLogX11Test : public UITest::HostLibraryTest {
protected:
    // The requirements are checked before anything is built. FAIL returns from here, and the test
    // body is then skipped, but TearDown still runs and must cope with a missing page.
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        HostLibraryTest::SetUp();
        knownHosts = std::make_unique<KnownHostsStore>(directory.file("known_hosts"));
        audit = std::make_unique<ConnectionAuditStore>(directory.file("connection-audit-log.json"), 5000, Date::now,
                                                       UUID::random(), "desk");
        // The library takes references to the stores, so they are created first and released after
        // it in TearDown.
        page = std::make_unique<HostLibraryView>(*store, *knownHosts, HostLibraryCallbacks{});
        page->setConnectionLog(audit.get(), &sync);
        // Within the private server's 640 by 480 screen.
        page->setGeometry(0, 0, 630, 475);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        pumpFor(std::chrono::milliseconds(100));
    }

    void TearDown() override
    {
        // Without a page the setup stopped early, so there is nothing to take down.
        if (X11Environment::display.empty() || !page) return;
        page.reset();
        audit.reset();
        knownHosts.reset();
        HostLibraryTest::TearDown();
    }

    // Turns the widget's centre into global coordinates and lets xdotool move and click in one
    // command. A zero exit code only says that the command ran; the events arrive through the X
    // server, so the loop is pumped afterwards for them to be handled.
    void click(QWidget* widget)
    {
        const QPoint point = widget->mapToGlobal(widget->rect().center());
        EXPECT_EQ(runAndWait({"xdotool", "mousemove", std::to_string(point.x()), std::to_string(point.y()), "click", "1"}), 0);
        pumpFor(std::chrono::milliseconds(60));
    }

    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<KnownHostsStore> knownHosts;
    std::unique_ptr<ConnectionAuditStore> audit;
    CountingLogSync sync;
    std::unique_ptr<HostLibraryView> page;
};

} // namespace

TEST_F(ConnectionAuditLogX11Test, ClickingLogsShowsThePageOnceAndBackReturnsToTheHosts)
{
    // The second visit shows that the page can be opened again after it was closed, and that each
    // opening adds exactly one request.
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(visit);
        click(page->logsButton());
        // Real input arrives asynchronously, so the test waits for the result instead of checking
        // right after the click. The page is tested for existence first because it is null while
        // the hosts are shown.
        ASSERT_TRUE(pumpUntil([&] { return page->connectionLogPage() && page->connectionLogPage()->isVisible(); }))
            << "the log page did not show";
        EXPECT_EQ(page->selection(), HostLibrarySelection::logs());
        EXPECT_EQ(sync.requests, visit) << "one request per showing";
        click(page->connectionLogPage()->backButton());
        // Going back removes the page instead of hiding it, so it has to be fetched anew on the
        // next visit.
        ASSERT_TRUE(pumpUntil([&] { return page->connectionLogPage() == nullptr; }));
        EXPECT_EQ(page->selection(), HostLibrarySelection::all());
        EXPECT_TRUE(page->libraryPage()->isVisible());
    }
    // Checked once more after the last return, since going back must not ask for another round.
    EXPECT_EQ(sync.requests, 2);
}

// Test labels: app sync ui
// The application's activation as the root view sees it on a real X server: a private Xvfb, focus moved by
// xdotool between the root view's window, another window of this process and xmessage as another
// application. Becoming active asks for `foreground` once and starts one periodic loop (its 300-second waits
// are the test's own); moving among our own windows changes nothing; resigning ends the loop.

#include "Support/AppDataFolderEnvironment.h"
#include "Views/MainWindow/AppRootViewHarness.h"

#include "Support/FileEnvironment.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Desktop/X11Clients.h"
#include "Support/View/X11TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace AppTest;
using namespace std::chrono_literals;
using OndrelViewTest::pumpUntil;
using TestSupport::runX11Client;

namespace {

const auto* const appRootViewX11DataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
const auto* const appRootViewX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

int count(const std::vector<Request>& requests, Trigger trigger)
{
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const Request& request) { return request.trigger == trigger; }));
}

class RootViewX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        for (const char* tool : {"xdotool", "xmessage"})
            ASSERT_EQ(QProcess::execute("sh", {"-c", QStringLiteral("command -v %1 >/dev/null").arg(tool)}), 0)
                << tool << " is missing (packages xdotool, x11-utils)";
        ASSERT_TRUE(other.start()) << "another application's window (xmessage, found by xdotool)";
        // Nothing of ours has the focus yet.
        focus(other.window());
        ASSERT_TRUE(pumpUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));

        harness = std::make_unique<RootViewHarness>(std::make_shared<TestSupport::InMemoryKeychainBackend>());
        harness->build(harness->accountDependencies(RootViewHarness::unreachableConfiguration()));
        second = std::make_unique<QWidget>();
        second->setWindowTitle(QStringLiteral("corvane-second-window"));
        second->resize(200, 100);
    }

    void TearDown() override
    {
        second.reset();
        harness.reset();
        other.stop();
    }

    void focus(const QString& window)
    {
        ASSERT_TRUE(runX11Client({"xdotool", "windowfocus", "--sync", window}).succeeded());
    }

    void focusOther()
    {
        focus(other.window());
        ASSERT_TRUE(pumpUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
        QTest::qWait(50);
    }

    void focusOurs(QWidget& widget)
    {
        focus(QString::number(widget.winId()));
        ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == widget.windowHandle(); }));
        ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
        QTest::qWait(50);
    }

    // Shows the root view's window, gives it the focus and waits for the launch request.
    void showWindow()
    {
        harness->window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(harness->window.get()));
        focusOurs(*harness->window);
        ASSERT_TRUE(pumpUntil([&] { return count(harness->journal.requests(), Trigger::launch) == 1; }, 20s));
    }

    int loops() const { return harness->sleeps.waiting(RootViewHarness::periodicSeconds); }

    TestSupport::OtherX11Application other;
    std::unique_ptr<RootViewHarness> harness;
    std::unique_ptr<QWidget> second;
};

} // namespace

TEST_F(RootViewX11, ActivationAsksForForegroundOnceAndRunsOnePeriodicLoopUntilResigning)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    EXPECT_EQ(loops(), 1) << "the start-up and the activation together start one loop";

    focusOther();
    EXPECT_EQ(loops(), 0) << "resigning ends the loop";
    harness->sleeps.elapse(RootViewHarness::periodicSeconds);
    QCoreApplication::processEvents();

    std::size_t mark = harness->journal.mark();
    focusOurs(*harness->window);
    EXPECT_EQ(harness->journal.requests(mark), std::vector<Request>{disabled(Trigger::foreground)});
    EXPECT_EQ(loops(), 1);

    // Among our own windows the application stays active: nothing is asked, no second loop starts.
    mark = harness->journal.mark();
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
    focusOurs(*second);
    focusOurs(*harness->window);
    EXPECT_TRUE(harness->journal.requests(mark).empty());
    EXPECT_EQ(loops(), 1);

    // The loop asks every 300 seconds while active.
    for (int tick = 0; tick < 2; ++tick) {
        mark = harness->journal.mark();
        harness->sleeps.elapse(RootViewHarness::periodicSeconds);
        ASSERT_TRUE(pumpUntil([&] { return !harness->journal.requests(mark).empty(); }, 5s));
        EXPECT_EQ(harness->journal.requests(mark), std::vector<Request>{disabled(Trigger::periodic)});
        ASSERT_TRUE(pumpUntil([&] { return loops() == 1; }, 5s));
    }

    focusOther();
    EXPECT_EQ(loops(), 0);
    mark = harness->journal.mark();
    harness->sleeps.elapse(RootViewHarness::periodicSeconds);
    QTest::qWait(50);
    EXPECT_TRUE(harness->journal.requests(mark).empty()) << "no periodic request once resigned";

    // Resigning again while inactive changes nothing either.
    focusOther();
    EXPECT_TRUE(harness->journal.requests(mark).empty());
    EXPECT_EQ(harness->journal.preparingEntries(), 1);
}

// The application can become active through another of its windows before the main window is first shown:
// that wires sync, and the appearance and the start-up that follow neither wire it again nor start a second
// loop.
TEST_F(RootViewX11, BecomingActiveBeforeTheWindowAppearsWiresSyncOnce)
{
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
    focusOurs(*second);
    ASSERT_TRUE(pumpUntil([&] { return harness->journal.preparingEntries() == 1; }));
    EXPECT_EQ(harness->journal.requests(), std::vector<Request>{disabled(Trigger::foreground)});
    EXPECT_EQ(loops(), 1);

    ASSERT_NO_FATAL_FAILURE(showWindow());
    EXPECT_EQ(harness->journal.preparingEntries(), 1);
    EXPECT_EQ(loops(), 1);
    const std::vector<Request> requests = harness->journal.requests();
    EXPECT_EQ(count(requests, Trigger::foreground), 2) << "the activation's and the appearance's";
    EXPECT_EQ(count(requests, Trigger::launch), 1);
}

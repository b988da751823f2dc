// Test labels: sync ui
// The application's activation as the root view sees it on a real X server: a private Xvfb, focus moved by
// xdotool between the root view's window, another window of this process and xmessage as another
// application. Becoming active asks for `foreground` once and starts one periodic loop (its 300-second waits
// are the test's own); moving among our own windows changes nothing; resigning ends the loop.

#include "app/AppDataFolderEnvironment.h"
#include "app/AppRootViewHarness.h"

#include "Support/FileEnvironment.h"
#include "Support/InMemoryKeychainBackend.h"
#include "view/Support/X11TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace AppTest;

namespace {

const auto* const dataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
const auto* const x11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

bool pumpUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Runs an X client to its end while this process keeps answering the X server; its output.
std::optional<std::string> runClient(const QStringList& arguments)
{
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    if (!process.waitForStarted(5000)) return std::nullopt;
    if (!pumpUntil([&] { return process.state() == QProcess::NotRunning; })) {
        process.kill();
        process.waitForFinished(2000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return process.readAllStandardOutput().toStdString();
}

int count(const std::vector<Request>& requests, Trigger trigger)
{
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const Request& request) { return request.trigger == trigger; }));
}

class RootViewX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) GTEST_SKIP() << "Xvfb did not start";
        for (const char* tool : {"xdotool", "xmessage"})
            ASSERT_EQ(QProcess::execute("sh", {"-c", QStringLiteral("command -v %1 >/dev/null").arg(tool)}), 0)
                << tool << " is missing (packages xdotool, x11-utils)";
        other.start("xmessage", {"-title", "corvane-other-application", "another application"});
        ASSERT_TRUE(other.waitForStarted(5000));
        const auto found = runClient({"xdotool", "search", "--sync", "--name", "corvane-other-application"});
        ASSERT_TRUE(found.has_value());
        otherWindow = QString::fromStdString(*found).split('\n', Qt::SkipEmptyParts).value(0);
        ASSERT_FALSE(otherWindow.isEmpty());
        // Nothing of ours has the focus yet.
        focus(otherWindow);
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
        if (other.state() != QProcess::NotRunning) {
            other.terminate();
            if (!other.waitForFinished(5000)) other.kill();
            other.waitForFinished(5000);
        }
    }

    void focus(const QString& window) { ASSERT_TRUE(runClient({"xdotool", "windowfocus", "--sync", window})); }

    void focusOther()
    {
        focus(otherWindow);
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
        ASSERT_TRUE(pumpUntil([&] { return count(harness->journal.requests(), Trigger::launch) == 1; }, 20000));
    }

    int loops() const { return harness->sleeps.waiting(RootViewHarness::periodicSeconds); }

    QProcess other;
    QString otherWindow;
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
        ASSERT_TRUE(pumpUntil([&] { return !harness->journal.requests(mark).empty(); }, 5000));
        EXPECT_EQ(harness->journal.requests(mark), std::vector<Request>{disabled(Trigger::periodic)});
        ASSERT_TRUE(pumpUntil([&] { return loops() == 1; }, 5000));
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

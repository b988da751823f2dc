// Test labels: app sync peer
// The computer's sleep and wake as the root view sees them: the real session events on a private bus where
// the logind stand-in (Tests/Data/logind_standin.py) plays logind and the test makes it announce
// PrepareForSleep. Only waking asks for sync; going to sleep, locking and unlocking do not.

#include "Support/AppDataFolderEnvironment.h"
#include "Views/MainWindow/AppRootViewHarness.h"

#include "Support/FileEnvironment.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Desktop/StandInBus.h"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"

using namespace AppTest;

namespace {

const auto* const appRootViewSessionDataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
const auto* const appRootViewSessionViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class RootViewSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string failure;
        ASSERT_TRUE(bus.start(failure)) << failure;
        ASSERT_TRUE(bus.startStandIn("logind_standin.py", failure)) << failure;
        events = std::make_unique<DesktopSessionEvents>(bus.connection());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !events->sessionPath().isEmpty(); }, 10000)) << "GetSessionByPID";

        harness = std::make_unique<RootViewHarness>(std::make_shared<TestSupport::InMemoryKeychainBackend>());
        AppRootView::Environment environment;
        environment.sessionEvents = events.get();
        harness->build(harness->accountDependencies(RootViewHarness::unreachableConfiguration()),
                       std::move(environment));
        harness->window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return harness->journal.launchRequested(); }, 20000));
    }

    void TearDown() override
    {
        harness.reset();
        events.reset();
        bus.stop();
    }

    void control(const char* method, const QVariantList& arguments) { bus.controlLogind(method, arguments); }

    TestSupport::StandInBus bus{QStringLiteral("root-view-logind")};
    std::unique_ptr<DesktopSessionEvents> events;
    std::unique_ptr<RootViewHarness> harness;
};

} // namespace

TEST_F(RootViewSession, OnlyWakingFromSleepAsksForSync)
{
    // Each announcement ends in one signal of the session events; the root view heard it first, having
    // connected before the test.
    enum class Seen { leaving, returning };
    struct Case {
        const char* what;
        const char* method;
        QVariantList arguments;
        Seen seen;
        std::vector<Request> expected;
    };
    const std::vector<Case> cases = {
        {"going to sleep", "EmitPrepareForSleep", {true}, Seen::leaving, {}},
        {"waking", "EmitPrepareForSleep", {false}, Seen::returning, {disabled(Trigger::wake)}},
        {"locking", "EmitSessionSignal", {QStringLiteral("Lock")}, Seen::leaving, {}},
        {"unlocking", "EmitSessionSignal", {QStringLiteral("Unlock")}, Seen::returning, {}},
        {"waking again", "EmitPrepareForSleep", {false}, Seen::returning, {disabled(Trigger::wake)}},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.what);
        int leaving = 0;
        int returning = 0;
        const auto left = QObject::connect(events.get(), &DesktopSessionEvents::leaving, [&] { ++leaving; });
        const auto back = QObject::connect(events.get(), &DesktopSessionEvents::returning, [&] { ++returning; });
        const std::size_t mark = harness->journal.mark();
        control(step.method, step.arguments);
        int& count = step.seen == Seen::leaving ? leaving : returning;
        EXPECT_TRUE(QTest::qWaitFor([&] { return count > 0; }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(harness->journal.requests(mark), step.expected);
        QObject::disconnect(left);
        QObject::disconnect(back);
    }
}

// Test labels: vault peer
// The sensitive clipboard on a real X server: the application's QClipboard on a private Xvfb, xclip as the
// other application that reads and writes the clipboard, a python3-dbus logind on a private bus for sleep,
// lock and session switches, and a python3-xlib clipboard manager that records what a quitting program hands
// it. The clock is the test's own; the events are real.

#include "Support/FileEnvironment.h"
#include "Support/View/X11TestEnvironment.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"
#include "Kelvary/Platform/Desktop/SensitivePasteboard.h"
#include "Kelvary/Services/Credentials/SensitiveClipboardStore.h"
#include "Support/Desktop/CredentialTestDoubles.h"
#include "Support/Desktop/StandInBus.h"
#include "Support/Desktop/X11Clients.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using TestSupport::ManualCheckTimers;
using TestSupport::ManualClock;
using TestSupport::readX11Selection;
using TestSupport::X11ClientResult;

namespace {

// Runs the store in two roles from one executable. With this variable set, the process becomes a
// clipboard holder during static initialization and exits before any test starts; otherwise the
// tests run. They copy through the system pasteboard, then judge the result from outside with
// xclip or from the lease and clipboard ownership inside. Time comes from a manual clock, while X
// and D-Bus events arrive only when the event loop is pumped, so tests pump after each outside
// action. The last test starts the executable again as a holder, once per mode.
constexpr const char* holderVariable = "CORVANE_TEST_CLIPBOARD_HOLDER";
constexpr const char* secret = "s3cret-h0st-passw0rd";

// Started again as the program under test: it copies a password through the sensitive clipboard (or, as
// the control, plain text straight onto the clipboard), says so, and then quits by itself ("quit"), or on
// SIGTERM ("sigterm", turned into a normal quit the way the application does it).
int runHolder(const std::string& mode)
{
    // QGuiApplication keeps references to argc and argv, so both must stay valid for as long as
    // the application object lives.
    static int argc = 1;
    static char name[] = "clipboard-holder";
    static char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    // Static because the signal handler has to be a plain function pointer, and a lambda can
    // convert to one only if it captures nothing.
    static int pipeEnds[2] = {-1, -1};
    if (::pipe(pipeEnds) != 0) return 2;
    struct sigaction action {};
    // The handler does no more than write one byte, since quitting Qt is not allowed in signal
    // context. The notifier below picks the byte up on the event loop and calls quit() there.
    action.sa_handler = [](int) {
        const char byte = 1;
        (void)!::write(pipeEnds[1], &byte, 1);
    };
    ::sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier notifier(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, &QCoreApplication::quit);

    // Declared outside the branches so that the lease lasts through exec(), and after the
    // application so that the store is destroyed first.
    std::shared_ptr<SensitiveClipboardStore> store;
    if (mode == "plain") {
        QGuiApplication::clipboard()->setText(QStringLiteral("plain text"), QClipboard::Clipboard);
    } else {
        // "unguarded": a lease without the quit observer, the control that shows what the observer prevents.
        auto events = mode == "unguarded" ? nullptr : std::make_shared<DesktopSessionEvents>(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-logind")));
        // There is no check timer here, so the deadline does not empty the clipboard during the
        // run. The bus address leads nowhere, so no logind signal can do it either, which leaves
        // quitting as the thing under test.
        store = std::make_shared<SensitiveClipboardStore>(std::make_shared<SystemSensitivePasteboard>(),
                                                          bootTimeSeconds, nullptr, events);
        ProtectedCredentialIdentity source{UUID::random(), "web.example", 22, "admin", AuthenticationMethod::password};
        if (!store->copy(secret, source)) return 3;
    }
    std::printf("copied\n");
    // The parent waits for this line. Output to a pipe is buffered, and the process ends through
    // _Exit, which does not flush, so without this call the line would never arrive.
    std::fflush(stdout);
    // The delay lets the event loop run before the quit. In "sigterm" mode nothing is scheduled,
    // and the process stays until the signal comes.
    if (mode != "sigterm") QTimer::singleShot(300, &application, &QCoreApplication::quit);
    return application.exec();
}

// Runs as a static initializer, placed before the X11 environment below so that a holder never
// registers it. The locals of runHolder, including its QGuiApplication, are destroyed normally
// when it returns; _Exit then skips the test runner and the static destructors.
[[maybe_unused]] const int holderExit = [] {
    const char* mode = std::getenv(holderVariable);
    if (mode == nullptr) return 0;
    std::_Exit(runHolder(mode));
}();

using X11Environment = OndrelViewTest::X11TestEnvironment<QGuiApplication>;
const auto* const sensitiveClipboardX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

X11ClientResult readClipboard(const char* target = "UTF8_STRING", const char* selection = "clipboard")
{
    return readX11Selection(selection, target);
}

QString dataFolder()
{
    return QStringLiteral(CORVANE_TEST_DATA_DIR);
}

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (QProcess::execute("sh", {"-c", "command -v xclip >/dev/null"}) != 0) FAIL() << "xclip is missing (package xclip)";
        // All tests share the one application clipboard, so contents left by an earlier test are
        // dropped first.
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        pasteboard = std::make_shared<SystemSensitivePasteboard>();
    }

    // Without events the store reacts only to its checks and direct calls, which keeps the timing
    // tests free of session signals.
    std::unique_ptr<SensitiveClipboardStore> makeStore(std::shared_ptr<DesktopSessionEvents> events = nullptr)
    {
        return std::make_unique<SensitiveClipboardStore>(pasteboard, clock.clock(), timers.factory(), std::move(events));
    }

    // The id is created once, so repeated copies always name the same host.
    static ProtectedCredentialIdentity source()
    {
        static const UUID id = UUID::random();
        return {id, "web.example", 22, "admin", AuthenticationMethod::password};
    }

    std::shared_ptr<SystemSensitivePasteboard> pasteboard;
    ManualClock clock;
    ManualCheckTimers timers;
};

} // namespace

TEST_F(X11Clipboard, AnotherClientReadsTheSecretWithItsHintAndOwnerButNoPrimary)
{
    auto store = makeStore();
    ASSERT_TRUE(store->copy(secret, source()));
    EXPECT_EQ(readClipboard().output, secret);
    // TARGETS asks the owner which formats it offers, so this shows what a clipboard manager could
    // see before it reads the text.
    const auto targets = readClipboard("TARGETS").output;
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_NE(targets.find("tw.local.Kelvary.credential-owner"), std::string::npos) << targets;
    EXPECT_EQ(readClipboard("x-kde-passwordManagerHint").output, "secret");
    // The owner format carries the marker of the current lease, which ties the contents on the
    // clipboard to this one copy.
    EXPECT_EQ(readClipboard("tw.local.Kelvary.credential-owner").output, store->lease()->marker);
    const auto primary = readClipboard("UTF8_STRING", "primary");
    EXPECT_NE(primary.output, secret);
    EXPECT_TRUE(primary.output.empty()) << "nothing in PRIMARY";
}

TEST_F(X11Clipboard, NothingIsLeftAtTheDeadline)
{
    auto store = makeStore();
    ASSERT_TRUE(store->copy(secret, source()));
    timers.runUntil(clock, 1029.75);
    EXPECT_EQ(readClipboard().output, secret);
    timers.runUntil(clock, 1030);
    EXPECT_FALSE(store->lease().has_value());
    const auto after = readClipboard();
    EXPECT_TRUE(after.output.empty()) << after.output;
    // Empty output alone could also come from an owner that offers empty text; the failing exit
    // code shows that the selection was given up.
    EXPECT_NE(after.exitCode, 0) << "nobody owns the clipboard";
}

TEST_F(X11Clipboard, TextAnotherClientPutThereSurvives)
{
    auto store = makeStore();
    ASSERT_TRUE(store->copy(secret, source()));
    timers.runUntil(clock, 1005);
    const auto countBefore = pasteboard->changeCount();
    QProcess other;
    // With -quiet xclip stays in the foreground. Otherwise it would move to the background, and
    // kill() below would not reach the process that owns the selection.
    other.start("xclip", {"-selection", "clipboard", "-i", "-quiet"});
    ASSERT_TRUE(other.waitForStarted(5000));
    other.write("their text");
    // xclip reads its input to the end before it takes the selection, so the channel must be
    // closed.
    other.closeWriteChannel();
    // The manual clock does not process X events. The loop has to be pumped until the ownership
    // change arrives, or the check at 1005.25 could still see the old state.
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->changeCount() != countBefore; })) << "the takeover was seen";
    timers.runUntil(clock, 1005.25);
    EXPECT_FALSE(store->lease().has_value());
    timers.runUntil(clock, 1031);
    store->clear();
    EXPECT_EQ(readClipboard("STRING").output, "their text");
    other.kill();
    other.waitForFinished(5000);
}

// Here the application already owns the selection when it copies again, so an outside reader must
// get the new contents and not the earlier ones.
TEST_F(X11Clipboard, ASecondCopyReplacesTheFirst)
{
    auto store = makeStore();
    ASSERT_TRUE(store->copy("first password", source()));
    timers.runUntil(clock, 1010);
    ASSERT_TRUE(store->copy("second password", source()));
    EXPECT_EQ(readClipboard().output, "second password");
    EXPECT_DOUBLE_EQ(store->lease()->deadline, 1040);
}

// The application's own 0.25-second check, on the GUI thread's event loop.
TEST_F(X11Clipboard, TheGuiThreadCheckClearsOnceTheDeadlineHasPassed)
{
    SensitiveClipboardStore store(pasteboard, clock.clock(), guiThreadCheckTimers());
    ASSERT_TRUE(store.copy(secret, source()));
    EXPECT_TRUE(store.hasTimer());
    // The timer is real but the clock stands still at 1000. About two checks run in 600 ms, and
    // neither may clear, because they go by the clock and not by elapsed time.
    pumpFor(600ms);
    EXPECT_TRUE(store.lease().has_value());
    clock.now = 1030;
    EXPECT_TRUE(pumpUntil([&] { return !store.lease().has_value(); }, 2s));
    EXPECT_FALSE(store.hasTimer());
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
}

// logind on a private bus, with the stand-in as its only peer.
class X11ClipboardWithLogind : public X11Clipboard {
protected:
    void SetUp() override
    {
        X11Clipboard::SetUp();
        if (IsSkipped()) return;
        std::string failure;
        ASSERT_TRUE(bus.start(failure)) << failure;
        ASSERT_TRUE(bus.startStandIn("logind_standin.py", failure)) << failure;
        events = std::make_shared<DesktopSessionEvents>(bus.connection());
        // The session path arrives asynchronously. Waiting for it makes sure the session is known
        // before a test sends the first signal about it.
        ASSERT_TRUE(pumpUntil([&] { return !events->sessionPath().isEmpty(); }, 10s)) << "GetSessionByPID";
    }

    void TearDown() override
    {
        // Released before the bus stops, so the fixture no longer holds an object that uses its
        // connection.
        events.reset();
        bus.stop();
    }

    void control(const char* method, const QVariantList& arguments) { bus.controlLogind(method, arguments); }

    TestSupport::StandInBus bus{QStringLiteral("logind-tests")};
    std::shared_ptr<DesktopSessionEvents> events;
};

TEST_F(X11ClipboardWithLogind, SleepSwitchAndLockEmptyItAtOnce)
{
    struct Case {
        const char* what;
        const char* method;
        QVariantList arguments;
        // Null for cases that send a plain signal. The property cases put Active or LockedHint
        // back, so the next copy starts in an active, unlocked session.
        const char* restore;
        QVariantList restoreArguments;
    };
    const std::vector<Case> cases = {
        {"PrepareForSleep(true)", "EmitPrepareForSleep", {true}, nullptr, {}},
        {"Active false", "SetSessionProperty", {"Active", false, "value"}, "SetSessionProperty", {"Active", true, "value"}},
        {"LockedHint true", "SetSessionProperty", {"LockedHint", true, "value"}, "SetSessionProperty",
         {"LockedHint", false, "value"}},
        {"LockedHint true, name only", "SetSessionProperty", {"LockedHint", true, "name"}, "SetSessionProperty",
         {"LockedHint", false, "value"}},
        {"Lock", "EmitSessionSignal", {"Lock"}, nullptr, {}},
    };
    // One store serves every row, which also shows that copying works again after an event has
    // ended a lease.
    auto store = makeStore(events);
    for (const auto& c : cases) {
        ASSERT_TRUE(store->copy(secret, source())) << c.what;
        // Five rows move the clock only from 1000 to 1005, and the manual checks are not run here,
        // so the event alone must end each lease.
        clock.now += 1; // far from the deadline
        control(c.method, c.arguments);
        EXPECT_TRUE(pumpUntil([&] { return !store->lease().has_value(); })) << c.what;
        EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard()) << c.what;
        if (c.restore) control(c.restore, c.restoreArguments);
        // Lets the restoring signal arrive now and not in the middle of the next row's lease.
        pumpFor(100ms);
    }
}

TEST_F(X11ClipboardWithLogind, WakingAndUnlockingClearOnlyPastTheDeadline)
{
    for (const char* signal : {"wake", "Unlock"}) {
        auto store = makeStore(events);
        // The previous pass leaves the clock at 1031, so it is set back to make the deadline 1030
        // again.
        clock.now = 1000;
        ASSERT_TRUE(store->copy(secret, source()));
        clock.now = 1010;
        if (std::string(signal) == "wake")
            control("EmitPrepareForSleep", {false});
        else
            control("EmitSessionSignal", {"Unlock"});
        // Nothing is expected to happen, so there is no condition to wait for; the fixed time
        // gives the signal a chance to arrive.
        pumpFor(300ms);
        EXPECT_TRUE(store->lease().has_value()) << signal << " before the deadline";
        EXPECT_EQ(readClipboard().output, secret);

        // One second past the deadline. The manual checks are not run, so the clearing has to come
        // from the signal itself.
        clock.now = 1031;
        if (std::string(signal) == "wake")
            control("EmitPrepareForSleep", {false});
        else
            control("EmitSessionSignal", {"Unlock"});
        EXPECT_TRUE(pumpUntil([&] { return !store->lease().has_value(); })) << signal << " past the deadline";
        EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    }
}

// A program that still owns the clipboard when it ends hands its contents to the clipboard manager; one that
// holds a copied password must have taken it back first, whether it quits by itself or on SIGTERM.
TEST_F(X11Clipboard, AClipboardManagerGetsNothingFromAHolderThatQuits)
{
    QProcess manager;
    manager.start("/usr/bin/python3", {dataFolder() + "/clipboard_manager_standin.py", QString::fromStdString(X11Environment::display)});
    ASSERT_TRUE(manager.waitForStarted(5000));
    // The manager must be in place before the first holder quits, or a handover would go
    // unrecorded.
    ASSERT_TRUE(pumpUntil([&] { return manager.canReadLine(); })) << "python3-xlib is needed";
    ASSERT_EQ(manager.readLine().trimmed(), "ready");

    struct Case {
        const char* mode;
        bool handsOver;
    };
    // The first two modes are controls: they prove that a handover would be noticed. Without them,
    // the silence expected from the last two would prove nothing.
    for (const Case c : {Case{"plain", true}, Case{"unguarded", true}, Case{"quit", false}, Case{"sigterm", false}}) {
        QProcess holder;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(holderVariable, c.mode);
        holder.setProcessEnvironment(environment);
        holder.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(holder.waitForStarted(5000)) << c.mode;
        ASSERT_TRUE(pumpUntil([&] { return holder.canReadLine(); })) << c.mode;
        ASSERT_EQ(holder.readLine().trimmed(), "copied") << c.mode;
        // Sent only after "copied" was read, when the handler is installed and the password is on
        // the clipboard.
        if (std::string(c.mode) == "sigterm") holder.terminate();
        ASSERT_TRUE(pumpUntil([&] { return holder.state() == QProcess::NotRunning; })) << c.mode;
        // A process killed by SIGTERM would report a crash, so a normal exit with code 0 shows
        // that the signal became an ordinary quit.
        EXPECT_EQ(holder.exitStatus(), QProcess::NormalExit) << c.mode;
        EXPECT_EQ(holder.exitCode(), 0) << c.mode;
        pumpFor(200ms);
        // Takes everything the manager has written so far, so each mode is judged only on its own
        // output.
        const QString handed = QString::fromUtf8(manager.readAllStandardOutput());
        EXPECT_EQ(handed.contains("save-targets"), c.handsOver) << c.mode << ": " << handed.toStdString();
    }
    manager.kill();
    manager.waitForFinished(5000);
}

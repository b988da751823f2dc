// Test labels: workspace
// The pane host with real children in its terminal view: the user's login shell in a pty, and screen on one
// end of a socat pty pair. Keys go through the window's QWindow as the platform delivers them, so the
// Control-D monitor sees what a user's key would be; the probe delay runs on a manual clock.

#include "Kelvary/Views/Workspace/TerminalContainerView.h"

#include "Kelvary/Models/Serial/SerialConfiguration.h"
#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Appearance/TerminalScrollbackPreference.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"

#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "peers/SocatPtyPair.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/ManualViewClock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

using namespace Kelvary;
using namespace std::chrono_literals;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;

namespace {

// Real children run behind the panes, so the tests work by waiting. open() puts a session's pane
// in a shown window and returns once that window is exposed and the terminal has the focus; from
// then on, text reaches the child through view().send and Control-D through controlD(). Results
// are read back from the session's state, from the counters the pane's callbacks raise and from
// the text on the terminal's screen. Child output needs the event loop, so an expected change is
// awaited with pumpUntil, while a change that must not come is given time with pumpFor before the
// assertion.
const auto* const terminalContainerViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

std::string screenOf(Ondrel::Terminal& terminal)
{
    std::string text;
    for (std::int64_t row = 0; row < terminal.rows; ++row) {
        if (auto line = terminal.getLine(row)) text += line->translateToString(true) + "\n";
    }
    // A NUL left in the row text would keep a plain find() from matching words that look whole on
    // the screen, so they are dropped before anything searches it.
    std::erase(text, '\0');
    return text;
}

class PaneHost : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The window goes first because it owns the pane, and the pane was built on a reference to
        // the session. Resetting the session first would leave the pane with a dead reference
        // while its own destructor runs.
        window.reset();
        session.reset();
    }

    void open(std::unique_ptr<TerminalSession> made, bool active = true,
              TerminalContainerView::Dependencies dependencies = {})
    {
        // A test may call open() twice, but only after it has reset the window: this assignment
        // destroys the previous session, which an older pane would still refer to.
        session = std::move(made);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        findField = new QLineEdit(window.get());
        layout->addWidget(findField);
        TerminalContainerView::Actions actions;
        // The callbacks capture the fixture, which outlives the window and with it the pane that
        // holds them.
        actions.onCloseAfterUserEOF = [this] { ++closes; };
        actions.onActivate = [this] { ++activations; };
        actions.onPlatformDetected = [this](HostPlatform platform) { detected = platform; };
        // The pane is a child of the window, so the raw pointer is valid only until
        // window.reset(). The same holds for view() and screen(), which go through it.
        pane = new TerminalContainerView(*session, true, true, active, actions, window.get(), std::move(dependencies));
        layout->addWidget(pane, 1);
        window->resize(800, 400);
        window->show();
        QApplication::setActiveWindow(window.get());
        // controlD() sends its events to the window's QWindow, which exists only once the widget
        // has a native window. A failed assertion here ends open() alone, not the test that called
        // it.
        ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        view().setFocus();
        ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &view(); }));
    }

    LoginAwareTerminalView& view() const { return pane->terminalView(); }
    std::string screen() const { return screenOf(view().getTerminal()); }

    // A command line the shell has read and run: its output, not its echo, is on the screen, and so is the
    // next prompt, so the shell reads the terminal again (a key sent earlier may be flushed as it does).
    void runInShell(const std::string& command, const std::string& marker)
    {
        // The echoed command line shows the marker followed by the unexpanded sum, and only the
        // shell's output shows it followed by 42. With READY, the echo holds READY-$((40+2)) and
        // the output READY-42, so a match proves that the command ran.
        view().send(command + "; echo " + marker + "-$((40+2))\r");
        ASSERT_TRUE(pumpUntil([&] {
            const std::string text = screen();
            // The search takes the first match on the screen, so every call within a test needs a
            // marker of its own. A repeated one would be satisfied at once by the earlier output.
            const auto at = text.find(marker + "-42\n");
            // The four characters skipped after the marker are "-42" and the newline. For READY
            // the search for the next prompt thus starts nine characters after the match, and
            // anything but blanks and newlines there counts as the prompt.
            return at != std::string::npos &&
                   text.find_first_not_of(" \n", at + marker.size() + 4) != std::string::npos;
        })) << screen();
        pumpFor(50ms);
    }

    // As the platform delivers a key: to the window, whose filters see it before the focus widget.
    void controlD(Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // Control alone gives the character 4 as the key's text; with a further modifier the text
        // stays empty, so those presses can be told apart by both modifiers and text.
        const QString text = modifiers == Qt::ControlModifier ? QString(QChar(0x04)) : QString();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_D, modifiers, 40, 0x64, 0, text);
        // sendEvent delivers before it returns, so a test can look at closeAfterEOFRequested()
        // right after controlD() without pumping.
        QCoreApplication::sendEvent(window->windowHandle(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_D, modifiers, 40, 0x64, 0, text);
        QCoreApplication::sendEvent(window->windowHandle(), &release);
    }

    bool waitForEnd() const
    {
        // Only the case is compared, so an end with any exit status counts. Tests that care about
        // the status read the state's label afterwards.
        return pumpUntil([&] { return session->state().stateCase() == SessionState::Case::disconnected; });
    }

    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<QWidget> window;
    QLineEdit* findField = nullptr;
    TerminalContainerView* pane = nullptr;
    int closes = 0;
    int activations = 0;
    std::optional<HostPlatform> detected;
};

} // namespace

TEST(TerminalContainerViewStatus, TheWaitStatusIsDecodedOnceToTheExitStatusAndToNoneAfterASignal)
{
    struct Case {
        std::optional<std::int32_t> status;
        std::optional<std::int32_t> expected;
    };
    // A wait status keeps the exit status in its second byte and the signal in the low seven bits,
    // with 0x80 marking a core. So 3 << 8 is 768 and decodes to 3, while a bare SIGTERM has a
    // signal in the low bits and therefore no exit status. A missing status stays missing.
    const Case cases[] = {
        {0, 0},
        {3 << 8, 3},
        {255 << 8, 255},
        {SIGTERM, std::nullopt},
        {SIGKILL | 0x80, std::nullopt}, // killed, with a core
        {std::nullopt, std::nullopt},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(TerminalContainerView::decodedExitCode(each.status), each.expected)
            << (each.status ? *each.status : -1);
    }
}

TEST_F(PaneHost, ControlDInTheActivePaneEndsTheShellAndClosesThePaneOnce)
{
    open(TerminalSession::localShell());
    EXPECT_EQ(session->state(), SessionState::connected());
    runInShell("true", "READY");
    controlD();
    EXPECT_TRUE(pane->closeAfterEOFRequested());
    ASSERT_TRUE(waitForEnd()) << screen();
    ASSERT_TRUE(pumpUntil([&] { return closes == 1; }));
    // The extra time lets a second close callback show itself; without it the count of one would
    // be checked the moment it was reached.
    pumpFor(100ms);
    EXPECT_EQ(closes, 1);
}

TEST_F(PaneHost, ControlDElsewhereOrWithShiftLeavesThePaneOpen)
{
    open(TerminalSession::localShell());
    runInShell("true", "READY");

    // Typed in the window's find field, it is the field's key.
    findField->setFocus();
    // Qt passes a key sent to the window on to the focus widget, so the press must wait until the
    // field really has the focus.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == findField; }));
    controlD();
    EXPECT_FALSE(pane->closeAfterEOFRequested());

    // send() writes to the child without regard to the focus, so this works while the field has
    // it. A shell that had received the Control-D would be gone and could not print the marker.
    runInShell("true", "STILL");
    EXPECT_EQ(session->state(), SessionState::connected());

    // With another modifier it is the terminal's key, whatever the program makes of it.
    view().setFocus();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &view(); }));
    controlD(Qt::ControlModifier | Qt::ShiftModifier);
    controlD(Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(pane->closeAfterEOFRequested());
    // The shell ends here by a command and not by an armed Control-D, so the pane must stay
    // although its child is gone.
    view().send(std::string("exit 0\r"));
    ASSERT_TRUE(waitForEnd());
    pumpFor(200ms);
    EXPECT_EQ(closes, 0);
}

TEST_F(PaneHost, AnInactivePaneLeavesControlDToTheTerminalAndStaysWhenTheShellEnds)
{
    // The second argument makes the pane inactive. The view still has the focus, so the key
    // reaches the shell, but no close is requested for it.
    open(TerminalSession::localShell(), false);
    runInShell("true", "READY");
    controlD();
    EXPECT_FALSE(pane->closeAfterEOFRequested());
    // The view typed it as an ordinary key: the shell read its end of input.
    ASSERT_TRUE(waitForEnd()) << screen();
    pumpFor(200ms);
    EXPECT_EQ(closes, 0);
}

TEST_F(PaneHost, AControlDAProgramTookIsForgottenAtTheNextKeySoALaterEndKeepsThePane)
{
    open(TerminalSession::localShell());
    runInShell("true", "READY");
    view().send(std::string("cat\r"));
    // cat prints nothing when it starts reading, so there is no text to wait for, only time. If
    // the key came before cat was reading, it might not be cat that took it.
    pumpFor(300ms);
    controlD();
    EXPECT_TRUE(pane->closeAfterEOFRequested());
    // cat took the end of input; the shell is back.
    runInShell("true", "BACK");
    // The command runInShell sent counts as the user's next input and withdrew the request the
    // Control-D had made. The later exit 3 therefore finds nothing pending and closes stays 0.
    EXPECT_FALSE(pane->closeAfterEOFRequested());
    view().send(std::string("exit 3\r"));
    ASSERT_TRUE(waitForEnd()) << screen();
    EXPECT_EQ(session->state().label(), "已中斷（3）");
    pumpFor(200ms);
    EXPECT_EQ(closes, 0);
}

TEST_F(PaneHost, TheTerminalsOwnAnswersDoNotCountAsTheUsersInput)
{
    open(TerminalSession::localShell());
    runInShell("true", "READY");
    // The shell asks the terminal for its attributes after the Control-D went in; the answer is no key.
    view().send(std::string("sleep 0.5; printf '\\033[c'; sleep 0.5; exit 4\r"));
    // The schedule is the point: the command starts at 0, the Control-D goes in at about 0.1
    // seconds, the terminal is asked at 0.5 and the shell exits at 1.0. The answer thus falls
    // between the key and the end.
    pumpFor(100ms);
    controlD();
    ASSERT_TRUE(waitForEnd()) << screen();
    // Status 4 shows that the shell ended by its own exit command. The pane closes all the same,
    // because the request was still standing; had the terminal's answer counted as input, closes
    // would have stayed 0.
    EXPECT_EQ(session->state().label(), "已中斷（4）");
    EXPECT_TRUE(pumpUntil([&] { return closes == 1; }));
}

TEST_F(PaneHost, ASerialPaneWritesControlDToTheLineAndStays)
{
    TestPeers::SocatPtyPair pair;
    ASSERT_TRUE(pair.ready());
    SerialDeviceFamilies::ScopedExtension device(pair.device());
    SerialConfiguration configuration;
    configuration.devicePath = pair.device();
    configuration.baudRate = 9600;
    auto made = TerminalSession::serial(configuration);
    ASSERT_TRUE(made.ok()) << made.error().localizedDescription();
    open(std::move(made.value()));
    // A holder of the device means the child has opened it. Before that, a key could be written to
    // a program that is not yet passing bytes to the line.
    ASSERT_TRUE(pumpUntil([&] { return !pair.deviceHolders().empty(); }));
    pumpFor(300ms);
    controlD();
    EXPECT_TRUE(pair.waitForPeerInput(std::string(1, '\x04'))) << pair.peerInput();
    // Nothing should follow the byte, so the test gives an unwanted end or close time to arrive
    // before it checks that there was none.
    pumpFor(300ms);
    EXPECT_EQ(session->state(), SessionState::connected());
    EXPECT_TRUE(view().process().running());
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(pane->closeAfterEOFRequested());
}

TEST_F(PaneHost, ThePaneGoingEndsItsRunningChild)
{
    open(TerminalSession::localShell());
    runInShell("true", "READY");
    // The pid has to be read while the pane lives, since the view is gone after window.reset().
    const pid_t pid = view().process().shellPid();
    ASSERT_GT(pid, 0);
    window.reset();
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // was not waited for still exists for kill(), so this passes only once it has been reaped as
    // well.
    EXPECT_TRUE(pumpUntil([&] { return ::kill(pid, 0) != 0; })) << "the shell outlived its pane";
    EXPECT_EQ(session->terminalView(), nullptr);
}

TEST_F(PaneHost, AnEmptyTitleShowsTheDisplayName)
{
    open(TerminalSession::localShell());
    // The escapes are doubled so that the shell's printf, not the C++ compiler, turns them into
    // the control bytes. Sequence 0 sets the title, and the second call sends it with no text.
    runInShell("printf '\\033]0;build log\\007'", "TITLE");
    ASSERT_TRUE(pumpUntil([&] { return session->terminalTitle() == "build log"; })) << session->terminalTitle();
    runInShell("printf '\\033]0;\\007'", "EMPTY");
    EXPECT_TRUE(pumpUntil([&] { return session->terminalTitle() == session->displayName(); })) << session->terminalTitle();
}

TEST_F(PaneHost, ThemeAndHighlightAreAppliedOnlyWhenTheirInputsChange)
{
    open(TerminalSession::localShell());
    // Opening the pane applies the theme once, and the later counts are measured from that one.
    EXPECT_EQ(pane->themeApplications(), 1);
    EXPECT_EQ(pane->lastAppliedDarkScheme(), std::optional<bool>(false));
    pane->update(true, true, true, {}, {});
    pane->update(true, true, true, {}, {});
    EXPECT_EQ(pane->themeApplications(), 1);

    // A dark window colour with light text is what makes the pane choose the dark scheme; no
    // argument of update() says so.
    QPalette dark = pane->palette();
    dark.setColor(QPalette::Window, QColor(0x14, 0x20, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF5, 0xFC));
    pane->setPalette(dark);
    pumpFor(50ms);
    EXPECT_EQ(pane->lastAppliedDarkScheme(), std::optional<bool>(true));
    EXPECT_EQ(pane->themeApplications(), 2);
    pane->update(true, true, true, {}, {});
    EXPECT_EQ(pane->themeApplications(), 2);

    // Only the first argument differs from the earlier calls. It switches the highlight off and
    // leaves the theme count at 2, so the two are tracked apart.
    pane->update(false, true, true, {}, {});
    EXPECT_EQ(pane->lastMessageHighlightEnabled(), std::optional<bool>(false));
    EXPECT_EQ(pane->themeApplications(), 2);
}

TEST_F(PaneHost, AFontSizeTheSessionPublishesReachesTheView)
{
    open(TerminalSession::localShell());
    // These values are read straight after open(), before any command has run, so they are what a
    // new pane starts with.
    EXPECT_EQ(view().cellMetrics().font().pointSize(), 14);
    EXPECT_DOUBLE_EQ(view().cellMetrics().lineSpacing(), TerminalContainerView::lineSpacing);
    EXPECT_EQ(view().getTerminal().options.cursorStyle, Ondrel::CursorStyle::steadyBlock);
}

namespace {

// An ssh session of a saved host without a platform, whose child is a plain sleeper: the probe's timing is
// what is looked at.
std::unique_ptr<TerminalSession> sleeperSSHSession(HostProfile host)
{
    auto stream = SSHDiagnosticStream::create(false);
    // Without a diagnostic stream there is no session to give; the caller gets null and has to
    // check it before open().
    if (!stream.ok()) return nullptr;
    TerminalSession::SSHParameters parameters;
    parameters.origin = SSHSessionOrigin::savedHost;
    parameters.host = host;
    parameters.username = host.username;
    parameters.executable = "/bin/sleep";
    parameters.execName = "sleep";
    parameters.arguments = {"30"};
    parameters.environment = {"LANG=C.UTF-8"};
    parameters.diagnosticStream = std::move(stream.value());
    return TerminalSession::ssh(std::move(parameters));
}

// The test and the probe's callback share one record through a shared_ptr, so a probe that
// finishes late still writes to live memory.
struct ProbeRecord {
    std::atomic<int> calls{0};
    std::atomic<bool> sawCancellation{false};
    std::string hostname;
    std::string username;
    std::chrono::nanoseconds timeout{0};
};

} // namespace

// The pane's terminal keeps the history the setting asks for, from its first line on, and follows a change of
// the setting while its shell runs: fewer lines drop the oldest, unlimited is the memory cap.
TEST_F(PaneHost, TheTerminalKeepsTheScrollbackSettingAndFollowsItsChanges)
{
    TestSupport::TemporaryDirectory directory;
    UserDefaults defaults(QString::fromStdString(directory.file("defaults.json")));
    TerminalScrollbackPreference scrollback(defaults);
    TerminalContainerView::Dependencies dependencies;
    // The pane gets a plain pointer and no ownership, so the preference has to exist before open()
    // and stay while the pane uses it.
    dependencies.scrollback = &scrollback;
    open(TerminalSession::localShell(), true, dependencies);
    Ondrel::Terminal& terminal = view().getTerminal();
    // The buffer's length counts the rows on the screen too, so they are taken off to get the
    // history alone.
    const auto capacity = [&] { return terminal.getBuffer().lines().maxLength() - terminal.rows; };
    EXPECT_EQ(capacity(), TerminalScrollbackPreference::defaultLines);

    runInShell("seq 1 3000", "counted");
    EXPECT_GE(terminal.getBuffer().yBase(), 2990);
    scrollback.setLines(500);
    // Nothing is pumped between the change and this check, so the new limit must be in force when
    // setLines() returns. The 3000 numbers counted before are cut to the newest 500 lines of
    // history.
    EXPECT_EQ(capacity(), 500);
    EXPECT_EQ(terminal.getBuffer().yBase(), 500) << "the oldest lines went";
    runInShell("seq 1 1200", "again");
    // With the history full, each new line pushes out the oldest, so 1200 more lines leave the
    // base at 500 instead of 1700.
    EXPECT_EQ(terminal.getBuffer().yBase(), 500);
    EXPECT_EQ(terminal.getBuffer().lines().count(), 500 + terminal.rows);

    scrollback.setUnlimited(true);
    EXPECT_EQ(capacity(), scrollback.historyLines());
    EXPECT_GE(capacity(), TerminalScrollbackPreference::defaultLines);
}

TEST_F(PaneHost, TheProbeStartsTwoSecondsAfterThePaneAndReportsThePlatform)
{
    // The clock is put in place before the pane starts its delay, so that advance() and not real
    // time decides when the probe is due.
    OndrelViewTest::ManualClockScope clock;
    HostProfile host;
    host.name = "Probe";
    host.hostname = "probe.example";
    host.username = "ops";
    auto record = std::make_shared<ProbeRecord>();
    TerminalContainerView::Dependencies dependencies;
    dependencies.platformProbe = [record](const HostProfile& probed, const std::string& username,
                                          std::chrono::nanoseconds timeout, const CancellationToken&) {
        record->hostname = probed.hostname;
        record->username = username;
        record->timeout = timeout;
        // The count is raised last, after the plain fields are written, so whoever sees a call
        // counted also sees what it was given.
        ++record->calls;
        return std::optional<HostPlatform>(HostPlatform::debian);
    };
    auto made = sleeperSSHSession(host);
    ASSERT_TRUE(made);
    open(std::move(made), true, std::move(dependencies));
    EXPECT_TRUE(session->isPlatformProbePending());
    // 1900 ms leaves the delay 100 ms short of its two seconds, and the later advance of 100 ms
    // completes it. The real time pumped in between gives a probe that started too early the
    // chance to be counted.
    clock.clock->advance(1900ms);
    pumpFor(100ms);
    EXPECT_EQ(record->calls, 0);
    clock.clock->advance(100ms);
    ASSERT_TRUE(pumpUntil([&] { return detected.has_value(); }));
    EXPECT_EQ(record->calls, 1);
    EXPECT_EQ(record->hostname, "probe.example");
    EXPECT_EQ(record->username, "ops");
    EXPECT_EQ(record->timeout, std::chrono::nanoseconds(9s));
    EXPECT_EQ(detected, HostPlatform::debian);
    EXPECT_FALSE(session->isPlatformProbePending());
}

TEST_F(PaneHost, APaneClosedWithinTheDelayNeverProbesAndAKnownPlatformIsNotProbed)
{
    OndrelViewTest::ManualClockScope clock;
    HostProfile host;
    host.hostname = "probe.example";
    host.username = "ops";
    auto record = std::make_shared<ProbeRecord>();
    const auto probe = [record](const HostProfile&, const std::string&, std::chrono::nanoseconds,
                                const CancellationToken&) {
        ++record->calls;
        return std::optional<HostPlatform>();
    };
    TerminalContainerView::Dependencies dependencies;
    dependencies.platformProbe = probe;
    open(sleeperSSHSession(host), true, dependencies);
    clock.clock->advance(1500ms);
    // The pane goes at 1.5 seconds of the two. The clock then runs far past the due time, so a
    // delay that outlived its pane would raise the count. This reset also clears the way for the
    // second open() below.
    window.reset();
    clock.clock->advance(10s);
    pumpFor(200ms);
    EXPECT_EQ(record->calls, 0);

    host.detectedPlatform = HostPlatform::ubuntu;
    open(sleeperSSHSession(host), true, dependencies);
    EXPECT_FALSE(session->isPlatformProbePending());
    clock.clock->advance(10s);
    pumpFor(200ms);
    EXPECT_EQ(record->calls, 0);
}

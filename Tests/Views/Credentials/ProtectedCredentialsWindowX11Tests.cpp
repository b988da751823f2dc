// Test labels: vault peer ui
// The credentials page on a real X server: its window on a private Xvfb, focus moved by xdotool between it,
// its own menus and windows, and xmessage as another application; the owner authentication is the real
// polkit client against the polkit stand-in on a private bus, which holds a check until told to answer; the
// logind stand-in on the same bus sends sleep; the clipboard is the real X clipboard, read back with xclip;
// the store, live source, host store and vault are the real ones, the vault's keyring a private
// gnome-keyring, and our own password dialog is checked through PAM (pam_wrapper with pam_matrix). Only the
// clock is the test's own.

#include "Support/FileEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"
#include "Support/View/X11TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"
#include "Kelvary/Platform/Desktop/DeviceOwnerAuthentication.h"
#include "Kelvary/Platform/Desktop/SensitivePasteboard.h"
#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"
#include "Kelvary/Services/Credentials/ProtectedCredentialsLiveSource.h"
#include "Kelvary/Views/Credentials/LocalPasswordPromptDialog.h"
#include "Kelvary/Views/Credentials/ProtectedCredentialsView.h"
#include "Kelvary/Views/Credentials/ProtectedCredentialsWindowObserver.h"
#include "Support/Desktop/CredentialTestDoubles.h"
#include "Support/Desktop/SecretServiceSession.h"
#include "Support/Desktop/StandInBus.h"
#include "Support/Desktop/X11Clients.h"
#include "Support/Desktop/PamWrapperService.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using TestSupport::ManualCheckTimers;
using TestSupport::ManualClock;
using TestSupport::runX11Client;
using TestSupport::X11ClientResult;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
// The initialiser runs before main, so the environment is registered before gtest starts any test;
// the pointer itself is not read again.
const auto* const protectedCredentialsWindowX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

// Reads a selection as another X client sees it. X stores no copy of a selection: the owner, here
// Qt in this process, has to answer xclip's request. When xclip fails, as it does when nobody owns
// the selection, the result is "<empty>", so a comparison with a password still gets a plain
// string.
std::string readSelection(const char* selection)
{
    const X11ClientResult read = runX11Client({"xclip", "-selection", selection, "-o"});
    return read.succeeded() ? read.output : "<empty>";
}

class CredentialsWindowX11 : public UITest::HostSheetTest {
protected:
    // One private Secret Service for the suite. It takes the process off any display; the X clients this
    // suite runs need the private Xvfb back.
    static void SetUpTestSuite()
    {
        const QByteArray display = qgetenv("DISPLAY");
        suite_ = new TestSupport::SecretServiceSession::ForSuite(TestSupport::SecretServiceSession::startForSuite());
        if (!display.isEmpty()) qputenv("DISPLAY", display);
        // Without a session the backend stays null. SetUp then fails on missingReason or failure
        // before the base class is set up.
        if (suite_->session) keyring_ = new std::shared_ptr<KeychainBackend>(makeSecretServiceKeychainBackend());
    }

    static void TearDownTestSuite()
    {
        // The backend goes before the session whose keyring it talks to.
        delete keyring_;
        keyring_ = nullptr;
        // Read again before the session's environment is cleared and put back afterwards, so
        // whatever runs later in this process still finds the Xvfb.
        const QByteArray display = qgetenv("DISPLAY");
        delete suite_;
        suite_ = nullptr;
        TestSupport::SecretServiceSession::clearEnvironment();
        if (!display.isEmpty()) qputenv("DISPLAY", display);
    }

    // The tests share one backend through copies of the shared pointer; the base class's own
    // keychain is the fallback when there is no session.
    std::shared_ptr<KeychainBackend> keychainBackend() override { return keyring_ ? *keyring_ : keychain; }

    void SetUp() override
    {
        // FAIL returns from SetUp at once. gtest then leaves out the test body but still calls
        // TearDown, so TearDown has to cope with pointers that were never set.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (suite_->missingReason) FAIL() << *suite_->missingReason;
        ASSERT_FALSE(suite_->failure) << *suite_->failure;
        // The shell's "command -v" exits non-zero for a tool that is not on the PATH; the first
        // one missing ends SetUp with its name.
        for (const char* tool : {"xdotool", "xclip", "xmessage", "dbus-daemon"})
            if (QProcess::execute("sh", {"-c", QStringLiteral("command -v %1 >/dev/null").arg(tool)}) != 0)
                FAIL() << tool << " is missing (packages xdotool, xclip, x11-utils, dbus)";
        HostSheetTest::SetUp();
        std::string failure;
        ASSERT_TRUE(bus.start(failure)) << failure;
        for (const char* script : {"polkit_standin.py", "logind_standin.py"})
            ASSERT_TRUE(bus.startStandIn(script, failure)) << failure;
        events = std::make_unique<DesktopSessionEvents>(connection());
        ASSERT_TRUE(pumpUntil([&] { return !events->sessionPath().isEmpty(); })) << "GetSessionByPID";
        // The tests share one X server and one process. Without this, a password copied by an
        // earlier test could still be there and satisfy a later check.
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        // The clipboard store gets the same clock and timers as the page's store, so both see one
        // time and neither moves on by itself during a slow test.
        clipboard = std::make_shared<SensitiveClipboardStore>(std::make_shared<SystemSensitivePasteboard>(), clock.clock(),
                                                              timers.factory(), nullptr);
        source = std::make_unique<ProtectedCredentialsLiveSource>(*passwords, clipboard);
        ASSERT_TRUE(other.start()) << "another application's window (xmessage, found by xdotool)";
    }

    void TearDown() override
    {
        // The order matters. The window owns the page, which holds references to the source and
        // events, so it goes first. The source uses the clipboard, events uses the bus connection,
        // and the base class goes last because the host store and passwords come from there.
        window.reset();
        source.reset();
        clipboard.reset();
        events.reset();
        other.stop();
        bus.stop();
        if (!IsSkipped()) HostSheetTest::TearDown();
    }

    QDBusConnection connection() const { return bus.connection(); }

    QDBusMessage call(const char* service, const char* path, const char* interface, const char* method,
                      const QVariantList& arguments = {})
    {
        return bus.call(service, path, interface, method, arguments);
    }
    void polkit(const char* method, const QVariantList& arguments = {})
    {
        const auto reply = call("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                "tw.local.Test.Polkit", method, arguments);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    unsigned heldChecks()
    {
        return call("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority", "tw.local.Test.Polkit",
                    "PendingCount")
            .arguments()
            .value(0)
            .toUInt();
    }
    int checksAsked()
    {
        const auto reply = call("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                "tw.local.Test.Polkit", "Requests");
        return QJsonDocumentCount(reply.arguments().value(0).toString());
    }
    // Counts the quoted key in the text without parsing it: [{"actionID":"a"},{"actionID":"b"}]
    // gives 2. The quotes are part of the pattern, so a longer key that merely begins the same way
    // is not counted.
    static int QJsonDocumentCount(const QString& json) { return static_cast<int>(json.count(QStringLiteral("\"actionID\""))); }

    // Saves a host with its password and returns the store's copy of it; "web" becomes web.example
    // with user admin. The tests call it before the page is created, so the host is there at the
    // first unlock.
    HostProfile addHost(const std::string& name, const char* password)
    {
        HostProfile host;
        host.name = name;
        host.hostname = name + ".example";
        host.username = "admin";
        const SecretBytes secret = SecretBytes::fromString(password);
        EXPECT_TRUE(store->save(host, &secret));
        return *store->profile(host.id);
    }

    // The page in a plain top-level window, shown; polkit answers the automatic unlock as told.
    void openPage(const char* answer)
    {
        // Has to come before the page exists, because the page asks for its unlock by itself as
        // soon as it is shown in a focused window.
        polkit("SetAnswer", {QString::fromLatin1(answer)});
        // No password prompt and no PAM check are given, so in tests that use openPage the answer
        // can come from polkit alone.
        auto authentication = std::make_shared<LocalUserAuthentication>(std::make_shared<PolkitAuthority>(connection()),
                                                                        nullptr, nullptr);
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("corvane-credentials"));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // A 40 pixel strip inside the window but above the page, so a click can land in the same
        // window without touching the page.
        outside = new QLabel(QStringLiteral("outside the page"), window.get());
        outside->setFixedHeight(40);
        layout->addWidget(outside);
        // The window is the parent and deletes the page; the member keeps a plain pointer for the
        // tests.
        page = new ProtectedCredentialsView(*store, *source, source->makeStore(nullptr, authentication, clock.clock(),
                                                                                 timers.factory()),
                                            events.get(), true, window.get());
        layout->addWidget(page);
        window->resize(900, 600);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Later steps compare focusWindow with this window's handle, so the starting state is
        // pinned down in the same terms.
        ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
    }

    // The authorization arrives over the bus after openPage has returned, hence the wait.
    void openUnlockedPage()
    {
        openPage("authorize");
        ASSERT_TRUE(pumpUntil([&] { return page->store().isUnlocked(); })) << "the automatic unlock";
    }

    // windowfocus sets the X input focus directly, which needs no window manager. A null
    // focusWindow means that no window of this process has the focus; waiting for it ensures Qt
    // has handled the change before the caller looks at the lock.
    void focusOther()
    {
        ASSERT_TRUE(runX11Client({"xdotool", "windowfocus", "--sync", other.window()}).succeeded());
        ASSERT_TRUE(pumpUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
    }
    void focusPage()
    {
        ASSERT_TRUE(runX11Client({"xdotool", "windowfocus", "--sync", QString::number(window->winId())}).succeeded());
        ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
        // Lets work queued by the returning focus run, so callers may check the lock state right
        // after this.
        pumpFor(50ms);
    }

    // Row 0 is the first host in the list. The list is empty while the page is locked, so unlock
    // before selecting.
    void select(int row)
    {
        page->hostList()->setCurrentRow(row);
        QApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the window goes first and the bus last, as in
    // TearDown. Keep clock and timers above the objects that were built from them.
    TestSupport::StandInBus bus{QStringLiteral("credentials-window-x11")};
    TestSupport::OtherX11Application other;
    std::unique_ptr<DesktopSessionEvents> events;
    ManualClock clock;
    ManualCheckTimers timers;
    std::shared_ptr<SensitiveClipboardStore> clipboard;
    std::unique_ptr<ProtectedCredentialsLiveSource> source;
    std::unique_ptr<QWidget> window;
    // Both are children of window and dangle once it is reset.
    QLabel* outside = nullptr;
    ProtectedCredentialsView* page = nullptr;

    // Pointers, because the session must start and end in the suite's own set-up and tear-down,
    // not with the process's static objects.
    inline static TestSupport::SecretServiceSession::ForSuite* suite_ = nullptr;
    inline static std::shared_ptr<KeychainBackend>* keyring_ = nullptr;
};

} // namespace

TEST_F(CredentialsWindowX11, AnotherApplicationTakingTheFocusLocksExceptWhileACheckIsHeld)
{
    addHost("web", "hunter2");
    openUnlockedPage();
    // openPage both shows and activates the window; the two together must still cause a single
    // check.
    EXPECT_EQ(checksAsked(), 1) << "choosing the page with its window focused asks once";
    focusOther();
    EXPECT_FALSE(page->store().isUnlocked());
    EXPECT_TRUE(page->lockedFace()->isVisible());

    // The polkit agent is another application: while its check is held, the focus may go to it.
    polkit("SetAnswer", {QStringLiteral("wait")});
    // The answer was switched to "wait" first, so the check started by the click below stays open.
    focusPage();
    page->unlockButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return heldChecks() == 1; }));
    focusOther();
    EXPECT_TRUE(page->store().isAuthenticating()) << "the focus handoff passes during the check";
    polkit("Release", {QStringLiteral("authorize")});
    ASSERT_TRUE(pumpUntil([&] { return heldChecks() == 0; }));
    pumpFor(300ms); // the reply reaches the store
    EXPECT_FALSE(page->store().isUnlocked()) << "not before the focus is back";
    // The manual clock has stood still since the reply, whatever the pumping took in real time.
    // The focus therefore returns 1.5 s after it, inside the limit of two.
    clock.now += 1.5;
    focusPage();
    EXPECT_TRUE(page->store().isUnlocked()) << "back within two seconds";
}

TEST_F(CredentialsWindowX11, TheFocusComingBackTooLateAfterTheReplyLeavesItLocked)
{
    addHost("web", "hunter2");
    openPage("wait");
    ASSERT_TRUE(pumpUntil([&] { return heldChecks() == 1; }));
    focusOther();
    polkit("Release", {QStringLiteral("authorize")});
    ASSERT_TRUE(pumpUntil([&] { return heldChecks() == 0; }));
    pumpFor(300ms);
    // Same steps as in the test above but 2.5 s after the reply, which is past the limit of two.
    clock.now += 2.5;
    focusPage();
    // Runs whatever timers are pending, so a late timer cannot turn out to be what unlocks the
    // page.
    timers.fireAll();
    QApplication::processEvents();
    EXPECT_FALSE(page->store().isUnlocked());
    EXPECT_TRUE(page->lockedFace()->isVisible());
}

TEST_F(CredentialsWindowX11, ItsOwnMenuKeepsItOpenAnotherWindowOfOursLocks)
{
    addHost("web", "hunter2");
    openUnlockedPage();
    QMenu menu(page);
    menu.addAction(QStringLiteral("one"));
    menu.addAction(QStringLiteral("two"));
    // popup returns at once, unlike exec, so the test can go on while the menu is open.
    menu.popup(page->mapToGlobal(QPoint(200, 200)));
    // A popup may or may not become the focus window. The wait gives it up to 3 s to do so, but a
    // visible menu is enough to go on.
    ASSERT_TRUE(pumpUntil([&] { return menu.isVisible() && QGuiApplication::focusWindow() != window->windowHandle(); },
                          3s)
                || menu.isVisible());
    pumpFor(100ms);
    EXPECT_TRUE(page->store().isUnlocked()) << "an open menu of the window";
    menu.close();
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
    EXPECT_TRUE(page->store().isUnlocked());

    // It has no parent, so it is a separate top-level window and not something the page's window
    // opened.
    QWidget second;
    second.setWindowTitle(QStringLiteral("another window of ours"));
    second.resize(300, 200);
    second.show();
    second.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == second.windowHandle(); }));
    EXPECT_FALSE(page->store().isUnlocked());
    // Locking also empties the list, so host names do not stay on show behind the lock.
    EXPECT_EQ(page->hostList()->count(), 0);
}

TEST_F(CredentialsWindowX11, HeldKeysCountOnceClicksOutsideThePageNotAndIdleTimeLocks)
{
    addHost("web", "hunter2");
    openUnlockedPage();
    // -1 stands for no interaction recorded, so the comparisons below cannot match by accident.
    const auto last = [&] { return page->store().policy().lastInteractionAt.value_or(-1); };
    int repeats = 0;
    // Watches key presses without consuming them: returning false lets each event go on to the
    // page.
    struct RepeatCounter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->isAutoRepeat()) ++*count;
            return false;
        }
    } counter;
    counter.count = &repeats;
    // Installed on the QWindow, ahead of the widgets, so repeats are seen even if a widget would
    // handle or drop them.
    window->windowHandle()->installEventFilter(&counter);

    // Moves away from the time of the unlock, so that a match with pressedAt can only come from
    // the key. With the unlock at T, the press is at T+10 and the repeats at T+20; a repeat that
    // counted would move last() to T+20.
    clock.now += 10;
    const double pressedAt = clock.now;
    ASSERT_TRUE(runX11Client({"xdotool", "keydown", "F5"}).succeeded());
    ASSERT_TRUE(pumpUntil([&] { return last() == pressedAt; })) << "the first press counts";
    clock.now += 10;
    pumpFor(1200ms); // long enough for the server to repeat the key
    ASSERT_TRUE(runX11Client({"xdotool", "keyup", "F5"}).succeeded());
    pumpFor(100ms);
    // Without a repeat from the server the next expectation would prove nothing.
    ASSERT_GT(repeats, 0) << "the server repeated the held key";
    EXPECT_EQ(last(), pressedAt) << "repeats do not count";

    clock.now += 10;
    // xdotool's --window option takes coordinates relative to that window, so widget positions are
    // mapped to the window first.
    const QPoint inOutside = outside->mapTo(window.get(), outside->rect().center());
    ASSERT_TRUE(runX11Client({"xdotool", "mousemove", "--window", QString::number(window->winId()),
                              QString::number(inOutside.x()), QString::number(inOutside.y()), "click", "1"})
                    .succeeded());
    // A fixed wait, since there is no event to wait for when nothing should happen.
    pumpFor(200ms);
    EXPECT_EQ(last(), pressedAt) << "a click outside the page";
    // 20 pixels in from the page's bottom right corner.
    const QPoint inPage = page->mapTo(window.get(), QPoint(page->width() - 20, page->height() - 20));
    ASSERT_TRUE(runX11Client({"xdotool", "mousemove", "--window", QString::number(window->winId()),
                              QString::number(inPage.x()), QString::number(inPage.y()), "click", "1"})
                    .succeeded());
    ASSERT_TRUE(pumpUntil([&] { return last() == clock.now; })) << "a click inside the page";

    // The inside click was at T+30, so 60 s without interaction end at T+90. The timers are run to
    // T+90.25, a little past that.
    timers.runUntil(clock, clock.now + 60.25);
    QApplication::processEvents();
    EXPECT_FALSE(page->store().isUnlocked()) << "60 s without interaction";
}

TEST_F(CredentialsWindowX11, TheCopiedPasswordOnTheRealClipboard)
{
    addHost("web", "hunter2");
    openUnlockedPage();
    select(0);
    page->copyButton()->click();
    // The password is read from the vault asynchronously; it is on the clipboard once reading has
    // ended.
    ASSERT_TRUE(pumpUntil([&] { return !page->store().isReading(); }));
    EXPECT_EQ(readSelection("clipboard"), "hunter2");

    // Choosing another page of the window locks but leaves the copy.
    page->setActive(false);
    // Delivers anything the page change has queued before the lock is checked.
    QApplication::processEvents();
    EXPECT_FALSE(page->store().isUnlocked());
    EXPECT_EQ(readSelection("clipboard"), "hunter2");
    page->setActive(true);
    // Coming back asks polkit again, and its answer is still "authorize" from openPage.
    ASSERT_TRUE(pumpUntil([&] { return page->store().isUnlocked(); }));

    // 鎖定 empties it.
    page->lockButton()->click();
    QApplication::processEvents();
    EXPECT_NE(readSelection("clipboard"), "hunter2");
}

TEST_F(CredentialsWindowX11, TheRevealedLineIsNeverSelected)
{
    addHost("web", "hunter2");
    openUnlockedPage();
    select(0);
    // Clears PRIMARY, which X fills from selected text, so what is read below can only come from
    // the clicks.
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    page->revealButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return page->store().revealedPassword().has_value(); }));
    // 8 pixels from the left edge at half height, so that the pointer is over the text.
    const QPoint line = page->passwordLine()->mapTo(window.get(), QPoint(8, page->passwordLine()->height() / 2));
    // Three clicks 80 ms apart make a triple click, which selects the whole line in text that can
    // be selected.
    ASSERT_TRUE(runX11Client({"xdotool", "mousemove", "--window", QString::number(window->winId()),
                              QString::number(line.x()), QString::number(line.y()), "click", "--repeat", "3",
                              "--delay", "80", "1"})
                    .succeeded());
    pumpFor(200ms);
    // The password must still be shown, or the checks that nothing was selected would pass on an
    // empty line.
    EXPECT_TRUE(page->store().revealedPassword().has_value());
    EXPECT_NE(readSelection("primary"), "hunter2") << "PRIMARY holds nothing of it";
    EXPECT_FALSE(page->passwordLine()->hasSelectedText());
    // Screen readers get the accessible name, so it must not carry the password either.
    EXPECT_FALSE(page->passwordLine()->accessibleName().contains(QStringLiteral("hunter2")));
}

TEST_F(CredentialsWindowX11, SleepLocksAndEmptiesTheClipboard)
{
    addHost("web", "hunter2");
    openUnlockedPage();
    select(0);
    page->copyButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !page->store().isReading(); }));
    ASSERT_EQ(readSelection("clipboard"), "hunter2");
    // logind sends PrepareForSleep with true before sleeping and with false after waking; the last
    // line of the test sends the wake-up.
    call("org.freedesktop.login1", "/org/freedesktop/login1", "tw.local.Test.Logind", "EmitPrepareForSleep", {true});
    ASSERT_TRUE(pumpUntil([&] { return !page->store().isUnlocked(); }));
    EXPECT_NE(readSelection("clipboard"), "hunter2");
    call("org.freedesktop.login1", "/org/freedesktop/login1", "tw.local.Test.Logind", "EmitPrepareForSleep", {false});
}

TEST_F(CredentialsWindowX11, AChallengeBringsOurPasswordDialogWhichTheFocusMayGoTo)
{
    addHost("web", "hunter2");
    polkit("SetAnswer", {QStringLiteral("challenge")});
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog opens over the page's window; the page is made first so that the dialog can find it.
    auto anchor = std::make_unique<QWidget>(window.get());
    layout->addWidget(anchor.get());
    auto prompt = std::make_shared<LocalPasswordPromptDialog>(anchor.get());
    // The PAM check is needed to build the fallback but gets no password here, as the dialog is
    // cancelled.
    auto authentication = std::make_shared<LocalUserAuthentication>(std::make_shared<PolkitAuthority>(connection()),
                                                                    prompt, std::make_shared<PamPasswordCheck>());
    page = new ProtectedCredentialsView(*store, *source,
                                        source->makeStore(prompt, authentication, clock.clock(), timers.factory()),
                                        events.get(), true, window.get());
    layout->addWidget(page);
    window->resize(900, 600);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    ASSERT_TRUE(pumpUntil([&] { return prompt->dialog() != nullptr && prompt->dialog()->isVisible(); }))
        << "polkit's challenge falls back to our dialog";
    // Good until the dialog closes; after that prompt->dialog() is null and this pointer must not
    // be used.
    QDialog* dialog = prompt->dialog();
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(prompt->field()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog->findChild<QLabel*>()->text() == QString::fromUtf8(LocalPasswordPrompt::reason));
    // Until the dialog has the focus, the check below would not show that the handoff is allowed.
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }));
    pumpFor(100ms);
    EXPECT_TRUE(page->store().isAuthenticating()) << "the focus going to our dialog is no reason to lock";

    QPushButton* cancel = nullptr;
    // The button is found by its title, as the prompt has no accessor for it.
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == QString::fromUtf8(LocalPasswordPrompt::cancelTitle)) cancel = button;
    ASSERT_NE(cancel, nullptr);
    // Text is typed before cancelling to show that cancel wins over a filled field.
    QTest::keyClicks(prompt->field(), "typed");
    cancel->click();
    ASSERT_TRUE(pumpUntil([&] { return !page->store().isAuthenticating(); }));
    EXPECT_FALSE(page->store().isUnlocked());
    EXPECT_FALSE(page->store().message().has_value()) << "cancelled, not failed";
    EXPECT_EQ(prompt->dialog(), nullptr);
}

// The owner's password typed into our dialog is checked through PAM: a wrong one leaves the page locked with
// the failure, and asking again with the right one unlocks it once the focus is back; the host's password
// then reads from the vault on the private keyring.
TEST_F(CredentialsWindowX11, AChallengeIsAnsweredThroughPamInOurDialog)
{
    if (!VaultTest::pamIsWrapped()) FAIL() << "pam_wrapper is not installed (libpam-wrapper)";
    addHost("web", "hunter2");
    polkit("SetAnswer", {QStringLiteral("challenge")});
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Owned by the window, which deletes it together with the page.
    auto* anchor = new QWidget(window.get());
    layout->addWidget(anchor);
    auto prompt = std::make_shared<LocalPasswordPromptDialog>(anchor);
    // Unlike the test above, the check names the wrapped test service, so typed passwords are
    // judged by pam_matrix and not by the machine's accounts.
    auto authentication = std::make_shared<LocalUserAuthentication>(
        std::make_shared<PolkitAuthority>(connection()), prompt, std::make_shared<PamPasswordCheck>(VaultTest::pamService));
    page = new ProtectedCredentialsView(*store, *source,
                                        source->makeStore(prompt, authentication, clock.clock(), timers.factory()),
                                        events.get(), true, window.get());
    layout->addWidget(page);
    window->resize(900, 600);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Types into the dialog and sends it; without a window manager nothing hands the focus back to the page's
    // window once the dialog is gone, which a granted check waits for.
    const auto answer = [&](const char* typed) {
        ASSERT_TRUE(pumpUntil([&] { return prompt->dialog() != nullptr && prompt->dialog()->isVisible(); }));
        // Keys are sent once the dialog has the focus, so typing does not race with its opening.
        ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == prompt->dialog()->windowHandle(); }));
        QTest::keyClicks(prompt->field(), typed);
        QTest::keyClick(prompt->field(), Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return prompt->dialog() == nullptr; }));
        focusPage();
        // PAM may delay its answer after a wrong password, hence the 20 s.
        ASSERT_TRUE(pumpUntil([&] { return !page->store().isAuthenticating(); }, 20s));
    };

    // A failed ASSERT inside the lambda leaves the lambda only, so the expectations after each
    // call still run.
    answer("not the password");
    EXPECT_FALSE(page->store().isUnlocked());
    EXPECT_EQ(page->store().message(), std::optional<std::string>("未能完成身分驗證，登入資訊仍保持鎖定。"));

    // After a failure the page does not ask again by itself; the click opens a second dialog.
    page->unlockButton()->click();
    answer(VaultTest::pamPassword);
    ASSERT_TRUE(page->store().isUnlocked());
    // The message from the failed attempt must be gone after a successful one.
    EXPECT_FALSE(page->store().message().has_value());

    select(0);
    page->copyButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !page->store().isReading(); }));
    EXPECT_EQ(readSelection("clipboard"), "hunter2");
    // Deletes the page while the local prompt and authentication are still alive; the reset in
    // TearDown then finds nothing to do.
    window.reset();
}

// Test labels: ui
// The delete confirmation of a host card, opened from the card's context menu with real X11 input (xdotool
// through the XTEST extension) on a private X server with a window manager (openbox), as on a desktop: the
// confirmation comes up active with the keyboard in it, and a click on either of its buttons is taken:
// "取消" keeps the host, "刪除主機與本機密碼" deletes it.

#include "Support/Views/MainWindowFixture.h"

#include "Support/Desktop/SessionBusAutolaunch.h"
#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostLibraryGrid.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
// Drives the delete flow from pointer to store: each step turns a widget's rectangle into screen
// coordinates, hands them to xdotool and pumps the Qt event loop until the window's state shows
// the effect. The fixture starts the window manager before it opens the main window, because
// window activation is then negotiated with that manager. One helper carries the path from card to
// message box and reports failure through a null pointer, which its callers check before touching
// the box.
const auto* const x11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1280x800x24"));

// openbox on the test's display for as long as it lives.
class WindowManager {
public:
    // True only once a window manager has announced itself, not merely once the process exists;
    // false when the spawn fails or 30 seconds pass without the announcement.
    bool start()
    {
        // posix_spawnp takes an array of non-const char pointers ended by a null one, so the
        // arguments are writable arrays, not string literals.
        char program[] = "openbox";
        char option[] = "--sm-disable";
        char* argv[] = {program, option, nullptr};
        if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ) != 0) return false;
        // A window manager following EWMH sets this property on the root window when it takes
        // over. Until then xprop prints no window id, grep fails and the poll goes on.
        return pumpUntil([] { return runAndWait({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}) == 0; },
                         std::chrono::seconds(30));
    }
    ~WindowManager()
    {
        // Without a child there is nothing to stop, and kill() with pid -1 would signal every
        // process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Reaps the child, so no zombie stays behind and openbox has exited before the destructor
        // returns.
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// Each test starts with one stored host, its card in an active window, and openbox managing that
// window.
class HostDeleteConfirmationX11Test : public MainWindowTest {
protected:
    void SetUp() override
    {
        TestSupport::preventSessionBusAutolaunch();
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        for (const char* tool : {"xdotool", "openbox", "xprop"}) {
            if (runAndWait({"sh", "-c", std::string("command -v ") + tool + " >/dev/null"}) != 0)
                FAIL() << tool << " is missing: run scripts/setup";
        }
        MainWindowTest::SetUp();
        // A fatal failure inside the base SetUp() only returns from that function, so it has to be
        // checked here before the store and window are used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(windowManager.start()) << "openbox did not come up";
        windowSize = QSize(1120, 700);
        host = saveHost("doomed", "doomed.example", "pi");
        openWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        // Activation is a request the window manager answers later, so it is awaited rather than
        // assumed.
        ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
        pumpFor(std::chrono::milliseconds(200));
    }

    void TearDown() override
    {
        // The X server outlives a single test, so a button left pressed would carry over into the
        // next one. Without a display xdotool has nothing to connect to.
        if (!X11Environment::display.empty()) runAndWait({"xdotool", "mouseup", "1"});
        MainWindowTest::TearDown();
    }

    // Takes screen coordinates and an X11 button number, "1" for left and "3" for right. The
    // coordinates go to xdotool unscaled, so Qt's logical pixels must match the server's pixels.
    void clickAt(QPoint screen, const char* button = "1")
    {
        EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(screen.x()), std::to_string(screen.y())}), 0);
        pumpFor(std::chrono::milliseconds(80));
        EXPECT_EQ(xdotool({"click", button}), 0);
        pumpFor(std::chrono::milliseconds(150));
    }

    static QPoint centreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

    // Right-clicks the host's card and chooses "刪除"; the confirmation that comes up.
    QMessageBox* openConfirmation()
    {
        HostCard* card = window->hostLibrary()->grid()->hostCard(host.id);
        if (card == nullptr) {
            // ASSERT macros need a function returning void, so each failure here is recorded by
            // hand and followed by a null return.
            ADD_FAILURE() << "no card for the host";
            return nullptr;
        }
        clickAt(centreOf(*card), "3");
        QMenu* menu = nullptr;
        // The cast gives null both when no popup is open and when the popup is not a menu, so the
        // poll continues in either case.
        if (!pumpUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) && menu->isVisible(); })) {
            ADD_FAILURE() << "the card's context menu did not open";
            return nullptr;
        }
        pumpFor(std::chrono::milliseconds(150));
        QAction* remove = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("刪除")) remove = action;
        }
        if (remove == nullptr) {
            ADD_FAILURE() << "the menu has no 刪除";
            return nullptr;
        }
        // actionGeometry() is relative to the menu and has to be mapped to the screen before the
        // click.
        clickAt(menu->mapToGlobal(menu->actionGeometry(remove).center()));
        QMessageBox* box = nullptr;
        // windowHandle() stays null until the native window exists, and a window that is not yet
        // exposed may not be on screen to receive a click.
        if (!pumpUntil([&] { return (box = window->deleteConfirmation()) && box->isVisible() && box->windowHandle() &&
                                    box->windowHandle()->isExposed(); })) {
            ADD_FAILURE() << "no confirmation";
            return nullptr;
        }
        pumpFor(std::chrono::milliseconds(300));
        return box;
    }

    static QPushButton* buttonTitled(QMessageBox& box, const QString& title)
    {
        for (QAbstractButton* button : box.buttons()) {
            // Null when no title matches exactly, and also when the matching button is not a
            // QPushButton.
            if (button->text() == title) return qobject_cast<QPushButton*>(button);
        }
        return nullptr;
    }

    // Destroyed with the fixture object, after TearDown(), so openbox is still running while the
    // base fixture tears down.
    WindowManager windowManager;
    HostProfile host;
};

} // namespace

TEST_F(HostDeleteConfirmationX11Test, BothButtonsTakeAClickAndTheKeyboardIsInTheConfirmation)
{
    QMessageBox* box = openConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("刪除主機？"));
    EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == box; })) << "the confirmation is not active";
    QPushButton* cancel = buttonTitled(*box, QStringLiteral("取消"));
    ASSERT_NE(cancel, nullptr);
    // The focus is expected on the button that keeps the host, not on the deleting one.
    EXPECT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == cancel; })) << "the keyboard is not in the confirmation";
    screenshots(*box, "host-delete-confirmation-x11", "open");

    clickAt(centreOf(*cancel));
    ASSERT_TRUE(pumpUntil([&] { return window->deleteConfirmation() == nullptr; })) << "取消 took no click";
    EXPECT_TRUE(store->profile(host.id).has_value()) << "cancelled, the host stays";
    EXPECT_FALSE(window->deleteCandidate().has_value());

    // The cancelled round has left the host in place, so the same path runs again from its card.
    // The earlier box is closed by now, and the pointer is fetched anew.
    box = openConfirmation();
    ASSERT_NE(box, nullptr);
    QPushButton* destroy = buttonTitled(*box, QStringLiteral("刪除主機與本機密碼"));
    ASSERT_NE(destroy, nullptr);
    clickAt(centreOf(*destroy));
    ASSERT_TRUE(pumpUntil([&] { return window->deleteConfirmation() == nullptr; })) << "刪除主機與本機密碼 took no click";
    // Polled separately from the closing of the box, so the removal from the store may come after
    // it.
    EXPECT_TRUE(pumpUntil([&] { return !store->profile(host.id).has_value(); })) << "the host is still there";
}

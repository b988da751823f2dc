// Test labels: ui
// The main window's key monitor on a private X server, with real local shells in its tabs and keys from
// xdotool against the default table: next and previous tab, Alt+digit, the other pane and font zoom; a
// held close-tab key closes one tab while a held next-tab key keeps switching; with a sheet or the palette
// up every key passes; a default combination taken away from its action is held back only while a terminal
// is selected.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Shortcuts/AppShortcutMonitorView.h"
#include "Kelvary/Views/MainWindow/MainWindowCommands.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
// Each test opens a window whose tabs run local shells, lets xdotool inject a combination through
// the X server, pumps the Qt event loop so that it can arrive, and reads the outcome mostly from
// the session manager. The fixture puts its display and tool checks in front of the shared window
// fixture, and its helpers go in a fixed order: shells, then focus, then keys. Injected keys go to
// whatever holds the focus, so the tests put it back on the terminal after a merge, a closed tab,
// a sheet or the palette.
const auto* const appShortcutMonitorX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

class AppShortcutMonitorX11Test : public MainWindowTest {
protected:
    void SetUp() override
    {
        // FAIL() leaves SetUp before the base fixture is built. gtest then skips the test body but
        // still calls TearDown.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        // xdotool looks up names such as w, equal and minus in the server's keymap; the us layout
        // has them on keys that need no Shift.
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        MainWindowTest::SetUp();
        windowSize = QSize(630, 470);
    }

    void TearDown() override
    {
        // The server holds a key down until its keyup arrives, so one that went missing in a test
        // would leave Ctrl or Shift pressed for the next. Without a display there is no server to
        // ask.
        if (!X11Environment::display.empty()) {
            runAndWait({"xdotool", "keyup", "ctrl", "shift", "alt", "Next", "w"});
        }
        MainWindowTest::TearDown();
    }

    // The window with `count` running shells, one tab each, the last one selected and focused.
    std::vector<UUID> showWindowWithShells(int count)
    {
        openWindow();
        window->move(0, 0);
        // ASSERT needs a void function and this one returns the ids, so failures here are recorded
        // and the helper goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        std::vector<UUID> ids;
        // All shells are created before the first wait, so they start side by side.
        for (int index = 0; index < count; ++index) ids.push_back(manager->createLocalSession());
        for (const UUID& id : ids) EXPECT_TRUE(waitForPrompt(id)) << "a shell did not start";
        focusSelectedTerminal();
        return ids;
    }

    // A session must be selected on entry, since the id is dereferenced unchecked. A failed ASSERT
    // leaves only this helper; the calling test continues.
    void focusSelectedTerminal()
    {
        window->activateWindow();
        auto* view = canvas->view(*manager->selectedSessionID());
        ASSERT_NE(view, nullptr);
        view->setFocus();
        // Activation is a request that the X server answers with later events, so both conditions
        // are polled before a key is sent.
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window.get() && view->hasFocus(); }))
            << "the terminal never got the keyboard";
    }

    // When xdotool returns, the key is injected but not yet handled by Qt. The wait is a fixed
    // time because many callers check that nothing changed, which cannot be polled for.
    void key(const std::string& combination)
    {
        EXPECT_EQ(runAndWait({"xdotool", "key", combination}), 0);
        pumpFor(std::chrono::milliseconds(150));
    }

    // Keydown, a wait long enough for the server to repeat the key, keyup.
    void hold(const std::string& combination, std::chrono::milliseconds duration)
    {
        EXPECT_EQ(runAndWait({"xdotool", "keydown", combination}), 0);
        pumpFor(duration);
        EXPECT_EQ(runAndWait({"xdotool", "keyup", combination}), 0);
        // Drains repeats that were queued before the keyup, so the caller's counts no longer move.
        pumpFor(std::chrono::milliseconds(200));
    }

    // Empty when no workspace is selected, as while a library page is shown.
    std::optional<UUID> selectedWorkspace() const { return manager->workspaceState().selectedWorkspaceID(); }
    UUID workspaceAt(std::size_t index) const { return manager->workspaceState().workspaces().at(index).id; }
    UUID workspaceOf(const UUID& sessionID) const { return manager->workspaceState().workspaceContaining(sessionID)->id; }
};

} // namespace

TEST_F(AppShortcutMonitorX11Test, DefaultKeysSwitchTabsPanesAndZoom)
{
    const auto ids = showWindowWithShells(3);
    // The option modifier is Alt on this platform, so xdotool sends this combination as
    // ctrl+alt+o.
    ASSERT_TRUE(shortcuts->assign(AppShortcutDefinition{Qt::Key_O, "O", AppShortcutModifiers(AppShortcutModifiers::control |
                                                                                               AppShortcutModifiers::option)},
                                  AppShortcutAction::focusOtherPane));
    ASSERT_NE(window->shortcutMonitor()->monitoredWindow(), nullptr);
    ASSERT_EQ(selectedWorkspace(), workspaceAt(2));

    // Next and Prior are the X names of Page Down and Page Up. From index 2 of three tabs the next
    // is 0, and Prior leads from 0 back to 2.
    key("ctrl+Next");
    EXPECT_EQ(selectedWorkspace(), workspaceAt(0)) << "next wraps around";
    key("ctrl+Prior");
    EXPECT_EQ(selectedWorkspace(), workspaceAt(2));
    // The digits count from one, so 2 selects index 1.
    key("alt+2");
    EXPECT_EQ(selectedWorkspace(), workspaceAt(1));
    key("alt+9");
    EXPECT_EQ(selectedWorkspace(), workspaceAt(1)) << "no ninth tab";

    // The third shell beside the first: the other-pane key moves the focus between them.
    ASSERT_TRUE(manager->mergeWorkspaces(workspaceOf(ids[2]), workspaceOf(ids[0]), TerminalWorkspaceDropPosition::right));
    pumpFor(std::chrono::milliseconds(100));
    focusSelectedTerminal();
    // Alt+2 had left the second tab selected, so this also shows that the merge moved the
    // selection to the third shell.
    ASSERT_EQ(manager->selectedSessionID(), ids[2]);
    key("ctrl+alt+o");
    EXPECT_EQ(manager->selectedSessionID(), ids[0]);
    key("ctrl+alt+o");
    EXPECT_EQ(manager->selectedSessionID(), ids[2]);

    focusSelectedTerminal();
    const auto session = manager->session(ids[2]);
    const int size = session->terminalFontSize();
    key("ctrl+equal");
    EXPECT_EQ(session->terminalFontSize(), size + 1);
    key("ctrl+minus");
    // The second step down goes below the starting size, so the reset that follows has a
    // difference to undo.
    key("ctrl+minus");
    EXPECT_EQ(session->terminalFontSize(), size - 1);
    key("ctrl+0");
    EXPECT_EQ(session->terminalFontSize(), size);
    for (const UUID& id : ids) EXPECT_TRUE(manager->session(id)) << "every shell still runs";
}

TEST_F(AppShortcutMonitorX11Test, HoldingCloseTabClosesOneTabWhileHoldingNextTabKeepsSwitching)
{
    const auto ids = showWindowWithShells(4);
    int selections = 0;
    std::optional<UUID> last = selectedWorkspace();
    QObject::connect(manager.get(), &SessionManager::workspaceStateChanged, window.get(), [&] {
        // Only a signal that finds another workspace selected counts; other state changes leave
        // the number alone.
        if (selectedWorkspace() != last) ++selections;
        last = selectedWorkspace();
    });

    hold("ctrl+shift+w", std::chrono::milliseconds(1500));
    EXPECT_EQ(manager->sessions().size(), 3u) << "the repeats of the held key closed more tabs";
    EXPECT_FALSE(manager->session(ids[3]));

    // The closed tab took the focused terminal with it, and closing it changed the selection, so
    // focus and counter both start afresh.
    focusSelectedTerminal();
    selections = 0;
    hold("ctrl+Next", std::chrono::milliseconds(1500));
    // One press gives one switch, so three need at least two repeats. The bound is a minimum
    // because the number of repeats depends on timing.
    EXPECT_GE(selections, 3) << "a held next-tab key switches on every repeat";
    EXPECT_EQ(manager->sessions().size(), 3u);
}

TEST_F(AppShortcutMonitorX11Test, WithASheetOrThePaletteUpEveryKeyPasses)
{
    showWindowWithShells(3);
    const std::optional<UUID> start = selectedWorkspace();

    window->openSerialConnection();
    ASSERT_TRUE(pumpUntil([&] { return window->serialSheet() && window->serialSheet()->isVisible(); }));
    pumpFor(std::chrono::milliseconds(150));
    key("ctrl+Next");
    key("alt+1");
    key("ctrl+shift+w");
    EXPECT_EQ(selectedWorkspace(), start);
    EXPECT_EQ(manager->sessions().size(), 3u);
    window->serialSheet()->reject();
    ASSERT_TRUE(pumpUntil([&] { return !window->showingSerialConnection(); }));

    focusSelectedTerminal();
    key("ctrl+shift+k");
    ASSERT_TRUE(pumpUntil([&] { return window->commands()->quickActions().panel() != nullptr; }))
        << "the palette's key did not open it";
    key("ctrl+Next");
    key("alt+1");
    EXPECT_EQ(selectedWorkspace(), start);
    EXPECT_EQ(manager->sessions().size(), 3u);
    // The palette's own combination still has to work while the two above do nothing.
    key("ctrl+shift+k");
    EXPECT_TRUE(pumpUntil([&] { return window->commands()->quickActions().panel() == nullptr; }));

    focusSelectedTerminal();
    key("ctrl+Next");
    // This also proves that the unchanged selections above did not come from keys that had stopped
    // arriving.
    EXPECT_NE(selectedWorkspace(), start) << "once both are gone the keys work again";
}

TEST_F(AppShortcutMonitorX11Test, AReassignedDefaultIsHeldBackOnlyWhileATerminalIsSelected)
{
    const auto ids = showWindowWithShells(2);
    // Moving nextTab to Ctrl+Alt+N leaves its default, Ctrl+Page Down, without an action.
    ASSERT_TRUE(shortcuts->assign(AppShortcutDefinition{Qt::Key_N, "N", AppShortcutModifiers(AppShortcutModifiers::control |
                                                                                               AppShortcutModifiers::option)},
                                  AppShortcutAction::nextTab));
    KeyArrivals terminalPresses(*canvas->view(ids[1]), Qt::Key_PageDown);
    const std::optional<UUID> start = selectedWorkspace();

    key("ctrl+Next");
    EXPECT_EQ(selectedWorkspace(), start);
    // The selection alone would not tell a held-back key from one passed to the shell, hence the
    // count at the terminal.
    EXPECT_EQ(terminalPresses.count, 0) << "the old default reached the terminal";
    key("ctrl+alt+n");
    EXPECT_NE(selectedWorkspace(), start) << "the new combination switches";

    window->showLibrary(LibraryWorkspace::credentials);
    credentials.field->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return credentials.field->hasFocus(); }));
    // Counting starts once the field has the focus, so the single press below must give exactly
    // one arrival.
    KeyArrivals fieldPresses(*credentials.field, Qt::Key_PageDown);
    key("ctrl+Next");
    EXPECT_EQ(fieldPresses.count, 1) << "with no terminal selected the combination passes";
    EXPECT_FALSE(selectedWorkspace());
}

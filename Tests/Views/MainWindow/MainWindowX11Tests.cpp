// Test labels: ui
// The main window on a private X server, driven by real clicks and keys from xdotool: the library tabs
// switch pages and a hidden page keeps what was typed into it, the hosts tab shows all hosts again, a
// tab's close button ends only the focused pane's shell, and the last tab closed brings the library back.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Kelvary/Views/Workspace/TabStrip.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
// Registers the environment during static initialisation, before any test of this file runs;
// nothing reads the pointer afterwards.
const auto* const mainWindowX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

// Adds real pointer and keyboard input to MainWindowTest. Every helper runs xdotool as a separate
// process and then pumps Qt's event loop, because X events reach the widgets only while that loop
// runs.
class MainWindowX11Test : public MainWindowTest {
protected:
    void SetUp() override
    {
        // FAIL returns from SetUp at once. Googletest then skips the test body but still calls
        // TearDown, which is why TearDown checks the display again.
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        // "command" is a shell builtin, so it has to go through sh; a non-zero exit status means
        // xdotool is not on the path.
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        MainWindowTest::SetUp();
        // Within the private server's 640 by 480 screen.
        windowSize = QSize(630, 470);
    }

    void TearDown() override
    {
        // Lets go of button 1 in case a test ended in the middle of a click, so that a held button
        // does not carry over into the next test on the same server.
        if (!X11Environment::display.empty()) runAndWait({"xdotool", "mouseup", "1"});
        MainWindowTest::TearDown();
    }

    void showWindow()
    {
        openWindow();
        // At the origin all of the 630 by 470 window area lies on the screen, so the pointer can
        // reach the centre of every widget.
        window->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pumpFor(std::chrono::milliseconds(150));
    }

    // Clicks the middle of the widget in screen coordinates. A 100 by 20 widget whose corner is at
    // (10, 5) has its centre at (49, 9), so the pointer goes to (59, 14). A failed ASSERT leaves
    // only this helper; the calling test goes on with the failure recorded.
    void click(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible());
        const QPoint point = widget->mapToGlobal(widget->rect().center());
        EXPECT_EQ(runAndWait({"xdotool", "mousemove", std::to_string(point.x()), std::to_string(point.y())}), 0);
        // Lets Qt handle the pointer's arrival before the button goes down.
        pumpFor(std::chrono::milliseconds(40));
        EXPECT_EQ(runAndWait({"xdotool", "click", "1"}), 0);
        pumpFor(std::chrono::milliseconds(120));
    }

    // The keys go to whatever holds the keyboard focus, so a test clicks the field first.
    void type(const std::string& text)
    {
        EXPECT_EQ(runAndWait({"xdotool", "type", "--delay", "20", text}), 0);
        pumpFor(std::chrono::milliseconds(120));
    }
};

} // namespace

TEST_F(MainWindowX11Test, LibraryTabsSwitchPagesAndTheHiddenPageKeepsWhatWasTyped)
{
    // Plays no part until the end, where it serves as the selection that the hosts tab has to
    // reset.
    const HostGroup prod = makeGroup("Prod");
    showWindow();
    TabStrip* strip = window->tabStrip();

    click(window->hostLibrary()->searchField());
    type("web");
    EXPECT_EQ(window->hostLibrary()->searchField()->text(), QStringLiteral("web"));

    click(strip->libraryTab(LibraryWorkspace::credentials));
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::credentials);
    EXPECT_FALSE(window->hostLibrary()->isVisible());
    click(credentials.field);
    type("kept");
    // Keys go to what shows, never to the hidden library.
    EXPECT_EQ(window->hostLibrary()->searchField()->text(), QStringLiteral("web"));
    EXPECT_EQ(credentials.field->text(), QStringLiteral("kept"));

    // A detour through a third page hides the credentials page once more, so its text has to
    // survive being hidden and shown.
    click(strip->libraryTab(LibraryWorkspace::sftp));
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::sftp);
    click(strip->libraryTab(LibraryWorkspace::credentials));
    EXPECT_EQ(credentials.field->text(), QStringLiteral("kept"));

    // A group open in the library: the hosts tab shows all hosts again, keeping the search text.
    window->hostLibrary()->setSelection(HostLibrarySelection::group(prod.id));
    // The credentials page is showing when the group is selected, so this one click has to both
    // bring the hosts page back and widen the selection.
    click(strip->libraryTab(LibraryWorkspace::hosts));
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::hosts);
    EXPECT_EQ(window->hostLibrary()->selection(), HostLibrarySelection::all());
    EXPECT_EQ(window->hostLibrary()->searchField()->text(), QStringLiteral("web"));
}

TEST_F(MainWindowX11Test, ATabsCloseButtonEndsOnlyTheFocusedPanesShell)
{
    showWindow();
    click(window->hostLibrary()->terminalButton());
    ASSERT_EQ(manager->sessions().size(), 1u);
    const UUID a = manager->sessions()[0]->id();
    const UUID b = manager->createLocalSession();
    // Both shells must be running before their process ids are read below.
    ASSERT_TRUE(waitForPrompt(a));
    ASSERT_TRUE(waitForPrompt(b));
    const auto& state = manager->workspaceState();
    ASSERT_TRUE(manager->mergeWorkspaces(state.workspaceContaining(a)->id, state.workspaceContaining(b)->id,
                                         TerminalWorkspaceDropPosition::right));
    // Read after the merge, since the selected session decides which of the two panes the close
    // button ends; the other one follows by exclusion.
    const UUID focused = *manager->selectedSessionID();
    const UUID other = focused == a ? b : a;
    // The process ids are taken while both views exist; after the close there is no session left
    // to ask for the first one.
    const pid_t focusedShell = canvas->view(focused)->process().shellPid();
    const pid_t otherShell = canvas->view(other)->process().shellPid();
    // With a pid of 0 or less there would be no such /proc entry, and the wait for its
    // disappearance would pass without proving anything.
    ASSERT_GT(focusedShell, 0);
    pumpFor(std::chrono::milliseconds(100));

    auto tabs = window->tabStrip()->workspaceTabs();
    ASSERT_EQ(tabs.size(), 1u);
    click(tabs[0]->closeButton());
    EXPECT_EQ(manager->session(focused), nullptr);
    ASSERT_NE(manager->session(other), nullptr);
    // An exited process keeps its /proc entry until its parent has waited for it, so a missing
    // entry proves that the shell was reaped and not merely ended.
    EXPECT_TRUE(pumpUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(focusedShell)); }))
        << "the closed pane's shell was not reaped";
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(otherShell)));

    pumpFor(std::chrono::milliseconds(100));
    // Fetched again, because the closed pane changed the workspace behind the tab. The workspace
    // still has one pane, so one tab must remain.
    tabs = window->tabStrip()->workspaceTabs();
    ASSERT_EQ(tabs.size(), 1u);
    click(tabs[0]->closeButton());
    EXPECT_TRUE(manager->sessions().empty());
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::hosts);
    EXPECT_TRUE(window->hostLibrary()->isVisible());
    EXPECT_TRUE(pumpUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(otherShell)); }));
}

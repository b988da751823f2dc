// Test labels: workspace peer
// Two local-shell panes side by side in a window on a private X server, with real input from xdotool: Control-D
// in the active pane ends its shell and closes it; typed in the find field, with Shift, or while the focus is
// in the other pane's terminal it closes nothing; `cat` taking a Control-D and then `exit 3` leaves the pane
// at "已中斷（3）"; and a divider drag stops at a quarter and three quarters and reaches the model once.

#include "Kelvary/Views/Workspace/TerminalWorkspaceSplitContainer.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/Workspace/TerminalWorkspaceView.h"

#include "Support/Views/PaneFixtures.h"
#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSplitterHandle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
const auto* const terminalWorkspaceX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

class X11Panes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        window = std::make_unique<QWidget>();
        window->setGeometry(0, 0, 806, 560);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        findField = new QLineEdit(window.get());
        layout->addWidget(findField);
        container = new TerminalWorkspaceSplitContainer(window.get());
        layout->addWidget(container, 1);
        left = &manager.add(TerminalSession::localShell());
        right = &manager.add(TerminalSession::localShell());
        ASSERT_TRUE(manager.state()
                        .merge(workspace(), manager.workspaceState().workspaceContaining(left->id())->id,
                               TerminalWorkspaceDropPosition::right)
                        .ok());
        manager.state().activate(left->id());
        manager.onPublish = [this] { QTimer::singleShot(0, window.get(), [this] { render(); }); };
        render();
        window->show();
        ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        // No window manager runs: the window takes the input focus itself.
        window->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
    }

    void TearDown() override
    {
        window.reset();
        pumpFor(50ms);
    }

    UUID workspace() const { return manager.workspaceState().workspaceContaining(right->id())->id; }
    void render() { container->render(manager, nullptr, nullptr, {}, {}); }
    TerminalWorkspaceView* pane(TerminalSession* session) const { return container->canvas().pane(session->id()); }
    LoginAwareTerminalView& view(TerminalSession* session) const { return pane(session)->container().terminalView(); }
    std::string screen(TerminalSession* session) const { return PaneTest::screenOf(view(session).getTerminal()); }

    void click(QWidget& widget, QPoint at)
    {
        const QPoint global = widget.mapToGlobal(at);
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())}), 0);
        ASSERT_EQ(xdotool({"click", "1"}), 0);
        pumpFor(150ms);
    }
    void key(const std::string& keys)
    {
        ASSERT_EQ(xdotool({"key", "--clearmodifiers", keys}), 0);
        pumpFor(150ms);
    }
    void type(const std::string& text)
    {
        ASSERT_EQ(xdotool({"type", "--delay", "5", text}), 0);
        pumpFor(100ms);
    }
    void line(const std::string& text)
    {
        type(text);
        key("Return");
    }
    // The shell has run the line and shows its next prompt.
    void waitForPrompt(TerminalSession* session, const std::string& marker)
    {
        ASSERT_TRUE(pumpUntil([&] {
            const std::string text = screen(session);
            const auto at = text.find(marker + "\n");
            return at != std::string::npos && text.find_first_not_of(" \n", at + marker.size() + 1) != std::string::npos;
        })) << screen(session);
        pumpFor(50ms);
    }

    PaneTest::ManagerStandIn manager;
    std::unique_ptr<QWidget> window;
    QLineEdit* findField = nullptr;
    TerminalWorkspaceSplitContainer* container = nullptr;
    TerminalSession* left = nullptr;
    TerminalSession* right = nullptr;
};

} // namespace

TEST_F(X11Panes, ControlDClosesOnlyTheActivePaneWhoseTerminalHasTheFocus)
{
    click(view(left), QPoint(100, 100));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &view(left); }));
    line("echo A-$((40+2))");
    waitForPrompt(left, "A-42");

    // In the find field it is the field's key.
    click(*findField, QPoint(10, 5));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == findField; }));
    key("ctrl+d");
    EXPECT_FALSE(pane(left)->container().closeAfterEOFRequested());

    // The focus in the other pane's terminal while the left one is still the active pane: the right shell
    // reads its end of input as any key, and no pane closes for it.
    view(right).setFocus();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &view(right); }));
    line("echo B-$((40+2))");
    waitForPrompt(right, "B-42");
    key("ctrl+d");
    ASSERT_TRUE(pumpUntil([&] { return right->state().stateCase() == SessionState::Case::disconnected; })) << screen(right);
    EXPECT_EQ(left->state(), SessionState::connected()) << screen(left);

    // With Shift it is the terminal's key too, whatever the shell makes of it.
    click(view(left), QPoint(100, 100));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &view(left); }));
    key("ctrl+shift+d");
    EXPECT_FALSE(pane(left)->container().closeAfterEOFRequested());
    pumpFor(300ms);
    EXPECT_EQ(manager.closes, 0);

    // The active pane's own Control-D, in a new tab.
    TerminalSession* third = &manager.add(TerminalSession::localShell());
    render();
    pumpFor(100ms);
    click(view(third), QPoint(100, 100));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &view(third); }));
    line("echo C-$((40+2))");
    waitForPrompt(third, "C-42");
    const pid_t pid = view(third).process().shellPid();
    const UUID closedID = third->id();
    key("ctrl+d");
    ASSERT_TRUE(pumpUntil([&] { return manager.closes == 1; })) << screen(third);
    EXPECT_TRUE(pumpUntil([&] { return ::kill(pid, 0) != 0; }));
    ASSERT_TRUE(pumpUntil([&] { return !container->canvas().paneHosts().contains(closedID); }));
}

TEST_F(X11Panes, AProgramsControlDAndALaterExitLeaveThePaneWithTheExitStatus)
{
    click(view(left), QPoint(100, 100));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &view(left); }));
    line("echo A-$((40+2))");
    waitForPrompt(left, "A-42");
    line("cat");
    pumpFor(300ms);
    key("ctrl+d");
    line("echo B-$((40+2))");
    waitForPrompt(left, "B-42");
    line("exit 3");
    ASSERT_TRUE(pumpUntil([&] { return left->state().stateCase() == SessionState::Case::disconnected; })) << screen(left);
    EXPECT_EQ(left->state().label(), "已中斷（3）");
    pumpFor(300ms);
    EXPECT_EQ(manager.closes, 0);
    ASSERT_NE(pane(left), nullptr);
    EXPECT_EQ(pane(left)->statusText(), QString::fromUtf8("已中斷（3）"));
}

TEST_F(X11Panes, ADividerDragStopsAtAQuarterAndThreeQuartersAndCommitsOnceEach)
{
    TerminalWorkspaceNativeSplitView& split = container->canvas().splitView();
    ASSERT_EQ(split.count(), 2);
    ASSERT_EQ(split.availableLength(), 800);
    QSplitterHandle* handle = split.handle(1);
    const QPoint middle = handle->mapToGlobal(QPoint(3, handle->height() / 2));
    const auto drag = [&](int toX) {
        const QPoint from = split.handle(1)->mapToGlobal(QPoint(3, split.handle(1)->height() / 2));
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y())}), 0);
        pumpFor(100ms);
        ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
        pumpFor(50ms);
        for (int step = 1; step <= 5; ++step) {
            const int x = from.x() + (toX - from.x()) * step / 5;
            ASSERT_EQ(xdotool({"mousemove", std::to_string(x), std::to_string(from.y())}), 0);
            pumpFor(40ms);
        }
        ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
        pumpFor(200ms);
    };
    const int publications = manager.publications;
    drag(middle.x() - 380);
    EXPECT_EQ(manager.publications, publications + 1);
    EXPECT_DOUBLE_EQ(manager.workspaceState().workspace(workspace())->splitRatio, 0.25);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(split.currentRatio() - 0.25) <= 0.002; })) << split.currentRatio();
    EXPECT_EQ(pane(left)->width(), 200);

    drag(middle.x() + 380);
    EXPECT_EQ(manager.publications, publications + 2);
    EXPECT_DOUBLE_EQ(manager.workspaceState().workspace(workspace())->splitRatio, 0.75);
    EXPECT_EQ(pane(left)->width(), 600);
}

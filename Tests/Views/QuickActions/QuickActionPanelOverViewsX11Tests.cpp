// Test labels: ui app
// The quick-action palette over the views that watch the window's mouse events themselves, with real X11
// input from xdotool on a private Xvfb. Over the host library, a press on a row that lies over a host card
// and moves a few pixels is the row's click: no card is dragged and no move is proposed. Over a split tab
// of real local shells, a click on a row that lies over the other pane leaves that pane alone: it becomes
// neither the active pane nor the snippet target, and its terminal never takes the focus.

#include "Views/QuickActions/QuickActionPanelFixture.h"

#include "Support/Views/MainWindowFixture.h"

#include "Support/Desktop/SessionBusAutolaunch.h"
#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostLibraryGrid.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Kelvary/Views/MainWindow/MainWindowCommands.h"
#include "Kelvary/Views/Workspace/TerminalWorkspacePaneCanvas.h"

#include "OndrelView/View/LocalProcessTerminalView.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
// Room for the main window at its minimum size.
const auto* const x11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1280x800x24"));

bool toolsPresent()
{
    TestSupport::preventSessionBusAutolaunch();
    return !X11Environment::display.empty() && qApp && runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) == 0;
}

void moveTo(QPoint screen)
{
    EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(screen.x()), std::to_string(screen.y())}), 0);
    pumpFor(std::chrono::milliseconds(40));
}

QRect globalRect(const QWidget& widget)
{
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

QuickActionRow* rowTitled(QuickActionPanelController& palette, const std::string& title)
{
    QuickActionPanelView* content = palette.panel() ? palette.panel()->content() : nullptr;
    if (!content) return nullptr;
    for (const auto& result : palette.results()) {
        if (result.title == title) return content->row(result.id);
    }
    return nullptr;
}

// The palette of the test fixture, its window holding the host library under a small terminal.
class PaletteOverLibraryTest : public QuickActionPanelTest {
protected:
    void SetUp() override
    {
        if (!toolsPresent()) FAIL() << "Xvfb or xdotool is missing (packages xvfb, xdotool)";
        QuickActionPanelTest::SetUp();
        knownHosts = std::make_unique<KnownHostsStore>(directory.file("known_hosts"));
        library = new HostLibraryView(*store, *knownHosts, callbacks, window.get());
        terminal->setFixedHeight(60);
        static_cast<QVBoxLayout*>(window->layout())->addWidget(library, 1);
        window->setGeometry(0, 0, 1120, 700);
        showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pumpFor(std::chrono::milliseconds(100));
    }

    void TearDown() override
    {
        if (X11Environment::display.empty()) return;
        xdotool({"mouseup", "1"});
        QuickActionPanelTest::TearDown();
        knownHosts.reset();
    }

    std::unique_ptr<KnownHostsStore> knownHosts;
    HostLibraryCallbacks callbacks;
    HostLibraryView* library = nullptr;
};

} // namespace

TEST_F(PaletteOverLibraryTest, APressMovedOnARowOverAHostCardIsTheRowsClickAndDragsNoCard)
{
    HostLibraryGrid& grid = *library->grid();
    ASSERT_FALSE(grid.hostCards().empty());
    palette.toggle();
    ASSERT_TRUE(pumpUntil([&] { return view() != nullptr && !palette.results().empty(); }));
    pumpFor(std::chrono::milliseconds(150));

    // A row and a hidden card under it, with room on the row for a move of 12 pixels.
    std::optional<QPoint> start;
    std::optional<QuickActionDestination> chosen;
    for (const auto& result : palette.results()) {
        QuickActionRow* row = view()->row(result.id);
        if (!row || !row->isVisible()) continue;
        const QRect rowArea = globalRect(*row).adjusted(4, 4, -20, -4);
        for (HostCard* card : grid.hostCards()) {
            const QRect overlap = rowArea & globalRect(*card).adjusted(4, 4, -4, -4);
            if (overlap.width() < 4 || overlap.height() < 4) continue;
            start = overlap.center();
            chosen = result.id;
            break;
        }
        if (start) break;
    }
    ASSERT_TRUE(start) << "no row of the palette lies over a host card";

    moveTo(*start);
    EXPECT_EQ(xdotool({"mousedown", "1"}), 0);
    pumpFor(std::chrono::milliseconds(60));
    for (int step = 1; step <= 3; ++step) moveTo(*start + QPoint(4 * step, 0));
    EXPECT_FALSE(grid.ghost()->isVisible()) << "a card is dragged under the palette";
    EXPECT_EQ(xdotool({"mouseup", "1"}), 0);

    ASSERT_TRUE(pumpUntil([&] { return !performed.empty(); })) << "the row did not take its click";
    pumpFor(std::chrono::milliseconds(150));
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].destination, *chosen);
    EXPECT_FALSE(grid.ghost()->isVisible());
    EXPECT_EQ(library->moveConfirmation(), nullptr) << "a move of a host nobody touched was proposed";
}

namespace {

// The main window with the real terminal canvas: two local shells side by side in one tab.
class PaletteOverPanesTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        if (!toolsPresent()) FAIL() << "Xvfb or xdotool is missing (packages xvfb, xdotool)";
        MainWindowTest::SetUp();
        windowSize = QSize(1200, 740);
        runAndWait({"xdotool", "mousemove", "1275", "795"});
    }

    void TearDown() override
    {
        if (!X11Environment::display.empty()) runAndWait({"xdotool", "mouseup", "1"});
        MainWindowTest::TearDown();
    }

    void showSplitTab()
    {
        Kelvary::MainWindow::Components parts = components();
        parts.canvas = [](WorkspaceCanvasContext context, QWidget* parent) -> WorkspaceCanvas* {
            return new TerminalWorkspacePaneCanvas(std::move(context), parent);
        };
        openWindow(std::move(parts));
        window->move(0, 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        left = manager->createLocalSession();
        right = manager->createLocalSession();
        for (const UUID& id : {left, right}) ASSERT_TRUE(pumpUntil([&] { return terminalOf(id) != nullptr; }));
        const auto tabOf = [&](const UUID& id) { return manager->workspaceState().workspaceContaining(id)->id; };
        ASSERT_TRUE(manager->mergeWorkspaces(tabOf(right), tabOf(left), TerminalWorkspaceDropPosition::right));
        ASSERT_TRUE(manager->activate(left));
        window->activateWindow();
        ASSERT_TRUE(pumpUntil([&] {
            return window->isActiveWindow() && terminalOf(left)->isVisible() && terminalOf(right)->isVisible();
        }));
        pumpFor(std::chrono::milliseconds(200));
    }

    QWidget* terminalOf(const UUID& id) const
    {
        const auto session = manager->session(id);
        return session ? session->terminalView() : nullptr;
    }

    UUID left;
    UUID right;
    // What the window went through, recorded for as long as it lives.
    std::vector<UUID> selections;
    bool rightFocused = false;
};

} // namespace

TEST_F(PaletteOverPanesTest, AClickOnARowOverTheOtherPaneLeavesThatPaneAlone)
{
    showSplitTab();
    ASSERT_EQ(manager->selectedSessionID(), left);
    manager->observeChanges(window.get(), [this] {
        if (const auto selected = manager->selectedSessionID()) selections.push_back(*selected);
    });
    QObject::connect(qApp, &QApplication::focusChanged, window.get(), [this](QWidget*, QWidget* now) {
        rightFocused = rightFocused || (now && now == terminalOf(right));
    });

    QuickActionPanelController& palette = window->commands()->quickActions();
    window->openQuickActions();
    ASSERT_TRUE(pumpUntil([&] { return palette.panel() != nullptr && palette.searchField() != nullptr; }));
    palette.searchField()->setText(QStringLiteral("snippet"));
    QuickActionRow* row = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (row = rowTitled(palette, "開啟常用指令庫")) && row->isVisible(); }));
    pumpFor(std::chrono::milliseconds(150));
    const QRect over = globalRect(*row).adjusted(2, 2, -2, -2) & globalRect(*terminalOf(right));
    ASSERT_FALSE(over.isEmpty()) << "the row does not lie over the right pane";

    moveTo(over.center());
    EXPECT_EQ(xdotool({"click", "1"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return palette.panel() == nullptr && window->showingSnippets(); }))
        << "the row did not take its click";
    pumpFor(std::chrono::milliseconds(150));

    EXPECT_EQ(manager->selectedSessionID(), left);
    for (const UUID& selected : selections) EXPECT_EQ(selected, left) << "the other pane became the active one";
    ASSERT_TRUE(window->snippetTarget().has_value());
    EXPECT_EQ(window->snippetTarget()->sessionID, left);
    EXPECT_FALSE(rightFocused) << "the other pane's terminal took the focus";
}

// Test labels: ui
// The main window's snippet panel over real local shells: it names the pane it would type into, and its
// insert types the command (without running it) into the pane it showed at the window's latest render (after the target moved to another
// pane, into that one and not the first), then closes; its close action hides it, nothing typed. Its sync line
// follows the sync switch.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/View/EventLoopWait.h"

#include "Kelvary/Views/Snippets/CommandSnippetLibraryView.h"
#include "Kelvary/Views/Snippets/SnippetLibraryPanel.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"

#include <QLabel>

#include <QToolButton>

using namespace Kelvary;
using namespace UITest;
using OndrelViewTest::pumpUntil;

namespace {

const auto* const snippetLibraryPanelViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class SnippetLibraryPanelTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (HasFatalFailure()) return;
        CommandSnippet made;
        made.title = "Marker";
        made.command = "echo SNIPPET-$((6*7))";
        ASSERT_TRUE(snippets->save(made).ok());
        snippet = snippets->snippets().front();
        MainWindow::Components parts = components();
        parts.snippetPanel = [](SnippetPanelContext context, QWidget* parent) -> SnippetPanel* {
            return new SnippetLibraryPanel(std::move(context), parent);
        };
        openWindow(std::move(parts));
        first = manager->createLocalSession();
        second = manager->createLocalSession();
        ASSERT_TRUE(waitForPrompt(first));
        ASSERT_TRUE(waitForPrompt(second));
    }

    SnippetLibraryPanel* panel() const { return qobject_cast<SnippetLibraryPanel*>(window->snippetPanel()); }

    // Waits until the pane's shell is ready for a snippet, then inserts through the library's own action.
    void insertWhenReady(const UUID& into)
    {
        ASSERT_NE(panel(), nullptr);
        ASSERT_TRUE(pumpUntil([&] { return sessionOf(into)->canReceiveSnippet(); }));
        CommandSnippetLibraryView& library = *panel()->library();
        library.select(snippet.id);
        library.insertSelected();
    }

    bool printed(const UUID& id, const std::string& text, std::size_t from)
    {
        return canvas->view(id)->output.find(text, from) != std::string::npos;
    }

    CommandSnippet snippet;
    UUID first;
    UUID second;
};

} // namespace

TEST_F(SnippetLibraryPanelTest, InsertTypesIntoThePaneThePanelShowsAndClosesIt)
{
    window->openSnippets(first);
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(window->showingSnippets());
    ASSERT_TRUE(panel()->library()->target().target);
    EXPECT_EQ(panel()->library()->target().target->sessionID, first);

    const std::size_t fromFirst = canvas->view(first)->output.size();
    const std::size_t fromSecond = canvas->view(second)->output.size();
    insertWhenReady(first);
    ASSERT_TRUE(pumpUntil([&] { return printed(first, "echo SNIPPET-$((6*7))", fromFirst); })) << canvas->view(first)->output;
    EXPECT_FALSE(window->showingSnippets());
    EXPECT_EQ(window->snippetPanel(), nullptr);
    EXPECT_FALSE(printed(second, "SNIPPET", fromSecond));
}

TEST_F(SnippetLibraryPanelTest, AfterTheTargetMovesToAnotherPaneTheInsertGoesThereOnly)
{
    window->openSnippets(first);
    ASSERT_NE(panel(), nullptr);
    // The other pane chosen while the panel stays open: the window renders, the panel now names it.
    ASSERT_TRUE(manager->activate(second));
    QApplication::processEvents();
    ASSERT_NE(panel(), nullptr);
    ASSERT_TRUE(panel()->library()->target().target);
    EXPECT_EQ(panel()->library()->target().target->sessionID, second);

    const std::size_t fromFirst = canvas->view(first)->output.size();
    const std::size_t fromSecond = canvas->view(second)->output.size();
    insertWhenReady(second);
    ASSERT_TRUE(pumpUntil([&] { return printed(second, "echo SNIPPET-$((6*7))", fromSecond); })) << canvas->view(second)->output;
    EXPECT_FALSE(printed(first, "SNIPPET", fromFirst));
}

TEST_F(SnippetLibraryPanelTest, ATargetThatMovedWithoutTheWindowRenderingIsRefusedNotRedirected)
{
    window->openSnippets(first);
    ASSERT_NE(panel(), nullptr);
    // Ready beforehand: once the selection moved, the first pane may be hidden by the next render.
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(first)->canReceiveSnippet(); }));
    // The selection moves while the window does not hear of it: the panel still shows the first pane.
    {
        const QSignalBlocker quiet(manager.get());
        ASSERT_TRUE(manager->activate(second));
    }
    ASSERT_EQ(panel()->library()->target().target->sessionID, first);
    const std::size_t fromFirst = canvas->view(first)->output.size();
    const std::size_t fromSecond = canvas->view(second)->output.size();
    panel()->library()->select(snippet.id);
    panel()->library()->insertSelected();
    // Neither pane gets it: the shown pane is no longer the target, and the target was never shown.
    EXPECT_TRUE(window->showingSnippets());
    ASSERT_TRUE(panel()->library()->errorMessage());
    OndrelViewTest::pumpFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(printed(first, "SNIPPET", fromFirst));
    EXPECT_FALSE(printed(second, "SNIPPET", fromSecond));
}

TEST_F(SnippetLibraryPanelTest, TheCloseButtonHidesThePanelAndTypesNothing)
{
    window->openSnippets(first);
    ASSERT_NE(panel(), nullptr);
    QToolButton* close = nullptr;
    for (QToolButton* button : panel()->findChildren<QToolButton*>()) {
        if (button->toolTip() == QStringLiteral("關閉指令庫") || button->accessibleName() == QStringLiteral("關閉指令庫"))
            close = button;
    }
    ASSERT_NE(close, nullptr);
    const std::size_t fromFirst = canvas->view(first)->output.size();
    close->click();
    EXPECT_FALSE(window->showingSnippets());
    EXPECT_EQ(window->snippetPanel(), nullptr);
    OndrelViewTest::pumpFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(printed(first, "SNIPPET", fromFirst));
}

// The panel's sync line follows the sync switch: the store's own sync messages while sync is on, the local
// note while it is off.
TEST_F(SnippetLibraryPanelTest, TheSyncLineFollowsTheSyncSwitch)
{
    SyncSettingsStore settings(*defaults, SyncFeatureAvailability::ready);
    settings.setContext(SyncFeatureAvailability::ready, std::string("snippet-owner"));
    SnippetLibraryPanel shown({*snippets, {}, {}}, nullptr);
    shown.followSyncSettings(settings);
    const auto* line = shown.library()->findChild<QLabel*>(QStringLiteral("syncStatus"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QString::fromUtf8("保存在這台電腦；同步已關閉。"));

    snippets->setSyncMessage("正在同步指令…");
    ASSERT_TRUE(settings.setMetadataSyncEnabled(true).ok());
    EXPECT_EQ(line->text(), QString::fromUtf8("正在同步指令…"));
    snippets->setSyncMessage("同步完成");
    EXPECT_EQ(line->text(), QString::fromUtf8("同步完成"));

    ASSERT_TRUE(settings.setMetadataSyncEnabled(false).ok());
    EXPECT_EQ(line->text(), QString::fromUtf8("保存在這台電腦；同步已關閉。"));
}

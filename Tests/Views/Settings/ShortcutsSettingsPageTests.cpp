// Test labels: ui
// The shortcuts page and the recorder sheet offscreen over a real shortcut table: each row's combination or
// "停用", the row menu's disable and restore (a restore that conflicts raises the window's alert), restoring
// every default, the recorder opened from a row with its current text, its monitor installed only while it
// is shown, and light and dark screenshots of the recorder.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Views/Settings/SettingsWindowFixture.h"

#include "Kelvary/Views/Settings/ShortcutRecorderView.h"
#include "Kelvary/Views/Settings/ShortcutsSettingsPage.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QToolButton>

using namespace Kelvary;
using namespace UITest;

namespace {

const auto* const shortcutsSettingsPageViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

AppShortcutDefinition combination(Qt::Key key, const char* text, std::uint8_t modifiers)
{
    return AppShortcutDefinition{static_cast<std::uint32_t>(key), text, AppShortcutModifiers(modifiers)};
}

constexpr std::uint8_t controlAlt = AppShortcutModifiers::control | AppShortcutModifiers::option;

QAction* menuItem(QToolButton* button, const char* title)
{
    for (QAction* action : button->menu()->actions()) {
        if (action->text() == text(title)) return action;
    }
    return nullptr;
}

} // namespace

TEST_F(SettingsWindowTest, RowsShowTheirCombinationAndTheMenuDisablesAndRestores)
{
    SettingsView& view = openSettings();
    ShortcutsSettingsPage* page = view.shortcutsPage();
    EXPECT_EQ(page->assignmentButton(AppShortcutAction::copyTerminal)->text(), QStringLiteral("Ctrl+Shift+C"));
    EXPECT_EQ(page->assignmentButton(AppShortcutAction::tab3)->text(), QStringLiteral("Alt+3"));
    EXPECT_EQ(page->assignmentButton(AppShortcutAction::openHosts)->text(), text("停用"));
    QStringList items;
    for (QAction* action : page->menuButton(AppShortcutAction::copyTerminal)->menu()->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(items, (QStringList{text("重新設定…"), text("停用"), QStringLiteral("-"), text("恢復預設")}));

    menuItem(page->menuButton(AppShortcutAction::copyTerminal), "停用")->trigger();
    EXPECT_FALSE(shortcuts->assignments().contains(AppShortcutAction::copyTerminal));
    EXPECT_EQ(page->assignmentButton(AppShortcutAction::copyTerminal)->text(), text("停用"));
    menuItem(page->menuButton(AppShortcutAction::copyTerminal), "恢復預設")->trigger();
    EXPECT_EQ(page->assignmentButton(AppShortcutAction::copyTerminal)->text(), QStringLiteral("Ctrl+Shift+C"));

    // An action without a default has none after a restore.
    ASSERT_TRUE(shortcuts->assign(combination(Qt::Key_J, "J", controlAlt), AppShortcutAction::openHosts).ok());
    EXPECT_EQ(page->assignmentButton(AppShortcutAction::openHosts)->text(), QStringLiteral("Ctrl+Alt+J"));
    page->restoreDefault(AppShortcutAction::openHosts);
    EXPECT_FALSE(shortcuts->assignments().contains(AppShortcutAction::openHosts));

    // A default that another action holds now: the window's alert, and nothing changes.
    page->disable(AppShortcutAction::tab1);
    ASSERT_TRUE(shortcuts->assign(combination(Qt::Key_1, "1", AppShortcutModifiers::option), AppShortcutAction::focusOtherPane).ok());
    const auto before = shortcuts->assignments();
    page->restoreDefault(AppShortcutAction::tab1);
    EXPECT_EQ(alertMessage(), text("這組快捷鍵已用於「切換至另一個窗格」。"));
    EXPECT_EQ(shortcuts->assignments(), before);
    dismissAlert();

    // Restoring all drops what the user gave to actions without a default.
    ASSERT_TRUE(shortcuts->assign(combination(Qt::Key_J, "J", controlAlt), AppShortcutAction::disconnectSession).ok());
    page->restoreAllButton()->click();
    EXPECT_EQ(shortcuts->assignments(), AppShortcutStore::defaultAssignments());
    EXPECT_EQ(page->assignmentButton(AppShortcutAction::disconnectSession)->text(), text("停用"));
    EXPECT_EQ(page->assignmentButton(AppShortcutAction::tab1)->text(), QStringLiteral("Alt+1"));
}

TEST_F(SettingsWindowTest, TheRecorderOpensFromARowAndWatchesOnlyWhileShown)
{
    SettingsView& view = openSettings();
    view.setSelectedTab(SettingsTab::shortcuts);
    view.shortcutsPage()->assignmentButton(AppShortcutAction::openSnippetLibrary)->click();
    EXPECT_EQ(view.shortcutEditorAction(), AppShortcutAction::openSnippetLibrary);
    ShortcutRecorderView* recorder = view.shortcutRecorder();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->size(), QSize(450, 310));
    EXPECT_EQ(recorder->assignmentText(), text("目前已停用"));
    ASSERT_TRUE(waitUntil([&] { return recorder->monitorInstalled(); }));
    screenshots(*recorder, "shortcut-recorder", "unassigned");

    // The store's change shows at once; hiding takes the monitor away, showing again puts one back.
    ASSERT_TRUE(shortcuts->assign(combination(Qt::Key_L, "L", controlAlt), AppShortcutAction::openSnippetLibrary).ok());
    EXPECT_EQ(recorder->assignmentText(), QStringLiteral("Ctrl+Alt+L"));
    recorder->hide();
    EXPECT_FALSE(recorder->monitorInstalled());
    recorder->show();
    ASSERT_TRUE(waitUntil([&] { return recorder->monitorInstalled(); }));

    QPointer<ShortcutRecorderView> gone = recorder;
    recorder->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
    EXPECT_FALSE(view.shortcutEditorAction());
    EXPECT_EQ(shortcuts->assignments().at(AppShortcutAction::openSnippetLibrary).displayText(), "Ctrl+Alt+L");
}

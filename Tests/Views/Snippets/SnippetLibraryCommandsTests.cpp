// Test labels: app
// The menu item that opens the snippet library: its title follows the shortcut table, it never registers
// the key itself, it is enabled only while a main window gave it its open action, and it sits after the
// quick-action item.

#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

using namespace Kelvary;

namespace {

// Drives the menu item through a shortcut store kept in a temporary defaults file. The first test
// changes the assigned shortcut and the open action in turn and reads the same QAction after each
// change, without running the event loop, so updates must reach the item in place and at once. The
// second installs that action into one menu with a quick-action item and one without.
const auto* const snippetLibraryCommandsViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(SnippetLibraryCommands, TitleFollowsTheAssignedShortcutAndTheItemOpensOnlyWithAMainWindow)
{
    TestSupport::TemporaryDirectory directory;
    // The directory is new, so no shortcut is stored and the first title has no key part.
    UserDefaults defaults(QString::fromStdString(directory.file("defaults.json")));
    AppShortcutStore shortcuts(defaults);
    SnippetLibraryCommands commands(shortcuts);
    QAction* item = commands.action();
    EXPECT_EQ(item->text(), text("常用指令庫…")) << "no default shortcut";
    EXPECT_TRUE(item->shortcut().isEmpty());
    EXPECT_FALSE(item->isEnabled()) << "no main window yet";

    const AppShortcutDefinition controlShiftL{Qt::Key_L, "L", AppShortcutModifiers(AppShortcutModifiers::control | AppShortcutModifiers::shift)};
    ASSERT_TRUE(shortcuts.assign(controlShiftL, AppShortcutAction::openSnippetLibrary).ok());
    // The title and the key are joined by an ideographic space, U+3000.
    EXPECT_EQ(item->text(), text("常用指令庫…\u3000Ctrl+Shift+L"));
    EXPECT_TRUE(item->shortcut().isEmpty()) << "the key is the main window's to match";
    const AppShortcutDefinition ampersand{Qt::Key_Ampersand, "&", AppShortcutModifiers(AppShortcutModifiers::control | AppShortcutModifiers::option)};
    ASSERT_TRUE(shortcuts.assign(ampersand, AppShortcutAction::openSnippetLibrary).ok());
    // Qt takes a single & in an action's text as a mnemonic mark and shows && as one &, so the
    // user sees Ctrl+Alt+&.
    EXPECT_EQ(item->text(), text("常用指令庫…\u3000Ctrl+Alt+&&")) << "shown, not taken as a mnemonic";
    ASSERT_TRUE(shortcuts.assign(std::nullopt, AppShortcutAction::openSnippetLibrary).ok());
    EXPECT_EQ(item->text(), text("常用指令庫…"));

    int opened = 0;
    commands.setOpen([&] { ++opened; });
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    item->trigger();
    EXPECT_EQ(opened, 2) << "it opens each time, it does not toggle";
    // An empty function takes the open action away; triggering a disabled QAction does nothing, so
    // the count stays at 2.
    commands.setOpen({});
    EXPECT_FALSE(item->isEnabled()) << "only the settings window in front";
    item->trigger();
    EXPECT_EQ(opened, 2);
}

TEST(SnippetLibraryCommands, SitsAfterTheQuickActionItem)
{
    TestSupport::TemporaryDirectory directory;
    UserDefaults defaults(QString::fromStdString(directory.file("defaults.json")));
    AppShortcutStore shortcuts(defaults);
    SnippetLibraryCommands commands(shortcuts);
    QMenu menu;
    menu.addAction(text("主機庫"));
    menu.addAction(text("快速操作…\u3000Ctrl+Shift+K"));
    QAction* last = menu.addAction(text("SFTP"));
    commands.install(menu);
    // Three items plus the new one: it takes index 2, right after the quick-action item, and SFTP
    // moves from 2 to 3.
    ASSERT_EQ(menu.actions().size(), 4);
    EXPECT_EQ(menu.actions().at(2), commands.action());
    EXPECT_EQ(menu.actions().at(3), last);

    QMenu plain;
    plain.addAction(text("主機庫"));
    // With no quick-action item to follow, the action goes to the end. It is the same QAction as
    // in the first menu, which Qt allows.
    commands.install(plain);
    EXPECT_EQ(plain.actions().back(), commands.action());
}

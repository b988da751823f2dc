// Test labels: ui
// The menu bar's key monitor answers for the menus as they stand at each press: items added, given another
// key, disabled or removed after the monitor has already answered for a key, in the bar and in submenus.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Views/MainWindow/MenuShortcutMonitor.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <functional>
#include <vector>

using namespace Kelvary;

namespace {

// Registered during static initialisation, so the offscreen environment is known before the tests
// start and widgets can be made.
const auto* const menuShortcutMonitorViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Hands the monitor a made-up key press directly, without sending it through the event loop, so
// the result is the monitor's own answer and no menu action fires.
bool menuMonitorTakes(const MenuShortcutMonitor& monitor, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    const QKeyEvent press(QEvent::ShortcutOverride, key, modifiers);
    return monitor.isMenuShortcut(press);
}

// The monitor is asked about Ctrl+K and Ctrl+J before anything changes. The first two steps then
// turn both answers round, so an answer remembered from the first time would fail.
TEST(MenuShortcutMonitor, FollowsTheMenusItemsAsTheyChange)
{
    QWidget window;
    QMenuBar bar(&window);
    QMenu* file = bar.addMenu(QStringLiteral("File"));
    QAction* open = file->addAction(QStringLiteral("Open"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    // Made once, with one item in the menu. Every later change goes to the menus alone and the
    // monitor is not told by the test.
    MenuShortcutMonitor monitor(window, bar);

    EXPECT_TRUE(menuMonitorTakes(monitor, Qt::Key_K, Qt::ControlModifier));
    // The modifiers have to match as well as the key: K without Ctrl is ordinary typing.
    EXPECT_FALSE(menuMonitorTakes(monitor, Qt::Key_K, Qt::NoModifier));
    EXPECT_FALSE(menuMonitorTakes(monitor, Qt::Key_J, Qt::ControlModifier));
    // Keypad and group-switch flags do not count.
    EXPECT_TRUE(menuMonitorTakes(monitor, Qt::Key_K, Qt::ControlModifier | Qt::KeypadModifier));

    // One change to the menus and the answer expected right after it. The steps share the same
    // menus and run in order, so each builds on the state left by those before it.
    struct Step {
        const char* name;
        std::function<void()> change;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool shortcut;
    };
    // Declared outside the steps because one lambda fills them in and later ones use them; all
    // capture them by reference.
    QMenu* recent = nullptr;
    QAction* later = nullptr;
    // The first step moves Open from Ctrl+K to Ctrl+J. The second changes nothing and checks that
    // Ctrl+K has stopped answering.
    const std::vector<Step> steps = {
        {"another key", [&] { open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J)); }, Qt::Key_J, Qt::ControlModifier, true},
        {"the old key", [] {}, Qt::Key_K, Qt::ControlModifier, false},
        {"a plain key", [&] { open->setShortcut(QKeySequence(Qt::Key_F2)); }, Qt::Key_F2, Qt::NoModifier, true},
        {"disabled", [&] { open->setEnabled(false); }, Qt::Key_F2, Qt::NoModifier, false},
        {"enabled again", [&] { open->setEnabled(true); }, Qt::Key_F2, Qt::NoModifier, true},
        {"a submenu added later",
         [&] {
             recent = file->addMenu(QStringLiteral("Recent"));
             later = recent->addAction(QStringLiteral("Last"));
             later->setShortcut(QKeySequence(Qt::ALT | Qt::Key_L));
         },
         Qt::Key_L, Qt::AltModifier, true},
        {"the submenu's item given a second key",
         [&] { later->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_L), QKeySequence(Qt::ALT | Qt::Key_M)}); },
         Qt::Key_M, Qt::AltModifier, true},
        {"the submenu's item removed", [&] { recent->removeAction(later); }, Qt::Key_L, Qt::AltModifier, false},
        {"a menu of the bar added later",
         [&] { bar.addMenu(QStringLiteral("View"))->addAction(QStringLiteral("Zoom"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z)); },
         Qt::Key_Z, Qt::ControlModifier, true},
        {"the first item removed", [&] { file->removeAction(open); }, Qt::Key_F2, Qt::NoModifier, false},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(menuMonitorTakes(monitor, step.key, step.modifiers), step.shortcut) << step.name;
    }
    // removeAction takes an action out of its menu without deleting it. Deleting both here also
    // detaches them from their parent menus, so those do not delete them again.
    delete later;
    delete open;
}

} // namespace

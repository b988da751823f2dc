// Test labels: ui
// The main window's key monitor fed through the window's QWindow as the platform feeds it: the palette
// key left to an input method while it composes, a matched command that declines letting the press go on
// to the focused field, and a zoom default taken away from its action held back only from the terminal.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Views/MainWindow/MainWindowCommands.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

using namespace Kelvary;
using namespace UITest;

namespace {

const auto* const mainWindowKeyMonitorViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class MainWindowKeyMonitorTest : public MainWindowTest {
protected:
    void showActive()
    {
        openWindow();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
    }

    void focus(QWidget* widget)
    {
        widget->setFocus();
        ASSERT_TRUE(waitUntil([&] { return widget->hasFocus(); }));
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
        QApplication::processEvents();
    }

    QuickActionPanelController& palette() { return window->commands()->quickActions(); }
};

} // namespace

TEST_F(MainWindowKeyMonitorTest, ThePaletteKeyWaitsForAnInputMethodComposition)
{
    showActive();
    window->showLibrary(LibraryWorkspace::credentials);
    focus(credentials.field);
    KeyArrivals arrivals(*credentials.field, Qt::Key_K);

    QInputMethodEvent composing(QStringLiteral("ㄎ"), {});
    QApplication::sendEvent(credentials.field, &composing);
    press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(palette().panel(), nullptr);
    EXPECT_EQ(arrivals.count, 1) << "the press goes on to the composing field";

    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("刻"));
    QApplication::sendEvent(credentials.field, &committed);
    press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return palette().panel() != nullptr; }));
    EXPECT_EQ(arrivals.count, 1);
    palette().close(false);
}

TEST_F(MainWindowKeyMonitorTest, ADeclinedCommandLetsThePressGoOnAndZoomDefaultsAreHeldBackOnlyFromTheTerminal)
{
    showActive();
    // No terminal selected: copy declines and the field gets the press.
    window->showLibrary(LibraryWorkspace::credentials);
    focus(credentials.field);
    KeyArrivals copies(*credentials.field, Qt::Key_C);
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(copies.count, 1);

    // Zoom in moved to another key: its old default is only held back from the terminal view.
    ASSERT_TRUE(shortcuts->assign(AppShortcutDefinition{Qt::Key_Equal, "=", AppShortcutModifiers(AppShortcutModifiers::control |
                                                                                                   AppShortcutModifiers::option)},
                                  AppShortcutAction::increaseTerminalFont));
    const UUID id = manager->createLocalSession();
    ASSERT_TRUE(waitUntil([&] { return canvas->view(id) != nullptr; }));
    auto* field = new QLineEdit(window->centralWidget());
    field->show();
    focus(field);
    KeyArrivals fieldZooms(*field, Qt::Key_Equal);
    press(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(fieldZooms.count, 1) << "a field in the window still gets the old zoom key";

    focus(canvas->view(id));
    KeyArrivals terminalZooms(*canvas->view(id), Qt::Key_Equal);
    KeyArrivals terminalTabs(*canvas->view(id), Qt::Key_W);
    const int size = manager->session(id)->terminalFontSize();
    press(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(terminalZooms.count, 0) << "the old zoom key reached the terminal";
    EXPECT_EQ(manager->session(id)->terminalFontSize(), size);
    press(Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(manager->session(id)->terminalFontSize(), size + 1);
    EXPECT_EQ(terminalZooms.count, 0);

    // A shortcut claimed by the monitor reaches neither a window action with the same keys nor the terminal.
    auto* action = new QAction(window.get());
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    window->addAction(action);
    int triggered = 0;
    QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
    press(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(terminalTabs.count, 0);
    EXPECT_EQ(triggered, 0);
    EXPECT_FALSE(manager->session(id));
    // With nothing to close the command declines, and the press is the action's again.
    press(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(triggered, 0) << "claimed at the override, the press went on to the focused widget instead";
}

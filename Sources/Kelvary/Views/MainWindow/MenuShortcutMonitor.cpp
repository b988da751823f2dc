#include "Kelvary/Views/MainWindow/MenuShortcutMonitor.h"

#include "Kelvary/Views/Common/WindowHandleFilter.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace Kelvary {

namespace {

bool hasEnabledShortcut(const QList<QAction*>& actions, const QKeySequence& pressed)
{
    for (const QAction* action : actions) {
        if (!action->isEnabled()) continue;
        if (const QMenu* menu = action->menu()) {
            if (hasEnabledShortcut(menu->actions(), pressed)) return true;
            continue;
        }
        for (const QKeySequence& shortcut : action->shortcuts()) {
            if (shortcut == pressed) return true;
        }
    }
    return false;
}

} // namespace

MenuShortcutMonitor::MenuShortcutMonitor(QWidget& window, QMenuBar& menuBar) : QWidget(&window), menuBar_(&menuBar)
{
    setObjectName(QStringLiteral("menuShortcutMonitor"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
}

bool MenuShortcutMonitor::isMenuShortcut(const QKeyEvent& event) const
{
    if (!menuBar_ || event.key() == 0 || event.key() == Qt::Key_unknown) return false;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const QKeySequence pressed(QKeyCombination(modifiers, static_cast<Qt::Key>(event.key())));
    return hasEnabledShortcut(menuBar_->actions(), pressed);
}

bool MenuShortcutMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ShortcutOverride || watched != windowFilter_.window()) return false;
    // The menu bar is asked first: nearly every key is typing, and the look for the palette goes through the
    // window's children.
    if (!isMenuShortcut(*static_cast<QKeyEvent*>(event))) return false;
    // Kept from the focused widget and left unaccepted: Qt then looks the keys up among the shortcuts.
    return !hasQuickActionPanel(window());
}

} // namespace Kelvary

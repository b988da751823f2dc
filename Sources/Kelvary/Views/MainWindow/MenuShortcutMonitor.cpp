/*
 * Decides, for each shortcut test reaching the window's handle, whether the key press belongs to
 * the menu bar, and if so withholds it from the focused widget. The press is first looked up in a
 * cached set of key combinations; only a hit leads to a walk through the menus for an enabled
 * item. The same event filter watches the menu bar and its menus and drops the cache when their
 * actions change, so the next press gathers it again.
 */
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
        // A disabled submenu is skipped with everything in it, even items that are enabled
        // themselves.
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

void gatherMenuKeys(const QList<QAction*>& actions, std::unordered_set<int>& keys, QList<QPointer<QObject>>& menus)
{
    for (const QAction* action : actions) {
        if (QMenu* menu = action->menu()) {
            menus.append(menu);
            gatherMenuKeys(menu->actions(), keys, menus);
            continue;
        }
        for (const QKeySequence& shortcut : action->shortcuts()) {
            // Only the first key of a sequence is kept, as this set is just a first sieve.
            // "Ctrl+K, Ctrl+S" adds Ctrl+K, but pressing Ctrl+K is still turned down later, where
            // whole sequences are compared.
            if (!shortcut.isEmpty()) keys.insert(shortcut[0].toCombined());
        }
    }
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
    // Without these two flags a key on the numeric pad compares equal to the same key on the main
    // block.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const QKeyCombination combination(modifiers, static_cast<Qt::Key>(event.key()));
    if (menuKeys().count(combination.toCombined()) == 0) return false;
    return hasEnabledShortcut(menuBar_->actions(), QKeySequence(combination));
}

const std::unordered_set<int>& MenuShortcutMonitor::menuKeys() const
{
    if (menuKeys_) return *menuKeys_;
    menuKeys_.emplace();
    if (!menuBar_) return *menuKeys_;
    QList<QPointer<QObject>> menus{menuBar_.data()};
    gatherMenuKeys(menuBar_->actions(), *menuKeys_, menus);
    // Menus watched already stay so; a menu no longer in the bar only costs a needless gathering later.
    for (const QPointer<QObject>& menu : menus) {
        if (watchedMenus_.contains(menu)) continue;
        // The cache is filled from a const method, while installing a filter needs a non-const
        // object.
        menu->installEventFilter(const_cast<MenuShortcutMonitor*>(this));
        watchedMenus_.append(menu);
    }
    // A destroyed menu leaves a null pointer behind, which this clears out.
    watchedMenus_.removeAll(QPointer<QObject>());
    return *menuKeys_;
}

bool MenuShortcutMonitor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
        // Only the set is dropped here; it is gathered again when a key press next needs it.
        if (watched != windowFilter_.window()) menuKeys_.reset();
        return false;
    default: break;
    }
    if (event->type() != QEvent::ShortcutOverride || watched != windowFilter_.window()) return false;
    // The menu bar is asked first: nearly every key is typing, and the look for the palette goes through the
    // window's children.
    if (!isMenuShortcut(*static_cast<QKeyEvent*>(event))) return false;
    // Kept from the focused widget and left unaccepted: Qt then looks the keys up among the shortcuts.
    return !hasQuickActionPanel(window());
}

} // namespace Kelvary

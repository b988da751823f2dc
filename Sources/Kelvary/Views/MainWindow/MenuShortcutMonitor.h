#pragma once

// Lets the menu bar's own shortcuts (設定… on Ctrl+, among them) work from every view of the main window. A
// focused terminal claims every key combination it does not know as an application shortcut, so without this
// Ctrl+, would open nothing and reach the program in the terminal as nothing either. One event filter on the
// window's QWindow sees the shortcut test of each key press before the focused widget does and, for the keys
// of an enabled menu item, keeps it from the widget, so the item's shortcut fires. Nothing is taken while
// the quick-action palette is open (its keys are its own). The monitor is an empty, zero-sized child of the
// window. GUI thread only.

#include <optional>
#include <unordered_set>

#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "Kelvary/Views/Common/WindowHandleFilter.h"

class QKeyEvent;
class QMenuBar;

namespace Kelvary {

class MenuShortcutMonitor : public QWidget {
    Q_OBJECT

public:
    // Watches `window`, whose menu bar holds the items.
    MenuShortcutMonitor(QWidget& window, QMenuBar& menuBar);

    // Whether the press is the shortcut of an enabled item of the menu bar.
    bool isMenuShortcut(const QKeyEvent& event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QMenuBar> menuBar_;
    WindowHandleFilter windowFilter_{*this, *this};
    // The key combinations of every item of the menus, enabled or not: a press none of them has, nearly every
    // key typed, is no menu item's without a look through the menus. Gathered again after any menu's items
    // changed (each menu tells its watcher when one is added, changed or removed).
    mutable std::optional<std::unordered_set<int>> menuKeys_;
    mutable QList<QPointer<QObject>> watchedMenus_;
    const std::unordered_set<int>& menuKeys() const;
};

} // namespace Kelvary

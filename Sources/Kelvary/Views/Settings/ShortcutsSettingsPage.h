#pragma once

// The settings window's "快捷鍵" tab: every rebindable action by category with its current combination, a
// button that opens the recorder, and a menu to record anew, disable or restore the default; last, a button
// that restores every default. Every change goes straight to the shortcut store, which saves it. The page
// keeps no state: it asks its window to open the recorder and to show a refusal.

#include "Kelvary/Services/Shortcuts/AppShortcutAction.h"
#include "Kelvary/Views/Settings/SettingsForm.h"

#include <functional>
#include <map>

class QPushButton;
class QToolButton;

namespace Kelvary {

class AppShortcutStore;

// "Ctrl+Alt+Space", or `unassigned` when the action has no shortcut.
QString shortcutAssignmentText(const AppShortcutStore& store, AppShortcutAction action, const QString& unassigned);

class ShortcutsSettingsPage : public SettingsFormPage {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(AppShortcutAction)> record;
        std::function<void(const QString&)> showError;
    };

    ShortcutsSettingsPage(AppShortcutStore& store, Actions actions, QWidget* parent = nullptr);

    QPushButton* assignmentButton(AppShortcutAction action) const { return buttons_.at(action); }
    QToolButton* menuButton(AppShortcutAction action) const { return menus_.at(action); }
    QPushButton* restoreAllButton() const { return restoreAll_; }

    // The row menu's items.
    void disable(AppShortcutAction action);
    void restoreDefault(AppShortcutAction action);

private:
    void addRow(QVBoxLayout& rows, AppShortcutAction action);
    void refresh();

    AppShortcutStore& store_;
    Actions actions_;
    std::map<AppShortcutAction, QPushButton*> buttons_;
    std::map<AppShortcutAction, QToolButton*> menus_;
    QPushButton* restoreAll_ = nullptr;
};

} // namespace Kelvary

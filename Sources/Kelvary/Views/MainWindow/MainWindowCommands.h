#pragma once

// What the main window does for a keyboard shortcut and for a row chosen in its quick-action palette: the
// terminal commands on the selected session, tab switching through the session manager's tab model, the
// library pages, the serial sheet, the snippet library and the palette itself; and the palette's rows
// (open sessions in tab and pane order, saved hosts by recent use, the operations) with quick connect to
// a typed endpoint as a temporary session. The window owns one; GUI thread only.

#include <QObject>
#include <QPointer>

#include "Kelvary/Models/QuickActions/QuickAction.h"
#include "Kelvary/Services/Shortcuts/AppShortcutAction.h"

#include <vector>

namespace Kelvary {

class AppShortcutStore;
class HostStore;
class MainWindow;
class QuickActionPanelController;
class QuickActionWindowAnchor;
class SessionManager;

class MainWindowCommands : public QObject {
    Q_OBJECT

public:
    MainWindowCommands(MainWindow& window, SessionManager& sessionManager, HostStore& hostStore,
                       AppShortcutStore& shortcutStore);
    ~MainWindowCommands() override;

    // True when the action was carried out; the key press is then consumed, else it goes on.
    bool performShortcut(AppShortcutAction action);
    // True exactly while a terminal session is selected.
    bool shouldSuppressManagedDefaults() const;

    // (Re)wires the palette to this window's stores and rows; safe to call repeatedly.
    void configureQuickActions();
    std::vector<QuickActionItem> quickActionItems() const;
    void performQuickAction(const QuickActionDestination& destination);
    // Whether the palette may open: no sheet, confirmation or alert of the window is up.
    bool canOpenQuickActions() const;

    QuickActionPanelController& quickActions() const { return *quickActions_; }

private:
    void quickConnect(const QuickSSHRequest& request);

    MainWindow& window_;
    SessionManager& sessionManager_;
    HostStore& hostStore_;
    AppShortcutStore& shortcutStore_;
    QuickActionPanelController* quickActions_;
    QPointer<QuickActionWindowAnchor> anchor_;
};

} // namespace Kelvary

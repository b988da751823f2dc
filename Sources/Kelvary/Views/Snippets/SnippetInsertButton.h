#pragma once

// The "填入終端" button of the snippet library, and the menu item that opens the library. The button is
// enabled only while the snippet may be typed into the displayed pane right now; several of those
// conditions live in the pane's terminal view and change without a signal (the prompt guard, the cursor,
// the alternate screen, mouse reporting, the pty's modes), so it looks again on a half-second tick as well
// as on every change the session publishes. It checks nothing when pressed: whoever performs the insertion
// checks again. GUI thread only.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Models/Snippets/SnippetTargetSelection.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Sessions/TerminalSession.h"

#include <QPointer>
#include <QPushButton>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace Ondrel {
class ViewClock;
class ViewTimer;
} // namespace Ondrel

namespace Kelvary {

class AppShortcutStore;

class SnippetInsertButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds refreshInterval{500};

    // `clock` paces the re-evaluation; the terminal views' clock when absent.
    SnippetInsertButton(TerminalSession& session, std::optional<SnippetTargetIdentity> target,
                        std::optional<UUID> currentSessionID, CommandSnippet snippet, std::function<void()> action,
                        std::shared_ptr<Ondrel::ViewClock> clock = nullptr, QWidget* parent = nullptr);
    ~SnippetInsertButton() override;

    // Every condition, in the order they are evaluated; false once the session is gone.
    static bool isReady(const TerminalSession* session, const std::optional<SnippetTargetIdentity>& target,
                        const std::optional<UUID>& currentSessionID, const CommandSnippet& snippet);

    TerminalSession* session() const { return session_; }
    const CommandSnippet& snippet() const { return snippet_; }
    // Looks at the conditions now.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateColours();

    QPointer<TerminalSession> session_;
    const std::optional<SnippetTargetIdentity> target_;
    const std::optional<UUID> currentSessionID_;
    const CommandSnippet snippet_;
    std::function<void()> action_;
    std::unique_ptr<Ondrel::ViewTimer> ticks_;
};

// The menu item "常用指令庫…" of the application's menu, placed after the quick-action item. Its title
// shows the shortcut assigned to opening the library (the key itself is matched by the main window, not by
// the menu), and it is enabled only while a main window gave it its open action.
class SnippetLibraryCommands : public QObject {
    Q_OBJECT

public:
    explicit SnippetLibraryCommands(AppShortcutStore& shortcuts, QObject* parent = nullptr);

    QAction* action() const { return action_; }
    // The active main window's action that opens the library for its selected pane; none while no main
    // window is active.
    void setOpen(std::function<void()> open);
    bool hasOpen() const { return static_cast<bool>(open_); }

    // The title for a shortcut table, as the menu shows it (ampersands doubled).
    static QString title(const AppShortcutStore& shortcuts);
    // Puts the item after the menu's quick-action item, or at its end when it has none.
    void install(QMenu& menu);

private:
    void updateTitle();

    AppShortcutStore& shortcuts_;
    QAction* action_ = nullptr;
    std::function<void()> open_;
};

} // namespace Kelvary

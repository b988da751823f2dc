/*
 * Works out whether a snippet may go into the displayed pane, and keeps the menu action that opens
 * the snippet library up to date. The button's state comes from one static check, which the
 * constructor, the session's change signal and a repeating timer all reach through refresh.
 * Target, pane and snippet are fixed at construction, so another selection needs another button.
 * The menu side owns a single action: install places that same object in a menu, so later changes
 * to its title or enabled state show there without installing again.
 */
#include "Kelvary/Views/Snippets/SnippetInsertButton.h"

#include <QAction>
#include <QEvent>
#include <QMenu>

#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "OndrelView/Runtime/ViewClock.h"

namespace Kelvary {

using SheetStyle::text;

SnippetInsertButton::SnippetInsertButton(TerminalSession& session, std::optional<SnippetTargetIdentity> target,
                                         std::optional<UUID> currentSessionID, CommandSnippet snippet,
                                         std::function<void()> action, std::shared_ptr<Ondrel::ViewClock> clock,
                                         QWidget* parent)
    : QPushButton(SheetStyle::text("填入終端"), parent), session_(&session), target_(std::move(target)),
      currentSessionID_(std::move(currentSessionID)), snippet_(std::move(snippet)), action_(std::move(action))
{
    setObjectName(QStringLiteral("insert"));
    setToolTip(SheetStyle::text("填入目前選取的窗格；重連後請重新點選窗格。"));
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (action_) action_();
    });
    connect(&session, &TerminalSession::changed, this, &SnippetInsertButton::refresh);
    if (!clock) clock = Ondrel::ViewClock::defaultClock();
    // The callback captures this, and the timer is a member, so its life is tied to the button's.
    ticks_ = clock->makeTimer(true, [this] { refresh(); });
    ticks_->start(refreshInterval);
    updateColours();
    refresh();
}

SnippetInsertButton::~SnippetInsertButton() = default;

bool SnippetInsertButton::isReady(const TerminalSession* session, const std::optional<SnippetTargetIdentity>& target,
                                  const std::optional<UUID>& currentSessionID, const CommandSnippet& snippet)
{
    if (!snippet.canInsert() || !target || session == nullptr) return false;
    // The target must belong to the pane on display: a target taken in session A gives false while
    // session B is shown.
    if (!currentSessionID || target->sessionID != *currentSessionID) return false;
    // The session ID alone is not enough. Once the session's input attempt differs from the one
    // stored in the target, the button stays disabled, which is why the tooltip asks for a new
    // click on the pane after a reconnect.
    if (target->sessionID != session->id() || target->attemptID != session->inputAttemptID()) return false;
    return session->canReceiveSnippet();
}

void SnippetInsertButton::refresh()
{
    // The QPointer yields null once the session is destroyed, and the check turns that into false.
    const bool ready = isReady(session_.data(), target_, currentSessionID_, snippet_);
    if (isEnabled() != ready) setEnabled(ready);
}

void SnippetInsertButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateColours();
}

// Filled with the accent, as the one prominent action of the detail area.
void SnippetInsertButton::updateColours()
{
    QPalette prominent = palette();
    const QColor accent = AppVisualTheme::accent.resolved(*this);
    const QColor ink = AppVisualTheme::onAccent.resolved(*this);
    prominent.setColor(QPalette::Button, accent);
    prominent.setColor(QPalette::ButtonText, ink);
    QColor dimmed = accent;
    dimmed.setAlphaF(0.45);
    // The calls above set the colour for every palette group, so the disabled colours must come
    // after them or they would be overwritten.
    prominent.setColor(QPalette::Disabled, QPalette::Button, dimmed);
    prominent.setColor(QPalette::Disabled, QPalette::ButtonText, ink);
    // Setting the palette sends a palette change of its own, which then finds nothing to change.
    if (prominent != palette()) setPalette(prominent);
}

// --- The menu item

namespace {

const char* const menuTitle = "常用指令庫…";
const char* const quickActionsTitle = "快速操作…";

} // namespace

SnippetLibraryCommands::SnippetLibraryCommands(AppShortcutStore& shortcuts, QObject* parent)
    : QObject(parent), shortcuts_(shortcuts), action_(new QAction(this))
{
    action_->setObjectName(QStringLiteral("openSnippetLibrary"));
    // The shortcut is only shown in the title; the main window's key monitor matches it.
    action_->setShortcut(QKeySequence());
    action_->setEnabled(false);
    connect(action_, &QAction::triggered, this, [this] {
        if (open_) open_();
    });
    connect(&shortcuts_, &AppShortcutStore::assignmentsChanged, this, &SnippetLibraryCommands::updateTitle);
    updateTitle();
}

void SnippetLibraryCommands::setOpen(std::function<void()> open)
{
    open_ = std::move(open);
    // Passing an empty function withdraws the open action and greys the item out.
    action_->setEnabled(static_cast<bool>(open_));
}

QString SnippetLibraryCommands::title(const AppShortcutStore& shortcuts)
{
    QString title = text(menuTitle);
    const auto& assignments = shortcuts.assignments();
    if (const auto found = assignments.find(AppShortcutAction::openSnippetLibrary); found != assignments.end()) {
        title += QChar(0x3000);
        title += QString::fromStdString(found->second.displayText());
    }
    // Doubling comes last so that it also covers the shortcut's text: a key shown as "Ctrl+&"
    // becomes "Ctrl+&&", which the menu draws as one ampersand instead of taking it for a
    // mnemonic.
    title.replace(u'&', QStringLiteral("&&"));
    return title;
}

void SnippetLibraryCommands::install(QMenu& menu)
{
    const auto actions = menu.actions();
    for (qsizetype index = 0; index < actions.size(); ++index) {
        QString shown = actions[index]->text();
        // Undoes the doubling before comparing; matching only the start lets the item carry a
        // shortcut after its title.
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        if (!shown.startsWith(text(quickActionsTitle))) continue;
        // insertAction places an item before the given one, so a match at index 2 needs the action
        // at index 3; a match in last place has no successor and is appended to.
        if (index + 1 < actions.size()) menu.insertAction(actions[index + 1], action_);
        else menu.addAction(action_);
        return;
    }
    menu.addAction(action_);
}

void SnippetLibraryCommands::updateTitle()
{
    action_->setText(title(shortcuts_));
}

} // namespace Kelvary

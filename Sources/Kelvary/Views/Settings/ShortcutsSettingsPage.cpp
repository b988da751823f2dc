/*
 * Builds the settings page that lists actions by category, each with a button showing its shortcut
 * and a menu to change it. Disabling and restoring go straight to the store, while recording and
 * error display are handed to the callbacks given at construction. No click handler updates a
 * button's text: the store's change signal runs refresh, which rereads the assignments for the
 * buttons kept in a map. The rows must therefore exist before the first refresh.
 */
#include "Kelvary/Views/Settings/ShortcutsSettingsPage.h"

#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Kelvary/Views/Common/SheetStyle.h"
#include "Kelvary/Views/Common/SystemSymbol.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Kelvary {

using SheetStyle::text;

namespace {

constexpr int assignmentMinimumWidth = 72;

// The text shown under a category's rows; tabs have none and give an empty string, as does a value
// outside the enumerators.
const char* footer(AppShortcutCategory category)
{
    switch (category) {
    case AppShortcutCategory::terminal:
        return "字體縮放只調整目前操作的終端窗格（10～32 點），還原為 14 點。預設放大也接受 Ctrl+= 與 Ctrl+Shift+=；"
               "數字鍵盤的 Ctrl+＋、Ctrl+－、Ctrl+0 亦可使用。重新設定或停用動作後，原預設別名不再生效。";
    case AppShortcutCategory::session:
        return "快速操作預設為 Ctrl+Shift+K。若升級前已將 Ctrl+Shift+K 指派給其他功能，會保留原設定；可在這裡另行設定。"
               "停用快捷鍵後仍可由「檢視」選單開啟。";
    case AppShortcutCategory::tabs: return "";
    }
    return "";
}

// The assignment's look: the body font, rounded where the desktop has a rounded face, medium weight.
QFont assignmentFont(const QFont& body)
{
    QFont font = body;
    font.setWeight(QFont::Medium);
    return font;
}

class RowMenuButton : public QToolButton {
public:
    explicit RowMenuButton(QWidget* parent) : QToolButton(parent)
    {
        setAutoRaise(true);
        // A plain click opens the menu at once, so the button needs no action of its own.
        setPopupMode(QToolButton::InstantPopup);
        setToolButtonStyle(Qt::ToolButtonIconOnly);
        refreshIcon();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QToolButton::changeEvent(event);
        // The icon is a pixmap in the palette's button text colour and has to be drawn again when
        // that changes.
        if (event->type() == QEvent::PaletteChange) refreshIcon();
    }

private:
    void refreshIcon()
    {
        setIcon(QIcon(SystemSymbol::pixmap("ellipsis.circle", palette().color(QPalette::ButtonText), 16,
                                           devicePixelRatioF())));
    }
};

} // namespace

// An action missing from the store's map has no shortcut. The caller chooses the wording for that
// case, since this page and the recorder dialog word it differently.
QString shortcutAssignmentText(const AppShortcutStore& store, AppShortcutAction action, const QString& unassigned)
{
    const auto found = store.assignments().find(action);
    if (found == store.assignments().end()) return unassigned;
    return QString::fromStdString(found->second.displayText());
}

ShortcutsSettingsPage::ShortcutsSettingsPage(AppShortcutStore& store, Actions actions, QWidget* parent)
    : SettingsFormPage(parent), store_(store), actions_(std::move(actions))
{
    QVBoxLayout* notes = addSection();
    notes->addWidget(new SymbolLabel("macwindow", text("快捷鍵只會在 Corvane 主視窗內生效，不會建立系統全域熱鍵。"),
                                     SettingsTone::primary, widget()));
    notes->addWidget(new SymbolLabel("lock.shield", text("填入密碼會直接從本機加密保管庫送至目前分頁，不會使用剪貼簿。"),
                                     SettingsTone::primary, widget()));

    // Rows follow the order of allAppShortcutActions within each category. An action whose
    // category is not in the list gets no row, and assignmentButton and menuButton then throw for
    // it, as they use at(). The call below is qualified because the loop variable hides the
    // function of the same name.
    for (const AppShortcutCategory category : allAppShortcutCategories) {
        QVBoxLayout* rows = addSection(QString::fromStdString(title(category)), text(footer(category)));
        for (const AppShortcutAction action : allAppShortcutActions) {
            if (Kelvary::category(action) == category) addRow(*rows, action);
        }
    }

    QVBoxLayout* last = addSection({}, text("點擊快捷鍵即可錄製新的組合；按 Backspace 可停用。重複與必要的系統快捷鍵會被阻止。"));
    restoreAll_ = new QPushButton(text("恢復全部預設快捷鍵"), widget());
    restoreAll_->setObjectName(QStringLiteral("restoreAll"));
    auto* restoreRow = new QHBoxLayout();
    restoreRow->addWidget(restoreAll_);
    restoreRow->addStretch(1);
    last->addLayout(restoreRow);
    // Actions without a default are left without a shortcut, even ones the user gave one.
    connect(restoreAll_, &QPushButton::clicked, this, [this] { store_.resetToDefaults(); });
    finish();

    connect(&store_, &AppShortcutStore::assignmentsChanged, this, &ShortcutsSettingsPage::refresh);
    refresh();
}

// Adds one row and enters its two widgets in the maps that refresh and the accessors read. The
// maps own nothing; the widgets belong to their Qt parent.
void ShortcutsSettingsPage::addRow(QVBoxLayout& rows, AppShortcutAction action)
{
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(SheetStyle::plainLabel(QString::fromStdString(title(action)), widget()), 0, Qt::AlignVCenter);
    row->addStretch(1);

    auto* button = new QPushButton(widget());
    button->setObjectName(QString::fromStdString(rawValue(action)));
    button->setFont(assignmentFont(font()));
    button->setMinimumWidth(assignmentMinimumWidth);
    // The action is captured by value because the click comes long after the building loop has
    // ended. An empty record callback is skipped, as calling an empty std::function throws.
    connect(button, &QPushButton::clicked, this, [this, action] {
        if (actions_.record) actions_.record(action);
    });
    row->addWidget(button, 0, Qt::AlignVCenter);

    auto* menuButton = new RowMenuButton(widget());
    // QToolButton::setMenu does not take ownership, so the button is made the menu's parent to
    // have both deleted together.
    auto* menu = new QMenu(menuButton);
    menu->addAction(text("重新設定…"), this, [this, action] {
        if (actions_.record) actions_.record(action);
    });
    menu->addAction(text("停用"), this, [this, action] { disable(action); });
    menu->addSeparator();
    menu->addAction(text("恢復預設"), this, [this, action] { restoreDefault(action); });
    menuButton->setMenu(menu);
    row->addWidget(menuButton, 0, Qt::AlignVCenter);

    buttons_.emplace(action, button);
    menus_.emplace(action, menuButton);
    rows.addLayout(row);
}

void ShortcutsSettingsPage::disable(AppShortcutAction action)
{
    (void)store_.assign(std::nullopt, action);
}

// Restoring is an ordinary assignment and can be refused like one, in which case the reason goes
// to showError if that callback is set. An action without a default ends up with no shortcut.
void ShortcutsSettingsPage::restoreDefault(AppShortcutAction action)
{
    auto assigned = store_.assign(defaultShortcut(action), action);
    if (!assigned.ok() && actions_.showError) actions_.showError(QString::fromStdString(assigned.error().localizedDescription()));
}

void ShortcutsSettingsPage::refresh()
{
    // All texts are set again on each change, since one store operation, such as restoring the
    // defaults, can touch several actions.
    for (const auto& [action, button] : buttons_) button->setText(shortcutAssignmentText(store_, action, text("停用")));
}

} // namespace Kelvary

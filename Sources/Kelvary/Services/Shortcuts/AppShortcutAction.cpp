/*
 * Keeps the facts about every action in one constant table, indexed by the enum's value, and
 * answers the lookups for names, titles, categories and default keys from it. A compile-time check
 * ties the table's order to the enum and to the public list of actions, which is what lets a
 * lookup index without searching. Matching a key press works on the combination the caller passes
 * in, which may differ from the default; the table matters there only for deciding whether zooming
 * in is still on its default and so gets extra combinations.
 */
#include "Kelvary/Services/Shortcuts/AppShortcutAction.h"

namespace Kelvary {

namespace {

constexpr std::uint8_t control = AppShortcutModifiers::control;
constexpr std::uint8_t controlShift = AppShortcutModifiers::control | AppShortcutModifiers::shift;
constexpr std::uint8_t alt = AppShortcutModifiers::option;

// When hasDefault is false, the key code, key and modifiers are only fillers; defaultShortcut()
// tests the flag before it reads them.
struct ActionRow {
    AppShortcutAction action;
    const char* rawValue;
    const char* title;
    AppShortcutCategory category;
    bool hasDefault;
    std::uint32_t keyCode;
    const char* key;
    std::uint8_t modifiers;
};

using Action = AppShortcutAction;
using Category = AppShortcutCategory;

// Ctrl+Shift for what a terminal would otherwise take as a control character, Ctrl for zoom and tab
// cycling, Alt+digit for tabs.
constexpr std::array<ActionRow, appShortcutActionCount> rows = {{
    {Action::copyTerminal, "copyTerminal", "從終端機複製", Category::terminal, true, Qt::Key_C, "C", controlShift},
    {Action::pasteTerminal, "pasteTerminal", "貼上至終端機", Category::terminal, true, Qt::Key_V, "V", controlShift},
    {Action::pasteSavedPassword, "pasteSavedPassword", "填入已儲存的密碼", Category::terminal, true, Qt::Key_P, "P",
     controlShift},
    {Action::selectAllTerminal, "selectAllTerminal", "全選終端機內容", Category::terminal, true, Qt::Key_A, "A",
     controlShift},
    {Action::increaseTerminalFont, "increaseTerminalFont", "放大終端字體", Category::terminal, true, Qt::Key_Equal, "+",
     control},
    {Action::decreaseTerminalFont, "decreaseTerminalFont", "縮小終端字體", Category::terminal, true, Qt::Key_Minus,
     "\u2212", control},
    {Action::resetTerminalFont, "resetTerminalFont", "還原終端字體", Category::terminal, true, Qt::Key_0, "0", control},
    {Action::openHosts, "openHosts", "開啟主機首頁", Category::session, false, 0, "", 0},
    {Action::openLocalTerminal, "openLocalTerminal", "開啟本地 Terminal", Category::session, true, Qt::Key_T, "T",
     controlShift},
    {Action::openSerial, "openSerial", "開啟 Serial 連線", Category::session, true, Qt::Key_S, "S", controlShift},
    {Action::closeTab, "closeTab", "關閉目前窗格／分頁", Category::tabs, true, Qt::Key_W, "W", controlShift},
    {Action::nextTab, "nextTab", "下一個分頁", Category::tabs, true, Qt::Key_PageDown, "PgDown", control},
    {Action::previousTab, "previousTab", "上一個分頁", Category::tabs, true, Qt::Key_PageUp, "PgUp", control},
    {Action::focusOtherPane, "focusOtherPane", "切換至另一個窗格", Category::tabs, false, 0, "", 0},
    {Action::tab1, "tab1", "切換至分頁 1", Category::tabs, true, Qt::Key_1, "1", alt},
    {Action::tab2, "tab2", "切換至分頁 2", Category::tabs, true, Qt::Key_2, "2", alt},
    {Action::tab3, "tab3", "切換至分頁 3", Category::tabs, true, Qt::Key_3, "3", alt},
    {Action::tab4, "tab4", "切換至分頁 4", Category::tabs, true, Qt::Key_4, "4", alt},
    {Action::tab5, "tab5", "切換至分頁 5", Category::tabs, true, Qt::Key_5, "5", alt},
    {Action::tab6, "tab6", "切換至分頁 6", Category::tabs, true, Qt::Key_6, "6", alt},
    {Action::tab7, "tab7", "切換至分頁 7", Category::tabs, true, Qt::Key_7, "7", alt},
    {Action::tab8, "tab8", "切換至分頁 8", Category::tabs, true, Qt::Key_8, "8", alt},
    {Action::tab9, "tab9", "切換至分頁 9", Category::tabs, true, Qt::Key_9, "9", alt},
    {Action::findTerminal, "findTerminal", "搜尋終端機內容", Category::terminal, true, Qt::Key_F, "F", controlShift},
    {Action::openQuickActions, "openQuickActions", "快速操作", Category::session, true, Qt::Key_K, "K", controlShift},
    {Action::openSnippetLibrary, "openSnippetLibrary", "常用指令庫", Category::session, false, 0, "", 0},
    {Action::disconnectSession, "disconnectSession", "中斷目前連線", Category::session, false, 0, "", 0},
}};

// Indexes without a bounds check, so `action` must be one of the declared enumerators.
const ActionRow& row(AppShortcutAction action)
{
    return rows[static_cast<std::size_t>(action)];
}

// Compares each row with its index and with the public list. If the rows of nextTab (11) and
// previousTab (12) were swapped, index 11 would hold 12 and the check would fail.
constexpr bool rowsFollowDeclarationOrder()
{
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (static_cast<std::size_t>(rows[index].action) != index) return false;
        if (allAppShortcutActions[index] != rows[index].action) return false;
    }
    return true;
}
// A forgotten row stops the build too: the array's missing tail is zero-filled, so the last row's
// action would be 0 instead of 26.
static_assert(rowsFollowDeclarationOrder());

AppShortcutDefinition definition(std::uint32_t keyCode, const char* key, std::uint8_t modifiers)
{
    return {keyCode, key, AppShortcutModifiers(modifiers)};
}

} // namespace

std::string rawValue(AppShortcutAction action)
{
    return row(action).rawValue;
}

// The match is exact and case-sensitive, and an unknown name gives nothing. Changing a rawValue in
// the table therefore makes a name stored earlier unrecognisable.
std::optional<AppShortcutAction> appShortcutActionFromRawValue(std::string_view raw)
{
    for (const auto& entry : rows) {
        if (raw == entry.rawValue) return entry.action;
    }
    return std::nullopt;
}

std::string rawValue(AppShortcutCategory category)
{
    switch (category) {
    case AppShortcutCategory::terminal: return "terminal";
    case AppShortcutCategory::session: return "session";
    case AppShortcutCategory::tabs: return "tabs";
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new category is not handled above.
    return {};
}

std::string title(AppShortcutCategory category)
{
    switch (category) {
    case AppShortcutCategory::terminal: return "終端機";
    case AppShortcutCategory::session: return "工作階段";
    case AppShortcutCategory::tabs: return "分頁";
    }
    return {};
}

std::string title(AppShortcutAction action)
{
    return row(action).title;
}

AppShortcutCategory category(AppShortcutAction action)
{
    return row(action).category;
}

// Relies on tab1 to tab9 being declared in a row. tab1 is 14, so tab4 (17) gives 3, while closeTab
// (10) gives -4 and findTerminal (23) gives 9, both outside 0 to 8.
std::optional<int> tabIndex(AppShortcutAction action)
{
    const int index = static_cast<int>(action) - static_cast<int>(AppShortcutAction::tab1);
    if (index < 0 || index > 8) return std::nullopt;
    return index;
}

// Nothing means that the action starts unassigned, as openHosts does.
std::optional<AppShortcutDefinition> defaultShortcut(AppShortcutAction action)
{
    const ActionRow& entry = row(action);
    if (!entry.hasDefault) return std::nullopt;
    return definition(entry.keyCode, entry.key, entry.modifiers);
}

namespace {

// The combinations besides `given` that trigger `action`: none for nearly every action, so a key press is
// matched without building a list.
std::vector<AppShortcutDefinition> alternateShortcuts(AppShortcutAction action, const AppShortcutDefinition& given)
{
    // Qt reports Ctrl+Shift+= and keypad + as the plus key; keypad - and 0 already give the main keys' codes,
    // so only zooming in needs alternates.
    if (action != AppShortcutAction::increaseTerminalFont) return {};
    const auto standard = defaultShortcut(action);
    // Once the user has picked another combination for zooming in, only that one counts, and the
    // plus-key combinations are left free for other actions.
    if (!standard || !given.sameCombination(*standard)) return {};
    // The first is what Ctrl+Shift+= arrives as, the second is Ctrl with the keypad's plus.
    return {definition(Qt::Key_Plus, "+", controlShift), definition(Qt::Key_Plus, "+", control)};
}

} // namespace

// The assigned combination always comes first. Zooming in on its default yields three entries,
// every other case one.
std::vector<AppShortcutDefinition> effectiveShortcuts(AppShortcutAction action, const AppShortcutDefinition& given)
{
    std::vector<AppShortcutDefinition> shortcuts = {given};
    for (AppShortcutDefinition& alternate : alternateShortcuts(action, given)) shortcuts.push_back(std::move(alternate));
    return shortcuts;
}

// Tries the assigned combination first and asks for alternates only on a miss. With zooming in on
// its default, Ctrl and the keypad's plus has the key code Key_Plus rather than Key_Equal, so it
// is the loop that accepts it.
bool triggers(AppShortcutAction action, const AppShortcutDefinition& given, const AppShortcutKeyEvent& event)
{
    if (given.matches(event)) return true;
    for (const AppShortcutDefinition& alternate : alternateShortcuts(action, given)) {
        if (alternate.matches(event)) return true;
    }
    return false;
}

} // namespace Kelvary

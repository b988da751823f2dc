#pragma once

// The 27 rebindable in-app commands, in the order the key monitor tries them, conflicts are searched and the
// settings page lists them, with their titles, settings-page categories and the built-in default keys of
// the Linux desktop convention.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Kelvary/Services/Shortcuts/AppShortcutDefinition.h"

namespace Kelvary {

enum class AppShortcutAction {
    copyTerminal,
    pasteTerminal,
    pasteSavedPassword,
    selectAllTerminal,
    increaseTerminalFont,
    decreaseTerminalFont,
    resetTerminalFont,
    openHosts,
    openLocalTerminal,
    openSerial,
    closeTab,
    nextTab,
    previousTab,
    focusOtherPane,
    tab1,
    tab2,
    tab3,
    tab4,
    tab5,
    tab6,
    tab7,
    tab8,
    tab9,
    findTerminal,
    openQuickActions,
    openSnippetLibrary,
    disconnectSession,
};

inline constexpr std::size_t appShortcutActionCount = 27;
inline constexpr std::array<AppShortcutAction, appShortcutActionCount> allAppShortcutActions = {
    AppShortcutAction::copyTerminal,
    AppShortcutAction::pasteTerminal,
    AppShortcutAction::pasteSavedPassword,
    AppShortcutAction::selectAllTerminal,
    AppShortcutAction::increaseTerminalFont,
    AppShortcutAction::decreaseTerminalFont,
    AppShortcutAction::resetTerminalFont,
    AppShortcutAction::openHosts,
    AppShortcutAction::openLocalTerminal,
    AppShortcutAction::openSerial,
    AppShortcutAction::closeTab,
    AppShortcutAction::nextTab,
    AppShortcutAction::previousTab,
    AppShortcutAction::focusOtherPane,
    AppShortcutAction::tab1,
    AppShortcutAction::tab2,
    AppShortcutAction::tab3,
    AppShortcutAction::tab4,
    AppShortcutAction::tab5,
    AppShortcutAction::tab6,
    AppShortcutAction::tab7,
    AppShortcutAction::tab8,
    AppShortcutAction::tab9,
    AppShortcutAction::findTerminal,
    AppShortcutAction::openQuickActions,
    AppShortcutAction::openSnippetLibrary,
    AppShortcutAction::disconnectSession,
};

enum class AppShortcutCategory {
    terminal,
    session,
    tabs,
};

inline constexpr std::array<AppShortcutCategory, 3> allAppShortcutCategories = {
    AppShortcutCategory::terminal, AppShortcutCategory::session, AppShortcutCategory::tabs};

// The case name, as stored.
std::string rawValue(AppShortcutAction action);
std::optional<AppShortcutAction> appShortcutActionFromRawValue(std::string_view raw);
std::string rawValue(AppShortcutCategory category);
// The settings page's heading.
std::string title(AppShortcutCategory category);

std::string title(AppShortcutAction action);
AppShortcutCategory category(AppShortcutAction action);
// 0 to 8 for tab1 to tab9.
std::optional<int> tabIndex(AppShortcutAction action);
std::optional<AppShortcutDefinition> defaultShortcut(AppShortcutAction action);

// The combinations that trigger `action` when it is assigned `definition`: the definition itself, and for a
// zoom action still on its default combination the other keys that type the same thing.
std::vector<AppShortcutDefinition> effectiveShortcuts(AppShortcutAction action, const AppShortcutDefinition& definition);
// Whether `event` is one of those combinations. Asked for every key typed, so it builds nothing for an action
// without alternates.
bool triggers(AppShortcutAction action, const AppShortcutDefinition& definition, const AppShortcutKeyEvent& event);

} // namespace Kelvary

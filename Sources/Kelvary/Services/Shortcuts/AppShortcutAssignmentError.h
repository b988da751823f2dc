#pragma once

// Why a key combination could not be given to an action: another action already uses it, or it belongs
// to a fixed menu command. The description is shown on the settings page unchanged.

#include <string>

#include "Kelvary/Services/Shortcuts/AppShortcutAction.h"

namespace Kelvary {

class AppShortcutAssignmentError {
public:
    enum class Kind {
        conflict,
        reserved,
    };

    AppShortcutAssignmentError() = default;
    static AppShortcutAssignmentError conflict(AppShortcutAction other) { return {Kind::conflict, other, {}}; }
    // `name` is the menu command's display name, for example "結束 App（Ctrl+Shift+Q）".
    static AppShortcutAssignmentError reserved(std::string name)
    {
        return {Kind::reserved, AppShortcutAction::copyTerminal, std::move(name)};
    }

    Kind kind() const { return kind_; }
    // The action that holds the combination (conflict only).
    AppShortcutAction conflictingAction() const { return action_; }
    // The command that owns the combination (reserved only).
    const std::string& reservedName() const { return name_; }
    std::string localizedDescription() const;

    friend bool operator==(const AppShortcutAssignmentError&, const AppShortcutAssignmentError&) = default;

private:
    AppShortcutAssignmentError(Kind kind, AppShortcutAction action, std::string name)
        : kind_(kind), action_(action), name_(std::move(name))
    {
    }

    Kind kind_ = Kind::conflict;
    AppShortcutAction action_ = AppShortcutAction::copyTerminal;
    std::string name_;
};

} // namespace Kelvary

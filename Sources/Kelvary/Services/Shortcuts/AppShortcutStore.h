#pragma once

// The one table of rebindable in-app shortcuts: at most one key combination per action, an absent entry
// meaning no shortcut. It checks each assignment against the fixed menu keys and every other action, keeps
// the table in the user's preferences (with two one-time migrations of older tables), and answers which
// action a key press triggers. Main thread only.

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>

#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutAction.h"
#include "Kelvary/Services/Shortcuts/AppShortcutAssignmentError.h"
#include "Kelvary/Services/Shortcuts/AppShortcutDefinition.h"

namespace Kelvary {

using AppShortcutTable = std::map<AppShortcutAction, AppShortcutDefinition>;

class AppShortcutStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* tableKey = "customKeyboardShortcuts.v1";
    static constexpr const char* fontZoomDefaultsKey = "customKeyboardShortcuts.fontZoomDefaults.v1";
    static constexpr const char* quickActionsDefaultsKey = "customKeyboardShortcuts.quickActionsDefaults.v1";

    // Loads the table from `defaults` and runs the migrations it still needs.
    explicit AppShortcutStore(UserDefaults& defaults, QObject* parent = nullptr);

    // Every action that has a default, with it.
    static const AppShortcutTable& defaultAssignments();

    const AppShortcutTable& assignments() const { return assignments_; }
    UserDefaults& defaults() const { return defaults_; }

    // With a definition: checks and stores it for `action`; nothing: removes the action's shortcut. Saved
    // on success; a refused assignment changes nothing.
    Result<void, AppShortcutAssignmentError> assign(const std::optional<AppShortcutDefinition>& definition,
                                                    AppShortcutAction action);
    void resetToDefaults();

    // The first action, in declaration order, one of whose effective shortcuts the key press matches.
    std::optional<AppShortcutAction> action(const AppShortcutKeyEvent& event) const;
    // Whether the press is a built-in default (zoom alternates included, the quick-action key excluded),
    // whatever the table holds now; the key monitor swallows such presses when nothing matched.
    bool isManagedDefault(const AppShortcutKeyEvent& event) const;
    bool isFontZoomDefault(const AppShortcutKeyEvent& event) const;

    // The JSON form of a table, and the table a stored form reads as (nothing when any part is invalid).
    static std::optional<QByteArray> encode(const AppShortcutTable& table);
    static std::optional<AppShortcutTable> decode(const QByteArray& data);

signals:
    // The table changed; emitted before it is saved.
    void assignmentsChanged();

private:
    static std::optional<std::string> reservedShortcutName(const AppShortcutDefinition& definition);
    std::optional<AppShortcutAction> conflictingAction(const AppShortcutDefinition& definition,
                                                       AppShortcutAction action) const;
    void replaceTable(AppShortcutTable table);
    void persist();
    void migrateFontZoomDefaults();
    void migrateQuickActionsDefault();

    // Whether any shortcut of the table or any default has the press's key and modifiers: nearly every key is
    // typing, which this tells apart without going through the actions.
    bool mayTrigger(const AppShortcutKeyEvent& event) const;
    void noteTriggerKeys();

    UserDefaults& defaults_;
    AppShortcutTable assignments_;
    std::unordered_set<std::uint64_t> triggerKeys_;
};

} // namespace Kelvary

#pragma once

// The terminal tabs of the main window as a plain value. A tab (workspace) shows one pane, or two panes split
// side by side or stacked; panes are known only by their session identifiers. The session manager owns one
// collection and every change of the tab model is one of its operations: a `false` result or a failed Result
// always means that nothing was changed.

#include "Kelvary/Platform/Result.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvary {

enum class TerminalWorkspaceSplitAxis {
    horizontal, // side by side; the first session is the left pane
    vertical,   // stacked; the first session is the upper pane
};

// The edge of a target pane on which a dragged tab is dropped.
enum class TerminalWorkspaceDropPosition {
    left,
    right,
    top,
    bottom,
};

inline constexpr std::array<TerminalWorkspaceDropPosition, 4> allTerminalWorkspaceDropPositions = {
    TerminalWorkspaceDropPosition::left,
    TerminalWorkspaceDropPosition::right,
    TerminalWorkspaceDropPosition::top,
    TerminalWorkspaceDropPosition::bottom,
};

// "left", "right", "top", "bottom".
std::string rawValue(TerminalWorkspaceDropPosition position);
std::optional<TerminalWorkspaceDropPosition> terminalWorkspaceDropPositionFromRawValue(std::string_view raw);

// Why a merge or a detach was refused; the session manager shows the description as its error text.
enum class TerminalWorkspaceMutationError {
    workspaceNotFound,
    cannotMergeSameWorkspace,
    sourceMustBeSinglePane,
    sourceMustBeSplit,
    targetAlreadyHasTwoPanes,
};

std::string localizedDescription(TerminalWorkspaceMutationError error);

struct TerminalWorkspace {
    static constexpr double defaultSplitRatio = 0.5;
    static constexpr double minimumSplitRatio = 0.25;
    static constexpr double maximumSplitRatio = 0.75;

    // The identity of the tab; the collection never rewrites it.
    UUID id;
    // The sessions shown, in pane order: one or two.
    std::vector<UUID> sessionIDs;
    // Present exactly while the workspace has two panes.
    std::optional<TerminalWorkspaceSplitAxis> splitAxis;
    // The pane that has the focus; always one of `sessionIDs`.
    UUID activeSessionID;
    // The share of the split extent given to the first pane.
    double splitRatio = defaultSplitRatio;

    // A one-pane workspace with a new random identity.
    static TerminalWorkspace singlePane(const UUID& sessionID);

    bool isSplit() const { return sessionIDs.size() == 2; }
    bool contains(const UUID& sessionID) const;

    friend bool operator==(const TerminalWorkspace&, const TerminalWorkspace&) = default;
};

// The ordered tabs and the selected one. It starts empty with nothing selected and is never persisted.
//
// Invariants the operations keep: a session is held by at most one workspace, and at most once; every
// workspace has one or two sessions; `splitAxis` is present exactly when it has two; `activeSessionID` is one
// of its sessions; the selection is absent or names a workspace of the list. Lookups scan from the front and
// take the first match.
class TerminalWorkspaceCollection {
public:
    // The tabs in display order.
    const std::vector<TerminalWorkspace>& workspaces() const { return workspaces_; }
    // Absent while the main window shows a library tab instead of a terminal tab.
    const std::optional<UUID>& selectedWorkspaceID() const { return selectedWorkspaceID_; }

    // Copies; absent for an absent identifier or one that no workspace has.
    std::optional<TerminalWorkspace> workspace(const std::optional<UUID>& id) const;
    std::optional<TerminalWorkspace> workspaceContaining(const UUID& sessionID) const;

    // Appends and selects a new one-pane workspace for a session that no workspace holds yet (the session
    // manager adds each new session once; this is not checked).
    TerminalWorkspace add(const UUID& sessionID);
    // Focuses the session's pane and selects its workspace.
    bool activate(const UUID& sessionID);
    // Selects a workspace of the list; an absent identifier clears the selection (a library tab shows).
    bool selectWorkspace(const std::optional<UUID>& id);
    bool selectWorkspaceAt(std::int64_t index);
    // Selects the workspace at a signed distance from the selected one, wrapping around at both ends. With
    // nothing selected a negative offset selects the last workspace and any other the first.
    bool selectAdjacentWorkspace(std::int64_t offset);

    // The neighbour a dragged tab merges into by default: the tab on its left, or for the first tab the
    // second one. Pane counts are not looked at.
    std::optional<UUID> preferredMergeTargetID(const UUID& workspaceID) const;

    // Moves a tab to a gap of the tab order as it was before the move (0 = before the first tab, the number
    // of tabs = after the last; beyond either end is clamped). True when the tab's position changed.
    bool moveWorkspace(const UUID& id, std::int64_t insertionIndex);

    // Turns two one-pane tabs into one two-pane tab in the target's place: the source's session lands on the
    // dropped edge and gets the focus, the source tab goes away and the target is selected.
    Result<TerminalWorkspace, TerminalWorkspaceMutationError> merge(const UUID& sourceWorkspaceID,
                                                                  const UUID& targetWorkspaceID,
                                                                  TerminalWorkspaceDropPosition position);
    // Moves one pane of a two-pane tab into a new selected tab at an insertion index (clamped into the list);
    // the old tab keeps the other pane.
    Result<TerminalWorkspace, TerminalWorkspaceMutationError> detach(const UUID& sessionID,
                                                                   std::int64_t insertionIndex);

    // Side by side becomes stacked and the reverse, for a two-pane tab.
    bool toggleSplitAxis(const UUID& workspaceID);
    // Stores the first pane's share of a two-pane tab, clamped into 0.25 to 0.75. A ratio that is not a
    // number is refused.
    bool setSplitRatio(double ratio, const UUID& workspaceID);
    // Gives the focus to the other pane of a two-pane tab (the selected one when `workspaceID` is absent) and
    // selects that tab.
    bool focusOtherPane(const std::optional<UUID>& workspaceID);
    // Removes a session: its pane from a two-pane tab (selection unchanged), or its whole tab. When the
    // removed tab was selected, the tab that took its place is selected, or the new last tab, or nothing.
    bool close(const UUID& sessionID);

    friend bool operator==(const TerminalWorkspaceCollection&, const TerminalWorkspaceCollection&) = default;

private:
    std::optional<std::size_t> indexOf(const std::optional<UUID>& id) const;
    std::optional<std::size_t> indexContaining(const UUID& sessionID) const;

    std::vector<TerminalWorkspace> workspaces_;
    std::optional<UUID> selectedWorkspaceID_;
};

} // namespace Kelvary

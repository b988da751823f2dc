/*
 * Keeps the tab list as a vector of workspaces plus a selection held by identifier. Operations on
 * an existing tab or session look up its index, return without touching anything when a check
 * fails, and only then change the state. Insertions and erasures shift indexes and can invalidate
 * references, so the order of steps matters in merge, detach and close. Because the selection is
 * an identifier, reordering tabs needs no selection update.
 */
#include "Kelvary/Models/Workspace/TerminalWorkspace.h"

#include <algorithm>
#include <cmath>

namespace Kelvary {

namespace {

// Indexed by the enum's numeric value, so the order here must match the declaration of
// TerminalWorkspaceDropPosition; a swapped pair would silently exchange two names in both
// directions of the conversion.
constexpr std::array<std::string_view, 4> dropPositionNames = {"left", "right", "top", "bottom"};

// A count of the list as a signed index; tab lists are far below the signed range.
std::int64_t signedCount(std::size_t count)
{
    return static_cast<std::int64_t>(count);
}

// Back to one pane: the remaining session takes the focus, whichever pane had it.
void dropPane(TerminalWorkspace& workspace, const UUID& sessionID)
{
    // The workspace must have two panes on entry, which both callers check. One session is then
    // left after the erase, so front() is valid. Apart from its kept identifier, the result looks
    // like a fresh one-pane workspace.
    std::erase(workspace.sessionIDs, sessionID);
    workspace.activeSessionID = workspace.sessionIDs.front();
    workspace.splitAxis.reset();
    workspace.splitRatio = TerminalWorkspace::defaultSplitRatio;
}

} // namespace

std::string rawValue(TerminalWorkspaceDropPosition position)
{
    return std::string(dropPositionNames[static_cast<std::size_t>(position)]);
}

std::optional<TerminalWorkspaceDropPosition> terminalWorkspaceDropPositionFromRawValue(std::string_view raw)
{
    for (auto position : allTerminalWorkspaceDropPositions) {
        if (raw == dropPositionNames[static_cast<std::size_t>(position)]) return position;
    }
    return std::nullopt;
}

std::string localizedDescription(TerminalWorkspaceMutationError error)
{
    switch (error) {
    case TerminalWorkspaceMutationError::workspaceNotFound: return "找不到要操作的工作區。";
    case TerminalWorkspaceMutationError::cannotMergeSameWorkspace: return "不能把工作區拖放到自己。";
    case TerminalWorkspaceMutationError::sourceMustBeSinglePane:
        return "分割工作區只能整體重新排序，不能再合併到其他工作區。";
    case TerminalWorkspaceMutationError::sourceMustBeSplit: return "只有雙窗格工作區能把窗格拆回獨立分頁。";
    case TerminalWorkspaceMutationError::targetAlreadyHasTwoPanes: return "每個工作區最多兩個連線。";
    }
    return {};
}

TerminalWorkspace TerminalWorkspace::singlePane(const UUID& sessionID)
{
    // The values follow the field order of the struct, so reordering the fields means changing
    // this line. The tab's identity is random and independent of the session's.
    return TerminalWorkspace{UUID::random(), {sessionID}, std::nullopt, sessionID, defaultSplitRatio};
}

bool TerminalWorkspace::contains(const UUID& sessionID) const
{
    return std::find(sessionIDs.begin(), sessionIDs.end(), sessionID) != sessionIDs.end();
}

std::optional<std::size_t> TerminalWorkspaceCollection::indexOf(const std::optional<UUID>& id) const
{
    if (!id) return std::nullopt;
    for (std::size_t i = 0; i < workspaces_.size(); ++i) {
        if (workspaces_[i].id == *id) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> TerminalWorkspaceCollection::indexContaining(const UUID& sessionID) const
{
    for (std::size_t i = 0; i < workspaces_.size(); ++i) {
        if (workspaces_[i].contains(sessionID)) return i;
    }
    return std::nullopt;
}

std::optional<TerminalWorkspace> TerminalWorkspaceCollection::workspace(const std::optional<UUID>& id) const
{
    const auto index = indexOf(id);
    if (!index) return std::nullopt;
    return workspaces_[*index];
}

std::optional<TerminalWorkspace> TerminalWorkspaceCollection::workspaceContaining(const UUID& sessionID) const
{
    const auto index = indexContaining(sessionID);
    if (!index) return std::nullopt;
    return workspaces_[*index];
}

TerminalWorkspace TerminalWorkspaceCollection::add(const UUID& sessionID)
{
    workspaces_.push_back(TerminalWorkspace::singlePane(sessionID));
    selectedWorkspaceID_ = workspaces_.back().id;
    return workspaces_.back();
}

bool TerminalWorkspaceCollection::activate(const UUID& sessionID)
{
    const auto index = indexContaining(sessionID);
    if (!index) return false;
    TerminalWorkspace& workspace = workspaces_[*index];
    workspace.activeSessionID = sessionID;
    selectedWorkspaceID_ = workspace.id;
    return true;
}

bool TerminalWorkspaceCollection::selectWorkspace(const std::optional<UUID>& id)
{
    if (!id) {
        selectedWorkspaceID_.reset();
        return true;
    }
    if (!indexOf(id)) return false;
    selectedWorkspaceID_ = id;
    return true;
}

bool TerminalWorkspaceCollection::selectWorkspaceAt(std::int64_t index)
{
    // The sign is tested before the cast to an unsigned index, where -1 would turn into a huge
    // number.
    if (index < 0 || index >= signedCount(workspaces_.size())) return false;
    selectedWorkspaceID_ = workspaces_[static_cast<std::size_t>(index)].id;
    return true;
}

bool TerminalWorkspaceCollection::selectAdjacentWorkspace(std::int64_t offset)
{
    if (workspaces_.empty()) return false;
    const std::int64_t n = signedCount(workspaces_.size());
    const auto selected = indexOf(selectedWorkspaceID_);
    std::int64_t target = 0;
    // With three tabs, the first selected and an offset of -4: -4 % 3 is -1, 0 - 1 + 3 is 2, and 2
    // % 3 selects the last tab. The outer remainder brings a sum of n or more back into the list.
    if (selected) {
        // C++'s remainder takes the dividend's sign, so this stays in range for any offset.
        target = ((signedCount(*selected) + offset % n) + n) % n;
    } else {
        target = offset < 0 ? n - 1 : 0;
    }
    selectedWorkspaceID_ = workspaces_[static_cast<std::size_t>(target)].id;
    return true;
}

std::optional<UUID> TerminalWorkspaceCollection::preferredMergeTargetID(const UUID& workspaceID) const
{
    const auto index = indexOf(workspaceID);
    if (!index) return std::nullopt;
    if (*index > 0) return workspaces_[*index - 1].id;
    if (workspaces_.size() >= 2) return workspaces_[1].id;
    return std::nullopt;
}

bool TerminalWorkspaceCollection::moveWorkspace(const UUID& id, std::int64_t insertionIndex)
{
    const auto found = indexOf(id);
    if (!found) return false;
    const std::int64_t source = signedCount(*found);
    // The gap is counted before the move, so a gap after the tab's old place is one less once it is out.
    const std::int64_t remaining = signedCount(workspaces_.size()) - 1;
    // Tabs A B C D, moving B (index 1) to gap 3: the target is 3, then 2 once B is out, giving A C
    // B D. Gaps 1 and 2 both lie beside B and come to target 1, its old place, so the move reports
    // false.
    std::int64_t target = std::clamp<std::int64_t>(insertionIndex, 0, remaining + 1);
    if (source < target) --target;
    target = std::clamp<std::int64_t>(target, 0, remaining);
    if (target == source) return false;
    // The tab is moved out before its slot is erased. The list then has `remaining` elements, so a
    // target equal to `remaining` is the end and still a valid place to insert.
    TerminalWorkspace moving = std::move(workspaces_[*found]);
    workspaces_.erase(workspaces_.begin() + source);
    workspaces_.insert(workspaces_.begin() + target, std::move(moving));
    return true;
}

Result<TerminalWorkspace, TerminalWorkspaceMutationError> TerminalWorkspaceCollection::merge(
    const UUID& sourceWorkspaceID, const UUID& targetWorkspaceID, TerminalWorkspaceDropPosition position)
{
    using Error = TerminalWorkspaceMutationError;
    // Tested before the lookups, so two equal identifiers report this error even when no workspace
    // has them.
    if (sourceWorkspaceID == targetWorkspaceID) return fail(Error::cannotMergeSameWorkspace);
    const auto sourceIndex = indexOf(sourceWorkspaceID);
    if (!sourceIndex) return fail(Error::workspaceNotFound);
    const auto targetIndex = indexOf(targetWorkspaceID);
    if (!targetIndex) return fail(Error::workspaceNotFound);
    if (workspaces_[*sourceIndex].sessionIDs.size() != 1) return fail(Error::sourceMustBeSinglePane);
    if (workspaces_[*targetIndex].sessionIDs.size() != 1) return fail(Error::targetAlreadyHasTwoPanes);

    // Both session identifiers are copied out first: the target's list is replaced below and the
    // source's goes away with its tab.
    const UUID dropped = workspaces_[*sourceIndex].sessionIDs.front();
    TerminalWorkspace& target = workspaces_[*targetIndex];
    const UUID kept = target.sessionIDs.front();
    const bool droppedFirst =
        position == TerminalWorkspaceDropPosition::left || position == TerminalWorkspaceDropPosition::top;
    const bool sideBySide =
        position == TerminalWorkspaceDropPosition::left || position == TerminalWorkspaceDropPosition::right;
    // A drop on the top edge gives {dropped, kept} stacked, with the dropped pane above; a drop on
    // the right edge gives {kept, dropped} side by side.
    target.sessionIDs = droppedFirst ? std::vector<UUID>{dropped, kept} : std::vector<UUID>{kept, dropped};
    target.splitAxis = sideBySide ? TerminalWorkspaceSplitAxis::horizontal : TerminalWorkspaceSplitAxis::vertical;
    target.activeSessionID = dropped;
    target.splitRatio = TerminalWorkspace::defaultSplitRatio;
    // Copied before the erase: when the source stands before the target, the erase shifts the
    // target down one slot and the `target` reference no longer names it. The merged tab keeps the
    // target's identifier.
    TerminalWorkspace merged = target;

    workspaces_.erase(workspaces_.begin() + static_cast<std::ptrdiff_t>(*sourceIndex));
    selectedWorkspaceID_ = merged.id;
    return merged;
}

Result<TerminalWorkspace, TerminalWorkspaceMutationError> TerminalWorkspaceCollection::detach(
    const UUID& sessionID, std::int64_t insertionIndex)
{
    const auto index = indexContaining(sessionID);
    if (!index) return fail(TerminalWorkspaceMutationError::workspaceNotFound);
    if (workspaces_[*index].sessionIDs.size() != 2) return fail(TerminalWorkspaceMutationError::sourceMustBeSplit);

    // The pane is dropped while the index is still valid, before the insertion shifts the list.
    // The old tab stays and is counted by the insertion index: with three tabs, 9 is clamped to 3
    // and appends.
    dropPane(workspaces_[*index], sessionID);
    TerminalWorkspace detached = TerminalWorkspace::singlePane(sessionID);
    const std::int64_t at = std::clamp<std::int64_t>(insertionIndex, 0, signedCount(workspaces_.size()));
    workspaces_.insert(workspaces_.begin() + at, detached);
    selectedWorkspaceID_ = detached.id;
    return detached;
}

bool TerminalWorkspaceCollection::toggleSplitAxis(const UUID& workspaceID)
{
    const auto index = indexOf(workspaceID);
    if (!index) return false;
    TerminalWorkspace& workspace = workspaces_[*index];
    if (!workspace.splitAxis || !workspace.isSplit()) return false;
    workspace.splitAxis = *workspace.splitAxis == TerminalWorkspaceSplitAxis::horizontal
                              ? TerminalWorkspaceSplitAxis::vertical
                              : TerminalWorkspaceSplitAxis::horizontal;
    return true;
}

bool TerminalWorkspaceCollection::setSplitRatio(double ratio, const UUID& workspaceID)
{
    // A divider measured over an empty extent reports 0/0; storing it would break every later layout.
    if (std::isnan(ratio)) return false;
    const auto index = indexOf(workspaceID);
    if (!index) return false;
    TerminalWorkspace& workspace = workspaces_[*index];
    if (!workspace.isSplit()) return false;
    // A ratio of 0.1 is stored as 0.25 and infinity as 0.75. Success is reported even when the
    // value was clamped or equals the old one.
    workspace.splitRatio =
        std::clamp(ratio, TerminalWorkspace::minimumSplitRatio, TerminalWorkspace::maximumSplitRatio);
    return true;
}

bool TerminalWorkspaceCollection::focusOtherPane(const std::optional<UUID>& workspaceID)
{
    const auto index = indexOf(workspaceID ? workspaceID : selectedWorkspaceID_);
    if (!index) return false;
    TerminalWorkspace& workspace = workspaces_[*index];
    if (!workspace.isSplit()) return false;
    const bool firstHasFocus = workspace.sessionIDs[0] == workspace.activeSessionID;
    workspace.activeSessionID = firstHasFocus ? workspace.sessionIDs[1] : workspace.sessionIDs[0];
    selectedWorkspaceID_ = workspace.id;
    return true;
}

bool TerminalWorkspaceCollection::close(const UUID& sessionID)
{
    const auto index = indexContaining(sessionID);
    if (!index) return false;
    if (workspaces_[*index].isSplit()) {
        dropPane(workspaces_[*index], sessionID);
        return true;
    }
    // Read before the erase, after which the index names the following tab or the end of the list.
    const bool wasSelected = selectedWorkspaceID_ == workspaces_[*index].id;
    workspaces_.erase(workspaces_.begin() + static_cast<std::ptrdiff_t>(*index));
    if (!wasSelected) return true;
    if (workspaces_.empty()) {
        selectedWorkspaceID_.reset();
    } else {
        // Tabs A B C: closing A (index 0) leaves B at index 0 and selects it; closing C (index 2)
        // gives min(2, 1) and also selects B.
        selectedWorkspaceID_ = workspaces_[std::min(*index, workspaces_.size() - 1)].id;
    }
    return true;
}

} // namespace Kelvary

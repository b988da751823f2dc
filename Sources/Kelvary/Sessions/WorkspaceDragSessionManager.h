#pragma once

// What dragging tabs and panes in the main window uses of the session manager: the tab model, the sessions
// with their tab names, and the operations a drag ends in. The session manager implements it. A plain
// selection change (`previewWorkspaceSelection`) neither marks a tab viewed nor moves the snippet target;
// `selectWorkspace` does both when it answers true.

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Kelvary {

class TerminalSession;

class WorkspaceDragSessionManager {
public:
    virtual ~WorkspaceDragSessionManager() = default;

    virtual const TerminalWorkspaceCollection& workspaceState() const = 0;
    virtual std::shared_ptr<TerminalSession> session(const std::optional<UUID>& id) const = 0;
    virtual std::string presentationName(const TerminalSession& session) const = 0;

    // Each answers whether it succeeded; a refused merge or detach leaves its text in the manager's error.
    virtual bool selectWorkspace(const std::optional<UUID>& id) = 0;
    virtual bool previewWorkspaceSelection(const std::optional<UUID>& id) = 0;
    virtual bool moveWorkspace(const UUID& id, std::int64_t insertionIndex) = 0;
    virtual bool mergeWorkspaces(const UUID& sourceWorkspaceID, const UUID& targetWorkspaceID,
                                 TerminalWorkspaceDropPosition position) = 0;
    virtual bool detachSession(const UUID& sessionID, std::int64_t insertionIndex) = 0;
};

} // namespace Kelvary

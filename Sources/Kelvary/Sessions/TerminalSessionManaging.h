#pragma once

// What the terminal panes' canvas uses of the session manager: its sessions, the tab model with its pane
// titles, and the operations the panes' buttons and gestures end in. The session manager implements it. The
// tab model changes only through the operations, which publish a real change and run its follow-ups
// (activating a pane marks the tab viewed and takes it as the snippet target).

#include "Kelvary/Models/Workspace/TerminalSessionPresentation.h"
#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <memory>
#include <vector>

namespace Kelvary {

class TerminalSession;

class TerminalSessionManaging {
public:
    virtual ~TerminalSessionManaging() = default;

    // In creation order.
    virtual const std::vector<std::shared_ptr<TerminalSession>>& sessions() const = 0;
    virtual const TerminalWorkspaceCollection& workspaceState() const = 0;
    // Each answers whether the tab model changed.
    virtual bool activate(const UUID& sessionID) = 0;
    virtual bool toggleSplitAxis(const UUID& workspaceID) = 0;
    virtual bool setSplitRatio(double ratio, const UUID& workspaceID) = 0;
    virtual const TerminalSessionPresentationNameRegistry& presentationNameRegistry() const = 0;

    virtual void close(TerminalSession& session) = 0;
    // Whether a reconnect started.
    virtual bool retry(TerminalSession& session) = 0;
    virtual void recordOutputActivity(const UUID& sessionID) = 0;
    virtual void markSelectedWorkspaceViewed() = 0;
    virtual void captureSnippetTarget() = 0;
};

} // namespace Kelvary

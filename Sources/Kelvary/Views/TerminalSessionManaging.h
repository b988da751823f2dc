#pragma once

// What the terminal panes' canvas uses of the session manager: its sessions, the tab model with its pane
// titles, and the operations the panes' buttons and gestures end in. The session manager implements it.
// Every assignment of `workspaceState` is published as a change, also one that leaves the model as it was.

#include "Kelvary/Models/TerminalSessionPresentation.h"
#include "Kelvary/Models/TerminalWorkspace.h"
#include "Kelvary/Platform/UUID.h"

#include <vector>

namespace Kelvary {

class TerminalSession;

class TerminalSessionManaging {
public:
    virtual ~TerminalSessionManaging() = default;

    // In creation order.
    virtual std::vector<TerminalSession*> sessions() const = 0;
    virtual const TerminalWorkspaceCollection& workspaceState() const = 0;
    virtual void setWorkspaceState(TerminalWorkspaceCollection state) = 0;
    virtual const TerminalSessionPresentationNameRegistry& presentationNameRegistry() const = 0;

    virtual void close(TerminalSession& session) = 0;
    // Whether a reconnect started.
    virtual bool retry(TerminalSession& session) = 0;
    virtual void recordOutputActivity(const UUID& sessionID) = 0;
    virtual void markSelectedWorkspaceViewed() = 0;
    virtual void captureSnippetTarget() = 0;
};

} // namespace Kelvary

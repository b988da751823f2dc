/*
 * Adapts the window's workspace inputs to the split canvas. The constructor keeps the context's
 * stores and callbacks and builds the canvas; each present then turns the inputs into the session
 * pointers, name map and callback set that updatePanes takes. Nothing of the inputs is stored here
 * between calls, so a change shows only after another present.
 */
#include "Kelvary/Views/Workspace/TerminalWorkspacePaneCanvas.h"

#include "Kelvary/Services/Audit/ConnectionAuditPlatformRecording.h"
#include "Kelvary/Services/Audit/ConnectionAuditRecording.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelQuery.h"
#include "Kelvary/Views/Workspace/TerminalWorkspaceSplitContainer.h"

#include <QVBoxLayout>
#include <QWindow>

#include <map>

namespace Kelvary {

namespace {

// The panes stand aside while the window's palette is open over them.
TerminalContainerDependencies paneDependencies()
{
    TerminalContainerDependencies dependencies;
    // Only the address is kept, so the object must outlive the panes.
    dependencies.quickActionPanel = &windowQuickActionPanels();
    return dependencies;
}

} // namespace

// The cast gives null when the store is absent or does not record platforms, and that null is
// passed on to updatePanes.
TerminalWorkspacePaneCanvas::TerminalWorkspacePaneCanvas(WorkspaceCanvasContext context, QWidget* parent)
    : WorkspaceCanvas(parent),
      hostStore_(context.hostStore),
      // The audit store records both the connection's life and the platform a pane detected.
      platformRecording_(dynamic_cast<ConnectionAuditPlatformRecording*>(context.connectionAuditStore)),
      callbacks_(std::move(context.callbacks)),
      canvas_(new TerminalWorkspaceCanvasView(this, paneDependencies()))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas_);
}

void TerminalWorkspacePaneCanvas::present(const WorkspaceCanvasInputs& inputs)
{
    std::vector<TerminalSession*> sessions;
    sessions.reserve(inputs.sessions.size());
    for (const auto& session : inputs.sessions) sessions.push_back(session.get());
    const std::map<UUID, std::string> names(inputs.presentationNames.begin(), inputs.presentationNames.end());

    TerminalWorkspaceCanvasView::Callbacks callbacks;
    // Copied, not moved, since callbacks_ has to serve the next present as well.
    callbacks.onActivate = callbacks_.onActivate;
    callbacks.onOpenSnippets = callbacks_.onOpenSnippets;
    callbacks.onOutputActivity = callbacks_.onOutputActivity;
    callbacks.onToggleSplit = callbacks_.onToggleSplit;
    callbacks.onClose = callbacks_.onClose;
    callbacks.onRetry = callbacks_.onRetry;
    callbacks.onEditHost = callbacks_.onEditHost;
    callbacks.onRatioCommitted = callbacks_.onRatioCommitted;
    canvas_->updatePanes(sessions, names, inputs.selectedWorkspace, &hostStore_, platformRecording_, std::move(callbacks));
}

} // namespace Kelvary

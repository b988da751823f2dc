#pragma once

// The main window's terminal area: the split canvas with one pane per session, fed from what the window
// tells it on every change of the session manager, its gestures handed back as the window's callbacks.

#include "Kelvary/Views/Workspace/WorkspaceContentArea.h"

namespace Kelvary {

class ConnectionAuditPlatformRecording;
class TerminalWorkspaceCanvasView;

class TerminalWorkspacePaneCanvas final : public WorkspaceCanvas {
    Q_OBJECT

public:
    TerminalWorkspacePaneCanvas(WorkspaceCanvasContext context, QWidget* parent = nullptr);

    void present(const WorkspaceCanvasInputs& inputs) override;

    TerminalWorkspaceCanvasView& canvasView() const { return *canvas_; }

private:
    HostStore& hostStore_;
    ConnectionAuditPlatformRecording* platformRecording_;
    WorkspaceCanvasCallbacks callbacks_;
    TerminalWorkspaceCanvasView* canvas_;
};

} // namespace Kelvary

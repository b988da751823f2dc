#pragma once

// What the main window's monitor draws for one movement of a tab or pane drag: the floating label of the
// dragged session under the pointer and, while a merge is proposed, the half of the target pane it takes.
// Points and rectangles are in window top-left coordinates.

#include <QPoint>
#include <QRect>
#include <QString>

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"

#include <memory>
#include <optional>

namespace Kelvary {

class TerminalSession;

struct WorkspaceDragPresentation {
    // The session whose icon the label shows.
    std::shared_ptr<TerminalSession> session;
    QString title;
    // A whole two-pane tab is dragged.
    bool isWorkspace = false;
    // The label is centred on it.
    QPoint location;
    // The edge of a proposed merge; none while no merge is proposed.
    std::optional<TerminalWorkspaceDropPosition> previewPosition;
    // Where the merge preview is drawn: the content area for a tab drag, empty for a pane drag.
    QRect previewFrame;
};

} // namespace Kelvary

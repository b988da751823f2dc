#pragma once

// The main window's area below the toolbar: the saved-logins page, the host library, the SFTP browser and
// the terminal canvas, all made once and kept for the window's life in one stack. Exactly one shows and
// takes input; the others keep everything they hold (typed search text, an SFTP connection, every running
// terminal). Pages that must not act while hidden hear it through their active flag.
//
// The canvas that lays out the panes of the selected tab comes from a factory: the window hands it the
// session list, the tab names and the selected tab on every change, and it reports back what the user does
// in a pane.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QWidget>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QStackedLayout;

namespace Kelvary {

class ConnectionAuditRecording;
class HostLibraryView;
class HostStore;
class TerminalSession;
class WindowTopLeftFrameReader;

// What the canvas is told on every change of the session manager.
struct WorkspaceCanvasInputs {
    std::vector<std::shared_ptr<TerminalSession>> sessions;
    // One entry per session: its tab name.
    std::unordered_map<UUID, std::string> presentationNames;
    std::optional<TerminalWorkspace> selectedWorkspace;
};

// What the canvas reports of the panes.
struct WorkspaceCanvasCallbacks {
    // A pane asks to become the focused one.
    std::function<void(const UUID& sessionID)> onActivate;
    std::function<void(const UUID& sessionID)> onOpenSnippets;
    // A pane received output.
    std::function<void(const UUID& sessionID)> onOutputActivity;
    std::function<void(const UUID& workspaceID)> onToggleSplit;
    std::function<void(TerminalSession&)> onClose;
    std::function<void(TerminalSession&)> onRetry;
    std::function<void(const HostProfile&)> onEditHost;
    // The divider of a two-pane tab was let go at this ratio.
    std::function<void(const UUID& workspaceID, double ratio)> onRatioCommitted;
};

class WorkspaceCanvas : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    // Called on every change; the canvas keeps one pane per listed session, shown or not.
    virtual void present(const WorkspaceCanvasInputs& inputs) = 0;
};

struct WorkspaceCanvasContext {
    HostStore& hostStore;
    // May be absent.
    ConnectionAuditRecording* connectionAuditStore;
    WorkspaceCanvasCallbacks callbacks;
};

using WorkspaceCanvasFactory = std::function<WorkspaceCanvas*(WorkspaceCanvasContext context, QWidget* parent)>;

// A page of another subsystem: the widget and how it hears whether it is the one on screen.
struct LibraryPage {
    QWidget* widget = nullptr;
    std::function<void(bool isActive)> setActive;
};
using LibraryPageFactory = std::function<LibraryPage(QWidget* parent)>;

class WorkspaceContentArea : public QWidget {
    Q_OBJECT

public:
    enum class Layer { credentials, hosts, sftp, canvas };

    WorkspaceContentArea(LibraryPage credentials, HostLibraryView* hostLibrary, LibraryPage sftp,
                         WorkspaceCanvas* canvas, QWidget* parent = nullptr);

    // Shows one layer; the active flags follow.
    void show(Layer layer);
    Layer shownLayer() const { return shown_; }

    QWidget* credentialsPage() const { return credentials_.widget; }
    HostLibraryView* hostLibrary() const { return hostLibrary_; }
    QWidget* sftpPage() const { return sftp_.widget; }
    WorkspaceCanvas* canvas() const { return canvas_; }
    QWidget* layerWidget(Layer layer) const;

private:
    LibraryPage credentials_;
    HostLibraryView* hostLibrary_;
    LibraryPage sftp_;
    WorkspaceCanvas* canvas_;
    QStackedLayout* stack_;
    Layer shown_ = Layer::hosts;
    bool applied_ = false;
};

} // namespace Kelvary

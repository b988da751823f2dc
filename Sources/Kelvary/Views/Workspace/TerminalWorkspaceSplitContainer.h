#pragma once

// The split canvas: the panes of the selected terminal tab, one filling the area or two side by side or
// stacked with a 6-point divider. It keeps one pane (a `TerminalWorkspaceView`, with its terminal and child)
// per open session across all tabs, made at the first update that lists the session and deleted at the
// first that no longer does; panes of other tabs are hidden children of the canvas, so a tab switch only
// moves panes in and out of the splitter. A pane is handed a new presentation only when what it shows of
// the tab changed. The model owns the divider: the splitter holds it at the workspace's ratio, keeps a drag
// within a quarter and three quarters of the length, and reports the ratio once, at release.

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Views/Workspace/TerminalContainerView.h"

#include <QPointer>
#include <QSplitter>
#include <QSplitterHandle>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWindow;

namespace Kelvary {

class ConnectionAuditPlatformRecording;
class HostStore;
class TerminalSession;
class TerminalSessionManaging;
class TerminalWorkspaceView;

// What a pane shows that depends on the workspace model.
struct TerminalPanePresentation {
    std::string presentationName;
    bool isVisible = false;
    bool isActive = false;
    bool workspaceIsSplit = false;
    std::optional<TerminalWorkspaceSplitAxis> splitAxis;
    std::optional<int> paneIndex;
    std::optional<UUID> workspaceID;

    friend bool operator==(const TerminalPanePresentation&, const TerminalPanePresentation&) = default;
};

class TerminalWorkspaceNativeSplitView : public QSplitter {
    Q_OBJECT

public:
    static constexpr int dividerThickness = 6;
    static constexpr int dividerZoneOverhang = 3;
    static constexpr double ratioTolerance = 0.002;
    static constexpr double ratioWithoutWorkspace = 0.5;
    static constexpr QSize verticalGrip{3, 38};

    using RatioCommitHandler = std::function<void(const UUID& workspaceID, double ratio)>;

    explicit TerminalWorkspaceNativeSplitView(QWidget* parent = nullptr);
    ~TerminalWorkspaceNativeSplitView() override;

    // `panes` in pane order; panes leaving the splitter go back to `holder`, hidden.
    void configure(const std::optional<TerminalWorkspace>& workspace, const std::vector<QWidget*>& panes,
                   RatioCommitHandler onRatioCommitted);
    void removeAllPanes();

    const std::vector<UUID>& visibleSessionIDs() const { return visibleSessionIDs_; }
    const std::optional<UUID>& workspaceID() const { return workspaceID_; }
    double modelRatio() const { return modelRatio_; }
    bool isTrackingDivider() const { return isTrackingDivider_; }
    const std::optional<int>& hoveredDivider() const { return hoveredDivider_; }
    bool showsResizeCursor() const { return showsResizeCursor_; }
    // Panes side by side.
    bool isVertical() const { return orientation() == Qt::Horizontal; }

    int paneCount() const;
    // The length along the axis less the divider.
    int availableLength() const;
    double currentRatio() const;
    QRect firstDividerRect() const;
    std::optional<int> dividerIndex(const QPoint& near) const;
    // The divider's position limits for a drag, in the splitter's coordinates.
    int minimumDividerPosition() const;
    int maximumDividerPosition() const;
    void applyModelRatioIfNeeded(bool force);

    // The pointer, in the splitter's coordinates, or absent when it left; the grip and the resize cursor
    // follow.
    void pointerMoved(const std::optional<QPoint>& point);

    // The drag, as the handle reports it.
    void beginDividerDrag();
    void dragDivider(int position);
    void endDividerDrag();

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* holder() const { return parentWidget(); }
    void showResizeCursor(bool show);

    std::vector<UUID> visibleSessionIDs_;
    std::optional<UUID> workspaceID_;
    double modelRatio_ = ratioWithoutWorkspace;
    bool isTrackingDivider_ = false;
    std::optional<int> hoveredDivider_;
    RatioCommitHandler ratioCommitHandler_;
    bool showsResizeCursor_ = false;
    Qt::CursorShape resizeCursorShape_ = Qt::SplitHCursor;
};

// The 6-point divider: the content background, and the grip while the pointer is in the divider's zone.
class TerminalWorkspaceSplitHandle : public QSplitterHandle {
public:
    TerminalWorkspaceSplitHandle(Qt::Orientation orientation, TerminalWorkspaceNativeSplitView& splitView);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TerminalWorkspaceNativeSplitView& splitView_;
    int pressOffset_ = 0;
    bool pressed_ = false;
};

class TerminalWorkspaceCanvasView : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void(const UUID& sessionID)> onActivate;
        std::function<void(const UUID& sessionID)> onOpenSnippets;
        std::function<void(const UUID& sessionID)> onOutputActivity;
        std::function<void(const UUID& workspaceID)> onToggleSplit;
        std::function<void(TerminalSession&)> onClose;
        std::function<void(TerminalSession&)> onRetry;
        std::function<void(const HostProfile&)> onEditHost;
        std::function<void(const UUID& workspaceID, double ratio)> onRatioCommitted;
    };

    explicit TerminalWorkspaceCanvasView(QWidget* parent = nullptr,
                                         TerminalContainerView::Dependencies paneDependencies = {});
    ~TerminalWorkspaceCanvasView() override;

    void updatePanes(const std::vector<TerminalSession*>& sessions,
                     const std::map<UUID, std::string>& presentationNames,
                     const std::optional<TerminalWorkspace>& selectedWorkspace, HostStore* hostStore,
                     ConnectionAuditPlatformRecording* connectionAuditStore, Callbacks callbacks);

    TerminalWorkspaceNativeSplitView& splitView() const { return *splitView_; }
    TerminalWorkspaceView* pane(const UUID& sessionID) const;
    const std::map<UUID, TerminalWorkspaceView*>& paneHosts() const { return paneHosts_; }
    const std::map<UUID, TerminalPanePresentation>& panePresentations() const { return panePresentations_; }
    // How often a pane was handed a new presentation, for the checks that an unchanged render leaves panes
    // alone.
    int presentationAssignments() const { return presentationAssignments_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Once the panes of a newly selected tab (or a newly focused pane) show: its terminal takes the keyboard.
    void focusActivePaneLater(const TerminalWorkspace& workspace);

    TerminalWorkspaceNativeSplitView* splitView_ = nullptr;
    std::map<UUID, TerminalWorkspaceView*> paneHosts_;
    // The tab and pane shown last, by workspace and session: a render that keeps both leaves the focus alone.
    std::optional<std::pair<UUID, UUID>> focusedPane_;
    std::map<UUID, TerminalPanePresentation> panePresentations_;
    TerminalContainerView::Dependencies paneDependencies_;
    int presentationAssignments_ = 0;
    // Keeps this view's filter on the window's QWindow, also when Qt replaces that window.
    WindowHandleFilter windowFilter_{*this, *this};
};

// The canvas as the content area places it: at every render it hands the canvas the session manager's
// sessions, the pane titles and the selected workspace, with the callbacks bound to the manager.
class TerminalWorkspaceSplitContainer : public QWidget {
    Q_OBJECT

public:
    explicit TerminalWorkspaceSplitContainer(QWidget* parent = nullptr,
                                             TerminalContainerView::Dependencies paneDependencies = {});

    // `onOpenSnippets` and `onEditHost` belong to the main window (its snippet sheet and host editor).
    void render(TerminalSessionManaging& manager, HostStore* hostStore,
                ConnectionAuditPlatformRecording* connectionAuditStore,
                std::function<void(const UUID& sessionID)> onOpenSnippets,
                std::function<void(const HostProfile&)> onEditHost);

    TerminalWorkspaceCanvasView& canvas() const { return *canvas_; }

    // The callbacks bound to the manager: focus, output, split axis, close, retry and the divider's ratio.
    static TerminalWorkspaceCanvasView::Callbacks
    boundCallbacks(TerminalSessionManaging& manager, std::function<void(const UUID&)> onOpenSnippets,
                   std::function<void(const HostProfile&)> onEditHost);

private:
    TerminalWorkspaceCanvasView* canvas_ = nullptr;
};

} // namespace Kelvary

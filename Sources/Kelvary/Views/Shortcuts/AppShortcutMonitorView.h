#pragma once

// The main window's key and mouse monitor: one event filter on the window's QWindow, which sees every key
// press and left-button event of the window before the widget under it does.
//
// Keys: a press that matches the user's shortcut table is claimed at its ShortcutOverride (so no menu
// action with the same keys fires) and carried out by `perform` at the press itself; while a terminal is
// selected, a built-in default combination that the table no longer assigns is swallowed. Nothing is taken
// while the palette, a sheet or a modal window is up.
//
// Mouse: a left press asks `beginDrag` whether a tab or pane drag may start there; once the pointer is 4
// pixels away every movement goes to `changeDrag` and none to the window until the release, which still
// reaches the window (the press's button does not turn it into a click). The floating label and the merge
// preview are drawn on a transparent overlay above the window's content.
//
// The view itself is an empty, zero-sized child of the window. GUI thread only.

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QWindow>

#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Services/Shortcuts/AppShortcutAction.h"
#include "Kelvary/Views/Common/DragPresentation.h"
#include "Kelvary/Views/Common/WindowHandleFilter.h"
#include "Kelvary/Views/Workspace/WorkspaceDragPresentation.h"

#include <functional>
#include <optional>
#include <utility>

class QKeyEvent;
class QMouseEvent;

namespace Kelvary {

class AppShortcutStore;
class HostStore;

struct AppShortcutMonitorCallbacks {
    // Carries out a matched action; true when it was handled (the press is then consumed).
    std::function<bool(AppShortcutAction)> perform;
    // True while unassigned default combinations are to be held back (a terminal is selected).
    std::function<bool()> shouldSuppressManagedDefaults;
    // The window's rectangle, at every left press.
    std::function<void(const QRect&)> prepareDrag;
    // Whether a drag may start at the point.
    std::function<bool(const QPoint&)> beginDrag;
    // What to draw for a movement; nothing keeps what is drawn.
    std::function<std::optional<WorkspaceDragPresentation>(const QPoint&)> changeDrag;
    std::function<void(const QPoint&)> endDrag;
    std::function<void()> cancelDrag;
};

class AppShortcutMonitorView : public QWidget {
    Q_OBJECT

public:
    AppShortcutMonitorView(AppShortcutStore& shortcutStore, HostStore& hostStore, AppShortcutMonitorCallbacks callbacks,
                           QWidget* window);
    ~AppShortcutMonitorView() override;

    // The window's current stores and closures; the filter stays where it is.
    void updateMonitor(AppShortcutStore& shortcutStore, HostStore& hostStore, AppShortcutMonitorCallbacks callbacks);
    // Takes the filter off its window and forgets the gesture, without cancelling a drag.
    void removeMonitor();
    // The window the filter is installed on; none before the window was shown.
    QWindow* monitoredWindow() const { return windowFilter_.window(); }

    // --- drag presentation
    void showDragPresentation(const WorkspaceDragPresentation& presentation, HostStore& hostStore);
    void clearDragPresentation();
    // The overlay's parts, while they exist (they stay, hidden, between drags).
    QWidget* overlay() const { return overlay_; }
    QWidget* ghostHost() const { return ghostHost_; }
    QWidget* previewHost() const { return previewHost_; }
    WorkspaceDragGhost* ghost() const { return ghost_; }
    WorkspaceSplitDropPreview* preview() const { return preview_; }
    // How often the label was built and the preview moved to another edge.
    int ghostBuildCount() const { return ghostBuildCount_; }
    int previewPositionChangeCount() const { return previewPositionChangeCount_; }

    bool isTrackingDrag() const { return isTrackingDrag_; }
    bool isDragging() const { return isDragging_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class KeyOutcome { pass, swallow, perform };
    struct KeyDecision {
        KeyOutcome outcome = KeyOutcome::pass;
        std::optional<AppShortcutAction> action;
    };

    KeyDecision decide(const QKeyEvent& event) const;
    bool handleKey(QKeyEvent& event);
    bool handleMouse(QMouseEvent& event);
    bool hasMarkedText(const QWidget* focus) const;
    // Auto-repeated, also when Qt missed it: a press with the time of the same key's release.
    bool isRepeat(const QKeyEvent& event) const;
    void followFocus(QWidget* focus);
    void releasePressTarget();
    void ensureOverlay();

    QPointer<AppShortcutStore> shortcutStore_;
    QPointer<HostStore> hostStore_;
    AppShortcutMonitorCallbacks callbacks_;
    // Keeps this view's filter on the window's QWindow, also when Qt replaces that window.
    WindowHandleFilter windowFilter_{*this, *this};

    std::optional<QPoint> mouseDownPoint_;
    bool isTrackingDrag_ = false;
    bool isDragging_ = false;
    // The widget that took the left press, so a release after a drag does not click it.
    QPointer<QWidget> pressTarget_;

    // Key and time of the last key release.
    std::optional<std::pair<int, quint64>> lastRelease_;

    // The focused widget and whether its last input-method event carried a composition.
    QPointer<QWidget> focusWidget_;
    bool focusHasPreedit_ = false;

    QPointer<QWidget> overlay_;
    QPointer<QWidget> ghostHost_;
    QPointer<QWidget> previewHost_;
    QPointer<WorkspaceDragGhost> ghost_;
    QPointer<WorkspaceSplitDropPreview> preview_;
    std::optional<UUID> ghostSessionID_;
    QString ghostTitle_;
    bool ghostIsWorkspace_ = false;
    QSize ghostSize_;
    std::optional<TerminalWorkspaceDropPosition> previewPosition_;
    int ghostBuildCount_ = 0;
    int previewPositionChangeCount_ = 0;
};

} // namespace Kelvary

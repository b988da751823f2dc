#pragma once

// The small views of dragging tabs and panes in the main window: a reader that reports where a widget lies
// in its window, the floating label that follows the pointer, the half of a pane a dropped tab would take,
// and the insertion marker between two tabs.
//
// Window top-left coordinates are the main window's own widget coordinates: menu bar, toolbar and content
// together, from the window's top-left corner, y downward.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"

#include <functional>
#include <optional>

namespace Kelvary {

class HostStore;
class TerminalSession;
class TerminalSessionIcon;

namespace WindowTopLeft {
// The widget's rectangle in its window's coordinates.
QRect frame(const QWidget& widget);
} // namespace WindowTopLeft

// Watches a widget and its ancestors and reports its frame each time it changed, one turn of the event loop
// later, so the receiver's state never changes in the middle of a layout. A report that went stale before
// it ran (a newer frame was computed meanwhile) is dropped; a widget that is not on screen reports nothing.
class WindowTopLeftFrameReader : public QObject {
    Q_OBJECT

public:
    WindowTopLeftFrameReader(QWidget& watched, std::function<void(const QRect&)> onChange);

    void setOnChange(std::function<void(const QRect&)> onChange);
    void reportFrameIfNeeded();
    // None until a frame was computed.
    const std::optional<QRect>& lastReportedFrame() const { return lastReportedFrame_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchAncestors();

    QPointer<QWidget> watched_;
    std::function<void(const QRect&)> onChange_;
    std::optional<QRect> lastReportedFrame_;
    std::vector<QPointer<QWidget>> ancestors_;
};

// The label under the pointer while a tab or pane is dragged: the session's icon (the split symbol for a
// whole two-pane tab) and its title, cut in the middle when too long.
class WorkspaceDragGhost : public QWidget {
    Q_OBJECT

public:
    WorkspaceDragGhost(HostStore& hostStore, TerminalSession& session, QString title, bool isWorkspace,
                       QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    bool isWorkspace() const { return isWorkspace_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString title_;
    bool isWorkspace_;
    QWidget* icon_;
};

// The half of a pane that a tab dropped at `position` takes, drawn in green over the pane below its header.
class WorkspaceSplitDropPreview : public QWidget {
    Q_OBJECT

public:
    WorkspaceSplitDropPreview(TerminalWorkspaceDropPosition position, bool isAllowed, QWidget* parent = nullptr);

    TerminalWorkspaceDropPosition position() const { return position_; }
    void setPosition(TerminalWorkspaceDropPosition position);
    // The part of a pane of this size that the preview covers: 15 in from the sides and the bottom, 51 down
    // from the top, past the pane's header.
    static QRectF innerRect(const QSizeF& size);
    static QRectF previewFrame(const QRectF& rect, TerminalWorkspaceDropPosition position);
    static const char* arrowSymbol(TerminalWorkspaceDropPosition position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TerminalWorkspaceDropPosition position_;
    bool isAllowed_;
};

// The gap between two tabs a tab drag would drop into: 7 by 34, an accent capsule while targeted, else
// nothing but its place.
class WorkspaceReorderDropZone : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 7;
    static constexpr int height = 34;

    explicit WorkspaceReorderDropZone(int insertionIndex, QWidget* parent = nullptr);

    int insertionIndex() const { return insertionIndex_; }
    void setInsertionIndex(int index) { insertionIndex_ = index; }
    bool isGestureTargeted() const { return isGestureTargeted_; }
    void setGestureTargeted(bool targeted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int insertionIndex_;
    bool isGestureTargeted_ = false;
};

} // namespace Kelvary

#pragma once

// The only item of the main window's toolbar: the three library tabs (saved logins, hosts, SFTP), each
// followed by a divider, then one tab per terminal workspace of the session manager, in a row that scrolls
// sideways. A terminal tab shows its focused session's state, icon and name (or "Workspace" for a split),
// a dot while one of its sessions has unseen output, and a close button that closes the focused pane only.
// The strip keeps no state: it draws what the session manager and the window tell it, and hands every
// choice back to them.

// Qt first: moc cannot parse <compare> (under the identifiers) unless a Qt header came before it.
#include <QAbstractButton>
#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Platform/Formats/UUID.h"

#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QToolButton;

namespace Kelvary {

class HostStore;
class MiddleElidedLabel;
class SessionManager;
class TerminalSession;
class TerminalSessionIcon;
class WorkspaceReorderDropZone;
class WindowTopLeftFrameReader;

// The library tabs, in the strip's order.
enum class LibraryWorkspace { credentials, hosts, sftp };

// The unread-output dot: a small accent circle that pulses once each time it comes into view, unless the
// user asked for reduced motion.
class TerminalOutputActivityIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)

public:
    static constexpr int diameter = 7;
    static constexpr int pulseMilliseconds = 320;
    static constexpr qreal pulseScale = 1.45;

    explicit TerminalOutputActivityIndicator(QWidget* parent = nullptr);

    qreal scale() const { return scale_; }
    void setScale(qreal scale);
    bool isPulsing() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal scale_ = 1.0;
    QPropertyAnimation* pulse_;
};

// A tab of the strip: its background, selected or not, rounded by 8.
class StripTabButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit StripTabButton(QWidget* parent = nullptr);
    void setSelectedTab(bool selected);
    bool isSelectedTab() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
};

// One terminal tab: the select button (state dot, icon, title, unread dot) and the close button.
class WorkspaceTab : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 132;
    static constexpr int maximumWidth = 220;

    WorkspaceTab(HostStore& hostStore, const UUID& workspaceID, QWidget* parent = nullptr);

    const UUID& workspaceID() const { return workspaceID_; }
    void present(TerminalSession& activeSession, const QString& presentationName, bool isSplit,
                 bool hasUnreadOutput, bool isSelected, bool isDragged);

    StripTabButton* selectButton() const { return selectButton_; }
    QToolButton* closeButton() const { return closeButton_; }
    QString titleText() const;
    MiddleElidedLabel* titleLabel() const { return title_; }
    bool isSelected() const;
    bool hasUnreadIndicator() const;
    TerminalOutputActivityIndicator* unreadIndicator() const { return unread_; }
    // The state dot's colour and accessible text.
    QColor stateColour() const;
    QString stateLabel() const;
    TerminalSessionIcon* sessionIcon() const { return icon_; }

signals:
    void selectRequested(const UUID& workspaceID);
    void closeRequested(const UUID& workspaceID);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitWidth();

    HostStore& hostStore_;
    UUID workspaceID_;
    StripTabButton* selectButton_;
    QToolButton* closeButton_;
    QWidget* stateDot_;
    TerminalSessionIcon* icon_ = nullptr;
    QLabel* splitSymbol_;
    MiddleElidedLabel* title_;
    TerminalOutputActivityIndicator* unread_;
    QPointer<TerminalSession> session_;
    QMetaObject::Connection sessionConnection_;
    bool dragged_ = false;
    QHBoxLayout* labelLayout_;
};

class TabStrip : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(LibraryWorkspace)> onShowLibrary;
        // A tab's frame in window top-left coordinates changed.
        std::function<void(const UUID& workspaceID, const QRect& frame)> onTabFrame;
    };

    // What the window's drag state shows in the strip.
    struct DragState {
        std::optional<UUID> draggedWorkspaceID;
        std::optional<int> tabDragInsertionIndex;
        std::optional<int> paneDetachInsertionIndex;
    };

    TabStrip(SessionManager& sessions, HostStore& hostStore, Actions actions, QWidget* parent = nullptr);

    void setLibraryWorkspace(LibraryWorkspace library);
    void setDragState(DragState state);
    // Draws the manager's tabs again; the strip calls it on every change the manager publishes.
    void refresh();

    StripTabButton* libraryTab(LibraryWorkspace library) const;
    // The terminal tabs in the strip's order.
    std::vector<WorkspaceTab*> workspaceTabs() const;
    WorkspaceTab* workspaceTab(const UUID& workspaceID) const;
    const std::vector<WorkspaceReorderDropZone*>& dropZones() const { return dropZones_; }
    QScrollArea* terminalRow() const { return terminalRow_; }
    int dividerCount() const { return 3; }

private:
    StripTabButton* makeLibraryTab(LibraryWorkspace library, const char* symbol, const QString& title);
    void refreshLibraryTabs();

    SessionManager& sessions_;
    HostStore& hostStore_;
    Actions actions_;
    LibraryWorkspace library_ = LibraryWorkspace::hosts;
    DragState drag_;
    std::map<LibraryWorkspace, StripTabButton*> libraryTabs_;
    QScrollArea* terminalRow_;
    QWidget* rowContent_;
    QHBoxLayout* rowLayout_;
    std::unordered_map<UUID, WorkspaceTab*> tabs_;
    std::vector<WorkspaceTab*> order_;
    std::vector<WorkspaceReorderDropZone*> dropZones_;
};

// The window toolbar that holds the strip: fixed in place, icons only, no context menu, drawn dark in both
// appearances.
class WorkspaceToolbar : public QToolBar {
    Q_OBJECT

public:
    explicit WorkspaceToolbar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Kelvary

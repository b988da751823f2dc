#pragma once

// One terminal pane: a rounded card of a header band and a terminal area. The header names the session and
// shows its status chip and, as fits the session, the protection badge, the split-axis toggle, the button
// that brings the ssh connection panel back, the saved-password fill button, the snippet button and a menu
// with "中斷並關閉". The terminal area holds the pane host and, while an ssh connection is being made or has
// failed, the connection panel over it. The pane also asks whether to save a password the session verified,
// and records a detected remote platform on the saved host and in the audit log. It redraws on every change
// the session publishes; what depends on the tab (name, visibility, focus, split) comes from the canvas.

#include "Kelvary/Models/Hosts/HostPlatform.h"
#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Models/Workspace/TerminalSessionState.h"
#include "Kelvary/Services/SSH/SSHUserQuestion.h"
#include "Kelvary/Views/Workspace/TerminalContainerView.h"

#include <QMargins>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;


namespace Kelvary {

class ConnectionAuditPlatformRecording;
class HostStore;
class MiddleElidedLabel;
class SSHConnectionExperienceView;
class SSHProtectionBadge;
class TerminalSession;
class TerminalSessionIcon;

class TerminalWorkspaceView : public QWidget {
    Q_OBJECT

public:
    static constexpr int cornerRadius = 13;

    // What the pane shows of its tab.
    struct Configuration {
        std::string presentationName;
        bool isVisible = false;
        bool isActive = false;
        bool workspaceIsSplit = false;
        std::optional<TerminalWorkspaceSplitAxis> splitAxis;
        std::optional<int> paneIndex;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    struct Actions {
        std::function<void()> onActivate;
        std::function<void()> onOpenSnippets;
        std::function<void()> onOutputActivity;
        std::function<void()> onToggleSplit;
        std::function<void()> onClose;
        std::function<void()> onRetry;
        std::function<void()> onEditHost;
    };

    struct Stores {
        HostStore* hostStore = nullptr;
        ConnectionAuditPlatformRecording* connectionAudit = nullptr;
    };

    // The card's outer insets for a pane of the layout: 4 on top and 12 elsewhere, 2 towards the other pane.
    static QMargins outerInsets(bool workspaceIsSplit, std::optional<TerminalWorkspaceSplitAxis> axis,
                                std::optional<int> paneIndex);

    TerminalWorkspaceView(TerminalSession& session, Configuration configuration, Actions actions, Stores stores,
                          QWidget* parent = nullptr, TerminalContainerView::Dependencies dependencies = {});
    ~TerminalWorkspaceView() override;

    // A new render from the canvas.
    void apply(Configuration configuration, Actions actions);

    TerminalSession* session() const;
    const Configuration& configuration() const { return configuration_; }
    TerminalContainerView& container() const { return *container_; }
    bool showsConnectionPanel() const { return showsConnectionPanel_; }
    bool showsConnectionLogs() const { return showsConnectionLogs_; }
    // The panel while it is over the terminal, else none.
    SSHConnectionExperienceView* connectionPanel() const;

    // The header as it stands.
    QString titleText() const;
    QString detailText() const; // empty when not shown
    // The two labels of the title group, for what they draw.
    MiddleElidedLabel* titleLabel() const { return title_; }
    MiddleElidedLabel* detailLabel() const { return detail_; }
    QString statusText() const;
    // The status text as the chip draws it, and the width the chip has for it.
    QString shownStatusText() const;
    int statusTextRoom() const;
    QFont statusFont() const;
    QColor statusDotColour() const;
    // The status dot, in the pane's coordinates.
    QRect statusDotRect() const;
    SSHProtectionBadge* protectionBadge() const;     // none unless shown
    QToolButton* splitToggle() const;                // none unless shown
    QPushButton* connectionStatusButton() const;     // none unless shown
    QPushButton* passwordFillButton() const;         // none unless shown
    QToolButton* snippetButton() const;              // none unless shown
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    TerminalSessionIcon* sessionIcon() const { return icon_; }
    // The save offer's alert while it is up.
    QMessageBox* passwordSaveAlert() const { return saveAlert_; }
    QRect cardRect() const;
    QRect terminalAreaRect() const;

    // What the pane does with a platform the terminal detected.
    void recordDetectedPlatform(HostPlatform platform);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class CardOverlay;
    class StatusChip;
    class TitleGroup;

    void refresh();
    // Whether ssh has just asked a question of its own.
    bool followSessionTransitions();
    void layoutCard();
    void updatePasswordSaveOffer();
    bool messageHighlightEnabled() const;

    QPointer<TerminalSession> session_;
    Configuration configuration_;
    Actions actions_;
    Stores stores_;
    bool showsConnectionPanel_ = true;
    bool showsConnectionLogs_ = false;
    bool lastPasswordPromptActive_ = false;
    std::optional<SSHUserQuestion> lastSSHQuestion_;
    SessionState::Case lastStateCase_;

    QWidget* header_ = nullptr;
    TerminalSessionIcon* icon_ = nullptr;
    TitleGroup* titleGroup_ = nullptr;
    MiddleElidedLabel* title_ = nullptr;
    MiddleElidedLabel* detail_ = nullptr;
    StatusChip* status_ = nullptr;
    SSHProtectionBadge* badge_ = nullptr;
    QToolButton* splitToggle_ = nullptr;
    QPushButton* connectionStatus_ = nullptr;
    QPushButton* passwordFill_ = nullptr;
    QToolButton* snippets_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QWidget* terminalArea_ = nullptr;
    TerminalContainerView* container_ = nullptr;
    SSHConnectionExperienceView* panel_ = nullptr;
    CardOverlay* overlay_ = nullptr;
    QPointer<QMessageBox> saveAlert_;
    // Keeps this view's filter on the window's QWindow, also when Qt replaces that window.
    WindowHandleFilter windowFilter_{*this, *this};
};

} // namespace Kelvary

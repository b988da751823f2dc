#pragma once

// The panel over an ssh pane's terminal while the connection is being made or after it failed: the host,
// the phase in words with a busy indicator or a failure mark, the failure's title and what to check, a log
// section with the phases passed and OpenSSH's own lines (privacy-filtered by the session), and the actions
// that fit: close, show the terminal, and after a failure copy the log, edit the saved host or reconnect.
// It only reads the session, apart from copying the log, and redraws on every change the session publishes.
// Session texts are shown as plain text.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace Kelvary {

class HostStore;
class TerminalSession;
class ThemeSurface;
enum class SSHConnectionPhase;

class SSHConnectionExperienceView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumContentWidth = 660;

    struct Actions {
        std::function<void()> onShowTerminal;
        std::function<void()> onRetry;
        std::function<void()> onEditHost;
        std::function<void()> onClose;
    };

    static std::string phaseTitle(SSHConnectionPhase phase);

    // `showsLogs` belongs to the pane view, which outlives the panel.
    SSHConnectionExperienceView(TerminalSession& session, bool& showsLogs, Actions actions, HostStore* hostStore,
                                QWidget* parent = nullptr);

    // What the panel shows now.
    struct EventRow {
        bool failed = false; // a red cross, else a check mark
        QString title;
        QString message;
    };
    QString phaseTitleText() const;
    QString failureTitleText() const;   // empty without a failure
    QString recoveryText() const;       // empty without a failure
    QString technicalText() const;      // the joined lines, or the waiting text
    std::vector<EventRow> eventRows() const;
    bool showsFailureMark() const;
    bool showsProgress() const;
    bool showsLogSection() const;
    bool showsRecoveryCard() const;
    QPushButton* logToggleButton() const { return logToggle_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* showTerminalButton() const { return showTerminal_; }
    QPushButton* copyLogButton() const { return copyLog_; }
    QPushButton* editHostButton() const { return editHost_; }
    QPushButton* reconnectButton() const { return reconnect_; }

public slots:
    void refresh();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildEventRows();

    QPointer<TerminalSession> session_;
    bool& showsLogs_;
    Actions actions_;

    QLabel* name_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* logToggle_ = nullptr;
    QLabel* failureMark_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* phaseTitle_ = nullptr;
    QLabel* failureTitle_ = nullptr;
    ThemeSurface* logSection_ = nullptr;
    QVBoxLayout* eventRowsLayout_ = nullptr;
    std::vector<EventRow> shownRows_;
    QLabel* technical_ = nullptr;
    ThemeSurface* recoveryCard_ = nullptr;
    QLabel* recoveryIcon_ = nullptr;
    QLabel* recovery_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* showTerminal_ = nullptr;
    QPushButton* copyLog_ = nullptr;
    QPushButton* editHost_ = nullptr;
    QPushButton* reconnect_ = nullptr;
    std::vector<QLabel*> secondaryLabels_;
};

} // namespace Kelvary

#pragma once

// What the main window shows while a saved host is being opened in SFTP: the login-name prompt, the question
// before another host's connection is replaced, the notice that says why opening was refused, and the panel
// shown while the browser ends a connection that still has unfinished external edits. It keeps no state of
// its own: each presentation follows a published value of the host opening controller or of the browser,
// and every button and every dismissal acts on one of them. All are window-modal on the main window.

#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "Kelvary/Services/SFTP/Connection/SFTPHostOpeningConnection.h"
#include "Kelvary/Services/SFTP/Connection/SFTPHostOpeningController.h"

class QLabel;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace Kelvary {

class ConnectionUsernameView;
class HostStore;

// The panel of a connection being ended: the explanation and the works that keep their copies, or the
// check in progress, with the way back and, once the check is done, the way to end anyway. Neither Escape
// nor a gesture closes it; a close by the window manager abandons the ending.
class SFTPEndingPanel : public QDialog {
    Q_OBJECT

public:
    static constexpr int panelWidth = 470;

    SFTPEndingPanel(SFTPConnectionEnding& ending, QWidget* parent);

    // Redraws for the current status; the title alone when there is none.
    void update(const std::optional<SFTPConnectionEndingStatus>& status);

    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* preserveButton() const { return preserveButton_; }
    QString explanationText() const;
    QStringList issueTexts() const;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateColours();

    SFTPConnectionEnding& ending_;
    QWidget* checkingRow_ = nullptr;
    QLabel* checkingLabel_ = nullptr;
    QLabel* fileNameLabel_ = nullptr;
    QLabel* explanationLabel_ = nullptr;
    QScrollArea* issuesArea_ = nullptr;
    QWidget* issuesList_ = nullptr;
    QVBoxLayout* issuesLayout_ = nullptr;
    QWidget* buttonRow_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* preserveButton_ = nullptr;
    // Set while the panel is taken down because the status went away, so that closing it ends nothing.
    bool closingForStatus_ = false;
    friend class SFTPHostOpeningPresentation;
};

class SFTPHostOpeningPresentation : public QObject {
    Q_OBJECT

public:
    // `window` is the main window; `onOpen` brings its SFTP workspace to the front. The browser store is
    // both `connection` and `ending`. Every reference must outlive the presentation.
    SFTPHostOpeningPresentation(QWidget& window, HostStore& hostStore, SFTPHostOpeningController& controller,
                                SFTPHostOpeningConnection& connection, SFTPConnectionEnding& ending,
                                std::function<void()> onOpen, QObject* parent = nullptr);
    ~SFTPHostOpeningPresentation() override;

    // "將關閉 <previous>，並開啟 <name>（<login>@<host>:<port>）。"
    static QString switchMessage(const SFTPHostOpeningController::SwitchConfirmation& confirmation);

    SFTPEndingPanel* endingPanel() const { return endingPanel_; }
    ConnectionUsernameView* usernamePrompt() const { return usernamePrompt_; }
    QMessageBox* switchAlert() const { return switchAlert_; }
    QMessageBox* noticeAlert() const { return noticeAlert_; }

private:
    void updateEnding();
    void updateUsernamePrompt();
    void updateSwitchAlert();
    void updateNotice();
    void usernamePromptClosed(ConnectionUsernameView* prompt);

    QWidget& window_;
    HostStore& hostStore_;
    SFTPHostOpeningController& controller_;
    SFTPHostOpeningConnection& connection_;
    SFTPConnectionEnding& ending_;
    std::function<void()> onOpen_;

    QPointer<SFTPEndingPanel> endingPanel_;
    QPointer<ConnectionUsernameView> usernamePrompt_;
    QPointer<QMessageBox> switchAlert_;
    QPointer<QMessageBox> noticeAlert_;
    QMetaObject::Connection endingObservation_;
};

} // namespace Kelvary

#pragma once

// The sheet that asks which login name to use for one connection to a saved host that has none, or whose
// name the user wants to override once. It checks the name, hands it to the presenter's connect operation,
// shows that operation's failure in place and closes itself when the connection opened. The saved host is
// never changed. A window-modal dialog of the presenting window.

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

#include <QCoroTask>

#include "Kelvary/Models/Hosts/HostProfile.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace Kelvary {

// What the presenter's connect operation reports: the connection opened, it failed with a text to show,
// or it was abandoned (nothing is shown).
class ConnectAttemptResult {
public:
    enum class Kind {
        connected,
        failed,
        cancelled,
    };

    static ConnectAttemptResult connected() { return {Kind::connected, {}}; }
    static ConnectAttemptResult failed(QString localizedDescription) { return {Kind::failed, std::move(localizedDescription)}; }
    static ConnectAttemptResult cancelled() { return {Kind::cancelled, {}}; }

    Kind kind() const { return kind_; }
    const QString& localizedDescription() const { return description_; }

private:
    ConnectAttemptResult(Kind kind, QString description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    QString description_;
};

class ConnectionUsernameView : public QDialog {
    Q_OBJECT

public:
    // Runs on the GUI thread with the checked, trimmed name. The token is cancelled when the user cancels or
    // the sheet goes away; whether the operation stops early is up to it, and its result is then ignored.
    using ConnectOperation = std::function<QCoro::Task<ConnectAttemptResult>(QString username, CancellationToken)>;

    ConnectionUsernameView(const HostProfile& host, bool isSFTP, ConnectOperation onConnect,
                           const QString& initialUsername, QWidget* parent = nullptr);
    ~ConnectionUsernameView() override;

    // The connect button and Return: starts one attempt unless one is running.
    void connectToHost();

    bool isConnecting() const { return isConnecting_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // The field's text, trimmed, is the host's saved login name.
    bool isDefaultAccount() const;
    // The note shown about saved passwords, or nothing for hosts that do not use one.
    std::optional<QString> passwordNote() const;

    // Cancel, Escape and every other way of closing also cancel a running attempt.
    void done(int result) override;

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<> runAttempt(CancellationToken cancellation);
    void setConnecting(bool connecting);
    void cancelAttempt();
    void updatePasswordNote();
    void updateColours();
    void fitHeight();

    HostProfile host_;
    bool isSFTP_;
    ConnectOperation onConnect_;
    std::optional<QString> errorMessage_;
    // The running attempt's token; the only link between the sheet and it.
    std::optional<CancellationToken> connectionTask_;
    bool isConnecting_ = false;

    QLineEdit* usernameField_ = nullptr;
    QLabel* passwordNoteLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* connectButton_ = nullptr;
};

} // namespace Kelvary

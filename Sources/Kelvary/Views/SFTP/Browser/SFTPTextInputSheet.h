#pragma once

// The small sheet that asks for one line of text in the SFTP window: a new folder's name or an entry's new
// name. It validates nothing: "儲存" (and Return) hand the text exactly as typed to the caller's operation;
// the sheet closes when that succeeds and otherwise shows the operation's own description in a red line,
// keeping the text, until the next attempt. A window-modal dialog of the pane that opens it.

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "Kelvary/Platform/Result.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace Kelvary {

class SFTPTextInputSheet : public QDialog {
    Q_OBJECT
public:
    // Fails with the text the sheet shows.
    using Submit = std::function<Result<void, std::string>(const QString& text)>;

    SFTPTextInputSheet(QString title, QString label, QString initialValue, Submit onSubmit, QWidget* parent = nullptr);

    // "儲存" and Return: calls the operation once with the text as typed.
    void submit();

    QString value() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QLineEdit* field() const { return field_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateColours();

    Submit onSubmit_;
    std::optional<QString> errorMessage_;
    QLineEdit* field_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace Kelvary

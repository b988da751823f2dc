/*
 * Asks for a password in a dialog built anew for each request and answers through the callback
 * given with it. Control runs from requestPassword through the dialog's finished signal to finish,
 * which turns the typed text into secret bytes, empties the field and calls the callback. dismiss
 * ends a request without an answer; it runs before each new request and on destruction, so at most
 * one dialog is current.
 */
#include "Kelvary/Views/Credentials/LocalPasswordPromptDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Kelvary/Views/Common/ElidedText.h"
#include "Kelvary/Views/Common/SecretText.h"
#include "Kelvary/Views/Credentials/ProtectedCredentialsWindowObserver.h"

namespace Kelvary {

LocalPasswordPromptDialog::LocalPasswordPromptDialog(QWidget* anchor) : anchor_(anchor) {}

LocalPasswordPromptDialog::~LocalPasswordPromptDialog()
{
    dismiss();
}

void LocalPasswordPromptDialog::requestPassword(std::function<void(std::optional<SecretBytes>)> reply)
{
    dismiss();
    reply_ = std::move(reply);
    QWidget* parent = anchor_ ? anchor_->window() : nullptr;
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(QString::fromUtf8(reason));
    auto* layout = new QVBoxLayout(dialog);
    auto* explanation = new QLabel(QString::fromUtf8(reason), dialog);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    // The reason on one line, never its last character alone on a second; and as wide again beside it for
    // the title bar, whose buttons would otherwise leave the same words no room.
    const int reasonWidth = ElidedText::width(explanation->font(), explanation->text());
    explanation->setMinimumWidth(reasonWidth);
    dialog->setMinimumWidth(2 * reasonWidth);
    layout->addWidget(explanation);
    auto* field = new QLineEdit(dialog);
    field->setEchoMode(QLineEdit::Password);
    field->setAccessibleName(QStringLiteral("登入密碼"));
    field->setPlaceholderText(QStringLiteral("登入密碼"));
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QString::fromUtf8(cancelTitle), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("確定"), QDialogButtonBox::AcceptRole)->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // A dialog that dismiss has let go of no longer equals dialog_, so its late finished signal
    // cannot answer a newer request.
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog](int result) {
        if (dialog_ == dialog) finish(result == QDialog::Accepted);
    });
    dialog_ = dialog;
    field_ = field;
    // Asking for the id forces the native window into being, so windowHandle has something to
    // return and the property is set before the dialog shows.
    dialog->winId();
    if (QWindow* handle = dialog->windowHandle())
        handle->setProperty(ProtectedCredentialsWindowObserver::authenticationPromptProperty, true);
    dialog->open();
    field->setFocus();
}

void LocalPasswordPromptDialog::finish(bool accepted)
{
    // Stays empty on cancel, which tells the caller apart from an accepted but blank field.
    std::optional<SecretBytes> password;
    if (accepted && field_) {
        QByteArray typed = field_->text().toUtf8();
        password = SecretBytes::fromString(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())));
        typed.fill('\0');
    }
    if (field_) SecretText::clear(*field_);
    dialog_ = nullptr;
    field_ = nullptr;
    // The callback is moved out and the members are reset before the call, so it runs once at most
    // and may itself start a new request.
    auto reply = std::exchange(reply_, nullptr);
    if (reply) reply(std::move(password));
}

void LocalPasswordPromptDialog::dismiss()
{
    reply_ = nullptr;
    if (field_) SecretText::clear(*field_);
    // dialog_ is reset before close, because closing can emit finished at once and the handler
    // must then find no match.
    if (QDialog* dialog = dialog_) {
        dialog_ = nullptr;
        field_ = nullptr;
        dialog->close();
    }
}

} // namespace Kelvary

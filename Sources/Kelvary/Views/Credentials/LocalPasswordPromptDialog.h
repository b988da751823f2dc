#pragma once

// The application's own owner-authentication dialog, used only where polkit has no agent to ask: a
// window-modal dialog over the credentials page's window that asks for the login password, masked, and hands
// it back as secret bytes; the typed text is wiped from the field as soon as the dialog closes.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "Kelvary/Services/Credentials/LocalUserAuthentication.h"

#include <QDialog>
#include <QLineEdit>

namespace Kelvary {

class LocalPasswordPromptDialog final : public LocalPasswordPrompt {
public:
    // The dialog opens over `anchor`'s window, whichever that is when it is asked for.
    explicit LocalPasswordPromptDialog(QWidget* anchor);
    ~LocalPasswordPromptDialog() override;

    void requestPassword(std::function<void(std::optional<SecretBytes>)> reply) override;
    void dismiss() override;

    // The open dialog, for tests.
    QDialog* dialog() const { return dialog_; }
    QLineEdit* field() const { return field_; }

private:
    void finish(bool accepted);

    QPointer<QWidget> anchor_;
    QPointer<QDialog> dialog_;
    QPointer<QLineEdit> field_;
    std::function<void(std::optional<SecretBytes>)> reply_;
};

} // namespace Kelvary

#pragma once

// A window-modal sheet of the settings window whose interactive dismissal (Escape, the window manager's
// close button) is refused while its content says so: a recovery key not yet confirmed, work that must not
// be left. The sheet's own buttons still close it, through `dismiss()`.

#include <QDialog>

namespace Kelvary {

class SettingsSheet : public QDialog {
    Q_OBJECT

public:
    explicit SettingsSheet(QWidget* parent = nullptr);

    // Closes the sheet whatever its content says.
    void dismiss();
    // Escape and the close button land here: ignored while dismissal is blocked.
    void reject() override;

    virtual bool preventsInteractiveDismiss() const = 0;
};

} // namespace Kelvary

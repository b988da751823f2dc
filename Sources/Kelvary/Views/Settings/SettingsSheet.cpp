#include "Kelvary/Views/Settings/SettingsSheet.h"

namespace Kelvary {

SettingsSheet::SettingsSheet(QWidget* parent) : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
}

void SettingsSheet::dismiss()
{
    QDialog::reject();
}

// A close request the sheet ignores leaves it visible, and QDialog then ignores the close event as well.
void SettingsSheet::reject()
{
    if (preventsInteractiveDismiss()) return;
    QDialog::reject();
}

} // namespace Kelvary

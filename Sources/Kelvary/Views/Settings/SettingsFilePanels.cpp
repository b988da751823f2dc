/*
 * Builds the pair of file pickers on QFileDialog, one to open and one to save. Each call creates
 * its own dialog, blocks in exec until the user decides, and returns paths as UTF-8 strings
 * without touching the files.
 */
#include "Kelvary/Views/Settings/SettingsFilePanels.h"

#include <QFileDialog>

namespace Kelvary {

namespace {

const QString jsonFilter = QStringLiteral("JSON (*.json)");

} // namespace

SettingsFilePanels SettingsFilePanels::standard()
{
    SettingsFilePanels panels;
    panels.chooseImportFile = [](QWidget* parent) -> Result<std::vector<std::string>, std::string> {
        QFileDialog dialog(parent, QString::fromUtf8("選擇匯入檔"), QString(), jsonFilter);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        std::vector<std::string> chosen;
        // Cancelling is a success with an empty list, not an error, so callers have to check for
        // emptiness.
        if (dialog.exec() != QDialog::Accepted) return chosen;
        for (const QString& file : dialog.selectedFiles()) chosen.push_back(file.toStdString());
        return chosen;
    };
    panels.chooseExportLocation = [](QWidget* parent, const QString& suggestedName) -> std::optional<std::string> {
        QFileDialog dialog(parent, QString::fromUtf8("匯出 Corvane JSON"), QString(), jsonFilter);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("json"));
        // A suggested "hosts" is offered as "hosts.json"; the default suffix above covers a name
        // the user types without an extension.
        dialog.selectFile(suggestedName + QStringLiteral(".json"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    };
    return panels;
}

} // namespace Kelvary

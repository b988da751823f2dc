/*
 * Lets the user pick a desktop entry in a modal file dialog and starts that entry's application on
 * a file. The picked path goes through a small line parser before it is returned, so a cancelled
 * dialog and an unsuitable file both give the caller an empty result. Starting the application is
 * left to a launcher.
 */
#include "Kelvary/Views/SFTP/Browser/SFTPApplicationPicker.h"

#include <QFile>
#include <QFileDialog>
#include <QTextStream>

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"

namespace Kelvary::SFTPApplicationPicker {

std::optional<std::string> chooseApplication(QWidget* parent)
{
    QFileDialog panel(parent, QString::fromUtf8("選擇用來開啟檔案的 App"), QString::fromUtf8(applicationsFolder));
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setNameFilter(QStringLiteral("*.desktop"));
    panel.setLabelText(QFileDialog::Accept, QString::fromUtf8("選擇"));
    panel.setOption(QFileDialog::DontUseNativeDialog);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    const std::string chosen = panel.selectedFiles().front().toStdString();
    // The name filter limits what the dialog lists, not what the file contains, so the picked path
    // is checked here.
    if (!isApplicationEntry(chosen)) return std::nullopt;
    return chosen;
}

bool isApplicationEntry(const std::string& path)
{
    // The length test comes first because size() - 8 would wrap around for a shorter path.
    if (path.size() < 8 || path.compare(path.size() - 8, 8, ".desktop") != 0) return false;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream lines(&file);
    bool inEntry = false;
    // Desktop entries are small; a huge file is no entry.
    for (int count = 0; !lines.atEnd() && count < 10000; ++count) {
        const QString line = lines.readLine().trimmed();
        if (line.startsWith(u'[')) {
            // A second group header ends the search, since a Type key in a later group says
            // nothing about the entry itself. Groups before [Desktop Entry] are skipped.
            if (inEntry) return false;
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const auto equals = line.indexOf(u'=');
        if (equals < 0) continue;
        // The first Type key decides. "Type = Application" passes because both sides are trimmed.
        if (line.left(equals).trimmed() == QStringLiteral("Type")) return line.mid(equals + 1).trimmed() == QStringLiteral("Application");
    }
    return false;
}

void open(const std::string& file, const std::string& entry, const DesktopLauncher& launcher)
{
    launcher.launch(entry, file);
}

void open(const std::string& file, const std::string& entry)
{
    open(file, entry, DesktopLauncher());
}

} // namespace Kelvary::SFTPApplicationPicker

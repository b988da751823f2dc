/*
 * Asks the desktop's file manager to select an item, and falls back to opening its folder through
 * the launcher when there is no bus, no application object or an error reply.
 */
#include "Kelvary/Platform/DesktopFileViewer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Kelvary::DesktopFileViewer {

namespace {

// /home/a/b.txt gives /home/a; /etc, or a path without a slash, gives /.
std::string parentFolder(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

void showItem(const std::string& path, const DesktopLauncher& launcher)
{
    // Holds copies of the folder and the launcher, because it may run after showItem has returned.
    const auto openFolder = [folder = parentFolder(path), launcher] { launcher.open(folder); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !QCoreApplication::instance()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded)} << QString();
    // After 5000 ms without an answer the call counts as failed, and the folder is opened.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder] {
        if (watcher->isError()) openFolder();
        watcher->deleteLater();
    });
}

} // namespace Kelvary::DesktopFileViewer

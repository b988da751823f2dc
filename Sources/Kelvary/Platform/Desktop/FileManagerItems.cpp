/*
 * Sends one ShowItems call to the desktop's file manager over D-Bus and passes the answer to the
 * caller's callback. Without a bus, on an error reply and on success alike, the callback is
 * reached through the event loop, not from inside the call to show. The watcher of the pending
 * call belongs to the context object, so destroying that object drops the answer.
 */
#include "Kelvary/Platform/Desktop/FileManagerItems.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>
#include <QUrl>

namespace Kelvary::FileManagerItems {

void show(const std::filesystem::path& item, QObject* context, std::function<void(std::optional<Failure>)> done,
          const std::string& busAddress)
{
    QDBusConnection bus = busAddress.empty()
                            ? QDBusConnection::sessionBus()
                            : QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                                            QStringLiteral("corvane-file-manager-") + QString::fromStdString(busAddress));
    if (!bus.isConnected()) {
        const QString message = bus.lastError().message();
        // Queued even though the failure is already known, so that done runs after show has
        // returned, as it does with a real answer.
        QMetaObject::invokeMethod(
            context, [done = std::move(done), message] { done(Failure{std::string(), message.toStdString()}); },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(item.string())).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done)] {
                         // Deleted later because this runs inside the watcher's own signal and the
                         // reply is still read from it below.
                         watcher->deleteLater();
                         const QDBusPendingReply<> reply = *watcher;
                         if (!reply.isError()) {
                             done(std::nullopt);
                             return;
                         }
                         done(Failure{reply.error().name().toStdString(), reply.error().message().toStdString()});
                     });
}

} // namespace Kelvary::FileManagerItems

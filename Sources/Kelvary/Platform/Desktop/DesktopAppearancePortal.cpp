#include "Kelvary/Platform/Desktop/DesktopAppearancePortal.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

#include <functional>

namespace Kelvary {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
// A portal that is being started may take its backends' time to answer; later reads wait this long.
constexpr int laterReadTimeoutMs = 25000;

QDBusMessage readCall()
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << appearanceNamespace << colorSchemeKey;
    return call;
}

// Read answers a variant holding the value's variant; SettingChanged carries one level less.
QVariant unwrapped(QVariant value)
{
    for (int depth = 0; depth < 8 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

ColorScheme schemeOfPalette()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return ColorScheme::light;
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF()
               ? ColorScheme::dark
               : ColorScheme::light;
}

// QtDBus delivers a signal to a slot; this one hands it to the portal reader.
class SettingChangedReceiver : public QObject {
    Q_OBJECT

public:
    explicit SettingChangedReceiver(std::function<void(const QString&, const QString&, const QVariant&)> handler)
        : handler_(std::move(handler))
    {
    }

public Q_SLOTS:
    void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
    {
        handler_(nameSpace, key, value.variant());
    }

private:
    std::function<void(const QString&, const QString&, const QVariant&)> handler_;
};

} // namespace

struct DesktopAppearancePortal::Connection {
    QDBusConnection bus;
    std::unique_ptr<SettingChangedReceiver> receiver;
    std::unique_ptr<QDBusServiceWatcher> watcher;
};

DesktopAppearancePortal::DesktopAppearancePortal(const QDBusConnection& bus, int firstReadTimeoutMs,
                                                 QObject* parent)
    : SystemAppearance(parent), paletteScheme_(schemeOfPalette()),
      connection_(std::make_unique<Connection>(Connection{bus, nullptr, nullptr}))
{
    QDBusConnection& link = connection_->bus;
    if (!link.isConnected()) return;
    // The first scheme decides how the first window is drawn, so it is worth a short wait.
    bool timedOut = false;
    const QDBusMessage reply = link.call(readCall(), QDBus::Block, firstReadTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        portalScheme_ = schemeOfPortalValue(reply.arguments().constFirst());
    else if (reply.errorName() == QDBusError::errorString(QDBusError::NoReply)
             || reply.errorName() == QDBusError::errorString(QDBusError::Timeout))
        timedOut = true;
    // Any other error (no portal, no Settings interface, no such key): the palette stands.
    // Hooked after the blocking read: a hook filtered by the portal's name that is added before a blocking
    // call on a fresh connection was seen never to learn the name's owner, and so to drop every signal.
    connection_->receiver = std::make_unique<SettingChangedReceiver>(
        [this](const QString& nameSpace, const QString& key, const QVariant& value) {
            if (nameSpace == appearanceNamespace && key == colorSchemeKey) portalValue(value);
        });
    link.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                 connection_->receiver.get(), SLOT(settingChanged(QString, QString, QDBusVariant)));
    // A portal started after us (or again) is asked at once rather than at its first change.
    connection_->watcher = std::make_unique<QDBusServiceWatcher>(portalService, link,
                                                                 QDBusServiceWatcher::WatchForRegistration);
    connect(connection_->watcher.get(), &QDBusServiceWatcher::serviceRegistered, this,
            &DesktopAppearancePortal::readAsynchronously);

    if (timedOut) readAsynchronously();
}

DesktopAppearancePortal::~DesktopAppearancePortal()
{
    if (connection_ && connection_->receiver)
        connection_->bus.disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                                    connection_->receiver.get(), SLOT(settingChanged(QString, QString, QDBusVariant)));
}

std::unique_ptr<DesktopAppearancePortal> DesktopAppearancePortal::onSessionBus()
{
    return std::make_unique<DesktopAppearancePortal>(QDBusConnection::sessionBus());
}

ColorScheme DesktopAppearancePortal::colorScheme() const
{
    return portalScheme_.value_or(paletteScheme_);
}

ColorScheme DesktopAppearancePortal::schemeOfPortalValue(const QVariant& value)
{
    const QVariant plain = unwrapped(value);
    switch (plain.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        return plain.toLongLong() == 1 ? ColorScheme::dark : ColorScheme::light;
    default:
        return ColorScheme::light;
    }
}

void DesktopAppearancePortal::readAsynchronously()
{
    auto* watcher = new QDBusPendingCallWatcher(connection_->bus.asyncCall(readCall(), laterReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            portalValue(reply.arguments().constFirst());
    });
}

void DesktopAppearancePortal::portalValue(const QVariant& value)
{
    portalScheme_ = schemeOfPortalValue(value);
    emit colorSchemeReported();
}

} // namespace Kelvary

#include "DesktopAppearancePortal.moc"

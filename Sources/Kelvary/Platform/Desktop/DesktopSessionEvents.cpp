/*
 * Turns logind's D-Bus signals and the application's own state changes into two plain signals,
 * leaving and returning, plus woke for the end of sleep. The constructor hooks up the application
 * first, then the sleep signal, and asks logind for the session of this process; the session's own
 * signals are subscribed to once that answer arrives. Property changes end in sessionPropertyIs,
 * whether the value came with the signal or had to be fetched. One event can arrive by more than
 * one route, such as Lock and LockedHint, so receivers must accept leaving or returning twice in a
 * row.
 */
#include "Kelvary/Platform/Desktop/DesktopSessionEvents.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>

#include <unistd.h>

namespace Kelvary {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

DesktopSessionEvents::DesktopSessionEvents(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(std::make_unique<QDBusConnection>(bus))
{
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &DesktopSessionEvents::leaving);
    // A plain QCoreApplication has no active state to follow, so this part needs the GUI class.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) emit returning();
        });
    }
    // The application's connections are made above this return, so they work without a bus.
    if (!bus_->isConnected()) return;
    bus_->connect(logindService, logindPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                  SLOT(prepareForSleep(bool)));
    findSession();
}

DesktopSessionEvents::~DesktopSessionEvents() = default;

std::unique_ptr<DesktopSessionEvents> DesktopSessionEvents::onSystemBus()
{
    return std::make_unique<DesktopSessionEvents>(QDBusConnection::systemBus());
}

void DesktopSessionEvents::findSession()
{
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, managerInterface,
                                                       QStringLiteral("GetSessionByPID"));
    call << static_cast<uint>(::getpid());
    // Asynchronous, so the constructor doesn't wait for logind. As a child of this object the
    // watcher goes with it, and a late answer can't reach a destroyed receiver.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // A process outside any login session (a service, a test under a bare bus) has only the sleep signal.
        if (reply.isError()) return;
        sessionPath_ = reply.value().path();
        // The path is stored first because sessionPropertiesChanged uses it for its Get calls. The
        // slot's argument list must match the signal's types, since this form of connect is
        // resolved at run time.
        bus_->connect(logindService, sessionPath_, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        bus_->connect(logindService, sessionPath_, sessionInterface, QStringLiteral("Lock"), this,
                      SLOT(sessionLocked()));
        bus_->connect(logindService, sessionPath_, sessionInterface, QStringLiteral("Unlock"), this,
                      SLOT(sessionUnlocked()));
        emit sessionFound();
    });
}

void DesktopSessionEvents::prepareForSleep(bool sleeping)
{
    if (sleeping) {
        emit leaving();
        return;
    }
    // Waking counts as a return too, so both signals go out, returning first.
    emit returning();
    emit woke();
}

void DesktopSessionEvents::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                    const QStringList& invalidated)
{
    // PropertiesChanged can report any interface of the session object; the names below have their
    // meaning in this one.
    if (interface != sessionInterface) return;
    for (const QString& name : {QStringLiteral("Active"), QStringLiteral("LockedHint")}) {
        if (auto found = changed.find(name); found != changed.end()) {
            sessionPropertyIs(name, found->toBool());
            continue;
        }
        if (!invalidated.contains(name)) continue;
        // Only the name arrived: ask for the value.
        QDBusMessage get = QDBusMessage::createMethodCall(logindService, sessionPath_, propertiesInterface,
                                                          QStringLiteral("Get"));
        get << sessionInterface << name;
        auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(get), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *finished;
            if (!reply.isError()) sessionPropertyIs(name, reply.value().variant().toBool());
        });
    }
}

void DesktopSessionEvents::sessionPropertyIs(const QString& name, bool value)
{
    // The two properties point opposite ways: Active=false and LockedHint=true both mean away.
    // Active=true emits nothing, as a session switched back to can still be locked;
    // LockedHint=false emits returning.
    const bool away = name == QStringLiteral("Active") ? !value : value;
    if (away)
        emit leaving();
    else if (name == QStringLiteral("LockedHint"))
        emit returning();
}

void DesktopSessionEvents::sessionLocked()
{
    emit leaving();
}

void DesktopSessionEvents::sessionUnlocked()
{
    emit returning();
}

} // namespace Kelvary

#pragma once

// The moments at which a secret that the application put on the clipboard must leave it at once, and those
// at which its deadline should be looked at again. From logind (on the bus it is given): the computer
// preparing to sleep or waking, our session becoming inactive (another user's session switched to) or locked
// (lock screen, screens asleep), and unlocked again. From the application: quitting, and becoming active.
// Without logind the application's own moments still arrive. The computer's waking from sleep also comes by
// itself, for the work that should run again once the network may be back.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QDBusConnection;

namespace Kelvary {

class DesktopSessionEvents : public QObject {
    Q_OBJECT
public:
    // `bus` is the system bus in the application and a private bus in tests.
    explicit DesktopSessionEvents(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopSessionEvents() override;
    static std::unique_ptr<DesktopSessionEvents> onSystemBus();

    // The logind session object of this process, once found.
    const QString& sessionPath() const { return sessionPath_; }

signals:
    // Sleep, session switched away or locked, application quitting.
    void leaving();
    // Wake, session unlocked, application active again.
    void returning();
    // Only the computer waking from sleep (logind's PrepareForSleep(false)); never without logind.
    void woke();
    // The session object was found (for tests waiting on it).
    void sessionFound();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void sessionLocked();
    void sessionUnlocked();

private:
    void findSession();
    void sessionPropertyIs(const QString& name, bool value);

    std::unique_ptr<QDBusConnection> bus_;
    QString sessionPath_;
};

} // namespace Kelvary

#pragma once

// The two ways this desktop proves that its owner is present: polkit's CheckAuthorization for the
// application's own action (installed with allow_active=auth_self, so the desktop's agent asks for the
// user's own password every time and nothing is cached), and, where no polkit agent runs, the login password
// re-entered in the application's dialog and checked by PAM on a worker thread.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "Kelvary/Platform/Crypto/SecretBytes.h"

// Only the platform layer speaks D-Bus; the bus is named here without its header.
class QDBusConnection;

namespace Kelvary {

enum class DeviceOwnerCheckOutcome {
    authorized,
    cancelled,   // the user dismissed the prompt, or the request was cancelled
    denied,      // the owner was not authenticated
    noAgent,     // polkit needs an authentication agent and none is registered for this session
    unavailable, // polkit (or PAM) cannot be asked at all
};

class PolkitAuthority : public QObject {
    Q_OBJECT
public:
    static constexpr const char* defaultActionID = "tw.local.Kelvary.reveal-host-password";

    // `bus` is the system bus in the application and a private bus in tests.
    explicit PolkitAuthority(const QDBusConnection& bus, QString actionID = QString::fromLatin1(defaultActionID),
                             QObject* parent = nullptr);
    ~PolkitAuthority() override;
    // The authority on the system bus, for the application's own action.
    static std::shared_ptr<PolkitAuthority> onSystemBus();

    bool isReachable() const;

    // Starts an interactive check for this process's bus name; `reply` runs on this object's thread unless
    // the object went away first.
    void check(const QString& cancellationID, std::function<void(DeviceOwnerCheckOutcome)> reply);
    // Ends the prompt of an open check; its reply then reports `cancelled`.
    void cancel(const QString& cancellationID);

private:
    std::unique_ptr<QDBusConnection> bus_;
    QString actionID_;
};

class PamPasswordCheck {
public:
    static constexpr const char* defaultService = "corvane";

    explicit PamPasswordCheck(std::string service = defaultService);

    // The login name of the process's real user, never a name typed by anyone.
    static std::string currentUserName();

    // Blocking: authenticates the current user with the password and checks that the account may log in.
    // The password buffer is zeroed before this returns.
    DeviceOwnerCheckOutcome check(SecretBytes& password) const;

    // Runs `check` on a worker thread and hands the outcome to `reply` on the GUI thread, unless `context`
    // was destroyed meanwhile.
    void checkAsync(QObject* context, SecretBytes password, std::function<void(DeviceOwnerCheckOutcome)> reply) const;

    const std::string& service() const { return service_; }

private:
    std::string service_;
};

} // namespace Kelvary

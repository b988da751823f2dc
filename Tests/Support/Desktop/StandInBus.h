#pragma once

// A D-Bus daemon of the test's own (dbus-daemon --session on a socket in a temporary folder) with stand-ins
// of system services from Tests/Data as its peers: logind_standin.py for logind's sleep, lock and session
// signals, polkit_standin.py for polkit's checks. Each stand-in prints "ready" once it owns its name; the
// test then drives it through its control interface. This process reaches the bus under one connection
// name, which `stop` closes before the peers go. Header only: the support library is built without Qt's
// D-Bus module, which the test programs that use this link.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Support/EventLoopWaiting.h"
#include "Support/TemporaryDirectory.h"

namespace TestSupport {

class StandInBus {
public:
    explicit StandInBus(QString connectionName) : connectionName_(std::move(connectionName)) {}
    ~StandInBus() { stop(); }
    StandInBus(const StandInBus&) = delete;
    StandInBus& operator=(const StandInBus&) = delete;

    // Starts the daemon; on failure the reason is in `failure`.
    bool start(std::string& failure)
    {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                      "--address=unix:path=" + QString::fromStdString(folder_.file("bus"))});
        if (!daemon_.waitForStarted(5000)) {
            failure = "dbus-daemon is needed (package dbus)";
            return false;
        }
        if (!waitUntil([&] { return daemon_.canReadLine(); }, std::chrono::seconds(10))) {
            failure = "dbus-daemon printed no address";
            return false;
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        return true;
    }

    // Starts Tests/Data/`script` with python3 on the bus and waits until it is ready.
    bool startStandIn(const std::string& script, std::string& failure)
    {
        QProcess& process = *standIns_.emplace_back(std::make_unique<QProcess>());
        process.start("/usr/bin/python3", {QString::fromStdString(CORVANE_TEST_DATA_DIR "/" + script), address_});
        if (!process.waitForStarted(5000)) {
            failure = "/usr/bin/python3 is needed for " + script;
            return false;
        }
        if (!waitUntil([&] { return process.canReadLine(); }, std::chrono::seconds(10))) {
            failure = script + " did not start: python3-dbus and python3-gi are needed";
            return false;
        }
        const QByteArray line = process.readLine().trimmed();
        if (line != "ready") {
            failure = script + " said " + line.toStdString() + " instead of ready";
            return false;
        }
        return true;
    }

    // Closes this process's connection, then ends the stand-ins and the daemon; safe to call twice.
    void stop()
    {
        QDBusConnection::disconnectFromBus(connectionName_);
        for (auto& process : standIns_) end(*process);
        standIns_.clear();
        end(daemon_);
    }

    const QString& address() const { return address_; }
    QDBusConnection connection() const { return QDBusConnection::connectToBus(address_, connectionName_); }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const
    {
        auto message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return connection().call(message);
    }

    // Has the logind stand-in do what `method` of its control interface says (EmitPrepareForSleep,
    // EmitSessionSignal, SetSessionProperty); a failed call fails the test.
    void controlLogind(const char* method, const QVariantList& arguments) const
    {
        const auto reply = call("org.freedesktop.login1", "/org/freedesktop/login1", "tw.local.Test.Logind",
                                QString::fromLatin1(method), arguments);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

private:
    static void end(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString connectionName_;
    TemporaryDirectory folder_;
    QProcess daemon_;
    std::vector<std::unique_ptr<QProcess>> standIns_;
    QString address_;
};

} // namespace TestSupport

#pragma once

// One computer of a two-computer sync test, seen from the test: a process of the sync computer driver
// (Tests/Drivers) with data, config and cache folders of its own, a gnome-keyring on a private session bus and
// no display, told by JSON lines on its standard input what to do. `call` sends one command and waits for its
// one answer.

#include "Support/Desktop/SecretServiceSession.h"
#include "Support/TemporaryDirectory.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace TwoComputerTesting {

struct CloudEndpoints {
    std::string projectID;
    std::string firestoreRoot;
    // Where the Firebase Auth emulator answers (http://127.0.0.1:PORT).
    std::string authBase;
};

class SyncComputerProcess {
public:
    SyncComputerProcess() = default;
    SyncComputerProcess(const SyncComputerProcess&) = delete;
    SyncComputerProcess& operator=(const SyncComputerProcess&) = delete;

    ~SyncComputerProcess()
    {
        (void)finish();
        keyring_.stop();
    }

    // Ends the driver at the end of its input (killed when it does not end by itself) and tells how it ended:
    // its exit status, or -1 when it crashed or had to be killed. A sanitizer's report ends it with a status
    // other than 0.
    int finish()
    {
        if (process_.state() == QProcess::NotRunning) return finished_;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(60'000)) {
            process_.kill();
            process_.waitForFinished(10'000);
            finished_ = -1;
            return finished_;
        }
        finished_ = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        return finished_;
    }

    // `extraArguments` go to the driver after the cloud's (its `--clock-offset`, say).
    bool start(const std::string& name, const CloudEndpoints& cloud, std::string& failure,
               const QStringList& extraArguments = {})
    {
        name_ = name;
        if (auto missing = TestSupport::SecretServiceSession::missingProgram()) {
            failure = *missing + " is not installed (packages dbus, gnome-keyring, libsecret-tools)";
            return false;
        }
        if (!keyring_.start(failure)) return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("HOME", QString::fromStdString(keyring_.home()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(keyring_.runtimeFolder()));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(keyring_.busAddress()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString(folder_.file("data")));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(folder_.file("config")));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString(folder_.file("cache")));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("LANG", "C.UTF-8");
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        arguments_ = {"--project", QString::fromStdString(cloud.projectID), "--firestore-root",
                      QString::fromStdString(cloud.firestoreRoot), "--auth-base", QString::fromStdString(cloud.authBase)};
        arguments_ += extraArguments;
        return launch(failure);
    }

    // Ends the driver at once with SIGKILL, wherever it is, as a crash or a power cut would.
    void kill()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(30'000);
        finished_ = -1;
    }

    // Starts the driver again over the same folders and keyring, as after a restart of the application.
    bool restart(std::string& failure)
    {
        kill();
        // Whatever the killed process had written and nobody read answers nothing now.
        process_.readAllStandardOutput();
        return launch(failure);
    }

    // Sends one command without waiting for its answer; `answer` reads it later.
    void send(const nlohmann::json& command)
    {
        const std::string line = command.dump() + "\n";
        process_.write(line.data(), static_cast<qint64>(line.size()));
        process_.waitForBytesWritten(10'000);
    }

    // The answer to one command; {"error": ...} when none came in time.
    nlohmann::json call(const nlohmann::json& command, std::chrono::milliseconds timeout = std::chrono::seconds(240))
    {
        send(command);
        return answer(command.value("op", std::string("?")), timeout);
    }

    // Whether an answer is waiting to be read, without waiting for one.
    bool hasAnswer()
    {
        process_.waitForReadyRead(0);
        return process_.canReadLine();
    }

    // The next answer; {"error": ...} when none came in time.
    nlohmann::json answer(const std::string& op, std::chrono::milliseconds timeout = std::chrono::seconds(240))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!process_.canReadLine()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || process_.state() == QProcess::NotRunning) {
                return {{"error", name_ + ": no answer to " + op}};
            }
            process_.waitForReadyRead(static_cast<int>(std::min<long long>(left.count(), 1000)));
        }
        const QByteArray answer = process_.readLine();
        nlohmann::json parsed = nlohmann::json::parse(answer.toStdString(), nullptr, false);
        if (parsed.is_discarded()) return {{"error", name_ + ": unreadable answer " + answer.toStdString()}};
        return parsed;
    }

    const std::string& name() const { return name_; }

private:
    bool launch(std::string& failure)
    {
        process_.start(QStringLiteral(CORVANE_SYNC_COMPUTER), arguments_);
        if (!process_.waitForStarted(30'000)) {
            failure = name_ + ": the driver did not start: " + process_.errorString().toStdString();
            return false;
        }
        return true;
    }

    QStringList arguments_;
    std::string name_;
    int finished_ = -1;
    TestSupport::SecretServiceSession keyring_;
    TestSupport::TemporaryDirectory folder_;
    QProcess process_;
};

} // namespace TwoComputerTesting

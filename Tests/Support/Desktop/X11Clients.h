#pragma once

// Other X clients on a test's private X server (view/Support/X11TestEnvironment.h): a client run to its end,
// such as xclip or xdotool, while this process keeps answering the server (a client may be reading a
// selection this process owns), and another application's window (xmessage) to move the focus to.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>

#include "Support/View/EventLoopWait.h"

namespace TestSupport {

struct X11ClientResult {
    // -1 when it did not start, crashed or had to be killed.
    int exitCode = -1;
    std::string output;

    bool succeeded() const { return exitCode == 0; }
};

// Runs `arguments` (the program first) for at most ten seconds.
inline X11ClientResult runX11Client(const QStringList& arguments)
{
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    X11ClientResult result;
    if (!process.waitForStarted(5000)) return result;
    if (!OndrelViewTest::pumpUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10))) {
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput().toStdString();
    return result;
}

// What another client reads from `selection` ("clipboard", "primary") as `target`.
inline X11ClientResult readX11Selection(const char* selection, const char* target = "UTF8_STRING")
{
    return runX11Client({"xclip", "-selection", selection, "-t", target, "-o"});
}

// Another application's top-level window, for the focus to leave this process's windows.
class OtherX11Application {
public:
    OtherX11Application() = default;
    ~OtherX11Application() { stop(); }
    OtherX11Application(const OtherX11Application&) = delete;
    OtherX11Application& operator=(const OtherX11Application&) = delete;

    // Starts xmessage and finds its window; whether both worked.
    bool start()
    {
        process_.start("xmessage", {"-title", title, "another application"});
        if (!process_.waitForStarted(5000)) return false;
        const X11ClientResult found = runX11Client({"xdotool", "search", "--sync", "--name", title});
        if (!found.succeeded()) return false;
        window_ = QString::fromStdString(found.output).split('\n', Qt::SkipEmptyParts).value(0);
        return !window_.isEmpty();
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }

    // Its window id, as xdotool takes it.
    const QString& window() const { return window_; }

private:
    static constexpr const char* title = "corvane-other-application";
    QProcess process_;
    QString window_;
};

} // namespace TestSupport

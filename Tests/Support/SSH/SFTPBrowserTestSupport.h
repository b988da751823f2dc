#pragma once

// What the browser-store tests share: the one QCoreApplication of the test process (the stores hand their
// background results to its event loop), a wait that runs that loop until a condition holds, and small
// file helpers for the trees the stores list.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include "Kelvary/Platform/Threads/SerialWorker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace SFTPBrowserTest {

inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "corvane-sftp-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *instance;
}

// Runs the event loop until `predicate` holds; false when it did not within the limit.
template <typename Predicate>
bool runUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    application();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Lets every background job end, the queues of connections that were let go included, and hands its result
// over, so that nothing runs past the test.
inline void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Kelvary::SerialWorker::retiredRunning() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Kelvary::SerialWorker::retiredRunning(), 0u) << "a connection's queue is still running";
    QCoreApplication::processEvents();
}

inline void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream(path, std::ios::binary) << contents;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline mode_t modeOf(const std::string& path, bool follow = false)
{
    struct stat info{};
    const int status = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    EXPECT_EQ(status, 0) << path;
    return info.st_mode & 07777;
}

inline bool exists(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace SFTPBrowserTest

#pragma once

// Turning the calling (GUI) thread's event loop until something holds, for the work the stores and sessions
// under test hand back to it.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>

namespace TestSupport {

// True once `done` holds; false when `limit` passes first.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace TestSupport

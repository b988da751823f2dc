#pragma once

// Runs the Qt event loop of a view test until a condition holds, for the work a real child or the engine's
// executor hands to the GUI thread.

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QThread>

namespace OndrelViewTest {

// True once `done` holds; false when `limit` passes first.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        QThread::msleep(5);
    }
    return done();
}

// Runs the loop for `duration`, whatever happens.
inline void pumpFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace OndrelViewTest

#pragma once

// Awaits a blocking call run on a serial worker (the keyring's, say) from a coroutine of the GUI thread: the
// call runs there in order with the worker's other work, and the coroutine resumes on the GUI thread with its
// result. Name the awaiter (g++ 12 destroys temporaries of a co_await expression twice):
//     OnSerialWorker<Outcome> reading(keychainWorker(), [&] { return vault.data(service, account); });
//     Outcome outcome = co_await reading;

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <functional>
#include <optional>

#include "Kelvary/Platform/Threads/SerialWorker.h"

namespace Kelvary {

template <typename T>
class OnSerialWorker {
public:
    OnSerialWorker(SerialWorker& worker, std::function<T()> work) : worker_(worker), work_(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        worker_.post([this, handle] {
            result_.emplace(work_());
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    T await_resume() { return std::move(*result_); }

private:
    SerialWorker& worker_;
    std::function<T()> work_;
    std::optional<T> result_;
};

} // namespace Kelvary

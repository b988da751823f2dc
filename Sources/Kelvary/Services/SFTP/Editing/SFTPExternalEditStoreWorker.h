#pragma once

// The edit store's way off the GUI thread: a blocking step runs as one job of the global thread pool, and
// the awaiting coroutine resumes on the GUI thread with its result.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <coroutine>
#include <functional>
#include <optional>

namespace Kelvary::SFTPEditStoreDetail {

template <typename T>
class OnWorker {
public:
    explicit OnWorker(std::function<T()> work) : work_(std::move(work)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QThreadPool::globalInstance()->start([this, handle] {
            result_.emplace(work_());
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    T await_resume() { return std::move(*result_); }

private:
    std::function<T()> work_;
    std::optional<T> result_;
};

} // namespace Kelvary::SFTPEditStoreDetail

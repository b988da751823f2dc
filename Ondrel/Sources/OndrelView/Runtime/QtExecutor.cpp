/*
 * Sends engine work as queued calls to one context object that lives on the application's thread.
 * post() queues the task itself; postAfter() queues a call that starts a timer there and returns a
 * handle for cancelling.
 */
#include "OndrelView/Runtime/QtExecutor.h"

#include <atomic>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace Ondrel {

namespace {

class QtDelayedTask : public DelayedTask {
public:
    // Atomic because the caller may cancel on one thread while the timer fires on another. A task
    // already past the check still runs.
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

}  // namespace

QtExecutor::QtExecutor() : context_(new QObject) {
    // Without an application object the context stays on the constructing thread.
    if (auto* app = QCoreApplication::instance()) context_->moveToThread(app->thread());
}

QtExecutor::~QtExecutor() {
    // Deleting from another thread than the context's would race with its queued calls.
    context_->deleteLater();
}

void QtExecutor::post(Task task) {
    QMetaObject::invokeMethod(context_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

std::shared_ptr<DelayedTask> QtExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
    auto handle = std::make_shared<QtDelayedTask>();
    // Rounded up so a deadline is never met early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds(0)));
    // Copied so that the queued call does not capture `this`, which may be gone when it runs.
    QObject* context = context_;
    QMetaObject::invokeMethod(
        context_,
        [context, handle, ms, task = std::move(task)] {
            QTimer::singleShot(ms, Qt::PreciseTimer, context, [handle, task] {
                if (!handle->cancelled.load()) task();
            });
        },
        Qt::QueuedConnection);
    return handle;
}

std::shared_ptr<QtExecutor> QtExecutor::main() {
    static const std::shared_ptr<QtExecutor> instance = std::make_shared<QtExecutor>();
    return instance;
}

}  // namespace Ondrel

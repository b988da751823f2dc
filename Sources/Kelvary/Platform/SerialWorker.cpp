/*
 * Runs queued work one item at a time on its own thread, and passes results back through the
 * application's event loop. Posting appends under the mutex and wakes the thread, which takes the
 * oldest item.
 */
#include "Kelvary/Platform/SerialWorker.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <pthread.h>

namespace Kelvary {

SerialWorker::SerialWorker(std::string name) : name_(std::move(name))
{
    thread_ = std::thread([this] { run(); });
    // Linux keeps at most 15 characters of a thread's name.
    ::pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void SerialWorker::post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialWorker::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping alone does not end the loop: with two items still queued, both run before
            // the thread returns.
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so other threads, or the work itself, can post meanwhile.
        work();
    }
}

void handBackToGuiThread(QPointer<QObject> context, std::function<void()> deliver)
{
    // Posted to the application object, which outlives every requester; the guard is read on its thread.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application,
        [context = std::move(context), deliver = std::move(deliver)] {
            if (context) deliver();
        },
        Qt::QueuedConnection);
}

} // namespace Kelvary

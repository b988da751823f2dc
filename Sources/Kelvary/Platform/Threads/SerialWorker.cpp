#include "Kelvary/Platform/Threads/SerialWorker.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <pthread.h>

#include <atomic>

namespace Kelvary {

SerialWorker::SerialWorker(std::string name) : name_(std::move(name))
{
    thread_ = std::thread([queue = queue_] { run(queue); });
    threadID_ = thread_.get_id();
    // Linux keeps at most 15 characters of a thread's name.
    ::pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

SerialWorker::~SerialWorker()
{
    stop();
    if (!thread_.joinable()) return;
    // The last item may have held the last reference to its own worker: the thread cannot wait for itself.
    if (isCurrentThread()) {
        thread_.detach();
        return;
    }
    thread_.join();
}

namespace {

std::atomic<std::size_t> retiredThreads{0};

} // namespace

void SerialWorker::retire(std::unique_ptr<SerialWorker> worker)
{
    if (!worker || !worker->thread_.joinable()) return;
    {
        std::lock_guard lock(worker->queue_->mutex);
        // Counted before the thread can see the stop, so that it is never uncounted first.
        ++retiredThreads;
        worker->queue_->retired = true;
        worker->queue_->stopping = true;
    }
    worker->queue_->wake.notify_one();
    worker->thread_.detach();
}

std::size_t SerialWorker::retiredRunning()
{
    return retiredThreads.load();
}

void SerialWorker::stop()
{
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_one();
}

void SerialWorker::post(std::function<void()> work)
{
    {
        std::lock_guard lock(queue_->mutex);
        queue_->items.push_back(std::move(work));
    }
    queue_->wake.notify_one();
}

void SerialWorker::run(const std::shared_ptr<Queue>& queue)
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->items.empty(); });
            if (queue->items.empty()) {
                if (queue->retired) --retiredThreads;
                return;
            }
            work = std::move(queue->items.front());
            queue->items.pop_front();
        }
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

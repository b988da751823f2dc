/*
 * Feeds posted tasks through a mutex-guarded deque to one worker thread, which takes the front
 * task under the lock but runs it outside, so a task may itself post. The destructor raises a stop
 * flag, wakes the worker and joins it.
 */
#include "Kelvary/Platform/Threads/SerialQueue.h"

#include <pthread.h>

#include <utility>

namespace Kelvary {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label))
{
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    arrived_.notify_all();
    worker_.join();
}

void SerialQueue::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    arrived_.notify_one();
}

void SerialQueue::run()
{
    ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            arrived_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // After the wait, an empty deque means stopping, so tasks still queued run before the
            // thread ends.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace Kelvary

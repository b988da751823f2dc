#pragma once

// Work items run one at a time, in the order they were posted, on one worker thread that belongs to the
// queue: the stand-in for a private serial dispatch queue. Items already posted still run when the queue goes
// away; the destructor waits for them and joins the thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace Kelvary {

class SerialQueue {
public:
    // `label` names the thread (the system keeps its first 15 bytes).
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task);

    // Runs `work` on the queue and waits for its result. Called on the queue's own thread it runs at once:
    // waiting for the queue from inside it could never end.
    template <typename Work>
    std::invoke_result_t<Work> sync(Work work)
    {
        if (isCurrent()) return work();
        std::packaged_task<std::invoke_result_t<Work>()> task(std::move(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // Whether the caller runs on this queue's thread.
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace Kelvary

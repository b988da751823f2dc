#pragma once

// One thread that runs the work given to it in order, one item at a time: the place for calls that may
// block for long, such as a keyring waiting on its unlock prompt. `runThenHandBack` runs a call there and
// hands its result to the GUI thread, queued, dropping it when the object that asked is gone by then.

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Kelvary {

class SerialWorker {
public:
    explicit SerialWorker(std::string name);
    // Runs what is still queued, then ends the thread; waits for that unless called on the worker's own
    // thread, which finishes by itself.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Lets the worker go without waiting for it: what is queued still runs, in order, and the thread ends
    // after the last item.
    static void retire(std::unique_ptr<SerialWorker> worker);
    // Retired workers whose thread has not ended yet.
    static std::size_t retiredRunning();

    void post(std::function<void()> work);
    bool isCurrentThread() const { return std::this_thread::get_id() == threadID_; }
    const std::string& name() const { return name_; }

private:
    // Shared with the thread, which may outlive the worker object.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> items;
        bool stopping = false;
        bool retired = false;
    };

    static void run(const std::shared_ptr<Queue>& queue);
    void stop();

    std::string name_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::thread thread_;
    std::thread::id threadID_;
};

// Runs `deliver` on the GUI thread (the QCoreApplication's), queued, unless `context`, an object of that
// thread, was destroyed first. Without a QCoreApplication nothing is delivered.
void handBackToGuiThread(QPointer<QObject> context, std::function<void()> deliver);

// Runs `work` on the worker and gives its result to `reply` on the GUI thread, unless `context` was
// destroyed meanwhile. `context` must be an object of the GUI thread.
template <typename Work, typename Reply>
void runThenHandBack(SerialWorker& worker, QObject* context, Work work, Reply reply)
{
    using Value = decltype(work());
    QPointer<QObject> guard(context);
    auto shared = std::make_shared<std::pair<Work, Reply>>(std::move(work), std::move(reply));
    worker.post([guard, shared] {
        auto result = std::make_shared<Value>(shared->first());
        handBackToGuiThread(guard, [shared, result] { shared->second(std::move(*result)); });
    });
}

} // namespace Kelvary

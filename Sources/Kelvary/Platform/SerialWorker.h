#pragma once

// One thread that runs the work given to it in order, one item at a time: the place for calls that may
// block for long, such as a keyring waiting on its unlock prompt. `runThenHandBack` runs a call there and
// hands its result to the GUI thread, queued, dropping it when the object that asked is gone by then.

#include <QObject>
#include <QPointer>

#include <condition_variable>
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
    // Runs what is still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> work);
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    const std::string& name() const { return name_; }

private:
    void run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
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

#pragma once

// The GUI thread's queue for the engine: work posted from any thread runs on the thread of the context
// object (the application's main thread), in the order it was posted, through Qt's event loop. Work still
// queued when the executor goes away is dropped.

#include <memory>

#include <QObject>
#include <QPointer>

#include "Ondrel/Executor.h"

namespace Ondrel {

class QtExecutor : public Executor {
public:
    // Runs work on the thread `QCoreApplication` lives on.
    QtExecutor();
    ~QtExecutor() override;
    QtExecutor(const QtExecutor&) = delete;
    QtExecutor& operator=(const QtExecutor&) = delete;

    void post(Task task) override;
    std::shared_ptr<DelayedTask> postAfter(std::chrono::nanoseconds delay, Task task) override;

    // The process-wide instance for the GUI thread.
    static std::shared_ptr<QtExecutor> main();

private:
    // Owned here; queued calls aimed at it are discarded once it is deleted.
    QObject* context_;
};

}  // namespace Ondrel

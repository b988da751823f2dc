#pragma once

// Ends children that their owner has let go, off the owner's thread: a child handed over is reaped as soon
// as it has ended, and one still running when its grace period is over gets SIGKILL (through its pidfd)
// and is then reaped. One worker thread for the whole process waits on all their pidfds at once; it starts
// with the first child handed over. At the end of the process the children still waiting are killed and
// reaped before the thread is joined, so no child outlives the application as a zombie.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Kelvary/Platform/Processes/ChildProcess.h"

namespace Kelvary {

class ChildReaper {
public:
    static ChildReaper& shared();

    ChildReaper();
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Takes the child; SIGKILL after `gracePeriod` if it has not ended by then, then reaps it. The caller
    // sends whatever polite signal it wants first.
    void adopt(ChildProcess child, std::chrono::milliseconds gracePeriod);

    // Children adopted and not yet reaped.
    std::size_t pendingCount();

private:
    struct Entry {
        ChildProcess child;
        std::chrono::steady_clock::time_point killAt;
        bool killed = false;
    };

    void run();
    void wake();

    std::mutex mutex_;
    std::vector<Entry> entries_;
    bool stopping_ = false;
    UniqueDescriptor wakeup_; // eventfd
    std::thread worker_;
};

} // namespace Kelvary

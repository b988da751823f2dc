#pragma once

// The edit file monitor's delays on a clock of the test's own, for the tests of the monitor and of the edit
// cycle that runs it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "Kelvary/Services/SFTP/Editing/SFTPEditFileMonitor.h"

namespace SFTPEditTest {

using Kelvary::SFTPEditFileMonitor;
using Kelvary::SFTPEditMonitorTimer;

// Delays on a clock of the test's own. Due items fire one at a time, each handled by the monitor before the
// next, so a delay scheduled by a firing item is seen at the right virtual time.
class VirtualTimer : public SFTPEditMonitorTimer {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        std::lock_guard lock(mutex_);
        pending_.emplace(now_ + delay.count(), std::move(fire));
    }

    void advance(std::chrono::milliseconds by, SFTPEditFileMonitor& monitor)
    {
        std::int64_t target;
        {
            std::lock_guard lock(mutex_);
            target = now_ + by.count();
        }
        for (;;) {
            monitor.processPendingEvents();
            std::function<void()> fire;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty() || pending_.begin()->first > target) break;
                now_ = pending_.begin()->first;
                fire = std::move(pending_.begin()->second);
                pending_.erase(pending_.begin());
            }
            fire();
        }
        std::lock_guard lock(mutex_);
        now_ = target;
    }

private:
    std::mutex mutex_;
    std::int64_t now_ = 0;
    std::multimap<std::int64_t, std::function<void()>> pending_;
};

} // namespace SFTPEditTest

/*
 * Keeps the adopted children in one list under a mutex while a worker thread loops over it: it
 * reaps what has ended, kills what is overdue, then sleeps in poll. A child's pidfd, the nearest
 * kill deadline or the eventfd ends that sleep. Both adopting and stopping change the shared state
 * under the mutex first and write to the eventfd afterwards, so the worker sees the change on its
 * next round.
 */
#include "Kelvary/Platform/Processes/ChildReaper.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace Kelvary {

ChildReaper& ChildReaper::shared()
{
    static ChildReaper reaper;
    return reaper;
}

ChildReaper::ChildReaper() : wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChildReaper::~ChildReaper()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (worker_.joinable()) worker_.join();
    // Whatever is left is killed and reaped by the entries' own destructors.
    entries_.clear();
}

void ChildReaper::adopt(ChildProcess child, std::chrono::milliseconds gracePeriod)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !wakeup_.valid()) return; // the child's destructor kills and reaps it here
        entries_.push_back(Entry{std::move(child), std::chrono::steady_clock::now() + gracePeriod, false});
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake();
}

std::size_t ChildReaper::pendingCount()
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void ChildReaper::wake()
{
    if (!wakeup_.valid()) return;
    const std::uint64_t one = 1;
    (void)!::write(wakeup_.get(), &one, sizeof one);
}

void ChildReaper::run()
{
    ::pthread_setname_np(::pthread_self(), "Corvane.reaper");
    std::vector<pollfd> watched;
    while (true) {
        int timeout = -1;
        // Rebuilt each round, so the pidfd of an erased entry is gone before the next poll.
        watched.assign(1, pollfd{wakeup_.get(), POLLIN, 0});
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            const auto now = std::chrono::steady_clock::now();
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->child.tryReap()) {
                    it = entries_.erase(it);
                    continue;
                }
                if (!it->killed && now >= it->killAt) {
                    (void)it->child.signal(SIGKILL);
                    // The entry stays listed without a deadline; its pidfd wakes the poll once the
                    // kill has taken effect, and the next round reaps it.
                    it->killed = true;
                }
                if (!it->killed) {
                    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and
                    // spin until the deadline, while this waits 1 ms.
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->killAt - now).count();
                    timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
                }
                watched.push_back(pollfd{it->child.pidfd(), POLLIN, 0});
                ++it;
            }
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) return;
        // Reading resets the counter, which would otherwise make every later poll return at once.
        std::uint64_t count = 0;
        (void)!::read(wakeup_.get(), &count, sizeof count);
    }
}

} // namespace Kelvary

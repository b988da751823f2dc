#include "Kelvary/Platform/ReadSource.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace Kelvary {

ReadSource::ReadSource(std::string label, int descriptor, std::function<void()> onReadable,
                       std::function<void()> onCancel)
    : label_(std::move(label)), descriptor_(descriptor), onReadable_(std::move(onReadable)),
      onCancel_(std::move(onCancel)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!wake_.isOpen()) {
        // Without a way to wake the thread it could never be stopped: refuse to start rather than hang later.
        std::perror("Corvane read source: eventfd");
        std::abort();
    }
    thread_ = std::thread([this] { run(); });
}

ReadSource::~ReadSource()
{
    cancelAndWait();
}

void ReadSource::cancel()
{
    if (cancelled_.exchange(true)) return;
    const std::uint64_t one = 1;
    // A full counter (never reached here) would already wake the thread.
    (void)::write(wake_.get(), &one, sizeof one);
}

void ReadSource::cancelAndWait()
{
    cancel();
    if (thread_.joinable() && !isCurrentThread()) thread_.join();
}

void ReadSource::run()
{
    ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());
    while (!cancelled_.load()) {
        pollfd watched[2] = {{descriptor_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (cancelled_.load() || watched[1].revents != 0) break;
        // A hang-up or an error on the descriptor is reported to the handler too: its read tells which.
        if (watched[0].revents != 0) onReadable_();
    }
    if (onCancel_) onCancel_();
}

} // namespace Kelvary

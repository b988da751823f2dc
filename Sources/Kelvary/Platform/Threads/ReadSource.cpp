#include "Kelvary/Platform/Threads/ReadSource.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace Kelvary {

Result<std::unique_ptr<ReadSource>, int> ReadSource::start(std::string label, int descriptor,
                                                         std::function<void()> onReadable,
                                                         std::function<void()> onCancel)
{
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isOpen()) return fail(errno);
    return std::unique_ptr<ReadSource>(new ReadSource(std::move(label), descriptor, std::move(onReadable),
                                                      std::move(onCancel), std::move(wake)));
}

ReadSource::ReadSource(std::string label, int descriptor, std::function<void()> onReadable,
                       std::function<void()> onCancel, FileDescriptor wake)
    : label_(std::move(label)), descriptor_(descriptor), onReadable_(std::move(onReadable)),
      onCancel_(std::move(onCancel)), wake_(std::move(wake))
{
    thread_ = std::thread([this] { run(); });
    // Named here, so the thread carries its label as soon as the source exists.
    ::pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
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

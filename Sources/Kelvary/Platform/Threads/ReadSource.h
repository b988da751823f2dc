#pragma once

// Watches one descriptor on a thread of its own and calls a handler whenever the descriptor can be read (or
// its writer has gone), until the source is cancelled: the stand-in for a dispatch read source on a private
// serial queue. The handler runs only on that thread, one call at a time; the cancel handler runs there once,
// after the last call of the handler. The descriptor belongs to the caller; the source never reads or closes
// it itself.

#include "Kelvary/Platform/Files/FileDescriptor.h"
#include "Kelvary/Platform/Result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Kelvary {

class ReadSource {
public:
    // Starts watching; the errno when the thread's wake-up descriptor could not be made. `label` names the
    // thread (the system keeps its first 15 bytes). The handler must read what is readable, or the source
    // would call it again at once.
    static Result<std::unique_ptr<ReadSource>, int> start(std::string label, int descriptor,
                                                          std::function<void()> onReadable,
                                                          std::function<void()> onCancel);
    // Cancels and waits for the thread. Never destroyed from its own handlers (that ends the process).
    ~ReadSource();
    ReadSource(const ReadSource&) = delete;
    ReadSource& operator=(const ReadSource&) = delete;

    // Callable from any thread, the handler's included, and more than once: no handler call starts after it.
    void cancel();
    // Cancels and waits until the cancel handler has run. Not from the handler's own thread.
    void cancelAndWait();

    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    ReadSource(std::string label, int descriptor, std::function<void()> onReadable, std::function<void()> onCancel,
               FileDescriptor wake);
    void run();

    const std::string label_;
    const int descriptor_;
    const std::function<void()> onReadable_;
    const std::function<void()> onCancel_;
    FileDescriptor wake_;
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

} // namespace Kelvary

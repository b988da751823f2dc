#pragma once

// Finds out what the local ssh client supports by running it twice ("-V" and "-Q kex"), and keeps the answer
// for as long as the executable on disk stays the same file (device, inode, size and modification time). One
// probe runs at a time in the process, on the service's own worker thread; a failed probe is cached as
// `unavailable` too, until a caller forces a refresh or the executable changes. No error leaves the service.

#include "Kelvary/Platform/Threads/MonotonicClock.h"
#include "Kelvary/Platform/Threads/SerialQueue.h"
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"

#include <QFuture>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Kelvary {

class SSHCapabilityService {
public:
    static constexpr std::string_view queueLabel = "Corvane.ssh-capabilities";
    static constexpr std::chrono::seconds probeTimeout{2};
    static constexpr std::size_t outputLimit = 32768;

    struct Options {
        // The client to probe; tests put small scripts in its place.
        std::string executable = "/usr/bin/ssh";
        // Measures each child's time-out and paces the polling of its output.
        std::shared_ptr<MonotonicClock> clock = MonotonicClock::system();
    };

    // The process-wide instance, probing /usr/bin/ssh.
    static SSHCapabilityService& shared();

    SSHCapabilityService();
    explicit SSHCapabilityService(Options options);
    SSHCapabilityService(const SSHCapabilityService&) = delete;
    SSHCapabilityService& operator=(const SSHCapabilityService&) = delete;

    // Never blocks the caller: the query runs on the service's thread and the future finishes there. Attach
    // the continuation with `then(context, ...)` to receive the result on the context's thread.
    QFuture<SSHCapabilityQueryResult> query(bool forceRefresh);

    // For callers on worker threads: waits for an unforced query. On the application's main thread it answers
    // `unavailable` at once, without probing.
    SSHCapabilityQueryResult queryFromWorker();

    // device:inode:size:modification time of the executable, or nothing when its attributes cannot be read.
    std::optional<std::string> executableIdentity() const;

private:
    struct Cache {
        std::optional<std::string> identity;
        std::optional<SSHCapabilityQueryResult> result;
    };

    SSHCapabilityQueryResult queryOnQueue(bool forceRefresh);
    SSHCapabilityQueryResult probe();

    const Options options_;
    std::mutex cacheMutex_;
    Cache cache_;
    // Last: its thread is joined before the members the queued work uses go away.
    SerialQueue queue_;
};

} // namespace Kelvary

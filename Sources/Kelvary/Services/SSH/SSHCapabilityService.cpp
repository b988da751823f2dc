/*
 * Answers capability queries from a cache keyed by the executable's identity, and probes the
 * client when the key differs or a refresh is forced. query() and queryFromWorker() both hand
 * their work to the serial queue, where queryOnQueue() reads the identity, consults the cache,
 * runs probe() and stores the outcome. The first returns a future, the second waits for the
 * answer.
 */
#include "Kelvary/Services/SSH/SSHCapabilityService.h"

#include "Kelvary/Services/SSH/SSHProbeCapture.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <utility>

namespace Kelvary {

namespace {

// Seconds since 1970 in the shortest decimal form that reads back as the same double.
std::string secondsText(const timespec& time)
{
    const double seconds = static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, written.ptr);
}

bool onMainThread()
{
    if (const auto* application = QCoreApplication::instance()) return QThread::currentThread() == application->thread();
    // Without a Qt application to ask, this relies on Linux giving a process's first thread a
    // thread id equal to the process id.
    return ::gettid() == ::getpid();
}

} // namespace

SSHCapabilityService& SSHCapabilityService::shared()
{
    static SSHCapabilityService service;
    return service;
}

SSHCapabilityService::SSHCapabilityService() : SSHCapabilityService(Options{}) {}

SSHCapabilityService::SSHCapabilityService(Options options)
    : options_(std::move(options)), queue_(std::string(queueLabel))
{
}

QFuture<SSHCapabilityQueryResult> SSHCapabilityService::query(bool forceRefresh)
{
    // QPromise can only be moved; sharing it keeps the queued lambda copyable and the promise
    // alive until the work has run.
    auto promise = std::make_shared<QPromise<SSHCapabilityQueryResult>>();
    QFuture<SSHCapabilityQueryResult> future = promise->future();
    promise->start();
    queue_.post([this, promise, forceRefresh] {
        promise->addResult(queryOnQueue(forceRefresh));
        promise->finish();
    });
    return future;
}

SSHCapabilityQueryResult SSHCapabilityService::queryFromWorker()
{
    // The wait below covers work already queued as well as two child runs with a 2-second time-out
    // each, too long for the thread that runs the event loop.
    if (onMainThread()) return SSHCapabilityQueryResult::unavailable();
    return queue_.sync([this] { return queryOnQueue(false); });
}

std::optional<std::string> SSHCapabilityService::executableIdentity() const
{
    struct stat info{};
    // stat follows symbolic links, so the identity is that of the file finally reached, and
    // pointing a link at another client changes it.
    if (::stat(options_.executable.c_str(), &info) != 0) return std::nullopt;
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":"
         + secondsText(info.st_mtim);
}

SSHCapabilityQueryResult SSHCapabilityService::queryOnQueue(bool forceRefresh)
{
    const auto identity = executableIdentity();
    if (!identity) return SSHCapabilityQueryResult::unavailable();
    if (!forceRefresh) {
        // The lock covers the lookup alone and is released before the probe. A forced refresh
        // skips the lookup but still overwrites the entry below.
        std::lock_guard lock(cacheMutex_);
        if (cache_.identity == identity && cache_.result) return *cache_.result;
    }
    SSHCapabilityQueryResult result = probe();
    // A file replaced while it was probed may have answered for either version.
    if (result.isAvailable() && executableIdentity() != identity) result = SSHCapabilityQueryResult::unavailable();
    std::lock_guard lock(cacheMutex_);
    // The identity read before the probe is stored. If the file was swapped meanwhile,
    // `unavailable` sits under the old identity, and the next query sees the new one and probes
    // again.
    cache_.identity = identity;
    cache_.result = result;
    return result;
}

SSHCapabilityQueryResult SSHCapabilityService::probe()
{
    MonotonicClock& clock = *options_.clock;
    const auto version = SSHProbeCapture::capture(options_.executable, {"-V"}, probeTimeout, outputLimit, clock);
    if (!version) return SSHCapabilityQueryResult::unavailable();
    const auto algorithms = SSHProbeCapture::capture(options_.executable, {"-Q", "kex"}, probeTimeout, outputLimit, clock);
    if (!algorithms) return SSHCapabilityQueryResult::unavailable();
    auto capabilities =
        SSHClientCapabilities::parse(version->standardOutput + version->standardError, algorithms->standardOutput);
    if (!capabilities) return SSHCapabilityQueryResult::unavailable();
    return SSHCapabilityQueryResult::available(std::move(*capabilities));
}

} // namespace Kelvary

#include "Kelvary/Services/SSH/SSHProbeCapture.h"

#include "Kelvary/Platform/ChildProcess.h"
#include "Kelvary/Platform/ChildReaper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace Kelvary::SSHProbeCapture {

namespace {

bool makeNonBlocking(const UniqueDescriptor& descriptor)
{
    // Only our end: the child writes blocking, as any program expects of its output.
    const int flags = ::fcntl(descriptor.get(), F_GETFL);
    return flags >= 0 && ::fcntl(descriptor.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

enum class Drain { ok, failed };

// Up to `readsPerPass` reads of what is ready; stops at end of file or when nothing more is ready.
Drain drain(int fd, std::string& into, std::size_t limit, std::array<char, readBufferSize>& buffer)
{
    for (int attempt = 0; attempt < readsPerPass; ++attempt) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            if (into.size() + static_cast<std::size_t>(n) > limit) return Drain::failed;
            into.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return Drain::ok;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Drain::ok;
        return Drain::failed;
    }
    return Drain::ok;
}

// The child and its process group, which are ours to end until the child is reaped.
class Child {
public:
    Child(ChildProcess process, MonotonicClock& clock) : process_(std::move(process)), clock_(clock) {}
    ~Child() { finish(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Whether the child has ended; it is not reaped yet, so its status can still be read by `finish`.
    bool hasExited() const { return !process_.isRunning(); }

    // Ends the whole group (a script standing in for ssh may have started children of its own), then reaps
    // the child, polling up to `stopWait`; a child that still has not gone is left to the reaper.
    std::optional<int> finish()
    {
        if (finished_) return status_;
        finished_ = true;
        (void)process_.signalGroup(SIGKILL);
        const auto deadline = clock_.now() + stopWait;
        while (true) {
            if (auto status = process_.tryReap()) {
                status_ = status;
                return status_;
            }
            if (clock_.now() >= deadline) break;
            clock_.sleep(pollInterval);
        }
        ChildReaper::shared().adopt(std::move(process_), std::chrono::milliseconds(0));
        return std::nullopt;
    }

private:
    ChildProcess process_;
    MonotonicClock& clock_;
    bool finished_ = false;
    std::optional<int> status_;
};

} // namespace

std::optional<CapturedOutput> capture(const std::string& executable, const std::vector<std::string>& arguments,
                                      std::chrono::nanoseconds timeout, std::size_t limit, MonotonicClock& clock)
{
    ChildProcess::Launch launch;
    launch.executable = executable;
    launch.arguments = arguments;
    launch.environment = {{"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}};
    launch.input = ChildProcess::Stream::nullDevice;
    auto started = ChildProcess::start(launch);
    if (!started) return std::nullopt;
    UniqueDescriptor output = std::move(started->pipes.output);
    UniqueDescriptor error = std::move(started->pipes.error);
    Child child(std::move(started->process), clock);
    if (!makeNonBlocking(output) || !makeNonBlocking(error)) return std::nullopt;

    CapturedOutput captured;
    std::array<char, readBufferSize> buffer{};
    const auto drainBoth = [&]() {
        return drain(output.get(), captured.standardOutput, limit, buffer) == Drain::ok
            && drain(error.get(), captured.standardError, limit, buffer) == Drain::ok
            && captured.standardOutput.size() + captured.standardError.size() <= limit;
    };

    const auto start = clock.now();
    while (true) {
        if (!drainBoth()) return std::nullopt;
        if (child.hasExited()) {
            if (!drainBoth()) return std::nullopt;
            const auto status = child.finish();
            if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
            return captured;
        }
        if (clock.now() >= start + timeout) return std::nullopt;
        clock.sleep(pollInterval);
    }
}

} // namespace Kelvary::SSHProbeCapture

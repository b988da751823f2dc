#include "Kelvary/Services/SSH/SSHProbeCapture.h"

#include "Kelvary/Platform/Processes/ChildProcess.h"
#include "Kelvary/Platform/Processes/ChildReaper.h"

#include <signal.h>
#include <sys/wait.h>

namespace Kelvary::SSHProbeCapture {

namespace {

enum class Drain { ok, failed };

// Up to `readsPerPass` reads of what is ready; stops at end of file or when nothing more is ready.
Drain drain(const UniqueDescriptor& descriptor, std::string& into, std::size_t limit)
{
    int reads = 0;
    bool tooMuch = false;
    const ReadReady outcome = readReady(descriptor.get(), [&](std::string_view piece) {
        if (into.size() + piece.size() > limit) {
            tooMuch = true;
            return false;
        }
        into.append(piece);
        return ++reads < readsPerPass;
    });
    if (outcome == ReadReady::failed || tooMuch) return Drain::failed;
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
    launch.nonBlocking = true;
    auto started = ChildProcess::start(launch);
    if (!started) return std::nullopt;
    UniqueDescriptor output = std::move(started->pipes.output);
    UniqueDescriptor error = std::move(started->pipes.error);
    Child child(std::move(started->process), clock);

    CapturedOutput captured;
    const auto drainBoth = [&]() {
        return drain(output, captured.standardOutput, limit) == Drain::ok
            && drain(error, captured.standardError, limit) == Drain::ok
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

#include "Kelvary/Services/Serial/SerialDevicePreparation.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/Processes/ChildProcess.h"
#include "Kelvary/Platform/Processes/ChildReaper.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace Kelvary {

namespace {

// stty says one line; more than this is not a message worth showing, but it is still drained.
constexpr std::size_t maximumErrorBytes = 64 * 1024;

constexpr std::string_view timedOutDetail = "stty 在 10 秒內沒有完成，裝置的輸出可能送不出去（例如被硬體流量控制擋住）。";
constexpr std::string_view cancelledDetail = "已取消。";

std::string errorText(int code)
{
    char buffer[256] = {0};
    return ::strerror_r(code, buffer, sizeof buffer);
}

struct Finished {
    int status = 0;
    std::string standardError;
};

// Reads what is ready without waiting, keeping at most `maximumErrorBytes`; a child that writes much must not
// block on a full pipe, so the rest is read and dropped.
void readAvailable(const UniqueDescriptor& descriptor, std::string& collected)
{
    (void)readReady(descriptor.get(), [&](std::string_view piece) {
        const std::size_t room = maximumErrorBytes - std::min(collected.size(), maximumErrorBytes);
        collected.append(piece.substr(0, room));
        return true;
    });
}

enum class Ending { exited, timedOut, cancelled };

// How the child ended, with its status and what it said when it exited, or the errno of the step that kept
// it from starting.
struct RunResult {
    Ending ending = Ending::exited;
    std::optional<Finished> finished;
    int startError = 0;
};

RunResult run(const std::string& executable, const std::vector<std::string>& arguments,
              const DevicePreparationOptions& options)
{
    ChildProcess::Launch launch;
    launch.executable = executable;
    // GNU stty names itself by its zeroth argument: "stty: <device>: …" reads better than the full path.
    launch.programName = executable.substr(executable.rfind('/') + 1);
    launch.arguments = arguments;
    launch.environment = SSHEnvironmentBuilder::environmentDictionary(SSHEnvironmentBuilder::processEnvironment());
    launch.input = ChildProcess::Stream::nullDevice;
    launch.output = ChildProcess::Stream::nullDevice;
    // stty opens the device without O_NOCTTY.
    launch.newSession = false;
    launch.nonBlocking = true;
    auto started = ChildProcess::start(launch);
    if (!started) return {Ending::exited, std::nullopt, started.error()};
    ChildProcess child = std::move(started->process);
    const UniqueDescriptor error = std::move(started->pipes.error);

    MonotonicClock& clock = options.clock ? *options.clock : *MonotonicClock::system();
    const auto deadline = clock.now() + options.timeout;
    Finished finished;
    while (child.isRunning()) {
        readAvailable(error, finished.standardError);
        const bool cancelled = options.cancellation.isCancelled();
        if (cancelled || clock.now() >= deadline) {
            // Waiting on a device can be interrupted: SIGTERM ends it, and the reaper follows up off this thread.
            (void)child.signal(SIGTERM);
            ChildReaper::shared().adopt(std::move(child), devicePreparationTerminationGrace);
            return {cancelled ? Ending::cancelled : Ending::timedOut, std::nullopt, 0};
        }
        clock.sleep(devicePreparationPollInterval);
    }
    // What it wrote before it ended is in the pipe by now.
    readAvailable(error, finished.standardError);
    finished.status = child.reap();
    return {Ending::exited, finished, 0};
}

// The number a shell would show for the child's end: its exit code, or the signal that killed it.
int exitNumber(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

} // namespace

Result<void, SerialConfigurationError> prepareDevice(const SerialConfiguration& configuration,
                                                     const std::string& sttyExecutable,
                                                     const DevicePreparationOptions& options)
{
    auto valid = configuration.validated(true);
    if (!valid) return fail(valid.error());

    const RunResult result = run(sttyExecutable, valid->sttyArguments(), options);
    switch (result.ending) {
    case Ending::timedOut: return fail(SerialConfigurationError::configurationFailed(std::string(timedOutDetail)));
    case Ending::cancelled: return fail(SerialConfigurationError::configurationFailed(std::string(cancelledDetail)));
    case Ending::exited: break;
    }
    if (!result.finished) return fail(SerialConfigurationError::configurationFailed(errorText(result.startError)));
    const Finished& finished = *result.finished;
    if (WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == 0) return {};

    if (isValidUTF8(finished.standardError)) {
        std::string message = trimmed(finished.standardError);
        if (!message.empty()) return fail(SerialConfigurationError::configurationFailed(std::move(message)));
    }
    return fail(SerialConfigurationError::configurationFailed("stty 結束碼 " +
                                                              std::to_string(exitNumber(finished.status))));
}

} // namespace Kelvary

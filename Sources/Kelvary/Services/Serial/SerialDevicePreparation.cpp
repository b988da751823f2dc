#include "Kelvary/Services/Serial/SerialDevicePreparation.h"

#include "Kelvary/Models/Common/UnicodeText.h"
#include "Kelvary/Platform/ChildProcess.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace Kelvary {

namespace {

// stty says one line; more than this is not a message worth showing, but it is still drained.
constexpr std::size_t maximumErrorBytes = 64 * 1024;

std::string errorText(int code)
{
    char buffer[256] = {0};
    return ::strerror_r(code, buffer, sizeof buffer);
}

struct Finished {
    int status = 0;
    std::string standardError;
};

// Reads standard error to its end before waiting, so a child that writes much cannot block on a full pipe.
std::string drain(int fd)
{
    std::string collected;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        const std::size_t room = maximumErrorBytes - std::min(collected.size(), maximumErrorBytes);
        collected.append(buffer, std::min(static_cast<std::size_t>(count), room));
    }
    return collected;
}

// The finished child, or the errno of the step that kept it from starting.
struct RunResult {
    std::optional<Finished> finished;
    int startError = 0;
};

RunResult run(const std::string& executable, const std::vector<std::string>& arguments)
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
    auto started = ChildProcess::start(launch);
    if (!started) return {std::nullopt, started.error()};

    Finished finished;
    finished.standardError = drain(started->pipes.error.get());
    finished.status = started->process.reap();
    return {finished, 0};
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
                                                     const std::string& sttyExecutable)
{
    auto valid = configuration.validated(true);
    if (!valid) return fail(valid.error());

    const RunResult result = run(sttyExecutable, valid->sttyArguments());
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

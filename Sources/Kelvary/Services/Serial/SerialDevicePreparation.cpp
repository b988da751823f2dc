#include "Kelvary/Services/Serial/SerialDevicePreparation.h"

#include "Kelvary/Models/Common/UnicodeText.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

extern char** environ;

namespace Kelvary {

namespace {

// stty says one line; more than this is not a message worth showing, but it is still drained.
constexpr std::size_t maximumErrorBytes = 64 * 1024;

std::string errorText(int code)
{
    char buffer[256] = {0};
    return ::strerror_r(code, buffer, sizeof buffer);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class SpawnSetup {
public:
    SpawnSetup()
    {
        fileActionsReady_ = posix_spawn_file_actions_init(&fileActions) == 0;
        attributesReady_ = posix_spawnattr_init(&attributes) == 0;
    }
    ~SpawnSetup()
    {
        if (fileActionsReady_) posix_spawn_file_actions_destroy(&fileActions);
        if (attributesReady_) posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the errno of the first step that failed. Standard input and output stay ours.
    int prepare(int errorWriteEnd)
    {
        if (!fileActionsReady_ || !attributesReady_) return ENOMEM;
        if (int rc = posix_spawn_file_actions_adddup2(&fileActions, errorWriteEnd, STDERR_FILENO)) return rc;
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&fileActions, 3)) return rc;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        if (int rc = posix_spawnattr_setsigdefault(&attributes, &all)) return rc;
        if (int rc = posix_spawnattr_setsigmask(&attributes, &none)) return rc;
        return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }

    posix_spawn_file_actions_t fileActions{};
    posix_spawnattr_t attributes{};

private:
    bool fileActionsReady_ = false;
    bool attributesReady_ = false;
};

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

// The wait status, or the errno of a failed wait.
std::optional<int> waitFor(pid_t pid, int& error)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = errno;
            return std::nullopt;
        }
    }
    return status;
}

// The finished child, or the errno of the step that kept it from starting (or from being waited for).
struct RunResult {
    std::optional<Finished> finished;
    int startError = 0;
};

RunResult run(const std::string& executable, const std::vector<std::string>& arguments)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {std::nullopt, errno};
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);

    SpawnSetup setup;
    if (int rc = setup.prepare(writeEnd.get())) return {std::nullopt, rc};

    // GNU stty names itself by its zeroth argument: "stty: <device>: …" reads better than the full path.
    const std::string name = executable.substr(executable.rfind('/') + 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec here and reaps that child itself.
    if (int rc = posix_spawn(&pid, executable.c_str(), &setup.fileActions, &setup.attributes, argv.data(), environ)) {
        return {std::nullopt, rc};
    }
    writeEnd.reset();
    Finished finished;
    finished.standardError = drain(readEnd.get());
    int waitError = 0;
    const std::optional<int> status = waitFor(pid, waitError);
    if (!status) return {std::nullopt, waitError};
    finished.status = *status;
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

/*
 * Starts dbus-run-session with a shell script in a process group and temporary folders of its own,
 * and later ends all of it. Start builds the environment, spawns the group, and waits for the
 * script's first output line: a bus address means success, anything else becomes the failure text.
 * The environment, address and group leader are kept as members, so that further programs can join
 * the bus and stop can find the group. Stop also serves as the clean-up of a failed start.
 */
#include "Support/Desktop/PrivateSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace TestSupport {

PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

bool PrivateSessionBus::start(const std::string& script, const std::vector<std::string>& environment,
                              std::string& failure)
{
    // dbus-run-session leaves the bus and what it started to their fate when it ends; as subreaper this
    // process inherits them and can reap them in stop().
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    folder_ = std::make_unique<TemporaryDirectory>();
    for (const char* name : {"home", "data", "config", "cache", "runtime"})
        ::mkdir(folder_->file(name).c_str(), 0700);

    const char* path = std::getenv("PATH");
    environment_ = {
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "HOME=" + folder_->file("home"),
        "XDG_DATA_HOME=" + folder_->file("data"),
        "XDG_CONFIG_HOME=" + folder_->file("config"),
        "XDG_CACHE_HOME=" + folder_->file("cache"),
        "XDG_RUNTIME_DIR=" + folder_->file("runtime"),
        "LANG=C.UTF-8",
    };
    environment_.insert(environment_.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // envp points into the strings of environment_, so that vector must not change between here
    // and the spawn.
    for (auto& entry : environment_) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int output[2];
    // Close-on-exec keeps both original pipe ends out of the child. The copy made onto descriptor
    // 1 loses the flag and becomes the script's standard output.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        failure = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string busLog = folder_->file("session-bus.log");
    // Error output goes to a log file, so messages from the bus or the portal cannot mix with the
    // line read from the pipe.
    posix_spawn_file_actions_addopen(&actions, 2, busLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that stopping reaches the bus, the shell and all it started together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is why stop can signal
    // -leader_.
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string body = script;
    std::vector<char*> argv = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                               const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), body.data(), nullptr};
    const int spawned = posix_spawnp(&leader_, "dbus-run-session", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        leader_ = -1;
        failure = "dbus-run-session could not be started";
        return false;
    }

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{output[0], POLLIN, 0};
        // The short poll brings the loop back to its deadline check even when the script stays
        // silent.
        if (::poll(&descriptor, 1, 200) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        // This process has closed its own write end, so a read of 0 means that no writer is left
        // and no line can follow.
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    // Both outcomes arrive on the same pipe: "unix:path=..." is an address, while a line such as
    // "FAILED: ..." is handed to the caller as the reason.
    if (line.rfind("unix:", 0) != 0) {
        failure = line.empty() ? "the private session bus did not come up" : line;
        stop();
        return false;
    }
    busAddress_ = line;
    return true;
}

// The address is added only after a successful start, and after stop the list is empty.
std::vector<std::string> PrivateSessionBus::environment() const
{
    std::vector<std::string> result = environment_;
    if (!busAddress_.empty()) result.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    return result;
}

void PrivateSessionBus::stop()
{
    // Only a real pid may be negated here: 0 would signal the caller's own group, and -1 would
    // turn into process 1.
    if (leader_ > 0) {
        ::kill(-leader_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        // With WNOHANG a result of 0 means the leader is still running. It gets ten seconds to
        // obey SIGTERM before the whole group is killed.
        while (::waitpid(leader_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-leader_, SIGKILL);
                ::waitpid(leader_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Whatever of the group is still around (the bus outlives its child for a moment) is ours to end
        // and reap.
        ::kill(-leader_, SIGKILL);
        // A negative pid waits for any child in that group, including orphans this process
        // inherited as subreaper. The loop ends when none is left, and an interrupted wait is
        // repeated.
        while (::waitpid(-leader_, &status, 0) > 0 || errno == EINTR) {
        }
        leader_ = -1;
    }
    busAddress_.clear();
    environment_.clear();
    // The folder goes last, because the processes ended above had their home, settings and log in
    // it.
    folder_.reset();
}

} // namespace TestSupport

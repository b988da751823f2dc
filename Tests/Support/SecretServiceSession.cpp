/*
 * Runs a throwaway session bus with an unlocked secrets daemon on it, so that tests can use a real
 * Secret Service without touching the user's own. The child is a process group whose shell script
 * writes one line to a pipe: the bus address once the daemon owns its name, or a failure text.
 * start() waits for that line and keeps the address; stop() ends the group, reaps it and then
 * drops the folder that holds its home and logs. startForSuite() wraps the check for programs and
 * the start, and points this process's environment at the new bus only after success.
 */
#include "Support/SecretServiceSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace TestSupport {

namespace {

// Runs inside the private bus: start the daemon with the password on its standard input, wait until it owns
// the Secret Service name (so that nothing on this bus activates a second, locked daemon), then report the
// bus address and stay until stopped.
constexpr const char* sessionScript = R"SCRIPT(
printf '%s' "$CORVANE_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>"$CORVANE_KEYRING_LOG" &
daemon=$!
tries=0
while [ $tries -lt 400 ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
        echo "$DBUS_SESSION_BUS_ADDRESS"
        wait $daemon
        exit 0
    fi
    if ! kill -0 $daemon 2>/dev/null; then
        echo "FAILED: gnome-keyring-daemon exited: $(cat "$CORVANE_KEYRING_LOG")"
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
echo "FAILED: gnome-keyring-daemon did not register on the bus"
kill $daemon
exit 1
)SCRIPT";

} // namespace

SecretServiceSession::~SecretServiceSession()
{
    stop();
}

// Returns the first program of the list that is not found, so with several absent the caller hears
// of one at a time; nullopt means that none is lacking.
std::optional<std::string> SecretServiceSession::missingProgram()
{
    for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
        if (!executableExists(program)) return std::string(program);
    }
    return std::nullopt;
}

bool SecretServiceSession::start(std::string& failure)
{
    // dbus-run-session leaves the bus and the daemon to their fate when it ends; as subreaper this process
    // inherits them and can reap them in stop().
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    folder_ = std::make_unique<TemporaryDirectory>();
    home_ = folder_->file("home");
    std::vector<std::string> folders = {home_, folder_->file("data"), folder_->file("config"),
                                        folder_->file("cache"), folder_->file("runtime")};
    for (const auto& folder : folders) ::mkdir(folder.c_str(), 0700);

    // The child gets this list in place of the inherited environment, so no outer bus address or
    // desktop setting reaches it; only PATH is carried over.
    const char* path = std::getenv("PATH");
    std::vector<std::string> environment = {
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "HOME=" + home_,
        "XDG_DATA_HOME=" + folder_->file("data"),
        "XDG_CONFIG_HOME=" + folder_->file("config"),
        "XDG_CACHE_HOME=" + folder_->file("cache"),
        "XDG_RUNTIME_DIR=" + folder_->file("runtime"),
        "CORVANE_KEYRING_PASSWORD=" + std::string(keyringPassword),
        "CORVANE_KEYRING_LOG=" + folder_->file("gnome-keyring.log"),
        "LANG=C.UTF-8",
    };
    // These pointers lead into the strings of `environment`, which must stay unchanged until the
    // spawn.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 puts on
    // its standard output.
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        failure = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string busLog = folder_->file("session-bus.log");
    posix_spawn_file_actions_addopen(&actions, 2, busLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that stopping reaches the bus, the shell and the daemon together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is why stop() can signal
    // `-leader_`.
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string script = sessionScript;
    std::vector<char*> argv = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                               const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(), nullptr};
    int spawned = posix_spawnp(&leader_, "dbus-run-session", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        // A failed spawn leaves the pid unspecified, and stop() must not signal a stray number.
        leader_ = -1;
        failure = "dbus-run-session could not be started";
        return false;
    }

    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The script's 400 tries sleep 0.05 s each, about 20 s in all, so its own failure line
    // normally arrives well before this 60 s limit. Polling in 200 ms slices lets the limit be
    // checked while the pipe is silent.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{output[0], POLLIN, 0};
        if (::poll(&descriptor, 1, 200) <= 0) continue;
        char buffer[512];
        ssize_t n = ::read(output[0], buffer, sizeof buffer);
        // End of file: the child side ended without a full line.
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    // A line such as "unix:path=..." is an address; "FAILED: ..." becomes the failure text as it
    // stands, and an empty line gets a general one.
    if (line.rfind("unix:", 0) != 0) {
        failure = line.empty() ? "the private session bus did not come up" : line;
        stop();
        return false;
    }
    busAddress_ = line;
    return true;
}

// Yields one of three results: a skip reason when a program is lacking, a failure when the start
// went wrong, or the running session.
SecretServiceSession::ForSuite SecretServiceSession::startForSuite()
{
    ForSuite result;
    if (auto missing = missingProgram()) {
        result.skipReason = *missing + " is not installed (packages dbus, gnome-keyring, libsecret-tools)";
        return result;
    }
    auto session = std::make_unique<SecretServiceSession>();
    std::string failure;
    if (!session->start(failure)) {
        result.failure = failure;
        return result;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session->busAddress().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", session->runtimeFolder().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    result.session = std::move(session);
    return result;
}

void SecretServiceSession::clearEnvironment()
{
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void SecretServiceSession::stop()
{
    // After a stop `leader_` is -1, so a further call, such as the destructor's after a failed
    // start, signals nothing.
    if (leader_ > 0) {
        ::kill(-leader_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        // Zero means that the leader still runs; it has 10 s to end after SIGTERM before the whole
        // group is killed.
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
        // This wait blocks, so the SIGKILL has to come first. It reaps one group member per turn,
        // repeats when a signal interrupts it, and ends once no child of that group is left.
        while (::waitpid(-leader_, &status, 0) > 0 || errno == EINTR) {
        }
        leader_ = -1;
    }
    // Last, because the processes ended above have their home, runtime folder and logs in it.
    folder_.reset();
}

} // namespace TestSupport

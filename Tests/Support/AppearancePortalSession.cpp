/*
 * Runs the desktop portal and its GTK backend on a private session bus, so that a test can change
 * the colour scheme and have it read through the portal. Starting spawns dbus-run-session with a
 * shell script in a process group of its own, and the first line of its output decides the
 * outcome: a bus address means ready, anything else is the failure text. Later scheme changes run
 * gsettings against that address in the same temporary folders. Stopping ends the whole group
 * before the folders go, and the destructor does the same.
 */
#include "Support/AppearancePortalSession.h"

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
#include <vector>

namespace TestSupport {

namespace {

const char* const portalProgram = "/usr/libexec/xdg-desktop-portal";
const char* const backendProgram = "/usr/libexec/xdg-desktop-portal-gtk";
const char* const interfaceSchema = "/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml";

// Runs inside the private bus: set the starting scheme, ask the portal (which the bus starts, and which
// starts its backend) until it answers, report the bus address and stay until stopped.
constexpr const char* sessionScript = R"SCRIPT(
gsettings set org.gnome.desktop.interface color-scheme "$CORVANE_INITIAL_SCHEME" || {
    echo "FAILED: gsettings could not set the colour scheme"; exit 1; }
tries=0
while [ $tries -lt 100 ]; do
    if gdbus call --session --timeout 30 --dest org.freedesktop.portal.Desktop \
        --object-path /org/freedesktop/portal/desktop --method org.freedesktop.portal.Settings.Read \
        org.freedesktop.appearance color-scheme >/dev/null 2>&1; then
        echo "$DBUS_SESSION_BUS_ADDRESS"
        while :; do sleep 3600; done
    fi
    tries=$((tries + 1))
    sleep 0.1
done
echo "FAILED: the portal never answered a read of org.freedesktop.appearance"
exit 1
)SCRIPT";

// Owns the strings that the envp array points into. The pointers hold only while this object lives
// and its entries stay unchanged, so entries are added first and pointers() is called last.
struct Environment {
    std::vector<std::string> entries;
    std::vector<char*> pointers()
    {
        std::vector<char*> result;
        for (auto& entry : entries) result.push_back(entry.data());
        result.push_back(nullptr);
        return result;
    }
};

// Builds the whole environment rather than adding to the inherited one, so the caller's own bus
// address and settings folders don't reach the child. start() and setColorScheme() both use it,
// which makes their gsettings calls work on the same folders.
Environment sessionEnvironment(const TemporaryDirectory& folder, const std::string& display)
{
    const char* path = std::getenv("PATH");
    return Environment{{
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "HOME=" + folder.file("home"),
        "XDG_DATA_HOME=" + folder.file("data"),
        "XDG_CONFIG_HOME=" + folder.file("config"),
        "XDG_CACHE_HOME=" + folder.file("cache"),
        "XDG_RUNTIME_DIR=" + folder.file("runtime"),
        "DISPLAY=" + display,
        // The GTK backend serves the GNOME desktop; its settings come from dconf.
        "XDG_CURRENT_DESKTOP=GNOME",
        "GSETTINGS_BACKEND=dconf",
        // No accessibility bus, which GTK would otherwise start on this bus.
        "NO_AT_BRIDGE=1",
        "GTK_A11Y=none",
        "LANG=C.UTF-8",
    }};
}

} // namespace

AppearancePortalSession::~AppearancePortalSession()
{
    stop();
}

// Returns the first prerequisite not found, programs before files, or nothing when all are there.
std::optional<std::string> AppearancePortalSession::missing()
{
    for (const char* program : {"dbus-run-session", "gsettings", "gdbus"}) {
        if (!executableExists(program)) return std::string(program);
    }
    for (const char* file : {portalProgram, backendProgram, interfaceSchema}) {
        if (::access(file, R_OK) != 0) return std::string(file);
    }
    return std::nullopt;
}

bool AppearancePortalSession::start(const std::string& display, const std::string& initialScheme, std::string& failure)
{
    // dbus-run-session leaves the bus and what it started to their fate when it ends; as subreaper this
    // process inherits them and can reap them in stop().
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    folder_ = std::make_unique<TemporaryDirectory>();
    display_ = display;
    // Mode 0700 keeps the folders to this user, which the XDG rules demand of the runtime
    // directory.
    for (const char* name : {"home", "data", "config", "cache", "runtime"})
        ::mkdir(folder_->file(name).c_str(), 0700);

    Environment environment = sessionEnvironment(*folder_, display_);
    environment.entries.push_back("CORVANE_INITIAL_SCHEME=" + initialScheme);
    std::vector<char*> envp = environment.pointers();

    int output[2];
    // Close-on-exec keeps both pipe ends out of the spawned program; the dup2 action below gives
    // it the write end as descriptor 1, which stays open across exec.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        failure = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string busLog = folder_->file("session-bus.log");
    posix_spawn_file_actions_addopen(&actions, 2, busLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that stopping reaches the bus, the portal and its backend together.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // A copy, because argv takes pointers to mutable characters.
    std::string script = sessionScript;
    std::vector<char*> argv = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                               const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(), nullptr};
    // The attributes make the child leader of a new group, so leader_ is both its process id and
    // the group id that stop() signals.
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
    // Collects output until a full line, end of output or the deadline. The poll wakes at least
    // every 200 ms so that the deadline is checked even when the script stays silent.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{output[0], POLLIN, 0};
        if (::poll(&descriptor, 1, 200) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        // Zero means that every write end is closed, so the script has ended and no more can come.
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    // Cuts the newline and whatever follows: "unix:path=/tmp/x" plus a newline has it at index 16
    // and keeps 16 characters.
    if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    // The script prints either the bus address or a line starting with "FAILED:", and the latter
    // is handed on as the failure.
    if (line.rfind("unix:", 0) != 0) {
        failure = line.empty() ? "the private session bus did not come up" : line;
        stop();
        return false;
    }
    busAddress_ = line;
    return true;
}

bool AppearancePortalSession::setColorScheme(const std::string& value) const
{
    // Both are set only between a successful start() and stop().
    if (!folder_ || busAddress_.empty()) return false;
    Environment environment = sessionEnvironment(*folder_, display_);
    environment.entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    std::vector<char*> envp = environment.pointers();
    std::vector<char*> argv = {const_cast<char*>("gsettings"), const_cast<char*>("set"),
                               const_cast<char*>("org.gnome.desktop.interface"), const_cast<char*>("color-scheme"),
                               const_cast<char*>(value.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "gsettings", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child is reaped and status is
    // filled in.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void AppearancePortalSession::stop()
{
    if (leader_ > 0) {
        ::kill(-leader_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        // Zero means the leader is still running. It gets ten seconds to end after SIGTERM before
        // SIGKILL.
        while (::waitpid(leader_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-leader_, SIGKILL);
                ::waitpid(leader_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Whatever of the group is still around is ours to end and reap.
        ::kill(-leader_, SIGKILL);
        // Reaps group members one by one, including orphans passed to this process as subreaper,
        // until none are left.
        while (::waitpid(-leader_, &status, 0) > 0 || errno == EINTR) {
        }
        leader_ = -1;
    }
    // Runs even when nothing was spawned, so a second call does no harm.
    busAddress_.clear();
    folder_.reset();
}

} // namespace TestSupport

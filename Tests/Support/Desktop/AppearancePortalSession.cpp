/*
 * Runs the desktop portal on a private session bus and lets a test switch its colour scheme. A
 * shell script handed to the bus object sets the first scheme, polls the portal, and prints the
 * bus address only once a read is answered, so a successful start means the portal is ready. Later
 * changes run gsettings as a separate process in that bus's environment, which exists only between
 * start and stop.
 */
#include "Support/Desktop/AppearancePortalSession.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

} // namespace

AppearancePortalSession::~AppearancePortalSession()
{
    stop();
}

std::optional<std::string> AppearancePortalSession::missing()
{
    // Programs are checked before files, and the first gap is returned, so a caller learns of one
    // missing piece at a time.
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
    // The scheme travels as an environment variable that the script expands inside quotes, so its
    // text never becomes part of the shell code. If the script prints a FAILED line instead of an
    // address, the bus object passes that line back in `failure`.
    return bus_.start(sessionScript,
                      {
                          "DISPLAY=" + display,
                          // The GTK backend serves the GNOME desktop; its settings come from dconf.
                          "XDG_CURRENT_DESKTOP=GNOME",
                          "GSETTINGS_BACKEND=dconf",
                          // No accessibility bus, which GTK would otherwise start on this bus.
                          "NO_AT_BRIDGE=1",
                          "GTK_A11Y=none",
                          "CORVANE_INITIAL_SCHEME=" + initialScheme,
                      },
                      failure);
}

bool AppearancePortalSession::setColorScheme(const std::string& value) const
{
    // Without a running bus the environment would carry no bus address, so nothing is started.
    if (bus_.busAddress().empty()) return false;
    // This local copy owns the strings that envp points into, so it must stay alive and unchanged
    // until the spawn call.
    std::vector<std::string> environment = bus_.environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The value is one argument of its own and passes through no shell, so it needs no quoting.
    // The casts only satisfy the spawn signature, which does not modify the strings.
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
    // A signal can interrupt the wait, and leaving then would read a status that was not yet
    // filled in.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Both tests are needed: a gsettings ended by a signal has no exit code to compare.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void AppearancePortalSession::stop()
{
    bus_.stop();
}

} // namespace TestSupport

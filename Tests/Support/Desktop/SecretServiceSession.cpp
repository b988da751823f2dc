/*
 * Runs a gnome-keyring daemon on a private session bus and can point the whole test process at it.
 * The shell script works inside that bus: it unlocks the daemon, polls until the Secret Service
 * name has an owner, and only then prints the address that the bus start waits for. A suite start
 * looks for the needed programs, then starts the session, and changes the process environment
 * last, so a skipped or failed start leaves it as it was.
 */
#include "Support/Desktop/SecretServiceSession.h"

#include <cstdlib>

namespace TestSupport {

namespace {

// Runs inside the private bus: start the daemon with the password on its standard input, wait until it owns
// the Secret Service name (so that nothing on this bus activates a second, locked daemon), then report the
// bus address and stay until stopped.
constexpr const char* sessionScript = R"SCRIPT(
CORVANE_KEYRING_LOG="$XDG_CACHE_HOME/gnome-keyring.log"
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

std::optional<std::string> SecretServiceSession::missingProgram()
{
    for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
        if (!executableExists(program)) return std::string(program);
    }
    return std::nullopt;
}

bool SecretServiceSession::start(std::string& failure)
{
    // The script reads the password from this variable and pipes it to the daemon. Its 400 tries
    // with pauses of 0.05 s add up to 20 s of sleeping, within the minute the bus start allows.
    return bus_.start(sessionScript, {"CORVANE_KEYRING_PASSWORD=" + std::string(keyringPassword)}, failure);
}

SecretServiceSession::ForSuite SecretServiceSession::startForSuite()
{
    ForSuite result;
    if (auto missing = missingProgram()) {
        result.missingReason = *missing + " is not installed (packages dbus, gnome-keyring, libsecret-tools)";
        return result;
    }
    auto session = std::make_unique<SecretServiceSession>();
    std::string failure;
    // On failure the local session is destroyed on return, and its destructor stops whatever had
    // started.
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
    bus_.stop();
}

} // namespace TestSupport

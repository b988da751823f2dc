#pragma once

// For a test program on a private X server that needs no session bus. Without DBUS_SESSION_BUS_ADDRESS, the
// first widget that Qt's accessibility bridge sees has libdbus start a bus for the display, by a fork and an
// exec of dbus-launch; in a process with threads (the sanitizers' among them) the forked child can hang
// before its exec, and the test with it. An address where no bus listens makes the bridge give up at once.
// Call it before the first widget; a bus the test set up itself is kept.

#include <cstdlib>

namespace TestSupport {

inline void preventSessionBusAutolaunch()
{
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-no-session-bus", 0);
}

} // namespace TestSupport

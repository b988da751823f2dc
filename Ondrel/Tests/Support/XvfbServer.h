#pragma once

// A private X server (Xvfb) for one test executable. It picks a free display itself (-displayfd), listens
// on no TCP port, and is killed with the test process even when the test aborts, so it can never keep
// ctest waiting on its output pipe.

#include <string>
#include <sys/types.h>

namespace OndrelTest {

class XvfbServer {
public:
    // Starts the server; `display()` is empty when it could not be started.
    explicit XvfbServer(const std::string& screen = "640x480x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty.
    const std::string& display() const { return display_; }
    // Sets DISPLAY (and QT_QPA_PLATFORM=xcb) in this process's environment for the server.
    void exportToEnvironment() const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace OndrelTest

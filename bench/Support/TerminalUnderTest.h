#pragma once

// A terminal program started on a private X server for a side-by-side measurement: a child of the benchmark
// that dies with it, in a home folder of its own, found by its process id through xdotool, focused, moved and
// sized by it. The shell in it is /bin/sh with a plain prompt; `shellSize` asks that shell for its rows and
// columns through a file the shell writes.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KeyToPixelProbe.h"

namespace OndrelBench {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A whole number from the environment, or `fallback` when the variable is unset or empty.
int envInt(const char* name, int fallback);
// Whether `peer` is among the comma-separated names in the variable `listVariable`; every peer is when the
// variable is unset or empty.
bool peerChosen(const char* listVariable, const std::string& peer);

// Runs a command to its end with DISPLAY set; its standard output, and whether it exited with 0.
std::pair<bool, std::string> runOnDisplay(const std::string& display, const std::vector<std::string>& argv);
bool installedOn(const std::string& display, const std::string& program);

// A child of the benchmark on the display that ends with it (a window manager, a window printing `yes`),
// its output thrown away; stopped when this goes.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& display, std::vector<std::string> argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

private:
    pid_t pid_ = -1;
};

// The desktop a measurement runs on: openbox on the display, and the probe that watches it. `error` says
// what is missing when it could not be set up.
struct MeasuringDesktop {
    std::unique_ptr<BackgroundProgram> windowManager;
    std::unique_ptr<KeyToPixelProbe> probe;
    std::optional<std::string> error;
};
MeasuringDesktop startMeasuringDesktop(const std::string& display);

// Files written into the home folder before the terminal starts: a path under it and the content.
using HomeFiles = std::vector<std::pair<std::string, std::string>>;

class TerminalUnderTest {
public:
    // `argv[0]` is looked up in PATH. `environment` is added to a plain one (PATH, DISPLAY, HOME, SHELL=/bin/sh,
    // LANG=C.UTF-8, ENV with the prompt file).
    // `outputFile`, when given, takes what the terminal program prints (its ONDREL_PROFILE lines, say).
    TerminalUnderTest(std::string display, std::vector<std::string> argv, std::vector<std::string> environment = {},
                      const HomeFiles& files = {}, const std::string& outputFile = {});
    ~TerminalUnderTest();
    TerminalUnderTest(const TerminalUnderTest&) = delete;
    TerminalUnderTest& operator=(const TerminalUnderTest&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& home() const { return home_; }
    bool running() const;

    // The visible top-level window of the process ("0x..." as X names it, looked up anew each time), waiting
    // for it up to `limit`.
    std::optional<std::string> window(std::chrono::seconds limit = std::chrono::seconds(30));
    std::optional<WindowGeometry> geometry();
    void focus();
    void moveAndResize(int x, int y, int width, int height);

    // Types `stty size` into the focused shell and reads the answer (rows, columns).
    std::optional<std::pair<int, int>> shellSize(KeyToPixelProbe& probe);
    // Resizes the window until the shell reports `rows` by `cols`; false when it cannot get there.
    bool fitShell(KeyToPixelProbe& probe, int rows, int cols);

    // Waits until the shell in the focused terminal answers a line that writes `marker` into the home folder.
    bool shellAnswers(KeyToPixelProbe& probe, const std::string& marker,
                      std::chrono::milliseconds limit = std::chrono::seconds(15));
    // The line that turns the focused Corvane tab's shell (the user's, from the desktop) into the plain
    // /bin/sh of this home folder.
    std::string plainShellCommand() const;
    // Corvane: opens a local terminal tab with Ctrl+Shift+T and brings its shell to the plain one.
    bool openCorvaneTab(KeyToPixelProbe& probe, const std::string& marker);

    // Waits until a file of the home folder exists and holds a whole line.
    std::optional<std::string> awaitFile(const std::string& name, std::chrono::milliseconds limit);

    // The resident memory of the process (kibibytes), as /proc says.
    long residentKiB() const;

private:
    std::string display_;
    std::string home_;
    pid_t pid_ = -1;
    std::optional<std::string> window_;
};

// The unique folder a run keeps its files in, under the system's temporary folder.
std::string makeTemporaryFolder(const std::string& prefix);
void removeFolder(const std::string& path);

} // namespace OndrelBench

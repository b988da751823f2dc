/*
 * Runs a terminal program as a child process on a given X display and drives it from outside. Its
 * window is found, measured, focused and sized by short xdotool commands, each run to its end with
 * its output read through a pipe. The shell inside is reached by typing through the probe, and it
 * answers by writing files into the private home folder, which are polled until a whole line is
 * there. The terminal must therefore have the focus before anything is typed.
 */
#include "TerminalUnderTest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace OndrelBench {

namespace {

// End of file comes only when every write end of the pipe is closed. A read broken off by a signal
// is tried again.
std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buffer, size_t(n));
    }
    return out;
}

// The pointers lead into the strings themselves, so `strings` must stay alive and unchanged until
// exec. The closing null ends the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// atol skips the blanks after the colon and stops at the unit, so "VmRSS:  5120 kB" gives 5120.
// Without such a line the result is 0.
long residentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// A child that dies with the benchmark, its standard streams on /dev/null: 0 in the child, its pid in the
// parent.
pid_t forkChildOfThisProcess() {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // A failed fork leaves here too, with -1, which is why the owners test for a pid above 0.
    if (pid != 0) return pid;
    // The setting survives exec. Linux sends the signal when the thread that forked ends, so that
    // thread has to outlive the child's use.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call sends no signal any more; the changed parent pid
    // gives that case away.
    if (getppid() != parent) _exit(127);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    return 0;
}

} // namespace

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    // Text that is no number gives 0, not `fallback`.
    return value && *value ? std::atoi(value) : fallback;
}

bool peerChosen(const char* listVariable, const std::string& peer) {
    const char* list = std::getenv(listVariable);
    if (!list || !*list) return true;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Names are compared exactly, blanks included: "a, b" holds " b", not "b".
        if (item == peer) return true;
    }
    return false;
}

std::pair<bool, std::string> runOnDisplay(const std::string& display, const std::vector<std::string>& argv) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 puts on standard
    // output does not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return {false, {}};
    std::vector<std::string> args = argv;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> list = pointers(args);
        execvp(list[0], list.data());
        _exit(127);
    }
    // While this copy of the write end is open, readAll would never see the end of the output.
    close(out[1]);
    // Read before waiting: a child that fills the pipe blocks until someone reads, and would never
    // exit.
    std::string output = readAll(out[0]);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

bool installedOn(const std::string& display, const std::string& program) {
    // `command -v` is built into the shell, hence sh. The search uses the benchmark's own PATH.
    return runOnDisplay(display, {"sh", "-c", "command -v " + program + " >/dev/null"}).first;
}

BackgroundProgram::BackgroundProgram(const std::string& display, std::vector<std::string> argv) {
    pid_ = forkChildOfThisProcess();
    if (pid_ == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> args = pointers(argv);
        execvp(args[0], args.data());
        _exit(127);
    }
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // This wait has no time limit, so the class suits programs that end on SIGTERM.
    waitpid(pid_, nullptr, 0);
}

MeasuringDesktop startMeasuringDesktop(const std::string& display) {
    MeasuringDesktop desktop;
    if (!installedOn(display, "xdotool") || !installedOn(display, "openbox")) {
        desktop.error = "xdotool and openbox are needed (packages xdotool, openbox)";
        return desktop;
    }
    desktop.windowManager = std::make_unique<BackgroundProgram>(display, std::vector<std::string>{"openbox", "--sm-disable"});
    // A fixed pause for openbox to take over the display before the probe and any window arrive.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    desktop.probe = std::make_unique<KeyToPixelProbe>(display);
    // The probe is kept even when it reports an error, so callers look at `error` first.
    if (desktop.probe->error()) desktop.error = *desktop.probe->error();
    return desktop;
}

std::string makeTemporaryFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X in place, so `pattern` then holds the real path. Failure gives an
    // empty string, which removeFolder ignores.
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

void removeFolder(const std::string& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

TerminalUnderTest::TerminalUnderTest(std::string display, std::vector<std::string> argv,
                                     std::vector<std::string> environment, const HomeFiles& files,
                                     const std::string& outputFile)
    : display_(std::move(display)), home_(makeTemporaryFolder("terminal-under-test")) {
    // A prompt of its own and nothing else from a profile: every terminal waits in the same shell.
    { std::ofstream(home_ + "/shellrc") << "PS1='$ '\n"; }
    for (const auto& [path, content] : files) {
        // `path` must be relative, since an absolute right-hand side would replace the home
        // folder.
        const std::filesystem::path file = std::filesystem::path(home_) / path;
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        std::ofstream(file) << content;
    }
    // This list replaces the inherited environment altogether. The folders and the bus address all
    // point into the private home, away from the user's settings and session; sh reads the file
    // named by ENV when it starts interactively.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DISPLAY=" + display_, "HOME=" + home_, "SHELL=/bin/sh",
                                    "LANG=C.UTF-8", "ENV=" + home_ + "/shellrc", "XDG_RUNTIME_DIR=" + home_,
                                    "XDG_CONFIG_HOME=" + home_ + "/config", "XDG_DATA_HOME=" + home_ + "/data",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home_ + "/no-session-bus"};
    // Entries are appended, not merged: a name already listed then stands twice.
    for (std::string& entry : environment) env.push_back(std::move(entry));
    pid_ = forkChildOfThisProcess();
    if (pid_ == 0) {
        if (!outputFile.empty()) {
            // Opened before chdir, so a relative name counts from the benchmark's folder.
            // Appending keeps earlier output; standard error stays on /dev/null.
            const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (output >= 0) dup2(output, 1);
        }
        if (chdir(home_.c_str()) != 0) _exit(127);
        std::vector<char*> args = pointers(argv);
        std::vector<char*> envp = pointers(env);
        // glibc looks the program up in the caller's PATH, not in the one passed in `envp`.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
}

TerminalUnderTest::~TerminalUnderTest() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Up to 100 waits of 20 ms give the program about two seconds to end by itself before
        // SIGKILL.
        for (int i = 0; i < 100; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Comes after the process is reaped, so the program itself can no longer write into the
    // folder.
    removeFolder(home_);
}

bool TerminalUnderTest::running() const {
    return pid_ > 0 && kill(pid_, 0) == 0;
}

std::optional<std::string> TerminalUnderTest::window(std::chrono::seconds limit) {
    // Looked up each time: a Qt window is replaced by another when its first OpenGL widget appears.
    window_.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && running()) {
        const auto [ok, output] =
            runOnDisplay(display_, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "."});
        if (ok && !output.empty()) {
            // Several matches come one to a line; the first is taken.
            window_ = output.substr(0, output.find('\n'));
            return window_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

std::optional<WindowGeometry> TerminalUnderTest::geometry() {
    const auto id = window();
    if (!id) return std::nullopt;
    const auto [ok, output] = runOnDisplay(display_, {"xdotool", "getwindowgeometry", "--shell", *id});
    if (!ok) return std::nullopt;
    WindowGeometry geometry;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // For "WIDTH=800" the key is "WIDTH" and the value 800. Other keys are passed over, and a
        // key that does not appear leaves its field at 0.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") geometry.x = value;
        if (key == "Y") geometry.y = value;
        if (key == "WIDTH") geometry.width = value;
        if (key == "HEIGHT") geometry.height = value;
    }
    return geometry;
}

void TerminalUnderTest::focus() {
    if (const auto id = window()) {
        // Activation goes through the window manager, while windowfocus sets the X input focus
        // directly.
        runOnDisplay(display_, {"xdotool", "windowactivate", "--sync", *id});
        runOnDisplay(display_, {"xdotool", "windowfocus", "--sync", *id});
    }
}

void TerminalUnderTest::moveAndResize(int x, int y, int width, int height) {
    const auto id = window();
    if (!id) return;
    runOnDisplay(display_, {"xdotool", "windowsize", "--sync", *id, std::to_string(width), std::to_string(height)});
    runOnDisplay(display_, {"xdotool", "windowmove", "--sync", *id, std::to_string(x), std::to_string(y)});
}

std::optional<std::string> TerminalUnderTest::awaitFile(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string path = home_ + "/" + name;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The shell creates the file empty before the command writes, so existence proves nothing;
        // the final newline does.
        if (!content.empty() && content.back() == '\n') return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

bool TerminalUnderTest::shellAnswers(KeyToPixelProbe& probe, const std::string& marker,
                                     std::chrono::milliseconds limit) {
    // A file left from an earlier call would count as the answer at once.
    std::remove((home_ + "/" + marker).c_str());
    // `marker` is both file name and shell text, so it should be one plain word. echo adds the
    // newline awaitFile looks for.
    probe.type("echo " + marker + " > " + home_ + "/" + marker + "{Return}");
    return awaitFile(marker, limit).has_value();
}

std::string TerminalUnderTest::plainShellCommand() const {
    // `exec` replaces the tab's shell instead of nesting a second one. The `cd` matters to
    // shellSize, which writes to a relative name.
    return "cd " + home_ + " && exec env HOME=" + home_ + " ENV=" + home_ + "/shellrc /bin/sh";
}

bool TerminalUnderTest::openCorvaneTab(KeyToPixelProbe& probe, const std::string& marker) {
    probe.tap("T", true, true);
    // Keys typed before the new tab has the focus would land in the old one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    probe.type(plainShellCommand() + "{Return}");
    return shellAnswers(probe, marker);
}

std::optional<std::pair<int, int>> TerminalUnderTest::shellSize(KeyToPixelProbe& probe) {
    std::remove((home_ + "/size").c_str());
    // Works only while the shell's working folder is the home folder. An answer of "40 120" means
    // 40 rows and 120 columns.
    probe.type("stty size > size{Return}");
    const auto answer = awaitFile("size", std::chrono::seconds(10));
    if (!answer) return std::nullopt;
    int rows = 0, cols = 0;
    if (std::sscanf(answer->c_str(), "%d %d", &rows, &cols) != 2) return std::nullopt;
    probe.type("clear{Return}");
    return std::pair{rows, cols};
}

bool TerminalUnderTest::fitShell(KeyToPixelProbe& probe, int rows, int cols) {
    for (int attempt = 0; attempt < 6; attempt++) {
        const auto size = shellSize(probe);
        const auto frame = geometry();
        if (!size || !frame) return false;
        if (size->first == rows && size->second == cols) return true;
        if (std::getenv("KEY_TO_PIXEL_VERBOSE")) {
            std::fprintf(stderr, "grid %d by %d in a window of %d by %d\n", size->second, size->first, frame->width,
                         frame->height);
        }
        // The cell from the last two sizes is not known yet: a grid of this size at most takes its pixels.
        const double cellWidth = double(frame->width) / std::max(1, size->second + 2);
        const double cellHeight = double(frame->height) / std::max(1, size->first + 2);
        // With 800 pixels for 78 columns a cell counts as 800 / 80 = 10, so 120 columns ask for
        // 800 + 42 * 10 = 1220. The estimate may be off; the next round measures again and
        // corrects it.
        const int width = frame->width + int(std::lround((cols - size->second) * cellWidth));
        const int height = frame->height + int(std::lround((rows - size->first) * cellHeight));
        moveAndResize(0, 0, width, height);
        // Time for the terminal to lay out its new grid and pass the size on before the shell is
        // asked again.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    // The sixth resize has not been measured inside the loop.
    const auto size = shellSize(probe);
    return size && size->first == rows && size->second == cols;
}

long TerminalUnderTest::residentKiB() const {
    // Counts the terminal process alone, not the shell or other children it started.
    return pid_ > 0 ? residentOf(pid_) : 0;
}

} // namespace OndrelBench

// Test labels: app
// The built `corvane` executable on a private X server: its main window appears, with the application's icon,
// the class its desktop entry names and the dark tab strip across the top, the settings window opens inside the
// screen, and the application ends when it is asked to. A name given in CORVANE_INSTANCE_NAME is in each of its
// titles, and Ctrl+, works from a focused terminal. Before it builds anything it claims its data folder and
// removes the ssh logs an earlier run left there: a second instance on the same folder says who holds it and
// ends, leaving the first one's logs alone, and a clean-up that fails is only logged. Quitting with the
// settings window open ends the process.

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/TemporaryDirectory.h"
#include "Support/XvfbServer.h"

namespace {

using TestSupport::runCommand;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The application as a child of the test that dies with it, with exactly the environment given.
class Application {
public:
    // `errors` is where its standard error goes; the test's own when empty. `argv` empty: the application.
    explicit Application(const std::vector<std::string>& environment, const std::string& errors = {},
                         std::vector<std::string> argv = {}) {
        if (argv.empty()) argv.push_back(CORVANE_EXECUTABLE);
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
            if (!errors.empty()) {
                const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (file >= 0) dup2(file, 2);
            }
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~Application() {
        if (pid_ <= 0 || status_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }
    // The wait status once the application has ended.
    std::optional<int> status() {
        if (!status_ && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The visible top-level window of a process, by the window manager hint Qt sets, as X calls it ("0x...").
std::string visibleWindowOf(pid_t pid, const std::string& display, const std::string& title = "^Corvane$") {
    // --all: that process's window with that title, not any window of either.
    const auto result = runCommand({"env", "DISPLAY=" + display, "xdotool", "search", "--all", "--onlyvisible", "--pid",
                                    std::to_string(pid), "--name", title});
    if (result.status != 0) return {};
    std::istringstream lines(result.output);
    std::string id;
    std::getline(lines, id);
    return id;
}

// The title the window manager shows (_NET_WM_NAME). Qt gives WM_NAME, which xdotool searches, the
// window's own title without the application's display name.
std::string shownTitleOf(const std::string& window, const std::string& display) {
    const auto result = runCommand({"env", "DISPLAY=" + display, "xprop", "-id", window, "_NET_WM_NAME"});
    // _NET_WM_NAME(UTF8_STRING) = "Corvane — 電腦 A"
    const auto open = result.output.find('"');
    const auto close = result.output.rfind('"');
    if (result.status != 0 || open == std::string::npos || close <= open) return {};
    return result.output.substr(open + 1, close - open - 1);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The application's environment on a display and a data folder of the test's own. Its session bus is one that
// is not there: without any, D-Bus would start a bus on the display and with it a keyring daemon, whose prompt
// for a new keyring (the launch reads the local vault's key) would cover the window.
std::vector<std::string> applicationEnvironment(const std::string& display, const TestSupport::TemporaryDirectory& dir) {
    std::vector<std::string> environment = {
        "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "SHELL=/bin/sh", "HOME=" + dir.path(),
        "XDG_DATA_HOME=" + dir.path() + "/data", "XDG_CONFIG_HOME=" + dir.path() + "/config",
        "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir.path(), "LANG=C.UTF-8",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.path() + "/no-session-bus",
    };
    for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(inherited)) environment.push_back(std::string(inherited) + "=" + value);
    }
    return environment;
}

// Where X has a window on the screen, as xwininfo says.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

std::optional<WindowGeometry> geometryOf(const std::string& window, const std::string& display) {
    const auto info = runCommand({"env", "DISPLAY=" + display, "xwininfo", "-id", window});
    if (info.status != 0) return std::nullopt;
    WindowGeometry geometry;
    std::istringstream lines(info.output);
    const auto value = [](const std::string& line) { return std::stoi(line.substr(line.find(':') + 1)); };
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Absolute upper-left X:") != std::string::npos) geometry.x = value(line);
        if (line.find("Absolute upper-left Y:") != std::string::npos) geometry.y = value(line);
        if (line.find("Width:") != std::string::npos) geometry.width = value(line);
        if (line.find("Height:") != std::string::npos) geometry.height = value(line);
    }
    return geometry;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

struct PixelImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// A binary PPM (P6, 8 bits per channel) as ImageMagick writes it.
std::optional<PixelImage> parsePpm(const std::string& data) {
    std::istringstream in(data);
    std::string magic;
    int maxValue = 0;
    PixelImage image;
    in >> magic >> image.width >> image.height >> maxValue;
    if (magic != "P6" || maxValue != 255 || image.width <= 0 || image.height <= 0) return std::nullopt;
    in.get();
    image.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
    if (in.gcount() != std::streamsize(image.rgb.size())) return std::nullopt;
    return image;
}

// Starts openbox on the display and waits until it manages the screen; false when it did not come up.
bool startWindowManager(std::optional<Application>& windowManager, const std::vector<std::string>& environment,
                        const std::string& display, const std::string& errors) {
    windowManager.emplace(environment, errors, std::vector<std::string>{"openbox", "--sm-disable"});
    return waitFor(
        [&] {
            return runCommand({"env", "DISPLAY=" + display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                       .output.find("window id") != std::string::npos;
        },
        std::chrono::seconds(30));
}

// A window's frame on the screen: where X has the window, grown by the frame the window manager put around it.
std::optional<WindowGeometry> frameOf(const std::string& window, const std::string& display) {
    auto frame = geometryOf(window, display);
    if (!frame) return std::nullopt;
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const auto extents = runCommand({"env", "DISPLAY=" + display, "xprop", "-id", window, "_NET_FRAME_EXTENTS"});
    int left = 0, right = 0, top = 0, bottom = 0;
    const auto equals = extents.output.find('=');
    if (equals != std::string::npos &&
        std::sscanf(extents.output.c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) == 4) {
        frame->x -= left;
        frame->y -= top;
        frame->width += left + right;
        frame->height += top + bottom;
    }
    return frame;
}

std::string describe(const WindowGeometry& frame) {
    return std::to_string(frame.x) + "," + std::to_string(frame.y) + " " + std::to_string(frame.width) + "x" +
           std::to_string(frame.height);
}

TEST(CorvaneWindow, OpensTheMainWindowWithItsDarkTabStrip) {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xprop", "import"}) {
        ASSERT_TRUE(TestSupport::executableExists(tool)) << tool << " is missing: run scripts/setup";
    }
    OndrelTest::XvfbServer xvfb("1280x800x24");
    ASSERT_FALSE(xvfb.display().empty());
    TestSupport::TemporaryDirectory dir;

    Application app(applicationEnvironment(xvfb.display(), dir));
    ASSERT_GT(app.pid(), 0);

    std::string window;
    ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(app.pid(), xvfb.display())).empty() || app.status(); },
                        std::chrono::seconds(60)));
    ASSERT_FALSE(app.status().has_value()) << "the application ended early";
    const auto info = runCommand({"env", "DISPLAY=" + xvfb.display(), "xwininfo", "-id", window});
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("Map State: IsViewable"), std::string::npos) << info.output;
    // The class its desktop entry's StartupWMClass names, and the application's own icon.
    const auto properties =
        runCommand({"env", "DISPLAY=" + xvfb.display(), "xprop", "-id", window, "WM_CLASS", "_NET_WM_ICON"});
    EXPECT_NE(properties.output.find("WM_CLASS(STRING) = \"corvane\", \"Corvane\""), std::string::npos)
        << properties.output.substr(0, 300);
    EXPECT_NE(properties.output.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << properties.output.substr(0, 300);

    // The toolbar across the top, under the menu bar, is drawn in the chrome's dark blue in both appearances.
    int chrome = 0;
    int band = 0;
    const bool painted = waitFor(
        [&] {
            const auto shot = runCommand(
                {"env", "DISPLAY=" + xvfb.display(), "import", "-silent", "-window", window, "-depth", "8", "ppm:-"});
            const auto image = shot.status == 0 ? parsePpm(shot.output) : std::nullopt;
            if (!image) return false;
            // Under the menu bar: the first four rows from the top that are mostly chrome.
            band = image->width * 4;
            chrome = 0;
            int rows = 0;
            for (int y = 0; y < std::min(image->height, 160) && rows < 4; ++y) {
                int row = 0;
                for (int x = 0; x < image->width; ++x) {
                    const size_t i = (static_cast<size_t>(y) * image->width + x) * 3;
                    const int r = image->rgb[i], g = image->rgb[i + 1], b = image->rgb[i + 2];
                    row += (r == 0x24 && g == 0x32 && b == 0x4A) || (r == 0x10 && g == 0x1A && b == 0x2C);
                }
                if (row > image->width / 2) {
                    chrome += row;
                    ++rows;
                }
            }
            return rows == 4 && chrome > band / 2;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(painted) << chrome << " chrome pixels of " << band;

    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return app.status().has_value(); }, std::chrono::seconds(30)));
}

TEST(CorvaneWindow, RemovesStaleLogsAndASecondStartLeavesTheFirstOneAlone) {
    OndrelTest::XvfbServer xvfb("1600x1000x24");
    ASSERT_FALSE(xvfb.display().empty());
    TestSupport::TemporaryDirectory dir;
    namespace fs = std::filesystem;
    const fs::path logs = fs::path(dir.path()) / "data" / "Kelvary" / "Authentication Logs";
    fs::create_directories(logs);
    ASSERT_EQ(mkfifo((logs / "ssh-connection-stale.log").c_str(), 0600), 0);
    std::ofstream(logs / "ssh-connection-old.log") << "stale";
    std::ofstream(logs / "ssh-connection-x.txt") << "kept";
    fs::create_directory(logs / "ssh-connection-folder.log");

    ASSERT_TRUE(TestSupport::executableExists("openbox")) << "openbox is missing: run scripts/setup";
    const auto environment = applicationEnvironment(xvfb.display(), dir);
    // A window manager, which holds windows to the minimum size they ask for, as a desktop does.
    std::optional<Application> windowManager;
    ASSERT_TRUE(startWindowManager(windowManager, environment, xvfb.display(), dir.path() + "/openbox.err"));
    Application first(environment);
    std::string window;
    ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(first.pid(), xvfb.display())).empty() || first.status(); },
                        std::chrono::seconds(60)));
    ASSERT_FALSE(first.status().has_value()) << "the application ended early";
    EXPECT_FALSE(fs::exists(fs::symlink_status(logs / "ssh-connection-stale.log")));
    EXPECT_FALSE(fs::exists(logs / "ssh-connection-old.log"));
    EXPECT_TRUE(fs::is_regular_file(logs / "ssh-connection-x.txt"));
    EXPECT_TRUE(fs::is_directory(logs / "ssh-connection-folder.log"));

    // The window opens at its default size and tells the desktop how small it may get.
    std::optional<WindowGeometry> geometry;
    EXPECT_TRUE(waitFor(
        [&] {
            geometry = geometryOf(window, xvfb.display());
            return geometry && geometry->width == 1280 && geometry->height == 800;
        },
        std::chrono::seconds(10)))
        << (geometry ? std::to_string(geometry->width) + "x" + std::to_string(geometry->height) : "no geometry");
    const auto hints = runCommand({"env", "DISPLAY=" + xvfb.display(), "xprop", "-id", window, "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.output.find("minimum size: 1120 by 700"), std::string::npos) << hints.output;
    runCommand({"env", "DISPLAY=" + xvfb.display(), "xdotool", "windowsize", window, "800", "500"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    geometry = geometryOf(window, xvfb.display());
    ASSERT_TRUE(geometry.has_value());
    EXPECT_GE(geometry->width, 1120);
    EXPECT_GE(geometry->height, 700);
    EXPECT_LT(geometry->width, 1280) << "the window manager took the resize";

    // A live connection's log of the first instance, then a second instance on the same folder.
    ASSERT_EQ(mkfifo((logs / "ssh-connection-live.log").c_str(), 0600), 0);
    const std::string errors = dir.path() + "/second.err";
    Application second(environment, errors);
    ASSERT_TRUE(waitFor([&] { return second.status().has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(WIFEXITED(*second.status()));
    EXPECT_EQ(WEXITSTATUS(*second.status()), 1) << readFile(errors);
    EXPECT_NE(readFile(errors).find("（程序 " + std::to_string(first.pid()) + "）"), std::string::npos) << readFile(errors);
    EXPECT_TRUE(fs::exists(fs::symlink_status(logs / "ssh-connection-live.log")));
    EXPECT_FALSE(first.status().has_value()) << "the first instance goes on";

    kill(first.pid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return first.status().has_value(); }, std::chrono::seconds(30)));
}

// Under a window manager that places new windows itself, the settings window that Ctrl+, opens lies inside a
// screen 1000 pixels high, and inside one of the main window's minimum size.
TEST(CorvaneWindow, TheSettingsWindowOpensInsideTheScreen) {
    ASSERT_TRUE(TestSupport::executableExists("openbox")) << "openbox is missing: run scripts/setup";
    const struct {
        const char* screen;
        int width;
        int height;
    } screens[] = {{"1600x1000x24", 1600, 1000}, {"1120x700x24", 1120, 700}};
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.screen);
        OndrelTest::XvfbServer xvfb(screen.screen);
        ASSERT_FALSE(xvfb.display().empty());
        TestSupport::TemporaryDirectory dir;
        const auto environment = applicationEnvironment(xvfb.display(), dir);
        std::optional<Application> windowManager;
        ASSERT_TRUE(startWindowManager(windowManager, environment, xvfb.display(), dir.path() + "/openbox.err"));
        Application app(environment);
        std::string main;
        ASSERT_TRUE(waitFor([&] { return !(main = visibleWindowOf(app.pid(), xvfb.display())).empty() || app.status(); },
                            std::chrono::seconds(60)));
        ASSERT_FALSE(app.status().has_value()) << "the application ended early";

        std::string settings;
        const auto findSettings = [&] {
            const auto found = runCommand({"env", "DISPLAY=" + xvfb.display(), "xdotool", "search", "--all",
                                           "--onlyvisible", "--pid", std::to_string(app.pid()), "--name",
                                           "^設定$"});
            std::istringstream lines(found.output);
            std::getline(lines, settings);
            return found.status == 0 && !settings.empty();
        };
        // The key goes to the focused main window; a loaded machine may still be drawing it at the first one.
        ASSERT_TRUE(waitFor(
            [&] {
                runCommand({"env", "DISPLAY=" + xvfb.display(), "xdotool", "windowactivate", "--sync", main});
                runCommand({"env", "DISPLAY=" + xvfb.display(), "xdotool", "key", "--window", main, "ctrl+comma"});
                return waitFor(findSettings, std::chrono::seconds(3));
            },
            std::chrono::seconds(60)));
        std::optional<WindowGeometry> frame;
        // The window manager maps the window, then frames and places it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        frame = frameOf(settings, xvfb.display());
        ASSERT_TRUE(frame.has_value());
        EXPECT_LT(frame->width, 1000) << "the settings window, not the main one: " << describe(*frame);
        EXPECT_GE(frame->x, 0) << describe(*frame);
        EXPECT_GE(frame->y, 0) << describe(*frame);
        EXPECT_LE(frame->x + frame->width, screen.width) << describe(*frame);
        EXPECT_LE(frame->y + frame->height, screen.height) << describe(*frame);

        kill(app.pid(), SIGTERM);
        ASSERT_TRUE(waitFor([&] { return app.status().has_value(); }, std::chrono::seconds(30)));
    }
}

// An instance named by CORVANE_INSTANCE_NAME carries the name in the titles of its windows. Its menu's keys
// work while a terminal has the focus: Ctrl+, opens the settings window and the shell reads nothing of it.
TEST(CorvaneWindow, TheInstanceIsNamedInItsTitlesAndCtrlCommaWorksFromAFocusedTerminal) {
    ASSERT_TRUE(TestSupport::executableExists("openbox")) << "openbox is missing: run scripts/setup";
    OndrelTest::XvfbServer xvfb("1600x1000x24");
    ASSERT_FALSE(xvfb.display().empty());
    TestSupport::TemporaryDirectory dir;
    auto environment = applicationEnvironment(xvfb.display(), dir);
    std::optional<Application> windowManager;
    ASSERT_TRUE(startWindowManager(windowManager, environment, xvfb.display(), dir.path() + "/openbox.err"));
    environment.push_back("CORVANE_INSTANCE_NAME=電腦 A");
    Application app(environment);
    std::string window;
    ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(app.pid(), xvfb.display())).empty() || app.status(); },
                        std::chrono::seconds(60)));
    ASSERT_FALSE(app.status().has_value()) << "the application ended early";
    EXPECT_EQ(shownTitleOf(window, xvfb.display()), "Corvane — 電腦 A");
    const auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "DISPLAY=" + xvfb.display(), "xdotool"});
        return runCommand(args);
    };

    // A local shell in a tab of its own, its terminal clicked into and answering.
    xdotool({"windowactivate", "--sync", window});
    xdotool({"key", "--clearmodifiers", "ctrl+shift+t"});
    const std::string ready = dir.path() + "/ready";
    ASSERT_TRUE(waitFor(
        [&] {
            xdotool({"mousemove", "--window", window, "640", "500", "click", "1"});
            xdotool({"type", "--delay", "10", "touch " + ready});
            xdotool({"key", "Return"});
            return waitFor([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(3));
        },
        std::chrono::seconds(60)))
        << "the terminal never ran a line";
    // The shell is the user's own, so the folder is named in full.
    const std::string seen = dir.path() + "/seen";
    xdotool({"type", "--delay", "10", "cat -v > " + seen});
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(seen); }, std::chrono::seconds(10)));

    xdotool({"key", "--clearmodifiers", "ctrl+comma"});
    std::string settings;
    EXPECT_TRUE(waitFor([&] { return !(settings = visibleWindowOf(app.pid(), xvfb.display(), "^設定$")).empty(); },
                        std::chrono::seconds(30)))
        << "Ctrl+, opened no settings window";
    if (!settings.empty()) {
        EXPECT_EQ(shownTitleOf(settings, xvfb.display()), "設定 — 電腦 A");
    }

    // Back in the terminal, once the window manager has handed the focus to the settings window and back:
    // the shell's cat has read nothing of Ctrl+,.
    const auto focused = [&] {
        const auto result = xdotool({"getwindowfocus"});
        return result.output.substr(0, result.output.find('\n'));
    };
    if (!settings.empty()) waitFor([&] { return focused() == settings; }, std::chrono::seconds(10));
    // The window manager may still be handing the focus over: a line typed meanwhile is lost, so it is typed
    // again until cat has it.
    EXPECT_TRUE(waitFor(
        [&] {
            xdotool({"windowactivate", "--sync", window});
            if (focused() != window) return false;
            xdotool({"mousemove", "--window", window, "640", "500", "click", "1"});
            xdotool({"type", "--delay", "10", "done"});
            xdotool({"key", "Return"});
            return waitFor([&] { return readFile(seen).find("done\n") != std::string::npos; }, std::chrono::seconds(3));
        },
        std::chrono::seconds(30)))
        << "cat read nothing: " << readFile(seen);
    xdotool({"key", "--clearmodifiers", "ctrl+d"});
    // Letters of a lost line may be there too, but nothing of Ctrl+,: no comma, and no control character,
    // which cat -v would show as "^".
    EXPECT_EQ(readFile(seen).find_first_of(",^"), std::string::npos) << "the terminal read Ctrl+,: " << readFile(seen);

    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return app.status().has_value(); }, std::chrono::seconds(30)));
}

TEST(CorvaneWindow, AFailingLogCleanUpIsLoggedOnceAndTheWindowStillOpens) {
    OndrelTest::XvfbServer xvfb("1600x1000x24");
    ASSERT_FALSE(xvfb.display().empty());
    TestSupport::TemporaryDirectory dir;
    namespace fs = std::filesystem;
    const fs::path logs = fs::path(dir.path()) / "data" / "Kelvary" / "Authentication Logs";
    fs::create_directories(logs);
    std::ofstream(logs / "ssh-connection-stale.log") << "stale";
    if (runCommand({"chattr", "+i", logs.string()}).status != 0) GTEST_SKIP() << "chattr +i is refused here";
    struct Mutable {
        std::string path;
        ~Mutable() { runCommand({"chattr", "-i", path}); }
    } restore{logs.string()};

    const std::string errors = dir.path() + "/first.err";
    Application app(applicationEnvironment(xvfb.display(), dir), errors);
    std::string window;
    ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(app.pid(), xvfb.display())).empty() || app.status(); },
                        std::chrono::seconds(60)));
    ASSERT_FALSE(app.status().has_value()) << readFile(errors);
    const auto info = runCommand({"env", "DISPLAY=" + xvfb.display(), "xwininfo", "-id", window});
    EXPECT_NE(info.output.find("Map State: IsViewable"), std::string::npos) << info.output;
    EXPECT_EQ(linesStartingWith(readFile(errors), "Corvane stale SSH diagnostic cleanup failed: ").size(), 1u)
        << readFile(errors);
    EXPECT_TRUE(fs::exists(logs / "ssh-connection-stale.log"));

    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return app.status().has_value(); }, std::chrono::seconds(30)));
}

TEST(CorvaneWindow, QuitWithTheSettingsWindowOpenEndsTheApplication) {
    OndrelTest::XvfbServer xvfb("1600x1000x24");
    ASSERT_FALSE(xvfb.display().empty());
    TestSupport::TemporaryDirectory dir;
    ASSERT_TRUE(TestSupport::executableExists("openbox")) << "openbox is missing: run scripts/setup";
    const auto environment = applicationEnvironment(xvfb.display(), dir);
    // A window manager, so that the keys go to the window that is active, as on a desktop.
    std::optional<Application> windowManager;
    ASSERT_TRUE(startWindowManager(windowManager, environment, xvfb.display(), dir.path() + "/openbox.err"));
    Application app(environment);
    std::string window;
    ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(app.pid(), xvfb.display())).empty() || app.status(); },
                        std::chrono::seconds(60)));
    ASSERT_FALSE(app.status().has_value()) << "the application ended early";
    const auto keys = [&](const std::string& target, const std::string& combination) {
        runCommand({"env", "DISPLAY=" + xvfb.display(), "xdotool", "windowactivate", "--sync", target});
        runCommand({"env", "DISPLAY=" + xvfb.display(), "xdotool", "key", "--clearmodifiers", combination});
    };

    std::string settings;
    ASSERT_TRUE(waitFor(
        [&] {
            keys(window, "ctrl+comma");
            return !(settings = visibleWindowOf(app.pid(), xvfb.display(), "^設定$")).empty();
        },
        std::chrono::seconds(30)))
        << "the settings window did not open";

    keys(window, "ctrl+shift+q");
    ASSERT_TRUE(waitFor([&] { return app.status().has_value(); }, std::chrono::seconds(30)))
        << "the process lives on with the settings window";
    ASSERT_TRUE(WIFEXITED(*app.status()));
    EXPECT_EQ(WEXITSTATUS(*app.status()), 0);
}

}  // namespace

// The built `corvane` executable on a private X server: its window appears, runs the user's shell as a
// login shell (it reads ~/.profile) in a pseudo-terminal of the window's grid, shows what the shell prints,
// and the application ends by itself, successfully, when the shell does.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

namespace fs = std::filesystem;
using TestSupport::runCommand;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The application as a child of the test that dies with it, with exactly the environment given.
class Application {
public:
    explicit Application(const std::vector<std::string>& environment) {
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
            char* argv[] = {const_cast<char*>(CORVANE_EXECUTABLE), nullptr};
            execve(CORVANE_EXECUTABLE, argv, envp.data());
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
std::string visibleWindowOf(pid_t pid, const std::string& display) {
    const auto result = runCommand({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--pid",
                                    std::to_string(pid), "--name", "^Corvane$"});
    if (result.status != 0) return {};
    std::istringstream lines(result.output);
    std::string id;
    std::getline(lines, id);
    return id;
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

TEST(CorvaneWindow, RunsTheLoginShellInAWindowAndEndsWithIt) {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import"}) {
        ASSERT_TRUE(TestSupport::executableExists(tool)) << tool << " is missing: run scripts/setup";
    }
    OndrelTest::XvfbServer xvfb("1024x768x24");
    ASSERT_FALSE(xvfb.display().empty());
    TestSupport::TemporaryDirectory dir;

    // The login shell is /bin/sh under another name; started as a login shell it reads ~/.profile, which
    // records how it was started and its terminal size, prints a prompt on a red background and stays until
    // the test lets it go.
    const std::string shell = dir.file("shell");
    ASSERT_EQ(symlink("/bin/sh", shell.c_str()), 0);
    std::ofstream(dir.file(".profile")) << "printf '%s\\n' \"$0\" > '" << dir.file("marker.part") << "'\n"
                                        << "stty size >> '" << dir.file("marker.part") << "'\n"
                                        << "printf '%s\\n' \"$TERM\" >> '" << dir.file("marker.part") << "'\n"
                                        << "mv '" << dir.file("marker.part") << "' '" << dir.file("marker") << "'\n"
                                        << "printf '\\033[41m corvane prompt \\033[0m $ '\n"
                                        << "while [ ! -e '" << dir.file("quit") << "' ]; do sleep 0.1; done\n"
                                        << "exit 0\n";

    std::vector<std::string> environment = {
        "DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "SHELL=" + shell, "HOME=" + dir.path(),
        "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir.path(), "LANG=C.UTF-8",
    };
    for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(inherited)) environment.push_back(std::string(inherited) + "=" + value);
    }
    Application app(environment);
    ASSERT_GT(app.pid(), 0);

    // The shell ran as a login shell (a dash before its name) on the 80 x 25 grid the window opens with.
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir.file("marker")) || app.status(); }, std::chrono::seconds(60)))
        << "the shell never started";
    ASSERT_FALSE(app.status().has_value()) << "the application ended early";
    EXPECT_EQ(readFile(dir.file("marker")), "-shell\n25 80\nxterm-256color\n");

    std::string window;
    ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(app.pid(), xvfb.display())).empty(); },
                        std::chrono::seconds(30)));
    const auto info = runCommand({"env", "DISPLAY=" + xvfb.display(), "xwininfo", "-id", window});
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("Map State: IsViewable"), std::string::npos) << info.output;

    // The prompt is on screen: its red background shows in the window's pixels.
    int red = 0;
    int total = 0;
    const bool painted = waitFor(
        [&] {
            const auto shot = runCommand(
                {"env", "DISPLAY=" + xvfb.display(), "import", "-silent", "-window", window, "-depth", "8", "ppm:-"});
            const auto image = shot.status == 0 ? parsePpm(shot.output) : std::nullopt;
            if (!image) return false;
            total = image->width * image->height;
            red = 0;
            for (size_t i = 0; i + 2 < image->rgb.size(); i += 3) {
                red += image->rgb[i] > 120 && image->rgb[i + 1] < 60 && image->rgb[i + 2] < 60;
            }
            // " corvane prompt " is 16 cells: far more than a few stray pixels.
            return red > 400;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(painted) << red << " red pixels of " << total;
    EXPECT_LT(red, total / 4);

    // The shell ends, the window closes and the application ends successfully.
    std::ofstream(dir.file("quit")) << "";
    ASSERT_TRUE(waitFor([&] { return app.status().has_value(); }, std::chrono::seconds(30)));
    const int status = *app.status();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

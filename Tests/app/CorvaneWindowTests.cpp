// The built `corvane` executable on a private X server: its main window appears with the dark tab strip
// across the top, and the application ends when it is asked to.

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

using TestSupport::runCommand;

// The condition is checked before each sleep and once more after the deadline, so one that comes
// true during the last 50 ms pause still counts. A slow condition can overrun the limit, since the
// clock is read between calls and not during them.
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
    explicit Application(const std::vector<std::string>& environment) {
        std::vector<char*> envp;
        // The array borrows the strings' own buffers, so the vector passed in must outlive the
        // fork. It is filled before forking, which leaves the child nothing to allocate.
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers a parent that dies after prctl. One that died between fork
            // and prctl sends nothing, but the child then has another parent id and leaves here.
            if (getppid() != parent) _exit(127);
            const int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
            char* argv[] = {const_cast<char*>(CORVANE_EXECUTABLE), nullptr};
            execve(CORVANE_EXECUTABLE, argv, envp.data());
            // Reached when execve fails. _exit skips the exit handlers and stream flushing of the
            // copied test process; the parent sees exit code 127 as an early end.
            _exit(127);
        }
    }
    ~Application() {
        // Once the child has been reaped its pid may belong to another process, so nothing is
        // signalled then.
        if (pid_ <= 0 || status_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }
    // The wait status once the application has ended.
    std::optional<int> status() {
        // The kernel hands out a wait status once, so it is kept and later calls answer from the
        // copy. With WNOHANG a running child gives 0, not its pid, and the result stays empty.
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
    // A failed search becomes an empty id, which the polling caller takes as "not there yet". When
    // several windows match, the first line is used.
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
    // A header that cannot be read leaves the sizes or the maximum at zero and is refused here,
    // before the sizes are used to allocate.
    if (magic != "P6" || maxValue != 255 || image.width <= 0 || image.height <= 0) return std::nullopt;
    // One whitespace byte separates the header from the pixels. Skipping whitespace in general
    // would swallow leading pixel bytes with values such as 0x20 or 0x0A and shift the whole
    // image.
    in.get();
    image.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
    // A capture cut short is refused: a 200 by 100 image must bring 200 * 100 * 3 = 60000 bytes.
    if (in.gcount() != std::streamsize(image.rgb.size())) return std::nullopt;
    return image;
}

TEST(CorvaneWindow, OpensTheMainWindowWithItsDarkTabStrip) {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import"}) {
        ASSERT_TRUE(TestSupport::executableExists(tool)) << tool << " is missing: run scripts/setup";
    }
    OndrelTest::XvfbServer xvfb("1280x800x24");
    ASSERT_FALSE(xvfb.display().empty());
    TestSupport::TemporaryDirectory dir;

    std::vector<std::string> environment = {
        "DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "SHELL=/bin/sh", "HOME=" + dir.path(),
        "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + dir.path(), "LANG=C.UTF-8",
    };
    // The child gets the listed variables and nothing else, so sanitizer settings of the test run
    // have to be copied over by hand when they are set.
    for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(inherited)) environment.push_back(std::string(inherited) + "=" + value);
    }
    // Declared after the server and the folder, so it is destroyed before them: the application is
    // gone before its display and its home are.
    Application app(environment);
    ASSERT_GT(app.pid(), 0);

    std::string window;
    // An early exit also ends the wait, so a crash is reported at once and not after 60 seconds.
    // The assertion that follows tells the two outcomes apart.
    ASSERT_TRUE(waitFor([&] { return !(window = visibleWindowOf(app.pid(), xvfb.display())).empty() || app.status(); },
                        std::chrono::seconds(60)));
    ASSERT_FALSE(app.status().has_value()) << "the application ended early";
    const auto info = runCommand({"env", "DISPLAY=" + xvfb.display(), "xwininfo", "-id", window});
    ASSERT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("Map State: IsViewable"), std::string::npos) << info.output;

    // The toolbar across the top is drawn in the chrome's dark blue in both appearances.
    int chrome = 0;
    // Both counts live outside the lambda so that the failure message can show the last capture
    // that could be read.
    int band = 0;
    const bool painted = waitFor(
        [&] {
            const auto shot = runCommand(
                {"env", "DISPLAY=" + xvfb.display(), "import", "-silent", "-window", window, "-depth", "8", "ppm:-"});
            const auto image = shot.status == 0 ? parsePpm(shot.output) : std::nullopt;
            if (!image) return false;
            chrome = 0;
            band = image->width * 4;
            // Rows 2 to 5 make four rows, hence a band of four times the width. More than half
            // must match one of the two colours exactly: at a width of 1000 that is at least 2001
            // of 4000 pixels.
            for (int y = 2; y < 6; ++y) {
                for (int x = 0; x < image->width; ++x) {
                    const size_t i = (static_cast<size_t>(y) * image->width + x) * 3;
                    const int r = image->rgb[i], g = image->rgb[i + 1], b = image->rgb[i + 2];
                    chrome += (r == 0x24 && g == 0x32 && b == 0x4A) || (r == 0x10 && g == 0x1A && b == 0x2C);
                }
            }
            return chrome > band / 2;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(painted) << chrome << " chrome pixels of " << band;

    kill(app.pid(), SIGTERM);
    // What is checked is that the process ends within 30 seconds; its exit code or signal is not
    // looked at.
    ASSERT_TRUE(waitFor([&] { return app.status().has_value(); }, std::chrono::seconds(30)));
}

}  // namespace

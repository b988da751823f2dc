// The user's layout read from a real X server (Xvfb), before and after the layout is switched with
// setxkbmap, through the same connection the application's windows use.

#include "OndrelView/KeyMapping.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Ondrel;

namespace {

constexpr uint32_t keyY = 29;  // xkb key code of the key labelled Y on a US keyboard

pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int runAndWait(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One Xvfb for the executable, and a QGuiApplication on it.
class X11Environment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        server = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (server > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    void TearDown() override {
        app.reset();
        if (server > 0) {
            kill(server, SIGTERM);
            int status = 0;
            while (waitpid(server, &status, 0) < 0 && errno == EINTR) {}
        }
    }

    static inline std::string display;
    std::unique_ptr<QGuiApplication> app;

private:
    pid_t server = -1;
    int argc = 1;
    char name[24] = "KeyboardLayoutX11Tests";
    char* argv[2] = {name, nullptr};
};

const auto* const x11Environment = ::testing::AddGlobalTestEnvironment(new X11Environment);

}  // namespace

TEST(KeyboardLayoutX11Tests, FollowsTheServerLayout) {
    if (X11Environment::display.empty() || !qGuiApp) GTEST_SKIP() << "Xvfb did not start";

    ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
    auto layout = KeyMapping::currentKeyboardLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(KeyMapping::kittyUnshiftedKey(*layout, keyY), 'y');

    ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "de"}), 0);
    // A keymap already compiled keeps the old layout; asking again gives the new one.
    EXPECT_EQ(KeyMapping::kittyUnshiftedKey(*layout, keyY), 'y');
    layout = KeyMapping::currentKeyboardLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(KeyMapping::kittyUnshiftedKey(*layout, keyY), 'z');
    EXPECT_EQ(KeyMapping::kittyBaseLayoutKey(keyY, 'z'), 'y');

    ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us,ru"}), 0);
    layout = KeyMapping::currentKeyboardLayout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->layoutCount(), 2u);
    EXPECT_EQ(KeyMapping::kittyUnshiftedKey(*layout, 38, 1), 0x444u);
}

TEST(KeyboardLayoutX11Tests, NoConnectionGivesNoLayout) {
    EXPECT_EQ(KeyboardLayout::fromX11(nullptr), nullptr);
}

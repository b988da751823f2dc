// The user's layout read from a real X server (Xvfb), before and after the layout is switched with
// setxkbmap, through the same connection the application's windows use.

#include "OndrelView/KeyMapping.h"
#include "Support/XvfbServer.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Ondrel;

namespace {

constexpr uint32_t keyY = 29;  // xkb key code of the key labelled Y on a US keyboard

int runAndWait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One Xvfb for the executable, and a QGuiApplication on it.
class X11Environment : public ::testing::Environment {
public:
    void SetUp() override {
        server = std::make_unique<OndrelTest::XvfbServer>();
        if (server->display().empty()) return;
        display = server->display();
        server->exportToEnvironment();
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    void TearDown() override {
        app.reset();
        server.reset();
    }

    static inline std::string display;
    std::unique_ptr<QGuiApplication> app;

private:
    std::unique_ptr<OndrelTest::XvfbServer> server;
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

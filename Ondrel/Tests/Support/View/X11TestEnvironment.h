#pragma once

// One private X server (Xvfb) for a whole test executable, with a Qt application of type `App`
// (QGuiApplication or QApplication) on it, and a way to run X clients such as setxkbmap against it.
// Header only: the tree's Support sources are linked into tests without Qt.

#include <cerrno>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "Support/XvfbServer.h"

extern char** environ;

namespace OndrelViewTest {

template <class App>
class X11TestEnvironment : public ::testing::Environment {
public:
    // `screen` as Xvfb takes it: width x height x depth.
    explicit X11TestEnvironment(std::string screen = "640x480x24") : screen_(std::move(screen)) {}

    void SetUp() override {
        server_ = std::make_unique<OndrelTest::XvfbServer>(screen_);
        if (server_->display().empty()) return;
        display = server_->display();
        server_->exportToEnvironment();
        app_ = std::make_unique<App>(argc_, argv_);
    }

    void TearDown() override {
        app_.reset();
        server_.reset();
    }

    // ":N", or empty when the server did not start.
    static inline std::string display;

private:
    std::string screen_;
    std::unique_ptr<OndrelTest::XvfbServer> server_;
    std::unique_ptr<App> app_;
    int argc_ = 1;
    char name_[16] = "x11-test";
    char* argv_[2] = {name_, nullptr};
};

// Runs a program to its end; its exit status, or -1.
inline int runAndWait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs xdotool with `args` against the test's display; its exit status, or -1.
inline int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return runAndWait(args);
}

}  // namespace OndrelViewTest

#pragma once

// The desktop of a test: its own XDG data and configuration folders holding one application entry,
// "corvane-recorder.desktop", whose program writes the arguments it was started with (NUL-separated) to a
// file, and a mimeapps.list that makes it the default application for text files and folders. gio run with
// `environment()` opens through it, so a test sees exactly which path an application received.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "Support/TemporaryDirectory.h"

namespace UITest {

class DesktopRecorder {
public:
    DesktopRecorder()
    {
        namespace fs = std::filesystem;
        base_ = fs::canonical(scratch_.path()).string();
        fs::create_directories(base_ + "/data/applications");
        fs::create_directories(base_ + "/config");
        const std::string program = base_ + "/record-arguments";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "out=\"$0.out\"\n"
                                  "printf '%s\\0' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
        ::chmod(program.c_str(), 0755);
        output_ = program + ".out";
        entry_ = base_ + "/data/applications/corvane-recorder.desktop";
        std::ofstream(entry_) << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << program
                              << " %f\nMimeType=text/plain;inode/directory;\n";
        std::ofstream(base_ + "/config/mimeapps.list")
            << "[Default Applications]\ntext/plain=corvane-recorder.desktop\ninode/directory=corvane-recorder.desktop\n";
    }

    // What gio needs and nothing of the user's desktop: the mime database stays the system's.
    std::map<std::string, std::string> environment() const
    {
        return {{"HOME", base_},
                {"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"},
                {"XDG_DATA_HOME", base_ + "/data"},
                {"XDG_CONFIG_HOME", base_ + "/config"},
                {"XDG_DATA_DIRS", base_ + "/data:/usr/share"},
                {"XDG_CONFIG_DIRS", base_ + "/config"}};
    }

    const std::string& entry() const { return entry_; }
    const std::string& base() const { return base_; }

    // The arguments of the recorder's latest start, once it has written them (at most 30 seconds).
    std::vector<std::string> recorded() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(output_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = TestSupport::readFile(output_);
        std::vector<std::string> arguments;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(text.substr(start, end - start));
        return arguments;
    }

    bool wasStarted() const { return std::filesystem::exists(output_); }
    void forget() const { std::filesystem::remove(output_); }

private:
    TestSupport::TemporaryDirectory scratch_;
    std::string base_;
    std::string entry_;
    std::string output_;
};

} // namespace UITest

// Test labels: ui
// Opening a local file with a chosen application's `.desktop` entry through the real gio: the request
// returns before the application has even started, the file's path reaches the program as one argument
// whatever spaces, quotes or shell syntax its name holds, and a missing program makes gio fail without
// anything reported to the caller of the picker.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Views/SFTP/Browser/SFTPApplicationPicker.h"
#include "Support/View/EventLoopWait.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

const auto* const sFTPApplicationOpeningViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 4000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class SFTPApplicationOpeningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v gio >/dev/null") != 0) FAIL() << "gio is missing (package libglib2.0-bin)";
        folder = fs::canonical(scratch.path());
        record = folder / "arguments";
        go = folder / "go";
        // The application waits for the test before it writes down one line per argument it got.
        program = folder / "recorder";
        std::ofstream(program) << "#!/bin/sh\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.02; done\n"
                               << "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > '" << record.string() << ".partial'\n"
                               << "mv '" << record.string() << ".partial' '" << record.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    fs::path entry(const std::string& name, const fs::path& executable)
    {
        const fs::path path = folder / (name + ".desktop");
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << executable.string()
                            << " %f\nTerminal=false\n";
        return path;
    }

    TestSupport::TemporaryDirectory scratch;
    fs::path folder;
    fs::path record;
    fs::path go;
    fs::path program;
};

} // namespace

TEST_F(SFTPApplicationOpeningTest, TheFileReachesTheApplicationAsOneArgument)
{
    const fs::path file = folder / "a file 'with' \"quotes\" and $(touch pwned) `id`.txt";
    std::ofstream(file) << "x";
    SFTPApplicationPicker::open(file.string(), entry("recorder", program).string(), DesktopLauncher());
    // Returned while the application still waits.
    EXPECT_FALSE(fs::exists(record));
    std::ofstream(go) << "";
    ASSERT_TRUE(eventually([&] { return fs::exists(record); }));
    EXPECT_EQ(readFile(record), "<" + file.string() + ">\n");
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(SFTPApplicationOpeningTest, AMissingProgramFailsInGioAlone)
{
    const fs::path file = folder / "notes.txt";
    std::ofstream(file) << "x";
    std::optional<Result<void, std::string>> outcome;
    DesktopLauncher().launch(entry("missing", folder / "no-such-program").string(), file.string(),
                             [&](Result<void, std::string> result) { outcome = std::move(result); });
    ASSERT_TRUE(OndrelViewTest::pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(static_cast<bool>(*outcome));
    // The same request through the picker returns and reports nothing.
    SFTPApplicationPicker::open(file.string(), entry("missing", folder / "no-such-program").string(), DesktopLauncher());
}

// Test labels: ssh peer
// screen in a real pseudo-terminal on one end of a socat pair, set up as a serial session sets it up:
// stty first, then screen with the session's socket folder and generated screenrc.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Kelvary/Models/Serial/SerialDeviceFamilies.h"
#include "Kelvary/Services/Serial/SerialDevicePreparation.h"
#include "Kelvary/Services/Serial/SerialScreenEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TerminalProcessHarness.h"
#include "peers/SocatPtyPair.h"

using namespace Kelvary;

namespace {

bool isEmptyFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_empty(path, error) && !error;
}

bool rowHolds(Ondrel::Terminal& terminal, int64_t row, const std::string& text)
{
    return OndrelTest::rowText(terminal, row).find(text) != std::string::npos;
}

} // namespace

TEST(SerialScreenPeer, ScreenCarriesBothWaysAndLetsGoOfTheDeviceWithItsTerminal)
{
    TestPeers::SocatPtyPair pair;
    ASSERT_TRUE(pair.ready()) << "socat did not make its pseudo-terminals";
    SerialDeviceFamilies::ScopedExtension device(pair.device());

    // The user's own screenrc, in a home folder whose name needs quoting, asks for autodetach: it is read,
    // and the generated screenrc still has the last word.
    TestSupport::TemporaryDirectory runtime;
    TestSupport::TemporaryDirectory parent;
    const std::string home = parent.file("it's \"$HOME\" é");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    std::ofstream(home + "/.screenrc") << "autodetach on\ncaption always \"USER-SCREENRC\"\n";
    auto screenEnvironment = SerialScreenEnvironment::prepare(runtime.path(), home);
    ASSERT_TRUE(screenEnvironment) << screenEnvironment.error().localizedDescription();

    SerialConfiguration configuration;
    configuration.devicePath = pair.device();
    configuration.baudRate = 115200;
    auto valid = configuration.validated(true);
    ASSERT_TRUE(valid);
    ASSERT_TRUE(prepareDevice(*valid)) << prepareDevice(*valid).error().localizedDescription();

    std::vector<std::string> environment = {"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=C.UTF-8",
                                            "HOME=" + home, "PATH=/usr/bin:/bin"};
    for (const std::string& variable : screenEnvironment->variables()) environment.push_back(variable);

    OndrelTest::TerminalProcessHarness terminal(80, 24, OndrelTest::TestLoop::Clock::Real);
    ASSERT_TRUE(terminal.process.start(std::string(SerialConfiguration::screenExecutable), valid->screenArguments(),
                                       environment));
    auto& loop = *terminal.process.loop;
    ASSERT_TRUE(loop.runUntil([&] { return rowHolds(terminal.terminal(), 23, "USER-SCREENRC"); }))
        << "screen never showed the caption of the user's screenrc";

    ASSERT_TRUE(pair.writeToPeer("hello from the port ✓\r\n"));
    EXPECT_TRUE(terminal.waitForRow(0, "hello from the port ✓"));

    terminal.process.send("typed at the pane ✓");
    EXPECT_TRUE(pair.waitForPeerInput("typed at the pane ✓")) << pair.peerInput();

    EXPECT_FALSE(pair.deviceHolders().empty());
    EXPECT_FALSE(isEmptyFolder(screenEnvironment->socketDirectory));

    // What the pane does when it goes away: close the pty and send SIGTERM.
    terminal.process.process->terminate();
    EXPECT_TRUE(loop.runUntil([&] { return pair.deviceHolders().empty(); }, std::chrono::seconds(30)))
        << "still holding " << pair.deviceNode() << ": " << pair.deviceHolders().size() << " processes";
    EXPECT_TRUE(loop.runUntil([&] { return isEmptyFolder(screenEnvironment->socketDirectory); },
                              std::chrono::seconds(30)))
        << "a screen session stayed behind in " << screenEnvironment->socketDirectory;

    // Free again: the next session can configure the port.
    EXPECT_TRUE(prepareDevice(*valid));
}

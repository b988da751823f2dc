// Test labels: ssh peer
#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"

#include "Support/SSH/SshTestRoot.h"
#include "Support/ProcessHarness.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using namespace Kelvary;
using namespace std::chrono_literals;

namespace {

using TestSupport::readFile;

// On Linux, asking the master side gives the modes of the terminal the child uses. A failed
// tcgetattr counts as echo still on, so the caller keeps waiting instead of typing.
bool echoIsOff(int masterFd)
{
    termios modes{};
    return ::tcgetattr(masterFd, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
}

// Starts ssh with the built list and environment in a pty, types the password at `prompt` once the terminal
// no longer echoes, and runs one command in the remote shell.
void logInThroughTheBuiltList(const TestPeers::SshdFixture& server, const std::string& prompt,
                              const std::string& accepted)
{
    SshTest::root();
    // Declared before the ssh harness and so destroyed after it, which keeps the log's folder in
    // place for as long as ssh may write there.
    TestSupport::TemporaryDirectory scratch;
    const std::string verboseLog = scratch.file("ssh.log");

    HostProfile host;
    host.hostname = "127.0.0.1";
    host.port = server.port();
    host.username = server.user().name();
    const auto built = SSHArgumentBuilder::arguments(host, std::nullopt, verboseLog);
    ASSERT_TRUE(built.ok()) << built.error().localizedDescription();
    // The built list names the application's own known-hosts file: the server is trusted there and nowhere else.
    ASSERT_TRUE(server.appendKnownHostsLine(SshTest::root() + "/known_hosts"));

    OndrelTest::ProcessHarness ssh(OndrelTest::TestLoop::Clock::Real);
    ASSERT_TRUE(ssh.start("/usr/bin/ssh", built.value(),
                          SSHEnvironmentBuilder::environment(SSHEnvironmentBuilder::processEnvironment())));
    ASSERT_TRUE(ssh.waitForOutput(prompt)) << ssh.recorder->output << server.log();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The prompt alone is not taken as proof that echo is off. A password typed too early would be
    // echoed into the recorded output and fail the search for it below.
    while (!echoIsOff(ssh.process->childfd()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(echoIsOff(ssh.process->childfd()));
    ssh.send(server.user().password() + "\n");

    // The server's log tells which method let the user in, which the client's output alone would
    // not show.
    ASSERT_TRUE(server.waitForLog(accepted + " for " + server.user().name())) << server.log();
    // The terminal echoes the typed text with the sum unevaluated, so CORVANE-42 can only come
    // from the remote shell having run the command.
    ssh.send("echo CORVANE-$((6*7)); exit\n");
    ASSERT_TRUE(ssh.waitForOutput("CORVANE-42")) << ssh.recorder->output;
    ASSERT_TRUE(ssh.waitForExit());
    ASSERT_TRUE(ssh.recorder->exitCode.has_value());
    // exitCode holds a wait status, not a plain number, so it is taken apart with the macros; an
    // ssh ended by a signal fails here.
    EXPECT_TRUE(WIFEXITED(*ssh.recorder->exitCode) && WEXITSTATUS(*ssh.recorder->exitCode) == 0);
    EXPECT_EQ(ssh.recorder->output.find(server.user().password()), std::string::npos);
    EXPECT_NE(readFile(verboseLog).find("Authenticated to 127.0.0.1"), std::string::npos);
}

class SSHPasswordLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine that cannot run the server fails the test instead of skipping it, and a fatal
        // failure in SetUp keeps the test body from running.
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
    }
};

} // namespace

TEST_F(SSHPasswordLogin, PasswordTypedAtSshsPrompt)
{
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;
    logInThroughTheBuiltList(*server, server->user().name() + "@127.0.0.1's password: ", "Accepted password");
}

TEST_F(SSHPasswordLogin, KeyboardInteractiveThroughPamWhenPasswordsAreOff)
{
    std::string failure;
    TestPeers::SshdFixture::Options options;
    // With this method off, the login goes through keyboard-interactive and PAM. The prompt then
    // has the user and host in parentheses before PAM's own text, so both the expected prompt and
    // the log entry differ from the test above.
    options.extraConfigLines = {"PasswordAuthentication no"};
    auto server = TestPeers::SshdFixture::start(options, &failure);
    ASSERT_TRUE(server) << failure;
    logInThroughTheBuiltList(*server, "(" + server->user().name() + "@127.0.0.1) Password: ",
                             "Accepted keyboard-interactive/pam");
}

// Test labels: ssh peer
#include "peers/SshdFixture.h"

#include "Support/CommandOutput.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using TestSupport::readFile;

// A TCP connection to the server, with a generous receive time-out; -1 when it was refused.
int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A daemon that never sends its banner would otherwise block the read for good. After 30
    // seconds the read fails instead, firstBytes returns an empty string, and the test fails
    // rather than hangs.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// One read of at most 256 bytes, enough for a check on how the banner begins. End of stream, an
// error and the time-out all come back as an empty string.
std::string firstBytes(int fd)
{
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

char processState(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the one to find. In "812 (sshd) T 1" the state letter is two characters after it.
    const auto close = stat.rfind(')');
    return close == std::string::npos ? '?' : stat[close + 2];
}

// ssh in batch mode (no password can be typed) against the server, trusting only `knownHosts`.
std::string batchLogin(const TestPeers::SshdFixture& server, const std::string& knownHosts)
{
    // With /dev/null as its configuration, ssh reads neither the user's nor the system-wide
    // settings. Its refusals and the banner go to standard error, which 2>&1 brings into the
    // returned text.
    return OndrelTest::commandOutput("/usr/bin/ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes "
                                     "-o UserKnownHostsFile='" + knownHosts + "' -p " + std::to_string(server.port())
                                     + " " + server.user().name() + "@127.0.0.1 true 2>&1 </dev/null");
}

class SshdFixtureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure in SetUp keeps the test body from running, so a machine without a usable sshd
        // shows up as failed with the reason, not as skipped.
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
    }
    TestSupport::TemporaryDirectory scratch;
};

} // namespace

TEST_F(SshdFixtureTest, ListensWithItsOwnHostKeyAndConfig)
{
    const std::string banner = scratch.file("banner");
    std::ofstream(banner) << "Corvane test banner\n";
    std::string failure;
    TestPeers::SshdFixture::Options options;
    // The banner is sent during authentication, after the client has accepted the host key, so
    // seeing it below proves the key check passed.
    options.extraConfigLines = {"Banner " + banner, TestPeers::SshdFixture::sftpSubsystemLine()};
    auto server = TestPeers::SshdFixture::start(options, &failure);
    ASSERT_TRUE(server) << failure;

    EXPECT_NE(readFile(server->configPath()).find("Banner " + banner), std::string::npos);
    // known_hosts writes a host on a port other than 22 as [address]:port, which is the form ssh
    // looks up.
    EXPECT_EQ(server->knownHostsLine(), "[127.0.0.1]:" + std::to_string(server->port()) + " " + server->hostPublicKey());
    EXPECT_EQ(server->hostPublicKey().rfind("ssh-ed25519 ", 0), 0u);

    // Without the line ssh refuses the host; with it, only the password is missing.
    const std::string knownHosts = scratch.file("known_hosts");
    std::ofstream(knownHosts) << "";
    EXPECT_NE(batchLogin(*server, knownHosts).find("Host key verification failed"), std::string::npos);
    ASSERT_TRUE(server->appendKnownHostsLine(knownHosts));
    const std::string trusted = batchLogin(*server, knownHosts);
    EXPECT_NE(trusted.find("Corvane test banner"), std::string::npos) << trusted;
    EXPECT_NE(trusted.find("Permission denied"), std::string::npos) << trusted;
    EXPECT_TRUE(server->waitForLog("Connection from 127.0.0.1")) << server->log();
}

TEST_F(SshdFixtureTest, FreezesThawsAndStops)
{
    std::string failure;
    auto server = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(server) << failure;

    server->freeze();
    EXPECT_TRUE(server->frozen());
    // 'T' is the kernel's letter for a process stopped by a signal. It is read straight after
    // freeze(), which therefore has to return only once the stop has taken effect.
    EXPECT_EQ(processState(server->pid()), 'T');
    // The kernel still queues the connection; the banner comes once the daemon runs again.
    const int connection = connectTo(server->port());
    ASSERT_GE(connection, 0);
    server->thaw();
    EXPECT_EQ(firstBytes(connection).rfind("SSH-2.0-OpenSSH", 0), 0u);
    ::close(connection);

    const std::uint16_t port = server->port();
    // A stopped process does not act on SIGTERM until it is continued, so stopping a frozen server
    // is the harder case for stop().
    server->freeze();
    server->stop();
    EXPECT_FALSE(server->running());
    EXPECT_LT(connectTo(port), 0);
    // Stopping twice has to be harmless.
    server->stop();
}

TEST_F(SshdFixtureTest, ASecondInstanceSharesTheAccountAndTheAccountGoesWithTheLast)
{
    std::string failure;
    auto first = TestPeers::SshdFixture::start({}, &failure);
    ASSERT_TRUE(first) << failure;
    TestPeers::SshdFixture::Options sharedKey;
    // Both daemons load the same key file, which is why their public keys are compared as equal
    // below.
    sharedKey.hostKeyPath = first->hostKeyPath();
    auto second = first->startSecondInstance(sharedKey, &failure);
    ASSERT_TRUE(second) << failure;

    EXPECT_NE(second->port(), first->port());
    EXPECT_EQ(second->user().name(), first->user().name());
    EXPECT_EQ(second->hostPublicKey(), first->hostPublicKey());
    // The name and home are copied now because they are still needed once both servers, and the
    // user objects they hand out, are gone.
    const std::string name = first->user().name();
    const std::string home = first->user().home();
    // getpwnam returns a pointer to static storage that the next lookup may overwrite, so the
    // entry is used up before the name is looked up again.
    const passwd* entry = ::getpwnam(name.c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pw_uid, first->user().uid());
    EXPECT_TRUE(std::filesystem::is_directory(home));
    EXPECT_EQ(first->user().password().size(), 24u);

    // The first server made the account, yet it must survive while the second still uses it, and
    // the second must go on answering.
    first.reset();
    EXPECT_NE(::getpwnam(name.c_str()), nullptr);
    const int connection = connectTo(second->port());
    ASSERT_GE(connection, 0);
    EXPECT_EQ(firstBytes(connection).rfind("SSH-2.0-OpenSSH", 0), 0u);
    ::close(connection);

    const std::string folder = second->directory();
    // With the last server go the account, its home folder and the server's own folder.
    second.reset();
    EXPECT_EQ(::getpwnam(name.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(home));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Test labels: ssh peer
// The platform probe against a real sshd on loopback, with the real ssh client and the saved password in an
// in-memory keychain.

#include "Kelvary/Services/Hosts/HostPlatformProbe.h"

#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/SSH/SSHPasswordPipe.h"

#include "Support/SSH/SshTestRoot.h"
#include "Support/SSH/SshVaultFixture.h"
#include "Support/ProcessHarness.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Kelvary;
using TestSupport::InMemoryKeychainBackend;
using namespace std::chrono_literals;
using Ending = HostPlatformProbe::Ending;

namespace {

// Generous: these runs end by themselves long before; only the frozen server waits for the deadline.
constexpr auto generousTimeout = std::chrono::seconds(120);

using TestSupport::readFile;

void writeExecutable(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Every process whose command line holds `part`, other than this one.
std::vector<std::string> processesMentioning(const std::string& part)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
        std::string line = readFile(entry.path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(part) != std::string::npos) found.push_back(name + ": " + line);
    }
    return found;
}

class HostPlatformProbePeer : public SshTest::PeerVaultTest {
protected:
    void SetUp() override
    {
        SshTest::PeerVaultTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string failure;
        server = TestPeers::SshdFixture::start({}, &failure);
        ASSERT_TRUE(server) << failure;

        host.hostname = "127.0.0.1";
        host.port = server->port();
        host.username = server->user().name();
        host.authenticationMethod = AuthenticationMethod::password;
        ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));

        // A wrapper in ssh's place that notes every prompt askpass is asked and what it answered (status and
        // length only), so a test can tell which prompts got the password.
        const std::string recorder = folder.file("askpass-recorder");
        writeExecutable(recorder, "#!/bin/sh\n"
                                  "out=$(\"$CORVANE_REAL_ASKPASS\" \"$@\")\n"
                                  "status=$?\n"
                                  "printf '%s|%s|%s\\n' \"$1\" \"$status\" \"${#out}\" >> '" + askpassLog() + "'\n"
                                  "[ \"$status\" -eq 0 ] && printf '%s\\n' \"$out\"\n"
                                  "exit $status\n");
        writeExecutable(wrapper(), "#!/bin/sh\n"
                                   "printf '%s\\n' \"$SSH_ASKPASS\" > '" + folder.file("askpass-path") + "'\n"
                                   "[ -n \"$SSH_ASKPASS\" ] && export CORVANE_REAL_ASKPASS=\"$SSH_ASKPASS\" SSH_ASKPASS='" +
                                       recorder + "'\n"
                                   "exec /usr/bin/ssh \"$@\"\n");
    }

    std::string wrapper() const { return folder.file("ssh"); }
    std::string askpassLog() const { return folder.file("askpass.log"); }
    std::vector<std::string> askpassRuns() const { return linesOf(readFile(askpassLog())); }
    // The private folder of the run's askpass pipe, as ssh was told of it.
    std::string pipeFolder() const
    {
        const auto lines = linesOf(readFile(folder.file("askpass-path")));
        if (lines.empty() || lines[0].empty()) return {};
        return std::filesystem::path(lines[0]).parent_path();
    }

    HostPlatformProbe probe(const std::string& executable) const
    {
        HostPlatformProbe::Dependencies dependencies;
        dependencies.executable = executable;
        dependencies.passwords = passwords.get();
        return HostPlatformProbe(std::move(dependencies));
    }

    void trustServer() { ASSERT_TRUE(server->appendKnownHostsLine(SshTest::root() + "/known_hosts")); }

    std::unique_ptr<TestPeers::SshdFixture> server;
    HostProfile host;
};

} // namespace

TEST_F(HostPlatformProbePeer, APasswordHostIsDebian)
{
    trustServer();
    const auto outcome = probe(wrapper()).run(host, server->user().name(), generousTimeout);
    EXPECT_EQ(outcome.ending, Ending::exited);
    EXPECT_EQ(outcome.platform, HostPlatform::debian);
    EXPECT_TRUE(server->waitForLog("Accepted password for " + server->user().name())) << server->log();
    // One prompt, answered once.
    const std::string prompt = server->user().name() + "@127.0.0.1's password: ";
    EXPECT_EQ(askpassRuns(), std::vector<std::string>{prompt + "|0|" + std::to_string(server->user().password().size())});
    ASSERT_NE(pipeFolder().find(SSHPasswordPipe::folderPrefix), std::string::npos) << pipeFolder();
    EXPECT_FALSE(std::filesystem::exists(pipeFolder()));
    EXPECT_TRUE(OndrelTest::zombieChildren().empty());
}

TEST_F(HostPlatformProbePeer, AKeyHostIsDebianInBatchMode)
{
    trustServer();
    const std::string key = folder.file("id_ed25519");
    ASSERT_EQ(TestSupport::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key}).status, 0);
    const std::string sshFolder = server->user().home() + "/.ssh";
    std::filesystem::create_directories(sshFolder);
    std::filesystem::copy_file(key + ".pub", sshFolder + "/authorized_keys");
    ASSERT_EQ(::chown(sshFolder.c_str(), server->user().uid(), server->user().gid()), 0);
    ASSERT_EQ(::chown((sshFolder + "/authorized_keys").c_str(), server->user().uid(), server->user().gid()), 0);
    ::chmod(sshFolder.c_str(), 0700);

    host.authenticationMethod = AuthenticationMethod::privateKey;
    host.privateKeyPath = key;
    const auto outcome = probe(wrapper()).run(host, server->user().name(), generousTimeout);
    EXPECT_EQ(outcome.platform, HostPlatform::debian);
    EXPECT_TRUE(server->waitForLog("Accepted publickey for " + server->user().name())) << server->log();
    EXPECT_TRUE(askpassRuns().empty());
}

// The host key is in neither known-hosts file: ssh refuses at once, asks nothing, and writes nothing.
TEST_F(HostPlatformProbePeer, AnUnknownHostKeyIsRefusedWithoutAQuestion)
{
    const std::string knownHosts = SshTest::root() + "/known_hosts";
    const std::string imported = SshTest::root() + "/known_hosts-imported";
    const std::string knownBefore = readFile(knownHosts);
    const std::string importedBefore = readFile(imported);
    const auto outcome = probe(wrapper()).run(host, server->user().name(), generousTimeout);
    EXPECT_EQ(outcome.ending, Ending::exited);
    EXPECT_EQ(outcome.platform, std::nullopt);
    EXPECT_TRUE(askpassRuns().empty());
    EXPECT_EQ(readFile(knownHosts), knownBefore);
    EXPECT_EQ(readFile(imported), importedBefore);
    EXPECT_EQ(server->log().find("password for"), std::string::npos) << server->log();
}

// The user's own ssh configuration sends the connection through another account on another server. The nested
// ssh inherits the askpass, but its prompt is not this login's: it gets nothing. That account has the same
// password, so any password that reached it would have been accepted.
TEST_F(HostPlatformProbePeer, AProxyThroughAnotherAccountGetsNoPassword)
{
    trustServer();
    std::string failure;
    auto otherUser = TestPeers::TestUser::create(&failure);
    ASSERT_TRUE(otherUser) << failure;
    ASSERT_TRUE(otherUser->setPassword(server->user().password()));
    TestPeers::SshdFixture::Options options;
    options.user = otherUser;
    auto jump = TestPeers::SshdFixture::start(options, &failure);
    ASSERT_TRUE(jump) << failure;
    const std::string jumpKnownHosts = folder.file("jump_known_hosts");
    ASSERT_TRUE(jump->appendKnownHostsLine(jumpKnownHosts));

    // ssh reads its configuration from the home of the passwd entry, not $HOME: the wrapper names the file.
    const std::string config = folder.file("ssh_config");
    std::ofstream(config) << "Host 127.0.0.1\n"
                          << "  ProxyCommand /usr/bin/ssh -F /dev/null -o StrictHostKeyChecking=yes -o UserKnownHostsFile="
                          << jumpKnownHosts << " -o PreferredAuthentications=password,keyboard-interactive -p "
                          << jump->port() << " -W %h:%p " << otherUser->name() << "@127.0.0.1\n";
    const std::string configuredWrapper = folder.file("ssh-with-config");
    writeExecutable(configuredWrapper, "#!/bin/sh\nexec '" + wrapper() + "' -F '" + config + "' \"$@\"\n");

    const auto outcome = probe(configuredWrapper).run(host, server->user().name(), generousTimeout);
    EXPECT_EQ(outcome.platform, std::nullopt);
    EXPECT_EQ(outcome.ending, Ending::exited);
    ASSERT_TRUE(jump->waitForLog("for " + otherUser->name())) << jump->log();

    const auto runs = askpassRuns();
    EXPECT_FALSE(runs.empty());
    for (const auto& run : runs) {
        EXPECT_NE(run.find(otherUser->name() + "@127.0.0.1"), std::string::npos) << run;
        EXPECT_TRUE(run.size() > 4 && run.substr(run.size() - 4) == "|1|0") << run;
    }
    EXPECT_EQ(jump->log().find("Accepted"), std::string::npos) << jump->log();
    EXPECT_EQ(server->log().find("password for"), std::string::npos) << server->log();
}

// The server accepts the connection but never answers: ssh is ended at the deadline, and nothing of the run
// is left.
TEST_F(HostPlatformProbePeer, AFrozenServerEndsTheRunAtTheDeadline)
{
    trustServer();
    server->freeze();
    const auto outcome = probe(wrapper()).run(host, server->user().name(), std::chrono::seconds(3));
    EXPECT_EQ(outcome.ending, Ending::timedOut);
    EXPECT_EQ(outcome.platform, std::nullopt);
    EXPECT_TRUE(OndrelTest::zombieChildren().empty());
    const std::string port = std::to_string(server->port());
    EXPECT_TRUE(processesMentioning("-p " + port).empty());
    EXPECT_TRUE(processesMentioning(folder.path()).empty());
    ASSERT_NE(pipeFolder().find(SSHPasswordPipe::folderPrefix), std::string::npos) << pipeFolder();
    EXPECT_TRUE(processesMentioning(pipeFolder()).empty());
    EXPECT_FALSE(std::filesystem::exists(pipeFolder()));
    server->thaw();
}

// Test labels: hosts peer
// What the real ssh client trusts after an import: an sshd started here on 127.0.0.1 with a throwaway host
// key is known through known_hosts-imported when the user's file holds its key plainly or hashed, is refused
// as revoked when the user's file revokes it, and is unknown when the user's file only seems to hold it (in a
// comment, or behind white space ssh does not skip). Only the host-key check matters: the login itself is
// refused.

#include "Support/Hosts/HostsTestRoot.h"

#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Support/SSH/OpenSSHKeys.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace Kelvary;

namespace {

std::vector<char*> argumentsOf(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

// Runs a program to its end with standard input from /dev/null and returns what it wrote to standard output
// and standard error together.
std::string runCollectingOutput(const std::vector<std::string>& argv)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    auto args = argumentsOf(argv);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return output;
}

// A free TCP port on 127.0.0.1 at the moment of asking.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

using TestSupport::readFile;

// sshd in the foreground on 127.0.0.1, logging to a file, with nothing but a host key of its own.
class Sshd {
public:
    explicit Sshd(const std::string& folder) : folder_(folder) {}
    ~Sshd() { stop(); }
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    // Starts it, trying a few ports in case another process takes the one picked first.
    bool start()
    {
        // sshd run by root insists on its privilege-separation folder.
        ::mkdir("/run/sshd", 0755);
        auto key = TestSupport::generateKey(folder_ + "/ssh_host_ed25519_key", "ed25519");
        if (!key) return false;
        hostKey_ = *key;
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freeLoopbackPort();
            if (port_ != 0 && launch() && waitUntilListening()) return true;
            stop();
        }
        return false;
    }

    int port() const { return port_; }
    const TestSupport::PublicKey& hostKey() const { return hostKey_; }
    std::string knownHostsName() const { return "[127.0.0.1]:" + std::to_string(port_); }
    std::string log() const { return readFile(logPath()); }

private:
    std::string logPath() const { return folder_ + "/sshd.log"; }

    bool launch()
    {
        const std::string config = folder_ + "/sshd_config";
        std::ofstream(config) << "ListenAddress 127.0.0.1\n"
                              << "HostKey " << folder_ << "/ssh_host_ed25519_key\n"
                              << "PidFile none\n"
                                 "UsePAM no\n"
                                 "StrictModes no\n"
                                 "PasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\n"
                                 "PubkeyAuthentication no\n"
                                 "AuthorizedKeysFile none\n"
                                 "LogLevel VERBOSE\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f", config, "-p", std::to_string(port_)};
        auto args = argumentsOf(argv);
        const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) pid_ = -1;
        return spawned == 0;
    }

    bool waitUntilListening()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find("Server listening on 127.0.0.1 port " + std::to_string(port_)) != std::string::npos) {
                return true;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string folder_;
    TestSupport::PublicKey hostKey_;
    int port_ = 0;
    pid_t pid_ = -1;
};

class KnownHostsSshd : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostsTest::resetRoot();
        ASSERT_EQ(::access("/usr/sbin/sshd", X_OK), 0) << "install openssh-server";
        ASSERT_TRUE(sshd.start()) << sshd.log();
        store = std::make_unique<KnownHostsStore>(source);
    }

    // Imports a user file with these contents, then lets ssh connect with only the imported file as its
    // known hosts, and returns ssh's verbose log.
    std::string connectAfterImporting(const std::string& contents)
    {
        HostsTest::writeFile(source, contents);
        const auto imported = store->syncFromSystem();
        EXPECT_TRUE(imported.ok()) << (imported.ok() ? "" : imported.error().localizedDescription());
        return connectWith(KnownHostsStore::importedKnownHostsPath());
    }

    std::string connectWith(const std::string& knownHostsFile)
    {
        return runCollectingOutput({"/usr/bin/ssh", "-v", "-F", "/dev/null", "-o", "BatchMode=yes",
                                    "-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + knownHostsFile,
                                    "-o", "GlobalKnownHostsFile=/dev/null", "-o", "UpdateHostKeys=no",
                                    "-o", "ConnectTimeout=30", "-p", std::to_string(sshd.port()), "--",
                                    "corvane-test@127.0.0.1", "true"});
    }

    std::string hostLine() const { return sshd.knownHostsName() + " " + sshd.hostKey().line(); }

    TestSupport::TemporaryDirectory folder;
    Sshd sshd{folder.path()};
    std::string source = folder.file("known_hosts");
    std::unique_ptr<KnownHostsStore> store;
};

} // namespace

TEST_F(KnownHostsSshd, ImportedKeyIsKnownPlainAndHashed)
{
    std::string log = connectAfterImporting("# mine\n" + hostLine() + " the test server\r\n");
    EXPECT_NE(log.find("is known and matches the ED25519 host key"), std::string::npos) << log;
    EXPECT_EQ(log.find("Host key verification failed."), std::string::npos) << log;

    const auto hashed = TestSupport::hashedKnownHostsLines({hostLine()}, folder.path());
    ASSERT_EQ(hashed.size(), 1u);
    log = connectAfterImporting(hashed[0] + "\n");
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_TRUE(store->records()[0].isHashedHost());
    EXPECT_NE(log.find("is known and matches the ED25519 host key"), std::string::npos) << log;
}

TEST_F(KnownHostsSshd, RevokedKeyIsRefused)
{
    const std::string log = connectAfterImporting(hostLine() + "\n@revoked " + hostLine() + "\n");
    EXPECT_NE(log.find("REVOKED HOST KEY"), std::string::npos) << log;
    EXPECT_NE(log.find("Host key verification failed."), std::string::npos) << log;
    EXPECT_EQ(log.find("is known and matches"), std::string::npos) << log;
}

TEST_F(KnownHostsSshd, KeysTheUserFileDoesNotTrustStayUnknown)
{
    const auto other = TestSupport::generateKey(folder.file("other"), "ed25519");
    ASSERT_TRUE(other.has_value());
    struct Case {
        const char* name;
        std::string contents;
    };
    for (const Case& c : std::vector<Case>{
             {"another host's key", "elsewhere.example " + sshd.hostKey().line() + "\n"},
             {"another key", sshd.knownHostsName() + " " + other->line() + "\n"},
             {"in a scan banner comment", "# 127.0.0.1 SSH-2.0-OpenSSH_9.2\u2028" + hostLine() + "\n"},
             {"behind a no-break space", "\u00A0" + hostLine() + "\n"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string log = connectAfterImporting(c.contents);
        EXPECT_NE(log.find("Host key verification failed."), std::string::npos) << log;
        EXPECT_EQ(log.find("is known and matches"), std::string::npos) << log;
        // ssh does not trust it in the user's own file either.
        EXPECT_NE(connectWith(source).find("Host key verification failed."), std::string::npos);
    }
}

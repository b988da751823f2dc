// Test labels: sftp peer
// Connecting through the real ssh to a real sshd on 127.0.0.1 that the test starts, with its sftp subsystem:
// password hosts (the saved password from a local vault over an in-memory keyring) and key hosts, unknown
// host keys, wrong passwords, a long banner, a frozen server and cancellation. An ssh wrapper puts a
// recorder in front of the askpass program, so a test sees every prompt ssh asked it (never the password).

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Sync/InMemoryVault.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/SFTP/Client/SFTPClient.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "Support/SSH/SFTPTestRoot.h"
#include "Support/TemporaryDirectory.h"
#include "peers/SshdFixture.h"

using namespace Kelvary;
using TestSupport::InMemoryKeychainBackend;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using SFTPTest::childrenOfThisProcess;

void writeExecutable(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
    fs::permissions(path, fs::perms::owner_all);
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// Looks through every process's argument list and environment, again and again while it runs, for a text.
class ProcessScanner {
public:
    explicit ProcessScanner(std::string secret) : secret_(std::move(secret))
    {
        thread_ = std::thread([this] {
            while (!stop_) scanOnce();
        });
    }
    ~ProcessScanner() { finish(); }

    // Stops scanning (after one last pass); whether the text was ever seen.
    bool finish()
    {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            scanOnce();
        }
        return found_;
    }
    int passes() const { return passes_; }

private:
    void scanOnce()
    {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return;
        while (const dirent* entry = ::readdir(proc)) {
            const std::string name = entry->d_name;
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            for (const char* file : {"/cmdline", "/environ"}) {
                if (SFTPTest::readFile("/proc/" + name + file).find(secret_) != std::string::npos) found_ = true;
            }
        }
        ::closedir(proc);
        ++passes_;
    }

    std::string secret_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> found_{false};
    std::atomic<int> passes_{0};
    std::thread thread_;
};

class ClientConnect : public ::testing::Test, protected TestSupport::InMemoryVault {
protected:
    void SetUp() override
    {
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        SFTPTest::root();
        ASSERT_TRUE(AppPaths::prepare());
        std::ofstream(SFTPTest::knownHostsFile(), std::ios::trunc).close();

        openVault(scratch.file("Secret Vault"));

        askPassParent = scratch.file("runtime");
        fs::create_directory(askPassParent);
        fs::permissions(askPassParent, fs::perms::owner_all);
        promptLog = scratch.file("prompts.log");
        writeExecutable(scratch.file("record-askpass"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + promptLog +
                                                           "'\nexec \"$CORVANE_REAL_ASKPASS\" \"$@\"\n");
        // The wrapper also keeps the environment it was started with, exactly as the connection built it.
        writeExecutable(scratch.file("ssh"), "#!/bin/sh\ncat /proc/$$/environ > '" + scratch.file("ssh.environ") +
                                                 "'\nif [ -n \"$SSH_ASKPASS\" ]; then\n"
                                             "  CORVANE_REAL_ASKPASS=$SSH_ASKPASS SSH_ASKPASS='" +
                                                 scratch.file("record-askpass") +
                                                 "'\n  export CORVANE_REAL_ASKPASS SSH_ASKPASS\nfi\n"
                                                 "exec /usr/bin/ssh \"$@\"\n");
    }

    std::unique_ptr<TestPeers::SshdFixture> startServer(std::vector<std::string> extra = {}, bool trusted = true)
    {
        TestPeers::SshdFixture::Options options;
        options.extraConfigLines = std::move(extra);
        options.extraConfigLines.push_back(TestPeers::SshdFixture::sftpSubsystemLine());
        std::string failure;
        auto server = TestPeers::SshdFixture::start(options, &failure);
        EXPECT_TRUE(server) << failure;
        if (server && trusted) {
            EXPECT_TRUE(server->appendKnownHostsLine(SFTPTest::knownHostsFile()));
        }
        return server;
    }

    HostProfile passwordHost(const TestPeers::SshdFixture& server) const
    {
        HostProfile host;
        host.hostname = "127.0.0.1";
        host.port = server.port();
        host.authenticationMethod = AuthenticationMethod::password;
        return host;
    }

    SFTPClient::Environment environment()
    {
        SFTPClient::Environment environment;
        environment.savedPassword = [this](const UUID& hostID) {
            ++passwordReads;
            return passwords->passwordData(hostID);
        };
        environment.executable = scratch.file("ssh");
        environment.askPassParentFolder = askPassParent;
        environment.clock = clock.clock();
        if (processEnvironment) environment.processEnvironment = [variables = *processEnvironment] { return variables; };
        return environment;
    }

    // Connects on a worker thread, as the browser does; a connection still pending after 60 seconds is a failure
    // of its own (nothing here moves the clock, so no time-out can end it).
    Result<std::unique_ptr<SFTPClient>, SFTPError> connect(const HostProfile& host, const std::string& username,
                                                         SFTPCancellation* cancellation = nullptr)
    {
        auto attempt = std::async(std::launch::async, [&, environment = environment()] {
            return SFTPClient::connect(host, username, cancellation, environment);
        });
        if (attempt.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "connect did not end";
            if (cancellation) cancellation->cancel();
        }
        return attempt.get();
    }

    std::string prompts() const { return SFTPTest::readFile(promptLog); }
    std::map<std::string, std::string> sshEnvironment() const
    {
        std::map<std::string, std::string> variables;
        const std::string text = SFTPTest::readFile(scratch.file("ssh.environ"));
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\0', start);
            const std::string entry = text.substr(start, end - start);
            variables.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return variables;
    }
    bool askPassFoldersGone() const { return fs::is_empty(askPassParent); }

    TestSupport::TemporaryDirectory scratch;
    std::atomic<int> passwordReads{0};
    std::optional<std::map<std::string, std::string>> processEnvironment;
    std::string askPassParent;
    std::string promptLog;
    SFTPTest::ManualClock clock;
};

} // namespace

TEST_F(ClientConnect, APasswordHostConnectsWithItsSavedPasswordHandedOverOnce)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    const std::string login = server->user().name();
    const HostProfile host = passwordHost(*server);
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));

    ProcessScanner scanner(server->user().password());
    const std::string home = scratch.file("home=with=equals");
    processEnvironment = {{"PATH", "/usr/bin:/bin"}, {"HOME", home}, {"DISPLAY", ":1"}, {"LD_PRELOAD", "/x.so"},
                          {"SSH_ASKPASS", "/usr/bin/evil"}, {"USER", "root"}};
    auto client = connect(host, login);
    ASSERT_TRUE(client) << client.error().localizedDescription() << "\n" << server->log();
    EXPECT_TRUE(server->waitForLog("Accepted password for " + login));
    EXPECT_EQ(passwordReads.load(), 1);
    EXPECT_EQ(prompts(), login + "@127.0.0.1's password: \n");
    EXPECT_TRUE(askPassFoldersGone());
    // Nothing of this process's environment beyond the listed variables, and the askpass three.
    auto child = sshEnvironment();
    ASSERT_TRUE(child.count("SSH_ASKPASS"));
    EXPECT_EQ(fs::path(child.at("SSH_ASKPASS")).filename(), "askpass");
    EXPECT_EQ(fs::path(child.at("SSH_ASKPASS")).parent_path().parent_path(), askPassParent);
    child.erase("SSH_ASKPASS");
    const std::map<std::string, std::string> expected = {
        {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"LANG", "C.UTF-8"}, {"USER", "root"},
        {"HOME", home},  {"PATH", "/usr/bin:/bin"}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", "corvane:0"}};
    EXPECT_EQ(child, expected);

    {
        std::lock_guard lock((*client)->operationLock());
        auto home = (*client)->realPathUnlocked(".");
        ASSERT_TRUE(home) << home.error().localizedDescription();
        EXPECT_EQ(*home, server->user().home());
        std::ofstream(server->user().home() + "/hello.txt") << "hi";
        auto listing = (*client)->listDirectoryUnlocked(*home);
        ASSERT_TRUE(listing);
        EXPECT_NE(std::find_if(listing->begin(), listing->end(), [](const auto& e) { return e.name == "hello.txt"; }),
                  listing->end());
    }
    (*client)->finishInitialization();
    EXPECT_TRUE((*client)->supportsAtomicOverwrite());
    // Read from ssh's own log through the connection log stream.
    const auto protection = (*client)->negotiatedProtection();
    EXPECT_TRUE(protection.status == SSHNegotiatedProtection::Status::postQuantum
                || protection.status == SSHNegotiatedProtection::Status::traditional)
        << static_cast<int>(protection.status);
    EXPECT_TRUE(protection.algorithm.has_value());

    EXPECT_FALSE(scanner.finish()) << "the password showed in a process's arguments or environment";
    EXPECT_GT(scanner.passes(), 0);

    const pid_t ssh = (*client)->session().childProcessID();
    (*client)->close();
    EXPECT_EQ((*client)->negotiatedProtection().status, SSHNegotiatedProtection::Status::closed);
    EXPECT_TRUE(SFTPTest::eventually([&] { return SFTPTest::processGone(ssh); }));
    // The connection log's FIFO went with the session.
    EXPECT_TRUE(SFTPTest::eventually([&] { return fs::is_empty(SFTPTest::root() + "/Authentication Logs"); }));
}

TEST_F(ClientConnect, KeyboardInteractiveGetsThePasswordWhenPasswordsAreOff)
{
    auto server = startServer({"PasswordAuthentication no"});
    ASSERT_TRUE(server);
    const std::string login = server->user().name();
    const HostProfile host = passwordHost(*server);
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));
    auto client = connect(host, login);
    ASSERT_TRUE(client) << client.error().localizedDescription() << "\n" << server->log();
    EXPECT_TRUE(server->waitForLog("Accepted keyboard-interactive/pam for " + login));
    EXPECT_EQ(prompts(), "(" + login + "@127.0.0.1) Password: \n");
}

TEST_F(ClientConnect, AKeyHostNeverReadsTheKeychain)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    const std::string key = scratch.file("id_ed25519");
    ASSERT_EQ(TestSupport::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}).status, 0);
    const std::string sshFolder = server->user().home() + "/.ssh";
    fs::create_directories(sshFolder);
    fs::copy_file(key + ".pub", sshFolder + "/authorized_keys", fs::copy_options::overwrite_existing);
    ASSERT_EQ(TestSupport::runCommand({"chown", "-R", server->user().name() + ":", sshFolder}).status, 0);
    fs::permissions(sshFolder, fs::perms::owner_all);

    HostProfile host = passwordHost(*server);
    host.authenticationMethod = AuthenticationMethod::privateKey;
    host.privateKeyPath = key;
    // Even with a password saved for it.
    ASSERT_TRUE(passwords->save(SecretBytes::fromString("not used"), host.id));
    const std::size_t readsBefore = keychain->callCount(InMemoryKeychainBackend::Operation::copyData);
    auto client = connect(host, server->user().name());
    ASSERT_TRUE(client) << client.error().localizedDescription() << "\n" << server->log();
    EXPECT_TRUE(server->waitForLog("Accepted publickey for " + server->user().name()));
    EXPECT_EQ(passwordReads.load(), 0);
    EXPECT_EQ(keychain->callCount(InMemoryKeychainBackend::Operation::copyData), readsBefore);
    EXPECT_EQ(prompts(), "");
    EXPECT_TRUE(askPassFoldersGone());
}

TEST_F(ClientConnect, APostQuantumHostAsksTheLocalSshForItsKeyExchanges)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    HostProfile host = passwordHost(*server);
    host.algorithmMode = AlgorithmMode::custom;
    host.customAlgorithms.keyExchangeAlgorithms = "sntrup761x25519-sha512@openssh.com";
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));

    // Without the local ssh's capabilities nothing starts.
    SFTPClient::Environment unknown = environment();
    unknown.capabilities = [] { return std::optional<SSHClientCapabilities>(); };
    auto refused = SFTPClient::connect(host, server->user().name(), nullptr, unknown);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().as<SSHArgumentError>(), nullptr) << refused.error().localizedDescription();
    EXPECT_TRUE(std::holds_alternative<SSHPostQuantumError>(refused.error().as<SSHArgumentError>()->reason));
    EXPECT_EQ(passwordReads.load(), 0);

    // From a worker thread the application's capability service answers, and the exchange is post-quantum.
    auto client = connect(host, server->user().name());
    ASSERT_TRUE(client) << client.error().localizedDescription() << "\n" << server->log();
    const auto protection = (*client)->negotiatedProtection();
    EXPECT_EQ(protection.status, SSHNegotiatedProtection::Status::postQuantum);
    EXPECT_EQ(protection.algorithm.value_or(""), "sntrup761x25519-sha512@openssh.com");
}

TEST_F(ClientConnect, AnUnknownHostKeyFailsAtOnceWithoutAskingAnything)
{
    auto server = startServer({}, false);
    ASSERT_TRUE(server);
    const HostProfile host = passwordHost(*server);
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));
    auto client = connect(host, server->user().name());
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().is(SFTPConnectionError::Kind::connectionClosed)) << client.error().localizedDescription();
    EXPECT_NE(client.error().localizedDescription().find("Host key verification failed"), std::string::npos)
        << client.error().localizedDescription();
    EXPECT_EQ(prompts(), "");
    EXPECT_EQ(SFTPTest::readFile(SFTPTest::knownHostsFile()), "");
    EXPECT_EQ(server->log().find("Failed password"), std::string::npos);
    EXPECT_TRUE(askPassFoldersGone());
}

TEST_F(ClientConnect, AWrongPasswordIsTriedOnceAndNothingWaits)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    const HostProfile host = passwordHost(*server);
    ASSERT_TRUE(passwords->save(SecretBytes::fromString("wrong-" + server->user().password()), host.id));
    auto client = connect(host, server->user().name());
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().is(SFTPConnectionError::Kind::connectionClosed)) << client.error().localizedDescription();
    EXPECT_TRUE(server->waitForLog("Failed password for " + server->user().name()));
    // One attempt with the password. ssh then tries keyboard-interactive: the script gives that prompt nothing,
    // so ssh sends an empty answer, and gives up.
    EXPECT_EQ(occurrences(server->log(), "Failed password for"), 1u) << server->log();
    EXPECT_EQ(occurrences(prompts(), "'s password: "), 1u) << prompts();
    EXPECT_LE(occurrences(server->log(), "Failed keyboard-interactive"), 1u) << server->log();
    EXPECT_TRUE(askPassFoldersGone());
}

TEST_F(ClientConnect, ALongBannerIsDrainedAndItsFirst128KiBKept)
{
    const std::string banner = scratch.file("banner");
    std::ofstream(banner) << std::string(200 * 1024, 'B') << "\n";
    auto server = startServer({"Banner " + banner});
    ASSERT_TRUE(server);
    const HostProfile host = passwordHost(*server);
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));
    auto client = connect(host, server->user().name());
    ASSERT_TRUE(client) << client.error().localizedDescription();
    EXPECT_TRUE(SFTPTest::eventually([&] { return (*client)->session().errorOutput().size() == 131072; }));
    EXPECT_EQ((*client)->session().errorOutput().message(), std::string(131072, 'B'));
}

TEST_F(ClientConnect, NoSavedPasswordFailsBeforeAnyChildStarts)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    const std::set<pid_t> before = childrenOfThisProcess();
    auto client = connect(passwordHost(*server), server->user().name());
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().is(SFTPConnectionError::Kind::missingSavedPassword));
    EXPECT_EQ(client.error().localizedDescription(),
              "這台主機尚未在本機加密保管庫儲存密碼。請先編輯主機並儲存密碼，再使用 SFTP。");
    EXPECT_EQ(childrenOfThisProcess(), before);
    EXPECT_EQ(server->log().find("Connection from"), std::string::npos);

    // A password that is not UTF-8 counts as none; one with a line break cannot be handed over.
    HostProfile other = passwordHost(*server);
    ASSERT_TRUE(passwords->save(SecretBytes(byteView("\xff\xfe")), other.id));
    EXPECT_TRUE(connect(other, server->user().name()).error().is(SFTPConnectionError::Kind::missingSavedPassword));
    ASSERT_TRUE(passwords->save(SecretBytes::fromString("two\nlines"), other.id));
    EXPECT_TRUE(connect(other, server->user().name()).error().is(SFTPConnectionError::Kind::unsupportedPassword));
    // And a login that ssh would read as an option is refused before the keychain is asked.
    const int reads = passwordReads.load();
    auto dashed = connect(other, "-Jx");
    ASSERT_FALSE(dashed);
    EXPECT_NE(dashed.error().as<SSHArgumentError>(), nullptr);
    EXPECT_EQ(passwordReads.load(), reads);
    EXPECT_EQ(childrenOfThisProcess(), before);
    EXPECT_TRUE(askPassFoldersGone());
}

TEST_F(ClientConnect, AFrozenServerTimesOutOnTheClockAndLeavesNothingBehind)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    const HostProfile host = passwordHost(*server);
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));
    server->freeze();
    const std::set<pid_t> before = childrenOfThisProcess();

    auto attempt = std::async(std::launch::async, [&, environment = environment()] {
        return SFTPClient::connect(host, server->user().name(), nullptr, environment);
    });
    EXPECT_EQ(attempt.wait_for(500ms), std::future_status::timeout);
    clock.advance(30.0);
    ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready);
    auto client = attempt.get();
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().is(SFTPConnectionError::Kind::timedOut)) << client.error().localizedDescription();
    EXPECT_TRUE(SFTPTest::eventually([&] { return std::ranges::includes(before, childrenOfThisProcess()); }));
    EXPECT_TRUE(askPassFoldersGone());
    server->thaw();
}

TEST_F(ClientConnect, CancellingTheTokenEndsAPendingConnect)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    const HostProfile host = passwordHost(*server);
    ASSERT_TRUE(passwords->save(SecretBytes::fromString(server->user().password()), host.id));
    server->freeze();
    const std::set<pid_t> before = childrenOfThisProcess();

    SFTPCancellation token;
    auto attempt = std::async(std::launch::async, [&, environment = environment()] {
        return SFTPClient::connect(host, server->user().name(), &token, environment);
    });
    EXPECT_EQ(attempt.wait_for(500ms), std::future_status::timeout);
    token.cancel();
    ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready);
    auto client = attempt.get();
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().is(SFTPConnectionError::Kind::cancelled)) << client.error().localizedDescription();
    EXPECT_TRUE(SFTPTest::eventually([&] { return std::ranges::includes(before, childrenOfThisProcess()); }));
    EXPECT_TRUE(askPassFoldersGone());
    server->thaw();
}

TEST_F(ClientConnect, TreesTravelBothWaysThroughSshAndArriveWhole)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    const std::string key = scratch.file("id_ed25519");
    ASSERT_EQ(TestSupport::runCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}).status, 0);
    const std::string home = server->user().home();
    const std::string sshFolder = home + "/.ssh";
    fs::create_directories(sshFolder);
    fs::copy_file(key + ".pub", sshFolder + "/authorized_keys", fs::copy_options::overwrite_existing);
    ASSERT_EQ(TestSupport::runCommand({"chown", "-R", server->user().name() + ":", sshFolder}).status, 0);
    fs::permissions(sshFolder, fs::perms::owner_all);

    HostProfile host = passwordHost(*server);
    host.authenticationMethod = AuthenticationMethod::privateKey;
    host.privateKeyPath = key;
    auto client = connect(host, server->user().name());
    ASSERT_TRUE(client) << client.error().localizedDescription() << "\n" << server->log();

    auto writeTree = [](const std::string& root) {
        fs::create_directories(root + "/sub/deeper");
        std::string contents;
        for (int i = 0; contents.size() < 200000; ++i) contents += std::to_string(i * 7919) + "\n";
        std::ofstream(root + "/big.txt", std::ios::binary) << contents;
        std::ofstream(root + "/sub/empty", std::ios::binary).close();
        std::ofstream(root + "/sub/deeper/.hidden", std::ios::binary) << "hidden";
    };
    auto digest = [](const std::string& root) {
        auto result = TestSupport::runCommand(
            {"sh", "-c", "cd \"$1\" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum", "sh", root});
        EXPECT_EQ(result.status, 0);
        return result.output;
    };
    const std::string outgoing = scratch.file("outgoing");
    writeTree(outgoing + "/tree");
    std::vector<std::uint64_t> uploaded;
    auto up = (*client)->uploadItem(outgoing + "/tree", home, false, nullptr, std::nullopt,
                                    [&](std::uint64_t completed, std::optional<std::uint64_t>) { uploaded.push_back(completed); });
    ASSERT_TRUE(up) << up.error().localizedDescription();
    EXPECT_EQ(digest(home + "/tree"), digest(outgoing + "/tree"));
    EXPECT_EQ(uploaded.size(), 1u + 4u + 1u); // the start, four chunks of big.txt, .hidden

    const std::string incoming = scratch.file("incoming");
    fs::create_directory(incoming);
    std::optional<SFTPDirectoryEntry> entry;
    {
        std::lock_guard lock((*client)->operationLock());
        auto entries = (*client)->listDirectoryUnlocked(home);
        ASSERT_TRUE(entries);
        for (const auto& candidate : *entries) {
            if (candidate.name == "tree") entry = candidate;
        }
    }
    ASSERT_TRUE(entry);
    auto down = (*client)->downloadItem(*entry, home, incoming, false, nullptr, {});
    ASSERT_TRUE(down) << down.error().localizedDescription();
    EXPECT_EQ(digest(incoming + "/tree"), digest(outgoing + "/tree"));
}

#pragma once

// A real OpenSSH server for tests: `/usr/sbin/sshd -D -e -f CONFIG` on 127.0.0.1, on a free port, with a
// throwaway ed25519 host key and config in a private folder, PAM, password and keyboard-interactive
// authentication on, and a throwaway login account that only this server admits. Needs root (the tests run as
// root here) and the openssh-server package; everything it creates is removed when it goes away.
//
// Typical use:
//
//     std::string failure;
//     auto server = TestPeers::SshdFixture::start({}, &failure);
//     ASSERT_TRUE(server) << failure;
//     writeFile(knownHostsPath, server->knownHostsLine() + "\n");   // trust it without a question
//     // connect to server->user().name + "@127.0.0.1" on server->port() with server->user().password
//     EXPECT_TRUE(server->waitForLog("Accepted password for " + server->user().name));
//
// Options:
// - `extraConfigLines`: sshd_config lines such as "Banner /path", "KexAlgorithms sntrup761x25519-sha512",
//   "ForceCommand echo hi" or `sftpSubsystemLine()`. They are written BEFORE the fixture's own lines, because
//   sshd keeps the first value it reads for an option: "PasswordAuthentication no" there wins over the
//   fixture's "yes". A Match block would capture every line after it, so put Match blocks in
//   `trailingConfigLines`, which come last.
// - `user`: share one account between several servers (see `startSecondInstance`); absent, a new one is made.
// - `hostKeyPath`: serve a copy of an existing private host key instead of a new one (the same key on two ports).
// - `logLevel`: sshd's LogLevel; VERBOSE by default, DEBUG1 to DEBUG3 for tests that read protocol details.
//
// The log: sshd's standard error (all of the daemon's and its per-connection processes' messages) goes to
// `logPath()`; `log()` reads it so far and `waitForLog()` waits for a text to appear in it.
//
// Control: `freeze()` stops the listening daemon with SIGSTOP and returns once it has stopped (new connections are queued by the kernel and get
// no banner; sessions already open run in processes of their own and are not stopped), `thaw()` continues it,
// `stop()` ends it (also when frozen) and reaps it. A second server on another port, for the same account, comes
// from `startSecondInstance()`.
//
// The account: `user()` gives its name, password, home and ids. It is created with `useradd -m` (login shell
// /bin/sh) and `chpasswd`, and removed with its home by `userdel -r` when the last server using it goes; any
// process still running as that account (left over from a session) is killed first, by its id.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TestPeers {

// A login account that exists only for the life of the value. Needs root.
class TestUser {
public:
    // A new account with a random name ("corvane-" and eight letters or digits) and a random password of 24
    // letters and digits; nothing and a reason in `failure` when it could not be made.
    static std::shared_ptr<TestUser> create(std::string* failure = nullptr);
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    const std::string& home() const { return home_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Replaces the account's password (chpasswd); false when that failed.
    bool setPassword(const std::string& password);

private:
    TestUser() = default;

    std::string name_;
    std::string password_;
    std::string home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// What a server is started with; see the header's first comment.
struct SshdOptions {
    std::vector<std::string> extraConfigLines;
    std::vector<std::string> trailingConfigLines;
    std::shared_ptr<TestUser> user;
    std::optional<std::string> hostKeyPath;
    std::string logLevel = "VERBOSE";
};

class SshdFixture {
public:
    using Options = SshdOptions;

    static constexpr const char* sshdPath = "/usr/sbin/sshd";
    static constexpr const char* sftpServerPath = "/usr/lib/openssh/sftp-server";
    static constexpr const char* address = "127.0.0.1";

    // "Subsystem sftp /usr/lib/openssh/sftp-server", for `extraConfigLines`.
    static std::string sftpSubsystemLine();

    // Whether sshd is installed and this process may run it (root); the reason otherwise, for a skip.
    static std::optional<std::string> unavailableReason();

    // Starts a server and waits (up to 30 seconds) until it listens. Nothing, with the reason in `failure`
    // (sshd's log included), when it could not be started.
    static std::unique_ptr<SshdFixture> start(Options options = {}, std::string* failure = nullptr);
    // Another server on another port, for the same account unless `options` names one.
    std::unique_ptr<SshdFixture> startSecondInstance(Options options = {}, std::string* failure = nullptr) const;

    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const TestUser& user() const { return *user_; }
    std::shared_ptr<TestUser> sharedUser() const { return user_; }

    // The private folder of this server: config, host key, log.
    const std::string& directory() const { return directory_; }
    std::string configPath() const { return directory_ + "/sshd_config"; }
    std::string logPath() const { return directory_ + "/sshd.log"; }
    const std::string& hostKeyPath() const { return hostKeyPath_; }

    // The public host key as "ssh-ed25519 AAAA...", and as a known_hosts line "[127.0.0.1]:PORT ssh-ed25519 AAAA...".
    const std::string& hostPublicKey() const { return hostPublicKey_; }
    std::string knownHostsLine() const;
    // Appends `knownHostsLine()` to a known_hosts file (created when missing); false when it could not be written.
    bool appendKnownHostsLine(const std::string& knownHostsPath) const;

    std::string log() const;
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    void freeze();
    void thaw();
    bool frozen() const { return frozen_; }
    // Ends the daemon and reaps it; safe to call twice.
    void stop();
    bool running() const { return pid_ > 0; }

private:
    SshdFixture() = default;
    bool launch(const Options& options, std::string& failure);

    std::shared_ptr<TestUser> user_;
    std::string directory_;
    std::string hostKeyPath_;
    std::string hostPublicKey_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool frozen_ = false;
};

} // namespace TestPeers

/*
 * Runs a real sshd on the loopback address with a throwaway account, and takes both down again.
 * start() checks the preconditions and calls launch(), which prepares folder, account, host key
 * and config in that order, spawns the daemon and reads its log until the listening line appears.
 * A failure on the way returns null, and the destructors clear up whatever was already made.
 * Servers share an account through a shared_ptr, so the last owner removes it. pid_ and frozen_
 * hold the daemon's state, and freeze(), thaw() and stop() do nothing once pid_ is -1.
 */
#include "peers/SshdFixture.h"
#include "Support/TemporaryDirectory.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace TestPeers {

namespace {

struct Outcome {
    int status = -1; // exit status, -1 when it could not be run or did not exit normally
    std::string output; // standard output and standard error together
};

// Runs a program (found on PATH) with `input` on its standard input.
Outcome run(const std::vector<std::string>& argv, const std::string& input = {})
{
    Outcome outcome;
    int in[2];
    int out[2];
    // O_CLOEXEC closes the original pipe ends in the child, while the dup2 copies on 0, 1 and 2
    // stay open. Without it the child would hold the write end of its own input and never see end
    // of file.
    if (::pipe2(in, O_CLOEXEC) != 0) return outcome;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return outcome;
    }
    // Inputs here are a line or two: they fit in the pipe before the child reads them.
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    char buffer[4096];
    ssize_t n;
    // The output is drained to end of file before waitpid(): a child that filled the pipe would
    // block, and waiting for it first would never end.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status, so the outcome keeps -1 and callers that
    // compare with 0 treat it as a failure.
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

std::string randomText(std::size_t length)
{
    // sizeof counts the closing NUL and the distribution includes its upper bound, hence the 2
    // taken off below: 62 characters give a sizeof of 63 and a last index of 61.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device device;
    // Names are lower case (useradd's default rule); passwords use the whole alphabet.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(device)];
    return text;
}

std::string randomLowerText(std::size_t length)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(device)];
    return text;
}

using TestSupport::readFile;

// A port that was free a moment ago; sshd's own bind decides, and `start` tries again when it lost the race.
std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    // The port in `address` is still 0, which makes the kernel choose a free one; getsockname()
    // then reads the choice back. If either call fails the result stays 0, which launch() takes as
    // a spent attempt.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The real user id of a process, from /proc/PID/status.
std::optional<uid_t> realUserOf(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        // The line lists the real, effective, saved and filesystem ids in that order, so the first
        // number after "Uid:" is the real one.
        std::istringstream fields(line.substr(4));
        uid_t uid = 0;
        if (fields >> uid) return uid;
    }
    return std::nullopt;
}

// Kills, by id, every process still running as the throwaway account: sessions a test left open.
void killProcessesOf(uid_t uid)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended during the scan yields nullopt, which never equals a uid, so it is
        // passed over.
        if (realUserOf(name) == uid) (void)::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
    ::closedir(proc);
}

bool reapWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD counts as success too: there is no such child left to reap. The check comes
        // before the deadline, so even a limit of zero looks once.
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ensurePrivilegeSeparationFolder(std::string& failure)
{
    // sshd refuses to start without it; it must belong to root and be writable by nobody else.
    struct stat info{};
    if (::stat("/run/sshd", &info) == 0) return true;
    // EEXIST means another program made the folder since the stat(), which is just as good. The
    // chmod() afterwards restores mode bits the umask removed: under 077, mkdir() would leave
    // 0700.
    if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        failure = "cannot create /run/sshd: " + std::string(std::strerror(errno));
        return false;
    }
    (void)::chmod("/run/sshd", 0755);
    return true;
}

} // namespace

std::shared_ptr<TestUser> TestUser::create(std::string* failure)
{
    std::string reason;
    // The constructor is private, so std::make_shared cannot reach it.
    auto user = std::shared_ptr<TestUser>(new TestUser);
    user->name_ = "corvane-" + randomLowerText(8);
    user->password_ = randomText(24);
    const Outcome added = run({"useradd", "-m", "-s", "/bin/sh", user->name_});
    if (added.status != 0) {
        if (failure) *failure = "useradd failed: " + added.output;
        user->name_.clear(); // nothing to remove
        return nullptr;
    }
    // From here on the account exists and name_ stays set, so each early return lets the
    // destructor remove it again. The entry lives in storage that later passwd lookups may
    // overwrite, so its fields are copied right away.
    const passwd* entry = ::getpwnam(user->name_.c_str());
    if (entry == nullptr) {
        if (failure) *failure = "the new account " + user->name_ + " has no passwd entry";
        return nullptr;
    }
    user->home_ = entry->pw_dir;
    user->uid_ = entry->pw_uid;
    user->gid_ = entry->pw_gid;
    if (!user->setPassword(user->password_)) {
        if (failure) *failure = "chpasswd failed for " + user->name_;
        return nullptr;
    }
    return user;
}

TestUser::~TestUser()
{
    if (name_.empty()) return;
    // uid_ is 0 until the passwd entry has been read. Without this check, an account that failed
    // halfway would have root's processes killed in its place.
    if (uid_ != 0) killProcessesOf(uid_);
    // A killed session may take a moment to leave; userdel refuses an account that is still in use.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const Outcome removed = run({"userdel", "-r", name_});
        // The passwd entry decides, not userdel's exit status: once the account is gone there is
        // nothing left to retry. The pauses of 50 attempts add up to about 5 seconds.
        if (::getpwnam(name_.c_str()) == nullptr) break;
        (void)removed;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (uid_ != 0) killProcessesOf(uid_);
    }
    std::error_code ignored;
    // Clears whatever userdel left of the home folder, also when all attempts failed.
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
}

bool TestUser::setPassword(const std::string& password)
{
    // chpasswd reads "name:password" lines from standard input, which keeps the password out of
    // the process list. password_ changes only after success, so password() goes on matching the
    // account.
    if (run({"chpasswd"}, name_ + ":" + password + "\n").status != 0) return false;
    password_ = password;
    return true;
}

std::string SshdFixture::sftpSubsystemLine()
{
    return std::string("Subsystem sftp ") + sftpServerPath;
}

std::optional<std::string> SshdFixture::unavailableReason()
{
    if (::access(sshdPath, X_OK) != 0) return std::string(sshdPath) + " is not installed (openssh-server)";
    if (::geteuid() != 0) return std::string("sshd and useradd need root");
    return std::nullopt;
}

std::unique_ptr<SshdFixture> SshdFixture::start(Options options, std::string* failure)
{
    std::string reason;
    if (auto unavailable = unavailableReason()) {
        if (failure) *failure = *unavailable;
        return nullptr;
    }
    std::unique_ptr<SshdFixture> server(new SshdFixture);
    if (!server->launch(options, reason)) {
        if (failure) *failure = reason;
        // Dropping `server` runs its destructor, which stops a daemon still running, removes the
        // folder and releases the account.
        return nullptr;
    }
    return server;
}

std::unique_ptr<SshdFixture> SshdFixture::startSecondInstance(Options options, std::string* failure) const
{
    // Sharing the pointer keeps the account alive even if this server is destroyed before the
    // second one. The host key is not shared: without a hostKeyPath the second server generates
    // its own.
    if (!options.user) options.user = user_;
    return start(std::move(options), failure);
}

bool SshdFixture::launch(const Options& options, std::string& failure)
{
    if (!ensurePrivilegeSeparationFolder(failure)) return false;
    std::string pattern = "/tmp/corvane-sshd-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure = "mkdtemp failed";
        return false;
    }
    // Set only once the folder exists, so the destructor never removes a path this server did not
    // create.
    directory_ = pattern;

    user_ = options.user ? options.user : TestUser::create(&failure);
    if (!user_) return false;

    hostKeyPath_ = directory_ + "/ssh_host_ed25519_key";
    if (options.hostKeyPath) {
        // A copy: sshd reads the key again for every connection, and the other server's folder may go first.
        std::error_code error;
        std::filesystem::copy_file(*options.hostKeyPath, hostKeyPath_, error);
        if (error || ::chmod(hostKeyPath_.c_str(), 0600) != 0) {
            failure = "cannot copy the host key " + *options.hostKeyPath;
            return false;
        }
    } else {
        const Outcome generated =
            run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "corvane-test", "-f", hostKeyPath_});
        if (generated.status != 0) {
            failure = "ssh-keygen failed: " + generated.output;
            return false;
        }
    }
    // Deriving the public half from the private key works for generated and copied keys alike,
    // since a copy comes without its .pub file. Only type and key are kept; a comment after them
    // is dropped.
    const Outcome publicKey = run({"ssh-keygen", "-y", "-f", hostKeyPath_});
    std::istringstream fields(publicKey.output);
    std::string type;
    std::string key;
    if (publicKey.status != 0 || !(fields >> type >> key)) {
        failure = "cannot read the host key's public half: " + publicKey.output;
        return false;
    }
    hostPublicKey_ = type + " " + key;

    // Another program can take the port between freePort() and sshd's bind. Only that case, or
    // finding no port at all, uses up an attempt and goes round again; other failures return at
    // once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        port_ = freePort();
        if (port_ == 0) continue;
        std::ofstream config(configPath(), std::ios::trunc);
        for (const auto& line : options.extraConfigLines) config << line << "\n";
        config << "ListenAddress " << address << ":" << port_ << "\n"
               << "HostKey " << hostKeyPath_ << "\n"
               << "PidFile none\n"
               << "UsePAM yes\n"
               << "PasswordAuthentication yes\n"
               << "KbdInteractiveAuthentication yes\n"
               << "PubkeyAuthentication yes\n"
               << "AuthorizedKeysFile .ssh/authorized_keys\n"
               << "PermitRootLogin no\n"
               << "AllowUsers " << user_->name() << "\n"
               << "UseDNS no\n"
               << "PrintMotd no\n"
               << "LogLevel " << options.logLevel << "\n";
        for (const auto& line : options.trailingConfigLines) config << line << "\n";
        config.close();

        // Each attempt truncates the log, so the texts searched for below come from this daemon
        // and not from an earlier attempt. Standard error shares the log's descriptor, as sshd
        // writes its messages there.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        // Ignored signals and the signal mask pass through exec, and run() has set SIGPIPE to
        // ignored in this process. Default handlers and an empty mask give sshd a clean start, and
        // a process group of its own keeps a Ctrl-C at the terminal from reaching it.
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        // With -D sshd stays in the foreground, so pid_ is the daemon itself and can be signalled
        // and reaped; without it sshd would fork away and the spawned process would end. -e sends
        // the messages to standard error.
        std::vector<std::string> argv = {sshdPath, "-D", "-e", "-f", configPath()};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, sshdPath, &actions, &attributes, args.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            pid_ = -1;
            failure = "cannot start sshd: " + std::string(std::strerror(spawned));
            return false;
        }

        // The log line is the sign of readiness, so a logLevel that suppresses it makes the start
        // time out although sshd is listening.
        const std::string listening = "Server listening on " + std::string(address) + " port " + std::to_string(port_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find(listening) != std::string::npos) return true;
            int status = 0;
            // A match means the child has been reaped here, so pid_ must be cleared below before
            // anything signals it: the kernel may give the number to another process.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string text = log();
        if (!exited) {
            stop();
            failure = "sshd did not listen within 30 seconds:\n" + text;
            return false;
        }
        pid_ = -1;
        // Only a lost race for the port is worth another attempt. A bad config line, for example,
        // would fail the same way each time, so its log is returned as the reason.
        if (text.find("Address already in use") == std::string::npos) {
            failure = "sshd ended at start:\n" + text;
            return false;
        }
    }
    failure = "no free port was found for sshd";
    return false;
}

SshdFixture::~SshdFixture()
{
    // The daemon ends before its folder goes. user_ is released only after this body, so the
    // account is removed once its server is down.
    stop();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

std::string SshdFixture::knownHostsLine() const
{
    return "[" + std::string(address) + "]:" + std::to_string(port_) + " " + hostPublicKey_;
}

bool SshdFixture::appendKnownHostsLine(const std::string& knownHostsPath) const
{
    std::ofstream file(knownHostsPath, std::ios::app);
    file << knownHostsLine() << "\n";
    file.close();
    // The stream keeps its error state, so this one check after close() covers a failed open,
    // write or final flush.
    return static_cast<bool>(file);
}

std::string SshdFixture::log() const
{
    return readFile(logPath());
}

bool SshdFixture::waitForLog(const std::string& text, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Searches the whole log from its start, so a text logged before the call, or by an
        // earlier connection, matches immediately. A test that repeats an action needs a text that
        // tells the two apart.
        if (log().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A signal is delivered some time after kill() returns: wait until the daemon has really stopped or resumed,
// so that a test's next step sees the state it asked for.
static bool waitForStopped(pid_t pid, bool stopped)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // The line looks like "1234 (sshd) S 1 ...". The name may itself contain spaces or
        // parentheses, so the last ')' marks its end, and the state letter stands two characters
        // further on; 'T' means stopped by a signal.
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'T') == stopped) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void SshdFixture::freeze()
{
    if (pid_ <= 0 || frozen_) return;
    if (::kill(pid_, SIGSTOP) != 0) return;
    // Set as soon as the signal is sent, even if the wait below times out, so that stop() knows to
    // send SIGCONT.
    frozen_ = true;
    waitForStopped(pid_, true);
}

void SshdFixture::thaw()
{
    if (pid_ <= 0 || !frozen_) return;
    if (::kill(pid_, SIGCONT) != 0) return;
    frozen_ = false;
    waitForStopped(pid_, false);
}

void SshdFixture::stop()
{
    if (pid_ <= 0) return;
    // A stopped process keeps SIGTERM pending until it runs again.
    if (frozen_) (void)::kill(pid_, SIGCONT);
    frozen_ = false;
    (void)::kill(pid_, SIGTERM);
    // Only the listening daemon is signalled. It gets 10 seconds to end by itself before SIGKILL;
    // sessions still running as the account are left to the TestUser destructor.
    if (!reapWithin(pid_, std::chrono::seconds(10))) {
        (void)::kill(pid_, SIGKILL);
        reapWithin(pid_, std::chrono::seconds(30));
    }
    // Makes a second call return at once and running() report false.
    pid_ = -1;
}

} // namespace TestPeers

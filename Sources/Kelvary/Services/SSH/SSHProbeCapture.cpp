#include "Kelvary/Services/SSH/SSHProbeCapture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

namespace Kelvary::SSHProbeCapture {

namespace {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) (void)::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;

    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        // Only our end: the child writes blocking, as any program expects of its output.
        const int flags = ::fcntl(fds[0], F_GETFL);
        return flags >= 0 && ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) == 0;
    }
};

class SpawnSetup {
public:
    SpawnSetup()
    {
        actionsReady_ = ::posix_spawn_file_actions_init(&actions) == 0;
        attributesReady_ = ::posix_spawnattr_init(&attributes) == 0;
    }
    ~SpawnSetup()
    {
        if (actionsReady_) ::posix_spawn_file_actions_destroy(&actions);
        if (attributesReady_) ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or the errno of the first step that failed.
    int prepare(int outputFd, int errorFd)
    {
        if (!actionsReady_ || !attributesReady_) return ENOMEM;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions, outputFd, 1)) return rc;
        if (int rc = ::posix_spawn_file_actions_adddup2(&actions, errorFd, 2)) return rc;
        if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return rc;
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        if (int rc = ::posix_spawnattr_setsigdefault(&attributes, &all)) return rc;
        if (int rc = ::posix_spawnattr_setsigmask(&attributes, &none)) return rc;
        if (int rc = ::posix_spawnattr_setpgroup(&attributes, 0)) return rc;
        return ::posix_spawnattr_setflags(&attributes,
                                          POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

private:
    bool actionsReady_ = false;
    bool attributesReady_ = false;
};

enum class Drain { ok, failed };

// Up to `readsPerPass` reads of what is ready; stops at end of file or when nothing more is ready.
Drain drain(int fd, std::string& into, std::size_t limit, std::array<char, readBufferSize>& buffer)
{
    for (int attempt = 0; attempt < readsPerPass; ++attempt) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            if (into.size() + static_cast<std::size_t>(n) > limit) return Drain::failed;
            into.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return Drain::ok;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Drain::ok;
        return Drain::failed;
    }
    return Drain::ok;
}

// The child under its own process group, which is ours to end until the child is reaped: its zombie keeps
// the group's number from being handed to anyone else.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { finish(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void setClock(MonotonicClock* clock) { clock_ = clock; }

    // Whether the child has ended; it is not reaped yet, so its status can still be read by `reap`.
    bool hasExited()
    {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
        return info.si_pid == pid_;
    }

    // Ends the whole group (a script standing in for ssh may have started children of its own), then reaps
    // the child, polling up to `stopWait`; a child that still has not gone is reaped in the background.
    std::optional<int> finish()
    {
        if (reaped_) return status_;
        (void)::kill(-pid_, SIGKILL);
        const auto deadline = clock_ ? clock_->now() + stopWait : std::chrono::nanoseconds{};
        while (true) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                reaped_ = true;
                if (done == pid_) status_ = status;
                return status_;
            }
            if (clock_ == nullptr || clock_->now() >= deadline) break;
            clock_->sleep(pollInterval);
        }
        reaped_ = true;
        std::thread([pid = pid_] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return std::nullopt;
    }

private:
    pid_t pid_;
    MonotonicClock* clock_ = nullptr;
    bool reaped_ = false;
    std::optional<int> status_;
};

std::vector<char*> cStrings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::optional<CapturedOutput> capture(const std::string& executable, const std::vector<std::string>& arguments,
                                      std::chrono::nanoseconds timeout, std::size_t limit, MonotonicClock& clock)
{
    Pipe output;
    Pipe error;
    if (!output.open() || !error.open()) return std::nullopt;

    SpawnSetup setup;
    if (setup.prepare(output.write.get(), error.write.get()) != 0) return std::nullopt;
    std::vector<std::string> argv = {executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    auto argvPointers = cStrings(argv);
    auto envpPointers = cStrings(envp);
    pid_t pid = 0;
    if (::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argvPointers.data(),
                      envpPointers.data())
        != 0)
        return std::nullopt;
    Child child(pid);
    child.setClock(&clock);
    output.write.reset();
    error.write.reset();

    CapturedOutput captured;
    std::array<char, readBufferSize> buffer{};
    const auto drainBoth = [&]() {
        return drain(output.read.get(), captured.standardOutput, limit, buffer) == Drain::ok
            && drain(error.read.get(), captured.standardError, limit, buffer) == Drain::ok
            && captured.standardOutput.size() + captured.standardError.size() <= limit;
    };

    const auto start = clock.now();
    while (true) {
        if (!drainBoth()) return std::nullopt;
        if (child.hasExited()) {
            if (!drainBoth()) return std::nullopt;
            const auto status = child.finish();
            if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
            return captured;
        }
        if (clock.now() >= start + timeout) return std::nullopt;
        clock.sleep(pollInterval);
    }
}

} // namespace Kelvary::SSHProbeCapture

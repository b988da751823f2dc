/*
 * Runs a child process with its standard input and output on pipes and speaks a length-prefixed
 * protocol over them. The constructor leaves either a pid and two non-blocking descriptors or a
 * text in `startError_`; `send()` and `readFrame()` then poll against a deadline whenever a pipe
 * is full or empty. `finish()` closes the input, waits and reaps, and the destructor calls it if
 * that has not happened yet.
 */
#include "peers/SftpServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace TestPeers {

namespace {

// Clamped at 0 because poll() takes a negative timeout as no timeout at all.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The descriptor's readiness for `events`, retried across signals, until the deadline.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::string systemError(const char* step, int code)
{
    return std::string(step) + ": " + std::strerror(code);
}

} // namespace

bool SftpServerProcess::isInstalled()
{
    return ::access(executable, X_OK) == 0;
}

SftpServerProcess::SftpServerProcess(const std::string& root, const std::vector<std::string>& arguments)
{
    // A write after the server ended must fail with EPIPE, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);

    // The server gets requests[0] and replies[1]; this process closes its own copies after the
    // spawn, or a read of the replies would never see their end. O_CLOEXEC keeps these pipes out
    // of other children, where an open write end would hide the end of input from the server.
    int requests[2] = {-1, -1};
    int replies[2] = {-1, -1};
    if (::pipe2(requests, O_CLOEXEC) != 0) {
        startError_ = systemError("pipe2", errno);
        return;
    }
    if (::pipe2(replies, O_CLOEXEC) != 0) {
        startError_ = systemError("pipe2", errno);
        ::close(requests[0]);
        ::close(requests[1]);
        return;
    }
    // A memory file does not block its writer as a full pipe does, so the log need not be read
    // while the server runs.
    errorFd_ = ::memfd_create("sftp-server-stderr", MFD_CLOEXEC);

    std::vector<std::string> argv = {executable, "-e", "-d", root};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, replies[1], STDOUT_FILENO);
    if (errorFd_ >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd_, STDERR_FILENO);
    // File actions run in the order they were added, so the descriptors are in place on 0 to 2
    // before everything from 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask survive an exec. The server therefore starts with
    // default actions and nothing blocked, and does not inherit the SIGPIPE ignored above.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, executable, &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(requests[0]);
    ::close(replies[1]);
    if (spawned != 0) {
        startError_ = systemError("posix_spawn", spawned);
        ::close(requests[1]);
        ::close(replies[0]);
        return;
    }
    pid_ = child;
    requestFd_ = requests[1];
    replyFd_ = replies[0];
    ::fcntl(requestFd_, F_SETFL, ::fcntl(requestFd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(replyFd_, F_SETFL, ::fcntl(replyFd_, F_GETFL) | O_NONBLOCK);
}

SftpServerProcess::~SftpServerProcess()
{
    if (pid_ > 0) finish();
    closeDescriptor(requestFd_);
    closeDescriptor(replyFd_);
    closeDescriptor(errorFd_);
}

void SftpServerProcess::closeDescriptor(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool SftpServerProcess::send(std::string_view bytes, std::chrono::milliseconds limit)
{
    if (requestFd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(requestFd_, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN && waitFor(requestFd_, POLLOUT, deadline)) continue;
        return false;
    }
    return true;
}

std::optional<std::string> SftpServerProcess::readExactly(std::size_t count,
                                                          std::chrono::steady_clock::time_point deadline)
{
    std::string bytes;
    bytes.reserve(count);
    char buffer[65536];
    while (bytes.size() < count) {
        // Asks for no more than is missing, so the start of a following reply stays in the pipe
        // for the next call.
        const std::size_t wanted = std::min(sizeof buffer, count - bytes.size());
        const ssize_t received = ::read(replyFd_, buffer, wanted);
        if (received > 0) {
            bytes.append(buffer, static_cast<std::size_t>(received));
            continue;
        }
        if (received == 0) return std::nullopt;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && waitFor(replyFd_, POLLIN, deadline)) continue;
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> SftpServerProcess::readFrame(std::chrono::milliseconds limit)
{
    if (replyFd_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto prefix = readExactly(4, deadline);
    if (!prefix) return std::nullopt;
    std::size_t length = 0;
    // Big-endian: 00 00 01 02 gives 258, and the frame returned is 262 bytes with its prefix.
    // `unsigned char` keeps bytes from 0x80 up from turning negative.
    for (unsigned char byte : *prefix) length = (length << 8) | byte;
    auto body = readExactly(length, deadline);
    if (!body) return std::nullopt;
    return *prefix + *body;
}

// Each half gets the full `limit`, so the call may take up to twice as long.
std::optional<std::string> SftpServerProcess::exchange(std::string_view request, std::chrono::milliseconds limit)
{
    if (!send(request, limit)) return std::nullopt;
    return readFrame(limit);
}

int SftpServerProcess::finish(std::chrono::milliseconds limit)
{
    if (pid_ <= 0) return -1;
    closeDescriptor(requestFd_);
    // The server ends on end of input; its pid descriptor becomes readable when it has exited.
    const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // waitpid() has no timeout, hence this wait first. When it fails, or there is no pid
    // descriptor to wait on, the server is killed and the result is -1 whatever its status.
    bool exited = exitFd >= 0 && waitFor(exitFd, POLLIN, std::chrono::steady_clock::now() + limit);
    if (exitFd >= 0) ::close(exitFd);
    if (!exited) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Makes a second call return -1 and keeps the destructor from reaping again.
    pid_ = -1;
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SftpServerProcess::errorOutput() const
{
    if (errorFd_ < 0) return {};
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // The server's standard error shares this descriptor's file offset, so read() would move
        // the place where it writes next; pread() leaves it alone.
        const ssize_t count = ::pread(errorFd_, buffer, sizeof buffer, offset);
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    return text;
}

} // namespace TestPeers

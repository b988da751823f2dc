// Test labels: platform
// Children started with pipes and a pidfd, the process-wide reaper, and writes that meet a missing reader
// without SIGPIPE: all with real /bin/sh children.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "Kelvary/Platform/Processes/ChildProcess.h"
#include "Kelvary/Platform/Processes/ChildReaper.h"
#include "Kelvary/Platform/Processes/SigpipeFreeWrite.h"

using namespace Kelvary;
using namespace std::chrono_literals;

namespace {

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return text;
    }
}

ChildProcess::Launch shellLaunch(const std::string& script, std::map<std::string, std::string> environment = {})
{
    ChildProcess::Launch launch;
    launch.executable = "/bin/sh";
    launch.arguments = {"-c", script};
    launch.environment = std::move(environment);
    return launch;
}

ChildProcess::Started shell(const std::string& script, std::map<std::string, std::string> environment = {})
{
    auto started = ChildProcess::start(shellLaunch(script, std::move(environment)));
    EXPECT_TRUE(started.ok()) << (started.ok() ? 0 : started.error());
    return std::move(started.value());
}

template <typename Predicate>
bool eventually(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool processGone(pid_t pid)
{
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Gone, or a zombie left for whoever adopted it: nothing runs any more.
bool processEnded(pid_t pid)
{
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const std::string stat = readAll(fd);
    ::close(fd);
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

} // namespace

TEST(ChildProcess, PipesEnvironmentSessionAndExitStatus)
{
    // An extra descriptor of ours without close-on-exec must not reach the child either.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    // The listing runs last, with stdout moved for good: a pipeline or a redirection would have the shell
    // hold descriptors of its own while ls reads its table.
    auto child = shell("read line; echo \"out:$line:$ONLY\"; echo err >&2; "
                       "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo own-session; "
                       "exec >&2; ls /proc/$$/fd; exit 3",
                       {{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}});
    ::close(leaked);
    EXPECT_EQ(::fcntl(child.pipes.input.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(child.pipes.output.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(child.process.pidfd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(::write(child.pipes.input.get(), "hello\n", 6), 6);
    child.pipes.input.reset();

    EXPECT_EQ(readAll(child.pipes.output.get()), "out:hello:this\nown-session\n");
    const std::string error = readAll(child.pipes.error.get());
    EXPECT_EQ(error.rfind("err\n", 0), 0u) << error;
    // The shell's three standard streams and nothing else.
    EXPECT_EQ(error.substr(4), "0\n1\n2\n") << error;

    const int status = child.process.reap();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(child.process.reaped());
    EXPECT_FALSE(child.process.isRunning());
    // A reaped child is never signalled: its identifier may belong to someone else by now.
    EXPECT_FALSE(child.process.signal(SIGTERM));
}

TEST(ChildProcess, AFailedStartReportsItsErrorAndLeavesNothing)
{
    ChildProcess::Launch missing;
    missing.executable = "/nonexistent/program";
    auto started = ChildProcess::start(missing);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), ENOENT);
}

TEST(ChildProcess, SignalsRunningStateAndTheDestructorReaps)
{
    pid_t pid = -1;
    {
        auto child = shell("exec sleep 600", {{"PATH", "/usr/bin:/bin"}});
        pid = child.process.pid();
        EXPECT_TRUE(child.process.isRunning());
        EXPECT_FALSE(child.process.tryReap().has_value());
        EXPECT_TRUE(child.process.signal(0));
        ChildProcess moved = std::move(child.process);
        EXPECT_TRUE(moved.isRunning());
        EXPECT_FALSE(child.process.isRunning());
    }
    EXPECT_TRUE(processGone(pid));

    auto ended = shell("exit 0");
    ASSERT_TRUE(eventually([&] { return !ended.process.isRunning(); }));
    // Ended but not reaped: still a zombie in /proc until tryReap.
    EXPECT_FALSE(processGone(ended.process.pid()));
    auto status = ended.process.tryReap();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_TRUE(processGone(ended.process.pid()));
}

TEST(ChildProcess, NullStreamsProgramNameAndAProcessGroupInstead)
{
    // The zeroth argument and where each stream goes, as the kernel sees them; in the caller's session
    // when asked, still leading a group of its own.
    // Read before anything is redirected: a redirection would change the very streams looked at.
    ChildProcess::Launch launch = shellLaunch("a=$(tr '\\0' ' ' < /proc/$$/cmdline); i=$(readlink /proc/$$/fd/0); "
                                              "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); "
                                              "g=$(cut -d' ' -f5,6 /proc/$$/stat); "
                                              "printf '%s\\n' \"$a\" \"$i\" \"$o\" \"$e\" \"$g\" $$ > \"$1\"");
    const std::string report = std::filesystem::temp_directory_path() / ("child-report-" + std::to_string(::getpid()));
    launch.arguments.push_back("sh");
    launch.arguments.push_back(report);
    launch.programName = "reporter";
    launch.input = ChildProcess::Stream::nullDevice;
    launch.output = ChildProcess::Stream::nullDevice;
    launch.error = ChildProcess::Stream::nullDevice;
    launch.newSession = false;
    auto started = ChildProcess::start(launch);
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_FALSE(started->pipes.input.valid());
    EXPECT_FALSE(started->pipes.output.valid());
    EXPECT_FALSE(started->pipes.error.valid());
    const int status = started->process.reap();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const int fd = ::open(report.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = readAll(fd);
    ::close(fd);
    std::filesystem::remove(report);
    const pid_t pid = started->process.pid();
    const std::string expected = "reporter -c " + launch.arguments[1] + " sh " + report + " \n" +
                                 "/dev/null\n/dev/null\n/dev/null\n" + std::to_string(pid) + " " +
                                 std::to_string(::getsid(0)) + "\n" + std::to_string(pid) + "\n";
    EXPECT_EQ(text, expected);
}

TEST(ChildProcess, AGroupSignalEndsWhatTheChildStarted)
{
    auto child = shell("sleep 600 & echo $!; wait", {{"PATH", "/usr/bin:/bin"}});
    std::string line;
    char c = 0;
    while (::read(child.pipes.output.get(), &c, 1) == 1 && c != '\n') line += c;
    const pid_t grandchild = static_cast<pid_t>(std::stol(line));
    ASSERT_FALSE(processGone(grandchild));
    EXPECT_TRUE(child.process.signalGroup(SIGKILL));
    (void)child.process.reap();
    EXPECT_TRUE(eventually([&] { return processEnded(grandchild); }));
    // Once reaped, the group's number is no longer ours to signal.
    EXPECT_FALSE(child.process.signalGroup(SIGTERM));
}

TEST(ChildProcess, NonBlockingEndsAreOursOnlyAndReadReadyTakesWhatIsThere)
{
    // The child reports the flags of its own three ends (octal, as the kernel shows them), then waits for its
    // input to end.
    ChildProcess::Launch launch = shellLaunch("for fd in 0 1 2; do sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$fd; "
                                              "done; echo to-error >&2; read line; echo after",
                                              {{"PATH", "/usr/bin:/bin"}});
    launch.nonBlocking = true;
    auto started = ChildProcess::start(launch);
    ASSERT_TRUE(started.ok()) << started.error();
    for (const auto& end : {&started->pipes.input, &started->pipes.output, &started->pipes.error})
        EXPECT_EQ(::fcntl(end->get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);

    std::string error;
    pollfd ready{started->pipes.error.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 30000), 1);
    EXPECT_EQ(readReady(started->pipes.error.get(), [&](std::string_view piece) {
                  error.append(piece);
                  return true;
              }),
              ReadReady::drained);
    EXPECT_EQ(error, "to-error\n");

    // Everything the child wrote before its input ends is there once "to-error" is; one piece, then a stop.
    std::string flags;
    EXPECT_EQ(readReady(started->pipes.output.get(), [&](std::string_view piece) {
                  flags.append(piece);
                  return false;
              }),
              ReadReady::stopped);
    std::istringstream lines(flags);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(std::stoi(line, nullptr, 8) & O_NONBLOCK, 0) << line;
    }
    EXPECT_EQ(count, 3) << flags;

    started->pipes.input.reset();
    std::string rest;
    ASSERT_TRUE(eventually([&] {
        return readReady(started->pipes.output.get(), [&](std::string_view piece) {
                   rest.append(piece);
                   return true;
               }) == ReadReady::ended;
    }));
    EXPECT_EQ(rest, "after\n");
    EXPECT_EQ(readReady(-1, [](std::string_view) { return true; }), ReadReady::failed);
}

TEST(ChildReaper, ReapsEndedChildrenAndKillsThoseThatOutstayTheirGrace)
{
    ChildReaper reaper;
    auto polite = shell("exec sleep 600", {{"PATH", "/usr/bin:/bin"}});
    const pid_t politePid = polite.process.pid();
    ASSERT_TRUE(polite.process.signal(SIGTERM));
    reaper.adopt(std::move(polite.process), 600s);

    auto stubborn = shell("trap '' TERM; echo ready; while :; do sleep 1; done", {{"PATH", "/usr/bin:/bin"}});
    const pid_t stubbornPid = stubborn.process.pid();
    char ready[6] = {};
    ASSERT_EQ(::read(stubborn.pipes.output.get(), ready, 6), 6);
    ASSERT_TRUE(stubborn.process.signal(SIGTERM));
    reaper.adopt(std::move(stubborn.process), 200ms);

    EXPECT_TRUE(eventually([&] { return processGone(politePid); }));
    EXPECT_TRUE(eventually([&] { return processGone(stubbornPid); }));
    EXPECT_TRUE(eventually([&] { return reaper.pendingCount() == 0; }));

    // Children still waiting when the reaper goes are killed and reaped then.
    pid_t leftPid = -1;
    {
        ChildReaper shortLived;
        auto left = shell("exec sleep 600", {{"PATH", "/usr/bin:/bin"}});
        leftPid = left.process.pid();
        shortLived.adopt(std::move(left.process), 600s);
    }
    EXPECT_TRUE(processGone(leftPid));
}

TEST(SigpipeFreeWrite, AMissingReaderIsEpipeWithNoSignalLeftPending)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    errno = 0;
    EXPECT_EQ(writeWithoutSigpipe(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(::sigismember(&mask, SIGPIPE), 0);

    // A thread that blocks SIGPIPE itself keeps it blocked, and a SIGPIPE that was already pending stays.
    sigset_t pipeOnly;
    ::sigemptyset(&pipeOnly);
    ::sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    ::pthread_kill(::pthread_self(), SIGPIPE);
    EXPECT_EQ(writeWithoutSigpipe(fds[1], "x", 1), -1);
    ::sigpending(&pending);
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 1);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(::sigismember(&mask, SIGPIPE), 1);
    const timespec noWait{0, 0};
    EXPECT_EQ(::sigtimedwait(&pipeOnly, nullptr, &noWait), SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    ::close(fds[1]);

    int open[2];
    ASSERT_EQ(::pipe2(open, O_CLOEXEC), 0);
    EXPECT_EQ(writeWithoutSigpipe(open[1], "abc", 3), 3);
    char got[3];
    EXPECT_EQ(::read(open[0], got, 3), 3);
    ::close(open[0]);
    ::close(open[1]);
}

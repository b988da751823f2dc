// Test labels: pty
#include "Ondrel/Process/LocalProcess.h"
#include "Ondrel/Process/Pty.h"
#include "Support/ProcessHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Ondrel::LocalProcess;
using OndrelTest::ProcessHarness;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.push_back(line);
    }
    return result;
}

// The process's descriptors of one kind ("pidfd", "eventfd") and its threads, to see a run let go of them.
std::size_t openAnonymous(const std::string& kind)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string() == "anon_inode:[" + kind + "]")
            ++count;
    }
    return count;
}

std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

bool waitFor(const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A child that ignores the hangup (and SIGTERM) once it has said so.
const std::vector<std::string> stubbornChild {"-c", "trap '' HUP TERM; echo ready; exec sleep 1000"};

}  // namespace

// Letting go of the process (closing the tab) hangs the child up; one that ignores it is killed once the
// grace period has passed on the executor's clock, and reaped, so the I/O thread and its descriptors go.
TEST(LocalProcess, AChildThatIgnoresTheHangupIsKilledAfterTheGracePeriod)
{
    for (bool viaTerminate : {false, true}) {
        const std::size_t pidfds = openAnonymous("pidfd");
        const std::size_t eventfds = openAnonymous("eventfd");
        const std::size_t threads = threadCount();
        ProcessHarness h;
        ASSERT_TRUE(h.start("/bin/sh", stubbornChild));
        ASSERT_TRUE(h.waitForOutput("ready"));
        pid_t pid = h.process->shellPid();
        if (viaTerminate)
            h.process->terminate();
        else
            h.process.reset();
        EXPECT_FALSE(OndrelTest::waitUntilGone(pid, 300ms)) << "it ignores the hangup and SIGTERM";
        h.loop->advance(LocalProcess::terminationGracePeriod - 1ms);
        EXPECT_FALSE(OndrelTest::waitUntilGone(pid, 100ms)) << "still inside the grace period";
        h.loop->advance(1ms);
        EXPECT_TRUE(OndrelTest::waitUntilGone(pid)) << "killed and reaped";
        EXPECT_TRUE(waitFor([&] { return threadCount() <= threads; })) << "the I/O thread ended";
        if (viaTerminate)
            h.process.reset();
        EXPECT_TRUE(waitFor([&] { return openAnonymous("pidfd") <= pidfds && openAnonymous("eventfd") <= eventfds; }));
        h.loop->runReady();
        EXPECT_FALSE(h.recorder->exited);
    }
}

// A child that ends within the grace period is not signalled again; the kill that falls due later finds
// it reaped and does nothing.
TEST(LocalProcess, TheGracePeriodEndsHarmlesslyAfterTheChildWentByItself)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/bin/sleep", {"30"}));
    pid_t pid = h.process->shellPid();
    h.process.reset();
    EXPECT_TRUE(OndrelTest::waitUntilGone(pid));
    h.loop->advance(LocalProcess::terminationGracePeriod);
    h.loop->runReady();
    EXPECT_FALSE(h.recorder->exited);
}

TEST(LocalProcess, ReportsTheRawWaitStatusOfRealChildren)
{
    struct Case {
        const char* name;
        std::string executable;
        std::vector<std::string> args;
        std::int32_t status;
    };
    const std::vector<Case> cases = {
        {"sh exit 0", "/bin/sh", {"-c", "exit 0"}, 0},
        {"sh exit 3", "/bin/sh", {"-c", "exit 3"}, 768},
        {"bash exit 3", "/usr/bin/bash", {"-c", "exit 3"}, 768},
        {"python3 exit 3", "/usr/bin/python3", {"-c", "import sys; sys.exit(3)"}, 768},
        {"killed by SIGTERM", "/bin/sh", {"-c", "kill -TERM $$"}, SIGTERM},
        {"killed by SIGKILL", "/usr/bin/python3", {"-c", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"},
         SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessHarness h;
        // A child this short may be reaped before start() returns, so running() is checked on a long one below.
        ASSERT_TRUE(h.start(c.executable, c.args));
        pid_t pid = h.process->shellPid();
        ASSERT_TRUE(h.waitForExit());
        ASSERT_TRUE(h.recorder->exitCode.has_value());
        EXPECT_EQ(*h.recorder->exitCode, c.status);
        EXPECT_FALSE(h.process->running());
        EXPECT_EQ(h.process->childfd(), -1);
        EXPECT_FALSE(h.recorder->startError);
        // Reaped before the report: not even a zombie is left.
        EXPECT_NE(::kill(pid, 0), 0);
    }
    EXPECT_TRUE(OndrelTest::zombieChildren().empty());
}

TEST(LocalProcess, ReportsAFailedStartWithItsError)
{
    OndrelTest::TemporaryFolder folder;
    const std::string plainFile = folder.path + "/not-a-program";
    std::ofstream(plainFile) << "just text\n";
    ::chmod(plainFile.c_str(), 0600);

    struct Case {
        std::string executable;
        int error;
    };
    for (const auto& c : std::vector<Case> {{"/nonexistent/program", ENOENT}, {plainFile, EACCES}}) {
        SCOPED_TRACE(c.executable);
        ProcessHarness h;
        EXPECT_FALSE(h.start(c.executable));
        EXPECT_FALSE(h.process->running());
        h.loop->runReady();
        ASSERT_TRUE(h.recorder->startError.has_value());
        EXPECT_EQ(*h.recorder->startError, c.error);
        EXPECT_FALSE(h.recorder->exited);
        EXPECT_EQ(h.recorder->chunks, 0u);
    }
    EXPECT_TRUE(OndrelTest::zombieChildren().empty());
}

TEST(LocalProcess, DeliversOutputAndThenTheExit)
{
    ProcessHarness h;
    // Output written right before exiting must not be lost behind the exit report.
    ASSERT_TRUE(h.start("/usr/bin/python3",
                        {"-c", "import sys; sys.stdout.buffer.write(b'x' * 1000000); sys.stdout.flush()"}));
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(h.recorder->outputSizeAtExit, 1000000u);
    EXPECT_EQ(h.recorder->output, std::string(1000000, 'x'));
    EXPECT_EQ(h.recorder->exitCode, 0);
}

TEST(LocalProcess, AFloodArrivesCompleteInOrderWithinTheBackPressureBounds)
{
    ProcessHarness h;
    constexpr int lineCount = 2'000'000;  // "%09d\n" = 20 MB; the terminal turns each \n into \r\n
    const std::string script =
        "import sys\n"
        "w = sys.stdout.buffer.write\n"
        "for start in range(0, " + std::to_string(lineCount) + ", 10000):\n"
        "    w(b''.join(b'%09d\\n' % i for i in range(start, start + 10000)))\n"
        "sys.stdout.flush()\n";

    std::size_t maxPending = 0;
    bool invariantBroken = false;
    int chunksBeforeMarker = -1;
    bool markerPosted = false;
    auto loop = h.loop;
    Ondrel::LocalProcess* process = h.process.get();
    auto recorder = h.recorder.get();
    h.recorder->onData = [&](std::span<const std::uint8_t>) {
        auto state = process->pendingState();
        maxPending = std::max(maxPending, state.bytes);
        if (state.readSuspendedForBackpressure && state.bytes <= LocalProcess::pendingLowWaterBytes)
            invariantBroken = true;
        // Each chunk takes 1 ms of the loop's time: a drain pass must yield to other work after 4 ms.
        loop->advanceClock(1ms);
        if (!markerPosted) {
            markerPosted = true;
            std::size_t chunksSoFar = recorder->chunks;
            loop->post([&, chunksSoFar] { chunksBeforeMarker = int(recorder->chunks - chunksSoFar); });
        }
    };
    ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", script}));

    // Without anyone draining, reading stops at the high-water mark and stays stopped.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!h.process->pendingState().readSuspendedForBackpressure && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    auto suspended = h.process->pendingState();
    ASSERT_TRUE(suspended.readSuspendedForBackpressure);
    EXPECT_GE(suspended.bytes, LocalProcess::pendingHighWaterBytes);
    EXPECT_LT(suspended.bytes, LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(h.process->pendingState().bytes, suspended.bytes);

    ASSERT_TRUE(h.waitForExit());
    // The pass that delivered the first chunk went on for three more (4 ms of the loop's time) before
    // it let the marker run.
    EXPECT_EQ(chunksBeforeMarker, 3);
    EXPECT_FALSE(invariantBroken);
    EXPECT_LT(maxPending, LocalProcess::pendingHighWaterBytes + LocalProcess::readSize);
    EXPECT_EQ(h.recorder->exitCode, 0);

    const std::string& out = h.recorder->output;
    ASSERT_EQ(out.size(), std::size_t(lineCount) * 11);
    EXPECT_EQ(h.recorder->outputSizeAtExit, out.size());
    char expected[16];
    for (int i = 0; i < lineCount; ++i) {
        std::snprintf(expected, sizeof expected, "%09d\r\n", i);
        if (out.compare(std::size_t(i) * 11, 11, expected) != 0) {
            ADD_FAILURE() << "line " << i << " is out of order or damaged: " << out.substr(std::size_t(i) * 11, 11);
            break;
        }
    }
}

TEST(LocalProcess, WritesArriveCompleteAndInOrderPastAFullTerminal)
{
    ProcessHarness h;
    // The child reads slowly in raw mode, so the terminal's small input queue fills and writes must
    // wait and resume rather than drop or reorder anything.
    const std::string script =
        "import os, sys, tty, hashlib, time\n"
        "tty.setraw(0)\n"
        "n = int(sys.argv[1])\n"
        "os.write(1, b'ready\\n')\n"
        "h = hashlib.sha256(); got = 0\n"
        "while got < n:\n"
        "    b = os.read(0, 1024)\n"
        "    if not b: break\n"
        "    h.update(b); got += len(b)\n"
        "    if got < 65536: time.sleep(0.001)\n"
        "os.write(1, ('%d %s\\n' % (got, h.hexdigest())).encode())\n";
    std::string payload;
    for (int i = 0; payload.size() < 300000; ++i)
        payload += std::to_string(i) + std::string(1, char(i % 256)) + ",";
    constexpr std::size_t piece = 4093;

    ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", script, std::to_string(payload.size())}));
    ASSERT_TRUE(h.waitForOutput("ready"));
    int sends = 0;
    for (std::size_t offset = 0; offset < payload.size(); offset += piece, ++sends)
        h.send(payload.substr(offset, piece));
    h.send("");
    ++sends;
    ASSERT_TRUE(h.waitForExit());

    auto outputLines = lines(h.recorder->output);
    ASSERT_EQ(outputLines.size(), 2u) << h.recorder->output;
    // The expected digest comes from the same tool the child uses.
    OndrelTest::TemporaryFolder folder;
    std::ofstream(folder.path + "/payload", std::ios::binary) << payload;
    std::string command = "/usr/bin/python3 -c \"import hashlib,sys; d=open(sys.argv[1],'rb').read(); "
                          "print(len(d), hashlib.sha256(d).hexdigest())\" " + folder.path + "/payload";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char expected[256] = {};
    ASSERT_NE(std::fgets(expected, sizeof expected, pipe), nullptr);
    ::pclose(pipe);
    std::string expectedLine = expected;
    expectedLine.erase(expectedLine.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(outputLines[1], expectedLine);
    EXPECT_EQ(h.process->sendCount(), sends);
    EXPECT_EQ(h.process->total(), payload.size());
}

TEST(LocalProcess, StartsWithTheDefaultEnvironmentWhenGivenNone)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/usr/bin/env"));
    ASSERT_TRUE(h.waitForExit());
    auto env = lines(h.recorder->output);
    ASSERT_GE(env.size(), 3u);
    EXPECT_EQ(env[0], "TERM=xterm-256color");
    EXPECT_EQ(env[1], "COLORTERM=truecolor");
    const char* lang = std::getenv("LANG");
    EXPECT_EQ(env[2], std::string("LANG=") + (lang && *lang ? lang : "C.UTF-8"));

    ProcessHarness given;
    ASSERT_TRUE(given.start("/usr/bin/env", {}, std::vector<std::string> {"ONLY=this"}));
    ASSERT_TRUE(given.waitForExit());
    EXPECT_EQ(lines(given.recorder->output), std::vector<std::string> {"ONLY=this"});
}

TEST(LocalProcess, RunsTheExecutableUnderTheGivenProgramNameAndDirectory)
{
    OndrelTest::TemporaryFolder folder;
    const std::string script = "import os, sys; print(sys.orig_argv[0]); print(os.getcwd())";
    const std::string ourDirectory = std::filesystem::current_path().string();

    ProcessHarness h;
    ASSERT_TRUE(h.process->startProcess("/usr/bin/python3", {"-c", script}, std::nullopt, "renamed", folder.path));
    ASSERT_TRUE(h.waitForExit());
    auto canonical = std::filesystem::canonical(folder.path).string();
    EXPECT_EQ(lines(h.recorder->output), (std::vector<std::string> {"renamed", canonical}));

    // A directory that cannot be entered is skipped: the child starts in ours.
    ProcessHarness missing;
    ASSERT_TRUE(missing.process->startProcess("/usr/bin/python3", {"-c", script}, std::nullopt, std::nullopt,
                                              folder.path + "/absent"));
    ASSERT_TRUE(missing.waitForExit());
    EXPECT_EQ(lines(missing.recorder->output), (std::vector<std::string> {"/usr/bin/python3", ourDirectory}));
}

TEST(LocalProcess, TheTerminalSizeFollowsAResize)
{
    ProcessHarness h;
    h.recorder->windowSize = {24, 80, 640, 384};
    ASSERT_TRUE(h.start("/bin/sh", {"-c", "stty size; read line; stty size"}));
    ASSERT_TRUE(h.waitForOutput("24 80"));
    winsize bigger {50, 132, 0, 0};
    EXPECT_EQ(Ondrel::PseudoTerminalHelpers::setWinSize(h.process->childfd(), bigger), 0);
    h.send("\n");
    ASSERT_TRUE(h.waitForExit());
    auto out = lines(h.recorder->output);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), "24 80");
    EXPECT_EQ(out.back(), "50 132");
}

TEST(LocalProcess, TheChildGetsOnlyTheTerminalAsItsDescriptorsAndDefaultSignals)
{
    // Leak-prone descriptors and odd signal state of our own must not reach the child.
    int leaked = ::open("/dev/null", O_RDONLY);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldInt {}, oldQuit {};
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    sigset_t usr1, oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);

    ProcessHarness fds;
    ASSERT_TRUE(fds.start("/bin/ls", {"-l", "/proc/self/fd"}));
    ProcessHarness signals;
    ASSERT_TRUE(signals.start("/usr/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}));
    ProcessHarness tty;
    ASSERT_TRUE(tty.start("/bin/sh", {"-c", "echo through-the-controlling-terminal > /dev/tty"}));

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    ::close(leaked);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    ASSERT_TRUE(fds.waitForExit());
    std::vector<int> open;
    for (const auto& line : lines(fds.recorder->output)) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        auto nameStart = line.rfind(' ', arrow - 1) + 1;
        int fd = std::stoi(line.substr(nameStart, arrow - nameStart));
        // ls's own handle on the folder it lists is the one descriptor beyond 0-2 it may show.
        if (line.find("/fd", arrow) != std::string::npos && fd > 2)
            continue;
        open.push_back(fd);
    }
    EXPECT_EQ(open, (std::vector<int> {0, 1, 2})) << fds.recorder->output;

    ASSERT_TRUE(signals.waitForExit());
    auto masks = lines(signals.recorder->output);
    ASSERT_EQ(masks.size(), 2u) << signals.recorder->output;
    EXPECT_EQ(masks[0], "SigBlk:\t0000000000000000");
    ASSERT_EQ(masks[1].rfind("SigIgn:\t", 0), 0u);
    // glibc keeps its two internal signals (32 and 33, below SIGRTMIN) ignored across posix_spawn; no
    // program can claim them, so every signal a program can use must be at its default.
    const std::uint64_t glibcInternal = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(std::stoull(masks[1].substr(8), nullptr, 16) & ~glibcInternal, 0u) << masks[1];

    ASSERT_TRUE(tty.waitForExit());
    EXPECT_EQ(tty.recorder->exitCode, 0);
    EXPECT_NE(tty.recorder->output.find("through-the-controlling-terminal"), std::string::npos);
}

TEST(LocalProcess, AnInteractiveShellGetsJobControlAndAnswersInput)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/usr/bin/bash", {"--norc", "--noprofile", "-i"},
                        std::vector<std::string> {"TERM=dumb", "PS1=prompt$ ", "HOME=/tmp"}));
    ASSERT_TRUE(h.waitForOutput("prompt$ "));
    h.send("echo $((6 * 7))\n");
    ASSERT_TRUE(h.waitForOutput("42"));
    h.send("exit 3\n");
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(h.recorder->exitCode, 768);
    EXPECT_EQ(h.recorder->output.find("no job control"), std::string::npos) << h.recorder->output;
}

TEST(LocalProcess, TerminateStopsTheChildWithoutAReportAndReapsIt)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/bin/sleep", {"30"}));
    EXPECT_TRUE(h.process->running());
    pid_t pid = h.process->shellPid();
    h.process->terminate();
    EXPECT_FALSE(h.process->running());
    EXPECT_EQ(h.process->childfd(), -1);
    EXPECT_TRUE(OndrelTest::waitUntilGone(pid));
    h.loop->runReady();
    EXPECT_FALSE(h.recorder->exited);

    // The object can start again.
    ASSERT_TRUE(h.start("/bin/sh", {"-c", "exit 3"}));
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(h.recorder->exitCode, 768);
}

TEST(LocalProcess, ReleasingTheProcessEndsAndReapsTheChild)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/bin/sleep", {"30"}));
    pid_t pid = h.process->shellPid();
    h.process.reset();
    // Closing the terminal hangs the child up; the host still reaps it.
    EXPECT_TRUE(OndrelTest::waitUntilGone(pid));
    h.loop->runReady();
    EXPECT_FALSE(h.recorder->exited);
}

TEST(LocalProcess, TheOwnerMayReleaseTheProcessFromInsideADelivery)
{
    ProcessHarness h;
    pid_t pid = 0;
    std::size_t deliveriesAfterRelease = 0;
    bool released = false;
    h.recorder->onData = [&](std::span<const std::uint8_t>) {
        if (released) {
            ++deliveriesAfterRelease;
            return;
        }
        released = true;
        h.process.reset();
    };
    ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", "import sys, time\nwhile True: sys.stdout.write('y' * 65536)"}));
    pid = h.process->shellPid();
    auto recorder = h.recorder;
    ASSERT_TRUE(h.loop->runUntil([&] { return released; }));
    EXPECT_TRUE(OndrelTest::waitUntilGone(pid));
    h.loop->runReady();
    EXPECT_EQ(deliveriesAfterRelease, 0u);
    EXPECT_FALSE(recorder->exited);
}

TEST(LocalProcess, ASecondStartWhileRunningDoesNothing)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/bin/sh", {"-c", "read line; echo first"}));
    pid_t pid = h.process->shellPid();
    EXPECT_FALSE(h.start("/bin/sh", {"-c", "echo second"}));
    EXPECT_EQ(h.process->shellPid(), pid);
    h.send("\n");
    ASSERT_TRUE(h.waitForExit());
    EXPECT_NE(h.recorder->output.find("first"), std::string::npos);
    EXPECT_EQ(h.recorder->output.find("second"), std::string::npos);
    EXPECT_FALSE(h.recorder->startError);
}

TEST(LocalProcess, AGoneDelegateMissesReportsWhileTheChildStillRunsToItsEnd)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/bin/sh", {"-c", "echo one; read line; echo two"}));
    ASSERT_TRUE(h.waitForOutput("one"));
    pid_t pid = h.process->shellPid();
    std::weak_ptr<OndrelTest::ProcessRecorder> gone = h.recorder;
    h.recorder.reset();
    EXPECT_TRUE(gone.expired());
    h.send("\n");
    auto* process = h.process.get();
    EXPECT_TRUE(h.loop->runUntil([process] { return !process->running(); }));
    EXPECT_TRUE(OndrelTest::waitUntilGone(pid));
    h.loop->runReady();
}

TEST(LocalProcess, AnExitThatCannotBeReapedIsNotReportedAsClean)
{
    // With SIGCHLD ignored the kernel discards the child's status, so there is none to report.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ::sigaction(SIGCHLD, &ignore, &old);
    ProcessHarness h;
    bool started = h.start("/bin/sh", {"-c", "exit 0"});
    bool exited = started && h.waitForExit();
    ::sigaction(SIGCHLD, &old, nullptr);
    ASSERT_TRUE(exited);
    EXPECT_FALSE(h.recorder->exitCode.has_value());
}

TEST(LocalProcess, TheExitIsReportedEvenWhileABackgroundJobKeepsTheTerminalOpen)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/bin/sh", {"-c", "sleep 5 & echo started"}));
    ASSERT_TRUE(h.waitForExit());
    EXPECT_EQ(h.recorder->exitCode, 0);
    EXPECT_NE(h.recorder->output.find("started"), std::string::npos);
}

TEST(LocalProcess, RawOutputDumpsArePrivate)
{
    OndrelTest::TemporaryFolder folder;
    struct Case {
        const char* name;
        bool existing;
    };
    for (const auto& c : {Case {"made by the host", false}, Case {"an existing open folder", true}}) {
        SCOPED_TRACE(c.name);
        const std::string dumps = folder.path + std::string(c.existing ? "/existing" : "/new/dumps");
        if (c.existing) {
            ::mkdir(dumps.c_str(), 0755);
            ::chmod(dumps.c_str(), 0755);
        } else {
            ::mkdir((folder.path + "/new").c_str(), 0700);
        }
        ProcessHarness h;
        h.process->setHostLogging(dumps);
        EXPECT_EQ(h.process->loggingDir(), dumps);
        ASSERT_TRUE(h.start("/bin/sh", {"-c", "echo dumped-output"}));
        ASSERT_TRUE(h.waitForExit());

        struct stat st {};
        ASSERT_EQ(::stat(dumps.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        std::string joined;
        for (std::size_t i = 0;; ++i) {
            const std::string file = dumps + "/log-" + std::to_string(i);
            if (::stat(file.c_str(), &st) != 0)
                break;
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            std::ifstream in(file, std::ios::binary);
            joined += std::string(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(joined, h.recorder->output);
        EXPECT_NE(joined.find("dumped-output"), std::string::npos);
    }
}

namespace {

// A child in raw mode that says "ready", then answers each byte it reads with the byte in capitals.
const std::vector<std::string> capitalEcho {
    "-c", "import os, tty\n"
          "tty.setraw(0)\n"
          "os.write(1, b'ready\\n')\n"
          "while True:\n"
          "    b = os.read(0, 1)\n"
          "    if not b: break\n"
          "    os.write(1, b.upper())\n"};

}  // namespace

// A key sent while nothing waits to be written is in the terminal when `send` returns, not once the I/O
// thread gets round to it.
TEST(LocalProcess, BytesSentWithNothingQueuedAreWrittenBeforeSendReturns)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/usr/bin/python3", capitalEcho));
    ASSERT_TRUE(h.waitForOutput("ready\n"));
    for (int i = 0; i < 20; ++i) {
        const auto before = h.process->total();
        h.send("k");
        EXPECT_EQ(h.process->total(), before + 1) << "key " << i;
    }
    ASSERT_TRUE(h.waitForOutput(std::string(20, 'K')));
}

// The executor's thread reads the echo of a key itself and delivers it, after what was already waiting,
// without a turn of the loop; with nothing coming it gives up after the limit.
TEST(LocalProcess, TheEchoOfAKeyIsDeliveredOnTheCallersThreadAfterWhatCameBefore)
{
    ProcessHarness h;
    ASSERT_TRUE(h.start("/usr/bin/python3", capitalEcho));
    // "ready" is read and queued by the I/O thread; the loop that would deliver it does not run.
    ASSERT_TRUE(waitFor([&] { return h.process->pendingState().bytes >= 6; }));
    ASSERT_EQ(h.recorder->output, "");
    h.send("a");
    ASSERT_TRUE(h.process->deliverOutputWithin(20s));
    EXPECT_EQ(h.recorder->output, "ready\nA");
    EXPECT_EQ(h.process->pendingState().bytes, 0u);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.process->deliverOutputWithin(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(h.recorder->output, "ready\nA");

    // Repeatedly, racing the I/O thread for the same output: whoever reads it, it is delivered here.
    for (int i = 0; i < 50; ++i) {
        h.send("b");
        ASSERT_TRUE(h.process->deliverOutputWithin(20s)) << "key " << i;
    }
    EXPECT_EQ(h.recorder->output, "ready\nA" + std::string(50, 'B'));
    h.loop->runReady();
    EXPECT_EQ(h.recorder->output, "ready\nA" + std::string(50, 'B'));
}

// A program that prints all the time while keys are typed: the executor's thread reads the echoes itself
// while the I/O thread reads the rest, and each output byte is delivered once, in the order it was written,
// whether it came in the caller's delivery or the loop's. The program answers each key in its own stream,
// between two lines, and goes on printing after the last key, which only the I/O thread then reads.
TEST(LocalProcess, OutputPrintedWhileKeysAreTypedArrivesOnceAndInOrder)
{
    constexpr int keys = 200;
    const std::string script =
        "import os, select, tty\n"
        "tty.setraw(0)\n"
        "seen, line, after = 0, 0, None\n"
        "while after is None or line < after:\n"
        "    os.write(1, b'%07d\\n' % line)\n"
        "    line += 1\n"
        "    while select.select([0], [], [], 0)[0]:\n"
        "        os.write(1, os.read(0, 1).upper())\n"
        "        seen += 1\n"
        "        if seen == " + std::to_string(keys) + ": after = line + 20000\n"
        "os.write(1, b'end\\n')\n";
    ProcessHarness h;
    ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", script}));
    ASSERT_TRUE(h.waitForOutput("0000000\n"));
    int delivered = 0;
    for (int i = 0; i < keys; ++i) {
        h.send("k");
        if (h.process->deliverOutputWithin(2ms))
            ++delivered;
        // Now and then what the I/O thread queued meanwhile goes through the loop.
        if (i % 3 == 0)
            h.loop->runReady();
    }
    EXPECT_GT(delivered, 0);
    ASSERT_TRUE(h.waitForOutput("end\n"));

    const std::string& out = h.recorder->output;
    int line = 0;
    int answers = 0;
    std::size_t at = 0;
    char expected[16];
    while (at < out.size() && out.compare(at, 4, "end\n") != 0) {
        if (out[at] == 'K') {
            ++answers;
            ++at;
            continue;
        }
        std::snprintf(expected, sizeof expected, "%07d\n", line);
        ASSERT_EQ(out.compare(at, 8, expected), 0) << "line " << line << " is out of order or damaged: "
                                                   << out.substr(at, 8);
        ++line;
        at += 8;
    }
    EXPECT_EQ(answers, keys);
    EXPECT_GE(line, 20000);
    EXPECT_EQ(out.substr(at), "end\n");
}

// Output is delivered in pieces of at most `deliveryPieceBytes`, however much one read took in, and the
// output of a terminal in the background comes in smaller pieces and takes the executor for a quarter of a
// millisecond at a time instead of 4.
TEST(LocalProcess, OutputComesInSmallPiecesAndABackgroundTerminalYieldsSooner)
{
    for (bool background : {false, true}) {
        ProcessHarness h;
        h.process->setBackground(background);
        EXPECT_EQ(h.process->background(), background);
        std::size_t largest = 0;
        int chunksBeforeMarker = -1;
        bool markerPosted = false;
        auto loop = h.loop;
        auto recorder = h.recorder.get();
        h.recorder->onData = [&](std::span<const std::uint8_t> slice) {
            largest = std::max(largest, slice.size());
            loop->advanceClock(1ms);
            if (!markerPosted) {
                markerPosted = true;
                std::size_t chunksSoFar = recorder->chunks;
                loop->post([&, chunksSoFar] { chunksBeforeMarker = int(recorder->chunks - chunksSoFar); });
            }
        };
        ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", "import os\n"
                                                       "os.write(1, b'x' * 2000000)\n"}));
        // Everything is read before the loop delivers any of it.
        ASSERT_TRUE(waitFor([&] { return h.process->pendingState().bytes >= 2000000; }));
        ASSERT_TRUE(h.waitForExit());
        EXPECT_EQ(h.recorder->output, std::string(2000000, 'x'));
        EXPECT_EQ(largest, background ? LocalProcess::backgroundPieceBytes : LocalProcess::deliveryPieceBytes)
            << "background " << background;
        EXPECT_EQ(chunksBeforeMarker, background ? 0 : 3);
    }
}

// A line feed into a full history costs far more than a printed character, so a background piece of short
// lines ends at its `backgroundPieceLines`-th line feed. Pieces are cut from the chunks as they were read, and
// the terminal coming to the front halfway through a chunk takes the rest of it: every line arrives once and
// in order.
TEST(LocalProcess, BackgroundPiecesOfShortLinesEndAtTheirLineLimitAndKeepTheOrder)
{
    constexpr int lines = 60000;
    ProcessHarness h;
    h.process->setBackground(true);
    std::vector<std::string> pieces;
    int backgroundPieces = 0;
    h.recorder->onData = [&](std::span<const std::uint8_t> slice) {
        pieces.emplace_back(slice.begin(), slice.end());
        // Partway through the queued output, another tab's terminal comes to the front.
        if (h.process->background() && ++backgroundPieces == 25)
            h.process->setBackground(false);
    };
    ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", "import os, tty\n"
                                                   "tty.setraw(0)\n"
                                                   "os.write(1, b''.join(b'%06d\\n' % i for i in range(" +
                                                       std::to_string(lines) + ")))\n"}));
    ASSERT_TRUE(waitFor([&] { return h.process->pendingState().bytes >= std::size_t(lines) * 7; }));
    ASSERT_TRUE(h.waitForExit());

    std::string expected;
    for (int i = 0; i < lines; i++) {
        char line[16];
        std::snprintf(line, sizeof line, "%06d\n", i);
        expected += line;
    }
    // Compared whole: a difference is reported by where it starts, not as a diff of 420 KB.
    const std::string& output = h.recorder->output;
    const auto differs = std::mismatch(output.begin(), output.end(), expected.begin(), expected.end());
    EXPECT_TRUE(output == expected) << "output of " << output.size() << " bytes differs from byte "
                                    << (differs.first - output.begin());
    ASSERT_GT(pieces.size(), 25u);
    int fullPieces = 0;
    for (std::size_t i = 0; i < 25; i++) {
        const auto feeds = std::count(pieces[i].begin(), pieces[i].end(), '\n');
        EXPECT_LE(feeds, std::ptrdiff_t(LocalProcess::backgroundPieceLines)) << "piece " << i;
        EXPECT_LE(pieces[i].size(), LocalProcess::backgroundPieceBytes) << "piece " << i;
        // Seven bytes a line: the line limit comes before the byte limit, except where a chunk as read ends.
        if (feeds == std::ptrdiff_t(LocalProcess::backgroundPieceLines) && pieces[i].back() == '\n') ++fullPieces;
    }
    EXPECT_GE(fullPieces, 15);
    std::size_t largestInFront = 0;
    for (std::size_t i = 25; i < pieces.size(); i++) largestInFront = std::max(largestInFront, pieces[i].size());
    EXPECT_EQ(largestInFront, LocalProcess::deliveryPieceBytes);
}

// While the user types, a background terminal's slice is shorter, so a key that comes during one waits less:
// with pieces of 60 virtual microseconds, a slice ends after two pieces then and after five otherwise.
TEST(LocalProcess, ABackgroundSliceIsShorterWhileTheUserTypes)
{
    struct Case {
        const char* name;
        bool typing;
        std::size_t piecesInFirstSlice;
    };
    const Case cases[] = {
        {"while the user types", true, 2},
        {"nobody typing", false, 5},
    };
    for (const Case& each : cases) {
        ProcessHarness h;
        h.process->setBackground(true);
        auto loop = h.loop;
        h.recorder->onData = [&](std::span<const std::uint8_t>) { loop->advanceClock(60us); };
        ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", "import os\n"
                                                       "os.write(1, b'x' * 100000)\n"}));
        ASSERT_TRUE(waitFor([&] { return h.process->pendingState().bytes >= 100000; })) << each.name;
        if (each.typing) h.process->noteUserInput();
        // The first slice runs in the turn the output is posted in; what follows it waits for the next turn.
        std::size_t firstSlice = 0;
        loop->post([&] { firstSlice = h.recorder->chunks; });
        loop->runReady();
        EXPECT_EQ(firstSlice, each.piecesInFirstSlice) << each.name;
        if (each.typing) {
            loop->advanceClock(std::chrono::nanoseconds(LocalProcess::typingWindowNs));
            loop->advance(LocalProcess::backgroundPauseWhileTyping);
        }
        ASSERT_TRUE(h.waitForExit()) << each.name;
        EXPECT_EQ(h.recorder->output, std::string(100000, 'x')) << each.name;
    }
}

// While the user types into some terminal, one in the background leaves the executor idle for a pause after
// each slice, so the next key finds it waiting; a terminal in front, and any terminal once the typing has
// stopped, goes on in the same turn. Nothing of the output is lost either way.
TEST(LocalProcess, ABackgroundTerminalPausesBetweenSlicesWhileTheUserTypes)
{
    struct Case {
        const char* name;
        bool background;
        bool typing;
        bool pauses;
    };
    const Case cases[] = {
        {"in the background while the user types", true, true, true},
        {"in the background, nobody typing", true, false, false},
        {"in front while the user types", false, true, false},
    };
    for (const Case& each : cases) {
        ProcessHarness h;
        h.process->setBackground(each.background);
        auto loop = h.loop;
        h.recorder->onData = [&](std::span<const std::uint8_t>) { loop->advanceClock(1ms); };
        ASSERT_TRUE(h.start("/usr/bin/python3", {"-c", "import os\n"
                                                       "os.write(1, b'x' * 100000)\n"}));
        ASSERT_TRUE(waitFor([&] { return h.process->pendingState().bytes >= 100000; })) << each.name;
        if (each.typing) h.process->noteUserInput();
        loop->runReady();
        // One slice ends after the first piece (each takes a virtual millisecond).
        EXPECT_EQ(h.recorder->chunks == 1, each.pauses) << each.name;
        if (each.pauses) {
            loop->advance(LocalProcess::backgroundPauseWhileTyping);
            EXPECT_EQ(h.recorder->chunks, 2u) << "the next slice comes after the pause";
            // The typing stops: what is left comes in one turn.
            loop->advanceClock(std::chrono::nanoseconds(LocalProcess::typingWindowNs));
            loop->advance(LocalProcess::backgroundPauseWhileTyping);
        }
        ASSERT_TRUE(h.waitForExit()) << each.name;
        EXPECT_EQ(h.recorder->output, std::string(100000, 'x')) << each.name;
    }
}

// Test labels: ssh
#include "Kelvary/Services/SSH/SSHCapabilityService.h"

#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"
#include "Support/ProcessHarness.h"
#include "Support/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;

namespace {

// A clock for the probe. Frozen, time never moves, so a stand-in that answers is never cut off by a slow
// machine (a safety net moves it after a minute of real time). Running, each sleep moves time by its length
// at once, but not before `gate` holds, so a test can let the child get ready first.
class ProbeClock final : public MonotonicClock {
public:
    enum class Mode { frozen, running };
    // Without a gate a running clock moves at the first sleep, with no wait for the child.
    explicit ProbeClock(Mode mode, std::function<bool()> gate = {}) : mode_(mode), gate_(std::move(gate)) {}

    std::chrono::nanoseconds now() override
    {
        std::lock_guard lock(mutex_);
        // The hour is added to the answer only; virtual_ stays where it is. A probe that hangs
        // then sees its deadline pass, and the test fails on its checks instead of blocking.
        if (mode_ == Mode::frozen && std::chrono::steady_clock::now() - created_ > 60s) return virtual_ + 1h;
        return virtual_;
    }

    void sleep(std::chrono::nanoseconds duration) override
    {
        // A frozen clock sleeps in real time, which gives the child time to run between two looks,
        // but leaves virtual_ alone.
        if (mode_ == Mode::frozen) {
            std::this_thread::sleep_for(duration);
            return;
        }
        // Waiting for the gate is bounded by real time. If the child never gets ready, virtual
        // time moves on after 30 seconds, so the probe can still reach its time-out.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (gate_ && !gate_() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
        // Taken only after the wait, so that now() on another thread is not held up while the gate
        // is still closed.
        std::lock_guard lock(mutex_);
        virtual_ += duration;
    }

private:
    const Mode mode_;
    const std::function<bool()> gate_;
    const std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    // The starting value carries no meaning; the time-out test uses only the difference between
    // two readings.
    std::chrono::nanoseconds virtual_ = 1000s;
};

using TestSupport::readFile;

// Writes a new file and renames it over the old one: a new inode, as a package upgrade leaves it.
void installScript(const std::string& path, const std::string& body)
{
    const std::string temporary = path + ".new";
    {
        // The inner block closes the stream, which writes out its buffer, before the file gets its
        // mode and its final name.
        std::ofstream file(temporary, std::ios::trunc);
        file << "#!/bin/sh\n" << body;
    }
    ::chmod(temporary.c_str(), 0755);
    // The temporary file lies in the same directory, so the rename replaces the old script in one
    // step: the path holds either the old script or the complete, executable new one.
    std::filesystem::rename(temporary, path);
}

// Gives each test a folder with a shell script in place of ssh and a counter file beside it. The
// service runs the script, the script appends one line per run, and runs() reads those lines back.
// A complete probe is two runs, "-V" and "-Q kex", so a count that grows by two means a new probe
// and an unchanged count means an answer from the cache. GoogleTest builds a new fixture for each
// test, so every count starts from nothing.
class SSHCapabilityServiceTest : public ::testing::Test {
protected:
    std::string script() const { return folder.file("ssh"); }
    std::string counter() const { return folder.file("runs"); }

    // Each run of the stand-in appends its arguments to the counter file.
    std::string standIn(const std::string& versionCommand, const std::string& algorithmCommand,
                        const std::string& exitStatus = "0") const
    {
        // The commands are pasted unquoted into the case branches, so a test can pass pipes,
        // redirections or several commands. The exit status applies to both runs, and "$*" joins
        // the arguments so that "-Q kex" stays one line.
        return "echo \"$*\" >> '" + counter() + "'\n"
               "case \"$1\" in\n"
               "  -V) " + versionCommand + " ;;\n"
               "  -Q) " + algorithmCommand + " ;;\n"
               "esac\n"
               "exit " + exitStatus + "\n";
    }

    // The version goes to standard error, where the real ssh -V writes it.
    std::string goodStandIn() const
    {
        return standIn("echo 'OpenSSH_9.9p1 Stand-in, OpenSSL 3.0.0' >&2",
                       "printf 'curve25519-sha256\\nmlkem768x25519-sha256\\n'");
    }

    std::vector<std::string> runs() const
    {
        std::vector<std::string> lines;
        std::istringstream stream(readFile(counter()));
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // Every call builds a service with a cache of its own. A test about caching has to keep the
    // returned pointer; one that wants a probe each time calls this again.
    std::unique_ptr<SSHCapabilityService> service(std::shared_ptr<MonotonicClock> clock = nullptr) const
    {
        SSHCapabilityService::Options options;
        options.executable = script();
        options.clock = clock ? clock : std::make_shared<ProbeClock>(ProbeClock::Mode::frozen);
        return std::make_unique<SSHCapabilityService>(options);
    }

    // result() blocks until the probe is done, so even a service that lives only for this one
    // expression outlasts its own query.
    static SSHCapabilityQueryResult ask(SSHCapabilityService& service, bool force = false)
    {
        return service.query(force).result();
    }

    TestSupport::TemporaryDirectory folder;
};

using Lines = std::vector<std::string>;

} // namespace

TEST(SSHCapabilityServiceReal, TheLocalSshIsProbedAndParsed)
{
    SSHCapabilityService service;
    // Forced, so that this answer comes from a probe; the unforced query further down is compared
    // with it.
    const auto result = service.query(true).result();
    ASSERT_TRUE(result.isAvailable());
    const SSHClientCapabilities& capabilities = *result.capabilities();
    EXPECT_EQ(capabilities.version.rfind("OpenSSH_9.2", 0), 0u) << capabilities.version;
    EXPECT_EQ(capabilities.keyExchangeAlgorithms.count("curve25519-sha256"), 1u);
    EXPECT_EQ(capabilities.keyExchangeAlgorithms.count("sntrup761x25519-sha512"), 1u);
    EXPECT_EQ(capabilities.keyExchangeAlgorithms.count("sntrup761x25519-sha512@openssh.com"), 1u);
    EXPECT_EQ(capabilities.keyExchangeAlgorithms.count("mlkem768x25519-sha256"), 0u);
    EXPECT_EQ(capabilities.postQuantumAlgorithms(), (Lines{"sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"}));

    HostProfile host;
    host.hostname = "pq.example";
    host.algorithmMode = AlgorithmMode::custom;
    // The host asks for three algorithms, the first of which this client lacks. The policy is
    // expected to drop that one and keep the other two in the host's order.
    host.customAlgorithms.keyExchangeAlgorithms =
        "mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com";
    const auto runtime = SSHPostQuantumPolicy::runtimeAlgorithms(host, capabilities);
    ASSERT_TRUE(runtime.ok());
    EXPECT_EQ(runtime.value(), (Lines{"sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"}));

    // A second, unforced query answers from the cache.
    EXPECT_EQ(service.query(false).result(), result);
    EXPECT_TRUE(service.executableIdentity().has_value());
}

TEST_F(SSHCapabilityServiceTest, StandInOutputsAcceptedOrRefused)
{
    const std::string many = "i=0; while [ $i -lt N ]; do echo kex-$i; i=$((i+1)); done";
    // Replaces the single N in the loop by the count: lines(256) prints kex-0 to kex-255, all
    // different, so the size of the resulting set equals the number of lines.
    auto lines = [&](int count) { return std::string(many).replace(many.find('N'), 1, std::to_string(count)); };
    struct Case {
        std::string what;
        std::string version;
        std::string algorithms;
        std::string exitStatus = "0";
        bool available;
        std::size_t algorithmCount = 0;
    };
    const std::vector<Case> cases = {
        {"version only on standard error, blank lines dropped", "echo '  OpenSSH_9.9p1 x' >&2",
         "printf 'a-1\\n\\n\\nb@c.d_e\\r\\n'", "0", true, 2},
        {"version on standard output", "echo OpenSSH_8.0", "echo curve25519-sha256", "0", true, 1},
        {"a non-zero exit, even with parseable output", "echo OpenSSH_9.9", "echo curve25519-sha256", "3", false},
        {"a line with '+'", "echo OpenSSH_9.9", "printf 'a\\n+b\\n'", "0", false},
        {"a line with a blank inside", "echo OpenSSH_9.9", "printf 'a\\nb c\\n'", "0", false},
        {"a line of only a blank", "echo OpenSSH_9.9", "printf 'a\\n \\nb\\n'", "0", false},
        {"256 lines", "echo OpenSSH_9.9", lines(256), "0", true, 256},
        {"257 lines", "echo OpenSSH_9.9", lines(257), "0", false},
        {"no algorithms", "echo OpenSSH_9.9", "printf '\\n\\n'", "0", false},
        {"two lines of version", "echo OpenSSH_9.9; echo second >&2", "echo a", "0", false},
        {"a version of another client", "echo Dropbear_2022", "echo a", "0", false},
        {"no version", "true", "echo a", "0", false},
        {"an algorithm line of 257 characters", "echo OpenSSH_9.9",
         "printf '%0257d\\n' 0", "0", false},
        {"output beyond 32768 bytes", "echo OpenSSH_9.9", "head -c 40000 /dev/zero | tr '\\000' a", "0", false},
        {"ill-formed UTF-8", "printf 'OpenSSH_9.9\\377\\n'", "echo a", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new script and, below, a new service for each case, so no answer can come from the
        // cache of the case before.
        installScript(script(), standIn(c.version, c.algorithms, c.exitStatus));
        const auto result = ask(*service());
        ASSERT_EQ(result.isAvailable(), c.available);
        if (c.available) {
            EXPECT_EQ(result.capabilities()->keyExchangeAlgorithms.size(), c.algorithmCount);
        }
    }

    // The environment of the child is exactly LC_ALL and PATH (the shell adds PWD itself), and it reads the
    // null device.
    installScript(script(), standIn("echo OpenSSH_9.9", "env | grep -v '^PWD=' | sort | tr '=/:' '_.-'; "
                                                         "test \"$(readlink /proc/$$/fd/0)\" = /dev/null && echo stdin-null"));
    // The script prints its environment as if it were a list of algorithms. tr turns '=', '/' and
    // ':' into characters that names may hold, so PATH=/usr/bin:/bin arrives as
    // PATH_.usr.bin-.bin. The word stdin-null is printed only if descriptor 0 leads to /dev/null.
    const auto environment = ask(*service());
    ASSERT_TRUE(environment.isAvailable());
    EXPECT_EQ(environment.capabilities()->keyExchangeAlgorithms,
              (std::set<std::string>{"LC_ALL_C", "PATH_.usr.bin-.bin", "stdin-null"}));
}

TEST_F(SSHCapabilityServiceTest, AChildThatNeverEndsIsKilledAtTheTimeOut)
{
    const std::string pidFile = folder.file("pid");
    const std::string grandchildFile = folder.file("grandchild");
    // Each process number is written to a temporary file and then renamed, so the gate and the
    // later reads never meet an empty or half-written file. The background sleep is the
    // grandchild, and wait keeps the shell alive past the time-out.
    installScript(script(), "echo $$ > '" + pidFile + ".tmp'; mv '" + pidFile + ".tmp' '" + pidFile + "'\n"
                            "sleep 1000 & echo $! > '" + grandchildFile + ".tmp'; mv '" + grandchildFile + ".tmp' '"
                            + grandchildFile + "'\nwait\n");
    // Virtual time would otherwise reach the time-out at once, perhaps before the shell has
    // started anything. The gate holds it back until both processes have left their numbers.
    auto clock = std::make_shared<ProbeClock>(ProbeClock::Mode::running, [&] {
        return std::filesystem::exists(pidFile) && std::filesystem::exists(grandchildFile);
    });
    const auto start = clock->now();
    const auto result = ask(*service(clock));
    const auto elapsed = clock->now() - start;

    EXPECT_FALSE(result.isAvailable());
    EXPECT_GE(elapsed, SSHCapabilityService::probeTimeout);
    // The upper bound allows the half second granted to the killed child, plus 10 ms of slack.
    EXPECT_LE(elapsed, SSHCapabilityService::probeTimeout + 500ms + 10ms);

    // The child was reaped and what it started went with it.
    const pid_t child = std::stoi(readFile(pidFile));
    const pid_t grandchild = std::stoi(readFile(grandchildFile));
    // The probe's half second for the killed child to go passes at once on this clock: under load the child
    // may still be on its way out then, and the reaper takes it.
    const auto reaped = [&] { return OndrelTest::zombieChildren().empty() && ::kill(child, 0) != 0 && errno == ESRCH; };
    // Real time is needed here: the probe's clock moves only when something sleeps on it.
    const auto reapLimit = std::chrono::steady_clock::now() + 20s;
    while (!reaped() && std::chrono::steady_clock::now() < reapLimit) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(OndrelTest::zombieChildren().empty());
    EXPECT_TRUE(::kill(child, 0) != 0 && errno == ESRCH);
    // The grandchild is not a child of this process, so the test cannot reap it. Whether its
    // zombie is collected depends on the process that inherits it, hence a zombie counts as gone.
    const auto deadOrZombie = [](pid_t pid) {
        if (::kill(pid, 0) != 0) return errno == ESRCH;
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // The stat line reads like "4711 (sleep) Z 1 ...". The name may itself hold blanks or
        // brackets, so the last ')' is used; here it is at index 11 and the state letter two
        // further on, at 13.
        const auto close = stat.rfind(')');
        return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
    };
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!deadOrZombie(grandchild) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(deadOrZombie(grandchild));
}

TEST_F(SSHCapabilityServiceTest, AnUnchangedExecutableAnswersFromTheCache)
{
    installScript(script(), goodStandIn());
    // One service for the whole test, because the cache under test lives in it.
    auto probe = service();
    const auto first = ask(*probe);
    ASSERT_TRUE(first.isAvailable());
    EXPECT_EQ(first.capabilities()->version, "OpenSSH_9.9p1 Stand-in, OpenSSL 3.0.0");
    // The order matters too: the version is asked first, then the key exchange list.
    EXPECT_EQ(runs(), (Lines{"-V", "-Q kex"}));
    EXPECT_EQ(ask(*probe), first);
    EXPECT_EQ(runs().size(), 2u);

    // The same bytes in a new file (a new inode) are probed again.
    installScript(script(), goodStandIn());
    // The script says the same as before, so the answer cannot show whether it was probed again;
    // only the run count can.
    EXPECT_EQ(ask(*probe), first);
    EXPECT_EQ(runs().size(), 4u);

    // So is a new modification time, and a new size.
    const auto identity = probe->executableIdentity();
    // Moves the time backwards while inode and size stay the same: any difference counts, not only
    // a newer file.
    std::filesystem::last_write_time(script(), std::filesystem::last_write_time(script()) - 1h);
    EXPECT_NE(probe->executableIdentity(), identity);
    EXPECT_EQ(ask(*probe), first);
    EXPECT_EQ(runs().size(), 6u);
    // Appending keeps the inode but changes the size. The unnamed stream is closed at the end of
    // the statement, before the script runs again.
    std::ofstream(script(), std::ios::app) << "# longer\n";
    EXPECT_EQ(ask(*probe), first);
    EXPECT_EQ(runs().size(), 8u);
    // The entry was renewed with the new identity, so asking again starts nothing.
    EXPECT_EQ(ask(*probe), first);
    EXPECT_EQ(runs().size(), 8u);

    // A forced query probes although nothing changed.
    EXPECT_EQ(ask(*probe, true), first);
    // Five probes of two runs each: the first, the new inode, the new time, the new size and the
    // forced one.
    EXPECT_EQ(runs().size(), 10u);
}

TEST_F(SSHCapabilityServiceTest, AnUnavailableAnswerIsCachedToo)
{
    const std::string flag = folder.file("broken");
    // The flag file switches the behavior from outside, so the script keeps its inode, size and
    // modification time. A changed answer then can't come from a changed executable.
    installScript(script(), "if [ -e '" + flag + "' ]; then echo \"$*\" >> '" + counter() + "'; exit 1; fi\n" + goodStandIn());
    auto probe = service();
    ASSERT_TRUE(ask(*probe).isAvailable());
    EXPECT_EQ(runs().size(), 2u);

    // Forced, the failing probe replaces the entry; the second child is not started after a failed first.
    std::ofstream(flag) << "";
    EXPECT_FALSE(ask(*probe, true).isAvailable());
    // Two runs from the good probe and one from the failed "-V".
    EXPECT_EQ(runs().size(), 3u);
    std::filesystem::remove(flag);
    // The script would work again by now, but the unforced query still gets the cached refusal;
    // only the forced one below replaces it.
    EXPECT_FALSE(ask(*probe).isAvailable());
    EXPECT_EQ(runs().size(), 3u);
    EXPECT_TRUE(ask(*probe, true).isAvailable());
    EXPECT_EQ(runs().size(), 5u);

    // An executable that cannot be read is not probed and leaves the cache as it was.
    std::filesystem::rename(script(), folder.file("elsewhere"));
    EXPECT_FALSE(ask(*probe).isAvailable());
    EXPECT_FALSE(probe->executableIdentity());
    EXPECT_EQ(runs().size(), 5u);
    // Renaming away and back keeps inode, size and modification time, so the entry made before
    // still fits and the count stays at five.
    std::filesystem::rename(folder.file("elsewhere"), script());
    EXPECT_TRUE(ask(*probe).isAvailable());
    EXPECT_EQ(runs().size(), 5u);
}

TEST_F(SSHCapabilityServiceTest, WorkersWaitAndTheMainThreadNeverBlocks)
{
    installScript(script(), goodStandIn());
    auto probe = service();

    // QCoreApplication keeps references to argc and argv, so these variables are declared before
    // it and outlive it. The name is an array because argv needs writable characters.
    int argc = 1;
    char name[] = "SSHCapabilityServiceTests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    // On the main thread a worker query answers at once, without a child.
    EXPECT_FALSE(probe->queryFromWorker().isAvailable());
    EXPECT_TRUE(runs().empty());

    // Starts out as unavailable and is written only by the worker. The join before the first read
    // makes the plain variable enough.
    SSHCapabilityQueryResult fromWorker;
    std::thread worker([&] { fromWorker = probe->queryFromWorker(); });
    worker.join();
    ASSERT_TRUE(fromWorker.isAvailable());
    EXPECT_EQ(runs().size(), 2u);

    // The asynchronous query hands its result to the caller's thread.
    QObject context;
    // The continuation runs on the thread that context belongs to, which is this one, so an event
    // loop has to run here to deliver it.
    QEventLoop loop;
    std::optional<SSHCapabilityQueryResult> delivered;
    QThread* deliveredOn = nullptr;
    probe->query(false).then(&context, [&](SSHCapabilityQueryResult result) {
        delivered = result;
        deliveredOn = QThread::currentThread();
        loop.quit();
    });
    // Bounds the wait: if nothing arrives within 30 seconds the loop ends and the check on
    // delivered fails, instead of the test hanging.
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(*delivered, fromWorker);
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    // Still two runs: the asynchronous query took its answer from the entry the worker's probe had
    // left.
    EXPECT_EQ(runs().size(), 2u);
}

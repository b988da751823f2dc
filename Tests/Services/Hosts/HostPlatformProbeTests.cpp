// Test labels: ssh
#include "Kelvary/Services/Hosts/HostPlatformProbe.h"

#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/Sync/InMemoryVault.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"

#include "Support/SSH/SshTestRoot.h"
#include "Support/ProcessHarness.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvary;
using TestSupport::InMemoryKeychainBackend;
using namespace std::chrono_literals;
using Ending = HostPlatformProbe::Ending;

namespace {

// Virtual time for the probe: each sleep moves it by its length at once, but not before `gate` holds, so a
// test can let the child get ready first.
class GatedClock final : public MonotonicClock {
public:
    // An empty gate, the default, never holds a sleep back; only the short real pause in sleep()
    // remains.
    explicit GatedClock(std::function<bool()> gate = {}) : gate_(std::move(gate)) {}

    // Reports virtual time alone, so real time that passes while a child starts up never counts
    // towards the probe's time-out.
    std::chrono::nanoseconds now() override
    {
        std::lock_guard lock(mutex_);
        return virtual_;
    }

    // Gets its result in two stages: it waits in real time until the gate holds, then adds the
    // whole duration to the virtual clock in one step. A sleep of 5 s therefore costs about 1 ms
    // once the child is ready. The gate is polled without the mutex, so now() on another thread is
    // not blocked meanwhile.
    void sleep(std::chrono::nanoseconds duration) override
    {
        // The wait for the gate is bounded by the real clock: after 30 s virtual time moves on
        // anyway, so a child that never gets ready leads to a failed expectation and not to a
        // hanging test.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (gate_ && !gate_() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
        // The child still gets a moment of real time for every step of virtual time.
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(mutex_);
        virtual_ += duration;
    }

private:
    const std::function<bool()> gate_;
    std::mutex mutex_;
    // Moves only in sleep(), under mutex_. Starting at 1000 s, two sleeps of 2 s make now() answer
    // 1004 s.
    std::chrono::nanoseconds virtual_ = 1000s;
};

using TestSupport::readFile;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// True for folders as well as files; the askpass test uses it on the pipe's folder.
bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Polls in real time, unlike GatedClock, and returns false after 30 s so that the caller can tell
// a child that never started from one that did.
bool waitForFile(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fileExists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The username here is only the profile's own: the tests hand the login name to the probe
// separately, and that one decides, as the "bob" case shows.
HostProfile agentHost()
{
    HostProfile host;
    host.hostname = "probe.example";
    host.port = 2222;
    host.username = "alice";
    host.authenticationMethod = AuthenticationMethod::sshAgent;
    return host;
}

// Each call builds a fresh profile. A test that saves a password keeps one object and uses it for
// both the save and the run, because the password is filed under host.id.
HostProfile passwordHost()
{
    HostProfile host = agentHost();
    host.authenticationMethod = AuthenticationMethod::password;
    return host;
}

// A value of `ssh -G`'s answer, by its lower-case key.
std::string sshConfigValue(const std::string& configuration, const std::string& key)
{
    for (const auto& line : linesOf(configuration)) {
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    }
    return "<none>";
}

class HostPlatformProbeTest : public ::testing::Test, protected TestSupport::InMemoryVault {
protected:
    HostPlatformProbeTest()
    {
        SshTest::root();
        openVault(folder.file("Secret Vault"));
    }

    // A stand-in for ssh: it notes that it ran, then runs `body`.
    void installStandIn(const std::string& body)
    {
        {
            // The inner block closes the stream before the script can be run: until then part of
            // the text may still be buffered, and Linux can refuse to execute a file that is open
            // for writing.
            std::ofstream file(standIn(), std::ios::trunc);
            // $$ is the shell's process id. A body that ends in "exec sleep" keeps that id, so the
            // "ran" file then names the sleeping process itself and a test can wait for it to
            // disappear.
            file << "#!/bin/sh\necho $$ > '" << folder.file("ran") << "'\n" << body;
        }
        ::chmod(standIn().c_str(), 0755);
    }
    std::string standIn() const { return folder.file("ssh"); }
    // The file is never removed between runs, so one check at the end of a test covers every run
    // before it.
    bool ran() const { return fileExists(folder.file("ran")); }

    // The probe borrows the fixture's password store through a raw pointer, so it must not outlive
    // the fixture. The clock is shared, which lets a test pass in a GatedClock.
    HostPlatformProbe probe(std::shared_ptr<MonotonicClock> clock = MonotonicClock::system())
    {
        HostPlatformProbe::Dependencies dependencies;
        dependencies.executable = standIn();
        dependencies.clock = std::move(clock);
        dependencies.passwords = passwords.get();
        // A fixed environment keeps the result independent of the machine running the test.
        // SECRET_TOKEN is the bait: it is offered here and must be absent from what the child
        // records.
        dependencies.processEnvironment = [] {
            return SSHEnvironmentBuilder::Environment{{"HOME", "/home/alice"},  {"PATH", "/usr/bin:/bin"},
                                                      {"LANG", "C.UTF-8"},      {"SECRET_TOKEN", "do-not-pass"},
                                                      {"SSH_AUTH_SOCK", "/run/agent"}};
        };
        return HostPlatformProbe(std::move(dependencies));
    }

    TestSupport::TemporaryDirectory folder;
};

} // namespace

// ssh keeps the first value it reads for an option: the probe's own options come first, so `ssh -G` shows
// them, not the session list's "ask" and 15.
TEST(HostPlatformProbeArguments, SshKeepsTheProbesOwnOptions)
{
    SshTest::root();
    for (const auto& host : {passwordHost(), agentHost()}) {
        SCOPED_TRACE(rawValue(host.authenticationMethod));
        auto built = HostPlatformProbe::arguments(host, " bob ", std::nullopt);
        ASSERT_TRUE(built.ok()) << built.error().localizedDescription();
        const std::vector<std::string>& list = built.value();
        // Four options of two entries each, "-o" and its value, make the eight entries compared
        // here. Their place at the front matters as much as their values.
        const std::vector<std::string> first(list.begin(), list.begin() + 8);
        EXPECT_EQ(first, (std::vector<std::string>{"-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=6", "-o",
                                                   "ConnectionAttempts=1", "-o", "NumberOfPasswordPrompts=1"}));
        ASSERT_GE(list.size(), 3u);
        // The "--" ends option parsing, so ssh cannot take the destination after it for an option.
        EXPECT_EQ(list[list.size() - 3], "--");
        EXPECT_EQ(list[list.size() - 2], "bob@probe.example");
        EXPECT_EQ(list.back(), HostPlatformProbe::remoteCommand);

        // With -G the real client resolves its configuration and prints it without connecting, so
        // this checks how ssh understands the list and not merely how it was built.
        std::vector<std::string> command = {"/usr/bin/ssh", "-G"};
        command.insert(command.end(), list.begin(), list.end());
        const auto configuration = TestSupport::runCommand(command);
        ASSERT_EQ(configuration.status, 0) << configuration.output;
        EXPECT_EQ(sshConfigValue(configuration.output, "stricthostkeychecking"), "true");
        EXPECT_EQ(sshConfigValue(configuration.output, "connecttimeout"), "6");
        EXPECT_EQ(sshConfigValue(configuration.output, "connectionattempts"), "1");
        EXPECT_EQ(sshConfigValue(configuration.output, "numberofpasswordprompts"), "1");
        EXPECT_EQ(sshConfigValue(configuration.output, "user"), "bob");
        EXPECT_EQ(sshConfigValue(configuration.output, "hostname"), "probe.example");
        EXPECT_EQ(sshConfigValue(configuration.output, "port"), "2222");
        const bool password = host.authenticationMethod == AuthenticationMethod::password;
        // Batch mode forbids every prompt, askpass included, so it has to be off for a password
        // login and on for the agent.
        EXPECT_EQ(sshConfigValue(configuration.output, "batchmode"), password ? "no" : "yes");
        EXPECT_EQ(sshConfigValue(configuration.output, "preferredauthentications"),
                  password ? "password,keyboard-interactive" : "<none>");
    }
}

// Two values that begin with a dash could reach ssh as options, and the third host demands a
// post-quantum key exchange while nullopt is passed as the last argument. All three must fail when
// the command line is built, before there is a process to start.
TEST(HostPlatformProbeArguments, AHostThatCannotConnectBuildsNothing)
{
    SshTest::root();
    HostProfile badHost = agentHost();
    badHost.hostname = "-oProxyCommand=touch /tmp/x";
    EXPECT_FALSE(HostPlatformProbe::arguments(badHost, "alice", std::nullopt).ok());
    EXPECT_FALSE(HostPlatformProbe::arguments(agentHost(), "-oProxyCommand=x", std::nullopt).ok());
    HostProfile postQuantum = agentHost();
    postQuantum.algorithmMode = AlgorithmMode::custom;
    postQuantum.customAlgorithms.keyExchangeAlgorithms = "mlkem768x25519-sha256";
    EXPECT_FALSE(HostPlatformProbe::arguments(postQuantum, "alice", std::nullopt).ok());
}

TEST_F(HostPlatformProbeTest, AKnownPlatformAnswersWithoutAProcess)
{
    installStandIn("echo ID=debian\n");
    HostProfile host = passwordHost();
    host.detectedPlatform = HostPlatform::alpine;
    const auto outcome = probe().run(host, "alice", 60s);
    EXPECT_EQ(outcome.platform, HostPlatform::alpine);
    EXPECT_EQ(outcome.ending, Ending::alreadyKnown);
    EXPECT_FALSE(ran());
}

// One host goes through three states: nothing saved, bytes that are not valid UTF-8 (0xC3 opens a
// two-byte sequence that 0x28 cannot continue), and valid text with a line break. The first two
// count as no password; the last is a password, but askpass answers with one line and cannot carry
// it.
TEST_F(HostPlatformProbeTest, APasswordHostWithoutAUsablePasswordIsNeverProbed)
{
    installStandIn("echo ID=debian\n");
    const HostProfile host = passwordHost();
    EXPECT_EQ(probe().run(host, "alice", 60s).ending, Ending::noSavedPassword);

    ASSERT_TRUE(passwords->save(SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>("\xC3\x28"), 2)), host.id));
    EXPECT_EQ(probe().run(host, "alice", 60s).ending, Ending::noSavedPassword);

    ASSERT_TRUE(passwords->save(SecretBytes::fromString("line\nbreak"), host.id));
    EXPECT_EQ(probe().run(host, "alice", 60s).ending, Ending::noAskpass);
    EXPECT_FALSE(ran());
}

TEST_F(HostPlatformProbeTest, TheOutputDecides)
{
    // An empty platform means that ssh ran and ended but its output named no platform the probe
    // knows; it is not a failed run.
    struct Case {
        const char* name;
        std::string body;
        std::optional<HostPlatform> platform;
    };
    const std::vector<Case> cases = {
        {"os-release", "printf 'PRETTY_NAME=\"Ubuntu 22.04 LTS\"\\nID=ubuntu\\n'\n", HostPlatform::ubuntu},
        {"an exit status of ssh's own does not matter", "echo ID=debian; exit 255\n", HostPlatform::debian},
        {"nothing printed", "exit 0\n", std::nullopt},
        {"nothing known", "echo 'Linux box 6.1.0 x86_64 GNU/Linux'\n", std::nullopt},
        // More than a pipe holds: read while ssh runs, so it never stalls until the time-out.
        {"a megabyte before the answer", "head -c 1048576 /dev/zero | tr '\\0' '.'; echo; echo 'Alpine Linux'\n",
         HostPlatform::alpine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installStandIn(c.body);
        const auto outcome = probe().run(agentHost(), "alice", 60s);
        // Holds for the case with exit status 255 too: the ending says how the run stopped, the
        // output alone says what the host is.
        EXPECT_EQ(outcome.ending, Ending::exited);
        EXPECT_EQ(outcome.platform, c.platform);
    }
}

TEST_F(HostPlatformProbeTest, TheChildGetsTheArgumentsAndLittleElse)
{
    const std::string record = folder.file("record");
    // Each line records one aspect of the child while it is still alive: arguments, environment,
    // standard input and error, open descriptors, and the sixth field of its stat entry, which is
    // its session id.
    installStandIn("printf '%s\\n' \"$@\" > '" + record + ".args'\n"
                   "env > '" + record + ".env'\n"
                   "readlink /proc/$$/fd/0 /proc/$$/fd/2 > '" + record + ".fds'\n"
                   "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + record + ".open'\n"
                   "cut -d' ' -f6 /proc/$$/stat > '" + record + ".session'\n"
                   "echo ID=debian\n");
    const auto outcome = probe().run(agentHost(), "alice", 60s);
    EXPECT_EQ(outcome.platform, HostPlatform::debian);

    auto expected = HostPlatformProbe::arguments(agentHost(), "alice", std::nullopt);
    ASSERT_TRUE(expected.ok());
    // The remote command is one argument; printf wrote it on one line.
    EXPECT_EQ(linesOf(readFile(record + ".args")), expected.value());
    // Only the names are compared, so "LANG=C.UTF-8" counts as "LANG". TERM and COLORTERM are not
    // in the environment given to the probe, so they are added on the way; SECRET_TOKEN is
    // dropped.
    std::set<std::string> names;
    for (const auto& line : linesOf(readFile(record + ".env"))) names.insert(line.substr(0, line.find('=')));
    names.erase("PWD"); // the shell's own
    EXPECT_EQ(names, (std::set<std::string>{"TERM", "COLORTERM", "LANG", "HOME", "PATH", "SSH_AUTH_SOCK"}));
    EXPECT_EQ(linesOf(readFile(record + ".fds")), (std::vector<std::string>{"/dev/null", "/dev/null"}));
    // Nothing of ours is inherited: the standard descriptors, and the shell's own hold on its script.
    for (const auto& target : linesOf(readFile(record + ".open"))) {
        // The loop's own redirection makes the ".open" file one of the shell's descriptors while
        // the list is taken, and the real output pipe is set aside under another number. Both are
        // therefore expected here.
        EXPECT_TRUE(target == "/dev/null" || target.rfind("pipe:", 0) == 0 || target == standIn()
                    || target == record + ".open")
            << target;
    }
    // The session id equals the shell's process id, so the child leads a session of its own, away
    // from the terminal of the test run.
    EXPECT_EQ(readFile(record + ".session"), readFile(folder.file("ran")));
}

// The order of the four askpass calls is the point: a host key question and another account's
// prompt come first and must not use up the answer, the right prompt then gets it, and the same
// prompt asked again gets nothing.
TEST_F(HostPlatformProbeTest, ThePasswordReachesOnlyThisLoginsPrompt)
{
    const HostProfile host = passwordHost();
    // Quotes and "$HOME" would be altered by any shell that expanded the password on its way, so
    // the exact text in ".answer" shows that none did.
    ASSERT_TRUE(passwords->save(SecretBytes::fromString("s3cret 'quoted' $HOME"), host.id));
    const std::string record = folder.file("record");
    installStandIn("echo \"$SSH_ASKPASS|$SSH_ASKPASS_REQUIRE|$DISPLAY\" > '" + record + ".env'\n"
                   "\"$SSH_ASKPASS\" 'The authenticity of host can'\\''t be established. (yes/no)?' > '" + record +
                   ".question'; echo $? >> '" + record + ".question'\n"
                   "\"$SSH_ASKPASS\" 'mallory@probe.example'\\''s password: ' > '" + record +
                   ".other'; echo $? >> '" + record + ".other'\n"
                   "\"$SSH_ASKPASS\" 'alice@probe.example'\\''s password: ' > '" + record + ".answer'\n"
                   "\"$SSH_ASKPASS\" 'alice@probe.example'\\''s password: ' > '" + record +
                   ".again'; echo $? >> '" + record + ".again'\n"
                   "echo ID=debian\n");
    const auto outcome = probe().run(host, "alice", 60s);
    EXPECT_EQ(outcome.platform, HostPlatform::debian);

    const auto environment = linesOf(readFile(record + ".env"));
    ASSERT_EQ(environment.size(), 1u);
    const std::string askpass = environment[0].substr(0, environment[0].find('|'));
    // "force" makes ssh use askpass even where it could ask on a terminal; older clients also want
    // DISPLAY to be set before they will run it.
    EXPECT_EQ(environment[0], askpass + "|force|corvane:0");
    EXPECT_NE(askpass.find("/Corvane-SFTP-"), std::string::npos);
    // The file gets the helper's output and then its exit status, so a lone "1" means that it
    // failed and printed nothing.
    EXPECT_EQ(readFile(record + ".question"), "1\n");
    EXPECT_EQ(readFile(record + ".other"), "1\n");
    EXPECT_EQ(readFile(record + ".answer"), "s3cret 'quoted' $HOME\n");
    EXPECT_EQ(readFile(record + ".again"), "1\n");
    // The pipe's folder went with the run.
    EXPECT_FALSE(fileExists(std::filesystem::path(askpass).parent_path()));
}

TEST_F(HostPlatformProbeTest, ARemoteThatNeverAnswersIsEndedAtTheTimeOut)
{
    const std::string helper = folder.file("helper");
    // It ignores SIGTERM, so only the kill after the grace time ends it, and leaves a child of its own behind.
    installStandIn("sleep 1000 &\necho $! > '" + helper + "'\ntrap '' TERM\nexec sleep 1000\n");
    // The shell creates the helper file before echo fills it, so the gate asks for content as well
    // as existence. Without it the virtual time-out could pass before the background child exists
    // and the test would prove nothing about it.
    auto clock = std::make_shared<GatedClock>([&] { return fileExists(helper) && !readFile(helper).empty(); });
    const auto outcome = probe(clock).run(agentHost(), "alice", HostPlatformProbe::standardTimeout);
    EXPECT_EQ(outcome.ending, Ending::timedOut);
    EXPECT_EQ(outcome.platform, std::nullopt);
    ASSERT_TRUE(ran());
    EXPECT_TRUE(OndrelTest::waitUntilGone(std::stoi(readFile(folder.file("ran")))));
    EXPECT_TRUE(OndrelTest::waitUntilGone(std::stoi(readFile(helper))));
    EXPECT_TRUE(OndrelTest::zombieChildren().empty());
}

TEST_F(HostPlatformProbeTest, CancellingEndsTheRun)
{
    installStandIn("exec sleep 1000\n");
    CancellationToken cancellation;
    std::thread canceller([&] {
        if (waitForFile(folder.file("ran"))) cancellation.cancel();
    });
    const auto outcome = probe().run(agentHost(), "alice", 600s, cancellation);
    canceller.join();
    EXPECT_EQ(outcome.ending, Ending::cancelled);
    EXPECT_TRUE(OndrelTest::waitUntilGone(std::stoi(readFile(folder.file("ran")))));
    EXPECT_TRUE(OndrelTest::zombieChildren().empty());
}

// An agent host needs no password, so the executable is the only dependency to set and the missing
// file is what decides the ending.
TEST_F(HostPlatformProbeTest, AMissingClientIsALaunchFailure)
{
    HostPlatformProbe::Dependencies dependencies;
    dependencies.executable = folder.file("no-such-ssh");
    EXPECT_EQ(HostPlatformProbe(dependencies).run(agentHost(), "alice", 60s).ending, Ending::launchFailed);
}

// A host that requires post-quantum key exchange asks the capability service, but only off the main thread.
TEST_F(HostPlatformProbeTest, APostQuantumHostUsesTheLocalCapabilities)
{
    const std::string record = folder.file("record");
    // The script plays three parts by its first argument: version, algorithm list, and the probe
    // itself. The first two exit early, so the record holds only the arguments of the probing run.
    installStandIn("case \"$1\" in\n"
                   "  -V) echo 'OpenSSH_9.9p1 Stand-in, OpenSSL 3.0.0' >&2; exit 0 ;;\n"
                   "  -Q) printf 'curve25519-sha256\\nsntrup761x25519-sha512\\n'; exit 0 ;;\n"
                   "esac\n"
                   "printf '%s\\n' \"$@\" > '" + record + "'\n"
                   "echo ID=debian\n");
    SSHCapabilityService::Options options;
    options.executable = standIn();
    SSHCapabilityService capabilities(options);
    HostProfile host = agentHost();
    host.algorithmMode = AlgorithmMode::custom;
    host.customAlgorithms.keyExchangeAlgorithms = "mlkem768x25519-sha256,sntrup761x25519-sha512";
    HostPlatformProbe::Dependencies dependencies;
    dependencies.executable = standIn();
    dependencies.capabilities = &capabilities;

    // The test's own thread is the process's main thread: no capabilities there, so no command line.
    EXPECT_EQ(HostPlatformProbe(dependencies).run(host, "alice", 60s).ending, Ending::noArguments);

    HostPlatformProbe::Outcome outcome;
    // The same call as above with only the thread changed. Joining before outcome is read makes
    // the worker's write visible here.
    std::thread worker([&] { outcome = HostPlatformProbe(dependencies).run(host, "alice", 60s); });
    worker.join();
    EXPECT_EQ(outcome.platform, HostPlatform::debian);
    const auto arguments = linesOf(readFile(record));
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "KexAlgorithms=sntrup761x25519-sha512"), arguments.end());
}

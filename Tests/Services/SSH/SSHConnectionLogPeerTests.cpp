// Test labels: ssh peer
// Connection logs written by the real ssh (-v -E into the diagnostic stream's FIFO) in a real pty against
// the test's own sshd, read the way a terminal session reads them: its own log parser fed with each
// snapshot's bytes, the protection and failure message from the stream. A password login, a wrong
// password, a closed port, strict checking against empty known-hosts files, a garbage key file, a
// curve25519-only server for a default and a post-quantum-only client, a second connection over a running
// ControlMaster, and a loopback server that forges a successful login in its identification line.

#include "Kelvary/Services/SSH/SSHArgumentBuilder.h"
#include "Kelvary/Services/SSH/SSHCapabilityService.h"
#include "Kelvary/Services/SSH/SSHConnectionLogParser.h"
#include "Kelvary/Services/SSH/SSHDiagnosticStream.h"
#include "Kelvary/Services/SSH/SSHEnvironmentBuilder.h"
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"

#include "Support/SSH/SshTestRoot.h"
#include "Support/ProcessHarness.h"
#include "peers/SshdFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvary;
using namespace std::chrono_literals;
using Status = SSHNegotiatedProtection::Status;

namespace {

// A pty's master and slave sides share one set of terminal modes, so asking on the master's
// descriptor tells what ssh has set on its own terminal. If tcgetattr fails, echo counts as still
// on, and the caller waits instead of typing.
bool echoIsOff(int masterFd)
{
    termios modes{};
    return ::tcgetattr(masterFd, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
}

// Matches don't overlap, because the search resumes after the whole match: "aa" is counted twice
// in "aaaa". `part` must not be empty, since the search would then stay at the same position;
// runUntil tests for an empty prompt first.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// What a terminal session makes of one connection: the stream, its own parser fed with every snapshot,
// and what came out of both.
struct ObservedConnection {
    // The flag goes to the parser and the stream alike, so both judge the connection by the same
    // requirement. If the stream can't be created, a failure is recorded and `stream` stays null.
    // poll and builtArguments dereference it, so a test has to assert it right after construction.
    explicit ObservedConnection(bool requiresPostQuantum = false) : parser(requiresPostQuantum)
    {
        SshTest::root();
        auto created = SSHDiagnosticStream::create(requiresPostQuantum);
        if (!created) {
            ADD_FAILURE() << created.error().description();
            return;
        }
        stream = std::move(created).value();
    }

    // Treats each snapshot's bytes as the next piece of the log: they are appended to `log` and
    // fed to the parser once, in order. A snapshot taken elsewhere would bypass both.
    void poll()
    {
        last = stream->snapshot();
        log += stringOf(last.bytes);
        take(parser.consume(last.bytes));
    }

    // Belongs after the last poll, when no more bytes will come. What the parser still reports at
    // the end of its input is merged like any other update.
    void finish() { take(parser.finish()); }

    // Merges one update into the running picture. Events and technical lines pile up in order, and
    // a method once reported stays: an update with "password" followed by one without a method
    // leaves "password".
    void take(const SSHConnectionLogUpdate& update)
    {
        events.insert(events.end(), update.events.begin(), update.events.end());
        technicalLines.insert(technicalLines.end(), update.technicalLines.begin(), update.technicalLines.end());
        if (update.authenticationMethod) method = update.authenticationMethod;
        // Unlike the method, this is overwritten even by an empty value, so it holds the parser's
        // latest verdict. The garbage key test depends on that: the unusable key is followed by a
        // rejected login, and the rejection is what remains.
        failure = update.failure;
    }

    // Searches the whole history and not just the latest event, so a connected phase would be
    // found even if a failure came after it.
    bool sawPhase(SSHConnectionPhase phase) const
    {
        return std::any_of(events.begin(), events.end(), [&](const auto& event) { return event.phase == phase; });
    }

    // The phases in the order they were first reached, repeats folded.
    std::vector<SSHConnectionPhase> phases() const
    {
        std::vector<SSHConnectionPhase> order;
        for (const auto& event : events) {
            // Compares with the last entry only. Connecting, connecting, securing, connecting
            // gives connecting, securing, connecting, so a fall back to an earlier phase stays
            // visible and would break an exact comparison of the order.
            if (order.empty() || order.back() != event.phase) order.push_back(event.phase);
        }
        return order;
    }

    // Returns the first event whose message matches exactly, or null. The pointer leads into
    // `events` and is good only until the next update adds to that vector, so look events up after
    // the run has ended.
    const SSHConnectionDiagnosticEvent* event(const std::string& message) const
    {
        for (const auto& candidate : events) {
            if (candidate.message == message) return &candidate;
        }
        return nullptr;
    }

    std::unique_ptr<SSHDiagnosticStream> stream;
    SSHConnectionLogParser parser;
    // Replaced by each poll. The protection and the failure message are read from here, so they
    // are the stream's own findings, while the fields below, apart from the raw log, come from the
    // parser.
    SSHDiagnosticStream::Snapshot last;
    // The raw text of all snapshots so far, kept so that a test can compare what ssh really wrote
    // with what the parser made of it.
    std::string log;
    std::vector<SSHConnectionDiagnosticEvent> events;
    std::vector<std::string> technicalLines;
    // Its presence serves the login waits as the sign that authentication succeeded; the rejected
    // and forged logins expect it to stay empty.
    std::optional<std::string> method;
    std::optional<SSHConnectionFailureKind> failure;
};

// ssh repeats the numeric address in its password prompt and its log lines, and the texts expected
// in these tests contain it in that form.
HostProfile loopbackHost(std::uint16_t port, const std::string& username)
{
    HostProfile host;
    host.hostname = "127.0.0.1";
    host.port = port;
    host.username = username;
    return host;
}

// Passes the stream's address to the builder so that ssh logs into this very connection; the
// stream must exist. The function returns a value, so it can't use a fatal assertion: a build
// error is recorded and an empty list returned.
std::vector<std::string> builtArguments(const HostProfile& host, const ObservedConnection& connection,
                                        const std::optional<SSHClientCapabilities>& capabilities = std::nullopt)
{
    const auto built = SSHArgumentBuilder::arguments(host, std::nullopt, connection.stream->url(), capabilities);
    if (!built) {
        ADD_FAILURE() << built.error().localizedDescription();
        return {};
    }
    return built.value();
}

// ssh in a pty, answering every password prompt with `password` once the terminal has stopped echoing.
class SshChild {
public:
    // The child is a real process, so the loop has to wait in real time, and the limit in runUntil
    // is real seconds too.
    SshChild() : harness_(OndrelTest::TestLoop::Clock::Real) {}

    bool start(const std::vector<std::string>& arguments)
    {
        return harness_.start("/usr/bin/ssh", arguments,
                              SSHEnvironmentBuilder::environment(SSHEnvironmentBuilder::processEnvironment()));
    }

    // Runs until `done` holds, polling the connection as a session's monitor does, and typing `password` at
    // each new occurrence of `prompt`.
    bool runUntil(ObservedConnection& connection, const std::function<bool()>& done, const std::string& prompt = {},
                  const std::string& password = {})
    {
        // The condition does the work as well as the test: each pass reads the log, answers a
        // prompt if one is due, and then asks `done`. Polling comes first so that `done` judges
        // the newest snapshot.
        return harness_.loop->runUntil(
            [&] {
                connection.poll();
                // Counts prompts in the entire output since the start and compares that with the
                // answers already given, so a prompt seen on many passes is answered once. After a
                // wrong password the count is 1 and answered_ is 1; when ssh asks again the count
                // is 2, and the password is typed a second time.
                const std::size_t prompts = prompt.empty() ? 0 : occurrences(harness_.recorder->output, prompt);
                // A password typed while echo is on would come back in the output, which the
                // failure messages print. If echo is still on, answered_ is left alone and the
                // next pass tries again.
                if (prompts > answered_ && echoIsOff(harness_.process->childfd())) {
                    harness_.send(password + "\n");
                    ++answered_;
                }
                return done();
            },
            60s);
    }

    // Until ssh has exited and the stream has read its log to the end (which makes the protection unknown).
    bool runToTheEnd(ObservedConnection& connection, const std::string& prompt = {}, const std::string& password = {})
    {
        // Both halves are needed. ssh can exit before the stream has read its last lines, and the
        // status can be unknown while ssh still runs, as it is over a ControlMaster.
        const bool ended = runUntil(
            connection,
            [&] { return harness_.recorder->exited && connection.last.protection.status == Status::unknown; }, prompt,
            password);
        // Runs even when the wait failed, so the parser's last findings are there for the checks
        // that follow.
        connection.finish();
        return ended;
    }

    void send(const std::string& text) { harness_.send(text); }
    const std::string& output() const { return harness_.recorder->output; }
    bool exited() const { return harness_.recorder->exited; }
    std::size_t answered() const { return answered_; }

private:
    OndrelTest::ProcessHarness harness_;
    // Kept across runUntil calls, because the output still holds the old prompts: starting again
    // from 0 would type the password into the running shell.
    std::size_t answered_ = 0;
};

// Must match ssh's prompt to the letter, since it is found by plain text search.
std::string passwordPrompt(const TestPeers::SshdFixture& server)
{
    return server.user().name() + "@127.0.0.1's password: ";
}

// Logs in with the password, runs one command, and returns the protection seen while the session was up.
SSHNegotiatedProtection logIn(const TestPeers::SshdFixture& server, ObservedConnection& connection,
                              const std::vector<std::string>& arguments)
{
    SshChild ssh;
    EXPECT_TRUE(ssh.start(arguments));
    // An exit ends the wait too, so a failed login shows up at once instead of after the full time
    // limit.
    EXPECT_TRUE(ssh.runUntil(connection, [&] { return connection.method.has_value() || ssh.exited(); },
                             passwordPrompt(server), server.user().password()))
        << ssh.output() << connection.log;
    // The method comes from the parser and the protection from the stream, so one may be known
    // before the other; this waits for the second.
    EXPECT_TRUE(ssh.runUntil(connection, [&] { return connection.last.protection.status != Status::negotiating; }));
    // Copied while the session is up, because the status turns to unknown once the log has ended.
    const SSHNegotiatedProtection during = connection.last.protection;
    // The shell works out the product, so CORVANE-42 proves that the command ran: the echo of the
    // typed line contains $((6*7)) and not 42. The exit on the same line ends the session that
    // runToTheEnd waits for.
    ssh.send("echo CORVANE-$((6*7)); exit\n");
    EXPECT_TRUE(ssh.runToTheEnd(connection)) << ssh.output();
    EXPECT_NE(ssh.output().find("CORVANE-42"), std::string::npos);
    return during;
}

// A failed probe is recorded as a test failure, and default capabilities are returned so that the
// caller can go on to its own checks.
SSHClientCapabilities localCapabilities()
{
    const auto answer = SSHCapabilityService::shared().query(false).result();
    if (!answer.isAvailable()) ADD_FAILURE() << "the local ssh could not be probed";
    return answer.capabilities().value_or(SSHClientCapabilities{});
}

// Creates the file or cuts an existing one to nothing. The temporary stream closes at the end of
// the statement, so the file is empty on disk before ssh is started.
void writeEmptyFile(const std::string& path)
{
    std::ofstream(path, std::ios::trunc);
}

class SSHConnectionLogPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine that can't run the server fails the test instead of skipping it. FAIL leaves
        // SetUp, and after a fatal failure there the test body is not run.
        if (auto reason = TestPeers::SshdFixture::unavailableReason()) FAIL() << *reason;
        ASSERT_TRUE(AppPaths::prepare().ok());
    }

    // Returns null after recording the reason if the server doesn't start, so callers must assert
    // the result before using it.
    std::unique_ptr<TestPeers::SshdFixture> startServer(TestPeers::SshdFixture::Options options = {})
    {
        std::string failure;
        auto server = TestPeers::SshdFixture::start(std::move(options), &failure);
        EXPECT_TRUE(server) << failure;
        if (server) {
            // Puts the server's host key where the built arguments make ssh look for it. With an
            // unknown key ssh would stop to ask about it, and runUntil answers nothing but the
            // given prompt.
            EXPECT_TRUE(server->appendKnownHostsLine(AppPaths::pathInRoot(AppPaths::knownHostsFileName)));
        }
        return server;
    }
};

// A listening socket on 127.0.0.1 that no one answers: connecting to its port is refused once it is closed.
std::uint16_t closedPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind lets the kernel pick a free one, and getsockname reads back which
    // it was. The socket is bound just to learn that number.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    // The address holds the port in network byte order. Port 40000 is 0x9C40, which a
    // little-endian machine would read as 0x409C, or 16540, without the conversion.
    return ntohs(address.sin_port);
}

} // namespace

TEST_F(SSHConnectionLogPeer, PasswordLoginGoesThroughEveryPhaseWithPostQuantumProtection)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    ObservedConnection connection;
    ASSERT_TRUE(connection.stream);
    const auto host = loopbackHost(server->port(), server->user().name());

    SshChild ssh;
    ASSERT_TRUE(ssh.start(builtArguments(host, connection)));
    ASSERT_TRUE(ssh.runUntil(connection, [&] { return connection.method.has_value() || ssh.exited(); },
                             passwordPrompt(*server), server->user().password()))
        << ssh.output() << connection.log;
    // Exactly one answer means that the first password was accepted and that prompt counting
    // didn't type it twice.
    EXPECT_EQ(ssh.answered(), 1u);
    ASSERT_TRUE(ssh.runUntil(connection, [&] { return connection.last.protection.status != Status::negotiating; }));
    EXPECT_EQ(connection.last.protection, (SSHNegotiatedProtection{Status::postQuantum, "sntrup761x25519-sha512"}))
        << connection.log;

    ssh.send("echo CORVANE-$((6*7)); exit\n");
    ASSERT_TRUE(ssh.runToTheEnd(connection)) << ssh.output();
    EXPECT_NE(ssh.output().find("CORVANE-42"), std::string::npos);

    // An exact comparison: a missing phase, an extra one or a return to an earlier one fails.
    EXPECT_EQ(connection.phases(),
              (std::vector<SSHConnectionPhase>{SSHConnectionPhase::connecting, SSHConnectionPhase::securing,
                                               SSHConnectionPhase::authenticating, SSHConnectionPhase::connected}))
        << connection.log;
    EXPECT_EQ(connection.method, "password");
    EXPECT_EQ(connection.failure, std::nullopt);
    const auto* connected = connection.event("SSH 驗證成功，正在開啟終端工作階段。");
    ASSERT_TRUE(connected);
    EXPECT_TRUE(connected->technicalLine && connected->technicalLine->starts_with("Authenticated to 127.0.0.1"));
    // The log has ended: the protection can no longer be stated.
    EXPECT_EQ(connection.last.protection.status, Status::unknown);
    // Looks in ssh's raw log for the same algorithm, which ties the stream's answer above to what
    // ssh itself reported.
    EXPECT_NE(connection.log.find("debug1: kex: algorithm: sntrup761x25519-sha512"), std::string::npos);
}

TEST_F(SSHConnectionLogPeer, WrongPasswordIsAnAuthenticationRejection)
{
    TestPeers::SshdFixture::Options options;
    // With this method off, the prompts that ask for the password are ssh's own, whose text
    // passwordPrompt knows; a keyboard-interactive prompt can be worded differently and would stay
    // unanswered.
    options.extraConfigLines = {"KbdInteractiveAuthentication no"};
    auto server = startServer(options);
    ASSERT_TRUE(server);
    ObservedConnection connection;
    ASSERT_TRUE(connection.stream);

    SshChild ssh;
    ASSERT_TRUE(ssh.start(builtArguments(loopbackHost(server->port(), server->user().name()), connection)));
    // The prefix makes the password differ from the real one whatever that is. Each new prompt
    // gets the same wrong answer until ssh gives up, and how many prompts that takes is left open
    // by the check below.
    ASSERT_TRUE(ssh.runToTheEnd(connection, passwordPrompt(*server), "not-" + server->user().password()))
        << ssh.output() << connection.log;
    EXPECT_GE(ssh.answered(), 1u);
    EXPECT_EQ(connection.failure, SSHConnectionFailureKind::authenticationRejected) << connection.log;
    ASSERT_TRUE(connection.event("登入驗證失敗"));
    EXPECT_FALSE(connection.sawPhase(SSHConnectionPhase::connected));
    EXPECT_EQ(connection.method, std::nullopt);
    // The list of methods inside the brackets depends on the server's settings, so the text is
    // matched only up to the opening bracket.
    EXPECT_NE(connection.last.failureMessage.find("Permission denied ("), std::string::npos);
}

TEST_F(SSHConnectionLogPeer, ClosedPortIsRefused)
{
    ObservedConnection connection;
    ASSERT_TRUE(connection.stream);
    const std::uint16_t port = closedPort();
    SshChild ssh;
    ASSERT_TRUE(ssh.start(builtArguments(loopbackHost(port, "ops"), connection)));
    ASSERT_TRUE(ssh.runToTheEnd(connection)) << ssh.output();
    EXPECT_EQ(connection.failure, SSHConnectionFailureKind::refused) << connection.log;
    const auto* refused = connection.event("主機拒絕連線");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->phase, SSHConnectionPhase::failed);
    // The first refusal ssh logs is its debug line, which the event quotes since it has no technical line;
    // the user-facing line that follows is the technical one.
    const std::string portText = std::to_string(port);
    EXPECT_EQ(refused->technicalLine, "debug1: connect to address 127.0.0.1 port " + portText + ": Connection refused");
    EXPECT_EQ(connection.technicalLines,
              std::vector<std::string>{"ssh: connect to host 127.0.0.1 port " + portText + ": Connection refused"});
    // The list can't be empty here, as the refused event was found above.
    EXPECT_EQ(connection.phases().front(), SSHConnectionPhase::connecting);
    EXPECT_EQ(connection.last.failureMessage, connection.technicalLines.front());
}

TEST_F(SSHConnectionLogPeer, StrictCheckingAgainstEmptyKnownHostsIsAHostKeyFailure)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    // Has to come after startServer, which has just added the server's key. Both files are
    // emptied, so neither can vouch for the host.
    writeEmptyFile(AppPaths::pathInRoot(AppPaths::knownHostsFileName));
    writeEmptyFile(AppPaths::pathInRoot(AppPaths::importedKnownHostsFileName));
    ObservedConnection connection;
    ASSERT_TRUE(connection.stream);

    // ssh keeps the first value it reads: put in front, this answer holds over the built "ask".
    std::vector<std::string> arguments = {"-o", "StrictHostKeyChecking=yes"};
    const auto built = builtArguments(loopbackHost(server->port(), server->user().name()), connection);
    arguments.insert(arguments.end(), built.begin(), built.end());
    SshChild ssh;
    ASSERT_TRUE(ssh.start(arguments));
    // No prompt is passed, because ssh checks the host key before it authenticates and should stop
    // there.
    ASSERT_TRUE(ssh.runToTheEnd(connection)) << ssh.output();
    EXPECT_EQ(connection.failure, SSHConnectionFailureKind::hostKeyVerification) << connection.log;
    const auto* failed = connection.event("主機身分驗證失敗");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->technicalLine, "Host key verification failed.");
    EXPECT_FALSE(connection.sawPhase(SSHConnectionPhase::connected));
    // The server's own log confirms from the other side that no login was accepted.
    EXPECT_EQ(server->log().find("Accepted"), std::string::npos);
}

TEST_F(SSHConnectionLogPeer, GarbageKeyFileIsAnUnusablePrivateKeyWithItsPathHidden)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    std::string folder = "/tmp/corvane-key-XXXXXX";
    // mkdtemp replaces the X characters inside the string itself, so `folder` names the real
    // directory only after this call, and keyPath has to be built from it afterwards.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string keyPath = folder + "/id_garbage";
    std::ofstream(keyPath) << "this is no private key\n";
    // ssh ignores a private key file that others can read and warns about its permissions instead.
    // Only with owner access does it get as far as parsing the contents, which is the error wanted
    // here.
    std::filesystem::permissions(keyPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    HostProfile host = loopbackHost(server->port(), server->user().name());
    host.authenticationMethod = AuthenticationMethod::privateKey;
    host.privateKeyPath = keyPath;
    ObservedConnection connection;
    ASSERT_TRUE(connection.stream);
    SshChild ssh;
    ASSERT_TRUE(ssh.start(builtArguments(host, connection)));
    ASSERT_TRUE(ssh.runToTheEnd(connection)) << ssh.output();
    // Removed once ssh has ended and before the checks below, one of which can leave the test
    // early.
    std::filesystem::remove_all(folder);

    const auto* unusable = connection.event("無法使用私鑰");
    ASSERT_TRUE(unusable) << connection.log;
    EXPECT_EQ(unusable->phase, SSHConnectionPhase::failed);
    EXPECT_EQ(unusable->technicalLine, "Load key \"<本機路徑>\": error in libcrypto");
    // The raw log still has the full path, so the placeholder above was put in by the parser and
    // not by ssh.
    EXPECT_NE(connection.log.find("Load key \"" + keyPath + "\": error in libcrypto"), std::string::npos);
    // ssh goes on and is then turned away; the last failure is that one.
    EXPECT_EQ(connection.failure, SSHConnectionFailureKind::authenticationRejected);
    // Searches for the folder, the front part of the key path, so a path hidden only in part would
    // be found too.
    for (const auto& line : connection.technicalLines) EXPECT_EQ(line.find(folder), std::string::npos) << line;
    EXPECT_EQ(connection.last.failureMessage.find(folder), std::string::npos);
    EXPECT_NE(connection.last.failureMessage.find("<本機路徑>"), std::string::npos);
}

TEST_F(SSHConnectionLogPeer, Curve25519OnlyServerIsTraditionalOrRefusedForPostQuantumOnlyClients)
{
    auto first = startServer();
    ASSERT_TRUE(first);
    std::string failure;
    TestPeers::SshdFixture::Options options;
    options.extraConfigLines = {"KexAlgorithms curve25519-sha256"};
    auto server = first->startSecondInstance(options, &failure);
    ASSERT_TRUE(server) << failure;
    // startServer adds a known-hosts line just for the server it starts, so the second instance
    // needs its own.
    ASSERT_TRUE(server->appendKnownHostsLine(AppPaths::pathInRoot(AppPaths::knownHostsFileName)));

    // The host's own algorithm settings: the exchange is whatever both sides first agree on.
    {
        // The block ends this connection, stream included, before the next one is set up.
        ObservedConnection connection;
        ASSERT_TRUE(connection.stream);
        const auto during =
            logIn(*server, connection, builtArguments(loopbackHost(server->port(), server->user().name()), connection));
        // Uses the value that logIn copied during the session; by now the connection's own last
        // status is unknown.
        EXPECT_EQ(during, (SSHNegotiatedProtection{Status::traditional, "curve25519-sha256"})) << connection.log;
        EXPECT_EQ(connection.method, "password");
    }

    // A host that requires post-quantum key exchange offers nothing the server takes.
    HostProfile host = loopbackHost(server->port(), server->user().name());
    auto required = SSHPostQuantumPolicy::settingRequired(true, host);
    ASSERT_TRUE(required.ok());
    // The setting comes back in a new profile, so `host` must be replaced by it for the arguments
    // built below to carry the requirement.
    host = required.value();
    // Makes sure that the profile really asks for certain algorithms; otherwise the refusal below
    // would say nothing about the setting.
    ASSERT_TRUE(SSHPostQuantumPolicy::requiredAlgorithms(host).has_value());
    ObservedConnection connection(true);
    ASSERT_TRUE(connection.stream);
    const auto arguments = builtArguments(host, connection, localCapabilities());
    // A session over a running master uses whatever key exchange the master made earlier. Sharing
    // has to be off for the requirement to hold for this connection.
    ASSERT_NE(std::find(arguments.begin(), arguments.end(), "ControlPath=none"), arguments.end());
    SshChild ssh;
    ASSERT_TRUE(ssh.start(arguments));
    ASSERT_TRUE(ssh.runToTheEnd(connection)) << ssh.output();
    // The key exchange comes before authentication, so no password prompt is expected in this run.
    EXPECT_NE(connection.log.find("no matching key exchange method found"), std::string::npos) << connection.log;
    EXPECT_EQ(connection.failure, SSHConnectionFailureKind::keyExchangeAlgorithm);
    EXPECT_TRUE(connection.event("遠端主機未提供相容的後量子金鑰交換"));
    EXPECT_EQ(connection.last.failureMessage,
              "遠端主機未提供相容的後量子金鑰交換。已依這台主機的設定停止連線。請檢查遠端 SSH 版本與演算法設定；"
              "若要沿用原本的連線方式，可自行關閉「要求後量子金鑰交換」。");
}

TEST_F(SSHConnectionLogPeer, ConnectionOverARunningControlMasterIsUnknown)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    std::string folder = "/tmp/corvane-mux-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    // The control path is a Unix socket, whose address holds only about 100 bytes, so a short
    // folder directly under /tmp leaves ample room.
    const std::string controlPath = folder + "/master";
    const auto host = loopbackHost(server->port(), server->user().name());

    // The master: a password login that stays open while the second connection runs over it.
    ObservedConnection masterConnection;
    ASSERT_TRUE(masterConnection.stream);
    // Placed before the built arguments so that these values win over control settings that come
    // later on the command line.
    std::vector<std::string> masterArguments = {"-o", "ControlMaster=yes", "-o", "ControlPath=" + controlPath};
    const auto builtMaster = builtArguments(host, masterConnection);
    masterArguments.insert(masterArguments.end(), builtMaster.begin(), builtMaster.end());
    SshChild master;
    ASSERT_TRUE(master.start(masterArguments));
    ASSERT_TRUE(master.runUntil(masterConnection,
                                [&] { return masterConnection.last.protection.status == Status::postQuantum; },
                                passwordPrompt(*server), server->user().password()))
        << master.output() << masterConnection.log;
    // The login and the socket are separate steps. If the second ssh started before the socket
    // existed, it would open a connection of its own and ask for a password.
    ASSERT_TRUE(master.runUntil(masterConnection, [&] { return std::filesystem::exists(controlPath); }));

    ObservedConnection connection;
    ASSERT_TRUE(connection.stream);
    std::vector<std::string> arguments = {"-o", "ControlPath=" + controlPath};
    const auto built = builtArguments(host, connection);
    arguments.insert(arguments.end(), built.begin(), built.end());
    SshChild second;
    ASSERT_TRUE(second.start(arguments));
    // ssh logs this text when it asks a master for a session, so from here on the second
    // connection is known to run over the master. An exit ends the wait early.
    ASSERT_TRUE(second.runUntil(connection, [&] {
        return connection.log.find("mux_client_request_session:") != std::string::npos || second.exited();
    })) << connection.log;
    // The second ssh makes no key exchange itself, so its log names none. The status stays unknown
    // with no algorithm, although the master's own exchange was post-quantum.
    EXPECT_EQ(connection.last.protection, (SSHNegotiatedProtection{Status::unknown, std::nullopt}));
    second.send("echo CORVANE-$((6*7)); exit\n");
    // The status is already unknown here and says nothing about progress, so the command's output
    // is awaited by itself before the end of the session.
    ASSERT_TRUE(second.runUntil(connection, [&] { return second.output().find("CORVANE-42") != std::string::npos; }))
        << second.output();
    EXPECT_EQ(second.answered(), 0u) << "no password over the master";
    ASSERT_TRUE(second.runToTheEnd(connection));
    EXPECT_EQ(connection.last.protection.status, Status::unknown);

    // The master leaves last, since the second session ran inside its connection and would have
    // been cut off with it.
    master.send("exit\n");
    EXPECT_TRUE(master.runToTheEnd(masterConnection));
    std::filesystem::remove_all(folder);
}

// A server's identification line can say anything: ssh quotes it in its log before any host key is checked.
TEST_F(SSHConnectionLogPeer, ForgedLoginInTheIdentificationLineIsNoConnection)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before ssh does, so the kernel queues the connection even if the thread
    // hasn't reached accept yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    // The front part makes this a valid identification line, and the rest copies the wording of
    // ssh's own success message. ssh logs it as the remote software version, so a parser that
    // looked for the words anywhere in a line would report a login.
    const std::string forged = "SSH-2.0-X Authenticated to h using \"password\".\r\n";
    std::thread server([listener, forged] {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        (void)::write(peer, forged.data(), forged.size());
        // Read the client's identification and its key-exchange offer, then hang up.
        std::string received;
        char buffer[4096];
        // Both conditions must be met before hanging up. A first read of 40 bytes may hold the
        // whole identification, but it is short of 200, so reading goes on into the key-exchange
        // offer. A closed connection or a read error ends the loop as well.
        while (received.find("SSH-2.0-") == std::string::npos || received.size() < 200) {
            const ssize_t count = ::read(peer, buffer, sizeof buffer);
            if (count <= 0) break;
            received.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(peer);
    });

    ObservedConnection connection;
    ASSERT_TRUE(connection.stream);
    SshChild ssh;
    ASSERT_TRUE(ssh.start(builtArguments(loopbackHost(ntohs(address.sin_port), "ops"), connection)));
    // The result is kept and asserted only after the join: a fatal assertion here would leave the
    // test with the thread still joinable, and its destructor would then terminate the whole
    // program.
    const bool ended = ssh.runToTheEnd(connection);
    server.join();
    ::close(listener);
    ASSERT_TRUE(ended) << ssh.output();

    // Shows that the forged words did reach the log, so the checks below prove that the parser saw
    // them and didn't take them for a login.
    EXPECT_NE(connection.log.find("remote software version X Authenticated to h using \"password\"."), std::string::npos)
        << connection.log;
    EXPECT_FALSE(connection.sawPhase(SSHConnectionPhase::connected));
    EXPECT_EQ(connection.method, std::nullopt);
    // What remains is the real outcome: the server hung up during the key exchange.
    EXPECT_EQ(connection.failure, SSHConnectionFailureKind::remoteClosed) << connection.log;
}

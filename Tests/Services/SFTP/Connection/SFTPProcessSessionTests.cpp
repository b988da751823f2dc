// Test labels: sftp peer
// The packet pipe over a real child: the OpenSSH sftp-server over pipes, and a python3 stand-in for what it
// never does (odd lengths, silence, ignoring SIGTERM, a flood of error output). Deadlines run on a clock the
// test moves; waits for the child's end look at /proc.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kelvary/Services/SFTP/Protocol/SFTPPacketWriter.h"
#include "Kelvary/Services/SFTP/Connection/SFTPProcessSession.h"
#include "Kelvary/Services/SFTP/Protocol/SFTPProtocolCodec.h"
#include "Support/TemporaryDirectory.h"
#include "Support/SSH/SFTPTestPeers.h"
#include "peers/SftpServerProcess.h"

using namespace Kelvary;
using namespace std::chrono_literals;

namespace {

using SFTPTest::childrenOfThisProcess;
using SFTPTest::eventually;
using SFTPTest::processGone;
using SFTPTest::readFile;

// A connection log that only reports a fixed failure text and counts how often it was closed.
class FixedConnectionLog final : public SFTPConnectionLog {
public:
    explicit FixedConnectionLog(std::string failure) : failure_(std::move(failure)) {}
    std::string logPath() const override { return "/nonexistent/log"; }
    // Returns the same text whenever asked, so a test can tell this source apart from the child's
    // error output.
    std::string failureMessage() override { return failure_; }
    SSHNegotiatedProtection protection() override { return {SSHNegotiatedProtection::Status::postQuantum, "x"}; }
    void stopRetainingBytes() override {}
    void close() override { ++closed; }

    // Atomic because the session may be closed from more than one thread; the count shows whether
    // a repeated close reaches the log again.
    std::atomic<int> closed{0};

private:
    std::string failure_;
};

class ProcessSession : public ::testing::Test {
protected:
    // A missing server is a failure and not a skip, so a machine without the package cannot report
    // these tests as passed. After a fatal failure here the test body does not run.
    void SetUp() override
    {
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
    }

    SFTPProcessSession::Configuration sftpServer() const { return SFTPTest::sftpServer(root.path(), clock); }
    SFTPProcessSession::Configuration standIn(const std::vector<std::string>& scenario) const
    {
        return SFTPTest::standIn(logPath(), clock, scenario);
    }

    // Turns a failed start into a recorded failure and a null pointer, so callers assert on the
    // result before using it. Tests that expect the start to fail call SFTPProcessSession::start
    // directly.
    std::shared_ptr<SFTPProcessSession> start(SFTPProcessSession::Configuration configuration)
    {
        auto session = SFTPProcessSession::start(std::move(configuration));
        if (!session) {
            ADD_FAILURE() << session.error().localizedDescription();
            return nullptr;
        }
        return std::move(session.value());
    }

    std::string logPath() const { return root.file("standin.log"); }
    std::string log() const { return readFile(logPath()); }

    TestSupport::TemporaryDirectory root;
    // Shared by every configuration made in a test, so one advance() moves the deadlines of all
    // its sessions. As a fixture member it outlives the sessions held in test bodies.
    SFTPTest::ManualClock clock;
};

// Builds a request for the path ".", which exists on any server. The body is one type byte, four
// bytes of id, a four-byte length and one character, 10 bytes in all, and framed() puts the packet
// length in front. The reply has to carry the same id.
Bytes realPathRequest(std::uint32_t id)
{
    SFTPPacketWriter writer;
    writer.appendByte(SFTPPacketType::realpath);
    writer.appendUInt32(id);
    writer.appendData(std::string_view("."));
    return writer.framed();
}

} // namespace

TEST_F(ProcessSession, ExchangesFramedPacketsWithSftpServerAndDrainsItsLog)
{
    auto session = start(sftpServer());
    ASSERT_TRUE(session);
    // Kept so that the process can still be looked up after the session has let go of it.
    const pid_t child = session->childProcessID();
    EXPECT_TRUE(session->isChildRunning());

    // The protocol wants INIT and VERSION exchanged before any other request.
    ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
    auto version = session->readPacket();
    ASSERT_TRUE(version) << version.error().localizedDescription();
    EXPECT_TRUE(SFTPProtocolCodec::parseVersion(*version));

    ASSERT_TRUE(session->write(realPathRequest(1)));
    auto reply = session->readPacket();
    ASSERT_TRUE(reply);
    auto response = SFTPProtocolCodec::responseReader(*reply, 1);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->type, SFTPPacketType::name);

    // With -e and DEBUG3, sftp-server logs every request on its error output.
    EXPECT_TRUE(eventually([&] { return session->errorOutput().message().find("realpath") != std::string::npos; }))
        << session->errorOutput().message();
    // A read of zero bytes returns empty at once, although the server has nothing more to send.
    EXPECT_EQ(session->readExactly(0, clock.clock()() + 1).value().size(), 0u);

    session->close();
    EXPECT_TRUE(session->isClosed());
    EXPECT_FALSE(session->isChildRunning());
    // The session stops counting the child as running immediately, while its entry in /proc goes a
    // little later, so this part is polled.
    EXPECT_TRUE(eventually([&] { return processGone(child); }));
    auto afterClose = session->write(realPathRequest(2));
    ASSERT_FALSE(afterClose);
    // After close() the error is cancelled and not connectionClosed, which tells our own ending
    // apart from one by the other side.
    EXPECT_TRUE(afterClose.error().is(SFTPConnectionError::Kind::cancelled));
    EXPECT_EQ(afterClose.error().localizedDescription(), "SFTP 操作已取消。");
}

TEST_F(ProcessSession, ReplyLengthLimits)
{
    struct Case {
        std::uint32_t length;
        // The number of body bytes really sent, which may be less than the announced length.
        std::uint32_t sent;
        // Empty when the packet is expected to be read in full.
        std::optional<SFTPProtocolError> error;
        bool closedAfter;
    };
    // The limit is inclusive: 16777216 bytes are read, one more is refused. A zero length leaves
    // no body behind, so the stream is still in step and the session stays open. After an
    // oversized length the unread body would be in the way, so the session closes.
    const Case cases[] = {
        {0, 0, SFTPProtocolError::malformedPacket(), false},
        {16777217, 64, SFTPProtocolError::packetTooLarge(16777217), true},
        {16777216, 16777216, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        auto session = start(standIn({"reply-length", std::to_string(c.length), std::to_string(c.sent)}));
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
        auto packet = session->readPacket();
        if (c.error) {
            ASSERT_FALSE(packet);
            ASSERT_NE(packet.error().as<SFTPProtocolError>(), nullptr) << packet.error().localizedDescription();
            EXPECT_EQ(*packet.error().as<SFTPProtocolError>(), *c.error);
        } else {
            ASSERT_TRUE(packet) << packet.error().localizedDescription();
            EXPECT_EQ(packet->size(), c.length);
        }
        EXPECT_EQ(session->isClosed(), c.closedAfter);
    }
    auto session = start(standIn({"reply-length", "16777217", "64"}));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
    EXPECT_EQ(session->readPacket().error().localizedDescription(), "SFTP 封包超過安全上限（16777217 bytes）。");
    // The unread body is never taken for the next length: the session is closed.
    EXPECT_TRUE(session->readPacket().error().is(SFTPConnectionError::Kind::cancelled));
}

TEST_F(ProcessSession, AChildThatEndsBeforeAnsweringIsExplainedByItsLogOrItsErrorOutput)
{
    const std::string refused = "ssh: connect to host files.example.net port 22: Connection refused";
    {
        // The line breaks and spaces around the text test the trimming; only the inner sentence
        // may reach the message.
        auto session = start(standIn({"exit-with", "\n  " + refused + "\r\n\n"}));
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
        auto packet = session->readPacket();
        ASSERT_FALSE(packet);
        ASSERT_TRUE(packet.error().is(SFTPConnectionError::Kind::connectionClosed));
        EXPECT_EQ(packet.error().localizedDescription(), "SFTP 連線已關閉：" + refused);
        // The end of the child does not close the session by itself; that still takes close().
        EXPECT_FALSE(session->isClosed());
    }
    {
        // With no text to show, the message ends after its first clause without a colon.
        auto session = start(standIn({"exit-with", ""}));
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
        EXPECT_EQ(session->readPacket().error().localizedDescription(), "SFTP 連線已關閉。");
    }
    {
        auto configuration = standIn({"exit-with", refused});
        // The child also prints its own reason, so this shows that the connection log's text is
        // preferred over the error output.
        auto log = std::make_shared<FixedConnectionLog>("主機金鑰驗證失敗");
        configuration.connectionLog = log;
        auto session = start(std::move(configuration));
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
        EXPECT_EQ(session->readPacket().error().localizedDescription(), "SFTP 連線已關閉：主機金鑰驗證失敗");
        EXPECT_EQ(log->closed.load(), 0);
        // Closing twice must pass on to the log only once; until then, a failed read has not
        // closed it.
        session->close();
        session->close();
        EXPECT_EQ(log->closed.load(), 1);
    }
}

TEST_F(ProcessSession, AnEstablishedConnectionThatEndsSaysSoInOurWords)
{
    // Once connected, ssh's last log lines tell of its login, not of why the connection ended: what the
    // connection log or the error output holds then is not shown.
    const std::string login = "Authenticated to 127.0.0.1 ([127.0.0.1]:43108) using \"password\".";
    for (const bool withLog : {false, true}) {
        SCOPED_TRACE(withLog ? "with a connection log" : "error output only");
        auto configuration = standIn({"exit-with", login});
        if (withLog) configuration.connectionLog = std::make_shared<FixedConnectionLog>(login);
        auto session = start(std::move(configuration));
        ASSERT_TRUE(session);
        // Marks the connection as established without a real handshake, which is enough to change
        // how the child's end is worded.
        session->finishInitialization();
        ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
        auto packet = session->readPacket();
        ASSERT_FALSE(packet);
        ASSERT_TRUE(packet.error().is(SFTPConnectionError::Kind::connectionClosed));
        EXPECT_EQ(packet.error().localizedDescription(), "SFTP 連線已關閉：與伺服器的連線已中斷。");
    }
}

TEST_F(ProcessSession, ErrorOutputKeepsOnlyItsFirst131072Bytes)
{
    // The output beyond the limit must still be read and dropped. Otherwise the pipe would fill,
    // the child would block in its write and never exit, and the read below would not see the end.
    auto session = start(standIn({"stderr-then-exit", "200000"}));
    ASSERT_TRUE(session);
    auto packet = session->readPacket();
    ASSERT_FALSE(packet);
    EXPECT_EQ(packet.error().localizedDescription(), "SFTP 連線已關閉：" + std::string(131072, 'e'));
    EXPECT_EQ(session->errorOutput().size(), 131072u);

    // With room for 8 bytes, the empty piece takes none, the second takes 2 and the third is cut
    // to its first 6, ending in "ta".
    SFTPStderrCollector collector(8);
    collector.append(byteView(""));
    collector.append(byteView(" \xe5"));
    collector.append(byteView("x\n  tail dropped"));
    EXPECT_EQ(collector.size(), 8u);
    // Invalid UTF-8 reads as U+FFFD; white space and line breaks at both ends go.
    EXPECT_EQ(collector.message(), "\xef\xbf\xbdx\n  ta");
}

TEST_F(ProcessSession, CancellingTheTokenStopsAWaitingReadAndEndsTheChild)
{
    // The configuration holds a plain pointer to the token, so it is declared before the session
    // and outlives it.
    SFTPCancellation token;
    auto configuration = sftpServer();
    configuration.cancellation = &token;
    auto session = start(std::move(configuration));
    ASSERT_TRUE(session);
    const pid_t child = session->childProcessID();

    // No INIT was sent, so the server has no reason to answer and the read waits. The short wait
    // below confirms that it is blocked before the cancel.
    auto waiting = std::async(std::launch::async, [&] { return session->readPacket(); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    token.cancel();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    auto result = waiting.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(SFTPConnectionError::Kind::cancelled));
    EXPECT_TRUE(session->isClosed());
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(eventually([&] { return processGone(child); }));
    // A second cancel finds no action.
    token.cancel();

    // The token holds the session weakly: dropping the session leaves a token that does nothing.
    SFTPCancellation second;
    auto other = sftpServer();
    other.cancellation = &second;
    // The only strong reference is the temporary returned by start(), gone at the end of this
    // statement. Were the token or a helper thread keeping the session alive, the weak pointer
    // would not have expired.
    std::weak_ptr<SFTPProcessSession> weak = start(std::move(other));
    EXPECT_TRUE(weak.expired());
    second.cancel();
}

TEST_F(ProcessSession, ATokenCancelledBeforeTheStartClosesTheNewChildAtOnce)
{
    // Taken before the start as the baseline. The set is sorted, as std::ranges::includes
    // requires, and the check below holds once no child remains that is not in it.
    const std::set<pid_t> before = childrenOfThisProcess();
    SFTPCancellation token;
    token.cancel();
    auto configuration = sftpServer();
    configuration.cancellation = &token;
    auto session = SFTPProcessSession::start(std::move(configuration));
    // The caller gets no session to close, so ending the child is up to start() itself.
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().is(SFTPConnectionError::Kind::cancelled));
    // Children of earlier cases may still be reaped meanwhile: only a child that was not there before counts.
    EXPECT_TRUE(eventually([&] { return std::ranges::includes(before, childrenOfThisProcess()); }));

    SFTPCancellation unused;
    EXPECT_FALSE(unused.isCancelled());
    bool ran = false;
    EXPECT_TRUE(unused.setAction([&] { ran = true; }));
    // Replaces the first action, which is why the cancel below must leave ran false.
    EXPECT_TRUE(unused.setAction([] {}));
    unused.cancel();
    EXPECT_FALSE(ran);
    // On a cancelled token the action is turned down: it is neither run now nor kept for a later
    // cancel.
    EXPECT_FALSE(unused.setAction([&] { ran = true; }));
    unused.cancel();
    EXPECT_FALSE(ran);
}

TEST_F(ProcessSession, AChildIgnoringSigtermIsKilledASecondLaterAndReapedWhoeverCloses)
{
    auto session = start(standIn({"ignore-term"}));
    ASSERT_TRUE(session);
    const pid_t child = session->childProcessID();
    // Wait until the child is ready to ignore SIGTERM; an earlier signal could end it by default
    // and the test would prove nothing.
    ASSERT_TRUE(eventually([&] { return log().find("ready") != std::string::npos; }));

    // Two threads close at the same time, and both calls have to return.
    std::thread other([&] { session->close(); });
    session->close();
    other.join();
    ASSERT_TRUE(eventually([&] { return log().find("TERM") != std::string::npos; }));
    EXPECT_TRUE(eventually([&] { return processGone(child); }));
    // It outlived SIGTERM, and got it once however many closed.
    std::string text = log();
    // First and last position agree only if the word occurs once. The wait above has already shown
    // that it occurs at all, so both cannot be "not found".
    EXPECT_EQ(text.find("TERM"), text.rfind("TERM")) << text;
}

TEST_F(ProcessSession, ReleasingTheSessionEndsAndReapsItsChild)
{
    pid_t child = -1;
    {
        // The block holds the only reference, so leaving it destroys the session without any call
        // to close().
        auto session = start(sftpServer());
        ASSERT_TRUE(session);
        child = session->childProcessID();
    }
    EXPECT_TRUE(eventually([&] { return processGone(child); }));
}

TEST_F(ProcessSession, AStoppedServerTimesOutOnTheClockAndTheSessionCloses)
{
    auto session = start(sftpServer());
    ASSERT_TRUE(session);
    const pid_t child = session->childProcessID();
    // A stopped process keeps its pipe ends open, so the session meets silence and not an end of
    // file.
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    // Succeeds although nobody reads, because the pipe's buffer takes the small packet.
    ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));

    auto waiting = std::async(std::launch::async, [&] { return session->readPacket(); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    // The clock has not moved since the start, so this lands exactly on the 30-second limit, which
    // already counts as expired.
    clock.advance(30.0);
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    auto result = waiting.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(SFTPConnectionError::Kind::timedOut));
    EXPECT_EQ(result.error().localizedDescription(), "SFTP 伺服器回應逾時，連線已關閉，請重新連線。");
    EXPECT_TRUE(session->isClosed());
    // SIGTERM waits while the child is stopped; SIGKILL does not.
    EXPECT_TRUE(eventually([&] { return processGone(child); }));
}

TEST_F(ProcessSession, TheInitializationDeadlineBoundsEveryCallUntilItIsCleared)
{
    auto session = start(sftpServer());
    ASSERT_TRUE(session);
    // 20 seconds now and 10 more after the reply reach the limit of 30, though no single call took
    // any time on this clock.
    clock.advance(20.0);
    ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
    ASSERT_TRUE(session->readPacket());
    clock.advance(10.0);
    // 30 seconds after the start, however quickly the server answers.
    auto late = session->write(realPathRequest(1));
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(SFTPConnectionError::Kind::timedOut));
    EXPECT_TRUE(session->isClosed());

    auto cleared = start(sftpServer());
    ASSERT_TRUE(cleared);
    ASSERT_TRUE(cleared->write(SFTPProtocolCodec::initializationPacket()));
    ASSERT_TRUE(cleared->readPacket());
    // Ends the overall limit that counts from the start; from here each call gets its own.
    cleared->finishInitialization();
    clock.advance(3600.0);
    // Idle time between calls never counts; each call has its own 30 seconds.
    ASSERT_TRUE(cleared->write(realPathRequest(1)));
    EXPECT_TRUE(cleared->readPacket());
    // The clock has not moved since the last call began, so its deadline is exactly 30 seconds
    // from now.
    EXPECT_DOUBLE_EQ(cleared->deadline(), clock.clock()() + 30.0);
}

TEST_F(ProcessSession, APacketWhoseBodyIsStillIncompleteAtTheDeadlineTimesOut)
{
    // Announces 100 bytes but sends 10, so the read gets the length and part of the body and then
    // waits.
    auto session = start(standIn({"reply-length", "100", "10"}));
    ASSERT_TRUE(session);
    // Clears the start-up limit, so that the limit of the read itself is what expires here.
    session->finishInitialization();
    ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
    auto waiting = std::async(std::launch::async, [&] { return session->readPacket(); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    // 29 of 30 seconds have passed, so the read must still be waiting; the next step brings the
    // total to 30.5.
    clock.advance(29.0);
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    clock.advance(1.5);
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    auto result = waiting.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(SFTPConnectionError::Kind::timedOut));
}

TEST_F(ProcessSession, WritingToAChildThatWentAwayFailsWithoutSigpipe)
{
    auto session = start(standIn({"exit-with", "gone"}));
    ASSERT_TRUE(session);
    const pid_t child = session->childProcessID();
    ASSERT_TRUE(session->write(SFTPProtocolCodec::initializationPacket()));
    // The reading end of the pipe must be gone before the large write, or the write could partly
    // succeed first.
    ASSERT_TRUE(eventually([&] { return !session->isChildRunning(); }));
    // More than a pipe holds: the write must meet the missing reader.
    const Bytes large(1 << 20, 0x41);
    auto written = session->write(large);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is(SFTPConnectionError::Kind::connectionClosed));
    EXPECT_EQ(written.error().localizedDescription(), "SFTP 連線已關閉：gone");
    sigset_t pending;
    ::sigpending(&pending);
    // Without protection SIGPIPE would end the test process. This also checks that no signal was
    // merely blocked and left pending for the caller.
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
    session->close();
    EXPECT_TRUE(eventually([&] { return processGone(child); }));
}

TEST_F(ProcessSession, ALaunchFailureIsTheLaunchError)
{
    auto configuration = sftpServer();
    // Points at a file that does not exist in the test's own folder, so the launch itself fails.
    configuration.executable = root.file("no-such-ssh");
    auto session = SFTPProcessSession::start(std::move(configuration));
    ASSERT_FALSE(session);
    // The error from launching is passed on unwrapped, with its kind and the full path, and is not
    // turned into a connection error.
    const auto* error = session.error().as<FileError>();
    ASSERT_NE(error, nullptr) << session.error().localizedDescription();
    EXPECT_EQ(error->kind, FileError::Kind::notFound);
    EXPECT_EQ(error->path, root.file("no-such-ssh"));
}

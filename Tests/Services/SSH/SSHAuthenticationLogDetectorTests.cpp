// Test labels: ssh
#include "Kelvary/Services/SSH/SSHAuthenticationLogDetector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// Feeds ssh log text to the detector slice by slice and checks which slice, if any, reports a
// login method. A detector carries state from one consume call to the next: unfinished text waits
// for its line to end, and after the first report nothing more is reported, so each scenario
// builds its own. The helpers supply plain connection output and one genuine login line. The other
// tests put the same words where they must not count: in the middle of a line, broken over two
// lines, or at the front of a buffer that was cut inside a line.
ByteView bytes(const std::string& text)
{
    return byteView(text);
}

const std::string preamble = "OpenSSH_9.2p1 Debian-2+deb12u10, OpenSSL 3.0.19 27 Jan 2026\r\n"
                             "debug1: Reading configuration data /etc/ssh/ssh_config\r\n"
                             "debug1: Connecting to 127.0.0.1 [127.0.0.1] port 2222.\r\n";

std::string authenticated(const std::string& method)
{
    return "Authenticated to 127.0.0.1 ([127.0.0.1]:2222) using \"" + method + "\".\r\n";
}

} // namespace

TEST(SSHAuthenticationLog, TheMethodOfSshsOwnLine)
{
    struct Case {
        std::string method;
        std::optional<ObservedSSHAuthentication> expected;
    };
    // The quoted method is compared exactly: "Password" with a capital is another method, reported
    // with its own spelling.
    const std::vector<Case> cases = {
        {"password", ObservedSSHAuthentication::password()},
        {"publickey", ObservedSSHAuthentication::otherMethod("publickey")},
        {"keyboard-interactive", ObservedSSHAuthentication::otherMethod("keyboard-interactive")},
        {"Password", ObservedSSHAuthentication::otherMethod("Password")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        SSHAuthenticationLogDetector detector;
        EXPECT_EQ(detector.consume(bytes(preamble)), std::nullopt);
        EXPECT_EQ(detector.consume(bytes(authenticated(c.method))), c.expected);
        EXPECT_TRUE(detector.didResolveAuthentication());
        // Resolving also drops the text held so far. The next check sends a line that would match
        // and gets nothing, so a detector reports once.
        EXPECT_TRUE(detector.buffer().empty());
        EXPECT_EQ(detector.consume(bytes(authenticated("password"))), std::nullopt);
    }
}

TEST(SSHAuthenticationLog, ALineSplitAcrossSlicesResolvesWithItsEnd)
{
    SSHAuthenticationLogDetector detector;
    const std::string line = authenticated("password");
    // The cuts fall at 30 and 50 characters: the first slice ends in "([1", the second in " usin",
    // and only the third brings the method and the line break.
    EXPECT_EQ(detector.consume(bytes(preamble + line.substr(0, 30))), std::nullopt);
    EXPECT_EQ(detector.consume(bytes(line.substr(30, 20))), std::nullopt);
    EXPECT_EQ(detector.consume(bytes(line.substr(50))), ObservedSSHAuthentication::password());
}

// A server's identification string is quoted in the middle of ssh's debug line; only a line that starts with
// the words is ssh's own.
TEST(SSHAuthenticationLog, ServerTextInsideALineFakesNothing)
{
    SSHAuthenticationLogDetector detector;
    EXPECT_EQ(detector.consume(bytes(preamble +
                                     "debug1: Remote protocol version 2.0, remote software version X Authenticated to h "
                                     "using \"password\".\r\n"
                                     "debug1: kex_exchange_identification: banner line 0: Authenticated to h using "
                                     "\"password\".\r\n")),
              std::nullopt);
    EXPECT_FALSE(detector.didResolveAuthentication());
    EXPECT_EQ(detector.consume(bytes("debug1: Server host key: ssh-ed25519 SHA256:abc\r\n")), std::nullopt);
    // The quoted server text named "password", so the answer "publickey" can only come from this
    // line, and the detector was still listening after the fakes.
    EXPECT_EQ(detector.consume(bytes(authenticated("publickey"))), ObservedSSHAuthentication::otherMethod("publickey"));
}

TEST(SSHAuthenticationLog, ALineBreakInsideTheLineIsNoMatch)
{
    SSHAuthenticationLogDetector detector;
    // The first line has the opening words without a method, the second a method without the
    // opening words. Neither half may borrow from the other.
    EXPECT_EQ(detector.consume(bytes("Authenticated to h\r\n using \"password\".\r\n")), std::nullopt);
    // A lone carriage return starts a line as a line feed does.
    EXPECT_EQ(detector.consume(bytes("x\rAuthenticated to h using \"password\".\r\n")),
              ObservedSSHAuthentication::password());
}

TEST(SSHAuthenticationLog, TheTailStartsALineOnlyWhereALineStarted)
{
    // The cut of the tail falls inside the server's debug line: its remainder starts the buffer but not a line.
    // Line feeds alone, so that characters and bytes count alike.
    const std::string fake = "Authenticated to h using \"password\".\n";
    // Sized so that fake plus padding fills the buffer exactly; whatever was consumed before is
    // pushed out.
    const std::string padding(SSHAuthenticationLogDetector::maximumBufferCharacters - fake.size(), 'x');
    SSHAuthenticationLogDetector cutInsideALine;
    // No line break at the end, so the next slice continues this line although it begins with
    // ssh's words.
    EXPECT_EQ(cutInsideALine.consume(bytes("debug1: remote software version ")), std::nullopt);
    EXPECT_EQ(cutInsideALine.consume(bytes(fake + padding)), std::nullopt);
    EXPECT_EQ(cutInsideALine.buffer().size(), SSHAuthenticationLogDetector::maximumBufferCharacters);
    // The kept text now looks just like a genuine login line at the front, yet nothing was
    // reported: the detector must know what stood before the cut, not only what is left.
    EXPECT_EQ(cutInsideALine.buffer().rfind("Authenticated", 0), 0u);

    SSHAuthenticationLogDetector cutAtALineStart;
    // This slice ends with a line feed, so the same second slice now starts a real line and its
    // method counts.
    EXPECT_EQ(cutAtALineStart.consume(bytes("debug1: one line\n")), std::nullopt);
    EXPECT_EQ(cutAtALineStart.consume(bytes(fake + padding)), ObservedSSHAuthentication::password());
}

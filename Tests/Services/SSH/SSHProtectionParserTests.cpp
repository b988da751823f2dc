// Test labels: ssh
// The negotiated-protection parser on log lines as ssh writes them: a table of exchanges (algorithm,
// both new-keys halves, authentication) and what they give, re-keying, shared masters, ill-formed
// algorithm lines and overlong lines, each of which makes the result unknown for good.

#include "Kelvary/Services/SSH/SSHProtectionParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;
using Status = SSHNegotiatedProtection::Status;

namespace {

// One complete exchange in which only the algorithm varies. Two lines are there to be passed over:
// the host key algorithm, which also follows "kex:", and "expecting SSH2_MSG_NEWKEYS", which names
// the message but is neither its sent nor its received half.
std::string exchange(const std::string& algorithm)
{
    return "debug1: SSH2_MSG_KEXINIT sent\n"
           "debug1: SSH2_MSG_KEXINIT received\n"
           "debug1: kex: algorithm: " + algorithm + "\n"
           "debug1: kex: host key algorithm: ssh-ed25519\n"
           "debug1: SSH2_MSG_NEWKEYS sent\n"
           "debug1: expecting SSH2_MSG_NEWKEYS\n"
           "debug1: SSH2_MSG_NEWKEYS received\n";
}

// Without the "debug1: " prefix; the table also has a case with it. The line feed at the end
// completes the line.
const std::string authenticated = "Authenticated to 127.0.0.1 ([127.0.0.1]:2222) using \"password\".\n";

// Gives a new parser the whole log in one chunk. Tests about state between chunks or after a loss
// keep a parser of their own.
SSHNegotiatedProtection parse(const std::string& log)
{
    SSHProtectionParser parser;
    parser.consume(byteView(log));
    return parser.value();
}

} // namespace

TEST(SSHProtectionParser, ExchangesAndWhatTheyGive)
{
    struct Case {
        const char* name;
        std::string log;
        Status status;
        std::optional<std::string> algorithm;
    };
    // The algorithm is reported as soon as its line is read, but the status stays negotiating
    // until both new-keys halves and the authentication have been seen. A name in neither list
    // gives unknown and is still reported. Authentication with no exchange before it gives unknown
    // too. The quoted case has "Authenticated to" in the middle of a line, in text the server
    // chooses, so it must not count.
    const std::vector<Case> cases = {
        {"nothing yet", "", Status::negotiating, std::nullopt},
        {"ML-KEM", exchange("mlkem768x25519-sha256") + authenticated, Status::postQuantum, "mlkem768x25519-sha256"},
        {"Streamlined NTRU Prime", exchange("sntrup761x25519-sha512") + authenticated, Status::postQuantum,
         "sntrup761x25519-sha512"},
        {"its older name", exchange("sntrup761x25519-sha512@openssh.com") + authenticated, Status::postQuantum,
         "sntrup761x25519-sha512@openssh.com"},
        {"not authenticated yet", exchange("mlkem768x25519-sha256"), Status::negotiating, "mlkem768x25519-sha256"},
        {"curve25519", exchange("curve25519-sha256") + authenticated, Status::traditional, "curve25519-sha256"},
        {"group exchange", exchange("diffie-hellman-group-exchange-sha256") + authenticated, Status::traditional,
         "diffie-hellman-group-exchange-sha256"},
        {"names are exact", exchange("CURVE25519-SHA256") + authenticated, Status::unknown, "CURVE25519-SHA256"},
        {"a name of neither list", exchange("x448-sha512@example.org") + authenticated, Status::unknown,
         "x448-sha512@example.org"},
        {"authenticated through keyboard-interactive",
         exchange("curve25519-sha256") + "debug1: Authentication succeeded (keyboard-interactive).\n",
         Status::traditional, "curve25519-sha256"},
        {"with the debug prefix", exchange("curve25519-sha256") + "debug1: " + authenticated, Status::traditional,
         "curve25519-sha256"},
        {"one half of the new keys",
         "debug1: SSH2_MSG_KEXINIT sent\ndebug1: kex: algorithm: curve25519-sha256\n"
         "debug1: SSH2_MSG_NEWKEYS sent\n" + authenticated,
         Status::negotiating, "curve25519-sha256"},
        {"authentication before any exchange", authenticated, Status::unknown, std::nullopt},
        {"the server's identification string quoted",
         exchange("curve25519-sha256")
             + "debug1: Remote protocol version 2.0, remote software version X Authenticated to h using \"password\".\n",
         Status::negotiating, "curve25519-sha256"},
        {"CR before each line feed", "debug1: SSH2_MSG_KEXINIT sent\r\ndebug1: kex: algorithm: curve25519-sha256\r\n"
                                     "debug1: SSH2_MSG_NEWKEYS sent\r\ndebug1: SSH2_MSG_NEWKEYS received\r\n"
                                     "Authenticated to h ([h]:22) using \"password\".\r\n",
         Status::traditional, "curve25519-sha256"},
        {"message names in lower case",
         "debug1: ssh2_msg_kexinit sent\ndebug1: kex: algorithm: curve25519-sha256\n"
         "debug1: ssh2_msg_newkeys sent\ndebug1: ssh2_msg_newkeys received\n" + authenticated,
         Status::negotiating, "curve25519-sha256"},
    };
    // A new parser for each case, so the order of the table has no effect.
    for (const auto& c : cases) {
        const SSHNegotiatedProtection value = parse(c.log);
        EXPECT_EQ(value.status, c.status) << c.name;
        EXPECT_EQ(value.algorithm, c.algorithm) << c.name;
    }
}

TEST(SSHProtectionParser, ReKeyReturnsToNegotiatingUntilTheNewExchangeCompletes)
{
    SSHProtectionParser parser;
    parser.consume(byteView(exchange("sntrup761x25519-sha512") + authenticated));
    ASSERT_EQ(parser.value().status, Status::postQuantum);

    // The start of a new exchange is enough to drop both the status and the old name, so a
    // finished exchange is not reported while its keys are being replaced.
    parser.consume(byteView("debug1: SSH2_MSG_KEXINIT sent\n"));
    EXPECT_EQ(parser.value(), (SSHNegotiatedProtection{Status::negotiating, std::nullopt}));
    // The name and one half are in, yet the status has to wait for the other half.
    parser.consume(byteView("debug1: kex: algorithm: curve25519-sha256\ndebug1: SSH2_MSG_NEWKEYS sent\n"));
    EXPECT_EQ(parser.value().status, Status::negotiating);
    parser.consume(byteView("debug1: SSH2_MSG_NEWKEYS received\n"));
    // No second "Authenticated" line was fed: the earlier authentication still counts after a
    // re-key, and only the exchange has to be completed again.
    EXPECT_EQ(parser.value(), (SSHNegotiatedProtection{Status::traditional, "curve25519-sha256"}));
}

TEST(SSHProtectionParser, DoubtfulInputMakesItUnknownForGood)
{
    // The name of 257 characters is one over the longest allowed. The overlong line has no line
    // feed, so passing 8,192 bytes is enough by itself, before the line has ended.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a shared master", "debug1: auto-mux: Trying existing master at '/tmp/cm'\n"},
        {"a session over a master", "debug1: mux_client_request_session: master session id: 2\n"},
        {"a blank in the name", "debug1: kex: algorithm: curve25519-sha256 (draft)\n"},
        {"no name", "debug1: kex: algorithm: \n"},
        {"a name too long", "debug1: kex: algorithm: " + std::string(257, 'a') + "\n"},
        {"a line too long", std::string(8193, 'x')},
    };
    for (const auto& [name, doubtful] : cases) {
        SSHProtectionParser parser;
        // A good exchange comes first, so the parser has a name to lose: afterwards the value must
        // hold neither curve25519 nor a status other than unknown.
        parser.consume(byteView(exchange("curve25519-sha256")));
        parser.consume(byteView(doubtful));
        EXPECT_TRUE(parser.observationLost()) << name;
        EXPECT_EQ(parser.value(), (SSHNegotiatedProtection{Status::unknown, std::nullopt})) << name;
        // A complete and authenticated exchange would give postQuantum on a new parser. Here it
        // must change nothing, because the loss is permanent.
        parser.consume(byteView(exchange("sntrup761x25519-sha512") + authenticated));
        EXPECT_EQ(parser.value().status, Status::unknown) << name;
    }

    // 8,192 bytes are still a line; a valid name of 256 characters still a name.
    EXPECT_EQ(parse(std::string(8192, 'x') + "\n" + exchange("curve25519-sha256") + authenticated).status,
              Status::traditional);
    // Unknown for another reason than above: the name is in neither list, but the observation is
    // intact, so the next line still finds all 256 characters reported.
    EXPECT_EQ(parse(exchange(std::string(256, 'a')) + authenticated).status, Status::unknown);
    EXPECT_EQ(parse(exchange(std::string(256, 'a')) + authenticated).algorithm, std::string(256, 'a'));
}

TEST(SSHProtectionParser, LinesSplitAcrossChunksAndIllFormedBytes)
{
    SSHProtectionParser parser;
    // The bytes ff and fe are never valid in UTF-8. Their line lies between the exchange and the
    // authentication, so the result shows that it is passed over without losing what came before
    // or after.
    const std::string log = exchange("curve25519-sha256") + "\xff\xfe garbage\n" + authenticated;
    // One byte per call, so each line has to be put together across many chunks. The string behind
    // each view is gone when the statement ends, so the parser must copy what it still needs.
    for (const char byte : log) parser.consume(byteView(std::string(1, byte)));
    EXPECT_EQ(parser.value(), (SSHNegotiatedProtection{Status::traditional, "curve25519-sha256"}));
}

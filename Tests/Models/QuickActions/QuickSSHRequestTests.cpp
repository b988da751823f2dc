// Test labels: app
// The quick-connect parser against a table of typed texts, glibc's IPv6 canonical form checked against
// python3's ipaddress, the length limits, and the origin rule that decides where a saved password may go.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "Kelvary/Models/QuickActions/QuickSSHRequest.h"
#include "Kelvary/Models/SSH/SSHSessionOrigin.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

// Runs QuickSSHRequest::parse on typed texts and compares the whole optional result, so a refusal
// is an empty optional and a success has to match in login, host and port together. Expected
// values come from request(), and repeated() builds the strings that sit exactly on a length
// limit. The IPv6 test feeds the parser's own output back into it, then hands typed and kept
// addresses to a python3 child over standard input. The last test leaves the parser and varies
// origin, login and authentication method around the one combination for which
// permitsPasswordBinding says yes.
struct ParseCase {
    std::string text;
    std::optional<QuickSSHRequest> expected;
};

// The default port is the one the parser has to fill in when a text names none, so rows without a
// port check that as well.
QuickSSHRequest request(std::string username, std::string hostname, std::int64_t port = 22)
{
    return {std::move(username), std::move(hostname), port};
}

std::string repeated(char c, std::size_t count)
{
    return std::string(count, c);
}

} // namespace

TEST(QuickSSHRequest, ParsesTheTableOfTexts)
{
    const std::vector<ParseCase> cases = {
        {"  ops@node1  ", request("ops", "node1")},
        {"ops@node1\t", std::nullopt},
        {"ops@node1\n", std::nullopt},
        {"\tops@node1", std::nullopt},
        {"ops@node1\r", std::nullopt},
        {"ops@no\u200Bde1", std::nullopt},    // a format character
        {"\u3000ops@node1\u00A0", request("ops", "node1")},
        {"ops @node1", std::nullopt},
        {"ops@node1\u2028", std::nullopt},    // white space that is no space separator
        {"ops@node1:2222", request("ops", "node1", 2222)},
        {"ops@node1:0022", request("ops", "node1", 22)},
        {"ops@node1:65535", request("ops", "node1", 65535)},
        {"ops@node1:1", request("ops", "node1", 1)},
        {"ops@node1:0", std::nullopt},
        {"ops@node1:65536", std::nullopt},
        {"ops@node1:+22", std::nullopt},
        {"ops@node1:22a", std::nullopt},
        {"ops@node1:-22", std::nullopt},
        {"ops@node1:99999999999999999999999", std::nullopt},
        {"ops@node1:", std::nullopt},
        {"ops@node1:22:1", std::nullopt},
        {"ops@NODE1", request("ops", "node1")},
        {"OPS@node1", request("OPS", "node1")},
        {"ops@Web-01.Example.COM", request("ops", "web-01.example.com")},
        {"ops@[::1]", request("ops", "[::1]")},
        {"ops@[0:0:0:0:0:0:0:1]:2200", request("ops", "[::1]", 2200)},
        {"ops@[::ffff:192.0.2.1]", request("ops", "[::ffff:c000:201]")},
        {"ops@[2001:DB8::1]", request("ops", "[2001:db8::1]")},
        {"ops@[fe80::1%eth0]", std::nullopt},
        {"ops@[::1]x", std::nullopt},
        {"ops@[::1", std::nullopt},
        {"ops@[]", std::nullopt},
        {"ops@[::1]:", std::nullopt},
        {"ops@[::1]:0", std::nullopt},
        {"ops@::1", std::nullopt},
        {"ops@[node1]", std::nullopt},
        {"ops@192.0.2.1", request("ops", "192.0.2.1")},
        {"ops@192.0.2.1:2022", request("ops", "192.0.2.1", 2022)},
        {"ops@192.0.2", std::nullopt},
        {"ops@192.0.2.256", std::nullopt},
        {"ops@192.0.2.1.", std::nullopt},
        {"ops@node_1", std::nullopt},
        {"ops@-node1", std::nullopt},
        {"ops@node1-", std::nullopt},
        {"ops@node1.", std::nullopt},
        {"ops@.node1", std::nullopt},
        {"ops@no..de1", std::nullopt},
        {"ops@nöde1", std::nullopt},
        {"-ops@node1", std::nullopt},
        {"--@node1", std::nullopt},
        {"@node1", std::nullopt},
        {"ops@", std::nullopt},
        {"ops", std::nullopt},
        {"ops@node1@x", std::nullopt},
        {"ops@@node1", std::nullopt},
        {"o.p_s-1@node1", request("o.p_s-1", "node1")},
        {"op$@node1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& testCase : cases) {
        // An empty optional equals only another empty one, so this line covers accepted and
        // refused texts alike. The brackets in the message make leading and trailing blanks
        // visible.
        EXPECT_EQ(QuickSSHRequest::parse(testCase.text), testCase.expected) << "text: [" << testCase.text << "]";
    }
}

TEST(QuickSSHRequest, RefusesTextsThatAreNotUTF8)
{
    // The byte 0xff occurs nowhere in UTF-8.
    EXPECT_FALSE(QuickSSHRequest::parse(std::string("ops@node1\xff")));
    // 0xc3 opens a two-byte sequence, and the @ after it is no continuation byte.
    EXPECT_FALSE(QuickSSHRequest::parse(std::string("ops\xc3@node1")));
    // The length 10 keeps the NUL after the nine visible bytes; without it the string would end
    // before the NUL and be the valid ops@node1. NUL is legal UTF-8, so it has to be refused by a
    // rule other than the encoding.
    EXPECT_FALSE(QuickSSHRequest::parse(std::string("ops@node1\0", 10)));
}

TEST(QuickSSHRequest, LimitsTextLoginLabelAndNameLengths)
{
    // 400 bytes pass, 401 fail even when the excess is trailing space.
    const std::string text400 = "ops@node1" + repeated(' ', 391);
    // Nine bytes of text and 391 spaces. Trimmed, this text and the longer one below are the same
    // nine bytes, so the limit has to be applied to the raw text before trimming.
    ASSERT_EQ(text400.size(), 400u);
    EXPECT_EQ(QuickSSHRequest::parse(text400), request("ops", "node1"));
    EXPECT_FALSE(QuickSSHRequest::parse(text400 + " "));

    // The login limit is 64 bytes, tested on both sides.
    EXPECT_TRUE(QuickSSHRequest::parse(repeated('u', 64) + "@node1"));
    EXPECT_FALSE(QuickSSHRequest::parse(repeated('u', 65) + "@node1"));

    // The whole name is only 71 bytes here, far below the limit for names, so the refusal of 64
    // can come only from the label limit of 63.
    EXPECT_TRUE(QuickSSHRequest::parse("ops@" + repeated('a', 63) + ".example"));
    EXPECT_FALSE(QuickSSHRequest::parse("ops@" + repeated('a', 64) + ".example"));

    // Four labels of 63 bytes and a last one of 1 byte joined by dots: 253 bytes, then 254.
    const std::string label = repeated('a', 63);
    // Three labels of 63 bytes, three dots and a last label of 61 make 189 + 3 + 61 = 253. The b
    // added further down makes that label 62 bytes, still a legal label, so only the total of 254
    // can cause the refusal.
    const std::string name253 = label + "." + label + "." + label + "." + repeated('b', 61);
    ASSERT_EQ(name253.size(), 253u);
    EXPECT_EQ(QuickSSHRequest::parse("ops@" + name253), request("ops", name253));
    EXPECT_FALSE(QuickSSHRequest::parse("ops@" + name253 + "b"));
}

TEST(QuickSSHRequest, EqualityAndHashingUseAllThreeFields)
{
    const auto base = request("ops", "node1", 22);
    // Each of the other three differs from base in one field: login by letter case, host, port. A
    // size of four means that none was merged with another.
    std::unordered_set<QuickSSHRequest> set = {base, request("Ops", "node1"), request("ops", "node2"),
                                               request("ops", "node1", 2222)};
    EXPECT_EQ(set.size(), 4u);
    // Parsing lowers the host and reads 022 as 22, which gives base again. The lookup succeeds
    // only if equal requests also hash alike.
    EXPECT_EQ(set.count(*QuickSSHRequest::parse("ops@NODE1:022")), 1u);
    EXPECT_NE(QuickSSHRequest::parse("OPS@node1"), QuickSSHRequest::parse("ops@node1"));
    EXPECT_EQ(base.endpointText(), "ops@node1:22");
}

// glibc picks the canonical text; python's ipaddress, written apart from it, must read the same address
// from what the parser keeps.
TEST(QuickSSHRequest, NormalisedIPv6HostsNameTheTypedAddress)
{
    // A missing interpreter fails the test and returns from it instead of skipping, so the
    // cross-check cannot drop out unnoticed.
    if (!TestSupport::executableExists("python3")) FAIL() << "python3 is missing (package python3)";
    // Chosen for the points where shortening can go wrong: 2001:db8:0:0:1:0:0:1 has two zero runs
    // of equal length, 1:0:0:2::3 has a run of two groups before one of three, and several end in
    // a dotted IPv4 part.
    const std::vector<std::string> typed = {
        "::1",
        "0:0:0:0:0:0:0:1",
        "::",
        "2001:DB8:0:0:0:0:0:1",
        "2001:db8::0:1",
        "2001:db8:0:0:1:0:0:1",
        "2001:0db8:0000:0000:0000:ff00:0042:8329",
        "fe80::",
        "::ffff:192.0.2.1",
        "::ffff:0.0.0.0",
        "::192.0.2.128",
        "64:ff9b::198.51.100.7",
        "1:2:3:4:5:6:7:8",
        "1:0:0:2::3",
        "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:255.255.255.255",
    };
    std::ostringstream pairs;
    for (const auto& address : typed) {
        const auto parsed = QuickSSHRequest::parse("ops@[" + address + "]:2200");
        // Has to stop the test, since the optional is dereferenced on the next line.
        ASSERT_TRUE(parsed) << address;
        const std::string& host = parsed->hostname;
        // Three characters are two brackets and at least one between them, which keeps front, back
        // and the size minus two below within range.
        ASSERT_GE(host.size(), 3u);
        ASSERT_EQ(host.front(), '[');
        ASSERT_EQ(host.back(), ']');
        const std::string inner = host.substr(1, host.size() - 2);
        // An IPv4 tail has to come back as hex groups, so no dot may be left.
        EXPECT_EQ(inner.find('.'), std::string::npos) << inner;
        EXPECT_EQ(inner.find_first_of("ABCDEF"), std::string::npos) << inner;
        // The normal form is a fixed point.
        EXPECT_EQ(QuickSSHRequest::parse("ops@" + host), request("ops", host)) << host;
        // Neither address contains a space, so the script can split each line into exactly two
        // parts.
        pairs << address << ' ' << inner << '\n';
    }
    // Compares the addresses as numbers, so different spellings of one address pass. The empty end
    // argument matters: a plain print would add a newline even when nothing is wrong, and the
    // comparison with an empty output would fail.
    const std::string script =
        "import ipaddress, sys\n"
        "bad = []\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    typed, kept = line.split(' ')\n"
        "    if ipaddress.IPv6Address(typed) != ipaddress.IPv6Address(kept):\n"
        "        bad.append(line)\n"
        "print('\\n'.join(bad), end='')\n";
    const auto result = TestSupport::runCommand({"python3", "-c", script}, pairs.str());
    // An address that python cannot read raises an exception and ends the script with a non-zero
    // status, so empty output counts as success only after this check.
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "") << "addresses that changed:\n" << result.output;
}

TEST(SSHSessionOrigin, OnlyTheSavedLoginOfASavedPasswordHostBindsItsPassword)
{
    HostProfile host;
    host.hostname = "node1";
    host.username = "ops";
    host.authenticationMethod = AuthenticationMethod::password;

    // The one accepted combination: saved origin, password method and the saved login. The checks
    // after it each depart from it.
    EXPECT_TRUE(permitsPasswordBinding(SSHSessionOrigin::savedHost, host, "ops"));
    // The login is compared exactly: another letter case or a trailing space is already a
    // different login.
    EXPECT_FALSE(permitsPasswordBinding(SSHSessionOrigin::savedHost, host, "Ops"));
    EXPECT_FALSE(permitsPasswordBinding(SSHSessionOrigin::savedHost, host, "ops "));
    EXPECT_FALSE(permitsPasswordBinding(SSHSessionOrigin::savedHost, host, "root"));
    // The login matches here, so the temporary origin alone has to refuse it.
    EXPECT_FALSE(permitsPasswordBinding(SSHSessionOrigin::temporary, host, "ops"));

    for (auto method : {AuthenticationMethod::privateKey, AuthenticationMethod::sshAgent}) {
        HostProfile other = host;
        other.authenticationMethod = method;
        EXPECT_FALSE(permitsPasswordBinding(SSHSessionOrigin::savedHost, other, "ops"));
    }

    // An empty login equals the empty saved one, so comparing the two texts would accept it. A
    // profile without a login therefore has to be refused by a condition of its own.
    HostProfile noLogin = host;
    noLogin.username.clear();
    EXPECT_FALSE(permitsPasswordBinding(SSHSessionOrigin::savedHost, noLogin, ""));
    EXPECT_FALSE(permitsPasswordBinding(SSHSessionOrigin::temporary, noLogin, ""));
}

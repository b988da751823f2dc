// Test labels: ssh
#include "Kelvary/Services/SSH/SSHClientCapabilities.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace Kelvary;

// Checks how the raw output of ssh's version and key exchange queries becomes a capabilities
// value, and how query results wrap that value. Parsing is all or nothing: one malformed line, an
// oversized input or bad UTF-8 gives no value at all, while blank lines and repeated names are
// merely dropped. The second test reuses a parsed value to check the post-quantum selection and
// the equality of results.
TEST(SSHClientCapabilities, ParsesOnlyTheExpectedForm)
{
    using Names = std::set<std::string>;
    struct Case {
        std::string what;
        std::string version;
        std::string algorithms;
        std::optional<Names> expected;
    };
    const std::string version = "OpenSSH_9.2p1 Debian-2+deb12u10, OpenSSL 3.0.19 27 Jan 2026";
    // "OpenSSH_" has 8 characters, so 504 more make the 512 that still pass and 505 make 513. The
    // oversized list is 32769 line feeds and one name: the byte limit counts the raw input, before
    // blank lines are dropped. Some literals are split because a letter from a to f straight after
    // a hex escape would be read as part of it.
    const std::vector<Case> cases = {
        {"the real shape, surrounding line breaks trimmed", "\n" + version + "\r\n",
         "curve25519-sha256\nsntrup761x25519-sha512@openssh.com\n", Names{"curve25519-sha256", "sntrup761x25519-sha512@openssh.com"}},
        {"Unicode line breaks split the list", version, "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d\x0B" "e\x0C" "f",
         Names{"a", "b", "c", "d", "e", "f"}},
        {"a repeated name counts once", version, "a\na\n", Names{"a"}},
        {"a line separator inside the version", "OpenSSH_9.2\xE2\x80\xA8x", "a", std::nullopt},
        {"a carriage return inside the version", "OpenSSH_9.2\rx", "a", std::nullopt},
        {"a version of 512 characters", "OpenSSH_" + std::string(504, 'v'), "a", Names{"a"}},
        {"a version of 513 characters", "OpenSSH_" + std::string(505, 'v'), "a", std::nullopt},
        {"a version in lower case", "openssh_9.2", "a", std::nullopt},
        {"a non-ASCII letter in a name", version, "caf\xC3\xA9", std::nullopt},
        {"a line of 256 characters", version, std::string(256, 'k'), Names{std::string(256, 'k')}},
        {"a line of 257 characters", version, std::string(257, 'k'), std::nullopt},
        {"a truncated UTF-8 sequence", version, "a\n\xE2\x80", std::nullopt},
        {"an encoded surrogate", version, "a\n\xED\xA0\x80", std::nullopt},
        {"input beyond 32768 bytes", version, std::string(32769, '\n') + "a", std::nullopt},
        {"only line breaks", version, "\r\n\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = SSHClientCapabilities::parse(c.version, c.algorithms);
        // Stops at the first disagreement, so the dereferences below run only when both sides hold
        // a value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.what;
        if (!parsed) continue;
        EXPECT_EQ(parsed->keyExchangeAlgorithms, *c.expected) << c.what;
        EXPECT_EQ(parsed->version.rfind("OpenSSH_", 0), 0u) << c.what;
    }
    EXPECT_EQ(SSHClientCapabilities::parse("\n" + version + "\r\n", "a")->version, version);
}

TEST(SSHClientCapabilities, QueryResultsCompareByTheirCapabilities)
{
    const auto parsed = SSHClientCapabilities::parse("OpenSSH_9.2", "sntrup761x25519-sha512\nmlkem768x25519-sha256");
    ASSERT_TRUE(parsed);
    // The names come out in another order than they were parsed in, so callers can't rely on the
    // order of ssh's output.
    EXPECT_EQ(parsed->postQuantumAlgorithms(), (std::vector<std::string>{"mlkem768x25519-sha256", "sntrup761x25519-sha512"}));
    EXPECT_EQ(SSHCapabilityQueryResult::available(*parsed), SSHCapabilityQueryResult::available(*parsed));
    EXPECT_NE(SSHCapabilityQueryResult::available(*parsed), SSHCapabilityQueryResult::unavailable());
    // A default-constructed result counts as unavailable, so a variable that was never filled
    // can't pass for an answer.
    EXPECT_EQ(SSHCapabilityQueryResult(), SSHCapabilityQueryResult::unavailable());
    EXPECT_FALSE(SSHCapabilityQueryResult::unavailable().capabilities());
}

// Test labels: hosts
#include "Kelvary/Models/Hosts/HostProfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Kelvary;

namespace {

// Exercises HostProfile::validated, which returns either a cleaned copy or the first rule that was
// broken, and HostProfile::validatedUsername, which is stricter about names than the profile
// check. The tests start from a profile with only a hostname set, change the fields under test and
// reduce the result to an optional error, where an empty optional means accepted. The hostname has
// to pass before another rule can be observed, because a bad hostname is reported ahead of a bad
// port.
HostProfile hostNamed(const std::string& hostname)
{
    HostProfile host;
    host.hostname = hostname;
    return host;
}

// An accepted profile becomes nullopt, so a test can compare with an expected error directly and a
// wrong acceptance shows up as a plain mismatch. The validated copy is dropped here; tests that
// inspect it call validated() themselves.
std::optional<HostValidationError> errorOf(const HostProfile& host)
{
    auto result = host.validated();
    if (result.ok()) return std::nullopt;
    return result.error();
}

} // namespace

TEST(HostValidation, HostNames)
{
    // 253 characters is the longest name accepted, and 254 is refused below. 1.2.3.4.5 passes
    // although it is no IPv4 address, and IPv6 addresses pass only in brackets.
    for (const std::string& name : std::vector<std::string>{"db-01", "a", "10.0.0.5", "1.2.3.4.5", "[::1]", "[fe80::1]", "A.b-C9",
                                   std::string(253, 'a')})
        EXPECT_FALSE(errorOf(hostNamed(name))) << name;
    for (const std::string& name : std::vector<std::string>{"-db", "db-", ".db", "db.", "db_01", "", "::1", "[]", "[fe80::1%en0]",
                                   "h\xC3\xB6st", "-oProxyCommand=x", "db 01", "[::1", std::string(254, 'a')})
        EXPECT_EQ(errorOf(hostNamed(name)), HostValidationError::invalidHostname()) << name;
}

TEST(HostValidation, CopyIsTrimmedAndStampedAndTheOriginalIsUnchanged)
{
    HostProfile host = hostNamed(" db-01\n");
    // The last three bytes are U+3000, the ideographic space, so trimming has to cover Unicode
    // white space and not just ASCII.
    host.name = "\t Web \xE3\x80\x80";
    host.username = " root ";
    host.privateKeyPath = " /k ";
    host.notes = " keep ";
    host.legacyGroupName = "Old";
    host.customAlgorithms.ciphers = " bad list ";
    host.updatedAt = {};
    // Taken after the last edit, so the comparison at the end shows that validated() changed
    // nothing in its source.
    const HostProfile original = host;

    // The bound is cut to whole seconds because the stamp is too: a call at 10.7 s stamps 10,
    // which would be below an uncut 10.7.
    const auto before = Date::now().truncatedToSeconds();
    auto result = host.validated();
    ASSERT_TRUE(result.ok());
    const HostProfile& copy = result.value();
    EXPECT_EQ(copy.hostname, "db-01");
    EXPECT_EQ(copy.name, "Web");
    EXPECT_EQ(copy.username, "root");
    EXPECT_EQ(copy.privateKeyPath, "/k");
    EXPECT_EQ(copy.notes, " keep ");
    EXPECT_EQ(copy.customAlgorithms.ciphers, " bad list ");
    EXPECT_FALSE(copy.legacyGroupName);
    EXPECT_GE(copy.updatedAt, before);
    // hosts.json keeps whole seconds, so the stamp has no fraction to lose at the next start.
    EXPECT_EQ(copy.updatedAt, copy.updatedAt.truncatedToSeconds());
    EXPECT_EQ(host, original);
}

TEST(HostValidation, UserNamesAndPorts)
{
    HostProfile host = hostNamed("db");
    host.username = std::string(64, 'u');
    EXPECT_FALSE(errorOf(host));
    // The last name fails for its non-ASCII letter, not for the hyphen, since a profile accepts a
    // leading hyphen.
    for (const std::string& name : {std::string(65, 'u'), std::string("a@b"), std::string("a b"), std::string("-")+"\xC3\xA9"}) {
        host.username = name;
        EXPECT_EQ(errorOf(host), HostValidationError::invalidUsername()) << name;
    }
    // A profile may leave the user name empty, while validatedUsername refuses an empty one.
    host.username = "";
    EXPECT_FALSE(errorOf(host));

    for (std::int64_t port : std::vector<std::int64_t>{1, 65535, 22}) {
        host.port = port;
        EXPECT_FALSE(errorOf(host)) << port;
    }
    // The range has to be judged at full width: cut to 16 bits, -22 would become 65514 and pass.
    for (std::int64_t port : std::vector<std::int64_t>{0, 65536, -22, INT64_MIN}) {
        host.port = port;
        EXPECT_EQ(errorOf(host), HostValidationError::invalidPort()) << port;
    }
}

TEST(HostValidation, ValidatedUsername)
{
    auto trimmedName = HostProfile::validatedUsername("  deploy.user_1-x\n");
    ASSERT_TRUE(trimmedName.ok());
    EXPECT_EQ(trimmedName.value(), "deploy.user_1-x");
    // The blank before -oProxyCommand=x shows that trimming comes before the hyphen check;
    // otherwise the blank would hide the hyphen.
    for (const char* name : {"", "   ", "a@b", "root;id", "-Fx", " -oProxyCommand=x", "-"}) {
        auto refused = HostProfile::validatedUsername(name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().localizedDescription(), "使用者名稱格式不正確。");
    }
    EXPECT_TRUE(HostProfile::validatedUsername("a-").ok());

    // A stored profile keeps such a name: refusing it here would refuse a saved inventory.
    HostProfile stored = hostNamed("db");
    stored.username = "-Fx";
    EXPECT_FALSE(errorOf(stored));
}

TEST(HostValidation, PrivateKeyNeedsAPath)
{
    HostProfile host = hostNamed("db");
    host.authenticationMethod = AuthenticationMethod::privateKey;
    // A path of blanks is trimmed to nothing and then counts as missing, but only while the method
    // is privateKey.
    host.privateKeyPath = "   ";
    EXPECT_EQ(errorOf(host), HostValidationError::missingPrivateKey());
    EXPECT_EQ(errorOf(host)->localizedDescription(), "請選擇私鑰檔案。");
    host.authenticationMethod = AuthenticationMethod::password;
    EXPECT_FALSE(errorOf(host));
}

TEST(HostValidation, AlgorithmListsOnlyCountInCustomMode)
{
    HostProfile host = hostNamed("db");
    host.algorithmMode = AlgorithmMode::custom;
    // The modifiers + and ^ and the pattern characters * ! ? are allowed. The check looks at
    // characters and length, not at whether an algorithm exists, as the 1024 letters below show.
    host.customAlgorithms.hostKeyAlgorithms = "+ssh-rsa";
    host.customAlgorithms.keyExchangeAlgorithms = "^sntrup761x25519-sha512@openssh.com,*-sha256!?";
    EXPECT_FALSE(errorOf(host));

    host.customAlgorithms.ciphers = "aes128-ctr aes256-ctr";
    auto error = errorOf(host);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, HostValidationError::invalidAlgorithm("Ciphers"));
    EXPECT_EQ(error->localizedDescription(), "Ciphers 含有不允許的字元。");

    host.customAlgorithms.ciphers = std::string(1024, 'a');
    EXPECT_FALSE(errorOf(host));
    host.customAlgorithms.ciphers = std::string(1025, 'a');
    EXPECT_EQ(errorOf(host), HostValidationError::invalidAlgorithm("Ciphers"));

    // The cipher list is still one character too long here, so this also shows that host key
    // algorithms are checked before ciphers.
    host.customAlgorithms.hostKeyAlgorithms = "ssh-rsa;id";
    EXPECT_EQ(errorOf(host), HostValidationError::invalidAlgorithm("Host Key Algorithms"));

    // Outside custom mode the lists are not checked, yet the copy keeps their text as it was.
    for (auto mode : {AlgorithmMode::systemDefault, AlgorithmMode::rsaCompatibility}) {
        host.algorithmMode = mode;
        auto result = host.validated();
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().customAlgorithms.hostKeyAlgorithms, "ssh-rsa;id");
    }
}

TEST(HostValidation, FirstFailingRuleWins)
{
    HostProfile host = hostNamed("-bad");
    host.port = 0;
    EXPECT_EQ(errorOf(host), HostValidationError::invalidHostname());

    host = hostNamed("db");
    host.username = "a b";
    host.algorithmMode = AlgorithmMode::custom;
    host.customAlgorithms.ciphers = "x y";
    EXPECT_EQ(errorOf(host), HostValidationError::invalidUsername());

    // The ciphers are still invalid, so the error shows that public key algorithms are checked
    // before them.
    host.username = "ok";
    host.customAlgorithms.publicKeyAlgorithms = "p q";
    EXPECT_EQ(errorOf(host), HostValidationError::invalidAlgorithm("Public Key Algorithms"));
}

// Test labels: ssh
#include "Kelvary/Services/SSH/SSHPostQuantumPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

using Names = std::vector<std::string>;

// The order matters: settingRequired(true, ...) is expected to write exactly this text, and the
// tests compare it as one string.
const std::string allThree = "mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com";

// Sets only the mode and the key-exchange list. The other algorithm lists keep their defaults, and
// a test that needs ciphers adds them afterwards.
HostProfile hostWith(AlgorithmMode mode, const std::string& keyExchange)
{
    HostProfile host;
    host.hostname = "db";
    host.algorithmMode = mode;
    host.customAlgorithms.keyExchangeAlgorithms = keyExchange;
    return host;
}

// Stands for a local ssh that was asked what it supports. Passing std::nullopt in place of the
// result stands for one whose abilities are not known.
SSHClientCapabilities capabilitiesWith(const Names& names)
{
    SSHClientCapabilities capabilities;
    capabilities.version = "OpenSSH_9.2p1";
    capabilities.keyExchangeAlgorithms = {names.begin(), names.end()};
    return capabilities;
}

} // namespace

TEST(SSHPostQuantumPolicy, RequiredOnlyForACustomListOfNothingButPostQuantumNames)
{
    struct Case {
        AlgorithmMode mode;
        std::string list;
        std::optional<Names> required;
    };
    // Names keep the order of the list and repeats are dropped: sntrup, mlkem, mlkem gives sntrup,
    // mlkem. One traditional name, an empty item from a stray comma, a blank or a leading "+"
    // makes the whole list count as not required; nothing is trimmed or skipped. In the other two
    // modes the stored list is ignored.
    const std::vector<Case> cases = {
        {AlgorithmMode::custom, "mlkem768x25519-sha256", Names{"mlkem768x25519-sha256"}},
        {AlgorithmMode::custom, "sntrup761x25519-sha512@openssh.com,mlkem768x25519-sha256,mlkem768x25519-sha256",
         Names{"sntrup761x25519-sha512@openssh.com", "mlkem768x25519-sha256"}},
        {AlgorithmMode::custom, allThree,
         Names{"mlkem768x25519-sha256", "sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"}},
        {AlgorithmMode::custom, "mlkem768x25519-sha256,curve25519-sha256", std::nullopt},
        {AlgorithmMode::custom, "mlkem768x25519-sha256,", std::nullopt},
        {AlgorithmMode::custom, ",mlkem768x25519-sha256", std::nullopt},
        {AlgorithmMode::custom, "mlkem768x25519-sha256,,sntrup761x25519-sha512", std::nullopt},
        {AlgorithmMode::custom, "mlkem768x25519-sha256, sntrup761x25519-sha512", std::nullopt},
        {AlgorithmMode::custom, " mlkem768x25519-sha256", std::nullopt},
        {AlgorithmMode::custom, "", std::nullopt},
        {AlgorithmMode::custom, "+sntrup761x25519-sha512", std::nullopt},
        {AlgorithmMode::systemDefault, "mlkem768x25519-sha256", std::nullopt},
        {AlgorithmMode::rsaCompatibility, allThree, std::nullopt},
    };
    // The brackets in the message make a leading blank or an empty list visible when a case fails.
    for (const auto& c : cases) {
        EXPECT_EQ(SSHPostQuantumPolicy::requiredAlgorithms(hostWith(c.mode, c.list)), c.required)
            << rawValue(c.mode) << " [" << c.list << "]";
    }
}

TEST(SSHPostQuantumPolicy, RuntimeAlgorithmsKeepWhatTheLocalSshSupports)
{
    const HostProfile required = hostWith(AlgorithmMode::custom, allThree);
    const HostProfile plain = hostWith(AlgorithmMode::custom, "curve25519-sha256");

    // A host that requires nothing needs no knowledge of the local ssh, so unknown capabilities
    // are no error here. The result is ok and holds an empty optional, which is what the
    // EXPECT_FALSE on its value checks.
    auto notRequired = SSHPostQuantumPolicy::runtimeAlgorithms(plain, std::nullopt);
    ASSERT_TRUE(notRequired.ok());
    EXPECT_FALSE(notRequired.value());

    // With a requirement, unknown capabilities are an error, not a reason to pass the whole list
    // on.
    auto unknown = SSHPostQuantumPolicy::runtimeAlgorithms(required, std::nullopt);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), SSHPostQuantumError::capabilityUnavailable);

    // The result is what both sides have in common: curve25519 is supported but not required, and
    // the other two required names are not supported, which leaves one.
    auto one = SSHPostQuantumPolicy::runtimeAlgorithms(
        required, capabilitiesWith({"curve25519-sha256", "sntrup761x25519-sha512@openssh.com"}));
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.value(), Names{"sntrup761x25519-sha512@openssh.com"});

    // Debian 12's OpenSSH 9.2: both sntrup names, no mlkem.
    const auto debian = capabilitiesWith({"curve25519-sha256", "sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"});
    auto two = SSHPostQuantumPolicy::runtimeAlgorithms(required, debian);
    ASSERT_TRUE(two.ok());
    // The extra parentheses keep the comma between the names from splitting the macro's arguments;
    // a single name does without them.
    EXPECT_EQ(two.value(), (Names{"sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"}));
    EXPECT_EQ(debian.postQuantumAlgorithms(), (Names{"sntrup761x25519-sha512", "sntrup761x25519-sha512@openssh.com"}));

    // The capabilities are known but share no name with the list. That is an error of its own,
    // never an empty list.
    auto none = SSHPostQuantumPolicy::runtimeAlgorithms(hostWith(AlgorithmMode::custom, "mlkem768x25519-sha256"), debian);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), SSHPostQuantumError::noSupportedAlgorithm);
    EXPECT_EQ(localizedDescription(none.error()), "本機 SSH 不支援這台主機要求的後量子金鑰交換演算法，尚未啟動連線。");
}

TEST(SSHPostQuantumPolicy, SwitchingOnNeverOverwritesACustomList)
{
    // The default mode has nothing of the user's to lose, so the profile becomes custom with the
    // full list and the other lists stay empty.
    auto fromDefault = SSHPostQuantumPolicy::settingRequired(true, hostWith(AlgorithmMode::systemDefault, ""));
    ASSERT_TRUE(fromDefault.ok());
    EXPECT_EQ(fromDefault->algorithmMode, AlgorithmMode::custom);
    EXPECT_EQ(fromDefault->customAlgorithms.keyExchangeAlgorithms, allThree);
    EXPECT_EQ(fromDefault->customAlgorithms.hostKeyAlgorithms, "");

    auto fromRsa = SSHPostQuantumPolicy::settingRequired(true, hostWith(AlgorithmMode::rsaCompatibility, ""));
    ASSERT_TRUE(fromRsa.ok());
    EXPECT_EQ(fromRsa->algorithmMode, AlgorithmMode::custom);
    // Leaving the RSA mode must not lose what it allowed, so "+ssh-rsa" is written out in the
    // first two lists. The key exchange is the third field and the ciphers are the fourth.
    EXPECT_EQ(fromRsa->customAlgorithms,
              (CustomAlgorithms{"+ssh-rsa", "+ssh-rsa", allThree, ""}));

    // Custom mode alone is no conflict: an empty key-exchange list can be filled, and the ciphers
    // beside it stay as they were.
    HostProfile custom = hostWith(AlgorithmMode::custom, "");
    custom.customAlgorithms.ciphers = "aes256-ctr";
    auto keepsCiphers = SSHPostQuantumPolicy::settingRequired(true, custom);
    ASSERT_TRUE(keepsCiphers.ok());
    EXPECT_EQ(keepsCiphers->customAlgorithms.ciphers, "aes256-ctr");
    EXPECT_EQ(keepsCiphers->customAlgorithms.keyExchangeAlgorithms, allThree);

    // One post-quantum name already meets the requirement. The whole profile is compared, so
    // widening the list to all three names would fail.
    const HostProfile already = hostWith(AlgorithmMode::custom, "sntrup761x25519-sha512");
    auto unchanged = SSHPostQuantumPolicy::settingRequired(true, already);
    ASSERT_TRUE(unchanged.ok());
    EXPECT_EQ(unchanged.value(), already);

    // Three conflicts: a list that is only a blank, which does not count as empty; a traditional
    // list; and ciphers stored while the mode is still the default, which a switch to custom would
    // bring into play.
    HostProfile storedCiphers = hostWith(AlgorithmMode::systemDefault, "");
    storedCiphers.customAlgorithms.ciphers = "aes256-ctr";
    for (const HostProfile& host : {hostWith(AlgorithmMode::custom, " "), hostWith(AlgorithmMode::custom, "curve25519-sha256"),
                                    storedCiphers}) {
        auto refused = SSHPostQuantumPolicy::settingRequired(true, host);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), SSHPostQuantumError::customConflict);
    }
    EXPECT_EQ(localizedDescription(SSHPostQuantumError::customConflict), "已有自訂演算法設定。請先自行調整，Corvane 不會直接覆蓋。");
}

TEST(SSHPostQuantumPolicy, SwitchingOffEmptiesTheListAndKeepsTheRest)
{
    HostProfile required = hostWith(AlgorithmMode::custom, allThree);
    required.customAlgorithms.ciphers = "aes256-ctr";
    auto off = SSHPostQuantumPolicy::settingRequired(false, required);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off->algorithmMode, AlgorithmMode::custom);
    // Only the third field, the key exchange, is emptied; the fourth keeps the ciphers and the
    // mode stays custom.
    EXPECT_EQ(off->customAlgorithms, (CustomAlgorithms{"", "", "", "aes256-ctr"}));

    // There is no requirement to switch off here, so the call fails instead of emptying a list the
    // user wrote for another purpose.
    auto refused = SSHPostQuantumPolicy::settingRequired(false, hostWith(AlgorithmMode::custom, "curve25519-sha256"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), SSHPostQuantumError::notRequired);
    EXPECT_EQ(localizedDescription(refused.error()), "目前設定不是僅允許後量子金鑰交換的清單。");

    // On then off leaves a custom host with nothing in its lists: it behaves like the default again.
    auto on = SSHPostQuantumPolicy::settingRequired(true, hostWith(AlgorithmMode::systemDefault, ""));
    ASSERT_TRUE(on.ok());
    // The earlier mode is not remembered: the host began as systemDefault and ends as custom with
    // all lists empty.
    auto back = SSHPostQuantumPolicy::settingRequired(false, on.value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->algorithmMode, AlgorithmMode::custom);
    EXPECT_EQ(back->customAlgorithms, CustomAlgorithms{});
}

// Test labels: hosts
#include "Kelvary/Models/Hosts/HostCoding.h"
#include "Kelvary/Models/Hosts/InventoryDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

using namespace Kelvary;
using nlohmann::json;

namespace {

// Encoding and decoding in these tests share this one date coding, so a round trip compares like
// with like.
const JSONDateCoding& dates()
{
    return inventoryDateCoding();
}

// The result is dereferenced unchecked, so callers must pass a date the inventory format accepts:
// whole seconds with a time zone, as in 2025-01-31T08:15:00Z.
Date at(const char* iso)
{
    return *dates().decode(json(iso));
}

// Gives most fields a value other than the default, so a field lost in coding or comparison shows
// up. The group ID is random, so two calls give unequal hosts; tests copy one sample instead of
// calling twice.
HostProfile sampleHost()
{
    HostProfile host;
    host.name = "Web";
    host.hostname = "10.0.0.5";
    host.port = 2222;
    host.username = "deploy";
    host.groupID = UUID::random();
    host.notes = "rack 4";
    host.authenticationMethod = AuthenticationMethod::privateKey;
    host.privateKeyPath = "/home/me/.ssh/id_ed25519";
    host.algorithmMode = AlgorithmMode::custom;
    host.customAlgorithms = {"+ssh-rsa", "rsa-sha2-512", "mlkem768x25519-sha256", "aes256-gcm@openssh.com"};
    host.detectedPlatform = HostPlatform::rockyLinux;
    host.createdAt = at("2025-01-31T08:15:00Z");
    host.updatedAt = at("2025-02-01T09:00:00Z");
    return host;
}

} // namespace

TEST(HostProfile, DefaultsMatchANewHost)
{
    // Cut to whole seconds because the host's own time may be: a start of 12.7 would be later than
    // a creation time stored as 12, and the check below would fail.
    const auto before = Date::now().truncatedToSeconds();
    HostProfile host;
    EXPECT_EQ(host.port, 22);
    EXPECT_EQ(host.authenticationMethod, AuthenticationMethod::password);
    EXPECT_EQ(host.algorithmMode, AlgorithmMode::systemDefault);
    EXPECT_EQ(host.customAlgorithms, CustomAlgorithms{});
    EXPECT_FALSE(host.groupID);
    EXPECT_FALSE(host.detectedPlatform);
    EXPECT_FALSE(host.legacyGroupName);
    EXPECT_GE(host.createdAt, before);
    EXPECT_GE(host.updatedAt, host.createdAt);
    EXPECT_NE(HostProfile().id, HostProfile().id);
}

TEST(HostProfile, AddressDescription)
{
    HostProfile host;
    host.hostname = "10.0.0.5";
    EXPECT_EQ(host.addressDescription(), "10.0.0.5:22");
    // An empty user name leaves out the @ as well; only a set one is put before the address.
    host.username = "root";
    EXPECT_EQ(host.addressDescription(), "root@10.0.0.5:22");
}

TEST(HostProfile, EnumerationsKeepTheirRawValuesAndTitles)
{
    // The count is fixed on purpose: adding a platform fails here until the number is updated. The
    // loop then checks that each raw value leads back to its own platform.
    ASSERT_EQ(allHostPlatforms.size(), 17u);
    for (auto platform : allHostPlatforms) EXPECT_EQ(hostPlatformFromRawValue(rawValue(platform)), platform);
    EXPECT_EQ(title(HostPlatform::juniper), "Junos");
    EXPECT_EQ(title(HostPlatform::alpine), "Alpine Linux");
    EXPECT_EQ(rawValue(HostPlatform::openSUSE), "openSUSE");
    // Raw values are matched exactly. They are also what the JSON stores, so changing one would
    // make hosts already saved under it fail to decode.
    EXPECT_FALSE(hostPlatformFromRawValue("Ubuntu"));
    EXPECT_EQ(authenticationMethodFromRawValue("sshAgent"), AuthenticationMethod::sshAgent);
    EXPECT_FALSE(authenticationMethodFromRawValue("agent"));
    EXPECT_EQ(algorithmModeFromRawValue("rsaCompatibility"), AlgorithmMode::rsaCompatibility);
    EXPECT_EQ(label(AlgorithmMode::systemDefault), "系統預設（推薦）");
    EXPECT_EQ(label(AuthenticationMethod::sshAgent), "SSH Agent／SSH Config");
}

TEST(HostProfile, EqualityCoversEveryFieldAndCanonicalEquivalence)
{
    const HostProfile host = sampleHost();
    HostProfile other = host;
    EXPECT_EQ(host, other);
    // Equal hosts must hash alike, or an unordered set could keep both.
    EXPECT_EQ(std::hash<HostProfile>{}(host), std::hash<HostProfile>{}(other));

    // The legacy group counts in equality even though encoding leaves it out.
    other.legacyGroupName = "Web";
    EXPECT_NE(host, other);

    // "Café" precomposed and decomposed are the same text.
    HostProfile composed = host;
    composed.name = "Caf\xC3\xA9";
    HostProfile decomposed = host;
    decomposed.name = "Cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    // The hash has to treat both spellings as one text too; hashing the raw bytes would break the
    // rule that equal values have equal hashes.
    EXPECT_EQ(std::hash<HostProfile>{}(composed), std::hash<HostProfile>{}(decomposed));

    other = host;
    // A single millisecond makes hosts unequal, so comparison does not round to the whole seconds
    // that the JSON keeps.
    other.updatedAt = other.updatedAt.addingSeconds(0.001);
    EXPECT_NE(host, other);
    other = host;
    other.detectedPlatform.reset();
    EXPECT_NE(host, other);

    // The repeated host collapses into one entry, while the copy without a platform remains, which
    // gives two.
    std::unordered_set<HostProfile> set{host, host, other};
    EXPECT_EQ(set.size(), 2u);
}

TEST(HostCoding, RoundTripKeepsEveryFieldButTheLegacyGroup)
{
    HostProfile host = sampleHost();
    // Set only to show that it is not written. It is cleared again before the final comparison,
    // since decoding has nothing to restore it from.
    host.legacyGroupName = "Old";
    const json encoded = encodeJSON(host, dates());
    EXPECT_FALSE(encoded.contains("group"));
    EXPECT_EQ(encoded["id"], host.id.uuidString());
    EXPECT_EQ(encoded["createdAt"], "2025-01-31T08:15:00Z");
    EXPECT_EQ(encoded["detectedPlatform"], "rockyLinux");

    auto decoded = decodeHostProfile(encoded, dates());
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription();
    host.legacyGroupName.reset();
    EXPECT_EQ(decoded.value(), host);
}

// Unset optional members are left out rather than written as null. The other twelve keys are
// written even when their text is empty.
TEST(HostCoding, OptionalMembersAreLeftOut)
{
    HostProfile host;
    const json encoded = encodeJSON(host, dates());
    EXPECT_FALSE(encoded.contains("groupID"));
    EXPECT_FALSE(encoded.contains("detectedPlatform"));
    for (const char* key : {"id", "name", "hostname", "port", "username", "notes", "authenticationMethod",
                            "privateKeyPath", "algorithmMode", "customAlgorithms", "createdAt", "updatedAt"})
        EXPECT_TRUE(encoded.contains(key)) << key;
}

TEST(HostCoding, MissingMembersTakeDefaults)
{
    // Rounded down to the whole second, so that a creation time without fractions still counts as
    // not earlier.
    const auto before = Date::fromTimeIntervalSince1970(std::floor(Date::now().timeIntervalSince1970));
    auto decoded = decodeHostProfile(json{{"hostname", "db"}}, dates());
    ASSERT_TRUE(decoded.ok());
    const HostProfile& host = decoded.value();
    EXPECT_FALSE(host.id.isNil());
    EXPECT_EQ(host.hostname, "db");
    EXPECT_EQ(host.port, 22);
    EXPECT_EQ(host.authenticationMethod, AuthenticationMethod::password);
    EXPECT_EQ(host.algorithmMode, AlgorithmMode::systemDefault);
    EXPECT_FALSE(host.groupID);
    EXPECT_FALSE(host.detectedPlatform);
    EXPECT_FALSE(host.legacyGroupName);
    EXPECT_GE(host.createdAt, before);
    // With both dates absent the two must be exactly equal, so they have to come from one reading
    // of the clock rather than two.
    EXPECT_EQ(host.createdAt, host.updatedAt);

    // A missing update time takes the creation time, not the present. A null platform reads the
    // same as an absent one.
    auto onlyCreated = decodeHostProfile(json{{"createdAt", "2025-01-31T08:15:00Z"}, {"detectedPlatform", nullptr}},
                                         dates());
    ASSERT_TRUE(onlyCreated.ok());
    EXPECT_EQ(onlyCreated.value().updatedAt, at("2025-01-31T08:15:00Z"));
    EXPECT_FALSE(onlyCreated.value().detectedPlatform);

    // An empty legacy group is kept as an empty string, distinct from a host that had no group
    // member at all.
    auto legacy = decodeHostProfile(json{{"group", ""}}, dates());
    ASSERT_TRUE(legacy.ok());
    EXPECT_EQ(legacy.value().legacyGroupName, std::optional<std::string>(""));
}

// Defaults apply to absent members only; a member that is present but unreadable fails the host,
// and the error names its path. Nested members join with a dot, as in customAlgorithms.ciphers,
// and a value that is not an object fails with an empty path. Where name and port are both wrong,
// name is reported. Dates with fractional seconds or without a time zone are refused.
TEST(HostCoding, BadMembersFailTheWholeHost)
{
    const struct {
        json value;
        const char* failingPath;
    } cases[] = {
        {json{{"port", "22"}}, "port"},
        {json{{"port", 22.5}}, "port"},
        {json{{"detectedPlatform", "beos"}}, "detectedPlatform"},
        {json{{"authenticationMethod", "kerberos"}}, "authenticationMethod"},
        {json{{"customAlgorithms", {{"hostKeyAlgorithms", ""}, {"publicKeyAlgorithms", ""},
                                    {"keyExchangeAlgorithms", ""}}}},
         "customAlgorithms.ciphers"},
        {json{{"id", "not-a-uuid"}}, "id"},
        {json{{"createdAt", "2025-01-31T08:15:00.250Z"}}, "createdAt"},
        {json{{"createdAt", "2025-01-31T08:15:00"}}, "createdAt"},
        {json{{"name", 5}, {"port", "x"}}, "name"},
        {json::array(), ""},
    };
    for (const auto& testCase : cases) {
        auto decoded = decodeHostProfile(testCase.value, dates());
        ASSERT_FALSE(decoded.ok()) << testCase.value.dump();
        EXPECT_EQ(decoded.error().codingPath(), testCase.failingPath) << testCase.value.dump();
    }
}

// Unlike a host, a group gets no defaults for its ID, name and creation date.
TEST(HostCoding, GroupsRequireTheirIdentityNameAndCreation)
{
    HostGroup group;
    group.name = "Web";
    group.createdAt = at("2026-03-01T08:15:30Z");
    json encoded = encodeJSON(group, dates());
    EXPECT_FALSE(encoded.contains("parentID"));
    auto decoded = decodeHostGroup(encoded, dates());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), group);

    // A null parent is accepted and means the same as none.
    encoded["parentID"] = nullptr;
    decoded = decodeHostGroup(encoded, dates());
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded.value().parentID);

    for (const char* key : {"id", "name", "createdAt"}) {
        // Encoded afresh in each round so that exactly one key is missing and the reported path
        // can only be that key.
        json missing = encodeJSON(group, dates());
        missing.erase(key);
        auto failed = decodeHostGroup(missing, dates());
        ASSERT_FALSE(failed.ok()) << key;
        EXPECT_EQ(failed.error().codingPath(), key);
    }
}

// Test labels: hosts
// Narrowing an import to the hosts the user picked, with the groups they need, and the group path each host
// is listed with.

#include "Kelvary/Models/Transfer/HostImportPayload.h"

#include <gtest/gtest.h>

using namespace Kelvary;

namespace {

// Builds one small payload of nested, cyclic, repeated and unknown groups, then narrows it by host
// index and asks for group paths. Both tests start from a fresh payload() and refer to hosts by
// their position in it, so adding or moving a host or group there shifts the expected values in
// both tables. The host built here takes its group's identifier as its name, which lets the
// expected host lists be read as groups.
HostImportHost hostIn(std::optional<std::string> group, bool referencedKey = false)
{
    HostImportHost host;
    host.name = group.value_or("none");
    host.hostname = "h.example.com";
    host.groupSourceID = std::move(group);
    host.referencedPrivateKey = referencedKey;
    return host;
}

// A (top), B under A, C (top), X and Y each other's parents, and two groups with the identifier D.
HostImportPayload payload()
{
    // The hosts have indexes 0 to 5, and those at 0 and 3 refer to a key, which is where the count
    // of 2 comes from.
    HostImportPayload payload;
    payload.format = HostTransferFormat::termius;
    payload.sourceDescription = "Termius";
    payload.groups = {
        {"A", "A", std::nullopt, std::nullopt}, {"B", " B ", "A", std::nullopt}, {"C", "C", std::nullopt, std::nullopt},
        {"X", "X", "Y", std::nullopt},          {"Y", "Y", "X", std::nullopt},   {"D", "First D", std::nullopt, std::nullopt},
        {"D", "Second D", "A", std::nullopt},
    };
    payload.hosts = {hostIn("B", true), hostIn(std::nullopt), hostIn("__missing_group_path__:Q"), hostIn("X", true),
                     hostIn("C"), hostIn("D")};
    payload.referencedPrivateKeyCount = 2;
    return payload;
}

std::vector<std::string> groupIDs(const HostImportPayload& narrowed)
{
    std::vector<std::string> ids;
    for (const auto& group : narrowed.groups) ids.push_back(group.sourceID);
    return ids;
}

} // namespace

TEST(HostImportPayloadTest, SelectionKeepsThePickedHostsInFileOrderAndTheGroupsTheyReach)
{
    const HostImportPayload full = payload();
    const struct {
        const char* label;
        // Signed, so that -1 can be tried; 6 is the first index past the end. A set also drops the
        // order of picking, so {4, 1} gives host 1, then host 4.
        std::set<std::int64_t> picked;
        std::vector<std::string> groups;
        std::vector<std::string> hosts;
        std::int64_t keys;
    } cases[] = {
        {"nothing", {}, {}, {}, 0},
        {"out of range ignored", {-1, 6, 100}, {}, {}, 0},
        {"a nested host", {0}, {"A", "B"}, {"B"}, 1},
        {"an unknown group keeps nothing", {2}, {}, {"__missing_group_path__:Q"}, 0},
        {"nested and unknown", {2, 0}, {"A", "B"}, {"B", "__missing_group_path__:Q"}, 1},
        {"a cycle stops where it began", {3}, {"X", "Y"}, {"X"}, 1},
        {"picked in any order", {4, 1}, {"C"}, {"none", "C"}, 0},
        {"a repeated identifier keeps all its groups", {5}, {"D", "D"}, {"D"}, 0},
    };
    for (const auto& testCase : cases) {
        // For host 5 both D groups stay but not A, the second D's parent: the climb goes on from
        // the first D, which is at the top.
        const HostImportPayload narrowed = full.selectingHostIndices(testCase.picked, false);
        EXPECT_EQ(groupIDs(narrowed), testCase.groups) << testCase.label;
        std::vector<std::string> hosts;
        for (const auto& host : narrowed.hosts) hosts.push_back(host.name);
        EXPECT_EQ(hosts, testCase.hosts) << testCase.label;
        EXPECT_EQ(narrowed.referencedPrivateKeyCount, testCase.keys) << testCase.label;
        EXPECT_FALSE(narrowed.preserveStandaloneGroups);
        EXPECT_EQ(narrowed.format, HostTransferFormat::termius);
        EXPECT_EQ(narrowed.sourceDescription, "Termius");
    }

    // With true, each group stays in its place, whichever hosts are picked, even when none are.
    const HostImportPayload everyGroup = full.selectingHostIndices({0}, true);
    EXPECT_EQ(everyGroup.groups, full.groups);
    EXPECT_TRUE(everyGroup.preserveStandaloneGroups);
    EXPECT_EQ(full.selectingHostIndices({}, true).groups.size(), full.groups.size());
}

TEST(HostImportPayloadTest, GroupPathsJoinStoredNamesFromTheTopDown)
{
    const HostImportPayload full = payload();
    const struct {
        // Names are joined with " / " and not trimmed, hence the two spaces before B. The climb
        // from X reaches Y and stops on meeting X again, giving "Y / X". No group, an unknown
        // group and an index out of range share one fallback label.
        std::int64_t index;
        const char* path;
    } cases[] = {
        {0, "A /  B "}, {1, "未分類"}, {2, "未分類"}, {3, "Y / X"}, {4, "C"}, {5, "First D"}, {-1, "未分類"}, {6, "未分類"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(full.groupPath(testCase.index), testCase.path) << testCase.index;

    const auto paths = full.groupPathsBySourceID();
    // Seven groups but six identifiers, since D occurs twice.
    EXPECT_EQ(paths.size(), 6u);
    for (std::int64_t index = 0; index < 6; ++index) {
        const auto& group = full.hosts[static_cast<std::size_t>(index)].groupSourceID;
        // Hosts 1 and 2 have no entry in the map; groupPath answers for them with its fallback
        // label.
        if (!group || !paths.contains(*group)) continue;
        EXPECT_EQ(paths.at(*group), full.groupPath(index)) << index;
    }
    // No host is in Y, so the other way round the cycle is checked by itself.
    EXPECT_EQ(paths.at("Y"), "X / Y");
}

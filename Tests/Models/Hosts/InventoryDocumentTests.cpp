// Test labels: hosts
#include "Kelvary/Models/Hosts/InventoryDocument.h"

#include <gtest/gtest.h>

using namespace Kelvary;
using nlohmann::json;

namespace {

// Checks how an old host list becomes a current inventory and how inventories are read from and
// written to JSON. Migration turns the group names that hosts carry into group records, points the
// hosts at them by identifier and clears the names. Encoding writes members in sorted order and
// times in whole seconds. Decoding gives either the value or an error, which for a bad host names
// the path to the failing member.
HostProfile legacyHost(const std::string& hostname, std::optional<std::string> group)
{
    HostProfile host;
    host.hostname = hostname;
    host.legacyGroupName = std::move(group);
    return host;
}

// Keeps the document's order, so comparing the names also checks how the groups were sorted.
std::vector<std::string> groupNames(const InventoryDocument& document)
{
    std::vector<std::string> names;
    for (const auto& group : document.groups) names.push_back(group.name);
    return names;
}

} // namespace

TEST(InventoryMigration, EmptyArrayGivesAnEmptyCurrentDocument)
{
    const InventoryDocument document = InventoryDocument::migrating({});
    EXPECT_EQ(document.schemaVersion, 3);
    EXPECT_TRUE(document.groups.empty());
    EXPECT_TRUE(document.hosts.empty());
}

TEST(InventoryMigration, NamesThatDifferInCaseAccentsOrBlanksShareOneGroup)
{
    const auto before = Date::now().truncatedToSeconds();
    // Six spellings fold into two groups. The accented name appears composed in d and decomposed
    // in f, and e has no accent at all. In both groups the name kept is the spelling that comes
    // first in the list.
    std::vector<HostProfile> hosts = {legacyHost("a", "Web"),      legacyHost("b", " web"),
                                      legacyHost("c", "WEB"),      legacyHost("d", "Caf\xC3\xA9"),
                                      legacyHost("e", "Cafe"),     legacyHost("f", "Cafe\xCC\x81 ")};
    // Saved before the migration so the check below can show that moving a host into a group does
    // not restamp it.
    const auto updatedAt = hosts[0].updatedAt;
    const InventoryDocument document = InventoryDocument::migrating(hosts);

    // This has to stop the test on a mismatch, because the next lines index into the groups.
    ASSERT_EQ(groupNames(document), (std::vector<std::string>{"Caf\xC3\xA9", "Web"}));
    const UUID cafe = document.groups[0].id;
    const UUID web = document.groups[1].id;
    ASSERT_EQ(document.hosts.size(), 6u);
    for (int index : {0, 1, 2}) EXPECT_EQ(document.hosts[index].groupID, web);
    for (int index : {3, 4, 5}) EXPECT_EQ(document.hosts[index].groupID, cafe);
    for (const auto& group : document.groups) {
        EXPECT_FALSE(group.parentID);
        EXPECT_GE(group.createdAt, before);
    }
    for (const auto& host : document.hosts) EXPECT_FALSE(host.legacyGroupName);
    EXPECT_EQ(document.hosts[0].updatedAt, updatedAt);
    EXPECT_EQ(document.hosts[0].hostname, "a");
}

TEST(InventoryMigration, UncategorisedAndBlankNamesMakeNoGroup)
{
    const UUID kept = UUID::random();
    // Blank names and 未分類, with or without blanks around it, stand for no group, so no group
    // record is made for them.
    std::vector<HostProfile> hosts = {legacyHost("a", ""), legacyHost("b", "  \n"), legacyHost("c", "未分類"),
                                      legacyHost("d", " 未分類 "), legacyHost("e", std::nullopt)};
    // This host has no old group name, so the identifier it already holds must survive the
    // migration.
    hosts[4].groupID = kept;
    const InventoryDocument document = InventoryDocument::migrating(hosts);
    EXPECT_TRUE(document.groups.empty());
    for (int index : {0, 1, 2, 3}) EXPECT_FALSE(document.hosts[index].groupID);
    EXPECT_EQ(document.hosts[4].groupID, kept);
}

TEST(InventoryMigration, GroupsSortNumericallyIgnoringCase)
{
    // Digits compare as numbers, so 9 comes before 10. Plain byte order would put Beta and Site 10
    // ahead of alpha.
    const InventoryDocument document = InventoryDocument::migrating(
        {legacyHost("a", "Site 10"), legacyHost("b", "site 9"), legacyHost("c", "alpha"), legacyHost("d", "Beta")});
    EXPECT_EQ(groupNames(document), (std::vector<std::string>{"alpha", "Beta", "site 9", "Site 10"}));
}

TEST(InventoryCoding, WrittenDocumentHasSortedMembersAndWholeSeconds)
{
    InventoryDocument document;
    HostGroup group;
    group.name = "Web";
    // This is 08:15:30.250 UTC on 1 March 2026; the quarter second must be gone from the written
    // text.
    group.createdAt = Date::fromMillisecondsSince1970(1772352930250);
    document.groups.push_back(group);
    HostProfile host;
    host.hostname = "db";
    host.groupID = group.id;
    host.createdAt = group.createdAt;
    host.updatedAt = group.createdAt;
    document.hosts.push_back(host);

    const std::string text = encodeJSON(document).dump(2);
    // A key that is absent gives npos, the largest position, so the order checks below would fail
    // for a missing key as well.
    const auto groups = text.find("\"groups\"");
    const auto hosts = text.find("\"hosts\"");
    const auto version = text.find("\"schemaVersion\": 3");
    ASSERT_NE(version, std::string::npos);
    EXPECT_LT(groups, hosts);
    EXPECT_LT(hosts, version);
    EXPECT_NE(text.find("\"2026-03-01T08:15:30Z\""), std::string::npos);
    EXPECT_EQ(text.find(".250"), std::string::npos);

    // Reading the text back gives 1772352930 seconds exactly, so the fraction is lost once, on
    // writing.
    auto decoded = decodeInventoryDocument(json::parse(text));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().hosts[0].createdAt,
              Date::fromTimeIntervalSince1970(1772352930));
}

TEST(InventoryCoding, EveryMemberIsRequiredButTheVersionIsNotChecked)
{
    // Version 7 is decoded and handed back unchanged; decoding only needs the member to be there
    // as a number.
    auto future = decodeInventoryDocument(json{{"groups", json::array()}, {"hosts", json::array()}, {"schemaVersion", 7}});
    ASSERT_TRUE(future.ok());
    EXPECT_EQ(future.value().schemaVersion, 7);

    // The cases in order: no version, a version that is text, no groups, hosts that are an object,
    // a group with only a name, and an array where the document object belongs.
    const json failing[] = {
        json{{"groups", json::array()}, {"hosts", json::array()}},
        json{{"groups", json::array()}, {"hosts", json::array()}, {"schemaVersion", "3"}},
        json{{"hosts", json::array()}, {"schemaVersion", 3}},
        json{{"groups", json::array()}, {"hosts", json::object()}, {"schemaVersion", 3}},
        json{{"groups", json::array({json{{"name", "x"}}})}, {"hosts", json::array()}, {"schemaVersion", 3}},
        json::array(),
    };
    for (const auto& value : failing) EXPECT_FALSE(decodeInventoryDocument(value).ok()) << value.dump();

    // The first host is an empty object and still decodes, since the error points at the second
    // one. Indices in the path count from zero.
    auto badHost = decodeInventoryDocument(
        json{{"groups", json::array()}, {"hosts", json::array({json::object(), json{{"port", "x"}}})}, {"schemaVersion", 3}});
    ASSERT_FALSE(badHost.ok());
    EXPECT_EQ(badHost.error().codingPath(), "hosts[1].port");
}

TEST(InventoryCoding, LegacyArray)
{
    // The old form is a bare array, and its group member lands in legacyGroupName.
    auto hosts = decodeLegacyHostArray(json::array({json{{"hostname", "a"}, {"group", "Web"}}}));
    ASSERT_TRUE(hosts.ok());
    ASSERT_EQ(hosts.value().size(), 1u);
    EXPECT_EQ(hosts.value()[0].legacyGroupName, std::optional<std::string>("Web"));
    EXPECT_FALSE(decodeLegacyHostArray(json::object()).ok());
    EXPECT_FALSE(decodeLegacyHostArray(json::array({json{{"port", true}}})).ok());
}

TEST(InventoryCoding, DateCodingIsStrict)
{
    // Both texts name the same instant: 16:15 at eight hours ahead of UTC is 08:15 UTC.
    const auto& dates = inventoryDateCoding();
    EXPECT_EQ(dates.decode(json("2025-01-31T16:15:00+08:00")), dates.decode(json("2025-01-31T08:15:00Z")));
    // Refused in turn: no zone, a fraction, 30 February, a blank in place of the T, hour 24, and
    // text that is no date.
    for (const char* text : {"2025-01-31T08:15:00", "2025-01-31T08:15:00.5Z", "2025-02-30T08:15:00Z",
                             "2025-01-31 08:15:00Z", "2025-01-31T24:00:00Z", "x"})
        EXPECT_FALSE(dates.decode(json(text))) << text;
    EXPECT_FALSE(dates.decode(json(5)));
    // Seconds round down, not toward zero: -1.5 s becomes -2 s, which is 23:59:58. Rounding toward
    // zero would give 23:59:59.
    const auto beforeEpoch = Date::fromMillisecondsSince1970(-1500);
    EXPECT_EQ(dates.encode(beforeEpoch), "1969-12-31T23:59:58Z");
}

// Test labels: hosts
// The merge of a decoded import into an inventory: groups fitted in by folded path, hosts checked, placed,
// skipped or kept as duplicates, standalone groups, rejections with their issue texts, group errors of the
// file, the paths of stored groups and the bound on all paths together.

#include "Support/Hosts/HostTransferFixtures.h"

#include "Kelvary/Platform/Formats/DateCodec.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Kelvary;
using namespace HostsTest;

namespace {

// Every merge in these tests gets this fixed instant as its clock, so dates can be compared
// exactly: a record with no date of its own must come out with this value, and dated ones are
// written as offsets from it.
const Date now = *DateCodec::parseISO8601("2026-05-01T00:00:00Z");

// The group is the sourceID of a group in the same payload, not its name. Hostname and username
// have shared defaults, so two hosts built without a hostname count as the same connection; tests
// that need separate hosts pass different hostnames.
HostImportHost importedHost(const std::string& name, const std::string& hostname = "web.example.com",
                            std::optional<std::string> group = std::nullopt)
{
    HostImportHost host;
    host.name = name;
    host.hostname = hostname;
    host.username = "admin";
    host.groupSourceID = std::move(group);
    return host;
}

// The parent is again a sourceID. The creation date stays empty, so a new group made from this
// record is dated with the merge's clock unless a test sets createdAt afterwards.
HostImportGroup importedGroup(const std::string& sourceID, const std::string& name,
                              std::optional<std::string> parent = std::nullopt)
{
    return HostImportGroup{sourceID, name, std::move(parent), std::nullopt};
}

// preserveStandaloneGroups keeps its default here. A test whose result depends on groups without
// hosts has to set the flag itself.
HostImportPayload payloadOf(std::vector<HostImportGroup> groups, std::vector<HostImportHost> hosts)
{
    HostImportPayload payload;
    payload.groups = std::move(groups);
    payload.hosts = std::move(hosts);
    return payload;
}

// The identifier comes from HostGroup's own default. The tests rely on it differing from call to
// call, because parents and hosts refer to groups by it.
HostGroup storedGroup(const std::string& name, std::optional<UUID> parent = std::nullopt)
{
    HostGroup group;
    group.name = name;
    group.parentID = parent;
    return group;
}

HostProfile storedHost(const std::string& name, const std::string& hostname, std::int64_t port = 22,
                       const std::string& username = "admin")
{
    HostProfile host;
    host.name = name;
    host.hostname = hostname;
    host.port = port;
    host.username = username;
    return host;
}

// For merges that must succeed; tests of failures call the service directly. A failed merge is
// reported here and an empty result returned, because the fatal ASSERT macros can't be used in a
// function that returns a value. The error is read only when the expectation fails.
HostImportMergeResult merged(const InventoryDocument& existing, const HostImportPayload& payload,
                             HostImportDuplicatePolicy policy = HostImportDuplicatePolicy::skipExisting)
{
    auto result = HostTransferService::merge(existing, payload, policy, now);
    EXPECT_TRUE(result.ok()) << localizedDescription(result.error());
    return result.ok() ? result.value() : HostImportMergeResult{};
}

// Finds the first group with exactly this name, whatever its parent. The pointer leads into the
// result passed in, so that result must be a named variable that outlives it, never a temporary.
const HostGroup* groupNamed(const HostImportMergeResult& result, const std::string& name)
{
    for (const auto& group : result.document.groups) {
        if (group.name == name) return &group;
    }
    return nullptr;
}

} // namespace

TEST(HostTransferMergeTest, AnEmptyImportLeavesTheInventoryAsItIs)
{
    InventoryDocument existing;
    // An older version than the merge writes: even an import that brings nothing returns the
    // document as version 3.
    existing.schemaVersion = 2;
    existing.groups = {storedGroup("Prod")};
    existing.hosts = {storedHost("web", "web.example.com")};
    const auto result = merged(existing, HostImportPayload{});
    EXPECT_EQ(result.document.schemaVersion, 3);
    EXPECT_EQ(result.document.groups, existing.groups);
    EXPECT_EQ(result.document.hosts, existing.hosts);
    // Comparing against a default result that shares only the document checks all counters and the
    // issue list at once, including fields added to the result later, provided its equality covers
    // them.
    HostImportMergeResult expected;
    expected.document = result.document;
    EXPECT_EQ(result, expected);
}

// Matching goes by the whole folded path, with " / " between the levels. The stored paths are
// "prod", "prod / Wéb" and "Lab/Rack". An imported "PROD" with a child "web" spells "PROD / web",
// which folds to the second one, and so does a single group named "Prod / Web". "Prod/Web" lacks
// the spaces and therefore matches nothing.
TEST(HostTransferMergeTest, ImportedGroupsMatchStoredOnesUnderTheImportFold)
{
    const HostGroup prod = storedGroup("prod");
    const HostGroup web = storedGroup("Wéb", prod.id);
    const HostGroup slashed = storedGroup("Lab/Rack");
    const struct {
        const char* label;
        std::vector<HostImportGroup> groups;
        std::string hostGroup;
        // Points at one of the three groups above. The document holds copies of them, so the
        // comparison below goes by identifier and not by address.
        const HostGroup* expected; // none: a new group
    } cases[] = {
        {"spaces around", {importedGroup("a", " Prod ")}, "a", &prod},
        {"diacritic", {importedGroup("a", "Pröd")}, "a", &prod},
        {"nested, case and accent", {importedGroup("a", "PROD"), importedGroup("b", "web", "a")}, "b", &web},
        {"a name holding the separator", {importedGroup("a", "Prod / Web")}, "a", &web},
        {"a slash without spaces", {importedGroup("a", "lab/rack")}, "a", &slashed},
        {"not the same path", {importedGroup("a", "Prod/Web")}, "a", nullptr},
        {"full-width letters stay apart", {importedGroup("a", "Ｐｒｏｄ")}, "a", nullptr},
    };
    for (const auto& testCase : cases) {
        InventoryDocument existing{3, {prod, web, slashed}, {}};
        const auto result = merged(existing, payloadOf(testCase.groups, {importedHost("h", "h.example.com", testCase.hostGroup)}));
        // Must stop the test on failure, since back() on an empty host list would be undefined
        // behaviour. The inventory starts without hosts, so the last host is the imported one.
        ASSERT_EQ(result.importedHostCount, 1) << testCase.label;
        const auto& host = result.document.hosts.back();
        if (testCase.expected) {
            EXPECT_EQ(host.groupID, testCase.expected->id) << testCase.label;
            // Still three groups: a match adds nothing, not even for the nested case, where both
            // imported levels meet stored ones.
            EXPECT_EQ(result.document.groups.size(), 3u) << testCase.label;
        } else {
            EXPECT_NE(host.groupID, prod.id) << testCase.label;
            EXPECT_EQ(result.addedGroupCount, 1) << testCase.label;
        }
        // Stored groups keep their names, parents and dates.
        EXPECT_EQ(std::vector<HostGroup>(result.document.groups.begin(), result.document.groups.begin() + 3),
                  (std::vector<HostGroup>{prod, web, slashed}))
            << testCase.label;
    }
}

TEST(HostTransferMergeTest, ImportedGroupsThatFoldAlikeBecomeOneGroupSpelledAsTheFirst)
{
    // "b" comes first in the file, yet "a" has to win, which shows that identifiers and not file
    // order decide. "Child" names "b" as its parent, the record that doesn't supply the name, so
    // its parent link must be carried over to the shared group.
    auto payload = payloadOf({importedGroup("b", "web"), importedGroup("a", "Web"), importedGroup("c", "Child", "b")},
                             {importedHost("one", "one.example.com", "a"), importedHost("two", "two.example.com", "b"),
                              importedHost("three", "three.example.com", "c")});
    // Index 1 is record "a", the one that names the group. Its date must come along with its
    // spelling, while the undated child gets the merge's clock.
    payload.groups[1].createdAt = now.addingSeconds(-86400);
    const auto result = merged(InventoryDocument{}, payload);
    ASSERT_EQ(result.document.groups.size(), 2u);
    // Three records make two added groups: the count is of groups created, not of records read.
    EXPECT_EQ(result.addedGroupCount, 2);
    // Parent-first from the smallest identifier: "a" comes first and names the group.
    const HostGroup& web = result.document.groups[0];
    EXPECT_EQ(web.name, "Web");
    EXPECT_EQ(web.createdAt, now.addingSeconds(-86400));
    EXPECT_EQ(result.document.groups[1].parentID, web.id);
    EXPECT_EQ(result.document.groups[1].createdAt, now);
    // Hosts one and two name different source groups, "a" and "b", and must both end up in the
    // single group made from them.
    EXPECT_EQ(result.document.hosts[0].groupID, web.id);
    EXPECT_EQ(result.document.hosts[1].groupID, web.id);
    EXPECT_EQ(result.document.hosts[2].groupID, result.document.groups[1].id);
}

TEST(HostTransferMergeTest, StandaloneGroupsAreDroppedOnlyWhenNotPreserved)
{
    const HostGroup stored = storedGroup("Kept");
    // Two branches of new chains with hosts only at their leaves, one group no host needs, and one
    // stored group without hosts.
    auto payload = payloadOf({importedGroup("p1", "Parent 1"), importedGroup("c1", "Child 1", "p1"),
                              importedGroup("p2", "Parent 2"), importedGroup("c2", "Child 2", "p2"),
                              importedGroup("lone", "Lone")},
                             {importedHost("a", "a.example.com", "c1"), importedHost("b", "b.example.com", "c2")});
    InventoryDocument existing{3, {stored}, {}};

    payload.preserveStandaloneGroups = true;
    const auto kept = merged(existing, payload);
    // Two parents, two children and "Lone" make five.
    EXPECT_EQ(kept.addedGroupCount, 5);
    EXPECT_NE(groupNamed(kept, "Lone"), nullptr);

    payload.preserveStandaloneGroups = false;
    const auto dropped = merged(existing, payload);
    // Only "Lone" goes. The parents have no hosts of their own but are needed as ancestors: host a
    // sits in "Child 1", which keeps "Parent 1" as well.
    EXPECT_EQ(dropped.addedGroupCount, 4);
    EXPECT_EQ(groupNamed(dropped, "Lone"), nullptr);
    for (const char* name : {"Kept", "Parent 1", "Child 1", "Parent 2", "Child 2"})
        EXPECT_NE(groupNamed(dropped, name), nullptr) << name;
    // "Kept" has no hosts either. Dropping applies to groups the import would add, so a stored
    // group survives unchanged and in its place.
    EXPECT_EQ(dropped.document.groups[0], stored);
}

TEST(HostTransferMergeTest, UnusableGroupsOfTheFileFailTheWholeMerge)
{
    // Unlike a bad host, which is only counted and left out, one bad group rejects the file. In
    // the last row the blank name stands second and the repeated "a" third, so the hierarchy error
    // is returned and not the duplicate one. The reserved name is padded with spaces to show that
    // they don't get it past the check.
    const struct {
        const char* label;
        std::vector<HostImportGroup> groups;
        HostTransferError error;
    } cases[] = {
        {"each other's parents", {importedGroup("a", "A", "b"), importedGroup("b", "B", "a")},
         HostTransferError::invalidGroupHierarchy},
        {"its own parent", {importedGroup("a", "A", "a")}, HostTransferError::invalidGroupHierarchy},
        {"missing parent", {importedGroup("a", "A", "zz")}, HostTransferError::invalidGroupHierarchy},
        {"empty identifier", {importedGroup("", "A")}, HostTransferError::invalidGroupHierarchy},
        {"reserved name", {importedGroup("a", " 未分類 ")}, HostTransferError::invalidGroupHierarchy},
        {"repeated identifier", {importedGroup("a", "A"), importedGroup("a", "B")},
         HostTransferError::duplicateGroupIdentifier},
        // The first offending group in file order decides.
        {"blank name before a repeat", {importedGroup("a", "A"), importedGroup("b", " "), importedGroup("a", "C")},
         HostTransferError::invalidGroupHierarchy},
    };
    for (const auto& testCase : cases) {
        // The host is valid and belongs to no group, so any failure comes from the groups alone.
        const auto result = HostTransferService::merge(InventoryDocument{}, payloadOf(testCase.groups, {importedHost("h")}),
                                                       HostImportDuplicatePolicy::keepBoth, now);
        // Ends the test before error() is read from a result that holds a value.
        ASSERT_FALSE(result.ok()) << testCase.label;
        EXPECT_EQ(result.error(), testCase.error) << testCase.label;
    }
}

// A connection is the hostname, port and username together. The hostname is compared trimmed and
// without regard to case, the username exactly. The first record thus repeats the stored host, and
// "fresh again" repeats "fresh" from the same file; "Root" and port 2222 each make a different
// connection.
TEST(HostTransferMergeTest, DuplicateConnectionsAreSkippedOrKeptAndAlwaysCounted)
{
    const InventoryDocument existing{3, {}, {storedHost("stored", "db.example.com", 22, "root")}};
    const std::vector<HostImportHost> records = {
        [] {
            auto host = importedHost("case and spaces", " DB.example.COM ");
            host.username = "root";
            return host;
        }(),
        importedHost("fresh", "app.example.com"),
        importedHost("fresh again", "app.example.com"),
        [] {
            auto host = importedHost("other user", "db.example.com");
            host.username = "Root";
            return host;
        }(),
        [] {
            auto host = importedHost("other port", "db.example.com");
            host.username = "root";
            host.port = 2222;
            return host;
        }(),
    };
    const struct {
        HostImportDuplicatePolicy policy;
        // Of five records, one conflicts with the inventory and one with the file. Skipping leaves
        // 5 - 2 = 3 imported; keeping both imports all 5. The two conflict counts are the same
        // under either policy, because they tell what was found and not what was done about it.
        std::int64_t imported, skipped, existing, source;
    } cases[] = {
        {HostImportDuplicatePolicy::skipExisting, 3, 2, 1, 1},
        {HostImportDuplicatePolicy::keepBoth, 5, 0, 1, 1},
    };
    for (const auto& testCase : cases) {
        const auto result = merged(existing, payloadOf({}, records), testCase.policy);
        EXPECT_EQ(result.sourceHostCount, 5);
        EXPECT_EQ(result.importedHostCount, testCase.imported) << rawValue(testCase.policy);
        EXPECT_EQ(result.skippedDuplicateCount, testCase.skipped) << rawValue(testCase.policy);
        EXPECT_EQ(result.existingConflictCount, testCase.existing) << rawValue(testCase.policy);
        EXPECT_EQ(result.sourceDuplicateCount, testCase.source) << rawValue(testCase.policy);
        EXPECT_EQ(result.invalidHostCount, 0);
        // Each source host is counted once as imported, skipped or invalid. The conflict counts
        // stay out of this sum, since they describe hosts already counted there.
        EXPECT_EQ(result.importedHostCount + result.skippedDuplicateCount + result.invalidHostCount,
                  result.sourceHostCount);
    }
    // Stored hosts come first, then the imported ones in file order. Of two records with the same
    // connection the earlier one stays.
    const auto skipped = merged(existing, payloadOf({}, records));
    std::vector<std::string> names;
    for (const auto& host : skipped.document.hosts) names.push_back(host.name);
    EXPECT_EQ(names, (std::vector<std::string>{"stored", "fresh", "other user", "other port"}));
}

TEST(HostTransferMergeTest, ImportedHostsAreNewCheckedHostsWithTheFilesDates)
{
    HostImportHost key = importedHost("  key  ", "  key.example.com ");
    // A private key host arrives as an agent host with an empty key path, as checked below, so the
    // method isn't simply copied. The custom algorithms, platform and notes are.
    key.authenticationMethod = AuthenticationMethod::privateKey;
    key.referencedPrivateKey = true;
    key.algorithmMode = AlgorithmMode::custom;
    key.customAlgorithms.ciphers = "aes256-gcm@openssh.com";
    key.detectedPlatform = HostPlatform::alpine;
    key.notes = "rack 4";
    // With only a creation date, the update date takes the same value and not the merge's clock.
    // The other two hosts cover both dates given and none given.
    key.createdAt = now.addingSeconds(-100);
    HostImportHost password = importedHost("password", "pw.example.com");
    password.createdAt = now.addingSeconds(-50);
    password.updatedAt = now.addingSeconds(-10);
    const HostImportHost undated = importedHost("undated", "undated.example.com");

    const auto result = merged(InventoryDocument{}, payloadOf({}, {key, password, undated}));
    ASSERT_EQ(result.document.hosts.size(), 3u);
    const HostProfile& keyHost = result.document.hosts[0];
    EXPECT_EQ(keyHost.name, "key");
    EXPECT_EQ(keyHost.hostname, "key.example.com");
    EXPECT_EQ(keyHost.authenticationMethod, AuthenticationMethod::sshAgent);
    EXPECT_EQ(keyHost.privateKeyPath, "");
    EXPECT_EQ(keyHost.algorithmMode, AlgorithmMode::custom);
    EXPECT_EQ(keyHost.customAlgorithms.ciphers, "aes256-gcm@openssh.com");
    EXPECT_EQ(keyHost.detectedPlatform, HostPlatform::alpine);
    EXPECT_EQ(keyHost.notes, "rack 4");
    EXPECT_FALSE(keyHost.groupID);
    EXPECT_EQ(keyHost.createdAt, now.addingSeconds(-100));
    EXPECT_EQ(keyHost.updatedAt, now.addingSeconds(-100));
    EXPECT_EQ(result.document.hosts[1].authenticationMethod, AuthenticationMethod::password);
    EXPECT_EQ(result.document.hosts[1].createdAt, now.addingSeconds(-50));
    EXPECT_EQ(result.document.hosts[1].updatedAt, now.addingSeconds(-10));
    EXPECT_EQ(result.document.hosts[2].createdAt, now);
    EXPECT_EQ(result.document.hosts[2].updatedAt, now);

    // New identifiers on every run.
    const auto again = merged(InventoryDocument{}, payloadOf({}, {key}));
    // The same record merged again gets another identifier, so identifiers aren't derived from the
    // host's content and can't be used to recognise a repeated import.
    EXPECT_NE(again.document.hosts[0].id, keyHost.id);
}

TEST(HostTransferMergeTest, RejectedHostsAreCountedAndAtMostEightDescribed)
{
    std::vector<HostImportHost> records;
    // Everything but the group is valid here. A host whose group is unknown is rejected rather
    // than placed at the top level.
    records.push_back(importedHost("web-1", "web1.example.com", "nowhere"));
    records.push_back(importedHost("db", ""));
    // The issue text starts with the trimmed name or, if that is blank, with the hostname as
    // written. Here both are blank, so nothing stands before the colon; the next record shows "
    // bad host " with its spaces kept.
    records.push_back(importedHost("  ", ""));
    records.push_back(importedHost(" ", " bad host "));
    HostImportHost badPort = importedHost("port", "p.example.com");
    badPort.port = 70000;
    records.push_back(badPort);
    HostImportHost badCiphers = importedHost("ciphers", "c.example.com");
    badCiphers.algorithmMode = AlgorithmMode::custom;
    badCiphers.customAlgorithms.ciphers = "aes;rm";
    records.push_back(badCiphers);
    // Six bad records so far and four here make the ten invalid hosts. Only eight issue texts are
    // kept, so "empty 2" and "empty 3" are counted without being described.
    for (int index = 0; index < 4; ++index) records.push_back(importedHost("empty " + std::to_string(index), ""));
    // Placed after all the rejected records to show that neither they nor the full issue list stop
    // later hosts from being imported.
    records.push_back(importedHost("fine", "fine.example.com"));

    const auto result = merged(InventoryDocument{}, payloadOf({}, records));
    EXPECT_EQ(result.invalidHostCount, 10);
    EXPECT_EQ(result.importedHostCount, 1);
    EXPECT_EQ(result.issues, (std::vector<std::string>{
                                 "web-1：找不到匯入檔指定的群組。",
                                 "db：主機位址格式不正確。",
                                 "：主機位址格式不正確。",
                                 " bad host ：主機位址格式不正確。",
                                 "port：連接埠必須介於 1 到 65535。",
                                 "ciphers：Ciphers 含有不允許的字元。",
                                 "empty 0：主機位址格式不正確。",
                                 "empty 1：主機位址格式不正確。",
                             }));
}

TEST(HostTransferMergeTest, StoredGroupPathsTreatMissingParentsAsTopAndCutCycles)
{
    HostGroup top = storedGroup("Top");
    HostGroup child = storedGroup("Child", top.id);
    HostGroup orphan = storedGroup("Orphan", UUID::random());
    HostGroup loopA = storedGroup("A");
    HostGroup loopB = storedGroup("B", loopA.id);
    // The loop can be closed only now, once both groups have identifiers.
    loopA.parentID = loopB.id;
    HostGroup duplicate = storedGroup("Second");
    // Two entries share one identifier, so six groups give five paths, and the first entry, "Top",
    // keeps its name.
    duplicate.id = top.id;
    // "Child" is listed before its parent on purpose: the paths must not depend on the order of
    // the groups.
    const auto paths = HostTransferService::existingGroupPaths({child, top, orphan, loopA, loopB, duplicate});
    EXPECT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths.at(top.id), "Top");
    EXPECT_EQ(paths.at(child.id), "Top / Child");
    EXPECT_EQ(paths.at(orphan.id), "Orphan");
    // The walk from A meets A again above B: B is cut there, A sits below it.
    EXPECT_EQ(paths.at(loopB.id), "B");
    EXPECT_EQ(paths.at(loopA.id), "B / A");
}

TEST(HostTransferMergeTest, AllGroupPathsTogetherAreBounded)
{
    // 2,000 nested groups of 8 letters spell about 22 MB of paths.
    std::vector<HostImportGroup> chain;
    // Each path repeats all its ancestors, so the total grows with the square of the depth. At
    // depth n a path has 8n letters and n - 1 separators of three characters, 11n - 3 in all.
    for (int depth = 0; depth < 2000; ++depth) {
        chain.push_back(importedGroup("g" + std::to_string(depth), "abcdefgh",
                                      depth == 0 ? std::nullopt : std::optional<std::string>("g" + std::to_string(depth - 1))));
    }
    const auto deep = HostTransferService::merge(InventoryDocument{}, payloadOf(chain, {}),
                                                 HostImportDuplicatePolicy::skipExisting, now);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), HostTransferError::tooManyRecords);
    // The path builder enforces the bound by itself, not just the merge around it.
    EXPECT_EQ(HostTransferService::importedGroupPaths(chain).error(), HostTransferError::tooManyRecords);

    // A chain of 1,000 fits and nests the whole way down.
    chain.resize(1000);
    // By the same sum, 1,000 levels take about 5.5 MB. The host in the last group makes the whole
    // chain needed, so all of it is added whatever the flag for standalone groups says.
    const auto result = merged(InventoryDocument{}, payloadOf(chain, {importedHost("deep", "deep.example.com", "g999")}));
    EXPECT_EQ(result.addedGroupCount, 1000);
    const auto paths = HostTransferService::existingGroupPaths(result.document.groups);
    const UUID leaf = *result.document.hosts[0].groupID;
    // A path of 1,000 names has 999 separators. Counting slashes works because the names contain
    // none.
    EXPECT_EQ(std::count(paths.at(leaf).begin(), paths.at(leaf).end(), '/'), 999);

    // Stored paths count too: the same chain under a stored chain of 1,500 no longer fits.
    InventoryDocument existing;
    std::optional<UUID> parent;
    for (int depth = 0; depth < 1500; ++depth) {
        // The parent is remembered as a copied identifier, since a pointer or reference into the
        // vector would break when it grows.
        existing.groups.push_back(storedGroup("abcdefgh", parent));
        parent = existing.groups.back().id;
    }
    // The stored chain takes about 12.4 MB and the imported one 5.5 MB. Its names are the same, so
    // its paths match stored ones, but they still count towards the total.
    EXPECT_EQ(HostTransferService::merge(existing, payloadOf(chain, {}), HostImportDuplicatePolicy::skipExisting, now)
                  .error(),
              HostTransferError::tooManyRecords);
}

TEST(HostTransferMergeTest, TheParentFirstOrderStartsFromTheSmallestIdentifier)
{
    // An unordered map has no fixed order of its own, so the sorting has to supply it. "a" and "c"
    // have no parent and "a" is smaller; "b" must wait for its parent "c" despite sorting before
    // it, and "d" waits for "b".
    std::unordered_map<std::string, HostImportGroup> groups{
        {"b", importedGroup("b", "B", "c")}, {"a", importedGroup("a", "A")}, {"c", importedGroup("c", "C")},
        {"d", importedGroup("d", "D", "b")}};
    EXPECT_EQ(HostTransferService::topologicallySortedGroupIDs(groups).value(),
              (std::vector<std::string>{"a", "c", "b", "d"}));
}

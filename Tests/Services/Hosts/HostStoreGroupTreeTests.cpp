// Test labels: hosts
#include "Support/Hosts/HostStoreFixture.h"

using namespace Kelvary;
using namespace HostsTest;

namespace {

// Each test gets its own store from SetUp. The helpers go through the store's public calls, so the
// ids and times that tests compare are the ones the store kept.
class GroupTreeTest : public HostStoreTest {
protected:
    void SetUp() override
    {
        HostStoreTest::SetUp();
        store = makeStore();
    }

    // A failed creation is recorded without stopping the test, and a default group comes back that
    // the store does not hold.
    HostGroup create(const std::string& name, const std::optional<UUID>& parent = std::nullopt)
    {
        auto created = store->createGroup(name, parent);
        EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().localizedDescription());
        return created.ok() ? created.value() : HostGroup();
    }

    // Returns the copy read back from the store, not the one built here, so a later check on
    // updatedAt compares with what the save really kept.
    HostProfile hostIn(const std::string& name, const std::optional<UUID>& group)
    {
        HostProfile profile = host(name, name + ".example.com");
        profile.groupID = group;
        EXPECT_TRUE(store->save(profile).ok());
        return *store->profile(profile.id);
    }

    // Success gives an empty string, so comparing with an expected message also fails when a call
    // that should be refused goes through.
    template <typename R>
    static std::string failureOf(const R& result)
    {
        return result.ok() ? "" : result.error().localizedDescription();
    }

    std::unique_ptr<HostStore> store;
};

} // namespace

TEST_F(GroupTreeTest, NamesAreTrimmedAndUniqueAmongSiblings)
{
    // Spaces and the newline are stripped from both ends before the name is stored.
    const HostGroup web = create("  Web \n");
    EXPECT_EQ(web.name, "Web");
    EXPECT_FALSE(web.parentID);
    EXPECT_EQ(failureOf(store->createGroup(" \t", std::nullopt)), "請輸入群組名稱。");
    EXPECT_EQ(failureOf(store->createGroup("WEB", std::nullopt)), "同一層已經有同名群組。");
    // No group of this name was created, yet it counts as taken. The next check shows the same
    // below another group, with the name trimmed before it is compared.
    EXPECT_EQ(failureOf(store->createGroup("未分類", std::nullopt)), "同一層已經有同名群組。");
    EXPECT_EQ(failureOf(store->createGroup(" 未分類 ", web.id)), "同一層已經有同名群組。");
    EXPECT_EQ(failureOf(store->createGroup("x", UUID::random())), "找不到指定的上層群組。");
    // "web" clashes with "Web" only among siblings; below Web itself it is free.
    const HostGroup nested = create("web", web.id);
    EXPECT_EQ(nested.parentID, web.id);
    // Only Web and the nested web exist, so the five refused calls left nothing behind.
    EXPECT_EQ(store->groups().size(), 2u);

    // A group may keep its name, or change only its letter case.
    EXPECT_TRUE(store->updateGroup(web, "Web", std::nullopt).ok());
    // "wEB" equals the group's own stored name when case is ignored, so the sibling check must
    // leave out the group being updated.
    EXPECT_TRUE(store->updateGroup(web, "wEB", std::nullopt).ok());
    EXPECT_EQ(store->group(web.id)->name, "wEB");
    EXPECT_EQ(store->group(web.id)->createdAt, web.createdAt);
}

TEST_F(GroupTreeTest, GroupsCannotMoveIntoTheirOwnSubtree)
{
    const HostGroup a = create("A");
    const HostGroup b = create("B", a.id);
    const HostGroup c = create("C", b.id);
    EXPECT_EQ(failureOf(store->updateGroup(a, "A", a.id)), "群組不能放進自己或自己的子群組。");
    // C is two levels below A (A / B / C), so the check has to follow the whole chain and not just
    // the direct children.
    EXPECT_EQ(failureOf(store->updateGroup(a, "A", c.id)), "群組不能放進自己或自己的子群組。");
    EXPECT_EQ(failureOf(store->updateGroup(a, "A", UUID::random())), "找不到指定的上層群組。");
    // Moving out of the subtree is allowed; an empty parent puts the group at the top level.
    ASSERT_TRUE(store->updateGroup(c, "C", std::nullopt).ok());
    EXPECT_FALSE(store->group(c.id)->parentID);

    // This group was never given to the store, so both updating and deleting it must fail on the
    // lookup.
    HostGroup gone;
    gone.name = "Gone";
    EXPECT_EQ(failureOf(store->updateGroup(gone, "Gone", std::nullopt)), "找不到指定的群組。");
    EXPECT_EQ(failureOf(store->deleteGroup(gone)), "找不到指定的群組。");
}

TEST_F(GroupTreeTest, DeletingAGroupMovesItsDirectMembersUp)
{
    const HostGroup a = create("A");
    const HostGroup b = create("B", a.id);
    const HostGroup c = create("C", b.id);
    const HostProfile inB = hostIn("in-b", b.id);
    const HostProfile inC = hostIn("in-c", c.id);
    // Cut to whole seconds so that a stored time without fractions still passes: a save at 5.7 s
    // kept as 5 s would be smaller than an uncut 5.6 s.
    const Date before = Date::now().truncatedToSeconds();

    ASSERT_TRUE(store->deleteGroup(b).ok());
    EXPECT_FALSE(store->group(b.id));
    EXPECT_EQ(store->profile(inB.id)->groupID, a.id);
    EXPECT_GE(store->profile(inB.id)->updatedAt, before);
    EXPECT_EQ(store->group(c.id)->parentID, a.id);
    // Only direct members move. The host in C stays there and keeps its updatedAt, although C
    // itself now hangs below A.
    EXPECT_EQ(store->profile(inC.id)->groupID, c.id);
    EXPECT_EQ(store->profile(inC.id)->updatedAt, inC.updatedAt);

    // With no parent to move up to, A's host ends without a group and C becomes a top-level group.
    ASSERT_TRUE(store->deleteGroup(*store->group(a.id)).ok());
    EXPECT_FALSE(store->profile(inB.id)->groupID);
    EXPECT_FALSE(store->group(c.id)->parentID);

    // A second store reads the result from disk, where C is the only group left.
    auto reloaded = makeStore();
    EXPECT_EQ(reloaded->groups().size(), 1u);
    EXPECT_FALSE(reloaded->profile(inB.id)->groupID);
}

TEST_F(GroupTreeTest, MovingAHost)
{
    const HostGroup a = create("A");
    const HostProfile profile = hostIn("h", std::nullopt);
    const std::string file = readFile(rootFile("hosts.json"));

    // The host already has no group, so the call succeeds with false, meaning nothing moved; the
    // file and updatedAt must stay as they were.
    auto same = store->moveHost(profile.id, std::nullopt);
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same.value());
    EXPECT_EQ(readFile(rootFile("hosts.json")), file);
    EXPECT_EQ(store->profile(profile.id)->updatedAt, profile.updatedAt);

    EXPECT_EQ(failureOf(store->moveHost(profile.id, UUID::random())), "找不到目標分類。");
    EXPECT_EQ(failureOf(store->moveHost(UUID::random(), a.id)), "找不到要移動的主機。");

    auto moved = store->moveHost(profile.id, a.id);
    ASSERT_TRUE(moved.ok());
    EXPECT_TRUE(moved.value());
    EXPECT_EQ(store->profile(profile.id)->groupID, a.id);
    EXPECT_EQ(store->hostCount(a.id, false), 1);

    blockFile(rootFile("hosts.json"));
    // The save fails here, so the host must be back in A in memory as well, not only in the file.
    EXPECT_FALSE(store->moveHost(profile.id, std::nullopt).ok());
    unblockFile(rootFile("hosts.json"));
    EXPECT_EQ(store->profile(profile.id)->groupID, a.id);
}

TEST_F(GroupTreeTest, APlatformIsRecordedOnce)
{
    const HostProfile profile = hostIn("h", std::nullopt);
    ASSERT_TRUE(store->recordDetectedPlatform(HostPlatform::debian, profile.id).ok());
    EXPECT_EQ(store->profile(profile.id)->detectedPlatform, HostPlatform::debian);
    const std::string file = readFile(rootFile("hosts.json"));
    EXPECT_NE(file.find("\"debian\""), std::string::npos);

    // The first recorded platform wins: ubuntu is ignored without an error, and so is a host id
    // the store does not know.
    ASSERT_TRUE(store->recordDetectedPlatform(HostPlatform::ubuntu, profile.id).ok());
    ASSERT_TRUE(store->recordDetectedPlatform(HostPlatform::ubuntu, UUID::random()).ok());
    EXPECT_EQ(store->profile(profile.id)->detectedPlatform, HostPlatform::debian);
    EXPECT_EQ(readFile(rootFile("hosts.json")), file);
}

TEST_F(GroupTreeTest, FailedWritesTakeTreeChangesBack)
{
    const HostGroup a = create("A");
    const HostGroup b = create("B", a.id);
    const HostProfile profile = hostIn("h", b.id);
    // These are copies, so later changes inside the store cannot alter what the final comparison
    // uses.
    const auto groups = store->groups();
    const auto hosts = store->hosts();

    blockFile(rootFile("hosts.json"));
    EXPECT_FALSE(store->createGroup("C", std::nullopt).ok());
    EXPECT_FALSE(store->updateGroup(b, "Renamed", std::nullopt).ok());
    EXPECT_FALSE(store->deleteGroup(b).ok());
    EXPECT_FALSE(store->recordDetectedPlatform(HostPlatform::alpine, profile.id).ok());
    unblockFile(rootFile("hosts.json"));

    EXPECT_EQ(store->groups(), groups);
    EXPECT_EQ(store->hosts(), hosts);
}

TEST_F(GroupTreeTest, TreeQueries)
{
    // D is created before A, so the expected order below can only come from sorting.
    const HostGroup d = create("D");
    const HostGroup a = create("A");
    const HostGroup b = create("B", a.id);
    const HostGroup c = create("C", b.id);
    hostIn("in-a", a.id);
    hostIn("in-b", b.id);
    hostIn("in-c", c.id);
    hostIn("loose", std::nullopt);

    // Choices come depth first, each with its depth and full path, so a group is followed at once
    // by its subtree.
    const auto all = store->groupChoices(std::nullopt);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], (HostGroupChoice{*store->group(a.id), 0, "A"}));
    EXPECT_EQ(all[1], (HostGroupChoice{*store->group(b.id), 1, "A / B"}));
    EXPECT_EQ(all[2], (HostGroupChoice{*store->group(c.id), 2, "A / B / C"}));
    EXPECT_EQ(all[3], (HostGroupChoice{*store->group(d.id), 0, "D"}));
    // Leaving out B also drops C below it, which leaves A and D.
    const auto withoutB = store->groupChoices(b.id);
    ASSERT_EQ(withoutB.size(), 2u);
    EXPECT_EQ(withoutB[0].path, "A");
    EXPECT_EQ(withoutB[1].path, "D");

    EXPECT_EQ(store->groupPath(c.id), "A / B / C");
    EXPECT_EQ(store->groupPath(UUID::random()), "");
    const auto ancestry = store->groupAncestry(c.id);
    ASSERT_EQ(ancestry.size(), 3u);
    // The ancestry runs from the top group down to the asked group, which is itself included.
    EXPECT_EQ(ancestry.front().id, a.id);
    EXPECT_EQ(ancestry.back().id, c.id);
    EXPECT_TRUE(store->groupAncestry(UUID::random()).empty());

    EXPECT_EQ(store->hostCount(a.id, false), 1);
    // The flag adds the hosts of all subgroups: one each in A, B and C makes 3, while "loose" has
    // no group and is not counted.
    EXPECT_EQ(store->hostCount(a.id, true), 3);
    EXPECT_EQ(store->descendantGroupIDs(a.id, false), (std::unordered_set<UUID>{b.id, c.id}));
    // Here the flag decides whether the asked group itself is part of the set.
    EXPECT_EQ(store->descendantGroupIDs(a.id, true), (std::unordered_set<UUID>{a.id, b.id, c.id}));

    const auto top = store->childGroups(std::nullopt);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].name, "A");
    EXPECT_FALSE(store->profile(std::nullopt));
    EXPECT_FALSE(store->group(UUID::random()));
}

TEST_F(GroupTreeTest, ChildrenSortNumericallyIgnoringCase)
{
    // Plain byte order would give Group9, alpha, group10, and ignoring case alone would still put
    // group10 before Group9. Comparing the digits as numbers puts 9 before 10.
    create("group10");
    create("Group9");
    create("alpha");
    std::vector<std::string> names;
    for (const auto& group : store->childGroups(std::nullopt)) names.push_back(group.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Group9", "group10"}));
}

// Test labels: sync
// The two-way preview of this computer's hosts and groups against their cloud records, over records sealed by
// the real record encryption.

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Hosts/MetadataSyncPreviewPlanner.h"
#include "Support/Sync/MetadataSyncFixture.h"

#include <functional>

using namespace Kelvary;
using namespace MetadataSyncTesting;
using Disposition = MetadataSyncPreviewDisposition;

namespace {

// Checks how the planner turns local groups and hosts plus encrypted cloud records into a preview:
// the disposition of an item, the totals, the sort order, and the errors that replace the preview
// altogether. A test fills a Sides value, hands it to the fixture's preview(), and compares the
// result with literal expectations, including the exact Chinese detail texts. Records are really
// encrypted, so a case can also tell whether a failure came from decryption or from an earlier
// check. This fixed time goes into every call, which makes whole previews comparable for equality.
constexpr Date generated = Date::fromTimeIntervalSince1970(1'700'000'500);

// One planner input. The tests fill it by position, as in Sides{{localGroup}, {},
// {seal(localGroup, 2)}}, so the order of the members is part of how the tables below read: local
// groups, local hosts, then cloud records.
struct Sides {
    std::vector<HostGroup> groups;
    std::vector<HostProfile> hosts;
    std::vector<EncryptedSyncRecord> records;
};

} // namespace

class MetadataSyncPreviewPlannerTest : public MetadataSyncTest {
protected:
    // Uses the fixture's owner and master key for every call, so a test varies only the data on
    // the two sides.
    Result<MetadataSyncPreview, MetadataSyncFailure> preview(const Sides& sides) const
    {
        return MetadataSyncPreviewPlanner::makePreview(sides.groups, sides.hosts, sides.records, owner, masterKey, generated);
    }

    // A record that cannot be opened here: sealed under another key.
    EncryptedSyncRecord unreadable() const
    {
        // Only the key differs from a normal group record: the context is built as usual. Opening
        // therefore fails at authentication, as the end of the identity and size test confirms.
        const VaultMasterKey other = VaultMasterKey::generate(1).value();
        const HostGroup value = group("x");
        VaultRecordContext sealed = context(value.id, SyncRecordType::group, 1);
        return MetadataSyncCodec::encrypt(value, sealed, other).value();
    }
};

// Runs one identifier through the combinations of local value, cloud value and deletion marker.
// Where both sides hold something, the expected type and name are the local ones, while the
// revision is that of the cloud record.
TEST_F(MetadataSyncPreviewPlannerTest, WhatEachSideHoldsDecidesTheItem)
{
    // Every value and record in the table shares this identifier, so both sides collapse into
    // exactly one item per case.
    const UUID id = identifier('a');
    const HostGroup localGroup = group("Web", std::nullopt, id);
    HostGroup renamedGroup = localGroup;
    renamedGroup.name = "Web 2";
    // The name is only spaces, so the preview is expected to show the host name, "db.example.org",
    // instead.
    const HostProfile localHost = host("  ", "db.example.org", std::nullopt, id);
    // This copy differs in its authentication method, and that alone has to make a conflict.
    HostProfile otherKeyPath = localHost;
    otherKeyPath.authenticationMethod = AuthenticationMethod::sshAgent;
    // The private key path and the legacy group name are both set here and absent from the cloud
    // copy, yet the pair must count as unchanged: neither field takes part in the comparison.
    HostProfile keyPathOnly = localHost;
    keyPathOnly.privateKeyPath = "/home/me/.ssh/id";
    keyPathOnly.legacyGroupName = "Old";
    // One second of difference in the modification time is enough for a conflict, even though all
    // other fields agree.
    HostProfile touched = localHost;
    touched.updatedAt = touched.updatedAt.addingSeconds(1);

    // A revision of nullopt means there is no cloud record to take it from. The group facing a
    // marker of type host still expects the deletion text rather than the type mismatch text, so a
    // marker is judged before its type. The functions build their sides only when called, from the
    // locals above by reference.
    const struct {
        const char* name;
        std::function<Sides()> sides;
        SyncRecordType type;
        const char* displayName;
        Disposition disposition;
        const char* detail;
        std::optional<std::uint64_t> revision;
    } cases[] = {
        {"group only here", [&] { return Sides{{localGroup}, {}, {}}; }, SyncRecordType::group, "Web", Disposition::upload,
         "只存在這台電腦。", std::nullopt},
        {"host only here, named by its host name", [&] { return Sides{{}, {localHost}, {}}; }, SyncRecordType::host,
         "db.example.org", Disposition::upload, "只存在這台電腦。", std::nullopt},
        {"group only in the cloud", [&] { return Sides{{}, {}, {seal(localGroup, 3)}}; }, SyncRecordType::group, "Web",
         Disposition::download, "只存在雲端密文。", 3},
        {"host only in the cloud", [&] { return Sides{{}, {}, {seal(localHost, 4)}}; }, SyncRecordType::host,
         "db.example.org", Disposition::download, "只存在雲端密文。", 4},
        {"deletion marker only", [&] { return Sides{{}, {}, {tombstone(id, SyncRecordType::host, 5)}}; },
         SyncRecordType::host, "已刪除的紀錄", Disposition::remoteTombstone, "本機沒有對應資料，不需要動作。", 5},
        {"equal groups", [&] { return Sides{{localGroup}, {}, {seal(localGroup, 2)}}; }, SyncRecordType::group, "Web",
         Disposition::unchanged, "本機與雲端解密內容相同。", 2},
        {"different groups", [&] { return Sides{{localGroup}, {}, {seal(renamedGroup, 2)}}; }, SyncRecordType::group,
         "Web", Disposition::conflict, "同一群組在兩端的內容不同，不會自動覆蓋。", 2},
        {"equal hosts but for the key path", [&] { return Sides{{}, {keyPathOnly}, {seal(localHost, 6)}}; },
         SyncRecordType::host, "db.example.org", Disposition::unchanged, "本機與雲端解密內容相同。", 6},
        {"hosts apart only in their modification time", [&] { return Sides{{}, {localHost}, {seal(touched, 6)}}; },
         SyncRecordType::host, "db.example.org", Disposition::conflict, "同一主機在兩端的內容不同，不會自動覆蓋。", 6},
        {"hosts apart in their authentication", [&] { return Sides{{}, {localHost}, {seal(otherKeyPath, 6)}}; },
         SyncRecordType::host, "db.example.org", Disposition::conflict, "同一主機在兩端的內容不同，不會自動覆蓋。", 6},
        {"group against a deletion marker", [&] { return Sides{{localGroup}, {}, {tombstone(id, SyncRecordType::host, 7)}}; },
         SyncRecordType::group, "Web", Disposition::conflict, "雲端已有刪除標記，但本機仍保留此群組。", 7},
        {"host against a deletion marker", [&] { return Sides{{}, {localHost}, {tombstone(id, SyncRecordType::host, 7)}}; },
         SyncRecordType::host, "db.example.org", Disposition::conflict, "雲端已有刪除標記，但本機仍保留此主機。", 7},
        {"group here, host in the cloud", [&] { return Sides{{localGroup}, {}, {seal(localHost, 8)}}; },
         SyncRecordType::group, "Web", Disposition::conflict, "相同識別碼在兩端代表不同資料類型，不會自動處理。", 8},
        {"host here, group in the cloud", [&] { return Sides{{}, {localHost}, {seal(localGroup, 8)}}; },
         SyncRecordType::host, "db.example.org", Disposition::conflict, "相同識別碼在兩端代表不同資料類型，不會自動處理。",
         8},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto result = preview(entry.sides());
        ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
        // Must stop the test on a mismatch, because the next check indexes the first item.
        ASSERT_EQ(result->items.size(), 1u);
        EXPECT_EQ(result->items[0],
                  (MetadataSyncPreviewItem{id, entry.type, entry.displayName, entry.disposition, entry.detail, entry.revision}));
        EXPECT_EQ(result->generatedAt, generated);
    }
}

// Five identities give five items: the blank group and the unnamed host are uploads, the web group
// is unchanged, the cloud host is a download, and the marker stands alone. The marker has type
// group but isn't counted as a remote group, so that total stays at 1.
TEST_F(MetadataSyncPreviewPlannerTest, CountsAndNames)
{
    // Unlike a host, a group with a blank name has no fallback, and its spaces are shown as they
    // are.
    const HostGroup blank = group("  ");
    const HostGroup web = group("Web");
    // With neither a name nor a host name, the identifier itself becomes the display name.
    const HostProfile unnamed = host("", "");
    const HostProfile cloudHost = host("cloud", "cloud.example.org");
    const UUID deleted = UUID::random();
    const Sides sides{{blank, web}, {unnamed}, {seal(web), seal(cloudHost), tombstone(deleted, SyncRecordType::group)}};

    auto result = preview(sides);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    EXPECT_EQ(result->localGroupCount, 2);
    EXPECT_EQ(result->localHostCount, 1);
    EXPECT_EQ(result->remoteGroupCount, 1);
    EXPECT_EQ(result->remoteHostCount, 1);
    EXPECT_EQ(result->uploadCount(), 2);
    EXPECT_EQ(result->downloadCount(), 1);
    EXPECT_EQ(result->unchangedCount(), 1);
    EXPECT_EQ(result->remoteTombstoneCount(), 1);
    EXPECT_EQ(result->conflictCount(), 0);

    // Returns a marker text for an absent item, so the comparison fails with a readable message
    // instead of reading past the list.
    const auto nameOf = [&result](const UUID& id) {
        for (const auto& item : result->items) {
            if (item.id == id) return item.displayName;
        }
        return std::string("(missing)");
    };
    EXPECT_EQ(nameOf(unnamed.id), unnamed.id.uuidString());
    EXPECT_EQ(nameOf(blank.id), "  ");
    EXPECT_EQ(nameOf(cloudHost.id), "cloud");
    EXPECT_EQ(nameOf(deleted), "已刪除的紀錄");

    // Nothing on either side is a valid input: it succeeds with zero totals and no items.
    auto empty = preview({});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), (MetadataSyncPreview{generated, 0, 0, 0, 0, {}}));
}

TEST_F(MetadataSyncPreviewPlannerTest, ItemsSortByDispositionThenNameThenIdentifier)
{
    // These names are equal once case is ignored, so the identifier decides: '3' comes before 'b',
    // which puts "same" ahead of "Same".
    const HostGroup same1 = group("Same", std::nullopt, identifier('b'));
    const HostGroup same2 = group("same", std::nullopt, identifier('3'));
    // Digits compare as numbers and case is ignored, so host2 precedes Host10. A plain byte
    // comparison would reverse them.
    const HostProfile host10 = host("Host10");
    const HostProfile host2 = host("host2");
    // The name sorts last alphabetically, but the differing port makes it a conflict, and
    // conflicts lead the list. This shows that disposition outranks name.
    const HostProfile conflicted = host("zeta");
    HostProfile conflictedCloud = conflicted;
    conflictedCloud.port = 2200;
    const HostProfile downloaded = host("alpha");
    const HostProfile unchanged = host("beta");
    const UUID deleted = UUID::random();

    Sides sides{{same1, same2},
                {host10, host2, conflicted, unchanged},
                {tombstone(deleted, SyncRecordType::host), seal(unchanged), seal(downloaded), seal(conflictedCloud)}};
    auto result = preview(sides);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    std::vector<std::string> order;
    for (const auto& item : result->items) order.push_back(item.displayName + ":" + std::string(rawValue(item.disposition)));
    EXPECT_EQ(order, (std::vector<std::string>{"zeta:conflict", "host2:upload", "Host10:upload", "same:upload",
                                               "Same:upload", "alpha:download", "beta:unchanged",
                                               "已刪除的紀錄:remoteTombstone"}));

    // The input order does not matter.
    std::reverse(sides.groups.begin(), sides.groups.end());
    std::reverse(sides.hosts.begin(), sides.hosts.end());
    std::reverse(sides.records.begin(), sides.records.end());
    // Compares the whole previews, identifiers and totals included, not just the flattened names.
    EXPECT_EQ(preview(sides).value(), result.value());
}

// The tree under test joins local and cloud groups and leaves out those with a deletion marker,
// even if a local copy remains. Parents must exist in it without cycles. A cloud host's group must
// be in it too, whereas a local host pointing at an unknown group is let through. If both rules
// are broken, the hierarchy error is the one reported.
TEST_F(MetadataSyncPreviewPlannerTest, TheGroupTreeAMergeWouldProduceIsChecked)
{
    const HostGroup top = group("Top");
    const HostGroup child = group("Child", top.id);
    const HostGroup localOnly = group("Local");
    const HostGroup self = [] {
        HostGroup value = group("Self");
        value.parentID = value.id;
        return value;
    }();
    // Each group needs the other's identifier, so the loop is closed by setting the first parent
    // after the second group exists.
    HostGroup loopA = group("A");
    HostGroup loopB = group("B", loopA.id);
    loopA.parentID = loopB.id;

    // An empty optional stands for a case that must succeed.
    const std::optional<MetadataSyncPreviewError> ok;
    const auto hierarchy = MetadataSyncPreviewError::invalidRemoteHierarchy;
    const auto missingGroup = MetadataSyncPreviewError::missingRemoteGroup;
    const struct {
        const char* name;
        std::function<Sides()> sides;
        std::optional<MetadataSyncPreviewError> error;
    } cases[] = {
        {"a local group that is its own parent", [&] { return Sides{{self}, {}, {}}; }, hierarchy},
        {"two cloud groups naming each other", [&] { return Sides{{}, {}, {seal(loopA), seal(loopB)}}; }, hierarchy},
        {"a cloud group under a local one", [&] { return Sides{{top}, {}, {seal(child)}}; }, ok},
        {"a local group under a cloud one", [&] { return Sides{{child}, {}, {seal(top)}}; }, ok},
        {"a local group under a deleted one", [&] { return Sides{{top, child}, {}, {tombstone(top.id, SyncRecordType::group)}}; },
         hierarchy},
        {"a local group whose parent is nowhere", [&] { return Sides{{child}, {}, {}}; }, hierarchy},
        {"a cloud host in a local-only group", [&] { return Sides{{localOnly}, {}, {seal(host("h", "h.example.org", localOnly.id))}}; },
         ok},
        {"a cloud host in a deleted group",
         [&] { return Sides{{localOnly}, {}, {tombstone(localOnly.id, SyncRecordType::group), seal(host("h", "h.example.org", localOnly.id))}}; },
         missingGroup},
        {"a local host in a group that is nowhere", [&] { return Sides{{}, {host("h", "h.example.org", UUID::random())}, {}}; }, ok},
        {"a dangling parent beside a host without its group",
         [&] { return Sides{{child}, {}, {seal(host("h", "h.example.org", UUID::random()))}}; }, hierarchy},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto result = preview(entry.sides());
        if (!entry.error) {
            EXPECT_TRUE(result.ok()) << result.error().localizedDescription();
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(*entry.error)) << result.error().localizedDescription();
    }
}

// Each case with an unreadable record expects a size or identity error, which can only come out if
// that check runs before decryption reaches the record.
TEST_F(MetadataSyncPreviewPlannerTest, IdentitiesAndSizeAreCheckedBeforeAnythingIsOpened)
{
    const HostGroup web = group("Web");
    // Takes the group's identifier on purpose: an identifier must be unique across groups and
    // hosts together, not just within one type.
    const HostProfile db = host("db", "db.example.org", std::nullopt, web.id);
    const HostProfile other = host("other");
    const EncryptedSyncRecord broken = unreadable();
    EncryptedSyncRecord brokenCopy = broken;

    const struct {
        const char* name;
        std::function<Sides()> sides;
        MetadataSyncPreviewError error;
    } cases[] = {
        {"a local group and host sharing an identifier", [&] { return Sides{{web}, {db}, {}}; },
         MetadataSyncPreviewError::duplicateLocalIdentity},
        {"two local hosts sharing an identifier", [&] { return Sides{{}, {other, other}, {}}; },
         MetadataSyncPreviewError::duplicateLocalIdentity},
        {"a repeated record, the second unreadable", [&] { return Sides{{}, {}, {seal(group("x", std::nullopt, broken.id)), brokenCopy}}; },
         MetadataSyncPreviewError::duplicateRemoteIdentity},
        {"a cloud group and host sharing an identifier", [&] { return Sides{{}, {}, {seal(web), seal(db)}}; },
         MetadataSyncPreviewError::duplicateRemoteIdentity},
        {"10,001 records, one unreadable", [&] {
             Sides sides;
             // The copies also share one identifier, so this case shows that size is checked
             // before duplicates as well.
             sides.records.assign(10'001, broken);
             return sides;
         }, MetadataSyncPreviewError::tooManyRecords},
        {"10,001 local values, and an unreadable record", [&] {
             Sides sides;
             // 6,001 groups and 4,000 hosts make 10,001. Neither list passes the limit alone, so
             // the limit applies to their sum.
             for (int i = 0; i < 6'001; ++i) sides.groups.push_back(group("g" + std::to_string(i)));
             for (int i = 0; i < 4'000; ++i) sides.hosts.push_back(host("h" + std::to_string(i)));
             sides.records.push_back(broken);
             return sides;
         }, MetadataSyncPreviewError::tooManyRecords},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto result = preview(entry.sides());
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(entry.error)) << result.error().localizedDescription();
    }

    // The same record on its own does reach decryption and fails there, which gives the cases
    // above their meaning.
    auto undecryptable = preview(Sides{{}, {}, {broken}});
    EXPECT_TRUE(undecryptable.error().is(VaultCryptoError(VaultCryptoError::Kind::authenticationFailed)));
}

// Together with the 10,001 cases above, this fixes the limit as inclusive: exactly 10,000 values
// and 10,000 records still pass.
TEST_F(MetadataSyncPreviewPlannerTest, TenThousandOnEachSideAreAccepted)
{
    Sides sides;
    for (int i = 0; i < 6'000; ++i) {
        sides.groups.push_back(group("group " + std::to_string(i)));
        sides.records.push_back(seal(sides.groups.back()));
    }
    for (int i = 0; i < 4'000; ++i) {
        // Host i belongs to group i. The index stays in range because there are 6,000 groups for
        // 4,000 hosts, and each host's group exists on both sides.
        sides.hosts.push_back(host("host " + std::to_string(i), "h" + std::to_string(i) + ".example.org",
                                   sides.groups[static_cast<std::size_t>(i)].id));
        sides.records.push_back(seal(sides.hosts.back()));
    }
    auto result = preview(sides);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    EXPECT_EQ(result->unchangedCount(), 10'000);
    EXPECT_EQ(result->remoteGroupCount, 6'000);
    EXPECT_EQ(result->remoteHostCount, 4'000);
}

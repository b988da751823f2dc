// Test labels: sync
// The three-way plan of host and group sync: this computer's values, their cloud records (sealed by the real
// record encryption) and the baseline, combined case by case.

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Support/Sync/MetadataSyncFixture.h"

#include <functional>
#include <limits>

using namespace Kelvary;
using namespace MetadataSyncTesting;
using Disposition = MetadataManualSyncDisposition;

namespace {

// A fixed time, 500 seconds after the baseline's, so that whole plans and previews can be compared
// for equality.
constexpr Date generated = Date::fromTimeIntervalSince1970(1'700'000'500);

// What one plan is made from: this computer's groups and hosts, the sealed cloud records, and the
// baseline entries. An empty member means that side knows nothing, which is how the rows express
// "new" and "gone".
struct Sides {
    std::vector<HostGroup> groups;
    std::vector<HostProfile> hosts;
    std::vector<EncryptedSyncRecord> records;
    std::vector<MetadataSyncBaselineEntry> entries;
};

// Gives the entry left by an earlier agreement on this value and record. The revision and type
// come from the record and the content digest from the value, so passing the same pair to a plan
// again should count as unchanged.
template <typename Value>
MetadataSyncBaselineEntry entryFor(const Value& value, const EncryptedSyncRecord& record)
{
    return {value.id, record.recordType, record.revision, MetadataSyncCodec::contentDigest(value).value(),
            MetadataSyncCodec::encryptedRecordDigest(record).value()};
}

} // namespace

// Supplies a baseline whose header is valid for this account, so a test varies only the entries
// unless it alters the header on purpose.
class MetadataManualSyncPlannerTest : public MetadataSyncTest {
protected:
    // Schema version 1 and the digest of the current owner are what the planner accepts; the
    // failure test changes each of them in turn and expects invalidBaseline.
    MetadataSyncBaseline baselineWith(std::vector<MetadataSyncBaselineEntry> entries) const
    {
        return {1, MetadataSyncBaselineStore::ownerDigest(owner), Date::fromTimeIntervalSince1970(1'700'000'000),
                thisDevice, std::move(entries)};
    }

    Result<MetadataManualSyncPlan, MetadataSyncFailure> plan(const Sides& sides) const
    {
        return MetadataManualSyncPlanner::makePlan(sides.groups, sides.hosts, sides.records, baselineWith(sides.entries),
                                                   owner, masterKey, generated);
    }

    // Seals a group under a different master key. The record is well formed and has a real
    // identifier and type, but it cannot be opened with the fixture's key, so it shows whether a
    // check runs before or after decryption. The caller chooses the identifier so that it can
    // collide with another record.
    EncryptedSyncRecord unreadable(const UUID& id) const
    {
        const VaultMasterKey other = VaultMasterKey::generate(1).value();
        return MetadataSyncCodec::encrypt(group("x", std::nullopt, id), context(id, SyncRecordType::group, 1), other).value();
    }
};

TEST_F(MetadataManualSyncPlannerTest, EachCombinationOfTheThreeSides)
{
    // Local values, records and entries all share this identifier, so the planner has to join them
    // into at most one item per row.
    const UUID id = identifier('a');
    const HostProfile db = host("db", "db.example.org", std::nullopt, id);
    // Only the modification time moves, by 60 seconds, and the rows expect that alone to count as
    // a local edit. The cloud-side edit changes the port instead, so the two edits never have
    // equal content.
    HostProfile edited = db;
    edited.updatedAt = edited.updatedAt.addingSeconds(60);
    HostProfile editedElsewhere = db;
    editedElsewhere.port = 2200;
    // A group under the host's identifier, for the rows where the kinds on the two sides disagree.
    const HostGroup sameID = group("Web", std::nullopt, id);
    const EncryptedSyncRecord at4 = seal(db, 4);
    const EncryptedSyncRecord at7 = seal(db, 7);
    // Each entry is made from the very record that goes into the cloud list, so both digests match
    // and the row differs only where it means to.
    const MetadataSyncBaselineEntry agreedAt4 = entryFor(db, at4);
    const MetadataSyncBaselineEntry agreedAt7 = entryFor(db, at7);
    // The largest signed 64-bit value, 9223372036854775807. An update from one below it announces
    // exactly this number, and an update already at it announces the same number again, not one
    // more.
    constexpr std::uint64_t lastStorable = std::numeric_limits<std::int64_t>::max();
    const EncryptedSyncRecord atLastStorable = seal(db, lastStorable);
    const EncryptedSyncRecord beforeLastStorable = seal(db, lastStorable - 1);
    // The largest unsigned value, where adding one would wrap to 0. The deletion row expects the
    // announced revision to stay at 18446744073709551615.
    const EncryptedSyncRecord atLargest = seal(db, std::numeric_limits<std::uint64_t>::max());

    // The first group of rows has no baseline entry, so two differing sides are a conflict, while
    // equal content means a repair. With an entry, each side is compared with it: one changed side
    // gives an upload, a download or a deletion, two give a conflict unless their content is
    // equal. Equality is a repair only at a higher revision: the same edit sealed at 5 over a
    // baseline at 4 is repaired, at 4 it conflicts.
    const struct {
        const char* name;
        // A function, so the sides are built when the row runs; the lambdas refer to the locals
        // above, which outlive the loop.
        std::function<Sides()> sides;
        // No value means the plan must hold no item. The revision in an item is the cloud's
        // current one, while an upload's text names the next: an edit at 7 keeps 7 in the item and
        // announces 8. It is empty when the cloud has no record.
        std::optional<MetadataManualSyncItem> item;
    } cases[] = {
        // Without a baseline entry.
        {"a cloud tombstone alone", [&] { return Sides{{}, {}, {tombstone(id, SyncRecordType::host, 3)}, {}}; }, std::nullopt},
        {"new in the cloud", [&] { return Sides{{}, {}, {seal(db, 3)}, {}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::download, "雲端新增，可安全下載合併。", 3}},
        {"new here", [&] { return Sides{{}, {db}, {}, {}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::uploadCreate, "本機新增；雲端尚無此識別碼。",
                                std::nullopt}},
        {"on both sides, apart, never agreed", [&] { return Sides{{}, {db}, {seal(editedElsewhere, 2)}, {}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::conflict,
                                "這筆資料不在基線中，但兩端同時存在。", 2}},
        {"this computer's own write, never registered", [&] { return Sides{{}, {db}, {seal(db, 2, thisDevice)}, {}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::baselineRepair,
                                "先前上傳已成功，只需修復這台電腦的本機基線。", 2}},
        {"equal content from another computer, never registered", [&] { return Sides{{}, {db}, {seal(db, 2)}, {}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::baselineRepair,
                                "兩端內容已一致，只需安全更新這台電腦的同步基線。", 2}},
        {"a tombstone against a value, never agreed",
         [&] { return Sides{{}, {db}, {tombstone(id, SyncRecordType::host, 2)}, {}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::conflict,
                                "這筆資料不在基線中，但兩端同時存在。", 2}},
        {"another kind in the cloud, never agreed", [&] { return Sides{{sameID}, {}, {seal(db, 2, thisDevice)}, {}}; },
         MetadataManualSyncItem{id, SyncRecordType::group, "Web", Disposition::conflict,
                                "這筆資料不在基線中，但兩端同時存在。", 2}},

        // With a baseline entry.
        {"a kind other than the baseline's", [&] { return Sides{{sameID}, {}, {at4}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::group, "Web", Disposition::conflict, "資料類型與同步基線不一致。", 4}},
        {"gone from both sides", [&] { return Sides{{}, {}, {}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "雲端缺少的刪除紀錄", Disposition::conflict,
                                "本機與雲端都缺少基線中的紀錄。", std::nullopt}},
        {"deleted on both sides", [&] { return Sides{{}, {}, {tombstone(id, SyncRecordType::host, 5)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "已刪除的紀錄", Disposition::remoteDeletion,
                                "本機與雲端都已刪除；將完成本機基線清理。", 5}},
        {"deleted here only, at revision 4", [&] { return Sides{{}, {}, {at4}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::localDeletion,
                                "只有本機刪除；將安全上傳 revision 5 的加密刪除標記。", 4}},
        {"deleted here, changed in the cloud", [&] { return Sides{{}, {}, {seal(editedElsewhere, 5)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::conflict,
                                "本機刪除後雲端又被修改，需要套用最近變更確認規則。", 5}},
        {"gone from the cloud", [&] { return Sides{{}, {db}, {}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::conflict, "雲端缺少基線中的紀錄。",
                                std::nullopt}},
        {"the same on all three", [&] { return Sides{{}, {db}, {at4}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::unchanged, "本機與雲端都等於同步基線。", 4}},
        {"edited here only, at revision 7", [&] { return Sides{{}, {edited}, {at7}, {agreedAt7}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::uploadUpdate,
                                "只有本機修改，可安全上傳 revision 8。", 7}},
        {"changed in the cloud only", [&] { return Sides{{}, {db}, {seal(editedElsewhere, 5)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::download, "只有雲端改變，可先備份再安全套用。",
                                5}},
        {"deleted in the cloud only", [&] { return Sides{{}, {db}, {tombstone(id, SyncRecordType::host, 5)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::remoteDeletion,
                                "只有雲端刪除；將先備份再安全套用。", 5}},
        {"this computer's upload landed, baseline behind", [&] { return Sides{{}, {edited}, {seal(edited, 5, thisDevice)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::baselineRepair,
                                "先前上傳已成功，只需修復這台電腦的本機基線。", 5}},
        {"both made the same change", [&] { return Sides{{}, {edited}, {seal(edited, 5)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::baselineRepair,
                                "兩端內容已一致，只需安全更新這台電腦的同步基線。", 5}},
        {"the same change at no higher revision", [&] { return Sides{{}, {edited}, {seal(edited, 4, thisDevice)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::conflict,
                                "本機與雲端都在基線後改變，不會自動覆蓋。", 4}},
        {"different changes on both sides", [&] { return Sides{{}, {edited}, {seal(editedElsewhere, 5)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::conflict,
                                "本機與雲端都在基線後改變，不會自動覆蓋。", 5}},
        {"edited here, deleted in the cloud", [&] { return Sides{{}, {edited}, {tombstone(id, SyncRecordType::host, 5)}, {agreedAt4}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::conflict,
                                "本機與雲端都在基線後改變，不會自動覆蓋。", 5}},

        // Revisions at the end of what the cloud can store.
        {"an update after the last revision but one",
         [&] { return Sides{{}, {edited}, {beforeLastStorable}, {entryFor(db, beforeLastStorable)}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::uploadUpdate,
                                "只有本機修改，可安全上傳 revision 9223372036854775807。", lastStorable - 1}},
        {"an update after the last storable revision",
         [&] { return Sides{{}, {edited}, {atLastStorable}, {entryFor(db, atLastStorable)}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::uploadUpdate,
                                "只有本機修改，可安全上傳 revision 9223372036854775807。", lastStorable}},
        {"a deletion after the largest revision", [&] { return Sides{{}, {}, {atLargest}, {entryFor(db, atLargest)}}; },
         MetadataManualSyncItem{id, SyncRecordType::host, "db", Disposition::localDeletion,
                                "只有本機刪除；將安全上傳 revision 18446744073709551615 的加密刪除標記。",
                                std::numeric_limits<std::uint64_t>::max()}},
    };
    for (const auto& entry : cases) {
        // The rows share the assertions below, so the trace is what names the failing one.
        SCOPED_TRACE(entry.name);
        auto result = plan(entry.sides());
        ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
        // A tombstone for a record this computer never knew leaves nothing to do, and it must not
        // appear even as unchanged.
        if (!entry.item) {
            EXPECT_TRUE(result->items.empty());
            continue;
        }
        // Guards the index on the next line; a second item would mean the sides were not joined by
        // identifier.
        ASSERT_EQ(result->items.size(), 1u);
        // Compares the whole item, including the text shown to the user, so a changed wording
        // fails here as well as a changed disposition.
        EXPECT_EQ(result->items[0], *entry.item);
    }
}

TEST_F(MetadataManualSyncPlannerTest, FailuresStopThePlan)
{
    const HostGroup web = group("Web");
    // Takes the group's identifier. Identifiers have to be unique across groups and hosts
    // together, not only within each list.
    const HostProfile db = host("db", "db.example.org", std::nullopt, web.id);
    // Opening this record gives an authentication failure. A row that holds it but expects another
    // error therefore proves that the other check comes first.
    const EncryptedSyncRecord broken = unreadable(UUID::random());

    // Takes a whole baseline because the rows alter its header. The entries inside sides are not
    // read here; baseline entries have to go into the baseline argument.
    const auto planWith = [&](const MetadataSyncBaseline& baseline, const Sides& sides) {
        return MetadataManualSyncPlanner::makePlan(sides.groups, sides.hosts, sides.records, baseline, owner, masterKey,
                                                   generated);
    };
    MetadataSyncBaseline newer = baselineWith({});
    newer.schemaVersion = 2;
    MetadataSyncBaseline foreign = baselineWith({});
    // The baseline stays well formed but belongs to a different owner, which must be refused like
    // an unknown schema.
    foreign.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest("uid-B");
    // Sealed once and used for both entries and for the cloud list, so group, record and entry
    // agree and the repeated entry is the only thing left to refuse.
    const EncryptedSyncRecord webRecord = seal(web);
    MetadataSyncBaseline twice = baselineWith({entryFor(web, webRecord), entryFor(web, webRecord)});

    // Several rows hold two faults to pin the order of the checks: the baseline header before any
    // record is opened, duplicate identifiers before the blank group name is checked, and a
    // repeated record before its second copy is decrypted. Moving a check changes which error the
    // user sees.
    const struct {
        const char* name;
        MetadataSyncBaseline baseline;
        Sides sides;
        // A predicate rather than a value, because the expected errors belong to three different
        // types.
        std::function<bool(const MetadataSyncFailure&)> expected;
    } cases[] = {
        {"a baseline of another schema, before any record is opened", newer, {{}, {}, {broken}, {}},
         [](const auto& error) { return error.is(MetadataManualSyncError::invalidBaseline); }},
        {"another account's baseline", foreign, {{}, {}, {broken}, {}},
         [](const auto& error) { return error.is(MetadataManualSyncError::invalidBaseline); }},
        {"a host and a group sharing an identifier", baselineWith({}), {{web}, {db}, {}, {}},
         [](const auto& error) { return error.is(MetadataManualSyncError::duplicateIdentity); }},
        {"a duplicate before an invalid value", baselineWith({}), {{group(" "), web}, {db}, {}, {}},
         [](const auto& error) { return error.is(MetadataManualSyncError::duplicateIdentity); }},
        {"a repeated record, the second unreadable", baselineWith({}),
         {{}, {}, {seal(group("x", std::nullopt, broken.id)), broken}, {}},
         [](const auto& error) { return error.is(MetadataManualSyncError::duplicateIdentity); }},
        {"a local group that could not be uploaded", baselineWith({}), {{group("   ")}, {}, {}, {}},
         [](const auto& error) { return error.is(MetadataSyncCodecError::invalidPayload); }},
        {"a record that does not open", baselineWith({}), {{}, {}, {broken}, {}},
         [](const auto& error) { return error.is(VaultCryptoError(VaultCryptoError::Kind::authenticationFailed)); }},
        {"two baseline entries of one record", twice, {{web}, {}, {webRecord}, {}},
         [](const auto& error) { return error.is(MetadataManualSyncError::invalidBaseline); }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto result = planWith(entry.baseline, entry.sides);
        // error() below needs a failed result, so a plan that succeeds by mistake has to end the
        // test here.
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(entry.expected(result.error())) << result.error().localizedDescription();
    }

    // Nothing on any side is a valid plan, not a failure.
    auto empty = plan({});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), (MetadataManualSyncPlan{generated, 0, 0, 0, 0, {}}));
    // With no download in the plan there is nothing to apply, so an empty plan must not offer it.
    EXPECT_FALSE(empty->canApplyRemoteChanges());
}

TEST_F(MetadataManualSyncPlannerTest, ItemsSortByRankThenNameThenIdentifier)
{
    // Each value below is set up to land in one disposition. This one is the same here, in the
    // cloud and in the baseline, so it is unchanged.
    const HostProfile kept = host("kept");
    const EncryptedSyncRecord keptRecord = seal(kept, 2);
    // Left out of the local hosts but present in the cloud and the baseline, which makes it a
    // local deletion.
    const HostProfile removedHere = host("removed here");
    const EncryptedSyncRecord removedRecord = seal(removedHere, 3);
    // Still here, agreed at revision 3, and a tombstone at revision 4 in the cloud: a remote
    // deletion.
    const HostProfile removedThere = host("removed there");
    const HostProfile conflicted = host("conflicted");
    // The port differs in the cloud and no baseline entry exists, so neither side can be called
    // the newer one.
    HostProfile conflictedThere = conflicted;
    conflictedThere.port = 2200;
    // The pair tests natural order: case is ignored and digits compare as numbers, so host2 comes
    // before Host10. A plain byte comparison would put Host10 first on both counts.
    const HostProfile host10 = host("Host10");
    const HostProfile host2 = host("host2");
    // The names are equal once case is ignored, so the identifier decides: '2' before 'd' puts
    // "same" ahead of "Same", the reverse of byte order.
    const HostGroup same1 = group("Same", std::nullopt, identifier('d'));
    const HostGroup same2 = group("same", std::nullopt, identifier('2'));
    // Present on both sides with equal content but no baseline entry, hence a repair. The next
    // host exists only in the cloud, hence a download.
    const HostProfile repaired = host("repaired");
    const HostProfile downloaded = host("downloaded");

    Sides sides{{same1, same2},
                {kept, removedThere, conflicted, host10, host2, repaired},
                {keptRecord, removedRecord, tombstone(removedThere.id, SyncRecordType::host, 4), seal(conflictedThere, 5),
                 seal(repaired, 2), seal(downloaded, 9)},
                {entryFor(kept, keptRecord), entryFor(removedHere, removedRecord), entryFor(removedThere, seal(removedThere, 3))}};
    auto result = plan(sides);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    std::vector<std::string> order;
    // Joining name and disposition checks both in one comparison, so an item in the right place
    // with the wrong disposition still fails.
    for (const auto& item : result->items) order.push_back(item.displayName + ":" + std::string(rawValue(item.disposition)));
    // Conflicts lead and unchanged items come last, with deletions, uploads, repairs and downloads
    // between them in that order. Names are compared only within a rank: "downloaded" follows
    // "repaired" although it sorts earlier.
    EXPECT_EQ(order, (std::vector<std::string>{"conflicted:conflict", "removed here:localDeletion",
                                               "removed there:remoteDeletion", "host2:uploadCreate",
                                               "Host10:uploadCreate", "same:uploadCreate", "Same:uploadCreate",
                                               "repaired:baselineRepair", "downloaded:download", "kept:unchanged"}));
    EXPECT_EQ(result->localGroupCount, 2);
    EXPECT_EQ(result->localHostCount, 6);
    EXPECT_EQ(result->remoteGroupCount, 0);
    // Six records were given, but the tombstone is not counted as a host, which leaves five.
    EXPECT_EQ(result->remoteHostCount, 5);
    // The four uploads are host2, Host10 and the two groups. The local deletion is not among them;
    // it counts with the remote one in the next line.
    EXPECT_EQ(result->uploadCount(), 4);
    EXPECT_EQ(result->deletionCount(), 2);
    EXPECT_EQ(result->conflictCount(), 1);
    EXPECT_EQ(result->repairCount(), 1);
    EXPECT_EQ(result->downloadCount(), 1);
    EXPECT_EQ(result->unchangedCount(), 1);

    // Reversing every input must give an equal plan, so neither the order of the lists nor that of
    // the baseline entries may show in the result. This also covers the equal names, which a sort
    // without the identifier could leave in input order.
    std::reverse(sides.groups.begin(), sides.groups.end());
    std::reverse(sides.hosts.begin(), sides.hosts.end());
    std::reverse(sides.records.begin(), sides.records.end());
    std::reverse(sides.entries.begin(), sides.entries.end());
    EXPECT_EQ(plan(sides).value(), result.value());
}

TEST_F(MetadataManualSyncPlannerTest, RemoteChangesApplyOnlyWhenNothingStandsInTheWay)
{
    // Each item gets its own identifier and otherwise fixed fields, so the answers below can
    // depend only on the dispositions.
    const auto item = [](Disposition disposition) {
        return MetadataManualSyncItem{UUID::random(), SyncRecordType::host, "h", disposition, "", 1};
    };
    // Applying needs at least one download. Deletions on either side and unchanged items may stand
    // beside it, but a repair, an upload or a conflict blocks it. Deletions without a download are
    // not enough.
    const struct {
        const char* name;
        std::vector<Disposition> dispositions;
        bool canApply;
    } cases[] = {
        {"downloads", {Disposition::download, Disposition::download}, true},
        {"downloads and deletions", {Disposition::download, Disposition::remoteDeletion, Disposition::localDeletion}, true},
        {"downloads and unchanged", {Disposition::download, Disposition::unchanged}, true},
        {"deletions only", {Disposition::remoteDeletion}, false},
        {"a repair among downloads", {Disposition::download, Disposition::baselineRepair}, false},
        {"an upload among downloads", {Disposition::download, Disposition::uploadUpdate}, false},
        {"a conflict among downloads", {Disposition::download, Disposition::conflict}, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The counts stay at their defaults; only the items are filled in, since those alone
        // separate the rows.
        MetadataManualSyncPlan plan;
        for (Disposition disposition : entry.dispositions) plan.items.push_back(item(disposition));
        EXPECT_EQ(plan.canApplyRemoteChanges(), entry.canApply);
    }

    // The preview shape of a plan.
    MetadataManualSyncPlan plan{generated, 1, 2, 3, 4, {}};
    // One item of each disposition, in a known order that the preview has to keep. The plan's four
    // counts are all different, so a swapped pair would show in the checks below.
    for (Disposition disposition : {Disposition::uploadCreate, Disposition::uploadUpdate, Disposition::localDeletion,
                                    Disposition::download, Disposition::remoteDeletion, Disposition::conflict,
                                    Disposition::baselineRepair, Disposition::unchanged}) {
        plan.items.push_back(item(disposition));
    }
    const MetadataSyncPreview preview = plan.preview();
    EXPECT_EQ(preview.generatedAt, generated);
    // The plan was given 1 local group, 2 local hosts, 3 cloud groups and 4 cloud hosts, so 2 and
    // 4 prove that the host counts were taken and not the group counts.
    EXPECT_EQ(preview.localHostCount, 2);
    EXPECT_EQ(preview.remoteHostCount, 4);
    std::vector<std::string> mapped;
    for (const auto& previewItem : preview.items) mapped.emplace_back(rawValue(previewItem.disposition));
    // Eight dispositions fold into four. A local deletion shows as an upload because a tombstone
    // has to be sent, a remote deletion shows as a download, and a repair shows as unchanged
    // because both sides already hold the same content.
    EXPECT_EQ(mapped, (std::vector<std::string>{"upload", "upload", "upload", "download", "download", "conflict",
                                                "unchanged", "unchanged"}));
    // Index 2 is the local deletion, whose disposition changes on the way; its identifier must
    // still lead back to the plan's item.
    EXPECT_EQ(preview.items[2].id, plan.items[2].id);
}

// Two computers synchronising their snippets, and their remote-folder bookmarks, through each kind's real
// backend and the Firestore emulator (one project per test), each with its own store on its own temporary root
// and its own device identifier, bound to one account and sealing with one master key: items travelling, edits
// and deletions on both sides, conflict copies kept and settled, uploads a commit's worth at a time, and the
// races, for which a wrapper around the real backend lets the other computer act between the listing and a
// commit, or while a commit is under way.
// After every pass the kind's file must reload into an equal store.
// Test labels: sync peer

#include "Services/Sync/Partitions/PartitionSyncComputers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace Kelvary;
using namespace Kelvary::PartitionSyncTesting;

// Runs sync passes and compares what they leave in a computer's partition and in the cloud. An
// entry lists identifier, current value, value last agreed with the cloud, revision and review
// flag: unless it awaits review, a current value that differs from the agreed one is still to be
// uploaded, and equal ones are settled. The order of the two computers' passes decides whose
// version reaches the cloud first. Counts and races go through a hooked backend, and a test that
// lends B's store to another computer has to move it back before using `b` for a pass.
TYPED_TEST_SUITE(PartitionSyncEngineTest, TestSupport::PartitionKinds, TestSupport::PartitionKindNames);

TYPED_TEST(PartitionSyncEngineTest, AnEmptyAccountCompletesWithoutWriting)
{
    using K = TypeParam;
    // Writes are counted by this wrapper, so the computer under test must be built on it; `a` and
    // `b` talk to `cloud` directly and would leave the counters at zero.
    typename TestFixture::HookedBackend counted(*this->cloud);
    SyncComputer<K> quiet(this->project, counted);
    this->expectPass(quiet.pass(), K::Pass::completed);
    EXPECT_EQ(counted.writes, 0);
    EXPECT_TRUE(this->listing().empty());
}

TYPED_TEST(PartitionSyncEngineTest, AnItemMadeOnOneComputerAppearsOnTheOther)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    auto& a = *this->a;
    auto& b = *this->b;
    const auto made = K::item("磁碟用量", "/srv/disk");
    a.save(made);
    this->expectPass(a.pass(), K::Pass::completed);

    const auto record = this->cloudRecord(made.id);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->revision, 1u);
    EXPECT_EQ(record->modifiedByDeviceID, a.deviceID);
    // The upload's acknowledgement turns the new item's missing agreed value into the value sent
    // and its revision from 0 to 1, so a further pass finds nothing to send.
    EXPECT_EQ(*a.entry(made.id), (Entry{made.id, made, made, 1, false}));

    // Read before the pass, because the merge is about to put a new item into B's store, and that
    // must not count as an edit made here.
    const std::int64_t changes = b.store->changeRevision();
    this->expectPass(b.pass(), K::Pass::completed);
    ASSERT_EQ(K::items(*b.store).size(), 1u);
    EXPECT_EQ(K::items(*b.store)[0], made);
    EXPECT_EQ(*b.entry(made.id), (Entry{made.id, made, made, 1, false}));
    EXPECT_EQ(b.store->changeRevision(), changes) << "sync's own writes are no local change";

    // An edit of a synchronised item goes up at the next revision against the listed update time.
    const auto edited = K::edited(made, "/srv/disk/root");
    b.save(edited);
    this->expectPass(b.pass(), K::Pass::completed);
    EXPECT_EQ(this->cloudRecord(made.id)->revision, 2u);
    this->expectPass(a.pass(), K::Pass::completed);
    EXPECT_EQ(K::items(*a.store)[0], edited);
}

TYPED_TEST(PartitionSyncEngineTest, BothEditedKeepsTheCloudsVersionAndOneCopyForReview)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    auto& a = *this->a;
    auto& b = *this->b;
    const auto made = K::item("重新載入", "/etc/nginx");
    a.save(made);
    this->expectPass(a.pass(), K::Pass::completed);
    this->expectPass(b.pass(), K::Pass::completed);

    const auto onA = K::edited(made, "/etc/nginx/sites");
    const auto onB = K::edited(made, "/etc/nginx/conf.d");
    a.save(onA);
    b.save(onB);
    // A must pass first: its edit becomes revision 2 in the cloud, while B still holds a changed
    // value on top of revision 1. B's pass then sees both sides changed since the agreed value,
    // which is what makes a conflict.
    this->expectPass(a.pass(), K::Pass::completed);
    this->expectPass(b.pass(), K::Pass::reviewRequired);

    // The shared identifier takes A's version as both current and agreed value, so nothing is
    // pending under it and B's text survives in the copy alone.
    EXPECT_EQ(*b.entry(made.id), (Entry{made.id, onA, onA, 2, false}));
    const auto copies = b.copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].value->title, K::copyTitle(made.title));
    EXPECT_EQ(K::contentOf(*copies[0].value), K::contentOf(onB));
    // Revision 0 is the state of an item the cloud has never held, so once the review flag is gone
    // the copy can go up as a new record.
    EXPECT_EQ(copies[0].revision, 0u);
    EXPECT_EQ(b.store->reviewCount(), 1u);
    EXPECT_FALSE(this->cloudRecord(copies[0].id).has_value()) << "a copy under review stays on this computer";

    const std::size_t entries = b.store->partition().entries.size();
    // The result stays at review required for as long as a copy waits, even when the pass itself
    // had nothing to merge.
    this->expectPass(b.pass(), K::Pass::reviewRequired);
    EXPECT_EQ(b.store->partition().entries.size(), entries) << "a later pass adds no second copy";

    // Kept by the user, the copy becomes an ordinary item that travels.
    const auto kept = K::keep(*b.store, *copies[0].value, b.scope);
    ASSERT_TRUE(kept.has_value());
    this->expectPass(b.pass(), K::Pass::completed);
    this->expectPass(a.pass(), K::Pass::completed);
    // Looked up by the identifier that keeping returned, which is the one the item travels under.
    ASSERT_NE(a.entry(*kept), nullptr);
    EXPECT_EQ(K::contentOf(*a.entry(*kept)->value), K::contentOf(onB));
}

TYPED_TEST(PartitionSyncEngineTest, ADeletionTravelsAsATombstoneAndIsSettledElsewhere)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    auto& a = *this->a;
    auto& b = *this->b;
    const auto made = K::item("清除快取", "/var/cache/thumbnails");
    a.save(made);
    this->expectPass(a.pass(), K::Pass::completed);
    this->expectPass(b.pass(), K::Pass::completed);

    a.remove(made.id);
    this->expectPass(a.pass(), K::Pass::completed);
    const auto record = this->cloudRecord(made.id);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->deleted);
    // A deletion goes up as a record without content: the identifier, the raised revision and the
    // deleted mark are enough for the other computer to settle it.
    EXPECT_TRUE(record->ciphertext.empty());
    EXPECT_EQ(record->revision, 2u);

    this->expectPass(b.pass(), K::Pass::completed);
    EXPECT_TRUE(K::items(*b.store).empty());
    // B keeps the entry with neither value instead of dropping it. Revision 2 records that this
    // deletion is settled, and such entries still count towards the size of the partition.
    EXPECT_EQ(*b.entry(made.id), (Entry{made.id, std::nullopt, std::nullopt, 2, false}));
}

TYPED_TEST(PartitionSyncEngineTest, DeletedHereWhileEditedThereKeepsTheDeletionBesideACopy)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    auto& a = *this->a;
    auto& b = *this->b;
    const auto made = K::item("日誌", "/var/log/ssh");
    a.save(made);
    this->expectPass(a.pass(), K::Pass::completed);
    this->expectPass(b.pass(), K::Pass::completed);

    const auto onA = K::edited(made, "/var/log/ssh/follow");
    a.save(onA);
    b.remove(made.id);
    // A's edit has to be in the cloud before B passes; otherwise B would simply upload its
    // deletion over revision 1 and there would be no conflict to merge.
    this->expectPass(a.pass(), K::Pass::completed);

    // The merge keeps the deletion pending over A's version, which the same pass then uploads.
    this->expectPass(b.pass(), K::Pass::reviewRequired);
    // Revision 3 shows both steps of the one pass: the merge took over A's revision 2 as the
    // agreed state, then the deletion was uploaded on top of it as 2 + 1.
    EXPECT_EQ(*b.entry(made.id), (Entry{made.id, std::nullopt, std::nullopt, 3, false}));
    const auto tombstone = this->cloudRecord(made.id);
    ASSERT_TRUE(tombstone.has_value());
    EXPECT_TRUE(tombstone->deleted);
    EXPECT_EQ(tombstone->revision, 3u);
    const auto copies = b.copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(K::contentOf(*copies[0].value), K::contentOf(onA));

    // A's edit was acknowledged at revision 2, so A has no pending change when the deletion
    // arrives and loses nothing that would call for a copy.
    this->expectPass(a.pass(), K::Pass::completed);
    EXPECT_TRUE(K::items(*a.store).empty()) << "A settles the deletion and makes no copy of its own";
}

TYPED_TEST(PartitionSyncEngineTest, EditedHereWhileDeletedThereSettlesTheDeletionBesideACopy)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    auto& a = *this->a;
    auto& b = *this->b;
    const auto made = K::item("網站", "/srv/www");
    a.save(made);
    this->expectPass(a.pass(), K::Pass::completed);
    this->expectPass(b.pass(), K::Pass::completed);

    b.remove(made.id);
    this->expectPass(b.pass(), K::Pass::completed);
    const auto onA = K::edited(made, "/srv/www/releases");
    a.save(onA);
    this->expectPass(a.pass(), K::Pass::reviewRequired);
    // The mirror case stops at revision 2: the cloud's deletion is accepted as it stands and
    // nothing is uploaded over it, so the edit lives on in the copy.
    EXPECT_EQ(*a.entry(made.id), (Entry{made.id, std::nullopt, std::nullopt, 2, false}));
    ASSERT_EQ(a.copies().size(), 1u);
    EXPECT_EQ(K::contentOf(*a.copies()[0].value), K::contentOf(onA));
}

TYPED_TEST(PartitionSyncEngineTest, AStaleWriteIsRefusedAloneInItsCommitAndMergedByTheNextPass)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    auto& a = *this->a;
    auto& b = *this->b;
    // Ids in ascending order: the listing, and so the other computer's partition, is in document-name order.
    std::vector<typename K::Value> made = {K::item("一", "/one"), K::item("二", "/two"), K::item("三", "/three")};
    for (std::size_t index = 0; index < made.size(); ++index) made[index].id = numbered(static_cast<int>(index) + 1);
    for (const auto& each : made) a.save(each);
    this->expectPass(a.pass(), K::Pass::completed);
    this->expectPass(b.pass(), K::Pass::completed);

    std::vector<typename K::Value> onB;
    // B changes all three while A changes the middle one, so the write that will be refused sits
    // between two that must succeed in the same commit.
    for (const auto& each : made) {
        onB.push_back(K::edited(each, K::contentOf(each) + "/b"));
        b.save(onB.back());
    }
    const auto onA = K::edited(made[1], "/two/a");
    a.save(onA);

    typename TestFixture::HookedBackend racing(*this->cloud);
    // From here `b.store` is null, because the helper moved the store into the late computer; B's
    // state is read through `late` until the store is moved back.
    auto lateComputer = this->loseRaceToA(racing);
    auto& late = *lateComputer;
    EXPECT_EQ(racing.batches, 1);
    // Writes are counted as attempted, the refused one included. A's pass in the middle of the
    // race runs on its own backend and adds nothing here.
    EXPECT_EQ(racing.writes, 3);

    const auto entryOf = [&](const typename K::Value& value) { return *late.store->partition().entry(value.id); };
    EXPECT_EQ(entryOf(made[0]), (Entry{made[0].id, onB[0], onB[0], 2, false})) << "written and acknowledged";
    // The agreed value and revision 1 must stay as they were: they are how the next pass
    // recognises that A's revision 2 and B's edit both departed from the same item.
    EXPECT_EQ(entryOf(made[1]), (Entry{made[1].id, onB[1], made[1], 1, false})) << "the refused one stays pending";
    EXPECT_EQ(entryOf(made[2]), (Entry{made[2].id, onB[2], onB[2], 2, false})) << "written and acknowledged";
    EXPECT_EQ(this->cloudRecord(made[1].id)->modifiedByDeviceID, a.deviceID) << "A's version is kept";
    EXPECT_EQ(this->cloudRecord(made[2].id)->modifiedByDeviceID, b.deviceID);

    // The store still writes to the file under B's root, so the reload check has to be made on
    // `b`; `late` has a root of its own and would look at a different file.
    b.store = std::move(late.store);
    b.expectReloadsEqual();
    const std::size_t written = this->listing().size();
    this->expectPass(b.pass(), K::Pass::reviewRequired);
    // The number of records cannot reveal that an existing one was written again. The entries
    // below do, since a second write would have raised revision 2 to 3.
    EXPECT_EQ(this->listing().size(), written) << "the next pass writes nothing again";
    EXPECT_EQ(*b.entry(made[0].id), (Entry{made[0].id, onB[0], onB[0], 2, false}));
    // The middle item now follows the cloud, with A's text agreed at revision 2, and B's refused
    // edit moves to the copy checked below.
    EXPECT_EQ(*b.entry(made[1].id), (Entry{made[1].id, onA, onA, 2, false}));
    EXPECT_EQ(*b.entry(made[2].id), (Entry{made[2].id, onB[2], onB[2], 2, false}));
    ASSERT_EQ(b.copies().size(), 1u);
    EXPECT_EQ(K::contentOf(*b.copies()[0].value), K::contentOf(onB[1]));
}

TYPED_TEST(PartitionSyncEngineTest, MoreThanACommitsWorthGoesACommitsWorthAtATimeEachCommitAcknowledgedWithOneSave)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    // Twenty items both sides agree on, deleted here; then five hundred new ones: 520 pending changes.
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> cloudRecords;
    const UUID elsewhere = UUID::random();
    for (int index = 0; index < 20; ++index) {
        const auto agreed = K::item("同步 " + std::to_string(index), "/agreed/" + std::to_string(index));
        // These records are sealed at revision 1 and put into the emulator directly, matching the
        // agreed value and revision of the entries built beside them. A mismatch would make the
        // merge change the partition and add a save to the count.
        auto record = K::Sync::encrypt({agreed.id, agreed, 1}, this->project, uid, masterKey<K>(), elsewhere);
        ASSERT_TRUE(record.ok());
        cloudRecords.emplace_back(this->collectionPath() + "/" + agreed.id.lowercaseString(),
                                  TestSupport::RawRecordFields::of(record.value()).json());
        // No current value beside an agreed one is a pending deletion; the new items below are the
        // reverse, a current value with nothing agreed and revision 0.
        entries.push_back({agreed.id, std::nullopt, agreed, 1, false});
    }
    for (int index = 0; index < 500; ++index) {
        const auto fresh = K::item("新項目 " + std::to_string(index), "/new/" + std::to_string(index));
        entries.push_back({fresh.id, fresh, std::nullopt, 0, false});
    }
    std::string failure;
    ASSERT_TRUE(this->emulator->commitDocuments(this->project, cloudRecords, &failure)) << failure;

    typename TestFixture::HookedBackend counted(*this->cloud);
    // The store this constructor makes is replaced further down; what is needed from it now is the
    // scope and the path for the prepared file.
    SyncComputer<K> busy(this->project, counted);
    typename K::State state;
    state.partitions[busy.scope] = typename K::Partition{true, entries};
    state.lastScope = busy.scope;
    {
        // The inner block closes the stream, so the whole state is written out before the new
        // store reads the file.
        std::ofstream file(busy.path(), std::ios::binary | std::ios::trunc);
        file << Json::compact(encodeJSON(state)).value();
    }
    int saves = 0;
    // Counts a save and then hands the bytes to the store's ordinary writer, so the file still
    // changes as usual and the reload check after the pass holds.
    busy.store = std::make_unique<typename K::Store>(busy.path(), [&saves](ByteView bytes, const std::string& path) {
        ++saves;
        return K::Store::writePrivateFile(bytes, path);
    });
    K::bind(*busy.store, busy.scope);
    ASSERT_TRUE(busy.store->prepareUnifiedSync(busy.scope, true).ok());
    ASSERT_EQ(busy.store->partition().entries.size(), 520u);
    // Binding and enrolling may have saved already; the count must cover the pass alone.
    saves = 0;

    this->expectPass(busy.pass(), K::Pass::completed);
    // 520 pending records split into 499 and 21.
    EXPECT_EQ(counted.batches, 2) << "a commit's worth (499 records and the mark), then the rest";
    EXPECT_EQ(counted.writes, 520);
    // The cloud brought nothing the partition did not hold, so the merge wrote nothing.
    EXPECT_EQ(saves, 2) << "one acknowledgement per commit";
    for (std::size_t index = 0; index < entries.size(); ++index) {
        SCOPED_TRACE(index);
        const Entry& sent = entries[index];
        // The first twenty go from revision 1 to 2 as deletions and lose their agreed value; the
        // others go from 0 to 1 with the value sent now agreed.
        const Entry expected = index < 20 ? Entry{sent.id, std::nullopt, std::nullopt, 2, false}
                                          : Entry{sent.id, sent.value, sent.value, 1, false};
        ASSERT_NE(busy.entry(sent.id), nullptr);
        EXPECT_EQ(*busy.entry(sent.id), expected);
    }
    const auto listed = this->listing();
    // Deleted records stay in the listing, so the total is 520 and not the 500 live items.
    EXPECT_EQ(listed.size(), 520u);
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& document) { return document.record.deleted; }), 20);
}

TYPED_TEST(PartitionSyncEngineTest, AnEditDuringItsWriteStaysPending)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    auto& b = *this->b;
    const auto made = K::item("網路", "/net");
    b.save(made);
    const auto during = K::edited(made, "/net/brief");

    typename TestFixture::HookedBackend slow(*this->cloud);
    SyncComputer<K> writer(this->project, slow);
    writer.store = std::move(b.store);
    writer.deviceID = b.deviceID;
    // The hook runs when the record is already sealed with the first text, so the save changes the
    // store but not what is being written.
    slow.beforeWrite = [&](const EncryptedSyncRecord&) { writer.save(during); };
    // Runs the task without the reload check of `pass()`, which would read the file under the
    // writer's own root, while the borrowed store saves under B's.
    auto result = run(writer.passTask());
    this->expectPass(result, K::Pass::changesPending);
    // The acknowledgement records the value that was sent, not the one now in the store. Marking
    // the later edit as agreed would leave it here without ever uploading it.
    EXPECT_EQ(*writer.store->partition().entry(made.id), (Entry{made.id, during, made, 1, false}));

    b.store = std::move(writer.store);
    b.expectReloadsEqual();
    this->expectPass(b.pass(), K::Pass::completed);
    EXPECT_EQ(this->cloudRecord(made.id)->revision, 2u);
}

TYPED_TEST(PartitionSyncEngineTest, AnEditDuringACommitWithARefusedWriteStaysPending)
{
    using K = TypeParam;
    using Entry = typename K::Entry;
    auto& a = *this->a;
    auto& b = *this->b;
    auto first = K::item("一", "/one");
    auto second = K::item("二", "/two");
    first.id = numbered(1);
    second.id = numbered(2);
    a.save(first);
    a.save(second);
    this->expectPass(a.pass(), K::Pass::completed);
    this->expectPass(b.pass(), K::Pass::completed);

    const auto firstOnB = K::edited(first, "/one/b");
    const auto secondOnB = K::edited(second, "/two/b");
    b.save(firstOnB);
    b.save(secondOnB);
    const auto firstOnA = K::edited(first, "/one/a");
    a.save(firstOnA);

    // While the commit carrying both is under way, the user edits the second once more. The store object moves
    // to the late computer, so it can be named now.
    typename K::Store* writing = b.store.get();
    const auto during = K::edited(secondOnB, "/two/later");
    typename TestFixture::HookedBackend racing(*this->cloud);
    racing.beforeWrite = [&, writing](const EncryptedSyncRecord& record) {
        // The hook is called for the first item's record too; the edit belongs to the second one
        // alone.
        if (record.id == second.id) {
            ASSERT_TRUE(writing->saveEdited(during, secondOnB, b.scope).ok());
        }
    };
    auto lateComputer = this->loseRaceToA(racing);
    auto& late = *lateComputer;
    EXPECT_EQ(*late.store->partition().entry(first.id), (Entry{first.id, firstOnB, first, 1, false}));
    // One commit, two outcomes: the first item keeps its old agreed value at revision 1, while the
    // second is agreed as sent at revision 2 with the newer text on top.
    EXPECT_EQ(*late.store->partition().entry(second.id), (Entry{second.id, during, secondOnB, 2, false}))
        << "acknowledged as written, the edit still pending";

    // The next pass merges the refused one and uploads the edit.
    racing.beforeWrite = nullptr;
    this->expectPass(run(late.passTask()), K::Pass::reviewRequired);
    EXPECT_EQ(*late.store->partition().entry(first.id), (Entry{first.id, firstOnA, firstOnA, 2, false}));
    // The second item's later text is uploaded over revision 2, giving 3; the first takes A's
    // revision 2 and uploads nothing.
    EXPECT_EQ(*late.store->partition().entry(second.id), (Entry{second.id, during, during, 3, false}));
    b.store = std::move(late.store);
    b.expectReloadsEqual();
    ASSERT_EQ(b.copies().size(), 1u);
    EXPECT_EQ(K::contentOf(*b.copies()[0].value), K::contentOf(firstOnB));
}

TYPED_TEST(PartitionSyncEngineTest, AFailedCheckAfterTheListingMergesNothing)
{
    using K = TypeParam;
    auto& a = *this->a;
    auto& b = *this->b;
    a.save(K::item("時間", "/time"));
    this->expectPass(a.pass(), K::Pass::completed);
    b.save(K::item("本機", "/local"));

    const std::string before = TestSupport::readFile(b.path());
    const typename K::Partition partition = b.store->partition();
    // Makes the second validity check of the pass report a cancellation. The counter runs across
    // passes, so this number fits because `b` has not passed before.
    b.failValidateAt = 2;
    auto result = b.pass();
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().template as<TaskCancelled>(), nullptr);
    EXPECT_EQ(TestSupport::readFile(b.path()), before);
    // File and memory are compared separately, since a merge applied in memory without being saved
    // would leave the file unchanged.
    EXPECT_EQ(b.store->partition(), partition);
    // The one record is A's; B's unsent item did not go up either.
    EXPECT_EQ(this->listing().size(), 1u);
}

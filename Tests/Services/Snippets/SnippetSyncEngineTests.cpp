// Two computers synchronising their snippets through the real snippet backend and the Firestore emulator
// (one project per test), each with its own store on its own temporary root and its own device identifier,
// bound to one account and sealing with one master key. The races put a wrapper around the real backend that
// lets the other computer act between the listing and a write, or while a write is under way. After every
// pass the snippets file must reload into an equal store.
// Test labels: sync peer

#include "Services/Snippets/SnippetSyncComputers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvary;
using namespace Kelvary::SnippetSyncTesting;

// Runs passes on two computers in a chosen order and compares entries written as id, value,
// baseline, revision and review flag. A save changes the value alone; an acknowledged upload or a
// merge of the cloud's version brings baseline and revision up to date, so a value that differs
// from its baseline is still to be sent. When both sides changed, one version keeps the id and the
// other becomes a local copy awaiting review. The race tests move b's store into another Computer
// with a hooked backend and must move it back before b is used again.
TEST_F(SnippetSyncEngineTest, AnEmptyAccountCompletesWithoutWriting)
{
    HookedBackend counted(*cloud);
    Computer quiet(project, counted);
    expectPass(quiet.pass(), SnippetSyncPass::completed);
    EXPECT_EQ(counted.writes, 0);
    EXPECT_TRUE(listing().empty());
}

TEST_F(SnippetSyncEngineTest, ASnippetMadeOnOneComputerAppearsOnTheOther)
{
    const CommandSnippet made = snippet("磁碟用量", "df -h /srv");
    a->save(made);
    expectPass(a->pass(), SnippetSyncPass::completed);

    const SnippetCloudDocument* document = cloudDocument(made.id);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->record.revision, 1u);
    EXPECT_EQ(document->record.modifiedByDeviceID, a->deviceID);
    EXPECT_EQ(*a->entry(made.id), (SnippetSyncEntry{made.id, made, made, 1, false}));

    const std::int64_t changes = b->store->changeRevision();
    expectPass(b->pass(), SnippetSyncPass::completed);
    ASSERT_EQ(b->store->snippets().size(), 1u);
    EXPECT_EQ(b->store->snippets()[0], made);
    EXPECT_EQ(*b->entry(made.id), (SnippetSyncEntry{made.id, made, made, 1, false}));
    EXPECT_EQ(b->store->changeRevision(), changes) << "sync's own writes are no local change";

    // An edit of a synchronised snippet goes up at the next revision against the listed update time.
    CommandSnippet edited = made;
    edited.command = "df -h /";
    b->save(edited);
    expectPass(b->pass(), SnippetSyncPass::completed);
    EXPECT_EQ(cloudDocument(made.id)->record.revision, 2u);
    // A has not touched the snippet since revision 1, so its value equals its baseline and the
    // newer version replaces it without a conflict.
    expectPass(a->pass(), SnippetSyncPass::completed);
    EXPECT_EQ(a->store->snippets()[0], edited);
}

TEST_F(SnippetSyncEngineTest, BothEditedKeepsTheCloudsVersionAndOneCopyForReview)
{
    const CommandSnippet made = snippet("重新載入", "nginx -s reload");
    a->save(made);
    expectPass(a->pass(), SnippetSyncPass::completed);
    expectPass(b->pass(), SnippetSyncPass::completed);

    CommandSnippet onA = made;
    onA.command = "systemctl reload nginx";
    CommandSnippet onB = made;
    onB.command = "nginx -t && nginx -s reload";
    a->save(onA);
    b->save(onB);
    // A passes first and its edit becomes revision 2. B then lists revision 2 while holding its
    // own unsent edit of revision 1, which is the conflict. With the passes swapped, A would be
    // the one left with the copy.
    expectPass(a->pass(), SnippetSyncPass::completed);
    expectPass(b->pass(), SnippetSyncPass::reviewRequired);

    EXPECT_EQ(*b->entry(made.id), (SnippetSyncEntry{made.id, onA, onA, 2, false}));
    const auto copies = b->copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].value->title, "重新載入（衝突副本）");
    EXPECT_EQ(copies[0].value->command, onB.command);
    // Revision 0 means that the copy has never been in the cloud.
    EXPECT_EQ(copies[0].revision, 0u);
    EXPECT_EQ(b->store->reviewCount(), 1u);
    EXPECT_EQ(cloudDocument(copies[0].id), nullptr) << "a copy under review stays on this computer";

    const std::size_t entries = b->store->partition().entries.size();
    // The first pass already set B's entry to A's version at revision 2, so the second finds
    // value, baseline and cloud equal. The result stays reviewRequired only because the copy is
    // still waiting.
    expectPass(b->pass(), SnippetSyncPass::reviewRequired);
    EXPECT_EQ(b->store->partition().entries.size(), entries) << "a later pass adds no second copy";

    // Kept by the user, the copy becomes an ordinary snippet that travels.
    const UUID copyID = copies[0].id;
    // Approval ends the review, so the next pass uploads the copy under its own id and reports
    // completed.
    ASSERT_TRUE(b->store->approveConflict(copyID).ok());
    expectPass(b->pass(), SnippetSyncPass::completed);
    expectPass(a->pass(), SnippetSyncPass::completed);
    ASSERT_NE(a->entry(copyID), nullptr);
    EXPECT_EQ(a->entry(copyID)->value->command, onB.command);
}

TEST_F(SnippetSyncEngineTest, ADeletionTravelsAsATombstoneAndIsSettledElsewhere)
{
    const CommandSnippet made = snippet("清除快取", "rm -rf ~/.cache/thumbnails");
    a->save(made);
    expectPass(a->pass(), SnippetSyncPass::completed);
    // B must hold the snippet before A deletes it; otherwise there would be nothing on B for the
    // deletion to remove.
    expectPass(b->pass(), SnippetSyncPass::completed);

    ASSERT_TRUE(a->store->deleteSnippet(made.id).ok());
    expectPass(a->pass(), SnippetSyncPass::completed);
    const SnippetCloudDocument* document = cloudDocument(made.id);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->record.deleted);
    EXPECT_TRUE(document->record.ciphertext.empty());
    // A deletion is a write like an edit and takes the next revision, 1 + 1 = 2.
    EXPECT_EQ(document->record.revision, 2u);

    expectPass(b->pass(), SnippetSyncPass::completed);
    EXPECT_TRUE(b->store->snippets().empty());
    // The entry stays with neither value nor baseline, so B still knows the id and the revision at
    // which it was deleted.
    EXPECT_EQ(*b->entry(made.id), (SnippetSyncEntry{made.id, std::nullopt, std::nullopt, 2, false}));
}

TEST_F(SnippetSyncEngineTest, DeletedHereWhileEditedThereKeepsTheDeletionBesideACopy)
{
    const CommandSnippet made = snippet("日誌", "journalctl -u ssh");
    a->save(made);
    expectPass(a->pass(), SnippetSyncPass::completed);
    expectPass(b->pass(), SnippetSyncPass::completed);

    CommandSnippet onA = made;
    onA.command = "journalctl -u ssh -f";
    a->save(onA);
    ASSERT_TRUE(b->store->deleteSnippet(made.id).ok());
    // A's edit has to reach the cloud before B passes, so that B's unsent deletion meets a newer
    // version.
    expectPass(a->pass(), SnippetSyncPass::completed);

    // The merge keeps the deletion pending over A's version, which the same pass then uploads.
    expectPass(b->pass(), SnippetSyncPass::reviewRequired);
    // Three writes to one id: the snippet at revision 1, A's edit at 2, B's deletion at 3.
    EXPECT_EQ(*b->entry(made.id), (SnippetSyncEntry{made.id, std::nullopt, std::nullopt, 3, false}));
    const SnippetCloudDocument* tombstone = cloudDocument(made.id);
    ASSERT_NE(tombstone, nullptr);
    EXPECT_TRUE(tombstone->record.deleted);
    EXPECT_EQ(tombstone->record.revision, 3u);
    const auto copies = b->copies();
    ASSERT_EQ(copies.size(), 1u);
    // The copy holds A's edit, so the command survives although the deletion wins the original id.
    EXPECT_EQ(copies[0].value->command, onA.command);

    // A's edit was acknowledged at revision 2, so nothing is pending on A and the deletion applies
    // without a conflict.
    expectPass(a->pass(), SnippetSyncPass::completed);
    EXPECT_TRUE(a->store->snippets().empty()) << "A settles the deletion and makes no copy of its own";
}

TEST_F(SnippetSyncEngineTest, AWriteAfterAnotherComputersIsRefusedAndMergedByTheNextPass)
{
    // Ids in ascending order: the listing, and so the other computer's partition, is in document-name order.
    std::vector<CommandSnippet> made = {snippet("一"), snippet("二"), snippet("三")};
    for (std::size_t index = 0; index < made.size(); ++index) {
        // The prefix ends in eleven digits of a group of twelve, so index + 1 must stay a single
        // digit.
        made[index].id = UUID::parse("00000000-0000-4000-8000-00000000000" + std::to_string(index + 1)).value();
    }
    for (const auto& each : made) a->save(each);
    expectPass(a->pass(), SnippetSyncPass::completed);
    expectPass(b->pass(), SnippetSyncPass::completed);

    std::vector<CommandSnippet> onB = made;
    for (auto& each : onB) {
        each.command = "hostname";
        b->save(each);
    }
    // The middle one of three, so that one of B's writes comes before the refusal and one would
    // come after it.
    CommandSnippet onA = made[1];
    onA.command = "whoami";
    a->save(onA);

    // The hook lets A upload after B's listing was taken. B therefore writes against revision 1 of
    // the second snippet while the cloud already holds A's revision 2.
    HookedBackend racing(*cloud);
    // A passes through the plain backend, so its write is not counted in racing.writes.
    Computer& other = *a;
    racing.afterFetch = [&]() -> QCoro::Task<void> {
        racing.afterFetch = nullptr;
        auto result = co_await other.passTask();
        EXPECT_TRUE(result.ok());
    };
    Computer late(project, racing);
    // The late computer is B: same root, so the same file, store and device.
    late.store = std::move(b->store);
    late.deviceID = b->deviceID;
    // late.path() still names a file under late's own root, while the moved store writes B's file.
    // pass() would reload the wrong file, so the task is run directly and the reload is checked on
    // b further down.
    auto refused = run(late.passTask());
    ASSERT_FALSE(refused.ok());
    const auto* error = refused.error().as<FirestoreSnippetBackendError>();
    ASSERT_NE(error, nullptr);
    // The refused write is an update of an existing document, and this is the kind it reports.
    EXPECT_EQ(error->kind(), FirestoreSnippetBackendError::Kind::documentAlreadyExists);
    // The first write went through and the second was refused; the refused one counts as well. The
    // third was never tried, because the pass ends at the first failure.
    EXPECT_EQ(racing.writes, 2);

    const auto entryOf = [&](const CommandSnippet& value) { return *late.store->partition().entry(value.id); };
    EXPECT_EQ(entryOf(made[0]), (SnippetSyncEntry{made[0].id, onB[0], onB[0], 2, false})) << "acknowledged before";
    // A refused write leaves value, baseline and revision as they were, so the edit is still
    // recognised as unsent.
    EXPECT_EQ(entryOf(made[1]), (SnippetSyncEntry{made[1].id, onB[1], made[1], 1, false})) << "the refused one";
    EXPECT_EQ(entryOf(made[2]), (SnippetSyncEntry{made[2].id, onB[2], made[2], 1, false})) << "after it";

    // b has no store since the move above; it must be back before any call on b.
    b->store = std::move(late.store);
    b->expectReloadsEqual();
    // One pass settles both leftovers: the second snippet takes A's version and B's edit goes to a
    // copy, while the third, unchanged in the cloud, is simply uploaded as revision 2.
    expectPass(b->pass(), SnippetSyncPass::reviewRequired);
    EXPECT_EQ(*b->entry(made[1].id), (SnippetSyncEntry{made[1].id, onA, onA, 2, false}));
    EXPECT_EQ(*b->entry(made[2].id), (SnippetSyncEntry{made[2].id, onB[2], onB[2], 2, false}));
    ASSERT_EQ(b->copies().size(), 1u);
    EXPECT_EQ(b->copies()[0].value->command, onB[1].command);
}

TEST_F(SnippetSyncEngineTest, AnEditDuringItsWriteStaysPending)
{
    const CommandSnippet made = snippet("網路", "ip addr");
    b->save(made);
    CommandSnippet during = made;
    during.command = "ip -br addr";

    HookedBackend slow(*cloud);
    Computer writer(project, slow);
    writer.store = std::move(b->store);
    writer.deviceID = b->deviceID;
    // Saves a newer command after the pass has sealed the old one, just before that record is
    // written.
    slow.beforeWrite = [&](const EncryptedSyncRecord&) { ASSERT_TRUE(writer.store->save(during).ok()); };
    auto result = run(writer.passTask());
    expectPass(result, SnippetSyncPass::changesPending);
    // The baseline is what was sent, not what the store holds now. If the acknowledgement took the
    // current value as baseline, the later edit would look sent and never go up.
    EXPECT_EQ(*writer.store->partition().entry(made.id), (SnippetSyncEntry{made.id, during, made, 1, false}));

    b->store = std::move(writer.store);
    b->expectReloadsEqual();
    // This pass goes through b's plain backend, so the hook does not fire again, and the pending
    // edit goes up as revision 2.
    expectPass(b->pass(), SnippetSyncPass::completed);
    EXPECT_EQ(cloudDocument(made.id)->record.revision, 2u);
}

TEST_F(SnippetSyncEngineTest, AFailedCheckAfterTheListingMergesNothing)
{
    const CommandSnippet made = snippet("時間", "date -u");
    a->save(made);
    expectPass(a->pass(), SnippetSyncPass::completed);
    // Now the cloud has a snippet for B to merge and B has one to upload, so either step would
    // show if the pass went on.
    b->save(snippet("本機", "ls"));

    const std::string before = TestSupport::readFile(b->path());
    // A copy, taken after the save, so that it stays as it was whatever the pass does to the
    // store.
    const SnippetSyncPartition partition = b->store->partition();
    // The first check passes and the second, made once the listing is in, fails as a cancellation.
    b->failValidateAt = 2;
    auto result = b->pass();
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().as<TaskCancelled>(), nullptr);
    EXPECT_EQ(TestSupport::readFile(b->path()), before);
    EXPECT_EQ(b->store->partition(), partition);
    // Only A's snippet is in the cloud; B's local one was not uploaded.
    EXPECT_EQ(listing().size(), 1u);
}

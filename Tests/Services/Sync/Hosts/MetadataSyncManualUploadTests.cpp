// The manual upload of local host and group changes against the real Firestore emulator: the work order and
// revisions in a commit, what the baseline keeps of the record as the cloud holds it, the refusals before any
// write, another computer's write at each point of a run (before it, before the commit, after it), repairs,
// reset between two commits, and the registration of each commit before the next goes out.
// Test labels: sync cloud peer

#include "Services/Sync/Hosts/MetadataSyncPanelFixture.h"

#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackendError.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"

#include <algorithm>
#include <limits>
#include <optional>

using namespace MetadataSyncPanelTesting;

namespace {

using SyncState = MetadataManualSyncExecutionState;

// A failed state carries display text and no error code, so the tests compare it with the
// localized description of the error they expect.
std::string text(MetadataManualSyncError error)
{
    return localizedDescription(error);
}

// The tests share one course: agree on a baseline and cloud records, edit the local values, load a
// preview, which makes the plan, and then start the upload. The lists given to the preview and to
// the upload must be equal, or the store refuses the plan as outdated.
class MetadataSyncManualUploadTest : public MetadataSyncPanelTest {
protected:
    // A group and two hosts agreed at revision 7; then a new group here and both hosts edited here. The
    // hosts' names sort against their identifiers, so that the plan's order is not the work order.
    void setUpEdits()
    {
        agreed = group("agreed");
        alpha = host("alpha", "alpha.example.org", agreed.id, identifier('b'));
        zulu = host("zulu", "zulu.example.org", agreed.id, identifier('a'));
        // Called before the edits below, so the baseline and the cloud hold the old values and the
        // edits show up as local changes. From revision 7 the two hosts go to 8.
        startBaseline = agree({agreed}, {alpha, zulu},
                              {seal(agreed, 7, thisDevice), seal(alpha, 7, thisDevice), seal(zulu, 7, thisDevice)});
        // Made after the agreement, so neither the baseline nor the cloud knows it, and its first
        // upload gets revision 1.
        created = group("new here", agreed.id);
        alpha.notes = "edited";
        zulu.port = 2222;
        // Finer than the cloud's milliseconds.
        zulu.updatedAt = Date::fromTimeIntervalSince1970(1'700'000'200.123456);
        // The vectors hold copies, so they must be filled after the last edit.
        groups = {agreed, created};
        hosts = {alpha, zulu};
    }

    // Does not wait for the run. Refusals made at once can be read from the state straight after
    // this call.
    void start(MetadataSyncPreviewStore& store)
    {
        store.syncLocalChanges(project, owner, token, groups, hosts);
    }

    // Also returns after an immediate refusal, since no run is active then. The ASSERT leaves only
    // this helper, so the calling test goes on after a timeout.
    void runToEnd(MetadataSyncPreviewStore& store)
    {
        start(store);
        ASSERT_TRUE(waitUntil([&] { return !store.isSyncingLocalChanges(); }));
    }

    // One agreed group, and `count` new hosts here in the order the walk takes them (by identifier text).
    void setUpNewHosts(std::size_t count)
    {
        agreed = group("agreed");
        startBaseline = agree({agreed}, {}, {seal(agreed, 1, thisDevice)});
        groups = {agreed};
        hosts.clear();
        for (std::size_t index = 0; index < count; ++index) hosts.push_back(host("host " + std::to_string(index)));
        // The sort makes hosts.back() the last one written: with one host more than a commit can
        // hold, it is the only one in the second commit.
        std::sort(hosts.begin(), hosts.end(),
                  [](const HostProfile& a, const HostProfile& b) { return a.id.uuidString() < b.id.uuidString(); });
    }

    // Reads the saved baseline anew on every call, so it shows what has been stored and not what a
    // store object remembers. A missing baseline and a missing entry both give nullopt.
    std::optional<MetadataSyncBaselineEntry> savedEntry(const UUID& id) const
    {
        const auto baseline = savedBaseline();
        if (!baseline) return std::nullopt;
        for (const auto& entry : baseline->entries) {
            if (entry.recordID == id) return entry;
        }
        return std::nullopt;
    }

    HostGroup agreed;
    HostGroup created;
    HostProfile alpha;
    HostProfile zulu;
    // The baseline before any run, for checking that a run stopped before writing left it as it
    // was.
    MetadataSyncBaseline startBaseline;
    // The local values as the user has them now; tests pass these to the preview and to the
    // upload.
    std::vector<HostGroup> groups;
    std::vector<HostProfile> hosts;
};

TEST_F(MetadataSyncManualUploadTest, WritesGroupsFirstThenHostsByIdentifierAndKeepsTheRecordAsTheCloudHoldsIt)
{
    setUpEdits();
    auto store = makeStore();
    loadPreview(*store, groups, hosts);
    // Attached after the preview has loaded, so it records only the states of the run.
    Recorder<SyncState> progress(*store, &MetadataSyncPreviewStore::manualSyncStateChanged,
                                 &MetadataSyncPreviewStore::manualSyncState);
    runToEnd(*store);

    // All three records fit into one commit, so the count goes from 0 straight to 3. The final
    // pair is uploads and repairs.
    EXPECT_EQ(progress.values,
              (std::vector{SyncState::syncing(0, 3), SyncState::syncing(3, 3), SyncState::finished(3, 0)}));
    EXPECT_EQ(commitsSent(), 1u);
    const auto writes = writesSent();
    ASSERT_EQ(writes.size(), 3u);
    // Document names hold the identifier in lower case. The new group comes first; zulu's
    // identifier starts the host order although alpha is first in the list passed in.
    EXPECT_NE(writes[0].find(created.id.lowercaseString()), std::string::npos);
    EXPECT_NE(writes[1].find(zulu.id.lowercaseString()), std::string::npos);
    EXPECT_NE(writes[2].find(alpha.id.lowercaseString()), std::string::npos);

    // The new group starts at 1, and the edited hosts go from 7 to 7 + 1 = 8.
    for (const auto& [id, revision] : std::vector<std::pair<UUID, std::uint64_t>>{{created.id, 1}, {zulu.id, 8}, {alpha.id, 8}}) {
        const auto record = cloudRecord(id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->revision, revision);
        EXPECT_EQ(record->modifiedByDeviceID, thisDevice);
        const auto entry = savedEntry(id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->remoteRevision, revision);
        // The digest covers the modification time, which the cloud keeps in milliseconds. One
        // taken from a finer time before the upload would not match the stored record, and the
        // next preview would see a change nobody made.
        EXPECT_EQ(entry->remoteRecordDigest, MetadataSyncCodec::encryptedRecordDigest(*record).value());
    }
    ASSERT_TRUE(store->manualPlan());
    // The agreed group, the new group and the two hosts: 4 records with nothing left to do,
    // without loading a new preview.
    EXPECT_EQ(store->manualPlan()->unchangedCount(), 4);
    EXPECT_EQ(store->baselineState(), MetadataSyncBaselineState::ready(MetadataSyncBaselinePlanner::summary(*savedBaseline())));

    // The new plan and context are the starting point of the next run.
    start(*store);
    EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::nothingToUpload)));
}

TEST_F(MetadataSyncManualUploadTest, IsRefusedAtOnceWithoutAPlanForTheseHostsOrWithNothingToUpload)
{
    setUpEdits();
    auto store = makeStore();
    // No preview has been loaded yet, so there is no plan to carry out.
    start(*store);
    EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::planOutdated)));

    loadPreview(*store, groups, hosts);
    // One field differs from the values the plan was made for, which is enough to refuse it.
    HostProfile changedAgain = hosts[0];
    changedAgain.username = "someone";
    store->syncLocalChanges(project, owner, token, groups, {changedAgain, hosts[1]});
    EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::planOutdated)));

    std::filesystem::remove(baselines().fileURL(owner));
    loadPreview(*store, groups, hosts);
    start(*store);
    EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::planOutdated)))
        << "a preview without a baseline has no plan";

    // A fresh project starts with an empty cloud, so the next refusal does not depend on the
    // records above.
    project = emulator->newProjectID();
    const HostProfile here = host("here");
    agree({}, {here}, {seal(here, 1, thisDevice)});
    // A host that exists only in the cloud is work for a download. With nothing to upload, the
    // answer is nothingToUpload and not that remote changes block the run.
    putInCloud({seal(host("from elsewhere"), 1, otherDevice)});
    loadPreview(*store, {}, {here});
    store->syncLocalChanges(project, owner, token, {}, {here});
    EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::nothingToUpload)));
    EXPECT_FALSE(store->isSyncingLocalChanges());
    // Holds for all the refused attempts above: none of them sent a write.
    EXPECT_TRUE(writesSent().empty());
}

TEST_F(MetadataSyncManualUploadTest, CloudDownloadsOrDeletionsBlockTheRunBeforeAnyWrite)
{
    for (const bool deletion : {false, true}) {
        SCOPED_TRACE(deletion ? "remote deletion" : "download");
        project = emulator->newProjectID();
        HostProfile edited = host("edited");
        const HostProfile other = host("other");
        agree({}, {edited, other}, {seal(edited, 3, thisDevice), seal(other, 3, thisDevice)});
        // Either the agreed host is deleted at the next revision, 3 + 1 = 4, or a host unknown
        // here appears.
        putInCloud({deletion ? tombstone(other.id, SyncRecordType::host, 4) : seal(host("new elsewhere"), 1, otherDevice)});
        // Without this edit there would be nothing to upload, and the run would be refused for
        // that reason instead.
        edited.notes = "edited";
        auto store = makeStore();
        loadPreview(*store, {}, {edited, other});

        store->syncLocalChanges(project, owner, token, {}, {edited, other});
        ASSERT_TRUE(waitUntil([&] { return !store->isSyncingLocalChanges(); }));
        EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::blockedByRemoteChanges)));
        EXPECT_TRUE(writesSent().empty());
    }
}

TEST_F(MetadataSyncManualUploadTest, ARecordResealedWithEqualContentAfterThePreviewStopsTheRunBeforeAnyWrite)
{
    setUpEdits();
    auto store = makeStore();
    loadPreview(*store, groups, hosts);
    // The same group at the same revision, sealed again: only its nonce differs.
    beforeRequest(1, [&] { putInCloud({seal(agreed, 7, thisDevice)}); });
    runToEnd(*store);
    // The revision is still 7, so only the record digest, which covers the nonce, can show that
    // the cloud has changed since the preview.
    EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::planOutdated)));
    EXPECT_TRUE(writesSent().empty());
    // Stopping before the first write also means that no baseline entry was touched.
    EXPECT_EQ(savedBaseline(), startBaseline);
}

TEST_F(MetadataSyncManualUploadTest, AStalePreconditionInACommitLeavesThatRecordToTheNextPlanAndRegistersTheRest)
{
    setUpEdits();
    auto store = makeStore();
    loadPreview(*store, groups, hosts);
    // Kept for comparison: a run that stops part way must leave the shown plan and preview state
    // as they were.
    const auto planBefore = store->manualPlan();
    const auto stateBefore = store->state();
    // Sealed at revision 8 below, the same number this computer would write, so a look at the
    // revision alone could not tell the two apart.
    HostProfile theirs = zulu;
    theirs.notes = "edited on the other computer";
    // Request 1 lists the cloud, 2 is the commit of all three: the first host's document is no longer as listed.
    beforeRequest(2, [&] { putInCloud({seal(theirs, 8, otherDevice)}); });
    runToEnd(*store);

    EXPECT_EQ(store->manualSyncState(),
              SyncState::failed("已安全完成 2 筆後停止。" + FirestoreMetadataBackendError::documentAlreadyExists().description()));
    EXPECT_EQ(cloudRecord(zulu.id)->modifiedByDeviceID, otherDevice) << "another computer's write is never overwritten";
    // The loop covers alpha too, which comes after the refused zulu in the commit: one refused
    // write does not hold back those that follow it.
    for (const auto& [id, revision] : std::vector<std::pair<UUID, std::uint64_t>>{{created.id, 1}, {alpha.id, 8}}) {
        ASSERT_TRUE(savedEntry(id));
        EXPECT_EQ(savedEntry(id)->remoteRevision, revision);
        EXPECT_EQ(cloudRecord(id)->revision, revision);
    }
    // The entry stays at the last agreed revision, which lets the next preview see that both sides
    // have changed since.
    EXPECT_EQ(savedEntry(zulu.id)->remoteRevision, 7u);
    EXPECT_EQ(store->manualPlan(), planBefore);
    EXPECT_EQ(store->state(), stateBefore);

    // The plan is still shown but no longer fits the two records already written, so starting
    // again without a new preview is refused.
    start(*store);
    ASSERT_TRUE(waitUntil([&] { return !store->isSyncingLocalChanges(); }));
    EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::planOutdated)));

    // The next plan finds the written records agreed and the refused one changed on both sides.
    loadPreview(*store, groups, hosts);
    ASSERT_TRUE(store->manualPlan());
    // Unchanged are the agreed group, the new group and alpha; zulu is the conflict, and a
    // conflict is not counted as an upload.
    EXPECT_EQ(store->manualPlan()->unchangedCount(), 3);
    EXPECT_EQ(store->manualPlan()->conflictCount(), 1);
    EXPECT_EQ(store->manualPlan()->uploadCount(), 0);
}

TEST_F(MetadataSyncManualUploadTest, AWriteAfterTheLastUploadFailsTheFinalCheckAndKeepsEveryEntry)
{
    setUpEdits();
    auto store = makeStore();
    loadPreview(*store, groups, hosts);
    // Request 2 is the commit of the three, 3 the final listing.
    beforeRequest(3, [&] { putInCloud({seal(host("late"), 1, otherDevice)}); });
    runToEnd(*store);

    // The three uploads succeeded and are counted, but the last listing holds a host the plan does
    // not know, so the run cannot report success.
    EXPECT_EQ(store->manualSyncState(),
              SyncState::failed("已安全完成 3 筆後停止。" + text(MetadataManualSyncError::verificationFailed)));
    // The entries were saved before the final check, so its failure takes none of them back.
    for (const UUID& id : {created.id, zulu.id, alpha.id}) EXPECT_EQ(savedEntry(id)->remoteRevision, cloudRecord(id)->revision);
}

TEST_F(MetadataSyncManualUploadTest, ARepairIsTakenOnlyFromARecordThisComputerWrote)
{
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "this computer's record" : "another computer's record");
        project = emulator->newProjectID();
        const HostGroup kept = group("kept");
        // Present here and in the cloud but not in the baseline, as after an upload whose
        // registration was lost.
        const HostProfile lost = host("registration lost");
        agree({kept}, {}, {seal(kept, 1, thisDevice)});
        putInCloud({seal(lost, 5, ours ? thisDevice : otherDevice)});
        auto store = makeStore();
        loadPreview(*store, {kept}, {lost});
        // The plan lists a repair in both rounds. Who wrote the record is decided only during the
        // run.
        ASSERT_EQ(store->manualPlan()->repairCount(), 1);

        store->syncLocalChanges(project, owner, token, {kept}, {lost});
        ASSERT_TRUE(waitUntil([&] { return !store->isSyncingLocalChanges(); }));
        if (ours) {
            // No uploads and one repair: the entry takes over the cloud's revision 5 as it stands.
            EXPECT_EQ(store->manualSyncState(), SyncState::finished(0, 1));
            ASSERT_TRUE(savedEntry(lost.id));
            EXPECT_EQ(savedEntry(lost.id)->remoteRevision, 5u);
        } else {
            EXPECT_EQ(store->manualSyncState(), SyncState::failed(text(MetadataManualSyncError::verificationFailed)));
            EXPECT_FALSE(savedEntry(lost.id));
        }
        // A repair changes only the local baseline, so neither round sends anything to the cloud.
        EXPECT_TRUE(writesSent().empty());
    }
}

TEST_F(MetadataSyncManualUploadTest, AnUpdateBeyondTheLargestCloudRevisionStopsTheRun)
{
    // Firestore integers are signed 64-bit, so the largest revision is 2^63 - 1. The local
    // unsigned type could hold one more, but the cloud could not.
    constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    // The identifiers put this host before the one at the limit, so one upload is already done
    // when the run stops.
    const HostProfile first = host("first", "first.example.org", std::nullopt, identifier('1'));
    HostProfile atLimit = host("at limit", "limit.example.org", std::nullopt, identifier('2'));
    agree({}, {first, atLimit}, {seal(first, 1, thisDevice), seal(atLimit, largest, thisDevice)});
    HostProfile firstEdited = first;
    firstEdited.notes = "edited";
    atLimit.notes = "edited";
    auto store = makeStore();
    loadPreview(*store, {}, {firstEdited, atLimit});

    store->syncLocalChanges(project, owner, token, {}, {firstEdited, atLimit});
    ASSERT_TRUE(waitUntil([&] { return !store->isSyncingLocalChanges(); }));
    EXPECT_EQ(store->manualSyncState(),
              SyncState::failed("已安全完成 1 筆後停止。" + FirestoreMetadataBackendError::invalidRecord().description()));
    // The record at the limit is left as it was, while the first host has gone from revision 1 to
    // 2.
    EXPECT_EQ(cloudRecord(atLimit.id)->revision, largest);
    EXPECT_EQ(savedEntry(first.id)->remoteRevision, 2u);
}

TEST_F(MetadataSyncManualUploadTest, AResetBetweenTwoCommitsPublishesNothingMoreAndKeepsTheFirstCommitsEntries)
{
    // One host more than a commit can take, which forces a second commit holding a single host.
    setUpNewHosts(FirestoreBatchCommit::maximumWrites + 1);
    auto store = makeStore();
    loadPreview(*store, groups, hosts);
    const std::int64_t total = static_cast<std::int64_t>(hosts.size());
    Recorder<SyncState> progress(*store, &MetadataSyncPreviewStore::manualSyncStateChanged,
                                 &MetadataSyncPreviewStore::manualSyncState);
    Recorder<MetadataSyncPreviewState> states(*store, &MetadataSyncPreviewStore::stateChanged,
                                              &MetadataSyncPreviewStore::state);
    // Connected after the recorder, because Qt calls slots in the order they were connected. If
    // the reset ran first, the recorder would read the idle state and miss the step that triggered
    // it.
    QObject::connect(store.get(), &MetadataSyncPreviewStore::manualSyncStateChanged, store.get(), [&] {
        if (store->manualSyncState() == SyncState::syncing(total - 1, total)) store->reset();
    });
    start(*store);
    // The reset ends the run early, so the wait is for the third recorded state, the idle one.
    ASSERT_TRUE(waitUntil([&] { return progress.values.size() >= 3; }));
    settle();

    EXPECT_EQ(progress.values,
              (std::vector{SyncState::syncing(0, total), SyncState::syncing(total - 1, total), SyncState::idle()}));
    EXPECT_EQ(states.values, (std::vector{MetadataSyncPreviewState::idle()}));
    EXPECT_FALSE(store->manualPlan());
    EXPECT_EQ(commitsSent(), 1u);
    // Written as index + 1 < size, so the last host is left out and an empty list would not wrap
    // round.
    for (std::size_t index = 0; index + 1 < hosts.size(); ++index) {
        ASSERT_TRUE(savedEntry(hosts[index].id)) << index;
    }
    // The second commit was not sent, so its host is missing from both the baseline and the cloud.
    EXPECT_FALSE(savedEntry(hosts.back().id));
    EXPECT_FALSE(cloudRecord(hosts.back().id));
}

TEST_F(MetadataSyncManualUploadTest, EachCommitIsRegisteredBeforeTheNextGoesOut)
{
    setUpNewHosts(FirestoreBatchCommit::maximumWrites + 1);
    auto store = makeStore();
    loadPreview(*store, groups, hosts);
    // Counts how often the baseline is saved; two commits must give two saves, not one at the end.
    int registrations = 0;
    QObject::connect(store.get(), &MetadataSyncPreviewStore::baselineSaved, store.get(), [&] { ++registrations; });
    // Request 2 reads the records' change mark, 3 is the first commit, 4 the second: what a computer killed
    // just before it would find.
    std::optional<MetadataSyncBaseline> beforeSecond;
    beforeRequest(4, [&] { beforeSecond = savedBaseline(); });
    runToEnd(*store);

    EXPECT_EQ(store->manualSyncState(), SyncState::finished(static_cast<std::int64_t>(hosts.size()), 0));
    EXPECT_EQ(commitsSent(), 2u);
    EXPECT_EQ(registrations, 2);
    // Stays empty if a fourth request is not made, so this also shows that the second commit was
    // reached.
    ASSERT_TRUE(beforeSecond);
    EXPECT_EQ(beforeSecond->entries.size(), FirestoreBatchCommit::maximumWrites + 1) << "the group and the first commit";
    // Every new host plus the group agreed at the start.
    EXPECT_EQ(savedBaseline()->entries.size(), hosts.size() + 1);
}

} // namespace

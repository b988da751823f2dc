// The verified download of cloud changes against the real Firestore emulator and a real host store on a
// private root: the merge, the host store's step and the commit; every way the shown plan can be outdated;
// what the commit checks; a reset while the merge waits; and one store taken through load, anchor, upload and
// merge in a row.
// Test labels: sync cloud peer

#include "Services/Sync/Hosts/MetadataSyncPanelFixture.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Support/Hosts/HostStoreFixture.h"

#include <algorithm>

using namespace MetadataSyncPanelTesting;

namespace {

using DownloadState = MetadataManualDownloadState;

// The store publishes failures as text, so expected states are built from the same localized
// description and not from copied wording.
std::string text(MetadataManualSyncError error)
{
    return localizedDescription(error);
}

// Adds a real host store to the panel fixture, so a merge can go the whole way: the plan from the
// preview store, the document into the host store, and the host store's values back into the
// commit.
class MetadataSyncRemoteMergeTest : public MetadataSyncPanelTest {
protected:
    void SetUp() override
    {
        // The base comes first, then the root is cleared, and only then is the host store created,
        // so it cannot pick up an inventory left by an earlier test.
        MetadataSyncPanelTest::SetUp();
        HostsTest::resetRoot();
        hostStore = std::make_unique<HostStore>(passwords);
    }

    void TearDown() override { hostStore.reset(); }

    // The host store starts from exactly these values.
    void holdLocally(const std::vector<HostGroup>& groups, const std::vector<HostProfile>& hosts)
    {
        InventoryDocument document;
        document.groups = groups;
        document.hosts = hosts;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(hostStore->restoreEmptyInventoryFromCloud(document).ok());
    }

    // Agreed on a group and a host; another computer has since added a host.
    void setUpOneDownload()
    {
        servers = group("Servers");
        mine = host("mine", "mine.example.org", servers.id);
        holdLocally({servers}, {mine});
        // The baseline is agreed before the other host reaches the cloud. Put there earlier, that
        // host would not stand out as a change made since the baseline.
        startBaseline = agree({servers}, {mine}, {seal(servers, 2, thisDevice), seal(mine, 2, thisDevice)});
        theirs = host("theirs", "theirs.example.org", servers.id);
        putInCloud({seal(theirs, 1, otherDevice)});
    }

    // Passes the host store's values as they are at the moment of the call and runs the task to
    // its end, so the local side matches the preview only if the preview was loaded from the same
    // values.
    Result<MetadataManualDownloadResult, MetadataSyncPanelFailure> merge(MetadataSyncPreviewStore& store)
    {
        return TestSupport::run(
            store.verifiedRemoteMerge(project, owner, token, hostStore->groups(), hostStore->hosts()));
    }

    // Declared before the host store that is built on it, so it is also destroyed after it.
    HostsTest::InMemoryPasswords passwords;
    std::unique_ptr<HostStore> hostStore;
    HostGroup servers;
    HostProfile mine;
    HostProfile theirs;
    MetadataSyncBaseline startBaseline;
};

TEST_F(MetadataSyncRemoteMergeTest, ADownloadIsMergedAppliedByTheHostStoreAndCommitted)
{
    setUpOneDownload();
    auto store = makeStore();
    loadPreview(*store, hostStore->groups(), hostStore->hosts());
    ASSERT_TRUE(store->manualPlan() && store->manualPlan()->canApplyRemoteChanges());

    auto result = merge(*store);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    // A merge that succeeds leaves the state at downloading, because the download counts as
    // finished only once the commit has gone through.
    EXPECT_EQ(store->manualDownloadState(), DownloadState::downloading());
    EXPECT_EQ(result->downloadedCount, 1);
    EXPECT_EQ(savedBaseline(), startBaseline) << "the merge writes nothing";

    // The host store applies the document first, and the commit then gets what it really holds. In
    // the other order the baseline would claim a host this computer does not have yet.
    ASSERT_TRUE(TestSupport::run(hostStore->applyVerifiedCloudMerge(result->document, false)).ok());
    auto committed = store->commitRemoteMerge(*result, owner, hostStore->groups(), hostStore->hosts());
    ASSERT_TRUE(committed.ok()) << committed.error().localizedDescription();
    EXPECT_EQ(store->manualDownloadState(), DownloadState::finished(1));
    EXPECT_EQ(savedBaseline(), result->baseline);
    EXPECT_EQ(store->baselineState(), MetadataSyncBaselineState::ready(MetadataSyncBaselinePlanner::summary(result->baseline)));
    // The group, the host agreed on before and the downloaded host: the commit renews the plan
    // without another load.
    EXPECT_EQ(store->manualPlan()->unchangedCount(), 3);
    EXPECT_EQ(*store->state().preview, store->manualPlan()->preview());
    EXPECT_TRUE(hostStore->profile(theirs.id));
}

TEST_F(MetadataSyncRemoteMergeTest, TheGateRefusesAPlanWithUploadsOrReorderedLocalDataAndPublishesNothing)
{
    setUpOneDownload();
    HostProfile edited = mine;
    edited.notes = "edited here";
    auto store = makeStore();
    // The edit makes one upload and the other computer's host one download. A plan with both is
    // not open to a merge, even though the values passed in match the preview exactly.
    loadPreview(*store, {servers}, {edited});
    auto mixed = TestSupport::run(store->verifiedRemoteMerge(project, owner, token, {servers}, {edited}));
    ASSERT_FALSE(mixed.ok());
    EXPECT_TRUE(mixed.error().is(MetadataManualSyncError::planOutdated));

    // A fresh project leaves the records of the first half behind, and agree() replaces the
    // baseline.
    project = emulator->newProjectID();
    const HostGroup first = group("first");
    const HostGroup second = group("second");
    agree({first, second}, {}, {seal(first, 1, thisDevice), seal(second, 1, thisDevice)});
    putInCloud({seal(host("new", "new.example.org", first.id), 1, otherDevice)});
    loadPreview(*store, {first, second}, {});
    ASSERT_TRUE(store->manualPlan()->canApplyRemoteChanges());
    // The gate compares the local values in order, so swapping two equal groups is enough to be
    // refused. The commit is more lenient and compares sets.
    auto reordered = TestSupport::run(store->verifiedRemoteMerge(project, owner, token, {second, first}, {}));
    ASSERT_FALSE(reordered.ok());
    EXPECT_TRUE(reordered.error().is(MetadataManualSyncError::planOutdated));
    // Both refusals come before the download is announced, so the state stays idle and does not
    // turn to failed.
    EXPECT_EQ(store->manualDownloadState(), DownloadState::idle());
}

TEST_F(MetadataSyncRemoteMergeTest, ACloudRecordOrABaselineChangedAfterThePreviewFailsTheMerge)
{
    setUpOneDownload();
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"the other computer's host sealed again", [&] { putInCloud({seal(theirs, 1, otherDevice)}); }},
        {"a baseline saved by another path",
         [&] {
             MetadataSyncBaseline other = startBaseline;
             // Only the creation time moves, by 60 seconds, with the entries untouched, so the
             // baseline has to be compared as a whole.
             other.createdAt = other.createdAt.addingSeconds(60);
             ASSERT_TRUE(baselines().save(other, owner).ok());
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Each round starts from the agreed baseline again, whatever the round before has saved,
        // and from a new store.
        ASSERT_TRUE(baselines().save(startBaseline, owner).ok());
        auto store = makeStore();
        loadPreview(*store, hostStore->groups(), hostStore->hosts());
        change();
        auto result = merge(*store);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(MetadataManualSyncError::planOutdated));
        // Unlike a refusal at the gate, these changes are found after the merge has started, so
        // the failure is published as well as returned.
        EXPECT_EQ(store->manualDownloadState(), DownloadState::failed(text(MetadataManualSyncError::planOutdated)));
    }
}

TEST_F(MetadataSyncRemoteMergeTest, TheCommitComparesSetsAndSavesNothingForAnIncompleteHostStore)
{
    setUpOneDownload();
    auto store = makeStore();
    loadPreview(*store, hostStore->groups(), hostStore->hosts());
    auto result = merge(*store);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();

    // The groups are complete, but the downloaded host is missing, as if the host store had not
    // applied it.
    auto lacking = store->commitRemoteMerge(*result, owner, result->document.groups, {mine});
    ASSERT_FALSE(lacking.ok());
    EXPECT_TRUE(lacking.error().is(MetadataManualSyncError::verificationFailed));
    EXPECT_EQ(store->manualDownloadState(), DownloadState::failed(text(MetadataManualSyncError::verificationFailed)));
    EXPECT_EQ(savedBaseline(), startBaseline);

    // The same result is used again after the failed commit, now with all hosts in reverse order.
    // A failed check must not use up the result, and order must not matter.
    std::vector<HostProfile> reversed = result->document.hosts;
    std::reverse(reversed.begin(), reversed.end());
    auto committed = store->commitRemoteMerge(*result, owner, result->document.groups, reversed);
    ASSERT_TRUE(committed.ok()) << committed.error().localizedDescription();
    EXPECT_EQ(store->manualDownloadState(), DownloadState::finished(1));
}

TEST_F(MetadataSyncRemoteMergeTest, AResetWhileTheMergeWaitsEndsItAsOutdatedWithoutPublishing)
{
    setUpOneDownload();
    auto store = makeStore();
    loadPreview(*store, hostStore->groups(), hostStore->hosts());
    Recorder<DownloadState> states(*store, &MetadataSyncPreviewStore::manualDownloadStateChanged,
                                   &MetadataSyncPreviewStore::manualDownloadState);

    // The task runs up to its first wait within this call, which is why downloading is recorded
    // before the reset brings the state back to idle.
    auto waiting = store->verifiedRemoteMerge(project, owner, token, hostStore->groups(), hostStore->hosts());
    store->reset();
    // The waiting caller still has to get an answer. It receives the outdated error, while no
    // failed state may follow the idle one.
    auto result = TestSupport::run(std::move(waiting));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(MetadataManualSyncError::planOutdated));
    EXPECT_EQ(states.values, (std::vector{DownloadState::downloading(), DownloadState::idle()}));
}

TEST_F(MetadataSyncRemoteMergeTest, OneStoreGoesThroughLoadAnchorUploadAndMergeInARow)
{
    // A clock between whole seconds: a baseline kept in memory with the fraction would not equal its file.
    clockSeconds = 1'700'002'000.625;
    const HostGroup shared = group("shared");
    const HostProfile same = host("same", "same.example.org", shared.id);
    HostProfile edited = host("edited", "edited.example.org", shared.id);
    // All three are sealed before the edit below, so the cloud holds the unedited host at revision
    // 3.
    putInCloud({seal(shared, 3, otherDevice), seal(same, 3, otherDevice), seal(edited, 3, otherDevice)});
    edited.notes = "edited on this computer";
    holdLocally({shared}, {same, edited});
    auto store = makeStore();

    loadPreview(*store, hostStore->groups(), hostStore->hosts());
    auto anchored = store->establishRemoteAnchorBaseline(owner, hostStore->groups(), hostStore->hosts());
    ASSERT_TRUE(anchored.ok()) << anchored.error().localizedDescription();

    // There is no load between the anchor and this upload, so the plan the anchor left behind must
    // be good enough to sync from.
    store->syncLocalChanges(project, owner, token, hostStore->groups(), hostStore->hosts());
    ASSERT_TRUE(waitUntil([&] { return !store->isSyncingLocalChanges(); }));
    ASSERT_EQ(store->manualSyncState(), MetadataManualSyncExecutionState::finished(1, 0)) << store->manualSyncState().message;
    // The upload raises the edited host from revision 3 to 4.
    EXPECT_EQ(cloudRecord(edited.id)->revision, 4u);

    const HostProfile added = host("added elsewhere", "added.example.org", shared.id);
    putInCloud({seal(added, 1, otherDevice)});
    // The added host reached the cloud after the last comparison, so a new load is needed before
    // the plan can contain its download.
    loadPreview(*store, hostStore->groups(), hostStore->hosts());
    auto result = merge(*store);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    ASSERT_TRUE(TestSupport::run(hostStore->applyVerifiedCloudMerge(result->document, false)).ok());
    auto committed = store->commitRemoteMerge(*result, owner, hostStore->groups(), hostStore->hosts());
    ASSERT_TRUE(committed.ok()) << committed.error().localizedDescription();

    EXPECT_EQ(store->manualDownloadState(), DownloadState::finished(1));
    // The group, the two hosts held from the start and the added one make four, and the baseline
    // has an entry for each.
    EXPECT_EQ(store->manualPlan()->unchangedCount(), 4);
    EXPECT_EQ(savedBaseline()->entries.size(), 4u);
    // With the fractional clock set above, this holds only if the result's baseline carries the
    // time in the form the saved file gives back.
    EXPECT_EQ(savedBaseline(), result->baseline);
}

} // namespace

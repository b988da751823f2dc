// The manual host sync panel against the real Firestore emulator: the first preview and its plan, filling an
// empty cloud with its progress, stop texts and the other computer that gets there first, the restore onto an
// empty computer through a real host store, the baseline anchored on the cloud, and reset.
// Test labels: sync cloud peer

#include "Services/Sync/Hosts/MetadataSyncPanelFixture.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackendError.h"
#include "Support/Hosts/HostStoreFixture.h"

#include <algorithm>

using namespace MetadataSyncPanelTesting;

namespace {

using InitState = MetadataSyncInitializationState;

// Adds nothing to the panel fixture and only gives these tests a suite name of their own.
class MetadataSyncPreviewStoreTest : public MetadataSyncPanelTest {};

// Reduces records to their identifiers in the order given, so a comparison covers which records
// came back and in what order, but not their encrypted content.
std::vector<UUID> recordIDs(const std::vector<EncryptedSyncRecord>& records)
{
    std::vector<UUID> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

TEST_F(MetadataSyncPreviewStoreTest, ANewStoreIsIdleAndResetLeavesItSo)
{
    auto store = makeStore();
    // The first round checks a fresh store, the second the same store after a reset with nothing
    // to clear, which must leave all of these values as they were.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(store->state(), MetadataSyncPreviewState::idle());
        EXPECT_EQ(store->initializationState(), InitState::idle());
        EXPECT_EQ(store->baselineState(), MetadataSyncBaselineState::idle());
        EXPECT_EQ(store->manualSyncState(), MetadataManualSyncExecutionState::idle());
        EXPECT_EQ(store->manualDownloadState(), MetadataManualDownloadState::idle());
        EXPECT_FALSE(store->manualPlan());
        EXPECT_FALSE(store->canEstablishRemoteAnchorBaseline());
        store->reset();
    }
}

TEST_F(MetadataSyncPreviewStoreTest, LoadsTheTwoWayPreviewWithoutABaselineAndThePlanWithOne)
{
    const HostGroup servers = group("Servers");
    HostProfile web = host("web", "web.example.org", servers.id);
    // Only the group is in the cloud, so of the two local records one is unchanged and the other,
    // web, counts as an upload.
    putInCloud({seal(servers, 1, otherDevice)});
    auto store = makeStore();

    loadPreview(*store, {servers}, {web});
    const MetadataSyncPreview& preview = *store->state().preview;
    EXPECT_EQ(preview.unchangedCount(), 1);
    EXPECT_EQ(preview.uploadCount(), 1);
    // With no saved baseline there is only the comparison of the two sides, so a plan must not
    // appear although the preview already counts an upload.
    EXPECT_FALSE(store->manualPlan());
    EXPECT_EQ(store->baselineState(), MetadataSyncBaselineState::idle());

    // The returned baseline is the one the next load finds saved, which is why its summary can be
    // compared with the published state below.
    const MetadataSyncBaseline baseline =
        agree({servers}, {web}, {seal(servers, 1, thisDevice), seal(web, 1, thisDevice)});
    // The edit comes after the agreement, so web differs from the baseline on this side only. That
    // makes one upload among two items, with the group unchanged.
    web.notes = "edited here";
    loadPreview(*store, {servers}, {web});
    ASSERT_TRUE(store->manualPlan());
    ASSERT_EQ(store->manualPlan()->items.size(), 2u);
    EXPECT_EQ(store->manualPlan()->uploadCount(), 1);
    // Once there is a plan, the shown preview must be the one derived from it, or the panel could
    // show counts that differ from what a sync would do.
    EXPECT_EQ(*store->state().preview, store->manualPlan()->preview());
    EXPECT_EQ(store->baselineState(), MetadataSyncBaselineState::ready(MetadataSyncBaselinePlanner::summary(baseline)));
}

TEST_F(MetadataSyncPreviewStoreTest, APreviewFailsWithoutAKeyOrWritableInventoryAndIsIdleWhenReset)
{
    auto store = makeStore();
    // The key is looked up by owner, so an owner without one fails the load even though both
    // inventories are empty.
    store->loadPreview(project, "uid-without-key", token, {}, {});
    ASSERT_TRUE(waitUntil([&] { return !store->isLoadingPreview(); }));
    EXPECT_EQ(store->state(),
              MetadataSyncPreviewState::failed(localizedDescription(MetadataSyncPreviewError::missingMasterKey)));

    // The optional last argument is the reason the local inventory cannot be written. It becomes
    // the failure text as it stands, and the state is already failed when the call returns, so
    // there is no wait here.
    store->loadPreview(project, owner, token, {}, {}, std::string("主機清單無法寫入。"));
    EXPECT_EQ(store->state(), MetadataSyncPreviewState::failed("主機清單無法寫入。"));
    EXPECT_FALSE(store->isLoadingPreview());

    // Attached after the two failures above, so the recorded values belong to the load and the
    // reset below alone.
    Recorder<MetadataSyncPreviewState> states(*store, &MetadataSyncPreviewStore::stateChanged,
                                              &MetadataSyncPreviewStore::state);
    store->loadPreview(project, owner, token, {}, {});
    // The reset follows before the load can finish. settle() then gives a late answer the chance
    // to arrive, and a ready or failed state published by it would show up as a third value.
    store->reset();
    settle();
    EXPECT_EQ(states.values, (std::vector{MetadataSyncPreviewState::loading(), MetadataSyncPreviewState::idle()}));
}

TEST_F(MetadataSyncPreviewStoreTest, FillsAnEmptyCloudACommitAtATimeAndReadsItBack)
{
    std::vector<HostGroup> groups{group("a"), group("b"), group("c")};
    std::vector<HostProfile> hosts;
    // The remainder spreads the hosts over the groups: h0 and h3 go to a, h1 and h4 to b, h2 to c.
    // Three groups and five hosts make the 8 records expected below.
    for (int i = 0; i < 5; ++i) hosts.push_back(host("h" + std::to_string(i), "h.example.org", groups[i % 3].id));
    auto store = makeStore();
    loadPreview(*store, groups, hosts);
    Recorder<InitState> progress(*store, &MetadataSyncPreviewStore::initializationStateChanged,
                                 &MetadataSyncPreviewStore::initializationState);
    // A saved password reaching the cloud meanwhile is none of the hosts' and groups' business.
    beforeRequest(1, [&] { putInCloud({sealPlaintext("secret", UUID::random(), SyncRecordType::password)}); });

    store->initializeEmptyCloud(project, owner, token, groups, hosts);
    // The second call arrives while the first run is still going and must be ignored. A second run
    // would repeat the progress values or send another commit.
    store->initializeEmptyCloud(project, owner, token, groups, hosts);
    ASSERT_TRUE(waitUntil([&] { return !store->isInitializing(); }));

    // All 8 records fit into one commit, so progress goes from 0 straight to 8 with no step
    // between.
    EXPECT_EQ(progress.values, (std::vector{InitState::uploading(0, 8), InitState::uploading(8, 8), InitState::finished(8)}));
    EXPECT_EQ(commitsSent(), 1u);
    EXPECT_EQ(store->state().preview->unchangedCount(), 8);
    // The password record put there meanwhile is not among these eight.
    EXPECT_EQ(cloudRecords().size(), 8u);
    EXPECT_FALSE(savedBaseline()) << "filling the cloud writes no baseline";
    EXPECT_TRUE(store->canEstablishRemoteAnchorBaseline());

    // Takes no project or token and answers at once: the anchor works from the cloud records the
    // store already holds after filling the cloud.
    auto summary = store->establishRemoteAnchorBaseline(owner, groups, hosts);
    ASSERT_TRUE(summary.ok()) << summary.error().localizedDescription();
    EXPECT_EQ(summary->recordCount, 8);
    // Newly created records start at revision 1, so the highest revision of the eight is 1 too.
    EXPECT_EQ(summary->maximumRevision, 1u);
    ASSERT_TRUE(store->manualPlan());
    EXPECT_EQ(store->manualPlan()->unchangedCount(), 8);
    ASSERT_TRUE(savedBaseline());
    // The summary handed back must describe the baseline that was really saved, so it is computed
    // again from the saved one.
    EXPECT_EQ(MetadataSyncBaselinePlanner::summary(*savedBaseline()), *summary);
}

TEST_F(MetadataSyncPreviewStoreTest, FillingTheCloudIsRefusedUnlessTheShownPreviewStillHolds)
{
    const HostGroup first = group("first");
    const HostGroup second = group("second");
    auto store = makeStore();
    store->initializeEmptyCloud(project, owner, token, {first}, {});
    EXPECT_EQ(store->initializationState(), InitState::idle()) << "without a preview nothing happens";

    // An empty inventory with a matching preview of an empty cloud gets past the preview check and
    // is refused for having nothing to send.
    loadPreview(*store, {}, {});
    store->initializeEmptyCloud(project, owner, token, {}, {});
    EXPECT_EQ(store->initializationState(),
              InitState::failed(localizedDescription(MetadataSyncInitializationError::nothingToUpload)));

    loadPreview(*store, {first, second}, {});
    // The same two groups in another order already count as a different inventory, because the
    // comparison with the previewed values depends on order.
    store->initializeEmptyCloud(project, owner, token, {second, first}, {});
    EXPECT_EQ(store->initializationState(),
              InitState::failed(localizedDescription(MetadataSyncInitializationError::previewOutdated)));

    // Now the local values match the preview, but the preview itself shows a host in the cloud, so
    // it does not qualify for a first fill.
    putInCloud({seal(host("elsewhere"), 1, otherDevice)});
    loadPreview(*store, {first, second}, {});
    store->initializeEmptyCloud(project, owner, token, {first, second}, {});
    EXPECT_EQ(store->initializationState(),
              InitState::failed(localizedDescription(MetadataSyncInitializationError::previewNotEligible)));
    // Covers all the attempts above: each refusal must come before a write is sent.
    EXPECT_TRUE(writesSent().empty());
}

TEST_F(MetadataSyncPreviewStoreTest, AHostFromAnotherComputerBeforeTheTaskStopsItBeforeAnyWrite)
{
    const HostProfile mine = host("mine");
    auto store = makeStore();
    loadPreview(*store, {}, {mine});
    // The preview saw an empty cloud. The hook adds a host just before the run's first request, so
    // only the run's own look at the cloud can notice it; the local comparison with the preview
    // still passes.
    beforeRequest(1, [&] { putInCloud({seal(host("theirs"), 1, otherDevice)}); });

    store->initializeEmptyCloud(project, owner, token, {}, {mine});
    ASSERT_TRUE(waitUntil([&] { return !store->isInitializing(); }));
    EXPECT_EQ(store->initializationState(),
              InitState::failed(localizedDescription(MetadataSyncInitializationError::cloudNoLongerEmpty)));
    EXPECT_TRUE(writesSent().empty());
}

TEST_F(MetadataSyncPreviewStoreTest, AFailedCreateStopsWithTheNumberAlreadyCreated)
{
    struct Case {
        // Counted from 1 in the order of creation. With three groups and two hosts, 1 is the first
        // group and 4 the first host.
        int failingCreate;
        std::string prefix;
    };
    // With the first create failing nothing is done yet and the text has no prefix; with the
    // fourth failing three records exist and the prefix must name that number.
    for (const Case& c : {Case{1, ""}, Case{4, "已完成 3 筆後停止。"}}) {
        SCOPED_TRACE(c.failingCreate);
        // Each case gets a project of its own, since records left by the case before would make
        // the cloud not empty.
        project = emulator->newProjectID();
        std::vector<HostGroup> groups{group("a"), group("b"), group("c")};
        std::vector<HostProfile> hosts{host("x"), host("y")};
        // Groups go first, in identifier order, then hosts.
        std::sort(groups.begin(), groups.end(), [](auto& l, auto& r) { return l.id.uuidString() < r.id.uuidString(); });
        std::sort(hosts.begin(), hosts.end(), [](auto& l, auto& r) { return l.id.uuidString() < r.id.uuidString(); });
        // For case 1 the index is 1 - 1 = 0, the first group. Case 4 lies past the three groups
        // and so takes the first host. The intruder shares that record's identifier, which is what
        // makes its create fail.
        const EncryptedSyncRecord intruder =
            c.failingCreate <= 3 ? seal(groups[c.failingCreate - 1], 1, otherDevice) : seal(hosts[0], 1, otherDevice);
        auto store = makeStore();
        loadPreview(*store, groups, hosts);
        // Put there while the commit is on its way: the records before it are created, none after.
        beforeRequest(2, [&] { putInCloud({intruder}); });

        store->initializeEmptyCloud(project, owner, token, groups, hosts);
        ASSERT_TRUE(waitUntil([&] { return !store->isInitializing(); }));
        EXPECT_EQ(store->initializationState(),
                  InitState::failed(c.prefix + FirestoreMetadataBackendError::documentAlreadyExists().description()));
        // The intruder counts as well: case 1 has 0 created plus 1, case 4 has 3 created plus 1,
        // so the total equals the failing position.
        EXPECT_EQ(cloudRecords().size(), static_cast<std::size_t>(c.failingCreate));

        // The same preview is used for a second try. The local check still passes, but the run now
        // finds records in the cloud and stops there, so a partly filled cloud is not filled
        // further this way.
        store->initializeEmptyCloud(project, owner, token, groups, hosts);
        ASSERT_TRUE(waitUntil([&] { return !store->isInitializing(); }));
        EXPECT_EQ(store->initializationState(),
                  InitState::failed(localizedDescription(MetadataSyncInitializationError::cloudNoLongerEmpty)));
    }
}

TEST_F(MetadataSyncPreviewStoreTest, AResetBetweenCommitsEndsTheRunAndNothingIsPublishedAfterIt)
{
    // Two more than one commit can hold, so the run needs a second commit and there is a point
    // between the two at which to reset.
    const int count = static_cast<int>(FirestoreBatchCommit::maximumWrites) + 2;
    std::vector<HostProfile> hosts;
    for (int i = 0; i < count; ++i) hosts.push_back(host(std::to_string(i)));
    auto store = makeStore();
    loadPreview(*store, {}, hosts);
    Recorder<InitState> progress(*store, &MetadataSyncPreviewStore::initializationStateChanged,
                                 &MetadataSyncPreviewStore::initializationState);
    const int first = static_cast<int>(FirestoreBatchCommit::maximumWrites);
    // Connected after the recorder on purpose. Qt calls slots in the order of connection, so the
    // recorder notes the progress value before this slot resets the store from inside the same
    // signal.
    QObject::connect(store.get(), &MetadataSyncPreviewStore::initializationStateChanged, store.get(), [&] {
        if (store->initializationState() == InitState::uploading(first, count)) store->reset();
    });

    store->initializeEmptyCloud(project, owner, token, {}, hosts);
    // Three values are the start, the first commit and the idle state from the reset. settle()
    // then leaves time for a second commit or a late progress value to show itself.
    ASSERT_TRUE(waitUntil([&] { return progress.values.size() >= 3; }));
    settle();
    EXPECT_EQ(progress.values,
              (std::vector{InitState::uploading(0, count), InitState::uploading(first, count), InitState::idle()}));
    EXPECT_FALSE(store->isInitializing());
    EXPECT_EQ(store->state(), MetadataSyncPreviewState::idle());
    // The reset does not take back the first commit. Its records stay in the cloud, and the last
    // two are never created.
    EXPECT_EQ(cloudRecords().size(), FirestoreBatchCommit::maximumWrites);
}

TEST_F(MetadataSyncPreviewStoreTest, AnEmptyComputerIsRestoredThroughTheHostStoreAndCommitted)
{
    // The host store below works on this root, and this suite has no set-up step that clears it.
    HostsTest::resetRoot();
    std::vector<HostGroup> groups{group("g1"), group("g2")};
    std::vector<EncryptedSyncRecord> records{seal(groups[0], 3, otherDevice), seal(groups[1], 1, otherDevice)};
    // Ten hosts, five in each group, join the two groups to make the 12 records expected below.
    for (int i = 0; i < 10; ++i) records.push_back(seal(host("h" + std::to_string(i), "h.example.org", groups[i % 2].id), 2, otherDevice));
    putInCloud(records);
    auto store = makeStore();
    loadPreview(*store, {}, {});

    auto result = TestSupport::run(store->verifiedEmptyLocalRestore(project, owner, token, {}, {}));
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    EXPECT_EQ(result->downloadedCount, 12);
    // The cloud records come back in identifier order, not in the order they were put there, so
    // the expected list is sorted the same way first.
    EXPECT_EQ(recordIDs(result->remoteRecords), recordIDs(metadataRecordsInIdentifierOrder(records)));
    // The restore reports only through its result. The download state first changes with the
    // commit below.
    EXPECT_EQ(store->manualDownloadState(), MetadataManualDownloadState::idle());
    EXPECT_FALSE(savedBaseline()) << "nothing is saved before the host store holds the inventory";

    HostsTest::InMemoryPasswords passwords;
    HostStore hostStore(passwords);
    // The host store has to hold the inventory before the commit, which is given the values read
    // back from it and saves the baseline on that ground.
    ASSERT_TRUE(hostStore.restoreEmptyInventoryFromCloud(result->document).ok());
    auto committed = store->commitRemoteMerge(*result, owner, hostStore.groups(), hostStore.hosts());
    ASSERT_TRUE(committed.ok()) << committed.error().localizedDescription();
    EXPECT_EQ(store->manualDownloadState(), MetadataManualDownloadState::finished(12));
    EXPECT_EQ(savedBaseline(), result->baseline);
    EXPECT_EQ(store->state().preview->unchangedCount(), 12);
    EXPECT_EQ(store->baselineState(), MetadataSyncBaselineState::ready(MetadataSyncBaselinePlanner::summary(result->baseline)));
}

TEST_F(MetadataSyncPreviewStoreTest, TheRestoreRefusesALocalGroupOrACloudChangedSinceThePreview)
{
    const HostProfile remote = host("remote");
    putInCloud({seal(remote, 1, otherDevice)});
    auto store = makeStore();
    loadPreview(*store, {}, {});

    // The preview was loaded for an empty inventory, so this group also makes it outdated. The
    // more specific error must win.
    auto notEmpty = TestSupport::run(store->verifiedEmptyLocalRestore(project, owner, token, {group("local")}, {}));
    ASSERT_FALSE(notEmpty.ok());
    EXPECT_TRUE(notEmpty.error().is(MetadataSyncRestoreError::localInventoryNotEmpty));

    // The same host at revision 2 replaces the one the preview saw at revision 1, so the restore
    // has to compare the cloud with the preview again.
    putInCloud({seal(remote, 2, otherDevice)});
    auto changed = TestSupport::run(store->verifiedEmptyLocalRestore(project, owner, token, {}, {}));
    ASSERT_FALSE(changed.ok());
    EXPECT_TRUE(changed.error().is(MetadataSyncRestoreError::previewOutdated));
    EXPECT_EQ(store->manualDownloadState(), MetadataManualDownloadState::idle());
}

TEST_F(MetadataSyncPreviewStoreTest, TheAnchorTakesTheCloudsContentAndLeavesLocalEditsAsUploads)
{
    const HostGroup servers = group("Servers");
    const HostProfile same = host("same", "same.example.org", servers.id);
    HostProfile edited = host("edited", "edited.example.org", servers.id);
    putInCloud({seal(servers, 4, otherDevice), seal(same, 2, otherDevice), seal(edited, 6, otherDevice)});
    // Changed only after sealing, so the cloud keeps the earlier notes and the two sides differ in
    // this one host.
    edited.notes = "changed on this computer";
    auto store = makeStore();
    loadPreview(*store, {servers}, {same, edited});
    ASSERT_TRUE(store->canEstablishRemoteAnchorBaseline());

    auto summary = store->establishRemoteAnchorBaseline(owner, {servers}, {same, edited});
    ASSERT_TRUE(summary.ok()) << summary.error().localizedDescription();
    EXPECT_EQ(summary->recordCount, 3);
    // The highest of the revisions 4, 2 and 6, not a sum or a count.
    EXPECT_EQ(summary->maximumRevision, 6u);
    EXPECT_EQ(store->baselineState(), MetadataSyncBaselineState::ready(*summary));
    ASSERT_TRUE(store->manualPlan());
    const auto& items = store->manualPlan()->items;
    const auto upload = std::find_if(items.begin(), items.end(), [&](auto& item) { return item.id == edited.id; });
    ASSERT_NE(upload, items.end());
    // The baseline holds the cloud's content, so measured against it the cloud is unchanged and
    // this computer has the edit. Anchoring on the local values instead would hide the edit.
    EXPECT_EQ(upload->disposition, MetadataManualSyncDisposition::uploadUpdate);
    EXPECT_EQ(store->manualPlan()->unchangedCount(), 2);
    EXPECT_EQ(MetadataSyncBaselinePlanner::summary(*savedBaseline()), *summary);

    // Nothing has changed since, yet a second anchor is refused: once a baseline is in place the
    // preview no longer qualifies for one.
    auto again = store->establishRemoteAnchorBaseline(owner, {servers}, {same, edited});
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().is(MetadataSyncBaselineError::previewOutdated));
}

TEST_F(MetadataSyncPreviewStoreTest, NoAnchorWhereTheCloudHoldsARecordThisComputerLacks)
{
    const HostProfile shared = host("shared");
    // The second host exists in the cloud alone, which makes it a difference the anchor cannot
    // settle by taking the cloud's content for a local record.
    putInCloud({seal(shared, 1, otherDevice), seal(host("only there"), 1, otherDevice)});
    auto store = makeStore();
    loadPreview(*store, {}, {shared});
    EXPECT_FALSE(store->canEstablishRemoteAnchorBaseline());

    // Called although the question above was answered with no, since the method has to refuse by
    // itself and not rely on the caller having asked.
    auto refused = store->establishRemoteAnchorBaseline(owner, {}, {shared});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(MetadataSyncBaselineError::previewOutdated));
    EXPECT_EQ(store->baselineState(), MetadataSyncBaselineState::idle());
    EXPECT_FALSE(savedBaseline());
}

} // namespace

// Test labels: sync
// A verified download turned into the merged inventory and baseline this computer adopts, from real plans of
// the three-way planner over records sealed by the real record encryption.

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Hosts/MetadataManualDownloadPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Support/Sync/MetadataSyncFixture.h"

#include <algorithm>

using namespace Kelvary;
using namespace MetadataSyncTesting;

namespace {

// Builds the entry a computer would hold after agreeing on this value and this record. It carries
// two digests, one of the plain content and one of the sealed record, so the caller must pass the
// record that is really in the cloud list, not a second sealing of the same value.
template <typename Value>
MetadataSyncBaselineEntry entryFor(const Value& value, const EncryptedSyncRecord& record)
{
    return {value.id, record.recordType, record.revision, MetadataSyncCodec::contentDigest(value).value(),
            MetadataSyncCodec::encryptedRecordDigest(record).value()};
}

} // namespace

// Tests call plan() for a real three-way plan, then result() to carry it out. Both read the same
// baseline, so a test that wants a mismatch changes the lists it passes, not the fixture.
class MetadataManualDownloadPlannerTest : public MetadataSyncTest {
protected:
    // This computer and the cloud agree on the office group and the key host; the cloud adds a host in the
    // office and has replaced the key host with a newer revision.
    void SetUp() override
    {
        keyHost.authenticationMethod = AuthenticationMethod::privateKey;
        keyHost.privateKeyPath = "/home/me/.ssh/id_ed25519";
        // Both records are sealed before the cloud copy of the key host is changed below, so the
        // baseline describes the older, agreed state.
        const EncryptedSyncRecord officeRecord = seal(office);
        const EncryptedSyncRecord keyRecord = seal(keyHost);
        baseline = {1, MetadataSyncBaselineStore::ownerDigest(owner), Date::fromTimeIntervalSince1970(1'700'000'000),
                    thisDevice, {entryFor(office, officeRecord), entryFor(keyHost, keyRecord)}};
        // Entries go in identifier order. The office ('5') lands before the key host ('9'), and
        // the first test relies on finding the office at index 0.
        std::sort(baseline.entries.begin(), baseline.entries.end(),
                  [](const auto& l, const auto& r) { return l.recordID.uuidString() < r.recordID.uuidString(); });
        // The cloud copy starts from the local host, loses its key path as a cloud document must,
        // and gets a new port and revision 2, so the planner sees a change on the cloud side only.
        HostProfile keyHostRemote = keyHost;
        keyHostRemote.privateKeyPath.clear();
        keyHostRemote.port = 2222;
        // The order by identifier is '1', '9', '5', deliberately unsorted, so that the sorted
        // output checked later cannot be the input order passed through. The office record is the
        // same object the baseline digested, which keeps the office unchanged.
        records = {seal(added, 1), seal(keyHostRemote, 2), officeRecord};
    }

    Result<MetadataManualSyncPlan, MetadataSyncFailure> plan(const std::vector<EncryptedSyncRecord>& cloud) const
    {
        return MetadataManualSyncPlanner::makePlan({office}, {keyHost}, cloud, baseline, owner, masterKey, updated);
    }

    // The local lists and the cloud records are passed apart from the plan, so a test can let them
    // drift after the plan was made.
    Result<MetadataManualDownloadResult, MetadataSyncFailure> result(const std::vector<HostGroup>& groups,
                                                                     const std::vector<HostProfile>& hosts,
                                                                     const std::vector<EncryptedSyncRecord>& cloud,
                                                                     const MetadataManualSyncPlan& planned) const
    {
        return MetadataManualDownloadPlanner::makeResult(groups, hosts, cloud, baseline, planned, owner, masterKey);
    }

    // The identifiers set the expected order: added ('1'), office ('5'), key host ('9'). Both
    // hosts sit in the office group, so a merged inventory without the office would leave them
    // without their group.
    HostGroup office = group("Office", std::nullopt, identifier('5'));
    HostProfile keyHost = host("key", "key.example.org", identifier('5'), identifier('9'));
    HostProfile added = host("added", "added.example.org", identifier('5'), identifier('1'));
    MetadataSyncBaseline baseline;
    std::vector<EncryptedSyncRecord> records;
};

TEST_F(MetadataManualDownloadPlannerTest, DownloadsArePutInPlaceWithTheirBaselineEntries)
{
    auto planned = plan(records);
    ASSERT_TRUE(planned.ok()) << planned.error().localizedDescription();
    // The two downloads are the added host and the newer key host; the office is unchanged and
    // must not be counted.
    ASSERT_EQ(planned.value().downloadCount(), 2);

    auto merged = result({office}, {keyHost}, records, planned.value());
    ASSERT_TRUE(merged.ok()) << merged.error().localizedDescription();
    const MetadataManualDownloadResult& value = merged.value();
    EXPECT_EQ(value.downloadedCount, 2);
    EXPECT_EQ(value.document.schemaVersion, 3);
    EXPECT_EQ(value.document.groups, std::vector<HostGroup>{office});
    ASSERT_EQ(value.document.hosts.size(), 2u);
    auto key = std::find_if(value.document.hosts.begin(), value.document.hosts.end(),
                            [&](const HostProfile& h) { return h.id == keyHost.id; });
    // The iterator is dereferenced below, so a missing key host has to end the test here.
    ASSERT_NE(key, value.document.hosts.end());
    EXPECT_EQ(key->port, 2222);
    // The key path never travels, so this computer's stays.
    EXPECT_EQ(key->privateKeyPath, keyHost.privateKeyPath);

    // Only the order of the identifiers and the number of records are checked: the input was
    // unsorted, and the result must hold the same three in identifier order.
    std::vector<std::string> recordOrder;
    for (const auto& record : value.remoteRecords) recordOrder.push_back(record.id.uuidString());
    EXPECT_TRUE(std::is_sorted(recordOrder.begin(), recordOrder.end()));
    EXPECT_EQ(value.remoteRecords.size(), records.size());

    ASSERT_EQ(value.baseline.entries.size(), 3u);
    // The order is added, office, key host. The added host's entry is computed from the host as it
    // stands in the merged document together with its cloud record.
    EXPECT_EQ(value.baseline.entries[0], entryFor(*std::find_if(value.document.hosts.begin(), value.document.hosts.end(),
                                                                [&](const HostProfile& h) { return h.id == added.id; }),
                                                  records[0]));
    // The office was not downloaded, so its old entry is carried over as it was.
    EXPECT_EQ(value.baseline.entries[1], baseline.entries[0]);
    // The expected digest is taken from the merged host, with the local key path put back, because
    // that is the value the next plan will compare with the baseline.
    EXPECT_EQ(value.baseline.entries[2], entryFor(*key, records[1]));
    EXPECT_EQ(value.baseline.entries[2].remoteRevision, 2u);
    EXPECT_EQ(value.baseline.createdAt, baseline.createdAt);
    EXPECT_EQ(value.baseline.deviceID, baseline.deviceID);

    // A merge of it plans as agreed from then on.
    auto after = MetadataManualSyncPlanner::makePlan(value.document.groups, value.document.hosts, records,
                                                     value.baseline, owner, masterKey, updated);
    ASSERT_TRUE(after.ok());
    // The three are the office and the two hosts. An entry with a wrong digest or revision would
    // show up here as a change or a repair.
    EXPECT_EQ(after.value().unchangedCount(), 3);
}

TEST_F(MetadataManualDownloadPlannerTest, ARecordChangedSinceThePlanOrALocalListRepeatingAnIdentifierStopsIt)
{
    // One plan serves every row; each row then alters one input, as if it had changed between
    // planning and download.
    auto planned = plan(records);
    ASSERT_TRUE(planned.ok());
    std::vector<EncryptedSyncRecord> deleted = records;
    // The added host's record turns into a tombstone at revision 2, while the plan still expects a
    // live record to download.
    deleted[0] = tombstone(added.id, SyncRecordType::host, 2);
    // Drops the first record, the added host's, so the planned download has nothing to fetch.
    std::vector<EncryptedSyncRecord> missing(records.begin() + 1, records.end());

    const struct {
        const char* what;
        std::vector<HostProfile> hosts;
        std::vector<EncryptedSyncRecord> cloud;
        MetadataManualSyncError expected;
    } cases[] = {
        {"deleted since the plan", {keyHost}, deleted, MetadataManualSyncError::blockedByRemoteChanges},
        {"gone from the listing", {keyHost}, missing, MetadataManualSyncError::verificationFailed},
        {"a repeated local host", {keyHost, keyHost}, records, MetadataManualSyncError::duplicateIdentity},
    };
    for (const auto& testCase : cases) {
        auto merged = result({office}, testCase.hosts, testCase.cloud, planned.value());
        // Must be an ASSERT: error() is read on the next line and needs a failed result.
        ASSERT_FALSE(merged.ok()) << testCase.what;
        EXPECT_TRUE(merged.error().is(testCase.expected)) << testCase.what << ": " << merged.error().localizedDescription();
    }
}

TEST_F(MetadataManualDownloadPlannerTest, OnlyAPureDownloadPlanIsCarriedOut)
{
    // A local edit of the office makes the plan hold an upload next to the downloads.
    HostGroup renamed = office;
    renamed.name = "Office 2";
    // The cloud office still matches the baseline, so the rename is a local-only change and
    // becomes an upload beside the two downloads.
    auto mixed = MetadataManualSyncPlanner::makePlan({renamed}, {keyHost}, records, baseline, owner, masterKey, updated);
    ASSERT_TRUE(mixed.ok());
    // Checks the premise: without an upload in the plan, the refusal below would prove nothing
    // about mixed plans.
    ASSERT_GT(mixed.value().uploadCount(), 0);
    auto refused = result({renamed}, {keyHost}, records, mixed.value());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(MetadataManualSyncError::blockedByRemoteChanges));

    // The downloaded host's group is neither here nor downloaded.
    const HostProfile orphan = host("orphan", "orphan.example.org", identifier('7'), identifier('2'));
    // A plan that is valid with two downloads gets a third by hand. The orphan's record is added
    // to the cloud list too, so the lookup succeeds and the failure comes from checking the merged
    // inventory, where group '7' does not exist.
    MetadataManualSyncPlan forged = plan(records).value();
    forged.items.push_back({orphan.id, SyncRecordType::host, "orphan", MetadataManualSyncDisposition::download, "", 1});
    std::vector<EncryptedSyncRecord> cloud = records;
    cloud.push_back(seal(orphan));
    auto invalid = result({office}, {keyHost}, cloud, forged);
    ASSERT_FALSE(invalid.ok());
    EXPECT_TRUE(invalid.error().is(CloudInventoryRestoreError::invalidInventory));
}

// Test labels: sync
// Filling an empty cloud with this computer's values and an empty computer with the cloud's: the records an
// initial upload creates, and the inventory a restore builds from the cloud's records.

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Hosts/MetadataSyncCloudRestorePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncInitialUploadPlanner.h"
#include "Support/Sync/MetadataSyncFixture.h"

using namespace Kelvary;
using namespace MetadataSyncTesting;

// Calls the two planners directly: one seals local groups and hosts into the records of a first
// upload, the other opens a list of records into an inventory. The upload tests mostly go through
// records(), which supplies the fixture's owner, master key and device, so a test varies only the
// groups and hosts. The restore tests seal fixture values themselves and pass the list to
// makeInventory. Both planners return a Result, so a refusal is checked by its error and there is
// no partial list to look at.
class MetadataSyncRestorePlanningTest : public MetadataSyncTest {
protected:
    Result<std::vector<EncryptedSyncRecord>, MetadataSyncFailure> records(const std::vector<HostGroup>& groups,
                                                                          const std::vector<HostProfile>& hosts) const
    {
        return MetadataSyncInitialUploadPlanner::makeRecords(groups, hosts, owner, masterKey, thisDevice);
    }
};

TEST_F(MetadataSyncRestorePlanningTest, InitialRecordsAreGroupsThenHostsInIdentifierOrderAtRevisionOne)
{
    const HostGroup groupB = group("B", std::nullopt, identifier('b'));
    const HostGroup groupA = group("A", identifier('b'), identifier('a'));
    HostProfile keyHost = host("key", "key.example.org", identifier('b'), identifier('9'));
    keyHost.authenticationMethod = AuthenticationMethod::privateKey;
    keyHost.privateKeyPath = "/home/me/.ssh/id_ed25519";
    const HostProfile plain = host("plain", "plain.example.org", std::nullopt, identifier('1'));

    // Groups go in as b, a and hosts as 9, 1, so an output that merely kept the input order would
    // fail.
    auto first = records({groupB, groupA}, {keyHost, plain});
    ASSERT_TRUE(first.ok()) << first.error().localizedDescription();
    // Record type outranks the identifier: sorted by identifier alone, hosts 1 and 9 would come
    // before groups a and b.
    const std::vector<UUID> order{identifier('a'), identifier('b'), identifier('1'), identifier('9')};
    ASSERT_EQ(first.value().size(), order.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        const EncryptedSyncRecord& record = first.value()[index];
        EXPECT_EQ(record.id, order[index]);
        EXPECT_EQ(record.recordType, index < 2 ? SyncRecordType::group : SyncRecordType::host);
        EXPECT_EQ(record.revision, 1u);
        EXPECT_EQ(record.formatVersion, 1u);
        EXPECT_EQ(record.keyVersion, masterKey.version());
        EXPECT_EQ(record.modifiedByDeviceID, thisDevice);
        EXPECT_FALSE(record.deleted);
        // A group's record is dated with the fixture's created date, a host's with its updated
        // date.
        EXPECT_EQ(record.modifiedAt, index < 2 ? created : updated);
    }
    // The key path stays here; the record opens to the host without it.
    auto opened = MetadataSyncCodec::decrypt(first.value()[3], owner, masterKey);
    // Index 3 is identifier 9, the host given a private key path above.
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(opened.value().host());
    EXPECT_TRUE(opened.value().host()->privateKeyPath.empty());

    // The same input sealed again must give a new nonce for each record, because a nonce may not
    // repeat under one key.
    auto second = records({groupB, groupA}, {keyHost, plain});
    ASSERT_TRUE(second.ok());
    for (std::size_t index = 0; index < order.size(); ++index) {
        EXPECT_NE(second.value()[index].nonce, first.value()[index].nonce);
        EXPECT_NE(second.value()[index].ciphertext, first.value()[index].ciphertext);
        // With the three sealed parts copied from the first run, comparing whole records shows
        // that the remaining fields are repeatable, including fields not named in this test.
        EncryptedSyncRecord sameSeal = second.value()[index];
        sameSeal.nonce = first.value()[index].nonce;
        sameSeal.ciphertext = first.value()[index].ciphertext;
        sameSeal.authenticationTag = first.value()[index].authenticationTag;
        EXPECT_EQ(sameSeal, first.value()[index]);
    }
}

TEST_F(MetadataSyncRestorePlanningTest, InitialRecordsAreRefusedWholeBeforeAnythingIsSealed)
{
    // The vector holds 10,001 copies of one host, so their identifiers are equal as well.
    // Expecting tooManyRecords therefore also fixes the order of the checks: the count comes
    // before the search for duplicates.
    std::vector<HostProfile> many(10'001, host("h"));
    auto tooMany = records({}, many);
    ASSERT_FALSE(tooMany.ok());
    EXPECT_TRUE(tooMany.error().is(MetadataSyncPreviewError::tooManyRecords));

    // One identifier shared by a group and a host is a duplicate, so identifiers must be unique
    // across both types together.
    const UUID shared = UUID::random();
    auto duplicate = records({group("G", std::nullopt, shared)}, {host("h", "h.example.org", std::nullopt, shared)});
    ASSERT_FALSE(duplicate.ok());
    EXPECT_TRUE(duplicate.error().is(MetadataSyncPreviewError::duplicateLocalIdentity));

    auto oversized = records({group(std::string(20'000, 'x'))}, {});
    ASSERT_FALSE(oversized.ok());
    EXPECT_TRUE(oversized.error().as<MetadataSyncCodecError>());

    // Calls the planner without records(), which has no way to pass an empty owner.
    auto noOwner = MetadataSyncInitialUploadPlanner::makeRecords({group("G")}, {}, "", masterKey, thisDevice);
    ASSERT_FALSE(noOwner.ok());
    ASSERT_TRUE(noOwner.error().as<VaultCryptoError>());
    EXPECT_EQ(noOwner.error().as<VaultCryptoError>()->kind(), VaultCryptoError::Kind::invalidOwner);

    // Nothing to upload is a success with an empty list, whereas a restore from no records is an
    // error.
    auto nothing = records({}, {});
    ASSERT_TRUE(nothing.ok());
    EXPECT_TRUE(nothing.value().empty());
}

TEST_F(MetadataSyncRestorePlanningTest, ARestoreKeepsTheCloudOrderAndSkipsDeletionMarkers)
{
    const HostGroup office = group("Office", std::nullopt, identifier('2'));
    const HostProfile web = host("web", "web.example.org", office.id, identifier('1'));
    const HostProfile top = host("top", "top.example.org", std::nullopt, identifier('3'));
    // The hosts arrive as 3, then 1, and must leave in that order, not sorted. The record of web
    // also comes before that of its group office, so a host's group cannot be judged missing until
    // the whole list has been read.
    const std::vector<EncryptedSyncRecord> cloud{seal(top), tombstone(identifier('4'), SyncRecordType::host), seal(web),
                                                 seal(office)};
    auto inventory = MetadataSyncCloudRestorePlanner::makeInventory(cloud, owner, masterKey);
    ASSERT_TRUE(inventory.ok()) << inventory.error().localizedDescription();
    EXPECT_EQ(inventory.value().schemaVersion, 3);
    EXPECT_EQ(inventory.value().groups, std::vector<HostGroup>{office});
    EXPECT_EQ(inventory.value().hosts, (std::vector<HostProfile>{top, web}));
}

TEST_F(MetadataSyncRestorePlanningTest, ARestoreNeedsALiveCoherentRecord)
{
    // The expected errors come from three different error types, so the table holds them as
    // MetadataSyncFailure, and the loop compares their descriptions.
    const struct {
        const char* what;
        std::vector<EncryptedSyncRecord> records;
        MetadataSyncFailure expected;
    } cases[] = {
        {"no records", {}, MetadataSyncRestoreError::nothingToDownload},
        {"deletion markers alone", {tombstone(identifier('1'), SyncRecordType::host)},
         MetadataSyncRestoreError::nothingToDownload},
        {"a host in a missing group", {seal(host("h", "h.example.org", identifier('9')))},
         MetadataSyncPreviewError::missingRemoteGroup},
        {"siblings differing in case", {seal(group("Office")), seal(group("office"))},
         CloudInventoryRestoreError::invalidInventory},
    };
    for (const auto& testCase : cases) {
        auto inventory = MetadataSyncCloudRestorePlanner::makeInventory(testCase.records, owner, masterKey);
        ASSERT_FALSE(inventory.ok()) << testCase.what;
        EXPECT_EQ(inventory.error().localizedDescription(), testCase.expected.localizedDescription()) << testCase.what;
    }
}

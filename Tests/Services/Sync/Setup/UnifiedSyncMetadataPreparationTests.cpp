// Joining this computer's hosts and groups with the cloud's when sync is switched on, against the real Cloud
// Firestore emulator (one project per test). Another computer writes through the same codec and backend under
// its own device id. A relay in front of the emulator holds one chosen request, so that the other computer can
// write while this one is between its listing and its commit.
// Test labels: sync peer cloud

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <nlohmann/json.hpp>

#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Setup/UnifiedSyncSetupStore.h"
#include "Support/Cloud/FirestoreCommitRequests.h"
#include "Support/Sync/MetadataSyncFixture.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Sync/MetadataPayloadSizes.h"
#include "Support/TemporaryDirectory.h"
#include "peers/FirestoreDateRelay.h"
#include "peers/FirestoreEmulator.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace Kelvary;
using namespace MetadataSyncTesting;
using namespace std::chrono_literals;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using TestSupport::groupOfPayloadSize;
using TestSupport::hostOfPayloadSize;
using TestSupport::run;

namespace {

// The path matters to the tests because it belongs to one computer: a sealed record opens with an
// empty path, and a merge has to put the local path back. The default gives a host that has
// something to lose.
HostProfile keyHost(std::string name, std::string keyPath = "/home/me/.ssh/id_ed25519")
{
    HostProfile value = host(std::move(name));
    value.authenticationMethod = AuthenticationMethod::privateKey;
    value.privateKeyPath = std::move(keyPath);
    return value;
}

// The identifiers of the documents written, in the order the writes went out: each write of each commit (a
// refused commit's writes come again as its halves go out).
std::vector<std::string> writtenDocuments(const TestSupport::LoopbackHTTPServer& server)
{
    // Reads are left out, so an empty result means that nothing was sent to be written, whether or
    // not the cloud accepted it.
    std::vector<std::string> ids;
    for (const auto& request : server.requests()) {
        if (TestSupport::isRead(request)) continue;
        // A write outside a commit names its document in the request path, so "…/vault/abc" gives
        // "abc". Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
        // text.
        if (!TestSupport::isCommit(request)) {
            const std::string path = request.path();
            ids.push_back(path.substr(path.rfind('/') + 1));
            continue;
        }
        // One commit can carry several writes, and each adds its own identifier, in the order of
        // the request body.
        for (const std::string& name : TestSupport::committedNames(request.body)) {
            ids.push_back(name.substr(name.rfind('/') + 1));
        }
    }
    return ids;
}

// Counts requests, not writes: four records created together count as one commit here and as four
// entries in writtenDocuments.
std::size_t commits(const TestSupport::LoopbackHTTPServer& server)
{
    return TestSupport::commitCount(server.requests());
}

// The commit that carries the record's write: its document name ends in the identifier (the body's slashes
// may be escaped).
FirestoreDateRelay::Match commitOf(const UUID& id)
{
    // The closing quote ties the match to the end of a document name. The identifier is put in
    // lower case because the document names are. A commit with several writes is held as a whole
    // when one of them matches.
    return {"POST", "/documents:commit", id.lowercaseString() + "\""};
}

std::size_t listings(const TestSupport::LoopbackHTTPServer& server)
{
    // The local copy gives begin() and end() the same container. Two separate calls to requests()
    // could give iterators into two different ones.
    const auto requests = server.requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                  [](const auto& request) { return request.method == "GET"; }));
}

// Groups and hosts go into one set, so a comparison ignores order and kind. An identifier that
// occurs twice counts once, so this can't show a duplicate.
std::set<UUID> identities(const std::vector<HostGroup>& groups, const std::vector<HostProfile>& hosts)
{
    std::set<UUID> ids;
    for (const auto& value : groups) ids.insert(value.id);
    for (const auto& value : hosts) ids.insert(value.id);
    return ids;
}

// Both computers use the same emulator project by different roads. This one goes through the
// counter, then the relay, then the emulator, so its requests are counted and can be held. The
// other one goes straight to the emulator, so it can still write while the relay holds a commit.
// The project, counter and clock are read at each call, so a test can exchange them between two
// steps.
class UnifiedSyncMetadataPreparationTest : public MetadataSyncTest {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        // A fatal failure inside useProject returns only from that function. This check also ends
        // the set-up, which would otherwise go on to use the emulator pointer while it is still
        // null.
        ASSERT_NO_FATAL_FAILURE(TestSupport::FirebaseEmulators::useProject(emulator, project));
        TestSupport::FirebaseEmulators& emulators = TestSupport::FirebaseEmulators::shared();
        token = emulators.idToken(owner);
        ASSERT_FALSE(token.empty()) << "the Auth emulator refused the sign-in";
        // The chain is built from the emulator outwards, as each server needs the address of the
        // one behind it: the relay takes the emulator's, the counter takes the relay's.
        relay = std::make_unique<FirestoreDateRelay>(emulator->baseURL());
        counter = TestSupport::forwardingServer(relay->baseURL());
    }

    // Whether the relay holds the request, while this thread's event loop sends it.
    bool waitUntilHeld()
    {
        // The limit turns a commit that is never sent into a failed test instead of one that
        // hangs.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // The waits are short because the request can leave only while this thread processes
        // events. One long wait would block the sender it is waiting for. Each round waits up to
        // 10 ms, then gives the event loop up to 20 ms.
        while (!relay->waitUntilHeld(10ms)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // This computer's backend: through the counting proxy and the relay.
    FirestoreMetadataBackend backend() const
    {
        // The address is taken from the counter as it is now. A test that replaces the counter
        // must do so before it asks for the backend, or the requests go to the old one.
        return {project, &client, QUrl(QString::fromStdString(counter->baseURL() + "/v1"))};
    }
    // The other computer's: straight to the emulator.
    FirestoreMetadataBackend otherBackend() const
    {
        // Requests made through this backend don't show up in the counter, so a test can write and
        // list as the other computer without disturbing its own counts.
        return {project, &client, QUrl(QString::fromStdString(emulator->apiRoot()))};
    }

    UnifiedSyncSetupResult<MetadataPreparationResult> prepare(const std::vector<HostGroup>& groups,
                                                              const std::vector<HostProfile>& hosts,
                                                              std::optional<UUID> device = std::nullopt)
    {
        // Runs the preparation to its end before it returns. A test that has to act in the middle
        // calls prepareMetadata itself and keeps the task. The baselines store decides the road:
        // without a saved baseline for the owner this is a first merge, with one it is a
        // reconciliation.
        return run(UnifiedSyncSetupStore::prepareMetadata(groups, hosts, backend(), owner, token, masterKey,
                                                          device.value_or(thisDevice), baselines, {},
                                                          [this] { return clock; }));
    }

    // The first merge of these values, its baseline saved as the activation saves it; the counters restart.
    MetadataPreparationResult joined(const std::vector<HostGroup>& groups, const std::vector<HostProfile>& hosts)
    {
        auto result = prepare(groups, hosts);
        // EXPECT is used because the ASSERT macros return without a value and so can't stand in a
        // function that returns one. The next line leaves by hand instead.
        EXPECT_TRUE(result.ok()) << result.error().localizedDescription();
        if (!result.ok()) return {};
        // prepareMetadata only returns the baseline. Saving it here is what makes the next
        // prepare() reconcile instead of merging for the first time.
        EXPECT_TRUE(baselines.save(result->baseline, owner).ok());
        // A fresh counter leaves the requests of the join out of what the test checks afterwards.
        counter = TestSupport::forwardingServer(relay->baseURL());
        return *result;
    }

    // Another computer writes: a new record, or one over the document as it lists it now.
    void otherComputerWrites(const EncryptedSyncRecord& record)
    {
        // The listing is made anew for each write, so the update time handed to upsert belongs to
        // the document as it stands. The ASSERTs here end only this helper; the calling test
        // records the failure and goes on.
        auto listed = run(otherBackend().fetchSnapshot(owner, token));
        ASSERT_TRUE(listed.ok());
        // No update time under this identifier means that there is no document yet, so the record
        // is created. Otherwise the write names the listed time as its condition. A tombstone is a
        // document too and is replaced by the second way.
        const auto time = listed->updateTimeTexts.find(record.id);
        auto written = time == listed->updateTimeTexts.end()
                           ? run(otherBackend().create(record, owner, token))
                           : run(otherBackend().upsert(record, owner, token, time->second));
        ASSERT_TRUE(written.ok());
    }

    // Lists through the other computer's backend, so looking at the cloud doesn't change the
    // counts. A failed listing is recorded as a failure and gives an empty list, which by itself
    // looks like an empty cloud.
    std::vector<EncryptedSyncRecord> cloud() const
    {
        auto listed = run(otherBackend().fetchAll(owner, token));
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? *listed : std::vector<EncryptedSyncRecord>{};
    }

    // Makes a new listing at each call, so two calls can see different states. An empty result
    // means that no document was listed; a deleted record still comes back, with its deleted flag
    // set.
    std::optional<EncryptedSyncRecord> cloudRecord(const UUID& id) const
    {
        for (auto& record : cloud()) {
            if (record.id == id) return record;
        }
        return std::nullopt;
    }

    // Opens the record with the same owner and master key as this computer uses. If that fails,
    // the test is marked as failed and gets a default record.
    DecryptedMetadataRecord opened(const EncryptedSyncRecord& record) const
    {
        auto value = MetadataSyncCodec::decrypt(record, owner, masterKey);
        EXPECT_TRUE(value.ok());
        return value.ok() ? *value : DecryptedMetadataRecord{};
    }

    // Filled in by useProject during the set-up and not owned by the fixture.
    FirestoreEmulator* emulator = nullptr;
    // Tests that run several cases put a new project here for each one, so that every case starts
    // with an empty cloud while the servers stay up.
    std::string project;
    // The account's ID token, from its sign-in at the Auth emulator in the set-up.
    std::string token;
    // Declared before the counter that forwards to it. Members are destroyed in reverse order, so
    // the counter goes first and doesn't outlive its target.
    std::unique_ptr<FirestoreDateRelay> relay;
    std::unique_ptr<TestSupport::LoopbackHTTPServer> counter;
    // Mutable because the const backend functions hand out a pointer to it that isn't const.
    mutable HTTPClient client;
    // Must stay above baselines, whose initializer asks this folder for its path. Members are
    // initialized in the order of their declaration.
    TestSupport::TemporaryDirectory folder;
    MetadataSyncBaselineStore baselines{folder.file("Sync")};
    // Fixed, so that times can be compared exactly. It serves as the creation time of a new
    // baseline and as the modification time of a tombstone.
    Date clock = Date::fromTimeIntervalSince1970(1'750'000'000);
};

} // namespace

TEST_F(UnifiedSyncMetadataPreparationTest, EmptyComputerAndEmptyCloudGiveAnEmptyBaselineWithoutWriting)
{
    auto result = prepare({}, {});
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    EXPECT_TRUE(result->document.groups.empty());
    EXPECT_TRUE(result->document.hosts.empty());
    EXPECT_EQ(result->document.schemaVersion, 3);
    EXPECT_TRUE(result->baseline.entries.empty());
    EXPECT_EQ(result->baseline.ownerUIDDigest, MetadataSyncBaselineStore::ownerDigest(owner));
    EXPECT_EQ(result->baseline.deviceID, thisDevice);
    EXPECT_EQ(result->baseline.createdAt, clock);
    // One listing before the merge and one to read back, even though nothing was written in
    // between.
    EXPECT_EQ(listings(*counter), 2u);
    EXPECT_TRUE(writtenDocuments(*counter).empty());
    EXPECT_FALSE(baselines.load(owner).value().has_value()) << "nothing is saved locally";

    // With that empty baseline saved, the next activation reconciles: still nothing to write or keep.
    ASSERT_TRUE(baselines.save(result->baseline, owner).ok());
    auto again = prepare({}, {});
    ASSERT_TRUE(again.ok()) << again.error().localizedDescription();
    // The comparison covers the whole baseline, so the second run must not change its owner,
    // device, creation time or entries.
    EXPECT_EQ(again->baseline, result->baseline);
    EXPECT_TRUE(again->document.groups.empty() && again->document.hosts.empty());
    EXPECT_TRUE(writtenDocuments(*counter).empty());
}

TEST_F(UnifiedSyncMetadataPreparationTest, LocalOnlyRecordsAreCreatedGroupsFirstInLocalOrder)
{
    // The group with identifier '2' is passed before the one with '1'. The expected write order 2,
    // 1 therefore shows that a first merge follows the local order and not that of the
    // identifiers.
    const HostGroup second = group("second", std::nullopt, identifier('2'));
    const HostGroup first = group("first", std::nullopt, identifier('1'));
    HostProfile db = keyHost("db");
    db.groupID = second.id;
    const HostProfile web = host("web");
    const std::vector<HostGroup> groups{second, first};
    const std::vector<HostProfile> hosts{web, db};

    auto result = prepare(groups, hosts);
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    // Four creations travel in one commit, so the order checked next is the order of the writes
    // inside it.
    EXPECT_EQ(commits(*counter), 1u);
    EXPECT_EQ(writtenDocuments(*counter),
              (std::vector<std::string>{second.id.lowercaseString(), first.id.lowercaseString(), web.id.lowercaseString(),
                                        db.id.lowercaseString()}));
    EXPECT_EQ(result->document.groups, groups);
    EXPECT_EQ(result->document.hosts, hosts) << "the local values, key path included";

    for (const auto& record : cloud()) {
        EXPECT_EQ(record.revision, 1u);
        EXPECT_EQ(record.modifiedByDeviceID, thisDevice);
        EXPECT_FALSE(record.deleted);
        if (record.id == db.id) {
            // A created record carries the time of the local value, not that of the upload:
            // updatedAt for a host, createdAt for a group.
            EXPECT_EQ(record.modifiedAt, db.updatedAt);
            EXPECT_EQ(opened(record).host()->privateKeyPath, "") << "the key path never travels";
        }
        if (record.id == second.id) { EXPECT_EQ(record.modifiedAt, second.createdAt); }
    }
    ASSERT_EQ(result->baseline.entries.size(), 4u);
    EXPECT_EQ(result->baseline.deviceID, thisDevice);
    for (const auto& entry : result->baseline.entries) EXPECT_EQ(entry.remoteRevision, 1u);
}

TEST_F(UnifiedSyncMetadataPreparationTest, EqualContentIsNotUploadedAndKeepsTheLocalKeyPath)
{
    const HostGroup shared = group("shared");
    const HostProfile sharedHost = keyHost("db");
    const HostProfile cloudOnly = keyHost("elsewhere");
    // The three records have different revisions, 3, 5 and the default 1, so that the last check
    // can tell whether the baseline took each one from the cloud.
    otherComputerWrites(seal(shared, 3));
    otherComputerWrites(seal(sharedHost, 5));
    otherComputerWrites(seal(cloudOnly));

    auto result = prepare({shared}, {sharedHost});
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    EXPECT_TRUE(writtenDocuments(*counter).empty());
    EXPECT_EQ(result->document.groups, std::vector<HostGroup>{shared});
    ASSERT_EQ(result->document.hosts.size(), 2u);
    for (const auto& merged : result->document.hosts) {
        // Both hosts were sealed from values with a key path. The shared one gets its path back
        // from the local value; the one known only to the cloud has no local value and stays
        // without.
        EXPECT_EQ(merged.privateKeyPath, merged.id == sharedHost.id ? sharedHost.privateKeyPath : "");
    }
    ASSERT_EQ(result->baseline.entries.size(), 3u);
    for (const auto& entry : result->baseline.entries) {
        EXPECT_EQ(entry.remoteRevision, entry.recordID == shared.id ? 3u : entry.recordID == sharedHost.id ? 5u : 1u);
    }
}

TEST_F(UnifiedSyncMetadataPreparationTest, RecordsThatCannotBeJoinedStopTheMerge)
{
    struct Case {
        const char* name;
        // What the other computer left in the cloud under the identifier of the local host "db".
        enum class Cloud { otherContent, hostTombstone, groupTombstone, liveGroupOfHostID } cloud;
        // True when the merge itself refuses after comparing the listing. False when it sees no
        // obstacle and the cloud turns the creation down.
        bool incompatible;
    };
    const Case cases[] = {
        {"other content", Case::Cloud::otherContent, true},
        {"a deleted host", Case::Cloud::hostTombstone, true},
        {"a deleted group of that identifier", Case::Cloud::groupTombstone, true},
        // Only its own kind is looked up: the host counts as local-only, and the cloud refuses the creation.
        {"a live group of that identifier", Case::Cloud::liveGroupOfHostID, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        project = emulator->newProjectID();
        // A new counter for each case, so that the written identifiers checked below belong to
        // this case alone.
        counter = TestSupport::forwardingServer(relay->baseURL());
        // The three records surround the difficult one: the group goes first, then "db", then
        // "later". This shows both what is kept before the stop and what isn't reached after it.
        const HostGroup earlier = group("earlier", std::nullopt, identifier('1'));
        const HostProfile db = host("db");
        const HostProfile later = host("later");
        switch (test.cloud) {
        case Case::Cloud::otherContent: {
            HostProfile renamed = db;
            renamed.name = "db on the other computer";
            otherComputerWrites(seal(renamed, 2));
            break;
        }
        case Case::Cloud::hostTombstone: otherComputerWrites(tombstone(db.id, SyncRecordType::host, 2)); break;
        case Case::Cloud::groupTombstone: otherComputerWrites(tombstone(db.id, SyncRecordType::group, 2)); break;
        case Case::Cloud::liveGroupOfHostID: otherComputerWrites(seal(group("g", std::nullopt, db.id))); break;
        }

        auto result = prepare({earlier}, {db, later});
        ASSERT_FALSE(result.ok());
        if (test.incompatible) {
            EXPECT_TRUE(result.error().is(UnifiedSyncSetupError::incompatibleInventory))
                << result.error().localizedDescription();
        } else {
            EXPECT_TRUE(result.error().is(FirestoreMetadataBackendError::documentAlreadyExists()))
                << result.error().localizedDescription();
        }
        // What was examined before stays created; nothing after it is written.
        if (test.incompatible) {
            // Only checked in this branch. When the cloud refuses a commit, its writes go out
            // again in smaller commits, so the request log would name some records more than once
            // and also those that were refused.
            EXPECT_EQ(writtenDocuments(*counter), std::vector<std::string>{earlier.id.lowercaseString()});
        } else {
            EXPECT_EQ(cloudRecord(db.id)->recordType, SyncRecordType::group) << "the other computer's group stays";
        }
        EXPECT_TRUE(cloudRecord(earlier.id).has_value());
        EXPECT_FALSE(cloudRecord(later.id).has_value());
    }
}

TEST_F(UnifiedSyncMetadataPreparationTest, AnUnmatchedCloudTombstoneStaysOutOfTheBaseline)
{
    const UUID deletedElsewhere = UUID::random();
    // Neither a local record nor a baseline entry belongs to this deletion, so there is nothing
    // here to delete and nothing to remember.
    otherComputerWrites(tombstone(deletedElsewhere, SyncRecordType::host, 4));
    const HostGroup local = group("local");

    auto result = prepare({local}, {});
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    EXPECT_EQ(result->document.groups, std::vector<HostGroup>{local});
    ASSERT_EQ(result->baseline.entries.size(), 1u);
    EXPECT_EQ(result->baseline.entries[0].recordID, local.id);
    ASSERT_TRUE(cloudRecord(deletedElsewhere).has_value());
    EXPECT_TRUE(cloudRecord(deletedElsewhere)->deleted) << "the tombstone stays in the cloud";

    // An empty computer joining a cloud that holds only a tombstone gets the empty baseline.
    project = emulator->newProjectID();
    otherComputerWrites(tombstone(deletedElsewhere, SyncRecordType::group, 2));
    auto empty = prepare({}, {});
    ASSERT_TRUE(empty.ok()) << empty.error().localizedDescription();
    EXPECT_TRUE(empty->baseline.entries.empty());
}

TEST_F(UnifiedSyncMetadataPreparationTest, ARecordAddedBetweenTheListingsFailsTheReadBack)
{
    const HostGroup local = group("local");
    // Must be set before the task starts. The commit is held after the first listing was made, so
    // what the other computer adds now can appear only in the read-back.
    relay->holdNext(commitOf(local.id));
    // Called directly because prepare() would wait for the end, which can't come while the commit
    // is held.
    auto task = UnifiedSyncSetupStore::prepareMetadata({local}, {}, backend(), owner, token, masterKey, thisDevice,
                                                       baselines);
    ASSERT_TRUE(waitUntilHeld());
    // Goes around the relay. Through it, the write would depend on the same road as the held
    // commit.
    otherComputerWrites(seal(host("added elsewhere")));
    // Has to come before run(), which waits for an answer that the held commit can't get until it
    // is let go.
    relay->release();
    auto result = run(std::move(task));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(UnifiedSyncSetupError::verificationFailed)) << result.error().localizedDescription();
    // The failed check doesn't undo the write: the created group stays in the cloud.
    EXPECT_TRUE(cloudRecord(local.id).has_value());
}

TEST_F(UnifiedSyncMetadataPreparationTest, PayloadsUpToTheirLimitsAreCreated)
{
    struct Case {
        const char* name;
        std::vector<HostGroup> groups;
        std::vector<HostProfile> hosts;
        bool created;
    };
    // Each limit is tested on both sides. A payload of exactly 16,384 bytes for a group or 65,536
    // for a host is accepted, and one byte more is refused.
    const std::vector<Case> cases = {
        {"group of 16,384 bytes", {groupOfPayloadSize(group("e"), 16'384, masterKey)}, {}, true},
        {"group of 16,385 bytes", {groupOfPayloadSize(group("e"), 16'385, masterKey)}, {}, false},
        {"host of 65,536 bytes", {}, {hostOfPayloadSize(host("wide"), 65'536, masterKey)}, true},
        {"host of 65,537 bytes", {}, {hostOfPayloadSize(host("wide"), 65'537, masterKey)}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        project = emulator->newProjectID();
        auto result = prepare(test.groups, test.hosts);
        if (test.created) {
            ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
            EXPECT_EQ(cloud().size(), 1u);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().is(MetadataSyncCodecError::payloadTooLarge)) << result.error().localizedDescription();
            // The size is checked by the codec, before the record goes out, so the refused one
            // leaves no document behind.
            EXPECT_TRUE(cloud().empty());
        }
    }
}

TEST_F(UnifiedSyncMetadataPreparationTest, AnUnreadableBaselineStopsBeforeAnyRequest)
{
    std::filesystem::create_directories(baselines.directoryURL);
    // Valid JSON with nothing but a version. It must count as an unreadable file and not as a
    // missing one, which would start a first merge over a cloud that was already joined.
    TestSupport::writeFile(baselines.fileURL(owner), "{\"schemaVersion\":1}");
    auto result = prepare({group("g")}, {});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(MetadataSyncBaselineError::invalidFile)) << result.error().localizedDescription();
    // The baseline is read before the first listing, so not even a GET has gone out.
    EXPECT_EQ(counter->requestCount(), 0u);
}

// With a baseline: the reconciliation.

TEST_F(UnifiedSyncMetadataPreparationTest, NothingChangedReadsBackOnceAndWritesNothing)
{
    const HostGroup servers = group("servers");
    HostProfile db = keyHost("db");
    db.groupID = servers.id;
    // Creates both records at revision 1 and saves the baseline, so the next call compares three
    // sides: local, cloud and baseline.
    const auto start = joined({servers}, {db});

    auto result = prepare({servers}, {db});
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();
    EXPECT_TRUE(writtenDocuments(*counter).empty());
    EXPECT_EQ(listings(*counter), 2u) << "the listing and one read-back";
    EXPECT_EQ(result->document.groups, std::vector<HostGroup>{servers});
    EXPECT_EQ(result->document.hosts, std::vector<HostProfile>{db});
    EXPECT_EQ(result->baseline, start.baseline);
}

TEST_F(UnifiedSyncMetadataPreparationTest, OneSidedChangesOfBothSidesAreJoined)
{
    const HostGroup kept = group("kept", std::nullopt, identifier('3'));
    const HostGroup deletedElsewhere = group("deleted elsewhere", std::nullopt, identifier('4'));
    const HostProfile changedElsewhere = keyHost("changed elsewhere");
    const HostProfile passwordHost = host("password host");
    HostProfile changedHere = host("changed here");
    const HostProfile deletedHere = host("deleted here");
    const UUID unknown = UUID::random();
    // The other computer wrote the record this one changes at revision 7 before they joined.
    otherComputerWrites(seal(changedHere, 7));
    // The content of "changed here" is already equal, so the join doesn't write it and its
    // baseline entry takes revision 7. The other records are created at revision 1.
    joined({kept, deletedElsewhere}, {changedElsewhere, passwordHost, changedHere, deletedHere});

    HostProfile elsewhere = changedElsewhere;
    elsewhere.name = "renamed elsewhere";
    // Revision 2 follows the 1 that the join created. The cloud has now moved past the baseline
    // while the local value still matches it, so the change counts as one-sided.
    otherComputerWrites(seal(elsewhere, 2));
    HostProfile passwordElsewhere = passwordHost;
    passwordElsewhere.port = 2222;
    otherComputerWrites(seal(passwordElsewhere, 2));
    otherComputerWrites(tombstone(deletedElsewhere.id, SyncRecordType::group, 2));
    // No local record and no baseline entry know this identifier. It must not turn up in the
    // document or the baseline.
    otherComputerWrites(tombstone(unknown, SyncRecordType::host, 3));
    changedHere.name = "renamed here";
    // A time of its own, so that the check of modifiedAt below can tell it from the fixed clock.
    changedHere.updatedAt = Date::fromTimeIntervalSince1970(1'720'000'000);
    // Passed to prepare() before "added first", whose identifier starts with 0A. The expected
    // order is the reverse of the local one and so shows that a reconciliation sorts by
    // identifier.
    const HostGroup addedHere = group("added here", std::nullopt, *UUID::parse("B1000000-0000-4000-8000-000000000000"));
    const HostGroup addedFirst = group("added first", std::nullopt, *UUID::parse("0A000000-0000-4000-8000-000000000000"));

    const Date before = clock;
    // "deleted here" is left out of the hosts. As it has a baseline entry and an unchanged cloud
    // record, its absence is read as a deletion on this computer.
    auto result = prepare({addedHere, kept, deletedElsewhere, addedFirst}, {changedElsewhere, passwordHost, changedHere},
                          UUID::random());
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription();

    // The document: this computer's changes kept, the other computer's taken over, its key path kept.
    std::vector<HostGroup> groups = result->document.groups;
    EXPECT_EQ(identities(groups, {}), (std::set<UUID>{addedHere.id, kept.id, addedFirst.id}));
    for (const auto& merged : result->document.hosts) {
        if (merged.id == changedElsewhere.id) {
            EXPECT_EQ(merged.name, "renamed elsewhere");
            EXPECT_EQ(merged.privateKeyPath, changedElsewhere.privateKeyPath);
        }
        if (merged.id == passwordHost.id) {
            EXPECT_EQ(merged.port, 2222);
            EXPECT_EQ(merged.privateKeyPath, "");
        }
        if (merged.id == changedHere.id) { EXPECT_EQ(merged.name, "renamed here"); }
    }
    EXPECT_EQ(identities({}, result->document.hosts),
              (std::set<UUID>{changedElsewhere.id, passwordHost.id, changedHere.id}));

    // The writes: groups first, then hosts, each kind by identifier text (0A… before B1…).
    std::vector<std::string> expected{addedFirst.id.lowercaseString(), addedHere.id.lowercaseString()};
    // Only local changes are written. Records taken over from the other computer are not sent
    // back, so "changed elsewhere" and the password host are missing from this list.
    std::vector<std::string> hostWrites{changedHere.id.lowercaseString(), deletedHere.id.lowercaseString()};
    // These two hosts were made without a chosen identifier, so their order has to be worked out
    // when the test runs.
    std::sort(hostWrites.begin(), hostWrites.end());
    expected.insert(expected.end(), hostWrites.begin(), hostWrites.end());
    EXPECT_EQ(writtenDocuments(*counter), expected);

    const auto created = cloudRecord(addedHere.id);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->revision, 1u);
    EXPECT_EQ(created->modifiedAt, addedHere.createdAt);
    const auto updated = cloudRecord(changedHere.id);
    ASSERT_TRUE(updated);
    // One more than the revision in the cloud: 7 was written by the other computer, so this change
    // becomes 8.
    EXPECT_EQ(updated->revision, 8u);
    EXPECT_EQ(updated->modifiedAt, changedHere.updatedAt);
    const auto deleted = cloudRecord(deletedHere.id);
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->deleted);
    EXPECT_TRUE(deleted->ciphertext.empty());
    // The join created it at revision 1, and the deletion counts as the next change. The document
    // stays as a tombstone with revision 2 and no content.
    EXPECT_EQ(deleted->revision, 2u);
    EXPECT_EQ(deleted->modifiedAt, before);
    for (const auto& record : {*created, *updated, *deleted}) {
        EXPECT_EQ(record.modifiedByDeviceID, thisDevice) << "the baseline's device, not the one given now";
    }

    // The baseline: the written, taken-over and kept records, with the revisions the cloud holds.
    std::set<UUID> entries;
    for (const auto& entry : result->baseline.entries) {
        entries.insert(entry.recordID);
        if (entry.recordID == changedHere.id) { EXPECT_EQ(entry.remoteRevision, 8u); }
        if (entry.recordID == changedElsewhere.id) { EXPECT_EQ(entry.remoteRevision, 2u); }
    }
    // The entries match the merged document exactly, so a record deleted on either side loses its
    // entry.
    EXPECT_EQ(entries, identities(result->document.groups, result->document.hosts));
    EXPECT_EQ(result->baseline.deviceID, thisDevice);
}

TEST_F(UnifiedSyncMetadataPreparationTest, AnyConflictRefusesBeforeAnyWrite)
{
    struct Case {
        const char* name;
        bool groupMissingEverywhere;
    };
    for (const Case test : {Case{"changed on both sides", false}, Case{"a group gone from both sides", true}}) {
        SCOPED_TRACE(test.name);
        project = emulator->newProjectID();
        // The owner is the same in both cases. Without this, the baseline of the first case would
        // still be there, and joined() would reconcile against a new, empty project.
        std::filesystem::remove_all(baselines.directoryURL);
        const HostGroup servers = group("servers");
        HostProfile db = host("db");
        joined({servers}, {db});

        // The new group and the new host could be written without trouble. That neither is sent
        // shows that conflicts are looked for in the whole inventory before the first write.
        std::vector<HostGroup> groups{servers, group("new here")};
        HostProfile added = host("new host");
        if (test.groupMissingEverywhere) {
            groups = {group("new here")};
            // Removes the document itself and leaves no tombstone. With the group also gone from
            // the local list, only the baseline still knows it, and that is refused like a real
            // conflict.
            ASSERT_EQ(emulator->deleteDocument(project, "users/" + owner + "/vault/" + servers.id.lowercaseString()).status,
                      200);
        } else {
            HostProfile elsewhere = db;
            elsewhere.name = "db elsewhere";
            otherComputerWrites(seal(elsewhere, 2));
            db.name = "db here";
        }
        const auto listedBefore = cloud();
        auto result = prepare(groups, {db, added});
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(UnifiedSyncSetupError::incompatibleInventory))
            << result.error().localizedDescription();
        EXPECT_TRUE(writtenDocuments(*counter).empty());
        EXPECT_EQ(cloud(), listedBefore) << "the cloud is untouched";
    }
}

TEST_F(UnifiedSyncMetadataPreparationTest, ARetryAfterAFailedWriteRepairsTheRecordItCreated)
{
    const HostGroup servers = group("servers");
    joined({servers}, {});

    // The first attempt creates "a" and fails at the oversized host after it, so the baseline is not saved.
    HostProfile first = host("a", "a.example.org", std::nullopt, identifier('1'));
    HostProfile oversized = hostOfPayloadSize(host("wide"), 65'537, masterKey);
    oversized.id = identifier('9');
    auto failed = prepare({servers}, {first, oversized});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is(MetadataSyncCodecError::payloadTooLarge)) << failed.error().localizedDescription();
    // Unlike a conflict, a payload that is too large is found only at that record's turn, so the
    // writes before it still go out.
    EXPECT_EQ(writtenDocuments(*counter), std::vector<std::string>{first.id.lowercaseString()});

    // The retry meets "a" in the cloud without an entry, with this computer's content: no write, a new entry.
    counter = TestSupport::forwardingServer(relay->baseURL());
    HostProfile fitting = hostOfPayloadSize(host("wide"), 65'536, masterKey);
    fitting.id = identifier('9');
    auto retried = prepare({servers}, {first, fitting});
    ASSERT_TRUE(retried.ok()) << retried.error().localizedDescription();
    EXPECT_EQ(writtenDocuments(*counter), std::vector<std::string>{fitting.id.lowercaseString()});
    // The group from the join, "a" from the failed attempt and the host that now fits.
    EXPECT_EQ(retried->baseline.entries.size(), 3u);
}

TEST_F(UnifiedSyncMetadataPreparationTest, AnotherComputersWriteAfterTheListingIsNeverOverwritten)
{
    const HostProfile db = host("db");
    const HostProfile web = host("web");
    joined({}, {db, web});

    HostProfile mine = db;
    mine.name = "db here";
    HostProfile theirs = db;
    theirs.name = "db elsewhere";
    // Holds this computer's change to "db" after its listing, so the update time that the commit
    // relies on can go out of date.
    relay->holdNext(commitOf(db.id));
    auto task = UnifiedSyncSetupStore::prepareMetadata({}, {mine, web}, backend(), owner, token, masterKey, thisDevice,
                                                       baselines);
    ASSERT_TRUE(waitUntilHeld());
    // Both computers now write revision 2 over revision 1. The revision numbers alone couldn't
    // tell them apart; the changed update time is what gets the held commit refused.
    otherComputerWrites(seal(theirs, 2));
    relay->release();
    auto result = run(std::move(task));
    ASSERT_FALSE(result.ok());
    // The same error stands for a refused update as for a refused creation: the condition on the
    // document no longer held.
    EXPECT_TRUE(result.error().is(FirestoreMetadataBackendError::documentAlreadyExists()))
        << result.error().localizedDescription();
    const auto stored = cloudRecord(db.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(opened(*stored).host()->name, "db elsewhere");
    EXPECT_EQ(stored->modifiedByDeviceID, otherDevice);
}

TEST_F(UnifiedSyncMetadataPreparationTest, AChangeBeforeTheReadBackFailsTheVerification)
{
    const HostProfile db = host("db");
    const HostProfile web = host("web");
    joined({}, {db, web});

    HostProfile mine = db;
    mine.name = "db here";
    // The other computer changes "web", which isn't in the held commit. The commit therefore
    // succeeds, and the difference shows only when the cloud is read back.
    HostProfile webElsewhere = web;
    webElsewhere.name = "web elsewhere";
    relay->holdNext(commitOf(db.id));
    auto task = UnifiedSyncSetupStore::prepareMetadata({}, {mine, web}, backend(), owner, token, masterKey, thisDevice,
                                                       baselines);
    ASSERT_TRUE(waitUntilHeld());
    otherComputerWrites(seal(webElsewhere, 2));
    relay->release();
    auto result = run(std::move(task));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(UnifiedSyncSetupError::verificationFailed)) << result.error().localizedDescription();
    // The join gave revision 1 and this change made it 2. A failed verification doesn't take the
    // write back.
    EXPECT_EQ(cloudRecord(db.id)->revision, 2u) << "what was written stays";
}

TEST_F(UnifiedSyncMetadataPreparationTest, ACreationRefusedInTheMiddleLeavesExactlyTheRecordsBeforeItInTheCloud)
{
    for (const bool reconciling : {false, true}) {
        SCOPED_TRACE(reconciling ? "reconciliation of a baseline" : "first merge");
        project = emulator->newProjectID();
        // A baseline left from the other road would turn a first merge into a reconciliation, so
        // each round starts without one.
        std::filesystem::remove_all(baselines.directoryURL);
        // The same order on both roads: groups before hosts, each in local order and by identifier text.
        const std::vector<HostGroup> groups{group("a", std::nullopt, identifier('a')),
                                            group("b", std::nullopt, identifier('b'))};
        std::vector<HostProfile> hosts;
        for (const char digit : {'1', '2', '3', '4', '5'}) {
            hosts.push_back(host(std::string("host ") + digit, "example.org", std::nullopt, identifier(digit)));
        }
        if (reconciling) {
            const HostProfile agreed = host("agreed", "example.org", std::nullopt, identifier('9'));
            // Gives this round its baseline. The agreed host is then passed in again unchanged, so
            // it needs no write, and joined() has already renewed the counter.
            joined({}, {agreed});
            hosts.push_back(agreed);
        } else {
            counter = TestSupport::forwardingServer(relay->baseURL());
        }
        // A reference into the vector, so it must be taken after the last push_back, which could
        // move the elements. Host '3' is the fifth of the seven new records: a, b, 1, 2, 3, 4, 5.
        const HostProfile& contested = hosts[2];
        HostProfile theirs = contested;
        theirs.name = "created elsewhere meanwhile";

        // The held commit is refused once the other computer has created the record. Its writes
        // are then sent again in smaller commits, which must end with the four records before the
        // contested one and none after it.
        relay->holdNext(commitOf(contested.id));
        auto task = UnifiedSyncSetupStore::prepareMetadata(groups, hosts, backend(), owner, token, masterKey, thisDevice,
                                                           baselines);
        ASSERT_TRUE(waitUntilHeld());
        otherComputerWrites(seal(theirs));
        relay->release();
        auto result = run(std::move(task));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(FirestoreMetadataBackendError::documentAlreadyExists()))
            << result.error().localizedDescription();

        std::set<UUID> ours;
        for (const auto& record : cloud()) {
            // The contested record is in the cloud as well, but under the other computer's device
            // id, so it doesn't count as ours.
            if (record.modifiedByDeviceID == thisDevice) ours.insert(record.id);
        }
        std::set<UUID> expected{groups[0].id, groups[1].id, hosts[0].id, hosts[1].id};
        // Created by joined() under this computer's device id, before the attempt that fails.
        if (reconciling) expected.insert(identifier('9'));
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(cloudRecord(contested.id)->modifiedByDeviceID, otherDevice);
        EXPECT_FALSE(cloudRecord(hosts[3].id).has_value());
        EXPECT_FALSE(cloudRecord(hosts[4].id).has_value());
        // In the reconciling round the baseline found here is the one that joined() saved. The
        // failed attempt adds none, so the first merge ends without any.
        EXPECT_EQ(baselines.load(owner).value().has_value(), reconciling) << "nothing is saved locally";
    }
}

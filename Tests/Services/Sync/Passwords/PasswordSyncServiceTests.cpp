// Saved passwords between two computers of one account (two data folders on one project of the real
// Firestore emulator): a second computer's first pass, deletions that stay deleted, a host not merged yet,
// writes racing another computer's, commits of many records registered one commit at a time, and the largest
// passwords that still open on the other side. The emulator sends no Date header, so every conflict counts as
// recent.
// Test labels: cloud peer sync

#include <gtest/gtest.h>

#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/Cloud/FirestoreCommitRequests.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirebaseEmulators.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/Sync/PasswordSyncComputer.h"
#include "peers/FirestoreEmulator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

using namespace Kelvary;
using TestPeers::FirestoreEmulator;
using TestSupport::PasswordSyncComputer;
using TestSupport::PasswordSyncPassOptions;

namespace {

// Drives password passes of separate computers against one cloud project and checks three places
// after them: the vault, the cloud record and the baseline, which is what a computer last agreed
// on with the cloud. A test usually lets one computer upload, copies its host list to the other,
// changes something on one or both sides and runs further passes in a chosen order. That order is
// the scenario, since a pass compares the vault and the cloud with the baseline left by earlier
// passes. Where the traffic itself matters, the pass goes through a relay that can count, inspect
// or interrupt the requests, while the checks still read the emulator directly.
const std::string owner = "uid-passwords";

class PasswordSyncServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestSupport::ensureCoreApplication();
        // A fatal assertion inside a helper leaves just that helper, so the wrapper is needed to
        // stop SetUp too and keep a test from running without an emulator or project.
        ASSERT_NO_FATAL_FAILURE(TestSupport::FirebaseEmulators::useProject(emulator, project));
    }

    // A fresh ID token of the account, signed in at the Auth emulator.
    std::string token() const { return TestSupport::FirebaseEmulators::shared().idToken(owner); }

    // Built anew for each call around a pointer to the fixture's client, which is mutable so that
    // const helpers can hand it out. The client has to outlive the operations started with it.
    FirestoreMetadataBackend backend() const { return {project, &client, QUrl(QString::fromStdString(emulator->apiRoot()))}; }

    // The computers share the owner and the key and differ in their own state: hosts, vault and
    // baseline. Default options leave a recent conflict unresolved, so such a pass returns a
    // question and not a count.
    PasswordSyncResult<PasswordSyncOutcome> pass(PasswordSyncComputer& computer, PasswordSyncPassOptions options = {})
    {
        return computer.pass(backend(), owner, token(), key, std::move(options));
    }

    FirestoreMetadataSnapshot snapshot() const
    {
        auto listed = TestSupport::run(backend().fetchSnapshot(owner, token()));
        // Throws because gtest's fatal assertions work just in functions returning void. An empty
        // snapshot in its place would look like a cloud without records and could satisfy a check
        // by mistake.
        if (!listed) throw std::runtime_error("the listing failed");
        return std::move(*listed);
    }

    std::optional<EncryptedSyncRecord> cloudRecord(const UUID& hostID) const
    {
        // The record's id is derived from the host's id, so the search compares derived ids. A
        // tombstone is returned like a live record; callers look at its deleted flag.
        for (const EncryptedSyncRecord& record : snapshot().records) {
            if (record.id == PasswordSyncCodec::recordID(hostID)) return record;
        }
        return std::nullopt;
    }

    std::optional<std::string> cloudPassword(const UUID& hostID) const
    {
        auto record = cloudRecord(hostID);
        // A missing record and a tombstone both give nullopt, so tests that must tell them apart
        // use cloudRecord. A live record that does not open throws, so it cannot pass for an
        // absent password.
        if (!record || record->deleted) return std::nullopt;
        auto opened = PasswordSyncCodec::decrypt(*record, owner, key);
        if (!opened) throw std::runtime_error(opened.error().localizedDescription());
        return std::string(reinterpret_cast<const char*>(opened->passwordData.data()), opened->passwordData.size());
    }

    // Puts the host itself in the cloud, which the password passes here do not do for it. A test
    // uses it to make a host known to the cloud but not to a computer.
    void createHostRecord(const HostProfile& host) const
    {
        VaultRecordContext context{owner, host.id, SyncRecordType::host, 1, 1, 1, host.updatedAt, UUID::random(), false};
        auto record = MetadataSyncCodec::encrypt(host, context, key);
        ASSERT_TRUE(record);
        auto created = TestSupport::run(backend().create(*record, owner, token()));
        ASSERT_TRUE(created);
    }

    // The emulator behind a relay; `before` sees each request first, on the relay's thread.
    std::unique_ptr<TestSupport::LoopbackHTTPServer> relay(std::function<void(const TestSupport::StandInRequest&)> before = {}) const
    {
        const std::string emulatorURL = emulator->baseURL();
        // The handler captures the address and the callback by value, because it goes on running
        // after this function has returned. What the callback itself refers to must outlive the
        // server.
        return std::make_unique<TestSupport::LoopbackHTTPServer>([emulatorURL, before](const TestSupport::StandInRequest& request) {
            if (before) before(request);
            return TestSupport::forwardRequest(emulatorURL, request);
        });
    }

    FirestoreMetadataBackend backendThrough(const TestSupport::LoopbackHTTPServer& server) const
    {
        // The version prefix belongs to this address because the relay forwards to the emulator's
        // base address, which is given without it.
        return {project, &client, QUrl(QString::fromStdString(server.baseURL() + "/v1"))};
    }

    // The number of record writes of each commit the relay passed on, in order (the collection's change mark,
    // which every commit moves too, is not counted); a single write counts as a commit of none, so that it shows.
    static std::vector<std::size_t> writesPerCommit(const TestSupport::LoopbackHTTPServer& server)
    {
        std::vector<std::size_t> sizes;
        for (const TestSupport::StandInRequest& request : server.requests()) {
            if (request.method == "PATCH") sizes.push_back(0);
            if (!TestSupport::isCommit(request)) continue;
            // Parsing with exceptions off turns a malformed body into a value that is not an
            // object, so such a commit is listed with 0 records and does not throw.
            const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
            std::size_t records = 0;
            if (body.is_object() && body.contains("writes")) {
                for (const nlohmann::json& write : body["writes"]) {
                    // An update carries its document name inside an object, a delete is the name
                    // itself. Three updates plus one change mark give 3. A write of neither kind
                    // has an empty name and still counts as a record.
                    const std::string name = write.contains("update") ? write["update"].value("name", "")
                                                                      : write.value("delete", "");
                    if (name.find("/changeMarks/") == std::string::npos) ++records;
                }
            }
            sizes.push_back(records);
        }
        return sizes;
    }

    std::optional<PasswordSyncBaselineEntry> baselineEntry(const PasswordSyncComputer& computer, const UUID& hostID) const
    {
        // A baseline that was never saved and one without this host both give nullopt. A failed
        // load is not hidden in that result, as value() is called on it without a check.
        const auto loaded = computer.baselineStore().load(owner).value();
        if (!loaded) return std::nullopt;
        for (const PasswordSyncBaselineEntry& entry : loaded->entries) {
            if (entry.hostID == hostID) return entry;
        }
        return std::nullopt;
    }

    static PasswordSyncCompleted completed(const PasswordSyncResult<PasswordSyncOutcome>& result)
    {
        if (!result) {
            // Records a failure without ending the test, because a function that returns a value
            // cannot use a fatal assertion. Calls that ignore the returned counts therefore still
            // check that the pass completed.
            ADD_FAILURE() << "the pass failed: " << result.error().localizedDescription();
            return {};
        }
        const auto* done = std::get_if<PasswordSyncCompleted>(&*result);
        if (done == nullptr) ADD_FAILURE() << "the pass asked for a confirmation";
        return done ? *done : PasswordSyncCompleted{};
    }

    FirestoreEmulator* emulator = nullptr;
    std::string project;
    mutable HTTPClient client;
    // Both computers seal and open with this key, and the tests use it to compute the digests they
    // expect.
    VaultMasterKey key = VaultMasterKey::make(Bytes(32, 0x3C), 1).value();
};

TEST_F(PasswordSyncServiceTest, SecondComputersFirstPassRefreshesEqualAndConfirmsDifferentPasswords)
{
    PasswordSyncComputer a;
    PasswordSyncComputer b;
    const HostProfile same = a.addHost("same");
    const HostProfile differs = a.addHost("differs");
    a.setPassword(same.id, "alpha");
    a.setPassword(differs.id, "beta");
    // The counts are uploads, then downloads. Two new passwords give 2 and 0, and their records
    // start at revision 1.
    EXPECT_EQ(completed(pass(a)), (PasswordSyncCompleted{2, 0}));
    EXPECT_EQ(cloudRecord(differs.id)->revision, 1u);

    b.hosts = a.hosts;
    b.setPassword(same.id, "alpha");
    b.setPassword(differs.id, "gamma");
    auto first = pass(b);
    ASSERT_TRUE(first) << first.error().localizedDescription();
    const auto* asked = std::get_if<PasswordSyncConfirmationRequired>(&*first);
    ASSERT_NE(asked, nullptr);
    const std::string digest = PasswordSyncCodec::contentDigest(byteView("gamma"), differs.id, key).value();
    // The id contains the digest of the local password, computed with the host's id and the key,
    // so a different local password would give a different question.
    EXPECT_EQ(asked->id, "password:" + PasswordSyncCodec::recordID(differs.id).uuidString() + ":1:" + digest);
    EXPECT_EQ(asked->recordNames, std::vector<std::string>{"differs"});
    // Nothing was written: no baseline, the cloud as it was.
    auto baseline = b.baselineStore().load(owner);
    ASSERT_TRUE(baseline);
    EXPECT_FALSE(baseline->has_value());
    EXPECT_EQ(cloudPassword(differs.id), "beta");

    // Just the differing password is written, which takes its record from revision 1 to 2. The
    // equal one stays at 1 but still enters the baseline, hence two entries after one upload.
    EXPECT_EQ(completed(pass(b, {.forceRecentOverwrite = true})), (PasswordSyncCompleted{1, 0}));
    EXPECT_EQ(cloudRecord(differs.id)->revision, 2u);
    EXPECT_EQ(cloudPassword(differs.id), "gamma");
    EXPECT_EQ(cloudRecord(same.id)->revision, 1u);
    EXPECT_EQ(b.baselineStore().load(owner).value()->entries.size(), 2u);

    // The first computer takes the change it had no part in.
    EXPECT_EQ(completed(pass(a)), (PasswordSyncCompleted{0, 1}));
    EXPECT_EQ(a.password(differs.id), "gamma");
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 0}));
}

TEST_F(PasswordSyncServiceTest, PreferCloudDownloadsAConflictWithoutAsking)
{
    PasswordSyncComputer a;
    PasswordSyncComputer b;
    const HostProfile host = a.addHost("db");
    a.setPassword(host.id, "cloud");
    completed(pass(a));
    b.hosts = a.hosts;
    b.setPassword(host.id, "local");
    // The second computer has no baseline yet, so differing passwords are a conflict. Under this
    // option the cloud's value replaces the local one, counted as one download and no upload.
    EXPECT_EQ(completed(pass(b, {.resolution = PasswordSyncConflictResolution::preferCloud})), (PasswordSyncCompleted{0, 1}));
    EXPECT_EQ(b.password(host.id), "cloud");
}

TEST_F(PasswordSyncServiceTest, ADeletionStaysDeletedOnBothComputers)
{
    PasswordSyncComputer a;
    PasswordSyncComputer b;
    const HostProfile host = a.addHost("gone");
    const HostProfile kept = a.addHost("kept");
    a.setPassword(host.id, "old");
    a.setPassword(kept.id, "stays");
    completed(pass(a));
    b.hosts = a.hosts;
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 2}));
    EXPECT_EQ(b.password(host.id), "old");

    ASSERT_TRUE(a.passwords->deletePassword(host.id));
    // The second round shows that the deletion has settled. Revision 1 was the upload and 2 the
    // tombstone; a third revision would mean that a computer wrote the tombstone again or brought
    // the old password back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        completed(pass(a));
        completed(pass(b));
        EXPECT_EQ(a.password(host.id), std::nullopt);
        EXPECT_EQ(b.password(host.id), std::nullopt);
        ASSERT_TRUE(cloudRecord(host.id));
        EXPECT_TRUE(cloudRecord(host.id)->deleted);
        EXPECT_EQ(cloudRecord(host.id)->revision, 2u);
        EXPECT_EQ(b.password(kept.id), "stays");
    }
    for (PasswordSyncComputer* computer : {&a, &b}) {
        const auto entries = computer->baselineStore().load(owner).value()->entries;
        // A deleted password leaves the baseline on both sides, on the computer that deleted it
        // and on the one that followed, so just the kept host remains.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].hostID, kept.id);
    }

    // A computer that saves a new password for the host brings its record back over the tombstone.
    b.setPassword(host.id, "new");
    // Without a baseline entry the new password does not count as a conflict with the tombstone.
    // It is written on top of it, from revision 2 to 3, without a question.
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{1, 0}));
    EXPECT_EQ(cloudRecord(host.id)->revision, 3u);
    EXPECT_EQ(completed(pass(a)), (PasswordSyncCompleted{0, 1}));
    EXPECT_EQ(a.password(host.id), "new");
}

TEST_F(PasswordSyncServiceTest, AVaultRebuiltEmptyDownloadsAgain)
{
    PasswordSyncComputer a;
    const HostProfile host = a.addHost("rebuilt");
    a.setPassword(host.id, "again");
    completed(pass(a));
    // The same computer, its vault lost: the baseline remains, the vault has no removal mark.
    PasswordSyncComputer fresh;
    fresh.hosts = a.hosts;
    fresh.deviceID = a.deviceID;
    ::mkdir(fresh.baselineStore().directoryURL.c_str(), 0700);
    // The copied baseline says that this computer once agreed on the password, while its vault has
    // none. After a real deletion the same pair leads to a tombstone; here the pass must download
    // and leave the cloud's record alive.
    TestSupport::writeFile(fresh.baselineStore().fileURL(owner), TestSupport::readFile(a.baselineStore().fileURL(owner)));
    EXPECT_EQ(completed(pass(fresh)), (PasswordSyncCompleted{0, 1}));
    EXPECT_EQ(fresh.password(host.id), "again");
}

TEST_F(PasswordSyncServiceTest, AHostNotMergedYetKeepsItsPasswordWhileAnAbsentHostsIsTombstoned)
{
    PasswordSyncComputer a;
    PasswordSyncComputer b;
    const HostProfile pending = a.addHost("pending");
    const HostProfile removed = a.addHost("removed");
    a.setPassword(pending.id, "wait");
    a.setPassword(removed.id, "bye");
    // Just one of the two hosts gets a host record. That is the whole difference between them for
    // the second computer, which knows neither.
    createHostRecord(pending);
    completed(pass(a));

    // B has neither host; the cloud still lists "pending" as a live host, "removed" not at all.
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 0}));
    EXPECT_EQ(cloudPassword(pending.id), "wait");
    ASSERT_TRUE(cloudRecord(removed.id));
    EXPECT_TRUE(cloudRecord(removed.id)->deleted);
    EXPECT_EQ(cloudRecord(removed.id)->revision, 2u);

    // Once merged, B downloads the password that was kept for it.
    b.hosts.push_back(pending);
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 1}));
    EXPECT_EQ(b.password(pending.id), "wait");
}

TEST_F(PasswordSyncServiceTest, AWriteAfterAnotherComputersIsRefusedAndTheNextPassConverges)
{
    PasswordSyncComputer a;
    PasswordSyncComputer b;
    const HostProfile host = a.addHost("raced");
    a.setPassword(host.id, "one");
    completed(pass(a));
    b.hosts = a.hosts;
    completed(pass(b));

    a.setPassword(host.id, "from A");
    // Has to be taken before the other computer's pass. It lists the record at revision 1, while
    // the cloud is at 2 when the first computer writes from this listing.
    const FirestoreMetadataSnapshot early = snapshot();
    b.setPassword(host.id, "from B");
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{1, 0}));

    auto refused = pass(a, {.snapshot = early});
    ASSERT_FALSE(refused);
    const auto* error = refused.error().as<FirestoreMetadataBackendError>();
    ASSERT_NE(error, nullptr) << refused.error().localizedDescription();
    // A write based on an outdated listing is reported with the same kind as a create that meets
    // an existing document. The cloud keeps the other computer's password at revision 2.
    EXPECT_EQ(error->kind(), FirestoreMetadataBackendError::Kind::documentAlreadyExists);
    EXPECT_EQ(cloudPassword(host.id), "from B");
    EXPECT_EQ(cloudRecord(host.id)->revision, 2u);

    // Both changed since they agreed: a conflict, recent, overwritten once confirmed; B then follows.
    auto next = pass(a);
    ASSERT_TRUE(next) << next.error().localizedDescription();
    ASSERT_TRUE(std::holds_alternative<PasswordSyncConfirmationRequired>(*next));
    EXPECT_EQ(completed(pass(a, {.forceRecentOverwrite = true})), (PasswordSyncCompleted{1, 0}));
    EXPECT_EQ(cloudRecord(host.id)->revision, 3u);
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 1}));
    EXPECT_EQ(b.password(host.id), "from A");
}

TEST_F(PasswordSyncServiceTest, APassCancelledAtAnUploadKeepsWhatItFinishedAndTheNextOnlyRefreshes)
{
    PasswordSyncComputer a;
    PasswordSyncComputer b;
    const HostProfile fromA = a.addHost("from A");
    a.setPassword(fromA.id, "a");
    completed(pass(a));

    b.hosts = a.hosts;
    const HostProfile fromB = b.addHost("from B");
    b.setPassword(fromB.id, "b");
    // The upload's commit reaches the cloud, and the pass is cancelled before its reply is taken.
    CancellationToken cancellation;
    const std::string emulatorURL = emulator->baseURL();
    // Written out here because the relay helper calls its callback before forwarding. This handler
    // forwards first and cancels afterwards, so the commit is in the cloud by the time the pass
    // learns of the cancellation.
    TestSupport::LoopbackHTTPServer relay([&](const TestSupport::StandInRequest& request) {
        TestSupport::StandInReply reply = TestSupport::forwardRequest(emulatorURL, request);
        if (TestSupport::isCommit(request)) cancellation.cancel();
        return reply;
    });
    auto cancelled = b.pass(backendThrough(relay), owner, token(), key, {.cancellation = cancellation});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cloudPassword(fromB.id), "b");
    const auto entries = b.baselineStore().load(owner).value()->entries;
    // The download from the first computer was registered before the upload. The upload was not,
    // although it reached the cloud, because its reply was never taken.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].hostID, fromA.id);

    // The pass finds the same password in the vault and in the cloud and just adds the missing
    // baseline entry. Revision 1 proves that nothing was uploaded a second time.
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 0}));
    EXPECT_EQ(b.baselineStore().load(owner).value()->entries.size(), 2u);
    EXPECT_EQ(cloudRecord(fromB.id)->revision, 1u);
}

TEST_F(PasswordSyncServiceTest, ACommitWithOneStaleRecordWritesAndRegistersTheOthersAndTheNextPassConverges)
{
    PasswordSyncComputer a;
    PasswordSyncComputer b;
    const std::vector<std::string> names{"first", "raced", "last"};
    for (const std::string& name : names) a.setPassword(a.addHost(name).id, "one");
    const std::vector<HostProfile> hosts = a.hosts;
    // The raced host is the middle one, so the records before and after the refused one are both
    // checked.
    const UUID raced = hosts[1].id;
    EXPECT_EQ(completed(pass(a)), (PasswordSyncCompleted{3, 0}));
    b.hosts = hosts;
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 3}));

    for (const HostProfile& host : hosts) a.setPassword(host.id, host.name + " from A");
    // This listing still has the three records at revision 1. The other computer then moves one to
    // 2, which makes a single write out of three stale.
    const FirestoreMetadataSnapshot early = snapshot();
    b.setPassword(raced, "raced from B");
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{1, 0}));

    // All three go in one commit; the raced one's listed time is stale by now.
    auto server = relay();
    auto refused = a.pass(backendThrough(*server), owner, token(), key, {.snapshot = early});
    ASSERT_FALSE(refused);
    const auto* error = refused.error().as<FirestoreMetadataBackendError>();
    ASSERT_NE(error, nullptr) << refused.error().localizedDescription();
    EXPECT_EQ(error->kind(), FirestoreMetadataBackendError::Kind::documentAlreadyExists);
    const std::vector<std::size_t> commits = writesPerCommit(*server);
    ASSERT_FALSE(commits.empty());
    // The first commit carries the three records together. Later commits are allowed, but a 0 in
    // the list would stand for a single write outside a commit.
    EXPECT_EQ(commits.front(), 3u);
    EXPECT_EQ(std::count(commits.begin(), commits.end(), 0u), 0) << "a record was written on its own";

    EXPECT_EQ(cloudPassword(raced), "raced from B");
    EXPECT_EQ(cloudRecord(raced)->revision, 2u);
    ASSERT_TRUE(baselineEntry(a, raced));
    // Keeping revision 1 here while the cloud is at 2 is what lets the next pass see that the
    // other side changed. Registering 2 would hide the conflict.
    EXPECT_EQ(baselineEntry(a, raced)->remoteRevision, 1u) << "the refused record keeps its old agreement";
    for (const HostProfile& host : {hosts[0], hosts[2]}) {
        SCOPED_TRACE(host.name);
        EXPECT_EQ(cloudPassword(host.id), host.name + " from A");
        const EncryptedSyncRecord stored = *cloudRecord(host.id);
        EXPECT_EQ(stored.revision, 2u);
        // Registered as the cloud keeps it: the next pass finds it agreed.
        const auto entry = baselineEntry(a, host.id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->remoteRevision, 2u);
        // The digest is taken from the record read back from the cloud, so the baseline has to
        // match what is stored there and not just what was sent.
        EXPECT_EQ(entry->remoteRecordDigest, MetadataSyncCodec::encryptedRecordDigest(stored).value());
        EXPECT_EQ(entry->localSecretDigest,
                  PasswordSyncCodec::contentDigest(byteView(host.name + " from A"), host.id, key).value());
    }

    // Only the refused record is left: a conflict, recent, overwritten once confirmed; B then follows.
    auto next = pass(a);
    ASSERT_TRUE(next) << next.error().localizedDescription();
    const auto* asked = std::get_if<PasswordSyncConfirmationRequired>(&*next);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->recordNames, std::vector<std::string>{"raced"});
    // One upload, not three: the other two were registered despite the refusal. The raced record
    // goes from revision 2 to 3.
    EXPECT_EQ(completed(pass(a, {.forceRecentOverwrite = true})), (PasswordSyncCompleted{1, 0}));
    EXPECT_EQ(cloudRecord(raced)->revision, 3u);
    // The second computer takes three downloads: the raced record at revision 3 and the other two
    // at revision 2, from the commit that was partly refused.
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 3}));
    for (const HostProfile& host : hosts) EXPECT_EQ(b.password(host.id), host.name + " from A");
    EXPECT_EQ(completed(pass(a)), (PasswordSyncCompleted{0, 0}));
}

TEST_F(PasswordSyncServiceTest, ACommitsRecordsAreRegisteredBeforeTheNextCommitGoesOut)
{
    PasswordSyncComputer a;
    // One more than a commit can hold is the smallest number that needs two commits: a full one
    // and one with a single record.
    const std::size_t count = FirestoreBatchCommit::maximumWrites + 1;
    std::vector<SecretBytes> passwords;
    passwords.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        a.addHost("host-" + std::to_string(index));
        passwords.emplace_back(byteView("password-" + std::to_string(index)));
    }
    std::vector<KeychainStore::PasswordChange> saves;
    // The changes hold pointers into the password list, so they are built in a second loop, once
    // the list has stopped growing. The list must also stay alive until the changes are applied.
    for (std::size_t index = 0; index < count; ++index) saves.push_back({a.hosts[index].id, &passwords[index]});
    ASSERT_TRUE(a.passwords->applyPasswordChanges(saves, {}));

    // What the baseline file holds as each commit arrives.
    std::atomic<std::size_t> commitsSeen = 0;
    std::atomic<std::size_t> registeredAtSecond = 0;
    const PasswordSyncBaselineStore store = a.baselineStore();
    auto server = relay([&](const TestSupport::StandInRequest& request) {
        // Other requests return before the counter moves, so it counts commits alone. The callback
        // runs before forwarding, so the baseline is read while the second commit has not yet
        // reached the emulator.
        if (!TestSupport::isCommit(request) || ++commitsSeen != 2) return;
        auto loaded = store.load(owner);
        if (loaded && loaded->has_value()) registeredAtSecond = (*loaded)->entries.size();
    });
    EXPECT_EQ(completed(a.pass(backendThrough(*server), owner, token(), key)), (PasswordSyncCompleted{count, 0}));
    EXPECT_EQ(writesPerCommit(*server), (std::vector<std::size_t>{FirestoreBatchCommit::maximumWrites, 1}));
    // Had the pass registered its records just at the end, this would be 0. A full commit's worth
    // shows that an interruption at this point would lose none of the first commit's entries.
    EXPECT_EQ(registeredAtSecond.load(), FirestoreBatchCommit::maximumWrites);
    EXPECT_EQ(store.load(owner).value()->entries.size(), count);
}

TEST_F(PasswordSyncServiceTest, ARecordThatCannotBeWrittenEndsThePassAfterTheOnesBeforeIt)
{
    PasswordSyncComputer a;
    const HostProfile fresh = a.addHost("fresh");
    const HostProfile last = a.addHost("at the last revision");
    a.setPassword(fresh.id, "new");
    a.setPassword(last.id, "mine");
    // Another computer's record of the second host at the largest revision the cloud keeps: in conflict, after
    // the upload, and with no revision left to write.
    SecretBytes payload = PasswordSyncCodec::encodePayload(last.id, byteView("theirs"));
    // The record is sealed directly because a pass could not easily bring it to this revision. It
    // is valid and opens with the shared key; just its revision leaves no room for another write.
    VaultRecordContext context{owner, PasswordSyncCodec::recordID(last.id), SyncRecordType::password, 1, 1,
                               PasswordSyncService::maximumRevision, Date::now().truncatedToMilliseconds(), UUID::random(), false};
    ASSERT_TRUE(TestSupport::run(backend().create(VaultRecordCrypto::encrypt(payload.view(), context, key).value(), owner, token())));

    // Confirming in advance takes the conflict past the question and on to the write, where the
    // missing revision stops it. Without the option the pass would ask before writing anything.
    auto stopped = pass(a, {.forceRecentOverwrite = true});
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is(PasswordSyncError::invalidPayload)) << stopped.error().localizedDescription();
    // The failure does not undo the earlier upload: the new record is in the cloud and in the
    // baseline at revision 1, while the second host keeps its cloud record and gets no baseline
    // entry.
    EXPECT_EQ(cloudPassword(fresh.id), "new");
    ASSERT_TRUE(baselineEntry(a, fresh.id));
    EXPECT_EQ(baselineEntry(a, fresh.id)->remoteRevision, 1u);
    EXPECT_EQ(cloudRecord(last.id)->revision, PasswordSyncService::maximumRevision);
    EXPECT_FALSE(baselineEntry(a, last.id));
}

TEST_F(PasswordSyncServiceTest, TheLargestPasswordsOpenOnTheOtherComputerAndLargerOnesNeverLeave)
{
    PasswordSyncComputer a;
    PasswordSyncComputer b;
    const HostProfile host = a.addHost("large");
    // The exact limit for this character: 3774 bytes pass and open on the other side, and 3775 are
    // refused below.
    const std::string largest(3774, 'k');
    a.setPassword(host.id, largest);
    completed(pass(a));
    b.hosts = a.hosts;
    EXPECT_EQ(completed(pass(b)), (PasswordSyncCompleted{0, 1}));
    EXPECT_EQ(b.password(host.id), largest);

    // The second value has 1888 bytes, about half of the accepted length, and is refused as well.
    // The limit therefore depends on the content and not on the byte count alone.
    for (const std::string& tooLarge : {std::string(3775, 'k'), std::string(1888, '\xFF')}) {
        PasswordSyncComputer c;
        const HostProfile other = c.addHost("too large");
        c.setPassword(other.id, tooLarge);
        auto refused = pass(c);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(PasswordSyncError::passwordTooLarge));
        // The refusal comes before anything is written for the host, so no record exists that
        // another computer could fail to open.
        EXPECT_FALSE(cloudRecord(other.id));
    }
}

} // namespace

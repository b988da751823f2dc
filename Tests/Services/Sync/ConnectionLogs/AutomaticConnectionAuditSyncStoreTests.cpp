// The connection-log pass against the real Cloud Firestore emulator, behind a relay that adds the `Date` header
// the emulator never sends (and answers or holds chosen requests), with an account signed in at the real
// Firebase Auth emulator, a real vault setup store over an in-memory keyring and a real audit log file.
// Cloud records are sealed and written here field by field; what the pass uploads is read back raw.
// Test labels: sync cloud peer

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Models/Audit/ConnectionAuditSyncCodec.h"
#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Platform/Threads/SerialWorker.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Cloud/CloudAccountStore.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditLogSync.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultEnvelopeStore.h"
#include "Kelvary/Services/Sync/Vault/VaultMasterKeyStore.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Kelvary/Services/Sync/Vault/VaultSetupStore.h"
#include "Support/Cloud/CloudTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Cloud/MarkedWrites.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Sync/VaultEnvelopeSamples.h"
#include "Support/Sync/AutomaticSyncPassTesting.h"
#include "Support/Cloud/EmulatorCloudConfiguration.h"
#include "Support/Cloud/EmulatorSignIn.h"
#include "Support/Cloud/AccountStoreDependencies.h"
#include "peers/FirebaseAuthEmulator.h"
#include "peers/FirestoreDateRelay.h"
#include "peers/FirestoreEmulator.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using Event = SyncDiagnosticsJournal::Event;
using Status = AutomaticConnectionAuditSyncStatus;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using TestSupport::waitUntil;

namespace {

// In seconds, like the other spans handed to addingSeconds, so that 5 * day is 432,000.
constexpr double day = 86'400;
constexpr double retention = ConnectionAuditStore::retentionPeriod;

// Builds the session backwards from its end: started 120 seconds before it, connected 110 seconds
// before it. The record's own id is drawn afresh on each call, so a test that needs two records
// under one id copies the first and changes the copy. The exit code stays 0 whatever status is
// asked for.
ConnectionAuditRecord finishedRecord(Date endedAt, ConnectionAuditStatus status = ConnectionAuditStatus::completed)
{
    ConnectionAuditRecord record;
    record.id = UUID::random();
    record.sessionID = UUID::random();
    record.hostID = UUID::random();
    record.hostName = "網站主機";
    record.hostname = "web.example.com";
    record.port = 2222;
    record.username = "deploy";
    record.connectionProtocol = "ssh";
    record.sourceDeviceID = UUID::random();
    record.sourceDeviceName = "Build Computer";
    record.startedAt = endedAt.addingSeconds(-120);
    record.connectedAt = endedAt.addingSeconds(-110);
    record.endedAt = endedAt;
    record.status = status;
    record.exitCode = 0;
    return record;
}

// The journal's entries of the connection-log pass, as (event, count) pairs.
std::vector<std::pair<Event, std::optional<std::int64_t>>> logSteps(const SyncDiagnosticsJournal& journal)
{
    // Other components, such as the coordinator, write to the same journal and are passed over.
    // Nothing filters by round, so after several passes the list holds the steps of them all, in
    // journal order.
    std::vector<std::pair<Event, std::optional<std::int64_t>>> steps;
    for (const auto& entry : journal.entries()) {
        if (entry.component == SyncDiagnosticsJournal::Component::logs) steps.emplace_back(entry.event, entry.count);
    }
    return steps;
}

// A set, so that comparisons don't depend on the order in which the log or the cloud keeps
// records. Two records with one id would collapse into one entry; where that matters the tests
// check sizes as well.
std::set<UUID> idsOf(const std::vector<ConnectionAuditRecord>& records)
{
    std::set<UUID> ids;
    for (const auto& record : records) ids.insert(record.id);
    return ids;
}

// SetUp makes the pass but not the log: a test first fills the cloud with putInCloud, then calls
// openLog, then runs the pass, which dereferences the log. What the tests themselves put in or
// read from the cloud goes straight to the emulator, so the relay's request count and commitsSent
// tell of the pass alone.
class AutomaticConnectionAuditSyncTest : public TestSupport::AutomaticSyncPassTest {
protected:
    void SetUp() override
    {
        TestSupport::AutomaticSyncPassTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the pass would be built over dependencies that were never finished.
        if (HasFatalFailure()) return;
        sync = std::make_unique<AutomaticConnectionAuditSyncStore>(defaults, passDependencies());
    }

    void TearDown() override
    {
        // The store saves in the background, so queued writes have to end before the log and the
        // directory holding its file go away. The log is null in a test that never opened one.
        if (log) log->waitForQueuedSaves();
    }

    // The log file as a previous run left it, then the store over it.
    void openLog(const std::vector<ConnectionAuditRecord>& records)
    {
        // The file has to be written before the store is made, since the store takes its records
        // from it on construction. Its clock is read through the fixture at each call, so the
        // store lives by macClock, five days behind the date the relay sends.
        ConnectionAuditDocument document;
        document.records = records;
        const std::string path = root.file("connection-audit-log.json");
        ASSERT_TRUE(ConnectionAuditStore::saveDocument(document, path).ok());
        log = std::make_unique<ConnectionAuditStore>(path, 5000, [this] { return macClock; }, UUID::random(),
                                                     "This Computer");
    }

    std::string collectionPath() const { return "users/" + uid + "/connectionLogs"; }

    // The plaintext is separate from the record so that a test can seal something else under the
    // record's id: text that is no JSON, or another record's JSON. The record itself gives only
    // its id to the context. If sealing fails the test is marked failed and an empty record comes
    // back, because ASSERT cannot be used in a function that returns a value.
    EncryptedSyncRecord sealed(const ConnectionAuditRecord& record, const std::string& plaintext) const
    {
        VaultRecordContext context{uid, record.id, SyncRecordType::connectionAudit, 1, 1, 1,
                                   ConnectionAuditSyncCodec::fixedModifiedAt(), ConnectionAuditSyncCodec::fixedDeviceID(),
                                   false};
        auto result = VaultRecordCrypto::encrypt(byteView(plaintext), context, *key);
        EXPECT_TRUE(result.ok());
        return result.ok() ? *result : EncryptedSyncRecord{};
    }

    // The document's name is given apart from the record. The write also moves the collection's
    // change mark, as a real computer's commit does, so a later pass can notice it. It bypasses
    // the relay and therefore gets through even while the relay holds a request of the pass.
    void putInCloud(const UUID& id, const EncryptedSyncRecord& record)
    {
        // The six fields a connection-log document carries, nothing of the other kinds.
        nlohmann::json fields = nlohmann::json::parse(TestSupport::RawRecordFields::of(record).json());
        for (const char* other : {"revision", "modifiedAt", "modifiedByDeviceID", "deleted"}) fields.erase(other);
        const auto written =
            TestSupport::writeMarked(*firestore, project, uid, "connectionLogs", {{id.lowercaseString(), fields.dump()}});
        ASSERT_EQ(written.status, 200) << written.body;
    }

    // Encoding does not validate: records with a blank device name or the telnet protocol go
    // through here and reach the cloud, which is how the tests plant records that a pass must
    // refuse when it reads them.
    void putInCloud(const ConnectionAuditRecord& record)
    {
        putInCloud(record.id, sealed(record, *encodedConnectionAuditRecord(record)));
    }

    // What the cloud holds, each document opened with the account's key.
    std::map<UUID, std::optional<ConnectionAuditRecord>> cloud() const
    {
        // Maps each document to its record, or to an empty optional when it can't be opened or
        // decoded. Unreadable documents therefore still count in the map's size, and a test must
        // check the optional as well as the key before it dereferences. One page of up to 300
        // documents is read and no further page is followed.
        std::map<UUID, std::optional<ConnectionAuditRecord>> documents;
        const auto reply = firestore->request("GET", FirestoreEmulator::documentTarget(project, collectionPath()) + "?pageSize=300");
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto listing = Json::parse(reply.body);
        // Firestore leaves the "documents" field out for an empty collection, so its absence means
        // an empty map and not an error.
        if (!listing || !listing->contains("documents")) return documents;
        for (const auto& document : (*listing)["documents"]) {
            const std::string name = document["name"].get<std::string>();
            // The name is a full resource path; the part after the last slash is the document's
            // id, which is the record's id.
            const auto id = UUID::parse(name.substr(name.rfind('/') + 1));
            EXPECT_TRUE(id);
            if (!id) continue;
            const auto& fields = document["fields"];
            EncryptedSyncRecord record;
            record.id = *id;
            record.recordType = SyncRecordType::connectionAudit;
            // A field that isn't valid Base64 becomes empty bytes. Decryption then fails and the
            // document is listed as unreadable, with no exception to end the test.
            record.ciphertext = Base64::decode(fields["ciphertext"]["bytesValue"].get<std::string>()).value_or(Bytes{});
            record.nonce = Base64::decode(fields["nonce"]["bytesValue"].get<std::string>()).value_or(Bytes{});
            record.authenticationTag =
                Base64::decode(fields["authenticationTag"]["bytesValue"].get<std::string>()).value_or(Bytes{});
            // These values don't travel in the document. They have to equal the ones sealed() puts
            // in its context, and the ones the pass seals with, because decryption checks the
            // record against them; a different revision or date here would make every document
            // look unreadable.
            record.keyVersion = 1;
            record.formatVersion = 1;
            record.revision = 1;
            record.modifiedAt = ConnectionAuditSyncCodec::fixedModifiedAt();
            record.modifiedByDeviceID = ConnectionAuditSyncCodec::fixedDeviceID();
            // The change count is present or not depending on who wrote the document, so it is
            // subtracted before the comparison: seven fields with it, or six without, both pass.
            const std::size_t counted = fields.contains("change") ? 1 : 0;
            EXPECT_EQ(fields.size() - counted, 6u) << "only the six fields travel, besides the collection's change count";
            auto opened = VaultRecordCrypto::decrypt(record, uid, *key);
            std::optional<ConnectionAuditRecord> decoded;
            if (opened) {
                if (auto json = Json::parse(opened->view())) {
                    if (auto value = decodeConnectionAuditRecord(*json)) decoded = *value;
                }
            }
            documents.emplace(*id, decoded);
        }
        return documents;
    }

    // Starts a pass and runs it to its end. Use startPass instead where something has to happen
    // while the pass is under way.
    SyncAttemptOutcome runPass(AutomaticSyncTrigger trigger = AutomaticSyncTrigger::manual,
                               CancellationToken cancellation = {})
    {
        return TestSupport::waitForTask(startPass(trigger, cancellation));
    }

    // Hands back the running task without waiting for it, so that a test can act while the relay
    // holds a request. The caller must then wait for the task. All passes started here carry the
    // fixture's one roundID, so the journal sees several passes of a test as the same round.
    QCoro::Task<SyncAttemptOutcome> startPass(AutomaticSyncTrigger trigger = AutomaticSyncTrigger::manual,
                                              CancellationToken cancellation = {})
    {
        return sync->synchronize(SyncRoundContext{roundID, trigger, cancellation}, *log, *settings, *account,
                                 *vaultSetup);
    }

    // The first request of a listing of the collection: the read of its change mark.
    static FirestoreDateRelay::Match listingOfLogs() { return {"POST", ":batchGet", "/changeMarks/connectionLogs"}; }

    // The commits sent through the relay, each as its writes ("create <id>" or "delete <id>"), in order (the
    // collection's change mark, which every commit also moves, left out).
    std::vector<std::vector<std::string>> commitsSent() const
    {
        // Built from what the pass sent, not from what was accepted: a commit that the cloud
        // refused is listed too, which lets the tests follow how a refused commit is split up and
        // sent again.
        std::vector<std::vector<std::string>> commits;
        for (const auto& request : relay->requests()) {
            EXPECT_TRUE(request.method == "GET" || request.method == "POST") << "no single create or delete";
            if (request.method != "POST" || request.target.find("/documents:commit") == std::string::npos) continue;
            std::vector<std::string> writes;
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            for (const auto& write : body.value("writes", nlohmann::json::array())) {
                // A write carries either "update", an object with the document's name inside, or
                // "delete", whose value is the name itself. Both are cut to the last path segment,
                // so a deletion of ".../connectionLogs/ab12" becomes "delete ab12".
                const bool creates = write.contains("update");
                const std::string name = creates ? write["update"].value("name", "") : write.value("delete", "");
                // The mark has to be skipped by its path, since it is an ordinary write in the
                // same list and would otherwise show up as one more record.
                if (name.find("/changeMarks/") != std::string::npos) continue;
                writes.push_back((creates ? "create " : "delete ") + name.substr(name.rfind('/') + 1));
            }
            commits.push_back(std::move(writes));
        }
        return commits;
    }

    // These two spell a write just as commitsSent does, with the id in lower case, so that
    // expected and sent commits can be compared as plain strings.
    static std::string creating(const ConnectionAuditRecord& record) { return "create " + record.id.lowercaseString(); }
    static std::string deleting(const ConnectionAuditRecord& record) { return "delete " + record.id.lowercaseString(); }

    // Reads the stored setting and not the pass's own copy, so a test can tell that a success was
    // saved, or that a failed pass left the saved one alone. It is empty when nothing is stored
    // for this account.
    std::optional<Date> storedLastSuccess() const
    {
        return defaults.dateValue(AutomaticConnectionAuditSyncStore::lastSuccessKey(uid));
    }

    // This computer's clock runs five days behind the cloud's.
    Date macClock = serverDate.addingSeconds(-5 * day);
    // Null until openLog, or the test itself, makes it.
    std::unique_ptr<ConnectionAuditStore> log;
    std::unique_ptr<AutomaticConnectionAuditSyncStore> sync;
};

} // namespace

// Two clocks disagree by five days, and each record is placed so that using the wrong one, or the
// wrong end of a session, changes the result. Three records start in the cloud and three on this
// computer, with one in both places.
TEST_F(AutomaticConnectionAuditSyncTest, MergesUploadsAndDeletesByTheCloudsClock)
{
    const Date cutoff = serverDate.addingSeconds(-retention);
    // Kept exactly at the cutoff; a millisecond earlier it goes. An interrupted session counts from its start.
    const ConnectionAuditRecord atCutoff = finishedRecord(cutoff);
    const ConnectionAuditRecord justExpired = finishedRecord(cutoff.addingSeconds(-0.001));
    // Its end is only a day old, well inside the retention, but its start is a millisecond before
    // the cutoff. It is deleted because the start decides for an interrupted session; going by the
    // end would keep it.
    ConnectionAuditRecord interrupted = finishedRecord(serverDate.addingSeconds(-day), ConnectionAuditStatus::interrupted);
    interrupted.startedAt = cutoff.addingSeconds(-0.001);
    interrupted.connectedAt.reset();
    for (const auto& record : {atCutoff, justExpired, interrupted}) ASSERT_NO_FATAL_FAILURE(putInCloud(record));

    // By the cloud's clock this ended five days and a minute ago, still inside the retention. Its
    // status is failed, which shows that sessions that did not succeed are uploaded too.
    const ConnectionAuditRecord fresh = finishedRecord(macClock.addingSeconds(-60), ConnectionAuditStatus::failed);
    // Alive by this computer's clock, expired by the cloud's: removed, never uploaded.
    const ConnectionAuditRecord expiredByServer = finishedRecord(cutoff.addingSeconds(-1));
    // Already in the cloud: not uploaded again.
    const ConnectionAuditRecord alreadyThere = atCutoff;
    ASSERT_NO_FATAL_FAILURE(openLog({fresh, expiredByServer, alreadyThere}));
    // Opening the store drops nothing: by its own clock the cutoff lies five days earlier, so even
    // expiredByServer has almost five days left. Its later removal is therefore the work of the
    // pass.
    ASSERT_EQ(log->records().size(), 3u);

    const SyncAttemptOutcome outcome = runPass(AutomaticSyncTrigger::logsOpened);
    EXPECT_EQ(outcome, SyncAttemptOutcome::completed());
    EXPECT_EQ(sync->status(), (Status{Status::Kind::idle, {}}));

    using Step = std::pair<Event, std::optional<std::int64_t>>;
    // The counts follow the records: three documents read, one of them left once the two expired
    // ones are set aside, and one local record, the fresh one, to upload. The collection is read
    // whole because this computer has no earlier reading to continue from.
    EXPECT_EQ(logSteps(journal), (std::vector<Step>{{Event::started, {}}, {Event::downloading, {}},
                                                    {Event::readWhole, 3}, {Event::downloaded, 3}, {Event::merging, 1}, {Event::uploading, 1},
                                                    {Event::saving, {}}, {Event::completed, {}}}));
    for (const auto& entry : journal.entries()) {
        EXPECT_EQ(entry.roundID, roundID);
        // The trigger is written on the started entry and on no other, so this compares presence
        // with the kind of event for each entry.
        EXPECT_EQ(entry.trigger.has_value(), entry.event == Event::started);
    }
    EXPECT_EQ(journal.entries().front().trigger, AutomaticSyncTrigger::logsOpened);

    EXPECT_EQ(idsOf(log->records()), (std::set<UUID>{fresh.id, atCutoff.id}));
    const auto documents = cloud();
    ASSERT_EQ(documents.size(), 2u);
    ASSERT_TRUE(documents.count(fresh.id) && documents.at(fresh.id));
    EXPECT_EQ(*documents.at(fresh.id), fresh) << "uploaded whole, sealed under the fixed context";
    EXPECT_TRUE(documents.count(atCutoff.id));

    // The file holds what the log shows.
    auto saved = ConnectionAuditStore::loadDocument(log->fileURL());
    // Loaded from disk again, because the log in memory could be right while the save that should
    // follow the merge had not been made.
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(idsOf(saved->records), (std::set<UUID>{fresh.id, atCutoff.id}));

    // The last success is the cloud's date, not this computer's.
    EXPECT_EQ(sync->lastSuccessfulSyncAt(), serverDate);
    EXPECT_EQ(storedLastSuccess(), serverDate);

    // The create in one commit, then both deletions in another.
    std::vector<std::string> deletions = {deleting(justExpired), deleting(interrupted)};
    const auto commits = commitsSent();
    // The order of the commits matters: uploads come before deletions, so a pass that stops while
    // uploading has deleted nothing.
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0], (std::vector<std::string>{creating(fresh)}));
    std::vector<std::string> deleted = commits[1];
    // The order of deletions inside their commit is not part of the contract, so both lists are
    // sorted before they are compared.
    std::sort(deleted.begin(), deleted.end());
    std::sort(deletions.begin(), deletions.end());
    EXPECT_EQ(deleted, deletions);

    // A second pass lists again and finds nothing to do.
    const std::size_t before = relay->requestCount();
    // The first pass's own commits moved the change mark, yet the second needs just the one read
    // of that mark. The pass thus remembers the mark its own writes left and does not download its
    // own records again.
    EXPECT_EQ(runPass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(relay->requestCount(), before + 1) << "one listing, no create, no delete";
}

TEST_F(AutomaticConnectionAuditSyncTest, AnUnreadableCloudRecordStaysWhereItIsAndThePassCompletes)
{
    const ConnectionAuditRecord first = finishedRecord(serverDate.addingSeconds(-day));
    const ConnectionAuditRecord second = finishedRecord(serverDate.addingSeconds(-2 * day));
    ASSERT_NO_FATAL_FAILURE(putInCloud(first));
    ASSERT_NO_FATAL_FAILURE(putInCloud(second));

    const ConnectionAuditRecord local = finishedRecord(macClock.addingSeconds(-600));
    // Garbage that has the shape of a record: it does not open, it opens to no JSON, it names another id, it
    // fails validation. The last one shares its id with a local record, whose upload then finds it there.
    EncryptedSyncRecord noise = sealed(local, "{}");
    // The length, nonce and tag stay as they were, so the record still has a valid shape and fails
    // only when its authentication is checked.
    noise.ciphertext = Bytes(noise.ciphertext.size(), 0x5a);
    ConnectionAuditRecord unsynced = finishedRecord(serverDate.addingSeconds(-day));
    unsynced.sourceDeviceName = "   ";
    const ConnectionAuditRecord elsewhere = finishedRecord(serverDate.addingSeconds(-day));
    const ConnectionAuditRecord collides = finishedRecord(macClock.addingSeconds(-900));
    // Same id as the local record, but a protocol that may not be synced. The pass can't take the
    // cloud's version in, so it still sees the local record as missing there and tries to create
    // it; the cloud then answers that the document exists.
    ConnectionAuditRecord invalidAtCollision = collides;
    invalidAtCollision.connectionProtocol = "telnet";

    const UUID noiseID = UUID::random();
    const UUID notJSONID = UUID::random();
    const UUID otherIDInside = UUID::random();
    ConnectionAuditRecord notJSON = finishedRecord(serverDate);
    notJSON.id = notJSONID;
    ConnectionAuditRecord misnamed = elsewhere;
    misnamed.id = otherIDInside;
    // The copy gets the id of the document it is stored under, so that the name and the record
    // agree and the damaged ciphertext is the one thing wrong with it.
    ASSERT_NO_FATAL_FAILURE(putInCloud(noiseID, [&] { EncryptedSyncRecord r = noise; r.id = noiseID; return r; }()));
    ASSERT_NO_FATAL_FAILURE(putInCloud(notJSONID, sealed(notJSON, "not json")));
    // The envelope is sealed properly for otherIDInside, so it opens, but the JSON within carries
    // the id of elsewhere. It must not enter the log under either id.
    ASSERT_NO_FATAL_FAILURE(putInCloud(otherIDInside, sealed(misnamed, *encodedConnectionAuditRecord(elsewhere))));
    ASSERT_NO_FATAL_FAILURE(putInCloud(unsynced));
    ASSERT_NO_FATAL_FAILURE(putInCloud(invalidAtCollision));

    ASSERT_NO_FATAL_FAILURE(openLog({local, collides}));
    EXPECT_EQ(runPass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(sync->status(), (Status{Status::Kind::idle, {}}));
    EXPECT_EQ(sync->lastSuccessfulSyncAt(), serverDate);

    // Two readable cloud records join the two local ones. The record with the colliding id keeps
    // its local version, and none of the five unreadable documents shows up.
    EXPECT_EQ(idsOf(log->records()), (std::set<UUID>{first.id, second.id, local.id, collides.id}));
    const auto documents = cloud();
    // Two readable documents, five unreadable ones and the upload of local make eight. The
    // colliding upload adds none, as its document was already there.
    EXPECT_EQ(documents.size(), 8u) << "the garbage stays and the local record is uploaded";
    ASSERT_TRUE(documents.count(local.id));
    EXPECT_EQ(documents.at(local.id), local);
    EXPECT_EQ(documents.at(collides.id), invalidAtCollision) << "a cloud record is never rewritten";

    std::vector<SyncErrorReport> skipped;
    for (const auto& entry : journal.entries()) {
        if (entry.event != Event::failed) continue;
        EXPECT_EQ(entry.component, SyncDiagnosticsJournal::Component::logs);
        EXPECT_EQ(entry.roundID, roundID);
        // Asserted before the two optionals are dereferenced on the next line. The category is
        // stored as raw text and is turned back so that whole reports can be compared.
        ASSERT_TRUE(entry.errorCategory && entry.errorCode);
        skipped.push_back({*syncErrorCategoryFromRawValue(*entry.errorCategory), *entry.errorCode});
    }
    const auto authenticationFailed = syncErrorReport(VaultCryptoError(VaultCryptoError::Kind::authenticationFailed));
    const auto invalidPayload = syncErrorReport(ConnectionAuditSyncCodecError::invalidPayload);
    const auto invalidRecord = syncErrorReport(ConnectionAuditSyncCodecError::invalidRecord);
    const auto times = [&](const SyncErrorReport& report) { return std::count(skipped.begin(), skipped.end(), report); };
    // One failed entry for each unreadable document: 1 + 2 + 2 makes the five put in above.
    // Skipping a record is journalled but doesn't end the pass, whose last step is still
    // completed.
    EXPECT_EQ(skipped.size(), 5u);
    EXPECT_EQ(times(authenticationFailed), 1);
    EXPECT_EQ(times(invalidPayload), 2);
    EXPECT_EQ(times(invalidRecord), 2);
    EXPECT_EQ(logSteps(journal).back().first, Event::completed);
}

TEST_F(AutomaticConnectionAuditSyncTest, PrerequisitesThatAreMissingGiveWaitingOutcomesWithoutARequest)
{
    // One second past the retention by this computer's clock, which is the clock that counts while
    // no cloud date has been received.
    ConnectionAuditRecord expiredHere = finishedRecord(macClock.addingSeconds(-retention - 1));
    ASSERT_NO_FATAL_FAILURE(openLog({expiredHere, finishedRecord(macClock)}));

    // Switched off: the local retention still runs, nothing else.
    ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok());
    EXPECT_EQ(runPass(), SyncAttemptOutcome::disabled());
    EXPECT_EQ(sync->status(), (Status{Status::Kind::disabled, {}}));
    EXPECT_EQ(log->records().size(), 1u);
    // A pass that is switched off leaves no trace in the journal, not even a started entry, so the
    // entries counted below belong to the cases alone.
    EXPECT_TRUE(journal.entries().empty());
    ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());

    struct Case {
        const char* name;
        std::function<void()> arrange;
        Event step;
        const char* text;
    };
    // The order matters, because each case starts from the state the one before it left: the
    // envelope is removed, then put back with its key taken away, and last the account signs out,
    // which the vault cases could not follow.
    const std::vector<Case> cases = {
        {"vault not created",
         [&] {
             std::filesystem::remove(*envelopes().documentURL(uid));
             vaultSetup->refresh(account->state().account);
             // The refresh finishes later, so the state is awaited. A pass started at once could
             // still see the ready vault of SetUp.
             ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<VaultSetupStates::NotCreated>(vaultSetup->state()); }));
         },
         Event::vaultUnavailable, AutomaticConnectionAuditSyncStore::vaultUnavailableText},
        {"vault ready, key gone",
         [&] {
             ASSERT_TRUE(envelopes().save(readyDocument()).ok());
             vaultSetup->refresh(account->state().account);
             ASSERT_TRUE(waitUntil([&] { return vaultSetup->isReadyForSync(); }));
             // The key is removed after the vault has reported ready. The setup state therefore
             // still says ready when the pass looks for the key, which leads to keyUnavailable and
             // not to vaultUnavailable.
             ASSERT_TRUE(keys->vault().remove(VaultMasterKeyStore::service, VaultMasterKeyStore::account(uid, 1)).ok());
         },
         Event::keyUnavailable, AutomaticConnectionAuditSyncStore::vaultUnavailableText},
        {"signed out", [&] { TestSupport::waitForTask(account->signOut()); }, Event::accountUnavailable,
         AutomaticConnectionAuditSyncStore::signInText},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        item.arrange();
        QCoreApplication::processEvents();
        // The relay and the journal keep growing from case to case, so each case compares with the
        // counts taken just before its own pass.
        const std::size_t requests = relay->requestCount();
        const std::size_t entries = journal.entries().size();
        EXPECT_EQ(runPass(), SyncAttemptOutcome::waiting(item.text));
        EXPECT_EQ(sync->status(), (Status{Status::Kind::failed, item.text}));
        EXPECT_EQ(relay->requestCount(), requests);
        std::vector<Event> events;
        for (std::size_t index = entries; index < journal.entries().size(); ++index) {
            events.push_back(journal.entries()[index].event);
        }
        // Exactly three steps: the pass starts, names the prerequisite that is missing and ends.
        // An entry for downloading would mean it had gone on to the cloud.
        EXPECT_EQ(events, (std::vector<Event>{Event::started, item.step, Event::failed}));
    }
    EXPECT_FALSE(sync->lastSuccessfulSyncAt());
}

TEST_F(AutomaticConnectionAuditSyncTest, FailuresOfTheCloudKeepTheLastSuccessAndSayWhetherToRetry)
{
    const ConnectionAuditRecord cloudRecord = finishedRecord(serverDate.addingSeconds(-day));
    ASSERT_NO_FATAL_FAILURE(putInCloud(cloudRecord));
    const ConnectionAuditRecord local = finishedRecord(macClock.addingSeconds(-60));
    ASSERT_NO_FATAL_FAILURE(openLog({local}));
    // A success from an earlier run, put straight into the settings. updateAvailability loads it
    // into the pass; without that call the pass would not show it yet.
    defaults.set(AutomaticConnectionAuditSyncStore::lastSuccessKey(uid), Date{1'700'000'000});
    sync->updateAvailability(*settings, *account);
    ASSERT_EQ(sync->lastSuccessfulSyncAt(), Date{1'700'000'000});

    const std::string generic = SyncAttemptOutcome::genericText;
    const std::string retry = AutomaticConnectionAuditSyncStore::serviceRetryText;
    struct Case {
        const char* name;
        FirestoreDateRelay::Match match;
        int status;
        SyncAttemptOutcome outcome;
    };
    // 503 and 429 may pass by themselves and are retryable; 401, 403 and 499 end in a plain
    // failure. The create cases match on the record type in the request's body and come last,
    // since they get as far as merging the cloud's record into the log.
    const std::vector<Case> cases = {
        {"listing 503", listingOfLogs(), 503, SyncAttemptOutcome::retryable(retry)},
        {"listing 429", listingOfLogs(), 429, SyncAttemptOutcome::retryable(retry)},
        {"listing 401", listingOfLogs(), 401, SyncAttemptOutcome::failed(generic)},
        {"listing 499", listingOfLogs(), 499, SyncAttemptOutcome::failed(generic)},
        {"create 503", {"POST", "/documents:commit", "\"connectionAudit\""}, 503, SyncAttemptOutcome::retryable(retry)},
        {"create 403", {"POST", "/documents:commit", "\"connectionAudit\""}, 403, SyncAttemptOutcome::failed(generic)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The relay answers the next matching request itself and the emulator never receives it,
        // so a refused commit cannot have written anything.
        relay->answerNext(item.match, item.status);
        EXPECT_EQ(runPass(), item.outcome);
        EXPECT_EQ(sync->status(), (Status{Status::Kind::failed, item.outcome.text}));
        const auto& last = journal.entries().back();
        EXPECT_EQ(last.event, Event::failed);
        EXPECT_EQ(last.errorCategory, "application");
    }
    EXPECT_FALSE(cloud().count(local.id)) << "the failed create left nothing";
    // One local record and one taken from the cloud. The merge is kept although the upload failed,
    // so a retry starts from the merged log.
    EXPECT_TRUE(log->records().size() == 2u) << "the merge before the failed create stays";

    EXPECT_EQ(sync->lastSuccessfulSyncAt(), Date{1'700'000'000});
    EXPECT_EQ(storedLastSuccess(), Date{1'700'000'000});
}

// The emulator's own replies carry no Date header: the pass goes by this computer's clock, journals that once
// for the round, and completes; expiry and the last success follow this computer's clock.
TEST_F(AutomaticConnectionAuditSyncTest, TheBareEmulatorsRepliesGoByThisComputersClockOncePerRound)
{
    // Set after SetUp has already built the pass, and yet the last success checked at the end
    // equals it: the pass asks for the local time when it runs, not when it is made.
    localNow = Date{std::floor(Date::now().timeIntervalSince1970)};
    const ConnectionAuditRecord recent = finishedRecord(localNow->addingSeconds(-day));
    const ConnectionAuditRecord old = finishedRecord(localNow->addingSeconds(-retention - day));
    for (const auto& record : {recent, old}) ASSERT_NO_FATAL_FAILURE(putInCloud(record));
    const ConnectionAuditRecord here = finishedRecord(localNow->addingSeconds(-60));
    ASSERT_NO_FATAL_FAILURE(openLog({here}));

    // The same account and project, its requests straight to the emulator.
    CloudAccountStore bare(TestSupport::accountStoreDependencies(
        TestSupport::emulatorCloudConfiguration(project, TestSupport::FirebaseEmulators::shared().auth->baseURL(),
                                                firestore->apiRoot()),
        http, *vault, keychain, defaults, worker));
    std::string bareUID;
    ASSERT_NO_FATAL_FAILURE(TestSupport::restoreSignedIn(bare, bareUID));
    // It has to be the same account: the vault is set up for this uid, and the cloud records are
    // sealed for it.
    ASSERT_EQ(bareUID, uid);
    const std::size_t relayed = relay->requestCount();

    const SyncRoundContext round{roundID, AutomaticSyncTrigger::launch, {}};
    // Two passes with one round context. Both work without a cloud date, but the second must not
    // journal that again, which the count of 1 below checks.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(TestSupport::waitForTask(sync->synchronize(round, *log, *settings, bare, *vaultSetup)),
                  SyncAttemptOutcome::completed());
    }
    EXPECT_EQ(relay->requestCount(), relayed) << "nothing went through the relay";
    const auto steps = logSteps(journal);
    // The entry carries no number here. With no cloud date at all there is no difference between
    // the clocks to report, unlike a date that was received and not believed.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), std::pair<Event, std::optional<std::int64_t>>{Event::localClock, {}}), 1);

    EXPECT_EQ(idsOf(log->records()), (std::set<UUID>{recent.id, here.id}));
    const auto documents = cloud();
    EXPECT_EQ(documents.size(), 2u);
    EXPECT_TRUE(documents.count(recent.id) && documents.count(here.id)) << "the expired one is deleted";
    EXPECT_EQ(sync->lastSuccessfulSyncAt(), localNow);
}

// A Date far ahead of this computer's clock would expire every record, here and in the cloud: it is not
// believed, and the pass journals how far off it was.
TEST_F(AutomaticConnectionAuditSyncTest, ACloudDateFarFromThisComputersClockDeletesNothing)
{
    localNow = serverDate;
    // Moves the date the relay sends; serverDate itself keeps its value and now stands for this
    // computer's clock, set just above. The two clocks are 40 days apart during the pass.
    setServerDate(serverDate.addingSeconds(40 * day));
    const ConnectionAuditRecord inCloud = finishedRecord(serverDate.addingSeconds(-2 * day));
    ASSERT_NO_FATAL_FAILURE(putInCloud(inCloud));
    const ConnectionAuditRecord here = finishedRecord(serverDate.addingSeconds(-day));
    ASSERT_NO_FATAL_FAILURE(openLog({here}));

    EXPECT_EQ(runPass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(idsOf(log->records()), (std::set<UUID>{inCloud.id, here.id}));
    EXPECT_EQ(cloud().size(), 2u);
    const auto steps = logSteps(journal);
    // The count is the difference in seconds, 40 * 86,400 = 3,456,000.
    EXPECT_NE(std::find(steps.begin(), steps.end(),
                        std::pair<Event, std::optional<std::int64_t>>{Event::localClock, std::int64_t(40 * day)}),
              steps.end());
    EXPECT_EQ(sync->lastSuccessfulSyncAt(), serverDate) << "this computer's clock, not the cloud's";
}

// A log file that a newer version wrote is kept as it is: the pass takes no part (the round still counts it
// done), sends nothing and says why.
TEST_F(AutomaticConnectionAuditSyncTest, ANewerLogFileKeepsOnlyConnectionLogsFromSyncing)
{
    const std::string path = root.file("connection-audit-log.json");
    const std::string newer = R"({"schemaVersion":2,"records":[]})";
    // Written by hand, because openLog would save a file of the current schema. The store must be
    // made afterwards so that it meets the newer version on opening.
    ASSERT_TRUE(PrivateFile::write(path, byteView(newer)).ok());
    log = std::make_unique<ConnectionAuditStore>(path, 5000, [this] { return macClock; }, UUID::random(),
                                                 "This Computer");
    ASSERT_EQ(log->newerSchemaVersion(), 2);
    const std::size_t before = relay->requestCount();

    EXPECT_EQ(runPass(), SyncAttemptOutcome::disabled());
    // The outcome and the status differ on purpose: disabled lets the round count the pass as
    // done, while the failed status carries the text that tells the user why the logs are not
    // syncing.
    EXPECT_EQ(sync->status(), (Status{Status::Kind::failed, AutomaticConnectionAuditSyncStore::newerLogFileText}));
    EXPECT_EQ(relay->requestCount(), before);
    using Step = std::pair<Event, std::optional<std::int64_t>>;
    EXPECT_EQ(logSteps(journal), (std::vector<Step>{{Event::started, {}}, {Event::blocked, {}}}));
    auto kept = PrivateFile::read(path, 1024);
    ASSERT_TRUE(kept.ok());
    // Compared byte for byte, since even saving the same empty list again would replace the newer
    // schema version with this one's.
    EXPECT_EQ(std::string(kept->begin(), kept->end()), newer);
}

TEST_F(AutomaticConnectionAuditSyncTest, RulesThatRefuseTheCollectionAndADocumentWrittenMeanwhile)
{
    const ConnectionAuditRecord first = finishedRecord(macClock.addingSeconds(-60));
    const ConnectionAuditRecord second = finishedRecord(macClock.addingSeconds(-120));
    ASSERT_NO_FATAL_FAILURE(openLog({first, second}));

    // The newest is uploaded first; another computer writes it while the commit is on its way.
    relay->holdNext({"POST", "/documents:commit", first.id.lowercaseString()});
    auto pass = startPass();
    // Asked with no wait of its own, over and over from waitUntil, which lets the event loop run
    // in between. The pass needs that loop to send its request, so a blocking wait here would hold
    // up the very thing it waits for.
    ASSERT_TRUE(waitUntil([&] { return relay->waitUntilHeld(0ms); }));
    ConnectionAuditRecord theirs = first;
    theirs.sourceDeviceName = "Other Computer";
    ASSERT_NO_FATAL_FAILURE(putInCloud(theirs));
    relay->release();
    EXPECT_EQ(TestSupport::waitForTask(std::move(pass)), SyncAttemptOutcome::completed()) << "409 counts as done";
    const auto documents = cloud();
    // The commit carried first and was refused because the document now exists. The other
    // computer's version stays, and the second record still gets created.
    EXPECT_EQ(documents.at(first.id), theirs);
    EXPECT_EQ(documents.at(second.id), second);

    // Rules of a service that has not opened the collection: the real 403, the generic text.
    std::string failure;
    // These rules open the vault collection alone. Firestore denies whatever no rule allows, so
    // connectionLogs is refused while the user is still signed in.
    ASSERT_TRUE(firestore->setRules(project, R"(rules_version = '2';
service cloud.firestore {
  match /databases/{database}/documents {
    match /users/{uid}/vault/{record} {
      allow read, write: if request.auth != null && request.auth.uid == uid;
    }
  }
})",
                                    &failure))
        << failure;
    EXPECT_EQ(runPass(), SyncAttemptOutcome::failed(SyncAttemptOutcome::genericText));
    const auto report = syncErrorReport(FirestoreConnectionAuditBackendError::permissionDenied());
    EXPECT_EQ(journal.entries().back().errorCode, report.code);
}

TEST_F(AutomaticConnectionAuditSyncTest, AChangeWhileARequestIsHeldEndsThePassCancelled)
{
    const ConnectionAuditRecord cloudRecord = finishedRecord(serverDate.addingSeconds(-day));
    ASSERT_NO_FATAL_FAILURE(putInCloud(cloudRecord));
    ASSERT_NO_FATAL_FAILURE(openLog({finishedRecord(macClock)}));

    // The change is made while the pass waits for its first answer. All three cases end with the
    // same outcome, but the status and the last journal entry tell a change noticed afterwards
    // from a request that was itself aborted.
    struct Case {
        const char* name;
        std::function<void(const CancellationToken&)> change;
        Status status;
        Event journalled;
    };
    const std::vector<Case> cases = {
        {"switched off", [&](const CancellationToken&) { ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok()); },
         Status{Status::Kind::cancelled, {}}, Event::cancelled},
        // The round's deadline aborts the request itself.
        {"round cancelled", [](const CancellationToken& round) { round.cancel(); }, Status{Status::Kind::failed, "同步已取消"}, Event::failed},
        // Last: a signed-out store does not restore again.
        {"signed out", [&](const CancellationToken&) { TestSupport::waitForTask(account->signOut()); },
         Status{Status::Kind::cancelled, {}},
         Event::cancelled},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The first case switched sync off, so it is turned on again for each case.
        ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());
        // A new token each time, since a cancelled one stays cancelled. The pass gets a copy, and
        // cancelling this one reaches it because copies share their state.
        const CancellationToken round;
        relay->holdNext(listingOfLogs());
        auto pass = startPass(AutomaticSyncTrigger::periodic, round);
        ASSERT_TRUE(waitUntil([&] { return relay->waitUntilHeld(0ms); }));
        item.change(round);
        relay->release();
        EXPECT_EQ(TestSupport::waitForTask(std::move(pass)), SyncAttemptOutcome::cancelled());
        EXPECT_EQ(sync->status(), item.status);
        EXPECT_EQ(journal.entries().back().event, item.journalled);
        // The cloud holds a readable record that a completed pass would have merged, which would
        // make two. The listing's answer must be dropped once the pass finds that things have
        // changed.
        EXPECT_EQ(log->records().size(), 1u) << "nothing merged";
    }
    EXPECT_FALSE(storedLastSuccess());
}

TEST_F(AutomaticConnectionAuditSyncTest, TheCoordinatorRunsThePassAndTheLogPageSeesIt)
{
    ASSERT_NO_FATAL_FAILURE(openLog({finishedRecord(macClock)}));
    AutomaticSyncCoordinator coordinator(defaults, {}, Date::now, &journal);
    coordinator.setContextProvider([&] {
        return AutomaticSyncCoordinator::Context{MetadataSyncBaselineStore::ownerDigest(uid), settings->metadataSyncEnabled()};
    });
    coordinator.setPrepare([&] { sync->updateAvailability(*settings, *account); });
    coordinator.setMetadataPass([](SyncRoundContext) -> QCoro::Task<SyncAttemptOutcome> {
        co_return SyncAttemptOutcome::completed();
    });
    coordinator.setLogsPass([&](SyncRoundContext round) {
        return sync->synchronize(std::move(round), *log, *settings, *account, *vaultSetup);
    });
    AutomaticConnectionAuditLogSync page(*sync, coordinator);
    int changes = 0;
    QObject::connect(&page, &ConnectionAuditLogSync::changed, [&] { ++changes; });

    page.requestLogsOpened();
    EXPECT_TRUE(page.isEnabled());
    // Both conditions are needed: a coordinator that has not begun yet is not running either, and
    // the outcome alone may be there before the round has ended.
    ASSERT_TRUE(waitUntil([&] { return !coordinator.isRunning() && coordinator.logsOutcome().has_value(); }));
    EXPECT_EQ(coordinator.logsOutcome(), SyncAttemptOutcome::completed());
    EXPECT_EQ(coordinator.message(), "同步完成");
    EXPECT_EQ(page.status(), (Status{Status::Kind::idle, {}}));
    EXPECT_EQ(page.lastSuccessfulSyncAt(), serverDate);
    // A lower bound, because the number of signals depends on how many changes of state the page
    // reports during a round.
    EXPECT_GE(changes, 2);
    EXPECT_EQ(cloud().size(), 1u);

    // Every entry of the pass carries the round the coordinator started.
    std::optional<UUID> started;
    // Relies on the journal keeping its order: the coordinator's started entry must come before
    // the first entry of the log pass, or the assertion on started fails.
    for (const auto& entry : journal.entries()) {
        if (entry.component == SyncDiagnosticsJournal::Component::coordinator && entry.event == Event::started) {
            started = entry.roundID;
        }
        if (entry.component == SyncDiagnosticsJournal::Component::logs) {
            ASSERT_TRUE(started);
            EXPECT_EQ(entry.roundID, started);
        }
    }

    // Switched off: the page sees it, and the next request leaves the pass's status at `disabled`.
    ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok());
    // The status is checked with no wait in between, so the change to disabled has to be made
    // before request returns.
    coordinator.request(AutomaticSyncTrigger::manual);
    EXPECT_FALSE(page.isEnabled());
    EXPECT_EQ(page.status(), (Status{Status::Kind::disabled, {}}));
}

TEST_F(AutomaticConnectionAuditSyncTest, AvailabilityShowsTheSignedInAccountsOwnLastSuccess)
{
    defaults.set(AutomaticConnectionAuditSyncStore::lastSuccessKey(uid), Date{1'700'000'123});
    // The key contains the uid, so another account's success on this computer must not be shown to
    // the one signed in.
    defaults.set(AutomaticConnectionAuditSyncStore::lastSuccessKey("someone-else"), Date{1'600'000'000});
    sync->updateAvailability(*settings, *account);
    EXPECT_EQ(sync->lastSuccessfulSyncAt(), Date{1'700'000'123});
    EXPECT_EQ(sync->status(), (Status{Status::Kind::disabled, {}})) << "switched on: the status stays as it was";

    // Another type under the key reads as absent.
    defaults.set(AutomaticConnectionAuditSyncStore::lastSuccessKey(uid), 1'700'000'123.0);
    sync->updateAvailability(*settings, *account);
    EXPECT_FALSE(sync->lastSuccessfulSyncAt());

    // A proper date is put back and loaded first, so that the empty result at the end comes from
    // signing out and not from the mistyped value before it.
    defaults.set(AutomaticConnectionAuditSyncStore::lastSuccessKey(uid), Date{1'700'000'123});
    sync->updateAvailability(*settings, *account);
    TestSupport::waitForTask(account->signOut());
    sync->updateAvailability(*settings, *account);
    EXPECT_FALSE(sync->lastSuccessfulSyncAt());
}

TEST_F(AutomaticConnectionAuditSyncTest, ALocalRecordThatMayNotBeSyncedStopsTheUploadsAtItsTurn)
{
    // Placed in the cloud to show the order of work: deletions follow the uploads, so an upload
    // that stops the pass leaves this one where it is.
    const ConnectionAuditRecord expired = finishedRecord(serverDate.addingSeconds(-retention - day));
    ASSERT_NO_FATAL_FAILURE(putInCloud(expired));
    const ConnectionAuditRecord newest = finishedRecord(macClock.addingSeconds(-60));
    // What this computer cannot send: only ssh sessions travel.
    ConnectionAuditRecord unsendable = finishedRecord(macClock.addingSeconds(-120));
    unsendable.connectionProtocol = "telnet";
    const ConnectionAuditRecord oldest = finishedRecord(macClock.addingSeconds(-180));
    // They go up newest first: the one 60 seconds old is sent, the telnet one 120 seconds old
    // stops the uploads, and the one 180 seconds old is not reached.
    ASSERT_NO_FATAL_FAILURE(openLog({newest, unsendable, oldest}));

    EXPECT_EQ(runPass(), SyncAttemptOutcome::failed(SyncAttemptOutcome::genericText));
    const auto documents = cloud();
    EXPECT_TRUE(documents.count(newest.id)) << "uploaded before it stays";
    EXPECT_FALSE(documents.count(oldest.id)) << "waits for the next pass";
    EXPECT_TRUE(documents.count(expired.id)) << "no deletion in a pass that stopped";
    // The codec refuses the record before anything is sent for it. The journal therefore names the
    // record as the reason and not an answer from the cloud.
    EXPECT_EQ(journal.entries().back().errorCode, syncErrorReport(ConnectionAuditSyncCodecError::invalidRecord).code);
    EXPECT_FALSE(storedLastSuccess());
}

// Every upload goes in one commit: a record another computer wrote while it was on its way is refused alone,
// every other one is created, and the pass completes; the next pass finds them all there and sends nothing.
TEST_F(AutomaticConnectionAuditSyncTest, ARecordWrittenMeanwhileIsRefusedAloneAndTheRestOfItsCommitIsCreated)
{
    std::vector<ConnectionAuditRecord> records;
    // Ended 60, 120, 180, 240 and 300 seconds ago, so the vector is already in the order of upload
    // and records[2] sits in the middle of the commit.
    for (int index = 0; index < 5; ++index) records.push_back(finishedRecord(macClock.addingSeconds(-60.0 * (index + 1))));
    ASSERT_NO_FATAL_FAILURE(openLog(records));
    const ConnectionAuditRecord taken = records[2];
    relay->holdNext({"POST", "/documents:commit", taken.id.lowercaseString()});
    auto pass = startPass();
    ASSERT_TRUE(waitUntil([&] { return relay->waitUntilHeld(0ms); }));
    ConnectionAuditRecord theirs = taken;
    theirs.sourceDeviceName = "Other Computer";
    ASSERT_NO_FATAL_FAILURE(putInCloud(theirs));
    relay->release();
    EXPECT_EQ(TestSupport::waitForTask(std::move(pass)), SyncAttemptOutcome::completed());
    EXPECT_EQ(sync->status(), (Status{Status::Kind::idle, {}}));

    const auto documents = cloud();
    ASSERT_EQ(documents.size(), 5u);
    for (const auto& record : records) {
        // Four documents equal the local records and the third equals the other computer's
        // version.
        EXPECT_EQ(documents.at(record.id), record.id == taken.id ? theirs : record) << "a cloud record is never rewritten";
    }
    std::vector<std::string> newestFirst;
    for (const auto& record : records) newestFirst.push_back(creating(record));
    const auto commits = commitsSent();
    ASSERT_FALSE(commits.empty());
    // A commit is applied whole or not at all, so the one existing document refuses all five
    // creates. The pass then sends smaller commits until the taken record stands alone; records 3
    // and 4 come after it and go up together last.
    EXPECT_EQ(commits.front(), newestFirst) << "one commit carried every upload, newest first";
    EXPECT_EQ(commits.back(), (std::vector<std::string>{creating(records[3]), creating(records[4])}))
        << "what came after the refused one went on its own";

    const std::size_t before = relay->requestCount();
    EXPECT_EQ(runPass(), SyncAttemptOutcome::completed());
    // One request more than after an undisturbed pass: the other computer's write moved the mark
    // in a way this computer has not seen yet, so the records written since then are read as well.
    EXPECT_EQ(relay->requestCount(), before + 2)
        << "one listing (the mark, and the records written since this computer last saw it), no commit";
    EXPECT_EQ(idsOf(log->records()), idsOf(records));
}

// Deletions of expired records go in a commit whose failures end the pass as a single delete's would; the
// record waits for the next pass.
TEST_F(AutomaticConnectionAuditSyncTest, AFailedCommitOfDeletionsLeavesTheExpiredRecordsForTheNextPass)
{
    const ConnectionAuditRecord expired = finishedRecord(serverDate.addingSeconds(-retention - day));
    const ConnectionAuditRecord alsoExpired = finishedRecord(serverDate.addingSeconds(-retention - 2 * day));
    for (const auto& record : {expired, alsoExpired}) ASSERT_NO_FATAL_FAILURE(putInCloud(record));
    ASSERT_NO_FATAL_FAILURE(openLog({}));

    // Looks for the word in the body, since uploads and deletions are sent to the same address.
    // With an empty log there is nothing to upload anyway.
    const FirestoreDateRelay::Match deletions{"POST", "/documents:commit", "\"delete\""};
    // A refused commit is halved until each deletion stands alone: three commits for two.
    const struct {
        int status;
        std::size_t commits;
        SyncAttemptOutcome outcome;
    } cases[] = {
        {409, 3, SyncAttemptOutcome::failed(SyncAttemptOutcome::genericText)},
        {503, 1, SyncAttemptOutcome::retryable(AutomaticConnectionAuditSyncStore::serviceRetryText)},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.status);
        // The number of prepared answers must match what the pass sends. With too few, a later
        // deletion would reach the emulator and the cloud would hold fewer than two documents; one
        // left over would spoil the next pass.
        relay->answerNext(deletions, entry.status, entry.commits);
        EXPECT_EQ(runPass(), entry.outcome);
        EXPECT_EQ(cloud().size(), 2u);
        EXPECT_FALSE(storedLastSuccess());
    }
    // No prepared answer is left, so this pass reaches the emulator. It finds both expired records
    // again from the cloud, although the passes before it failed to remove them.
    EXPECT_EQ(runPass(), SyncAttemptOutcome::completed());
    EXPECT_TRUE(cloud().empty());
    EXPECT_EQ(commitsSent().back().size(), 2u) << "both in one commit";
}

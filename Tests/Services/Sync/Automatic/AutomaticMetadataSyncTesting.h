#pragma once

// What the tests of the automatic host, group and password pass start from: the automatic passes' fixture
// (the real Firestore emulator behind the Date relay, an account signed in at the real Auth emulator, a ready
// vault), a real host store on a fresh application-support root whose passwords live in the test's vault, and
// the store under test with its baseline, password baseline and clock of the test's own. "Another computer"
// writes records through the same codec and backend, straight to the emulator, under a device id of its own.

#include "Support/Sync/AutomaticSyncPassTesting.h"
#include "Support/Cloud/FirestoreCommitRequests.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticMetadataSyncStore.h"
#include "Kelvary/Services/Sync/Firestore/FirestoreMetadataBackend.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselinePlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncService.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/Hosts/HostsTestRoot.h"

namespace Kelvary {

inline void PrintTo(const AutomaticMetadataSyncStatus& status, std::ostream* out)
{
    *out << "status(" << static_cast<int>(status.kind) << ", \"" << status.message() << "\")";
}

inline void PrintTo(const SyncAttemptOutcome& outcome, std::ostream* out)
{
    *out << "outcome(" << static_cast<int>(outcome.kind) << ", \"" << outcome.text << "\")";
}

} // namespace Kelvary

namespace AutomaticMetadataSyncTesting {

using namespace Kelvary;
using namespace std::chrono_literals;
using Status = AutomaticMetadataSyncStatus;
using Event = SyncDiagnosticsJournal::Event;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;

inline constexpr Date created = Date::fromTimeIntervalSince1970(1'700'000'000);
inline constexpr Date edited = Date::fromTimeIntervalSince1970(1'700'000'100);
inline const std::string genericText = SyncAttemptOutcome::genericText;

// A fixed identifier made of one repeated hexadecimal digit, for cases that order items by identifier text.
inline UUID identifier(char digit)
{
    std::string text = "00000000-0000-4000-8000-000000000000";
    for (char& c : text) {
        if (c == '0') c = digit;
    }
    return *UUID::parse(text);
}

inline HostGroup group(std::string name, UUID id = UUID::random())
{
    HostGroup value;
    value.id = id;
    value.name = std::move(name);
    value.createdAt = created;
    return value;
}

inline HostProfile host(std::string name, UUID id = UUID::random(), std::optional<UUID> groupID = std::nullopt)
{
    HostProfile value;
    value.id = id;
    value.name = name;
    value.hostname = name + ".example.org";
    value.username = "deploy";
    value.groupID = groupID;
    value.createdAt = created;
    value.updatedAt = created;
    return value;
}

// `count` hosts in the order the upload walk takes them (by identifier text).
inline std::vector<HostProfile> hostsInQueueOrder(std::size_t count)
{
    std::vector<HostProfile> hosts;
    hosts.reserve(count);
    for (std::size_t index = 0; index < count; ++index) hosts.push_back(host("host-" + std::to_string(index)));
    std::sort(hosts.begin(), hosts.end(),
              [](const HostProfile& a, const HostProfile& b) { return a.id.uuidString() < b.id.uuidString(); });
    return hosts;
}

inline HostProfile changed(HostProfile value, std::string notes)
{
    value.notes = std::move(notes);
    value.updatedAt = edited;
    return value;
}

class AutomaticMetadataSyncTest : public TestSupport::AutomaticSyncPassTest {
protected:
    void SetUp() override
    {
        TestSupport::AutomaticSyncPassTest::SetUp();
        if (HasFatalFailure()) return;
        // Unless a test says otherwise, every cloud change lies long before the listing's date.
        setServerDate(Date::now().addingSeconds(86'400));
        HostsTest::resetRoot();
        hostPasswords = std::make_unique<KeychainHostPasswords>(*passwords);
        hostStore = std::make_unique<HostStore>(*hostPasswords);
        store = makeStore();
    }

    void TearDown() override
    {
        store.reset();
        hostStore.reset();
        AppPaths::releaseRoot();
    }

    std::unique_ptr<AutomaticMetadataSyncStore> makeStore()
    {
        AutomaticMetadataSyncStore::Dependencies dependencies(passDependencies());
        dependencies.syncDirectory = syncDirectory();
        dependencies.passwordSync = passwordService();
        dependencies.clock = [this] { return clock; };
        return std::make_unique<AutomaticMetadataSyncStore>(defaults, std::move(dependencies));
    }

    PasswordSyncService passwordService()
    {
        PasswordSyncService::Environment environment;
        environment.keychain = passwords.get();
        environment.vault = vault.get();
        environment.baselineStore = PasswordSyncBaselineStore{syncDirectory()};
        environment.secretWorker = &worker;
        environment.computeWorker = &computeWorker;
        environment.clock = [this] { return clock; };
        return PasswordSyncService(std::move(environment));
    }

    std::string syncDirectory() const { return root.file("Sync"); }
    MetadataSyncBaselineStore baselines() const { return MetadataSyncBaselineStore{syncDirectory()}; }

    std::optional<MetadataSyncBaseline> savedBaseline() const
    {
        auto loaded = baselines().load(uid);
        EXPECT_TRUE(loaded.ok());
        return loaded.ok() ? *loaded : std::nullopt;
    }

    static const MetadataSyncBaselineEntry* entryOf(const MetadataSyncBaseline& baseline, const UUID& id)
    {
        const auto found = std::find_if(baseline.entries.begin(), baseline.entries.end(),
                                        [&](const MetadataSyncBaselineEntry& entry) { return entry.recordID == id; });
        return found == baseline.entries.end() ? nullptr : &*found;
    }

    SyncRoundContext round(AutomaticSyncTrigger trigger) const { return SyncRoundContext{roundID, trigger, {}}; }

    QCoro::Task<SyncAttemptOutcome> startPass(AutomaticSyncTrigger trigger, CancellationToken cancellation = {})
    {
        return store->synchronize(SyncRoundContext{roundID, trigger, std::move(cancellation)}, *hostStore, *settings,
                                  *account, *vaultSetup);
    }

    SyncAttemptOutcome pass(AutomaticSyncTrigger trigger = AutomaticSyncTrigger::periodic)
    {
        return TestSupport::run(startPass(trigger));
    }

    // Starts a pass, and returns once the relay holds the request `match` names; the pass waits for it.
    QCoro::Task<SyncAttemptOutcome> passHeldAt(FirestoreDateRelay::Match match,
                                               AutomaticSyncTrigger trigger = AutomaticSyncTrigger::periodic)
    {
        relay->holdNext(std::move(match));
        auto running = startPass(trigger);
        const bool held = TestSupport::waitUntil([&] { return relay->waitUntilHeld(0ms); });
        std::string seen;
        for (const auto& request : relay->requests()) seen += request.method + " " + request.target + " " + request.body.substr(0, 300) + "\n";
        EXPECT_TRUE(held) << "the relay saw:\n" << seen;
        return running;
    }

    // The commit that carries the record's write: the identifier ends the document's name, and appears nowhere
    // else in a commit of vault records (the name's slashes may come escaped).
    static FirestoreDateRelay::Match writeOf(const UUID& id)
    {
        return {"POST", "/documents:commit", id.lowercaseString() + "\""};
    }

    // The first request of a listing of the record collection: the read of its change mark.
    static FirestoreDateRelay::Match listingOfRecords() { return {"POST", ":batchGet", "/changeMarks/vault"}; }

    // The writes this computer sent through the relay, as the record identifiers they went to, in order: each
    // write of a commit, and each single write.
    std::vector<std::string> writesSent() const
    {
        std::vector<std::string> targets;
        for (const auto& request : relay->requests()) {
            if (request.method == "PATCH") {
                const auto start = request.target.find("/vault/");
                targets.push_back(request.target.substr(start + 7, 36));
                continue;
            }
            if (!TestSupport::isCommit(request)) continue;
            for (const std::string& name : TestSupport::committedNames(request.body)) {
                if (name.find("/vault/") != std::string::npos) targets.push_back(name.substr(name.size() - 36));
            }
        }
        return targets;
    }

    // The commits this computer sent through the relay.
    std::size_t commitsSent() const { return TestSupport::commitCount(relay->requests()); }

    // Listings of the record collection this computer sent through the relay: pages of it, and queries of
    // the whole of it or of what changed in it.
    std::size_t listingsSent() const
    {
        const auto requests = relay->requests();
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [](const auto& request) {
                if (request.method == "GET") return request.target.find("/vault?") != std::string::npos;
                return request.method == "POST" && request.target.ends_with(":runQuery")
                    && request.body.find("\"collectionId\":\"vault\"") != std::string::npos;
            }));
    }

    // Reads of the record collection's change mark this computer sent through the relay.
    std::size_t markReadsSent() const
    {
        const auto requests = relay->requests();
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(), [](const auto& request) {
                return request.method == "POST" && request.target.ends_with(":batchGet")
                    && request.body.find("/changeMarks/vault") != std::string::npos;
            }));
    }

    // The journal's entries of this pass.
    std::vector<Event> metadataEvents() const
    {
        std::vector<Event> events;
        for (const auto& entry : journal.entries()) {
            if (entry.component == SyncDiagnosticsJournal::Component::metadata) events.push_back(entry.event);
        }
        return events;
    }

    // --- another computer of the account

    FirestoreMetadataBackend cloud() const
    {
        return FirestoreMetadataBackend{project, &http, emulatorAPIRoot()};
    }

    VaultRecordContext context(const UUID& id, SyncRecordType type, std::uint64_t revision, Date modifiedAt,
                               const UUID& device, bool deleted = false) const
    {
        return VaultRecordContext{uid, id, type, key->version(), 1, revision, modifiedAt, device, deleted};
    }

    EncryptedSyncRecord seal(const HostGroup& value, std::uint64_t revision, std::optional<UUID> device = std::nullopt) const
    {
        auto sealed = MetadataSyncCodec::encrypt(
            value, context(value.id, SyncRecordType::group, revision, value.createdAt, device.value_or(otherDevice)), *key);
        EXPECT_TRUE(sealed.ok()) << sealed.error().localizedDescription();
        return sealed.value();
    }

    EncryptedSyncRecord seal(const HostProfile& value, std::uint64_t revision, std::optional<UUID> device = std::nullopt) const
    {
        auto sealed = MetadataSyncCodec::encrypt(
            value, context(value.id, SyncRecordType::host, revision, value.updatedAt, device.value_or(otherDevice)), *key);
        EXPECT_TRUE(sealed.ok()) << sealed.error().localizedDescription();
        return sealed.value();
    }

    EncryptedSyncRecord tombstone(const UUID& id, SyncRecordType type, std::uint64_t revision) const
    {
        auto sealed = VaultRecordCrypto::encrypt(ByteView(), context(id, type, revision, edited, otherDevice, true), *key);
        EXPECT_TRUE(sealed.ok());
        return sealed.value();
    }

    EncryptedSyncRecord passwordRecord(const UUID& hostID, std::string_view password, std::uint64_t revision = 1) const
    {
        SecretBytes payload = PasswordSyncCodec::encodePayload(hostID, byteView(password));
        auto sealed = VaultRecordCrypto::encrypt(
            payload.view(), context(PasswordSyncCodec::recordID(hostID), SyncRecordType::password, revision, edited, otherDevice),
            *key);
        EXPECT_TRUE(sealed.ok());
        return sealed.value();
    }

    FirestoreMetadataSnapshot cloudSnapshot() const
    {
        auto listed = TestSupport::run(cloud().fetchSnapshot(uid, idToken));
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? *listed : FirestoreMetadataSnapshot{};
    }

    // Written as another computer writes: over the document it listed, or where none exists yet.
    void putInCloud(const std::vector<EncryptedSyncRecord>& records) const
    {
        const FirestoreMetadataSnapshot listed = cloudSnapshot();
        for (const EncryptedSyncRecord& record : records) {
            std::optional<std::string> updateTime;
            if (auto found = listed.updateTimeTexts.find(record.id); found != listed.updateTimeTexts.end()) {
                updateTime = found->second;
            }
            auto written = TestSupport::run(cloud().upsert(record, uid, idToken, updateTime));
            ASSERT_TRUE(written.ok());
        }
    }

    std::optional<EncryptedSyncRecord> cloudRecord(const UUID& id) const
    {
        for (const EncryptedSyncRecord& record : cloudSnapshot().records) {
            if (record.id == id) return record;
        }
        return std::nullopt;
    }

    std::string notesInCloud(const UUID& id) const
    {
        auto opened = MetadataSyncCodec::decrypt(*cloudRecord(id), uid, *key);
        EXPECT_TRUE(opened.ok() && opened->host());
        return opened.ok() && opened->host() ? opened->host()->notes : std::string();
    }

    // The cloud's update time of a record.
    Date updateTime(const UUID& id) const { return cloudSnapshot().updateTimes.at(id); }

    // The listing's date `seconds` after the record's last write: whole seconds as the header has them,
    // rounded so that the real distance is below (299) or at least (300) what the test names.
    void listRecordAged(const UUID& id, int seconds)
    {
        const double written = updateTime(id).timeIntervalSince1970;
        const double whole = seconds < 300 ? std::floor(written) : std::ceil(written);
        setServerDate(Date::fromTimeIntervalSince1970(whole + seconds));
    }

    // --- this computer

    // The host store holds exactly these values, as it sorts them.
    void holdLocally(const std::vector<HostGroup>& groups, const std::vector<HostProfile>& hosts)
    {
        auto restored = hostStore->restoreEmptyInventoryFromCloud(InventoryDocument{3, groups, hosts});
        ASSERT_TRUE(restored.ok()) << restored.error().localizedDescription();
    }

    // The cloud holds the host store's values sealed by this computer at `revision`, and the baseline records
    // the agreement.
    void agreeOnLocal(std::uint64_t revision = 1)
    {
        std::vector<EncryptedSyncRecord> records;
        for (const HostGroup& value : hostStore->groups()) records.push_back(seal(value, revision, thisDevice));
        for (const HostProfile& value : hostStore->hosts()) records.push_back(seal(value, revision, thisDevice));
        putInCloud(records);
        auto baseline = MetadataSyncBaselinePlanner::makeBaseline(hostStore->groups(), hostStore->hosts(), records, uid,
                                                                  *key, thisDevice, created);
        ASSERT_TRUE(baseline.ok()) << baseline.error().localizedDescription();
        ASSERT_TRUE(baselines().save(*baseline, uid).ok());
    }

    void agree(const std::vector<HostGroup>& groups, const std::vector<HostProfile>& hosts, std::uint64_t revision = 1)
    {
        ASSERT_NO_FATAL_FAILURE(holdLocally(groups, hosts));
        ASSERT_NO_FATAL_FAILURE(agreeOnLocal(revision));
    }

    // An empty inventory on both sides, and its baseline.
    void agreeOnNothing()
    {
        MetadataSyncBaseline baseline;
        baseline.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest(uid);
        baseline.createdAt = created;
        baseline.deviceID = thisDevice;
        ASSERT_TRUE(baselines().save(baseline, uid).ok());
    }

    void edit(const HostProfile& value) { ASSERT_TRUE(hostStore->save(value).ok()); }

    std::size_t syncBackups() const
    {
        const std::string folder = AppPaths::pathInRoot(AppPaths::syncBackupsFolderName);
        if (!std::filesystem::exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }

    Date clock = Date::fromTimeIntervalSince1970(1'750'000'000);
    UUID thisDevice = UUID::random();
    UUID otherDevice = UUID::random();
    SerialWorker computeWorker{"automatic-metadata-tests"};
    std::unique_ptr<KeychainHostPasswords> hostPasswords;
    std::unique_ptr<HostStore> hostStore;
    std::unique_ptr<AutomaticMetadataSyncStore> store;
};

} // namespace AutomaticMetadataSyncTesting

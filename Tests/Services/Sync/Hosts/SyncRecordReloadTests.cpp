// Test labels: sync hosts
// Every way a synced record is made here, saved, and read back into a fresh store after a restart: the next
// plan finds no local change. Hosts and groups carry dates the inventory keeps in whole seconds, so a value
// made with a finer clock (the editor, an import file, another computer's record) must digest as it reads back;
// saved passwords, snippets, bookmarks and connection logs keep what the sync compares exactly.

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Models/Sync/Hosts/MetadataSyncBaseline.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataManualSyncPlanner.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncBaselineStore.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Kelvary/Services/Sync/Passwords/PasswordSyncCodec.h"
#include "Kelvary/Services/Sync/Vault/VaultRecordCrypto.h"
#include "Support/TaskWaiting.h"
#include "Support/Hosts/HostStoreFixture.h"
#include "Support/Hosts/HostTransferFixtures.h"
#include "Kelvary/Services/Credentials/KeychainStore.h"
#include "Kelvary/Services/Credentials/LocalSecretVaultStore.h"
#include "Support/Desktop/InMemoryKeychainBackend.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// Checks that a value registered as synced still counts as unchanged once a new store has read it
// from disk. For hosts and groups, a HostMaker fills a HostStore, planAfterRestart seals and
// digests the values into Registered, and a second HostStore supplies what the planner compares
// with them. Passwords, snippets, bookmarks and connection logs skip the planner: their tests
// compare digests, pending flags or record lists across two openings of the same file or folder.
// In those tests the first store is closed before the second opens, so nothing can pass between
// them in memory.
const std::string owner = "reload-owner";
// A moment with a fraction of a second, as the system clock gives one.
constexpr Date fractional = Date::fromTimeIntervalSince1970(1'766'015'761.958);

// Both dates carry the fraction .958, so every path that takes such a host into a store has to
// deal with it.
HostProfile madeHost(std::string name)
{
    HostProfile host;
    host.name = std::move(name);
    host.hostname = host.name + ".example.org";
    host.username = "deploy";
    host.createdAt = fractional;
    host.updatedAt = fractional;
    return host;
}

// What a computer holds of one host or group once its record is in the cloud: the record, and the baseline
// entry the automatic pass registers for it.
struct Registered {
    // registerValue appends one record here and one baseline entry for it, so the two lists must
    // be cleared together.
    std::vector<EncryptedSyncRecord> records;
    MetadataSyncBaseline baseline;
};

// Seals the value as revision 1 and notes it as agreed with the cloud. The content digest is taken
// from the value exactly as passed in, so the caller decides whether that is the store's copy or
// the one the cloud carried. Both digests are made before anything is appended, so a failed
// assertion leaves the two lists in step. Such a failure returns from this function only, and the
// caller goes on.
template <typename Value>
void registerValue(const Value& value, SyncRecordType type, const VaultMasterKey& key, Registered& registered)
{
    // The revision here and the one in the baseline entry below are both 1, so the record and the
    // baseline describe the same agreed state.
    VaultRecordContext context{owner, value.id, type, key.version(), VaultRecordCrypto::supportedFormatVersion, 1,
                               fractional, registered.baseline.deviceID, false};
    auto sealed = MetadataSyncCodec::encrypt(value, context, key);
    ASSERT_TRUE(sealed.ok());
    auto content = MetadataSyncCodec::contentDigest(value);
    auto record = MetadataSyncCodec::encryptedRecordDigest(*sealed);
    ASSERT_TRUE(content.ok() && record.ok());
    // The entry takes its digests before the next line moves the sealed record away.
    registered.baseline.entries.push_back({value.id, type, 1, *content, *record});
    registered.records.push_back(std::move(*sealed));
}

class SyncRecordReloadTest : public HostsTest::HostStoreTest {
protected:
    void SetUp() override
    {
        HostsTest::HostStoreTest::SetUp();
        auto generated = VaultMasterKey::generate(1);
        ASSERT_TRUE(generated.ok());
        key.emplace(std::move(*generated));
        // The baseline names its account by a digest, which must come from the same owner string
        // that seals the records and is passed to makePlan.
        registered.baseline.ownerUIDDigest = MetadataSyncBaselineStore::ownerDigest(owner);
        registered.baseline.deviceID = UUID::random();
    }

    // Registers what the store holds as the pass would after uploading it (or, for `downloads`, after taking the
    // cloud's value in: the digest is of the value the record carried), then plans against a fresh store.
    std::vector<MetadataManualSyncItem> planAfterRestart(HostStore& made, const std::vector<HostProfile>& downloads = {},
                                                         const std::vector<HostGroup>& groupDownloads = {})
    {
        // Downloads are registered first. The store's copy of the same host or group is then
        // skipped by registeredID, so the baseline keeps the digest of the cloud's value with its
        // fraction, not of what the store made of it.
        for (const HostGroup& group : groupDownloads) registerValue(group, SyncRecordType::group, *key, registered);
        for (const HostProfile& host : downloads) registerValue(host, SyncRecordType::host, *key, registered);
        for (const HostGroup& group : made.groups()) {
            if (!registeredID(group.id)) registerValue(group, SyncRecordType::group, *key, registered);
        }
        for (const HostProfile& host : made.hosts()) {
            if (!registeredID(host.id)) registerValue(host, SyncRecordType::host, *key, registered);
        }
        // This store shares no values in memory with `made`, so the plan compares the registered
        // digests with what was read from disk.
        HostStore reloaded(passwords);
        auto plan = MetadataManualSyncPlanner::makePlan(reloaded.groups(), reloaded.hosts(), registered.records,
                                                        registered.baseline, owner, *key, fractional);
        // A function that returns a value cannot use ASSERT, so a failed plan is recorded here and
        // returned as an empty list.
        EXPECT_TRUE(plan.ok());
        return plan.ok() ? plan->items : std::vector<MetadataManualSyncItem>{};
    }

    // Matches by identifier alone, whatever the record type.
    bool registeredID(const UUID& id) const
    {
        for (const auto& entry : registered.baseline.entries) {
            if (entry.recordID == id) return true;
        }
        return false;
    }

    // Joins the names of the items that are not unchanged, each followed by a space: a changed
    // host racked gives "racked ". Comparing the result with "" makes a failure print the names
    // concerned.
    static std::string changesIn(const std::vector<MetadataManualSyncItem>& items)
    {
        std::string changes;
        for (const auto& item : items) {
            if (item.disposition != MetadataManualSyncDisposition::unchanged) changes += item.displayName + " ";
        }
        return changes;
    }

    // Optional because generate() can fail, so the key is filled in by SetUp and not by a
    // constructor.
    std::optional<VaultMasterKey> key;
    Registered registered;
};

// One way for hosts and groups to reach this computer. A maker that leaves both lists empty has
// made its values locally, and the store's own copies are registered. Values put in the lists are
// registered as the cloud sent them.
struct HostMaker {
    const char* how;
    // Makes its records in the store; what the pass downloaded, when that is how they came.
    std::function<void(HostStore&, std::vector<HostProfile>&, std::vector<HostGroup>&)> make;
};

const HostMaker hostMakers[] = {
    {"the host editor's new host, dated by the system clock",
     [](HostStore& store, auto&, auto&) {
         HostProfile host = madeHost("edited");
         host.createdAt = Date::now();
         // Copied instead of read from the clock again, so the two dates start out equal.
         host.updatedAt = host.createdAt;
         ASSERT_TRUE(store.save(host).ok());
     }},
    {"a group of the group editor, with a host moved into it",
     [](HostStore& store, auto&, auto&) {
         auto group = store.createGroup("Racks", std::nullopt);
         ASSERT_TRUE(group.ok());
         // The host is saved without a group first, so the move is a second write to a record that
         // already exists.
         HostProfile host = madeHost("racked");
         ASSERT_TRUE(store.save(host).ok());
         ASSERT_TRUE(store.moveHost(host.id, group->id).ok());
     }},
    {"an import file whose dates carry milliseconds, both copies of a duplicate kept",
     [](HostStore& store, auto&, auto&) {
         nlohmann::json host = HostsTest::corvaneHostRecord("imported");
         host["createdAt"] = "2026-12-17T23:56:01.958Z";
         host["updatedAt"] = "2026-12-17T23:57:02.125Z";
         // Inside the file the host names its group by the file's own identifier, web, which is
         // also passed to the group record below.
         host["groupSourceID"] = "web";
         nlohmann::json group = HostsTest::corvaneGroupRecord("web", "Web");
         group["createdAt"] = "2026-12-17T23:50:00.500Z";
         auto payload = HostsTest::decodeJSON(HostsTest::corvaneDocument({group}, {host}));
         ASSERT_TRUE(payload.ok());
         // With keepBoth, the second pass over the same payload has to store another copy, so a
         // duplicate's dates are covered as well as a first import's.
         ASSERT_TRUE(store.applyImport(*payload, HostImportDuplicatePolicy::keepBoth).ok());
         ASSERT_TRUE(store.applyImport(*payload, HostImportDuplicatePolicy::keepBoth).ok());
     }},
    {"another computer's host and group taken in by the cloud merge",
     [](HostStore& store, std::vector<HostProfile>& downloads, std::vector<HostGroup>& groupDownloads) {
         HostGroup group;
         group.name = "Theirs";
         group.createdAt = fractional;
         HostProfile host = madeHost("theirs");
         host.groupID = group.id;
         // The lists get the values as they were made, fraction included, before the store has
         // seen them.
         downloads.push_back(host);
         groupDownloads.push_back(group);
         // The merge runs as a task, so its result exists only after the wait.
         auto merged = TestSupport::waitForTask(
             store.applyVerifiedCloudMerge(InventoryDocument{InventoryDocument::currentSchemaVersion, {group}, {host}}, false));
         ASSERT_TRUE(merged.ok());
     }},
    {"an empty computer restored from the cloud",
     [](HostStore& store, std::vector<HostProfile>& downloads, auto&) {
         HostProfile host = madeHost("restored");
         downloads.push_back(host);
         ASSERT_TRUE(store.restoreEmptyInventoryFromCloud(
                              InventoryDocument{InventoryDocument::currentSchemaVersion, {}, {host}})
                         .ok());
     }},
};

TEST_F(SyncRecordReloadTest, HostsAndGroupsReadBackAsTheyWereRegistered)
{
    for (const HostMaker& maker : hostMakers) {
        SCOPED_TRACE(maker.how);
        // Each maker starts from a fresh root, so hosts of the maker before it cannot reach this
        // plan.
        HostsTest::resetRoot();
        // `registered` belongs to the fixture and outlives one turn of the loop; entries left over
        // from the last maker would name hosts the new store does not have.
        registered.records.clear();
        registered.baseline.entries.clear();
        std::vector<HostProfile> downloads;
        std::vector<HostGroup> groupDownloads;
        {
            HostStore store(passwords);
            maker.make(store, downloads, groupDownloads);
            // An ASSERT that fails inside a maker leaves only its lambda. This check stops the
            // test when the maker stored no host.
            ASSERT_FALSE(store.hosts().empty());
            const auto items = planAfterRestart(store, downloads, groupDownloads);
            // An empty plan would also show no changes, so the plan must hold items before the
            // next line means anything.
            EXPECT_FALSE(items.empty());
            EXPECT_EQ(changesIn(items), "");
        }
        // The store lives in the inner block, so it is gone before the root is released.
        AppPaths::releaseRoot();
    }
}

TEST_F(SyncRecordReloadTest, TheStoreHoldsWhatItsFileHolds)
{
    HostStore store(passwords);
    HostProfile host = madeHost("fine-clock");
    auto saved = store.save(host);
    ASSERT_TRUE(saved.ok()) << saved.error().localizedDescription();
    const HostProfile held = store.hosts().front();
    // The fraction is cut off, not rounded: 1,766,015,761.958 is held as 1,766,015,761, although
    // 762 is nearer.
    EXPECT_EQ(held.createdAt, Date::fromTimeIntervalSince1970(1'766'015'761));
    // Only wholeness is checked here, which leaves save free to date the change itself.
    EXPECT_EQ(held.updatedAt.timeIntervalSince1970, std::floor(held.updatedAt.timeIntervalSince1970));

    HostStore reloaded(passwords);
    ASSERT_EQ(reloaded.hosts().size(), 1u);
    // Compared with the held copy, since `host` still carries its fraction.
    EXPECT_EQ(reloaded.hosts().front(), held);
}

TEST_F(SyncRecordReloadTest, PasswordsDigestAlikeAfterTheVaultIsOpenedAgain)
{
    TestSupport::TemporaryDirectory folder;
    auto keyring = std::make_shared<TestSupport::InMemoryKeychainBackend>();
    // Each call builds a new vault object over the same folder and the same keychain backend,
    // which together are all that outlasts a restart here.
    const auto openVault = [&] {
        LocalSecretVaultStore::Configuration configuration;
        configuration.keychain = keyring;
        configuration.folder = folder.file("Secret Vault");
        return std::make_unique<LocalSecretVaultStore>(std::move(configuration));
    };
    const UUID hostID = UUID::random();
    // The spaces at both ends and the non-ASCII letter would change the digest if the password
    // were trimmed or re-encoded on its way to disk and back.
    const SecretBytes secret = SecretBytes::fromString(" with spaces and ümlauts ");
    {
        auto vault = openVault();
        KeychainStore saved(*vault, keyring);
        ASSERT_TRUE(saved.applyPasswordChanges({{hostID, &secret}}, {}).ok());
    }
    // Taken from the original bytes, not from the vault, so a change made while saving would show
    // as well as one made while reading.
    auto before = PasswordSyncCodec::contentDigest(secret.view(), hostID, *key);

    auto vault = openVault();
    auto found = vault->lookUp(KeychainStore::service, {hostID.uuidString()});
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    ASSERT_TRUE((*found)[0].secret.has_value());
    auto after = PasswordSyncCodec::contentDigest((*found)[0].secret->view(), hostID, *key);
    ASSERT_TRUE(before.ok() && after.ok());
    EXPECT_EQ(*before, *after);
}

// These overloads give both stores one call, although the bookmark store's bindScope takes a
// second argument. They stand before the template because its unqualified call finds them only if
// they are already declared there.
void bind(CommandSnippetStore& store, const std::string& scope) { store.bindScope(scope); }
void bind(SFTPBookmarkStore& store, const std::string& scope) { store.bindScope(scope, false); }

// A value agreed with the cloud, saved and read back, is no pending change of its partition.
template <typename Store, typename Value>
void expectAgreedAfterReload(const std::string& path, const Value& value)
{
    // Sixty-four hex digits, the shape of an account's partition key.
    const std::string scope = std::string(64, 'a');
    UUID id;
    {
        Store store(path);
        bind(store, scope);
        // Enrolment comes before the save and the acknowledgement, because a partition that has
        // not joined sync is refused by the latter.
        ASSERT_TRUE(store.prepareUnifiedSync(scope, true).ok());
        ASSERT_TRUE(store.saveEdited(value, std::nullopt, scope).ok());
        const auto& entry = store.partition().entries.back();
        id = entry.id;
        // Acknowledges the value as the store holds it, not the `value` passed in: the store may
        // have trimmed it, and the cloud would have been sent the stored form.
        ASSERT_TRUE(store.acknowledge({entry.id, entry.value, 1}, scope, store.generation()).ok());
        EXPECT_FALSE(store.partition().entries.back().hasPendingChange());
    }
    Store reloaded(path);
    // The partition is bound but not prepared again, so the pending state below comes from the
    // file.
    bind(reloaded, scope);
    const auto* entry = reloaded.partition().entry(id);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->hasPendingChange());
}

TEST_F(SyncRecordReloadTest, SnippetsAndBookmarksStayAgreedAfterAReload)
{
    TestSupport::TemporaryDirectory folder;
    CommandSnippet snippet;
    // The padded title and category, and the trailing slash of the bookmark's path below, are
    // input a store might tidy. The agreement has to hold for whatever form it keeps.
    snippet.title = "  Disk usage  ";
    snippet.command = "df -h";
    snippet.category = " Ops ";
    expectAgreedAfterReload<CommandSnippetStore>(folder.file("snippets.json"), snippet);

    RemoteDirectoryBookmark bookmark;
    bookmark.title = "  Logs ";
    bookmark.path = "/var/log/";
    bookmark.target = SFTPBookmarkTarget{UUID::random(), "web.example.org", 22, "deploy"};
    expectAgreedAfterReload<SFTPBookmarkStore>(folder.file("bookmarks.json"), bookmark);
}

TEST_F(SyncRecordReloadTest, ConnectionLogsReadBackRecordForRecord)
{
    TestSupport::TemporaryDirectory folder;
    const std::string path = folder.file("connection-audit.json");
    // The added 0.123456 s gives the times digits below a millisecond, which a coarser date format
    // in the file would lose.
    Date clock = Date::now().addingSeconds(0.123456);
    std::vector<ConnectionAuditRecord> before;
    const UUID device = UUID::random();
    {
        // The store reads the test's clock by reference, so moving `clock` between the calls below
        // dates each event: connected 1.5 s after the start, finished 2.25 s after that.
        ConnectionAuditStore store(path, 100, [&] { return clock; }, device, std::string("this computer"));
        const UUID session = UUID::random();
        store.begin(session, madeHost("logged"), "deploy");
        clock = clock.addingSeconds(1.5);
        store.markConnected(session, std::nullopt);
        clock = clock.addingSeconds(2.25);
        store.finishCompleted(session, 0);
        // Saves are queued, so the file is complete only after this wait; the second store reads
        // it below.
        store.waitForQueuedSaves();
        before = store.finalizedRecordsForSync(clock);
    }
    ConnectionAuditStore reloaded(path, 100, [&] { return clock; }, device, std::string("this computer"));
    // Exactly one record is required, since two empty lists would also be equal.
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(reloaded.finalizedRecordsForSync(clock), before);
}

} // namespace

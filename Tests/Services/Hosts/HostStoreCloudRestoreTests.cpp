// The host store's two cloud operations on a real root with real hosts.json files: the restore onto an empty
// computer and the verified merge, with their backups, their roll-back and the removal of dropped hosts'
// passwords from the real local vault. Also what an inventory of a newer version and a restart do to them.
// Test labels: hosts sync

#include "Support/Hosts/HostStoreFixture.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Sync/Hosts/MetadataSyncCodec.h"
#include "Support/Sync/InMemoryVault.h"
#include "Support/TaskWaiting.h"

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace Kelvary;
using namespace HostsTest;

namespace {

// Qt keeps references to argc and argv for as long as the application object lives, so they are
// static. The object is shared by all tests of the process and stays until it ends; a second call
// finds it and returns.
void ensureCoreApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "hosts-cloud-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// A folder that does not exist gives an empty list instead of an exception. The names are sorted
// because directory order is not defined.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The parent is taken as given and not looked up, so a test can name one that is in no document
// and get an incoherent inventory.
HostGroup cloudGroup(const std::string& name, std::optional<UUID> parent = std::nullopt)
{
    HostGroup group;
    group.name = name;
    group.parentID = parent;
    group.createdAt = Date::fromTimeIntervalSince1970(1'700'000'000);
    return group;
}

// The host name follows from the name, so "web" becomes "web.example.com". Both dates are the same
// fixed moment, which keeps the documents the same from run to run.
HostProfile cloudHost(const std::string& name, std::optional<UUID> groupID = std::nullopt)
{
    HostProfile host;
    host.name = name;
    host.hostname = name + ".example.com";
    host.groupID = groupID;
    host.createdAt = Date::fromTimeIntervalSince1970(1'700'000'000);
    host.updatedAt = host.createdAt;
    return host;
}

// Narrows a store error to the sync failure it carries; the tests then ask that with is() which
// restore error it was. File errors and write refusals are separate kinds and are read with as()
// directly.
const MetadataSyncFailure* syncFailure(const HostStoreError& error)
{
    return error.as<MetadataSyncFailure>();
}

} // namespace

// Two password stores meet here, both named passwords, so each use names its base. makeStore()
// works with the recording fake of HostStoreTest, which can be told to fail; makeVaultStore()
// works with the keychain over the local vault, where a removal really changes a file.
class HostStoreCloudRestoreTest : public HostStoreTest, protected TestSupport::InMemoryVault {
protected:
    // The order matters: the base sets up the root, AppPaths prepares it, and only then can the
    // vault be opened in its folder there. The keychain wrapper and the observer need the opened
    // vault.
    void SetUp() override
    {
        ensureCoreApplication();
        HostStoreTest::SetUp();
        ASSERT_TRUE(AppPaths::prepare().ok());
        openVault(vaultFolder());
        keychainPasswords = std::make_unique<KeychainHostPasswords>(*InMemoryVault::passwords);
        // The callback captures this, so the token is kept and TearDown unregisters it before the
        // base fixture is taken apart.
        observer = InMemoryVault::passwords->addPasswordDidChangeObserver(
            [this](const UUID& id) { notified.push_back(id); });
    }
    void TearDown() override
    {
        InMemoryVault::passwords->removePasswordDidChangeObserver(observer);
        HostStoreTest::TearDown();
    }

    static std::string vaultFolder() { return AppPaths::pathInRoot(AppPaths::secretVaultFolderName); }
    static std::string backupsFolder() { return AppPaths::pathInRoot(AppPaths::syncBackupsFolderName); }

    // The store uses keychainPasswords by reference, so it must be gone before the fixture is; the
    // tests hold it in a local variable.
    std::unique_ptr<HostStore> makeVaultStore() { return std::make_unique<HostStore>(*keychainPasswords); }

    // The merge is a task, unlike the restore, which returns its result at once; this waits for it
    // to finish. On success the value is the path of the backup. With notify false the merge sets
    // no notice of its own, though warnings still appear.
    Result<std::string, HostStoreError> merge(HostStore& store, InventoryDocument document, bool notify)
    {
        return TestSupport::waitForTask(store.applyVerifiedCloudMerge(std::move(document), notify));
    }

    std::unique_ptr<KeychainHostPasswords> keychainPasswords;
    KeychainStore::ObserverToken observer = 0;
    // Ids of hosts whose saved password changed, in order. Saving a password adds entries as well,
    // so tests clear it just before the merge they watch.
    std::vector<UUID> notified;
};

TEST_F(HostStoreCloudRestoreTest, ARestoreFillsAnEmptyStoreAfterABackupOfTheEmptyInventory)
{
    auto store = makeStore();
    // A folder loosened by hand is made private again by the next cloud backup.
    std::filesystem::create_directory(backupsFolder());
    ::chmod(backupsFolder().c_str(), 0755);

    // Two hosts sit in the group and one stands alone, so the notice below has to count 3 hosts
    // and 1 group.
    const HostGroup office = cloudGroup("Office");
    InventoryDocument document{3, {office}, {cloudHost("web", office.id), cloudHost("db", office.id), cloudHost("top")}};
    auto restored = store->restoreEmptyInventoryFromCloud(document);
    ASSERT_TRUE(restored.ok()) << restored.error().localizedDescription();

    // The folder was 0755 a moment ago. The backups list the user's hosts, so both the folder and
    // the file in it are open to their owner only.
    EXPECT_EQ(modeOf(backupsFolder()), 0700);
    EXPECT_EQ(modeOf(restored.value()), 0600);
    const std::string name = std::filesystem::path(restored.value()).filename().string();
    EXPECT_TRUE(name.starts_with("hosts-before-cloud-restore-") && name.ends_with(".json")) << name;
    auto backup = Json::parse(std::string_view(readFile(restored.value())));
    ASSERT_TRUE(backup);
    // An empty inventory is written as two empty arrays, not as missing keys or null, so the
    // backup is itself a complete inventory.
    EXPECT_EQ((*backup)["groups"], nlohmann::json::array());
    EXPECT_EQ((*backup)["hosts"], nlohmann::json::array());
    EXPECT_EQ(store->lastNotice(), "已從端對端加密同步還原 3 台主機與 1 個群組；還原前資料已備份。");

    // What was written is what a restart reads.
    const auto groups = store->groups();
    // Copies, because the store that owns the lists is destroyed before they are compared.
    const auto hosts = store->hosts();
    EXPECT_EQ(hosts.size(), 3u);
    store.reset();
    // Stands in for the end of the process: with the first store gone and the root released, the
    // next one takes the same root again and has only the files to read from.
    AppPaths::releaseRoot();
    auto reopened = makeStore();
    EXPECT_EQ(reopened->groups(), groups);
    EXPECT_EQ(reopened->hosts(), hosts);

    // Now it holds hosts, so a second restore is refused before any backup.
    auto again = reopened->restoreEmptyInventoryFromCloud(document);
    ASSERT_FALSE(again.ok());
    ASSERT_TRUE(syncFailure(again.error()));
    EXPECT_TRUE(syncFailure(again.error())->is(CloudInventoryRestoreError::localInventoryNotEmpty));
    // Still the one backup of the first restore: the check for an empty store comes before the
    // backup is written.
    EXPECT_EQ(filesIn(backupsFolder()).size(), 1u);
}

TEST_F(HostStoreCloudRestoreTest, ARestoreIsRefusedWithoutAnyFileWhenTheStoreHoldsAGroupOrTheDocumentIsIncoherent)
{
    auto store = makeStore();
    // The parent is a random id that the document does not contain, which makes the document
    // incoherent. The store is still empty at this point, so nothing else can be the reason for
    // the refusal.
    const HostGroup loose = cloudGroup("Loose", UUID::random());
    auto invalid = store->restoreEmptyInventoryFromCloud(InventoryDocument{3, {loose}, {}});
    ASSERT_FALSE(invalid.ok());
    EXPECT_TRUE(syncFailure(invalid.error())->is(CloudInventoryRestoreError::invalidInventory));

    // One group without any host is enough to make the store count as not empty.
    ASSERT_TRUE(store->createGroup("Mine", std::nullopt).ok());
    const std::string before = readFile(rootFile("hosts.json"));
    auto refused = store->restoreEmptyInventoryFromCloud(InventoryDocument{3, {}, {cloudHost("web")}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().localizedDescription(), "這台電腦已有主機或群組，無法套用空白裝置還原。");
    EXPECT_EQ(readFile(rootFile("hosts.json")), before);
    // The backups folder was not even created: both refusals come before the first write.
    EXPECT_EQ(modeOf(backupsFolder()), -1);
    EXPECT_EQ(store->groups().size(), 1u);
    EXPECT_TRUE(store->hosts().empty());
}

TEST_F(HostStoreCloudRestoreTest, AMergeDroppingHostsClearsTheSelectionAndRemovesTheirSavedPasswords)
{
    auto store = makeVaultStore();
    const SecretBytes secret = SecretBytes::fromString("hunter2");
    HostProfile withPassword = host("with password", "a.example.com");
    withPassword.username = "admin";
    ASSERT_TRUE(store->save(withPassword, &secret).ok());
    const HostProfile selected = host("selected", "b.example.com");
    ASSERT_TRUE(store->save(selected).ok());
    const HostProfile kept = host("kept", "c.example.com");
    ASSERT_TRUE(store->save(kept).ok());
    // Saving a host selects it, so saving this one again after "kept" makes it the selection that
    // the merge has to clear.
    ASSERT_TRUE(store->save(selected).ok());
    ASSERT_EQ(store->selectedHostID(), selected.id);
    // The selected host has no password and its entry is already marked deleted: its removal changes nothing.
    ASSERT_TRUE(InMemoryVault::passwords->deletePassword(selected.id).ok());
    notified.clear();

    // Taken back from the store and copied, so that the merge is given the host as the store holds
    // it and the copy does not depend on the list being replaced.
    const HostProfile keptNow = *store->profile(kept.id);
    HostProfile downloaded = cloudHost("new");
    auto merged = merge(*store, InventoryDocument{3, {}, {keptNow, downloaded}}, true);
    ASSERT_TRUE(merged.ok()) << merged.error().localizedDescription();

    EXPECT_FALSE(store->selectedHostID());
    EXPECT_EQ(store->hosts().size(), 2u);
    // Two hosts are dropped, but only one of them still had a password to remove, so only one
    // change is announced.
    EXPECT_EQ(notified, std::vector<UUID>{withPassword.id});
    auto remaining = InMemoryVault::passwords->passwordData(withPassword.id);
    ASSERT_TRUE(remaining.ok());
    // The lookup succeeds and finds nothing: a removed password is an absent value, not an error.
    EXPECT_FALSE(*remaining);
    EXPECT_EQ(store->lastNotice(), "已從端對端加密同步套用雲端變更；套用前資料已備份。");
    EXPECT_EQ(modeOf(merged.value()), 0600);
    auto backup = Json::parse(std::string_view(readFile(merged.value())));
    ASSERT_TRUE(backup);
    // The three hosts from before the merge, the two dropped ones among them, so they can still be
    // recovered from the backup.
    EXPECT_EQ((*backup)["hosts"].size(), 3u);
}

// The backup of a merge is the inventory as it stood, byte for byte what hosts.json held, and stays so when
// hosts.json is written next; a hosts.json that changed behind the store's back is no such copy, and the backup
// is then written from the inventory itself.
TEST_F(HostStoreCloudRestoreTest, EachMergeBackupHoldsTheInventoryAsItStood)
{
    auto store = makeStore();
    ASSERT_TRUE(store->save(host("first", "first.example.com")).ok());
    const std::string beforeFirst = readFile(rootFile("hosts.json"));

    auto first = merge(*store, InventoryDocument{3, store->groups(), {store->hosts().front(), cloudHost("second")}}, false);
    ASSERT_TRUE(first.ok()) << first.error().localizedDescription();
    const std::string afterFirst = readFile(rootFile("hosts.json"));
    // Guards the next check: if the merge had left hosts.json as it was, a backup equal to the old
    // bytes would prove nothing.
    EXPECT_NE(afterFirst, beforeFirst);
    // Read after hosts.json was written anew, so the backup must not share its content with the
    // live file.
    EXPECT_EQ(readFile(first.value()), beforeFirst);
    EXPECT_EQ(modeOf(first.value()), 0600);

    // Rewritten in place by someone else: same file, other bytes.
    {
        // Opening for both reading and writing does not empty the file, so only the first byte
        // changes, from "{" to "[". Length and file stay the same, and a check of the size alone
        // would miss it.
        std::ofstream tampered(rootFile("hosts.json"), std::ios::in | std::ios::out);
        ASSERT_TRUE(tampered);
        tampered.seekp(0);
        tampered << "[";
    }
    ASSERT_NE(readFile(rootFile("hosts.json")), afterFirst);
    auto second = merge(*store, InventoryDocument{3, store->groups(), {store->hosts().front()}}, false);
    ASSERT_TRUE(second.ok()) << second.error().localizedDescription();
    ASSERT_NE(second.value(), first.value());
    // The expected bytes are those of the first merge: writing the same inventory out again gives
    // the same text, so even a backup that is not copied from the file can be compared byte for
    // byte.
    EXPECT_EQ(readFile(second.value()), afterFirst) << "the inventory as the store held it, not the file changed outside";
    EXPECT_EQ(readFile(first.value()), beforeFirst) << "an earlier backup is never touched";
    EXPECT_EQ(modeOf(second.value()), 0600);
    // The merge replaces the damaged file with the whole new inventory, so it parses again and
    // holds the one remaining host.
    auto reread = Json::parse(std::string_view(readFile(rootFile("hosts.json"))));
    ASSERT_TRUE(reread);
    EXPECT_EQ((*reread)["hosts"].size(), 1u);
}

TEST_F(HostStoreCloudRestoreTest, AFailedPasswordRemovalIsAWarningAndTheMergeStands)
{
    auto store = makeVaultStore();
    const SecretBytes secret = SecretBytes::fromString("hunter2");
    // The name is only blanks, so the warning has to fall back on the host name to say which host
    // it means.
    HostProfile dropped = host("  ", "dropped.example.com");
    dropped.username = "admin";
    ASSERT_TRUE(store->save(dropped, &secret).ok());
    ASSERT_TRUE(store->save(host("stays", "stays.example.com")).ok());
    // Found by name so that the test does not depend on the list's order, and copied because the
    // merge replaces the list.
    const HostProfile stays = *std::find_if(store->hosts().begin(), store->hosts().end(),
                                            [](const HostProfile& h) { return h.name == "stays"; });
    // The vault file cannot be read any more, so the removal fails.
    blockFile(vaultFolder() + "/" + std::string(LocalSecretVaultStore::fileName));
    notified.clear();

    auto merged = merge(*store, InventoryDocument{3, {}, {stays}}, false);
    // Passwords are removed after the inventory is saved, so a failure there cannot undo the merge
    // and is reported only as a warning.
    ASSERT_TRUE(merged.ok()) << merged.error().localizedDescription();
    EXPECT_EQ(store->hosts(), std::vector<HostProfile>{stays});
    EXPECT_TRUE(notified.empty());
    ASSERT_TRUE(store->lastNotice());
    EXPECT_TRUE(store->lastNotice()->starts_with("已同步刪除主機 dropped.example.com，但其舊密碼無法自動從系統金鑰圈移除："))
        << *store->lastNotice();
    // There was no earlier notice and notify is false, so the warning stands alone on one line
    // with nothing above it.
    EXPECT_EQ(store->lastNotice()->find('\n'), std::string::npos);
}

TEST_F(HostStoreCloudRestoreTest, WithoutItsOwnNoticeAMergeKeepsTheEarlierNoticeAndAddsWarningsBelowIt)
{
    auto store = makeStore();
    ASSERT_TRUE(store->save(host("one", "one.example.com")).ok());
    ASSERT_TRUE(store->save(host("two", "two.example.com")).ok());
    HostProfile renamed = store->hosts().front();
    // The rename gives the first merge a real change to apply. The second merge repeats the same
    // document silently, so the notice seen after it is the one left by the first.
    renamed.name = "uno";
    const HostProfile two = store->hosts().back();
    const std::string applied = "已從端對端加密同步套用雲端變更；套用前資料已備份。";

    ASSERT_TRUE(merge(*store, InventoryDocument{3, {}, {renamed, two}}, true).ok());
    EXPECT_EQ(store->lastNotice(), applied);
    ASSERT_TRUE(merge(*store, InventoryDocument{3, {}, {renamed, two}}, false).ok());
    EXPECT_EQ(store->lastNotice(), applied);

    // From here on the fake refuses each deletion with this text. Dropping "two" then adds its
    // warning on a new line below the old notice, which is kept.
    HostStoreTest::passwords.deleteFailure = "鑰匙圈已鎖定";
    ASSERT_TRUE(merge(*store, InventoryDocument{3, {}, {renamed}}, false).ok());
    EXPECT_EQ(store->lastNotice(), applied + "\n已同步刪除主機 two，但其舊密碼無法自動從系統金鑰圈移除：鑰匙圈已鎖定");
    // The fake records the attempt even though it fails, and "one", which was only renamed, is not
    // touched.
    EXPECT_EQ(HostStoreTest::passwords.deletions, std::vector<UUID>{two.id});
    EXPECT_EQ(filesIn(backupsFolder()).size() >= 1, true);
}

TEST_F(HostStoreCloudRestoreTest, AFailedSavePutsEverythingBackAndKeepsTheBackup)
{
    {
        auto store = makeStore();
        // With hosts.json blocked the backup can still be written but the save after it fails,
        // which is the moment the roll-back exists for.
        blockFile(rootFile("hosts.json"));
        auto restored = store->restoreEmptyInventoryFromCloud(InventoryDocument{3, {cloudGroup("G")}, {cloudHost("h")}});
        ASSERT_FALSE(restored.ok());
        EXPECT_TRUE(restored.error().as<FileError>());
        EXPECT_TRUE(store->groups().empty());
        EXPECT_TRUE(store->hosts().empty());
        // The backup is made before the save and is not cleaned up when that fails.
        EXPECT_EQ(filesIn(backupsFolder()).size(), 1u);
        EXPECT_FALSE(store->lastNotice());
        unblockFile(rootFile("hosts.json"));
    }
    // A fresh root for the merge half, so that the backup counted at the end cannot be the one
    // left by the restore.
    resetRoot();
    auto store = makeStore();
    ASSERT_TRUE(store->save(host("selected", "s.example.com")).ok());
    const auto hosts = store->hosts();
    const auto selection = store->selectedHostID();
    ASSERT_TRUE(selection);
    blockFile(rootFile("hosts.json"));
    int hostSignals = 0;
    // Connected after the host was saved, so a signal counted here could only come from the failed
    // merge.
    QObject::connect(store.get(), &HostStore::hostsChanged, [&] { ++hostSignals; });
    auto merged = merge(*store, InventoryDocument{3, {cloudGroup("G")}, {cloudHost("other")}}, true);
    ASSERT_FALSE(merged.ok());
    EXPECT_TRUE(merged.error().as<FileError>());
    EXPECT_EQ(store->hosts(), hosts);
    EXPECT_TRUE(store->groups().empty());
    EXPECT_EQ(store->selectedHostID(), selection);
    // The lists are back as they were and listeners were told nothing, so a view never shows the
    // state that was not saved.
    EXPECT_EQ(hostSignals, 0);
    // No password may go before the save has succeeded: the hosts are still there after the
    // roll-back and need theirs.
    EXPECT_TRUE(HostStoreTest::passwords.deletions.empty());
    EXPECT_EQ(filesIn(backupsFolder()).size(), 1u);
}

TEST_F(HostStoreCloudRestoreTest, AMergeThatFailsValidationWritesNothing)
{
    auto store = makeStore();
    ASSERT_TRUE(store->save(host("one", "one.example.com")).ok());
    const std::string before = readFile(rootFile("hosts.json"));
    // The name is reserved for hosts without a group. The blanks around it show that the
    // comparison is made on the trimmed name.
    HostGroup reserved = cloudGroup(" 未分類 ");
    auto merged = merge(*store, InventoryDocument{3, {reserved}, store->hosts()}, true);
    ASSERT_FALSE(merged.ok());
    EXPECT_TRUE(syncFailure(merged.error())->is(CloudInventoryRestoreError::invalidInventory));
    EXPECT_EQ(readFile(rootFile("hosts.json")), before);
    EXPECT_EQ(modeOf(backupsFolder()), -1);
}

TEST_F(HostStoreCloudRestoreTest, AnInventoryOfANewerVersionIsShownButNeverReplaced)
{
    // Two keys, "colour" and "jumpHosts", are extra data of the newer format. An older reader can
    // show the rest, but would lose them if it ever wrote the file back.
    const std::string newer = R"({
  "groups" : [ { "createdAt" : "2027-01-01T00:00:00Z", "id" : "0C000000-0000-4000-8000-000000000009",
                 "name" : "Future", "colour" : "teal" } ],
  "hosts" : [ { "createdAt" : "2027-01-01T00:00:00Z", "hostname" : "future.example.com",
                "id" : "0C000000-0000-4000-8000-000000000001", "name" : "future",
                "groupID" : "0C000000-0000-4000-8000-000000000009",
                "updatedAt" : "2027-01-01T00:00:00Z", "jumpHosts" : ["0C000000-0000-4000-8000-000000000002"] } ],
  "schemaVersion" : 4
})";
    // The file has to be in place before the store is made, because the store reads it while it is
    // being built.
    installInventory(newer);
    auto store = makeStore();
    ASSERT_EQ(store->hosts().size(), 1u);
    ASSERT_EQ(store->groups().size(), 1u);
    EXPECT_EQ(store->hosts().front().hostname, "future.example.com");
    EXPECT_EQ(store->hosts().front().groupID, store->groups().front().id);
    ASSERT_TRUE(store->lastError());
    EXPECT_NE(store->lastError()->find("格式版本 4"), std::string::npos) << *store->lastError();
    ASSERT_TRUE(store->writeRefusal());

    auto saved = store->save(host("new", "new.example.com"));
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().as<InventoryWriteRefusal>());
    // The store holds a host, so localInventoryNotEmpty would fit too; getting the write refusal
    // instead shows that the version is checked first.
    auto restored = store->restoreEmptyInventoryFromCloud(InventoryDocument{});
    ASSERT_FALSE(restored.ok());
    EXPECT_TRUE(restored.error().as<InventoryWriteRefusal>());
    auto merged = merge(*store, InventoryDocument{3, {}, {cloudHost("other")}}, true);
    ASSERT_FALSE(merged.ok());
    EXPECT_TRUE(merged.error().as<InventoryWriteRefusal>());
    EXPECT_EQ(store->hosts().size(), 1u);
    // Byte for byte the installed text, unknown keys and spacing included, after all three kinds
    // of write were tried.
    EXPECT_EQ(readFile(rootFile("hosts.json")), newer);
    EXPECT_EQ(modeOf(backupsFolder()), -1);
}

TEST_F(HostStoreCloudRestoreTest, ASavedHostAndGroupReadBackEqualAfterARestart)
{
    auto store = makeStore();
    auto group = store->createGroup("Office", std::nullopt);
    ASSERT_TRUE(group.ok());
    HostProfile profile = host("web", "web.example.com");
    profile.groupID = group.value().id;
    ASSERT_TRUE(store->save(profile).ok());
    // Taken from the store and not from the profile passed in, since this is the form that was
    // written to disk.
    const HostProfile saved = store->hosts().front();
    const HostGroup created = store->groups().front();
    store.reset();
    AppPaths::releaseRoot();

    auto reopened = makeStore();
    ASSERT_EQ(reopened->hosts().size(), 1u);
    EXPECT_EQ(reopened->hosts().front(), saved);
    EXPECT_EQ(reopened->groups().front(), created);
    // Sync compares contents by digest, so the digest has to survive the restart as well as
    // equality; otherwise an untouched host would look like a changed one.
    EXPECT_EQ(MetadataSyncCodec::contentDigest(reopened->hosts().front()).value(),
              MetadataSyncCodec::contentDigest(saved).value());
    EXPECT_EQ(MetadataSyncCodec::contentDigest(reopened->groups().front()).value(),
              MetadataSyncCodec::contentDigest(created).value());
}

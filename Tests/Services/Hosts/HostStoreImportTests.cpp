// Test labels: hosts
// The host store's import on a real application-support root: the backup written first (its folder, mode,
// name and contents), the merged inventory saved and announced, refusals that write nothing, a save that
// fails and is taken back, an inventory that must not be overwritten, and a deep group chain.

#include "Support/Hosts/HostStoreFixture.h"
#include "Support/Hosts/HostTransferFixtures.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Support/TemporaryDirectory.h"

#include <filesystem>
#include <regex>

using namespace Kelvary;
using namespace HostsTest;

namespace {

std::string backupFolder()
{
    return rootFile("Import Backups");
}

// With the error code passed in, a folder that does not exist gives an empty list instead of an
// exception. Directory order is unspecified, so tests check for exactly one name before using the
// first.
std::vector<std::string> backups()
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(backupFolder(), ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

// A decoding failure is recorded and an empty payload returned, so the test goes on to its own
// checks instead of reading a value that is not there.
HostImportPayload decoded(const nlohmann::json& document)
{
    auto payload = decodeJSON(document);
    EXPECT_TRUE(payload.ok()) << localizedDescription(payload.error());
    return payload.ok() ? payload.value() : HostImportPayload{};
}

// Two new hosts in a new group under "Prod", which the store already has, and one host that is stored already.
nlohmann::json typicalImport()
{
    nlohmann::json hosts = nlohmann::json::array();
    // zeta is listed before alpha so that the sorted result differs from the order in the
    // document.
    hosts.push_back(corvaneHostRecord("zeta", "zeta.example.com"));
    // This refers to the id of a group within the document, not to an id in the store.
    hosts.back()["groupSourceID"] = "web";
    hosts.push_back(corvaneHostRecord("alpha", "alpha.example.com"));
    hosts.back()["groupSourceID"] = "web";
    // The name differs from the stored host "db" but the address is the same, and the import
    // counts it as a duplicate; the name does not decide that.
    hosts.push_back(corvaneHostRecord("again", "db.example.com"));
    return corvaneDocument({corvaneGroupRecord("prod", "prod"), corvaneGroupRecord("web", "Web", "prod")}, hosts);
}

// Starts each test with one group, one host in it and a selection, then keeps copies of the lists
// and the raw file text. Tests compare with these to show that a refused or failed import left no
// trace.
class HostStoreImportTest : public HostStoreTest {
protected:
    void SetUp() override
    {
        HostStoreTest::SetUp();
        store = makeStore();
        auto prod = store->createGroup("Prod", std::nullopt);
        ASSERT_TRUE(prod.ok());
        HostProfile db = host("db", "db.example.com");
        db.username = "admin";
        db.groupID = prod.value().id;
        ASSERT_TRUE(store->save(db).ok());
        // Saving the first host also selects it; tests rely on this to see that an import leaves
        // the selection alone.
        selected = store->selectedHostID();
        ASSERT_TRUE(selected);
        hostsBefore = store->hosts();
        groupsBefore = store->groups();
        fileBefore = readFile(rootFile("hosts.json"));
    }

    // Checks only the state in memory, including that no notice was set. The file is left to the
    // callers, because one of them calls this while hosts.json is blocked.
    void expectUnchanged(const char* label)
    {
        EXPECT_EQ(store->hosts(), hostsBefore) << label;
        EXPECT_EQ(store->groups(), groupsBefore) << label;
        EXPECT_EQ(store->selectedHostID(), selected) << label;
        EXPECT_FALSE(store->lastNotice()) << label;
    }

    std::unique_ptr<HostStore> store;
    std::optional<UUID> selected;
    std::vector<HostProfile> hostsBefore;
    std::vector<HostGroup> groupsBefore;
    std::string fileBefore;
};

} // namespace

TEST_F(HostStoreImportTest, AnImportIsBackedUpMergedSortedSavedAndAnnounced)
{
    // Two hosts and a group arrive together, yet listeners must be told just once.
    int hostsChanges = 0;
    QObject::connect(store.get(), &HostStore::hostsChanged, [&] { ++hostsChanges; });
    auto applied = store->applyImport(decoded(typicalImport()), HostImportDuplicatePolicy::skipExisting);
    ASSERT_TRUE(applied.ok()) << applied.error().localizedDescription();
    EXPECT_EQ(hostsChanges, 1);

    const HostImportMergeResult& merge = applied.value().merge;
    // Of three host records, two are new and one is skipped. Of two groups, "prod" is matched to
    // the stored "Prod" despite the case, so only Web is added.
    EXPECT_EQ(merge.importedHostCount, 2);
    EXPECT_EQ(merge.addedGroupCount, 1);
    EXPECT_EQ(merge.skippedDuplicateCount, 1);
    EXPECT_EQ(store->lastNotice(), "已匯入 2 台主機與 1 個群組。匯入前資料已備份。");
    EXPECT_EQ(store->selectedHostID(), selected);

    // Sorted by group path, then name: the stored host under Prod, then the new ones under Prod / Web.
    ASSERT_EQ(store->hosts().size(), 3u);
    EXPECT_EQ(store->hosts()[0].name, "db");
    EXPECT_EQ(store->hosts()[1].name, "alpha");
    EXPECT_EQ(store->hosts()[2].name, "zeta");
    EXPECT_EQ(store->groupPath(*store->hosts()[1].groupID), "Prod / Web");
    // Parsing the file itself shows that the merge was saved and not just held in memory.
    auto reloaded = Json::parse(readFile(rootFile("hosts.json")));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)["hosts"].size(), 3u);
    EXPECT_EQ((*reloaded)["groups"].size(), 2u);

    // One private backup of the inventory as it was.
    EXPECT_EQ(modeOf(backupFolder()), 0700);
    const auto names = backups();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(hosts-before-import-\d{8}-\d{6}-\d{3}\.json)"))) << names[0];
    EXPECT_EQ(applied.value().backupPath, backupFolder() + "/" + names[0]);
    EXPECT_EQ(modeOf(applied.value().backupPath), 0600);
    // The backup must match the earlier file byte for byte, so it has to be taken before the
    // merged inventory is saved.
    EXPECT_EQ(readFile(applied.value().backupPath), fileBefore);
}

TEST_F(HostStoreImportTest, AnImportOfOnlyGroupsSucceeds)
{
    // New groups are enough for an import to succeed without any host. Prod, Lab and Rack make the
    // three groups counted below.
    auto applied = store->applyImport(
        decoded(corvaneDocument({corvaneGroupRecord("a", "Lab"), corvaneGroupRecord("b", "Rack", "a")}, {})),
        HostImportDuplicatePolicy::skipExisting);
    ASSERT_TRUE(applied.ok()) << applied.error().localizedDescription();
    EXPECT_EQ(store->lastNotice(), "已匯入 0 台主機與 2 個群組。匯入前資料已備份。");
    EXPECT_EQ(store->groups().size(), 3u);
}

TEST_F(HostStoreImportTest, RefusedImportsWriteNothing)
{
    // The first two cases end with neither a new host nor a new group: one record is a duplicate,
    // the other has an empty address. In the third, A and B name each other as parent, and the
    // whole import is refused although its host is valid.
    const struct {
        const char* label;
        nlohmann::json document;
        std::string error;
    } cases[] = {
        {"only duplicates", corvaneDocument({}, {corvaneHostRecord("again", "db.example.com")}), "沒有可匯入的有效主機。"},
        {"only invalid hosts", corvaneDocument({}, {corvaneHostRecord("bad", "")}), "沒有可匯入的有效主機。"},
        {"a cycle of groups",
         corvaneDocument({corvaneGroupRecord("a", "A", "b"), corvaneGroupRecord("b", "B", "a")},
                         {corvaneHostRecord("new", "new.example.com")}),
         "匯入檔的群組階層遺失上層群組或形成循環。"},
    };
    // All cases share one store, so each relies on the one before having changed nothing.
    for (const auto& testCase : cases) {
        auto applied = store->applyImport(decoded(testCase.document), HostImportDuplicatePolicy::skipExisting);
        ASSERT_FALSE(applied.ok()) << testCase.label;
        EXPECT_EQ(applied.error().localizedDescription(), testCase.error) << testCase.label;
        expectUnchanged(testCase.label);
        // The folder must not even have been created, which means the refusal comes before the
        // backup step.
        EXPECT_EQ(modeOf(backupFolder()), -1) << testCase.label;
        EXPECT_EQ(readFile(rootFile("hosts.json")), fileBefore) << testCase.label;
    }
}

TEST_F(HostStoreImportTest, AFailedSaveIsTakenBackAndKeepsTheBackup)
{
    // Only the inventory file is blocked, so the backup succeeds and the save after it fails. The
    // merge must then be undone in memory.
    blockFile(rootFile("hosts.json"));
    auto applied = store->applyImport(decoded(typicalImport()), HostImportDuplicatePolicy::keepBoth);
    ASSERT_FALSE(applied.ok());
    EXPECT_NE(applied.error().as<FileError>(), nullptr);
    expectUnchanged("blocked hosts.json");
    ASSERT_EQ(backups().size(), 1u);
    auto backup = Json::parse(readFile(backupFolder() + "/" + backups()[0]));
    ASSERT_TRUE(backup);
    // The backup that stays behind holds the single host stored before the import.
    EXPECT_EQ((*backup)["hosts"].size(), 1u);
    unblockFile(rootFile("hosts.json"));
}

TEST_F(HostStoreImportTest, AFailedBackupChangesNothing)
{
    // An ordinary file at the folder's path keeps the backup from being written, and without a
    // backup the import must not go on to the save.
    writeFile(backupFolder(), "not a folder");
    auto applied = store->applyImport(decoded(typicalImport()), HostImportDuplicatePolicy::skipExisting);
    ASSERT_FALSE(applied.ok());
    EXPECT_NE(applied.error().as<FileError>(), nullptr);
    expectUnchanged("backup folder is a file");
    EXPECT_EQ(readFile(rootFile("hosts.json")), fileBefore);
}

TEST_F(HostStoreImportTest, ALoosenedBackupFolderKeepsItsPermissions)
{
    // The folder exists with wider permissions before the import. Its mode is kept, while the
    // backup file inside still gets 0600.
    ASSERT_TRUE(PrivateFile::createDirectory(backupFolder()).ok());
    ASSERT_TRUE(PrivateFile::setMode(backupFolder(), 0755).ok());
    ASSERT_TRUE(store->applyImport(decoded(typicalImport()), HostImportDuplicatePolicy::skipExisting).ok());
    EXPECT_EQ(modeOf(backupFolder()), 0755);
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(modeOf(backupFolder() + "/" + backups()[0]), 0600);
}

// Uses the base fixture because the broken file has to be in place before the store is built.
TEST_F(HostStoreTest, AnInventoryThatCouldNotBeReadIsNeverReplacedByAnImport)
{
    // The JSON breaks off inside an array, so it cannot be parsed. The store then starts empty and
    // holds a write refusal.
    installInventory("{\"schemaVersion\": 3, \"groups\": [");
    auto store = makeStore();
    ASSERT_TRUE(store->writeRefusal());
    auto applied = store->applyImport(decodeJSON(corvaneDocument({}, {corvaneHostRecord("new", "new.example.com")})).value(),
                                      HostImportDuplicatePolicy::skipExisting);
    ASSERT_FALSE(applied.ok());
    // The import fails with that refusal, before any backup folder is made, and the unreadable
    // text stays on disk unchanged.
    EXPECT_NE(applied.error().as<InventoryWriteRefusal>(), nullptr);
    EXPECT_TRUE(store->hosts().empty());
    EXPECT_EQ(readFile(rootFile("hosts.json")), "{\"schemaVersion\": 3, \"groups\": [");
    EXPECT_EQ(modeOf(rootFile("Import Backups")), -1);
}

TEST_F(HostStoreTest, ADeepGroupChainImportsWholeAndLoadsAgain)
{
    TestSupport::TemporaryDirectory folder;
    const auto files = pythonTransferFiles(folder, {{"chain.json", {"chain", "termius", "1000", "8"}}});
    auto payload = decodeText(readFile(files[0]));
    ASSERT_TRUE(payload.ok()) << localizedDescription(payload.error());
    auto store = makeStore();
    auto applied = store->applyImport(payload.value(), HostImportDuplicatePolicy::skipExisting);
    ASSERT_TRUE(applied.ok()) << applied.error().localizedDescription();
    EXPECT_EQ(applied.value().merge.addedGroupCount, 1000);
    ASSERT_EQ(store->hosts().size(), 1u);
    ASSERT_TRUE(store->hosts()[0].groupID);
    // The host sits in the deepest group, so an ancestry of 1000 shows that no link of the chain
    // was lost.
    EXPECT_EQ(store->groupAncestry(*store->hosts()[0].groupID).size(), 1000u);
    // The count includes the group itself, so reaching 1000 means the first group is the top of
    // the chain.
    EXPECT_EQ(store->descendantGroupIDs(store->groups()[0].id, true).size(), 1000u);

    // The first store is destroyed and the root released before a second store opens it, so the
    // counts below come from the saved file alone.
    store.reset();
    AppPaths::releaseRoot();
    auto reloaded = makeStore();
    EXPECT_EQ(reloaded->groups().size(), 1000u);
    ASSERT_EQ(reloaded->hosts().size(), 1u);
    EXPECT_EQ(reloaded->groupAncestry(*reloaded->hosts()[0].groupID).size(), 1000u);
}

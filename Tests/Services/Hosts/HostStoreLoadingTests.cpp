// Test labels: hosts
#include "Support/Hosts/HostStoreFixture.h"

#include "Kelvary/Models/Hosts/InventoryDocument.h"
#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Application/SingleInstanceGuard.h"

using namespace Kelvary;
using namespace HostsTest;

namespace {

// A host without a name shows up as its address in parentheses, such as "(db.example.com)", so an
// expected list can tell it from a host really named that way.
std::vector<std::string> namesOf(const std::vector<HostProfile>& hosts)
{
    std::vector<std::string> names;
    for (const auto& host : hosts) names.push_back(host.name.empty() ? "(" + host.hostname + ")" : host.name);
    return names;
}

std::vector<std::string> namesOf(const std::vector<HostGroup>& groups)
{
    std::vector<std::string> names;
    for (const auto& group : groups) names.push_back(group.name);
    return names;
}

// Text that does not parse comes back as a JSON null; the parse error itself is not passed on.
nlohmann::json fileJSON(const std::string& path)
{
    auto parsed = Json::parse(readFile(path));
    return parsed ? *parsed : nlohmann::json();
}

// Builds one group object as text. Nothing is escaped, so identifiers and names must not hold
// quotes or backslashes. The fixed creation date lets a test check that loading keeps it.
std::string groupJSON(const char* id, const char* name, const char* parent = nullptr)
{
    std::string text = std::string("{\"id\":\"") + id + "\",\"name\":\"" + name + "\",\"createdAt\":\"2024-01-01T00:00:00Z\"";
    // A top-level group has no parentID key at all, rather than one set to null.
    if (parent != nullptr) text += std::string(",\"parentID\":\"") + parent + "\"";
    return text + "}";
}

constexpr const char* groupA = "0A000000-0000-4000-8000-00000000000A";
constexpr const char* groupB = "0A000000-0000-4000-8000-00000000000B";
constexpr const char* groupC = "0A000000-0000-4000-8000-00000000000C";
// No group in these tests has this identifier, so a host that refers to it points at nothing.
constexpr const char* missing = "0A000000-0000-4000-8000-0000000000FF";

} // namespace

TEST_F(HostStoreTest, WithoutAnInventoryTheStoreStartsEmptyAndWritesNothing)
{
    ASSERT_TRUE(AppPaths::prepare().ok());
    // This has to be in place before the store is made, because the store reads it while loading.
    writeFile(rootFile("host-connection-recency.json"),
              R"({"schemaVersion":1,"lastConnectedAtByHostID":{"0B000000-0000-4000-8000-000000000001":"2025-01-01T00:00:00Z"}})");
    auto store = makeStore();
    EXPECT_FALSE(store->lastError());
    EXPECT_TRUE(store->hosts().empty());
    EXPECT_TRUE(store->groups().empty());
    // modeOf gives -1 for a file that does not exist, so these three checks mean that neither an
    // inventory nor a backup was created.
    EXPECT_EQ(modeOf(rootFile("hosts.json")), -1);
    EXPECT_EQ(modeOf(rootFile("hosts-v0.1-backup.json")), -1);
    EXPECT_EQ(modeOf(rootFile("hosts-v0.6-pre-hierarchy-backup.json")), -1);
    EXPECT_EQ(modeOf(AppPaths::rootDirectory()), 0700);
    // known_hosts is there even without an inventory, and its owner alone may read or write it.
    EXPECT_EQ(modeOf(rootFile("known_hosts")), 0600);
    // The recency file was read: its entry names no saved host, so it was dropped and the file rewritten.
    EXPECT_TRUE(fileJSON(rootFile("host-connection-recency.json"))["lastConnectedAtByHostID"].empty());
}

TEST_F(HostStoreTest, LegacyArrayIsMigratedOnceAfterABackup)
{
    const std::string original = readFile(dataFile("legacy-hosts.json"));
    installInventory(original);
    ::chmod(rootFile("hosts.json").c_str(), 0644);
    {
        // The block ends this store's life before the files are examined and a second store loads
        // them.
        auto store = makeStore();
        ASSERT_FALSE(store->lastError()) << *store->lastError();
        EXPECT_EQ(namesOf(store->groups()), (std::vector<std::string>{"Café", "Web"}));
        // The host without a group comes first, then Router in Café, then the two hosts in Web.
        // Digits compare as numbers: web9 precedes web10, although the character "1" sorts before
        // "9".
        EXPECT_EQ(namesOf(store->hosts()), (std::vector<std::string>{"(db.example.com)", "Router", "web9", "web10"}));
        const auto& web = store->groups()[1];
        EXPECT_EQ(store->hosts()[2].groupID, web.id);
        EXPECT_EQ(store->hosts()[3].groupID, web.id);
        EXPECT_EQ(store->hosts()[1].groupID, store->groups()[0].id);
        EXPECT_FALSE(store->hosts()[0].groupID);
        EXPECT_EQ(store->hosts()[1].detectedPlatform, HostPlatform::openWrt);
        EXPECT_EQ(store->hosts()[3].updatedAt, *DateCodec::parseISO8601("2024-03-02T09:30:00Z"));
    }
    // The backup holds the legacy bytes exactly as they were, not a re-encoded copy.
    EXPECT_EQ(readFile(rootFile("hosts-v0.1-backup.json")), original);
    EXPECT_EQ(modeOf(rootFile("hosts-v0.1-backup.json")), 0600);
    // The file was opened up to 0644 before loading, so 0600 shows that the rewrite does not carry
    // the old permissions over.
    EXPECT_EQ(modeOf(rootFile("hosts.json")), 0600);
    const auto written = fileJSON(rootFile("hosts.json"));
    EXPECT_EQ(written["schemaVersion"], 3);
    EXPECT_EQ(written["groups"].size(), 2u);
    // Membership is now held by groupID, so the old group name must be gone from each host.
    for (const auto& host : written["hosts"]) EXPECT_FALSE(host.contains("group"));

    const std::string migrated = readFile(rootFile("hosts.json"));
    // With the backup out of the way, a second migration would give itself away by creating it
    // again. Its absence below, together with the unchanged bytes, shows that the migrated file
    // was loaded as it stood.
    std::filesystem::remove(rootFile("hosts-v0.1-backup.json"));
    auto again = makeStore();
    EXPECT_FALSE(again->lastError());
    EXPECT_EQ(again->hosts().size(), 4u);
    EXPECT_EQ(readFile(rootFile("hosts.json")), migrated);
    EXPECT_EQ(modeOf(rootFile("hosts-v0.1-backup.json")), -1);
}

TEST_F(HostStoreTest, SchemaTwoIsRewrittenAfterABackupThatIsNeverReplaced)
{
    const std::string original = readFile(dataFile("hosts-schema2.json"));
    installInventory(original);
    {
        auto store = makeStore();
        ASSERT_FALSE(store->lastError());
        EXPECT_EQ(namesOf(store->hosts()), (std::vector<std::string>{"bastion", "app1"}));
    }
    EXPECT_EQ(readFile(rootFile("hosts-v0.6-pre-hierarchy-backup.json")), original);
    EXPECT_EQ(modeOf(rootFile("hosts-v0.6-pre-hierarchy-backup.json")), 0600);
    EXPECT_EQ(fileJSON(rootFile("hosts.json"))["schemaVersion"], 3);

    // An older backup from an earlier migration keeps its content.
    writeFile(rootFile("hosts-v0.6-pre-hierarchy-backup.json"), "earlier backup");
    // Putting the schema 2 document back makes the next store migrate again, this time with a
    // backup already present.
    writeFile(rootFile("hosts.json"), original);
    auto store = makeStore();
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(readFile(rootFile("hosts-v0.6-pre-hierarchy-backup.json")), "earlier backup");
    // The existing backup does not hold the migration up: the inventory still reaches schema 3.
    EXPECT_EQ(fileJSON(rootFile("hosts.json"))["schemaVersion"], 3);
}

TEST_F(HostStoreTest, AFailedBackupKeepsTheFileAndTheLoadedHosts)
{
    const std::string original = readFile(dataFile("legacy-hosts.json"));
    installInventory(original);
    std::unique_ptr<HostStore> store;
    // The root is claimed while writes are still unrestricted, so that the limit below bears on
    // loading alone.
    ASSERT_TRUE(AppPaths::claimRoot().ok());
    {
        // A document with four hosts does not fit in 64 bytes, so its backup cannot be written.
        // The limit ends with the block, before the test looks at the results.
        FileSizeLimit limit(64);
        store = makeStore();
    }
    ASSERT_TRUE(store->lastError());
    // The error concerns the migration, not the reading: all four hosts stay available in memory.
    EXPECT_EQ(store->hosts().size(), 4u) << *store->lastError();
    EXPECT_EQ(readFile(rootFile("hosts.json")), original);
    // No partly written backup may remain, since an existing backup is kept by later migrations
    // and would then stand for the original.
    EXPECT_EQ(modeOf(rootFile("hosts-v0.1-backup.json")), -1);
}

TEST_F(HostStoreTest, AnInventoryThatCannotBeReadIsNeverWrittenOver)
{
    const struct {
        const char* what;
        std::string contents;
        // A piece of text the error has to contain. For the bad host it is the position of the
        // faulty value: "[0].port" is the port of the first array element, given as the string
        // "22" instead of a number.
        const char* mentions;
    } cases[] = {
        {"not JSON", "{\"groups\": [", "不是有效的 JSON"},
        {"document without groups", R"({"hosts":[],"schemaVersion":3})", "groups"},
        {"array with a bad host", R"([{"hostname":"a","port":"22"}])", "[0].port"},
        {"plain text", "hosts go here", "不是有效的 JSON"},
    };
    for (const auto& testCase : cases) {
        // Each case starts from a fresh root, so files from the case before cannot affect it.
        resetRoot();
        installInventory(testCase.contents);
        auto store = makeStore();
        ASSERT_TRUE(store->lastError()) << testCase.what;
        EXPECT_NE(store->lastError()->find(testCase.mentions), std::string::npos) << *store->lastError();
        EXPECT_TRUE(store->writeRefusal()) << testCase.what;
        EXPECT_TRUE(store->hosts().empty()) << testCase.what;

        // The profile itself is valid, so the refusal must come from the state of the inventory.
        // The error type checked below tells it apart from a validation error.
        auto saved = store->save(host("new", "new.example.com"));
        ASSERT_FALSE(saved.ok()) << testCase.what;
        EXPECT_TRUE(saved.error().as<InventoryWriteRefusal>()) << testCase.what;
        EXPECT_FALSE(store->createGroup("G", std::nullopt).ok()) << testCase.what;
        EXPECT_TRUE(store->hosts().empty());
        EXPECT_TRUE(store->groups().empty());
        // Whatever could not be understood is still there byte for byte, for the user to repair.
        EXPECT_EQ(readFile(rootFile("hosts.json")), testCase.contents) << testCase.what;
        EXPECT_EQ(modeOf(rootFile("hosts-v0.1-backup.json")), -1);
        EXPECT_EQ(modeOf(rootFile("hosts-v0.6-pre-hierarchy-backup.json")), -1);
    }
}

TEST_F(HostStoreTest, AnInventoryBehindASymbolicLinkIsRefused)
{
    ASSERT_TRUE(AppPaths::prepare().ok());
    const std::string elsewhere = rootFile("elsewhere.json");
    // The target is a valid, empty schema 3 document, so the link is the one thing left to object
    // to.
    writeFile(elsewhere, R"({"groups":[],"hosts":[],"schemaVersion":3})");
    std::filesystem::create_symlink(elsewhere, rootFile("hosts.json"));
    auto store = makeStore();
    EXPECT_TRUE(store->lastError());
    EXPECT_FALSE(store->save(host("x", "x.example.com")).ok());
    // A save that replaced the path by renaming a new file over it would have turned the link into
    // a plain file.
    EXPECT_TRUE(std::filesystem::is_symlink(rootFile("hosts.json")));
}

TEST_F(HostStoreTest, AnotherInstanceKeepsTheStoreFromWriting)
{
    installInventory(R"({"groups":[],"hosts":[{"hostname":"a"}],"schemaVersion":3})");
    const std::string before = readFile(rootFile("hosts.json"));
    // Plays the part of the other instance. It must acquire the folder before the store is made
    // and stay alive until the end of the test.
    SingleInstanceGuard other(QString::fromStdString(AppPaths::rootDirectory()));
    ASSERT_TRUE(other.tryAcquire());
    auto store = makeStore();
    ASSERT_TRUE(store->lastError());
    EXPECT_NE(store->lastError()->find("正在使用資料夾"), std::string::npos);
    // The file is valid and holds one host, yet nothing is loaded from it while the folder is in
    // use elsewhere.
    EXPECT_TRUE(store->hosts().empty());
    EXPECT_FALSE(store->save(host("b", "b.example.com")).ok());
    EXPECT_EQ(readFile(rootFile("hosts.json")), before);
}

TEST_F(HostStoreTest, DanglingReferencesAreRepairedInMemoryOnly)
{
    // A and B are each other's parent, C is its own parent, and one host names a group that is gone.
    const std::string contents = "{\"groups\":[" + groupJSON(groupA, "A", groupB) + "," + groupJSON(groupB, "B", groupA)
                               + "," + groupJSON(groupC, "C", groupC) + "],\"hosts\":[{\"name\":\"h\",\"hostname\":\"h\","
                               + "\"groupID\":\"" + missing + "\",\"updatedAt\":\"2024-02-02T00:00:00Z\"}],"
                               + "\"schemaVersion\":3}";
    installInventory(contents);
    auto store = makeStore();
    ASSERT_FALSE(store->lastError());
    const auto a = store->group(*UUID::parse(groupA));
    const auto b = store->group(*UUID::parse(groupB));
    const auto c = store->group(*UUID::parse(groupC));
    ASSERT_TRUE(a && b && c);
    // Cutting one link is enough to break the cycle: A becomes a top-level group and B stays
    // beneath it. C, its own parent, simply loses its parent.
    EXPECT_FALSE(a->parentID);
    EXPECT_EQ(b->parentID, a->id);
    EXPECT_FALSE(c->parentID);
    ASSERT_EQ(store->hosts().size(), 1u);
    EXPECT_FALSE(store->hosts()[0].groupID);
    // Dropping the dead group reference does not count as an edit, so the host keeps its date.
    EXPECT_EQ(store->hosts()[0].updatedAt, *DateCodec::parseISO8601("2024-02-02T00:00:00Z"));
    EXPECT_EQ(a->createdAt, *DateCodec::parseISO8601("2024-01-01T00:00:00Z"));
    EXPECT_EQ(readFile(rootFile("hosts.json")), contents);
}

TEST_F(HostStoreTest, HostsAndGroupsSortByPathThenName)
{
    const std::string alpha = "0A000000-0000-4000-8000-0000000000A1";
    const std::string zeta = "0A000000-0000-4000-8000-0000000000A2";
    const std::string beta = "0A000000-0000-4000-8000-0000000000A3";
    // Groups and hosts are listed out of order, with Zeta ahead of its parent alpha, so the
    // expected order cannot come from the file.
    const std::string contents =
        "{\"groups\":[" + groupJSON(beta.c_str(), "Beta") + "," + groupJSON(zeta.c_str(), "Zeta", alpha.c_str()) + ","
        + groupJSON(alpha.c_str(), "alpha") + "],\"hosts\":["
        + "{\"name\":\"host10\",\"hostname\":\"a\",\"groupID\":\"" + zeta + "\"},"
        + "{\"name\":\"Host2\",\"hostname\":\"b\",\"groupID\":\"" + zeta + "\"},"
        + "{\"name\":\"  \",\"hostname\":\"c-by-address\",\"groupID\":\"" + zeta + "\"},"
        + "{\"name\":\"zz-ungrouped\",\"hostname\":\"d\"},"
        + "{\"name\":\"in-beta\",\"hostname\":\"e\",\"groupID\":\"" + beta + "\"},"
        + "{\"name\":\"in-alpha\",\"hostname\":\"f\",\"groupID\":\"" + alpha + "\"}"
        + "],\"schemaVersion\":3}";
    installInventory(contents);
    auto store = makeStore();
    ASSERT_FALSE(store->lastError());
    // Case is ignored, which puts alpha before Beta. Zeta sorts by its whole path, alpha then
    // Zeta, and so also comes before Beta.
    EXPECT_EQ(namesOf(store->groups()), (std::vector<std::string>{"alpha", "Zeta", "Beta"}));
    // Addresses are compared because one host's name is only spaces, which namesOf would not
    // replace with the address.
    std::vector<std::string> order;
    for (const auto& host : store->hosts()) order.push_back(host.hostname);
    // The ungrouped d leads, followed by f in alpha. Within Zeta the blank name sorts by its
    // address, c-by-address, then Host2 (b) comes before host10 (a). Beta's e is last.
    EXPECT_EQ(order, (std::vector<std::string>{"d", "f", "c-by-address", "b", "a", "e"}));
}

TEST_F(HostStoreTest, ARootThatCannotBePreparedLeavesTheStoreEmptyAndReadOnly)
{
    std::filesystem::create_directories(dataHome());
    // With a plain file on the root's path, the folder cannot be created there.
    writeFile(AppPaths::rootDirectory(), "a file where the folder belongs");
    auto store = makeStore();
    ASSERT_TRUE(store->lastError());
    EXPECT_TRUE(store->writeRefusal());
    EXPECT_TRUE(store->hosts().empty());
    EXPECT_FALSE(store->save(host("a", "a.example.com")).ok());
    // The file in the way is left alone rather than removed to make room.
    EXPECT_EQ(readFile(AppPaths::rootDirectory()), "a file where the folder belongs");
    std::filesystem::remove(AppPaths::rootDirectory());
}

TEST_F(HostStoreTest, SchemaTwoIsRewrittenAsTheCurrentDocument)
{
    installInventory(readFile(dataFile("hosts-schema2.json")));
    auto store = makeStore();
    ASSERT_FALSE(store->lastError());
    // The whole text is compared, so key order and white space count too, and nothing in the
    // rewritten document may depend on when the test runs.
    EXPECT_EQ(readFile(rootFile("hosts.json")), readFile(dataFile("hosts-schema2-rewritten.json")));
}

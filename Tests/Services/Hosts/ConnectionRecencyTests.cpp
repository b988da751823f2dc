// Test labels: hosts
#include "Support/Hosts/HostStoreFixture.h"

#include "Kelvary/Platform/Formats/DateCodec.h"
#include "Kelvary/Platform/Formats/Json.h"

#include <cmath>
#include <limits>

using namespace Kelvary;
using namespace HostsTest;

namespace {

// Covers the record of when each host was last connected, first as a plain index and then as the
// store keeps it on disk. The index tests record, prune, merge and sort times directly. The store
// tests check when the file is written, what a failed write or load leaves in memory, and how
// audit records are merged in. Several of them delete the file first and take its later absence as
// proof that nothing was written; modeOf gives -1 for a missing file. Strings passed here must be
// valid ISO 8601, because the parse result is used unchecked.
Date at(const char* iso)
{
    return *DateCodec::parseISO8601(iso);
}

HostProfile named(const std::string& name)
{
    HostProfile profile;
    profile.name = name;
    profile.hostname = name + ".example.com";
    return profile;
}

// startedAt is fixed at one second after the epoch, so a recent time in the index can only have
// come from connectedAt. An empty connectedAt stands for a session that never connected.
ConnectionAuditRecord auditRecord(const UUID& hostID, std::optional<Date> connectedAt, const char* protocol = "ssh")
{
    ConnectionAuditRecord record;
    record.id = UUID::random();
    record.sessionID = UUID::random();
    record.hostID = hostID;
    record.connectionProtocol = protocol;
    record.startedAt = Date::fromTimeIntervalSince1970(1);
    record.connectedAt = connectedAt;
    record.status = ConnectionAuditStatus::completed;
    return record;
}

std::vector<std::string> namesOf(const std::vector<HostProfile>& hosts)
{
    std::vector<std::string> names;
    for (const auto& host : hosts) names.push_back(host.name);
    return names;
}

} // namespace

TEST(HostConnectionRecencyIndex, KeepsTheLatestUsableTime)
{
    HostConnectionRecencyIndex index;
    const UUID host = UUID::random();
    index.recordSuccessfulConnection(host, at("2025-01-01T10:00:00Z"));
    // Times may arrive out of order, and an earlier one must not replace a later one.
    index.recordSuccessfulConnection(host, at("2025-01-01T09:00:00Z"));
    index.recordSuccessfulConnection(host, Date::fromTimeIntervalSince1970(std::numeric_limits<double>::quiet_NaN()));
    // Infinity is later than every real time, so if it were accepted no later connection could
    // ever replace it.
    index.recordSuccessfulConnection(host, Date::fromTimeIntervalSince1970(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(index.lastConnectedAtByHostID.at(host.uuidString()), at("2025-01-01T10:00:00Z"));
    // An unusable time must not create an entry for a new host either, so the size stays at 1.
    index.recordSuccessfulConnection(UUID::random(), Date::fromTimeIntervalSince1970(std::nan("")));
    EXPECT_EQ(index.lastConnectedAtByHostID.size(), 1u);
}

TEST(HostConnectionRecencyIndex, PruneAndMerge)
{
    const UUID kept = UUID::random();
    const UUID removed = UUID::random();
    HostConnectionRecencyIndex index;
    // The map is filled directly in order to hold keys in forms that recording through a UUID's
    // uuidString() would not give: a lowercase id and a text that is no id.
    index.lastConnectedAtByHostID = {{kept.lowercaseString(), at("2025-01-01T00:00:00Z")},
                                     {removed.uuidString(), at("2025-01-01T00:00:00Z")},
                                     {"not-a-uuid", at("2025-01-01T00:00:00Z")}};
    index.prune({kept});
    ASSERT_EQ(index.lastConnectedAtByHostID.size(), 1u);
    // Keys are matched as ids and not as text, so the lowercase key survives, and it keeps its
    // spelling.
    EXPECT_TRUE(index.lastConnectedAtByHostID.contains(kept.lowercaseString()));

    HostConnectionRecencyIndex merged;
    merged.lastConnectedAtByHostID = {{kept.uuidString(), at("2025-01-01T12:00:00Z")}};
    // None of these may change the stored 12:00: the first is older, the second has a protocol
    // that does not count, the third never connected, and the fourth belongs to a host outside the
    // kept set.
    merged.mergeSuccessfulConnections({auditRecord(kept, at("2025-01-01T11:00:00Z")),
                                       auditRecord(kept, at("2025-01-01T13:00:00Z"), "mosh"),
                                       auditRecord(kept, std::nullopt),
                                       auditRecord(removed, at("2025-01-02T00:00:00Z"))},
                                      {kept});
    EXPECT_EQ(merged.lastConnectedAtByHostID.size(), 1u);
    EXPECT_EQ(merged.lastConnectedAtByHostID.at(kept.uuidString()), at("2025-01-01T12:00:00Z"));
    // Later than 12:00, over ssh and for a kept host, so this one does replace the entry.
    merged.mergeSuccessfulConnections({auditRecord(kept, at("2025-01-01T14:00:00Z"))}, {kept});
    EXPECT_EQ(merged.lastConnectedAtByHostID.at(kept.uuidString()), at("2025-01-01T14:00:00Z"));
}

TEST(HostConnectionRecencyIndex, SortsNewestFirstThenByInventory)
{
    const HostProfile a = named("A");
    const HostProfile b = named("B");
    const HostProfile c = named("C");
    const HostProfile d = named("D");
    const HostProfile e = named("E");
    HostConnectionRecencyIndex index;
    index.recordSuccessfulConnection(a.id, at("2025-01-01T10:00:00Z"));
    index.recordSuccessfulConnection(c.id, at("2025-01-01T11:00:00Z"));
    // C connected at 11:00 and A at 10:00, so they lead. B and D have no time and follow in the
    // order of the inventory, the second argument.
    EXPECT_EQ(namesOf(index.sortingByMostRecentConnection({a, b, c, d}, {b, d, a, c})),
              (std::vector<std::string>{"C", "A", "B", "D"}));

    // B now ties with A at 10:00, and the inventory, which lists B first, decides.
    index.recordSuccessfulConnection(b.id, at("2025-01-01T10:00:00Z"));
    EXPECT_EQ(namesOf(index.sortingByMostRecentConnection({a, b}, {b, a})), (std::vector<std::string>{"B", "A"}));

    // Hosts missing from the inventory come last, by identifier text.
    HostProfile x = named("X");
    HostProfile y = named("Y");
    // Fixed ids make the text order known: Y begins with 0 and X with F, so Y comes first although
    // X is passed in first.
    x.id = *UUID::parse("FFFFFFFF-0000-4000-8000-000000000000");
    y.id = *UUID::parse("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(namesOf(index.sortingByMostRecentConnection({x, d, y}, {d})), (std::vector<std::string>{"D", "Y", "X"}));
    EXPECT_EQ(namesOf(index.sortingByMostRecentConnection({e}, {})), (std::vector<std::string>{"E"}));
}

TEST_F(HostStoreTest, RecordingAConnectionWritesOnlyRealChanges)
{
    auto store = makeStore();
    const HostProfile profile = named("web");
    ASSERT_TRUE(store->save(profile).ok());
    const std::string file = store->connectionRecencyFilePath();
    EXPECT_EQ(file, rootFile("host-connection-recency.json"));

    // A connection for an unknown host is accepted without error, but it creates no file.
    ASSERT_TRUE(store->recordSuccessfulConnection(UUID::random(), at("2025-01-01T10:00:00Z")).ok());
    EXPECT_EQ(modeOf(file), -1);

    // The file holds whole seconds, so the 0.75 is lost there, while the index in memory keeps it,
    // as the later checks show.
    const Date withFraction = Date::fromTimeIntervalSince1970(at("2025-01-01T10:00:00Z").timeIntervalSince1970 + 0.75);
    ASSERT_TRUE(store->recordSuccessfulConnection(profile.id, withFraction).ok());
    EXPECT_EQ(modeOf(file), 0600);
    auto written = Json::parse(readFile(file));
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["schemaVersion"], 1);
    EXPECT_EQ((*written)["lastConnectedAtByHostID"][profile.id.uuidString()], "2025-01-01T10:00:00Z");

    // With the file gone, any write would bring it back. Neither the same time again nor an
    // earlier one may do so.
    std::filesystem::remove(file);
    ASSERT_TRUE(store->recordSuccessfulConnection(profile.id, withFraction).ok());
    ASSERT_TRUE(store->recordSuccessfulConnection(profile.id, at("2025-01-01T09:00:00Z")).ok());
    EXPECT_EQ(modeOf(file), -1);
    EXPECT_EQ(store->connectionRecency().lastConnectedAtByHostID.at(profile.id.uuidString()), withFraction);

    blockFile(file);
    EXPECT_FALSE(store->recordSuccessfulConnection(profile.id, at("2025-01-02T00:00:00Z")).ok());
    unblockFile(file);
    // The failed write leaves the time in memory as it was, so memory does not run ahead of the
    // file.
    EXPECT_EQ(store->connectionRecency().lastConnectedAtByHostID.at(profile.id.uuidString()), withFraction);
}

TEST_F(HostStoreTest, ReconcilingWithAuditRecords)
{
    auto store = makeStore();
    const HostProfile kept = named("kept");
    const HostProfile gone = named("gone");
    ASSERT_TRUE(store->save(kept).ok());
    ASSERT_TRUE(store->save(gone).ok());
    ASSERT_TRUE(store->recordSuccessfulConnection(gone.id, at("2025-01-01T00:00:00Z")).ok());
    int changes = 0;
    // Counts the signals, so a merge without effect is seen to notify no one as well as to write
    // nothing.
    QObject::connect(store.get(), &HostStore::connectionRecencyChanged, [&] { ++changes; });

    // Records that do not count add nothing and write nothing.
    std::filesystem::remove(store->connectionRecencyFilePath());
    // The first record has a protocol that does not count, the second never connected, and the
    // third names a host that is not in the inventory.
    ASSERT_TRUE(store->mergeConnectionRecency({auditRecord(kept.id, at("2025-01-03T00:00:00Z"), "serial"),
                                               auditRecord(kept.id, std::nullopt),
                                               auditRecord(UUID::random(), at("2025-01-03T00:00:00Z"))})
                    .ok());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(modeOf(store->connectionRecencyFilePath()), -1);

    // A host that left the inventory loses its entry, and the file is written.
    HostProfile goneProfile = *store->profile(gone.id);
    passwords.deleteFailure.reset();
    {
        // Only the recency file is blocked, so the inventory can still be saved and the deletion
        // as a whole succeeds.
        blockFile(store->connectionRecencyFilePath());
        ASSERT_TRUE(store->deleteHost(goneProfile).ok());
        unblockFile(store->connectionRecencyFilePath());
    }
    // Removal publishes even when its write failed.
    EXPECT_FALSE(store->connectionRecency().lastConnectedAtByHostID.contains(gone.id.uuidString()));
    ASSERT_TRUE(store->mergeConnectionRecency({auditRecord(kept.id, at("2025-01-03T00:00:00Z"))}).ok());
    auto written = Json::parse(readFile(store->connectionRecencyFilePath()));
    ASSERT_TRUE(written);
    // The file was deleted earlier, so its single entry comes from this merge, and the removed
    // host has not returned with it.
    EXPECT_EQ((*written)["lastConnectedAtByHostID"].size(), 1u);
    EXPECT_EQ((*written)["lastConnectedAtByHostID"][kept.id.uuidString()], "2025-01-03T00:00:00Z");
}

TEST_F(HostStoreTest, LoadingTheRecencyFile)
{
    const UUID hostID = *UUID::parse("0B000000-0000-4000-8000-000000000001");
    installInventory(readFile(dataFile("hosts-schema2.json")));
    // One entry belongs to a host in the installed inventory and one has a key that is no id. The
    // version 7 shows that the number is carried through and not reset.
    writeFile(rootFile("host-connection-recency.json"),
              "{\"schemaVersion\":7,\"lastConnectedAtByHostID\":{\"" + hostID.uuidString()
                  + "\":\"2025-01-01T08:15:00Z\",\"not-a-host\":\"2025-01-01T08:15:00Z\"}}");
    {
        auto store = makeStore();
        ASSERT_FALSE(store->lastError());
        EXPECT_EQ(store->connectionRecency().schemaVersion, 7);
        EXPECT_EQ(store->connectionRecency().lastConnectedAtByHostID.size(), 1u);
        EXPECT_EQ(store->connectionRecency().lastConnectedAtByHostID.at(hostID.uuidString()), at("2025-01-01T08:15:00Z"));
    }
    // The pruned index was written back, its version kept.
    auto written = Json::parse(readFile(rootFile("host-connection-recency.json")));
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["schemaVersion"], 7);
    EXPECT_FALSE((*written)["lastConnectedAtByHostID"].contains("not-a-host"));

    // This is valid JSON but lacks the map of times, so loading fails on the content and not on
    // the syntax.
    const std::string broken = R"({"schemaVersion":1})";
    writeFile(rootFile("host-connection-recency.json"), broken);
    // Set up before the store, because the message is logged while the store loads.
    LogCapture log;
    auto store = makeStore();
    // A bad recency file costs only the times: the hosts still load, no error is reported, and a
    // single line goes to the log.
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->hosts().size(), 2u);
    EXPECT_TRUE(store->connectionRecency().lastConnectedAtByHostID.empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Corvane host connection recency load failed: ", 0), 0u);
    // A failed load leaves the file as it was.
    EXPECT_EQ(readFile(rootFile("host-connection-recency.json")), broken);

    // The unreadable file is replaced at the next recorded connection.
    ASSERT_TRUE(store->recordSuccessfulConnection(hostID, at("2025-02-01T00:00:00Z")).ok());
    EXPECT_NE(readFile(rootFile("host-connection-recency.json")), broken);
}

TEST_F(HostStoreTest, RecencyIsNotLoadedWhenTheInventoryFailed)
{
    installInventory("not json");
    writeFile(rootFile("host-connection-recency.json"),
              R"({"schemaVersion":1,"lastConnectedAtByHostID":{}})");
    auto store = makeStore();
    // Unlike a bad recency file, a bad inventory does set lastError, and the index then stays at
    // its default.
    EXPECT_TRUE(store->lastError());
    EXPECT_EQ(store->connectionRecency(), HostConnectionRecencyIndex());
}

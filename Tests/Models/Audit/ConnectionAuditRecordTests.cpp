// Test labels: hosts
#include "Kelvary/Models/Audit/ConnectionAuditIndex.h"

#include "Kelvary/Platform/Formats/Json.h"

#include <gtest/gtest.h>

using namespace Kelvary;
using nlohmann::json;

namespace {

// Checks the JSON form of audit records and the rules the record index keeps. The record tests
// encode a record, parse and decode it again or decode damaged JSON, and compare exact bytes,
// dates and the path of the field that failed. The index tests fill an index with a limit and a
// few records in a chosen order, run an operation and then read the records vector directly, so
// positions in that vector matter. Where an operation returns a boolean, the tests check it
// together with the contents.
UUID uuid(const char* text)
{
    return *UUID::parse(text);
}

// Start times are in seconds, so small numbers such as 1 and 5 are enough to order records. The
// default identifiers are drawn anew on each call, so a test that needs a shared session or a
// predictable tie-break has to pass them itself. Optional fields stay unset.
ConnectionAuditRecord record(ConnectionAuditStatus status, double startedAt, UUID session = UUID::random(),
                             UUID id = UUID::random())
{
    ConnectionAuditRecord result;
    result.id = id;
    result.sessionID = session;
    result.hostID = uuid("11111111-2222-3333-4444-555555555555");
    result.hostName = "Web";
    result.hostname = "10.0.0.5";
    result.port = 22;
    result.username = "root";
    result.connectionProtocol = "ssh";
    result.startedAt = Date::fromTimeIntervalSince1970(startedAt);
    result.status = status;
    return result;
}

constexpr auto connecting = ConnectionAuditStatus::connecting;
constexpr auto connected = ConnectionAuditStatus::connected;
constexpr auto completed = ConnectionAuditStatus::completed;
constexpr auto failed = ConnectionAuditStatus::failed;

} // namespace

TEST(ConnectionAuditRecord, StatusesAndTheirOpenness)
{
    // The round trip covers just the statuses listed in allConnectionAuditStatuses, so a new
    // status has to be added there to be checked.
    for (auto status : allConnectionAuditStatuses)
        EXPECT_EQ(connectionAuditStatusFromRawValue(rawValue(status)), status);
    EXPECT_TRUE(isOngoing(connecting));
    EXPECT_TRUE(isOngoing(connected));
    for (auto status : {completed, failed, ConnectionAuditStatus::cancelled, ConnectionAuditStatus::interrupted})
        EXPECT_FALSE(isOngoing(status));
}

TEST(ConnectionAuditRecord, MinimalRecordHasTenKeysInCanonicalBytes)
{
    ConnectionAuditRecord minimal = record(connecting, 1700000000.5, uuid("AAAAAAAA-0000-0000-0000-000000000001"),
                                           uuid("BBBBBBBB-0000-0000-0000-000000000002"));
    // The slash is here to show the escaping: a/b has to come out as a\/b in the bytes below.
    minimal.hostName = "a/b";
    const json encoded = encodeJSON(minimal);
    // Ten is the number of fields that record() fills. Unset optionals must be left out, as
    // writing them as null would raise the count.
    EXPECT_EQ(encoded.size(), 10u);
    const auto bytes = encodedConnectionAuditRecord(minimal);
    ASSERT_TRUE(bytes);
    // The bytes are compared whole, so key order counts: keys are sorted by byte value, which puts
    // hostName before hostname because N sorts before n. The start time 1700000000.5 s becomes the
    // integer 1700000000500 ms, with no decimal point.
    EXPECT_EQ(*bytes, "{\"connectionProtocol\":\"ssh\",\"hostID\":\"11111111-2222-3333-4444-555555555555\","
                      "\"hostName\":\"a\\/b\",\"hostname\":\"10.0.0.5\",\"id\":\"BBBBBBBB-0000-0000-0000-000000000002\","
                      "\"port\":22,\"sessionID\":\"AAAAAAAA-0000-0000-0000-000000000001\","
                      "\"startedAt\":1700000000500,\"status\":\"connecting\",\"username\":\"root\"}");
}

TEST(ConnectionAuditRecord, FullRecordRoundTripsWithMillisecondDates)
{
    // The start time has digits below one millisecond on purpose; the date checks at the end
    // depend on them.
    ConnectionAuditRecord full = record(failed, 1700000000.123456);
    full.sourceDeviceID = UUID::random();
    full.sourceDeviceName = "Desk";
    full.platform = HostPlatform::rockyLinux;
    full.connectedAt = Date::fromTimeIntervalSince1970(1700000001.25);
    full.endedAt = Date::fromTimeIntervalSince1970(1700000009.0);
    full.exitCode = -255;
    full.failureCode = "authenticationFailed";
    full.failureTitle = "驗證失敗";

    ConnectionAuditDocument document;
    document.records = {full, record(completed, 5)};
    const auto bytes = encodedConnectionAuditDocument(document);
    ASSERT_TRUE(bytes);
    // The document is parsed from its text rather than handed over as a JSON value, so number
    // formatting and the non-ASCII failure title go through real bytes.
    auto parsed = Json::parse(*bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["records"][0]["platform"], "rockyLinux");
    auto decoded = decodeConnectionAuditDocument(*parsed);
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription();
    ASSERT_EQ(decoded.value().records.size(), 2u);
    const auto& back = decoded.value().records[0];
    EXPECT_EQ(back.startedAt.millisecondsSince1970(), full.startedAt.millisecondsSince1970());
    // The unit is milliseconds, but the fraction of a millisecond must survive. Cutting
    // 1700000000.123456 to .123 would be off by 0.000456 s, far beyond the tolerance, which leaves
    // room just for floating-point rounding.
    EXPECT_NEAR(back.startedAt.timeIntervalSince1970, full.startedAt.timeIntervalSince1970, 1e-6);
    EXPECT_EQ(back.connectedAt, full.connectedAt);
    EXPECT_EQ(back.exitCode, -255);
    EXPECT_EQ(back.failureTitle, full.failureTitle);
    EXPECT_EQ(back.platform, HostPlatform::rockyLinux);
}

TEST(ConnectionAuditRecord, UnreadableRecordsFailTheDocument)
{
    const json good = encodeJSON(record(completed, 10));
    // Each case copies the good record and spoils one field, so the reported path can come from
    // that field alone. The exit code 4294967296 is 2^32: cut down to 32 bits it would read as 0,
    // so it must be refused instead of narrowed.
    const struct {
        const char* what;
        json value;
        const char* path;
    } cases[] = {
        {"missing status", [&] { json r = good; r.erase("status"); return r; }(), "records[0].status"},
        {"unknown status", [&] { json r = good; r["status"] = "paused"; return r; }(), "records[0].status"},
        {"unknown platform", [&] { json r = good; r["platform"] = "beos"; return r; }(), "records[0].platform"},
        {"port as text", [&] { json r = good; r["port"] = "22"; return r; }(), "records[0].port"},
        {"exit code beyond 32 bits", [&] { json r = good; r["exitCode"] = 4294967296LL; return r; }(),
         "records[0].exitCode"},
        {"date as text", [&] { json r = good; r["startedAt"] = "2025-01-01T00:00:00Z"; return r; }(),
         "records[0].startedAt"},
    };
    for (const auto& testCase : cases) {
        // The document around the record is valid. One bad record is enough to fail all of it, and
        // the error path carries the record's position in the array.
        auto decoded = decodeConnectionAuditDocument(json{{"schemaVersion", 1}, {"records", json::array({testCase.value})}});
        ASSERT_FALSE(decoded.ok()) << testCase.what;
        EXPECT_EQ(decoded.error().codingPath(), testCase.path) << testCase.what;
    }

    // Keys the decoder does not know are ignored, and a null in an optional field such as endedAt
    // is accepted.
    json unknownKey = good;
    unknownKey["extra"] = true;
    unknownKey["endedAt"] = nullptr;
    EXPECT_TRUE(decodeConnectionAuditRecord(unknownKey).ok());

    // The decoder hands back version 2 as it stands, so deciding which versions are supported is
    // left to whoever calls it. The key itself is required, and so is records: an empty array
    // passes, a missing one does not.
    auto otherVersion = decodeConnectionAuditDocument(json{{"schemaVersion", 2}, {"records", json::array()}});
    ASSERT_TRUE(otherVersion.ok());
    EXPECT_EQ(otherVersion.value().schemaVersion, 2);
    EXPECT_FALSE(decodeConnectionAuditDocument(json{{"records", json::array()}}).ok());
    EXPECT_FALSE(decodeConnectionAuditDocument(json{{"schemaVersion", 1}}).ok());
}

TEST(ConnectionAuditIndex, NewestFirstBreaksTiesByGreaterIdentifier)
{
    const auto low = uuid("00000000-0000-0000-0000-000000000001");
    const auto high = uuid("F0000000-0000-0000-0000-000000000001");
    // The input runs oldest first, with low ahead of high at the same time 5. A stable sort by
    // date alone would leave low in front, so the test needs the identifier to decide.
    ConnectionAuditIndex index(10, {record(completed, 1), record(completed, 5, UUID::random(), low),
                                    record(completed, 5, UUID::random(), high)});
    const auto sorted = index.newestFirst();
    EXPECT_EQ(sorted[0].id, high);
    EXPECT_EQ(sorted[1].id, low);
    EXPECT_EQ(sorted[2].startedAt.timeIntervalSince1970, 1);
}

TEST(ConnectionAuditIndex, PruningRemovesOldestFinalizedOnly)
{
    // Open records are exempt from pruning, so three of them stay although the limit is 1.
    ConnectionAuditIndex allOpen(1, {record(connecting, 1), record(connected, 2), record(connecting, 3)});
    allOpen.pruneIfNeeded();
    EXPECT_EQ(allOpen.records.size(), 3u);

    const auto small = uuid("00000000-0000-0000-0000-000000000001");
    // Three finalized records share the time 7 and one must go. The smallest identifier sits in
    // the middle, so neither the first nor the last position can explain its removal.
    ConnectionAuditIndex ties(2, {record(completed, 7, UUID::random(), uuid("C0000000-0000-0000-0000-000000000000")),
                                  record(completed, 7, UUID::random(), small),
                                  record(completed, 7, UUID::random(), uuid("A0000000-0000-0000-0000-000000000000"))});
    ties.pruneIfNeeded();
    ASSERT_EQ(ties.records.size(), 2u);
    for (const auto& kept : ties.records) EXPECT_NE(kept.id, small);

    // Two of four records must go. The connecting one is the oldest but is exempt, so the
    // finalized ones leave by age: 5, then 8. The survivors, started at 1 and 9, keep their order
    // in the vector.
    ConnectionAuditIndex mixed(2, {record(connecting, 1), record(completed, 9), record(failed, 5), record(completed, 8)});
    mixed.pruneIfNeeded();
    ASSERT_EQ(mixed.records.size(), 2u);
    EXPECT_EQ(mixed.records[0].status, connecting);
    EXPECT_EQ(mixed.records[1].startedAt.timeIntervalSince1970, 9);
}

TEST(ConnectionAuditIndex, MarkConnectedSetsTheTimeOnce)
{
    const UUID session = UUID::random();
    ConnectionAuditIndex index(10, {record(completed, 1, session), record(connecting, 2, session)});
    EXPECT_TRUE(index.markConnected(session, Date::fromTimeIntervalSince1970(3)));
    // The second call still returns true although the time stays at 3, so true means the session
    // has an open record, not that something changed.
    EXPECT_TRUE(index.markConnected(session, Date::fromTimeIntervalSince1970(4)));
    EXPECT_EQ(index.records[1].status, connected);
    EXPECT_EQ(index.records[1].connectedAt, Date::fromTimeIntervalSince1970(3));
    EXPECT_FALSE(index.records[0].connectedAt);

    // With no open record left in the session, the call must return false and leave the whole
    // index as it was.
    ConnectionAuditIndex finished(10, {record(completed, 1, session), record(failed, 2, session)});
    const auto before = finished;
    EXPECT_FALSE(finished.markConnected(session, Date::fromTimeIntervalSince1970(3)));
    EXPECT_EQ(finished, before);
}

TEST(ConnectionAuditIndex, PlatformGoesToTheSessionsNewestRecordOnly)
{
    const UUID session = UUID::random();
    ConnectionAuditIndex index(10, {record(completed, 1, session), record(completed, 2, session)});
    // The newest record already has a platform, so the call returns false. It neither overwrites
    // debian nor falls back to the older record, whose platform is still empty.
    index.records[1].platform = HostPlatform::debian;
    EXPECT_FALSE(index.recordDetectedPlatform(session, HostPlatform::ubuntu));
    EXPECT_FALSE(index.records[0].platform);
    EXPECT_FALSE(index.recordDetectedPlatform(UUID::random(), HostPlatform::ubuntu));

    // Once the newest record's platform is empty the same call succeeds, even though that record
    // is already completed.
    index.records[1].platform.reset();
    EXPECT_TRUE(index.recordDetectedPlatform(session, HostPlatform::ubuntu));
    EXPECT_EQ(index.records[1].platform, HostPlatform::ubuntu);
}

TEST(ConnectionAuditIndex, RecoveryInterruptsOpenRecords)
{
    ConnectionAuditIndex index(10, {record(connecting, 1), record(connected, 2), record(completed, 3)});
    index.records[1].connectedAt = Date::fromTimeIntervalSince1970(2.5);
    // An end time on a record that is still connected is set up so that recovery has something to
    // clear. The connection time must survive.
    index.records[1].endedAt = Date::fromTimeIntervalSince1970(9);
    EXPECT_TRUE(index.recoverInterruptedSessions());
    EXPECT_EQ(index.records[0].status, ConnectionAuditStatus::interrupted);
    EXPECT_EQ(index.records[1].status, ConnectionAuditStatus::interrupted);
    EXPECT_FALSE(index.records[1].endedAt);
    EXPECT_EQ(index.records[1].connectedAt, Date::fromTimeIntervalSince1970(2.5));
    EXPECT_EQ(index.records[2].status, completed);
    // After the first pass nothing is open, so running recovery again reports no change.
    EXPECT_FALSE(index.recoverInterruptedSessions());
}

TEST(ConnectionAuditIndex, BackfillFillsMissingAndBlankDevices)
{
    const UUID device = UUID::random();
    const UUID other = UUID::random();
    ConnectionAuditIndex index(10, {record(completed, 1), record(completed, 2), record(connecting, 3)});
    // The three records stand for a blank name, a device already known, and no device at all. A
    // name of spaces counts as missing, while " Laptop " counts as present and must keep its
    // spaces. The open third record is filled in too.
    index.records[0].sourceDeviceName = "   ";
    index.records[1].sourceDeviceID = other;
    index.records[1].sourceDeviceName = " Laptop ";
    EXPECT_TRUE(index.backfillSourceDevice(device, "Desk"));
    EXPECT_EQ(index.records[0].sourceDeviceID, device);
    EXPECT_EQ(index.records[0].sourceDeviceName, std::optional<std::string>("Desk"));
    EXPECT_EQ(index.records[1].sourceDeviceID, other);
    EXPECT_EQ(index.records[1].sourceDeviceName, std::optional<std::string>(" Laptop "));
    EXPECT_EQ(index.records[2].sourceDeviceName, std::optional<std::string>("Desk"));
    EXPECT_FALSE(index.backfillSourceDevice(device, "Desk"));
}

TEST(ConnectionAuditIndex, MergeAddsOnlyNewFinalizedRecords)
{
    const auto existing = record(completed, 1);
    ConnectionAuditIndex index(3, {existing});
    ConnectionAuditRecord changedCopy = existing;
    changedCopy.hostName = "Renamed";
    // Neither record is taken: the first has an identifier the index already holds, and the
    // existing version wins, so the name stays Web; the second is still open.
    EXPECT_FALSE(index.mergeFinalized({changedCopy, record(connecting, 2)}));
    EXPECT_EQ(index.records.size(), 1u);
    EXPECT_EQ(index.records[0].hostName, "Web");

    const auto incoming = record(failed, 0.5);
    // The batch holds one record twice. Counted once, it makes four records with the existing one,
    // one above the limit of 3. The merge prunes by itself, without a separate call to
    // pruneIfNeeded.
    EXPECT_TRUE(index.mergeFinalized({incoming, incoming, record(completed, 3), record(completed, 4)}));
    ASSERT_EQ(index.records.size(), 3u);
    // The oldest finalized record, the merged one started at 0.5, is pruned first.
    EXPECT_EQ(index.records[0].id, existing.id);
    EXPECT_EQ(index.records[1].startedAt.timeIntervalSince1970, 3);
    EXPECT_EQ(index.records[2].startedAt.timeIntervalSince1970, 4);
}

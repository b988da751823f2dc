// Test labels: hosts
// The connection audit store on real files and an injected clock: the first write with its modes and exact
// bytes (read back by python3), damaged files set aside, a newer format left untouched, the records left open
// by a crash, retention, capacity and the daily throttle, the session events, merges from sync, failed saves
// and the device identity.

#include "Support/Hosts/HostsTestRoot.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Kelvary;
using HostsTest::modeOf;
using TestSupport::readFile;
using TestSupport::runCommand;
using TestSupport::TemporaryDirectory;
using TestSupport::writeFile;

namespace {

// Later calls find the existing instance and return, so the process makes one application here and
// nothing deletes it. QCoreApplication keeps a reference to argc and the argv pointer, which is
// why all three are static: locals would dangle as soon as this function returned.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "connection-audit-store-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// In seconds, like every other time in these tests.
constexpr double day = 86'400;
constexpr double start = 1'767'225'600; // 2026-01-01T00:00:00Z

// Passed to each store built by makeStore() and stamped on each record built below, so records
// from a file and records made by the store carry the same device.
const UUID device = *UUID::parse("11111111-2222-4333-8444-555555555555");

// Times are seconds since 1970. The status and the end are not checked against each other, so a
// test can build a cancelled or failed record without an end, which the retention table relies on.
// The three random identifiers keep records distinct even when their times are equal.
ConnectionAuditRecord record(ConnectionAuditStatus status, double startedAt, std::optional<double> endedAt = std::nullopt)
{
    ConnectionAuditRecord r;
    r.id = UUID::random();
    r.sessionID = UUID::random();
    r.hostID = UUID::random();
    r.hostName = "web";
    r.hostname = "10.0.0.1";
    r.port = 22;
    r.username = "deploy";
    r.connectionProtocol = "ssh";
    r.sourceDeviceID = device;
    r.sourceDeviceName = "desk";
    r.startedAt = Date::fromTimeIntervalSince1970(startedAt);
    if (endedAt) r.endedAt = Date::fromTimeIntervalSince1970(*endedAt);
    r.status = status;
    return r;
}

// The version is written as given, which lets the tests produce a version 0 or 2 document that is
// otherwise well formed. Because the bytes come from the encoder directly, comparing them with the
// file later shows whether a store has rewritten it.
std::string documentBytes(const std::vector<ConnectionAuditRecord>& records, std::int64_t version = 1)
{
    return *encodedConnectionAuditDocument(ConnectionAuditDocument{version, records});
}

// Returns bare names, not paths, in whatever order the directory yields them. The folder has to
// exist, since directory_iterator throws on a missing one.
std::vector<std::string> corruptFiles(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("connection-audit-log-corrupt-", 0) == 0) found.push_back(name);
    }
    return found;
}

// Each test gets its own temporary folder, log path and clock. The usual course is to prepare the
// file, build a store with makeStore(), call its events, settle() it, and then compare what it
// publishes in records() with what onDisk() reads back.
class ConnectionAuditStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    std::unique_ptr<ConnectionAuditStore> makeStore(std::size_t capacity = 5000,
                                                    std::optional<std::string> name = std::string("desk"))
    {
        // The clock reads the fixture's `now` on each call, so assigning to `now` moves time for a
        // store that is already running. The lambda holds `this`, so the store must not outlive
        // the fixture.
        return std::make_unique<ConnectionAuditStore>(path, capacity, [this] { return Date::fromTimeIntervalSince1970(now); },
                                                      device, name);
    }

    // Every save queued so far has finished and its outcome reached the store.
    static void settle(ConnectionAuditStore& store)
    {
        // The order matters: first the queued writes run to their end, then the event loop
        // delivers their results on this thread. Processing events first could leave a result
        // undelivered, and lastError() would still show the state before that save.
        store.waitForQueuedSaves();
        QCoreApplication::processEvents();
    }

    std::vector<ConnectionAuditRecord> onDisk() const
    {
        // Reads the file afresh, independently of any store's memory. A load failure is recorded
        // as a test failure and yields an empty list, so the caller goes on to its own checks. The
        // order is that of the file, oldest insertion first, while records() publishes the newest
        // first.
        auto loaded = ConnectionAuditStore::loadDocument(path);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().description());
        return loaded ? loaded->records : std::vector<ConnectionAuditRecord>{};
    }

    // The slash in the default name is there for the escaping check on the written bytes, and port
    // 2222 differs from the 22 of record(), so the two sources can be told apart.
    static HostProfile host(const std::string& name = "web/1")
    {
        HostProfile profile;
        profile.name = name;
        profile.hostname = "10.0.0.1";
        profile.port = 2222;
        profile.username = "deploy";
        return profile;
    }

    // Must stay declared before `path`, whose initializer uses it: members are initialized in
    // declaration order.
    TemporaryDirectory folder;
    // The `root` folder does not exist yet. Tests that need a file in place before the store
    // starts create it themselves.
    std::string path = folder.file("root/connection-audit-log.json");
    // Seconds since 1970, returned by the clock of every store from makeStore().
    double now = start;
};

TEST_F(ConnectionAuditStoreTest, WithoutAFileStartsEmptyAndTheFirstBeginWritesAPrivateCompactSortedFile)
{
    auto store = makeStore();
    settle(*store);
    EXPECT_TRUE(store->records().empty());
    EXPECT_FALSE(store->lastError());
    EXPECT_FALSE(std::filesystem::exists(folder.file("root"))) << "nothing written before the first change";

    // The folder is made in advance with mode 0755, so the 0700 seen after the save proves that an
    // existing folder is tightened and not just that a new one is created privately.
    std::filesystem::create_directory(folder.file("root"));
    ::chmod(folder.file("root").c_str(), 0755);
    const UUID session = UUID::random();
    store->begin(session, host(), "deploy");
    settle(*store);
    EXPECT_EQ(modeOf(folder.file("root")), 0700) << "the folder is made private again";
    EXPECT_EQ(modeOf(path), 0600);
    const auto records = onDisk();
    ASSERT_EQ(records.size(), 1u);
    // begin() alone is enough to put a record on disk, before any connection is made.
    EXPECT_EQ(records[0].status, ConnectionAuditStatus::connecting);
    EXPECT_EQ(records[0].hostName, "web/1");
    EXPECT_EQ(records[0].port, 2222);
    EXPECT_EQ(records[0].sourceDeviceID, device);
    EXPECT_EQ(records[0].sourceDeviceName, "desk");

    const std::string bytes = readFile(path);
    // The name web/1 must appear as web\/1, with the slash escaped.
    EXPECT_NE(bytes.find(R"("hostName":"web\/1")"), std::string::npos) << bytes;
    // This works as a test of compactness because no value in the record contains a space: the
    // names used are web/1, desk and deploy.
    EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos) << "compact";
    // python3 reads it, and its own sorted compact form differs only by the escaped slash.
    const auto python = runCommand(
        {"python3", "-c",
         "import json,sys; d=json.load(open(sys.argv[1])); "
         "print(json.dumps(d,sort_keys=True,separators=(',',':'),ensure_ascii=False)); "
         "print(d['schemaVersion'], len(d['records']), d['records'][0]['status'])",
         path});
    ASSERT_EQ(python.status, 0);
    std::string unescaped = bytes;
    // Each replacement shortens the string by one character, so the loop ends once no escaped
    // slash is left.
    for (std::size_t at; (at = unescaped.find("\\/")) != std::string::npos;) unescaped.replace(at, 2, "/");
    // Python sorts the keys itself, so equality also proves that the store wrote them in sorted
    // order. The second line of output is the version, the number of records and the first status.
    EXPECT_EQ(python.output, unescaped + "\n1 1 connecting\n");
}

TEST_F(ConnectionAuditStoreTest, ADamagedFileIsSetAsideAndTheNextChangeWritesAFreshFile)
{
    const std::string valid = documentBytes({record(ConnectionAuditStatus::completed, start - 10, start - 5)});
    std::string unknownStatus = valid;
    // The quoted word "completed" is 11 characters, 9 letters and 2 quotes. The result is still
    // well-formed JSON, so the status value alone makes this file unacceptable.
    unknownStatus.replace(unknownStatus.find("\"completed\""), 11, "\"exploded\"");
    // The cases fail at different depths: text cut off inside an array, valid JSON with a status
    // that is not known, a valid document with version 0, and bytes that are not text at all.
    const std::pair<const char*, std::string> cases[] = {
        {"malformed JSON", "{\"schemaVersion\":1,\"records\":["},
        {"unknown status", unknownStatus},
        {"version 0", documentBytes({}, 0)},
        {"not UTF-8", "\xff\xfe"},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        // Starting from an empty folder keeps the count of set-aside files at one per case.
        std::filesystem::remove_all(folder.file("root"));
        std::filesystem::create_directory(folder.file("root"));
        writeFile(path, contents);
        auto store = makeStore();
        settle(*store);
        EXPECT_TRUE(store->records().empty());
        EXPECT_EQ(store->lastError(), ConnectionAuditStore::loadFailureMessage);
        EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written until the next change";
        const auto aside = corruptFiles(folder.file("root"));
        ASSERT_EQ(aside.size(), 1u);
        // The prefix connection-audit-log-corrupt- is 29 characters and .json is 5. For a
        // 36-character identifier the name is 70 long, and 70 - 29 - 5 leaves exactly those 36.
        // Parsing and printing it again must give the same text, so the canonical spelling is
        // required too.
        const std::string middle = aside[0].substr(29, aside[0].size() - 29 - 5);
        EXPECT_TRUE(UUID::parse(middle) && UUID::parse(middle)->uuidString() == middle) << aside[0];
        EXPECT_EQ(aside[0].substr(aside[0].size() - 5), ".json");
        EXPECT_EQ(readFile(folder.file("root/" + aside[0])), contents);

        // The next change starts a new file holding just this record, and its successful save
        // clears the load error without setting anything aside a second time.
        store->begin(UUID::random(), host(), "deploy");
        settle(*store);
        EXPECT_FALSE(store->lastError());
        EXPECT_EQ(onDisk().size(), 1u);
        EXPECT_EQ(readFile(folder.file("root/" + aside[0])), contents) << "never touched again";
        EXPECT_EQ(corruptFiles(folder.file("root")).size(), 1u);
    }
}

// A newer version's file is not ours to set aside or overwrite: it stays byte for byte, this run keeps its
// records in memory only, and every save says why.
TEST_F(ConnectionAuditStoreTest, AFileOfANewerFormatIsLeftUntouchedAndNothingIsWritten)
{
    std::filesystem::create_directory(folder.file("root"));
    const std::string newer = documentBytes({record(ConnectionAuditStatus::completed, start - 10, start - 5)}, 2);
    writeFile(path, newer);
    // The text shown to the user is a prefix followed by the reason. The error returned by
    // persistForSync() further down carries the reason alone.
    const std::string message = "連線紀錄暫時無法保存：不支援的連線紀錄格式版本：2";
    {
        // The store lives in an inner scope so that it is destroyed before the file is compared. A
        // save still waiting at destruction would therefore show up in the bytes as well.
        auto store = makeStore();
        EXPECT_EQ(store->lastError(), message);
        EXPECT_TRUE(store->records().empty());
        const UUID session = UUID::random();
        store->begin(session, host(), "deploy");
        store->markConnected(session, std::nullopt);
        store->finishCompleted(session, 0);
        settle(*store);
        // The session events work as usual in memory even though none of them can be saved.
        ASSERT_EQ(store->records().size(), 1u);
        EXPECT_EQ(store->records()[0].status, ConnectionAuditStatus::completed);
        EXPECT_EQ(store->lastError(), message);
        auto persisted = QCoro::waitFor(store->persistForSync());
        ASSERT_FALSE(persisted);
        EXPECT_EQ(persisted.error().description(), "不支援的連線紀錄格式版本：2");
        settle(*store);
    }
    EXPECT_EQ(readFile(path), newer);
    EXPECT_TRUE(corruptFiles(folder.file("root")).empty());
}

// The move of a damaged file can fail (here: an immutable folder). Then nothing is written in its place
// until a later save manages to set it aside first.
TEST_F(ConnectionAuditStoreTest, ADamagedFileThatCouldNotBeSetAsideIsNeverOverwritten)
{
    std::filesystem::create_directory(folder.file("root"));
    const std::string damaged = "{\"records\":";
    writeFile(path, damaged);
    const std::string root = folder.file("root");
    // Root is not stopped by permission bits, so for root the folder is made immutable with chattr
    // instead. The flag remembers which way was taken, because the two need different undoing.
    const bool immutable = ::geteuid() == 0 && runCommand({"chattr", "+i", root}).status == 0;
    if (!immutable) ::chmod(root.c_str(), 0500);
    // A trial rename shows whether the protection really holds, as some file systems and
    // environments ignore it. If the rename succeeds, the file is moved back, the protection is
    // lifted and the test is skipped.
    if (::rename(path.c_str(), (root + "/probe").c_str()) == 0) {
        ::rename((root + "/probe").c_str(), path.c_str());
        if (immutable) runCommand({"chattr", "-i", root});
        ::chmod(root.c_str(), 0700);
        GTEST_SKIP() << "the folder cannot be made unwritable here";
    }
    auto store = makeStore();
    // At this point only the load has failed. After begin() asks for a save, the message changes
    // to one with the save failure prefix.
    EXPECT_EQ(store->lastError(), ConnectionAuditStore::loadFailureMessage);
    store->begin(UUID::random(), host(), "deploy");
    settle(*store);
    EXPECT_EQ(readFile(path), damaged);
    ASSERT_TRUE(store->lastError());
    EXPECT_EQ(store->lastError()->rfind(ConnectionAuditStore::saveFailurePrefix, 0), 0u) << *store->lastError();

    // The folder has to be writable again before the next begin(), and also for the temporary
    // directory to be removed at the end.
    if (immutable) runCommand({"chattr", "-i", root});
    ::chmod(root.c_str(), 0700);
    store->begin(UUID::random(), host(), "deploy");
    settle(*store);
    EXPECT_FALSE(store->lastError());
    const auto aside = corruptFiles(root);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(root + "/" + aside[0]), damaged);
    // Both records are there: the first stayed in memory while its save failed, and each save
    // writes the whole list.
    EXPECT_EQ(onDisk().size(), 2u);
}

TEST_F(ConnectionAuditStoreTest, RecordsLeftOpenBecomeInterruptedAtStartAndTheFileIsRewritten)
{
    std::filesystem::create_directory(folder.file("root"));
    auto connected = record(ConnectionAuditStatus::connected, start - 100);
    connected.connectedAt = Date::fromTimeIntervalSince1970(start - 90);
    auto connecting = record(ConnectionAuditStatus::connecting, start - 50);
    auto done = record(ConnectionAuditStatus::completed, start - 300, start - 200);
    writeFile(path, documentBytes({done, connected, connecting}));
    auto store = makeStore();
    // Two records were closed, yet the revision moves by one: the start-up pass counts as a single
    // change.
    EXPECT_EQ(store->synchronizationRevision(), 1u);
    settle(*store);
    const auto records = onDisk();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], done);
    EXPECT_EQ(records[1].status, ConnectionAuditStatus::interrupted);
    // Nobody knows when the earlier run died, so no end is invented. Retention then has to measure
    // such a record from its start.
    EXPECT_FALSE(records[1].endedAt);
    EXPECT_EQ(records[1].connectedAt, connected.connectedAt);
    EXPECT_EQ(records[2].status, ConnectionAuditStatus::interrupted);
    // In the file the order stays done, connected, connecting. The connecting record has the
    // latest start, 50 seconds ago, so it is published first.
    EXPECT_EQ(store->records()[0].id, connecting.id) << "published newest first";
}

// Start-up retention, unforced and forced passes and capacity, each against the reference date on the
// injected clock; the edges lie one second either side of 30 days and of one day.
TEST_F(ConnectionAuditStoreTest, RetentionCapacityAndTheDailyThrottleAsOneTable)
{
    const double month = ConnectionAuditStore::retentionPeriod;
    struct Case {
        const char* name;
        std::vector<ConnectionAuditRecord> records;
        std::size_t capacity;
        // Then, after start: one maintenance pass at start + `passAfter` (forced or not).
        std::optional<double> passAfter;
        bool force;
        std::size_t keptAtStart;
        std::size_t keptAfterPass;
        // Whether the file's bytes differ from those written before the start, which is how a save
        // at start-up is detected.
        bool savedAtStart;
    };
    // Two rows isolate the throttle. In both, the record is 30 days and 1 second old at the pass:
    // it ended at start - month + day - 1 with a pass at start + day, or at start - month + day -
    // 2 with a pass at start + day - 1. The first pass comes a full day after start-up and removes
    // it; the second comes a second too early and keeps it. The forced row removes after one
    // second, so forcing skips the throttle.
    const Case cases[] = {
        {"completed, ended 30 days and 1 s ago", {record(ConnectionAuditStatus::completed, start - month - 10, start - month - 1)}, 5000, {}, false, 0, 0, true},
        {"completed, ended exactly 30 days ago", {record(ConnectionAuditStatus::completed, start - month - 10, start - month)}, 5000, {}, false, 1, 1, false},
        {"completed, ended 29 days ago", {record(ConnectionAuditStatus::completed, start - 40 * day, start - 29 * day)}, 5000, {}, false, 1, 1, false},
        {"cancelled record without an end, started 90 days ago", {record(ConnectionAuditStatus::cancelled, start - 90 * day)}, 5000, {}, false, 0, 0, true},
        {"interrupted record started 31 days ago", {record(ConnectionAuditStatus::interrupted, start - 31 * day)}, 5000, {}, false, 0, 0, true},
        {"failed without an end, started 30 days + 1 s ago", {record(ConnectionAuditStatus::failed, start - month - 1)}, 5000, {}, false, 0, 0, true},
        {"expires one second after a pass a day later", {record(ConnectionAuditStatus::completed, start - month + day - 1, start - month + day - 1)}, 5000, day, false, 1, 0, false},
        {"a day less one second later the pass does nothing", {record(ConnectionAuditStatus::completed, start - month + day - 2, start - month + day - 2)}, 5000, day - 1, false, 1, 1, false},
        {"forced, a second later", {record(ConnectionAuditStatus::completed, start - month, start - month)}, 5000, 1.0, true, 1, 0, false},
        {"capacity 2 keeps the two latest finalized", {record(ConnectionAuditStatus::completed, start - 30, start - 20), record(ConnectionAuditStatus::completed, start - 20, start - 10), record(ConnectionAuditStatus::completed, start - 10, start - 5)}, 2, {}, false, 2, 2, false},
        {"capacity 0 behaves as 1", {record(ConnectionAuditStatus::completed, start - 30, start - 20), record(ConnectionAuditStatus::completed, start - 20, start - 10)}, 0, {}, false, 1, 1, false},
        {"open records are never pruned", {record(ConnectionAuditStatus::connecting, start - 30), record(ConnectionAuditStatus::connected, start - 20)}, 1, {}, false, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder.file("root"));
        std::filesystem::create_directory(folder.file("root"));
        const std::string written = documentBytes(c.records);
        writeFile(path, written);
        now = start;
        auto store = makeStore(c.capacity);
        settle(*store);
        EXPECT_EQ(store->records().size(), c.keptAtStart);
        // Trimming to capacity at start does not write the file by itself, as the capacity 2 and
        // capacity 0 rows show, while expiry and closing open records do.
        EXPECT_EQ(readFile(path) != written, c.savedAtStart);
        if (c.passAfter) {
            // The pass goes by the date it is given. The injected clock still stands at `start`.
            store->performRetentionMaintenance(Date::fromTimeIntervalSince1970(start + *c.passAfter), c.force);
            settle(*store);
            EXPECT_EQ(store->records().size(), c.keptAfterPass);
            EXPECT_EQ(onDisk().size(), c.keptAfterPass);
        }
    }
    // The capacity keeps the latest starts; an open record of this run never expires.
    std::filesystem::remove_all(folder.file("root"));
    // The result is dereferenced without a check, so the table must keep a row with capacity 2.
    const auto capacityCase = std::find_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.capacity == 2; });
    std::filesystem::create_directory(folder.file("root"));
    writeFile(path, documentBytes(capacityCase->records));
    // With the clock set 90 days back, nothing in the file has expired and only the capacity
    // decides what is dropped.
    now = start - 90 * day;
    auto store = makeStore(2);
    ASSERT_EQ(store->records().size(), 2u);
    // The list is newest first, so index 1 is the older of the two survivors. It being the file's
    // second record means the one with the earliest start was dropped.
    EXPECT_EQ(store->records()[1].id, capacityCase->records[1].id);
    store->begin(UUID::random(), host(), "deploy");
    // At this date the two finalized records ended about 60 days ago and go. The open one began
    // 150 days ago, at start - 90 days, and still stays.
    store->performRetentionMaintenance(Date::fromTimeIntervalSince1970(start + 60 * day), true);
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->records()[0].status, ConnectionAuditStatus::connecting);
}

TEST_F(ConnectionAuditStoreTest, SessionEventsOpenConnectAndFinishTheNewestAttempt)
{
    auto store = makeStore();
    // Counts how often the store announces a new list, separately from what the list holds.
    QSignalSpy published(store.get(), &ConnectionAuditStore::recordsChanged);
    const UUID session = UUID::random();
    HostProfile profile = host("  \t");
    profile.detectedPlatform = HostPlatform::debian;
    store->begin(session, profile, "ops");
    now += 1;
    store->begin(session, profile, "ops");
    EXPECT_EQ(published.count(), 2) << "a second begin publishes and saves although it creates nothing";
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->records()[0].hostName, "10.0.0.1") << "a blank name falls back to the address";
    EXPECT_EQ(store->records()[0].platform, HostPlatform::debian);
    EXPECT_EQ(store->records()[0].username, "ops");

    now += 5;
    store->markConnected(session, std::nullopt);
    now += 5;
    store->markConnected(session, Date::fromTimeIntervalSince1970(1));
    // The first connect wins. Without a date it takes the clock, 1 + 5 seconds after the start,
    // and the later call with an explicit date changes nothing.
    EXPECT_EQ(store->records()[0].connectedAt, Date::fromTimeIntervalSince1970(start + 6));
    // Opening and connecting leave the revision alone; it moves once the record is finalized.
    EXPECT_EQ(store->synchronizationRevision(), 0u);
    now += 60;
    store->finishCompleted(session, 0);
    EXPECT_EQ(store->synchronizationRevision(), 1u);
    store->finishFailed(session, 255, "authenticationFailed", "驗證失敗");
    EXPECT_EQ(store->synchronizationRevision(), 1u) << "a second finish finds no open record";
    EXPECT_EQ(store->records()[0].status, ConnectionAuditStatus::completed);
    // The clock has advanced by 1 + 5 + 5 + 60 = 71 seconds, and the rejected second finish has
    // not moved the end.
    EXPECT_EQ(store->records()[0].endedAt, Date::fromTimeIntervalSince1970(start + 71));
    EXPECT_EQ(store->records()[0].exitCode, 0);

    now += 10;
    // The same session identifier is used again after its record was finalized, so this begin()
    // opens a second record instead of finding the first.
    store->begin(session, profile, "ops");
    now += 1;
    store->finishFailed(session, 255, "authenticationFailed", "驗證失敗");
    ASSERT_EQ(store->records().size(), 2u);
    EXPECT_EQ(store->records()[0].status, ConnectionAuditStatus::failed);
    EXPECT_EQ(store->records()[0].failureCode, "authenticationFailed");
    EXPECT_EQ(store->records()[0].failureTitle, "驗證失敗");
    // The connection time of the session's earlier attempt does not carry over to the new record.
    EXPECT_FALSE(store->records()[0].connectedAt);
    EXPECT_EQ(store->records()[1].status, ConnectionAuditStatus::completed);
    EXPECT_EQ(store->synchronizationRevision(), 2u);

    const UUID other = UUID::random();
    store->begin(other, host(), "deploy");
    store->finishCancelled(other);
    EXPECT_EQ(store->records()[0].status, ConnectionAuditStatus::cancelled);
    EXPECT_FALSE(store->records()[0].exitCode);
    EXPECT_EQ(store->synchronizationRevision(), 3u);

    // A platform reaching a finalized record is a change to sync; an open one is not.
    store->recordDetectedPlatform(other, HostPlatform::alpine);
    EXPECT_EQ(store->synchronizationRevision(), 4u);
    // A platform that is already set is not replaced, and the attempt does not move the revision
    // either: it is still 4 when checked below.
    store->recordDetectedPlatform(other, HostPlatform::fedora);
    EXPECT_EQ(store->records()[0].platform, HostPlatform::alpine);
    const UUID third = UUID::random();
    store->begin(third, host(), "deploy");
    store->recordDetectedPlatform(third, HostPlatform::fedora);
    EXPECT_EQ(store->synchronizationRevision(), 4u);

    settle(*store);
    auto saved = onDisk();
    // Two attempts of the first session, the cancelled one and the one still open.
    EXPECT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved.back().sessionID, third) << "the file keeps insertion order";
}

TEST_F(ConnectionAuditStoreTest, MergesKeepUnknownFinalizedRecordsWithinRetentionAndLeaveTheRevision)
{
    auto store = makeStore();
    const double month = ConnectionAuditStore::retentionPeriod;
    const Date reference = Date::fromTimeIntervalSince1970(start);
    // Exactly 30 days old still counts as within retention; the next record, one second older,
    // does not. The third is refused because it is still open.
    auto onLimit = record(ConnectionAuditStatus::completed, start - month - 10, start - month);
    auto tooOld = record(ConnectionAuditStatus::completed, start - month - 10, start - month - 1);
    auto open = record(ConnectionAuditStatus::connected, start - 10);
    store->mergeFinalizedFromSync({onLimit, tooOld, open}, reference);
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->records()[0].id, onLimit.id);
    auto changed = onLimit;
    changed.hostName = "other";
    store->mergeFinalizedFromSync({changed}, reference);
    EXPECT_EQ(store->records()[0].hostName, "web") << "a record already present is never replaced";
    EXPECT_EQ(store->synchronizationRevision(), 0u);

    // Asking for the records to sync prunes first. One second past the limit is enough to remove
    // the record that was just merged.
    const auto forSync = store->finalizedRecordsForSync(reference.addingSeconds(1));
    EXPECT_TRUE(forSync.empty()) << "a forced pass a second later expires it";
    // waitFor() runs the event loop until the coroutine ends, so the save's result can arrive
    // without a settle().
    auto persisted = QCoro::waitFor(store->persistForSync());
    EXPECT_TRUE(persisted);
    EXPECT_TRUE(onDisk().empty());
}

// A failed save shows its message; a merge that adds nothing still saves again while the last save
// failed, and its success clears the message.
TEST_F(ConnectionAuditStoreTest, AFailedSaveIsShownAndAMergeWithoutChangesSavesAgain)
{
    auto store = makeStore();
    // Made after the store, which therefore starts without a load error. A file cannot replace a
    // directory of the same name, so the save is bound to fail.
    std::filesystem::create_directories(path); // a folder where the file belongs
    store->begin(UUID::random(), host(), "deploy");
    settle(*store);
    ASSERT_TRUE(store->lastError());
    EXPECT_EQ(store->lastError()->rfind(ConnectionAuditStore::saveFailurePrefix, 0), 0u);
    auto persisted = QCoro::waitFor(store->persistForSync());
    EXPECT_FALSE(persisted);

    std::filesystem::remove(path);
    // The empty merge triggers the retry, and the record from begin() above, still held in memory,
    // reaches the disk with it.
    store->mergeFinalizedFromSync({}, Date::fromTimeIntervalSince1970(start));
    settle(*store);
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(onDisk().size(), 1u);
    store->mergeFinalizedFromSync({}, Date::fromTimeIntervalSince1970(start));
    EXPECT_TRUE(QCoro::waitFor(store->persistForSync()));
}

TEST_F(ConnectionAuditStoreTest, DeviceNameAndIdentity)
{
    // Points the application's paths at a test root, so that the identity file written below is
    // not the user's own. The releaseRoot() at the end is its counterpart.
    HostsTest::resetRoot();
    const std::string identityFile = AppPaths::syncDeviceIdentityFile();
    const Date fixed = Date::fromTimeIntervalSince1970(start);
    // Zero-filled, with one byte less offered to gethostname(), so the name is terminated even if
    // it had to be cut.
    char hostName[256] = {0};
    ::gethostname(hostName, sizeof hostName - 1);

    const std::string long200(200, 'x');
    // A missing or blank name falls back to the host name, and others are trimmed and cut to 128
    // characters. The last case shows that characters are counted, not bytes: 127 x and one é are
    // 128 characters but 129 bytes in UTF-8, and the é survives while the z is cut.
    struct Case {
        std::optional<std::string> given;
        std::string expected;
    } names[] = {{std::nullopt, hostName}, {"   \n", hostName}, {"  desk  ", "desk"}, {long200, std::string(128, 'x')},
                 {std::string(127, 'x') + "é" + "z", std::string(127, 'x') + "é"}};
    for (const auto& c : names) {
        ConnectionAuditStore store(path, 10, [&] { return fixed; }, device, c.given);
        EXPECT_EQ(store.sourceDeviceName(), c.expected) << (c.given ? *c.given : "(none)");
    }

    // Without a given identity the store reads (or makes) this computer's file.
    std::optional<UUID> made;
    {
        ConnectionAuditStore store(path, 10, [&] { return fixed; });
        made = store.sourceDeviceID();
        // The file holds the identifier in lower case with a line break after it.
        EXPECT_EQ(readFile(identityFile), made->lowercaseString() + "\n");
    }
    {
        // A second store finds the file made by the first and takes the same identity from it.
        ConnectionAuditStore store(path, 10, [&] { return fixed; });
        EXPECT_EQ(store.sourceDeviceID(), *made);
    }
    // A malformed file stays as it is, and this run uses a random identity.
    writeFile(identityFile, "not an identifier\n");
    ConnectionAuditStore first(path, 10, [&] { return fixed; });
    ConnectionAuditStore second(path, 10, [&] { return fixed; });
    EXPECT_NE(first.sourceDeviceID(), *made);
    // Each store draws its own random identity, so two stores over the same malformed file differ
    // from each other as well as from the earlier one.
    EXPECT_NE(first.sourceDeviceID(), second.sourceDeviceID());
    EXPECT_EQ(readFile(identityFile), "not an identifier\n");
    AppPaths::releaseRoot();
}

// The worker is joined only after its queue ran: what was asked for before the store went is on disk.
TEST_F(ConnectionAuditStoreTest, DestroyingTheStoreFinishesItsQueuedSaves)
{
    auto store = makeStore();
    std::vector<UUID> sessions;
    for (int i = 0; i < 12; ++i) {
        sessions.push_back(UUID::random());
        store->begin(sessions.back(), host(), "deploy");
        now += 1;
        store->finishCancelled(sessions.back());
    }
    // No settle() comes before this, so the destructor itself has to see the queued saves through.
    store.reset();
    const auto saved = onDisk();
    ASSERT_EQ(saved.size(), 12u);
    EXPECT_EQ(saved.back().sessionID, sessions.back());
    EXPECT_EQ(saved.back().status, ConnectionAuditStatus::cancelled);
    QCoreApplication::processEvents(); // outcomes for a store that is gone touch nothing
}

// Records of an older version without device fields get this computer's, and that is saved at start.
TEST_F(ConnectionAuditStoreTest, OlderRecordsWithoutADeviceAreFilledInAtStart)
{
    std::filesystem::create_directory(folder.file("root"));
    auto older = record(ConnectionAuditStatus::completed, start - 100, start - 50);
    // An absent identifier and a name of blanks alone both count as missing.
    older.sourceDeviceID.reset();
    older.sourceDeviceName = "   ";
    writeFile(path, documentBytes({older}));
    auto store = makeStore();
    settle(*store);
    ASSERT_EQ(onDisk().size(), 1u);
    EXPECT_EQ(onDisk()[0].sourceDeviceID, device);
    EXPECT_EQ(onDisk()[0].sourceDeviceName, "desk");
    // Filling in the device rewrites the file but is not a change to sync, unlike the closing of
    // open records at start.
    EXPECT_EQ(store->synchronizationRevision(), 0u);
}

} // namespace

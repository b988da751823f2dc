// Test labels: sync
// The sync journal on real files under a manual clock: what it loads, keeps, writes and prints, and how it
// meets files it cannot use.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kelvary/Models/Hosts/GroupStoreError.h"
#include "Kelvary/Platform/HTTP/HTTPClient.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Files/PrivateFile.h"
#include "Kelvary/Services/Cloud/CloudError.h"
#include "Kelvary/Services/Hosts/HostStoreError.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Kelvary/Services/Sync/SyncSettingsStore.h"
#include "Kelvary/Services/Sync/Vault/VaultError.h"
#include "Support/Cloud/LoopbackHTTPServer.h"
#include "Support/TaskWaiting.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using Journal = SyncDiagnosticsJournal;
using TestSupport::TemporaryDirectory;

namespace {

// 2023-11-14T22:13:20Z, and the same moment as the file writes it (seconds since 2001-01-01).
constexpr double start1970 = 1'700'000'000;
// start1970 minus 978307200, the seconds between the two epochs: 1700000000 - 978307200 =
// 721692800. Change one constant and the other has to follow, as tests mix file dates with Date
// values.
constexpr double start2001 = 721'692'800;
// Seven days of 86400 seconds, the age at which an entry is dropped.
constexpr double week = 604'800;

// Holds only the keys an entry must have; the optional ones are left out. The date counts from
// 2001, so an age is written as start2001 minus seconds.
nlohmann::json fileEntry(double date2001, const char* event = "started")
{
    return {{"date", date2001}, {"component", "coordinator"}, {"event", event}};
}

// Yields 0 when the path can't be read, so a missing file fails a comparison with 0700 or 0600
// instead of passing unnoticed.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    // Drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit would
    // fail the comparison too.
    return info.st_mode & 07777;
}

class SyncDiagnosticsJournalTest : public ::testing::Test {
protected:
    // Each call builds a new journal on the same path, so a second open() reads back what an
    // earlier journal wrote. The clock reads the fixture's member, so moving `now` also affects
    // journals already open.
    std::unique_ptr<Journal> open()
    {
        return std::make_unique<Journal>(file, [this] { return now; });
    }

    void writeFileText(const std::string& text)
    {
        std::filesystem::create_directories(folder);
        TestSupport::writeFile(file, text);
    }

    void writeFileEntries(const nlohmann::json& entries) { writeFileText(*Json::compact(entries)); }

    std::string fileText() const { return TestSupport::readFile(file); }

    // Text that doesn't parse becomes a JSON string instead of an exception. It equals no expected
    // array, and its size() is 1, so a size check expecting two or more fails as well.
    nlohmann::json fileJSON() const { return Json::parse(fileText()).value_or(nlohmann::json("unreadable")); }

    // Has to stay above folder and file: members are initialised in declaration order, and both
    // paths are built from it.
    TemporaryDirectory dir;
    std::string folder = dir.file("Kelvary/Sync Diagnostics");
    std::string file = folder + "/events.json";
    Date now = Date::fromTimeIntervalSince1970(start1970);
};

} // namespace

TEST_F(SyncDiagnosticsJournalTest, KeepsOnlyEntriesYoungerThanSevenDays)
{
    // With the clock at start2001 the ages are 604800, 604799.999 and 10 seconds. The first is
    // exactly seven days old and already goes, so the limit itself is excluded.
    writeFileEntries({fileEntry(start2001 - week, "queued"), fileEntry(start2001 - week + 0.001, "requested"),
                      fileEntry(start2001 - 10, "completed")});
    auto journal = open();
    ASSERT_EQ(journal->entries().size(), 2u);
    EXPECT_EQ(journal->entries()[0].event, Journal::Event::requested);
    EXPECT_EQ(journal->entries()[1].event, Journal::Event::completed);

    // Two milliseconds later the younger one has passed the edge too; retention runs at each record.
    now = now.addingSeconds(0.002);
    // The `requested` entry is now 604800.001 seconds old and goes, while `completed` at 10.002
    // stays, so the size is 2 again with different members.
    journal->record(Journal::Component::coordinator, Journal::Event::disabled);
    ASSERT_EQ(journal->entries().size(), 2u);
    EXPECT_EQ(journal->entries()[0].event, Journal::Event::completed);
    EXPECT_EQ(journal->entries()[1].event, Journal::Event::disabled);
    // Writes are queued, so the file may be read only after this wait.
    journal->waitForQueuedWrites();
    EXPECT_EQ(fileJSON().size(), 2u);
}

TEST_F(SyncDiagnosticsJournalTest, KeepsTheNewest1500WithinTheSevenDays)
{
    const struct {
        const char* name;
        std::size_t young;
        std::size_t expiredAtTheEnd;
        std::size_t afterLoad;
        // Age in seconds of the first entry left after loading. From 1501 entries aged 1501 down
        // to 1, the newest 1500 remain, so the oldest is 1500.
        double oldestAgeAfterLoad;
    } cases[] = {
        {"1499", 1499, 0, 1499, 1499},
        {"1500", 1500, 0, 1500, 1500},
        {"1501", 1501, 0, 1500, 1500},
        // A hand-edited file out of order: the age filter runs before the count, so all 1500 young ones stay.
        {"1500 and expired ones after them", 1500, 5, 1500, 1500},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        nlohmann::json entries = nlohmann::json::array();
        // Entry i is young - i seconds old: oldest first.
        for (std::size_t i = 0; i < entry.young; ++i) {
            entries.push_back(fileEntry(start2001 - static_cast<double>(entry.young - i)));
        }
        // Were the count applied first, the last 1500 positions would hold 1495 young entries and
        // these 5, and the age filter would then leave only 1495.
        for (std::size_t i = 0; i < entry.expiredAtTheEnd; ++i) entries.push_back(fileEntry(start2001 - week - 1));
        writeFileEntries(entries);

        auto journal = open();
        ASSERT_EQ(journal->entries().size(), entry.afterLoad);
        // Whole seconds are exact in a double, so the dates can be compared for equality.
        EXPECT_EQ(journal->entries().front().date, Date::fromTimeIntervalSince1970(start1970 - entry.oldestAgeAfterLoad));
        EXPECT_EQ(journal->entries().back().date, Date::fromTimeIntervalSince1970(start1970 - 1));

        // With 1499 nothing goes; with 1500 the oldest makes room.
        journal->record(Journal::Component::metadata, Journal::Event::completed);
        // The same in every case: 1499 + 1, or 1500 + 1 with one dropped. The clock hasn't moved,
        // so the oldest one left is 1499 seconds old each time.
        const std::size_t expected = 1500;
        ASSERT_EQ(journal->entries().size(), expected);
        EXPECT_EQ(journal->entries().front().date, Date::fromTimeIntervalSince1970(start1970 - 1499));
        EXPECT_EQ(journal->entries().back().component, Journal::Component::metadata);
        journal->waitForQueuedWrites();
        EXPECT_EQ(fileJSON().size(), expected);
        // Loads the file into a second journal, which shows that dates and order survive the round
        // trip.
        EXPECT_EQ(open()->entries(), journal->entries());
    }
}

TEST_F(SyncDiagnosticsJournalTest, AFileItCannotUseLoadsEmptyAndIsReplacedAtTheNextRecord)
{
    // A valid entry, 100 seconds old at the fixture's time, so age can't be why it is missing.
    // Where it stands beside a broken entry, an empty result shows that the whole file is refused
    // and not just the bad entry.
    const std::string good = R"({"date":721692700,"component":"logs","event":"saving"})";
    std::string oversized = "[" + good + "]";
    // Trailing spaces are legal JSON, so the size is the only thing wrong with this text.
    oversized.append(Journal::maximumFileSize + 1 - oversized.size(), ' ');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"1 MiB and one byte", oversized},
        {"an unknown event", "[" + good + R"(,{"date":721692701,"component":"logs","event":"exploded"}])"},
        {"an unknown component", R"([{"date":721692701,"component":"sftp","event":"saving"}])"},
        {"an entry without a date", "[" + good + R"(,{"component":"logs","event":"saving"}])"},
        {"a null date", R"([{"date":null,"component":"logs","event":"saving"}])"},
        {"a date as text", R"([{"date":"721692701","component":"logs","event":"saving"}])"},
        {"an unknown trigger", R"([{"date":721692701,"component":"logs","event":"saving","trigger":"Retry"}])"},
        {"a round that is no UUID", R"([{"date":721692701,"component":"logs","event":"saving","roundID":"round-1"}])"},
        {"a fractional count", R"([{"date":721692701,"component":"logs","event":"saving","count":1.5}])"},
        {"an object instead of the array", R"({"entries":[)" + good + "]}"},
        {"truncated", "[" + good + R"(,{"date":7216)"},
        {"empty", ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        writeFileText(entry.text);
        auto journal = open();
        EXPECT_TRUE(journal->entries().empty());
        EXPECT_EQ(journal->copyableSummary(), "");
        // Loading alone leaves the unusable file byte for byte as it was; it takes a record to
        // replace it.
        EXPECT_EQ(fileText(), entry.text);

        journal->record(Journal::Component::bookmarks, Journal::Event::incomplete);
        journal->waitForQueuedWrites();
        // Only the new entry is there: nothing from the refused file is carried over.
        EXPECT_EQ(fileJSON(), nlohmann::json::parse(R"([{"date":721692800,"component":"bookmarks","event":"incomplete"}])"));
    }

    // Exactly 1 MiB is still read.
    std::string edge = "[" + good + "]";
    edge.append(Journal::maximumFileSize - edge.size(), ' ');
    writeFileText(edge);
    EXPECT_EQ(open()->entries().size(), 1u);
}

TEST_F(SyncDiagnosticsJournalTest, AbsentValuesLeaveTheirKeysOutAndNullReadsAsAbsent)
{
    // Given in lower case; the file and the summary both show it in upper case.
    const UUID round = *UUID::parse("1f0c7a52-4b1e-4c8e-9a55-3d2f6e7b8c90");
    {
        auto journal = open();
        journal->record(Journal::Component::lifecycle, Journal::Event::preparing);
        // A quarter second is exact in binary, so the fractional date in the file can be compared
        // without a tolerance.
        now = now.addingSeconds(0.25);
        journal->record(Journal::Component::logs, Journal::Event::failed, AutomaticSyncTrigger::manual, round, 42,
                        SyncErrorReport{SyncErrorCategory::posix, 2});
        journal->waitForQueuedWrites();

        const std::string text = fileText();
        // Checked on the raw text, because comparing parsed JSON would ignore spaces and line
        // breaks.
        EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
        EXPECT_EQ(fileJSON(), nlohmann::json::parse(R"([
            {"date": 721692800, "component": "lifecycle", "event": "preparing"},
            {"date": 721692800.25, "component": "logs", "event": "failed", "trigger": "manual",
             "roundID": "1F0C7A52-4B1E-4C8E-9A55-3D2F6E7B8C90", "count": 42, "errorCategory": "posix", "errorCode": 2}
        ])"));
        EXPECT_EQ(open()->entries(), journal->entries());
    }

    // Another build's file: its own key order, and null for absent values.
    writeFileText(R"([{"errorCode":null,"event":"downloaded","trigger":null,"count":null,"roundID":null,)"
                  R"("errorCategory":null,"component":"logs","date":721692790.5}])");
    auto journal = open();
    ASSERT_EQ(journal->entries().size(), 1u);
    // The five empty values stand for trigger, round, count, error category and error code. The
    // date 721692790.5 is 9.5 seconds before start2001, hence start1970 - 9.5.
    const Journal::Entry expected{Date::fromTimeIntervalSince1970(start1970 - 9.5), Journal::Component::logs,
                                  Journal::Event::downloaded, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt};
    EXPECT_EQ(journal->entries()[0], expected);
}

TEST_F(SyncDiagnosticsJournalTest, TheSummaryHasSevenPartsPerLine)
{
    // An unknown error category doesn't spoil the file, unlike an unknown event or component. The
    // summary prints it as "-" so that its free text isn't shown, yet keeps the code 7.
    writeFileEntries({{{"date", start2001 - 3 * 86'400}, {"component", "persistence"}, {"event", "pruning"},
                       {"errorCategory", "Disk full at /home/user"}, {"errorCode", 7}}});
    auto journal = open();
    // Fractions are cut, not rounded: 22:13:20 plus 1.75 seconds prints as 22:13:21.
    now = now.addingSeconds(1.75);
    journal->record(Journal::Component::coordinator, Journal::Event::started, AutomaticSyncTrigger::launch,
                    *UUID::parse("1f0c7a52-4b1e-4c8e-9a55-3d2f6e7b8c90"));
    // A count of 0 must print as 0, as distinct from an absent count, which prints as "-".
    journal->record(Journal::Component::logs, Journal::Event::downloaded, std::nullopt, std::nullopt, 0,
                    SyncErrorReport{SyncErrorCategory::network, -1001});
    journal->record(Journal::Component::snippets, Journal::Event::completed);

    EXPECT_EQ(journal->copyableSummary(),
              "2023-11-11T22:13:20Z persistence pruning trigger=- round=- count=- error=-:7\n"
              "2023-11-14T22:13:21Z coordinator started trigger=launch round=1F0C7A52-4B1E-4C8E-9A55-3D2F6E7B8C90 "
              "count=- error=-:-\n"
              "2023-11-14T22:13:21Z logs downloaded trigger=- round=- count=0 error=network:-1001\n"
              "2023-11-14T22:13:21Z snippets completed trigger=- round=- count=- error=-:-");

    // Entries that aged past the seven days since the last record are no longer printed.
    now = Date::fromTimeIntervalSince1970(start1970 + week - 86'400);
    // Six days after the start the `persistence` entry is nine days old and left out, so the text
    // now begins with the `coordinator` line.
    EXPECT_EQ(journal->copyableSummary().substr(0, 20), "2023-11-14T22:13:21Z");
    now = now.addingSeconds(2 * 86'400);
    EXPECT_EQ(journal->copyableSummary(), "");
    // The summary filters by age without removing anything; the list itself shrinks only at a
    // record.
    EXPECT_EQ(journal->entries().size(), 4u);
}

TEST_F(SyncDiagnosticsJournalTest, MakesItsFolderAndFilePrivate)
{
    // With an empty mask the system strips no permission bits, so 0700 and 0600 must come from the
    // journal itself. The mask belongs to the whole process, so it is put back afterwards.
    const mode_t previous = ::umask(0);
    {
        auto journal = open();
        // Opening a journal creates nothing on disk; the folder appears with the first write.
        EXPECT_FALSE(std::filesystem::exists(dir.file("Kelvary")));
        journal->record(Journal::Component::coordinator, Journal::Event::requested, AutomaticSyncTrigger::wake);
        journal->waitForQueuedWrites();
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // A folder that was opened up is closed again at the next write.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    {
        auto journal = open();
        journal->record(Journal::Component::coordinator, Journal::Event::queued);
        journal->waitForQueuedWrites();
    }
    ::umask(previous);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // The second journal loaded the first one's entry and wrote it back along with its own.
    EXPECT_EQ(fileJSON().size(), 2u);
}

TEST_F(SyncDiagnosticsJournalTest, AWriteThatCannotLandIsCarriedByTheNextOne)
{
    // A directory that isn't empty sits at the file's path, so it can neither be read as the
    // journal nor be replaced by a file.
    std::filesystem::create_directories(file + "/inside");
    auto journal = open();
    journal->record(Journal::Component::metadata, Journal::Event::started, AutomaticSyncTrigger::localChange);
    journal->record(Journal::Component::metadata, Journal::Event::downloading);
    journal->waitForQueuedWrites();
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // A failed write costs nothing in memory, and each write carries the full list, so the next
    // one to succeed brings these two along.
    EXPECT_EQ(journal->entries().size(), 2u);

    std::filesystem::remove_all(file);
    journal->record(Journal::Component::metadata, Journal::Event::completed);
    journal->waitForQueuedWrites();
    const nlohmann::json written = fileJSON();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0]["event"], "started");
    EXPECT_EQ(written[1]["event"], "downloading");
    EXPECT_EQ(written[2]["event"], "completed");
}

TEST_F(SyncDiagnosticsJournalTest, AListLargerThanOneMebibyteIsNotWritten)
{
    // One hand-edited entry padded so that, with the entry recorded next, the file comes to `size` bytes.
    const std::string recorded = R"({"component":"coordinator","date":721692800,"event":"requested"})";
    // Recording replaces the closing bracket with a comma, the new entry and a bracket, so the
    // file grows by recorded.size() + 1. The padding is what remains of `size` after that growth,
    // the head and the tail.
    const auto baseWithTotal = [&](std::size_t size) {
        // Keys stand in alphabetical order without spaces, as the journal writes them, because the
        // result is compared byte for byte. The padded category is unknown but has to be written
        // back unchanged.
        const std::string head = R"([{"component":"coordinator","date":721692700,"errorCategory":")";
        const std::string tail = R"(","event":"failed"}])";
        const std::size_t padding = size - head.size() - tail.size() - 1 - recorded.size();
        return head + std::string(padding, 'x') + tail;
    };
    const struct {
        std::size_t total;
        bool written;
    } cases[] = {
        {Journal::maximumFileSize, true},
        {Journal::maximumFileSize + 1, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.total);
        const std::string base = baseWithTotal(entry.total);
        writeFileText(base);
        auto journal = open();
        ASSERT_EQ(journal->entries().size(), 1u);
        journal->record(Journal::Component::coordinator, Journal::Event::requested);
        journal->waitForQueuedWrites();
        const std::string expected = base.substr(0, base.size() - 1) + "," + recorded + "]";
        ASSERT_EQ(expected.size(), entry.total);
        EXPECT_EQ(fileText() == expected, entry.written);
        // When the list is too large the earlier file stays as it was, neither cut short nor
        // emptied, while memory still holds both entries.
        EXPECT_EQ(fileText() == base, !entry.written);
        EXPECT_EQ(journal->entries().size(), 2u);
    }
}

TEST_F(SyncDiagnosticsJournalTest, RecordsTheCategoryAndCodeOfRealErrors)
{
    if (QCoreApplication::instance() == nullptr) {
        // QCoreApplication keeps references to argc and argv, so they must live as long as the
        // object does; locals would dangle after the test.
        static int argc = 1;
        static char name[] = "sync-diagnostics-journal-tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    std::uint16_t closedPort = 0;
    {
        // Borrows a port the system just handed out. The server is gone when the block ends, so
        // connecting to that port is refused.
        TestSupport::LoopbackHTTPServer server([](const TestSupport::StandInRequest&) { return TestSupport::StandInReply{}; });
        closedPort = server.port();
    }
    HTTPClient client(HTTPClient::Options{5'000ms});
    HTTPRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    auto refused = TestSupport::waitForTask(client.send(std::move(request)));
    ASSERT_FALSE(refused.ok());

    auto missing = PrivateFile::read(dir.file("missing.json"), 16);
    ASSERT_FALSE(missing.ok());
    // 17 bytes against a limit of 16: the read fails on size, with no errno to report.
    TestSupport::writeFile(dir.file("large.json"), "12345678901234567");
    auto tooLarge = PrivateFile::read(dir.file("large.json"), 16);
    ASSERT_FALSE(tooLarge.ok());
    auto undecodable = decodeAutomaticSyncTrigger(nlohmann::json("Retry"));
    ASSERT_FALSE(undecodable.ok());
    TestSupport::writeFile(dir.file("device-id"), "not an identifier\n");
    auto identity = SyncDeviceIdentityStore{dir.file("device-id")}.loadOrCreate();
    ASSERT_FALSE(identity.ok());

    // Errors that wrap another report the inner one: missing.error() gives posix:2 on its own,
    // inside HostStoreError and inside VaultError. Plain errors without a system code fall under
    // `application`.
    const struct {
        const char* name;
        SyncErrorReport report;
        const char* printed;
    } cases[] = {
        {"refused connection", syncErrorReport(refused.error()), "network:-1004"},
        {"cancelled request", syncErrorReport(URLLoadingError::cancelled), "network:-999"},
        {"no such file", syncErrorReport(missing.error()), "posix:2"},
        {"file error without errno", syncErrorReport(tooLarge.error()), "cocoa:512"},
        {"decoding error", syncErrorReport(undecodable.error()), "cocoa:4864"},
        {"enumeration of our own", syncErrorReport(SyncSettingsError::signedOut), "application:1"},
        {"class with a kind", syncErrorReport(identity.error()), "application:0"},
        {"carried enumeration", syncErrorReport(HostStoreError(GroupStoreError::duplicateName)), "application:1"},
        {"carried file error", syncErrorReport(HostStoreError(missing.error())), "posix:2"},
        {"carried plain error", syncErrorReport(HostStoreError(PasswordStoreFailure{"x"})), "application:4"},
        {"cancelled task", syncErrorReport(TaskCancelled{}), "application:0"},
        {"file error in a member", syncErrorReport(VaultError(missing.error())), "posix:2"},
        {"request error in a member", syncErrorReport(CloudError(refused.error())), "network:-1004"},
        {"plain error in a member", syncErrorReport(CloudError(CloudAccountStoreError{})), "application:6"},
    };
    auto journal = open();
    for (const auto& entry : cases) journal->record(Journal::Component::logs, Journal::Event::failed, {}, {}, {}, entry.report);
    journal->waitForQueuedWrites();

    const nlohmann::json written = fileJSON();
    ASSERT_EQ(written.size(), std::size(cases));
    // The summary has no final line break; adding one lets the loop find an end for the last line
    // too.
    std::string summary = journal->copyableSummary() + "\n";
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        const std::string line = summary.substr(0, summary.find('\n'));
        summary.erase(0, line.size() + 1);
        // " error=" is 7 characters long, so this leaves the category and code, such as "posix:2".
        EXPECT_EQ(line.substr(line.rfind(" error=") + 7), cases[index].printed);
        EXPECT_EQ(written[index]["errorCategory"], rawValue(cases[index].report.category));
        EXPECT_EQ(written[index]["errorCode"], cases[index].report.code);
    }
}

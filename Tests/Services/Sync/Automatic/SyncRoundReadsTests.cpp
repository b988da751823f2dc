// What a round of the four automatic passes (hosts, groups and passwords; snippets; bookmarks; connection logs)
// reads from the cloud, counted as Cloud Firestore bills it by the test's relay in front of the real emulator:
// once the library is in the cloud, a round in which nothing changed reads a few documents whatever the
// library's size, and a round after another computer edited one host reads that host besides.
// Test labels: sync cloud peer

#include "Services/Sync/Automatic/AutomaticMetadataSyncTesting.h"

#include "Kelvary/Models/Audit/ConnectionAuditRecord.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/Sync/ConnectionLogs/AutomaticConnectionAuditSyncStore.h"
#include "Services/Bookmarks/BookmarkTestKind.h"
#include "Services/Snippets/SnippetTestKind.h"

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace AutomaticMetadataSyncTesting;

namespace {

class SyncRoundReadsTest : public AutomaticMetadataSyncTest {
protected:
    void SetUp() override
    {
        AutomaticMetadataSyncTest::SetUp();
        if (HasFatalFailure()) return;
        snippets = std::make_unique<SnippetTestKind::Store>(
            root.file(std::string(SnippetTestKind::folder) + "/" + SnippetTestKind::file));
        bookmarks = std::make_unique<BookmarkTestKind::Store>(
            root.file(std::string(BookmarkTestKind::folder) + "/" + BookmarkTestKind::file));
        logSync = std::make_unique<AutomaticConnectionAuditSyncStore>(defaults, passDependencies());
    }

    void TearDown() override
    {
        if (log) log->waitForQueuedSaves();
        if (otherLog) otherLog->waitForQueuedSaves();
        AutomaticMetadataSyncTest::TearDown();
    }

    // A library of `hosts` hosts in `groups` groups, a password for every tenth host, and some snippets,
    // bookmarks and finished connections.
    void makeLibrary(std::size_t hosts, std::size_t groups)
    {
        std::vector<HostGroup> madeGroups;
        for (std::size_t index = 0; index < groups; ++index) madeGroups.push_back(group("group-" + std::to_string(index)));
        std::vector<HostProfile> madeHosts;
        for (std::size_t index = 0; index < hosts; ++index) {
            madeHosts.push_back(host("host-" + std::to_string(index), UUID::random(), madeGroups[index % groups].id));
        }
        ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
        ASSERT_NO_FATAL_FAILURE(holdLocally(madeGroups, madeHosts));
        for (std::size_t index = 0; index < hosts; index += 10) {
            ASSERT_TRUE(passwords->save(SecretBytes(byteView("secret-" + std::to_string(index))), madeHosts[index].id).ok());
        }
        for (int index = 0; index < 20; ++index) {
            const std::string name = "item-" + std::to_string(index);
            ASSERT_TRUE(snippets->saveEdited(SnippetTestKind::item(name), std::nullopt, snippets->activeScope()).ok());
            ASSERT_TRUE(bookmarks->saveEdited(BookmarkTestKind::item(name, "/srv/" + name), std::nullopt,
                                              bookmarks->activeScope())
                            .ok());
        }
        ConnectionAuditDocument document;
        const Date now = Date::now();
        for (int index = 0; index < 50; ++index) document.records.push_back(finished(now.addingSeconds(-3'600.0 * index)));
        const std::string path = root.file("connection-audit-log.json");
        ASSERT_TRUE(ConnectionAuditStore::saveDocument(document, path).ok());
        log = std::make_unique<ConnectionAuditStore>(path, 5000, [] { return Date::now(); }, UUID::random(), "This Computer");
    }

    static ConnectionAuditRecord finished(Date endedAt)
    {
        ConnectionAuditRecord record;
        record.id = UUID::random();
        record.sessionID = UUID::random();
        record.hostID = UUID::random();
        record.hostName = "網站主機";
        record.hostname = "web.example.com";
        record.port = 22;
        record.username = "deploy";
        record.connectionProtocol = "ssh";
        record.sourceDeviceID = UUID::random();
        record.sourceDeviceName = "Build Computer";
        record.startedAt = endedAt.addingSeconds(-120);
        record.connectedAt = endedAt.addingSeconds(-110);
        record.endedAt = endedAt;
        record.status = ConnectionAuditStatus::completed;
        record.exitCode = 0;
        return record;
    }

    // One round: the passes one after another, as the coordinator runs them.
    void round()
    {
        const SyncRoundContext context{roundID, AutomaticSyncTrigger::periodic, {}};
        EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
        EXPECT_EQ(TestSupport::run(SnippetTestKind::synchronize(context, *snippets, *settings, *account, *vaultSetup,
                                                                passDependencies())),
                  SyncAttemptOutcome::completed());
        EXPECT_EQ(TestSupport::run(BookmarkTestKind::synchronize(context, *bookmarks, *settings, *account, *vaultSetup,
                                                                 passDependencies())),
                  SyncAttemptOutcome::completed());
        EXPECT_EQ(TestSupport::run(logSync->synchronize(context, *log, *settings, *account, *vaultSetup)),
                  SyncAttemptOutcome::completed());
    }

    // Every file under the test's root with the time it was last written, but the diagnostics journal, which
    // tells of every round, and the settings, which keep each pass's last success.
    std::map<std::string, std::int64_t> files() const
    {
        std::map<std::string, std::int64_t> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file() || path.find("Sync Diagnostics") != std::string::npos
                || path.ends_with("user-defaults.json")) {
                continue;
            }
            found[path] = entry.last_write_time().time_since_epoch().count();
        }
        return found;
    }

    // What the emulator returned and took during a round.
    FirestoreDateRelay::Tally roundTally()
    {
        relay->resetTally();
        // A round of its own in the journal, which keeps only its latest entries.
        roundID = UUID::random();
        round();
        return relay->tally();
    }

    // How each pass of the last round told its journal it read its collection, with the documents read.
    std::vector<std::pair<SyncDiagnosticsJournal::Event, std::int64_t>> readings() const
    {
        using Event = SyncDiagnosticsJournal::Event;
        std::vector<std::pair<Event, std::int64_t>> found;
        for (const auto& entry : journal.entries()) {
            if (entry.roundID != roundID) continue;
            if (entry.event == Event::checkedMark || entry.event == Event::readChanges || entry.event == Event::readWhole) {
                found.emplace_back(entry.event, entry.count.value_or(-1));
            }
        }
        return found;
    }

    // Another computer of the account: stores of its own, and its own device identity, copies of the
    // collections and journal, so that nothing it writes reaches this computer but through the cloud.
    AutomaticSyncPassDependencies elsewhereDependencies()
    {
        AutomaticSyncPassDependencies dependencies = passDependencies();
        dependencies.deviceIdentityFile = root.file("Elsewhere/Sync/device-id");
        dependencies.journal = &elsewhereJournal;
        return dependencies;
    }

    void synchronizeElsewhere(const SyncRoundContext& context)
    {
        if (!otherSnippets) {
            otherSnippets = std::make_unique<SnippetTestKind::Store>(root.file("Elsewhere/snippets.json"));
            otherBookmarks = std::make_unique<BookmarkTestKind::Store>(root.file("Elsewhere/bookmarks.json"));
            otherLog = std::make_unique<ConnectionAuditStore>(root.file("Elsewhere/connection-audit-log.json"), 5000,
                                                              [] { return Date::now(); }, UUID::random(), "Other Computer");
            otherLogSync = std::make_unique<AutomaticConnectionAuditSyncStore>(defaults, elsewhereDependencies());
        }
        EXPECT_EQ(TestSupport::run(SnippetTestKind::synchronize(context, *otherSnippets, *settings, *account, *vaultSetup,
                                                                elsewhereDependencies())),
                  SyncAttemptOutcome::completed());
        EXPECT_EQ(TestSupport::run(BookmarkTestKind::synchronize(context, *otherBookmarks, *settings, *account,
                                                                 *vaultSetup, elsewhereDependencies())),
                  SyncAttemptOutcome::completed());
        EXPECT_EQ(TestSupport::run(otherLogSync->synchronize(context, *otherLog, *settings, *account, *vaultSetup)),
                  SyncAttemptOutcome::completed());
    }

    SyncDiagnosticsJournal elsewhereJournal{root.file("Elsewhere/Sync Diagnostics/events.json")};
    std::unique_ptr<SnippetTestKind::Store> otherSnippets;
    std::unique_ptr<BookmarkTestKind::Store> otherBookmarks;
    std::unique_ptr<ConnectionAuditStore> otherLog;
    std::unique_ptr<AutomaticConnectionAuditSyncStore> otherLogSync;
    std::unique_ptr<SnippetTestKind::Store> snippets;
    std::unique_ptr<BookmarkTestKind::Store> bookmarks;
    std::unique_ptr<ConnectionAuditStore> log;
    std::unique_ptr<AutomaticConnectionAuditSyncStore> logSync;
};

} // namespace

TEST_F(SyncRoundReadsTest, ARoundWithNothingChangedReadsAtMostFiveDocumentsAndOneAfterARemoteEditAtMostSix)
{
    ASSERT_NO_FATAL_FAILURE(makeLibrary(300, 15));
    const FirestoreDateRelay::Tally first = roundTally();
    EXPECT_GT(first.documentsWritten, 300u + 15u + 30u + 20u + 20u + 50u) << "the library went up";

    // Nothing changed anywhere: each collection's mark, and nothing else; and no file is written.
    for (int again = 0; again < 2; ++again) {
        const auto before = files();
        const FirestoreDateRelay::Tally idle = roundTally();
        EXPECT_LE(idle.documentsRead, 5u) << "round " << again;
        EXPECT_EQ(idle.documentsWritten, 0u) << "round " << again;
        using Event = SyncDiagnosticsJournal::Event;
        EXPECT_EQ(readings(), (std::vector<std::pair<Event, std::int64_t>>(4, {Event::checkedMark, 0})))
            << "each pass journals the cheap check";
        if (again == 1) {
            EXPECT_EQ(files(), before);
        }
    }

    // Another computer edits one host.
    const HostProfile edited = changed(hostStore->hosts()[7], "edited there");
    ASSERT_NO_FATAL_FAILURE(putInCloud({seal(edited, 2)}));
    const FirestoreDateRelay::Tally afterEdit = roundTally();
    EXPECT_LE(afterEdit.documentsRead, 6u);
    EXPECT_EQ(afterEdit.documentsWritten, 0u);
    ASSERT_FALSE(readings().empty());
    EXPECT_EQ(readings().front(), std::make_pair(SyncDiagnosticsJournal::Event::readChanges, std::int64_t{1}))
        << "the host pass read the one record written since its mark";
    ASSERT_TRUE(hostStore->profile(edited.id));
    EXPECT_EQ(hostStore->profile(edited.id)->notes, "edited there");

    EXPECT_LE(roundTally().documentsRead, 5u) << "and then nothing again";
}

// One change made on another computer in each of the other passes' collections, one after another: the round
// after it reads that change besides the marks, and takes it in.
TEST_F(SyncRoundReadsTest, ARoundAfterAnotherComputersEditOfAPasswordSnippetBookmarkOrConnectionReadsThatEditAlone)
{
    ASSERT_NO_FATAL_FAILURE(makeLibrary(300, 15));
    roundTally();
    const SyncRoundContext elsewhere{UUID::random(), AutomaticSyncTrigger::periodic, {}};
    synchronizeElsewhere(elsewhere);
    ASSERT_EQ(otherSnippets->snippets().size(), 20u) << "the other computer took the library in";
    EXPECT_LE(roundTally().documentsRead, 5u);

    const UUID snippetID = otherSnippets->snippets()[3].id;
    // A host with a saved password, and its record.
    std::optional<HostProfile> found;
    std::optional<EncryptedSyncRecord> cloudPassword;
    for (const HostProfile& each : hostStore->hosts()) {
        if (auto stored = passwords->passwordData(each.id); stored.ok() && stored->has_value()) {
            found = each;
            cloudPassword = cloudRecord(PasswordSyncCodec::recordID(each.id));
            break;
        }
    }
    ASSERT_TRUE(found && cloudPassword);
    const HostProfile passwordHost = *found;
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"a saved password",
         [&] { putInCloud({passwordRecord(passwordHost.id, "changed there", cloudPassword->revision + 1)}); }},
        {"a snippet",
         [&] {
             SnippetTestKind::Value value = otherSnippets->snippets()[3];
             value.command = "changed there";
             ASSERT_TRUE(otherSnippets->saveEdited(value, otherSnippets->snippets()[3], otherSnippets->activeScope()).ok());
             synchronizeElsewhere(elsewhere);
         }},
        {"a bookmark",
         [&] {
             BookmarkTestKind::Value value = otherBookmarks->bookmarks()[5];
             value.path = "/srv/changed-there";
             ASSERT_TRUE(otherBookmarks->saveEdited(value, otherBookmarks->bookmarks()[5], otherBookmarks->activeScope()).ok());
             synchronizeElsewhere(elsewhere);
         }},
        {"a finished connection",
         [&] {
             HostProfile reached = hostStore->hosts()[1];
             const UUID session = UUID::random();
             otherLog->begin(session, reached, reached.username);
             otherLog->markConnected(session, std::nullopt);
             otherLog->finishCompleted(session, 0);
             synchronizeElsewhere(elsewhere);
         }},
    };
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(edit());
        const FirestoreDateRelay::Tally after = roundTally();
        EXPECT_LE(after.documentsRead, 6u);
        EXPECT_EQ(after.documentsWritten, 0u);
        EXPECT_LE(roundTally().documentsRead, 5u) << "and then nothing again";
    }
    auto password = passwords->passwordData(passwordHost.id);
    ASSERT_TRUE(password.ok() && password->has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*password)->data()), (*password)->size()), "changed there");
    const auto& held = snippets->snippets();
    const auto snippet = std::find_if(held.begin(), held.end(), [&](const auto& each) { return each.id == snippetID; });
    ASSERT_NE(snippet, held.end());
    EXPECT_EQ(snippet->command, "changed there");
    const auto& bookmarks = this->bookmarks->bookmarks();
    EXPECT_TRUE(std::any_of(bookmarks.begin(), bookmarks.end(),
                            [](const auto& bookmark) { return bookmark.path == "/srv/changed-there"; }));
    EXPECT_EQ(log->records().size(), 51u);
}

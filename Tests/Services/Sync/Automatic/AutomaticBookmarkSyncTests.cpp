// The automatic bookmark pass over the real bookmark engine and backend, against the Cloud Firestore emulator
// behind the Date relay, with an account signed in at the Firebase Auth emulator and a real vault setup store.
// The gating and the error mapping are one design with the snippet pass; these cases show the bookmark side's
// own store binding, texts and journal component.
// Test labels: sync cloud peer

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kelvary/Services/Bookmarks/SFTPBookmarkStore.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticBookmarkSync.h"
#include "Support/AutomaticSyncPassTesting.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using Event = SyncDiagnosticsJournal::Event;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using TestSupport::waitUntil;

namespace {

class AutomaticBookmarkSyncTest : public TestSupport::AutomaticSyncPassTest {
protected:
    void SetUp() override
    {
        TestSupport::AutomaticSyncPassTest::SetUp();
        if (HasFatalFailure()) return;
        store = std::make_unique<SFTPBookmarkStore>(root.file("SFTP Bookmarks/bookmarks.json"));
        RemoteDirectoryBookmark bookmark;
        bookmark.title = "網站根目錄";
        bookmark.path = "/srv/www";
        bookmark.target = SFTPBookmarkTarget{UUID::random(), "web.example.com", 22, "deploy"};
        ASSERT_TRUE(store->saveEdited(bookmark, std::nullopt, store->activeScope()).ok());
    }

    QCoro::Task<SyncAttemptOutcome> startPass()
    {
        return AutomaticBookmarkSync::synchronize(SyncRoundContext{roundID, AutomaticSyncTrigger::periodic, {}}, *store,
                                                  *settings, *account, *vaultSetup, passDependencies());
    }

    SyncAttemptOutcome runPass() { return TestSupport::waitForTask(startPass()); }

    std::size_t cloudCount() const
    {
        const auto reply = firestore->request(
            "GET", FirestoreEmulator::documentTarget(project, "users/" + uid + "/sftpBookmarks") + "?pageSize=300");
        const auto listing = nlohmann::json::parse(reply.body, nullptr, false);
        return listing.is_object() && listing.contains("documents") ? listing["documents"].size() : 0;
    }

    std::unique_ptr<SFTPBookmarkStore> store;
};

} // namespace

TEST_F(AutomaticBookmarkSyncTest, APassShowsTheAccountsBookmarksAndUploadsThem)
{
    ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok());
    EXPECT_EQ(runPass(), SyncAttemptOutcome::disabled());
    EXPECT_EQ(store->syncMessage(), "離線保存於這台電腦");
    EXPECT_TRUE(journal.entries().empty());
    ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());

    EXPECT_EQ(runPass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(store->syncMessage(), "同步完成");
    EXPECT_EQ(store->activeScope(), BookmarkSyncPolicy::scope(project, uid));
    EXPECT_EQ(cloudCount(), 1u);
    std::vector<Event> events;
    for (const auto& entry : journal.entries()) {
        EXPECT_EQ(entry.component, SyncDiagnosticsJournal::Component::bookmarks);
        EXPECT_EQ(entry.roundID, roundID);
        events.push_back(entry.event);
    }
    EXPECT_EQ(events, (std::vector<Event>{Event::started, Event::completed}));
}

TEST_F(AutomaticBookmarkSyncTest, RefusalsAndARebindingEndThePassWithTheirOwnTexts)
{
    struct Case {
        const char* name;
        FirestoreDateRelay::Match match;
        int status;
        SyncAttemptOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"listing 403", {"GET", "sftpBookmarks"}, 403,
         SyncAttemptOutcome::failed(AutomaticBookmarkSync::permissionDeniedText)},
        {"write 412", {"PATCH", "sftpBookmarks"}, 412, SyncAttemptOutcome::retryable(AutomaticBookmarkSync::writtenFirstText)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        relay->answerNext(item.match, item.status);
        EXPECT_EQ(runPass(), item.outcome);
        EXPECT_EQ(store->syncMessage(), item.outcome.text);
        EXPECT_EQ(journal.entries().back().event, Event::failed);
    }

    // Bound to another account while the listing is on its way: cancelled, and not a word of it.
    relay->holdNext({"GET", "sftpBookmarks"});
    auto pass = startPass();
    ASSERT_TRUE(waitUntil([&] { return relay->waitUntilHeld(0ms); }));
    store->bindScope(std::string("another-account"), false);
    const std::string shown = store->syncMessage();
    const std::size_t entries = journal.entries().size();
    relay->release();
    EXPECT_EQ(TestSupport::waitForTask(std::move(pass)), SyncAttemptOutcome::cancelled());
    EXPECT_EQ(store->syncMessage(), shown);
    EXPECT_EQ(journal.entries().size(), entries);
    EXPECT_EQ(cloudCount(), 0u);
}

// The automatic snippet pass over the real snippet engine and backend, against the Cloud Firestore emulator
// behind the Date relay (which also answers chosen requests with a status or holds one), with an account signed
// in at the Firebase Auth emulator and a real vault setup store.
// Test labels: sync cloud peer

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Services/Snippets/CommandSnippetSyncCodec.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSnippetSync.h"
#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Support/FirestoreDocumentSamples.h"
#include "Support/AutomaticSyncPassTesting.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using Event = SyncDiagnosticsJournal::Event;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using TestSupport::waitUntil;

namespace {

// Gives a test a store under `root` that holds one snippet and runs the pass against it. A pass is
// judged from four sides: its outcome, the store's message, the journal and the documents in the
// cloud. A test that has to act while the pass is under way uses `startPass`, the others
// `runPass`.
class AutomaticSnippetSyncTest : public TestSupport::AutomaticSyncPassTest {
protected:
    void SetUp() override
    {
        TestSupport::AutomaticSyncPassTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the store would be built on a fixture that is half set up.
        if (HasFatalFailure()) return;
        store = std::make_unique<CommandSnippetStore>(root.file("Command Snippets/snippets.json"));
        CommandSnippet snippet;
        snippet.title = "磁碟空間";
        snippet.command = "df -h";
        ASSERT_TRUE(store->save(snippet).ok());
    }

    // Hands back the task without waiting for it, so the caller can change the settings or the
    // store while a request is held. The pass works on references to the fixture's members, so the
    // task has to be waited for before the fixture goes.
    QCoro::Task<SyncAttemptOutcome> startPass(CancellationToken cancellation = {})
    {
        return AutomaticSnippetSync::synchronize(SyncRoundContext{roundID, AutomaticSyncTrigger::manual, cancellation},
                                                 *store, *settings, *account, *vaultSetup, passDependencies());
    }

    SyncAttemptOutcome runPass() { return TestSupport::waitForTask(startPass()); }

    // Checks while it collects: an entry of another component or round, or one with a trigger,
    // fails here before the events are compared. The list covers the whole journal so far, not
    // just the last pass.
    std::vector<Event> snippetEvents() const
    {
        std::vector<Event> events;
        for (const auto& entry : journal.entries()) {
            EXPECT_EQ(entry.component, SyncDiagnosticsJournal::Component::snippets);
            EXPECT_EQ(entry.roundID, roundID);
            EXPECT_FALSE(entry.trigger);
            events.push_back(entry.event);
        }
        return events;
    }

    // Asks through `firestore` and not through the relay, so a status or hold set there does not
    // touch the count. Parsing runs with exceptions off, and a reply without `documents`, as
    // Firestore gives for an empty collection, counts as 0.
    std::size_t cloudCount() const
    {
        const auto reply = firestore->request(
            "GET", FirestoreEmulator::documentTarget(project, "users/" + uid + "/commandSnippets") + "?pageSize=300");
        const auto listing = nlohmann::json::parse(reply.body, nullptr, false);
        return listing.is_object() && listing.contains("documents") ? listing["documents"].size() : 0;
    }

    std::unique_ptr<CommandSnippetStore> store;
};

} // namespace

TEST_F(AutomaticSnippetSyncTest, APassUploadsTheAccountsSnippetsAndSaysSo)
{
    EXPECT_EQ(runPass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(store->syncMessage(), "同步完成");
    EXPECT_EQ(snippetEvents(), (std::vector<Event>{Event::started, Event::completed}));
    EXPECT_EQ(store->activeScope(), SnippetSyncPolicy::scope(project, uid));
    EXPECT_EQ(cloudCount(), 1u);
    // The device identity the records carry was made in the given place.
    EXPECT_TRUE(SyncDeviceIdentityStore{root.file("Sync/device-id")}.loadOrCreate().ok());
}

TEST_F(AutomaticSnippetSyncTest, MissingPrerequisitesWaitOrStayOffline)
{
    // Off: offline, no journal, no request, whoever is signed in.
    ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok());
    EXPECT_EQ(runPass(), SyncAttemptOutcome::disabled());
    EXPECT_EQ(store->syncMessage(), "離線保存於這台電腦");
    EXPECT_TRUE(journal.entries().empty());
    ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());

    // Ready, but this computer lost the key.
    ASSERT_TRUE(keys->vault().remove(VaultMasterKeyStore::service, VaultMasterKeyStore::account(uid, 1)).ok());
    // Sync is on again and the account still signed in, so the missing key alone decides. The
    // outcome is a wait, yet the journal closes the pass with `failed`.
    EXPECT_EQ(runPass(), SyncAttemptOutcome::waiting("同步保管庫尚未就緒。"));
    EXPECT_EQ(store->syncMessage(), "同步保管庫尚未就緒。");
    EXPECT_EQ(snippetEvents(), (std::vector<Event>{Event::started, Event::failed}));
    EXPECT_EQ(journal.entries().back().errorCategory, "application");

    // Signed out: waiting for the sign-in, nothing journalled.
    TestSupport::waitForTask(account->signOut());
    // The pass without the key has left entries behind, so the size is noted here: the signed-out
    // pass must add none.
    const std::size_t entries = journal.entries().size();
    EXPECT_EQ(runPass(), SyncAttemptOutcome::waiting("等待 Google 登入恢復"));
    EXPECT_EQ(store->syncMessage(), "等待 Google 登入恢復");
    EXPECT_EQ(journal.entries().size(), entries);
    // Speaks for the whole test: none of the three passes got as far as a request.
    EXPECT_EQ(relay->requestCount(), 0u);
}

TEST_F(AutomaticSnippetSyncTest, RefusalsOfTheCloudTurnIntoTheirTexts)
{
    struct Case {
        const char* name;
        FirestoreDateRelay::Match match;
        int status;
        SyncAttemptOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"listing 403", {"GET", "commandSnippets"}, 403,
         SyncAttemptOutcome::failed(AutomaticSnippetSync::permissionDeniedText)},
        {"write 409", {"PATCH", "commandSnippets"}, 409, SyncAttemptOutcome::retryable(AutomaticSnippetSync::writtenFirstText)},
        {"listing 401", {"GET", "commandSnippets"}, 401, SyncAttemptOutcome::failed(SyncAttemptOutcome::genericText)},
        {"listing 503", {"GET", "commandSnippets"}, 503, SyncAttemptOutcome::failed(SyncAttemptOutcome::genericText)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // One answer is armed for one pass. In the 409 case the listing goes through and only the
        // write is refused.
        relay->answerNext(item.match, item.status);
        EXPECT_EQ(runPass(), item.outcome);
        EXPECT_EQ(store->syncMessage(), item.outcome.text);
        EXPECT_EQ(journal.entries().back().event, Event::failed);
    }
    // Nothing was lost: the next pass uploads.
    EXPECT_EQ(runPass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(cloudCount(), 1u);
}

TEST_F(AutomaticSnippetSyncTest, AChangeWhileTheListingIsHeldCancelsThePass)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        // The status stays as it was when the store now belongs to another account.
        bool silent;
    };
    const std::vector<Case> cases = {
        {"switched off", [&] { ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok()); }, false},
        {"store rebound", [&] { store->bindScope(std::string("another-account")); }, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Undoes the switch-off of the case before. The rebound store comes last, as nothing here
        // binds it back.
        ASSERT_TRUE(settings->setMetadataSyncEnabled(true).ok());
        // The hold is set before the pass starts, or the listing could slip through. The change is
        // then made while the pass waits for its answer, so the pass has to notice it on resuming
        // instead of going on to upload.
        relay->holdNext({"GET", "commandSnippets"});
        auto pass = startPass();
        ASSERT_TRUE(waitUntil([&] { return relay->waitUntilHeld(0ms); }));
        const std::size_t entries = journal.entries().size();
        item.change();
        // Read after the change, because rebinding the store may itself alter the message. The
        // silent case asks that the cancelled pass leave this text alone.
        const std::string shown = store->syncMessage();
        relay->release();
        EXPECT_EQ(TestSupport::waitForTask(std::move(pass)), SyncAttemptOutcome::cancelled());
        if (item.silent) {
            EXPECT_EQ(store->syncMessage(), shown);
            EXPECT_EQ(journal.entries().size(), entries);
        } else {
            EXPECT_EQ(store->syncMessage(), "同步已取消");
            EXPECT_EQ(journal.entries().back().event, Event::failed);
        }
    }
    EXPECT_EQ(cloudCount(), 0u);
}

TEST_F(AutomaticSnippetSyncTest, ConflictCopiesAwaitingReviewLeaveThePassWaiting)
{
    ASSERT_EQ(runPass(), SyncAttemptOutcome::completed());
    // The first pass has brought store and cloud to the same state. `ours` and `theirs` both start
    // from this copy, which makes them two changes to one common version.
    const CommandSnippet original = store->snippets().front();
    CommandSnippet ours = original;
    ours.command = "df -h /";
    ASSERT_TRUE(store->save(ours).ok());
    // Another computer changed the same snippet meanwhile.
    CommandSnippet theirs = original;
    theirs.command = "du -sh .";
    auto record = CommandSnippetSyncCodec::encrypt(SnippetRemoteValue{original.id, theirs, 2}, project, uid, *key,
                                                   UUID::random());
    ASSERT_TRUE(record.ok());
    // Written straight to the emulator, so the store learns of it only when the next pass reads
    // the collection.
    const auto written =
        firestore->writeDocument(project, "users/" + uid + "/commandSnippets/" + original.id.lowercaseString(),
                                 TestSupport::RawRecordFields::of(*record).json());
    ASSERT_EQ(written.status, 200) << written.body;

    const std::string review = "有指令衝突副本待確認，請在指令庫檢視。";
    EXPECT_EQ(runPass(), SyncAttemptOutcome::waiting(review));
    EXPECT_EQ(store->syncMessage(), review);
    // Waiting for the user's decision closes as `incomplete`, unlike waiting for a missing key,
    // which is journalled as `failed`.
    EXPECT_EQ(journal.entries().back().event, Event::incomplete);
    EXPECT_GT(store->reviewCount(), 0u);
}

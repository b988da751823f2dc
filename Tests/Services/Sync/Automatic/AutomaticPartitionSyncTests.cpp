// The automatic snippet pass and the automatic bookmark pass, one design over their kinds, each over its real
// engine and backend against the Cloud Firestore emulator behind the Date relay (which also answers chosen
// requests with a status or holds one), with an account signed in at the Firebase Auth emulator and a real
// vault setup store: each kind's store binding, texts and journal component, and its uploads in commits.
// Test labels: sync cloud peer

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kelvary/Services/Sync/SyncDeviceIdentityStore.h"
#include "Services/Sync/Partitions/PartitionTestKinds.h"
#include "Support/Sync/AutomaticSyncPassTesting.h"
#include "Support/Cloud/FirestoreDocumentSamples.h"
#include "Support/Cloud/MarkedWrites.h"

using namespace Kelvary;
using namespace std::chrono_literals;
using Event = SyncDiagnosticsJournal::Event;
using TestPeers::FirestoreDateRelay;
using TestPeers::FirestoreEmulator;
using TestSupport::waitUntil;

namespace {

template <typename K>
class AutomaticPartitionSyncTest : public TestSupport::AutomaticSyncPassTest {
protected:
    void SetUp() override
    {
        TestSupport::AutomaticSyncPassTest::SetUp();
        if (HasFatalFailure()) return;
        store = std::make_unique<typename K::Store>(root.file(std::string(K::folder) + "/" + K::file));
        ASSERT_TRUE(store->saveEdited(K::item("磁碟空間", "/srv/www"), std::nullopt, store->activeScope()).ok());
    }

    QCoro::Task<SyncAttemptOutcome> startPass(CancellationToken cancellation = {})
    {
        return K::synchronize(SyncRoundContext{roundID, AutomaticSyncTrigger::manual, cancellation}, *store, *settings,
                              *account, *vaultSetup, passDependencies());
    }

    SyncAttemptOutcome runPass() { return TestSupport::waitForTask(startPass()); }

    std::vector<Event> passEvents() const
    {
        std::vector<Event> events;
        for (const auto& entry : journal.entries()) {
            EXPECT_EQ(entry.component, K::Sync::component);
            EXPECT_EQ(entry.roundID, roundID);
            EXPECT_FALSE(entry.trigger);
            events.push_back(entry.event);
        }
        return events;
    }

    std::string collection() const { return std::string(K::Sync::Collection::name); }

    // A commit that carries a record of the kind (its type is in the body as plain text, unlike the document
    // names, whose slashes the body escapes).
    static FirestoreDateRelay::Match commitOf()
    {
        return {"POST", "/documents:commit", "\"" + std::string(rawValue(K::Sync::recordType)) + "\""};
    }

    // The first request of a listing of the kind's collection: the read of its change mark.
    FirestoreDateRelay::Match listingOf() const { return {"POST", ":batchGet", "/changeMarks/" + collection()}; }

    // The commits sent through the relay, each as the record ids it wrote, in order (the collection's change
    // mark, which every commit also moves, left out).
    std::vector<std::vector<std::string>> commitsSent() const
    {
        std::vector<std::vector<std::string>> commits;
        for (const auto& request : relay->requests()) {
            EXPECT_NE(request.method, "PATCH") << "no single write";
            if (request.method != "POST" || request.target.find("/documents:commit") == std::string::npos) continue;
            std::vector<std::string> ids;
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            for (const auto& write : body.value("writes", nlohmann::json::array())) {
                const std::string name = write.contains("update") ? write["update"].value("name", "") : "";
                if (name.find("/changeMarks/") != std::string::npos) continue;
                ids.push_back(name.substr(name.rfind('/') + 1));
            }
            commits.push_back(std::move(ids));
        }
        return commits;
    }

    std::size_t cloudCount() const
    {
        const auto reply = firestore->request(
            "GET", FirestoreEmulator::documentTarget(project, "users/" + uid + "/" + collection()) + "?pageSize=300");
        const auto listing = nlohmann::json::parse(reply.body, nullptr, false);
        return listing.is_object() && listing.contains("documents") ? listing["documents"].size() : 0;
    }

    std::unique_ptr<typename K::Store> store;
};

} // namespace

TYPED_TEST_SUITE(AutomaticPartitionSyncTest, TestSupport::PartitionKinds, TestSupport::PartitionKindNames);

TYPED_TEST(AutomaticPartitionSyncTest, APassUploadsTheAccountsItemsInOneCommitAndSaysSo)
{
    using K = TypeParam;
    for (const char* path : {"/srv/logs", "/srv/backups"}) {
        ASSERT_TRUE(this->store->saveEdited(K::item(path, path), std::nullopt, this->store->activeScope()).ok());
    }
    EXPECT_EQ(this->runPass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(this->store->syncMessage(), "同步完成");
    EXPECT_EQ(this->passEvents(), (std::vector<Event>{Event::started, Event::readWhole, Event::completed}));
    EXPECT_EQ(this->store->activeScope(), TypeParam::Sync::scope(this->project, this->uid));
    EXPECT_EQ(this->cloudCount(), 3u);
    std::vector<std::string> inPartitionOrder;
    for (const auto& entry : this->store->partition().entries) inPartitionOrder.push_back(entry.id.lowercaseString());
    EXPECT_EQ(this->commitsSent(), (std::vector<std::vector<std::string>>{inPartitionOrder}));
    // The device identity the records carry was made in the given place.
    EXPECT_TRUE(SyncDeviceIdentityStore{this->root.file("Sync/device-id")}.loadOrCreate().ok());
}

TYPED_TEST(AutomaticPartitionSyncTest, MissingPrerequisitesWaitOrStayOffline)
{
    // Off: offline, no journal, no request, whoever is signed in.
    ASSERT_TRUE(this->settings->setMetadataSyncEnabled(false).ok());
    EXPECT_EQ(this->runPass(), SyncAttemptOutcome::disabled());
    EXPECT_EQ(this->store->syncMessage(), "離線保存於這台電腦");
    EXPECT_TRUE(this->journal.entries().empty());
    ASSERT_TRUE(this->settings->setMetadataSyncEnabled(true).ok());

    // Ready, but this computer lost the key.
    ASSERT_TRUE(this->keys->vault().remove(VaultMasterKeyStore::service, VaultMasterKeyStore::account(this->uid, 1)).ok());
    EXPECT_EQ(this->runPass(), SyncAttemptOutcome::waiting("同步保管庫尚未就緒。"));
    EXPECT_EQ(this->store->syncMessage(), "同步保管庫尚未就緒。");
    EXPECT_EQ(this->passEvents(), (std::vector<Event>{Event::started, Event::failed}));
    EXPECT_EQ(this->journal.entries().back().errorCategory, "application");

    // Signed out: waiting for the sign-in, nothing journalled.
    TestSupport::waitForTask(this->account->signOut());
    const std::size_t entries = this->journal.entries().size();
    EXPECT_EQ(this->runPass(), SyncAttemptOutcome::waiting("等待 Google 登入恢復"));
    EXPECT_EQ(this->store->syncMessage(), "等待 Google 登入恢復");
    EXPECT_EQ(this->journal.entries().size(), entries);
    EXPECT_EQ(this->relay->requestCount(), 0u);
}

TYPED_TEST(AutomaticPartitionSyncTest, RefusalsOfTheCloudTurnIntoTheirTexts)
{
    using K = TypeParam;
    struct Case {
        const char* name;
        FirestoreDateRelay::Match match;
        int status;
        SyncAttemptOutcome outcome;
    };
    const std::string collection = this->collection();
    const std::vector<Case> cases = {
        {"listing 403", this->listingOf(), 403, SyncAttemptOutcome::failed(K::Sync::permissionDeniedText)},
        {"commit 409", this->commitOf(), 409, SyncAttemptOutcome::retryable(K::Sync::writtenFirstText)},
        {"commit 412", this->commitOf(), 412, SyncAttemptOutcome::retryable(K::Sync::writtenFirstText)},
        {"commit 403", this->commitOf(), 403, SyncAttemptOutcome::failed(K::Sync::permissionDeniedText)},
        {"commit 503", this->commitOf(), 503, SyncAttemptOutcome::retryable(K::Sync::serviceRetryText)},
        {"listing 401", this->listingOf(), 401, SyncAttemptOutcome::failed(SyncAttemptOutcome::genericText)},
        {"listing 503", this->listingOf(), 503, SyncAttemptOutcome::retryable(K::Sync::serviceRetryText)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        this->relay->answerNext(item.match, item.status);
        EXPECT_EQ(this->runPass(), item.outcome);
        EXPECT_EQ(this->store->syncMessage(), item.outcome.text);
        EXPECT_EQ(this->journal.entries().back().event, Event::failed);
    }
    // Nothing was lost: the next pass uploads.
    EXPECT_EQ(this->runPass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(this->cloudCount(), 1u);
}

TYPED_TEST(AutomaticPartitionSyncTest, AChangeWhileTheListingIsHeldCancelsThePass)
{
    using K = TypeParam;
    struct Case {
        const char* name;
        std::function<void()> change;
        // The status stays as it was when the store now belongs to another account.
        bool silent;
    };
    const std::vector<Case> cases = {
        {"switched off", [&] { ASSERT_TRUE(this->settings->setMetadataSyncEnabled(false).ok()); }, false},
        {"store rebound", [&] { K::bind(*this->store, std::string("another-account")); }, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ASSERT_TRUE(this->settings->setMetadataSyncEnabled(true).ok());
        this->relay->holdNext(this->listingOf());
        auto pass = this->startPass();
        ASSERT_TRUE(waitUntil([&] { return this->relay->waitUntilHeld(0ms); }));
        const std::size_t entries = this->journal.entries().size();
        item.change();
        const std::string shown = this->store->syncMessage();
        this->relay->release();
        EXPECT_EQ(TestSupport::waitForTask(std::move(pass)), SyncAttemptOutcome::cancelled());
        if (item.silent) {
            EXPECT_EQ(this->store->syncMessage(), shown);
            EXPECT_EQ(this->journal.entries().size(), entries);
        } else {
            EXPECT_EQ(this->store->syncMessage(), "同步已取消");
            EXPECT_EQ(this->journal.entries().back().event, Event::failed);
        }
    }
    EXPECT_EQ(this->cloudCount(), 0u);
}

// The round's token reaches the requests themselves: a cancelled round (its deadline, a sign-out) ends a listing
// that the server holds, without waiting for any answer.
TYPED_TEST(AutomaticPartitionSyncTest, CancellingTheRoundEndsARequestInFlight)
{
    this->relay->holdNext(this->listingOf());
    CancellationToken round;
    std::optional<SyncAttemptOutcome> outcome;
    // No captures: the coroutine outlives the lambda object, so what it needs comes in as parameters.
    const auto awaited = [](QCoro::Task<SyncAttemptOutcome> running,
                            std::optional<SyncAttemptOutcome>& into) -> QCoro::Task<void> {
        into = co_await std::move(running);
    };
    auto pass = awaited(this->startPass(round), outcome);
    ASSERT_TRUE(waitUntil([&] { return this->relay->waitUntilHeld(0ms); }));
    round.cancel();
    const bool ended = waitUntil([&] { return outcome.has_value(); }, 10s);
    this->relay->release();
    TestSupport::waitForTask(std::move(pass));
    EXPECT_TRUE(ended) << "the pass waited for the held listing";
    EXPECT_EQ(outcome, SyncAttemptOutcome::cancelled());
    EXPECT_EQ(this->store->syncMessage(), "同步已取消");
    EXPECT_EQ(this->cloudCount(), 0u);
}

TYPED_TEST(AutomaticPartitionSyncTest, ConflictCopiesAwaitingReviewLeaveThePassWaiting)
{
    using K = TypeParam;
    ASSERT_EQ(this->runPass(), SyncAttemptOutcome::completed());
    const auto original = K::items(*this->store).front();
    const auto ours = K::edited(original, "/srv/www/ours");
    ASSERT_TRUE(this->store->saveEdited(ours, original, this->store->activeScope()).ok());
    // Another computer changed the same item meanwhile.
    const auto theirs = K::edited(original, "/srv/www/theirs");
    auto record = K::Sync::encrypt({original.id, theirs, 2}, this->project, this->uid, *this->key, UUID::random());
    ASSERT_TRUE(record.ok());
    const auto written = TestSupport::writeMarked(*this->firestore, this->project, this->uid, this->collection(),
                                                  {{original.id.lowercaseString(), TestSupport::RawRecordFields::of(*record).json()}});
    ASSERT_EQ(written.status, 200) << written.body;

    const std::string review = K::reviewText;
    EXPECT_EQ(this->runPass(), SyncAttemptOutcome::waiting(review));
    EXPECT_EQ(this->store->syncMessage(), review);
    EXPECT_EQ(this->journal.entries().back().event, Event::incomplete);
    EXPECT_GT(this->store->reviewCount(), 0u);
}

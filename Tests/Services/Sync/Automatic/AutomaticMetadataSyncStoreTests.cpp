// The automatic host, group and password pass as the coordinator and the views see it: the switch, the
// prerequisites, how each failure becomes a status, an outcome and a journal entry, cancellation, and what
// `updateAvailability` and the dialog's answers publish. Against the real emulators behind the Date relay.
// Test labels: sync cloud peer

#include "Services/Sync/Automatic/AutomaticMetadataSyncTesting.h"

using namespace AutomaticMetadataSyncTesting;

namespace {

// Adds nothing to the shared fixture and only gives these tests their own suite name. A test
// starts without a sync baseline, so those that need a pass to get further call `agree` or
// `agreeOnNothing` first. Most then compare three views of the same pass: the returned outcome,
// the published status and the journal.
class AutomaticMetadataSyncStoreTest : public AutomaticMetadataSyncTest {};

TEST_F(AutomaticMetadataSyncStoreTest, WithTheSwitchOffNothingIsJournalledOrSent)
{
    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok());
    // Taken after the setup, which may have sent requests of its own, so the comparison below
    // covers only the pass.
    const std::size_t before = relay->requestCount();
    EXPECT_EQ(pass(AutomaticSyncTrigger::manual), SyncAttemptOutcome::disabled());
    EXPECT_EQ(store->status(), Status::disabled());
    // The switch is checked before the pass is journalled: there is not even a `started` event,
    // although the trigger is manual.
    EXPECT_TRUE(metadataEvents().empty());
    EXPECT_EQ(relay->requestCount(), before);
}

TEST_F(AutomaticMetadataSyncStoreTest, WithoutItsPrerequisitesAPassWaitsAndSendsNothing)
{
    const std::string missingBaseline = "請先完成首次同步並建立這台電腦的同步基線。";
    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting(missingBaseline));
    // The two results differ on purpose: the caller is told to wait, while the status shows a
    // failure with the same text.
    EXPECT_EQ(store->status(), Status::failed(missingBaseline));
    EXPECT_EQ(metadataEvents(), (std::vector<Event>{Event::started, Event::failed}));

    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    vaultSetup->refresh(std::nullopt);
    ASSERT_FALSE(vaultSetup->isReadyForSync());
    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting(AutomaticMetadataSyncStore::vaultUnavailableText));
    EXPECT_EQ(store->status(), Status::failed(AutomaticMetadataSyncStore::vaultUnavailableText));
    // The journal is not emptied between passes, so positions run on. The first pass left entries
    // 0 and 1, the second starts at 2 and gives its reason at 3.
    EXPECT_EQ(metadataEvents().at(3), Event::vaultUnavailable);

    // The vault is still not ready here, yet the missing account is what gets reported, so the
    // account is checked before the vault.
    TestSupport::run(account->signOut());
    EXPECT_EQ(pass(), SyncAttemptOutcome::waiting(AutomaticMetadataSyncStore::signInText));
    EXPECT_EQ(metadataEvents().at(6), Event::accountUnavailable);
    EXPECT_EQ(listingsSent(), 0u);
    EXPECT_TRUE(writesSent().empty());
    EXPECT_FALSE(store->lastSuccessfulSyncAt());
}

TEST_F(AutomaticMetadataSyncStoreTest, CloudFailuresBecomeRetryOrTheGenericFailure)
{
    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    const std::string retry = AutomaticMetadataSyncStore::serviceRetryText;
    // 429 and the 5xx answers are worth another try. The other 4xx answers end as failed with the
    // generic text, and that includes 401 and 403, which do not turn into a request to sign in.
    const std::vector<std::pair<int, SyncAttemptOutcome>> cases = {
        {429, SyncAttemptOutcome::retryable(retry)},       {500, SyncAttemptOutcome::retryable(retry)},
        {503, SyncAttemptOutcome::retryable(retry)},       {400, SyncAttemptOutcome::failed(genericText)},
        {404, SyncAttemptOutcome::failed(genericText)},    {401, SyncAttemptOutcome::failed(genericText)},
        {403, SyncAttemptOutcome::failed(genericText)},
    };
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        // Replaces only the next listing's answer, so each case sets its own. It also shows that a
        // pass does not repeat the listing itself: a second request would get the emulator's real
        // answer and the pass would complete.
        relay->answerNext(listingOfRecords(), status);
        EXPECT_EQ(pass(), expected);
        EXPECT_EQ(store->status(), Status::failed(expected.text));
        const auto& last = journal.entries().back();
        EXPECT_EQ(last.event, Event::failed);
        EXPECT_EQ(last.errorCategory, "application");
    }
    // With no answer prepared, the listing reaches the emulator again. Completing here shows that
    // none of the failures above left anything behind that blocks a later pass.
    EXPECT_EQ(pass(), SyncAttemptOutcome::completed());
    EXPECT_EQ(store->status(), Status::idle());
}

TEST_F(AutomaticMetadataSyncStoreTest, ACancelledRoundAndACancelledRequestEndDifferently)
{
    ASSERT_NO_FATAL_FAILURE(agreeOnNothing());
    CancellationToken beforehand;
    beforehand.cancel();
    // The token is already cancelled when the pass starts, so the pass notices it by itself:
    // `started` is journalled, then `cancelled`, and the status says the same.
    EXPECT_EQ(TestSupport::run(startPass(AutomaticSyncTrigger::periodic, beforehand)), SyncAttemptOutcome::cancelled());
    EXPECT_EQ(store->status(), Status::cancelled());
    EXPECT_EQ(metadataEvents(), (std::vector<Event>{Event::started, Event::cancelled}));

    // Cancelled while the listing is on its way: the HTTP client reports a cancelled request.
    CancellationToken meanwhile;
    // The hold must be in place before the pass starts, or the listing could be answered before
    // the cancellation.
    relay->holdNext(listingOfRecords());
    auto running = startPass(AutomaticSyncTrigger::periodic, meanwhile);
    // Cancelling before the request is held would only repeat the first case. The zero timeout
    // makes each check return at once and leaves the waiting to `waitUntil`.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return relay->waitUntilHeld(0ms); }));
    meanwhile.cancel();
    relay->release();
    EXPECT_EQ(TestSupport::run(std::move(running)), SyncAttemptOutcome::cancelled());
    // The outcome is still cancelled, but status and journal treat the aborted request as a
    // failure, in the category "network" rather than the "application" of a refused listing.
    EXPECT_EQ(store->status(), Status::failed("同步已取消"));
    EXPECT_EQ(journal.entries().back().event, Event::failed);
    EXPECT_EQ(journal.entries().back().errorCategory, "network");
}

TEST_F(AutomaticMetadataSyncStoreTest, TheSwitchTurnedOffDuringTheListingCancelsThePass)
{
    ASSERT_NO_FATAL_FAILURE(agree({}, {host("db")}));
    // Gives the pass something to upload; without a pending edit, the check for no writes would
    // hold whatever the switch did.
    edit(changed(hostStore->hosts().front(), "edited here"));
    auto running = passHeldAt(listingOfRecords());
    // The switch was on when the pass began, so a check at the start is not enough: it has to be
    // read again once the listing has arrived.
    ASSERT_TRUE(settings->setMetadataSyncEnabled(false).ok());
    relay->release();
    EXPECT_EQ(TestSupport::run(std::move(running)), SyncAttemptOutcome::cancelled());
    EXPECT_EQ(store->status(), Status::cancelled());
    EXPECT_TRUE(writesSent().empty());
    // The agreed revision is still 1, so the local edit remains pending for a later pass.
    EXPECT_EQ(entryOf(*savedBaseline(), hostStore->hosts().front().id)->remoteRevision, 1u);
}

TEST_F(AutomaticMetadataSyncStoreTest, AvailabilityFollowsTheAccountAndItsSwitch)
{
    std::vector<std::optional<Date>> published;
    QObject::connect(store.get(), &AutomaticMetadataSyncStore::lastSuccessfulSyncAtChanged, store.get(),
                     [&] { published.push_back(store->lastSuccessfulSyncAt()); });
    const Date stored = Date::fromTimeIntervalSince1970(1'740'000'000);
    // The time of the last success is stored per account, under a key made from the uid, and
    // `updateAvailability` is what brings it into the store.
    defaults.set(AutomaticMetadataSyncStore::lastSuccessKey(uid), stored);
    store->updateAvailability(*settings, *account);
    EXPECT_EQ(store->lastSuccessfulSyncAt(), stored);
    EXPECT_TRUE(settings->metadataSyncEnabled());
    EXPECT_EQ(settings->ownerUID(), uid);
    store->updateAvailability(*settings, *account);
    EXPECT_EQ(published.size(), 1u) << "a value that did not change is not published again";

    // The same moment as before, but stored as a plain number. The type decides: the value is not
    // converted, and the date shown until now is cleared.
    defaults.set(AutomaticMetadataSyncStore::lastSuccessKey(uid), 1'740'000'000.0);
    store->updateAvailability(*settings, *account);
    EXPECT_FALSE(store->lastSuccessfulSyncAt()) << "a number is no date";

    // A valid date is put back before signing out, so the empty result below comes from the
    // missing account and not from an unreadable value.
    defaults.set(AutomaticMetadataSyncStore::lastSuccessKey(uid), stored);
    TestSupport::run(account->signOut());
    store->updateAvailability(*settings, *account);
    EXPECT_FALSE(store->lastSuccessfulSyncAt());
    // Without an account the settings have no owner, and the switch then reads as off although it
    // was on for the previous user.
    EXPECT_FALSE(settings->ownerUID());
    EXPECT_FALSE(settings->metadataSyncEnabled());
    EXPECT_EQ(store->status(), Status::disabled());
    EXPECT_FALSE(store->pendingConfirmation());
}

TEST_F(AutomaticMetadataSyncStoreTest, TheDialogsAnswersWithoutAQuestion)
{
    int changes = 0;
    QObject::connect(store.get(), &AutomaticMetadataSyncStore::statusChanged, store.get(), [&] { ++changes; });
    // Declining pauses the store even with no question open, but there is no id to suppress, so a
    // later question is not silenced by it.
    store->declineRecentUpdate();
    EXPECT_EQ(store->status(), Status::paused(AutomaticMetadataSyncStore::declinedText));
    EXPECT_FALSE(store->suppressedConfirmationID());
    store->declineRecentUpdate();
    // The second decline sets the status it already has, and an unchanged status is not signalled
    // again.
    EXPECT_EQ(changes, 1);
    store->acceptRecentUpdate();
    EXPECT_FALSE(store->pendingConfirmation());
    EXPECT_FALSE(store->suppressedConfirmationID());
}

} // namespace

/*
 * Decides when a sync round runs, runs the four passes side by side and acts on how they end. A
 * request is dropped, counted as covered by the running round, queued behind it, put off to the
 * retry, or started. At most one round holds `roundTask_`; it ends through `finishRound` or
 * `finishCancelled`, which free that slot before they follow up the single `pending_` request.
 * `generation_` counts the changes of context, so that work begun under an older one can tell it
 * is stale. Coroutines outlive the calls that start them and check a `QPointer` after waiting.
 */
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Kelvary/Platform/Threads/CancellableSleep.h"

namespace Kelvary {

namespace {

using Event = SyncDiagnosticsJournal::Event;

constexpr const char* queuedText = "已排入同步";
constexpr const char* syncingText = "正在同步…";
constexpr const char* completedText = "同步完成";
constexpr const char* incompleteText = "同步尚未全部完成";
constexpr const char* cancelledText = "同步已取消，等待下一次同步";
constexpr const char* switchedOffText = "自動同步已關閉";
constexpr const char* awaitingRecoveryText = "等待登入恢復，將於下一次同步時再試";
constexpr const char* recoveringText = "正在恢復登入…";
constexpr const char* timedOutText = "同步逾時，等待下一次同步";

// Stands in for a snippet or bookmark pass that is not set. Its outcome counts as done, so a
// missing pass does not keep a round from succeeding.
AutomaticSyncCoordinator::Pass disabledPass()
{
    return [](SyncRoundContext) -> QCoro::Task<SyncAttemptOutcome> { co_return SyncAttemptOutcome::disabled(); };
}

bool isDoneOrDisabled(const SyncAttemptOutcome& outcome)
{
    return outcome.kind == SyncAttemptOutcome::Kind::completed || outcome.kind == SyncAttemptOutcome::Kind::disabled;
}

// Whether a round of `round` does for the passes all that one of `requested` would: only a confirmed overwrite
// overwrites recent changes, and an explicit sync asks again about a declined confirmation, as a local edit
// and a confirmed overwrite do.
bool treatsAlike(AutomaticSyncTrigger round, AutomaticSyncTrigger requested)
{
    using enum AutomaticSyncTrigger;
    // For example, a round begun by a local edit serves a manual request, while a periodic one
    // does not, and the manual request is then queued.
    switch (requested) {
    case confirmedRecentOverwrite: return round == confirmedRecentOverwrite;
    case manual: return round == manual || round == localChange || round == confirmedRecentOverwrite;
    default: return true;
    }
}

// The triggers whose round, right after a completed one, only needs the cheap check.
bool checksCheaplyWhenRecent(AutomaticSyncTrigger trigger)
{
    return trigger == AutomaticSyncTrigger::foreground || trigger == AutomaticSyncTrigger::wake
           || trigger == AutomaticSyncTrigger::localChange;
}

} // namespace

// Work is posted to the application's event loop and not run in place: `startRound` and its
// callers finish their changes of state before a round takes its first step.
AutomaticSyncCoordinator::Scheduler AutomaticSyncCoordinator::guiThreadScheduler()
{
    return [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
}

// An empty clock, sleep or scheduler and a null journal fall back to the real ones. The context,
// metadata and log hooks are not taken here; requests are ignored until all three are set.
AutomaticSyncCoordinator::AutomaticSyncCoordinator(UserDefaults& defaults, Timing timing, Clock now,
                                                   SyncDiagnosticsJournal* journal, Sleep sleep, Scheduler schedule,
                                                   QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      timing_(timing),
      now_(now ? std::move(now) : Clock(Date::now)),
      journal_(journal != nullptr ? *journal : SyncDiagnosticsJournal::shared()),
      sleep_(sleep ? std::move(sleep) : Sleep(sleepFor)),
      schedule_(schedule ? std::move(schedule) : guiThreadScheduler()),
      bookmarks_(disabledPass()),
      snippets_(disabledPass())
{
}

// Cancelling ends the waits of coroutines that are still suspended. They then find their
// `QPointer` empty and return without touching members.
AutomaticSyncCoordinator::~AutomaticSyncCoordinator()
{
    if (roundTask_) roundTask_->cancel();
    if (deadlineTask_) deadlineTask_->cancel();
    if (periodicTask_) periodicTask_->cancel();
    if (retryTask_) retryTask_->cancel();
}

// These triggers start a round even while automatic ones are put off after a failure, and they
// alone may begin a sign-in recovery. The others wait for the retry.
bool AutomaticSyncCoordinator::isUserOrSchedule(AutomaticSyncTrigger trigger)
{
    switch (trigger) {
    case AutomaticSyncTrigger::foreground:
    case AutomaticSyncTrigger::periodic:
    case AutomaticSyncTrigger::manual:
    case AutomaticSyncTrigger::confirmedRecentOverwrite:
    case AutomaticSyncTrigger::wake: return true;
    case AutomaticSyncTrigger::launch:
    case AutomaticSyncTrigger::localChange:
    case AutomaticSyncTrigger::logsOpened:
    case AutomaticSyncTrigger::retry:
    case AutomaticSyncTrigger::availability: return false;
    }
    return false;
}

void AutomaticSyncCoordinator::request(AutomaticSyncTrigger trigger)
{
    handleRequest(trigger, false);
}

// `retrying` lets a request past the deferral that follows an unsuccessful round; the retry timer
// and a local edit queued during such a round use it.
void AutomaticSyncCoordinator::handleRequest(AutomaticSyncTrigger trigger, bool retrying)
{
    if (!context_ || !metadata_ || !logs_) return;
    // Runs before the context is read, so that the context reflects whatever the preparation
    // changed.
    if (prepare_) prepare_();
    const Context context = context_();

    // Another context makes everything gathered under the old one void: the queued request,
    // outcomes, retry delay and recent check. The running round is only cancelled here;
    // `roundTask_` stays set until that round notices and closes, so a request that goes on from
    // here is queued behind it and not started beside it.
    if (!currentContext_ || *currentContext_ != context) {
        ++generation_;
        currentContext_ = context;
        if (roundTask_) roundTask_->cancel();
        pending_.reset();
        clearOutcomes();
        deferAutomaticChanges_ = false;
        settledAt_.reset();
        resetRetries();
    }
    publishEnabled(context.enabled);
    // The last success is kept per scope, so it is read again only when the scope differs from the
    // one restored last.
    if (!restoredScope_ || *restoredScope_ != context.scope) restoreLastSuccess(context.scope);

    // While disabled, nothing is queued or started; the message tells a recovery in progress, one
    // that could be tried, and a plain switched-off state apart.
    if (!context.enabled) {
        if (sessionRecoveryRunning_) {
            publishMessage(recoveringText);
        } else if (canRecoverSessionNow()) {
            publishMessage(awaitingRecoveryText);
        } else {
            publishMessage(switchedOffText);
        }
        journal(Event::disabled, trigger, std::nullopt);
        // An automatic trigger such as `availability` does not begin a recovery. As
        // `runSessionRecovery` itself ends with that trigger, a recovery that did not help cannot
        // restart itself endlessly.
        if (isUserOrSchedule(trigger) && canRecoverSessionNow()) recoverSessionOnThisPass();
        return;
    }

    // With `timing_.stale` at 300, opening the logs 120 seconds after a success asks for nothing
    // and leaves no journal entry; after 400 seconds, or with no known success, it goes on.
    if (trigger == AutomaticSyncTrigger::logsOpened && lastSuccessfulSyncAt_ &&
        now_().timeIntervalSince1970 - lastSuccessfulSyncAt_->timeIntervalSince1970 < timing_.stale) {
        return;
    }
    journal(Event::requested, trigger, std::nullopt);
    if (roundTask_) {
        if (coveredByRunningRound(trigger)) {
            journal(Event::covered, trigger, std::nullopt);
            return;
        }
        // There is one slot, and the latest trigger takes it, except that a confirmed overwrite
        // stays: a later, weaker request must not lose the user's confirmation.
        if (pending_ != AutomaticSyncTrigger::confirmedRecentOverwrite) pending_ = trigger;
        journal(Event::queued, trigger, std::nullopt);
        return;
    }
    // After an unsuccessful round, automatic triggers do not start rounds of their own; they share
    // the one retry, which is scheduled here if none is waiting.
    if (deferAutomaticChanges_ && !retrying && !isUserOrSchedule(trigger)) {
        rememberForRetry(trigger);
        journal(Event::queued, trigger, std::nullopt);
        if (!retryTask_) scheduleRetry();
        return;
    }
    // This round is the retry, whatever started it.
    cancelRetry();
    startRound(trigger, context);
}

// Tells whether the running round makes another one needless. A cancelled round, or one of an
// older generation, covers nothing.
bool AutomaticSyncCoordinator::coveredByRunningRound(AutomaticSyncTrigger trigger) const
{
    if (!roundTask_ || roundTask_->isCancelled() || roundGeneration_ != generation_) return false;
    // Nothing has been read yet: the passes will read at least what this request's round would.
    if (!roundPassesStarted_) return treatsAlike(roundTrigger_, trigger);
    // Once the passes run, they may already have read past a newer change, so only an availability
    // request can still be covered, and only if the probe gives the same value as when they
    // started. Without a probe the request is queued.
    if (trigger != AutomaticSyncTrigger::availability) return false;
    return availabilityProbe_ && roundAvailability_ && availabilityProbe_() == *roundAvailability_;
}

// True only if each pass that was not disabled noted some local state and all of it is still
// unchanged. A pass that noted nothing proves nothing, so it counts as changed.
bool AutomaticSyncCoordinator::localStateHeld(const RoundOutcomes& outcomes) const
{
    if (!roundNotes_) return false;
    // Indexed like `localState`. The loop dereferences every slot, so a pass added to `passCount`
    // needs its outcome entered here too.
    const SyncAttemptOutcome* byPass[SyncRoundNotes::passCount] = {};
    byPass[SyncRoundContext::metadataPass] = &outcomes.metadata;
    byPass[SyncRoundContext::logsPass] = &outcomes.logs;
    byPass[SyncRoundContext::snippetsPass] = &outcomes.snippets;
    byPass[SyncRoundContext::bookmarksPass] = &outcomes.bookmarks;
    for (std::size_t pass = 0; pass < SyncRoundNotes::passCount; ++pass) {
        if (byPass[pass]->kind == SyncAttemptOutcome::Kind::disabled) continue;
        const auto& noted = roundNotes_->localState[pass];
        if (noted.empty()) return false;
        // The snippet and bookmark passes note a check that compares the store's change revision
        // with the one seen before their engine ran; one edit since then makes it false.
        for (const auto& [name, unchanged] : noted) {
            if (!unchanged || !unchanged()) return false;
        }
    }
    return true;
}

// Writes one entry for the heaviest kind of reading any pass noted, with the documents read as its
// count; a round that read nothing gets none.
void AutomaticSyncCoordinator::journalRoundReading(const UUID& roundID)
{
    if (!roundNotes_) return;
    switch (roundNotes_->heaviestReading) {
    case SyncRoundReading::none: return;
    case SyncRoundReading::mark: journal(Event::checkedMark, std::nullopt, roundID, roundNotes_->documentsRead); return;
    case SyncRoundReading::changes: journal(Event::readChanges, std::nullopt, roundID, roundNotes_->documentsRead); return;
    case SyncRoundReading::whole: journal(Event::readWhole, std::nullopt, roundID, roundNotes_->documentsRead); return;
    }
}

// Sets up the round's state at once but leaves the work to the scheduler. The caller must have
// made sure that no round is running.
void AutomaticSyncCoordinator::startRound(AutomaticSyncTrigger trigger, const Context& context)
{
    const std::uint64_t generation = generation_;
    const UUID roundID = UUID::random();
    roundTrigger_ = trigger;
    roundGeneration_ = generation;
    roundPassesStarted_ = false;
    roundAvailability_.reset();
    // Fresh notes for each round, shared with its passes, so a pass left over from an earlier
    // round cannot write into this one's.
    roundNotes_ = std::make_shared<SyncRoundNotes>();
    // With `timing_.recent` at 30, returning to the foreground 12 seconds after a completed round
    // gives true; a manual sync at that moment gives false. An unsuccessful or cancelled round
    // clears `settledAt_`, so the next one checks fully.
    const bool recentlyChecked = settledAt_ && checksCheaplyWhenRecent(trigger)
        && now_().timeIntervalSince1970 - settledAt_->timeIntervalSince1970 < timing_.recent;
    publishRunning(true);
    publishMessage(trigger == AutomaticSyncTrigger::localChange ? queuedText : syncingText);

    CancellationToken round;
    // Set before anything is scheduled, so that a request arriving before the round's first step
    // finds it running. The copy shares its cancellation with the token handed to the round.
    roundTask_ = round;
    CancellationToken deadline;
    deadlineTask_ = deadline;
    QPointer<AutomaticSyncCoordinator> self(this);
    // The passes and hooks are copied now, so replacing them later does not affect this round. The
    // snippet and bookmark passes are the exception: `runRound` reads them when it starts them.
    schedule_([self, trigger, generation, roundID, context, metadata = metadata_, logs = logs_, provider = context_,
               prerequisites = prerequisites_, round, recentlyChecked] {
        if (self) {
            self->runRound(trigger, generation, roundID, context, metadata, logs, provider, prerequisites, round,
                           recentlyChecked);
        }
    });
    // The deadline counts from here, so the debounce and the prerequisites use up part of it.
    schedule_([self, generation, roundID, deadline] {
        if (self) self->watchDeadline(generation, roundID, deadline);
    });
}

// Takes its arguments by value, as the coroutine's frame must keep them across waits. Each exit
// with the coordinator alive goes through `finishCancelled` or `finishRound`; otherwise
// `roundTask_` would stay set and later requests would queue forever.
QCoro::Task<void> AutomaticSyncCoordinator::runRound(AutomaticSyncTrigger trigger, std::uint64_t generation,
                                                     UUID roundID, Context context, Pass metadata, Pass logs,
                                                     std::function<Context()> contextProvider,
                                                     Prerequisites prerequisites, CancellationToken cancellation,
                                                     bool recentlyChecked)
{
    QPointer<AutomaticSyncCoordinator> self(this);
    if (trigger == AutomaticSyncTrigger::localChange) {
        // Gives a burst of edits time to settle: further edits during this wait are covered by
        // this round, as its passes have read nothing yet.
        auto waiting = sleep_(timing_.debounce, cancellation);
        const bool elapsed = co_await waiting;
        if (!self) co_return;
        if (!elapsed) {
            finishCancelled(generation != generation_);
            co_return;
        }
    }
    // A pass that reads the vault before its state is known would end the round for nothing.
    if (prerequisites) {
        // Its end says nothing about cancellation, so the check below decides whether the passes
        // may still start.
        auto waiting = prerequisites(cancellation);
        co_await waiting;
        if (!self) co_return;
    }
    if (cancellation.isCancelled() || generation != generation_) {
        finishCancelled(generation != generation_);
        co_return;
    }

    journal(Event::started, trigger, roundID);
    // From here on the round covers fewer requests: a manual sync asked for now is queued, where a
    // moment ago a local edit's round would have served it.
    roundPassesStarted_ = true;
    // Taken before any pass runs, so that a change of availability during the passes shows up as a
    // difference.
    if (availabilityProbe_) roundAvailability_ = availabilityProbe_();
    const std::shared_ptr<SyncRoundNotes> notes = roundNotes_ ? roundNotes_ : std::make_shared<SyncRoundNotes>();
    const auto contextOf = [&](int pass) {
        return SyncRoundContext{roundID, trigger, cancellation, notes, pass, recentlyChecked};
    };
    // All four start before any is awaited, so that their waits overlap.
    auto metadataTask = metadata(contextOf(SyncRoundContext::metadataPass));
    auto logsTask = logs(contextOf(SyncRoundContext::logsPass));
    // A pass runs at once up to its first wait and could destroy the coordinator meanwhile;
    // `snippets_` may be read only after this check.
    if (!self) co_return;
    // The local copy keeps the callable alive until its task is done, even if the member is
    // replaced, since a coroutine lambda reads its captures from the callable itself.
    Pass snippets = snippets_ ? snippets_ : disabledPass();
    auto snippetsTask = snippets(contextOf(SyncRoundContext::snippetsPass));
    if (!self) co_return;
    Pass bookmarks = bookmarks_ ? bookmarks_ : disabledPass();
    auto bookmarksTask = bookmarks(contextOf(SyncRoundContext::bookmarksPass));

    // The order of these waits does not matter: all four must end before any outcome is used, so a
    // quick failure of one does not cut the others short.
    const SyncAttemptOutcome metadataOutcome = co_await metadataTask;
    const SyncAttemptOutcome logsOutcome = co_await logsTask;
    const SyncAttemptOutcome snippetsOutcome = co_await snippetsTask;
    const SyncAttemptOutcome bookmarksOutcome = co_await bookmarksTask;
    if (!self) co_return;
    // Asking the provider again catches a change of context that no request has reported yet. The
    // outcomes are then dropped, as they belong to the old context.
    if (cancellation.isCancelled() || generation != generation_ || contextProvider() != context) {
        finishCancelled(generation != generation_);
        co_return;
    }

    // All four are set before the one signal, so a listener never sees outcomes of two rounds
    // mixed.
    metadataOutcome_ = metadataOutcome;
    logsOutcome_ = logsOutcome;
    snippetsOutcome_ = snippetsOutcome;
    bookmarksOutcome_ = bookmarksOutcome;
    emit outcomesChanged();

    // The connection-log pass is disabled only while this computer cannot take part in it (its log file is of
    // a newer format): that must not hold back everything else.
    const bool succeeded = metadataOutcome.kind == SyncAttemptOutcome::Kind::completed &&
                           isDoneOrDisabled(logsOutcome) && isDoneOrDisabled(snippetsOutcome) &&
                           isDoneOrDisabled(bookmarksOutcome);
    // Must come before `finishRound`, which drops the notes. With metadata completed and logs
    // disabled the round can still succeed, but one waiting snippet pass makes it incomplete.
    journalRoundReading(roundID);
    if (succeeded) {
        deferAutomaticChanges_ = false;
        resetRetries();
        const Date finishedAt = now_();
        settledAt_ = finishedAt;
        publishLastSuccess(finishedAt);
        // Stored under the context's scope, where `restoreLastSuccess` finds it after a restart or
        // a switch back to that scope.
        defaults_.set(QString::fromStdString(lastSuccessKeyPrefix + context.scope), finishedAt);
        publishMessage(completedText);
        journal(Event::completed, std::nullopt, roundID);
    } else {
        // Holds back automatic triggers until a round succeeds or the context changes;
        // `finishRound` then arranges the retry.
        deferAutomaticChanges_ = true;
        settledAt_.reset();
        publishMessage(incompleteText);
        journal(Event::incomplete, std::nullopt, roundID);
    }
    const RoundOutcomes outcomes{metadataOutcome, logsOutcome, snippetsOutcome, bookmarksOutcome};
    finishRound(succeeded, &outcomes);
}

// Closes a round that ran to its end. Whether a queued edit was taken in is worked out first,
// since that needs the notes that are dropped right after.
void AutomaticSyncCoordinator::finishRound(bool succeeded, const RoundOutcomes* outcomes)
{
    // A local edit asked for while the passes ran that each of them took in needs no round of its own.
    const bool editsTakenIn = succeeded && outcomes != nullptr && pending_ == AutomaticSyncTrigger::localChange
        && localStateHeld(*outcomes);
    // Cleared before any follow-up: with it still set, the request below would be queued behind a
    // round that is already over.
    roundTask_.reset();
    roundNotes_.reset();
    if (deadlineTask_) deadlineTask_->cancel();
    deadlineTask_.reset();
    publishRunning(false);
    // Emptied before it is acted on, as the request made from it may queue anew.
    const std::optional<AutomaticSyncTrigger> next = std::exchange(pending_, std::nullopt);
    if (!succeeded) {
        followUnsuccessfulRound(next);
        return;
    }
    if (editsTakenIn) {
        journal(Event::covered, AutomaticSyncTrigger::localChange, std::nullopt);
        return;
    }
    if (next) request(*next);
}

// A user or scheduled request starts at once, other automatic ones are remembered for the retry.
// The last line schedules that retry only if nothing was started and none is waiting.
void AutomaticSyncCoordinator::followUnsuccessfulRound(std::optional<AutomaticSyncTrigger> pending)
{
    if (pending && isUserOrSchedule(*pending)) {
        request(*pending);
    } else if (pending == AutomaticSyncTrigger::localChange) {
        // The round may have stopped on that very edit; it must not wait for a retry.
        handleRequest(*pending, true);
    } else if (pending) {
        rememberForRetry(*pending);
    }
    if (!roundTask_ && !retryTask_ && deferAutomaticChanges_) scheduleRetry();
}

// A remembered local edit is not replaced: after `launch`, `localChange` and `availability` in
// turn, the retry runs as `localChange`.
void AutomaticSyncCoordinator::rememberForRetry(AutomaticSyncTrigger trigger)
{
    if (retryTrigger_ == AutomaticSyncTrigger::localChange) return;
    retryTrigger_ = trigger;
}

// Each call in a row doubles the wait up to the longer of the two timings. With `timing_.retry` at
// 60 and `timing_.periodic` at 900, the waits are 60, 120, 240, 480, 900 and 900 seconds. Only
// `resetRetries` starts the row again.
void AutomaticSyncCoordinator::scheduleRetry()
{
    cancelRetryWait();
    retryDelay_ = retryDelay_ <= 0 ? timing_.retry : std::min(retryDelay_ * 2, std::max(timing_.retry, timing_.periodic));
    CancellationToken wait;
    retryTask_ = wait;
    publishNextRetry(now_().addingSeconds(retryDelay_));
    journal(Event::retryScheduled, retryTrigger_.value_or(AutomaticSyncTrigger::retry), std::nullopt,
            static_cast<std::int64_t>(std::llround(retryDelay_)));
    QPointer<AutomaticSyncCoordinator> self(this);
    schedule_([self, seconds = retryDelay_, wait] {
        if (self) self->waitForRetry(seconds, wait);
    });
}

QCoro::Task<void> AutomaticSyncCoordinator::waitForRetry(double seconds, CancellationToken cancellation)
{
    QPointer<AutomaticSyncCoordinator> self(this);
    auto waiting = sleep_(seconds, cancellation);
    const bool elapsed = co_await waiting;
    if (!elapsed || cancellation.isCancelled() || !self) co_return;
    // The wait is over, so its token is dropped first; should the request then start no round, a
    // later one can schedule a new retry.
    retryTask_.reset();
    publishNextRetry(std::nullopt);
    const AutomaticSyncTrigger trigger = std::exchange(retryTrigger_, std::nullopt).value_or(AutomaticSyncTrigger::retry);
    handleRequest(trigger, true);
}

// Ends only the wait and keeps `retryTrigger_`, because `scheduleRetry` calls this and still needs
// the trigger; `cancelRetry` drops both.
void AutomaticSyncCoordinator::cancelRetryWait()
{
    if (retryTask_) retryTask_->cancel();
    retryTask_.reset();
    publishNextRetry(std::nullopt);
}

void AutomaticSyncCoordinator::cancelRetry()
{
    cancelRetryWait();
    retryTrigger_.reset();
}

// For a success or a new context: the next failure waits the shortest delay again. A round that
// merely starts uses `cancelRetry`, which keeps the delay growing.
void AutomaticSyncCoordinator::resetRetries()
{
    cancelRetry();
    retryDelay_ = 0;
}

// Closes a round that stopped early. `contextChanged` means that a request has already moved
// `generation_` on; the queued request then belongs to the new context and starts normally,
// without a retry.
void AutomaticSyncCoordinator::finishCancelled(bool contextChanged)
{
    if (deadlineTask_) deadlineTask_->cancel();
    deadlineTask_.reset();
    roundTask_.reset();
    roundNotes_.reset();
    settledAt_.reset();
    publishRunning(false);
    // A deadline, or a change of context that no request has seen yet, defers automatic triggers; a round
    // stopped because a request saw the new context does not.
    deferAutomaticChanges_ = !contextChanged;
    publishMessage(isEnabled_ ? cancelledText : switchedOffText);
    journal(Event::cancelled, std::nullopt, std::nullopt);
    const std::optional<AutomaticSyncTrigger> next = std::exchange(pending_, std::nullopt);
    if (!contextChanged) {
        followUnsuccessfulRound(next);
        return;
    }
    if (next) request(*next);
}

QCoro::Task<void> AutomaticSyncCoordinator::watchDeadline(std::uint64_t generation, UUID roundID,
                                                          CancellationToken cancellation)
{
    QPointer<AutomaticSyncCoordinator> self(this);
    auto waiting = sleep_(timing_.deadline, cancellation);
    const bool elapsed = co_await waiting;
    // A round that closes cancels this token, so its watcher cannot time out the next round.
    if (!elapsed || cancellation.isCancelled() || !self) co_return;
    if (generation != generation_ || !roundTask_) co_return;
    publishMessage(timedOutText);
    journal(Event::timedOut, std::nullopt, roundID);
    // The round closes as cancelled as soon as it notices, which replaces the message.
    roundTask_->cancel();
}

// Going inactive stops only the periodic loop; a running round or a waiting retry carries on.
// Setting the same value again does nothing.
void AutomaticSyncCoordinator::setActive(bool active)
{
    if (active == active_) return;
    active_ = active;
    if (periodicTask_) periodicTask_->cancel();
    periodicTask_.reset();
    if (!active) return;

    // The foreground request covers the present moment, as the loop sends its first one only after
    // a full interval.
    request(AutomaticSyncTrigger::foreground);
    CancellationToken loop;
    periodicTask_ = loop;
    QPointer<AutomaticSyncCoordinator> self(this);
    schedule_([self, loop] {
        if (self) self->runPeriodicLoop(loop);
    });
}

QCoro::Task<void> AutomaticSyncCoordinator::runPeriodicLoop(CancellationToken cancellation)
{
    QPointer<AutomaticSyncCoordinator> self(this);
    while (!cancellation.isCancelled()) {
        auto waiting = sleep_(timing_.periodic, cancellation);
        const bool elapsed = co_await waiting;
        if (!elapsed || cancellation.isCancelled() || !self) co_return;
        // Only a request: while a round runs it is covered or queued, so the loop cannot start two
        // rounds at once.
        self->request(AutomaticSyncTrigger::periodic);
    }
}

bool AutomaticSyncCoordinator::canRecoverSessionNow() const
{
    return canRecoverSession_ && canRecoverSession_();
}

// Allows one recovery at a time; the flag is set before scheduling, so a second request in between
// does not start another.
void AutomaticSyncCoordinator::recoverSessionOnThisPass()
{
    if (sessionRecoveryRunning_ || !recoverSession_) return;
    publishMessage(recoveringText);
    sessionRecoveryRunning_ = true;
    QPointer<AutomaticSyncCoordinator> self(this);
    schedule_([self] {
        if (self) self->runSessionRecovery();
    });
}

QCoro::Task<void> AutomaticSyncCoordinator::runSessionRecovery()
{
    QPointer<AutomaticSyncCoordinator> self(this);
    // A copy held by this coroutine, so the callable lives until its task ends even if the member
    // is replaced or the coordinator is destroyed.
    const auto recover = recoverSession_;
    auto recovering = recover();
    co_await recovering;
    if (!self) co_return;
    sessionRecoveryRunning_ = false;
    if (prepare_) prepare_();
    // Looks at the context again after the recovery. If a round is already running, it needs no
    // further request.
    if (!roundTask_) request(AutomaticSyncTrigger::availability);
}

// Also gives `logsOpened` its measure of freshness after a restart, before any round of this
// session has succeeded.
void AutomaticSyncCoordinator::restoreLastSuccess(const std::string& scope)
{
    restoredScope_ = scope;
    publishLastSuccess(defaults_.dateValue(QString::fromStdString(lastSuccessKeyPrefix + scope)));
}

void AutomaticSyncCoordinator::setMessage(std::string message)
{
    publishMessage(std::move(message));
}

void AutomaticSyncCoordinator::setMetadataOutcome(std::optional<SyncAttemptOutcome> outcome)
{
    if (metadataOutcome_ == outcome) return;
    metadataOutcome_ = std::move(outcome);
    emit outcomesChanged();
}

// Like the other publishers below, it stores the value before it signals, so listeners read the
// new one, and stays silent when nothing changed.
void AutomaticSyncCoordinator::publishMessage(std::string message)
{
    if (message_ == message) return;
    message_ = std::move(message);
    emit messageChanged();
}

void AutomaticSyncCoordinator::publishLastSuccess(std::optional<Date> date)
{
    if (lastSuccessfulSyncAt_ == date) return;
    lastSuccessfulSyncAt_ = date;
    emit lastSuccessfulSyncAtChanged();
}

void AutomaticSyncCoordinator::publishRunning(bool running)
{
    if (isRunning_ == running) return;
    isRunning_ = running;
    emit isRunningChanged();
}

void AutomaticSyncCoordinator::publishEnabled(bool enabled)
{
    if (isEnabled_ == enabled) return;
    isEnabled_ = enabled;
    emit isEnabledChanged();
}

void AutomaticSyncCoordinator::publishNextRetry(std::optional<Date> date)
{
    if (nextRetryAt_ == date) return;
    nextRetryAt_ = date;
    emit nextRetryAtChanged();
}

// Signals once for all four, and not at all if there was nothing to clear.
void AutomaticSyncCoordinator::clearOutcomes()
{
    if (!metadataOutcome_ && !logsOutcome_ && !snippetsOutcome_ && !bookmarksOutcome_) return;
    metadataOutcome_.reset();
    logsOutcome_.reset();
    snippetsOutcome_.reset();
    bookmarksOutcome_.reset();
    emit outcomesChanged();
}

void AutomaticSyncCoordinator::journal(Event event, std::optional<AutomaticSyncTrigger> trigger,
                                       std::optional<UUID> roundID, std::optional<std::int64_t> count)
{
    journal_.record(SyncDiagnosticsJournal::Component::coordinator, event, trigger, roundID, count);
}

} // namespace Kelvary

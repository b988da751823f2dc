#pragma once

// Turns sync requests into rounds. A round runs the four automatic passes together (host metadata and
// passwords, connection logs, snippets, bookmarks), bounds them by a deadline, judges the round from their
// outcomes and publishes the result for the main window and the settings window. Per request it decides
// whether to ignore it, to refuse it because sync is off, to remember it for after the running round (one
// pending trigger; `confirmedRecentOverwrite` is never replaced), or to start a round; local edits are
// debounced, results of an older account context are dropped by a generation counter, and a lost cloud session
// can be recovered while sync is off. A round starts its passes only once what they depend on is known (the
// vault's state after a launch or a switch of account). After an incomplete round automatic requests wait for
// a retry, whose wait grows from 15 s and doubles up to the periodic interval; a local edit made while a round
// ran still gets one more round right after it. Every request and every wait is journalled.
//
// A request that the running round already covers asks for no further round: any request (but one whose
// trigger the round's passes would treat otherwise) before the round's passes have started, an
// `availability` whose state the passes depend on is the one they started with, and a local edit that every
// pass of a successful round took in before it took its local state (the passes note that state as checks,
// judged when the round ends). An activation, a wake or a local edit within a minute of a round that completed
// with nothing left to do starts a round that reads no more than the collections' marks ask for. Each round
// journals the heaviest reading of its passes as its kind.
//
// GUI thread only. Every wait goes through the injected `sleep` and every new task starts through the
// injected scheduler (after the caller has returned), so tests drive the coordinator on virtual time. A
// round's passes get one cancellation token, cancelled at the deadline and when the account context changes;
// a round whose passes ignore it still cannot be replaced until they return.

#include <QObject>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Kelvary/Models/Sync/Automatic/AutomaticSyncTrigger.h"
#include "Kelvary/Models/Sync/Automatic/SyncAttemptOutcome.h"
#include "Kelvary/Models/Sync/SyncRoundContext.h"
#include "Kelvary/Platform/Threads/CancellationToken.h"
#include "Kelvary/Platform/Formats/Date.h"
#include "Kelvary/Platform/Formats/UUID.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"

namespace Kelvary {

// The coordinator's four durations, in seconds.
struct AutomaticSyncTiming {
    // Between periodic requests while the application is active.
    double periodic = 300;
    // Wait before a `localChange` round starts its passes.
    double debounce = 1.2;
    // A `logsOpened` request this soon after the last successful round is ignored.
    double stale = 60;
    // A running round is cancelled after this long.
    double deadline = 120;
    // The first wait before a retry after an incomplete round; each further one doubles, up to `periodic`.
    double retry = 15;
    // An activation, a wake or a local edit this soon after a round completed with nothing left to do starts
    // a round that only checks the cloud's marks (and reads what they say changed).
    double recent = 60;
};

class AutomaticSyncCoordinator : public QObject {
    Q_OBJECT

public:
    using Timing = AutomaticSyncTiming;

    // The account partition (the owner digest of the signed-in account, or the digest of a fixed placeholder
    // when nobody is) and the sync switch.
    struct Context {
        std::string scope;
        bool enabled = false;
        friend bool operator==(const Context&, const Context&) = default;
    };

    using Pass = std::function<QCoro::Task<SyncAttemptOutcome>(SyncRoundContext)>;
    // Waits the given seconds; answers false when `cancellation` ended the wait first.
    using Sleep = std::function<QCoro::Task<bool>(double seconds, CancellationToken cancellation)>;
    // Runs work later on the GUI thread, never inside the call that schedules it.
    using Scheduler = std::function<void(std::function<void()>)>;
    using Clock = std::function<Date()>;
    // Ends once the state the passes depend on is known, or once `cancellation` is cancelled.
    using Prerequisites = std::function<QCoro::Task<void>(CancellationToken cancellation)>;
    // What the passes' readiness depends on besides the context (the account, the vault), as one value: an
    // `availability` request while the passes run is covered by them when it is the value they started with.
    using AvailabilityProbe = std::function<std::string()>;

    static constexpr const char* lastSuccessKeyPrefix = "cloudSync.round.lastSuccess.v1.";

    // The GUI thread's event queue.
    static Scheduler guiThreadScheduler();

    // `defaults` and `journal` (the shared journal when none) must outlive the coordinator. The bookmark and
    // snippet passes start as passes that answer `disabled`; every other operation starts unset.
    explicit AutomaticSyncCoordinator(UserDefaults& defaults, Timing timing = {}, Clock now = Date::now,
                                      SyncDiagnosticsJournal* journal = nullptr, Sleep sleep = nullptr,
                                      Scheduler schedule = nullptr, QObject* parent = nullptr);
    ~AutomaticSyncCoordinator() override;

    // Wired once by the application. Without `context`, `metadata` and `logs` every request is ignored.
    void setContextProvider(std::function<Context()> context) { context_ = std::move(context); }
    // Whether the application has wired the coordinator: it sets `context` together with the other hooks.
    bool hasContextProvider() const { return static_cast<bool>(context_); }
    // Called at the start of every request.
    void setPrepare(std::function<void()> prepare) { prepare_ = std::move(prepare); }
    // Awaited by every round before its passes start.
    void setPrerequisites(Prerequisites prerequisites) { prerequisites_ = std::move(prerequisites); }
    // Without one, every `availability` request while the passes run asks for another round.
    void setAvailabilityProbe(AvailabilityProbe probe) { availabilityProbe_ = std::move(probe); }
    void setMetadataPass(Pass pass) { metadata_ = std::move(pass); }
    void setLogsPass(Pass pass) { logs_ = std::move(pass); }
    void setBookmarksPass(Pass pass) { bookmarks_ = std::move(pass); }
    void setSnippetsPass(Pass pass) { snippets_ = std::move(pass); }
    // Whether a lost cloud session could be recovered now, and the recovery itself.
    void setCanRecoverSession(std::function<bool()> canRecover) { canRecoverSession_ = std::move(canRecover); }
    void setRecoverSession(std::function<QCoro::Task<void>()> recover) { recoverSession_ = std::move(recover); }

    // The single entry of every sync request.
    void request(AutomaticSyncTrigger trigger);
    // Whether the application is active: only the periodic loop depends on it. Becoming active requests
    // `foreground` and starts periodic requests; resigning stops them.
    void setActive(bool active);

    const std::string& message() const { return message_; }
    const std::optional<Date>& lastSuccessfulSyncAt() const { return lastSuccessfulSyncAt_; }
    const std::optional<SyncAttemptOutcome>& metadataOutcome() const { return metadataOutcome_; }
    const std::optional<SyncAttemptOutcome>& logsOutcome() const { return logsOutcome_; }
    const std::optional<SyncAttemptOutcome>& snippetsOutcome() const { return snippetsOutcome_; }
    const std::optional<SyncAttemptOutcome>& bookmarksOutcome() const { return bookmarksOutcome_; }
    bool isRunning() const { return isRunning_; }
    bool isEnabled() const { return isEnabled_; }
    const std::optional<AutomaticSyncTrigger>& pendingTrigger() const { return pending_; }
    bool defersAutomaticChanges() const { return deferAutomaticChanges_; }
    // When the retry after an incomplete round starts, while one is waiting.
    const std::optional<Date>& nextRetryAt() const { return nextRetryAt_; }
    // Where the coordinator journals; the application's wiring writes its own entry there too.
    SyncDiagnosticsJournal& diagnosticsJournal() const { return journal_; }

    // The application writes these when the user declines a recent-change update.
    void setMessage(std::string message);
    void setMetadataOutcome(std::optional<SyncAttemptOutcome> outcome);

    // The triggers that may start a round while automatic changes are deferred, that are requested again
    // after an incomplete or cancelled round, and that may start a session recovery while sync is off.
    static bool isUserOrSchedule(AutomaticSyncTrigger trigger);

signals:
    void messageChanged();
    void lastSuccessfulSyncAtChanged();
    void outcomesChanged();
    void isRunningChanged();
    void isEnabledChanged();
    void nextRetryAtChanged();

private:
    struct RoundOutcomes {
        SyncAttemptOutcome metadata;
        SyncAttemptOutcome logs;
        SyncAttemptOutcome snippets;
        SyncAttemptOutcome bookmarks;
    };

    QCoro::Task<void> runRound(AutomaticSyncTrigger trigger, std::uint64_t generation, UUID roundID, Context context,
                               Pass metadata, Pass logs, std::function<Context()> contextProvider,
                               Prerequisites prerequisites, CancellationToken cancellation, bool recentlyChecked);
    QCoro::Task<void> watchDeadline(std::uint64_t generation, UUID roundID, CancellationToken cancellation);
    QCoro::Task<void> runPeriodicLoop(CancellationToken cancellation);
    QCoro::Task<void> runSessionRecovery();
    QCoro::Task<void> waitForRetry(double seconds, CancellationToken cancellation);

    // `retrying`: the retry after an incomplete round, or the one more round a local edit made during a round
    // gets; neither waits for a retry.
    void handleRequest(AutomaticSyncTrigger trigger, bool retrying);
    void startRound(AutomaticSyncTrigger trigger, const Context& context);
    void finishRound(bool succeeded, const RoundOutcomes* outcomes = nullptr);
    // Whether the running round already does all that a request of `trigger` asks for.
    bool coveredByRunningRound(AutomaticSyncTrigger trigger) const;
    // Whether every pass that took part in the round (its outcome not `disabled`) noted the local state it
    // took, and each of those states still holds.
    bool localStateHeld(const RoundOutcomes& outcomes) const;
    void journalRoundReading(const UUID& roundID);
    void finishCancelled(bool contextChanged);
    // What becomes of the trigger that was pending when a round ended without success.
    void followUnsuccessfulRound(std::optional<AutomaticSyncTrigger> pending);
    // Keeps an automatic trigger for the retry; a local edit is never replaced by another automatic trigger.
    void rememberForRetry(AutomaticSyncTrigger trigger);
    void scheduleRetry();
    // Stops the wait, keeping the trigger it would have run with; `cancelRetry` drops that too.
    void cancelRetryWait();
    void cancelRetry();
    void resetRetries();
    void recoverSessionOnThisPass();
    bool canRecoverSessionNow() const;
    void restoreLastSuccess(const std::string& scope);

    void publishMessage(std::string message);
    void publishLastSuccess(std::optional<Date> date);
    void publishRunning(bool running);
    void publishEnabled(bool enabled);
    void publishNextRetry(std::optional<Date> date);
    void clearOutcomes();
    void journal(SyncDiagnosticsJournal::Event event, std::optional<AutomaticSyncTrigger> trigger,
                 std::optional<UUID> roundID, std::optional<std::int64_t> count = std::nullopt);

    UserDefaults& defaults_;
    Timing timing_;
    Clock now_;
    SyncDiagnosticsJournal& journal_;
    Sleep sleep_;
    Scheduler schedule_;

    std::function<Context()> context_;
    std::function<void()> prepare_;
    Prerequisites prerequisites_;
    AvailabilityProbe availabilityProbe_;
    Pass metadata_;
    Pass logs_;
    Pass bookmarks_;
    Pass snippets_;
    std::function<bool()> canRecoverSession_;
    std::function<QCoro::Task<void>()> recoverSession_;

    std::string message_ = "尚未同步";
    std::optional<Date> lastSuccessfulSyncAt_;
    std::optional<SyncAttemptOutcome> metadataOutcome_;
    std::optional<SyncAttemptOutcome> bookmarksOutcome_;
    std::optional<SyncAttemptOutcome> snippetsOutcome_;
    std::optional<SyncAttemptOutcome> logsOutcome_;
    bool isRunning_ = false;
    bool isEnabled_ = false;

    // The running round, its deadline watch and the periodic loop, each as the cancellation of its task; the
    // round's stays set from its start until it closes, even once cancelled.
    std::optional<CancellationToken> roundTask_;
    std::optional<CancellationToken> deadlineTask_;
    std::optional<CancellationToken> periodicTask_;
    bool sessionRecoveryRunning_ = false;

    // The running round: its trigger and generation, whether its passes have started, the availability they
    // started with, and what they noted.
    AutomaticSyncTrigger roundTrigger_ = AutomaticSyncTrigger::manual;
    std::uint64_t roundGeneration_ = 0;
    bool roundPassesStarted_ = false;
    std::optional<std::string> roundAvailability_;
    std::shared_ptr<SyncRoundNotes> roundNotes_;
    // When the last round completed with nothing left to do; none after any other ending or a change of context.
    std::optional<Date> settledAt_;

    std::optional<AutomaticSyncTrigger> pending_;
    bool deferAutomaticChanges_ = false;
    // The retry after an incomplete round: the cancellation of its wait, the wait's length (0 before the first
    // since the last success or change of context), the automatic trigger it will run with (`retry` when none
    // came meanwhile) and when it starts.
    std::optional<CancellationToken> retryTask_;
    double retryDelay_ = 0;
    std::optional<AutomaticSyncTrigger> retryTrigger_;
    std::optional<Date> nextRetryAt_;
    bool active_ = false;
    std::uint64_t generation_ = 0;
    std::optional<Context> currentContext_;
    std::optional<std::string> restoredScope_;
};

} // namespace Kelvary

#pragma once

// Turns sync requests into rounds. A round runs the four automatic passes together (host metadata and
// passwords, connection logs, snippets, bookmarks), bounds them by a deadline, judges the round from their
// outcomes and publishes the result for the main window and the settings window. Per request it decides
// whether to ignore it, to refuse it because sync is off, to remember it for after the running round (one
// pending trigger; `confirmedRecentOverwrite` is never replaced), or to start a round; local edits are
// debounced, results of an older account context are dropped by a generation counter, automatic triggers are
// deferred after an incomplete round, and a lost cloud session can be recovered while sync is off.
//
// GUI thread only. Every wait goes through the injected `sleep` and every new task starts through the
// injected scheduler (after the caller has returned), so tests drive the coordinator on virtual time. A
// round's passes get one cancellation token, cancelled at the deadline and when the account context changes;
// a round whose passes ignore it still cannot be replaced until they return.

#include <QObject>

#include <QCoroTask>

#include <cstdint>
#include <functional>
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

private:
    struct RoundOutcomes {
        SyncAttemptOutcome metadata;
        SyncAttemptOutcome logs;
        SyncAttemptOutcome snippets;
        SyncAttemptOutcome bookmarks;
    };

    QCoro::Task<void> runRound(AutomaticSyncTrigger trigger, std::uint64_t generation, UUID roundID, Context context,
                               Pass metadata, Pass logs, std::function<Context()> contextProvider,
                               CancellationToken cancellation);
    QCoro::Task<void> watchDeadline(std::uint64_t generation, UUID roundID, CancellationToken cancellation);
    QCoro::Task<void> runPeriodicLoop(CancellationToken cancellation);
    QCoro::Task<void> runSessionRecovery();

    void startRound(AutomaticSyncTrigger trigger, const Context& context);
    void finishRound(bool succeeded);
    void finishCancelled(bool contextChanged);
    void recoverSessionOnThisPass();
    bool canRecoverSessionNow() const;
    void restoreLastSuccess(const std::string& scope);

    void publishMessage(std::string message);
    void publishLastSuccess(std::optional<Date> date);
    void publishRunning(bool running);
    void publishEnabled(bool enabled);
    void clearOutcomes();
    void journal(SyncDiagnosticsJournal::Event event, std::optional<AutomaticSyncTrigger> trigger,
                 std::optional<UUID> roundID);

    UserDefaults& defaults_;
    Timing timing_;
    Clock now_;
    SyncDiagnosticsJournal& journal_;
    Sleep sleep_;
    Scheduler schedule_;

    std::function<Context()> context_;
    std::function<void()> prepare_;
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

    std::optional<AutomaticSyncTrigger> pending_;
    bool deferAutomaticChanges_ = false;
    bool active_ = false;
    std::uint64_t generation_ = 0;
    std::optional<Context> currentContext_;
    std::optional<std::string> restoredScope_;
};

} // namespace Kelvary

// Test labels: sync
// The sync coordinator on virtual time: its new tasks go to a queue the test drains, its waits to sleepers the
// test wakes by moving the clock, and its passes are coroutines that answer at once or wait until the test
// finishes them. Each scenario is a list of steps; afterwards the rounds the passes saw, every message the
// coordinator published and its journal entries are compared whole. One smoke test runs on the real event loop
// and timers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Kelvary/Platform/Threads/CancellableSleep.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Sync/Automatic/AutomaticSyncCoordinator.h"
#include "Kelvary/Services/Sync/Diagnostics/SyncDiagnosticsJournal.h"
#include "Support/HeldWaits.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;
using TestSupport::TemporaryDirectory;
using Trigger = AutomaticSyncTrigger;
using Event = SyncDiagnosticsJournal::Event;
using Outcome = SyncAttemptOutcome;

namespace {

// Zero of the test clock, in seconds since 1970. The times in the scenarios are offsets from it:
// an expected 1.2 is compared as the date 1'700'000'001.2.
constexpr double epoch = 1'700'000'000;

// QCoreApplication keeps referring to argc and argv for as long as it lives, so they are static
// and not locals. The object is left to live until the process ends. An application that already
// exists is used as it is, since Qt allows only one at a time.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "automatic-sync-coordinator-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// The coordinator's scheduler and sleep on a clock that only the test moves.
class VirtualLoop {
public:
    // Seconds on the test clock. Only `advance` moves it, so whatever runs in a plain `drain`
    // happens at one and the same instant. The clocks handed to the journal and the coordinator
    // read it, and so do the passes when they record a call.
    double now = 0;

    AutomaticSyncCoordinator::Scheduler scheduler()
    {
        // The coordinator's task is only queued, never run inside the coordinator's own call. The
        // function captures this object, which therefore has to outlive the coordinator.
        return [this](std::function<void()> work) { queue_.push_back(std::move(work)); };
    }

    AutomaticSyncCoordinator::Sleep sleep()
    {
        return [this](double seconds, CancellationToken cancellation) {
            // `now` is read when the wait begins, and the due time counts from there: a retry's
            // wait of 15 s begun at 120 is due at 135.
            return waits_.wait(seconds, now, std::move(cancellation));
        };
    }

    // Shares the queue with the scheduler, so resumptions made by the test and the coordinator's
    // own tasks run in the order in which they were added.
    void post(std::function<void()> work) { queue_.push_back(std::move(work)); }

    void drain()
    {
        // Goes on until the queue is empty, which includes the work that other work adds on the
        // way. A task that kept requeuing itself without waiting for the clock would keep this
        // loop from ending.
        while (!queue_.empty()) {
            // Taken off the queue before it runs, because the call may push to the deque or drain
            // it again and must not meet the same entry twice.
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
        }
    }

    // Wakes every sleeper that falls due on the way, in order, with the clock at its due time.
    void advance(double seconds)
    {
        // Fixed before the first sleeper wakes, since the loop below changes `now` on its way.
        const double target = now + seconds;
        // Queued work may still have a wait to begin. It has to run at the old time, or its wait
        // would start too late and be missing from the search below.
        drain();
        for (;;) {
            std::shared_ptr<TestSupport::HeldWaits::Wait> next;
            // Searched afresh on each turn, because a woken sleeper can begin waits that also fall
            // due before `target`. At equal due times the strict comparison keeps the one listed
            // first.
            for (const auto& wait : waits_.underWay()) {
                if (!next || due(*wait) < due(*next)) next = wait;
            }
            // Steps such as 0.5 + 0.7 land within rounding of a due time of 1.2.
            if (!next || due(*next) > target + 1e-9) break;
            // The woken code sees its own due time and not the end of the step. A 1.2 s wait begun
            // at 0 runs its round at exactly 1.2, although steps of 0.5, 0.69 and 0.01 led there.
            // `max` keeps the clock from going back when a due time already lies behind it.
            now = std::max(now, due(*next));
            // Ends the wait as elapsed, and the drain lets the consequences settle at this time.
            // When the vault's state never comes, the deadline wakes at 120, the cancelled round
            // closes in the drain, and its retry is set for 120 + 15 = 135, not for 15 s after the
            // end of the step.
            waits_.end(next, true);
            drain();
        }
        // Reached without any sleeper falling due as well, so that time passes for the next
        // request: after `Advance{59}` a request is made at 59.
        now = target;
        drain();
    }

    std::size_t sleeperCount() const { return waits_.underWay().size(); }

private:
    static double due(const TestSupport::HeldWaits::Wait& wait) { return wait.startedAt + wait.seconds; }

    // First in, first out. The order of messages and journal entries that the scenarios compare
    // depends on it.
    std::deque<std::function<void()>> queue_;
    // A sleeper wakes inside `advance`; like a cancelled task, it learns of a cancellation when the loop next
    // runs, not inside cancel().
    TestSupport::HeldWaits waits_{[](std::coroutine_handle<> handle) { handle.resume(); },
                                  [this](std::function<void()> end) { post(std::move(end)); }};
};

// Something a coroutine waits for until the test releases it; it resumes when the loop next runs.
template <typename T>
class Gate {
public:
    // Shared by the awaiter in the coroutine's frame and the side that releases it, so neither
    // depends on the other's lifetime. `handle` stays null until the coroutine has suspended. The
    // releasing side sets `value` if it has one, then resumes the handle once.
    struct State {
        std::coroutine_handle<> handle;
        T value{};
    };
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // Suspends even if a value is already there. A release therefore has to come after the
        // suspension, since before it there is no handle to resume.
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) { state_->handle = handle; }
        // Gives a copy of the value as it stands at the resumption. Where nobody set one, as for a
        // session recovery, that is the initial `false`.
        T await_resume() const { return state_->value; }

    private:
        std::shared_ptr<State> state_;
    };
};

// A pass that answers each call by its script: an outcome at once, or (none) a wait until `finish`.
class ScriptedPass {
public:
    // What the pass was given, and when. The kept context includes the round's cancellation token,
    // which is how `lastRoundCancelled` can be checked while the call is still waiting.
    struct Call {
        SyncRoundContext round;
        double at = 0;
    };
    using Answer = std::optional<Outcome>;

    ScriptedPass(VirtualLoop& loop, std::vector<Answer> script) : loop_(loop), script_(std::move(script)) {}

    // The lambda hands over to a member coroutine instead of being one itself, so the coroutine's
    // frame refers to this object and not to the captures of a lambda. This object has to outlive
    // the calls it answers.
    AutomaticSyncCoordinator::Pass pass()
    {
        return [this](SyncRoundContext round) { return run(std::move(round)); };
    }

    // Releases the call that has waited longest. The value is set at once, but the coroutine
    // resumes from the queue, so the coordinator never continues inside this call. A step that
    // comes before any call is held fails the test instead of being lost.
    void finish(Outcome outcome)
    {
        ASSERT_FALSE(held_.empty()) << "no call of this pass is waiting";
        auto state = held_.front();
        held_.pop_front();
        state->value = std::move(outcome);
        loop_.post([state] { state->handle.resume(); });
    }

    const std::vector<Call>& calls() const { return calls_; }

    // Runs as each call starts, with the call's context.
    std::function<void(const SyncRoundContext&)> onCall;

private:
    QCoro::Task<Outcome> run(SyncRoundContext round)
    {
        // Equals the number of earlier calls, and so picks the answer. The call is recorded before
        // `onCall` and before any wait, which makes a held call count as a round the pass has
        // seen.
        const std::size_t index = calls_.size();
        calls_.push_back({round, loop_.now});
        if (onCall) onCall(round);
        // Past its end a script repeats its last answer: with {hold, done} the first call waits
        // and later ones complete, since index 2 is brought down to 1. An empty script completes
        // at once and is tested first, because `size() - 1` would wrap round for it.
        const Answer answer = script_.empty() ? Answer(Outcome::completed()) : script_[std::min(index, script_.size() - 1)];
        if (answer) co_return *answer;
        auto state = std::make_shared<Gate<Outcome>::State>();
        // Listed before the coroutine suspends. That is early enough on one thread: no `finish`
        // can come between this line and the wait.
        held_.push_back(state);
        Gate<Outcome>::Awaiter waiting(state);
        co_return co_await waiting;
    }

    VirtualLoop& loop_;
    std::vector<Answer> script_;
    std::vector<Call> calls_;
    std::deque<std::shared_ptr<Gate<Outcome>::State>> held_;
};

enum class Which { metadata, logs, snippets, bookmarks };

struct Request {
    Trigger trigger;
};
struct Advance {
    double seconds;
};
struct Finish {
    Which pass;
    Outcome outcome;
};
// Changes what the context provider will answer and tells the coordinator nothing. The coordinator
// finds out when it next asks, so it matters to a scenario whether a request follows the change or
// the round merely ends. The same type gives a scenario its starting context.
struct SetContext {
    // A literal: GCC 12 at -O2 takes a defaulted string member of the scenario table for uninitialised.
    const char* scope;
    bool enabled;
};
struct Active {
    bool active;
};
// Needs a recovery under way. A scenario gets there with sync off, `canRecover` set and a trigger
// that starts one, as `wake` does.
struct FinishRecovery {};
// Lets every round that waits for the vault's state go on.
struct ReleasePrerequisites {};
// The local store every pass takes changes (a user's edit; the request for it is a step of its own).
struct Edit {};
// What the passes' readiness depends on becomes this.
struct SetAvailability {
    // The scenarios depend only on whether the text is the same as when the passes started. The
    // harness begins with "ready", so any other text makes the next `availability` request wait
    // for a round of its own.
    const char* value;
};
// Checks of the state between steps; an unset field is not checked.
struct Expect {
    std::optional<bool> running = std::nullopt;
    // Fields with an inner optional have three states. Left out, nothing is checked; with a value,
    // that value is expected; with an empty inner optional, as in `.pending =
    // std::optional<Trigger>()`, the coordinator must have none. The inner type has to be written
    // out, because a bare nullopt empties the outer optional and means "not checked".
    std::optional<std::optional<Trigger>> pending = std::nullopt;
    // Whether automatic requests are held back for a retry. This is expected after an incomplete
    // round even while a local edit from that round, which is not held back, already has its own
    // round under way.
    std::optional<bool> defers = std::nullopt;
    std::optional<std::optional<Outcome>> metadataOutcome = std::nullopt;
    // Belongs to the scope in use. After the change to "scope-b" the expected value is the -100
    // stored for it, not the 0 just reached under "scope-a".
    std::optional<std::optional<double>> lastSuccess = std::nullopt;
    // Whether the cancellation of the last round the metadata pass saw is cancelled.
    std::optional<bool> lastRoundCancelled = std::nullopt;
    // Recoveries started so far in the scenario, whether or not they have ended.
    std::optional<int> recoveries = std::nullopt;
    // When the retry after an incomplete round starts (seconds on the test clock), or none.
    std::optional<std::optional<double>> nextRetry = std::nullopt;
};
using Step = std::variant<Request, Advance, Finish, SetContext, Active, FinishRecovery, ReleasePrerequisites, Edit,
                          SetAvailability, Expect>;

// One call of the metadata pass as a scenario expects it. An example for the flag: after a round
// completed at 0, `foreground` at 30 carries it, and so does `wake` at 89, which is 59 s after the
// round at 30. `periodic` at 119 does not, although the last round is only 30 s old, and neither
// does `foreground` at 181.2, 61 s after the last completed one.
struct Round {
    Trigger trigger;
    double at;
    // Whether the passes were told that a round completed moments ago.
    bool recentlyChecked = false;
    friend bool operator==(const Round&, const Round&) = default;
};
// One journal entry of the coordinator. The round identifier is not part of it, since a table
// cannot know it beforehand; `check` compares it with the one the passes were given.
struct Entry {
    Event event;
    std::optional<Trigger> trigger = std::nullopt;
    // Only a retry's wait carries one: its seconds.
    std::optional<std::int64_t> count = std::nullopt;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// A whole run as data: how the harness is set up, what is done, and what must have come out. The
// expected rounds, messages and journal entries are compared complete, so one too many fails just
// as one too few does. Designated initialisers have to follow the order of the fields, which
// decides where a new field can be set in the table.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<Round> rounds;
    std::vector<std::string> messages;
    std::vector<Entry> journal;
    std::vector<ScriptedPass::Answer> metadata = {};
    std::vector<ScriptedPass::Answer> logs = {};
    // Wired only when given; otherwise the coordinator's own passes answer `disabled`.
    std::optional<std::vector<ScriptedPass::Answer>> snippets = std::nullopt;
    std::optional<std::vector<ScriptedPass::Answer>> bookmarks = std::nullopt;
    SetContext context = {"scope-a", true};
    // False leaves the coordinator as constructed, without a context provider, passes or session
    // recovery. Only the recording of its messages is connected.
    bool wired = true;
    // Decides what a refusal looks like while sync is off. True leads to the texts about restoring
    // the sign-in and lets `wake` start a recovery; false leads to the plain text that automatic
    // sync is switched off.
    bool canRecover = false;
    // Rounds wait for the vault's state until the test releases them.
    bool prerequisitesHeld = false;
    // Every pass that answers notes the local store as it finds it (see `Edit`).
    bool passesNoteLocalState = false;
    // The coordinator is told what the passes' readiness depends on (see `SetAvailability`).
    bool probesAvailability = false;
    // How the metadata and the logs pass read their collections, with the documents read.
    std::optional<std::pair<SyncRoundReading, std::int64_t>> metadataReads = std::nullopt;
    // Both readings end up in a single entry. With 2 documents read as `changes` by the metadata
    // pass and 1 as `mark` by the logs pass, the round journals `readChanges`, the heavier kind,
    // with the count 2 + 1 = 3.
    std::optional<std::pair<SyncRoundReading, std::int64_t>> logsReads = std::nullopt;
    // Last-success dates already stored, by scope, and those expected at the end (seconds on the test clock).
    std::map<std::string, double> storedBefore = {};
    // Only the scopes listed are looked up, so a scope left out is not required to be empty.
    std::map<std::string, double> storedAfter = {};
};

// The dash keeps the parts of a printed entry in their places when there is no trigger but a count
// follows, as for a reading.
std::string describe(const std::optional<Trigger>& trigger)
{
    return trigger ? std::string(rawValue(*trigger)) : "-";
}

} // namespace

namespace Kelvary {
// GoogleTest finds this through argument-dependent lookup. It therefore stands in the namespace of
// SyncAttemptOutcome, not in the unnamed one, and ahead of the comparisons that print outcomes.
inline void PrintTo(const SyncAttemptOutcome& outcome, std::ostream* stream)
{
    *stream << static_cast<int>(outcome.kind) << "(" << outcome.text << ")";
}
} // namespace Kelvary

namespace {

// Lets a failed comparison show the trigger, the time and the flag in words instead of the bytes
// of the struct.
std::ostream& operator<<(std::ostream& stream, const Round& round)
{
    return stream << rawValue(round.trigger) << "@" << round.at << (round.recentlyChecked ? " (recently checked)" : "");
}
std::ostream& operator<<(std::ostream& stream, const Entry& entry)
{
    stream << rawValue(entry.event) << ":" << describe(entry.trigger);
    if (entry.count) stream << ":" << *entry.count;
    return stream;
}

// Ties one coordinator to the virtual loop, four scripted passes, and a settings file and journal
// in a directory of its own, then plays a scenario against it. `run` applies a step and drains the
// loop, callbacks record calls and messages meanwhile, and `check` compares the records after the
// last step. The destructor then has to bring the waiting coroutines to their end while the
// members they refer to still exist.
class Harness {
public:
    // Members are initialised in the order of their declaration. The clock functions capture
    // `this` and read `loop_`, which is declared ahead of the journal and the coordinator. The
    // coordinator gets the default timing, and the scenarios count on its lengths: 1.2 s before a
    // local edit's round, 60 s for a recent success, 120 s for the deadline and 300 s between
    // periodic rounds.
    explicit Harness(const Scenario& scenario)
        : defaults_(QString::fromStdString(dir_.file("defaults.json"))),
          journal_(dir_.file("events.json"), [this] { return date(loop_.now); }),
          coordinator_(defaults_, AutomaticSyncCoordinator::Timing{}, [this] { return date(loop_.now); }, &journal_,
                       loop_.sleep(), loop_.scheduler()),
          context_{scenario.context.scope, scenario.context.enabled},
          canRecover_(scenario.canRecover),
          prerequisitesHeld_(scenario.prerequisitesHeld),
          metadata_(loop_, scenario.metadata),
          logs_(loop_, scenario.logs),
          snippets_(loop_, scenario.snippets.value_or(std::vector<ScriptedPass::Answer>{})),
          bookmarks_(loop_, scenario.bookmarks.value_or(std::vector<ScriptedPass::Answer>{}))
    {
        // Has to be in place before a request makes the coordinator take up the scope and look for
        // its date.
        for (const auto& [scope, seconds] : scenario.storedBefore) {
            defaults_.set(lastSuccessKey(scope), date(seconds));
        }
        // Connected before the wiring, so the list starts with the very first message. The text is
        // read while the signal is delivered; a second signal for the same text would show up as a
        // double entry and fail the comparison.
        QObject::connect(&coordinator_, &AutomaticSyncCoordinator::messageChanged,
                         [this] { messages_.push_back(coordinator_.message()); });
        if (!scenario.wired) return;
        coordinator_.setContextProvider([this] { return context_; });
        coordinator_.setPrepare([this] { ++prepares_; });
        coordinator_.setMetadataPass(metadata_.pass());
        coordinator_.setLogsPass(logs_.pass());
        if (scenario.snippets) coordinator_.setSnippetsPass(snippets_.pass());
        if (scenario.bookmarks) coordinator_.setBookmarksPass(bookmarks_.pass());
        coordinator_.setCanRecoverSession([this] { return canRecover_; });
        coordinator_.setRecoverSession([this] { return recover(); });
        // The round waits for this before its passes start. The token matters for the case in
        // which the test never releases the wait: the deadline's cancellation is then the only way
        // out.
        coordinator_.setPrerequisites([this](CancellationToken cancellation) { return prerequisites(cancellation); });
        if (scenario.probesAvailability) coordinator_.setAvailabilityProbe([this] { return availability_; });
        const auto noteState = [this, notes = scenario.passesNoteLocalState](const SyncRoundContext& round) {
            // The capture is evaluated anew for each call of a pass, not once in the constructor.
            // With `revision_` at 0 when the call starts, the predicate holds until an `Edit`
            // makes it 1. From then on a local edit asked for during the round is no longer
            // covered, and the next round's calls note 1.
            if (notes) round.noteLocalState("store", [this, taken = revision_] { return revision_ == taken; });
        };
        // Adds a reading to the noted state for the passes that can have one. The lambdas hold
        // copies, because they are called long after this constructor and its parameter are gone.
        const auto reads = [noteState](std::optional<std::pair<SyncRoundReading, std::int64_t>> reading) {
            return [noteState, reading](const SyncRoundContext& round) {
                noteState(round);
                if (reading) round.noteReading(reading->first, reading->second);
            };
        };
        metadata_.onCall = reads(scenario.metadataReads);
        logs_.onCall = reads(scenario.logsReads);
        snippets_.onCall = noteState;
        bookmarks_.onCall = noteState;
    }

    // Lets the periodic loop, a waiting retry and a session recovery see their end, so that no coroutine is
    // left waiting.
    ~Harness()
    {
        // Ends the periodic requests first, whose loop would otherwise still be waiting for its
        // next turn.
        coordinator_.setActive(false);
        // The new scope with sync off makes a round or a waiting retry obsolete, but the
        // coordinator learns of it only through a request. Without a provider there is nothing to
        // ask, so an unwired coordinator gets none. A pass call that is still held is not released
        // here: a script with `hold` needs its own `Finish` step.
        context_ = {"teardown", false};
        if (coordinator_.hasContextProvider()) coordinator_.request(Trigger::manual);
        release();
        loop_.drain();
        // A session recovery the scenario left running (one the teardown's own request may start, too).
        if (auto state = std::exchange(recovery_, nullptr); state && state->handle) {
            // Comes after the first drain, since a recovery started by the teardown reaches its
            // wait and sets its handle only there. The member was cleared beforehand, so the same
            // handle is not resumed a second time. The drain that follows lets the coordinator
            // finish what it does after a recovery.
            state->handle.resume();
            loop_.drain();
        }
    }

    static Date date(double sinceEpoch) { return Date::fromTimeIntervalSince1970(epoch + sinceEpoch); }
    static QString lastSuccessKey(const std::string& scope)
    {
        // Built from the coordinator's own prefix, so the harness looks where the coordinator
        // writes even if the prefix changes.
        return QString::fromStdString(AutomaticSyncCoordinator::lastSuccessKeyPrefix + scope);
    }

    void run(const Step& step)
    {
        // The type of the step picks the `apply` overload, so a new kind of step has to bring its
        // own.
        std::visit([this](const auto& action) { apply(action); }, step);
        // Lets the effects settle at the current time. A manual request whose passes answer at
        // once is a finished round before the next step begins, while a local edit still waits for
        // the clock to move.
        loop_.drain();
    }

    // Runs before the destructor, whose own request may add further messages and entries. Those
    // stay out of the comparison.
    void check(const Scenario& scenario)
    {
        std::vector<Round> rounds;
        // The metadata pass stands for the round here; that the logs pass was called for the same
        // rounds is checked with the `started` entries below.
        for (const auto& call : metadata_.calls()) rounds.push_back({call.round.trigger, call.at, call.round.recentlyChecked});
        EXPECT_EQ(rounds, scenario.rounds);
        EXPECT_EQ(messages_, scenario.messages);

        std::vector<Entry> entries;
        // Counts the `started` entries met so far and serves as an index at the same time: before
        // the increment it points to the call that belongs to the entry, and afterwards `started -
        // 1` is the round that the following entries must name.
        std::size_t started = 0;
        for (const auto& entry : journal_.entries()) {
            if (entry.component != SyncDiagnosticsJournal::Component::coordinator) continue;
            entries.push_back({entry.event, entry.trigger, entry.count});
            // Only the entries of a round's own course carry its identifier, the one its passes were given.
            switch (entry.event) {
            case Event::started:
                // Stops before an index past the end when the journal has a start that the
                // metadata pass never saw.
                ASSERT_LT(started, metadata_.calls().size());
                EXPECT_EQ(entry.roundID, metadata_.calls()[started].round.id);
                // One round means one identifier for both passes, or their entries in a journal
                // could not be brought together.
                EXPECT_EQ(logs_.calls()[started].round.id, metadata_.calls()[started].round.id);
                ++started;
                break;
            case Event::timedOut:
                // A round still waiting for what its passes depend on has started none of them.
                if (started == 0) {
                    // No call exists to compare with, so only the presence of an identifier is
                    // asked for. This is the scenario of the vault state that never comes, which
                    // journals `requested`, `timedOut` and `cancelled` with no `started` between
                    // them.
                    EXPECT_TRUE(entry.roundID.has_value());
                    break;
                }
                // Once a round has started, a timeout has to name the latest one, like the events
                // below.
                [[fallthrough]];
            case Event::completed:
            case Event::incomplete:
            case Event::checkedMark:
            case Event::readChanges:
            case Event::readWhole:
                // Guards `started - 1`, which would wrap round to a huge index at 0.
                ASSERT_GT(started, 0u);
                EXPECT_EQ(entry.roundID, metadata_.calls()[started - 1].round.id);
                break;
            // Requests and what becomes of them, such as `queued`, `covered` and `disabled`, must
            // carry no identifier, and neither must `cancelled` and `retryScheduled`. A new event
            // that does carry one needs a case above.
            default: EXPECT_FALSE(entry.roundID.has_value()) << rawValue(entry.event);
            }
        }
        EXPECT_EQ(entries, scenario.journal);
        for (const auto& [scope, seconds] : scenario.storedAfter) {
            EXPECT_EQ(defaults_.dateValue(lastSuccessKey(scope)), date(seconds)) << scope;
        }
    }

private:
    void apply(const Request& action) { coordinator_.request(action.trigger); }
    void apply(const Advance& action) { loop_.advance(action.seconds); }
    void apply(const Finish& action)
    {
        // There is no default on purpose of completeness: a compiler that warns about unhandled
        // enumerators points here when `Which` grows.
        switch (action.pass) {
        case Which::metadata: metadata_.finish(action.outcome); break;
        case Which::logs: logs_.finish(action.outcome); break;
        case Which::snippets: snippets_.finish(action.outcome); break;
        case Which::bookmarks: bookmarks_.finish(action.outcome); break;
        }
    }
    void apply(const SetContext& action) { context_ = {action.scope, action.enabled}; }
    void apply(const Active& action) { coordinator_.setActive(action.active); }
    void apply(const FinishRecovery&)
    {
        ASSERT_TRUE(recovery_) << "no recovery is running";
        // Moving leaves the member null, so the destructor finds no recovery to resume again. The
        // posted function shares the state and keeps it alive until it has run.
        auto state = std::move(recovery_);
        loop_.post([state] { state->handle.resume(); });
    }
    void apply(const ReleasePrerequisites&)
    {
        // Cleared first, so rounds that begin later do not wait at all, while those already
        // waiting are woken. One step is thus enough for both rounds of a scenario such as
        // `launch` followed by `confirmedRecentOverwrite`.
        prerequisitesHeld_ = false;
        release();
    }
    // Makes the predicates noted so far false and does nothing else. The coordinator hears of an
    // edit only through `Request{Trigger::localChange}`, so a scenario can also send that request
    // without an `Edit`, for a change the passes had already taken.
    void apply(const Edit&) { ++revision_; }
    void apply(const SetAvailability& action) { availability_ = action.value; }
    // Looks at the state between steps, when the queue is empty. The fields are checked
    // independently, so one failing expectation does not hide the others.
    void apply(const Expect& expect)
    {
        if (expect.nextRetry) {
            // An expected number becomes a date on the test clock. The 46.2 of the doubling
            // scenario, for example, is the round at 16.2 plus the second wait of 30 s.
            std::optional<Date> wanted;
            if (*expect.nextRetry) wanted = date(**expect.nextRetry);
            EXPECT_EQ(coordinator_.nextRetryAt(), wanted);
        }
        if (expect.running) {
            EXPECT_EQ(coordinator_.isRunning(), *expect.running);
        }
        if (expect.pending) {
            EXPECT_EQ(coordinator_.pendingTrigger(), *expect.pending);
        }
        if (expect.defers) {
            EXPECT_EQ(coordinator_.defersAutomaticChanges(), *expect.defers);
        }
        if (expect.metadataOutcome) {
            EXPECT_EQ(coordinator_.metadataOutcome(), *expect.metadataOutcome);
        }
        if (expect.lastSuccess) {
            std::optional<Date> wanted;
            if (*expect.lastSuccess) wanted = date(**expect.lastSuccess);
            EXPECT_EQ(coordinator_.lastSuccessfulSyncAt(), wanted);
        }
        if (expect.lastRoundCancelled) {
            // `back()` needs at least one call. A scenario whose round never got to its passes has
            // no token to look at and stops here.
            ASSERT_FALSE(metadata_.calls().empty());
            EXPECT_EQ(metadata_.calls().back().round.cancellation.isCancelled(), *expect.lastRoundCancelled);
        }
        if (expect.recoveries) {
            EXPECT_EQ(recoveries_, *expect.recoveries);
        }
    }

    // A wait for the vault's state: it ends when the test releases it or the round's cancellation arrives.
    struct HeldPrerequisite {
        // Set before the wait is listed in `held_`, so a wake has a handle to resume.
        std::coroutine_handle<> handle;
        CancellationRegistration registration;
        // A release and a cancellation can both queue a wake for the same wait. The first to run
        // sets this, and the second then leaves alone a handle whose coroutine has gone on or
        // ended.
        bool done = false;
    };
    class PrerequisiteAwaiter {
    public:
        PrerequisiteAwaiter(Harness& harness, CancellationToken cancellation)
            : harness_(harness), cancellation_(std::move(cancellation))
        {
        }
        // A round that is already cancelled goes straight on and is never listed in `held_`.
        bool await_ready() const { return cancellation_.isCancelled(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            auto held = std::make_shared<HeldPrerequisite>();
            held->handle = handle;
            // Listed for `release` before the cancellation is connected. `wake` only queues the
            // resumption, so even a callback that ran during the registration could not resume the
            // coroutine while it is still suspending.
            harness_.held_.push_back(held);
            // The callback gets the harness and a weak pointer, not the awaiter, which goes when
            // the wait is over. A shared pointer could let the wait, which owns the registration,
            // keep itself alive.
            Harness* harness = &harness_;
            std::weak_ptr<HeldPrerequisite> weak = held;
            held->registration = cancellation_.onCancel([harness, weak] {
                if (auto waiting = weak.lock()) harness->wake(waiting);
            });
        }
        void await_resume() const {}

    private:
        Harness& harness_;
        CancellationToken cancellation_;
    };

    // There are two ways out of the wait: the test's release, after which the passes can start,
    // and the round's cancellation. The result does not tell them apart; the caller gave the token
    // and can ask it.
    QCoro::Task<void> prerequisites(CancellationToken cancellation)
    {
        if (!prerequisitesHeld_) co_return;
        PrerequisiteAwaiter waiting(*this, std::move(cancellation));
        co_await waiting;
    }
    // Queues the resumption instead of making it, because the caller may be inside a cancellation
    // callback or in the loop over the held waits.
    void wake(const std::shared_ptr<HeldPrerequisite>& held)
    {
        loop_.post([held] {
            if (held->done) return;
            held->done = true;
            held->handle.resume();
        });
    }
    void release()
    {
        // The list is emptied before the loop, so waits that begin later go into a fresh one. It
        // may still contain waits that a cancellation has ended, since nothing takes those out:
        // after the deadline at 120 the destructor's release meets the same wait again, and `done`
        // makes that wake do nothing.
        for (const auto& held : std::exchange(held_, {})) wake(held);
    }

    QCoro::Task<void> recover()
    {
        // Counted at the start, so an `Expect` sees a recovery that is still running. A single
        // `recovery_` is enough for the scenarios, which expect `availability` and `manual` during
        // a recovery to leave the count at 1.
        ++recoveries_;
        recovery_ = std::make_shared<Gate<bool>::State>();
        Gate<bool>::Awaiter waiting(recovery_);
        co_await waiting;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // coordinator goes before the loop it schedules on, and the directory goes after the settings
    // and the journal whose files it holds. The passes go before the coordinator, which is why the
    // destructor's body has to finish their calls first.
    TemporaryDirectory dir_;
    VirtualLoop loop_;
    UserDefaults defaults_;
    SyncDiagnosticsJournal journal_;
    AutomaticSyncCoordinator coordinator_;
    AutomaticSyncCoordinator::Context context_;
    bool canRecover_;
    bool prerequisitesHeld_;
    // Stands for the contents of the local store: an equal number means that nothing was edited
    // since.
    int revision_ = 0;
    std::string availability_ = "ready";
    std::vector<std::shared_ptr<HeldPrerequisite>> held_;
    ScriptedPass metadata_;
    ScriptedPass logs_;
    ScriptedPass snippets_;
    ScriptedPass bookmarks_;
    std::vector<std::string> messages_;
    int prepares_ = 0;
    int recoveries_ = 0;
    // Null while no recovery waits for the test. Both `FinishRecovery` and the destructor decide
    // by that.
    std::shared_ptr<Gate<bool>::State> recovery_;
};

const ScriptedPass::Answer hold = std::nullopt;
const ScriptedPass::Answer done = Outcome::completed();

// The expected texts are written out instead of taken from the coordinator, so a changed message
// shows up as a failed scenario. A local edit's round opens with `queued` where the others open
// with `syncing`, because it first waits for further edits.
constexpr const char* syncing = "正在同步…";
constexpr const char* queued = "已排入同步";
constexpr const char* completed = "同步完成";
constexpr const char* incomplete = "同步尚未全部完成";
constexpr const char* cancelled = "同步已取消，等待下一次同步";
constexpr const char* switchedOff = "自動同步已關閉";

} // namespace

// The numbers in the table follow from the default timing. In the scenario of the growing wait the
// launch at 0 stays incomplete, and waits of 15, 30, 60, 120 and 240 s put the retries at 15, 45,
// 105, 225 and 465. The next doubling would give 480 s, but the periodic interval of 300 s is the
// limit, so the following retries are due at 765 and 1065.
TEST(AutomaticSyncCoordinator, Scenarios)
{
    // In the journal lists a request made during a round is followed by `covered` when that round
    // takes it in and by `queued` when it has to wait. The one pending trigger is journalled as
    // `requested` again when its own round comes. A queued local edit can still turn into
    // `covered` once the round completes. `confirmedRecentOverwrite` displaces a pending `manual`,
    // so five requests before the first passes and two more after them end in two rounds.
    const std::vector<Scenario> scenarios = {
        {
            .name = "a request before the passes are wired changes nothing",
            .steps = {Request{Trigger::launch}, Expect{.running = false}},
            .rounds = {},
            .messages = {},
            .journal = {},
            .wired = false,
        },
        {
            .name = "local edits wait 1.2 s, and one that arrives meanwhile is taken in by the same round",
            .steps =
                {
                    Request{Trigger::localChange},
                    Expect{.running = true},
                    Advance{0.5},
                    Request{Trigger::localChange},
                    Expect{.pending = std::optional<Trigger>()},
                    Advance{0.69},
                    Expect{.running = true, .lastSuccess = std::optional<double>()},
                    Advance{0.01},
                    Expect{.running = false, .pending = std::optional<Trigger>(), .lastSuccess = 1.2},
                    Advance{1.2},
                    Expect{.running = false, .lastSuccess = 1.2},
                },
            .rounds = {{Trigger::localChange, 1.2}},
            .messages = {queued, completed},
            .journal =
                {
                    {Event::requested, Trigger::localChange},
                    {Event::requested, Trigger::localChange},
                    {Event::covered, Trigger::localChange},
                    {Event::started, Trigger::localChange},
                    {Event::completed},
                },
            .storedAfter = {{"scope-a", 1.2}},
        },
        {
            .name = "before its passes start a round covers every request but those its passes would treat otherwise",
            .steps =
                {
                    Request{Trigger::launch},
                    Request{Trigger::foreground},
                    Request{Trigger::availability},
                    Request{Trigger::wake},
                    Request{Trigger::manual},
                    Expect{.running = true, .pending = Trigger::manual},
                    Request{Trigger::confirmedRecentOverwrite},
                    Request{Trigger::periodic},
                    Expect{.pending = Trigger::confirmedRecentOverwrite},
                    ReleasePrerequisites{},
                    Expect{.running = false},
                },
            .rounds = {{Trigger::launch, 0}, {Trigger::confirmedRecentOverwrite, 0}},
            .messages = {syncing, completed, syncing, completed},
            .journal =
                {
                    {Event::requested, Trigger::launch},
                    {Event::requested, Trigger::foreground},
                    {Event::covered, Trigger::foreground},
                    {Event::requested, Trigger::availability},
                    {Event::covered, Trigger::availability},
                    {Event::requested, Trigger::wake},
                    {Event::covered, Trigger::wake},
                    {Event::requested, Trigger::manual},
                    {Event::queued, Trigger::manual},
                    {Event::requested, Trigger::confirmedRecentOverwrite},
                    {Event::queued, Trigger::confirmedRecentOverwrite},
                    {Event::requested, Trigger::periodic},
                    {Event::covered, Trigger::periodic},
                    {Event::started, Trigger::launch},
                    {Event::completed},
                    {Event::requested, Trigger::confirmedRecentOverwrite},
                    {Event::started, Trigger::confirmedRecentOverwrite},
                    {Event::completed},
                },
            .prerequisitesHeld = true,
        },
        {
            .name = "a local edit asked for while the passes run is covered only when every pass still finds its state",
            .steps =
                {
                    // The request stands for a change every pass already took (its announcement came late).
                    Request{Trigger::manual},
                    Request{Trigger::localChange},
                    Expect{.pending = Trigger::localChange},
                    Finish{Which::metadata, Outcome::completed()},
                    Expect{.running = false, .pending = std::optional<Trigger>()},
                    // This one was made after the passes took their state.
                    Request{Trigger::manual},
                    Edit{},
                    Request{Trigger::localChange},
                    Finish{Which::metadata, Outcome::completed()},
                    Expect{.running = true},
                    Advance{1.2},
                    Expect{.running = false},
                },
            .rounds = {{Trigger::manual, 0}, {Trigger::manual, 0}, {Trigger::localChange, 1.2, true}},
            .messages = {syncing, completed, syncing, completed, queued, completed},
            .journal =
                {
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::requested, Trigger::localChange},
                    {Event::queued, Trigger::localChange},
                    {Event::completed},
                    {Event::covered, Trigger::localChange},
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::requested, Trigger::localChange},
                    {Event::queued, Trigger::localChange},
                    {Event::completed},
                    {Event::requested, Trigger::localChange},
                    {Event::started, Trigger::localChange},
                    {Event::completed},
                },
            .metadata = {hold, hold, done},
            .snippets = std::vector<ScriptedPass::Answer>{Outcome::completed()},
            .bookmarks = std::vector<ScriptedPass::Answer>{Outcome::disabled()},
            .passesNoteLocalState = true,
        },
        {
            .name = "a pass that took part but noted no local state leaves a late local edit its own round",
            .steps =
                {
                    Request{Trigger::manual},
                    Request{Trigger::localChange},
                    Finish{Which::metadata, Outcome::completed()},
                    Advance{1.2},
                },
            .rounds = {{Trigger::manual, 0}, {Trigger::localChange, 1.2, true}},
            .messages = {syncing, completed, queued, completed},
            .journal =
                {
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::requested, Trigger::localChange},
                    {Event::queued, Trigger::localChange},
                    {Event::completed},
                    {Event::requested, Trigger::localChange},
                    {Event::started, Trigger::localChange},
                    {Event::completed},
                },
            .metadata = {hold, done},
            // Snippets take part and note nothing: the scenario's passes note nothing at all.
            .snippets = std::vector<ScriptedPass::Answer>{Outcome::completed()},
        },
        {
            .name = "availability while the passes run is covered while what they depend on is as they started",
            .steps =
                {
                    Request{Trigger::availability},
                    Request{Trigger::availability},
                    Expect{.pending = std::optional<Trigger>()},
                    SetAvailability{"not ready"},
                    Request{Trigger::availability},
                    Expect{.pending = Trigger::availability},
                    Finish{Which::metadata, Outcome::completed()},
                    Expect{.running = false},
                },
            .rounds = {{Trigger::availability, 0}, {Trigger::availability, 0}},
            .messages = {syncing, completed, syncing, completed},
            .journal =
                {
                    {Event::requested, Trigger::availability},
                    {Event::started, Trigger::availability},
                    {Event::requested, Trigger::availability},
                    {Event::covered, Trigger::availability},
                    {Event::requested, Trigger::availability},
                    {Event::queued, Trigger::availability},
                    {Event::completed},
                    {Event::requested, Trigger::availability},
                    {Event::started, Trigger::availability},
                    {Event::completed},
                },
            .metadata = {hold, done},
            .probesAvailability = true,
        },
        {
            .name = "an activation, a wake or an edit within a minute of a completed round only checks; others do not",
            .steps =
                {
                    Request{Trigger::launch},
                    Advance{30},
                    Request{Trigger::foreground},
                    Advance{59},
                    Request{Trigger::wake},
                    Advance{30},
                    Request{Trigger::periodic},
                    Request{Trigger::manual},
                    Request{Trigger::localChange},
                    Advance{1.2},
                    // An incomplete round leaves something to do: the next round reads what it must.
                    Request{Trigger::foreground},
                    Request{Trigger::foreground},
                    Advance{61},
                    Request{Trigger::foreground},
                },
            .rounds = {{Trigger::launch, 0},
                       {Trigger::foreground, 30, true},
                       {Trigger::wake, 89, true},
                       {Trigger::periodic, 119},
                       {Trigger::manual, 119},
                       {Trigger::localChange, 120.2, true},
                       {Trigger::foreground, 120.2, true},
                       {Trigger::foreground, 120.2},
                       {Trigger::foreground, 181.2}},
            .messages = {syncing, completed, syncing, completed, syncing, completed, syncing, completed, syncing,
                         completed, queued, completed, syncing, incomplete, syncing, completed, syncing, completed},
            .journal =
                {
                    {Event::requested, Trigger::launch},
                    {Event::started, Trigger::launch},
                    {Event::completed},
                    {Event::requested, Trigger::foreground},
                    {Event::started, Trigger::foreground},
                    {Event::completed},
                    {Event::requested, Trigger::wake},
                    {Event::started, Trigger::wake},
                    {Event::completed},
                    {Event::requested, Trigger::periodic},
                    {Event::started, Trigger::periodic},
                    {Event::completed},
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::completed},
                    {Event::requested, Trigger::localChange},
                    {Event::started, Trigger::localChange},
                    {Event::completed},
                    {Event::requested, Trigger::foreground},
                    {Event::started, Trigger::foreground},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 15},
                    {Event::requested, Trigger::foreground},
                    {Event::started, Trigger::foreground},
                    {Event::completed},
                    {Event::requested, Trigger::foreground},
                    {Event::started, Trigger::foreground},
                    {Event::completed},
                },
            .metadata = {done, done, done, done, done, done, Outcome::waiting("尚有變更"), done},
        },
        {
            .name = "a round journals the heaviest reading of its passes and the documents they read",
            .steps = {Request{Trigger::periodic}},
            .rounds = {{Trigger::periodic, 0}},
            .messages = {syncing, completed},
            .journal =
                {
                    {Event::requested, Trigger::periodic},
                    {Event::started, Trigger::periodic},
                    {Event::readChanges, std::nullopt, 3},
                    {Event::completed},
                },
            .metadataReads = std::pair{SyncRoundReading::changes, std::int64_t{2}},
            .logsReads = std::pair{SyncRoundReading::mark, std::int64_t{1}},
        },
        {
            .name = "logsOpened always runs without a success, and within 60 s after one is ignored",
            .steps =
                {
                    Request{Trigger::logsOpened},
                    Advance{59},
                    Request{Trigger::logsOpened},
                    Expect{.running = false},
                    Advance{1},
                    Request{Trigger::logsOpened},
                },
            .rounds = {{Trigger::logsOpened, 0}, {Trigger::logsOpened, 60}},
            .messages = {syncing, completed, syncing, completed},
            .journal =
                {
                    {Event::requested, Trigger::logsOpened},
                    {Event::started, Trigger::logsOpened},
                    {Event::completed},
                    {Event::requested, Trigger::logsOpened},
                    {Event::started, Trigger::logsOpened},
                    {Event::completed},
                },
        },
        {
            .name = "a pending confirmedRecentOverwrite is never replaced and runs after an incomplete round",
            .steps =
                {
                    Request{Trigger::manual},
                    Request{Trigger::confirmedRecentOverwrite},
                    Request{Trigger::periodic},
                    Expect{.pending = Trigger::confirmedRecentOverwrite},
                    Finish{Which::metadata, Outcome::waiting("需要確認")},
                    Expect{.running = false, .defers = false,
                           .metadataOutcome = std::optional<Outcome>(Outcome::completed())},
                },
            .rounds = {{Trigger::manual, 0}, {Trigger::confirmedRecentOverwrite, 0}},
            .messages = {syncing, incomplete, syncing, completed},
            .journal =
                {
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::requested, Trigger::confirmedRecentOverwrite},
                    {Event::queued, Trigger::confirmedRecentOverwrite},
                    {Event::requested, Trigger::periodic},
                    {Event::queued, Trigger::periodic},
                    {Event::incomplete},
                    {Event::requested, Trigger::confirmedRecentOverwrite},
                    {Event::started, Trigger::confirmedRecentOverwrite},
                    {Event::completed},
                },
            .metadata = {hold, done},
        },
        {
            .name = "after an incomplete round automatic requests wait for a retry whose wait doubles; a user's starts at once",
            .steps =
                {
                    Request{Trigger::launch},
                    Expect{.running = false, .defers = true,
                           .metadataOutcome = std::optional<Outcome>(Outcome::retryable("網路暫時無法完成同步，將自動重試。")),
                           .nextRetry = std::optional<double>(15)},
                    Request{Trigger::localChange},
                    Request{Trigger::availability},
                    Request{Trigger::logsOpened},
                    Expect{.running = false, .nextRetry = std::optional<double>(15)},
                    // The edit is the retry's trigger: another automatic one never replaces it.
                    Advance{15},
                    Expect{.running = true, .nextRetry = std::optional<std::optional<double>>(std::nullopt)},
                    Advance{1.2},
                    Expect{.running = false, .defers = true, .nextRetry = std::optional<double>(46.2)},
                    Advance{29},
                    Request{Trigger::manual},
                    Expect{.running = false, .nextRetry = std::optional<double>(105.2)},
                    Advance{60},
                    Expect{.defers = false, .nextRetry = std::optional<std::optional<double>>(std::nullopt)},
                    Request{Trigger::launch},
                },
            .rounds = {{Trigger::launch, 0},
                       {Trigger::localChange, 16.2},
                       {Trigger::manual, 45.2},
                       {Trigger::retry, 105.2},
                       {Trigger::launch, 105.2}},
            .messages = {syncing, incomplete, queued, incomplete, syncing, incomplete, syncing, completed, syncing,
                         completed},
            .journal =
                {
                    {Event::requested, Trigger::launch},
                    {Event::started, Trigger::launch},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 15},
                    {Event::requested, Trigger::localChange},
                    {Event::queued, Trigger::localChange},
                    {Event::requested, Trigger::availability},
                    {Event::queued, Trigger::availability},
                    {Event::requested, Trigger::logsOpened},
                    {Event::queued, Trigger::logsOpened},
                    {Event::requested, Trigger::localChange},
                    {Event::started, Trigger::localChange},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 30},
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 60},
                    {Event::requested, Trigger::retry},
                    {Event::started, Trigger::retry},
                    {Event::completed},
                    {Event::requested, Trigger::launch},
                    {Event::started, Trigger::launch},
                    {Event::completed},
                },
            .metadata = {Outcome::retryable("網路暫時無法完成同步，將自動重試。"), Outcome::waiting("尚未就緒"),
                         Outcome::retryable("網路暫時無法完成同步，將自動重試。"), done},
        },
        {
            .name = "the retry's wait stops growing at the periodic interval",
            .steps =
                {
                    Request{Trigger::launch},
                    Advance{15},
                    Advance{30},
                    Advance{60},
                    Advance{120},
                    Advance{240},
                    Expect{.nextRetry = std::optional<double>(465 + 300)},
                    Advance{300},
                    Expect{.nextRetry = std::optional<double>(765 + 300)},
                },
            .rounds = {{Trigger::launch, 0},
                       {Trigger::retry, 15},
                       {Trigger::retry, 45},
                       {Trigger::retry, 105},
                       {Trigger::retry, 225},
                       {Trigger::retry, 465},
                       {Trigger::retry, 765}},
            .messages = {syncing, incomplete, syncing, incomplete, syncing, incomplete, syncing, incomplete, syncing,
                         incomplete, syncing, incomplete, syncing, incomplete},
            .journal =
                {
                    {Event::requested, Trigger::launch},
                    {Event::started, Trigger::launch},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 15},
                    {Event::requested, Trigger::retry},
                    {Event::started, Trigger::retry},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 30},
                    {Event::requested, Trigger::retry},
                    {Event::started, Trigger::retry},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 60},
                    {Event::requested, Trigger::retry},
                    {Event::started, Trigger::retry},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 120},
                    {Event::requested, Trigger::retry},
                    {Event::started, Trigger::retry},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 240},
                    {Event::requested, Trigger::retry},
                    {Event::started, Trigger::retry},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 300},
                    {Event::requested, Trigger::retry},
                    {Event::started, Trigger::retry},
                    {Event::incomplete},
                    {Event::retryScheduled, Trigger::retry, 300},
                },
            .logs = {Outcome::retryable("雲端服務暫時無法完成 Logs 同步，將自動重試。")},
        },
        {
            .name = "a local edit made during a round gets one more round right after it, also after an incomplete one",
            .steps =
                {
                    Request{Trigger::manual},
                    Request{Trigger::localChange},
                    Finish{Which::metadata, Outcome::retryable("同步期間資料變更，將再次同步。")},
                    Expect{.running = true, .pending = std::optional<Trigger>(), .defers = true,
                           .nextRetry = std::optional<std::optional<double>>(std::nullopt)},
                    Advance{1.2},
                    Expect{.running = false, .defers = false},
                },
            .rounds = {{Trigger::manual, 0}, {Trigger::localChange, 1.2}},
            .messages = {syncing, incomplete, queued, completed},
            .journal =
                {
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::requested, Trigger::localChange},
                    {Event::queued, Trigger::localChange},
                    {Event::incomplete},
                    {Event::requested, Trigger::localChange},
                    {Event::started, Trigger::localChange},
                    {Event::completed},
                },
            .metadata = {hold, done},
            .snippets = std::vector<ScriptedPass::Answer>{Outcome::completed()},
            .bookmarks = std::vector<ScriptedPass::Answer>{Outcome::disabled()},
        },
        {
            .name = "a round waits for the vault's state before its passes start",
            .steps =
                {
                    Request{Trigger::launch},
                    Advance{2},
                    Expect{.running = true},
                    ReleasePrerequisites{},
                    Expect{.running = false, .lastSuccess = 2.0},
                },
            .rounds = {{Trigger::launch, 2}},
            .messages = {syncing, completed},
            .journal =
                {
                    {Event::requested, Trigger::launch},
                    {Event::started, Trigger::launch},
                    {Event::completed},
                },
            .prerequisitesHeld = true,
        },
        {
            .name = "a vault state that never comes: the deadline cancels the waiting round before any pass",
            .steps =
                {
                    Request{Trigger::launch},
                    Advance{120},
                    Expect{.running = false, .defers = true, .nextRetry = std::optional<double>(135)},
                },
            .rounds = {},
            .messages = {syncing, "同步逾時，等待下一次同步", cancelled},
            .journal =
                {
                    {Event::requested, Trigger::launch},
                    {Event::timedOut},
                    {Event::cancelled},
                    {Event::retryScheduled, Trigger::retry, 15},
                },
            .prerequisitesHeld = true,
        },
        {
            .name = "connection logs left out (a newer log file) do not make the round incomplete",
            .steps = {Request{Trigger::launch}, Expect{.defers = false, .lastSuccess = 0.0}},
            .rounds = {{Trigger::launch, 0}},
            .messages = {syncing, completed},
            .journal = {{Event::requested, Trigger::launch}, {Event::started, Trigger::launch}, {Event::completed}},
            .logs = {Outcome::disabled()},
        },
        {
            .name = "another account mid-round cancels it, clears outcomes and deferral, and re-requests its trigger",
            .steps =
                {
                    Request{Trigger::manual},
                    Request{Trigger::manual},
                    Expect{.running = true, .metadataOutcome = std::optional<Outcome>(Outcome::completed()),
                           .lastSuccess = 0.0, .lastRoundCancelled = false},
                    SetContext{"scope-b", true},
                    Request{Trigger::launch},
                    Expect{.running = true, .pending = Trigger::launch, .defers = false,
                           .metadataOutcome = std::optional<Outcome>(), .lastSuccess = -100.0,
                           .lastRoundCancelled = true},
                    Finish{Which::metadata, Outcome::completed()},
                    Expect{.running = false, .lastSuccess = 0.0},
                },
            .rounds = {{Trigger::manual, 0}, {Trigger::manual, 0}, {Trigger::launch, 0}},
            .messages = {syncing, completed, syncing, cancelled, syncing, completed},
            .journal =
                {
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::completed},
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::requested, Trigger::launch},
                    {Event::queued, Trigger::launch},
                    {Event::cancelled},
                    {Event::requested, Trigger::launch},
                    {Event::started, Trigger::launch},
                    {Event::completed},
                },
            .metadata = {done, hold, done},
            .storedBefore = {{"scope-b", -100}},
            .storedAfter = {{"scope-a", 0}, {"scope-b", 0}},
        },
        {
            .name = "the deadline cancels the round whose passes still run; outcomes stay, automatic triggers wait for a retry",
            .steps =
                {
                    Request{Trigger::manual},
                    Advance{10},
                    Request{Trigger::manual},
                    Advance{119},
                    Expect{.running = true, .lastRoundCancelled = false},
                    Advance{1},
                    Expect{.running = true, .lastRoundCancelled = true},
                    Finish{Which::metadata, Outcome::completed()},
                    Expect{.running = false, .defers = true,
                           .metadataOutcome = std::optional<Outcome>(Outcome::completed()), .lastSuccess = 0.0},
                    Request{Trigger::availability},
                },
            .rounds = {{Trigger::manual, 0}, {Trigger::manual, 10}},
            .messages = {syncing, completed, syncing, "同步逾時，等待下一次同步", cancelled},
            .journal =
                {
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::completed},
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::timedOut},
                    {Event::cancelled},
                    {Event::retryScheduled, Trigger::retry, 15},
                    {Event::requested, Trigger::availability},
                    {Event::queued, Trigger::availability},
                },
            .metadata = {done, hold},
            .storedAfter = {{"scope-a", 0}},
        },
        {
            .name = "a context change no request has seen ends the round as cancelled and defers",
            .steps =
                {
                    Request{Trigger::manual},
                    SetContext{"scope-a", false},
                    Finish{Which::logs, Outcome::completed()},
                    Expect{.running = false, .defers = true, .metadataOutcome = std::optional<Outcome>()},
                    Request{Trigger::localChange},
                },
            .rounds = {{Trigger::manual, 0}},
            .messages = {syncing, cancelled, switchedOff},
            .journal =
                {
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::cancelled},
                    {Event::retryScheduled, Trigger::retry, 15},
                    {Event::disabled, Trigger::localChange},
                },
            .logs = {hold},
        },
        {
            .name = "switching sync off mid-round: the request is refused and the round closes as switched off",
            .steps =
                {
                    Request{Trigger::manual},
                    SetContext{"scope-a", false},
                    Request{Trigger::foreground},
                    Expect{.running = true, .pending = std::optional<Trigger>(), .lastRoundCancelled = true},
                    Finish{Which::metadata, Outcome::completed()},
                    Expect{.running = false, .defers = false},
                },
            .rounds = {{Trigger::manual, 0}},
            .messages = {syncing, switchedOff},
            .journal =
                {
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::disabled, Trigger::foreground},
                    {Event::cancelled},
                },
            .metadata = {hold},
        },
        {
            .name = "sync off with a recoverable session: wake recovers once, then availability starts a round",
            .steps =
                {
                    Request{Trigger::launch},
                    Expect{.recoveries = 0},
                    Request{Trigger::wake},
                    Expect{.recoveries = 1},
                    Request{Trigger::availability},
                    Request{Trigger::manual},
                    Expect{.running = false, .recoveries = 1},
                    SetContext{"scope-a", true},
                    FinishRecovery{},
                    Expect{.running = false, .recoveries = 1},
                },
            .rounds = {{Trigger::availability, 0}},
            .messages = {"等待登入恢復，將於下一次同步時再試", "正在恢復登入…", syncing, completed},
            .journal =
                {
                    {Event::disabled, Trigger::launch},
                    {Event::disabled, Trigger::wake},
                    {Event::disabled, Trigger::availability},
                    {Event::disabled, Trigger::manual},
                    {Event::requested, Trigger::availability},
                    {Event::started, Trigger::availability},
                    {Event::completed},
                },
            .context = {"scope-a", false},
            .canRecover = true,
        },
        {
            .name = "sync off without a recoverable session refuses every trigger",
            .steps = {Request{Trigger::manual}, Request{Trigger::wake}},
            .rounds = {},
            .messages = {switchedOff},
            .journal = {{Event::disabled, Trigger::manual}, {Event::disabled, Trigger::wake}},
            .context = {"scope-a", false},
        },
        {
            .name = "becoming active twice requests foreground once; resigning stops only the periodic requests",
            .steps =
                {
                    Active{true},
                    Active{true},
                    Advance{299},
                    Advance{1},
                    Active{false},
                    Advance{900},
                    Request{Trigger::manual},
                    Active{true},
                    Advance{300},
                },
            .rounds = {{Trigger::foreground, 0},
                       {Trigger::periodic, 300},
                       {Trigger::manual, 1200},
                       {Trigger::foreground, 1200, true},
                       {Trigger::periodic, 1500}},
            .messages = {syncing, completed, syncing, completed, syncing, completed, syncing, completed, syncing,
                         completed},
            .journal =
                {
                    {Event::requested, Trigger::foreground},
                    {Event::started, Trigger::foreground},
                    {Event::completed},
                    {Event::requested, Trigger::periodic},
                    {Event::started, Trigger::periodic},
                    {Event::completed},
                    {Event::requested, Trigger::manual},
                    {Event::started, Trigger::manual},
                    {Event::completed},
                    {Event::requested, Trigger::foreground},
                    {Event::started, Trigger::foreground},
                    {Event::completed},
                    {Event::requested, Trigger::periodic},
                    {Event::started, Trigger::periodic},
                    {Event::completed},
                },
        },
    };

    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new harness has its own directory, clock and coordinator, so nothing carries over
        // between scenarios. It is destroyed at the end of the turn while the trace still stands,
        // so a failure during the teardown names its scenario too.
        Harness harness(scenario);
        for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
            // Counted from 1, as one counts in the table. An ASSERT inside `run` returns only from
            // the `apply` it stands in, so later steps still run and may fail as a consequence;
            // the lowest step number is the one to look at first.
            SCOPED_TRACE("step " + std::to_string(index + 1));
            harness.run(scenario.steps[index]);
        }
        harness.check(scenario);
    }
}

TEST(AutomaticSyncCoordinator, LastSuccessOfAScopeIsReadOnlyAsADate)
{
    TemporaryDirectory dir;
    UserDefaults defaults(QString::fromStdString(dir.file("defaults.json")));
    SyncDiagnosticsJournal journal(dir.file("events.json"));
    VirtualLoop loop;
    // The same instant twice, once as a plain number and once as a date; only the date may be
    // taken for a last success. The keys are spelled out in full, so a changed prefix fails here,
    // whereas the harness would follow it.
    defaults.set("cloudSync.round.lastSuccess.v1.scope-a", epoch);
    defaults.set("cloudSync.round.lastSuccess.v1.scope-b", Date::fromTimeIntervalSince1970(epoch));
    AutomaticSyncCoordinator coordinator(defaults, {}, [] { return Date::fromTimeIntervalSince1970(epoch); }, &journal,
                                         loop.sleep(), loop.scheduler());
    // Sync is off, so the requests below are refused and no round can store a success over the
    // prepared values. The coordinator is still expected to take up the scope with each request.
    AutomaticSyncCoordinator::Context context{"scope-a", false};
    coordinator.setContextProvider([&] { return context; });
    // Needed although no round is to start: a request made before the wiring is complete changes
    // nothing, as the first scenario shows.
    coordinator.setMetadataPass([](SyncRoundContext) -> QCoro::Task<Outcome> { co_return Outcome::completed(); });
    coordinator.setLogsPass([](SyncRoundContext) -> QCoro::Task<Outcome> { co_return Outcome::completed(); });

    coordinator.request(Trigger::launch);
    EXPECT_FALSE(coordinator.lastSuccessfulSyncAt().has_value());
    // The provider captures `context` by reference and so answers with the new scope, but it takes
    // the second request to make the coordinator ask.
    context.scope = "scope-b";
    coordinator.request(Trigger::launch);
    EXPECT_EQ(coordinator.lastSuccessfulSyncAt(), Date::fromTimeIntervalSince1970(epoch));
    EXPECT_FALSE(coordinator.isEnabled());
}

// The application's own sleep and scheduler: a debounced round completes, and a round whose pass waits for its
// cancellation is stopped by the deadline.
TEST(AutomaticSyncCoordinator, RunsOnTheRealEventLoopAndTimers)
{
    // Qt's timers and queued calls need an application object and its event loop, so this comes
    // before the coordinator is used.
    ensureApplication();
    TemporaryDirectory dir;
    UserDefaults defaults(QString::fromStdString(dir.file("defaults.json")));
    SyncDiagnosticsJournal journal(dir.file("events.json"));
    // Short lengths keep the test quick without blurring the order: the deadline of 0.3 s lies
    // well above the debounce and far below the 30 s the held pass would sleep. The 300 s of
    // `periodic` are out of reach.
    AutomaticSyncCoordinator::Timing timing{.periodic = 300, .debounce = 0.05, .stale = 60, .deadline = 0.3};
    // Leaving out the last two arguments gives the coordinator its own sleep and scheduler, the
    // parts that the virtual loop replaces in the other tests.
    AutomaticSyncCoordinator coordinator(defaults, timing, Date::now, &journal);
    coordinator.setContextProvider([] { return AutomaticSyncCoordinator::Context{"scope", true}; });
    bool holdUntilCancelled = false;
    // The flag is captured by reference and read as each call starts, so one pass serves both
    // halves of the test.
    coordinator.setMetadataPass([&holdUntilCancelled](SyncRoundContext round) -> QCoro::Task<Outcome> {
        if (!holdUntilCancelled) co_return Outcome::completed();
        // Stands for a pass whose request ends when the round's cancellation aborts it.
        auto waiting = sleepFor(30, round.cancellation);
        // False when the cancellation ended the sleep. Sleeping through the full 30 s would
        // outlast the 20 s that `waitUntilIdle` allows, so the second half cannot succeed without
        // the deadline.
        const bool elapsed = co_await waiting;
        co_return elapsed ? Outcome::completed() : Outcome::cancelled();
    });
    coordinator.setLogsPass([](SyncRoundContext) -> QCoro::Task<Outcome> { co_return Outcome::completed(); });
    std::vector<std::string> messages;
    QObject::connect(&coordinator, &AutomaticSyncCoordinator::messageChanged,
                     [&] { messages.push_back(coordinator.message()); });

    // Turns the event loop until no round is running. Events are processed once before the first
    // look, for up to 10 ms a turn, and a limit of 20 s makes a round that never ends fail the
    // test instead of hanging it. The state is read again for the result, as the loop may also
    // have ended by the time limit.
    const auto waitUntilIdle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } while (coordinator.isRunning() && std::chrono::steady_clock::now() < deadline);
        return !coordinator.isRunning();
    };

    // Taken before the request, so the measured time contains the whole debounce of 0.05 s. The
    // check is a lower limit only; a slow machine may take longer.
    const auto started = std::chrono::steady_clock::now();
    coordinator.request(Trigger::localChange);
    // Read without turning the event loop: the message has to be there when `request` returns.
    EXPECT_EQ(coordinator.message(), "已排入同步");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    EXPECT_EQ(coordinator.message(), "同步完成");

    holdUntilCancelled = true;
    coordinator.request(Trigger::manual);
    ASSERT_TRUE(waitUntilIdle());
    // The list covers both rounds. The manual one skips the debounce and opens with the syncing
    // text, the deadline then reports the timeout, and the cancelled round adds its own closing
    // message.
    EXPECT_EQ(messages, (std::vector<std::string>{"已排入同步", "同步完成", "正在同步…", "同步逾時，等待下一次同步",
                                                  "同步已取消，等待下一次同步"}));
    // A round cut off by its deadline leaves work undone, so automatic triggers now wait for the
    // retry.
    EXPECT_TRUE(coordinator.defersAutomaticChanges());
}

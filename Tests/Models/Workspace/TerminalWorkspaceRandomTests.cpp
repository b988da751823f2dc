// Test labels: workspace
// A seeded random run of every tab-model operation, with arguments that fit and arguments that do not,
// checked after each step: the collection's invariants hold, no open session is lost or shown twice, and an
// operation that reports failure has changed nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"

using namespace Kelvary;

namespace {

// Spreads n over the last four bytes, highest byte first, behind a fixed first byte. Different
// numbers therefore give different identifiers, and the same number gives the same one: n = 0x0102
// sets byte 14 to 1 and byte 15 to 2.
UUID sessionNumber(std::uint32_t n)
{
    UUID::Storage bytes{};
    bytes[0] = 0x5E;
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return UUID(bytes);
}

::testing::AssertionResult keepsInvariants(const TerminalWorkspaceCollection& collection,
                                           const std::set<UUID>& openSessions)
{
    // Both sets span all tabs, so an insert that reports false means the identifier already came
    // up in an earlier tab or pane.
    std::set<UUID> shown;
    std::set<UUID> workspaceIDs;
    for (const auto& workspace : collection.workspaces()) {
        const auto& sessions = workspace.sessionIDs;
        if (!workspaceIDs.insert(workspace.id).second) return ::testing::AssertionFailure() << "a tab twice";
        if (sessions.empty() || sessions.size() > 2)
            return ::testing::AssertionFailure() << sessions.size() << " panes";
        // Fails in both directions: an axis left behind on a one-pane tab, and a two-pane tab
        // without one.
        if (workspace.splitAxis.has_value() != (sessions.size() == 2))
            return ::testing::AssertionFailure() << "an axis with " << sessions.size() << " panes";
        if (std::find(sessions.begin(), sessions.end(), workspace.activeSessionID) == sessions.end())
            return ::testing::AssertionFailure() << "the focus is outside the tab";
        // A tab that falls back to one pane must also drop its old ratio, or the next merge could
        // start from a stale one.
        if (sessions.size() == 1 && workspace.splitRatio != 0.5)
            return ::testing::AssertionFailure() << "a one-pane tab with ratio " << workspace.splitRatio;
        // The range is tested positively and then negated so that NaN fails too. Every ordered
        // comparison with NaN is false, so "below 0.25 or above 0.75" would let it pass.
        if (!(workspace.splitRatio >= 0.25 && workspace.splitRatio <= 0.75))
            return ::testing::AssertionFailure() << "ratio " << workspace.splitRatio;
        for (const UUID& session : sessions) {
            if (!shown.insert(session).second) return ::testing::AssertionFailure() << "a session shown twice";
        }
    }
    // Compares the sets themselves and not their sizes. If one session is lost while a closed one
    // is still shown, both counts in the message are equal and the check still fails.
    if (shown != openSessions)
        return ::testing::AssertionFailure() << shown.size() << " sessions shown, " << openSessions.size()
                                             << " open";
    // No selection at all is a valid state, even with tabs in the list, because selectByID may
    // clear it.
    const auto& selected = collection.selectedWorkspaceID();
    if (selected && !workspaceIDs.contains(*selected))
        return ::testing::AssertionFailure() << "the selection names no tab";
    return ::testing::AssertionSuccess();
}

// The order matters. The values index the table in nameOf, the final loop of the test casts 0 to
// operationCount - 1 back to them, and add must stay 0 because anyButAdd draws from 1 upwards.
enum class Operation {
    add,
    activate,
    selectByID,
    selectAt,
    selectAdjacent,
    preferredMergeTarget,
    move,
    merge,
    detach,
    toggleAxis,
    setRatio,
    focusOther,
    close,
};

// Must equal the number of enumerators above. With a smaller value the last operations would never
// be drawn, nor missed by the final check.
constexpr int operationCount = 13;

const char* nameOf(Operation operation)
{
    // One text per enumerator, in the same order. A missing one would leave a null pointer at the
    // end of the array without a compile error.
    static const char* const names[operationCount] = {
        "add",    "activate", "selectWorkspace(id)", "selectWorkspaceAt", "selectAdjacentWorkspace",
        "preferredMergeTargetID", "moveWorkspace", "merge", "detach", "toggleSplitAxis", "setSplitRatio",
        "focusOtherPane", "close"};
    return names[static_cast<int>(operation)];
}

// Keeps the collection next to a simple model of it, the set of open sessions. nextOperation picks
// what to do, step does it with drawn arguments and updates the model, and the test then compares
// the two. Decisions are drawn from the one engine, so adding or removing a draw changes
// everything after it.
class RandomRun {
public:
    explicit RandomRun(std::uint64_t seed) : random_(seed) {}

    // One operation with random arguments; true when it reported success.
    bool step(Operation operation)
    {
        switch (operation) {
        case Operation::add: {
            // Numbers are not reused, so a closed session never becomes open again. Counting up
            // from 1, they also stay far below the 0xFFFF0000 range that anySession uses for
            // unknown sessions.
            const UUID session = sessionNumber(nextSession_++);
            const TerminalWorkspace added = collection.add(session);
            open.insert(session);
            everOpened_.push_back(session);
            EXPECT_EQ(collection.workspaces().back(), added);
            EXPECT_EQ(collection.selectedWorkspaceID(), added.id);
            return true;
        }
        case Operation::activate: {
            const UUID session = anySession();
            if (!collection.activate(session)) return false;
            // Looks the tab up through the selection and not through the session, so one check
            // covers both that the tab is selected and that the pane has the focus.
            const auto selected = collection.workspace(collection.selectedWorkspaceID());
            EXPECT_TRUE(selected && selected->activeSessionID == session);
            return true;
        }
        case Operation::selectByID: {
            const auto id = anyWorkspaceOrNothing();
            // Selecting nothing counts as a success, and the comparison below holds for that case
            // as well.
            if (!collection.selectWorkspace(id)) return false;
            EXPECT_EQ(collection.selectedWorkspaceID(), id);
            return true;
        }
        case Operation::selectAt:
            // Overshoots on both sides. With three tabs the draw is -2 to 5, of which 0 to 2 name
            // a tab.
            return collection.selectWorkspaceAt(between(-2, count() + 2));
        case Operation::selectAdjacent:
            return collection.selectAdjacentWorkspace(anyOffset());
        case Operation::preferredMergeTarget: {
            const auto id = anyWorkspace();
            const auto target = collection.preferredMergeTargetID(id);
            if (target) {
                EXPECT_TRUE(collection.workspace(*target) && *target != id);
            }
            return false; // a lookup: it must change nothing
        }
        case Operation::move: {
            // Collects identifiers without regard to order, so a move may rearrange them, but a
            // tab dropped or doubled on the way makes the two differ.
            std::multiset<UUID> before;
            for (const auto& workspace : collection.workspaces()) before.insert(workspace.id);
            if (!collection.moveWorkspace(anyWorkspace(), between(-2, count() + 3))) return false;
            std::multiset<UUID> after;
            for (const auto& workspace : collection.workspaces()) after.insert(workspace.id);
            EXPECT_EQ(before, after);
            return true;
        }
        case Operation::merge: {
            const std::int64_t before = count();
            const UUID source = anyWorkspace();
            // Independent draws seldom pick the same tab twice when there are many, so one time in
            // eight the source is reused to reach the refusal of a merge into itself.
            const UUID target = chance(8) ? source : anyWorkspace();
            const auto position = allTerminalWorkspaceDropPositions[static_cast<std::size_t>(between(0, 3))];
            auto merged = collection.merge(source, target, position);
            if (!merged.ok()) return false;
            EXPECT_EQ(collection.selectedWorkspaceID(), target);
            EXPECT_EQ(merged->sessionIDs.size(), 2u);
            // The target absorbs the source, whose tab disappears.
            EXPECT_EQ(count(), before - 1);
            return true;
        }
        case Operation::detach: {
            const UUID session = anySession();
            auto detached = collection.detach(session, between(-3, count() + 3));
            if (!detached.ok()) return false;
            EXPECT_EQ(collection.selectedWorkspaceID(), detached->id);
            EXPECT_EQ(detached->sessionIDs, std::vector<UUID>{session});
            return true;
        }
        case Operation::toggleAxis:
            return collection.toggleSplitAxis(anyWorkspace());
        case Operation::setRatio:
            return collection.setSplitRatio(anyRatio(), anyWorkspace());
        case Operation::focusOther:
            return collection.focusOtherPane(anyWorkspaceOrNothing());
        case Operation::close: {
            const UUID session = anySession();
            // For a session closed earlier or never opened this is false, and the model must then
            // stay as it is.
            if (!collection.close(session)) return false;
            open.erase(session);
            EXPECT_FALSE(collection.workspaceContaining(session));
            return true;
        }
        }
        return false;
    }

    // Adds are likelier while few sessions are open, so the run spends its time among a handful of tabs. Now
    // and then the run drains: it closes sessions until no tab is left and tries the other operations on the
    // empty collection for a while.
    Operation nextOperation(int step)
    {
        // Sets the flag at steps 499, 999 and so on. It stays set over the following steps until
        // the block below clears it.
        if (step % 500 == 499) draining_ = true;
        if (draining_) {
            // Nothing here adds a session, so the set can only shrink. A close may still miss,
            // because anySession sometimes returns one that is not open.
            if (!open.empty()) return chance(2) ? Operation::close : anyButAdd();
            // The counter is raised first, so 24 operations run on the empty collection. The 25th
            // pass resets both fields and falls through to an add.
            if (++emptySteps_ < 25) return anyButAdd();
            draining_ = false;
            emptySteps_ = 0;
        }
        // Below two open sessions an add is certain, from two to seven it has a chance of one in
        // six, and at eight there is none.
        if (open.size() < 2 || (open.size() < 8 && chance(6))) return Operation::add;
        return anyButAdd();
    }

    TerminalWorkspaceCollection collection;
    std::set<UUID> open;

private:
    std::int64_t between(std::int64_t low, std::int64_t high)
    {
        // Both ends are included, and low must not exceed high. Callers that index a list
        // therefore rule out an empty one first.
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }
    bool chance(int oneIn) { return between(1, oneIn) == 1; }
    Operation anyButAdd() { return static_cast<Operation>(between(1, operationCount - 1)); }
    std::int64_t count() const { return static_cast<std::int64_t>(collection.workspaces().size()); }

    // An open session, one closed earlier, or one that never was.
    UUID anySession()
    {
        if (everOpened_.empty() || chance(10)) {
            // None of these ten numbers is ever handed out by add.
            return sessionNumber(0xFFFF0000u + static_cast<std::uint32_t>(between(0, 9)));
        }
        // The list holds open and closed sessions alike. With nothing open this branch has to be
        // taken, since the draw below would get the range 0 to -1.
        if (open.empty() || chance(4)) {
            return everOpened_[static_cast<std::size_t>(between(0, std::int64_t(everOpened_.size()) - 1))];
        }
        auto it = open.begin();
        std::advance(it, between(0, std::int64_t(open.size()) - 1));
        return *it;
    }

    // A tab of the list, or now and then an identifier that names none (a session's, or a stranger's).
    UUID anyWorkspace()
    {
        // Half of these are session identifiers, which checks that a session is not accepted where
        // a tab is expected.
        if (collection.workspaces().empty() || chance(10)) return chance(2) ? anySession() : UUID::random();
        return collection.workspaces()[static_cast<std::size_t>(between(0, count() - 1))].id;
    }

    std::optional<UUID> anyWorkspaceOrNothing()
    {
        if (chance(6)) return std::nullopt;
        return anyWorkspace();
    }

    std::int64_t anyOffset()
    {
        if (chance(20)) {
            // The extremes catch arithmetic on the offset that would overflow, such as negating
            // the minimum or adding a position to the maximum.
            return chance(2) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        }
        return between(-9, 9);
    }

    double anyRatio()
    {
        // Five of the eight outcomes are fixed edge values. The other three draw from -0.5 to 1.5,
        // of which a quarter lies inside the permitted range.
        switch (between(0, 7)) {
        case 0: return std::nan("");
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 0.25;
        case 4: return 0.75;
        default: return std::uniform_real_distribution<double>(-0.5, 1.5)(random_);
        }
    }

    std::mt19937_64 random_;
    std::uint32_t nextSession_ = 1;
    std::vector<UUID> everOpened_;
    bool draining_ = false;
    int emptySteps_ = 0;
};

} // namespace

TEST(TerminalWorkspaceRandomRun, EveryStepKeepsTheInvariantsAndAFailureChangesNothing)
{
    constexpr std::uint64_t seed = 0x7AB5'0030'5EED'0001ULL;
    constexpr int steps = 5000;
    RandomRun run(seed);
    std::map<Operation, std::pair<int, int>> outcomes; // successes, failures
    for (int i = 0; i < steps; ++i) {
        const Operation operation = run.nextOperation(i);
        // A full copy, taken before the step, because a failure must leave every part of the
        // collection equal and not just the tab it was aimed at.
        const TerminalWorkspaceCollection before = run.collection;
        const bool succeeded = run.step(operation);
        const std::string where = "step " + std::to_string(i) + " " + nameOf(operation);
        if (!succeeded) {
            ASSERT_EQ(run.collection, before) << where << ": a failure changed the collection";
        }
        ASSERT_TRUE(keepsInvariants(run.collection, run.open)) << where;
        // The EXPECT checks inside step record a failure but do not stop. This ends the run at the
        // first such step, so the message names the one that went wrong.
        ASSERT_FALSE(::testing::Test::HasFailure()) << where;
        auto& [successes, failures] = outcomes[operation];
        (succeeded ? successes : failures) += 1;
    }
    // The run is only worth something if it reached both outcomes of every operation that has two.
    for (int o = 0; o < operationCount; ++o) {
        const auto operation = static_cast<Operation>(o);
        // An operation that was never drawn gets a fresh pair of zeros here and so fails the
        // checks below instead of being skipped.
        const auto [successes, failures] = outcomes[operation];
        // step reports false for this lookup every time and true for add every time, so each is
        // exempt from one of the two checks.
        if (operation != Operation::preferredMergeTarget) {
            EXPECT_GT(successes, 0) << nameOf(operation);
        }
        if (operation != Operation::add) {
            EXPECT_GT(failures, 0) << nameOf(operation);
        }
    }
}

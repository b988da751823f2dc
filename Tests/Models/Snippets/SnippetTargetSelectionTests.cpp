// Test labels: app
#include "Kelvary/Models/Snippets/SnippetTargetSelection.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Kelvary;

// Checks the two ways a stored snippet target can stop being offered. Calling invalidate with the
// target's own session removes it for good, while visibleTarget merely withholds it as long as
// another session, or none, is selected. The table applies them in that order to a new selection
// per row, and the second test follows a single selection to show that a withheld target comes
// back.
TEST(SnippetTargetSelection, InvalidateAndVisibleTarget)
{
    const UUID own = UUID::random();
    const UUID other = UUID::random();
    // The first id is the session and the second the attempt. Invalidation and visibility go by
    // the session alone.
    const SnippetTargetIdentity target{own, UUID::random()};

    struct Case {
        const char* name;
        std::optional<SnippetTargetIdentity> stored;
        std::optional<UUID> invalidated;      // the session closed or retried, if any
        std::optional<UUID> selectedSession;  // the session selected in the main window
        std::optional<SnippetTargetIdentity> remaining;
        std::optional<SnippetTargetIdentity> visible;
    };
    // The remaining and visible columns differ where the target is kept but its session is not
    // selected. With the other session closed and none selected, the target remains and nothing is
    // visible.
    const std::vector<Case> cases = {
        {"own session selected", target, std::nullopt, own, target, target},
        {"other session closed", target, other, own, target, target},
        {"own session closed", target, own, own, std::nullopt, std::nullopt},
        {"empty selection, a session closed", std::nullopt, own, own, std::nullopt, std::nullopt},
        {"no session selected", target, std::nullopt, std::nullopt, target, std::nullopt},
        {"other session selected", target, std::nullopt, other, target, std::nullopt},
        {"other closed, none selected", target, other, std::nullopt, target, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnippetTargetSelection selection{c.stored};
        if (c.invalidated) selection.invalidate(*c.invalidated);
        // Read before visibleTarget is called, so this shows the effect of invalidate alone.
        EXPECT_EQ(selection.target, c.remaining);
        EXPECT_EQ(selection.visibleTarget(c.selectedSession), c.visible);
    }
}

TEST(SnippetTargetSelection, TargetWaitsUnseenUntilItsSessionIsSelectedAgain)
{
    const UUID session = UUID::random();
    const SnippetTargetIdentity before{session, UUID::random()};
    SnippetTargetSelection selection{before};

    EXPECT_EQ(selection.visibleTarget(UUID::random()), std::nullopt);
    // The attempt is not compared here: a target from before a reconnection is still shown, and the live
    // session's own check refuses it.
    EXPECT_EQ(selection.visibleTarget(session), before);

    // Same session, new attempt: equality covers both ids, so a reconnection gives a different
    // identity even though visibleTarget would treat the two alike.
    const SnippetTargetIdentity after{session, UUID::random()};
    EXPECT_NE(before, after);
    EXPECT_NE(selection, SnippetTargetSelection{after});
    EXPECT_EQ(selection, SnippetTargetSelection{before});
    EXPECT_EQ(SnippetTargetSelection{}, SnippetTargetSelection{std::nullopt});
}

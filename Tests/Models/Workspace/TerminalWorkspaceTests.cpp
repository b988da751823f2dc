// Test labels: workspace
// The tab model's operations on small collections of named tabs: the worked examples of reordering,
// adjacent selection, closing, merging onto each edge and detaching, and every refusal, each checked to
// leave the collection exactly as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"

using namespace Kelvary;

namespace {

using Axis = TerminalWorkspaceSplitAxis;
using Drop = TerminalWorkspaceDropPosition;
using Error = TerminalWorkspaceMutationError;

// Only the low byte of n is kept, so numbers must lie in 0 to 255 to stay distinct. Tabs uses them
// from 0 upwards; tests that need an unknown identifier pick a number well above that.
UUID sessionNumber(int n)
{
    UUID::Storage bytes{};
    bytes[0] = 0x5E;
    bytes[15] = static_cast<std::uint8_t>(n);
    return UUID(bytes);
}

// Tabs A, B, C ... with one session each (a, b, c ...), added in order, so the last one is selected.
struct Tabs {
    // Position i in both vectors belongs to the letter 'A' + i. Neither vector is updated later,
    // so a tab that was closed or merged away keeps its letter and can still be asked for.
    explicit Tabs(int count)
    {
        for (int i = 0; i < count; ++i) {
            sessions.push_back(sessionNumber(i));
            ids.push_back(collection.add(sessions.back()).id);
        }
    }

    // The tab order as letters, for example "BAC".
    std::string order() const
    {
        std::string letters;
        for (const auto& workspace : collection.workspaces()) letters += letterOf(workspace.id);
        return letters;
    }

    // The selected tab's letter, or "-" with nothing selected.
    std::string selected() const
    {
        const auto& id = collection.selectedWorkspaceID();
        return id ? std::string(1, letterOf(*id)) : "-";
    }

    // The letter comes from the order of creation, not from the present place in the list, which
    // is what makes a reordering visible in order(). A tab that this struct did not create, such
    // as one made by detach, gives '?'.
    char letterOf(const UUID& id) const
    {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == id) return static_cast<char>('A' + i);
        }
        return '?';
    }

    // Merges tab `source` into tab `target` (by letter) and expects success.
    TerminalWorkspace merge(char source, char target, Drop position)
    {
        auto merged = collection.merge(id(source), id(target), position);
        EXPECT_TRUE(merged.ok());
        // The EXPECT above does not stop the test, so a failed merge hands back an empty workspace
        // here and value() is read on success alone.
        return merged.ok() ? merged.value() : TerminalWorkspace{};
    }

    // The letter is not checked: it must lie between 'A' and the last tab created, also in
    // session() below.
    UUID id(char letter) const { return ids[static_cast<std::size_t>(letter - 'A')]; }
    UUID session(char letter) const { return sessions[static_cast<std::size_t>(letter - 'A')]; }

    // Tests act on this member directly, while the two vectors keep the identifiers from the start
    // for comparison.
    TerminalWorkspaceCollection collection;
    std::vector<UUID> sessions;
    std::vector<UUID> ids;
};

// Serves the results of both merge and detach. An unexpected success becomes an empty optional,
// which then differs from the expected error, so error() is not read on a result that has none.
template <typename R>
std::optional<Error> errorOf(const R& result)
{
    if (result.ok()) return std::nullopt;
    return result.error();
}

} // namespace

TEST(TerminalWorkspaceCollection, AnEmptyCollectionHasNothingToSelectOrFocus)
{
    TerminalWorkspaceCollection collection;
    // Never touched, so it shows what the other collection must still equal after all the refused
    // calls.
    const TerminalWorkspaceCollection empty;
    EXPECT_FALSE(collection.selectAdjacentWorkspace(1));
    EXPECT_FALSE(collection.selectAdjacentWorkspace(-1));
    EXPECT_FALSE(collection.selectWorkspaceAt(0));
    // Without an identifier this refers to the selected tab, and there is none.
    EXPECT_FALSE(collection.focusOtherPane(std::nullopt));
    EXPECT_FALSE(collection.activate(sessionNumber(1)));
    EXPECT_FALSE(collection.close(sessionNumber(1)));
    EXPECT_FALSE(collection.selectWorkspace(sessionNumber(1)));
    EXPECT_FALSE(collection.preferredMergeTargetID(sessionNumber(1)));
    EXPECT_FALSE(collection.workspace(std::nullopt));
    EXPECT_FALSE(collection.workspaceContaining(sessionNumber(1)));
    EXPECT_EQ(collection, empty);
    EXPECT_TRUE(collection.selectWorkspace(std::nullopt)) << "clearing the selection always succeeds";
    EXPECT_EQ(collection, empty);
}

TEST(TerminalWorkspaceCollection, AddAppendsAOnePaneTabAndSelectsIt)
{
    Tabs tabs(2);
    // Adding B left it selected. Clearing that first shows that add selects the new tab even when
    // nothing was selected before.
    ASSERT_TRUE(tabs.collection.selectWorkspace(std::nullopt));
    // Tabs(2) uses the numbers 0 and 1, so this session is new to the collection.
    const UUID session = sessionNumber(9);
    const TerminalWorkspace added = tabs.collection.add(session);
    EXPECT_EQ(added.sessionIDs, std::vector<UUID>{session});
    EXPECT_FALSE(added.splitAxis);
    EXPECT_EQ(added.activeSessionID, session);
    EXPECT_EQ(added.splitRatio, 0.5);
    // The returned value must match the stored tab in full, not just by its identifier.
    EXPECT_EQ(tabs.collection.workspaces().back(), added);
    EXPECT_EQ(tabs.collection.selectedWorkspaceID(), added.id) << "a library tab was showing";
    EXPECT_NE(added.id, tabs.id('A'));
    EXPECT_NE(added.id, tabs.id('B'));
    EXPECT_EQ(tabs.collection.workspace(added.id), added);
    EXPECT_EQ(tabs.collection.workspaceContaining(session), added);
    EXPECT_EQ(tabs.collection.workspaceContaining(tabs.session('A'))->id, tabs.id('A'));
}

TEST(TerminalWorkspaceCollection, MovingATabCountsTheGapsBeforeTheMove)
{
    struct Case {
        char tab;
        // Names a gap between tabs, counted while the moved tab is still in the list: with three
        // tabs, 0 lies before the first and 3 after the last.
        std::int64_t insertionIndex;
        std::string order;
        bool moved;
    };
    // Gap 2 in "ABC" lies between B and C. With A taken out that place is index 1, which gives
    // "BAC". The gaps on either side of a tab, 0 and 1 for A, leave it where it is and report
    // false. Indices outside the list count as the nearest end: 99 acts like 3 and -5 like 0.
    const std::vector<Case> cases = {
        {'A', -5, "ABC", false}, {'A', 0, "ABC", false}, {'A', 1, "ABC", false}, {'A', 2, "BAC", true},
        {'A', 3, "BCA", true},   {'A', 99, "BCA", true}, {'B', 0, "BAC", true},  {'B', 1, "ABC", false},
        {'B', 2, "ABC", false},  {'B', 3, "ACB", true},  {'C', 0, "CAB", true},  {'C', 1, "ACB", true},
        {'C', 2, "ABC", false},  {'C', 3, "ABC", false}, {'C', 4, "ABC", false},
        {'C', std::numeric_limits<std::int64_t>::min(), "CAB", true},
    };
    for (const Case& c : cases) {
        Tabs tabs(3);
        // B is selected in every case, so the moved tab is sometimes the selected one and
        // sometimes not. The selection must follow the identifier and not the position.
        ASSERT_TRUE(tabs.collection.selectWorkspace(tabs.id('B')));
        const auto before = tabs.collection;
        EXPECT_EQ(tabs.collection.moveWorkspace(tabs.id(c.tab), c.insertionIndex), c.moved)
            << c.tab << " to " << c.insertionIndex;
        EXPECT_EQ(tabs.order(), c.order) << c.tab << " to " << c.insertionIndex;
        EXPECT_EQ(tabs.selected(), "B") << "the selection stays";
        // False means that nothing changed, which covers more than the order of the tabs.
        if (!c.moved) {
            EXPECT_EQ(tabs.collection, before);
        }
    }
    Tabs tabs(3);
    const auto before = tabs.collection;
    EXPECT_FALSE(tabs.collection.moveWorkspace(sessionNumber(77), 0)) << "not in the list";
    EXPECT_EQ(tabs.collection, before);
}

TEST(TerminalWorkspaceCollection, AdjacentSelectionWrapsFromEveryPosition)
{
    // Expected tab per starting position A, B, C and, last, with nothing selected.
    struct Case {
        // Counted in tabs, with the sign as direction. It may exceed the length of the list.
        std::int64_t offset;
        std::string fromA, fromB, fromC, fromNothing;
    };
    // From a selected tab the new position is the sum modulo 3: B is 1, and 1 + 4 = 5 gives 2,
    // which is C. Both 64-bit extremes leave remainder 1 and so act like a step of one, though
    // adding a position to the maximum directly could overflow. With nothing selected only the
    // sign counts: negative offsets give the last tab, zero and positive ones the first.
    const std::vector<Case> cases = {
        {-1, "C", "A", "B", "C"}, {1, "B", "C", "A", "A"},  {4, "B", "C", "A", "A"},
        {-7, "C", "A", "B", "C"}, {0, "A", "B", "C", "A"},  {3, "A", "B", "C", "A"},
        {-3, "A", "B", "C", "C"}, {std::numeric_limits<std::int64_t>::min(), "B", "C", "A", "C"},
        {std::numeric_limits<std::int64_t>::max(), "B", "C", "A", "A"},
    };
    for (const Case& c : cases) {
        const std::vector<std::pair<std::optional<char>, std::string>> starts = {
            {'A', c.fromA}, {'B', c.fromB}, {'C', c.fromC}, {std::nullopt, c.fromNothing}};
        for (const auto& [start, expected] : starts) {
            Tabs tabs(3);
            ASSERT_TRUE(tabs.collection.selectWorkspace(start ? std::optional(tabs.id(*start)) : std::nullopt));
            // A copy of the whole list, so a change of focus, ratio or order in any tab would
            // show, not just in the selected one.
            const auto focusBefore = tabs.collection.workspaces();
            EXPECT_TRUE(tabs.collection.selectAdjacentWorkspace(c.offset));
            EXPECT_EQ(tabs.selected(), expected) << "offset " << c.offset << " from " << start.value_or('-');
            EXPECT_EQ(tabs.collection.workspaces(), focusBefore) << "only the selection changes";
        }
    }
    // A single tab wraps onto itself. The call still reports success, even when the selection
    // stays the same.
    Tabs lone(1);
    ASSERT_TRUE(lone.collection.selectWorkspace(std::nullopt));
    EXPECT_TRUE(lone.collection.selectAdjacentWorkspace(-1));
    EXPECT_EQ(lone.selected(), "A");
    EXPECT_TRUE(lone.collection.selectAdjacentWorkspace(5));
    EXPECT_EQ(lone.selected(), "A");
}

TEST(TerminalWorkspaceCollection, SelectionByIdentifierAndByPosition)
{
    Tabs tabs(3);
    EXPECT_TRUE(tabs.collection.selectWorkspace(tabs.id('A')));
    EXPECT_EQ(tabs.selected(), "A");
    auto before = tabs.collection;
    EXPECT_FALSE(tabs.collection.selectWorkspace(sessionNumber(50)));
    EXPECT_FALSE(tabs.collection.selectWorkspace(tabs.session('B'))) << "a session is not a workspace";
    EXPECT_EQ(tabs.collection, before);
    // One below the first position, one past the last, and the largest value. Unlike the offsets
    // of the adjacent selection, positions do not wrap, and unlike the gaps of a move, they are
    // not clamped.
    for (std::int64_t index : {std::int64_t(-1), std::int64_t(3), std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_FALSE(tabs.collection.selectWorkspaceAt(index)) << index;
        EXPECT_EQ(tabs.collection, before);
    }
    EXPECT_TRUE(tabs.collection.selectWorkspaceAt(2));
    EXPECT_EQ(tabs.selected(), "C");
    EXPECT_TRUE(tabs.collection.selectWorkspaceAt(0));
    EXPECT_EQ(tabs.selected(), "A");
    // Clearing works while a tab is selected and leaves the tabs in the list.
    EXPECT_TRUE(tabs.collection.selectWorkspace(std::nullopt));
    EXPECT_EQ(tabs.selected(), "-");
}

TEST(TerminalWorkspaceCollection, ActivateFocusesThePaneAndSelectsItsTab)
{
    Tabs tabs(3);
    tabs.merge('C', 'A', Drop::right); // A holds a, c with the focus on c
    // With B selected, the next call has two things to change: the selection from B to A, and the
    // focus within A from c to a.
    ASSERT_TRUE(tabs.collection.selectWorkspace(tabs.id('B')));
    EXPECT_TRUE(tabs.collection.activate(tabs.session('A')));
    EXPECT_EQ(tabs.selected(), "A");
    EXPECT_EQ(tabs.collection.workspace(tabs.id('A'))->activeSessionID, tabs.session('A'));
    // Reports whether the session was found, not whether anything changed. moveWorkspace differs
    // here: it reports false for a move that has no effect.
    EXPECT_TRUE(tabs.collection.activate(tabs.session('A'))) << "also when nothing changes";
    const auto before = tabs.collection;
    EXPECT_FALSE(tabs.collection.activate(sessionNumber(60)));
    EXPECT_EQ(tabs.collection, before);
}

TEST(TerminalWorkspaceCollection, ClosingTheSelectedTabSelectsTheTabInItsPlace)
{
    struct Case {
        char closed;
        std::optional<char> selectedBefore;
        std::string order, selectedAfter;
    };
    // The selection stays with the position of the closed tab. Closing B at index 1 brings C to
    // index 1, which is then selected; closing C at index 2 leaves nothing there, so the new last
    // tab at index 1 is taken. If the closed tab was not the selected one, the selection is left
    // alone.
    const std::vector<Case> cases = {
        {'A', 'A', "BC", "B"},         // first: the tab that followed it
        {'B', 'B', "AC", "C"},         // middle: the tab that followed it
        {'C', 'C', "AB", "B"},         // last: the new last tab
        {'A', 'C', "BC", "C"},         // another tab was selected
        {'C', 'A', "AB", "A"},         //
        {'B', std::nullopt, "AC", "-"}, // a library tab was showing
    };
    for (const Case& c : cases) {
        Tabs tabs(3);
        ASSERT_TRUE(tabs.collection.selectWorkspace(c.selectedBefore ? std::optional(tabs.id(*c.selectedBefore))
                                                                     : std::nullopt));
        EXPECT_TRUE(tabs.collection.close(tabs.session(c.closed)));
        EXPECT_EQ(tabs.order(), c.order) << "closed " << c.closed;
        EXPECT_EQ(tabs.selected(), c.selectedAfter) << "closed " << c.closed;
        // The tab had one pane, so it goes together with its session.
        EXPECT_FALSE(tabs.collection.workspace(tabs.id(c.closed)));
    }
    Tabs only(1);
    EXPECT_TRUE(only.collection.close(only.session('A')));
    EXPECT_TRUE(only.collection.workspaces().empty());
    // With no tab left to take over, the selection becomes empty and does not keep the old
    // identifier.
    EXPECT_EQ(only.selected(), "-");
    const auto before = only.collection;
    EXPECT_FALSE(only.collection.close(only.session('A'))) << "already closed";
    EXPECT_EQ(only.collection, before);
}

TEST(TerminalWorkspaceCollection, ClosingOnePaneOfASplitTabKeepsTheOtherFocused)
{
    // The two loops give four combinations, because which pane has the focus and which tab is
    // selected are independent of each other.
    for (bool closeFocused : {false, true}) {
        for (bool splitTabSelected : {false, true}) {
            Tabs tabs(3);
            tabs.merge('C', 'A', Drop::bottom); // A holds a (upper), c (lower, focused)
            // A ratio other than 0.5, so that the return to the default below is really a change.
            ASSERT_TRUE(tabs.collection.setSplitRatio(0.7, tabs.id('A')));
            ASSERT_TRUE(tabs.collection.selectWorkspace(splitTabSelected ? tabs.id('A') : tabs.id('B')));
            const UUID closed = closeFocused ? tabs.session('C') : tabs.session('A');
            const UUID kept = closeFocused ? tabs.session('A') : tabs.session('C');
            EXPECT_TRUE(tabs.collection.close(closed));
            // The tab itself survives under its own identifier, so the lookup has a value to
            // dereference.
            const auto workspace = *tabs.collection.workspace(tabs.id('A'));
            EXPECT_EQ(workspace.sessionIDs, std::vector<UUID>{kept});
            EXPECT_EQ(workspace.activeSessionID, kept);
            EXPECT_FALSE(workspace.splitAxis);
            EXPECT_EQ(workspace.splitRatio, 0.5);
            EXPECT_EQ(tabs.order(), "AB");
            // Closing a pane in a tab in the background must not bring that tab to the front.
            EXPECT_EQ(tabs.selected(), splitTabSelected ? "A" : "B");
        }
    }
}

TEST(TerminalWorkspaceCollection, MergingPutsTheDroppedSessionOnTheDroppedEdge)
{
    struct Case {
        Drop position;
        // Whether the dropped session comes first in sessionIDs. That order decides the side:
        // first is left or upper, second is right or lower.
        bool droppedFirst;
        Axis axis;
    };
    const std::vector<Case> cases = {
        {Drop::left, true, Axis::horizontal},
        {Drop::right, false, Axis::horizontal},
        {Drop::top, true, Axis::vertical},
        {Drop::bottom, false, Axis::vertical},
    };
    for (const Case& c : cases) {
        // B dropped on its left neighbour A, and A dropped on C (the source before the target).
        for (auto [source, target, order] : {std::tuple{'B', 'A', "AC"}, std::tuple{'A', 'C', "BC"}}) {
            Tabs tabs(3);
            // In the first pair the selected tab is the source and vanishes; in the second it
            // takes no part. In both the selection must end on the target.
            ASSERT_TRUE(tabs.collection.selectWorkspace(tabs.id('B')));
            const TerminalWorkspace merged = tabs.merge(source, target, c.position);
            const UUID dropped = tabs.session(source);
            const UUID kept = tabs.session(target);
            // The dropped edge alone decides this order. Which tab stood first in the list plays
            // no part.
            const std::vector<UUID> expected =
                c.droppedFirst ? std::vector<UUID>{dropped, kept} : std::vector<UUID>{kept, dropped};
            const std::string label = rawValue(c.position) + " " + source + "->" + target;
            EXPECT_EQ(merged.id, tabs.id(target)) << label;
            EXPECT_EQ(merged.sessionIDs, expected) << label;
            EXPECT_EQ(merged.splitAxis, c.axis) << label;
            EXPECT_EQ(merged.activeSessionID, dropped) << label;
            EXPECT_EQ(merged.splitRatio, 0.5) << label;
            // B into A leaves "AC", and A into C leaves "BC". The second pair removes a tab in
            // front of the target, so a target remembered by its old index would be off by one.
            EXPECT_EQ(tabs.order(), order) << label << ": the target keeps its place, the source is gone";
            EXPECT_EQ(tabs.collection.workspace(merged.id), merged) << label;
            EXPECT_EQ(tabs.selected(), std::string(1, target)) << label;
        }
    }
}

TEST(TerminalWorkspaceCollection, MergeRefusalsChangeNothing)
{
    Tabs tabs(4);
    tabs.merge('D', 'C', Drop::right); // C is split; A and B have one pane
    ASSERT_TRUE(tabs.collection.selectWorkspace(tabs.id('A')));
    const UUID unknown = sessionNumber(90);
    struct Case {
        UUID source, target;
        Error error;
        const char* what;
    };
    // Several rows break more than one rule at once and so fix the order of the checks: identical
    // identifiers first, then whether both tabs exist, and only then the pane counts. Merging the
    // split tab C into an unknown one, for example, reports the unknown tab and not the split
    // source.
    const std::vector<Case> cases = {
        {tabs.id('A'), tabs.id('A'), Error::cannotMergeSameWorkspace, "into itself"},
        {unknown, unknown, Error::cannotMergeSameWorkspace, "into itself before any lookup"},
        {unknown, tabs.id('A'), Error::workspaceNotFound, "unknown source"},
        {tabs.id('A'), unknown, Error::workspaceNotFound, "unknown target"},
        {unknown, tabs.id('C'), Error::workspaceNotFound, "unknown source before the pane counts"},
        {tabs.id('C'), tabs.id('A'), Error::sourceMustBeSinglePane, "split source"},
        {tabs.id('C'), unknown, Error::workspaceNotFound, "unknown target before the pane counts"},
        {tabs.id('A'), tabs.id('C'), Error::targetAlreadyHasTwoPanes, "split target"},
        {tabs.id('C'), tabs.id('C'), Error::cannotMergeSameWorkspace, "split tab into itself"},
    };
    // One copy serves all rows and positions, because each refused call has to leave the
    // collection ready for the next.
    const auto before = tabs.collection;
    for (const Case& c : cases) {
        // The edge has no influence on a refusal, so each row must give the same error for every
        // one.
        for (Drop position : allTerminalWorkspaceDropPositions) {
            EXPECT_EQ(errorOf(tabs.collection.merge(c.source, c.target, position)), c.error) << c.what;
            EXPECT_EQ(tabs.collection, before) << c.what;
        }
    }
}

TEST(TerminalWorkspaceCollection, ErrorsCarryTheTextsTheUserSees)
{
    // The texts are compared in full, punctuation included, so a change of wording has to be made
    // here as well.
    const std::vector<std::pair<Error, std::string>> texts = {
        {Error::workspaceNotFound, "找不到要操作的工作區。"},
        {Error::cannotMergeSameWorkspace, "不能把工作區拖放到自己。"},
        {Error::sourceMustBeSinglePane, "分割工作區只能整體重新排序，不能再合併到其他工作區。"},
        {Error::sourceMustBeSplit, "只有雙窗格工作區能把窗格拆回獨立分頁。"},
        {Error::targetAlreadyHasTwoPanes, "每個工作區最多兩個連線。"},
    };
    for (const auto& [error, text] : texts) EXPECT_EQ(localizedDescription(error), text);
}

TEST(TerminalWorkspaceCollection, DetachingMovesAPaneIntoANewSelectedTab)
{
    struct Case {
        std::int64_t insertionIndex;
        // Where the new tab ends up in the list of four.
        std::size_t expectedIndex;
    };
    // Tabs A (split: a, d), B, C before the insertion.
    const std::vector<Case> cases = {
        {-3, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {std::numeric_limits<std::int64_t>::max(), 3},
    };
    // After the merge the list is A, B, C, so the gaps run from 0 to 3 and anything outside goes
    // to the nearer end: -3 becomes 0, and 4 becomes 3. The index needs no shift as in a move,
    // because A stays in the list.
    for (const Case& c : cases) {
        for (bool detachFocused : {true, false}) {
            Tabs tabs(4);
            tabs.merge('D', 'A', Drop::left); // A holds d, a with the focus on d
            // Differs from the default, so the 0.5 expected of both resulting tabs shows that
            // neither takes over the old ratio.
            ASSERT_TRUE(tabs.collection.setSplitRatio(0.3, tabs.id('A')));
            ASSERT_TRUE(tabs.collection.selectWorkspace(tabs.id('B')));
            const UUID detached = detachFocused ? tabs.session('D') : tabs.session('A');
            const UUID kept = detachFocused ? tabs.session('A') : tabs.session('D');
            auto result = tabs.collection.detach(detached, c.insertionIndex);
            // Must stop the case on failure, because value() is read next.
            ASSERT_TRUE(result.ok()) << c.insertionIndex;
            const TerminalWorkspace created = result.value();
            EXPECT_EQ(created.sessionIDs, std::vector<UUID>{detached});
            EXPECT_EQ(created.activeSessionID, detached);
            EXPECT_FALSE(created.splitAxis);
            EXPECT_EQ(created.splitRatio, 0.5);
            // D is included although its tab was merged away: the detached session gets a new
            // identifier and not its former one.
            for (char letter : {'A', 'B', 'C', 'D'}) EXPECT_NE(created.id, tabs.id(letter));
            const auto& list = tabs.collection.workspaces();
            // Guards the indexing below, where the expected index goes up to 3.
            ASSERT_EQ(list.size(), 4u);
            EXPECT_EQ(list[c.expectedIndex], created) << "index " << c.insertionIndex;
            EXPECT_EQ(tabs.collection.selectedWorkspaceID(), created.id);

            // Looked up by identifier, since an insertion at 0 moves A to index 1.
            const auto old = *tabs.collection.workspace(tabs.id('A'));
            EXPECT_EQ(old.sessionIDs, std::vector<UUID>{kept});
            EXPECT_EQ(old.activeSessionID, kept);
            EXPECT_FALSE(old.splitAxis);
            EXPECT_EQ(old.splitRatio, 0.5);
        }
    }
}

TEST(TerminalWorkspaceCollection, DetachRefusalsChangeNothing)
{
    Tabs tabs(3);
    tabs.merge('C', 'A', Drop::top);
    const auto before = tabs.collection;
    // B exists but has a single pane, so there is nothing to split off. An unknown session, tried
    // next, gets a different error.
    EXPECT_EQ(errorOf(tabs.collection.detach(tabs.session('B'), 0)), Error::sourceMustBeSplit);
    EXPECT_EQ(tabs.collection, before);
    EXPECT_EQ(errorOf(tabs.collection.detach(sessionNumber(70), 0)), Error::workspaceNotFound);
    EXPECT_EQ(tabs.collection, before);
}

TEST(TerminalWorkspaceCollection, SplitAxisTogglesOnlyOnATwoPaneTab)
{
    Tabs tabs(3);
    tabs.merge('C', 'A', Drop::left);
    // A ratio other than 0.5, so a toggle that reset it would be noticed.
    ASSERT_TRUE(tabs.collection.setSplitRatio(0.4, tabs.id('A')));
    ASSERT_TRUE(tabs.collection.selectWorkspace(tabs.id('B')));
    const auto split = *tabs.collection.workspace(tabs.id('A'));
    EXPECT_TRUE(tabs.collection.toggleSplitAxis(tabs.id('A')));
    auto toggled = *tabs.collection.workspace(tabs.id('A'));
    EXPECT_EQ(toggled.splitAxis, Axis::vertical);
    // Puts the old axis back into the copy, so the comparison below covers every other field at
    // once. The collection itself is not touched.
    toggled.splitAxis = split.splitAxis;
    EXPECT_EQ(toggled, split) << "sessions, focus and ratio stay";
    EXPECT_EQ(tabs.selected(), "B");
    EXPECT_TRUE(tabs.collection.toggleSplitAxis(tabs.id('A')));
    // A second toggle returns to the horizontal axis that the drop on the left edge had set.
    EXPECT_EQ(tabs.collection.workspace(tabs.id('A'))->splitAxis, Axis::horizontal);

    const auto before = tabs.collection;
    EXPECT_FALSE(tabs.collection.toggleSplitAxis(tabs.id('B'))) << "one pane";
    EXPECT_FALSE(tabs.collection.toggleSplitAxis(sessionNumber(80))) << "unknown";
    EXPECT_EQ(tabs.collection, before);
}

TEST(TerminalWorkspaceCollection, SplitRatioIsClampedIntoAQuarterToThreeQuarters)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Each pair holds the given and the stored ratio. They are compared exactly, so a value inside
    // the range must be kept without rounding, even 0.2500001 just above the lower end. The
    // infinities are clamped like any other value outside the range.
    const std::vector<std::pair<double, double>> cases = {
        {0.1, 0.25},  {0.25, 0.25}, {0.2500001, 0.2500001}, {0.6, 0.6},  {0.75, 0.75},
        {0.9, 0.75},  {-3, 0.25},   {infinity, 0.75},       {-infinity, 0.25},
    };
    Tabs tabs(2);
    tabs.merge('B', 'A', Drop::right);
    // The same tab takes every ratio in turn. The first two rows both store 0.25, so the second
    // call succeeds without changing anything.
    for (const auto& [given, stored] : cases) {
        EXPECT_TRUE(tabs.collection.setSplitRatio(given, tabs.id('A'))) << given;
        EXPECT_EQ(tabs.collection.workspace(tabs.id('A'))->splitRatio, stored) << given;
    }
    EXPECT_TRUE(tabs.collection.setSplitRatio(0.75, tabs.id('A'))) << "also when the value stays";

    const auto before = tabs.collection;
    // NaN is neither below nor above a limit, so clamping has no end to move it to. It is refused,
    // and the stored ratio stays.
    EXPECT_FALSE(tabs.collection.setSplitRatio(std::nan(""), tabs.id('A'))) << "not a number";
    EXPECT_FALSE(tabs.collection.setSplitRatio(0.5, sessionNumber(81))) << "unknown";
    EXPECT_EQ(tabs.collection, before);
    Tabs single(1);
    const auto singleBefore = single.collection;
    EXPECT_FALSE(single.collection.setSplitRatio(0.4, single.id('A'))) << "one pane";
    EXPECT_EQ(single.collection, singleBefore);
}

TEST(TerminalWorkspaceCollection, FocusMovesToTheOtherPaneAndSelectsItsTab)
{
    Tabs tabs(3);
    tabs.merge('C', 'A', Drop::right); // A holds a, c with the focus on c
    ASSERT_TRUE(tabs.collection.selectWorkspace(tabs.id('B')));
    // Naming a tab in the background switches its focus and also brings it to the front, which the
    // next call relies on.
    EXPECT_TRUE(tabs.collection.focusOtherPane(tabs.id('A')));
    EXPECT_EQ(tabs.collection.workspace(tabs.id('A'))->activeSessionID, tabs.session('A'));
    EXPECT_EQ(tabs.selected(), "A");
    // Without an identifier the call acts on the selected tab, now A, and a second switch returns
    // the focus to c.
    EXPECT_TRUE(tabs.collection.focusOtherPane(std::nullopt)) << "the selected tab";
    EXPECT_EQ(tabs.collection.workspace(tabs.id('A'))->activeSessionID, tabs.session('C'));

    // Taken anew before each group of refusals, because the test itself changes the selection in
    // between.
    auto before = tabs.collection;
    EXPECT_FALSE(tabs.collection.focusOtherPane(tabs.id('B'))) << "one pane";
    EXPECT_FALSE(tabs.collection.focusOtherPane(sessionNumber(82))) << "unknown";
    EXPECT_EQ(tabs.collection, before) << "the split tab stays selected";
    ASSERT_TRUE(tabs.collection.selectWorkspace(tabs.id('B')));
    before = tabs.collection;
    EXPECT_FALSE(tabs.collection.focusOtherPane(std::nullopt)) << "the selected tab has one pane";
    EXPECT_EQ(tabs.collection, before);
    ASSERT_TRUE(tabs.collection.selectWorkspace(std::nullopt));
    before = tabs.collection;
    EXPECT_FALSE(tabs.collection.focusOtherPane(std::nullopt)) << "nothing selected";
    EXPECT_EQ(tabs.collection, before);
}

TEST(TerminalWorkspaceCollection, PreferredMergeTargetIsTheLeftNeighbourOrForTheFirstTabTheSecond)
{
    Tabs tabs(4);
    tabs.merge('D', 'B', Drop::right); // pane counts are not looked at
    // The first tab has no left neighbour, so it falls back to the one on its right.
    EXPECT_EQ(tabs.collection.preferredMergeTargetID(tabs.id('A')), tabs.id('B'));
    EXPECT_EQ(tabs.collection.preferredMergeTargetID(tabs.id('B')), tabs.id('A'));
    // B already has two panes, so a merge into it would be refused. The result is a suggestion by
    // position, and merge still has to be checked for an error.
    EXPECT_EQ(tabs.collection.preferredMergeTargetID(tabs.id('C')), tabs.id('B'));
    EXPECT_FALSE(tabs.collection.preferredMergeTargetID(sessionNumber(83)));
    // With a single tab there is no neighbour on either side, so a known identifier also gives no
    // target.
    Tabs lone(1);
    EXPECT_FALSE(lone.collection.preferredMergeTargetID(lone.id('A')));
}

TEST(TerminalWorkspaceDropPosition, RawValuesAreTheEdgeNames)
{
    const std::vector<std::pair<Drop, std::string>> names = {
        {Drop::left, "left"}, {Drop::right, "right"}, {Drop::top, "top"}, {Drop::bottom, "bottom"}};
    // Checks both directions, so a name changed in just one of the two functions is noticed.
    for (const auto& [position, name] : names) {
        EXPECT_EQ(rawValue(position), name);
        EXPECT_EQ(terminalWorkspaceDropPositionFromRawValue(name), position);
    }
    // Upper and lower case count as different.
    EXPECT_FALSE(terminalWorkspaceDropPositionFromRawValue("Left"));
    EXPECT_FALSE(terminalWorkspaceDropPositionFromRawValue(""));
}

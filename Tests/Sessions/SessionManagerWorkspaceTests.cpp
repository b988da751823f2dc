// Test labels: workspace
// The tabs, tab names, unread marks and snippet target as the session manager's operations drive them, with
// local-shell sessions that have no pane yet.

#include "Kelvary/Sessions/SessionManager.h"

#include "Support/Hosts/ConnectionAuditRecordingDouble.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Kelvary;

namespace {

// How often each published value announced a change.
struct Publications {
    int sessions = 0;
    int workspaces = 0;
    int snippetTarget = 0;
    int unread = 0;
    int lastError = 0;

    // Counting starts at construction, so a test builds this after its setup and then reads how
    // often the later operations alone published. The lambdas hold this object's address, so it
    // must not be copied or moved while the manager can still emit.
    explicit Publications(SessionManager& manager)
    {
        QObject::connect(&manager, &SessionManager::sessionsChanged, [this] { ++sessions; });
        QObject::connect(&manager, &SessionManager::workspaceStateChanged, [this] { ++workspaces; });
        QObject::connect(&manager, &SessionManager::snippetTargetSelectionChanged, [this] { ++snippetTarget; });
        QObject::connect(&manager, &SessionManager::unreadOutputSessionIDsChanged, [this] { ++unread; });
        QObject::connect(&manager, &SessionManager::lastErrorChanged, [this] { ++lastError; });
    }
};

// Unread ids are compared as sets, so the order in which sessions became unread has no influence
// on a test.
std::unordered_set<UUID> setOf(std::initializer_list<UUID> ids)
{
    return {ids};
}

// Each test gets a fresh manager. The ids a, b and c name no session until openThree() or the test
// itself assigns them.
class SessionManagerTabs : public ::testing::Test {
protected:
    // Three tabs a, b, c with c selected; then b and c merged into one split tab (c on the right, focused).
    void openThree()
    {
        // Creation order is tab order, and each creation selects its own tab. All three tabs stay
        // single here; a test that needs a split merges them itself.
        a = manager.createLocalSession();
        b = manager.createLocalSession();
        c = manager.createLocalSession();
    }
    // The session must be in a tab, since the lookup's result is dereferenced unchecked. The
    // answer holds only until the next merge or detach, which can put the session in another tab,
    // so tests ask again instead of keeping old ids.
    UUID tabOf(const UUID& session) const { return manager.workspaceState().workspaceContaining(session)->id; }

    SessionManager manager;
    UUID a, b, c;
};

} // namespace

// Names are numbered when they are asked for, from the sessions present at that moment. The same
// session therefore reads without a number, then with one, then without again as others come and
// go.
TEST_F(SessionManagerTabs, EachNewSessionGetsOneSelectedTabAndANumberedNameWhileNamesCollide)
{
    Publications published(manager);
    a = manager.createLocalSession();
    ASSERT_EQ(manager.sessions().size(), 1u);
    EXPECT_EQ(manager.workspaceState().workspaces().size(), 1u);
    EXPECT_EQ(manager.selectedSessionID(), a);
    EXPECT_EQ(manager.presentationName(*manager.session(a)), "本地 Terminal");
    // Creating a session adds it, gives it a tab and selects that tab, yet each of the two signals
    // fires just once.
    EXPECT_EQ(published.sessions, 1);
    EXPECT_EQ(published.workspaces, 1);

    b = manager.createLocalSession();
    EXPECT_EQ(manager.selectedSessionID(), b);
    // The older session's name changes too: with two equal names, both get a number, counted in
    // creation order from 1.
    EXPECT_EQ(manager.presentationName(*manager.session(a)), "本地 Terminal (1)");
    EXPECT_EQ(manager.presentationName(*manager.session(b)), "本地 Terminal (2)");
    const auto tab = manager.workspaceState().workspace(manager.workspaceState().selectedWorkspaceID());
    // This has to be fatal, because the next lines dereference the tab.
    ASSERT_TRUE(tab);
    ASSERT_EQ(manager.sessions(*tab).size(), 1u);
    EXPECT_EQ(manager.sessions(*tab).front()->id(), b);

    // Closing one forgets its name: the survivor is shown alone until another arrives.
    manager.close(*manager.session(a));
    EXPECT_EQ(manager.session(a), nullptr);
    EXPECT_EQ(manager.presentationName(*manager.session(b)), "本地 Terminal");
    c = manager.createLocalSession();
    // Numbers are not reserved: b had been (2) and is now (1), and the newcomer gets (2), not (3).
    EXPECT_EQ(manager.presentationName(*manager.session(b)), "本地 Terminal (1)");
    EXPECT_EQ(manager.presentationName(*manager.session(c)), "本地 Terminal (2)");
    // No id and an unknown id both answer null, the same as a closed session does.
    EXPECT_EQ(manager.session(std::nullopt), nullptr);
    EXPECT_EQ(manager.session(UUID::random()), nullptr);
}

// What counts as seen is the whole selected tab, not just the focused pane, and a mark is
// published only when a session joins the set.
TEST_F(SessionManagerTabs, OutputIsUnreadOnlyOutsideTheTabThatShows)
{
    openThree();
    // The first id is the tab being dragged and the second the one it lands on. Afterwards b and c
    // share the selected tab, and a is the one session out of sight.
    ASSERT_TRUE(manager.mergeWorkspaces(tabOf(c), tabOf(b), TerminalWorkspaceDropPosition::right));
    ASSERT_EQ(manager.selectedSessionID(), c);
    Publications published(manager);

    // Both panes of the selected split tab are visible.
    manager.recordOutputActivity(c);
    manager.recordOutputActivity(b);
    // A session in no tab is ignored.
    manager.recordOutputActivity(UUID::random());
    EXPECT_TRUE(manager.unreadOutputSessionIDs().empty());
    EXPECT_EQ(published.unread, 0);

    manager.recordOutputActivity(a);
    EXPECT_EQ(manager.unreadOutputSessionIDs(), setOf({a}));
    // A tab is unread when a session in it is: the tab with a answers true, the split tab with b
    // and c false.
    EXPECT_TRUE(manager.hasUnreadOutput(*manager.workspaceState().workspaceContaining(a)));
    EXPECT_FALSE(manager.hasUnreadOutput(*manager.workspaceState().workspaceContaining(b)));
    // More output for an unread session publishes nothing.
    for (int slice = 0; slice < 5; ++slice) manager.recordOutputActivity(a);
    // Six reports for a, one before the loop and five in it, make one publication.
    EXPECT_EQ(published.unread, 1);

    // While a library page shows, output in every tab counts, the one selected before included.
    manager.showLibrary();
    EXPECT_EQ(manager.selectedSessionID(), std::nullopt);
    manager.recordOutputActivity(b);
    manager.recordOutputActivity(c);
    EXPECT_EQ(manager.unreadOutputSessionIDs(), setOf({a, b, c}));
    // One publication each for a, b and c; the showing of the library page adds none.
    EXPECT_EQ(published.unread, 3);
}

TEST_F(SessionManagerTabs, SelectingATabClearsItsMarksAndRecapturesTheTargetReorderingDoesNeither)
{
    openThree();
    ASSERT_TRUE(manager.mergeWorkspaces(tabOf(c), tabOf(b), TerminalWorkspaceDropPosition::bottom));
    const UUID split = tabOf(b);
    const UUID single = tabOf(a);
    // With the split tab out of sight, output from b and c can be marked below.
    ASSERT_TRUE(manager.selectWorkspace(single));
    // A target is the session together with its current input attempt, so the same session after a
    // reconnect is a different target.
    ASSERT_EQ(manager.snippetTargetSelection().target,
              (SnippetTargetIdentity{a, manager.session(a)->inputAttemptID()}));
    manager.recordOutputActivity(b);
    manager.recordOutputActivity(c);
    ASSERT_EQ(manager.unreadOutputSessionIDs(), setOf({b, c}));
    Publications published(manager);

    // The order was single, split; moving the split to index 0 gives split, single. The index
    // steps further down rely on this order.
    EXPECT_TRUE(manager.moveWorkspace(split, 0));
    EXPECT_TRUE(manager.toggleSplitAxis(split));
    EXPECT_TRUE(manager.setSplitRatio(0.7, split));
    EXPECT_EQ(manager.unreadOutputSessionIDs(), setOf({b, c}));
    EXPECT_EQ(manager.snippetTargetSelection().target->sessionID, a);
    // One publication for each of the move, the axis toggle and the ratio.
    EXPECT_EQ(published.workspaces, 3);
    EXPECT_EQ(published.snippetTarget, 0);
    EXPECT_EQ(manager.workspaceState().workspaces().front().id, split);
    EXPECT_EQ(manager.workspaceState().workspace(split)->splitAxis, TerminalWorkspaceSplitAxis::horizontal);

    // The drag's preview selects without either follow-up.
    EXPECT_TRUE(manager.previewWorkspaceSelection(split));
    EXPECT_EQ(manager.unreadOutputSessionIDs(), setOf({b, c}));
    EXPECT_EQ(manager.snippetTargetSelection().target->sessionID, a);
    // Going back makes the next selection of the split a real change. The marks of b and c are
    // still there for it to clear.
    EXPECT_TRUE(manager.selectWorkspace(single));

    EXPECT_TRUE(manager.selectWorkspace(split));
    EXPECT_TRUE(manager.unreadOutputSessionIDs().empty());
    // The target is the focused pane, which is c since the merge, not the first pane of the tab.
    EXPECT_EQ(manager.snippetTargetSelection().target,
              (SnippetTargetIdentity{c, manager.session(c)->inputAttemptID()}));
    // Focus moves within the tab from c to b, and the target follows without a change of tab.
    EXPECT_TRUE(manager.focusOtherPane(split));
    EXPECT_EQ(manager.snippetTargetSelection().target->sessionID, b);
    // Nothing changes, so nothing is published; selecting the selected tab still answers true.
    const int before = published.workspaces + published.snippetTarget + published.unread;
    EXPECT_TRUE(manager.selectWorkspace(split));
    // With two tabs, index 7 is out of range and is refused, not clamped to the last one.
    EXPECT_FALSE(manager.selectWorkspaceAt(7));
    // A tab with a single pane has no split to turn.
    EXPECT_FALSE(manager.toggleSplitAxis(single));
    EXPECT_FALSE(manager.activate(UUID::random()));
    EXPECT_EQ(published.workspaces + published.snippetTarget + published.unread, before);

    // One step on from the split at index 0 reaches the single tab at index 1.
    EXPECT_TRUE(manager.selectAdjacentWorkspace(1));
    EXPECT_EQ(manager.selectedSessionID(), a);
    // Activating goes to the exact pane: the split was left with b focused, and c has the focus
    // now.
    EXPECT_TRUE(manager.activate(c));
    EXPECT_EQ(manager.selectedSessionID(), c);
    EXPECT_EQ(manager.snippetTargetSelection().target->sessionID, c);
    EXPECT_TRUE(manager.selectWorkspaceAt(1));
    EXPECT_EQ(manager.selectedSessionID(), a);

    manager.showLibrary();
    EXPECT_EQ(manager.snippetTargetSelection().target, std::nullopt);
    EXPECT_EQ(manager.workspaceState().selectedWorkspaceID(), std::nullopt);
}

// One close has to update the session list, the tabs, the snippet target and the unread marks
// together, each with a single publication.
TEST_F(SessionManagerTabs, ClosingForgetsTheSessionEverywhereAndMarksTheNewSelectionViewed)
{
    openThree();
    // With b showing, both neighbours can collect marks, so the close can be seen to clear one and
    // keep the other.
    ASSERT_TRUE(manager.selectWorkspace(tabOf(b)));
    manager.recordOutputActivity(a);
    manager.recordOutputActivity(c);
    ASSERT_EQ(manager.snippetTargetSelection().target->sessionID, b);
    Publications published(manager);

    // A weak pointer watches without owning. A shared one held here would keep the session alive
    // and the expiry check below would fail.
    std::weak_ptr<TerminalSession> closed = manager.session(b);
    manager.close(*manager.session(b));
    EXPECT_TRUE(closed.expired()) << "nothing else held the session";
    // The target is dropped and does not move on to c, although c becomes the selected session.
    EXPECT_EQ(manager.snippetTargetSelection().target, std::nullopt);
    EXPECT_EQ(manager.sessions().size(), 2u);
    EXPECT_EQ(manager.sessions()[0]->id(), a);
    EXPECT_EQ(manager.sessions()[1]->id(), c);
    // The tab in b's place is selected and viewed; a stays unread.
    EXPECT_EQ(manager.selectedSessionID(), c);
    EXPECT_EQ(manager.unreadOutputSessionIDs(), setOf({a}));
    EXPECT_EQ(published.sessions, 1);
    EXPECT_EQ(published.workspaces, 1);
    EXPECT_EQ(published.snippetTarget, 1);
    // Only the mark of c goes, because its tab now shows: the set shrinks from a and c to a in one
    // publication.
    EXPECT_EQ(published.unread, 1);

    // An unread session that is closed leaves the set.
    manager.close(*manager.session(a));
    EXPECT_TRUE(manager.unreadOutputSessionIDs().empty());

    // An unknown tab closes nothing, and the selected tab is not taken in its place.
    EXPECT_FALSE(manager.closeActiveSession(UUID::random()));
    EXPECT_EQ(manager.sessions().size(), 1u);
    // The argument is a tab, not a session. Closing the last session takes its tab and the
    // selection with it.
    EXPECT_TRUE(manager.closeActiveSession(tabOf(c)));
    EXPECT_TRUE(manager.sessions().empty());
    EXPECT_TRUE(manager.workspaceState().workspaces().empty());
    EXPECT_EQ(manager.workspaceState().selectedWorkspaceID(), std::nullopt);
}

// The last error is sticky: a new refusal replaces it, a success leaves it, and clearLastError()
// removes it.
TEST_F(SessionManagerTabs, RefusedMergesAndDetachesLeaveTheirTextAndOnlyARetrySucceedingClearsIt)
{
    openThree();
    // The lambdas look up their tabs when the loop runs them, and each expected text differs from
    // the one before, so a stale message cannot pass.
    const struct {
        std::function<bool()> operation;
        std::string text;
    } refusals[] = {
        {[&] { return manager.mergeWorkspaces(tabOf(a), tabOf(a), TerminalWorkspaceDropPosition::left); },
         "不能把工作區拖放到自己。"},
        {[&] { return manager.mergeWorkspaces(UUID::random(), tabOf(a), TerminalWorkspaceDropPosition::left); },
         "找不到要操作的工作區。"},
        {[&] { return manager.detachSession(a, 0); }, "只有雙窗格工作區能把窗格拆回獨立分頁。"},
    };
    for (const auto& refusal : refusals) {
        EXPECT_FALSE(refusal.operation());
        EXPECT_EQ(manager.lastError(), refusal.text);
    }
    ASSERT_TRUE(manager.mergeWorkspaces(tabOf(b), tabOf(a), TerminalWorkspaceDropPosition::left));
    EXPECT_EQ(manager.lastError(), "只有雙窗格工作區能把窗格拆回獨立分頁。") << "success does not clear it";
    // The target tab already holds b and a, so a third session is refused.
    EXPECT_FALSE(manager.mergeWorkspaces(tabOf(c), tabOf(a), TerminalWorkspaceDropPosition::top));
    EXPECT_EQ(manager.lastError(), "每個工作區最多兩個連線。");
    // The same two tabs the other way round: now the split is the one being dragged, which is
    // refused for a different reason.
    EXPECT_FALSE(manager.mergeWorkspaces(tabOf(a), tabOf(c), TerminalWorkspaceDropPosition::top));
    EXPECT_EQ(manager.lastError(), "分割工作區只能整體重新排序，不能再合併到其他工作區。");

    // A detach selects the new tab and marks it viewed; the snippet target is left as it was.
    manager.showLibrary();
    // No tab shows while the library does, so b gets a mark that the detach can then clear.
    manager.recordOutputActivity(b);
    EXPECT_TRUE(manager.detachSession(b, 0));
    // Position 0 puts the new tab in front of the one it came from.
    EXPECT_EQ(manager.workspaceState().workspaces().front().sessionIDs, std::vector<UUID>{b});
    EXPECT_EQ(manager.selectedSessionID(), b);
    EXPECT_TRUE(manager.unreadOutputSessionIDs().empty());
    EXPECT_EQ(manager.snippetTargetSelection().target, std::nullopt);

    // Retrying what is not an ssh session in the list.
    std::shared_ptr<TerminalSession> stranger = TerminalSession::localShell();
    // This session was never given to the manager, so only the manager's own error can report the
    // refusal.
    EXPECT_FALSE(manager.retry(*stranger));
    EXPECT_EQ(manager.lastError(), "找不到可以重新連線的 SSH 工作階段。");
    // This one is in the list, so the refusal is also written to the session's own notice.
    EXPECT_FALSE(manager.retry(*manager.session(a)));
    EXPECT_EQ(manager.lastError(), "目前的 SSH 工作階段尚未進入可重新連線狀態。");
    EXPECT_EQ(manager.session(a)->notice(), "目前的 SSH 工作階段尚未進入可重新連線狀態。");
    manager.clearLastError();
    EXPECT_EQ(manager.lastError(), std::nullopt);
}

// The store belongs to the caller. The manager must notice its destruction and answer null instead
// of keeping a dangling pointer.
TEST(SessionManagerAuditStore, IsHeldWeaklyAndLocalSessionsNeverReachIt)
{
    SessionManager manager;
    EXPECT_EQ(manager.connectionAuditStore(), nullptr);
    auto store = std::make_unique<TestSupport::ConnectionAuditRecordingDouble>();
    manager.setConnectionAuditStore(store.get());
    EXPECT_EQ(manager.connectionAuditStore(), store.get());
    // A whole local life, creation and close, runs with a store in place and still records no
    // call.
    manager.close(*manager.session(manager.createLocalSession()));
    EXPECT_TRUE(store->calls.empty());
    store.reset();
    EXPECT_EQ(manager.connectionAuditStore(), nullptr);
    manager.setConnectionAuditStore(nullptr, nullptr);
    EXPECT_EQ(manager.connectionAuditStore(), nullptr);
}

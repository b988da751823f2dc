// Test labels: ui
// The host library's plain code on a real host store: what each selection and search lists and in which
// order, the page title, the half-open hit tests of card frames, the drag monitor's decisions, and the move
// by drag from the press to hosts.json on disk, with the ways it can fail.

#include "Support/Hosts/HostLibraryFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Views/Hosts/HostGroupDropHitTesting.h"
#include "Kelvary/Views/Hosts/HostLibraryDragMonitor.h"
#include "Kelvary/Views/Hosts/HostLibraryState.h"

#include <gtest/gtest.h>

using namespace Kelvary;
using namespace UITest;

namespace {

// Checks the host library's page logic without building the page, on a store that writes real
// files. The filtering functions are asked directly with a store, a selection and a search text.
// HostLibraryState is given card frames first, because it finds drop targets by looking up the
// pointer in them; a drag that ends on a foreign group leaves a pending move, and the store is
// written when that move is confirmed. Failed moves are read from the store's last error. The drag
// tracker is tested apart from the state, with callbacks that record their names in order.
const auto* const hostLibraryStateViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Reads the group from the file on disk, not from the store, so a move that changed only memory
// would show. An ungrouped host gives an empty string. The two texts in angle brackets cannot
// equal a UUID string, so a broken file or an absent host fails the comparison and says why.
std::string groupIDInFile(const UUID& hostID)
{
    auto parsed = Json::parse(HostsTest::readFile(HostsTest::rootFile("hosts.json")));
    if (!parsed) return "<unreadable>";
    for (const auto& entry : (*parsed)["hosts"]) {
        if (entry.value("id", "") == hostID.uuidString()) {
            // An absent groupID and one that is not a string, such as null, both count as
            // ungrouped. The check for the key comes first, so the lookup never meets a missing
            // one.
            return entry.contains("groupID") && entry["groupID"].is_string() ? entry["groupID"].get<std::string>() : "";
        }
    }
    return "<missing>";
}

} // namespace

TEST_F(HostLibraryTest, EachSelectionAndSearchListsItsHostsAndGroupsInOrder)
{
    struct Case {
        const char* what;
        HostLibrarySelection selection;
        std::string search;
        std::vector<std::string> hosts;
        std::vector<std::string> groups;
    };
    // The groups form the path Prod / Web / Edge, with Lab beside Prod. Searching for one space
    // works because the text is not trimmed: it matches "lab box" and "prod db" by name, and web-1
    // and edge by the spaces in their group paths, while loose and blank.example.org have none.
    // For "edge.example" the Prod card is listed although the matching host sits two levels below
    // it. The search "e" in Prod finds "prod db" through its host name, db.internal.
    const std::vector<Case> cases = {
        {"all hosts: most recent first, equal times and the rest in inventory order", HostLibrarySelection::all(), "",
         {"edge", "loose", "lab box", "blank.example.org", "prod db", "web-1"}, {"Lab", "Prod"}},
        {"ungrouped", HostLibrarySelection::ungrouped(), "", {"loose", "blank.example.org"}, {}},
        {"a group without a search: direct members only", HostLibrarySelection::group(prod.id), "", {"prod db"}, {"Web"}},
        {"a group with a search: the whole subtree", HostLibrarySelection::group(prod.id), "e",
         {"edge", "prod db", "web-1"}, {"Web"}},
        {"a middle group", HostLibrarySelection::group(web.id), "", {"web-1"}, {"Edge"}},
        {"one space is a search: names, host names, users and group paths", HostLibrarySelection::all(), " ",
         {"edge", "lab box", "prod db", "web-1"}, {"Lab", "Prod"}},
        {"the ungrouped text finds hosts without a group, not group cards", HostLibrarySelection::all(), "未分類",
         {"loose", "blank.example.org"}, {}},
        {"a blank name is found by its host name, case ignored", HostLibrarySelection::all(), "BLANK",
         {"blank.example.org"}, {}},
        {"a host name matches beside a real name", HostLibrarySelection::all(), "edge.example", {"edge"}, {"Prod"}},
        {"a login name", HostLibrarySelection::all(), "deploy", {"web-1"}, {"Prod"}},
        {"a group path finds hosts; group cards only by their own hosts", HostLibrarySelection::all(), "Web",
         {"edge", "web-1"}, {"Prod"}},
        {"known hosts", HostLibrarySelection::knownHosts(), "", {}, {}},
        {"logs", HostLibrarySelection::logs(), "e", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hosts and groups are compared as ordered lists, so a right set in the wrong order fails
        // too. Both are expectations and not assertions, so one wrong row does not hide the rows
        // after it.
        EXPECT_EQ(shownNames(HostLibraryFiltering::allFilteredHosts(*store, c.selection, c.search)), c.hosts);
        EXPECT_EQ(groupNames(HostLibraryFiltering::visibleGroups(*store, c.selection, c.search)), c.groups);
    }
}

TEST_F(HostLibraryTest, TitlesAndHostTexts)
{
    EXPECT_EQ(HostLibraryFiltering::pageTitle(*store, HostLibrarySelection::all()), "所有主機");
    EXPECT_EQ(HostLibraryFiltering::pageTitle(*store, HostLibrarySelection::ungrouped()), "未分類");
    EXPECT_EQ(HostLibraryFiltering::pageTitle(*store, HostLibrarySelection::knownHosts()), "Known Hosts");
    EXPECT_EQ(HostLibraryFiltering::pageTitle(*store, HostLibrarySelection::logs()), "Logs");
    // A group's title is its whole path from the root. An identifier the store does not know gives
    // an empty title, not the title of all hosts.
    EXPECT_EQ(HostLibraryFiltering::pageTitle(*store, HostLibrarySelection::group(edge.id)), "Prod / Web / Edge");
    EXPECT_EQ(HostLibraryFiltering::pageTitle(*store, HostLibrarySelection::group(UUID::random())), "");

    // A name made of spaces counts as blank, so the host name stands in for it, but the texts
    // themselves are not trimmed. The user " " and the host " raw.host " therefore join to " @
    // raw.host ", and only a truly empty user drops the "@".
    HostProfile spaces;
    spaces.name = "  ";
    spaces.hostname = " raw.host ";
    spaces.username = " ";
    EXPECT_EQ(HostLibraryFiltering::shownName(spaces), " raw.host ");
    EXPECT_EQ(HostLibraryFiltering::detailLine(spaces), " @ raw.host ");
    spaces.username.clear();
    EXPECT_EQ(HostLibraryFiltering::detailLine(spaces), " raw.host ");
}

TEST_F(HostLibraryTest, SelectionChangesClearTheCardSelectionAndFollowTheGroupTree)
{
    HostLibraryState state(*store);
    // Sets up all three things that a selection change has to clear: a selected group card, a
    // dragged host and a targeted group. The point (10, 10) lies in Lab's frame, and loose has no
    // group of its own to be skipped, so Lab becomes the target.
    state.setSelectedGroupCardID(prod.id);
    state.setGroupCardFrames({{lab.id, QRectF(0, 0, 100, 50)}});
    state.changeHostDrag(hostIDs["loose"], QPointF(10, 10));
    ASSERT_EQ(state.targetedDropGroupID(), lab.id);

    // Into the known-hosts page and back: the grid was not shown, nothing is cleared.
    state.setSelection(HostLibrarySelection::knownHosts());
    state.setSelection(HostLibrarySelection::all());
    EXPECT_EQ(state.selectedGroupCardID(), prod.id);
    EXPECT_TRUE(state.draggedHostID());

    // Going from one grid page to another does clear. A drag or target left from the old page
    // would refer to cards that are no longer shown.
    state.setSelection(HostLibrarySelection::group(web.id));
    EXPECT_FALSE(state.selectedGroupCardID());
    EXPECT_FALSE(state.draggedHostID());
    EXPECT_FALSE(state.targetedDropGroupID());

    // Renaming and moving the selected group keep it; deleting it returns to all hosts.
    ASSERT_TRUE(store->updateGroup(web, "Web 2", lab.id));
    // No call was made on the state, so it has to hear of the change from the store itself. It
    // compares by identifier, which is why a new name and a new parent do not matter.
    EXPECT_EQ(state.selection(), HostLibrarySelection::group(web.id));
    // The group is read from the store again, so the deletion gets the record as it is after the
    // renaming and the move.
    ASSERT_TRUE(store->deleteGroup(*store->group(web.id)));
    EXPECT_EQ(state.selection(), HostLibrarySelection::all());

    // A group already gone when the page appears stays selected (empty title) until the tree changes.
    const UUID gone = UUID::random();
    HostLibraryState stale(*store);
    stale.setSelection(HostLibrarySelection::group(gone));
    EXPECT_EQ(stale.pageTitle(), "");
    EXPECT_TRUE(stale.visibleGroups().empty());
    group("Later");
    // Adding an unrelated group is enough: a change of the tree makes the state check whether its
    // selection still exists.
    EXPECT_EQ(stale.selection(), HostLibrarySelection::all());
}

TEST(HostGroupDropHitTestingTest, EdgesAreHalfOpenAndTheOwnGroupIsSkipped)
{
    // Left and top edges belong to a card, right and bottom edges do not. At x = 100 the point is
    // therefore in the right card alone; if both edges counted, as in QRectF::contains, two cards
    // would claim it and the answer would hang on their order.
    const UUID left = UUID::random();
    const UUID right = UUID::random();
    // Two cards that touch at x = 100.
    const CardFrames frames = {{left, QRectF(0, 0, 100, 50)}, {right, QRectF(100, 0, 100, 50)}};
    struct Case {
        QPointF point;
        std::optional<UUID> expected;
    };
    const std::vector<Case> cases = {
        {{0, 0}, left},          {{0, 49.99}, left},         {{99.99, 25}, left}, {{100, 25}, right},
        {{199.99, 0}, right},    {{200, 25}, std::nullopt},  {{50, 50}, std::nullopt},
        {{-0.01, 10}, std::nullopt}, {{50, -0.01}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(HostGroupDropHitTesting::hostID(c.point, frames), c.expected);
        // Without a group to skip, which is the case of an ungrouped host, the group lookup has to
        // agree with the host lookup at every point.
        EXPECT_EQ(HostGroupDropHitTesting::groupID(c.point, frames, std::nullopt), c.expected);
    }
    // Skipping the own group means no target there at all, while the neighbour is still found at x
    // = 110.
    EXPECT_EQ(HostGroupDropHitTesting::groupID({10, 10}, frames, left), std::nullopt);
    EXPECT_EQ(HostGroupDropHitTesting::groupID({110, 10}, frames, left), right);
    EXPECT_FALSE(HostGroupDropHitTesting::hostID({10, 10}, {}));
}

TEST(HostLibraryDragTrackerTest, ThresholdClicksAndDroppedDrags)
{
    const UUID host = UUID::random();
    std::vector<std::string> calls;
    // What the begin callback answers: the host under the press, or nothing for empty space. The
    // tests change it between presses, as the callback reads it by reference at the time of each
    // press.
    std::optional<UUID> underPress = host;
    // The callbacks go in by position: begin, change, end, cancel, abandon. The result of handle
    // tells whether the event is swallowed (true) or goes on to the card (false).
    HostLibraryDragTracker tracker({
        [&](QPointF) { calls.push_back("begin"); return underPress; },
        [&](UUID, QPointF p) { calls.push_back("change " + std::to_string(p.x())); },
        [&](UUID, QPointF) { calls.push_back("end"); },
        [&] { calls.push_back("cancel"); },
        [&] { calls.push_back("abandon"); },
    });
    using Event = HostLibraryDragTracker::Event;

    // 3.9 pixels: a click, which the card completes; cancel once.
    EXPECT_FALSE(tracker.handle(Event::press, {10, 10}));
    // The press was at x = 10, so 13.9 is 3.9 away and under the limit of 4. The event passes and
    // no change is reported.
    EXPECT_FALSE(tracker.handle(Event::drag, {13.9, 10}));
    EXPECT_FALSE(tracker.handle(Event::release, {13.9, 10}));
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "cancel"}));

    // Exactly 4 starts it; back at the press point it goes on; the release is swallowed.
    calls.clear();
    EXPECT_FALSE(tracker.handle(Event::press, {10, 10}));
    EXPECT_TRUE(tracker.handle(Event::drag, {14, 10}));
    // The distance counts only until the drag has started. Here it is 0 again, and the move is
    // still swallowed and reported.
    EXPECT_TRUE(tracker.handle(Event::drag, {10, 10}));
    // If this release reached the card, the end of a drag could also count as a click on it.
    EXPECT_TRUE(tracker.handle(Event::release, {10, 10}));
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "change 14.000000", "change 10.000000", "end"}));

    // Empty space: everything passes, no callback but begin.
    calls.clear();
    underPress.reset();
    EXPECT_FALSE(tracker.handle(Event::press, {10, 10}));
    EXPECT_FALSE(tracker.handle(Event::drag, {50, 10}));
    EXPECT_FALSE(tracker.handle(Event::release, {50, 10}));
    EXPECT_EQ(calls, (std::vector<std::string>{"begin"}));

    // The palette opening drops a started drag: the page is told, the release passes.
    calls.clear();
    underPress = host;
    tracker.handle(Event::press, {10, 10});
    tracker.handle(Event::drag, {30, 10});
    // The drop ends the tracking at once: this move and the release after it both pass, and
    // neither "end" nor "cancel" is recorded, so no move can be proposed from it.
    EXPECT_FALSE(tracker.handle(Event::drag, {40, 10}, true));
    EXPECT_FALSE(tracker.handle(Event::release, {40, 10}));
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "change 30.000000", "abandon"}));

    // Disabling mid-drag too; re-enabling does not resume it. A press merely tracked is dropped silently.
    calls.clear();
    tracker.handle(Event::press, {10, 10});
    tracker.handle(Event::drag, {30, 10});
    tracker.setEnabled(false);
    tracker.setEnabled(true);
    EXPECT_FALSE(tracker.handle(Event::drag, {40, 10}));
    EXPECT_FALSE(tracker.handle(Event::release, {40, 10}));
    tracker.handle(Event::press, {10, 10});
    tracker.setEnabled(false);
    // A disabled tracker does not even ask what is under the press. The list below therefore ends
    // with the "begin" of the press before.
    EXPECT_FALSE(tracker.handle(Event::press, {10, 10}));
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "change 30.000000", "abandon", "begin"}));

    // Reinstalling forgets the tracking without any callback.
    tracker.setEnabled(true);
    calls.clear();
    tracker.handle(Event::press, {10, 10});
    tracker.handle(Event::drag, {30, 10});
    // The reason decides whether the page is told: with reinstall a started drag ends without
    // "abandon", unlike the disabling above.
    tracker.clearTracking(HostLibraryDragCleanupReason::reinstall);
    EXPECT_FALSE(tracker.isDragging());
    EXPECT_EQ(calls, (std::vector<std::string>{"begin", "change 30.000000"}));
}

TEST_F(HostLibraryTest, DragStartsOnlyOnTheAllHostsPageWhileActiveAndNothingIsPending)
{
    HostLibraryState state(*store);
    const UUID loose = hostIDs["loose"];
    // The loose card covers y from 100 up to 176 and the group cards end at 76. So (10, 110) hits
    // the host, and (10, 90) falls into the gap between them.
    state.setHostCardFrames({{loose, QRectF(0, 100, 200, 76)}});
    state.setGroupCardFrames({{edge.id, QRectF(0, 0, 200, 76)}, {web.id, QRectF(210, 0, 200, 76)}});
    EXPECT_EQ(state.beginHostDrag({10, 110}), loose);
    EXPECT_FALSE(state.beginHostDrag({10, 90}));

    state.setActive(false);
    EXPECT_FALSE(state.beginHostDrag({10, 110}));
    state.setActive(true);

    state.setSelection(HostLibrarySelection::group(prod.id));
    EXPECT_FALSE(state.beginHostDrag({10, 110}));
    // The change is sent without a successful begin, over a point on a group card's frame. The
    // state has to refuse it by its own check of the page, not by relying on the caller.
    state.changeHostDrag(loose, {10, 10});
    EXPECT_FALSE(state.draggedHostID()) << "a group page shows no ghost";
    state.setSelection(HostLibrarySelection::all());

    state.prepareHostMove(loose, edge.id);
    ASSERT_TRUE(state.pendingHostMove());
    EXPECT_FALSE(state.beginHostDrag({10, 110})) << "no new drag while the confirmation is up";
}

TEST_F(HostLibraryTest, DroppingOnAGroupProposesTheMoveAndConfirmingWritesIt)
{
    HostLibraryState state(*store);
    const UUID edgeHost = hostIDs["edge"];
    // Edge covers x from 0 to 200 and Lab from 214 to 414, which leaves a gap of 14. The points
    // below use these numbers: 207 is in the gap, 414 is just outside Lab and 214 is its first
    // point inside.
    state.setGroupCardFrames({{edge.id, QRectF(0, 0, 200, 76)}, {lab.id, QRectF(214, 0, 200, 76)}});

    // Over the card of its own group: never targeted; released there, nothing is proposed.
    state.changeHostDrag(edgeHost, {50, 30});
    EXPECT_EQ(state.draggedHostID(), edgeHost);
    EXPECT_FALSE(state.targetedDropGroupID());
    EXPECT_TRUE(state.ghostHost());
    state.endHostDrag(edgeHost, {50, 30});
    EXPECT_FALSE(state.pendingHostMove());
    EXPECT_FALSE(state.draggedHostID());

    // Over empty space: nothing. Right edge of the lab card: outside; left edge: inside.
    state.endHostDrag(edgeHost, {207, 30});
    EXPECT_FALSE(state.pendingHostMove());
    state.changeHostDrag(edgeHost, {414, 30});
    EXPECT_FALSE(state.targetedDropGroupID());
    state.changeHostDrag(edgeHost, {214, 30});
    EXPECT_EQ(state.targetedDropGroupID(), lab.id);
    // Ending the drag clears the drag state and leaves only a proposal. The host stays in its
    // group until the proposal is confirmed.
    state.endHostDrag(edgeHost, {214, 30});
    EXPECT_FALSE(state.draggedHostID());
    ASSERT_TRUE(state.pendingHostMove());
    EXPECT_EQ(state.pendingHostMove()->hostName, "edge");
    EXPECT_EQ(state.pendingHostMove()->sourceGroupName, "Prod / Web / Edge");
    EXPECT_EQ(state.pendingHostMove()->targetGroupName, "Lab");

    // Cancelling changes nothing; a second proposal has a new identifier.
    const UUID firstRequest = state.pendingHostMove()->id;
    state.dismissPendingHostMove();
    EXPECT_EQ(groupOf("edge"), edge.id);
    EXPECT_EQ(groupIDInFile(edgeHost), edge.id.uuidString());
    state.prepareHostMove(edgeHost, lab.id);
    ASSERT_TRUE(state.pendingHostMove());
    // Same host and same target, yet another identifier: it stands for one proposal, not for the
    // pair of host and group.
    EXPECT_NE(state.pendingHostMove()->id, firstRequest);

    state.confirmPendingHostMove();
    EXPECT_FALSE(state.pendingHostMove());
    // Memory and file are both checked right after the call, so the write has to be finished when
    // confirming returns.
    EXPECT_EQ(groupOf("edge"), lab.id);
    EXPECT_EQ(groupIDInFile(edgeHost), lab.id.uuidString());
    EXPECT_FALSE(store->lastError());

    // An ungrouped host names "未分類" as its source.
    state.prepareHostMove(hostIDs["blank.example.org"], prod.id);
    ASSERT_TRUE(state.pendingHostMove());
    // The proposal carries the shown name, so a host with a blank name appears under its host
    // name.
    EXPECT_EQ(state.pendingHostMove()->hostName, "blank.example.org");
    EXPECT_EQ(state.pendingHostMove()->sourceGroupName, "未分類");
}

TEST_F(HostLibraryTest, MoveFailuresGoToTheStoresLastError)
{
    HostLibraryState state(*store);
    const UUID loose = hostIDs["loose"];

    state.prepareHostMove(UUID::random(), lab.id);
    EXPECT_EQ(store->lastError(), "找不到要移動的主機。");
    EXPECT_FALSE(state.pendingHostMove());
    // The error is cleared after each step, since one left standing could satisfy the next
    // expectation or break a check that there is none.
    store->setLastError(std::nullopt);

    state.prepareHostMove(loose, UUID::random());
    EXPECT_EQ(store->lastError(), "找不到目標分類。");
    store->setLastError(std::nullopt);

    state.prepareHostMove(hostIDs["lab box"], lab.id);
    EXPECT_FALSE(state.pendingHostMove()) << "already there: nothing at all";
    EXPECT_FALSE(store->lastError());

    // The target deleted while the confirmation is up.
    const HostGroup doomed = group("Doomed");
    state.prepareHostMove(loose, doomed.id);
    ASSERT_TRUE(store->deleteGroup(doomed));
    // The target was valid when the move was proposed, so confirming has to look it up again. The
    // proposal is used up even though the move fails.
    state.confirmPendingHostMove();
    EXPECT_FALSE(state.pendingHostMove());
    EXPECT_EQ(store->lastError(), "找不到目標分類。");
    store->setLastError(std::nullopt);

    // The inventory cannot be saved: the host stays where it was and the save error is shown.
    state.prepareHostMove(loose, lab.id);
    HostsTest::blockFile(HostsTest::rootFile("hosts.json"));
    state.confirmPendingHostMove();
    // Unblocked before any check, because a failing ASSERT leaves the test at once and would skip
    // this line.
    HostsTest::unblockFile(HostsTest::rootFile("hosts.json"));
    EXPECT_FALSE(state.pendingHostMove());
    // The move is undone in memory too; otherwise the page would show a group that the file does
    // not have.
    EXPECT_EQ(groupOf("loose"), std::nullopt);
    ASSERT_TRUE(store->lastError());
    EXPECT_NE(store->lastError()->find("hosts.json"), std::string::npos) << *store->lastError();
}

// Test labels: ui
// The main window's shortcut and palette commands over real local shells and a real host store: what each
// shortcut does and answers with and without a selected terminal, the palette's rows in tab, pane and
// recency order, the operations' library pages, the palette refusing to open over a sheet, and a quick
// connect the host validation refuses.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/MainWindow/MainWindowCommands.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelController.h"
#include "Kelvary/Views/QuickActions/QuickActionPanelView.h"

#include <QLineEdit>

using namespace Kelvary;
using namespace UITest;

namespace {

// Exercises the window's command object through three entries: performing a shortcut, listing the
// palette's rows and carrying out a row's destination. Results are read back from the session
// manager, the window and the palette controller, which the commands act on. Shortcuts also answer
// with a boolean, and the tests check that answer together with the state left behind. Each test
// opens the window before it asks for the command object, which is reached through that window.
const auto* const mainWindowCommandsViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// The helpers translate between sessions and workspaces: a workspace is a tab and holds one
// session per pane, so merging two tabs makes two sessions share one workspace ID.
class MainWindowCommandsTest : public MainWindowTest {
protected:
    MainWindowCommands& commands() { return *window->commands(); }

    // Opens `count` local shells, each in a tab of its own, and waits until every one runs.
    std::vector<UUID> openShells(int count)
    {
        // IDs come back in creation order, which is also the tab order while nothing has been
        // merged, so ids[0] belongs to the first tab.
        std::vector<UUID> ids;
        for (int index = 0; index < count; ++index) ids.push_back(manager->createLocalSession());
        // A shell counts as up once the canvas has a view for it. The canvas pointer is tested
        // first because it may still be null while polling.
        for (const UUID& id : ids) EXPECT_TRUE(waitUntil([&] { return canvas && canvas->view(id); }));
        return ids;
    }

    // The lookup's result is dereferenced unchecked, so the session must still be in some tab.
    UUID workspaceOf(const UUID& sessionID) const { return manager->workspaceState().workspaceContaining(sessionID)->id; }
    // Empty while a library page is shown, even though the sessions and their tabs live on.
    std::optional<UUID> selectedWorkspace() const { return manager->workspaceState().selectedWorkspaceID(); }
    // Counts from 0, so the tab2 shortcut corresponds to index 1.
    UUID workspaceAt(std::size_t index) const { return manager->workspaceState().workspaces().at(index).id; }
};

} // namespace

// Keeps three shells alive throughout and changes only what is selected, so a false answer comes
// from the missing selection and not from missing sessions.
TEST_F(MainWindowCommandsTest, ShortcutsOnTheSelectedTerminalAnswerFalseWithoutOne)
{
    openWindow();
    const auto ids = openShells(3);
    window->showLibrary(LibraryWorkspace::hosts);
    ASSERT_FALSE(selectedWorkspace());
    EXPECT_FALSE(commands().shouldSuppressManagedDefaults());
    // The list includes closeTab and disconnectSession, which would end a session if they fell
    // back to some unselected tab; the session count after the loop would show it.
    for (auto action : {AppShortcutAction::copyTerminal, AppShortcutAction::pasteTerminal,
                        AppShortcutAction::pasteSavedPassword, AppShortcutAction::selectAllTerminal,
                        AppShortcutAction::increaseTerminalFont, AppShortcutAction::decreaseTerminalFont,
                        AppShortcutAction::resetTerminalFont, AppShortcutAction::closeTab,
                        AppShortcutAction::findTerminal, AppShortcutAction::disconnectSession}) {
        EXPECT_FALSE(commands().performShortcut(action)) << rawValue(action);
    }
    EXPECT_EQ(manager->sessions().size(), 3u) << "nothing was closed";

    // From the library the tab keys come back to the first or the last tab.
    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::nextTab));
    // With no tab selected there is no neighbour to step to: nextTab lands on index 0 and
    // previousTab, further down, on index 2, the last of three.
    EXPECT_EQ(selectedWorkspace(), workspaceAt(0));
    EXPECT_TRUE(commands().shouldSuppressManagedDefaults());
    window->showLibrary(LibraryWorkspace::hosts);
    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::previousTab));
    EXPECT_EQ(selectedWorkspace(), workspaceAt(2));
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::canvas);

    // A tab number past the end is refused and leaves the selection where previousTab put it.
    EXPECT_FALSE(commands().performShortcut(AppShortcutAction::tab5)) << "only three tabs";
    EXPECT_EQ(selectedWorkspace(), workspaceAt(2));
    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::tab2));
    EXPECT_EQ(selectedWorkspace(), workspaceAt(1));
    EXPECT_FALSE(commands().performShortcut(AppShortcutAction::focusOtherPane)) << "a one-pane tab";

    // The snippet library opens without a session too.
    window->showLibrary(LibraryWorkspace::hosts);
    // The library page was shown again just before, so no terminal is selected when this shortcut
    // succeeds.
    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::openSnippetLibrary));
    EXPECT_TRUE(window->showingSnippets());
    (void)ids;
}

// Needs a tab with two panes, built by merging the third shell's tab into the first one's, with
// the second shell left in its own tab as a bystander.
TEST_F(MainWindowCommandsTest, CloseTabEndsOnlyTheFocusedPaneAndOtherPaneMovesTheFocus)
{
    openWindow();
    const auto ids = openShells(3);
    ASSERT_TRUE(manager->mergeWorkspaces(workspaceOf(ids[2]), workspaceOf(ids[0]), TerminalWorkspaceDropPosition::right));
    // Read after the merge, when both sessions share a workspace; an ID taken earlier could belong
    // to the tab that was merged away.
    const UUID split = workspaceOf(ids[0]);
    ASSERT_EQ(selectedWorkspace(), split);
    ASSERT_EQ(manager->selectedSessionID(), ids[2]);

    // With two panes the shortcut toggles: the focus goes from ids[2] to ids[0] and, on the second
    // call, back to ids[2], which makes ids[2] the pane that closeTab ends.
    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::focusOtherPane));
    EXPECT_EQ(manager->selectedSessionID(), ids[0]);
    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::focusOtherPane));
    EXPECT_EQ(manager->selectedSessionID(), ids[2]);

    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::closeTab));
    EXPECT_FALSE(manager->session(ids[2]));
    ASSERT_TRUE(manager->session(ids[0]));
    // The tab survives with its remaining pane. Three tabs became two by the merge, and closing a
    // pane leaves that count at two.
    EXPECT_EQ(manager->workspaceState().workspace(split)->sessionIDs, std::vector<UUID>{ids[0]});
    EXPECT_EQ(manager->workspaceState().workspaces().size(), 2u);
}

TEST_F(MainWindowCommandsTest, EditingKeysBelongToAFocusedFieldWhileTheSnippetLibraryShows)
{
    openWindow();
    window->activateWindow();
    const auto ids = openShells(1);
    window->openSnippets(ids[0]);
    ASSERT_TRUE(window->showingSnippets());
    // Parented to the central widget, so it belongs to the main window's focus chain and is
    // deleted with its parent.
    auto* field = new QLineEdit(window->centralWidget());
    field->show();
    field->setFocus();
    QApplication::setActiveWindow(window.get());
    // Both conditions matter: focusWidget() on a window names its focus child even while the
    // window is inactive, so it does not prove that the window is active.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get() && window->focusWidget() == field; }));

    // The same shortcut answers true at the end of the test, after the library has closed,
    // although the field still exists.
    EXPECT_FALSE(commands().performShortcut(AppShortcutAction::copyTerminal));
    EXPECT_FALSE(commands().performShortcut(AppShortcutAction::findTerminal));
    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::openQuickActions)) << "the palette still toggles";
    ASSERT_TRUE(waitUntil([&] { return commands().quickActions().panel() != nullptr; }));
    // Closes the palette again, so that the last check depends on the library alone.
    commands().quickActions().close(false);

    window->closeSnippets();
    EXPECT_TRUE(commands().performShortcut(AppShortcutAction::copyTerminal)) << "no guard once the library is gone";
}

TEST_F(MainWindowCommandsTest, PaletteRowsListPanesInTabOrderThenHostsByRecencyThenOperations)
{
    // The hosts are saved as Older, blank, Recent but expected as Recent, Older, blank. That
    // differs from the saving order and from the alphabetical one, so only sorting by last
    // connection passes.
    const HostProfile older = saveHost("Older", "older.example", "ops");
    // A name of nothing but whitespace and an empty user name exercise both fallbacks: the title
    // becomes the hostname, and the detail shows 連線時選擇帳號 in place of the account.
    const HostProfile blank = saveHost("  \n", "blank.example", "");
    const HostProfile recent = saveHost("Recent", "recent.example", "me");
    ASSERT_TRUE(store->recordSuccessfulConnection(older.id, Date::fromMillisecondsSince1970(1'000'000)));
    ASSERT_TRUE(store->recordSuccessfulConnection(recent.id, Date::fromMillisecondsSince1970(2'000'000)));
    openWindow();
    const auto ids = openShells(3);
    // Tab 1 holds the first and the third shell, the third one on the left; tab 2 the second.
    ASSERT_TRUE(manager->mergeWorkspaces(workspaceOf(ids[2]), workspaceOf(ids[0]), TerminalWorkspaceDropPosition::left));

    const std::vector<QuickActionItem> rows = commands().quickActionItems();
    // Three sessions, three hosts and seven operations make 13 rows. The check is fatal because
    // the code below indexes into them.
    ASSERT_EQ(rows.size(), 3u + 3u + 7u);
    const std::vector<QuickActionDestination> sessionOrder = {
        QuickActionDestination::session(ids[2]), QuickActionDestination::session(ids[0]),
        QuickActionDestination::session(ids[1])};
    for (std::size_t index = 0; index < 3; ++index) {
        const QuickActionItem& row = rows[index];
        EXPECT_EQ(row.id, sessionOrder[index]) << index;
        EXPECT_EQ(row.section, QuickActionItem::Section::sessions);
        // std::get throws if the row is not a session row, which ends the test instead of reading
        // a wrong alternative.
        const auto session = manager->session(std::get<QuickActionDestination::Session>(row.id.value).sessionID);
        EXPECT_EQ(row.title, manager->presentationName(*session));
        EXPECT_EQ(row.detail, session->detailDescription() + " · " + session->state().label());
        // One session is selected at a time, so a single row reads 目前 and the other two 切換.
        EXPECT_EQ(row.hint, session->id() == manager->selectedSessionID() ? "目前" : "切換");
        EXPECT_EQ(row.symbol, "terminal");
        EXPECT_EQ(row.keywords, "本機 本地 local terminal");
        EXPECT_FALSE(row.hostID);
        EXPECT_FALSE(row.endpoint);
    }
    EXPECT_EQ(rows[0].hint, "目前") << "the merged shell has the focus";

    EXPECT_EQ(rows[3].id, QuickActionDestination::host(recent.id));
    EXPECT_EQ(rows[4].id, QuickActionDestination::host(older.id));
    EXPECT_EQ(rows[5].id, QuickActionDestination::host(blank.id)) << "never connected: last";
    EXPECT_EQ(rows[3].detail, "me@recent.example:22 · 未分類");
    EXPECT_EQ(rows[3].hint, "連線");
    // The endpoint equals what parsing the typed form user@host:port gives, so a typed address can
    // be compared with a saved host.
    EXPECT_EQ(rows[3].endpoint, QuickSSHRequest::parse("me@recent.example:22"));
    EXPECT_EQ(rows[5].title, "blank.example");
    EXPECT_EQ(rows[5].detail, "連線時選擇帳號@blank.example:22 · 未分類");
    EXPECT_EQ(rows[5].hostID, blank.id);

    const auto operations = QuickActionItem::operations();
    // Operations begin at index 6, after the three session and three host rows, and keep the order
    // of the static list.
    EXPECT_EQ(std::vector<QuickActionItem>(rows.begin() + 6, rows.end()), operations);
}

// The steps build on each other: each destination is checked against the state the previous one
// left, so their order matters.
TEST_F(MainWindowCommandsTest, PaletteRowsCarryOutTheirDestinations)
{
    openWindow();
    const auto ids = openShells(2);

    commands().performQuickAction(QuickActionDestination::operation(QuickActionOperation::knownHosts));
    EXPECT_EQ(window->libraryWorkspace(), LibraryWorkspace::hosts);
    EXPECT_EQ(window->hostLibrarySelection(), HostLibrarySelection::knownHosts());
    // A terminal tab gives way to the library: the selection is dropped while both shells keep
    // running.
    EXPECT_FALSE(selectedWorkspace());
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::hosts);
    commands().performQuickAction(QuickActionDestination::operation(QuickActionOperation::sftp));
    EXPECT_EQ(window->libraryWorkspace(), LibraryWorkspace::sftp);
    EXPECT_EQ(window->hostLibrarySelection(), HostLibrarySelection::knownHosts()) << "SFTP leaves the selection";
    commands().performQuickAction(QuickActionDestination::operation(QuickActionOperation::logs));
    EXPECT_EQ(window->hostLibrarySelection(), HostLibrarySelection::logs());
    commands().performQuickAction(QuickActionDestination::operation(QuickActionOperation::hosts));
    EXPECT_EQ(window->hostLibrarySelection(), HostLibrarySelection::all());

    // A session row selects its tab.
    commands().performQuickAction(QuickActionDestination::session(ids[0]));
    EXPECT_EQ(manager->selectedSessionID(), ids[0]);
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::canvas);

    // Rows whose subject went away do nothing.
    commands().performQuickAction(QuickActionDestination::host(UUID::random()));
    // Random IDs stand for a host and a session that no longer exist. The earlier selection has to
    // survive and no connection sheet may open.
    commands().performQuickAction(QuickActionDestination::session(UUID::random()));
    EXPECT_EQ(manager->selectedSessionID(), ids[0]);
    EXPECT_FALSE(window->connectionSheet());

    commands().performQuickAction(QuickActionDestination::operation(QuickActionOperation::terminal));
    // The terminal operation opens another local shell, so the two from the start become three.
    EXPECT_EQ(manager->sessions().size(), 3u);
    commands().performQuickAction(QuickActionDestination::operation(QuickActionOperation::serial));
    EXPECT_TRUE(window->showingSerialConnection());
    EXPECT_FALSE(commands().canOpenQuickActions()) << "the serial sheet is up";
    // The sheet has to be dismissed before the palette may open again; its disappearance is
    // polled, not assumed to be immediate.
    window->serialSheet()->reject();
    ASSERT_TRUE(waitUntil([&] { return !window->showingSerialConnection(); }));
    EXPECT_TRUE(commands().canOpenQuickActions());
}

// The request is filled in field by field and not parsed from text, so the refusal has to come
// from the connecting path itself.
TEST_F(MainWindowCommandsTest, QuickConnectToAHostTheValidationRefusesOpensNothing)
{
    openWindow();
    QuickSSHRequest request;
    request.username = "me";
    // A hostname with a leading dash would be read by ssh as an option if it reached a command
    // line, here one that names a command to run.
    request.hostname = "-oProxyCommand=touch";
    request.port = 22;
    commands().performQuickAction(QuickActionDestination::temporarySSH(request));
    // Waiting for the error first gives the check below its meaning: an empty session list before
    // the refusal would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return manager->lastError().has_value(); }));
    EXPECT_TRUE(manager->sessions().empty());
}

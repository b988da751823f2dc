// Test labels: ui
// The main window on the offscreen platform over real stores and real local shells: which page shows and
// which is active as tabs are chosen, the tabs of the session manager with their names, unread dots and
// close buttons, the sheets and confirmations, failures shown one after another, and typing a snippet only
// into the pane the panel named.

#include "Support/Views/MainWindowFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Views/TextFit.h"

#include "Kelvary/Models/Workspace/TerminalWorkspace.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Common/DragPresentation.h"
#include "Kelvary/Views/Common/MiddleElidedLabel.h"
#include "Kelvary/Views/Hosts/HostLibraryCards.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/TabStrip.h"

#include "OndrelView/Runtime/ReduceMotion.h"

#include <QScrollArea>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <signal.h>

#include <filesystem>

using namespace Kelvary;
using namespace UITest;

namespace {

// Each window test opens a window through the fixture, acts on it, its tab strip or the session
// manager, and reads the outcome back from widgets, stores and shell output. A session's id ties
// the parts together: it finds the session in the manager, its pane in the canvas and the
// workspace behind its tab. Work queued in the event loop is run with processEvents(), while
// results from shells and ssh are awaited with waitUntil(). Fixed waits are kept for moments with
// nothing to wait on, such as a shell settling into `read`. The last two tests build a tab and an
// unread dot on their own, without opening the window.
const auto* const mainWindowViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// True once the process has ended and its parent has collected its exit status: on Linux a zombie
// keeps its /proc entry, so a shell that was killed but never waited for still counts as present.
bool processGone(pid_t pid)
{
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// Adds nothing to the base fixture and just gives these tests a suite name of their own.
class MainWindowShell : public MainWindowTest {};

} // namespace

TEST_F(MainWindowShell, StartsOnTheHostLibraryWithNothingElseOpen)
{
    saveHost("web", "10.0.0.1", "deploy");
    openWindow();
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::hosts);
    EXPECT_TRUE(window->hostLibrary()->isVisible());
    EXPECT_FALSE(window->contentArea()->credentialsPage()->isVisible());
    EXPECT_FALSE(window->contentArea()->canvas()->isVisible());
    // The credentials page keeps the flags it was given in order, so the whole history can be
    // compared. A single false means it was told once, at the start, that it is not active. The
    // next test sees the list grow to {false, true} and then {false, true, false}.
    EXPECT_EQ(credentials.activeFlags, std::vector<bool>{false});
    EXPECT_EQ(window->libraryWorkspace(), LibraryWorkspace::hosts);
    EXPECT_TRUE(window->tabStrip()->libraryTab(LibraryWorkspace::hosts)->isSelectedTab());
    EXPECT_FALSE(window->tabStrip()->libraryTab(LibraryWorkspace::credentials)->isSelectedTab());
    EXPECT_TRUE(window->tabStrip()->workspaceTabs().empty());
    // An empty strip still offers one place to drop, at insertion index 0. The size is asserted
    // first because the next line reads element 0.
    ASSERT_EQ(window->tabStrip()->dropZones().size(), 1u);
    EXPECT_EQ(window->tabStrip()->dropZones()[0]->insertionIndex(), 0);
    EXPECT_FALSE(window->snippetPanel());
    EXPECT_FALSE(window->errorAlert());
    EXPECT_FALSE(window->noticeAlert());
    EXPECT_FALSE(window->hostEditorSheet());

    // The toolbar cannot be moved, floated or switched to labels.
    QToolBar* toolbar = window->toolbar();
    EXPECT_FALSE(toolbar->isMovable());
    EXPECT_FALSE(toolbar->isFloatable());
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(toolbar->contextMenuPolicy(), Qt::PreventContextMenu);
}

TEST_F(MainWindowShell, LibraryTabsSwitchPagesKeepTheirStateAndHostsShowsAllHostsAgain)
{
    const HostGroup prod = makeGroup("Prod");
    saveHost("web", "10.0.0.1", "deploy");
    openWindow();
    window->hostLibrary()->setSelection(HostLibrarySelection::group(prod.id));
    // Gives the window a turn to take up the group chosen in the view. The selection can be read
    // in two places, from the window and from the library view, and the end of this test expects
    // both to agree.
    QApplication::processEvents();
    // This text and the one typed into the credentials field are markers: finding them again after
    // several switches shows that the pages were hidden and not built anew.
    window->hostLibrary()->searchField()->setText(QStringLiteral("web"));
    credentials.field->setText(QStringLiteral("typed while shown"));

    window->tabStrip()->libraryTab(LibraryWorkspace::credentials)->click();
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::credentials);
    EXPECT_TRUE(window->contentArea()->credentialsPage()->isVisible());
    EXPECT_FALSE(window->hostLibrary()->isVisible());
    EXPECT_EQ(credentials.activeFlags, (std::vector<bool>{false, true}));
    // The library keeps its group while another tab shows.
    EXPECT_EQ(window->hostLibrarySelection(), HostLibrarySelection::group(prod.id));

    // Going from one library to another, not back to the hosts, must also switch the credentials
    // page off. That is the third flag.
    window->tabStrip()->libraryTab(LibraryWorkspace::sftp)->click();
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::sftp);
    EXPECT_EQ(credentials.activeFlags, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(window->hostLibrarySelection(), HostLibrarySelection::group(prod.id));

    window->tabStrip()->libraryTab(LibraryWorkspace::credentials)->click();
    EXPECT_EQ(credentials.field->text(), QStringLiteral("typed while shown"));

    // Choosing the hosts tab resets the group, which the other two library tabs left alone. Just
    // the selection goes back to all hosts; the search text stays as typed.
    window->tabStrip()->libraryTab(LibraryWorkspace::hosts)->click();
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::hosts);
    EXPECT_EQ(window->hostLibrarySelection(), HostLibrarySelection::all());
    EXPECT_EQ(window->hostLibrary()->selection(), HostLibrarySelection::all());
    EXPECT_EQ(window->hostLibrary()->searchField()->text(), QStringLiteral("web"));
}

TEST_F(MainWindowShell, LocalShellsGetTabsNumberedNamesUnreadDotsAndClosePaneByPane)
{
    openWindow();
    window->hostLibrary()->terminalButton()->click();
    ASSERT_EQ(manager->sessions().size(), 1u);
    const UUID first = manager->sessions()[0]->id();
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::canvas);
    ASSERT_TRUE(waitForPrompt(first));
    EXPECT_EQ(sessionOf(first)->state(), SessionState::connected());

    // The first shell came from the library's button, this one straight from the manager. The
    // strip has to follow both ways of making a session.
    manager->createLocalSession();
    ASSERT_EQ(manager->sessions().size(), 2u);
    const UUID second = manager->sessions()[1]->id();
    ASSERT_TRUE(waitForPrompt(second));
    auto tabs = window->tabStrip()->workspaceTabs();
    ASSERT_EQ(tabs.size(), 2u);
    // A second session of the same name numbers both, so the tab that was already open changes its
    // title too. The canvas is given the same numbered name as the tab.
    EXPECT_EQ(tabs[0]->titleText(), QStringLiteral("本地 Terminal (1)"));
    EXPECT_EQ(tabs[1]->titleText(), QStringLiteral("本地 Terminal (2)"));
    EXPECT_FALSE(tabs[0]->isSelected());
    EXPECT_TRUE(tabs[1]->isSelected());
    EXPECT_EQ(canvas->names.at(first), "本地 Terminal (1)");
    EXPECT_EQ(tabs[1]->stateLabel(), QStringLiteral("已連線"));
    for (WorkspaceTab* tab : tabs) {
        EXPECT_GE(tab->width(), WorkspaceTab::minimumWidth);
        EXPECT_LE(tab->width(), WorkspaceTab::maximumWidth);
    }
    // Each tab's frame reaches the window in window coordinates, for the drags.
    for (WorkspaceTab* tab : tabs) {
        // Frames may arrive after the layout, hence the wait. The entry is looked up again on each
        // try and compared with end() before it is read, as a tab may not have reported yet.
        EXPECT_TRUE(waitUntil([&] {
            const auto found = window->workspaceTabFrames().find(tab->workspaceID());
            return found != window->workspaceTabFrames().end() && found->second == WindowTopLeft::frame(*tab);
        }));
    }
    EXPECT_EQ(window->workspaceContentFrame(), WindowTopLeft::frame(*window->contentArea()));

    // Output in the tab that shows never gets a dot; in the other tab it does, until that tab is chosen.
    canvas->view(second)->send(std::string_view("echo SELECTED-$((20+1))\r"));
    ASSERT_TRUE(waitUntil([&] { return canvas->view(second)->output.find("SELECTED-21") != std::string::npos; }));
    EXPECT_FALSE(tabs[1]->hasUnreadIndicator());
    // The sleep makes the result arrive apart from the echo of the typed line, while the second
    // tab is still the one that shows.
    canvas->view(first)->send(std::string_view("sleep 0.3; echo BACKGROUND-$((40+2))\r"));
    ASSERT_TRUE(waitUntil([&] { return canvas->view(first)->output.find("BACKGROUND-42") != std::string::npos; }));
    ASSERT_TRUE(waitUntil([&] { return tabs[0]->hasUnreadIndicator(); }));
    EXPECT_FALSE(tabs[1]->hasUnreadIndicator());
    // Choosing the tab clears its dot and takes the session off the manager's unread list. It was
    // the one entry there, so the list ends up empty.
    tabs[0]->selectButton()->click();
    EXPECT_TRUE(tabs[0]->isSelected());
    EXPECT_FALSE(tabs[0]->hasUnreadIndicator());
    EXPECT_TRUE(manager->unreadOutputSessionIDs().empty());

    // Choosing a library leaves the shells running and their tabs in the strip, none highlighted.
    window->tabStrip()->libraryTab(LibraryWorkspace::credentials)->click();
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::credentials);
    EXPECT_EQ(manager->snippetTargetSelection().target, std::nullopt);
    ASSERT_EQ(window->tabStrip()->workspaceTabs().size(), 2u);
    EXPECT_FALSE(window->tabStrip()->workspaceTabs()[0]->isSelected());
    EXPECT_FALSE(window->tabStrip()->workspaceTabs()[1]->isSelected());
    EXPECT_TRUE(sessionOf(first)->terminalView()->process().running());
    // These tab pointers were taken when the second shell opened. Using them again relies on the
    // strip keeping the same tab widgets while tabs and libraries are chosen; after the merge
    // below the list is fetched anew.
    tabs[1]->selectButton()->click();
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::canvas);

    // Merged, the tab reads "Workspace"; its close button closes only the focused pane.
    const auto& state = manager->workspaceState();
    ASSERT_TRUE(manager->mergeWorkspaces(state.workspaceContaining(first)->id, state.workspaceContaining(second)->id,
                                         TerminalWorkspaceDropPosition::right));
    tabs = window->tabStrip()->workspaceTabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0]->titleText(), QStringLiteral("Workspace"));
    // Which pane has the focus after a merge is read from the manager and not assumed, and the
    // other pane follows from it. Both ids are copied now because closing the pane changes the
    // selection.
    const UUID focused = *manager->selectedSessionID();
    const UUID other = focused == first ? second : first;
    const pid_t child = canvas->view(focused)->process().shellPid();
    // The pid has to be read while the pane still exists. Without this check a pid of 0 or -1
    // would make the wait below pass at once, since neither /proc/0 nor /proc/-1 exists.
    ASSERT_GT(child, 0);
    tabs[0]->closeButton()->click();
    EXPECT_EQ(manager->session(focused), nullptr);
    ASSERT_EQ(window->tabStrip()->workspaceTabs().size(), 1u);
    // With one local shell left the number is dropped, whether the survivor was (1) or (2).
    EXPECT_EQ(window->tabStrip()->workspaceTabs()[0]->titleText(), QStringLiteral("本地 Terminal"));
    EXPECT_TRUE(waitUntil([&] { return processGone(child); })) << "the shell was not ended and reaped";

    // Closing the last tab brings back the library last chosen.
    window->tabStrip()->workspaceTabs()[0]->closeButton()->click();
    EXPECT_EQ(manager->session(other), nullptr);
    EXPECT_TRUE(window->tabStrip()->workspaceTabs().empty());
    // Credentials and not hosts, although the window started on hosts: the credentials tab was the
    // last library clicked earlier in this test.
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::credentials);
    EXPECT_TRUE(window->tabStrip()->libraryTab(LibraryWorkspace::credentials)->isSelectedTab());
}

TEST_F(MainWindowShell, FailuresArrivingTogetherAreShownOneAfterAnotherInArrivalOrder)
{
    openWindow();
    const UUID a = manager->createLocalSession();
    const auto tab = manager->workspaceState().workspaceContaining(a)->id;
    // A tab cannot be merged into itself: the manager reports it.
    EXPECT_FALSE(manager->mergeWorkspaces(tab, tab, TerminalWorkspaceDropPosition::left));
    ASSERT_TRUE(manager->lastError());
    // Copied before the alert is acknowledged, because that clears the manager's error and the
    // text is still needed for the comparison.
    const QString refused = QString::fromStdString(*manager->lastError());
    store->setLastError(std::string("主機清單無法儲存。"));
    QApplication::processEvents();

    ASSERT_NE(window->errorAlert(), nullptr);
    EXPECT_EQ(window->errorAlert()->windowTitle(), QStringLiteral("發生錯誤"));
    EXPECT_EQ(messageOf(window->errorAlert()), refused);
    // The count includes the failure on screen: one from the manager, showing, and one from the
    // store, waiting. Each lives in its owner's lastError and is cleared there when its own alert
    // is acknowledged.
    EXPECT_EQ(window->pendingErrorCount(), 2u);
    acknowledge(window->errorAlert());
    EXPECT_EQ(manager->lastError(), std::nullopt);
    EXPECT_EQ(store->lastError(), "主機清單無法儲存。") << "a failure not yet shown stays";
    ASSERT_NE(window->errorAlert(), nullptr);
    EXPECT_EQ(messageOf(window->errorAlert()), QStringLiteral("主機清單無法儲存。"));
    acknowledge(window->errorAlert());
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_EQ(window->errorAlert(), nullptr);

    // A newer text in the field of the one shown is not cleared with it and gets its own turn.
    store->setLastError(std::string("first"));
    // Lets the window take up "first" before the field is overwritten. The field then holds
    // "second" while the alert still says "first". Acknowledging clears the field just when it
    // still holds the text that was shown, so "second" survives and comes up next.
    QApplication::processEvents();
    store->setLastError(std::string("second"));
    QApplication::processEvents();
    EXPECT_EQ(messageOf(window->errorAlert()), QStringLiteral("first"));
    acknowledge(window->errorAlert());
    EXPECT_EQ(store->lastError(), "second");
    EXPECT_EQ(messageOf(window->errorAlert()), QStringLiteral("second"));
    acknowledge(window->errorAlert());
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(MainWindowShell, NoticesAndDeleteConfirmations)
{
    const HostProfile web = saveHost("web", "10.0.0.1", "deploy");
    const HostGroup prod = makeGroup("Prod");
    openWindow();

    window->confirmDeleteHost(web);
    ASSERT_NE(window->deleteConfirmation(), nullptr);
    EXPECT_EQ(window->deleteConfirmation()->windowTitle(), QStringLiteral("刪除主機？"));
    EXPECT_EQ(messageOf(window->deleteConfirmation()), QStringLiteral("主機資料及其本機加密保管庫密碼會一併刪除。"));
    // Escape: no button, nothing deleted.
    window->deleteConfirmation()->reject();
    QApplication::processEvents();
    EXPECT_EQ(window->deleteCandidate(), std::nullopt);
    EXPECT_TRUE(store->profile(web.id));

    // Dismissing the dialog dropped the candidate, so the deletion has to be asked for again from
    // the start.
    window->confirmDeleteHost(web);
    const auto buttons = window->deleteConfirmation()->buttons();
    QAbstractButton* destroy = nullptr;
    for (QAbstractButton* button : buttons) {
        if (button->text() == QStringLiteral("刪除主機與本機密碼")) destroy = button;
    }
    // The button is found by its label, so a changed wording stops the test here instead of
    // letting it go on without a click.
    ASSERT_NE(destroy, nullptr);
    destroy->click();
    QApplication::processEvents();
    EXPECT_FALSE(store->profile(web.id));
    EXPECT_EQ(window->deleteCandidate(), std::nullopt);

    window->confirmDeleteGroup(prod);
    EXPECT_EQ(window->deleteConfirmation()->windowTitle(), QStringLiteral("刪除群組？"));
    for (QAbstractButton* button : window->deleteConfirmation()->buttons()) {
        if (button->text() == QStringLiteral("取消")) button->click();
    }
    QApplication::processEvents();
    EXPECT_TRUE(store->group(prod.id));
    EXPECT_EQ(window->deleteGroupCandidate(), std::nullopt);

    // A group deleted meanwhile: the store's failure reaches the error alert.
    ASSERT_TRUE(store->deleteGroup(prod));
    window->confirmDeleteGroup(prod);
    for (QAbstractButton* button : window->deleteConfirmation()->buttons()) {
        if (button->text() == QStringLiteral("刪除群組")) button->click();
    }
    QApplication::processEvents();
    ASSERT_NE(window->errorAlert(), nullptr);
    EXPECT_FALSE(messageOf(window->errorAlert()).isEmpty());
    acknowledge(window->errorAlert());
    EXPECT_EQ(store->lastError(), std::nullopt);
}

TEST_F(MainWindowShell, SheetsOpenForTheLibrarysIntents)
{
    const HostProfile blank = saveHost("edge", "edge.example.net", "");
    const HostProfile web = saveHost("web", "10.0.0.1", "deploy");
    openWindow();

    // No login name: the user-name sheet with an empty field; another account: the same, whatever is saved.
    window->beginConnection(blank);
    ASSERT_NE(window->connectionSheet(), nullptr);
    EXPECT_TRUE(window->connectionRequest());
    EXPECT_TRUE(manager->sessions().empty());
    window->connectionSheet()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(window->connectionRequest());
    window->connectAs(web);
    ASSERT_NE(window->connectionSheet(), nullptr);
    // The saved login "deploy" is not offered: connecting as another account starts from an empty
    // name, where beginConnection() with the same host would have used the saved one.
    EXPECT_EQ(window->connectionRequest()->initialUsername, "");
    window->connectionSheet()->reject();
    QApplication::processEvents();

    // Two edit requests for one host are two requests.
    window->editHost(web);
    // The id is copied because the second editHost() replaces the request it belongs to.
    const UUID firstRequest = window->hostEditorRequest()->id;
    window->editHost(web);
    ASSERT_TRUE(window->hostEditorRequest());
    EXPECT_NE(window->hostEditorRequest()->id, firstRequest);
    ASSERT_NE(window->hostEditorSheet(), nullptr);
    window->hostEditorSheet()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(window->hostEditorRequest());

    window->addGroup(std::nullopt);
    ASSERT_NE(window->groupEditorSheet(), nullptr);
    window->groupEditorSheet()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(window->groupEditorRequest());

    // Serial only opens its sheet.
    window->hostLibrary()->serialButton()->click();
    EXPECT_TRUE(window->showingSerialConnection());
    EXPECT_TRUE(manager->sessions().empty());
    window->serialSheet()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(window->showingSerialConnection());
}

TEST_F(MainWindowShell, AConnectionThatCannotBePreparedShowsItsTextAndAddsNoTab)
{
    // Whitespace in a login name is refused before anything of the connection exists.
    HostProfile host = saveHost("bad", "10.0.0.1", "deploy");
    // The name is changed in this copy alone; the store still holds "deploy". The refusal
    // therefore shows that the connection is prepared from the profile passed in and not from the
    // saved one.
    host.username = "two words";
    openWindow();
    window->beginConnection(host);
    ASSERT_TRUE(waitUntil([&] { return window->errorAlert() != nullptr; }));
    EXPECT_FALSE(messageOf(window->errorAlert()).isEmpty());
    EXPECT_TRUE(manager->sessions().empty());
    EXPECT_TRUE(window->tabStrip()->workspaceTabs().empty());
    acknowledge(window->errorAlert());
    EXPECT_EQ(manager->lastError(), std::nullopt);
}

TEST_F(MainWindowShell, ObserversAreInstalledOnceShownAndReplacedOnTheNextShow)
{
    const HostProfile web = saveHost("web", "10.0.0.1", "deploy");
    openWindow();
    // Both callbacks are called directly below, so the test stops here if either was not
    // installed.
    ASSERT_TRUE(manager->currentHostProfile);
    ASSERT_TRUE(manager->onHostConnectionSucceeded);
    // The manager gets a profile as the store holds it now, and an id the store does not know
    // gives nullopt.
    EXPECT_EQ(manager->currentHostProfile(web.id), store->profile(web.id));
    EXPECT_EQ(manager->currentHostProfile(UUID::random()), std::nullopt);
    // A fixed time lets the stored value be compared exactly. The callback must put it both into
    // the store's recency and into the file on disk.
    const Date at = Date::fromTimeIntervalSince1970(1'700'000'000);
    manager->onHostConnectionSucceeded(web.id, at);
    EXPECT_EQ(store->connectionRecency().lastConnectedAtByHostID.at(web.id.uuidString()), at);
    EXPECT_TRUE(std::filesystem::exists(store->connectionRecencyFilePath()));

    window->hide();
    // Emptied by hand while the window is hidden, so that finding it set afterwards proves the
    // show installed it again and it is not left over from the first time.
    manager->currentHostProfile = nullptr;
    window->show();
    QApplication::processEvents();
    EXPECT_TRUE(manager->currentHostProfile);
}

TEST_F(MainWindowShell, SFTPShowsItsLibraryTabAndClearsTheTarget)
{
    // The callback is put in before openWindow() moves the components into the window; a change to
    // `parts` after that would not reach it.
    Kelvary::MainWindow::Components parts = components();
    std::function<void()> shown;
    parts.openSFTP = [&](const HostProfile&, const std::vector<HostProfile>& hosts, std::function<void()> show) {
        EXPECT_EQ(hosts.size(), 1u);
        shown = std::move(show);
    };
    const HostProfile web = saveHost("web", "10.0.0.1", "deploy");
    openWindow(std::move(parts));
    const UUID local = manager->createLocalSession();
    ASSERT_TRUE(waitForPrompt(local));
    // A target has to be set first, otherwise its absence after showSFTP() would prove nothing.
    manager->captureSnippetTarget();
    ASSERT_TRUE(manager->snippetTargetSelection().target);

    window->showSFTP();
    EXPECT_EQ(shownLayer(), WorkspaceContentArea::Layer::sftp);
    EXPECT_EQ(manager->workspaceState().selectedWorkspaceID(), std::nullopt);
    EXPECT_EQ(manager->snippetTargetSelection().target, std::nullopt);
    EXPECT_TRUE(sessionOf(local)->terminalView()->process().running());
    EXPECT_EQ(sftp.activeFlags.back(), true);
}

namespace {

// Keeps the helpers for inserting snippets: one saves a command, one recognises a refusal, and one
// puts a shell into a state where it reports exactly what was typed.
class MainWindowSnippets : public MainWindowTest {
protected:
    // Returns the store's copy, found by id, and not the value handed to save(). insertSnippet()
    // refuses a snippet that differs from the saved one, so the tests must start from what was
    // saved.
    CommandSnippet savedSnippet(const std::string& command)
    {
        CommandSnippet snippet;
        snippet.title = "greet";
        snippet.command = command;
        EXPECT_TRUE(snippets->save(snippet));
        for (const CommandSnippet& stored : snippets->snippets()) {
            if (stored.id == snippet.id) return stored;
        }
        ADD_FAILURE() << "the snippet was not saved";
        return snippet;
    }

    // Checks the kind of refusal as well: a success gives false, and so does a refusal for another
    // reason, such as an edited snippet or a command that may not be typed.
    static bool refusedAsUnavailable(const Result<void, SnippetInsertionError>& result)
    {
        return !result.ok() && result.error().is(CommandSnippetError::unavailableTarget);
    }

    // Starts a `read` in the shell that echoes the line it got once Return arrives.
    void awaitLine(const UUID& id)
    {
        // The word is split as GOT""[ in the typed line, and the shell joins it to GOT[ when it
        // prints. A search for GOT[ thus finds the result and not the echo of the command. The
        // wait after it is there because `read` prints nothing that could be waited for.
        canvas->view(id)->send(std::string_view("read -r line; echo \"GOT\"\"[$line]\"\r"));
        QTest::qWait(200);
    }
};

} // namespace

TEST_F(MainWindowSnippets, OnlyThePaneThePanelNamedGetsTheCommandWithoutALineEnd)
{
    const CommandSnippet snippet = savedSnippet("echo snippet-$((6*7))");
    openWindow();

    // A library shows: no target.
    EXPECT_EQ(window->snippetTarget(), std::nullopt);
    EXPECT_EQ(window->snippetTargetName(), "請點選 SSH 或本機終端窗格");
    EXPECT_TRUE(refusedAsUnavailable(window->insertSnippet(snippet, std::nullopt)));

    const UUID a = manager->createLocalSession();
    const UUID b = manager->createLocalSession();
    ASSERT_TRUE(waitForPrompt(a));
    ASSERT_TRUE(waitForPrompt(b));
    // Opening the panel for b fixes the target that it shows. The steps below hand that same
    // identity back after something has changed.
    window->openSnippets(b);
    EXPECT_TRUE(window->showingSnippets());
    std::optional<SnippetTargetIdentity> shown = window->snippetTarget();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->sessionID, b);
    EXPECT_EQ(window->snippetTargetName(), "本地 Terminal (2) · " + sessionOf(b)->detailDescription());
    awaitLine(b);

    // Another tab chosen after the panel showed its target.
    const auto& tabs = manager->workspaceState();
    ASSERT_TRUE(manager->selectWorkspace(tabs.workspaceContaining(a)->id));
    EXPECT_TRUE(refusedAsUnavailable(window->insertSnippet(snippet, shown)));
    // Back on b the target equals the one shown, so the refusal came from the selection alone and
    // did not use up the target.
    ASSERT_TRUE(manager->selectWorkspace(tabs.workspaceContaining(b)->id));
    EXPECT_EQ(window->snippetTarget(), shown);

    // A snippet edited since the panel showed it.
    CommandSnippet stale = snippet;
    stale.command = "echo something else";
    // The stale copy has the same id but another command. The error must be `changed`, as the
    // target itself is still good here.
    const auto changed = window->insertSnippet(stale, shown);
    ASSERT_FALSE(changed.ok());
    EXPECT_TRUE(changed.error().is(SnippetSyncError::changed));

    // The pane got a new input attempt (a view attached again, as on a reconnect).
    sessionOf(b)->attach(*canvas->view(b));
    EXPECT_TRUE(refusedAsUnavailable(window->insertSnippet(snippet, shown)));
    manager->captureSnippetTarget();
    shown = window->snippetTarget();
    ASSERT_TRUE(shown);

    // Commands that may not be typed are refused, also from the window.
    const CommandSnippet multiline = savedSnippet("echo one\necho two");
    const auto unsafe = window->insertSnippet(multiline, shown);
    ASSERT_FALSE(unsafe.ok());
    EXPECT_TRUE(unsafe.error().is(CommandSnippetError::unsafeInput));
    EXPECT_TRUE(window->showingSnippets());

    // Nothing of the refusals reached the line: the read returns exactly the command, and only on Return.
    ASSERT_TRUE(window->insertSnippet(snippet, shown).ok());
    // A successful insertion closes the panel, while the refusal just above left it open.
    EXPECT_FALSE(window->showingSnippets());
    // A fixed wait, since the test expects nothing to happen: a line end sent by mistake would
    // complete the `read` within this time and print GOT[.
    QTest::qWait(300);
    EXPECT_EQ(canvas->view(b)->output.find("GOT["), std::string::npos) << "the command came with a line end";
    canvas->view(b)->send(std::string_view("\r"));
    ASSERT_TRUE(waitUntil([&] { return canvas->view(b)->output.find("GOT[") != std::string::npos; }));
    const std::string& output = canvas->view(b)->output;
    // The command must follow GOT[ directly, so even one character left by the refused attempts
    // would show. It also appears unexpanded, not as snippet-42, because `read` takes the line as
    // plain text.
    EXPECT_NE(output.find("GOT[echo snippet-$((6*7))]"), std::string::npos) << output;
}

TEST_F(MainWindowSnippets, APaneShowingAPasswordPromptGetsNothing)
{
    const CommandSnippet snippet = savedSnippet("echo typed");
    openWindow();
    const UUID a = manager->createLocalSession();
    ASSERT_TRUE(waitForPrompt(a));
    canvas->view(a)->send(std::string_view("printf 'Password: '; read -r secret; echo \"READ\"\"[$secret]\"\r"));
    ASSERT_TRUE(waitUntil([&] { return canvas->view(a)->output.find("Password: ") != std::string::npos; }));
    // The echo of the command line already contains the prompt's text, so the wait above can end
    // early. This pause gives printf and `read` time to run before the pane is asked for a target.
    QTest::qWait(200);
    window->openSnippets(a);
    const auto shown = window->snippetTarget();
    // The pane is still a valid target. The refusal comes at the insertion, because of the prompt
    // it shows.
    ASSERT_TRUE(shown);
    EXPECT_TRUE(refusedAsUnavailable(window->insertSnippet(snippet, shown)));
    EXPECT_TRUE(window->showingSnippets());
    canvas->view(a)->send(std::string_view("\r"));
    ASSERT_TRUE(waitUntil([&] { return canvas->view(a)->output.find("READ[") != std::string::npos; }));
    // Return alone completes the `read`. Empty brackets prove that not one character of the
    // snippet got through.
    EXPECT_NE(canvas->view(a)->output.find("READ[]"), std::string::npos) << canvas->view(a)->output;
}

TEST_F(MainWindowShell, FourTerminalTabsInLightAndDark)
{
    const TestSupport::DesktopTextMetrics desktop;
    openWindow();
    // Closed ports on loopback: ssh fails at once, and the tab shows it.
    HostProfile refused = saveHost("refused", "127.0.0.1", "nobody");
    // saveHost() takes no port, so it is set on the returned copy and saved again. The connections
    // below read the profile back from the store.
    refused.port = 1;
    ASSERT_TRUE(store->save(refused));
    HostProfile longName = saveHost("production-database-primary-cluster-eu-west-1-replica-07", "127.0.0.1", "nobody");
    longName.port = 1;
    ASSERT_TRUE(store->save(longName));

    const UUID left = manager->createLocalSession();
    const UUID right = manager->createLocalSession();
    const auto& state = manager->workspaceState();
    // Merging these two makes five sessions fit in four tabs: 0 is the merged pair, 1 the unread
    // shell, 2 the refused host and 3 the long name.
    ASSERT_TRUE(manager->mergeWorkspaces(state.workspaceContaining(right)->id, state.workspaceContaining(left)->id,
                                         TerminalWorkspaceDropPosition::right));
    const UUID unread = manager->createLocalSession();
    window->beginConnection(*store->profile(refused.id));
    // Waiting for each session before starting the next fixes the order, so that index 3 is surely
    // the refused host.
    ASSERT_TRUE(waitUntil([&] { return manager->sessions().size() == 4; }));
    const UUID failed = manager->sessions()[3]->id();
    window->beginConnection(*store->profile(longName.id));
    ASSERT_TRUE(waitUntil([&] { return manager->sessions().size() == 5; }));
    ASSERT_TRUE(waitUntil([&] { return sessionOf(failed)->state().stateCase() == SessionState::Case::failed; }));
    ASSERT_TRUE(waitForPrompt(unread));
    // Recorded while another tab is selected. The selection then goes to the merged pair and not
    // to this tab, as choosing it would clear the dot.
    manager->recordOutputActivity(unread);
    ASSERT_TRUE(manager->selectWorkspace(state.workspaceContaining(left)->id));
    QTest::qWait(400);

    const auto tabs = window->tabStrip()->workspaceTabs();
    ASSERT_EQ(tabs.size(), 4u);
    EXPECT_EQ(tabs[0]->titleText(), QStringLiteral("Workspace"));
    EXPECT_TRUE(tabs[1]->hasUnreadIndicator());
    EXPECT_EQ(tabs[2]->stateColour(), QColor(0xFF, 0x3B, 0x30));
    EXPECT_NE(tabs[3]->titleText(), QString());
    for (WorkspaceTab* tab : tabs) {
        EXPECT_GE(tab->width(), 132);
        EXPECT_LE(tab->width(), 220);
    }
    EXPECT_EQ(tabs[3]->width(), 220) << "a long title fills the widest tab";
    for (WorkspaceTab* tab : tabs) {
        // A title may take what the tab has left to grow before it is at its widest.
        const MiddleElidedLabel& title = *tab->titleLabel();
        // The space is the label's width plus what the tab can still grow. With a widest tab of
        // 220, a tab of 150 and a label of 90, the title may need up to 90 + 220 - 150 = 160. At
        // full width nothing is added, and the shown text must fit the label as it is.
        EXPECT_TRUE(TestSupport::textFitsItsSpace(title.text().toStdString(), title.text(), title.shownText(), title.font(),
                                                  title.width() + WorkspaceTab::maximumWidth - tab->width()));
    }

    screenshotsAtScales(*window, "MainWindow", "four-tabs");
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        QTest::qWait(400);
        const QImage image = window->grab().toImage();
        // The toolbar is dark in both appearances: the selected tab shows its surface, the other tabs theirs.
        const QPoint selected = tabs[0]->mapTo(window.get(), QPoint(4, tabs[0]->height() / 2));
        EXPECT_EQ(image.pixelColor(selected), AppVisualTheme::chromeSelectedSurface.dark()) << dark;
        const QPoint other = tabs[2]->mapTo(window.get(), QPoint(4, tabs[2]->height() / 2));
        EXPECT_EQ(image.pixelColor(other), AppVisualTheme::chromeSubtleSurface.dark()) << dark;
        TerminalOutputActivityIndicator* dot = tabs[1]->unreadIndicator();
        const QPoint centre = dot->mapTo(window.get(), dot->rect().center());
        EXPECT_EQ(image.pixelColor(centre), AppVisualTheme::accent.dark()) << dark;
        // The long title is cut in the middle.
        const QString shown = tabs[3]->findChild<MiddleElidedLabel*>()->shownText();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("prod")) && shown.endsWith(QStringLiteral("-07"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    }
    // The palette belongs to the whole application and the last pass left it dark, so it is set
    // back for the tests that follow.
    useLightPalette();
}

TEST_F(MainWindowShell, ATabGrowsForItsWholeTitleUpToItsWidest)
{
    const TestSupport::DesktopTextMetrics desktop;
    const auto session = TerminalSession::localShell();
    const struct {
        const char* title;
        const char* shot;
    } titles[] = {{"本地 Terminal", "tab-local"}, {"lcltest", "tab-lcltest"}, {"L1", "tab-L1"},
                  {"本地 Terminal (12)", "tab-local-12"}};
    for (const auto& each : titles) {
        SCOPED_TRACE(each.title);
        WorkspaceTab tab(*store, UUID::random());
        // The title is given before the tab is shown, so that its first layout already has the
        // text to grow for. The tab lives for one pass, and no width carries over from the title
        // before.
        tab.present(*session, QString::fromUtf8(each.title), false, false, false, false);
        tab.show();
        QApplication::processEvents();
        const MiddleElidedLabel& title = *tab.titleLabel();
        EXPECT_TRUE(TestSupport::textFitsItsSpace(each.title, title.text(), title.shownText(), title.font(),
                                                  title.width() + WorkspaceTab::maximumWidth - tab.width()));
        EXPECT_GE(tab.width(), WorkspaceTab::minimumWidth);
        screenshotsAtScales(tab, "MainWindow", each.shot);
    }
}

TEST(TerminalOutputActivityIndicator, PulsesOnceEachTimeItComesIntoViewUnlessMotionIsReduced)
{
    QWidget holder;
    auto* dot = new TerminalOutputActivityIndicator(&holder);
    // A child is not visible until its parent is shown, so this is the moment the dot comes into
    // view and its pulse begins.
    holder.show();
    EXPECT_TRUE(dot->isPulsing());
    // The pulse starts at its full scale and settles to 1.0, so the enlarged size can be read
    // right after the show.
    EXPECT_DOUBLE_EQ(dot->scale(), TerminalOutputActivityIndicator::pulseScale);
    ASSERT_TRUE(waitUntil([&] { return !dot->isPulsing(); }));
    EXPECT_DOUBLE_EQ(dot->scale(), 1.0) << "one pulse, never a loop";

    dot->hide();
    dot->show();
    EXPECT_TRUE(dot->isPulsing()) << "shown again, it pulses again";
    ASSERT_TRUE(waitUntil([&] { return !dot->isPulsing(); }));

    Ondrel::ReduceMotion::shared().setEnabled(true);
    dot->hide();
    dot->show();
    EXPECT_FALSE(dot->isPulsing());
    EXPECT_DOUBLE_EQ(dot->scale(), 1.0);
    // The setting is shared by the whole process, so it must be switched off again. The checks
    // before it are EXPECTs, which do not leave the test when they fail, so this line is still
    // reached.
    Ondrel::ReduceMotion::shared().setEnabled(false);
}

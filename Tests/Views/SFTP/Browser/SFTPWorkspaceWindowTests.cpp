// Test labels: ui peer
// The SFTP window against a real sftp-server over pipes: the remote pane through its connection states (host
// selector, connecting screen and its "取消", the connected list with header, badge and path bar), the row
// and header menus on a real listing, dropping files from this process and from elsewhere, the queue bar with
// running, failed and finished transfers and edit works, its reveal and disconnect, a lost connection's page
// with its reconnect and the failed row's retry, an earlier run's interrupted upload until it is dismissed,
// the running transfer
// kept in view with the file lists at one height while the queue grows and shrinks, the whole window's split,
// alerts and overwrite question; light and dark screenshots next to the test executable.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Views/SFTP/Browser/SFTPWorkspaceWindowFixture.h"

#include <QAction>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <signal.h>

#include "Kelvary/Models/SFTP/Browser/SFTPDragPayload.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/SFTPFileSearchField.h"
#include "Kelvary/Views/SFTP/SFTPTransferRow.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkActions.h"
#include "Kelvary/Views/SFTP/Editing/SFTPEditWorkInformation.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTransferQueueBar.h"

using namespace Kelvary;
using UITest::text;
using State = SFTPRemoteBrowserStore::State;

namespace {

// The call sits in a namespace-scope initialiser so that it runs during static initialisation,
// before any test starts; the pointer exists to give the call a declaration to hang on. Passing
// __FILE__ ties the offscreen environment to this source file.
const auto* const sFTPWorkspaceWindowViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Finds an item by its exact displayed text. A miss records a non-fatal failure and returns a
// shared, empty QAction instead of null, so that callers can chain isEnabled() or trigger()
// straight onto the result: the test goes on and reports its other mismatches, but has already
// failed.
QAction* action(QMenu& menu, const char* title)
{
    for (QAction* item : menu.actions()) {
        if (item->text() == text(title)) return item;
    }
    ADD_FAILURE() << "no item " << title;
    static QAction none;
    return &none;
}

// The menu's texts in order, each separator as "-", so that a title can be looked for without
// recording a failure when it is absent, which action() would do.
QStringList titles(QMenu& menu)
{
    QStringList shown;
    for (QAction* item : menu.actions()) shown << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return shown;
}

// Adds a known remote folder to the shared window test. The remote listing has exactly five
// entries: a.txt, b.txt, c.log, the empty folder docs and the symbolic link named link. The local
// folder starts with upload.txt. Tests that count rows, expect an empty folder or provoke a name
// clash depend on these.
class WorkspaceWindow : public UITest::SFTPWindowTest {
protected:
    void SetUp() override
    {
        // Goes first because it sets the remote and local paths and creates both folders. Nothing
        // is connected yet, so the files written below are already in the first listing.
        UITest::SFTPWindowTest::SetUp();
        if (IsSkipped()) return;
        UITest::writeFile(remote + "/a.txt", "alpha");
        UITest::writeFile(remote + "/b.txt", "bravo");
        UITest::writeFile(remote + "/c.log", "charlie");
        std::filesystem::create_directory(remote + "/docs");
        // The first argument is the link's target and is relative, so it resolves inside the
        // remote folder to a.txt. The link therefore leads to a regular file that exists, and what
        // the menus refuse for it is refused because it is a link, not because it is broken.
        std::filesystem::create_symlink("a.txt", remote + "/link");
        UITest::writeFile(local + "/upload.txt", "upload");
    }

    // Dereferences the view, so it can be used only after makeView(). The connected, filtered and
    // lost-connection checks all read the pane through it.
    RemoteSFTPFilePane& pane() { return *view->remotePane(); }
};

// Follows the pane by its page number: 0 is the host selector, 1 the connecting screen and 2 the
// connected list. Page 3, the lost connection, has tests of its own further down.
TEST_F(WorkspaceWindow, RemotePaneFollowsTheConnectionFromSelectorThroughConnectingToTheList)
{
    makeView();
    EXPECT_EQ(pane().shownPage(), 0);
    ASSERT_NE(pane().hostSelector(), nullptr);
    EXPECT_FALSE(view->queueBar()->isVisible()) << "nothing queued: no bar, not even its divider";

    // The selector's choice connects; the connect is held so that the connecting screen stays.
    hold->store(true);
    selectorConnect(host, "tester");
    ASSERT_EQ(store->state(), State::connecting);
    EXPECT_EQ(pane().shownPage(), 1);
    EXPECT_EQ(pane().connectingTitle()->text(), text("正在建立安全的 SFTP 連線…"));
    EXPECT_EQ(pane().connectingAddress()->text(), text("tester@127.0.0.1:2222"));
    UITest::screenshots(*view, "sftp-window", "connecting");
    QTest::mouseClick(pane().connectingCancelButton(), Qt::LeftButton);
    // Cancelling has to show at once. The connector may still be in its wait loop, so the store's
    // state and the page must change without waiting for it to return.
    EXPECT_EQ(store->state(), State::disconnected);
    EXPECT_EQ(pane().shownPage(), 0);
    // The connector's loop looks at hold and not at the cancellation, so the cancelled attempt
    // waits until this call. It must also come before connect(), whose own attempt reads the same
    // flag and would otherwise wait until the test timed out.
    release();

    connect();
    EXPECT_EQ(pane().shownPage(), 2);
    EXPECT_EQ(pane().headerTitle()->text(), text("Build Lab"));
    EXPECT_EQ(pane().headerSubtitle()->text(), text("tester@127.0.0.1"));
    // Four names and the link: a.txt, b.txt, c.log, docs and link.
    EXPECT_EQ(pane().fileList()->rows().rowCount(), 5);
    EXPECT_TRUE(pane().emptyStateText().isEmpty());
    ASSERT_FALSE(pane().remotePathComponents().empty());
    // The fixture builds remote from a canonical path, so a temporary folder that is itself
    // reached through a link does not make this text comparison differ from the path in use on the
    // server.
    EXPECT_EQ(pane().remotePathComponents().back().destination, QString::fromStdString(remote));
    EXPECT_EQ(pane().pathTrail()->components(), pane().remotePathComponents());
    EXPECT_TRUE(pane().parentButton()->isEnabled());
    store->setSelectedNames({"b.txt"});
    UITest::screenshots(*pane().window(), "sftp-window", "connected");

    // A folder listing of the open connection reads the folder, not the connection.
    hold->store(true);
    // The connector is blocked again, so this can succeed only over the connection that is already
    // open. If changing folder started a new connection, it would stick in the wait loop and the
    // wait for connected below would fail.
    store->goToPathComponent("/");
    // The title is checked only if the reading state is still there to be seen; the listing need
    // not be caught in progress. When it is, the text must speak of reading a folder and not of
    // setting up a connection.
    if (store->state() == State::connecting) {
        EXPECT_EQ(pane().connectingTitle()->text(), text("正在讀取遠端目錄…"));
    }
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected; }));
    EXPECT_EQ(pane().remotePathComponents().size(), 1u);
    EXPECT_FALSE(pane().parentButton()->isEnabled()) << "no parent above /";
}

TEST_F(WorkspaceWindow, DerivedTextsOfThePane)
{
    makeView();
    EXPECT_EQ(pane().hostLabel(), text("SFTP"));
    // The host is a member that connect() passes to the store, so the name has to change before
    // that call. Spaces and a line break count as blank, not as a name to show.
    host.name = "  \n";
    connect();
    EXPECT_EQ(pane().hostLabel(), text("127.0.0.1")) << "a blank name gives the address";
    EXPECT_EQ(pane().headerTitle()->text(), text("127.0.0.1"));

    store->goToPathComponent("/");
    // Both conditions are needed: the state can be connected for the folder shown before, and the
    // path shows that the listing is the new one. The other folder changes in these tests wait in
    // the same way.
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected && store->currentPath() == "/"; }));
    // A made-up entry with only its name set is enough, because the path is joined from the
    // store's current folder and the name. At "/" the result must be "/etc" without a doubled
    // slash; in docs a slash has to be put between the two.
    SFTPDirectoryEntry etc;
    etc.name = "etc";
    EXPECT_EQ(pane().remoteItemPath(etc), "/etc");
    store->goToPathComponent(remote + "/docs");
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected && store->currentPath() == remote + "/docs"; }));
    EXPECT_EQ(pane().remoteItemPath(etc), remote + "/docs/etc");
    EXPECT_EQ(pane().emptyStateText(), text("這個遠端資料夾是空的"));
    // The folder is just as empty as before, but with a query set the pane must blame the search
    // and not the folder. Both texts are read straight after setText, so the field has to reach
    // the store without a turn of the event loop.
    pane().searchField()->textField()->setText(QStringLiteral("zzz"));
    EXPECT_EQ(store->searchQuery(), "zzz") << "the header's field filters the store";
    EXPECT_EQ(pane().emptyStateText(), text("找不到符合的項目"));
}

// Checks what a menu acts on. A row's menu uses the whole selection if the row belongs to it and
// the row alone if not, while the header's menu, which has no row, goes by the selection. Each
// context menu is made without a parent and held by a unique_ptr, so it is gone at the end of its
// block.
TEST_F(WorkspaceWindow, MenusActOnTheRightEntries)
{
    makeView();
    connect();

    // Right-clicking an unselected row while three others are selected acts on that row alone.
    store->setSelectedNames({"a.txt", "b.txt", "docs"});
    {
        std::unique_ptr<QMenu> menu(pane().makeContextMenu(entry("c.log"), nullptr));
        for (const char* title : {"開啟", "使用其他 App 開啟…", "複製到本機目錄", "重新命名…", "永久刪除…", "編輯權限…"})
            EXPECT_TRUE(action(*menu, title)->isEnabled()) << title;
        EXPECT_FALSE(titles(*menu).contains(text("全選"))) << "the context menu has no select-all";
        action(*menu, "永久刪除…")->trigger();
        // Triggering the item moves the selection from the three rows to c.log before the question
        // appears. That is why the confirmation counts 1 item; had the old selection stayed, the
        // question would have been about files the user did not click.
        EXPECT_EQ(store->selectedNames(), (SFTPRemoteBrowserStore::Listing::Selection{"c.log"}));
        ASSERT_NE(pane().deleteConfirmation(), nullptr);
        EXPECT_TRUE(pane().deleteConfirmation()->informativeText().contains(text("選取的 1 個遠端項目")));
        pane().deleteConfirmation()->reject();
        // The confirmation is cleared away through the event loop, so events are processed before
        // confirmingDelete() is read. The alerts and questions in the other tests need the same
        // turn after they are closed.
        QApplication::processEvents();
        EXPECT_FALSE(pane().confirmingDelete());
    }

    // A selected row of a two-row selection: only the items for many stay enabled.
    store->setSelectedNames({"a.txt", "b.txt"});
    {
        std::unique_ptr<QMenu> menu(pane().makeContextMenu(entry("a.txt"), nullptr));
        for (const char* title : {"開啟", "使用其他 App 開啟…", "重新命名…", "編輯權限…"})
            EXPECT_FALSE(action(*menu, title)->isEnabled()) << title;
        for (const char* title : {"複製到本機目錄", "永久刪除…", "重新整理", "新增資料夾…"})
            EXPECT_TRUE(action(*menu, title)->isEnabled()) << title;
        // The header menu is long-lived and takes its titles and enabled states from the store
        // when refreshed, so a refresh precedes each reading of it. Reading it without one would
        // show the selection or hidden-files setting of an earlier moment.
        pane().refreshActionsMenu();
        QMenu& header = *pane().actionsMenu();
        for (const char* title : {"開啟", "使用其他 App 開啟…", "重新命名…", "編輯權限…"})
            EXPECT_FALSE(action(header, title)->isEnabled()) << title;
        for (const char* title : {"複製到本機目錄", "永久刪除…", "重新整理", "新增資料夾…", "顯示隱藏檔案", "全選", "關閉 SFTP"})
            EXPECT_TRUE(action(header, title)->isEnabled()) << title;
    }

    // A folder opens but not with another app; a link is no folder, and its permissions are not offered.
    {
        // The selection is still a.txt and b.txt, and docs is not part of it, so this menu is for
        // docs alone. Otherwise the items for a single entry would be disabled here as they were
        // above.
        std::unique_ptr<QMenu> menu(pane().makeContextMenu(entry("docs"), nullptr));
        EXPECT_TRUE(action(*menu, "開啟")->isEnabled());
        EXPECT_FALSE(action(*menu, "使用其他 App 開啟…")->isEnabled());
        EXPECT_TRUE(action(*menu, "編輯權限…")->isEnabled());
    }
    {
        std::unique_ptr<QMenu> menu(pane().makeContextMenu(entry("link"), nullptr));
        EXPECT_TRUE(action(*menu, "開啟")->isEnabled());
        EXPECT_TRUE(action(*menu, "使用其他 App 開啟…")->isEnabled());
        EXPECT_FALSE(action(*menu, "編輯權限…")->isEnabled()) << "a link's mode would reach its target";
        // The header menu can know of the link only through the selection, so the link is selected
        // before the refresh. Both menus have to withhold the permissions item.
        store->setSelectedNames({"link"});
        pane().refreshActionsMenu();
        EXPECT_FALSE(action(*pane().actionsMenu(), "編輯權限…")->isEnabled());
    }

    // Opening a link from its menu is refused with the regular-file text.
    {
        std::unique_ptr<QMenu> menu(pane().makeContextMenu(entry("link"), nullptr));
        // The item is enabled, as checked above, and the refusal comes when it is triggered. It
        // arrives as the store's error message, which the window shows as an alert; accepting the
        // alert clears the message again.
        action(*menu, "開啟")->trigger();
        EXPECT_EQ(store->errorMessage(), std::string(RemoteSFTPFilePane::notRegularFileMessage));
        ASSERT_NE(view->remoteErrorAlert(), nullptr);
        view->remoteErrorAlert()->accept();
        QApplication::processEvents();
        EXPECT_FALSE(store->errorMessage());
    }

    // The folder row opens; the hidden-files item turns round.
    store->setShowHiddenFiles(false);
    pane().refreshActionsMenu();
    action(*pane().actionsMenu(), "顯示隱藏檔案")->trigger();
    EXPECT_TRUE(store->showHiddenFiles());
    pane().refreshActionsMenu();
    EXPECT_TRUE(titles(*pane().actionsMenu()).contains(text("隱藏隱藏檔案")));
    // The row number is looked up only now, because the hidden-files setting has just changed
    // twice and can shift positions in the visible entries.
    pane().doubleClickRow(rowOf("docs"));
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected && store->currentPath() == remote + "/docs"; }));
}

TEST_F(WorkspaceWindow, RowClicksSelectAndCopyGoesToTheLocalFolder)
{
    makeView();
    connect();
    // With false a click replaces the selection, with true it toggles the row. The steps here give
    // {a.txt}, then {a.txt, b.txt}, then {b.txt} because a.txt is toggled off, and at last
    // {c.log}, which drops b.txt.
    pane().clickRow(rowOf("a.txt"), false);
    pane().clickRow(rowOf("b.txt"), true);
    EXPECT_EQ(store->selectedNames(), (SFTPRemoteBrowserStore::Listing::Selection{"a.txt", "b.txt"}));
    pane().clickRow(rowOf("a.txt"), true);
    EXPECT_EQ(store->selectedNames(), (SFTPRemoteBrowserStore::Listing::Selection{"b.txt"}));
    pane().clickRow(rowOf("c.log"), false);
    EXPECT_EQ(store->selectedNames(), (SFTPRemoteBrowserStore::Listing::Selection{"c.log"}));
    const auto selected = pane().fileList()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), rowOf("c.log")) << "the list draws the store's selection";

    std::unique_ptr<QMenu> menu(pane().makeContextMenu(entry("c.log"), nullptr));
    action(*menu, "複製到本機目錄")->trigger();
    ASSERT_TRUE(UITest::waitUntil([&] {
        // Looks at the local store's entries and not at the disk, where the file could exist while
        // the pane still showed the old listing.
        for (const auto& listed : view->localStore().entries()) {
            if (listed.url.filename() == "c.log") return true;
        }
        return false;
    })) << "the local pane is read again once the download is done";
}

// A drop from another process, as the platform delivers it (no source in this process); or, `fromHere`, one
// whose drag started here, handed to the pane as its drop handler does.
bool dropOnList(RemoteSFTPFilePane& pane, QMimeData& mime, bool fromHere)
{
    // A QDropEvent built by hand has no source widget, so it always looks like a drag from
    // outside. A drag that began in this process is therefore handed to the pane directly, with
    // the flag that says so.
    if (fromHere) return pane.acceptsDrop(mime, true) && pane.takeDrop(mime, true);
    QWidget* viewport = pane.fileList()->viewport();
    const QPoint at = viewport->rect().center();
    // The enter event goes first because it decides whether the drop is taken and lights up the
    // target, which the drop has to put out again. sendEvent returns after delivery, so the events
    // can live on the stack and their accepted flags can be read right away.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    const bool accepted = enter.isAccepted();
    EXPECT_EQ(pane.isDropTargeted(), accepted);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_FALSE(pane.isDropTargeted());
    // Both events must have been accepted. A pane that welcomed the drag but ignored the drop, or
    // the reverse, counts as not having taken it.
    return accepted && drop.isAccepted();
}

TEST_F(WorkspaceWindow, DropsUploadLocalItemsAndForeignFilesButNotForeignPayloads)
{
    UITest::writeFile(local + "/first.txt", "1");
    UITest::writeFile(local + "/second.txt", "2");
    makeView();
    connect();
    ASSERT_TRUE(UITest::waitUntil([&] { return view->localStore().hasLoadedDirectory(); }));
    const auto uploaded = [&](const std::string& name) { return std::filesystem::exists(remote + "/" + name); };

    // Items of the local pane, dragged here, together with file URLs: the payload wins.
    {
        QMimeData mime;
        SFTPLocalDragPayload payload{{local + "/upload.txt"}};
        mime.setData(SFTPLocalDragPayload::mimeType, QByteArray::fromStdString(dragData(payload)));
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(local + "/first.txt"))});
        EXPECT_TRUE(dropOnList(pane(), mime, true));
        ASSERT_TRUE(UITest::waitUntil([&] { return uploaded("upload.txt"); }));
        EXPECT_FALSE(uploaded("first.txt"));
    }

    // Files from another application, one of them twice (once through a "." step): two uploads.
    // An upload reads the folder again when it is done.
    ASSERT_TRUE(UITest::waitUntil([&] { return !store->hasActiveTransfers() && store->state() == State::connected; }));
    {
        QMimeData mime;
        // Of the four URLs two are uploads: the "/./" form names the same file as the first and is
        // merged with it, second.txt counts by itself, and the https address is no local file and
        // is passed over.
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(local + "/first.txt")),
                      QUrl::fromLocalFile(QString::fromStdString(local + "/./first.txt")),
                      QUrl::fromLocalFile(QString::fromStdString(local + "/second.txt")),
                      QUrl(QStringLiteral("https://example.org/page"))});
        // The row of the earlier upload can still be in the queue, so the new rows are counted
        // from the present size and not from zero.
        const std::size_t before = store->transferItems().size();
        EXPECT_TRUE(dropOnList(pane(), mime, false));
        ASSERT_TRUE(UITest::waitUntil([&] { return uploaded("first.txt") && uploaded("second.txt"); }));
        EXPECT_EQ(store->transferItems().size(), before + 2);
    }

    // Our private type from another process is not taken; nor is text alone.
    {
        QMimeData mime;
        SFTPLocalDragPayload payload{{local + "/second.txt"}};
        mime.setData(SFTPLocalDragPayload::mimeType, QByteArray::fromStdString(dragData(payload)));
        // The payload names a file that exists and the type is the right one, so the refusal can
        // only be due to the drag coming from outside. The same type was accepted above when the
        // drag started here.
        EXPECT_FALSE(dropOnList(pane(), mime, false));
        QMimeData snippet;
        snippet.setText(QStringLiteral("just text"));
        // Passed as a drag from this process, the more favourable case, and still refused: coming
        // from here does not help data that holds neither the payload nor files.
        EXPECT_FALSE(dropOnList(pane(), snippet, true));
    }
}

// Takes the bar through one queue: hidden while empty, shown with three uploads, folded and
// unfolded, asked to stop, and hidden again once cleared. The order matters, since each stage uses
// the rows the one before it left.
TEST_F(WorkspaceWindow, QueueBarSummarisesAndActsOnTheQueue)
{
    makeView();
    connect();
    SFTPTransferQueueBar& bar = *view->queueBar();
    EXPECT_FALSE(bar.isVisible());

    // Three large uploads: the first runs, the others wait; one of each kind of row is then on screen.
    for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
        std::ofstream out(local + "/" + name, std::ios::binary);
        const std::string block(1 << 20, 'x');
        // 24 blocks of 1 MiB make 24 MiB a file, 72 MiB for the three. The size keeps the first
        // upload running and the others waiting while the bar is examined.
        for (int i = 0; i < 24; ++i) out << block;
    }
    store->upload({local + "/big1.bin", local + "/big2.bin", local + "/big3.bin"});
    ASSERT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.summaryText(), text("傳輸（3）"));
    EXPECT_TRUE(bar.cancelAllButton()->isVisible());
    EXPECT_TRUE(bar.disconnectButton()->isVisible());
    EXPECT_TRUE(bar.disconnectButton()->isEnabled());
    EXPECT_FALSE(bar.clearFinishedButton()->isEnabled());
    EXPECT_EQ(bar.listHeight(), 210);
    EXPECT_EQ(bar.transferRows().size(), 3u);
    // The bar ticks only while there are rows on screen to update: folding it below must stop the
    // ticking together with hiding the list.
    EXPECT_TRUE(bar.isTicking());

    // The reveal token of a preparation unfolds the folded bar.
    bar.setCollapsed(true);
    EXPECT_FALSE(bar.list()->isVisible());
    EXPECT_FALSE(bar.isTicking());
    store->prepareFile(entry("a.txt"), nullptr, [](Result<std::filesystem::path, SFTPError>) {});
    EXPECT_FALSE(bar.collapsed());
    EXPECT_TRUE(bar.list()->isVisible());
    bar.setCollapsed(true);
    // The copy asked for above is still in preparation, behind the uploads. A second request must
    // find that one and unfold the bar again, which is why the bar is folded once more first.
    EXPECT_TRUE(store->revealPreparingCopy(entry("a.txt"))) << "asked again while it is still being prepared";
    EXPECT_FALSE(bar.collapsed());

    // "返回" leaves everything as it was; "中斷並停止" disconnects and so cancels the queue.
    QTest::mouseClick(bar.disconnectButton(), Qt::LeftButton);
    ASSERT_NE(bar.stopConfirmation(), nullptr);
    EXPECT_EQ(bar.stopConfirmation()->text(), text("中斷 SFTP 並停止所有傳輸？"));
    // Asks the bar for its confirmation at each call, so the same helper works for the second
    // question after the first has been closed. It gives null for an unknown title, hence the
    // assertion before each click.
    const auto button = [&](const char* title) -> QAbstractButton* {
        for (QAbstractButton* candidate : bar.stopConfirmation()->buttons()) {
            if (candidate->text() == text(title)) return candidate;
        }
        return nullptr;
    };
    ASSERT_NE(button("返回"), nullptr);
    button("返回")->click();
    QApplication::processEvents();
    EXPECT_FALSE(bar.confirmingStop());
    EXPECT_EQ(store->state(), State::connected);
    EXPECT_TRUE(store->hasActiveTransfers());
    bar.confirmStop();
    ASSERT_NE(button("中斷並停止"), nullptr);
    button("中斷並停止")->click();
    QApplication::processEvents();
    EXPECT_EQ(store->state(), State::disconnected);
    // The disconnected state is there at once, but a transfer that was running ends only when its
    // work notices the cancellation, so the queue is waited for separately.
    ASSERT_TRUE(UITest::waitUntil([&] { return !store->hasActiveTransfers(); }));
    int cancelled = 0;
    for (const auto& item : store->transferItems()) {
        cancelled += item.state.kind() == SFTPTransferState::Kind::cancelled ? 1 : 0;
    }
    // A lower bound, because two are certain: big2.bin and big3.bin were still waiting. How the
    // running upload and the prepared copy end depends on how far they had come.
    EXPECT_GE(cancelled, 2) << "the waiting uploads never ran";
    EXPECT_FALSE(bar.disconnectButton()->isVisible());
    EXPECT_TRUE(bar.clearFinishedButton()->isEnabled());
    bar.clearFinishedButton()->click();
    EXPECT_TRUE(store->transferItems().empty());
    EXPECT_FALSE(bar.isVisible());
}

TEST_F(WorkspaceWindow, ALostConnectionKeepsItsPlaceAndTheFailedRowRetriesOnceReconnected)
{
    makeView();
    connect();
    {
        std::ofstream out(remote + "/docs/big.bin", std::ios::binary);
        // Seeking to byte 199,999,999 and writing one byte makes a file of exactly 200,000,000
        // bytes without writing the rest. Its size leaves time to end the server in the middle of
        // the download, and is checked again after the retry.
        out.seekp(200ll * 1000 * 1000 - 1);
        out.put('\0');
    }
    store->goToPathComponent(remote + "/docs");
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected && store->currentPath() == remote + "/docs"; }));
    store->download(std::vector<SFTPDirectoryEntry>{entry("big.bin")}, local, nullptr);
    ASSERT_TRUE(UITest::waitUntil([&] {
        // This is the clock given to the store, so the test has to move it on; each poll adds 0.3.
        // Waiting for completed bytes makes sure that the connection breaks during the transfer
        // and not before its start.
        uptime.advance(0.3);
        return !store->transferItems().empty() && store->transferItems().front().completedBytes > 0;
    }));
    // The connector stores the process id at each connect, so this is the server now in use.
    // SIGKILL cannot be caught, so the server ends without any goodbye, as on a lost connection.
    ASSERT_EQ(::kill(serverProcess->load(), SIGKILL), 0);
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::failed; }));
    QApplication::processEvents();

    // The pane keeps the place to go back to, and says in its own words what happened.
    EXPECT_EQ(pane().shownPage(), 3);
    EXPECT_EQ(pane().lostConnectionAddress()->text(), text("tester@127.0.0.1:2222\n") + text((remote + "/docs").c_str()));
    EXPECT_TRUE(pane().reconnectButton()->isVisible());
    EXPECT_TRUE(pane().reconnectButton()->isDefault());
    EXPECT_TRUE(pane().chooseAnotherHostButton()->isVisible());
    SFTPTransferQueueBar& bar = *view->queueBar();
    ASSERT_EQ(bar.transferRows().size(), 1u);
    SFTPTransferRow& failed = *bar.transferRows().front();
    EXPECT_EQ(failed.item()->state.title(), "失敗：SFTP 連線已關閉：與伺服器的連線已中斷。");
    EXPECT_FALSE(failed.retryButton()->isVisible()) << "nothing to retry on before the reconnect";
    EXPECT_FALSE(failed.dismissButton()->isVisible());
    UITest::screenshots(*view, "sftp-window", "lost-connection");

    QTest::mouseClick(pane().reconnectButton(), Qt::LeftButton);
    // Reconnecting goes through the same connector, which starts a new server on the same folder.
    // The store must come back to docs, not to the folder where the first connection opened.
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected; }));
    EXPECT_EQ(store->currentPath(), remote + "/docs");
    EXPECT_EQ(pane().shownPage(), 2);
    QApplication::processEvents();
    ASSERT_EQ(bar.transferRows().size(), 1u);
    // Fetched anew, since the rows may have been rebuilt by the reconnect and the earlier
    // reference must not be relied on. Retry is offered only now, when there is a connection to
    // run it on.
    SFTPTransferRow& retryable = *bar.transferRows().front();
    EXPECT_TRUE(retryable.retryButton()->isVisible());
    EXPECT_EQ(retryable.retryButton()->toolTip(), text("重試此筆傳輸"));
    EXPECT_FALSE(retryable.cancelButton()->isVisible());
    UITest::screenshots(*view, "sftp-window", "failed-row-retry");

    QTest::mouseClick(retryable.retryButton(), Qt::LeftButton);
    ASSERT_EQ(store->transferItems().size(), 1u) << "the retry takes the failed row's place";
    EXPECT_TRUE(store->transferItems().front().state.isActive());
    ASSERT_TRUE(UITest::waitUntil([&] { return !store->hasActiveTransfers(); }));
    EXPECT_EQ(store->transferItems().front().state.kind(), SFTPTransferState::Kind::completed);
    // The first attempt had already received part of the file. The full size shows that the retry
    // ended with neither a short file nor one with the parts added together.
    EXPECT_EQ(std::filesystem::file_size(local + "/big.bin"), 200ull * 1000 * 1000);
    QApplication::processEvents();
    EXPECT_FALSE(bar.transferRows().front()->retryButton()->isVisible());
}

TEST_F(WorkspaceWindow, ChoosingAnotherHostAfterALostConnectionShowsTheSelector)
{
    makeView();
    connect();
    {
        std::ofstream out(remote + "/big.bin", std::ios::binary);
        out.seekp(200ll * 1000 * 1000 - 1);
        out.put('\0');
    }
    // The file was created after the first listing. Without reading the folder again, entry()
    // would not find big.bin and the download would have nothing to name.
    store->reload();
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected; }));
    store->download(std::vector<SFTPDirectoryEntry>{entry("big.bin")}, local, nullptr);
    ASSERT_TRUE(UITest::waitUntil([&] {
        uptime.advance(0.3);
        return !store->transferItems().empty() && store->transferItems().front().completedBytes > 0;
    }));
    ASSERT_EQ(::kill(serverProcess->load(), SIGKILL), 0);
    ASSERT_TRUE(UITest::waitUntil([&] { return pane().shownPage() == 3; }));
    QTest::mouseClick(pane().chooseAnotherHostButton(), Qt::LeftButton);
    EXPECT_EQ(pane().shownPage(), 0);
    // Choosing another host gives up the remembered place as well as the page; otherwise the pane
    // would still have a connection to offer for reconnecting.
    EXPECT_FALSE(store->lostConnection().has_value());
    ASSERT_NE(pane().hostSelector(), nullptr);
}

TEST_F(WorkspaceWindow, AnUploadAnEarlierRunLeftUnfinishedIsShownUntilDismissed)
{
    const std::string records = base + "/SFTP Upload Staging";
    {
        // Plays the earlier run. The store is destroyed at the end of the block, so the second
        // one, opened on the same folder, can know the upload only from what was written there.
        SFTPUploadStagingStore earlier(records);
        SFTPUploadStagingRecord record{{host.id, "127.0.0.1", 2222, "tester"},
                                       remote + "/" + std::string(SFTPUploadStagingRecord::folderPrefix)
                                           + UUID::random().uuidString()};
        record.name = "report.pdf";
        record.localPath = local + "/report.pdf";
        record.hostName = host.name;
        ASSERT_TRUE(earlier.add(record));
    }
    SFTPUploadStagingStore staging(records);
    // Has to be set before makeView(), which makes the remote store and copies this pointer into
    // its options at that moment. Setting it later would have no effect on the store.
    uploadStaging = &staging;
    makeView();
    SFTPTransferQueueBar& bar = *view->queueBar();
    EXPECT_TRUE(bar.isVisible()) << "shown before any connection";
    ASSERT_EQ(bar.transferRows().size(), 1u);
    SFTPTransferRow& row = *bar.transferRows().front();
    EXPECT_EQ(row.item()->name(), "report.pdf");
    EXPECT_EQ(row.item()->state.title(), "待確認：上次執行時中斷，這個上傳沒有完成。");
    EXPECT_EQ(row.item()->targetDescription, "Build Lab · tester@127.0.0.1:2222");
    EXPECT_TRUE(row.dismissButton()->isVisible());
    EXPECT_EQ(row.dismissButton()->toolTip(), text("不再顯示這筆中斷的上傳"));
    EXPECT_FALSE(row.retryButton()->isVisible());
    EXPECT_FALSE(row.cancelButton()->isVisible());
    EXPECT_FALSE(bar.cancelAllButton()->isVisible()) << "nothing runs";
    UITest::screenshots(*view, "sftp-window", "interrupted-upload");

    QTest::mouseClick(row.dismissButton(), Qt::LeftButton);
    EXPECT_TRUE(store->transferItems().empty());
    EXPECT_FALSE(bar.isVisible());
    // Dismissing ends the display but does not delete the record: it is no longer listed as
    // interrupted, yet the query for leftovers below still finds it under the same host, address,
    // port and user.
    EXPECT_TRUE(staging.interruptedUploads().empty());
    // The folder is still to be removed at the next connection, and then its record goes.
    EXPECT_EQ(staging.leftovers({host.id, "127.0.0.1", 2222, "tester"}).size(), 1u);
}

TEST_F(WorkspaceWindow, TheRunningTransferIsInViewAndTheListsKeepTheirHeightAsTheQueueChanges)
{
    makeView(QSize(1120, 700));
    connect();
    SFTPTransferQueueBar& bar = *view->queueBar();
    std::vector<std::filesystem::path> uploads;
    // Eight small files and three big ones make eleven uploads. small0.txt goes alone at first and
    // the other ten follow in one batch, so big1.bin comes after all eight small ones and is the
    // ninth row.
    for (int i = 0; i < 8; ++i) {
        uploads.push_back(local + "/small" + std::to_string(i) + ".txt");
        UITest::writeFile(uploads.back().string(), "small");
    }
    for (const char* name : {"big1.bin", "big2.bin", "big3.bin"}) {
        std::ofstream out(local + "/" + name, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 24; ++i) out << block;
        uploads.push_back(local + "/" + name);
    }

    // Looked at after every change of the queue, as the next frame shows it.
    struct Seen {
        std::size_t items = 0;
        int localHeight = 0;
        int remoteHeight = 0;
    };
    std::vector<Seen> seen;
    std::optional<bool> bigOneInView;
    QObject observer;
    const auto look = [&] {
        if (!bar.isVisible()) return;
        // The number of items is kept with the two heights so that a failure can say at which
        // length of the queue a list changed its height.
        seen.push_back({store->transferItems().size(), view->localPane()->height(), pane().fileList()->height()});
        const auto& items = store->transferItems();
        // Bounded by both sizes, since the rows are widgets built from the items and may be behind
        // them for a moment. Item and row are matched by their index.
        for (std::size_t i = 0; i < items.size() && i < bar.transferRows().size(); ++i) {
            if (items[i].name() != "big1.bin" || items[i].state.kind() != SFTPTransferState::Kind::transferring) continue;
            // Only the first sighting counts. The optional stays empty until big1.bin is seen
            // running, which tells "not seen yet" apart from "seen, but out of view".
            if (bigOneInView) continue;
            QWidget* row = bar.transferRows()[i];
            const QRect shown(row->mapTo(bar.list()->viewport(), QPoint(0, 0)), row->size());
            // In view means the whole row: its rectangle, in the viewport's coordinates, is cut
            // with the viewport, and the remaining height must equal the row's. A row of height 40
            // with 15 below the edge leaves 25 and fails.
            bigOneInView = bar.list()->viewport()->rect().intersected(shown).height() == row->height();
        }
    };
    // The zero timer puts the look behind the events already due, so that the layout has caught up
    // with the change. The observer is the context of both the connection and the timer, so
    // neither can call back into the test's locals once it is destroyed.
    QObject::connect(store.get(), &SFTPRemoteBrowserStore::transfersChanged, &observer,
                     [&] { QTimer::singleShot(0, &observer, look); });

    // The first row brings the bar; from then on the lists keep the height it left them.
    store->upload({uploads.front()});
    // The listing is read again after an upload, and the store takes no new one meanwhile.
    const auto listed = [&](const char* name) {
        const auto& entries = store->entries();
        return std::any_of(entries.begin(), entries.end(), [&](const SFTPDirectoryEntry& e) { return e.name == name; });
    };
    ASSERT_TRUE(UITest::waitUntil([&] { return listed("small0.txt") && !store->isFileOperationInProgress(); }));
    QApplication::processEvents();
    ASSERT_TRUE(bar.isVisible());
    // Drops what was measured while the bar was appearing, since its arrival may change the
    // heights. The look that follows, with the bar settled, is the baseline for all later ones.
    seen.clear();
    look();
    uploads.erase(uploads.begin());
    store->upload(uploads);
    ASSERT_TRUE(UITest::waitUntil([&] { return bigOneInView.has_value(); }));
    EXPECT_TRUE(*bigOneInView) << "the running upload is the ninth row, below the fold unless the list follows it";
    EXPECT_EQ(bar.transferRows().size(), 11u);
    // The finished rows go while two big uploads still wait: the queue shrinks with the bar on screen.
    store->clearCompletedTransfers();
    QApplication::processEvents();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_LT(store->transferItems().size(), 11u);
    look();
    UITest::screenshots(*view, "sftp-window", "queue-running-in-view");

    // Guards against an empty comparison: besides the two direct looks, one before the batch and
    // one after the clearing, at least one must have been triggered by a change of the queue.
    ASSERT_GE(seen.size(), 3u);
    for (const Seen& each : seen) {
        EXPECT_EQ(each.localHeight, seen.front().localHeight) << each.items << " items";
        EXPECT_EQ(each.remoteHeight, seen.front().remoteHeight) << each.items << " items";
    }
    EXPECT_EQ(seen.back().items, store->transferItems().size());
    store->cancelAllTransfers();
    ASSERT_TRUE(UITest::waitUntil([&] { return !store->hasActiveTransfers(); }));
}

TEST_F(WorkspaceWindow, EditRowsShowTheButtonsTheirStateCallsFor)
{
    makeView();
    connect();
    std::optional<SFTPEditWork> made;
    store->prepareFile(entry("a.txt"), [&](Result<SFTPEditWork, SFTPError> result) {
        // An ASSERT inside a lambda returns from the lambda only. The test itself stops at the
        // wait below, since made then stays empty.
        ASSERT_TRUE(result) << result.error().localizedDescription();
        made = result.value();
    }, nullptr);
    ASSERT_TRUE(UITest::waitUntil([&] { return made.has_value(); }));
    SFTPTransferQueueBar& bar = *view->queueBar();
    ASSERT_EQ(bar.editRows().size(), 1u);
    SFTPEditWorkRow& row = *bar.editRows().front();
    EXPECT_EQ(row.information()->nameText(), text("a.txt"));
    EXPECT_EQ(row.information()->connectionLineText(), text("Build Lab · tester@127.0.0.1:2222"));
    EXPECT_TRUE(bar.summaryText().startsWith(text("傳輸與編輯（")));

    // One row of expectations for a state. confirmOrResume is compared with the resume button
    // alone; the confirm button must be hidden in all of these states and is shown for the
    // conflict further down.
    struct Case {
        SFTPEditWork::State state;
        bool cleanup;
        bool retry, confirmOrResume, stop;
    };
    const Case cases[] = {
        {SFTPEditWork::State::watching, false, false, false, true},
        {SFTPEditWork::State::waiting, false, false, false, true},
        {SFTPEditWork::State::uploading, false, false, false, true},
        {SFTPEditWork::State::paused, false, false, true, true},
        {SFTPEditWork::State::stopped, false, false, true, false},
        {SFTPEditWork::State::failed, true, true, false, false},
    };
    for (const auto& c : cases) {
        // Works on copies handed straight to the row, so the edit store's own work keeps its state
        // and can still be stopped for real later in the test.
        SFTPEditWork work = *made;
        work.state = c.state;
        // A failed work is given with its cleanup already begun: what is left to repeat is the
        // cleanup, so its own retry button appears and resume stays hidden.
        if (c.cleanup) work.cleanupStarted = true;
        row.setWork(work, false, true);
        EXPECT_FALSE(row.revealButton()->isHidden());
        // isHidden() reports what was set on the button itself, while isVisible() would also
        // depend on whether the parents are on screen. The whole table can thus be checked in one
        // row, whatever the bar shows.
        EXPECT_EQ(!row.retryCleanupButton()->isHidden(), c.retry) << rawValue(c.state);
        EXPECT_EQ(!row.resumeButton()->isHidden(), c.confirmOrResume) << rawValue(c.state);
        EXPECT_TRUE(row.confirmButton()->isHidden()) << rawValue(c.state);
        EXPECT_EQ(!row.stopButton()->isHidden(), c.stop) << rawValue(c.state);
    }
    SFTPEditWork conflicted = *made;
    conflicted.state = SFTPEditWork::State::conflict;
    row.setWork(conflicted, true, true);
    EXPECT_FALSE(row.confirmButton()->isHidden());
    EXPECT_TRUE(row.resumeButton()->isHidden());

    // "恢復／重試" only on the work's own connection.
    ASSERT_TRUE(store->editingTarget());
    EXPECT_TRUE(*store->editingTarget() == made->target);
    bar.setCollapsed(false);
    store->reload();
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected; }));
    // Looks at enabled, not at shown: the button's availability follows the connection even in a
    // state that hides it. After the disconnect the same button must be disabled.
    EXPECT_TRUE(bar.editRows().front()->resumeButton()->isEnabled());
    store->disconnect();
    QApplication::processEvents();
    ASSERT_FALSE(bar.editRows().empty());
    EXPECT_FALSE(bar.editRows().front()->resumeButton()->isEnabled()) << "not connected";

    // Stopping a work without unsent changes asks nothing.
    int questions = 0;
    bar.editActions()->setQuestion([&](const QString&, const QString&, const QString&, const QString&) {
        ++questions;
        return true;
    });
    bar.editRows().front()->stopButton()->click();
    EXPECT_EQ(questions, 0);
    ASSERT_TRUE(edits->work(made->id));
    EXPECT_EQ(edits->work(made->id)->state, SFTPEditWork::State::stopped);

    // The edit store's messages come up in their own alert until acknowledged.
    edits->setErrorMessage("回存失敗了");
    ASSERT_NE(bar.editErrorAlert(), nullptr);
    EXPECT_EQ(bar.editErrorAlert()->text(), text("編輯回存"));
    EXPECT_EQ(bar.editErrorAlert()->informativeText(), text("回存失敗了"));
    bar.editErrorAlert()->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_FALSE(edits->errorMessage());
    EXPECT_EQ(bar.editErrorAlert(), nullptr);
}

TEST_F(WorkspaceWindow, WindowSplitsAlertsAndTheOverwriteQuestion)
{
    struct Width {
        int window;
        int localWidth;
    };
    // Half of the window, but not below 420: 1000 gives 500 and 1600 gives 800, while half of 700
    // would be 350 and 420 is used instead.
    for (const Width w : {Width{1000, 500}, Width{700, 420}, Width{1600, 800}}) {
        EXPECT_EQ(SFTPWorkspaceView::localWidth(w.window), w.localWidth) << w.window;
    }
    Kelvary::SFTPWorkspaceEnvironment environment;
    environment.localPane = [](LocalFileBrowserStore&, SFTPRemoteBrowserStore&, std::function<void()>, QWidget* parent) {
        return new QLabel(QStringLiteral("本機"), parent);
    };
    makeView(QSize(1000, 700), environment);
    ASSERT_NE(view->localPane(), nullptr);
    EXPECT_EQ(view->localPane()->width(), 500);
    // One pixel less than the rest of the window, as something one pixel wide stands between the
    // panes: 1000 - 500 - 1 = 499, and at the smaller size 700 - 420 - 1 = 279.
    EXPECT_EQ(view->remotePane()->width(), 499);
    view->resize(700, 700);
    QApplication::processEvents();
    EXPECT_EQ(view->localPane()->width(), 420);
    EXPECT_EQ(view->remotePane()->width(), 279);

    // Each alert follows its own store.
    view->localStore().setErrorMessage(std::string("本機壞了"));
    store->setErrorMessage(std::string("遠端壞了"));
    ASSERT_NE(view->localErrorAlert(), nullptr);
    ASSERT_NE(view->remoteErrorAlert(), nullptr);
    EXPECT_EQ(view->localErrorAlert()->text(), text("本機檔案操作失敗"));
    EXPECT_EQ(view->remoteErrorAlert()->text(), text("SFTP 操作失敗"));
    store->setErrorMessage(std::string("遠端又壞了"));
    // A second message while the alert is open has to reach the alert's text, or the user would be
    // reading about the earlier failure.
    EXPECT_EQ(view->remoteErrorAlert()->informativeText(), text("遠端又壞了"));
    view->localErrorAlert()->buttons().front()->click();
    QApplication::processEvents();
    EXPECT_FALSE(view->localStore().errorMessage());
    // Closing one alert must clear only its own store's message; the remote one is still waiting
    // to be read.
    EXPECT_TRUE(store->errorMessage());
    view->remoteErrorAlert()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(store->errorMessage());

    // A clashing upload waits behind the question; Escape gives it up and the next transfer runs.
    connect();
    // Clashes with the a.txt that SetUp put in the remote folder. fresh.txt has no counterpart
    // there, so its absence later can only come from the batch having been given up.
    UITest::writeFile(local + "/a.txt", "local alpha");
    UITest::writeFile(local + "/fresh.txt", "fresh");
    store->upload({local + "/a.txt", local + "/fresh.txt"});
    ASSERT_TRUE(UITest::waitUntil([&] { return store->overwriteRequest().has_value(); }));
    ASSERT_NE(view->overwriteSheet(), nullptr);
    QTest::keyClick(view->overwriteSheet(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(store->overwriteRequest());
    EXPECT_EQ(view->overwriteSheet(), nullptr);
    store->upload({local + "/upload.txt"});
    // This later upload serves as a marker. Once it has arrived, the queue has moved past the
    // abandoned batch, so a missing fresh.txt means dropped and not merely late.
    ASSERT_TRUE(UITest::waitUntil([&] { return std::filesystem::exists(remote + "/upload.txt"); }));
    EXPECT_FALSE(std::filesystem::exists(remote + "/fresh.txt")) << "nothing of the given-up batch ran";
    EXPECT_EQ(SFTPTest::readFile(remote + "/a.txt"), "alpha");
}

TEST_F(WorkspaceWindow, WholeWindowWithAQueueOfEveryKind)
{
    makeView(QSize(1280, 800));
    connect();
    ASSERT_TRUE(UITest::waitUntil([&] { return view->localStore().hasLoadedDirectory(); }));
    // An edit work, a finished download, a failed one (gone from the server since it was listed), and a
    // running upload.
    std::optional<SFTPEditWork> made;
    store->prepareFile(entry("b.txt"), [&](Result<SFTPEditWork, SFTPError> result) {
        if (result) made = result.value();
    }, nullptr);
    ASSERT_TRUE(UITest::waitUntil([&] { return made.has_value(); }));
    // The folder is read again once the copy is made.
    ASSERT_TRUE(UITest::waitUntil([&] { return store->state() == State::connected; }));
    store->download(std::vector<SFTPDirectoryEntry>{entry("c.log")}, local, nullptr);
    // The entry is copied while the listing still has it, then the file is deleted on the server's
    // side. The download is thus asked for something the store believes in and must fail when it
    // runs.
    const SFTPDirectoryEntry gone = entry("a.txt");
    std::filesystem::remove(remote + "/a.txt");
    store->download(std::vector<SFTPDirectoryEntry>{gone}, local, nullptr);
    ASSERT_TRUE(UITest::waitUntil([&] { return !store->hasActiveTransfers() && store->state() == State::connected; }));
    {
        std::ofstream out(local + "/big.bin", std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) out << block;
    }
    store->upload({local + "/big.bin"});
    uptime.advance(3);
    SFTPTransferQueueBar& bar = *view->queueBar();
    QApplication::processEvents();
    // Four rows: the copy made of b.txt for editing, the finished download of c.log, the failed
    // one of a.txt and the running upload. The edit work is counted apart, among the edit rows.
    EXPECT_EQ(bar.transferRows().size(), 4u);
    EXPECT_TRUE(store->hasActiveTransfers());
    EXPECT_EQ(bar.editRows().size(), 1u);
    bool failed = false;
    for (const auto& item : store->transferItems()) failed = failed || item.state.kind() == SFTPTransferState::Kind::failed;
    EXPECT_TRUE(failed);
    // The running upload, last in the list, in view.
    QApplication::processEvents();
    bar.list()->ensureWidgetVisible(bar.transferRows().back());
    // Every text of a row, the state and time texts at its trailing edge too, ends clear of the scroll bar,
    // and the rows dropped when the list was rebuilt are no longer drawn under the new ones.
    QWidget* viewport = bar.list()->viewport();
    for (SFTPTransferRow* row : bar.transferRows()) {
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(row) || label->text().isEmpty()) continue;
            // The label's right edge in the viewport's coordinates, so nested layouts do not
            // matter. It must stay at least 4 pixels inside: in a viewport 600 wide, a label may
            // end at 596 at the most. Hidden and empty labels are passed over, as they draw
            // nothing.
            const int right = label->mapTo(viewport, QPoint(label->width(), 0)).x();
            EXPECT_LE(right, viewport->width() - 4) << label->text().toStdString();
        }
    }
    std::size_t drawn = 0;
    // Searches the widget tree and not the bar's own list, because a replaced row can remain a
    // child for a while after the bar has let go of it. Any such row still showing makes the count
    // larger than the number of current rows.
    for (auto* row : bar.list()->widget()->findChildren<SFTPTransferRow*>()) drawn += row->isVisibleTo(view.get()) ? 1 : 0;
    EXPECT_EQ(drawn, bar.transferRows().size());
    UITest::screenshotsAtScales(*view, "sftp-window", "whole-window");
}

} // namespace

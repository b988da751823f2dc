// Test labels: ui peer
// The SFTP window as the application builds it, over the real stores on sftp-server, under a private Xvfb
// with real pointer and key input (xdotool). A connection opened from the host selector with the window open
// makes the remote pane's bookmarks usable, and an open overwrite question takes them away again until it
// is answered; once the connection ends the selector is back at the top level with no search and nothing
// selected. The transfer list brings the running transfer into view below finished rows and keeps it there
// unless the user scrolls the list. The local pane notices folders and files that another program adds or
// removes. Neither file list shows a horizontal scroll bar.

#include "Support/Desktop/SessionBusAutolaunch.h"
#include "Support/FileEnvironment.h"
#include "Support/SSH/SFTPBookmarkFixture.h"
#include "Support/SSH/SFTPPaneFixture.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/SFTPTransferRow.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/RemoteSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/SFTPHostSelector.h"
#include "Kelvary/Views/SFTP/Browser/SFTPStandardEnvironment.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTransferQueueBar.h"
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

using namespace Kelvary;
using namespace SFTPPaneTest;
using namespace std::chrono_literals;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
using State = SFTPRemoteBrowserStore::State;
const auto* const x11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1280x900x24"));

const QString usable = QString::fromUtf8("目錄書籤");
const QString waiting = QString::fromUtf8("目前工作完成後即可跳轉書籤");

std::string quoted(const std::vector<QString>& items)
{
    std::string text;
    for (const QString& item : items) text += "[" + item.toStdString() + "]";
    return text;
}

class SFTPWorkspaceWindowX11Test : public UITest::BookmarkMenuTest {
protected:
    void SetUp() override
    {
        TestSupport::preventSessionBusAutolaunch();
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        UITest::BookmarkMenuTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        std::filesystem::create_directory(stores.remote / "docs");
        writeFile(stores.remote / "docs" / "inner.txt", "inner");
        writeFile(stores.remote / "clash.txt", "remote");
        writeFile(stores.local / "clash.txt", "local");
    }

    void TearDown() override
    {
        if (heldServer > 0) ::kill(heldServer, SIGCONT);
        view.reset();
        if (!X11Environment::display.empty()) runAndWait({"xdotool", "mousemove", "0", "0"});
        UITest::BookmarkMenuTest::TearDown();
    }

    // The window as the application builds it, its remote store not connected yet.
    void showWindow(QSize size = QSize(1180, 760))
    {
        if (!bookmarks) openBookmarks();
        stores.localStore = std::make_unique<LocalFileBrowserStore>(stores.local, nullptr);
        stores.local_ = stores.localStore.get();
        stores.remoteStore = std::make_unique<SFTPRemoteBrowserStore>(stores.remoteOptions());
        SFTPWorkspaceEnvironment environment = standardSFTPWorkspaceEnvironment(store.get(), bookmarks.get());
        environment.makeLocalStore = [this] { return std::move(stores.localStore); };
        view = std::make_unique<SFTPWorkspaceView>(*stores.remoteStore, [] {}, std::move(environment));
        view->setGeometry(20, 20, size.width(), size.height());
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        localPane = qobject_cast<LocalSFTPFilePane*>(view->localPane());
        ASSERT_NE(localPane, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return stores.local_->hasLoadedDirectory() && !stores.local_->isLoading(); }));
        pumpFor(200ms);
    }

    SFTPRemoteBrowserStore& browser() const { return *stores.remoteStore; }
    RemoteSFTPFilePane& remotePane() const { return *view->remotePane(); }
    SFTPHostSelector* selector() const { return qobject_cast<SFTPHostSelector*>(remotePane().hostSelector()); }

    void moveTo(QPoint global)
    {
        ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())}), 0);
        pumpFor(60ms);
    }

    void clickAt(QPoint global, int clicks = 1)
    {
        moveTo(global);
        if (clicks == 1) EXPECT_EQ(xdotool({"click", "1"}), 0);
        else EXPECT_EQ(xdotool({"click", "--repeat", std::to_string(clicks), "--delay", "80", "1"}), 0);
        pumpFor(150ms);
    }

    static QPoint centreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    // Connects through the selector as a user does: into the group, a search typed, a double click on the
    // host's card.
    void connectThroughTheSelector(const HostGroup& group, const HostProfile& host)
    {
        ASSERT_NE(selector(), nullptr);
        ASSERT_TRUE(pumpUntil([&] { return remotePane().shownPage() == 0 && selector()->card(SFTPHostSelectorCard::Kind::group, group.id); }));
        clickAt(centreOf(selector()->card(SFTPHostSelectorCard::Kind::group, group.id)), 2);
        ASSERT_TRUE(pumpUntil([&] { return selector()->currentGroupID() == group.id; })) << "the group did not open";
        clickAt(centreOf(selector()->searchField()));
        ASSERT_EQ(xdotool({"type", "--delay", "20", "box"}), 0);
        ASSERT_TRUE(pumpUntil([&] { return selector()->searchText() == QStringLiteral("box"); }));
        ASSERT_TRUE(pumpUntil([&] { return selector()->card(SFTPHostSelectorCard::Kind::host, host.id) != nullptr; }));
        pumpFor(100ms);
        clickAt(centreOf(selector()->card(SFTPHostSelectorCard::Kind::host, host.id)), 2);
        ASSERT_TRUE(pumpUntil([&] {
            return browser().state() == State::connected && browser().currentPath() == stores.remote.string()
                && !browser().isFileOperationInProgress() && remotePane().shownPage() == 2;
        })) << browser().errorMessage().value_or("");
        pumpFor(100ms);
    }

    // Clicks the remote bookmark button; the button runs its pop-up in a loop of its own, so `whileOpen` runs
    // from inside that loop once the pop-up shows. True when the pop-up was seen open.
    bool withBookmarkPopup(const std::function<void(QMenu&)>& whileOpen)
    {
        SFTPBookmarkMenu* button = remotePane().bookmarkMenu();
        QPointer<QMenu> popup = button->popup();
        bool seen = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (seen || !popup || !popup->isVisible()) return;
            seen = true;
            poll.stop();
            pumpFor(150ms);
            whileOpen(*popup);
            // A click on an item that is off leaves the pop-up open, and its event loop would never end.
            pumpFor(150ms);
            if (popup && popup->isVisible()) popup->close();
        });
        poll.start();
        clickAt(centreOf(button));
        pumpUntil([&] { return seen && (!popup || !popup->isVisible()); });
        return seen;
    }

    static std::vector<QString> items(QMenu& popup)
    {
        std::vector<QString> found;
        for (QAction* action : popup.actions()) {
            if (action->isSeparator()) found.push_back(QStringLiteral("---"));
            else found.push_back(action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
        }
        return found;
    }

    // The rows of the transfer list that the list's viewport shows whole.
    bool showsWhole(SFTPTransferQueueBar& bar, QWidget* row) const
    {
        QWidget* viewport = bar.list()->viewport();
        const QRect inViewport(row->mapTo(viewport, QPoint(0, 0)), row->size());
        return viewport->rect().contains(inViewport);
    }

    SFTPTransferRow* runningRow(SFTPTransferQueueBar& bar) const
    {
        const auto& items = browser().transferItems();
        for (std::size_t i = 0; i < items.size() && i < bar.transferRows().size(); ++i) {
            if (items[i].state.kind() == SFTPTransferState::Kind::transferring) return bar.transferRows()[i];
        }
        return nullptr;
    }

    // No transfer and no listing under way: the store takes the next upload.
    bool idle() const
    {
        return browser().state() == State::connected && !browser().hasActiveTransfers() && !browser().isFileOperationInProgress();
    }

    // The whole screen as the X server shows it, pop-ups included, next to the test executable.
    static void screen(const std::string& name)
    {
        const auto path = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
                          ("sftp-window-x11-" + name + ".png");
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path.string()));
    }

    // What the store is doing, for a failure message.
    std::string describe() const
    {
        std::string text = "state " + std::to_string(static_cast<int>(browser().state())) +
                           (browser().hasActiveTransfers() ? ", transfers active" : "") +
                           (browser().isFileOperationInProgress() ? ", file operation" : "") + ", error " +
                           browser().errorMessage().value_or("none") + "; transfers:";
        for (const auto& item : browser().transferItems()) text += " " + std::to_string(static_cast<int>(item.state.kind()));
        return text;
    }

    // Stops the sftp-server of the connection, so a transfer that has started stays running.
    void holdServer()
    {
        heldServer = stores.serverProcess->load();
        ASSERT_GT(heldServer, 0);
        ASSERT_EQ(::kill(heldServer, SIGSTOP), 0);
    }

    void releaseServer()
    {
        if (heldServer > 0) ::kill(heldServer, SIGCONT);
        heldServer = -1;
    }

    Stores stores;
    std::unique_ptr<SFTPWorkspaceView> view;
    LocalSFTPFilePane* localPane = nullptr;
    pid_t heldServer = -1;
};

} // namespace

TEST_F(SFTPWorkspaceWindowX11Test, AConnectionOpenedInTheWindowMakesRemoteBookmarksUsableAndTheSelectorStartsAfresh)
{
    const auto made = store->createGroup("Lab", std::nullopt);
    ASSERT_TRUE(made.ok());
    const HostGroup group = made.value();
    HostProfile host;
    host.name = "Box";
    host.hostname = "127.0.0.1";
    host.port = 22;
    host.username = "tester";
    host.groupID = group.id;
    ASSERT_TRUE(store->save(host).ok());
    const SFTPBookmarkTarget target = targetOf(host, "tester");
    BookmarkLibraryState state;
    state.partitions["local"].entries = {entry(BookmarkMenuTest::remote("Docs", stores.remote.string() + "/docs", target))};
    place(state);
    openBookmarks();
    showWindow();
    if (HasFatalFailure()) return;

    connectThroughTheSelector(group, host);
    if (HasFatalFailure()) return;
    SFTPBookmarkMenu* menu = remotePane().bookmarkMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_TRUE(browser().canUseDirectoryBookmarks());
    EXPECT_TRUE(pumpUntil([&] { return menu->toolTip() == usable; }, 5s)) << menu->toolTip().toStdString();

    // Chosen from the open pop-up with a click, the bookmark opens its folder.
    std::vector<QString> shown;
    ASSERT_TRUE(withBookmarkPopup([&](QMenu& popup) {
        shown = items(popup);
        screen("bookmark-menu-connected");
        for (QAction* action : popup.actions()) {
            if (action->text() != QStringLiteral("Docs")) continue;
            const QRect item = popup.actionGeometry(action);
            clickAt(popup.mapToGlobal(item.center()));
            return;
        }
        popup.close();
    }));
    const std::vector<QString> expected = {QStringLiteral("tester@127.0.0.1:22"),
                                           QString::fromUtf8("將目前目錄加入書籤…"),
                                           QStringLiteral("---"),
                                           QStringLiteral("Docs"),
                                           QStringLiteral("---"),
                                           QString::fromUtf8("管理書籤…")};
    ASSERT_EQ(shown.size(), expected.size()) << quoted(shown);
    for (std::size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(shown[i], expected[i]) << quoted(shown);
    ASSERT_TRUE(pumpUntil([&] {
        return browser().currentPath() == stores.remote.string() + "/docs" && browser().state() == State::connected;
    })) << browser().errorMessage().value_or("");
    EXPECT_FALSE(browser().errorMessage().has_value()) << *browser().errorMessage();
    EXPECT_TRUE(pumpUntil([&] { return menu->toolTip() == usable; }, 5s)) << "usable again after the listing";

    // An upload that would replace an item waits for the overwrite question, and bookmarks wait with it.
    browser().goToParent();
    ASSERT_TRUE(pumpUntil([&] { return browser().currentPath() == stores.remote.string() && browser().state() == State::connected; }));
    browser().upload({stores.local / "clash.txt"});
    ASSERT_TRUE(pumpUntil([&] { return browser().overwriteRequest().has_value(); }));
    EXPECT_FALSE(browser().canUseDirectoryBookmarks());
    EXPECT_TRUE(pumpUntil([&] { return menu->toolTip() == waiting; }, 5s)) << menu->toolTip().toStdString();
    const std::vector<QString> refused = UITest::popupItems(*menu);
    ASSERT_EQ(refused.size(), expected.size()) << quoted(refused);
    EXPECT_EQ(refused[3], QStringLiteral("Docs (off)")) << quoted(refused);
    browser().cancelOverwrite();
    EXPECT_TRUE(pumpUntil([&] { return menu->toolTip() == usable; }, 5s)) << menu->toolTip().toStdString();
    EXPECT_EQ(readFile(stores.remote / "clash.txt"), "remote");

    // The connection ends: the selector is back at the top level, with no search and nothing selected.
    browser().disconnect();
    ASSERT_TRUE(pumpUntil([&] { return remotePane().shownPage() == 0 && selector() && selector()->isVisible(); }));
    EXPECT_EQ(selector()->currentGroupID(), std::nullopt);
    EXPECT_EQ(selector()->searchText(), QString());
    EXPECT_EQ(selector()->selectedHostID(), std::nullopt);
    EXPECT_EQ(selector()->selectedGroupID(), std::nullopt);
    EXPECT_NE(selector()->card(SFTPHostSelectorCard::Kind::group, group.id), nullptr) << "the top level's group is listed";
    EXPECT_EQ(selector()->card(SFTPHostSelectorCard::Kind::host, host.id), nullptr) << "its host only inside it";
    screen("selector-after-disconnect");
}

TEST_F(SFTPWorkspaceWindowX11Test, TheRunningTransferComesIntoViewBelowFinishedRowsAndStaysThereUntilTheUserScrolls)
{
    showWindow();
    if (HasFatalFailure()) return;
    browser().connect(Stores::host(), "tester");
    ASSERT_TRUE(pumpUntil([&] { return idle(); }));
    // Finished rows first, enough to push what comes next below the fold.
    for (int i = 0; i < 6; ++i) {
        const auto name = "done-" + std::to_string(i) + ".txt";
        writeFile(stores.local / name, "finished");
        browser().upload({stores.local / name});
        ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(stores.remote / name) && idle(); }));
    }
    SFTPTransferQueueBar& bar = *view->queueBar();
    ASSERT_TRUE(pumpUntil([&] { return bar.isVisible() && bar.transferRows().size() == 6; }));
    // The list shows the top rows; the next transfer's row lies below them.
    bar.list()->verticalScrollBar()->setValue(0);
    pumpFor(100ms);

    const std::string payload(4 << 20, 'x');
    writeFile(stores.local / "big-1.bin", payload);
    writeFile(stores.local / "big-2.bin", payload);
    holdServer();
    if (HasFatalFailure()) return;
    browser().upload({stores.local / "big-1.bin"});
    ASSERT_TRUE(pumpUntil([&] { return runningRow(bar) != nullptr; })) << "the upload did not start";
    SFTPTransferRow* running = runningRow(bar);
    EXPECT_TRUE(pumpUntil([&] { return showsWhole(bar, running); }, 5s)) << "the running upload is not in view";
    ASSERT_GT(bar.list()->verticalScrollBar()->maximum(), 0) << "the list has rows out of view";

    // A second upload waits behind it: the new row below does not take the running one out of view.
    browser().upload({stores.local / "big-2.bin"});
    ASSERT_TRUE(pumpUntil([&] { return bar.transferRows().size() == 8; }));
    running = runningRow(bar);
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return showsWhole(bar, running); }, 5s)) << "the running upload went out of view";

    // The user scrolls to the top with the wheel: the list stays there while the upload runs.
    moveTo(centreOf(bar.list()->viewport()));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(xdotool({"click", "4"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return bar.list()->verticalScrollBar()->value() == 0; }, 5s));
    pumpFor(1200ms);
    EXPECT_EQ(bar.list()->verticalScrollBar()->value(), 0) << "the list was scrolled back against the user";

    // Both end; the user scrolls to the top again, and the next transfer that starts is brought into view.
    releaseServer();
    ASSERT_TRUE(pumpUntil([&] { return idle(); }, 60s)) << describe();
    moveTo(centreOf(bar.list()->viewport()));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(xdotool({"click", "4"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return bar.list()->verticalScrollBar()->value() == 0; }, 5s));
    writeFile(stores.local / "big-3.bin", payload);
    holdServer();
    if (HasFatalFailure()) return;
    browser().upload({stores.local / "big-3.bin"});
    ASSERT_TRUE(pumpUntil([&] { return runningRow(bar) == bar.transferRows().back() && bar.transferRows().size() == 9; }));
    EXPECT_TRUE(pumpUntil([&] { return showsWhole(bar, bar.transferRows().back()); }, 5s)) << "the next upload is not in view";
    UITest::screenshots(*view, "sftp-window-x11", "running-transfer-in-view");
    releaseServer();
    ASSERT_TRUE(pumpUntil([&] { return !browser().hasActiveTransfers(); }, 60s));
}

TEST_F(SFTPWorkspaceWindowX11Test, TheLocalPaneNoticesWhatAnotherProgramChangesInItsFolder)
{
    writeFile(stores.local / "stale.txt", "old");
    showWindow();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(stores.localLists("stale.txt"));
    ASSERT_FALSE(stores.localLists("made-outside"));

    std::filesystem::create_directory(stores.local / "made-outside");
    EXPECT_TRUE(pumpUntil([&] { return stores.localLists("made-outside"); }, 10s)) << "a new folder stays missing";
    std::filesystem::remove(stores.local / "stale.txt");
    EXPECT_TRUE(pumpUntil([&] { return !stores.localLists("stale.txt"); }, 10s)) << "a deleted file stays listed";
    pumpFor(200ms);
    screen("local-folder-changed-outside");
    // What the list draws follows the store.
    EXPECT_TRUE(pumpUntil([&] {
        return localPane->fileList()->model()->rowCount() == int(stores.local_->visibleEntries().size());
    }));

    // A burst of changes is read; a folder left and entered again is watched anew.
    for (int i = 0; i < 20; ++i) writeFile(stores.local / ("burst-" + std::to_string(i)), "x");
    EXPECT_TRUE(pumpUntil([&] { return stores.localLists("burst-19"); }, 10s));
    stores.local_->goToPath((stores.local / "made-outside").string());
    ASSERT_TRUE(pumpUntil([&] { return stores.local_->currentURL() == stores.local / "made-outside" && !stores.local_->isLoading(); }));
    writeFile(stores.local / "burst-20", "x");
    stores.local_->goBack();
    ASSERT_TRUE(pumpUntil([&] { return stores.local_->currentURL() == stores.local && !stores.local_->isLoading(); }));
    writeFile(stores.local / "after-return", "x");
    EXPECT_TRUE(pumpUntil([&] { return stores.localLists("after-return") && stores.localLists("burst-20"); }, 10s));

    // The folder itself going away leaves its last listing and raises no alert.
    std::filesystem::remove_all(stores.local);
    pumpFor(1s);
    EXPECT_FALSE(stores.local_->errorMessage().has_value()) << *stores.local_->errorMessage();
    EXPECT_TRUE(stores.localLists("after-return"));
}

TEST_F(SFTPWorkspaceWindowX11Test, NeitherFileListScrollsSideways)
{
    for (int i = 0; i < 40; ++i) {
        writeFile(stores.local / ("local-" + std::to_string(i) + ".txt"), "x");
        writeFile(stores.remote / ("remote-" + std::to_string(i) + ".txt"), "x");
    }
    showWindow(QSize(1140, 720));
    if (HasFatalFailure()) return;
    browser().connect(Stores::host(), "tester");
    ASSERT_TRUE(pumpUntil([&] { return browser().state() == State::connected && remotePane().fileList()->isVisible(); }));
    pumpFor(300ms);
    for (SFTPFileListView* list : {localPane->fileList(), remotePane().fileList()}) {
        ASSERT_TRUE(pumpUntil([&] { return list->model()->rowCount() > 40; }));
        EXPECT_TRUE(list->verticalScrollBar()->isVisible()) << "enough rows to scroll down";
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
        const QRect first = list->visualRect(list->model()->index(0, 0));
        EXPECT_EQ(first.width(), list->viewport()->width()) << "a row spans the list, no more";
        // The last row can be brought wholly into view: no bar covers it.
        list->scrollToBottom();
        pumpFor(100ms);
        const QRect last = list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0));
        EXPECT_LE(last.bottom(), list->viewport()->rect().bottom());
    }
    UITest::screenshots(*view, "sftp-window-x11", "file-lists");
}

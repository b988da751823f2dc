// Test labels: ui peer
// The remote pane's controls in the SFTP window as the application builds it, under a private Xvfb with
// real pointer and key input (xdotool), against the remote browser store on sftp-server: a row's click
// selects it alone and a Ctrl-click toggles it; the rename, new-folder and permission sheets opened from a
// row's context menu reach the server with what was typed; the delete confirmation removes what it names on
// the server only when its destructive button is clicked; the path bar's steps and parent button move
// through the server's folders; the transfer queue bar's header buttons cancel the queue, stop the connection
// when the alert is answered so (also on a server that no longer answers) and leave everything running when it
// is withdrawn, and clear the finished rows. In the local pane the name sheets act on the folder and, when the store
// refuses, keep the typed name and show why.

#include "Support/FileEnvironment.h"
#include "Support/SSH/SFTPPaneFixture.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include "Kelvary/Platform/Processes/ChildProcess.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/Browser/LocalSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/RemoteSFTPFilePane.h"
#include "Kelvary/Views/SFTP/Browser/SFTPPermissionSheet.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTransferQueueBar.h"
#include "Kelvary/Views/SFTP/Browser/SFTPStandardEnvironment.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTextInputSheet.h"
#include "Kelvary/Views/SFTP/Browser/SFTPWorkspaceView.h"

using namespace Kelvary;
using namespace SFTPPaneTest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
const auto* const sFTPPaneBindingsX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

class SFTPPaneBindingsX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        if (!TestPeers::SftpServerProcess::isInstalled()) FAIL() << "sftp-server is not installed (package openssh-sftp-server)";
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"}) writeFile(stores.remote / name, name);
        stores.start();
        if (HasFatalFailure()) return;
        SFTPWorkspaceEnvironment environment = standardSFTPWorkspaceEnvironment(nullptr, nullptr);
        environment.makeLocalStore = [this] { return std::move(stores.localStore); };
        auto view =
            std::make_unique<SFTPWorkspaceView>(*stores.remoteStore, [] {}, std::move(environment));
        workspace = view.get();
        window = std::move(view);
        window->setGeometry(40, 40, 980, 600);
        window->show();
        window->activateWindow();
        list = workspace->remotePane()->fileList();
        // Pointer input reaches the window only once the X server shows it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(pumpUntil([&] {
            return list->isVisible() && list->model()->rowCount() == int(stores.remoteStore->visibleEntries().size());
        }));
        pumpFor(std::chrono::milliseconds(200));
    }

    void TearDown() override
    {
        window.reset();
        if (!X11Environment::display.empty()) xdotool({"mousemove", "0", "0"});
    }

    void clickAt(QPoint global, const char* button = "1")
    {
        ASSERT_EQ(xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())}), 0);
        pumpFor(std::chrono::milliseconds(40));
        ASSERT_EQ(xdotool({"click", button}), 0);
        pumpFor(std::chrono::milliseconds(80));
    }

    QPoint row(const std::string& name)
    {
        const auto& entries = stores.remoteStore->visibleEntries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name != name) continue;
            const QRect rect = list->visualRect(list->model()->index(static_cast<int>(i), 0));
            return list->viewport()->mapToGlobal(rect.center());
        }
        ADD_FAILURE() << name << " is not listed";
        return {};
    }

    std::set<std::string> selected() const
    {
        const auto& names = stores.remoteStore->selectedNames();
        return {names.begin(), names.end()};
    }

    // Right-clicks the row and chooses the context menu's item.
    void chooseFromContextMenu(const std::string& name, const QString& item)
    {
        chooseFromMenu(row(name), "3", item);
    }

    void chooseFromMenu(QPoint opener, const char* button, const QString& item)
    {
        clickAt(opener, button);
        QMenu* menu = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed();
        }));
        pumpFor(std::chrono::milliseconds(100));
        for (QAction* action : menu->actions()) {
            if (action->text() != item) continue;
            clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
            return;
        }
        FAIL() << item.toStdString() << " is not in the menu";
    }

    // Types into the name sheet that has come up and presses Return.
    void answerNameSheet(const std::string& text)
    {
        SFTPTextInputSheet* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            sheet = qobject_cast<SFTPTextInputSheet*>(QApplication::activeModalWidget());
            return sheet && sheet->isActiveWindow();
        }));
        pumpFor(std::chrono::milliseconds(100));
        ASSERT_EQ(xdotool({"key", "ctrl+a"}), 0);
        ASSERT_EQ(xdotool({"type", "--delay", "20", text}), 0);
        pumpFor(std::chrono::milliseconds(100));
        ASSERT_EQ(xdotool({"key", "Return"}), 0);
        ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    }

    // Clicks the button of that title in the alert that has come up.
    void answerAlert(const QString& title, const QString& answer)
    {
        QMessageBox* box = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible() && box->isActiveWindow();
        }));
        EXPECT_EQ(box->text(), title);
        pumpFor(std::chrono::milliseconds(150));
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() != answer) continue;
            clickAt(candidate->mapToGlobal(candidate->rect().center()));
            ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
            return;
        }
        FAIL() << answer.toStdString() << " is not in the alert";
    }

    // A listing hides the rows behind its progress page, so rows are clicked and counted only once the store
    // has settled: connected, with no listing and no file operation running.
    bool remoteSettled() const
    {
        return stores.remoteStore->state() == SFTPRemoteBrowserStore::State::connected &&
               !stores.remoteStore->isFileOperationInProgress() && list->isVisible();
    }

    std::set<std::string> remoteListed() const
    {
        std::set<std::string> names;
        for (const auto& entry : stores.remoteStore->visibleEntries()) names.insert(entry.name);
        return names;
    }

    std::set<std::string> serverNames() const
    {
        std::set<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(stores.remote)) names.insert(item.path().filename());
        return names;
    }

    Stores stores;
    std::unique_ptr<QWidget> window;
    SFTPWorkspaceView* workspace = nullptr;
    SFTPFileListView* list = nullptr;
};

} // namespace

TEST_F(SFTPPaneBindingsX11Test, ClickSelectsOneRowAndCtrlClickTogglesRows)
{
    using Names = std::set<std::string>;
    clickAt(row("alpha.txt"));
    ASSERT_TRUE(pumpUntil([&] { return selected() == Names{"alpha.txt"}; }));
    ASSERT_EQ(xdotool({"keydown", "ctrl"}), 0);
    clickAt(row("gamma.txt"));
    ASSERT_TRUE(pumpUntil([&] { return selected() == Names{"alpha.txt", "gamma.txt"}; }));
    clickAt(row("alpha.txt"));
    ASSERT_TRUE(pumpUntil([&] { return selected() == Names{"gamma.txt"}; }));
    ASSERT_EQ(xdotool({"keyup", "ctrl"}), 0);
    clickAt(row("beta.txt"));
    ASSERT_TRUE(pumpUntil([&] { return selected() == Names{"beta.txt"}; })) << selected().size();
}

TEST_F(SFTPPaneBindingsX11Test, RenameSheetRenamesTheRowOnTheServer)
{
    chooseFromContextMenu("beta.txt", QStringLiteral("重新命名…"));
    answerNameSheet("renamed.txt");
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(stores.remote / "renamed.txt"); }));
    EXPECT_FALSE(std::filesystem::exists(stores.remote / "beta.txt"));
    EXPECT_EQ(readFile(stores.remote / "renamed.txt"), "beta.txt");
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("renamed.txt"); }));
}

TEST_F(SFTPPaneBindingsX11Test, NewFolderSheetCreatesTheFolderOnTheServer)
{
    chooseFromContextMenu("alpha.txt", QStringLiteral("新增資料夾…"));
    answerNameSheet("made by a sheet");
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::is_directory(stores.remote / "made by a sheet"); }));
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("made by a sheet"); }));
}

TEST_F(SFTPPaneBindingsX11Test, PathBarStepsAndParentButtonNavigateOnTheServer)
{
    std::filesystem::create_directories(stores.remote / "inner" / "deeper");
    const std::string root = stores.remote.string();
    const auto settled = [&](const std::string& path) {
        return pumpUntil([&] {
            return stores.remoteStore->currentPath() == path && !stores.remoteStore->isFileOperationInProgress();
        });
    };
    stores.remoteStore->goToPathComponent(root + "/inner/deeper");
    ASSERT_TRUE(settled(root + "/inner/deeper"));
    SFTPBreadcrumbTrail* trail = workspace->remotePane()->pathTrail();
    const auto clickStep = [&](std::size_t fromEnd) {
        pumpFor(std::chrono::milliseconds(150));
        const std::vector<QWidget*> steps = trail->stepButtons();
        ASSERT_GT(steps.size(), fromEnd);
        QWidget* step = steps[steps.size() - 1 - fromEnd];
        ASSERT_NE(step, trail->omittedButton());
        clickAt(step->mapToGlobal(step->rect().center()));
    };

    // The current folder's own step lists it again.
    writeFile(stores.remote / "inner" / "deeper" / "late.txt", "late");
    clickStep(0);
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("late.txt"); }));
    EXPECT_EQ(stores.remoteStore->currentPath(), root + "/inner/deeper");

    clickStep(1);
    ASSERT_TRUE(settled(root + "/inner")) << stores.remoteStore->currentPath();
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("deeper"); }));

    QToolButton* parent = workspace->remotePane()->parentButton();
    ASSERT_TRUE(pumpUntil([&] { return parent->isVisible() && parent->isEnabled(); }));
    pumpFor(std::chrono::milliseconds(100));
    clickAt(parent->mapToGlobal(parent->rect().center()));
    ASSERT_TRUE(settled(root)) << stores.remoteStore->currentPath();
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("inner"); }));
}

namespace {

struct DeleteCase {
    const char* name;
    // The row clicked first (selected alone), and the row whose context menu asks for the deletion.
    const char* selectedRow;
    const char* contextRow;
    const char* answer;
    std::set<std::string> remaining;
};

void PrintTo(const DeleteCase& value, std::ostream* out) { *out << value.name; }

class SFTPPaneDeleteX11Test : public SFTPPaneBindingsX11Test, public ::testing::WithParamInterface<DeleteCase> {};

} // namespace

TEST_P(SFTPPaneDeleteX11Test, ConfirmationDeletesWhatItNamesOnTheServer)
{
    const DeleteCase& test = GetParam();
    clickAt(row(test.selectedRow));
    ASSERT_TRUE(pumpUntil([&] { return selected() == std::set<std::string>{test.selectedRow}; }));
    chooseFromContextMenu(test.contextRow, QStringLiteral("永久刪除…"));
    ASSERT_TRUE(pumpUntil([&] { return workspace->remotePane()->confirmingDelete(); }));
    answerAlert(QStringLiteral("永久刪除遠端項目？"), QString::fromUtf8(test.answer));
    EXPECT_FALSE(workspace->remotePane()->confirmingDelete());
    // A deletion counts as a running file operation from the click on, and its reload as a listing, so a
    // settled store has finished whatever the answer started.
    ASSERT_TRUE(pumpUntil([&] { return remoteSettled() && remoteListed() == test.remaining; }))
        << remoteListed().size();
    EXPECT_EQ(serverNames(), test.remaining);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SFTPPaneDeleteX11Test,
    ::testing::Values(
        DeleteCase{"Cancelled", "beta.txt", "beta.txt", "取消", {"alpha.txt", "beta.txt", "gamma.txt"}},
        DeleteCase{"ContextMenuOfUnselectedRowDeletesOnlyThatRow", "alpha.txt", "gamma.txt", "永久刪除",
                   {"alpha.txt", "beta.txt"}},
        DeleteCase{"ContextMenuOfSelectedRow", "alpha.txt", "alpha.txt", "永久刪除", {"beta.txt", "gamma.txt"}}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

TEST_F(SFTPPaneBindingsX11Test, PermissionSheetChangesTheModeOnTheServer)
{
    namespace fs = std::filesystem;
    // A mode no umask gives, so that the listing is known to have been read again before the row is clicked.
    fs::permissions(stores.remote / "gamma.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    stores.remoteStore->reload();
    ASSERT_TRUE(pumpUntil([&] {
        if (!remoteSettled()) return false;
        for (const auto& entry : stores.remoteStore->visibleEntries()) {
            if (entry.name == "gamma.txt") return (entry.attributes.permissions.value_or(0) & 07777) == 0604;
        }
        return false;
    }));
    pumpFor(std::chrono::milliseconds(200));
    chooseFromContextMenu("gamma.txt", QStringLiteral("編輯權限…"));
    SFTPPermissionSheet* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        sheet = qobject_cast<SFTPPermissionSheet*>(QApplication::activeModalWidget());
        return sheet && sheet->isActiveWindow() && sheet->octalField() && sheet->octalField()->hasFocus();
    }));
    EXPECT_EQ(workspace->remotePane()->permissionEntry().value_or(SFTPDirectoryEntry{}).name, "gamma.txt");
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(xdotool({"key", "ctrl+a"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "20", "640"}), 0);
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    const auto wanted = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    ASSERT_TRUE(pumpUntil([&] {
        return (fs::status(stores.remote / "gamma.txt").permissions() & fs::perms::mask) == wanted;
    })) << std::oct << int(fs::status(stores.remote / "gamma.txt").permissions());
    EXPECT_FALSE(workspace->remotePane()->permissionEntry().has_value());
    // Only the row the sheet was opened for.
    EXPECT_NE(fs::status(stores.remote / "alpha.txt").permissions() & fs::perms::mask, wanted);
}


namespace {

using Kind = SFTPTransferState::Kind;
using Kinds = std::vector<Kind>;

// Three uploads queued while the server stands still (SIGSTOP), so that the first is running and the other two
// wait whatever the machine's speed; the server is let go only once the store shows what a button did.
class SFTPQueueBarX11Test : public SFTPPaneBindingsX11Test {
protected:
    void TearDown() override
    {
        resumeServer();
        SFTPPaneBindingsX11Test::TearDown();
    }

    // Held through a pidfd, so that a signal never reaches another process that got the identifier since.
    void holdServer()
    {
        const pid_t pid = stores.serverProcess->load();
        ASSERT_GT(pid, 0);
        server.reset(::pidfd_open(pid, 0));
        ASSERT_TRUE(server.valid()) << std::strerror(errno);
        ASSERT_EQ(::pidfd_send_signal(server.get(), SIGSTOP, nullptr, 0), 0) << std::strerror(errno);
        held = true;
        // The signal is taken when the server next runs; until the kernel shows it stopped it could still answer.
        ASSERT_TRUE(pumpUntil([&] { return processState(pid) == 'T'; })) << processState(pid);
    }

    static char processState(pid_t pid)
    {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t end = stat.rfind(')');
        return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
    }

    void resumeServer()
    {
        if (held) (void)::pidfd_send_signal(server.get(), SIGCONT, nullptr, 0);
        held = false;
    }

    void queueHeldUploads()
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Each file its own bytes, so that one arriving under another's name would show.
            std::string contents(8 << 20, '\0');
            for (std::size_t at = 0; at < contents.size(); ++at) contents[at] = char((at * 131 + i * 17) % 251);
            writeFile(stores.local / names[i], contents);
            uploads.push_back(stores.local / names[i]);
        }
        holdServer();
        if (HasFatalFailure()) return;
        stores.remoteStore->upload(uploads);
        ASSERT_EQ(kinds(), (Kinds{Kind::transferring, Kind::waiting, Kind::waiting}));
        bar = workspace->queueBar();
        ASSERT_TRUE(pumpUntil([&] {
            return bar->isVisible() && bar->cancelAllButton()->isVisible() && bar->disconnectButton()->isVisible() &&
                   bar->disconnectButton()->isEnabled();
        }));
        pumpFor(std::chrono::milliseconds(150));
    }

    Kinds kinds() const
    {
        Kinds found;
        for (const auto& item : stores.remoteStore->transferItems()) found.push_back(item.state.kind());
        return found;
    }

    void click(QAbstractButton* button) { clickAt(button->mapToGlobal(button->rect().center())); }

    // Opens the stop alert from the bar and answers it while the server is still held.
    void answerStop(const char* answer)
    {
        click(bar->disconnectButton());
        ASSERT_TRUE(pumpUntil([&] { return bar->confirmingStop(); }));
        answerAlert(QStringLiteral("中斷 SFTP 並停止所有傳輸？"), QString::fromUtf8(answer));
        EXPECT_FALSE(bar->confirmingStop());
    }

    bool anyUploadOnServer() const
    {
        for (const std::string& name : names) {
            if (std::filesystem::exists(stores.remote / name)) return true;
        }
        return false;
    }

    // What has ended leaves the bar with its other header button, which empties it.
    void clearFinishedRows()
    {
        QPushButton* clear = bar->clearFinishedButton();
        ASSERT_TRUE(pumpUntil([&] { return clear->isVisible() && clear->isEnabled(); }));
        click(clear);
        ASSERT_TRUE(pumpUntil([&] { return stores.remoteStore->transferItems().empty(); }));
        ASSERT_TRUE(pumpUntil([&] { return !bar->isVisible(); }));
    }

    const std::vector<std::string> names = {"big1.bin", "big2.bin", "big3.bin"};
    std::vector<std::filesystem::path> uploads;
    SFTPTransferQueueBar* bar = nullptr;
    UniqueDescriptor server;
    bool held = false;
};

} // namespace

TEST_F(SFTPQueueBarX11Test, CancelAllCancelsEveryRowAndLeavesNothingOnTheServer)
{
    queueHeldUploads();
    if (HasFatalFailure()) return;
    click(bar->cancelAllButton());
    // The waiting rows end at once; the running one stops at its next step, which needs the server's answer.
    ASSERT_TRUE(pumpUntil([&] {
        const Kinds now = kinds();
        return now.size() == 3 && (now[0] == Kind::cancelling || now[0] == Kind::cancelled) &&
               now[1] == Kind::cancelled && now[2] == Kind::cancelled;
    }));
    EXPECT_EQ(stores.remoteStore->state(), SFTPRemoteBrowserStore::State::connected);
    resumeServer();
    ASSERT_TRUE(pumpUntil([&] { return !stores.remoteStore->hasActiveTransfers(); }, std::chrono::seconds(60)));
    EXPECT_EQ(kinds(), (Kinds{Kind::cancelled, Kind::cancelled, Kind::cancelled}));
    // The stopped upload has taken its staging folder away again, and the connection stays usable.
    ASSERT_TRUE(pumpUntil([&] { return remoteSettled(); }));
    EXPECT_EQ(serverNames(), (std::set<std::string>{"alpha.txt", "beta.txt", "gamma.txt"}));
    clearFinishedRows();
}

TEST_F(SFTPQueueBarX11Test, ConfirmedStopEndsTheConnectionAndEveryRowOnAFrozenServer)
{
    queueHeldUploads();
    if (HasFatalFailure()) return;
    answerStop("中斷並停止");
    // The server never answers again, and still the stop ends the connection and every row.
    ASSERT_TRUE(pumpUntil([&] {
        return stores.remoteStore->state() == SFTPRemoteBrowserStore::State::disconnected &&
               !stores.remoteStore->hasActiveTransfers();
    }));
    const Kinds ended = kinds();
    ASSERT_EQ(ended.size(), 3u);
    // The running upload is cancelled, or asks for attention when it may have left its staging folder behind.
    EXPECT_TRUE(ended[0] == Kind::cancelled || ended[0] == Kind::needsAttention)
        << stores.remoteStore->transferItems()[0].state.title();
    EXPECT_EQ(ended[1], Kind::cancelled);
    EXPECT_EQ(ended[2], Kind::cancelled);
    resumeServer();
    EXPECT_FALSE(anyUploadOnServer());
    EXPECT_EQ(stores.remoteStore->state(), SFTPRemoteBrowserStore::State::disconnected);
    clearFinishedRows();
}

TEST_F(SFTPQueueBarX11Test, WithdrawnStopKeepsTheConnectionAndEveryUpload)
{
    queueHeldUploads();
    if (HasFatalFailure()) return;
    answerStop("返回");
    EXPECT_EQ(stores.remoteStore->state(), SFTPRemoteBrowserStore::State::connected);
    EXPECT_EQ(kinds(), (Kinds{Kind::transferring, Kind::waiting, Kind::waiting}));
    resumeServer();
    ASSERT_TRUE(pumpUntil([&] { return !stores.remoteStore->hasActiveTransfers(); }, std::chrono::seconds(120)));
    EXPECT_EQ(kinds(), (Kinds{Kind::completed, Kind::completed, Kind::completed}));
    // Still connected: the finished queue lists the folder again, now with the uploads.
    ASSERT_TRUE(pumpUntil([&] { return remoteSettled() && stores.remoteLists("big3.bin"); }));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(readFile(stores.remote / names[i]) == readFile(uploads[i])) << names[i];
    }
    clearFinishedRows();
}

namespace {

struct LocalSheetCase {
    const char* name;
    const char* item;
    const char* typed;
    // Set when the store refuses: the sheet stays open with the typed name.
    bool refused;
    std::set<std::string> names;
};

void PrintTo(const LocalSheetCase& value, std::ostream* out) { *out << value.name; }

class SFTPLocalSheetX11Test : public SFTPPaneBindingsX11Test, public ::testing::WithParamInterface<LocalSheetCase> {};

} // namespace

TEST_P(SFTPLocalSheetX11Test, NameSheetActsOnTheLocalFolderOrShowsWhyNot)
{
    const LocalSheetCase& test = GetParam();
    writeFile(stores.local / "one.txt", "one");
    writeFile(stores.local / "two.txt", "two");
    auto* pane = qobject_cast<LocalSFTPFilePane*>(workspace->localPane());
    ASSERT_NE(pane, nullptr);
    stores.local_->reload();
    ASSERT_TRUE(pumpUntil([&] {
        return !stores.local_->isLoading() && stores.localLists("one.txt") && stores.localLists("two.txt");
    }));
    pumpFor(std::chrono::milliseconds(150));
    const int index = pane->rowOf((stores.local / "one.txt").string());
    ASSERT_GE(index, 0);
    SFTPFileListView* localList = pane->fileList();
    const QRect rect = localList->visualRect(localList->model()->index(index, 0));
    chooseFromMenu(localList->viewport()->mapToGlobal(rect.center()), "3", QString::fromUtf8(test.item));

    SFTPTextInputSheet* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        sheet = qobject_cast<SFTPTextInputSheet*>(QApplication::activeModalWidget());
        return sheet && sheet->isActiveWindow();
    }));
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(xdotool({"key", "ctrl+a"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "20", test.typed}), 0);
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    if (test.refused) {
        ASSERT_TRUE(pumpUntil([&] { return sheet->errorMessage().has_value(); }));
        EXPECT_FALSE(sheet->errorMessage()->isEmpty());
        EXPECT_EQ(QApplication::activeModalWidget(), sheet);
        EXPECT_EQ(sheet->findChild<QLineEdit*>()->text(), QString::fromUtf8(test.typed));
        ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    }
    ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(stores.local)) names.insert(item.path().filename());
    EXPECT_EQ(names, test.names);
    EXPECT_EQ(readFile(stores.local / "two.txt"), "two");
    for (const std::string& name : test.names) {
        EXPECT_TRUE(pumpUntil([&] { return stores.localLists(name); })) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, SFTPLocalSheetX11Test,
    ::testing::Values(
        LocalSheetCase{"Rename", "重新命名…", "uno.txt", false, {"uno.txt", "two.txt"}},
        LocalSheetCase{"RenameOntoAnExistingName", "重新命名…", "two.txt", true, {"one.txt", "two.txt"}},
        LocalSheetCase{"NewFolder", "新增資料夾…", "made here", false, {"made here", "one.txt", "two.txt"}},
        LocalSheetCase{"NewFolderOverAFile", "新增資料夾…", "two.txt", true, {"one.txt", "two.txt"}}),
    [](const ::testing::TestParamInfo<LocalSheetCase>& info) { return std::string(info.param.name); });

// Test labels: peer
// The remote pane's controls in the SFTP window as the application builds it, under a private Xvfb with
// real pointer and key input (xdotool), against the remote browser store on sftp-server: a row's click
// selects it alone and a Ctrl-click toggles it; the rename, new-folder and permission sheets opened from a
// row's context menu reach the server with what was typed; the delete confirmation removes what it names on
// the server only when its destructive button is clicked; the path bar's steps and parent button move
// through the server's folders; the transfer queue bar's header buttons cancel the queue, or stop the connection once the alert is answered,
// and clear the finished rows. In the local pane the name sheets act on the folder and, when the store
// refuses, keep the typed name and show why.

#include "Support/FileEnvironment.h"
#include "ui/SFTPPaneFixture.h"
#include "view/Support/EventLoopWait.h"
#include "view/Support/X11TestEnvironment.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include "Kelvary/Views/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTPFileList.h"
#include "Kelvary/Views/SFTPWorkspaceView/LocalSFTPFilePane.h"
#include "Kelvary/Views/SFTPWorkspaceView/RemoteSFTPFilePane.h"
#include "Kelvary/Views/SFTPWorkspaceView/SFTPPermissionSheet.h"
#include "Kelvary/Views/SFTPWorkspaceView/SFTPTransferQueueBar.h"
#include "Kelvary/Views/SFTPWorkspaceView/SFTPStandardEnvironment.h"
#include "Kelvary/Views/SFTPWorkspaceView/SFTPTextInputSheet.h"
#include "Kelvary/Views/SFTPWorkspaceView/SFTPWorkspaceView.h"

using namespace Kelvary;
using namespace SFTPPaneTest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
// The initialiser of this global registers the environment before main runs, so the private X
// server can be started ahead of the tests in this file.
const auto* const x11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

// Shows the SFTP window over a real sftp-server and drives it with pointer and key events from
// xdotool. Tests find screen positions with row() or from a widget's geometry, click there, and
// then pump the event loop until the store or the server's folder shows the result. Input arrives
// from another process, so nothing can be checked right after a click without waiting.
class SFTPPaneBindingsX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Missing tools skip the test instead of failing it, since they say nothing about the
        // window.
        if (X11Environment::display.empty() || !qApp) GTEST_SKIP() << "Xvfb did not start";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) GTEST_SKIP() << "xdotool is missing";
        if (!TestPeers::SftpServerProcess::isInstalled()) GTEST_SKIP() << "sftp-server is not installed";
        // xdotool types through the server's keyboard map, so a fixed layout keeps the typed names
        // the same on different machines.
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        // Written before the stores start, so the first listing contains them. Each file holds its
        // own name, which lets a test recognise a file after it has been renamed.
        for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"}) writeFile(stores.remote / name, name);
        stores.start();
        // A fatal assertion inside start() returns only from start(), so SetUp has to stop by
        // itself.
        if (HasFatalFailure()) return;
        SFTPWorkspaceEnvironment environment = standardSFTPWorkspaceEnvironment(nullptr, nullptr);
        // Hands the fixture's local store over to the view, so this factory can deliver a store
        // only once.
        environment.makeLocalStore = [this] { return std::move(stores.localStore); };
        auto view =
            std::make_unique<SFTPWorkspaceView>(*stores.remoteStore, [] {}, std::move(environment));
        // The window owns the view from the next line on. This pointer, and the list taken from
        // it, are valid only until window is reset.
        workspace = view.get();
        window = std::move(view);
        // The screen is 1024 by 768. The window ends at 40 + 980 = 1020 and 40 + 600 = 640, so all
        // of it can be reached by the pointer.
        window->setGeometry(40, 40, 980, 600);
        window->show();
        window->activateWindow();
        list = workspace->remotePane()->fileList();
        // Waits for the rows themselves and not only for the store, because row() computes
        // positions from the list's model.
        ASSERT_TRUE(pumpUntil([&] {
            return list->isVisible() && list->model()->rowCount() == int(stores.remoteStore->visibleEntries().size());
        }));
        // Clicks go to screen coordinates, so the layout needs a moment to settle before positions
        // are read.
        pumpFor(std::chrono::milliseconds(200));
    }

    void TearDown() override
    {
        // The view works on the remote store, so it must go before the stores, which are destroyed
        // with the fixture.
        window.reset();
        // Moves the pointer to the corner, so the next window does not open underneath it. Without
        // a display there is no pointer to move.
        if (!X11Environment::display.empty()) xdotool({"mousemove", "0", "0"});
    }

    // Returns the exit code of the command, 0 for success. It waits for xdotool to finish, not for
    // the window to have handled the event.
    static int xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        return runAndWait(args);
    }

    // Takes screen coordinates; button "1" is the left and "3" the right one. A failed assertion
    // here returns from this helper only, and the calling test goes on to its next wait.
    void clickAt(QPoint global, const char* button = "1")
    {
        ASSERT_EQ(xdotool({"mousemove", std::to_string(global.x()), std::to_string(global.y())}), 0);
        // Lets the widget handle the pointer's arrival before the press, and after the click its
        // result before the next input.
        pumpFor(std::chrono::milliseconds(40));
        ASSERT_EQ(xdotool({"click", button}), 0);
        pumpFor(std::chrono::milliseconds(80));
    }

    // Gives the screen position of the middle of a named row. It relies on row i of the list
    // showing entry i of visibleEntries, and looks the name up anew on each call because a listing
    // may have moved it. An unlisted name records a failure and gives the point (0, 0).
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

    // A set, so tests compare which rows are selected and not the order in which they were
    // clicked.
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

    // Opens a menu at the given point and clicks the item whose text matches exactly. The item is
    // clicked through its place on the screen and not triggered in code, so a hidden or covered
    // item would not pass unnoticed.
    void chooseFromMenu(QPoint opener, const char* button, const QString& item)
    {
        clickAt(opener, button);
        QMenu* menu = nullptr;
        // Popup menus are found through the application because the test has no pointer to the one
        // the click creates.
        ASSERT_TRUE(pumpUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }));
        pumpFor(std::chrono::milliseconds(100));
        for (QAction* action : menu->actions()) {
            if (action->text() != item) continue;
            clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
            // Leaves as soon as the item is clicked; reaching the end of the loop means that the
            // menu has no such item.
            return;
        }
        FAIL() << item.toStdString() << " is not in the menu";
    }

    // Types into the name sheet that has come up and presses Return.
    void answerNameSheet(const std::string& text)
    {
        // Key presses go to whichever window is active, so the sheet must be active before typing
        // starts, not merely visible.
        SFTPTextInputSheet* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            sheet = qobject_cast<SFTPTextInputSheet*>(QApplication::activeModalWidget());
            return sheet && sheet->isActiveWindow();
        }));
        pumpFor(std::chrono::milliseconds(100));
        // Selects the text already in the field, so that what is typed replaces it instead of
        // being added to it.
        ASSERT_EQ(xdotool({"key", "ctrl+a"}), 0);
        ASSERT_EQ(xdotool({"type", "--delay", "20", text}), 0);
        pumpFor(std::chrono::milliseconds(100));
        ASSERT_EQ(xdotool({"key", "Return"}), 0);
        // Returns only once no modal sheet is left, so this helper fits names that are accepted. A
        // refused name keeps its sheet open and would run into the time limit.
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
        // A wrong title is recorded without stopping, so the alert is still answered and does not
        // stay open over the window.
        EXPECT_EQ(box->text(), title);
        pumpFor(std::chrono::milliseconds(150));
        for (QAbstractButton* candidate : box->buttons()) {
            // Buttons are matched by their exact text, so the helper does not depend on their
            // order in the alert.
            if (candidate->text() != answer) continue;
            clickAt(candidate->mapToGlobal(candidate->rect().center()));
            ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
            return;
        }
        FAIL() << answer.toStdString() << " is not in the alert";
    }

    // Reads the server's folder from disk and not through the remote store, so it shows what
    // really happened even if the store's listing is out of date.
    std::set<std::string> serverNames() const
    {
        std::set<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(stores.remote)) names.insert(item.path().filename());
        return names;
    }

    // Declared before the window and therefore destroyed after it, also when SetUp stopped early.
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
    // The key is pressed and released by separate commands, so it stays down for both clicks in
    // between.
    ASSERT_EQ(xdotool({"keydown", "ctrl"}), 0);
    clickAt(row("gamma.txt"));
    ASSERT_TRUE(pumpUntil([&] { return selected() == Names{"alpha.txt", "gamma.txt"}; }));
    // alpha.txt is already selected, so this Ctrl-click takes it out of {alpha.txt, gamma.txt} and
    // leaves gamma.txt.
    clickAt(row("alpha.txt"));
    ASSERT_TRUE(pumpUntil([&] { return selected() == Names{"gamma.txt"}; }));
    ASSERT_EQ(xdotool({"keyup", "ctrl"}), 0);
    // With the key up again, a plain click replaces the selection instead of adding to it.
    clickAt(row("beta.txt"));
    ASSERT_TRUE(pumpUntil([&] { return selected() == Names{"beta.txt"}; })) << selected().size();
}

TEST_F(SFTPPaneBindingsX11Test, RenameSheetRenamesTheRowOnTheServer)
{
    chooseFromContextMenu("beta.txt", QStringLiteral("重新命名…"));
    answerNameSheet("renamed.txt");
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(stores.remote / "renamed.txt"); }));
    EXPECT_FALSE(std::filesystem::exists(stores.remote / "beta.txt"));
    // The file still holds its old name as text, so it was moved and not created anew.
    EXPECT_EQ(readFile(stores.remote / "renamed.txt"), "beta.txt");
    // The folder on disk changes before the new listing arrives, so the list needs its own wait.
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("renamed.txt"); }));
}

TEST_F(SFTPPaneBindingsX11Test, NewFolderSheetCreatesTheFolderOnTheServer)
{
    chooseFromContextMenu("alpha.txt", QStringLiteral("新增資料夾…"));
    answerNameSheet("made by a sheet");
    // Checks for a directory and not only for the name, then waits for the listing to show it.
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::is_directory(stores.remote / "made by a sheet"); }));
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("made by a sheet"); }));
}

TEST_F(SFTPPaneBindingsX11Test, PathBarStepsAndParentButtonNavigateOnTheServer)
{
    std::filesystem::create_directories(stores.remote / "inner" / "deeper");
    const std::string root = stores.remote.string();
    // The path alone is not enough: a file operation may still be running, and the next click
    // should meet a pane at rest.
    const auto settled = [&](const std::string& path) {
        return pumpUntil([&] {
            return stores.remoteStore->currentPath() == path && !stores.remoteStore->isFileOperationInProgress();
        });
    };
    stores.remoteStore->goToPathComponent(root + "/inner/deeper");
    ASSERT_TRUE(settled(root + "/inner/deeper"));
    SFTPBreadcrumbTrail* trail = workspace->remotePane()->pathTrail();
    // Counts from the end, because the number of leading steps depends on where the temporary
    // folder lies. For a path ending in inner/deeper, 0 is deeper and 1 is inner. The buttons are
    // fetched on each call because navigation changes the trail.
    const auto clickStep = [&](std::size_t fromEnd) {
        pumpFor(std::chrono::milliseconds(150));
        const std::vector<QWidget*> steps = trail->stepButtons();
        ASSERT_GT(steps.size(), fromEnd);
        QWidget* step = steps[steps.size() - 1 - fromEnd];
        // A long path can have steps left out. The one clicked must be a real step and not the
        // button that stands for the omitted ones.
        ASSERT_NE(step, trail->omittedButton());
        clickAt(step->mapToGlobal(step->rect().center()));
    };

    // The current folder's own step lists it again.
    writeFile(stores.remote / "inner" / "deeper" / "late.txt", "late");
    // late.txt was written behind the store's back, so it can appear only if this click lists the
    // folder again; the path must stay the same.
    clickStep(0);
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("late.txt"); }));
    EXPECT_EQ(stores.remoteStore->currentPath(), root + "/inner/deeper");

    clickStep(1);
    ASSERT_TRUE(settled(root + "/inner")) << stores.remoteStore->currentPath();
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("deeper"); }));

    QToolButton* parent = workspace->remotePane()->parentButton();
    // The button must be enabled as well as visible, or the click would be lost and the wait for
    // the parent folder would time out.
    ASSERT_TRUE(pumpUntil([&] { return parent->isVisible() && parent->isEnabled(); }));
    pumpFor(std::chrono::milliseconds(100));
    clickAt(parent->mapToGlobal(parent->rect().center()));
    ASSERT_TRUE(settled(root)) << stores.remoteStore->currentPath();
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteLists("inner"); }));
}

namespace {

// One way to answer the delete confirmation. The answer is the text of the alert's button, and
// remaining names the files that must be left on the server.
struct DeleteCase {
    const char* name;
    // The row clicked first (selected alone), and the row whose context menu asks for the deletion.
    const char* selectedRow;
    const char* contextRow;
    const char* answer;
    std::set<std::string> remaining;
};

// Lets GoogleTest print a case by its name instead of as raw bytes.
void PrintTo(const DeleteCase& value, std::ostream* out) { *out << value.name; }

class SFTPPaneDeleteX11Test : public SFTPPaneBindingsX11Test, public ::testing::WithParamInterface<DeleteCase> {};

} // namespace

TEST_P(SFTPPaneDeleteX11Test, ConfirmationDeletesWhatItNamesOnTheServer)
{
    const DeleteCase& test = GetParam();
    // Selects one row first, so that a case whose context menu opens on another row can tell
    // whether the selection or the clicked row decides what is deleted.
    clickAt(row(test.selectedRow));
    ASSERT_TRUE(pumpUntil([&] { return selected() == std::set<std::string>{test.selectedRow}; }));
    chooseFromContextMenu(test.contextRow, QStringLiteral("永久刪除…"));
    // The pane reports the confirmation for as long as the alert is open, and must have dropped it
    // once the alert is answered.
    ASSERT_TRUE(pumpUntil([&] { return workspace->remotePane()->confirmingDelete(); }));
    answerAlert(QStringLiteral("永久刪除遠端項目？"), QString::fromUtf8(test.answer));
    EXPECT_FALSE(workspace->remotePane()->confirmingDelete());
    // When the alert was cancelled this already holds at the first look, so it proves little
    // there. The pause and second comparison below would catch a deletion that starts late.
    ASSERT_TRUE(pumpUntil([&] { return serverNames() == test.remaining && !stores.remoteStore->isFileOperationInProgress(); }))
        << serverNames().size();
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(serverNames(), test.remaining);
    // The server's folder and the pane's listing are checked separately: same names, and no entry
    // beyond them.
    for (const std::string& name : test.remaining) EXPECT_TRUE(stores.remoteLists(name)) << name;
    EXPECT_EQ(stores.remoteStore->visibleEntries().size(), test.remaining.size());
}

// In the second case alpha.txt is selected but the menu opens on gamma.txt. Only gamma.txt goes,
// so alpha.txt and beta.txt remain.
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
    // Starts from mode 644, so the 640 typed later differs only in taking the read right from
    // others.
    fs::permissions(stores.remote / "gamma.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                      fs::perms::others_read);
    // The mode was changed on disk after the first listing. The reload brings it into the entry
    // that the sheet is opened for.
    stores.remoteStore->reload();
    ASSERT_TRUE(pumpUntil([&] { return !stores.remoteStore->isFileOperationInProgress(); }));
    pumpFor(std::chrono::milliseconds(200));
    chooseFromContextMenu("gamma.txt", QStringLiteral("編輯權限…"));
    SFTPPermissionSheet* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        sheet = qobject_cast<SFTPPermissionSheet*>(QApplication::activeModalWidget());
        // The octal field must have the focus as well, because the keys that follow go to the
        // focused field.
        return sheet && sheet->isActiveWindow() && sheet->octalField() && sheet->octalField()->hasFocus();
    }));
    // value_or supplies an empty entry when none is set, so a missing one fails the comparison
    // instead of reading an empty optional.
    EXPECT_EQ(workspace->remotePane()->permissionEntry().value_or(SFTPDirectoryEntry{}).name, "gamma.txt");
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(xdotool({"key", "ctrl+a"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "20", "640"}), 0);
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    // 640 in octal: 6 is read and write for the owner, 4 is read for the group, and 0 leaves
    // others nothing.
    const auto wanted = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // The sheet closes before the server has necessarily changed the file, so the mode is polled
    // on disk.
    ASSERT_TRUE(pumpUntil([&] {
        return (fs::status(stores.remote / "gamma.txt").permissions() & fs::perms::mask) == wanted;
    })) << std::oct << int(fs::status(stores.remote / "gamma.txt").permissions());
    EXPECT_FALSE(workspace->remotePane()->permissionEntry().has_value());
    // Only the row the sheet was opened for.
    EXPECT_NE(fs::status(stores.remote / "alpha.txt").permissions() & fs::perms::mask, wanted);
}


namespace {

// One header button and what its click must lead to. A null answer means that the button acts at
// once, without an alert; state is the connection's state once the transfers have ended.
struct QueueBarCase {
    const char* name;
    const char* button;
    // The alert's answer, for the button that asks first.
    const char* answer;
    SFTPRemoteBrowserStore::State state;
    bool uploadsArrive;
};

void PrintTo(const QueueBarCase& value, std::ostream* out) { *out << value.name; }

class SFTPQueueBarX11Test : public SFTPPaneBindingsX11Test, public ::testing::WithParamInterface<QueueBarCase> {
protected:
    // Continues the server before the base class closes the window. A test that fails while the
    // server is stopped ends up here too, and a stopped process does not act on an ordinary
    // termination signal until it is continued.
    void TearDown() override
    {
        resumeServer();
        SFTPPaneBindingsX11Test::TearDown();
    }

    // The server stands still between these two, so the uploads stay in the queue while the bar is clicked.
    void holdServer()
    {
        // The process ID must be positive, because kill() takes 0 and negative numbers as whole
        // groups of processes.
        ASSERT_GT(stores.serverProcess->load(), 0);
        ASSERT_EQ(::kill(stores.serverProcess->load(), SIGSTOP), 0);
        // Set only after the stop signal was sent, so resumeServer continues only a server that
        // was held here.
        held = true;
    }

    void resumeServer()
    {
        // Does nothing when the server is not held, so the test and TearDown may both call it.
        if (held) ::kill(stores.serverProcess->load(), SIGCONT);
        held = false;
    }

    bool held = false;
};

} // namespace

TEST_P(SFTPQueueBarX11Test, HeaderButtonsActOnTheQueue)
{
    const QueueBarCase& test = GetParam();
    const std::vector<std::string> names = {"big1.bin", "big2.bin", "big3.bin"};
    std::vector<std::filesystem::path> uploads;
    // Writes three files of 48 blocks of 1 MiB, 144 MiB in all, so the queue still has work when
    // the server is stopped right after the upload call.
    for (const std::string& name : names) {
        std::ofstream out(stores.local / name, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 48; ++i) out << block;
        uploads.push_back(stores.local / name);
    }
    stores.remoteStore->upload(uploads);
    holdServer();
    // A failed assertion in holdServer returns only from there. Without a stopped server the
    // uploads could end before the button is clicked.
    if (HasFatalFailure()) return;
    SFTPTransferQueueBar* bar = workspace->queueBar();
    const QString title = QString::fromUtf8(test.button);
    // Chooses by the button's text and takes the disconnect button for anything else. The
    // comparison below makes sure that the case names one of the two.
    QPushButton* button = title == bar->cancelAllButton()->text() ? bar->cancelAllButton() : bar->disconnectButton();
    ASSERT_EQ(button->text(), title);
    ASSERT_TRUE(pumpUntil([&] { return bar->isVisible() && button->isVisible() && button->isEnabled(); }));
    pumpFor(std::chrono::milliseconds(150));
    // The server stands still, so the transfers cannot have ended by now and the click is sure to
    // meet a busy queue.
    ASSERT_TRUE(stores.remoteStore->hasActiveTransfers());
    if (test.answer) {
        clickAt(button->mapToGlobal(button->rect().center()));
        ASSERT_TRUE(pumpUntil([&] { return bar->confirmingStop(); }));
        // The server runs again once the alert is up and before it is answered, so stopping works
        // against a live connection.
        resumeServer();
        answerAlert(QStringLiteral("中斷 SFTP 並停止所有傳輸？"), QString::fromUtf8(test.answer));
        EXPECT_FALSE(bar->confirmingStop());
    } else {
        // This button asks nothing, so the server is continued just before the click and not after
        // it.
        resumeServer();
        clickAt(button->mapToGlobal(button->rect().center()));
    }
    ASSERT_TRUE(pumpUntil([&] { return !stores.remoteStore->hasActiveTransfers(); }, std::chrono::seconds(60)));
    // Cancelling the queue keeps the connection; confirming the stop ends it.
    EXPECT_EQ(stores.remoteStore->state(), test.state);
    int completed = 0;
    for (const auto& item : stores.remoteStore->transferItems()) {
        completed += item.state.kind() == SFTPTransferState::Kind::completed ? 1 : 0;
    }
    if (test.uploadsArrive) {
        EXPECT_EQ(completed, 3);
        for (const std::string& name : names) {
            EXPECT_EQ(std::filesystem::file_size(stores.remote / name), std::uintmax_t(48) << 20) << name;
        }
    } else {
        // The first upload may finish in the short time between the server's return and the click,
        // so one completed item is allowed. big3.bin is last in the queue and must not have been
        // started.
        EXPECT_LE(completed, 1) << "the waiting uploads never ran";
        EXPECT_FALSE(std::filesystem::exists(stores.remote / "big3.bin"));
    }

    // What has ended leaves the bar with its other header button.
    QPushButton* clear = bar->clearFinishedButton();
    // Cancelled transfers count as finished too, so the button has items to clear even if no
    // upload completed.
    ASSERT_TRUE(pumpUntil([&] { return clear->isVisible() && clear->isEnabled(); }));
    clickAt(clear->mapToGlobal(clear->rect().center()));
    ASSERT_TRUE(pumpUntil([&] { return stores.remoteStore->transferItems().empty(); }));
    // The bar shows itself only while it has items.
    EXPECT_FALSE(bar->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, SFTPQueueBarX11Test,
    ::testing::Values(
        QueueBarCase{"CancelAll", "取消全部", nullptr, SFTPRemoteBrowserStore::State::connected, false},
        QueueBarCase{"StopConfirmed", "中斷 SFTP…", "中斷並停止", SFTPRemoteBrowserStore::State::disconnected, false}),
    [](const ::testing::TestParamInfo<QueueBarCase>& info) { return std::string(info.param.name); });

namespace {

// One name typed into a sheet of the local pane. item is the text of the menu entry that opens the
// sheet, and names lists the folder's whole content afterwards.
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
    // The view hands out its local pane under a more general type; the cast must succeed before
    // rows can be looked up.
    auto* pane = qobject_cast<LocalSFTPFilePane*>(workspace->localPane());
    ASSERT_NE(pane, nullptr);
    // The two files were written after SetUp had opened the pane, so the folder has to be read
    // again before they have rows.
    stores.local_->reload();
    ASSERT_TRUE(pumpUntil([&] {
        return !stores.local_->isLoading() && stores.localLists("one.txt") && stores.localLists("two.txt");
    }));
    pumpFor(std::chrono::milliseconds(150));
    // Rows are looked up by full path, and a negative result means that the file is not listed.
    const int index = pane->rowOf((stores.local / "one.txt").string());
    ASSERT_GE(index, 0);
    SFTPFileListView* localList = pane->fileList();
    const QRect rect = localList->visualRect(localList->model()->index(index, 0));
    chooseFromMenu(localList->viewport()->mapToGlobal(rect.center()), "3", QString::fromUtf8(test.item));

    // Goes through the same steps as answerNameSheet up to Return, but does not wait for the sheet
    // to close, since a refused name keeps it open.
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
    // On refusal the same sheet must still be open with a message and the typed text, so the user
    // can correct the name. Escape then closes it, which lets the wait below serve both outcomes.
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
    // Compares the whole folder, so a leftover old name or an extra file fails as well.
    EXPECT_EQ(names, test.names);
    // Names alone would not show one.txt replacing two.txt. If it had, this file would now hold
    // "one".
    EXPECT_EQ(readFile(stores.local / "two.txt"), "two");
    for (const std::string& name : test.names) {
        EXPECT_TRUE(pumpUntil([&] { return stores.localLists(name); })) << name;
    }
}

// Both refused cases type two.txt, which already exists: one as the new name of one.txt, the other
// as a new folder. Both must leave the folder with one.txt and two.txt.
INSTANTIATE_TEST_SUITE_P(
    Sheets, SFTPLocalSheetX11Test,
    ::testing::Values(
        LocalSheetCase{"Rename", "重新命名…", "uno.txt", false, {"uno.txt", "two.txt"}},
        LocalSheetCase{"RenameOntoAnExistingName", "重新命名…", "two.txt", true, {"one.txt", "two.txt"}},
        LocalSheetCase{"NewFolder", "新增資料夾…", "made here", false, {"made here", "one.txt", "two.txt"}},
        LocalSheetCase{"NewFolderOverAFile", "新增資料夾…", "two.txt", true, {"one.txt", "two.txt"}}),
    [](const ::testing::TestParamInfo<LocalSheetCase>& info) { return std::string(info.param.name); });

// Test labels: peer
// The remote pane's controls in the SFTP window as the application builds it, under a private Xvfb with
// real pointer and key input (xdotool), against the remote browser store on sftp-server: a row's click
// selects it alone and a Ctrl-click toggles it, and the rename and new-folder sheets opened from a row's
// context menu reach the server with what was typed.

#include "Support/FileEnvironment.h"
#include "ui/SFTPPaneFixture.h"
#include "view/Support/EventLoopWait.h"
#include "view/Support/X11TestEnvironment.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

#include "Kelvary/Views/SFTPFileList.h"
#include "Kelvary/Views/SFTPWorkspaceView/RemoteSFTPFilePane.h"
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
const auto* const x11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment("1024x768x24"));

class SFTPPaneBindingsX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) GTEST_SKIP() << "Xvfb did not start";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) GTEST_SKIP() << "xdotool is missing";
        if (!TestPeers::SftpServerProcess::isInstalled()) GTEST_SKIP() << "sftp-server is not installed";
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"}) writeFile(stores.remote / name, name);
        stores.start();
        if (HasFatalFailure()) return;
        SFTPWorkspaceEnvironment environment = standardSFTPWorkspaceEnvironment(nullptr, nullptr);
        environment.makeLocalStore = [this] { return std::move(stores.localStore); };
        auto view = std::make_unique<SFTPWorkspaceView>(*stores.remoteStore, [] {}, std::move(environment));
        workspace = view.get();
        window = std::move(view);
        window->setGeometry(40, 40, 980, 600);
        window->show();
        window->activateWindow();
        list = workspace->remotePane()->fileList();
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

    static int xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        return runAndWait(args);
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
        clickAt(row(name), "3");
        QMenu* menu = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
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

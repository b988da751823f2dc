// Test labels: ui
// The local pane of the SFTP window offscreen over a real folder of the test's own: its rows for folders,
// files and links to both, the path bar's steps, back and forward, the empty and no-match states (never
// while loading), a search, which items each menu offers for a selection, a right-click on a row outside the
// selection, the Trash confirmation, and files handed to the desktop through the real gio with the test's
// own XDG folders. Light and dark screenshots of the listing, a search, an empty folder and a search that
// matches nothing.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Desktop/DesktopRecorderFixture.h"
#include "Views/SFTP/Browser/LocalSFTPPaneFixture.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Kelvary/Platform/Desktop/DesktopLauncher.h"
#include "Kelvary/Views/SFTP/SFTPBreadcrumbTrail.h"
#include "Kelvary/Views/SFTP/SFTPFileList.h"
#include "Kelvary/Views/SFTP/SFTPFileSearchField.h"
#include "Kelvary/Views/SFTP/Browser/SFTPApplicationPicker.h"
#include "Kelvary/Views/SFTP/Browser/SFTPDropTargetOverlay.h"

using namespace Kelvary;
using UITest::text;

namespace {

// Drives a local file pane through its widgets, menus and entry calls, then checks what the pane
// shows against what its store and the disk hold. The tests share the fixture's `pane`, `local`
// store and `folder`, and makePane() has to run before the pane is touched, with any custom
// services and extra files prepared first. Navigation and trashing finish through the event loop,
// so the tests wait for both an idle store and the expected result. Menus are built for the
// selection of the moment and are filled or requested again after each change.
const auto* const localSFTPFilePaneViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class LocalPaneViewTest : public UITest::LocalPaneTest {
protected:
    // Reads the names from the list's row model in display order, so a comparison checks sorting
    // and filtering together.
    std::vector<std::string> rowNames() const
    {
        std::vector<std::string> names;
        auto& rows = pane->fileList()->rows();
        for (int i = 0; i < rows.rowCount(); ++i) names.push_back(rows.row(i).name.toStdString());
        return names;
    }
};

TEST_F(LocalPaneViewTest, RowsShowFoldersFilesAndLinksAndTheSearchNarrowsThem)
{
    makePane();
    // Folders come first, and a link sorts with the kind of its target: link-to-src is among the
    // folders, link-to-notes among the files. Case is ignored within a group, otherwise README.TXT
    // would come before build.log.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"empty", "link-to-src", "src", "build.log", "link-to-notes",
                                                     "notes.txt", "README.TXT"}));
    const auto& rows = pane->fileList()->rows();
    const int link = pane->rowOf(folder + "/link-to-src");
    ASSERT_GE(link, 0);
    EXPECT_EQ(rows.row(link).kindText, text("連結"));
    EXPECT_TRUE(rows.row(link).accentTint);
    EXPECT_EQ(rows.row(pane->rowOf(folder + "/src")).kindText, text("資料夾"));
    EXPECT_EQ(rows.row(pane->rowOf(folder + "/notes.txt")).kindText, text("檔案"));
    EXPECT_TRUE(pane->emptyStateTitle().isEmpty());
    EXPECT_FALSE(pane->loadingIndicator()->isVisible());
    select({"notes.txt"});
    UITest::screenshots(*pane, "sftp", "local-pane");

    QTest::keyClicks(pane->searchField()->textField(), QStringLiteral("txt"));
    EXPECT_EQ(local->searchQuery(), "txt");
    // The match ignores case too: "txt" finds README.TXT.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"notes.txt", "README.TXT"}));
    EXPECT_EQ(pane->fileList()->rows().query(), QStringLiteral("txt"));
    UITest::screenshots(*pane, "sftp", "local-pane-search");

    // The keys are added to the text already in the field, so the query becomes "txtzzz", which no
    // name contains.
    QTest::keyClicks(pane->searchField()->textField(), QStringLiteral("zzz"));
    EXPECT_TRUE(rowNames().empty());
    EXPECT_EQ(pane->emptyStateTitle(), text("找不到符合的項目"));
    EXPECT_EQ(pane->emptyStateSymbol(), QStringLiteral("magnifyingglass"));
    UITest::screenshots(*pane, "sftp", "local-pane-no-match");

    pane->searchField()->clearButton()->click();
    // Three folder rows and four file rows are back once the query is cleared.
    EXPECT_EQ(rowNames().size(), 7u);
    EXPECT_TRUE(pane->emptyStateTitle().isEmpty());
}

TEST_F(LocalPaneViewTest, EmptyFolderShowsItsStateOnlyOnceLoaded)
{
    makePane();
    pane->openEntry(entry("empty"));
    // While the folder is read no empty state shows.
    if (local->isLoading()) {
        // Checked only while the load is still running; a load that has already finished skips
        // this without failing.
        EXPECT_TRUE(pane->emptyStateTitle().isEmpty());
    }
    // Waiting for idle alone could end on the old folder, so the path is checked as well.
    ASSERT_TRUE(UITest::waitUntil([&] { return !local->isLoading() && local->currentURL() == folder + "/empty"; }));
    EXPECT_EQ(pane->emptyStateTitle(), text("這個資料夾是空的"));
    EXPECT_EQ(pane->emptyStateSymbol(), QStringLiteral("folder"));
    UITest::screenshots(*pane, "sftp", "local-pane-empty");
}

TEST_F(LocalPaneViewTest, PathStepsAndHistoryButtons)
{
    using Steps = std::vector<std::pair<std::string, std::string>>;
    // Each case pairs a path with the title and destination of its steps. The root is a step only
    // when it is the whole path. In "/a/./b/../c/" the "." is dropped, ".." takes "b" away and the
    // trailing slash adds nothing, which leaves "a" and "c" with "c" leading to "/a/c".
    const std::pair<const char*, Steps> cases[] = {
        {"/", {{"/", "/"}}},
        {"/Library/Fonts", {{"Library", "/Library"}, {"Fonts", "/Library/Fonts"}}},
        {"/a/./b/../c/", {{"a", "/a"}, {"c", "/a/c"}}},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        Steps steps;
        for (const auto& step : LocalSFTPFilePane::localPathComponents(path))
            steps.emplace_back(step.title.toStdString(), step.destination.toStdString());
        EXPECT_EQ(steps, expected);
    }

    makePane();
    EXPECT_FALSE(pane->backButton()->isEnabled());
    EXPECT_FALSE(pane->forwardButton()->isEnabled());
    // The current folder's own step loads nothing.
    emit pane->pathTrail()->navigate(QString::fromStdString(folder));
    EXPECT_FALSE(local->isLoading());
    EXPECT_TRUE(local->backHistory().empty());

    pane->openEntry(entry("link-to-src"));
    ASSERT_TRUE(UITest::waitUntil([&] { return !local->isLoading() && pane->backButton()->isEnabled(); }));
    // The last step carries the name of the link's target, not "link-to-src".
    EXPECT_EQ(pane->pathTrail()->components().back().title, QStringLiteral("src"));
    pane->backButton()->click();
    // The forward button turns on only once going back has taken effect, so it marks the end of
    // this navigation.
    ASSERT_TRUE(UITest::waitUntil([&] { return !local->isLoading() && pane->forwardButton()->isEnabled(); }));
    EXPECT_EQ(local->currentURL(), folder);
    // The one step of history has been used up, so back is off again while forward is on.
    EXPECT_FALSE(pane->backButton()->isEnabled());

    // A step of the path bar opens that folder.
    emit pane->pathTrail()->navigate(QString::fromStdString(root));
    ASSERT_TRUE(UITest::waitUntil([&] { return !local->isLoading() && local->currentURL() == root; }));
}

TEST_F(LocalPaneViewTest, MenusOfferWhatTheSelectionAllows)
{
    makePane();
    // The order matters: item i is compared with expected[i] of each case, so a new item needs a
    // new column in every row below.
    const char* items[] = {"開啟", "使用其他 App 開啟…", "複製到遠端目錄", "重新命名…", "移到垃圾桶…", "重新整理",
                           "新增資料夾…", "顯示隱藏檔案", "編輯權限…", "全選", "關閉 SFTP"};
    struct Case {
        std::vector<const char*> selection;
        std::vector<const char*> expected;
    };
    // Opening and renaming need exactly one item, while the Trash also takes several. Choosing
    // another application needs a file or a link to one, so "src" and "link-to-src" have it off.
    // Permissions are off for both links, whatever they point to. The last two items and the three
    // from refresh to hidden files do not depend on the selection.
    const Case cases[] = {
        {{}, {"off", "off", "off", "off", "off", "on", "on", "on", "off", "on", "on"}},
        {{"notes.txt"}, {"on", "on", "off", "on", "on", "on", "on", "on", "on", "on", "on"}},
        {{"src"}, {"on", "off", "off", "on", "on", "on", "on", "on", "on", "on", "on"}},
        {{"link-to-src"}, {"on", "off", "off", "on", "on", "on", "on", "on", "off", "on", "on"}},
        {{"link-to-notes"}, {"on", "on", "off", "on", "on", "on", "on", "on", "off", "on", "on"}},
        {{"notes.txt", "build.log"}, {"off", "off", "off", "off", "on", "on", "on", "on", "off", "on", "on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection.empty() ? "none" : c.selection.front());
        LocalFileBrowserStore::Listing::Selection selection;
        // The store selects by full path, not by name.
        for (const char* name : c.selection) selection.insert(folder + "/" + name);
        local->setSelectedURLs(selection);
        pane->fillActionsMenu();
        for (std::size_t i = 0; i < std::size(items); ++i)
            EXPECT_EQ(state(*pane->actionsMenu(), items[i]), c.expected[i]) << items[i];
    }

    // Hidden files: the item turns round and the listing comes back.
    const auto before = local->visibleEntries().size();
    item(*pane->actionsMenu(), "顯示隱藏檔案")->trigger();
    // The label is set when the menu is filled, so it has to be filled again to show the opposite
    // action.
    pane->fillActionsMenu();
    ASSERT_NE(item(*pane->actionsMenu(), "隱藏隱藏檔案"), nullptr);
    item(*pane->actionsMenu(), "隱藏隱藏檔案")->trigger();
    EXPECT_EQ(local->visibleEntries().size(), before);

    // The context menu has no hidden-files item, no select-all, no close.
    local->setSelectedURLs({});
    QMenu* menu = pane->contextMenu(entry("notes.txt"));
    // "missing" means that the item is not in the menu at all, unlike "off", which is present but
    // disabled.
    for (const char* absent : {"顯示隱藏檔案", "全選", "關閉 SFTP"}) EXPECT_EQ(state(*menu, absent), "missing") << absent;
    EXPECT_EQ(state(*menu, "編輯權限…"), "on");
    EXPECT_EQ(state(*pane->contextMenu(entry("link-to-notes")), "編輯權限…"), "off");

    pane->fillActionsMenu();
    item(*pane->actionsMenu(), "關閉 SFTP")->trigger();
    EXPECT_TRUE(UITest::waitUntil([&] { return closed == 1; }));
}

// Opening a context menu leaves the selection as it was; only performing an action on an outside
// row replaces it.
TEST_F(LocalPaneViewTest, RightClickOutsideTheSelectionActsOnThatRowAlone)
{
    makePane();
    select({"notes.txt", "build.log", "README.TXT"});
    QMenu* outside = pane->contextMenu(entry("src"));
    // Renaming is on because the menu targets "src" alone, although three other rows are selected.
    EXPECT_EQ(state(*outside, "重新命名…"), "on");
    EXPECT_EQ(local->selectedURLs().size(), 3u);
    QMenu* inside = pane->contextMenu(entry("notes.txt"));
    // This row belongs to the selection, so the menu targets all three items and renaming is off.
    EXPECT_EQ(state(*inside, "重新命名…"), "off");
    EXPECT_EQ(state(*inside, "移到垃圾桶…"), "on");

    item(*pane->contextMenu(entry("build.log")), "移到垃圾桶…")->trigger();
    // A row inside the selection confirms the whole selection.
    ASSERT_NE(pane->deleteConfirmation(), nullptr);
    EXPECT_NE(pane->deleteConfirmation()->informativeText().indexOf(text("選取的 3 個項目")), -1);
    pane->deleteConfirmation()->reject();
    // The rejected box has to be gone before the next action, so that the box read below is the
    // new one.
    ASSERT_TRUE(UITest::waitUntil([&] { return pane->deleteConfirmation() == nullptr; }));
    EXPECT_TRUE(std::filesystem::exists(folder + "/build.log"));

    item(*pane->contextMenu(entry("src")), "移到垃圾桶…")->trigger();
    // Triggering the action has moved the selection from the three files to "src", before anything
    // is confirmed.
    EXPECT_EQ(local->selectedURLs(), LocalFileBrowserStore::Listing::Selection{folder + "/src"});
    QMessageBox* box = pane->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), text("選取的 1 個項目會移到垃圾桶，可以從垃圾桶復原。"));
    QAbstractButton* trash = nullptr;
    // The button is found by its label, so the check does not depend on the order of the buttons.
    for (auto* button : box->buttons()) {
        if (button->text() == text("移到垃圾桶")) trash = button;
    }
    ASSERT_NE(trash, nullptr);
    trash->click();
    EXPECT_TRUE(UITest::waitUntil([&] { return !std::filesystem::exists(folder + "/src"); }));
    // The row goes only when the listing has caught up with the disk, hence a second wait; rowOf()
    // is negative for a path without a row.
    EXPECT_TRUE(UITest::waitUntil([&] { return pane->rowOf(folder + "/src") < 0; }));
}

TEST_F(LocalPaneViewTest, FilesOpenWithTheDefaultApplicationOrAChosenEntryThroughGio)
{
    if (!std::filesystem::exists(DesktopLauncher::defaultExecutable)) FAIL() << "gio is missing (package libglib2.0-bin)";
    UITest::DesktopRecorder desktop;
    DesktopLauncher launcher(desktop.environment());
    int asked = 0;
    // The chooser below captures this by reference, so resetting it later makes the same chooser
    // answer as if cancelled.
    std::optional<std::string> chosen = desktop.entry();
    LocalSFTPFilePane::Services services;
    services.launcher = &launcher;
    services.chooseApplication = [&](QWidget*) {
        ++asked;
        return chosen;
    };
    // Spaces, parentheses and "$HOME" would be split or expanded by a shell; the name must arrive
    // as one unchanged argument. The file is written before the pane is made so that the first
    // listing holds it.
    std::ofstream(folder + "/my notes (v2) $HOME.txt") << "x\n";
    makePane(services);

    select({"my notes (v2) $HOME.txt"});
    pane->openSelected();
    EXPECT_EQ(desktop.recorded(), std::vector<std::string>{folder + "/my notes (v2) $HOME.txt"});

    // Clears the first launch, otherwise the next check could pass on the old record.
    desktop.forget();
    pane->openSelectedWithApplication();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(desktop.recorded(), std::vector<std::string>{folder + "/my notes (v2) $HOME.txt"});

    // A folder is entered, not handed out; the chooser is not even asked for it; cancelling opens nothing.
    pane->openWithApplication(entry("src"));
    // The count is still 1 from the file above.
    EXPECT_EQ(asked, 1);
    chosen.reset();
    desktop.forget();
    pane->openWithApplication(entry("notes.txt"));
    EXPECT_EQ(asked, 2);
    // A launch that must not happen cannot be waited for, so a late one gets 300 ms to show
    // itself.
    QTest::qWait(300);
    EXPECT_FALSE(desktop.wasStarted());
    pane->openEntry(entry("src"));
    ASSERT_TRUE(UITest::waitUntil([&] { return !local->isLoading() && local->currentURL() == folder + "/src"; }));
    EXPECT_FALSE(desktop.wasStarted());
}

TEST_F(LocalPaneViewTest, OnlyApplicationEntriesAreAccepted)
{
    // The type has to be Application and stand in the [Desktop Entry] group: the fourth case has
    // it only under [Other], and the fifth has no group at all. Spaces around "=" are allowed, and
    // the second case passes without an Exec line.
    const std::pair<const char*, bool> cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=true\n", true},
        {"[Desktop Entry]\nName=x\nType = Application\n", true},
        {"[Desktop Entry]\nType=Link\nURL=https://example.org\n", false},
        {"[Other]\nType=Application\n[Desktop Entry]\nName=x\n", false},
        {"Type=Application\n", false},
    };
    int index = 0;
    for (const auto& [contents, accepted] : cases) {
        SCOPED_TRACE(contents);
        const std::string path = root + "/entry" + std::to_string(index++) + ".desktop";
        // The temporary stream closes at the end of the statement, so the contents are on disk
        // before the picker reads them.
        std::ofstream(path) << contents;
        EXPECT_EQ(SFTPApplicationPicker::isApplicationEntry(path), accepted);
    }
    std::ofstream(root + "/app.txt") << "[Desktop Entry]\nType=Application\n";
    // Valid contents are not enough; without the .desktop extension the file is refused.
    EXPECT_FALSE(SFTPApplicationPicker::isApplicationEntry(root + "/app.txt"));
    // A path that does not exist gives false rather than an error.
    EXPECT_FALSE(SFTPApplicationPicker::isApplicationEntry(root + "/missing.desktop"));
}

} // namespace

// Test labels: ui
// The bookmark menu, editor and manager offscreen over a real bookmark store and a real host store, hosted in
// a small test pane: the pop-up's items for the pane's folder, connection and state, a choice handed back with
// the target it was listed for, the editor's proposals and refusals with bookmarks.json on disk, sheets that
// go with a dropped menu, the manager's rows and labels following the host library, removal confirmations
// (keys, a rebind meanwhile, button colours by pixels), and light and dark screenshots.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/SSH/SFTPBookmarkFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace Kelvary;
using UITest::text;

namespace {

// The initialiser runs during static initialisation, so the environment is registered before main
// and the test framework can set it up ahead of the first test. The pointer itself is not read
// again; it exists so that the call can stand at namespace scope.
const auto* const sFTPBookmarkMenuViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// The full sentence shown when something the user started from no longer matches. A stale save in
// the editor and a removal after an account change are both expected to give exactly this text.
const QString changedText = text("書籤、帳號或連線已變更，請重新開啟後再操作。");
// A second partition for the store to be bound to. Bookmarks are seeded under "local", so binding
// to this scope makes them disappear from view without deleting them.
const std::string accountA = BookmarkSyncPolicy::scope("corvane-test", "user-a");

// Adds two saved hosts to the base fixture, plus lookups that go by object name or button caption.
// Renaming a widget or changing a caption in the views therefore breaks these tests even when the
// behaviour is the same.
class SFTPBookmarkMenuTest : public UITest::BookmarkMenuTest {
protected:
    void SetUp() override
    {
        UITest::BookmarkMenuTest::SetUp();
        build = addHost("Build", "build.example.net", 22);
        other = addHost("Other", "other.example.net", 22);
    }

    // Searches all descendants and includes hidden labels, so a test that cares whether the user
    // can see the label has to check isVisible() as well. Gives null when no label has the name.
    static QLabel* label(QWidget& parent, const QString& name)
    {
        return parent.findChild<QLabel*>(name);
    }

    // Null means that no visible button has this caption, which the manager test uses to show that
    // an action is not offered. Visibility depends on the parents too, so the window has to be
    // shown before this finds anything.
    static QPushButton* button(QWidget& parent, const QString& caption)
    {
        for (auto* candidate : parent.findChildren<QPushButton*>())
            if (candidate->text() == caption && candidate->isVisible()) return candidate;
        return nullptr;
    }

    // The visible rows of the manager: title and detail.
    static std::vector<std::pair<QString, QString>> rows(SFTPBookmarkManager& manager)
    {
        std::vector<std::pair<QString, QString>> found;
        // findChildren walks the whole subtree, so the loop meets wrappers, labels and buttons as
        // well as rows. The vector keeps the order of that walk, and the tests compare it as the
        // order of the list.
        for (auto* row : manager.findChild<QWidget*>(QStringLiteral("rows"))->findChildren<QWidget*>()) {
            // Only a widget that holds both labels directly is a row. With a recursive search, a
            // wrapper around the rows would also find a title and a detail and be counted as one
            // more row.
            auto* title = row->findChild<QLabel*>(QStringLiteral("title"), Qt::FindDirectChildrenOnly);
            auto* detail = row->findChild<QLabel*>(QStringLiteral("detail"), Qt::FindDirectChildrenOnly);
            if (title && detail && row->isVisible()) found.emplace_back(title->text(), detail->text());
        }
        return found;
    }

    // A row carries its bookmark's id as object name, so it can be found whatever its title or
    // position. A hidden row counts as gone, which matters while a removed widget may still be
    // waiting for deletion.
    static QWidget* rowOf(SFTPBookmarkManager& manager, const UUID& id)
    {
        auto* row = manager.findChild<QWidget*>(QString::fromStdString(id.uuidString()));
        return row && row->isVisible() ? row : nullptr;
    }

    // Both stay as they were added. A test that renames a host changes a copy, so targets made
    // from these keep naming the original id, hostname and port.
    HostProfile build, other;
};

} // namespace

// Six bookmarks are stored, and two may appear for deploy on port 22 of the first host. The other
// four each differ in one respect: the login, the port, the host, or being a candidate that is not
// settled yet.
TEST_F(SFTPBookmarkMenuTest, PopupListsOnlyTheConnectionsSettledBookmarks)
{
    const auto deploy = targetOf(build, "deploy");
    const auto www = remote("Web", "/srv/www", deploy);
    const auto logs = remote("Logs", "/var/log", deploy);
    BookmarkLibraryState state;
    // "local" is the partition the store reads while it is bound to no account, so entries placed
    // here show without any call to bindScope.
    state.partitions["local"].entries = {
        entry(www), entry(logs),
        entry(remote("As root", "/srv/www", targetOf(build, "root"))),
        entry(remote("Other port", "/srv/www", {build.id, build.hostname, 2222, "deploy"})),
        entry(remote("Other host", "/srv/www", targetOf(other, "deploy"))),
        entry(remote("Candidate", "/opt", deploy), true),
    };
    // The state is placed before the store is opened, so the store starts out with these
    // bookmarks. The other seeded tests keep the same order.
    place(state);
    auto& bookmarksStore = openBookmarks();
    UITest::BookmarkTestPane pane(bookmarksStore, *store, false);
    auto& menu = *pane.menu;

    struct Case {
        const char* title;
        std::string path;
        bool canNavigate;
        std::vector<QString> items;
        QString toolTip;
    };
    // "(off)" marks a disabled item and "---" a separator. The connection line is expected to be
    // disabled in every case: it tells where the bookmarks belong and is not a choice.
    const QString line = QStringLiteral("deploy@build.example.net:22 (off)");
    // Paths are compared exactly: "/srv/www" matches the stored folder and turns the add item off,
    // while "/srv/www/" does not and leaves it on. Web is stored before Logs but listed after it,
    // so the order comes from the titles. When the pane cannot navigate, the add item and the
    // bookmarks go off and managing stays available.
    const std::vector<Case> cases = {
        {"folder already bookmarked", "/srv/www", true,
         {line, text("目前目錄已加入書籤 (off)"), "---", "Logs", "Web", "---", text("管理書籤…")}, text("目錄書籤")},
        {"trailing slash is another folder", "/srv/www/", true,
         {line, text("將目前目錄加入書籤…"), "---", "Logs", "Web", "---", text("管理書籤…")}, text("目錄書籤")},
        {"a candidate's folder counts as not bookmarked", "/opt", true,
         {line, text("將目前目錄加入書籤…"), "---", "Logs", "Web", "---", text("管理書籤…")}, text("目錄書籤")},
        {"cannot navigate now", "/tmp", false,
         {line, text("將目前目錄加入書籤… (off)"), "---", "Logs (off)", "Web (off)", "---", text("管理書籤…")},
         text("目前工作完成後即可跳轉書籤")},
    };
    // One pane goes through all the cases, so each also shows that no item or tooltip is left over
    // from the state before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        pane.setState(c.path, deploy, c.canNavigate);
        EXPECT_EQ(UITest::popupItems(menu), c.items);
        EXPECT_EQ(menu.toolTip(), c.toolTip);
    }

    // A login with no bookmarks: the two separators meet.
    pane.setState("/srv/www", targetOf(other, "nobody"), true);
    EXPECT_EQ(UITest::popupItems(menu),
              (std::vector<QString>{QStringLiteral("nobody@other.example.net:22 (off)"), text("將目前目錄加入書籤…"), "---",
                                    "---", text("管理書籤…")}));
    EXPECT_EQ(menu.accessibleName(), text("遠端目錄書籤"));

    pane.setState("/srv/www/", deploy, true);
    pane.show();
    UITest::screenshots(pane, "sftp-bookmark", "path-bar");
    // Filled before it is shown, so the picture has the items for the state set just above and not
    // those of the login without bookmarks.
    menu.fillPopup();
    // Shown without the button's own loop, so the test goes on while it is open.
    menu.popup()->popup(pane.mapToGlobal(QPoint(0, pane.height())));
    ASSERT_TRUE(UITest::waitUntil([&] { return menu.popup()->isVisible(); }));
    UITest::screenshots(*menu.popup(), "sftp-bookmark", "popup");
    menu.popup()->hide();
    EXPECT_EQ(menu.size(), QSize(26, 28));
    EXPECT_TRUE(menu.autoRaise());
    // With InstantPopup a plain click opens the menu; the button has no default action that a
    // click could run instead.
    EXPECT_EQ(menu.popupMode(), QToolButton::InstantPopup);
}

// The open handler gets the path together with the target the list was made for. A pane can then
// compare that target with its present one and refuse the jump when they differ, as the path alone
// would not tell the two logins apart.
TEST_F(SFTPBookmarkMenuTest, ChoiceCarriesTheTargetItWasListedFor)
{
    const auto deploy = targetOf(build, "deploy");
    BookmarkLibraryState state;
    state.partitions["local"].entries = {entry(remote("Web", "/srv/www", deploy))};
    place(state);
    UITest::BookmarkTestPane pane(openBookmarks(), *store, false);
    pane.setState("/home/deploy", deploy, true);
    UITest::popupItems(*pane.menu);
    // The pane switches login after the pop-up was drawn; the choice still names the login it was drawn for.
    pane.setState("/", targetOf(build, "root"), true);
    // This has to find the item among those already drawn. A refill for root would list no
    // bookmarks, and the assertion below would stop the test before the trigger.
    QAction* web = UITest::popupItem(*pane.menu, QStringLiteral("Web"));
    ASSERT_NE(web, nullptr);
    web->trigger();
    ASSERT_EQ(pane.opened.size(), 1u);
    EXPECT_EQ(pane.opened[0].path, "/srv/www");
    EXPECT_EQ(pane.opened[0].listedFor, deploy);
}

// A local pane has no target, so its list starts with the add item and has four entries where an
// empty remote one has five. The broken file turns adding off although the pane itself can
// navigate.
TEST_F(SFTPBookmarkMenuTest, LocalMenuHasNoConnectionLineAndALoadErrorOnlyStopsAdding)
{
    // No store has written anything yet in this test, so the folder for the library file is made
    // here; create_directories accepts one that already exists.
    std::filesystem::create_directories(std::filesystem::path(libraryPath()).parent_path());
    HostsTest::writeFile(libraryPath(), "{not json");
    auto& bookmarksStore = openBookmarks();
    ASSERT_TRUE(bookmarksStore.loadError());
    UITest::BookmarkTestPane pane(bookmarksStore, *store, true);
    pane.setState("/home/me", std::nullopt, true);
    EXPECT_EQ(UITest::popupItems(*pane.menu),
              (std::vector<QString>{text("將目前目錄加入書籤… (off)"), "---", "---", text("管理書籤…")}));
    EXPECT_EQ(pane.menu->accessibleName(), text("本機目錄書籤"));

    // The manager shows the load error and disables nothing; the store refuses on its own.
    pane.show();
    pane.menu->openManager();
    auto* manager = pane.menu->manager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(label(*manager, QStringLiteral("errorMessage"))->text(), QString::fromStdString(*bookmarksStore.loadError()));
    EXPECT_TRUE(label(*manager, QStringLiteral("emptyList"))->isVisible());
    // Escape closes the manager itself.
    QTest::keyClick(manager, Qt::Key_Escape);
    // The manager is let go through the event loop, so the test waits for the pointer to clear
    // instead of reading it right after the key press.
    EXPECT_TRUE(UITest::waitUntil([&] { return pane.menu->manager() == nullptr; }));
}

// Goes from the proposed title through the display of a long path and a refused save to a stored
// bookmark, then cancels a rename of that same bookmark. The last part relies on the bookmark
// saved before it.
TEST_F(SFTPBookmarkMenuTest, EditorProposesAndSavesTrimmedTitles)
{
    struct Proposal {
        BookmarkEditorRequest request;
        std::string title;
    };
    LocalDirectoryBookmark named{UUID::random(), "Projects", "/home/me/src"};
    // The proposal is the last path component that is not empty, so "/srv//www//" gives "www". "/"
    // has none and gets a fixed name, and an empty path gives an empty title. When the request
    // carries an existing bookmark, its title wins: "Projects", not "src".
    std::vector<Proposal> proposals = {
        {{UUID::random(), "/", {}, "local", {}, {}}, "根目錄"},
        {{UUID::random(), "/srv/www/", {}, "local", {}, {}}, "www"},
        {{UUID::random(), "/srv//www//", {}, "local", {}, {}}, "www"},
        {{UUID::random(), "relative", {}, "local", {}, {}}, "relative"},
        {{UUID::random(), "", {}, "local", {}, {}}, ""},
        {{UUID::random(), "/home/me/src", {}, "local", named, {}}, "Projects"},
    };
    for (const auto& p : proposals) EXPECT_EQ(p.request.initialTitle(), p.title) << p.request.path;

    // A path without spaces still wraps, and at most four lines show; all of it stays there to copy.
    auto& heldStore = openBookmarks();
    std::string deep;
    // Makes a path of 390 characters without a space: ten parts of nine characters and thirty of
    // ten. It ends in "/folder-39", which is the title expected below.
    for (int i = 0; i < 40; ++i) deep += "/folder-" + std::to_string(i);
    BookmarkEditor longPath(heldStore, {UUID::random(), deep, {}, "local", {}, {}}, true);
    longPath.show();
    auto* pathText = longPath.findChild<QPlainTextEdit*>(QStringLiteral("path"));
    ASSERT_NE(pathText, nullptr);
    EXPECT_EQ(pathText->toPlainText().toStdString(), deep);
    // The limits are in line spacings and not pixels, so they follow the font in use. Between
    // three and five leaves room for the frame around four lines and still catches a field that
    // grows with the text.
    const int lineSpacing = QFontMetrics(pathText->font()).lineSpacing();
    EXPECT_GT(pathText->height(), 3 * lineSpacing);
    EXPECT_LT(pathText->height(), 5 * lineSpacing);
    EXPECT_EQ(longPath.title(), QStringLiteral("folder-39"));
    longPath.close();

    auto& bookmarksStore = openBookmarks();
    UITest::BookmarkTestPane pane(bookmarksStore, *store, false);
    const auto deploy = targetOf(build, "deploy");
    pane.setState("/srv/www/", deploy, true);
    pane.show();
    pane.menu->addCurrentFolder();
    BookmarkEditor* editor = pane.menu->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    auto* field = editor->findChild<QLineEdit*>(QStringLiteral("title"));
    EXPECT_EQ(field->text(), QStringLiteral("www"));
    EXPECT_EQ(label(*editor, QStringLiteral("target"))->text(), QStringLiteral("deploy@build.example.net:22"));

    // An empty title is the store's to refuse; the sheet stays with the red line.
    field->setText(QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    // The refusal is read straight after the key press, since the sheet stays open. A successful
    // save closes the sheet, and that is what has to be waited for further down.
    ASSERT_TRUE(editor->errorMessage());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(*editor->errorMessage(), QString::fromStdString(errorDescription(BookmarkError::invalid)));
    UITest::screenshots(*editor, "sftp-bookmark", "editor-error");
    // Counts painted pixels, so a message that is set but not drawn in red fails here.
    EXPECT_GT(UITest::redPixels(editor->grab().toImage()), 20);

    // The blanks and the line break around the title are dropped and the "&" is kept, so "R&D" is
    // stored.
    field->setText(QStringLiteral("  R&D \n"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(UITest::waitUntil([&] { return pane.menu->editor() == nullptr; }));
    ASSERT_EQ(bookmarksStore.bookmarks().size(), 1u);
    EXPECT_EQ(bookmarksStore.bookmarks()[0].title, "R&D");
    // Reads the file back, because the store's list alone would not show that the bookmark was
    // written. The path keeps its trailing slash although the title was taken without it, which
    // lets the pane's folder "/srv/www/" match it below.
    const auto onDisk = Json::parse(HostsTest::readFile(libraryPath()));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ((*onDisk)["partitions"]["local"]["entries"][0]["value"]["title"], "R&D");
    EXPECT_EQ((*onDisk)["partitions"]["local"]["entries"][0]["value"]["path"], "/srv/www/");

    // In the pop-up the title reads as typed: the item's text doubles the "&" so none becomes a mnemonic.
    const auto items = UITest::popupItems(*pane.menu);
    EXPECT_NE(std::find(items.begin(), items.end(), QStringLiteral("R&&D")), items.end());
    // Index 0 is the connection line, so index 1 is the add item. It is off now because the pane
    // is still in the folder that was just saved.
    EXPECT_EQ(items[1], text("目前目錄已加入書籤 (off)"));

    // Escape cancels a rename and stores nothing.
    pane.menu->openManager();
    auto* manager = pane.menu->manager();
    ASSERT_NE(manager, nullptr);
    button(*rowOf(*manager, bookmarksStore.bookmarks()[0].id), text("重新命名"))->click();
    // The rename sheet belongs to the manager and is reached through manager->editor(); the menu's
    // own editor is the one for new bookmarks.
    ASSERT_NE(manager->editor(), nullptr);
    auto* renameField = manager->editor()->findChild<QLineEdit*>(QStringLiteral("title"));
    EXPECT_EQ(renameField->text(), QStringLiteral("R&D"));
    renameField->setText(QStringLiteral("Renamed"));
    QTest::keyClick(renameField, Qt::Key_Escape);
    ASSERT_TRUE(UITest::waitUntil([&] { return manager->editor() == nullptr; }));
    EXPECT_EQ(bookmarksStore.bookmarks()[0].title, "R&D");
}

// Each case changes one of the three things the pane reports (folder, login, readiness) after the
// editor has opened. A failure therefore points to the one comparison that is missing when saving.
TEST_F(SFTPBookmarkMenuTest, NewBookmarkRefusedOnceThePaneMovedOn)
{
    auto& bookmarksStore = openBookmarks();
    const auto deploy = targetOf(build, "deploy");
    struct Case {
        const char* title;
        std::string path;
        std::optional<SFTPBookmarkTarget> target;
        bool canNavigate;
    };
    const std::vector<Case> cases = {
        {"another folder", "/srv", deploy, true},
        {"another login", "/srv/www", targetOf(build, "root"), true},
        {"a transfer started", "/srv/www", deploy, false},
    };
    // The pane is new for each case but the store is shared, so a bookmark stored by mistake would
    // also show up in the cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        UITest::BookmarkTestPane pane(bookmarksStore, *store, false);
        pane.setState("/srv/www", deploy, true);
        pane.show();
        pane.menu->addCurrentFolder();
        auto* editor = pane.menu->editor();
        ASSERT_NE(editor, nullptr);
        // The editor was opened for "/srv/www" and deploy. The state changes only now, so save()
        // has to compare what it was opened with against what the pane reports at that moment.
        pane.setState(c.path, c.target, c.canNavigate);
        editor->save();
        EXPECT_EQ(editor->errorMessage(), std::optional<QString>(changedText));
        EXPECT_TRUE(editor->isVisible());
        EXPECT_TRUE(bookmarksStore.bookmarks().empty());
        // This test seeds nothing, so the file must not exist at all. Even an empty library
        // written by a refused save would be noticed.
        EXPECT_FALSE(std::filesystem::exists(libraryPath())) << "nothing was written";
    }

    // The connection ends with the editor and the manager open: both go with the menu, nothing is stored.
    auto pane = std::make_unique<UITest::BookmarkTestPane>(bookmarksStore, *store, false);
    pane->setState("/srv/www", deploy, true);
    pane->show();
    pane->menu->addCurrentFolder();
    // A QPointer turns null when Qt deletes the editor, so the wait below can observe the
    // deletion; a plain pointer would be left dangling.
    QPointer<BookmarkEditor> editor = pane->menu->editor();
    pane->dropMenu();
    ASSERT_TRUE(UITest::waitUntil([&] { return editor.isNull() && pane->menu.isNull(); }));
    EXPECT_TRUE(bookmarksStore.bookmarks().empty());
    EXPECT_FALSE(std::filesystem::exists(libraryPath()));
}

// A row takes the host's name, or its hostname when the name is blank, as with "   ". It says the
// host is unavailable when no saved host fits the bookmark: "Gone" has an unknown id, and "Moved"
// has the right id and hostname but port 2200 where the host has 22.
TEST_F(SFTPBookmarkMenuTest, ManagerLabelsRowsFromTheHostLibrary)
{
    HostProfile blank = addHost("   ", "blank.example.net", 22);
    const auto deploy = targetOf(build, "deploy");
    const auto web = remote("Web", "/srv/www", deploy);
    const auto candidate = remote("Web (other computer)", "/srv/www", deploy);
    const auto gone = remote("Gone", "/data", {UUID::random(), "gone.example.net", 22, "deploy"});
    const auto moved = remote("Moved", "/data", {other.id, other.hostname, 2200, "deploy"});
    const auto asRoot = remote("As root", "/root", targetOf(blank, "root"));
    BookmarkLibraryState state;
    state.partitions["local"].entries = {entry(web), entry(candidate, true), entry(gone), entry(moved), entry(asRoot)};
    // Local folders are kept in a list of their own. "Home" is missing from the rows expected
    // below, so the remote manager must leave it out.
    state.local = {{UUID::random(), "Home", "/home/me"}};
    place(state);
    auto& bookmarksStore = openBookmarks();
    UITest::BookmarkTestPane pane(bookmarksStore, *store, false);
    pane.setState("/srv/www", deploy, true);
    pane.show();
    pane.menu->openManager();
    auto* manager = pane.menu->manager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->size(), QSize(620, 460));

    const QString dot = QStringLiteral(" \u00B7 ");
    const QString unavailable = text("原主機不可用");
    // Only the label of the first host varies. The full list is compared each time, so a host
    // change that disturbs another row, or the order by title, fails as well.
    auto expected = [&](const QString& buildLabel) {
        return std::vector<std::pair<QString, QString>>{
            {QStringLiteral("As root"), QStringLiteral("blank.example.net") + dot + "root@blank.example.net:22\n/root"},
            {QStringLiteral("Gone"), unavailable + dot + "deploy@gone.example.net:22\n/data"},
            {QStringLiteral("Moved"), unavailable + dot + "deploy@other.example.net:2200\n/data"},
            {QStringLiteral("Web"), buildLabel + dot + "deploy@build.example.net:22\n/srv/www"},
            {text("Web (other computer)"), buildLabel + dot + "deploy@build.example.net:22\n/srv/www"},
        };
    };
    EXPECT_EQ(rows(*manager), expected(QStringLiteral("Build")));
    // A candidate offers keeping its title or discarding it, in place of renaming and removing.
    // Both kinds of row are for the same folder and login here, so the difference comes from the
    // candidate flag.
    auto* candidateRow = rowOf(*manager, candidate.id);
    ASSERT_NE(candidateRow, nullptr);
    EXPECT_NE(label(*candidateRow, QStringLiteral("candidateMark")), nullptr);
    EXPECT_NE(button(*candidateRow, text("使用此名稱")), nullptr);
    EXPECT_NE(button(*candidateRow, text("捨棄候選")), nullptr);
    EXPECT_EQ(button(*candidateRow, text("重新命名")), nullptr);
    EXPECT_EQ(button(*candidateRow, text("移除")), nullptr);
    EXPECT_NE(button(*rowOf(*manager, gone.id), text("重新命名")), nullptr) << "a missing host keeps the actions";
    UITest::screenshots(*manager, "sftp-bookmark", "manager-remote");

    // Renaming and then deleting the host relabels its rows at once.
    HostProfile renamed = build;
    renamed.name = "Build server";
    ASSERT_TRUE(store->save(renamed).ok());
    EXPECT_EQ(rows(*manager), expected(QStringLiteral("Build server")));
    ASSERT_TRUE(store->deleteHost(renamed).ok());
    EXPECT_EQ(rows(*manager), expected(unavailable));

    // Keeping the candidate's title settles the folder: its bookmark takes the title, the copy goes.
    button(*rowOf(*manager, candidate.id), text("使用此名稱"))->click();
    EXPECT_FALSE(manager->errorMessage());
    ASSERT_TRUE(UITest::waitUntil([&] { return rowOf(*manager, candidate.id) == nullptr; }));
    // The settled row survives under its own id and only its title changes; it is the candidate's
    // id that disappears. Anything that refers to the bookmark by id stays valid.
    ASSERT_NE(rowOf(*manager, web.id), nullptr);
    EXPECT_EQ(label(*rowOf(*manager, web.id), QStringLiteral("title"))->text(), text("Web (other computer)"));
    EXPECT_EQ(bookmarksStore.reviewCount(), 0u);
}

// The steps build on each other. Two cancelled removals leave two bookmarks, one confirmed removal
// leaves one, the removal after the account change leaves that one in place, and the last empties
// the list.
TEST_F(SFTPBookmarkMenuTest, RemovalConfirmationCancelsOnReturnAndFailsAfterARebind)
{
    const auto deploy = targetOf(build, "deploy");
    const auto web = remote("Web", "/srv/www", deploy);
    const auto logs = remote("Logs", "/var/log", deploy);
    BookmarkLibraryState state;
    state.partitions["local"].entries = {entry(web), entry(logs)};
    place(state);
    auto& bookmarksStore = openBookmarks();
    UITest::BookmarkTestPane pane(bookmarksStore, *store, false);
    pane.setState("/", deploy, true);
    pane.show();
    pane.menu->openManager();
    auto* manager = pane.menu->manager();

    button(*rowOf(*manager, web.id), text("移除"))->click();
    // Holds each confirmation in turn. It clears itself when the dialog is deleted, so waiting for
    // null shows that the old dialog is gone before the next is opened.
    QPointer<QDialog> confirmation = manager->removalConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->windowTitle(), text("移除書籤？"));
    EXPECT_EQ(label(*confirmation, QStringLiteral("detail"))->text(), QStringLiteral("deploy@build.example.net:22\n/srv/www"));
    UITest::screenshots(*confirmation, "sftp-bookmark", "remove-confirmation");
    // The destructive button is red on a red tint, the cancel button in the text colour: by pixels.
    auto* destructive = confirmation->findChild<QPushButton*>(QStringLiteral("destructive"));
    auto* cancel = confirmation->findChild<QPushButton*>(QStringLiteral("cancel"));
    EXPECT_EQ(destructive->text(), text("移除書籤"));
    EXPECT_EQ(destructive->width(), 100);
    EXPECT_GT(UITest::redPixels(destructive->grab().toImage()), 10);
    EXPECT_EQ(UITest::redPixels(cancel->grab().toImage()), 0);
    // Six pixels from the left edge, at half height, is clear of the centred caption and so
    // samples the background. A grey or white background has equal red and green and fails the
    // margin of 10.
    const QColor tint = destructive->grab().toImage().pixelColor(6, destructive->height() / 2);
    EXPECT_GT(tint.red(), tint.green() + 10) << "the red tint behind the label";

    QTest::keyClick(confirmation, Qt::Key_Return);
    ASSERT_TRUE(UITest::waitUntil([&] { return confirmation.isNull(); }));
    EXPECT_EQ(bookmarksStore.bookmarks().size(), 2u) << "Return cancels";

    button(*rowOf(*manager, web.id), text("移除"))->click();
    confirmation = manager->removalConfirmation();
    ASSERT_NE(confirmation, nullptr);
    QTest::keyClick(confirmation, Qt::Key_Escape);
    ASSERT_TRUE(UITest::waitUntil([&] { return confirmation.isNull(); }));
    EXPECT_EQ(bookmarksStore.bookmarks().size(), 2u) << "Escape cancels";

    // The comma makes the click finish before removalConfirmation() is read; the dialog does not
    // exist until the button is pressed.
    confirmation = (button(*rowOf(*manager, logs.id), text("移除"))->click(), manager->removalConfirmation());
    confirmation->findChild<QPushButton*>(QStringLiteral("destructive"))->click();
    ASSERT_TRUE(UITest::waitUntil([&] { return confirmation.isNull() && rowOf(*manager, logs.id) == nullptr; }));
    EXPECT_EQ(bookmarksStore.bookmarks().size(), 1u);

    // The account changes while the confirmation is open: the removal keeps its row's partition and fails.
    button(*rowOf(*manager, web.id), text("移除"))->click();
    confirmation = manager->removalConfirmation();
    // Switches the visible partition away from "local" while the dialog still refers to a row
    // there. Confirming has to fail instead of acting on the partition now in view.
    bookmarksStore.bindScope(accountA, false);
    confirmation->findChild<QPushButton*>(QStringLiteral("destructive"))->click();
    ASSERT_TRUE(UITest::waitUntil([&] { return confirmation.isNull(); }));
    ASSERT_TRUE(manager->errorMessage());
    EXPECT_EQ(*manager->errorMessage(), changedText);
    EXPECT_TRUE(label(*manager, QStringLiteral("errorMessage"))->isVisible());
    EXPECT_EQ(rows(*manager).size(), 0u) << "the rows follow the new partition";
    EXPECT_TRUE(label(*manager, QStringLiteral("emptyList"))->isVisible());
    UITest::screenshots(*manager, "sftp-bookmark", "manager-empty-error");
    bookmarksStore.bindScope(std::nullopt, false);
    // The row returns once the store is unbound, which shows that the failed removal deleted
    // nothing from "local".
    ASSERT_TRUE(UITest::waitUntil([&] { return rowOf(*manager, web.id) != nullptr; }));

    // The next action that succeeds clears the red line; the remote note is the store's sync message.
    bookmarksStore.setSyncMessage("同步完成");
    EXPECT_EQ(label(*manager, QStringLiteral("note"))->text(), text("同步完成"));
    button(*rowOf(*manager, web.id), text("移除"))->click();
    confirmation = manager->removalConfirmation();
    confirmation->findChild<QPushButton*>(QStringLiteral("destructive"))->click();
    ASSERT_TRUE(UITest::waitUntil([&] { return confirmation.isNull(); }));
    EXPECT_FALSE(manager->errorMessage());
    EXPECT_FALSE(label(*manager, QStringLiteral("errorMessage"))->isVisible());
    EXPECT_TRUE(bookmarksStore.bookmarks().empty());
}

// Two panes share one store and must show different parts of it: the local one its two folders,
// the remote one the single candidate.
TEST_F(SFTPBookmarkMenuTest, LocalManagerAndCandidateConfirmation)
{
    const auto deploy = targetOf(build, "deploy");
    const auto candidate = remote("Web (copy)", "/srv/www", deploy);
    BookmarkLibraryState state;
    state.partitions["local"].entries = {entry(candidate, true)};
    state.local = {{UUID::random(), "Home", "/home/me"}, {UUID::random(), "Downloads", "/home/me/Downloads"}};
    place(state);
    auto& bookmarksStore = openBookmarks();
    UITest::BookmarkTestPane localPane(bookmarksStore, *store, true);
    localPane.setState("/home/me", std::nullopt, true);
    localPane.show();
    localPane.menu->openManager();
    auto* manager = localPane.menu->manager();
    // The local note is a fixed text saying that these bookmarks stay on this computer, where the
    // remote manager shows the sync message.
    EXPECT_EQ(label(*manager, QStringLiteral("note"))->text(), text("只保存在這台電腦"));
    EXPECT_EQ(rows(*manager), (std::vector<std::pair<QString, QString>>{{"Downloads", "/home/me/Downloads"},
                                                                         {"Home", "/home/me"}}));
    UITest::screenshots(*manager, "sftp-bookmark", "manager-local");

    UITest::BookmarkTestPane remotePane(bookmarksStore, *store, false);
    remotePane.setState("/", deploy, true);
    remotePane.show();
    remotePane.menu->openManager();
    auto* remoteManager = remotePane.menu->manager();
    button(*rowOf(*remoteManager, candidate.id), text("捨棄候選"))->click();
    QPointer<QDialog> confirmation = remoteManager->removalConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->windowTitle(), text("捨棄候選？"));
    EXPECT_EQ(confirmation->findChild<QPushButton*>(QStringLiteral("destructive"))->text(), text("捨棄候選"));
    UITest::screenshots(*confirmation, "sftp-bookmark", "discard-confirmation");
    confirmation->findChild<QPushButton*>(QStringLiteral("destructive"))->click();
    ASSERT_TRUE(UITest::waitUntil([&] { return confirmation.isNull(); }));
    // The two local folders are still stored, so bookmarks() covers the remote entries alone, and
    // the discarded candidate was the last of them.
    EXPECT_TRUE(bookmarksStore.bookmarks().empty());
    EXPECT_TRUE(UITest::waitUntil([&] { return label(*remoteManager, QStringLiteral("emptyList")) != nullptr; }));
}

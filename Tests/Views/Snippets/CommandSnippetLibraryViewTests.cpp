// Test labels: ui
// The snippet panel offscreen on a real store and file: search and order, the list's and the detail's texts,
// the editor sheet and its keys, deletion and its refusals, copying to the clipboard, the load error, conflict
// copies, and insertion through the main window's action; screenshots of each look in light and dark.

#include "Views/Snippets/SnippetPanelFixture.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <filesystem>
#include <fstream>

#include "Kelvary/Models/Snippets/CommandSnippetSync.h"
#include "Kelvary/Views/Snippets/CommandSnippetEditor.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

using namespace Kelvary;
using namespace SnippetPanelTest;
using UITest::text;

namespace {

// The tests drive the snippet panel through simulated clicks and keys or direct calls, then
// compare what it shows with what the store holds. Store, panel and window come from the shared
// fixture: a test adds snippets, calls open() and finds widgets by object name. The editor, the
// delete confirmation and the error alert are separate windows reached through the panel, and the
// editor pointer must be null again before the next sheet is opened. Several tests change the
// store or its file behind the panel's back, so that an open sheet or question rests on outdated
// content.
const auto* const commandSnippetLibraryViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

class CommandSnippetLibraryViewTest : public SnippetPanelTestBase {
protected:
    // The qualified name is needed, because an unqualified call would find this member instead.
    void screenshots(const std::string& name) { UITest::screenshots(*window, "snippet-library", name); }

    // Call this only once a sheet is up: ASSERT cannot be used in a function that returns a value,
    // so a null editor is reported but does not stop here. Take a new reference for each sheet, as
    // the old one ends with its sheet.
    CommandSnippetEditor& editor()
    {
        EXPECT_NE(panel->editor(), nullptr);
        return *panel->editor();
    }

    // Replaces the field's text by typing, so the sheet sees a user's edit, which setText would
    // not signal as one. The selection makes the first character overwrite the old content; an
    // empty value types nothing and leaves the old text in place.
    static void fill(CommandSnippetEditor& sheet, const char* field, const QString& value)
    {
        auto* edit = sheet.findChild<QLineEdit*>(QString::fromLatin1(field));
        ASSERT_NE(edit, nullptr) << field;
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, value);
    }

    // Qt gives keyboard focus and window shortcuts to the active window only, so this comes before
    // the tests press Ctrl+S or Escape in a sheet.
    static void activate(QWidget& sheet)
    {
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    }
};

// Keeps order and duplicates, so one comparison checks sorting and number of matches together.
std::vector<std::string> titles(const std::vector<CommandSnippet>& snippets)
{
    std::vector<std::string> result;
    for (const auto& item : snippets) result.push_back(item.title);
    return result;
}

} // namespace

TEST(CommandSnippetLibraryMatching, SearchesTheJoinedFieldsCanonicallyAndSortsByTitleStably)
{
    // The two copies agree in title and command; the note is what shows which one came first.
    const auto firstCopy = snippet("Deploy", "make deploy", "", "first");
    const auto secondCopy = snippet("Deploy", "make deploy", "", "second");
    // The order is deliberately unsorted: host10 stands before host2, and the two equal titles are
    // apart.
    const std::vector<CommandSnippet> library = {
        snippet("host10", "ssh host10"), firstCopy, snippet("host2", "ssh host2"),
        snippet("Logs tail", "journalctl -f", "ops"), secondCopy,
        // "é" written as "e" and a combining acute accent.
        snippet("Cafe\xCC\x81 check", "curl http://cafe.local", "web"),
    };
    // A blank query returns the whole library. host2 comes before host10 because digits compare as
    // a number, and both come before "Logs tail" because case is ignored; by bytes they would
    // follow it. Blanks at the ends of a query are dropped but inner ones count, so two spaces
    // between "tail" and "journalctl" find nothing. "second" is found through the note.
    const struct {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"Cafe\xCC\x81 check", "Deploy", "Deploy", "host2", "host10", "Logs tail"}},
        {" \n\t ", {"Cafe\xCC\x81 check", "Deploy", "Deploy", "host2", "host10", "Logs tail"}},
        // The title's last word and the command's first, across the single space that joins them.
        {"tail journalctl", {"Logs tail"}},
        {"LOGS", {"Logs tail"}},
        {"  OPS ", {"Logs tail"}},
        // A precomposed query finds the decomposed title; accents count, so "cafe" finds only the command.
        {"Caf\xC3\xA9", {"Cafe\xCC\x81 check"}},
        {"caf\xC3\xA9 check", {"Cafe\xCC\x81 check"}},
        {"second", {"Deploy"}},
        {"tail  journalctl", {}},
        {"nothing like it", {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.query);
        EXPECT_EQ(titles(CommandSnippetLibraryView::matching(library, item.query)), item.expected);
    }
    const auto deploys = CommandSnippetLibraryView::matching(library, "deploy");
    // A fatal check, because the next lines index the result.
    ASSERT_EQ(deploys.size(), 2u);
    EXPECT_EQ(deploys[0].note, "first") << "equal titles keep the store's order";
    EXPECT_EQ(deploys[1].note, "second");
    EXPECT_EQ(titles(CommandSnippetLibraryView::matching(library, "cafe")), std::vector<std::string>{"Cafe\xCC\x81 check"})
        << "found through the command";
}

TEST_F(CommandSnippetLibraryViewTest, ListAndDetailFollowTheQueryAndTheSelection)
{
    open();
    EXPECT_EQ(shownText(*panel, "emptyList"), text("尚無指令，按右上角 ＋ 新增。"));
    panel->setQuery(QStringLiteral("zzz"));
    EXPECT_EQ(shownText(*panel, "emptyList"), text("尚無指令，按右上角 ＋ 新增。")) << "an empty library, whatever the query";
    panel->setQuery({});
    EXPECT_EQ(shownText(*panel, "syncStatus"), text("保存在這台電腦；同步已關閉。"));
    EXPECT_EQ(shownText(*panel, "placeholder"), text("選取指令以預覽內容"));

    const auto logs = snippet("Logs", "journalctl -f");
    // Both snippets are added while the panel is open, so the rows must follow the store without
    // reopening. Logs goes in first and still ends up below Disk.
    add(logs);
    add(snippet("Disk", "df -h", "ops", "Free space of every mount"));
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Disk", "Logs"}));
    auto rows = panel->findChildren<QLabel*>(QStringLiteral("rowDetail"));
    std::vector<QString> details;
    // findChildren also returns hidden labels, so only those that would show in the panel are
    // collected.
    for (QLabel* row : rows) if (row->isVisibleTo(panel)) details.push_back(row->text());
    EXPECT_EQ(details, (std::vector<QString>{"ops", "journalctl -f"})) << "the command when there is no category";

    // Clicking a row selects it and shows it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Replaced rows stay children until their deferred deletion runs, which the line above forces;
    // only then is index 1 surely the second row on screen, Logs.
    auto* logsRow = panel->findChildren<QAbstractButton*>(QStringLiteral("row")).at(1);
    QTest::mouseClick(logsRow, Qt::LeftButton);
    ASSERT_EQ(panel->selection(), std::optional<UUID>(logs.id));
    EXPECT_EQ(shownText(*panel, "detailTitle"), QStringLiteral("Logs"));
    EXPECT_EQ(shown<QPlainTextEdit>(*panel, "commandText")->toPlainText(), QStringLiteral("journalctl -f"));
    EXPECT_EQ(shownText(*panel, "hint"), text("確認終端可接收指令；填入後自行按 Enter 執行，不會清除已有輸入。"));
    // This snippet has no note, so no note label is shown at all.
    EXPECT_EQ(shown<QLabel>(*panel, "note"), nullptr);
    // Without a target the panel shows a separate, disabled button under its own object name.
    auto* unavailable = shown<QPushButton>(*panel, "insertUnavailable");
    ASSERT_NE(unavailable, nullptr) << "no target session";
    EXPECT_FALSE(unavailable->isEnabled());
    EXPECT_EQ(shownText(*panel, "targetName"), QString());

    // A query that hides the selection leaves it set; clearing the query shows it again.
    panel->setQuery(QStringLiteral("df"));
    EXPECT_EQ(rowTitles(), std::vector<QString>{"Disk"});
    EXPECT_EQ(shownText(*panel, "placeholder"), text("選取指令以預覽內容"));
    panel->setQuery(QStringLiteral("nothing"));
    // With snippets in the store an empty result gets its own text, unlike the empty library
    // above.
    EXPECT_EQ(shownText(*panel, "emptyList"), text("沒有符合的指令"));
    panel->setQuery({});
    EXPECT_EQ(shownText(*panel, "detailTitle"), QStringLiteral("Logs"));
    screenshots("selected-row");
    panel->setQuery(QStringLiteral("nothing"));
    screenshots("no-match");

    // The target block names what the main window says; user text stays plain.
    panel->setTarget({std::nullopt, "<b>prod</b> · ssh", nullptr, std::nullopt});
    // By default QLabel guesses the format and would render these tags as bold type.
    EXPECT_EQ(shown<QLabel>(*panel, "targetName")->textFormat(), Qt::PlainText);
    EXPECT_EQ(shownText(*panel, "targetName"), QStringLiteral("<b>prod</b> · ssh"));

    QTest::mouseClick(shown<QToolButton>(*panel, "xmark"), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

TEST_F(CommandSnippetLibraryViewTest, TheEditorSavesOnCtrlSOnlyAndKeepsEverythingAfterARefusal)
{
    open();
    QTest::mouseClick(shown<QToolButton>(*panel, "plus"), Qt::LeftButton);
    CommandSnippetEditor& sheet = editor();
    EXPECT_TRUE(sheet.isVisible());
    // Window modality blocks the window the sheet belongs to, not the whole application.
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.width(), CommandSnippetEditor::sheetWidth);
    activate(sheet);

    // An empty title: the red line, the sheet stays, the typed command stays.
    auto* command = sheet.findChild<QPlainTextEdit*>(QStringLiteral("command"));
    command->setFocus();
    QTest::keyClicks(command, QStringLiteral("echo one"));
    QTest::keyClick(command, Qt::Key_Return);
    QTest::keyClicks(command, QStringLiteral("echo two"));
    EXPECT_EQ(command->toPlainText(), QStringLiteral("echo one\necho two")) << "Return is a line end in the command";
    // The command is already filled in, so only the missing title can cause the refusal. The
    // message is one text that lists every limit, whichever was broken.
    QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
    ASSERT_TRUE(sheet.errorMessage());
    EXPECT_EQ(*sheet.errorMessage(), text("請填寫名稱與指令；名稱限80字、分類40字、說明1,000字，指令限16KB。"));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(command->toPlainText(), QStringLiteral("echo one\necho two"));
    EXPECT_TRUE(store->snippets().empty());
    UITest::screenshots(sheet, "snippet-editor", "error-line");
    // The message check above says nothing about its colour, so the rendered sheet is searched for
    // red; the threshold keeps a few stray pixels from passing.
    EXPECT_GT(UITest::redPixels(sheet.grab().toImage()), 50);

    // Return in the title field saves nothing; Ctrl+S does, with the title trimmed by the store.
    fill(sheet, "title", QStringLiteral("  Two lines  "));
    // Return in a line edit normally presses a Qt dialog's default button, which here would save a
    // sheet the user is still filling in.
    QTest::keyClick(sheet.findChild<QLineEdit*>(QStringLiteral("title")), Qt::Key_Return);
    EXPECT_TRUE(store->snippets().empty());
    EXPECT_TRUE(sheet.isVisible());
    fill(sheet, "note", QStringLiteral("runs twice"));
    // Sent from the note field, so saving does not depend on the focus being in the title or the
    // command.
    QTest::keyClick(sheet.findChild<QLineEdit*>(QStringLiteral("note")), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(store->snippets().size(), 1u);
    // A copy, because the store's entry is changed further down while the id is still needed for
    // the last check.
    const CommandSnippet saved = store->snippets().front();
    EXPECT_EQ(saved.title, "Two lines");
    EXPECT_EQ(saved.command, "echo one\necho two");
    EXPECT_EQ(saved.note, "runs twice");
    // Polled, since the sheet may go only after the event loop has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->editor() == nullptr; }));
    EXPECT_EQ(panel->selection(), std::optional<UUID>(saved.id)) << "the saved snippet is selected";
    EXPECT_EQ(shownText(*panel, "hint"), text("多行或含控制字元的內容僅提供複製。"));
    screenshots("copy-only");

    // Escape discards the edits; opening again starts from the stored snippet.
    panel->setQuery(QStringLiteral("Two"));
    QTest::mouseClick(shown<QToolButton>(*panel, "pencil"), Qt::LeftButton);
    CommandSnippetEditor& again = editor();
    activate(again);
    EXPECT_EQ(again.findChild<QLineEdit*>(QStringLiteral("title"))->text(), QStringLiteral("Two lines"));
    fill(again, "title", QStringLiteral("Changed"));
    QTest::keyClick(again.findChild<QLineEdit*>(QStringLiteral("title")), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->editor() == nullptr; }));
    EXPECT_EQ(store->snippets().front().title, "Two lines");
    QTest::mouseClick(shown<QToolButton>(*panel, "pencil"), Qt::LeftButton);
    CommandSnippetEditor& third = editor();
    // Neither the discarded "Changed" nor anything else from the previous sheet may carry over.
    EXPECT_EQ(third.findChild<QLineEdit*>(QStringLiteral("title"))->text(), QStringLiteral("Two lines"));

    // Saving an edit clears the query and selects the saved snippet; a changed copy refuses it.
    fill(third, "title", QStringLiteral("Renamed"));
    // The same id is saved with another note while the sheet is open, so the stored snippet no
    // longer equals the one the sheet started from. The sheet's save must then refuse instead of
    // overwriting that note.
    CommandSnippet elsewhere = store->snippets().front();
    elsewhere.note = "changed on another computer";
    ASSERT_TRUE(store->save(elsewhere).ok());
    third.save();
    ASSERT_TRUE(third.errorMessage());
    EXPECT_EQ(*third.errorMessage(), text("指令或帳號已變更，請重新檢視後再操作。"));
    // A refusal leaves the sheet open, so it is closed by hand. The next one starts from the
    // changed snippet, and the same rename goes through.
    third.reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->editor() == nullptr; }));
    QTest::mouseClick(shown<QToolButton>(*panel, "pencil"), Qt::LeftButton);
    CommandSnippetEditor& fourth = editor();
    fill(fourth, "title", QStringLiteral("Renamed"));
    fourth.save();
    EXPECT_FALSE(fourth.errorMessage());
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->editor() == nullptr; }));
    EXPECT_EQ(store->snippets().front().title, "Renamed");
    // The query was still "Two", which "Renamed" does not match; left in place it would hide the
    // snippet just saved.
    EXPECT_EQ(panel->query(), QString());
    EXPECT_EQ(panel->selection(), std::optional<UUID>(saved.id));
}

TEST_F(CommandSnippetLibraryViewTest, DeletionAsksAndIsRefusedWhenTheSnippetOrTheAccountMovedOn)
{
    const auto first = snippet("First", "true");
    const auto second = snippet("Second", "false");
    add(first);
    add(second);
    open();

    // Cancelled: nothing goes.
    panel->select(first.id);
    QTest::mouseClick(shown<QToolButton>(*panel, "trash"), Qt::LeftButton);
    // The click returns with the box still open, so the confirmation does not block. The test can
    // therefore change the store between question and answer.
    QMessageBox* box = panel->deleteConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), text("刪除這筆指令？"));
    box->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    EXPECT_EQ(panel->deleteConfirmation(), nullptr);
    EXPECT_EQ(store->snippets().size(), 2u);

    // Changed by sync meanwhile: refused with the alert, nothing deleted, the confirmation gone.
    panel->requestDeletion();
    // The copy keeps its id, so saving replaces the first snippet and the count stays at two. The
    // deletion is refused because the content differs from what was there when the question was
    // asked.
    CommandSnippet changed = first;
    changed.command = "true --changed";
    ASSERT_TRUE(store->save(changed).ok());
    panel->deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("delete"))->click();
    EXPECT_EQ(panel->deleteConfirmation(), nullptr);
    EXPECT_EQ(store->snippets().size(), 2u);
    ASSERT_TRUE(panel->errorMessage());
    EXPECT_EQ(*panel->errorMessage(), text("指令或帳號已變更，請重新檢視後再操作。"));
    QMessageBox* alert = panel->errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), text("無法填入或保存指令"));
    EXPECT_EQ(alert->informativeText(), text("指令或帳號已變更，請重新檢視後再操作。"));
    // Dismissing the alert is what clears the panel's error message.
    alert->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    EXPECT_FALSE(panel->errorMessage());

    // Confirmed on the current content: gone, and nothing selected.
    panel->requestDeletion();
    panel->deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("delete"))->click();
    ASSERT_EQ(store->snippets().size(), 1u);
    EXPECT_EQ(store->snippets().front().id, second.id);
    EXPECT_FALSE(panel->selection());

    // Another account signed in while asking: refused.
    panel->select(second.id);
    panel->requestDeletion();
    const std::string account = SnippetSyncPolicy::scope("project", "someone");
    store->bindScope(account);
    ASSERT_TRUE(store->prepareUnifiedSync(account, true).ok());
    // Makes sure the account really changed; otherwise the refusal below would be checked without
    // its cause.
    ASSERT_EQ(store->activeScope(), account);
    // Called directly instead of through the button, so the refusal must come from the panel's own
    // check, whether or not the box is still up.
    panel->confirmDeletion();
    EXPECT_EQ(*panel->errorMessage(), text("指令或帳號已變更，請重新檢視後再操作。"));
    EXPECT_EQ(store->snippets().size(), 1u) << "nothing deleted; the offline snippet moved into the account";
    EXPECT_FALSE(panel->selection()) << "an account change drops the selection";
}

TEST_F(CommandSnippetLibraryViewTest, CopyingPutsTheCommandOnTheClipboardExactly)
{
    // The command has a literal backslash-n, non-ASCII text, a line break, a run of blanks and
    // blanks at the end. Trimming or reformatting on the way to the clipboard would change at
    // least one of them.
    const auto multi = snippet("Two lines", "printf '%s\\n' \xE4\xB8\xAD\xE6\x96\x87\n  echo   done  ");
    const auto other = snippet("Other", "uptime");
    add(multi);
    add(other);
    open();
    panel->select(multi.id);
    auto* copy = shown<QPushButton>(*panel, "copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), text("複製"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), QString::fromStdString(multi.command));
    EXPECT_TRUE(panel->copied());
    // The button is looked up again, so the check holds even if the panel rebuilt it.
    EXPECT_EQ(shown<QPushButton>(*panel, "copy")->text(), text("已複製"));
    panel->select(other.id);
    EXPECT_EQ(shown<QPushButton>(*panel, "copy")->text(), text("複製")) << "another row";
}

TEST_F(CommandSnippetLibraryViewTest, AnUnreadableFileDisablesChangesAndCanBeReadAgain)
{
    add(snippet("Kept", "ls"));
    const std::string path = store->filePath();
    // Keeps the valid content so that it can be put back later; the stream closes when the lambda
    // returns.
    const std::string good = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before reload() reads it.
    std::ofstream(path, std::ios::trunc) << "{ not json";
    store->reload();
    ASSERT_TRUE(store->loadError());
    open();
    EXPECT_FALSE(shown<QToolButton>(*panel, "plus")->isEnabled());
    EXPECT_EQ(shownText(*panel, "loadError"), QString::fromStdString(*store->loadError()));
    EXPECT_NE(shown<QPushButton>(*panel, "reload"), nullptr);
    screenshots("load-error");

    // Repairing the file does not clear the error by itself; the store reads it again when the
    // button is clicked.
    std::ofstream(path, std::ios::trunc) << good;
    QTest::mouseClick(shown<QPushButton>(*panel, "reload"), Qt::LeftButton);
    EXPECT_FALSE(store->loadError());
    EXPECT_TRUE(shown<QToolButton>(*panel, "plus")->isEnabled());
    EXPECT_EQ(shown<QPushButton>(*panel, "reload"), nullptr);
    panel->select(store->snippets().front().id);
    EXPECT_TRUE(shown<QToolButton>(*panel, "pencil")->isEnabled());
}

TEST_F(CommandSnippetLibraryViewTest, AConflictCopyIsKeptOnlyWhenTheUserSaysSo)
{
    // The state is written straight to the file, so a conflict copy exists without running a sync.
    SnippetLibraryState state;
    const auto original = snippet("Backup", "rsync -a src/ dst/");
    auto copy = snippet("Backup (conflict copy)", "rsync -a --delete src/ dst/");
    auto& local = state.partitions["local"];
    local.entries.push_back({original.id, original, std::nullopt, 0, false});
    // The last value is true here and false for the original; it marks the copy as waiting for
    // review, which the assertion after the reload confirms.
    local.entries.push_back({copy.id, copy, std::nullopt, 0, true});
    // Nothing has been saved in this test yet, so the folder may not exist, and an ofstream does
    // not create one.
    std::filesystem::create_directories(std::filesystem::path(store->filePath()).parent_path());
    std::ofstream(store->filePath(), std::ios::trunc) << encodeJSON(state).dump();
    store->reload();
    // gtest evaluates the streamed message only on failure, so the optional is dereferenced only
    // when it holds an error.
    ASSERT_FALSE(store->loadError()) << *store->loadError();
    ASSERT_TRUE(store->needsReview(copy.id));
    open();
    panel->select(copy.id);
    EXPECT_EQ(shownText(*panel, "reviewNote"), text("衝突副本尚未同步，請確認內容後保留，或刪除這份副本。"));
    screenshots("conflict-copy");
    QTest::mouseClick(shown<QPushButton>(*panel, "keepConflict"), Qt::LeftButton);
    EXPECT_FALSE(panel->errorMessage()) << panel->errorMessage()->toStdString();
    EXPECT_FALSE(store->needsReview(copy.id));
    EXPECT_EQ(shown<QPushButton>(*panel, "keepConflict"), nullptr);
    // The original was never marked, so it must not offer the button either.
    panel->select(original.id);
    EXPECT_EQ(shown<QPushButton>(*panel, "keepConflict"), nullptr);
}

TEST_F(CommandSnippetLibraryViewTest, AFailedInsertionShowsItsTextAndKeepsThePanel)
{
    const auto chosen = snippet("Uptime", "uptime");
    add(chosen);
    // Replaces the insertion action with one that always fails, so the panel's handling of the
    // error is tested without a terminal.
    open([](const CommandSnippet&) -> Result<void, CommandSnippetStoreError> {
        return fail(CommandSnippetStoreError(CommandSnippetError::unavailableTarget));
    });
    panel->select(chosen.id);
    // Called directly, because without a target the panel offers only the disabled button.
    panel->insertSelected();
    ASSERT_NE(panel->errorAlert(), nullptr);
    EXPECT_EQ(panel->errorAlert()->informativeText(), QString::fromStdString(errorDescription(CommandSnippetError::unavailableTarget)));
    // The selection survives the failure, so the user can try again without looking for the
    // snippet.
    EXPECT_EQ(panel->selection(), std::optional<UUID>(chosen.id));
}

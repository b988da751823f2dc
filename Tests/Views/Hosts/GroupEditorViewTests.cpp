// Test labels: ui
// The group editor offscreen over a real host store: the store's refusals shown in red with the sheet open
// and the input intact, names accepted under another parent or as the group's own, the parent menu without
// the edited subtree and following the store while the sheet is open, Return saving, and light and dark
// screenshots with a nested parent menu.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Kelvary/Views/Hosts/GroupEditorView.h"

using namespace Kelvary;
using UITest::text;

namespace {

// Drives the group editor through its widgets against a live store and compares what the sheet
// shows with what the store holds. SetUp builds the same small tree before each test; a test then
// opens an editor, types or picks, and saves with Return or save(). The fixture's groups are
// copies taken when they were made, so after a change the tests read the group back from the store
// by id. Assigning a new editor to the same variable shows the new sheet first and then destroys
// the old one.
const auto* const groupEditorViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Compared whole with errorMessage() and with the label on the sheet, so a change of wording has
// to be repeated here.
const QString emptyName = text("請輸入群組名稱。");
const QString duplicateName = text("同一層已經有同名群組。");
const QString missingParent = text("找不到指定的上層群組。");

class GroupEditorTest : public UITest::HostSheetTest {
protected:
    using Editor = std::unique_ptr<GroupEditorView>;

    // Parents come before children, since a child needs the id that makeGroup returns for its
    // parent.
    void SetUp() override
    {
        UITest::HostSheetTest::SetUp();
        // Production ⟶ web ⟶ canary, Production ⟶ db, Staging ⟶ web
        production = makeGroup("Production");
        web = makeGroup("web", production.id);
        canary = makeGroup("canary", web.id);
        db = makeGroup("db", production.id);
        staging = makeGroup("Staging");
        // The second "web" under another parent: the count of that name starts at two, and
        // AcceptedNamesAreStoredTrimmed builds on it.
        stagingWeb = makeGroup("web", staging.id);
    }

    // No group opens the sheet for a new one. The sheet is returned already visible, so a later
    // isVisible() of false means that it closed, not that it had yet to appear.
    Editor open(const std::optional<HostGroup>& group, const std::optional<UUID>& defaultParent = std::nullopt)
    {
        auto editor = std::make_unique<GroupEditorView>(*store, group, defaultParent);
        editor->show();
        QApplication::processEvents();
        return editor;
    }

    // Found by object name. findChild gives null for an unknown name and the callers use the
    // result unchecked, so renaming either widget crashes these tests instead of failing them.
    static QLineEdit* nameField(GroupEditorView& editor) { return editor.findChild<QLineEdit*>(QStringLiteral("name")); }
    static QComboBox* parentMenu(GroupEditorView& editor) { return editor.findChild<QComboBox*>(QStringLiteral("parent")); }

    // Keeps the menu's order, so comparing the result checks the sorting as well as the content.
    static std::vector<QString> entries(GroupEditorView& editor)
    {
        std::vector<QString> texts;
        auto* menu = parentMenu(editor);
        for (int i = 0; i < menu->count(); ++i) texts.push_back(menu->itemText(i));
        return texts;
    }

    // A label counts when it is visible on screen: a hidden one that still holds the text does
    // not, nor does any label of a closed sheet.
    static bool showsLabel(GroupEditorView& editor, const QString& content)
    {
        for (auto* label : editor.findChildren<QLabel*>()) {
            if (label->text() == content && label->isVisible()) return true;
        }
        return false;
    }

    // findText matches the whole entry, so "web" does not pick "Production / web". A failed ASSERT
    // leaves this helper but not the calling test, which goes on with the old selection and is
    // reported as failed.
    static void choose(GroupEditorView& editor, const QString& entry)
    {
        auto* menu = parentMenu(editor);
        const int index = menu->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        menu->setCurrentIndex(index);
    }

    // An exact comparison, letter case included: a group renamed from "web" to "Web" drops out of
    // the count for "web".
    std::vector<HostGroup> groupsNamed(const std::string& name) const
    {
        std::vector<HostGroup> found;
        for (const auto& group : store->groups())
            if (group.name == name) found.push_back(group);
        return found;
    }

    HostGroup production, web, canary, db, staging, stagingWeb;
};

} // namespace

// All cases share one store. That works because a refused save and a cancelled sheet both leave
// the groups unchanged, which each round checks.
TEST_F(GroupEditorTest, RefusedNamesKeepTheSheetOpen)
{
    // The parent is given by its menu text, and the typed name stays raw so that it can be
    // compared with the field afterwards.
    struct Case {
        const char* title;
        std::optional<HostGroup> group;
        QString typed;
        QString parent;
        QString message;
    };
    // Names are trimmed and compared without regard to letter case among the groups of the chosen
    // parent: " staging" meets Staging at the top level. "未分類" is refused at both levels tried
    // although no group has that name. Moving web to Staging with its name untouched meets the
    // other web, so a change of parent alone has to run the check too.
    const std::vector<Case> cases = {
        {"empty name", std::nullopt, QString(), text("最上層"), emptyName},
        {"blanks and line breaks", std::nullopt, QStringLiteral("  \n\t "), QStringLiteral("Production"), emptyName},
        {"the word for no group", std::nullopt, text("未分類"), text("最上層"), duplicateName},
        {"the word for no group, padded", std::nullopt, text("  未分類 \n"), QStringLiteral("Production"),
         duplicateName},
        {"a sibling's name in other letter case", std::nullopt, QStringLiteral("WEB"), QStringLiteral("Production"),
         duplicateName},
        {"a top-level name in other letter case", std::nullopt, QStringLiteral(" staging"), text("最上層"),
         duplicateName},
        {"renamed to a sibling's name", db, QStringLiteral("Web"), QStringLiteral("Production"), duplicateName},
        {"moved next to a namesake", web, QStringLiteral("web"), QStringLiteral("Staging"), duplicateName},
        {"renamed to blanks", web, QStringLiteral("   "), QStringLiteral("Production"), emptyName},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.title);
        // A copy, not a view of the store: it is compared after the refusal and again after
        // cancelling.
        const auto before = store->groups();
        auto editor = open(item.group);
        nameField(*editor)->setText(item.typed);
        choose(*editor, item.parent);
        QTest::keyClick(nameField(*editor), Qt::Key_Return);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->errorMessage(), item.message);
        EXPECT_TRUE(showsLabel(*editor, item.message));
        // The raw text is expected back, blanks and line break included. Trimming is for the
        // stored name and must not be written into the field.
        EXPECT_EQ(nameField(*editor)->text(), item.typed);
        EXPECT_EQ(parentMenu(*editor)->currentText(), item.parent);
        EXPECT_EQ(store->groups(), before);

        // Editing the name does not clear the line; "取消" then leaves the inventory as it was.
        nameField(*editor)->setText(QStringLiteral("something else"));
        EXPECT_TRUE(showsLabel(*editor, item.message));
        QPushButton* cancel = nullptr;
        // Found by its caption. The ASSERT below stops the test before a null button is clicked.
        for (auto* candidate : editor->findChildren<QPushButton*>())
            if (candidate->text() == text("取消")) cancel = candidate;
        ASSERT_TRUE(cancel);
        cancel->click();
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(editor->result(), QDialog::Rejected);
        EXPECT_EQ(store->groups(), before);
    }
}

// The steps build on one another: two groups named "web" become three, then four, then one of them
// is renamed to "Web" and canary moves out of it. Changing their order breaks the counts and the
// expected paths.
TEST_F(GroupEditorTest, AcceptedNamesAreStoredTrimmed)
{
    // A namesake under another parent, or at another level, is no duplicate.
    auto editor = open(std::nullopt, db.id);
    EXPECT_TRUE(editor->isNew());
    EXPECT_TRUE(showsLabel(*editor, text("新增群組")));
    EXPECT_EQ(nameField(*editor)->placeholderText(), text("群組名稱"));
    EXPECT_EQ(parentMenu(*editor)->currentText(), QStringLiteral("Production / db"));
    nameField(*editor)->setText(QStringLiteral(" web \n"));
    QTest::keyClick(nameField(*editor), Qt::Key_Return);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    const auto named = groupsNamed("web");
    // Two from SetUp and the new one. It is found by an exact match, so " web \n" was stored as
    // "web"; the next check shows that it went under db.
    EXPECT_EQ(named.size(), 3u);
    EXPECT_EQ(std::count_if(named.begin(), named.end(), [&](const HostGroup& group) { return group.parentID == db.id; }),
              1);

    editor = open(std::nullopt);
    EXPECT_EQ(parentMenu(*editor)->currentText(), text("最上層"));
    nameField(*editor)->setText(QStringLiteral("web"));
    QTest::keyClick(nameField(*editor), Qt::Key_Return);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(groupsNamed("web").size(), 4u);

    // The edited group is not compared with itself: its own name, or another letter case of it, saves.
    editor = open(web);
    EXPECT_FALSE(editor->isNew());
    EXPECT_TRUE(showsLabel(*editor, text("編輯群組")));
    EXPECT_EQ(nameField(*editor)->text(), QStringLiteral("web"));
    EXPECT_EQ(parentMenu(*editor)->currentText(), QStringLiteral("Production"));
    QTest::keyClick(nameField(*editor), Qt::Key_Return);
    // If the sheet stays open, its own message is printed; value_or covers the case without one.
    EXPECT_FALSE(editor->isVisible()) << editor->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(store->group(web.id)->name, "web");

    editor = open(*store->group(web.id));
    nameField(*editor)->setText(QStringLiteral("  Web"));
    QTest::keyClick(nameField(*editor), Qt::Key_Return);
    EXPECT_FALSE(editor->isVisible()) << editor->errorMessage().value_or(QString()).toStdString();
    // A change of letter case alone is a real change and is stored, while the parent and the
    // creation time stay.
    EXPECT_EQ(store->group(web.id)->name, "Web");
    EXPECT_EQ(store->group(web.id)->parentID, production.id);
    EXPECT_EQ(store->group(web.id)->createdAt, web.createdAt);

    // Moved to the top level under the same name.
    editor = open(*store->group(canary.id));
    // The path is built from the parent's present name, so the rename above shows here.
    EXPECT_EQ(parentMenu(*editor)->currentText(), QStringLiteral("Production / Web"));
    choose(*editor, text("最上層"));
    editor->save();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(store->group(canary.id)->parentID, std::nullopt);
}

TEST_F(GroupEditorTest, TheParentMenuLeavesOutTheEditedSubtreeAndFollowsTheStore)
{
    auto editor = open(std::nullopt);
    // Each group is followed by its subtree, and siblings are in name order: db stands before web
    // although web was created first.
    const std::vector<QString> everyGroup = {text("最上層"),           QStringLiteral("Production"),
                                             QStringLiteral("Production / db"), QStringLiteral("Production / web"),
                                             QStringLiteral("Production / web / canary"), QStringLiteral("Staging"),
                                             QStringLiteral("Staging / web")};
    EXPECT_EQ(entries(*editor), everyGroup);

    // Never the group itself or one of its descendants; a top-level group opens at "最上層".
    editor = open(production);
    EXPECT_EQ(entries(*editor), (std::vector<QString>{text("最上層"), QStringLiteral("Staging"),
                                                      QStringLiteral("Staging / web")}));
    EXPECT_EQ(parentMenu(*editor)->currentText(), text("最上層"));
    editor = open(web);
    // Only web and canary are gone. The sibling db stays, and so does "Staging / web", so the
    // exclusion does not go by name.
    EXPECT_EQ(entries(*editor),
              (std::vector<QString>{text("最上層"), QStringLiteral("Production"), QStringLiteral("Production / db"),
                                    QStringLiteral("Staging"), QStringLiteral("Staging / web")}));

    // Groups added and renamed elsewhere show at once; the selection stays.
    editor = open(std::nullopt, db.id);
    const HostGroup added = makeGroup("cache", production.id);
    ASSERT_TRUE(store->updateGroup(staging, "Acceptance", std::nullopt));
    EXPECT_EQ(entries(*editor),
              (std::vector<QString>{text("最上層"), QStringLiteral("Acceptance"), QStringLiteral("Acceptance / web"),
                                    QStringLiteral("Production"), QStringLiteral("Production / cache"),
                                    QStringLiteral("Production / db"), QStringLiteral("Production / web"),
                                    QStringLiteral("Production / web / canary")}));
    // The new entries push the selected one from index 2 to index 5, so a menu rebuilt around the
    // old index would now show "Acceptance / web".
    EXPECT_EQ(parentMenu(*editor)->currentText(), QStringLiteral("Production / db"));
    EXPECT_EQ(editor->parentID(), db.id);

    // The chosen parent deleted meanwhile: it leaves the menu, and saving reports it.
    nameField(*editor)->setText(QStringLiteral("replica"));
    ASSERT_TRUE(store->deleteGroup(db));
    EXPECT_EQ(parentMenu(*editor)->findText(QStringLiteral("Production / db")), -1);
    // The chosen id outlives its menu entry. Falling back to the top level here would store the
    // group where nobody asked for it.
    EXPECT_EQ(editor->parentID(), db.id);
    QTest::keyClick(nameField(*editor), Qt::Key_Return);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->errorMessage(), missingParent);
    EXPECT_TRUE(showsLabel(*editor, missingParent));
    EXPECT_TRUE(groupsNamed("replica").empty());

    // Choosing another parent then saves.
    choose(*editor, QStringLiteral("Production / cache"));
    QTest::keyClick(nameField(*editor), Qt::Key_Return);
    EXPECT_FALSE(editor->isVisible());
    ASSERT_EQ(groupsNamed("replica").size(), 1u);
    EXPECT_EQ(groupsNamed("replica")[0].parentID, added.id);
}

TEST_F(GroupEditorTest, ScreenshotsWithANestedParentMenuAndAnErrorLine)
{
    auto editor = open(*store->group(db.id));
    EXPECT_EQ(editor->width(), 420);
    UITest::screenshots(*editor, "group-editor", "edit");

    // The open menu, with every level of the tree.
    editor = open(std::nullopt, canary.id);
    nameField(*editor)->setText(QStringLiteral("blue"));
    auto* menu = parentMenu(*editor);
    menu->showPopup();
    QApplication::processEvents();
    // The open list is a window of its own, which a picture of the editor would not contain.
    QWidget* popup = menu->view()->window();
    ASSERT_TRUE(popup->isVisible());
    UITest::screenshots(*popup, "group-editor", "parent-menu");
    menu->hidePopup();

    nameField(*editor)->setText(text("未分類"));
    editor->save();
    // Stops here if no error is shown, as the pictures and the red-pixel counts below would then
    // prove nothing.
    ASSERT_EQ(editor->errorMessage(), duplicateName);
    UITest::screenshots(*editor, "group-editor", "error-line");
    for (const bool dark : {false, true}) {
        // The palette belongs to the whole application, so the events are processed before the
        // grab to let the sheet take it on.
        QApplication::setPalette(dark ? UITest::darkPalette() : QApplication::style()->standardPalette());
        QApplication::processEvents();
        EXPECT_GT(UITest::redPixels(editor->grab().toImage()), 20) << (dark ? "dark" : "light");
    }
    // The loop ends on the dark palette, which would otherwise stay in force for the tests that
    // follow.
    UITest::useLightPalette();
}

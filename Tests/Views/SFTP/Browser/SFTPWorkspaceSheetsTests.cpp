// Test labels: ui
// The name and permission sheets of the SFTP window offscreen, opened by the local pane on real files of a
// folder of the test's own: a failed name stays in the sheet with the store's own text and the typed name
// kept, Return saves; the permission sheet edits one mode through its matrix, octal field and special bits,
// writes what the octal text says to the real file, keeps a system error (a file removed meanwhile) in place,
// shows only a notice when permissions are unknown, and is never built for a symbolic link. Light and dark
// screenshots of the error line, the matrix, the open advanced section and the notice.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Views/SFTP/Browser/LocalSFTPPaneFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Kelvary/Views/SFTP/Browser/SFTPPermissionSheet.h"
#include "Kelvary/Views/SFTP/Browser/SFTPTextInputSheet.h"

using namespace Kelvary;
using UITest::text;
using AccessClass = SFTPPermissionMode::AccessClass;
using AccessRight = SFTPPermissionMode::AccessRight;
using SpecialRight = SFTPPermissionMode::SpecialRight;

namespace {

const auto* const sFTPWorkspaceSheetsViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The matrix read as nine letters, owner first: "rw-r--r--".
std::string matrix(const SFTPPermissionSheet& sheet)
{
    std::string letters;
    for (const AccessClass c : SFTPPermissionMode::allAccessClasses) {
        const std::pair<AccessRight, char> rights[] = {
            {AccessRight::read, 'r'}, {AccessRight::write, 'w'}, {AccessRight::execute, 'x'}};
        for (const auto& [right, letter] : rights) letters += sheet.accessToggle(c, right)->isChecked() ? letter : '-';
    }
    return letters;
}

// The whole text at once, as pasted: typed digit by digit, "0755" would pass through the valid "075".
void typeOctal(SFTPPermissionSheet& sheet, const char* typed)
{
    sheet.octalField()->selectAll();
    if (*typed == '\0') {
        QTest::keyClick(sheet.octalField(), Qt::Key_Backspace);
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromUtf8(typed));
    sheet.octalField()->paste();
}

class SFTPSheetsTest : public UITest::LocalPaneTest {};

TEST_F(SFTPSheetsTest, NewFolderSheetKeepsTheStoreErrorAndTheTextUntilASaveSucceeds)
{
    makePane();
    pane->showNewFolder();
    SFTPTextInputSheet* sheet = pane->newFolderSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->field()->placeholderText(), text("資料夾名稱"));
    EXPECT_TRUE(sheet->value().isEmpty());

    // An existing name: the store refuses, the sheet stays with its text.
    QTest::keyClicks(sheet->field(), QStringLiteral("src"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(sheet->errorMessage().has_value());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->value(), QStringLiteral("src"));
    UITest::screenshots(*sheet, "sftp", "text-sheet-error");
    EXPECT_GT(UITest::redPixels(sheet->grab().toImage()), 20);

    // Editing leaves the line until the next attempt; the empty name is refused by the store too.
    const QString first = *sheet->errorMessage();
    sheet->field()->clear();
    EXPECT_EQ(sheet->errorMessage(), first);
    sheet->submit();
    ASSERT_TRUE(sheet->errorMessage().has_value());
    EXPECT_TRUE(sheet->isVisible());

    // Spaces reach the store as typed; it trims them and creates the folder, and the sheet goes.
    QTest::keyClicks(sheet->field(), QStringLiteral("  made  "));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/made"));
    EXPECT_TRUE(UITest::waitUntil([&] { return pane->newFolderSheet() == nullptr; }));
}

TEST_F(SFTPSheetsTest, RenameSheetStartsWithTheNameAndCancelChangesNothing)
{
    makePane();
    pane->showRename(entry("notes.txt"));
    SFTPTextInputSheet* sheet = pane->renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->value(), QStringLiteral("notes.txt"));
    EXPECT_EQ(sheet->windowTitle(), text("重新命名"));
    ASSERT_TRUE(pane->renameEntry().has_value());

    // A rename onto an existing item never replaces it.
    sheet->field()->setText(QStringLiteral("build.log"));
    sheet->saveButton()->click();
    EXPECT_TRUE(sheet->errorMessage().has_value());
    EXPECT_EQ(TestSupport::readFile(folder + "/build.log"), "log\n");

    sheet->cancelButton()->click();
    EXPECT_TRUE(UITest::waitUntil([&] { return pane->renameSheet() == nullptr; }));
    EXPECT_FALSE(pane->renameEntry().has_value());
    EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));

    pane->showRename(entry("notes.txt"));
    pane->renameSheet()->field()->setText(QStringLiteral("renamed.txt"));
    QTest::keyClick(pane->renameSheet()->field(), Qt::Key_Return);
    EXPECT_TRUE(std::filesystem::exists(folder + "/renamed.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/notes.txt"));
}

TEST_F(SFTPSheetsTest, PermissionSheetEditsOneModeAndAppliesTheOctalTextToTheFile)
{
    makePane();
    pane->showPermissions(entry("notes.txt"));
    SFTPPermissionSheet* sheet = pane->permissionSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->octalValue(), QStringLiteral("644"));
    EXPECT_EQ(matrix(*sheet), "rw-r--r--");
    EXPECT_EQ(sheet->badgeSymbolicText(), QStringLiteral("-rw-r--r--"));
    EXPECT_EQ(sheet->badgeOctalText(), QStringLiteral("0644"));
    EXPECT_EQ(sheet->badgeAccessibleName(), text("目前權限 -rw-r--r--，八進位 0644"));
    EXPECT_EQ(sheet->directoryNote(), nullptr);
    EXPECT_FALSE(sheet->showingAdvanced());
    EXPECT_EQ(sheet->accessToggle(AccessClass::owner, AccessRight::read)->toolTip(), text("擁有者－讀取"));
    EXPECT_EQ(sheet->accessToggle(AccessClass::group, AccessRight::execute)->accessibleName(), text("群組執行權限"));
    UITest::screenshots(*sheet, "sftp", "permission-sheet-matrix");

    // A checkbox writes the octal text; a wrong text leaves the last valid mode everywhere.
    sheet->accessToggle(AccessClass::owner, AccessRight::execute)->click();
    EXPECT_EQ(sheet->octalValue(), QStringLiteral("744"));
    EXPECT_EQ(sheet->badgeSymbolicText(), QStringLiteral("-rwxr--r--"));
    for (const char* wrong : {"75", "8755", "07555", "+755", ""}) {
        SCOPED_TRACE(wrong);
        typeOctal(*sheet, wrong);
        EXPECT_EQ(sheet->errorMessage(), text(SFTPPermissionSheet::rangeMessage));
        EXPECT_FALSE(sheet->applyButton()->isEnabled());
        EXPECT_EQ(matrix(*sheet), "rwxr--r--");
        EXPECT_EQ(sheet->badgeOctalText(), QStringLiteral("0744"));
    }
    // Return does nothing while the text is wrong.
    QTest::keyClick(sheet->octalField(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(modeOf(folder + "/notes.txt"), 0644u);

    // A checkbox on a wrong text applies the bit to the last valid mode and clears the message.
    sheet->accessToggle(AccessClass::others, AccessRight::write)->click();
    EXPECT_EQ(sheet->octalValue(), QStringLiteral("746"));
    EXPECT_FALSE(sheet->errorMessage().has_value());

    // Spaces around digits are fine; setuid shows as s in the owner's execute place.
    typeOctal(*sheet, " 755 ");
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    EXPECT_EQ(matrix(*sheet), "rwxr-xr-x");
    sheet->setShowingAdvanced(true);
    ASSERT_TRUE(sheet->specialToggle(SpecialRight::setUserID)->isVisible());
    sheet->specialToggle(SpecialRight::setUserID)->click();
    EXPECT_EQ(sheet->octalValue(), QStringLiteral("4755"));
    EXPECT_EQ(sheet->badgeSymbolicText(), QStringLiteral("-rwsr-xr-x"));
    EXPECT_EQ(sheet->badgeOctalText(), QStringLiteral("4755"));
    typeOctal(*sheet, "0640");
    EXPECT_FALSE(sheet->specialToggle(SpecialRight::setUserID)->isChecked());
    QTest::keyClick(sheet->octalField(), Qt::Key_Return);
    EXPECT_EQ(modeOf(folder + "/notes.txt"), 0640u);
    EXPECT_TRUE(UITest::waitUntil([&] { return pane->permissionSheet() == nullptr; }));
}

TEST_F(SFTPSheetsTest, AFileRemovedMeanwhileKeepsTheSheetOpenWithTheSystemError)
{
    makePane();
    pane->showPermissions(entry("build.log"));
    SFTPPermissionSheet* sheet = pane->permissionSheet();
    ASSERT_NE(sheet, nullptr);
    std::filesystem::remove(folder + "/build.log");
    typeOctal(*sheet, "600");
    sheet->applyButton()->click();
    ASSERT_TRUE(sheet->errorMessage().has_value());
    const std::string shown = sheet->errorMessage()->toStdString();
    EXPECT_NE(shown.find("檔案或資料夾不存在"), std::string::npos) << shown;
    EXPECT_NE(shown.find(folder + "/build.log"), std::string::npos) << shown;
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->octalValue(), QStringLiteral("600"));
    // A later good edit clears it.
    sheet->accessToggle(AccessClass::group, AccessRight::read)->click();
    EXPECT_FALSE(sheet->errorMessage().has_value());
}

TEST_F(SFTPSheetsTest, FolderShowsItsNoteAndLinksGetNoSheet)
{
    ::chmod((folder + "/src").c_str(), 01777);
    makePane();
    pane->showPermissions(entry("link-to-src"));
    pane->showPermissions(entry("link-to-notes"));
    EXPECT_EQ(pane->permissionSheet(), nullptr);

    pane->showPermissions(entry("src"));
    SFTPPermissionSheet* sheet = pane->permissionSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->kind(), SFTPFileKind::directory);
    ASSERT_NE(sheet->directoryNote(), nullptr);
    EXPECT_TRUE(sheet->directoryNote()->isVisible());
    EXPECT_EQ(sheet->badgeSymbolicText(), QStringLiteral("drwxrwxrwt"));
    EXPECT_EQ(sheet->octalValue(), QStringLiteral("1777"));
    // Collapsed although a special bit is set.
    EXPECT_FALSE(sheet->showingAdvanced());
    EXPECT_FALSE(sheet->specialToggle(SpecialRight::sticky)->isVisible());
    sheet->advancedButton()->click();
    EXPECT_TRUE(sheet->showingAdvanced());
    EXPECT_TRUE(sheet->specialToggle(SpecialRight::sticky)->isChecked());
    QTest::qWait(250);
    EXPECT_EQ(sheet->advancedButton()->angle(), 90.0);
    UITest::screenshots(*sheet, "sftp", "permission-sheet-advanced");
    sheet->cancelButton()->click();
    EXPECT_EQ(modeOf(folder + "/src"), 01777u);
}

TEST_F(SFTPSheetsTest, UnknownPermissionsShowOnlyTheNoticeAndCannotBeApplied)
{
    int calls = 0;
    SFTPPermissionSheet sheet(QStringLiteral("pipe"), QStringLiteral("/srv/pipe"), SFTPFileKind::other, std::nullopt,
                              [&](std::uint32_t) -> Result<void, std::string> {
                                  ++calls;
                                  return {};
                              });
    sheet.show();
    ASSERT_NE(sheet.notice(), nullptr);
    EXPECT_TRUE(sheet.notice()->isVisible());
    EXPECT_EQ(sheet.octalField(), nullptr);
    EXPECT_EQ(sheet.advancedButton(), nullptr);
    EXPECT_EQ(sheet.accessToggle(AccessClass::owner, AccessRight::read), nullptr);
    EXPECT_TRUE(sheet.badgeSymbolicText().isEmpty());
    EXPECT_FALSE(sheet.applyButton()->isEnabled());
    QTest::keyClick(&sheet, Qt::Key_Return);
    sheet.submit();
    EXPECT_EQ(calls, 0);
    UITest::screenshots(sheet, "sftp", "permission-sheet-notice");
    sheet.cancelButton()->click();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(SFTPSheetsTest, TypeBitsAreDroppedAndSmallModesKeepThreeDigits)
{
    struct Case {
        std::uint32_t bits;
        SFTPFileKind kind;
        const char* octal;
        const char* symbolic;
        const char* badge;
    };
    const Case cases[] = {
        {0100644, SFTPFileKind::regularFile, "644", "-rw-r--r--", "0644"},
        {044, SFTPFileKind::regularFile, "044", "----r--r--", "0044"},
        {0, SFTPFileKind::other, "000", "?---------", "0000"},
        {0120777, SFTPFileKind::symbolicLink, "777", "lrwxrwxrwx", "0777"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.octal);
        std::optional<std::uint32_t> applied;
        SFTPPermissionSheet sheet(QStringLiteral("x"), QStringLiteral("/x"), c.kind, c.bits,
                                  [&](std::uint32_t mode) -> Result<void, std::string> {
                                      applied = mode;
                                      return {};
                                  });
        EXPECT_EQ(sheet.octalValue(), QString::fromUtf8(c.octal));
        EXPECT_EQ(sheet.badgeSymbolicText(), QString::fromUtf8(c.symbolic));
        EXPECT_EQ(sheet.badgeOctalText(), QString::fromUtf8(c.badge));
        EXPECT_TRUE(sheet.applyButton()->isEnabled());
        sheet.submit();
        EXPECT_EQ(applied, c.bits & 07777);
    }
}

} // namespace

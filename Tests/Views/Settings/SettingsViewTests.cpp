// Test labels: ui
// The settings window offscreen over real stores: its tabs and size, the build line, the menu requests it
// carries out once, the export written privately to a real path with its notice, cancelled and failed
// saves, every kind of chosen import file (a FIFO, a folder, a device, a file one byte too large, a link, an
// unknown format) with the alert or the preview it gives, and light and dark screenshots of each tab and of
// the alert.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Views/Settings/SettingsWindowFixture.h"

#include "Support/Hosts/HostTransferFixtures.h"

#include "Kelvary/Views/Settings/AccountSyncSettingsPage.h"
#include "Kelvary/Views/Settings/AppearanceSettingsPage.h"
#include "Kelvary/Views/Settings/DataTransferSettingsPage.h"
#include "Kelvary/Views/Settings/ImportPreviewView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace Kelvary;
using namespace UITest;

namespace {

// Drives a settings window built over the fixture's stores and checks what its tabs, dialogs and
// stores hold afterwards. A test first sets the answers in `files`, `coordinator` or `directory`,
// then opens the window, triggers an action by a button or a direct call, and waits until the
// panel counters or the view's accessors show the outcome. The waits are needed because file
// panels, alerts and previews come up through the event loop and not inside the call. The store
// starts with one host, `web`, so an export holds one record and importing one new host leaves
// two.
const auto* const settingsViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

const QString exportedNotice = text("主機資料已匯出。檔案不含密碼、私鑰內容或私鑰路徑。");

class SettingsViewTest : public SettingsWindowTest {
protected:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        // A fatal failure in the base only ends the base's function, so without this check the
        // code below would go on to use a `store` that may not exist.
        if (HasFatalFailure()) return;
        HostProfile web;
        web.name = "web";
        web.hostname = "web.example.com";
        web.username = "deploy";
        ASSERT_TRUE(store->save(web).ok());
    }

    std::string writeImportFile(const std::string& name, const std::string& contents)
    {
        const std::string path = directory.file(name);
        // The stream is a temporary that closes at the end of this statement, so the contents are
        // flushed before the path is handed to an importer. Binary mode keeps the byte count
        // exact, which the size limit case relies on.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    // The document holds one host, `db`, which differs from the seeded `web`, so importing it adds
    // a record and skips none.
    std::string validImportFile()
    {
        return writeImportFile("valid.json",
                               HostsTest::corvaneDocument({}, {HostsTest::corvaneHostRecord("db", "db.example.com")}).dump());
    }
};

int modeOf(const std::string& path)
{
    struct stat info {};
    // `lstat` looks at the path itself and does not follow a link. The mask drops the file type
    // bits, so a regular file with mode 0100600 gives 0600. A failed call gives -1, which no mode
    // can equal, so a missing file fails the comparison.
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

} // namespace

TEST_F(SettingsViewTest, ANewWindowShowsItsFourPagesAtItsFixedSizeOnTheAppearanceTab)
{
    SettingsView& view = openSettings();
    EXPECT_EQ(view.size(), QSize(720, 590));
    ASSERT_EQ(view.tabs()->count(), 4);
    EXPECT_EQ(view.tabs()->tabText(0), text("帳號與同步"));
    EXPECT_EQ(view.tabs()->tabText(1), text("外觀"));
    EXPECT_EQ(view.tabs()->tabText(2), text("快捷鍵"));
    EXPECT_EQ(view.tabs()->tabText(3), text("匯入與匯出"));
    for (int index = 0; index < 4; ++index) EXPECT_FALSE(view.tabs()->tabIcon(index).isNull()) << index;
    // The window opens on index 1, not on the first tab, so both the reported tab and the widget
    // really shown are checked.
    EXPECT_EQ(view.selectedTab(), SettingsTab::appearance);
    EXPECT_EQ(view.tabs()->currentWidget(), view.appearancePage());
    EXPECT_EQ(view.tabs()->widget(0), static_cast<QWidget*>(view.accountPage()));

    // Each page in both schemes.
    for (const SettingsTab tab : {SettingsTab::appearance, SettingsTab::shortcuts, SettingsTab::dataTransfer}) {
        // The picture is of the whole window, so the tab has to be selected before it is taken.
        view.setSelectedTab(tab);
        screenshots(view, "settings", std::string(settingsTabSymbol(tab)));
    }
}

TEST_F(SettingsViewTest, TheBuildLineFallsBackWhereTheBuildSaysNothing)
{
    // Each row pairs build values with the exact line they give. Missing values fall back to the
    // development wording, and the date part appears only when there is a date. An empty version
    // string counts as present, which leaves two spaces before the dot in the last row, while the
    // number 88 and the boolean there are not strings and count as absent.
    const struct {
        AppInfoValues info;
        const char* line;
    } cases[] = {
        {{}, "Corvane 開發版 · Build 未知"},
        {{{"CFBundleShortVersionString", QStringLiteral("1.4")}, {"CFBundleVersion", QStringLiteral("88")}},
         "Corvane 1.4 · Build 88"},
        {{{"CFBundleShortVersionString", QStringLiteral("1.4")}, {"CFBundleVersion", QStringLiteral("88")},
          {"CorvaneBuildDate", QStringLiteral("2026-03-01")}},
         "Corvane 1.4 · Build 88 · 2026-03-01"},
        {{{"CFBundleShortVersionString", QString()}, {"CFBundleVersion", 88}, {"CorvaneBuildDate", true}},
         "Corvane  · Build 未知"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(SettingsView::appBuildDescription(testCase.info), text(testCase.line));
    // Without an argument the values come from the running build and vary, so only the start of
    // the line can be fixed here.
    EXPECT_TRUE(SettingsView::appBuildDescription().startsWith(QStringLiteral("Corvane ")));
}

// This build, configured from a git checkout, names its project version, a build number made of the commit
// count and the commit, and the day it was configured.
TEST_F(SettingsViewTest, ThisBuildsLineCarriesANumberAndADate)
{
    const QString line = SettingsView::appBuildDescription();
    // The anchors reject extra text on either side. `Corvane 1.4.0 · Build 12.0a1b2c3d4e ·
    // 2026-03-01` would match, while `Corvane 1.4 · Build 88` would not: the version needs three
    // parts, and the build needs a dot followed by ten lower-case hex digits.
    const QRegularExpression form(QStringLiteral(R"(^Corvane \d+\.\d+\.\d+ · Build \d+\.[0-9a-f]{10} · \d{4}-\d{2}-\d{2}$)"));
    EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
}

TEST_F(SettingsViewTest, AMenuRequestIsCarriedOutOnceAndConsumed)
{
    files.exportLocation = directory.file("first.json");
    // The request is made before any window exists, so this covers a window that finds one waiting
    // when it opens. The import request further down covers one that arrives while the window is
    // already up.
    coordinator->setRequestedAction(DataTransferAction::exportHosts);
    SettingsView& view = openSettings();
    ASSERT_TRUE(waitUntil([&] { return files.exportOpenings == 1; }));
    EXPECT_EQ(view.selectedTab(), SettingsTab::dataTransfer);
    EXPECT_FALSE(coordinator->requestedAction());
    ASSERT_TRUE(waitUntil([&] { return view.statusMessage().has_value(); }));
    EXPECT_EQ(view.statusMessage(), exportedNotice);

    // Closed and opened again: nothing is pending, so nothing is exported.
    window.reset();
    SettingsView& reopened = openSettings();
    // Nothing is expected to happen, so there is no condition to wait for. The fixed pause gives a
    // wrongly repeated export time to open the panel and raise the count to 2.
    QTest::qWait(50);
    EXPECT_EQ(files.exportOpenings, 1);
    EXPECT_EQ(reopened.selectedTab(), SettingsTab::appearance);

    // An import request while another tab shows: the transfer tab, and the importer (cancelled here).
    coordinator->setRequestedAction(DataTransferAction::importHosts);
    ASSERT_TRUE(waitUntil([&] { return files.importOpenings == 1; }));
    EXPECT_EQ(reopened.selectedTab(), SettingsTab::dataTransfer);
    EXPECT_FALSE(coordinator->requestedAction());
    // No import answer was queued, so the panel returned an empty list. The view treats that as a
    // cancel and leaves neither a pending import nor an alert.
    EXPECT_FALSE(reopened.pendingImport());
    EXPECT_FALSE(reopened.errorAlert());

    // A request cleared elsewhere changes nothing.
    reopened.setSelectedTab(SettingsTab::shortcuts);
    coordinator->setRequestedAction(std::nullopt);
    QTest::qWait(20);
    EXPECT_EQ(reopened.selectedTab(), SettingsTab::shortcuts);
    EXPECT_EQ(files.importOpenings, 1);
}

TEST_F(SettingsViewTest, AnExportIsWrittenPrivatelyAndNamedByTheLocalDate)
{
    SettingsView& view = openSettings();
    // 16:30 UTC on the last day of February is already March in Taipei.
    view.setNow([] {
        return QDateTime(QDate(2026, 2, 28), QTime(16, 30), QTimeZone::utc()).toTimeZone(QTimeZone("Asia/Taipei"));
    });
    const std::string path = directory.file("export.json");
    files.exportLocation = path;
    // The click goes the way a user does, from the page's button to the view. The second export
    // below calls the view directly.
    view.dataTransferPage()->exportButton()->click();
    ASSERT_TRUE(waitUntil([&] { return files.exportOpenings == 1; }));
    // 16:30 UTC plus eight hours is 00:30 on 1 March, so a name taken from the UTC date would end
    // in 2026-02-28 and fail here.
    EXPECT_EQ(files.suggestedNames.back(), QStringLiteral("Corvane-Hosts-2026-03-01"));
    EXPECT_EQ(view.exportFilename(), QStringLiteral("Corvane-Hosts-2026-03-01"));
    // The pending export is dropped once the panel has answered and the file is written.
    EXPECT_FALSE(view.exportFile());
    EXPECT_EQ(view.statusMessage(), exportedNotice);
    ASSERT_NE(view.dataTransferPage()->statusLabel(), nullptr);
    EXPECT_EQ(view.dataTransferPage()->statusLabel()->text(), exportedNotice);
    EXPECT_EQ(modeOf(path), 0600);
    // Decoding the written file shows that it is complete and readable as a host document, not
    // merely present.
    auto exported = HostsTest::decodeText(TestSupport::readFile(path));
    ASSERT_TRUE(exported.ok());
    ASSERT_EQ(exported.value().hosts.size(), 1u);
    EXPECT_EQ(exported.value().hosts[0].name, "web");

    // An existing file is replaced, and stays private.
    ::chmod(path.c_str(), 0644);
    // The mode was widened to 0644 just before, so finding 0600 afterwards shows that a save sets
    // the mode itself and does not keep that of the file it replaces.
    view.beginExport();
    ASSERT_TRUE(waitUntil([&] { return files.exportOpenings == 2; }));
    EXPECT_EQ(modeOf(path), 0600);
}

TEST_F(SettingsViewTest, ACancelledSaveIsNeitherSuccessNorFailureAndAFailedOneRaisesTheAlert)
{
    SettingsView& view = openSettings();
    files.exportLocation.reset();
    view.beginExport();
    // `beginExport()` prepares the file at once and leaves the panel to the event loop, so the
    // pending export can be seen before the panel is waited for.
    ASSERT_TRUE(view.exportFile());
    ASSERT_TRUE(waitUntil([&] { return files.exportOpenings == 1; }));
    // Lets whatever the panel's answer queued run first, otherwise the checks that nothing came up
    // could pass too early.
    QApplication::processEvents();
    EXPECT_FALSE(view.exportFile());
    EXPECT_FALSE(view.statusMessage());
    EXPECT_FALSE(view.errorAlert());

    // The parent folder is never created, so the write fails after a location was chosen.
    files.exportLocation = directory.file("missing-folder/export.json");
    view.beginExport();
    const QString message = alertMessage();
    EXPECT_TRUE(message.contains(QString::fromStdString(directory.file("missing-folder")))) << message.toStdString();
    EXPECT_FALSE(view.exportFile());
    EXPECT_FALSE(view.statusMessage());
    EXPECT_EQ(view.errorAlert()->text(), text("無法完成操作"));
    screenshots(*view.errorAlert(), "settings", "alert");

    // "好" clears the message, so the next failure raises the alert again.
    dismissAlert();
    EXPECT_FALSE(view.errorMessage());
    // The message is cleared at once, but the box goes away later. Without this wait
    // `alertMessage()` could read the old box and pass though no second alert was raised.
    ASSERT_TRUE(waitUntil([&] { return view.errorAlert() == nullptr; }));
    view.beginExport();
    EXPECT_FALSE(alertMessage().isEmpty());
}

TEST_F(SettingsViewTest, EveryKindOfChosenFileGivesItsAlertOrItsPreview)
{
    const std::string fifo = directory.file("pipe.json");
    // Nothing ever opens the write end, so a plain blocking open for reading would hang the test.
    // Reaching the alert shows that the import does not wait on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = directory.file("folder.json");
    std::filesystem::create_directory(folder);
    // The limit is 10 × 1024 × 1024 = 10485760 bytes, so this is the smallest size that exceeds
    // it.
    const std::string large = writeImportFile("large.json", std::string(10485761, ' '));
    const std::string valid = validImportFile();
    const std::string link = directory.file("link.json");
    std::filesystem::create_symlink(valid, link);
    // This is well-formed JSON, so it gets past parsing and is refused for its format value alone.
    const std::string unknown = writeImportFile("unknown.json", R"({"format":"csv"})");

    // The pipe, the folder and the device share one alert, while size and format have their own.
    // `/dev/zero` has no end, so reading it without a bound would never finish. The link comes
    // last because its preview stays open, whereas each alert is dismissed before the next row.
    const struct {
        const char* label;
        std::string path;
        std::optional<QString> alert; // none: the preview opens
    } cases[] = {
        {"a FIFO", fifo, text("檔案內容不完整或格式不正確。")},
        {"a folder", folder, text("檔案內容不完整或格式不正確。")},
        {"a device", "/dev/zero", text("檔案內容不完整或格式不正確。")},
        {"one byte too large", large, text("檔案超過 10 MB，為避免意外耗用資源而停止匯入。")},
        {"an unknown format", unknown,
         text("不支援這個檔案格式。請選擇 Corvane JSON 或 Corvane 產生的 Termius 主機資料 JSON。")},
        {"a link to a valid file", link, std::nullopt},
    };
    SettingsView& view = openSettings();
    view.setStatusMessage(text("earlier notice"));
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        files.chooseFile(testCase.path);
        view.dataTransferPage()->importButton()->click();
        if (testCase.alert) {
            EXPECT_EQ(alertMessage(), *testCase.alert);
            EXPECT_FALSE(view.pendingImport());
            EXPECT_EQ(view.importPreview(), nullptr);
            // The notice of the last success stays.
            EXPECT_EQ(view.statusMessage(), text("earlier notice"));
            dismissAlert();
            // The old box has to be gone before the next row, or `alertMessage()` would return the
            // previous row's text.
            waitUntil([&] { return view.errorAlert() == nullptr; });
        } else {
            ASSERT_TRUE(waitUntil([&] { return view.importPreview() != nullptr; }));
            ASSERT_TRUE(view.pendingImport());
            // The link was followed to its target, whose single host is in the payload.
            EXPECT_EQ(view.pendingImport()->payload.hosts.size(), 1u);
        }
    }
    // Six rows give six openings, so a row that never reached the panel or opened it twice would
    // show here.
    EXPECT_EQ(files.importOpenings, static_cast<int>(std::size(cases)));
}

TEST_F(SettingsViewTest, TheSameFileChosenTwiceOpensTheirOwnPreviewsAndTheImportSetsTheNotice)
{
    const std::string valid = validImportFile();
    SettingsView& view = openSettings();
    files.chooseFile(valid);
    view.showImporter();
    ASSERT_TRUE(waitUntil([&] { return view.importPreview() != nullptr; }));
    const UUID first = view.pendingImport()->id;
    // A `QPointer` turns null when the sheet is deleted, so the wait below is for its destruction
    // and not just for it being hidden.
    QPointer<ImportPreviewView> firstSheet = view.importPreview();
    firstSheet->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return firstSheet.isNull(); }));
    EXPECT_FALSE(view.pendingImport());

    files.chooseFile(valid);
    view.showImporter();
    ASSERT_TRUE(waitUntil([&] { return view.importPreview() != nullptr; }));
    // The path is the same, but each choice gets an id of its own, so the second is a new import
    // and not the cancelled one.
    EXPECT_NE(view.pendingImport()->id, first);
    ImportPreviewView* sheet = view.importPreview();
    sheet->importButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view.importPreview() == nullptr; }));
    EXPECT_EQ(view.statusMessage(), text("已匯入 1 台主機、建立 0 個群組；跳過 0 筆重複資料。"));
    // The seeded `web` and the imported `db`. The cancelled first preview added nothing.
    EXPECT_EQ(store->hosts().size(), 2u);
    // The store keeps its own notice, worded differently from the view's, which also tells of the
    // backup made before the import.
    EXPECT_EQ(store->lastNotice(), "已匯入 1 台主機與 0 個群組。匯入前資料已備份。");
}

TEST_F(SettingsViewTest, TheAppearancePageSelectsThroughTheStoreAndSwitchesTheHighlight)
{
    SettingsView& view = openSettings();
    QComboBox* picker = view.appearancePage()->themePicker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->currentText(), text("自動（跟隨系統）"));
    EXPECT_EQ(picker->itemText(1), text("淺色"));
    // Qt sends `activated` for a choice by the user, so emitting it stands in for picking row 2.
    // Emitting does not move the box, so the new text checked below has to come from the page
    // following the store.
    emit picker->activated(2);
    EXPECT_EQ(appearance->selectedTheme(), AppTheme::dark);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("appearanceTheme")), QStringLiteral("dark"));
    EXPECT_EQ(picker->currentText(), text("深色"));
    appearance->selectTheme(QStringLiteral("light"));
    EXPECT_EQ(picker->currentText(), text("淺色"));

    QCheckBox* highlightSwitch = view.appearancePage()->highlightSwitch();
    EXPECT_TRUE(highlightSwitch->isChecked());
    // The switch is on although no value is stored, so on is the default and opening the page does
    // not write it.
    EXPECT_FALSE(defaults->contains(QString::fromLatin1(TerminalMessageHighlightPreference::key)));
    int announced = 0;
    QObject::connect(highlight.get(), &TerminalMessageHighlightPreference::enabledChanged, [&] { ++announced; });
    highlightSwitch->click();
    EXPECT_EQ(defaults->boolValue(QString::fromLatin1(TerminalMessageHighlightPreference::key)), false);
    // One click gives one announcement; an echo between switch and preference would give more.
    EXPECT_EQ(announced, 1);
    // The change now starts at the preference, and the switch has to follow it.
    highlight->setEnabled(true);
    EXPECT_TRUE(highlightSwitch->isChecked());
}

// Test labels: ui
// The import preview offscreen over a real host store: its first state with the counts filled in, the two
// scopes (standalone groups kept in one and dropped in the other), the custom list's search, rows, selection
// buttons and empty state, the private-key warning, invalid hosts beyond the eight described, a file whose
// groups form a cycle, an import that writes the library and its backup, and one whose save fails and keeps
// the sheet open; light and dark screenshots of both scopes.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostSheetFixture.h"

#include "Support/Hosts/HostStoreFixture.h"
#include "Support/Hosts/HostTransferFixtures.h"

#include "Kelvary/Views/Settings/ImportPreviewView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

using namespace Kelvary;
using namespace UITest;

namespace {

// Checks that the import sheet's figures, rows, buttons and messages follow the payload, the
// chosen scope and the chosen hosts. A payload built by hand goes into open(), which shows the
// sheet over the fixture's store. The tests then drive its controls and compare metricRows() with
// a literal table from counts(). The store already holds one host before a sheet opens, and the
// duplicate and final host counts depend on it. The finish callback appends to completions, so
// that list shows whether an import ended and with which message.
const auto* const importPreviewViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// The port is left at its default, which the subtitles later show as 22. A referenced key sets
// both the flag and the agent login, so the two can't disagree in a fixture host.
HostImportHost importHost(const std::string& name, const std::string& hostname, const std::string& username,
                          std::optional<std::string> group = std::nullopt, bool referencedKey = false)
{
    HostImportHost host;
    host.name = name;
    host.hostname = hostname;
    host.username = username;
    host.groupSourceID = std::move(group);
    host.referencedPrivateKey = referencedKey;
    host.authenticationMethod = referencedKey ? AuthenticationMethod::sshAgent : AuthenticationMethod::password;
    return host;
}

// Prod with Web below it, a Lab group no host uses, and three hosts: one stored already (db), one that used
// a key, and one without a name or login.
HostImportPayload typicalPayload()
{
    HostImportPayload payload;
    payload.format = HostTransferFormat::termius;
    payload.sourceDescription = "Termius";
    payload.groups = {{"1", "Prod", std::nullopt, std::nullopt}, {"2", "Web", "1", std::nullopt},
                      {"3", "Lab", std::nullopt, std::nullopt}};
    // The third host has a blank name, so its row title falls back to the hostname. Its empty
    // username and its hostname are what line up with the stored host.
    payload.hosts = {importHost("web-1", "web1.example.com", "deploy", "2"),
                     importHost("bastion", "bastion.example.com", "ops", "1", true),
                     importHost("  ", "db.example.com", "", std::nullopt)};
    payload.referencedPrivateKeyCount = 1;
    return payload;
}

// Builds the same shape metricRows() returns, so one comparison covers labels, values, row order
// and the absence of extra rows.
std::vector<std::pair<QString, QString>> counts(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    std::vector<std::pair<QString, QString>> result;
    for (const auto& [label, value] : rows) result.emplace_back(text(label), text(value));
    return result;
}

class ImportPreviewTest : public HostSheetTest {
protected:
    void SetUp() override
    {
        HostSheetTest::SetUp();
        // A fatal failure in the base set-up returns only from that function, so without this
        // check the code below would go on to use a store that may not exist.
        if (HasFatalFailure()) return;
        // No username is set, as in the payload's third host. The names differ ("stored db"
        // against blanks), so the duplicate is found without the name.
        HostProfile stored;
        stored.name = "stored db";
        stored.hostname = "db.example.com";
        ASSERT_TRUE(store->save(stored).ok());
    }

    // The sheet keeps a callback that captures the fixture, so it must go before the fixture does;
    // a local in the test body meets that. Events are processed once after show() so the first
    // layout is done before a test reads sizes or visibility.
    std::unique_ptr<ImportPreviewView> open(HostImportPayload payload)
    {
        auto sheet = std::make_unique<ImportPreviewView>(std::move(payload), *store,
                                                         [this](const QString& message) { completions.push_back(message); });
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }

    std::vector<QString> completions;
};

} // namespace

TEST_F(ImportPreviewTest, TheSheetOpensOnEveryHostWithItsCountsFilledIn)
{
    auto sheet = open(typicalPayload());
    EXPECT_EQ(sheet->selectionMode(), HostSelectionMode::all);
    EXPECT_EQ(sheet->duplicatePolicy(), HostImportDuplicatePolicy::skipExisting);
    // Indexes are zero-based positions in the payload's host list, not rows of the visible list.
    EXPECT_EQ(sheet->selectedHostIndexes(), (std::set<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(sheet->height(), 590);
    EXPECT_EQ(sheet->width(), 680);
    ASSERT_TRUE(sheet->preview());
    // Lab stays: a decoded file keeps its standalone groups.
    EXPECT_EQ(sheet->metricRows(), counts({{"來源主機", "3"}, {"將匯入", "2"}, {"將新增群組", "3"}, {"將跳過重複", "1"}}));
    EXPECT_TRUE(sheet->importButton()->isEnabled());
    ASSERT_NE(sheet->privateKeyWarning(), nullptr);
    EXPECT_EQ(sheet->privateKeyWarning()->text(), text("所選主機中有 1 台原本參照私鑰，將改用 SSH Agent／SSH Config。"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("source"))->text(), text("來源：Termius 主機資料 JSON · Termius"));
    EXPECT_FALSE(sheet->issuesToggle()->isVisible());
    EXPECT_EQ(sheet->errorLine(), nullptr);
    screenshots(*sheet, "import-preview", "all");

    // Keeping both imports the duplicate too.
    sheet->setDuplicatePolicy(HostImportDuplicatePolicy::keepBoth);
    // With the duplicate kept, the import count rises from 2 to 3 and the skipped count falls from
    // 1 to 0; the groups don't change.
    EXPECT_EQ(sheet->metricRows(), counts({{"來源主機", "3"}, {"將匯入", "3"}, {"將新增群組", "3"}, {"將跳過重複", "0"}}));
    EXPECT_EQ(sheet->policyMenu()->currentText(), text("保留兩筆"));
}

TEST_F(ImportPreviewTest, TheCustomScopeNarrowsHostsAndGroupsAndListsThemBySearch)
{
    auto sheet = open(typicalPayload());
    sheet->setSelectionMode(HostSelectionMode::custom);
    // The height is waited for rather than read at once, because the growth from 590 to 700 need
    // not be finished when the setter returns.
    ASSERT_TRUE(waitUntil([&] { return sheet->height() == 700; }));
    // Every host chosen, but the groups no chosen host reaches are dropped: Lab goes.
    EXPECT_EQ(sheet->metricRows(), counts({{"來源主機", "3"}, {"已選主機", "3"}, {"將匯入", "2"}, {"將新增群組", "2"},
                                           {"將跳過重複", "1"}}));
    EXPECT_EQ(sheet->hostTitle(0), text("web-1"));
    EXPECT_EQ(sheet->hostSubtitle(0), text("deploy@web1.example.com:22 · Prod / Web"));
    EXPECT_EQ(sheet->hostTitle(2), text("db.example.com"));
    EXPECT_EQ(sheet->hostSubtitle(2), text("db.example.com:22 · 未分類"));
    screenshots(*sheet, "import-preview", "custom");

    // Blank text counts as no search, and case is ignored. "ops" is found in the login, and "prod
    // /" in the group path: it matches "Prod / Web" but not bastion, whose path is just "Prod".
    const struct {
        const char* search;
        std::vector<std::int64_t> rows;
    } searches[] = {{"   ", {0, 1, 2}}, {"WEB", {0}}, {"ops", {1}}, {"prod /", {0}}, {"nothing", {}}};
    for (const auto& search : searches) {
        sheet->searchField()->setText(text(search.search));
        EXPECT_EQ(sheet->filteredHostIndexes(), search.rows) << search.search;
        EXPECT_EQ(sheet->hostList()->model()->rowCount(), static_cast<int>(search.rows.size())) << search.search;
        EXPECT_EQ(sheet->showsEmptyList(), search.rows.empty()) << search.search;
    }
    EXPECT_EQ(sheet->selectedHostIndexes().size(), 3u) << "a search never changes the choice";

    // Only the bastion, through its row in a search that hides the others.
    sheet->searchField()->setText(text("bastion"));
    // Clicked while the list shows only bastion, yet the chosen count drops to 0, so the button
    // clears hidden hosts too.
    sheet->deselectAllButton()->click();
    EXPECT_EQ(sheet->metricRows(), counts({{"來源主機", "3"}, {"已選主機", "0"}, {"將匯入", "0"}, {"將新增群組", "0"},
                                           {"將跳過重複", "0"}}));
    EXPECT_FALSE(sheet->importButton()->isEnabled());
    EXPECT_FALSE(sheet->deselectAllButton()->isEnabled());
    EXPECT_TRUE(sheet->selectAllButton()->isEnabled());
    EXPECT_EQ(sheet->privateKeyWarning(), nullptr);
    // Row 0 of the filtered list is host 1 of the payload. Checking it must select index 1, which
    // fails if the model takes its row number for the host index.
    const QModelIndex row = sheet->hostList()->model()->index(0, 0);
    ASSERT_TRUE(sheet->hostList()->model()->setData(row, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(sheet->selectedHostIndexes(), (std::set<std::int64_t>{1}));
    EXPECT_EQ(sheet->metricRows(), counts({{"來源主機", "3"}, {"已選主機", "1"}, {"將匯入", "1"}, {"將新增群組", "1"},
                                           {"將跳過重複", "0"}}));
    ASSERT_NE(sheet->privateKeyWarning(), nullptr);

    // "全部選取" takes the hosts the search hides as well; the choice survives a trip to the other scope.
    sheet->selectAllButton()->click();
    EXPECT_EQ(sheet->selectedHostIndexes().size(), 3u);
    EXPECT_FALSE(sheet->selectAllButton()->isEnabled());
    sheet->deselectAllButton()->click();
    sheet->setHostSelected(0, true);
    sheet->setSelectionMode(HostSelectionMode::all);
    // Row 1 is the import count here, because the chosen-hosts row exists only in the custom
    // scope. Three hosts less one duplicate gives 2, although only host 0 is chosen.
    EXPECT_EQ(sheet->metricRows()[1].second, text("2")) << "scope all imports the whole file";
    sheet->setSelectionMode(HostSelectionMode::custom);
    EXPECT_EQ(sheet->selectedHostIndexes(), (std::set<std::int64_t>{0}));
}

TEST_F(ImportPreviewTest, AFileOfOnlyGroupsImportsTheGroups)
{
    HostImportPayload payload;
    payload.groups = {{"a", "Empty", std::nullopt, std::nullopt}};
    auto sheet = open(payload);
    EXPECT_EQ(sheet->metricRows(), counts({{"來源主機", "0"}, {"將匯入", "0"}, {"將新增群組", "1"}, {"將跳過重複", "0"}}));
    // Zero hosts don't disable the button as long as a group would be created; with every host
    // deselected in the custom scope both counts are 0 and it is disabled.
    ASSERT_TRUE(sheet->importButton()->isEnabled());
    sheet->importButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(completions, (std::vector<QString>{text("已匯入 0 台主機、建立 1 個群組；跳過 0 筆重複資料。")}));
    EXPECT_EQ(store->groups().size(), 1u);
}

TEST_F(ImportPreviewTest, InvalidHostsAreCountedInFullAndDescribedUpToEight)
{
    HostImportPayload payload;
    // The empty hostname is what makes these ten invalid; the empty username is fine, as the good
    // host below has one too.
    for (int index = 0; index < 10; ++index) payload.hosts.push_back(importHost("bad " + std::to_string(index), "", ""));
    payload.hosts.push_back(importHost("good", "good.example.com", ""));
    auto sheet = open(payload);
    // The invalid row is added only when there is something to count, so the other tests' tables
    // have no such row.
    EXPECT_EQ(sheet->metricRows(), counts({{"來源主機", "11"}, {"將匯入", "1"}, {"將新增群組", "0"}, {"將跳過重複", "0"},
                                           {"無效主機", "10"}}));
    ASSERT_TRUE(sheet->issuesToggle()->isVisible());
    EXPECT_FALSE(sheet->issuesList()->isVisible()) << "collapsed at first";
    sheet->issuesToggle()->click();
    EXPECT_TRUE(sheet->issuesList()->isVisible());
    // One line per described host, so 8 lines stand for the 10 counted above.
    EXPECT_EQ(sheet->issuesList()->text().split(QLatin1Char('\n')).size(), 8);
    EXPECT_TRUE(sheet->issuesList()->text().startsWith(text("bad 0：主機位址格式不正確。")));
}

TEST_F(ImportPreviewTest, AGroupCycleLeavesNoPreviewAndNoImport)
{
    HostImportPayload payload;
    // Each group names the other as its parent, so a walk up from either never reaches a root.
    payload.groups = {{"x", "X", "y", std::nullopt}, {"y", "Y", "x", std::nullopt}};
    payload.hosts = {importHost("web", "web.example.com", "", "x")};
    auto sheet = open(payload);
    EXPECT_FALSE(sheet->preview());
    ASSERT_NE(sheet->errorLine(), nullptr);
    EXPECT_EQ(sheet->errorLine()->text(), text("匯入檔的群組階層遺失上層群組或形成循環。"));
    // The source count comes from the payload and survives the missing preview; the other figures
    // fall to 0.
    EXPECT_EQ(sheet->metricRows(), counts({{"來源主機", "1"}, {"將匯入", "0"}, {"將新增群組", "0"}, {"將跳過重複", "0"}}));
    EXPECT_FALSE(sheet->importButton()->isEnabled());
    EXPECT_FALSE(sheet->issuesToggle()->isVisible());
}

TEST_F(ImportPreviewTest, AnImportWritesTheLibraryAndItsBackupAndAFailedSaveKeepsTheSheetOpen)
{
    auto sheet = open(typicalPayload());
    // Blocked only after the sheet is open, so the preview is worked out normally and just the
    // save fails.
    HostsTest::blockFile(HostsTest::rootFile("hosts.json"));
    sheet->importButton()->click();
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_NE(sheet->errorLine(), nullptr);
    EXPECT_FALSE(sheet->errorLine()->text().isEmpty());
    EXPECT_TRUE(sheet->preview()) << "the preview stays";
    EXPECT_TRUE(sheet->importButton()->isEnabled());
    EXPECT_TRUE(completions.empty());
    // Still just the host from set-up: a failed save leaves none of the imported hosts in the
    // store's memory.
    EXPECT_EQ(store->hosts().size(), 1u);
    screenshots(*sheet, "import-preview", "error");

    HostsTest::unblockFile(HostsTest::rootFile("hosts.json"));
    sheet->importButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(completions, (std::vector<QString>{text("已匯入 2 台主機、建立 3 個群組；跳過 1 筆重複資料。")}));
    // One stored host plus the two imported; the duplicate adds nothing.
    EXPECT_EQ(store->hosts().size(), 3u);
    EXPECT_EQ(store->lastNotice(), "已匯入 2 台主機與 3 個群組。匯入前資料已備份。");
    // Read from disk, since the store's own list would look right even if nothing had been
    // written.
    EXPECT_NE(TestSupport::readFile(HostsTest::rootFile("hosts.json")).find("bastion.example.com"), std::string::npos);
    // The failed attempt counts as well: its backup is written before the save that fails, so 1 +
    // 1 gives 2. A missing folder would make the iterator throw and fail the test.
    std::size_t backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(HostsTest::rootFile("Import Backups"))) {
        (void)entry;
        ++backups;
    }
    EXPECT_EQ(backups, 2u) << "one backup per attempt";
}

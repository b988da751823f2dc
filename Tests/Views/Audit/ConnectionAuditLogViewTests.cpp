// Test labels: ui
// The connection log page and its rows on the offscreen platform over a real audit store and real files:
// the derived texts and column widths as tables, the search and the filter, the empty states, the error
// banner, the sync line, a live duration on virtual time, and the page inside the host library. Light and
// dark screenshots of each state are written into the build folder.

#include "Support/Hosts/HostLibraryFixture.h"

#include "Kelvary/Services/Audit/ConnectionAuditLogSync.h"
#include "Kelvary/Services/Audit/ConnectionAuditStore.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/Audit/ConnectionAuditLogView.h"
#include "Kelvary/Views/Audit/ConnectionAuditRow.h"
#include "Kelvary/Views/Hosts/HostLibraryState.h"
#include "Kelvary/Views/Hosts/HostLibraryView.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Kelvary;
namespace Text = ConnectionAuditRowText;

namespace {

// Dates are shown in the machine's time zone: fixed to Taipei before anything reads it.
struct TaipeiTime : ::testing::Environment {
    // Setting TZ alone is not enough, as the C library may keep the zone it has already read;
    // tzset makes it read the variable again. The third argument replaces a TZ inherited from the
    // shell.
    void SetUp() override
    {
        ::setenv("TZ", "Asia/Taipei", 1);
        ::tzset();
    }
};
// The initialisers of these two constants do the registering, so it happens during static
// initialisation, before main, with the time zone ahead of the view environment.
const auto* const connectionAuditLogViewTaipei = OndrelTest::addFileEnvironment(__FILE__, new TaipeiTime);
const auto* const connectionAuditLogViewViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// 2025-01-05 15:04:05 in Taipei.
constexpr double afternoon = 1736060645;

// Builds one appearance of the theme as a palette, so a test can switch a widget between light and
// dark without touching the system setting.
QPalette palette(bool dark)
{
    QPalette p;
    const auto pick = [dark](const AppThemeColor& c) { return dark ? c.dark() : c.light(); };
    p.setColor(QPalette::Window, pick(AppVisualTheme::contentBackground));
    p.setColor(QPalette::WindowText, pick(AppVisualTheme::primaryText));
    p.setColor(QPalette::Base, pick(AppVisualTheme::raisedSurface));
    p.setColor(QPalette::Text, pick(AppVisualTheme::primaryText));
    // Buttons are the one role that draws on a different theme colour in each appearance: the
    // subtle surface when dark, the raised surface when light.
    p.setColor(QPalette::Button, dark ? AppVisualTheme::subtleSurface.dark() : AppVisualTheme::raisedSurface.light());
    p.setColor(QPalette::ButtonText, pick(AppVisualTheme::primaryText));
    return p;
}

// The file lands next to the test executable, and the name is the only part that varies, so two
// states with the same name would overwrite each other's picture.
std::string screenshotPath(const std::string& name)
{
    return (QCoreApplication::applicationDirPath() + "/connection-log-" + QString::fromStdString(name) + ".png").toStdString();
}

// Both appearances of a widget as it stands; it is left light. The bottom left shows the page's background,
// or a row's surface where the rows fill the page.
void screenshots(QWidget& widget, const std::string& name, const AppThemeColor& bottom = AppVisualTheme::contentBackground)
{
    // Dark is taken first so that the widget ends up light. The events are processed before each
    // grab so that changes posted by the new palette are applied before the picture is taken.
    widget.setPalette(palette(true));
    QCoreApplication::processEvents();
    const QImage dark = widget.grab().toImage();
    EXPECT_TRUE(dark.save(QString::fromStdString(screenshotPath(name + "-dark"))));
    // Samples one pixel just inside the bottom left corner, two from the left and three up from
    // the height. The mask drops the alpha byte, so only red, green and blue are compared. A
    // widget that ignored the palette would fail here in one of the two appearances.
    EXPECT_EQ(dark.pixel(2, dark.height() - 3) & 0xFFFFFFu, bottom.dark().rgb() & 0xFFFFFFu) << name << ": dark";
    widget.setPalette(palette(false));
    QCoreApplication::processEvents();
    const QImage light = widget.grab().toImage();
    EXPECT_TRUE(light.save(QString::fromStdString(screenshotPath(name + "-light"))));
    EXPECT_EQ(light.pixel(2, light.height() - 3) & 0xFFFFFFu, bottom.light().rgb() & 0xFFFFFFu) << name << ": light";
    EXPECT_EQ(light.pixel(2, 2) & 0xFFFFFFu, 0xFFFFFFu) << name << ": the toolbar on the raised surface";
}

// A complete SSH record with fixed texts, so a test sets only the fields it is about. Ids are
// random, which keeps records with identical texts distinct. Times are seconds since 1970.
ConnectionAuditRecord record(ConnectionAuditStatus status, double startedAt, std::optional<double> endedAt = std::nullopt)
{
    ConnectionAuditRecord r;
    r.id = UUID::random();
    r.sessionID = UUID::random();
    r.hostID = UUID::random();
    r.hostName = "web-1";
    r.hostname = "10.0.0.1";
    r.port = 22;
    r.username = "deploy";
    r.connectionProtocol = "ssh";
    r.sourceDeviceID = UUID::random();
    r.sourceDeviceName = "Work Laptop";
    r.startedAt = Date::fromTimeIntervalSince1970(startedAt);
    // Without an end the record stays open, which is what the connecting, connected and
    // interrupted cases rely on.
    if (endedAt) r.endedAt = Date::fromTimeIntervalSince1970(*endedAt);
    r.status = status;
    return r;
}

// The automatic sync as the page sees it; the real one comes with the sync subsystem.
class LogSyncStandIn : public ConnectionAuditLogSync {
public:
    bool isEnabled() const override { return enabled; }
    AutomaticConnectionAuditSyncStatus status() const override { return current; }
    std::optional<Date> lastSuccessfulSyncAt() const override { return lastSuccess; }
    void requestLogsOpened() override { ++requests; }

    // Stores all three values before emitting, so a slot that runs directly from the signal reads
    // the new state and not a mixture. Leaving out the last argument clears an earlier success
    // date.
    void set(bool on, AutomaticConnectionAuditSyncStatus status, std::optional<Date> last = std::nullopt)
    {
        enabled = on;
        current = std::move(status);
        lastSuccess = last;
        emit changed();
    }

    // Sync starts switched off, so a page shows no sync line until a test calls set.
    bool enabled = false;
    AutomaticConnectionAuditSyncStatus current;
    std::optional<Date> lastSuccess;
    int requests = 0;
};

} // namespace

TEST(ConnectionAuditRowText, DatesDurationsRangesAndDetails)
{
    EXPECT_EQ(Text::startDate(Date::fromTimeIntervalSince1970(afternoon)), "2025年1月5日");
    EXPECT_EQ(Text::shortTime(Date::fromTimeIntervalSince1970(afternoon)), "下午3:04:05");

    // The field now matters only for records that are still open. The finished cases pass 0, far
    // before their start, so a duration wrongly measured against the clock would show up at once.
    struct Case {
        const char* name;
        ConnectionAuditRecord record;
        double now;
        QString range;
        QString duration;
        std::optional<QString> detail;
    };
    auto failedTitled = record(ConnectionAuditStatus::failed, afternoon, afternoon + 3);
    failedTitled.failureTitle = "主機金鑰不符";
    // The boundaries are worked in seconds. 3599 still prints as minutes and seconds, and 3600 is
    // the first value with an hour. 90061.9 is 25 hours (90000) plus 61 seconds with the fraction
    // dropped, giving 25:01:01, and its range ends at 4:05:06 with no hint of the next day. An end
    // 30 seconds before the start gives a duration of 0:00, while the range still prints the
    // recorded end.
    const Case cases[] = {
        {"59:59", record(ConnectionAuditStatus::completed, afternoon, afternoon + 3599), 0, "下午3:04:05－下午4:04:04", "持續 59:59", std::nullopt},
        {"one hour", record(ConnectionAuditStatus::completed, afternoon, afternoon + 3600), 0, "下午3:04:05－下午4:04:05", "持續 1:00:00", std::nullopt},
        {"25 hours", record(ConnectionAuditStatus::completed, afternoon, afternoon + 90061.9), 0, "下午3:04:05－下午4:05:06", "持續 25:01:01", std::nullopt},
        {"ended before it started", record(ConnectionAuditStatus::completed, afternoon, afternoon - 30), 0, "下午3:04:05－下午3:03:35", "持續 0:00", std::nullopt},
        {"interrupted", record(ConnectionAuditStatus::interrupted, afternoon), afternoon + 99, "下午3:04:05－—", "持續時間 —", "前次 App 未正常收尾"},
        {"connected, counting up", record(ConnectionAuditStatus::connected, afternoon), afternoon + 61, "下午3:04:05－現在", "持續 1:01", "工作階段進行中"},
        {"connecting", record(ConnectionAuditStatus::connecting, afternoon), afternoon + 2, "下午3:04:05－現在", "持續 0:02", std::nullopt},
        {"failed without a title", record(ConnectionAuditStatus::failed, afternoon, afternoon + 3), 0, "下午3:04:05－下午3:04:08", "持續 0:03", "SSH 連線未完成"},
        {"failed with a title", failedTitled, 0, "下午3:04:05－下午3:04:08", "持續 0:03", "主機金鑰不符"},
        {"cancelled", record(ConnectionAuditStatus::cancelled, afternoon, afternoon + 1), 0, "下午3:04:05－下午3:04:06", "持續 0:01", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text::timeRange(c.record), c.range);
        // For the interrupted record now is 99 seconds after the start, yet a dash is expected:
        // its end is unknown, so the clock must not be used to invent one.
        EXPECT_EQ(Text::durationText(c.record, Date::fromTimeIntervalSince1970(c.now)), c.duration);
        EXPECT_EQ(Text::resultDetail(c.record), c.detail);
    }

    // The presentation of each status.
    const std::tuple<ConnectionAuditStatus, const char*, const char*, Text::Tint> statuses[] = {
        {ConnectionAuditStatus::connecting, "連線中", "ellipsis.circle.fill", Text::Tint::orange},
        {ConnectionAuditStatus::connected, "已連線", "circle.fill", Text::Tint::green},
        {ConnectionAuditStatus::completed, "已完成", "checkmark.circle.fill", Text::Tint::green},
        {ConnectionAuditStatus::failed, "連線失敗", "xmark.circle.fill", Text::Tint::red},
        {ConnectionAuditStatus::cancelled, "已取消", "minus.circle.fill", Text::Tint::secondary},
        {ConnectionAuditStatus::interrupted, "未完整結束", "exclamationmark.circle.fill", Text::Tint::orange},
    };
    for (const auto& [status, title, symbol, tint] : statuses) {
        EXPECT_EQ(Text::statusTitle(status), QString::fromUtf8(title));
        // Both sides are C strings, so the characters are compared and not the pointers.
        EXPECT_STREQ(Text::statusSymbol(status), symbol);
        EXPECT_EQ(Text::statusTint(status), tint);
    }
}

TEST(ConnectionAuditRowText, AccessibleTextNamesTheDeviceOrUnknownAndTheStartInTheUsersLocale)
{
    // The spoken start time follows the default locale, unlike the fixed Chinese form of the
    // visible row, so the test pins the locale to get a known text.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto r = record(ConnectionAuditStatus::completed, afternoon, afternoon + 5);
    r.port = 2222;
    const QString described = Text::accessibilityDescription(r);
    // The start and the end of the text are checked separately, which leaves open what the locale
    // data puts between the minutes and PM.
    EXPECT_TRUE(described.startsWith("web-1，SSH deploy at 10.0.0.1 port 2222，來源裝置 Work Laptop，已完成，開始時間 1/5/2025, 3:04"))
        << described.toStdString();
    EXPECT_TRUE(described.endsWith("PM")) << described.toStdString();
    // A missing device name reads differently in two places: the spoken text says it is unknown,
    // the device column says that an old version did not record it.
    r.sourceDeviceName.reset();
    EXPECT_TRUE(Text::accessibilityDescription(r).contains("，來源裝置 未知，"));
    EXPECT_EQ(Text::deviceName(r), "舊版未記錄");
    EXPECT_EQ(Text::connectionLine(r), "SSH · deploy@10.0.0.1:2222");
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
}

TEST(ConnectionAuditColumnLayout, WidthsGrowBetweenTheBaseAndTheWidestLayout)
{
    // Between 690 and 1460 the four columns add up to the width less 90, of which 42 are the three
    // gaps of 14. At 1150, halfway from 840 to 1460, each column is halfway too: 180 and 210 give
    // 195. Below 840 all shrink by one factor: at 690 it is 600 / 750 = 0.8, so 180 becomes 144.
    // The factor stops at 0.72, reached at 630, so 100 gives the same widths; above 1460 nothing
    // grows.
    const std::tuple<double, double, double, double, double> cases[] = {
        {840, 180, 230, 200, 140},      {1460, 210, 520, 460, 180},     {3000, 210, 520, 460, 180},
        {630, 129.6, 165.6, 144, 100.8}, {100, 129.6, 165.6, 144, 100.8}, {1150, 195, 375, 330, 160},
        {690, 144, 184, 160, 112},
    };
    for (const auto& [width, time, host, device, result] : cases) {
        // Widths are fractional here and compared with a tolerance, since factors such as 0.72 are
        // not exact in binary.
        const ConnectionAuditColumnLayout layout(width);
        SCOPED_TRACE(width);
        EXPECT_NEAR(layout.timeWidth, time, 1e-9);
        EXPECT_NEAR(layout.hostWidth, host, 1e-9);
        EXPECT_NEAR(layout.deviceWidth, device, 1e-9);
        EXPECT_NEAR(layout.resultWidth, result, 1e-9);
        EXPECT_EQ(layout.spacing, 14);
    }
}

TEST(ConnectionAuditLogText, SearchAndFilterAsOneTable)
{
    // Each record carries the searched digits or words in a different field: 22 is part of a port,
    // a whole port or part of a name. The last two use port 443 and must drop out of that search.
    auto lower = record(ConnectionAuditStatus::completed, 300, 301);
    lower.hostName = "prod-db";
    lower.port = 2222;
    lower.sourceDeviceName = "Café Mac";
    auto port22 = record(ConnectionAuditStatus::failed, 200, 201);
    port22.hostName = "edge";
    port22.hostname = "edge.example.net";
    auto named22 = record(ConnectionAuditStatus::cancelled, 100, 101);
    named22.hostName = "host22";
    named22.port = 8022;
    auto noDevice = record(ConnectionAuditStatus::interrupted, 50);
    noDevice.sourceDeviceName.reset();
    noDevice.port = 2200;
    auto open = record(ConnectionAuditStatus::connected, 40);
    open.port = 443;
    auto opening = record(ConnectionAuditStatus::connecting, 30);
    opening.port = 443;
    // The start times fall from 300 to 30, so the list is already newest first, and the expected
    // results keep this order.
    const std::vector<ConnectionAuditRecord> all = {lower, port22, named22, noDevice, open, opening};
    // The port is added to the name because three of the records share the default name web-1 and
    // could not be told apart otherwise.
    const auto names = [](const std::vector<ConnectionAuditRecord>& records) {
        std::vector<std::string> found;
        for (const auto& r : records) found.push_back(r.hostName + ":" + std::to_string(r.port));
        return found;
    };
    using F = ConnectionAuditFilter;
    // The search ignores case but not accents, so "cafe" misses "Café". A blank search matches
    // everything. Typed text counts as one phrase over neighbouring fields: "edge.example.net 22"
    // matches address followed by port, the reverse order does not, and "db deploy" runs from the
    // end of the name into the username. The failed filter also takes cancelled and interrupted
    // records, and ongoing takes connecting and connected ones. Search and filter must both match,
    // so "host22" under completed finds nothing.
    const std::tuple<const char*, F, std::vector<std::string>> cases[] = {
        {"", F::all, {"prod-db:2222", "edge:22", "host22:8022", "web-1:2200", "web-1:443", "web-1:443"}},
        {"   ", F::all, {"prod-db:2222", "edge:22", "host22:8022", "web-1:2200", "web-1:443", "web-1:443"}},
        {"22", F::all, {"prod-db:2222", "edge:22", "host22:8022", "web-1:2200"}},
        {"PROD", F::all, {"prod-db:2222"}},
        {"cafe", F::all, {}},
        {"café", F::all, {"prod-db:2222"}},
        {"edge.example.net 22", F::all, {"edge:22"}},
        {"22 edge.example.net", F::all, {}},
        {"db deploy", F::all, {"prod-db:2222"}},
        {"", F::completed, {"prod-db:2222"}},
        {"", F::failed, {"edge:22", "host22:8022", "web-1:2200"}},
        {"", F::ongoing, {"web-1:443", "web-1:443"}},
        {"host22", F::completed, {}},
    };
    for (const auto& [search, filter, expected] : cases) {
        SCOPED_TRACE(std::string(search) + " / " + ConnectionAuditLogText::rawValue(filter));
        EXPECT_EQ(names(ConnectionAuditLogText::filteredRecords(all, QString::fromUtf8(search), filter)), expected);
    }
    // Raw values are matched exactly, with case; an unknown one yields no filter instead of a
    // default.
    EXPECT_EQ(ConnectionAuditLogText::filterFromRawValue("failed"), F::failed);
    EXPECT_EQ(ConnectionAuditLogText::filterFromRawValue("Failed"), std::nullopt);
    EXPECT_EQ(ConnectionAuditLogText::subtitle(3), "3 筆互動式 SSH 連線記錄 · 保留 30 天");
}

class ConnectionAuditLogViewTest : public ::testing::Test {
protected:
    void makeStore(const std::vector<ConnectionAuditRecord>& finalized)
    {
        // The folder and file are in place before the store is constructed on that path, so the
        // records come in through the store's own loading and not through a test shortcut.
        std::filesystem::create_directories(folder.file("root"));
        TestSupport::writeFile(path, *encodedConnectionAuditDocument(ConnectionAuditDocument{1, finalized}));
        // The clock reads the fixture's now on each call, so a test moves time by assigning to it.
        // The store and the page share that value and cannot disagree.
        store = std::make_unique<ConnectionAuditStore>(path, 5000, [this] { return Date::fromTimeIntervalSince1970(now); },
                                                       UUID::random(), "Work Laptop");
    }

    // Needs a store, since it is dereferenced here. Calling it again replaces the earlier page,
    // which is how one test goes through several widths. The light palette is set before the page
    // is first shown.
    void makePage(int width = 1100, int height = 620)
    {
        page = std::make_unique<ConnectionAuditLogView>(*store, &sync, [this] { ++returns; },
                                                        [this] { return Date::fromTimeIntervalSince1970(now); });
        page->setPalette(palette(false));
        page->resize(width, height);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        QCoreApplication::processEvents();
    }

    // The order matters. The page goes first because it refers to the store. Queued saves then
    // finish while the folder still exists, and the events they posted are delivered before the
    // store is destroyed. The check covers a test that ended before making a store.
    void TearDown() override
    {
        page.reset();
        if (store) store->waitForQueuedSaves();
        QCoreApplication::processEvents();
        store.reset();
    }

    // Declared before path, whose initialiser uses it, and so also destroyed after all the other
    // members, when nothing has files open in it any more.
    TestSupport::TemporaryDirectory folder;
    std::string path = folder.file("root/connection-audit-log.json");
    // Two hours after the sample start, so records from that afternoon lie in the past unless a
    // test moves the clock.
    double now = afternoon + 7200;
    std::unique_ptr<ConnectionAuditStore> store;
    LogSyncStandIn sync;
    std::unique_ptr<ConnectionAuditLogView> page;
    int returns = 0;
};

TEST_F(ConnectionAuditLogViewTest, EveryStatusAsARowNewestFirstWithItsTexts)
{
    auto failed = record(ConnectionAuditStatus::failed, afternoon - 400, afternoon - 398);
    failed.failureTitle = "SSH 驗證失敗：帳號或密碼錯誤，或伺服器拒絕了這個金鑰，請確認後再試一次";
    // Looks like markup on purpose: a label that detected rich text would show a bold word and
    // lose the tags.
    failed.hostName = "<b>bold</b>";
    failed.platform = HostPlatform::ubuntu;
    // Merged from sync after the load, so no device name is filled in.
    auto cancelled = record(ConnectionAuditStatus::cancelled, afternoon - 300, afternoon - 299);
    cancelled.sourceDeviceName.reset();
    auto interrupted = record(ConnectionAuditStatus::interrupted, afternoon - 200);
    interrupted.platform = HostPlatform::rockyLinux;
    auto completed = record(ConnectionAuditStatus::completed, afternoon - 100, afternoon + 3500);
    makeStore({failed, interrupted, completed});
    store->mergeFinalizedFromSync({cancelled}, Date::fromTimeIntervalSince1970(now));
    HostProfile connectedHost;
    connectedHost.name = "db";
    connectedHost.hostname = "db.internal";
    connectedHost.username = "postgres";
    connectedHost.detectedPlatform = HostPlatform::debian;
    // The clock is moved before each begin because the store stamps the start time from it. The
    // three sessions start 10, 20 and 30 seconds after the sample time, which fixes their order in
    // the list.
    now = afternoon + 10;
    store->begin(UUID::random(), connectedHost, "postgres");
    const UUID live = UUID::random();
    now = afternoon + 20;
    store->begin(live, connectedHost, "postgres");
    store->markConnected(live, std::nullopt);
    now = afternoon + 30;
    HostProfile opening = connectedHost;
    opening.name = "";
    store->begin(UUID::random(), opening, "admin");
    // The connected session began at second 20, so at 95 it has run for 75 seconds, the 1:15
    // expected below.
    now = afternoon + 95;
    makePage(1460, 760);

    EXPECT_EQ(page->subtitleText(), "7 筆互動式 SSH 連線記錄 · 保留 30 天");
    EXPECT_FALSE(page->showsEmptyState());
    const auto rows = page->rows();
    // Three records come from the file, one from the merge and three from begin.
    ASSERT_EQ(rows.size(), 7u);
    std::vector<QString> titles;
    for (auto* row : rows) titles.push_back(row->resultTitleText());
    // Sorted by start time with the newest on top: seconds 30, 20 and 10, then -100, -200, -300
    // and -400. The cancelled record was merged in last, yet it takes its place by time.
    EXPECT_EQ(titles, (std::vector<QString>{"連線中", "已連線", "連線中", "已完成", "未完整結束", "已取消", "連線失敗"}));
    EXPECT_EQ(rows[0]->hostNameText(), "db.internal") << "a blank name shows the address";
    EXPECT_EQ(rows[1]->resultDetailText(), "工作階段進行中");
    EXPECT_EQ(rows[1]->timeRangeText(), "下午3:04:25－現在");
    EXPECT_EQ(rows[1]->durationText(), "持續 1:15");
    // From 100 seconds before the sample time to 3500 after it is 3600 seconds, exactly one hour.
    EXPECT_EQ(rows[3]->durationText(), "持續 1:00:00");
    EXPECT_EQ(rows[4]->resultDetailText(), "前次 App 未正常收尾");
    EXPECT_EQ(rows[4]->durationText(), "持續時間 —");
    EXPECT_TRUE(rows[4]->showsPlatformBadge());
    EXPECT_EQ(rows[5]->deviceText(), "舊版未記錄");
    EXPECT_EQ(rows[5]->deviceToolTip(), "舊版未記錄");
    EXPECT_FALSE(rows[5]->showsPlatformBadge()) << "no platform: the generic network tile";
    EXPECT_EQ(rows[5]->resultDetailText(), "");
    EXPECT_EQ(rows[6]->hostNameText(), "<b>bold</b>") << "shown as plain text";
    EXPECT_EQ(rows[6]->connectionText(), "SSH · deploy@10.0.0.1:22");
    EXPECT_EQ(rows[6]->startDateText(), "2025年1月5日");
    screenshots(*page, "all-statuses");
}

TEST_F(ConnectionAuditLogViewTest, OpenRowsCountUpOnVirtualTimeFromOneTimerThatRunsOnlyWhileTheyShow)
{
    makeStore({record(ConnectionAuditStatus::completed, afternoon - 100, afternoon - 40)});
    makePage();
    EXPECT_FALSE(page->liveTimerRunning()) << "no open row";
    const UUID session = UUID::random();
    now = afternoon;
    HostProfile profile;
    profile.name = "web-1";
    profile.hostname = "10.0.0.1";
    store->begin(session, profile, "deploy");
    // No events are processed in between: the page has to follow the store's change at once, both
    // in its rows and in starting the timer.
    EXPECT_TRUE(page->liveTimerRunning());
    // The pointer is kept through the refreshes below, so these must update the existing row and
    // not replace it.
    ConnectionAuditRow* live = page->rows().front();
    EXPECT_EQ(live->durationText(), "持續 0:00");
    const QString finalizedDuration = page->rows().back()->durationText();
    for (int second = 1; second <= 3; ++second) {
        now = afternoon + second;
        // Calls the refresh directly, so the test does not wait for real seconds to pass.
        page->refreshLiveRows();
        EXPECT_EQ(live->durationText(), QString("持續 0:0%1").arg(second));
    }
    // 3725 seconds are one hour (3600), two minutes (120) and five seconds.
    now = afternoon + 3725;
    page->refreshLiveRows();
    EXPECT_EQ(live->durationText(), "持續 1:02:05");
    EXPECT_EQ(page->rows().back()->durationText(), finalizedDuration) << "finalized rows do not move";
    page->hide();
    EXPECT_FALSE(page->liveTimerRunning());
    page->show();
    EXPECT_TRUE(page->liveTimerRunning());
    // The clock still stands at 3725, so the end recorded here freezes the duration at the value
    // last shown. The row is fetched again afterwards, as a change of the log may rebuild the
    // rows.
    store->finishCompleted(session, 0);
    EXPECT_FALSE(page->liveTimerRunning());
    EXPECT_EQ(page->rows().front()->durationText(), "持續 1:02:05");
}

TEST_F(ConnectionAuditLogViewTest, EmptyStatesFollowTheCriteriaAsTyped)
{
    makeStore({});
    makePage(840, 480);
    EXPECT_TRUE(page->showsEmptyState());
    EXPECT_EQ(page->emptyTitleText(), "尚無連線記錄");
    EXPECT_EQ(page->emptyDescriptionText(), "從這個版本開始，由主機庫開啟的互動式 SSH 連線會記錄於此；不會保存命令或終端輸出。");
    EXPECT_FALSE(page->showsErrorBanner());
    screenshots(*page, "empty");
    // Spaces filter nothing out, but they count as typed criteria, so even over an empty log the
    // text changes from "no records yet" to "nothing matches".
    page->searchField()->setText("   ");
    EXPECT_EQ(page->emptyTitleText(), "找不到符合的記錄");
    EXPECT_EQ(page->emptyDescriptionText(), "請調整搜尋文字或結果篩選。");
    page->searchField()->clear();
    page->filterPicker()->setCurrentIndex(2);
    EXPECT_EQ(page->filterPicker()->currentText(), "失敗／取消");
    EXPECT_EQ(page->emptyTitleText(), "找不到符合的記錄");

    // With records, a search of spaces shows them all; the subtitle counts all whatever is shown.
    store->mergeFinalizedFromSync({record(ConnectionAuditStatus::completed, afternoon, afternoon + 1),
                                   record(ConnectionAuditStatus::failed, afternoon + 2, afternoon + 3),
                                   record(ConnectionAuditStatus::completed, afternoon + 4, afternoon + 5)},
                                  Date::fromTimeIntervalSince1970(afternoon + 10));
    // The filter set above is still on when the records arrive, so only the failed one of the
    // three is shown.
    EXPECT_EQ(page->shownRecordCount(), 1u);
    EXPECT_TRUE(page->subtitleText().startsWith("3 "));
    page->filterPicker()->setCurrentIndex(0);
    page->searchField()->setText("   ");
    EXPECT_EQ(page->shownRecordCount(), 3u);
    screenshots(*page, "search-spaces");
}

TEST_F(ConnectionAuditLogViewTest, TheErrorBannerStandsOverTheEmptyState)
{
    std::filesystem::create_directories(folder.file("root"));
    // Well-formed JSON with a record that has no fields, so reading fails on the content and not
    // on the syntax. The store is built by hand here because makeStore would write a valid file.
    TestSupport::writeFile(path, "{\"schemaVersion\":1,\"records\":[{}]}");
    store = std::make_unique<ConnectionAuditStore>(path, 5000, [this] { return Date::fromTimeIntervalSince1970(now); },
                                                   UUID::random(), "Work Laptop");
    makePage(840, 480);
    EXPECT_TRUE(page->showsErrorBanner());
    EXPECT_EQ(page->errorBannerText(), "無法讀取既有連線紀錄；已保留損壞備份並以空白記錄啟動。");
    EXPECT_TRUE(page->showsEmptyState());
    screenshots(*page, "error-banner");
    // Starting a session causes a save. Waiting completes the write, and processing events then
    // lets its result reach the page; without both steps the banner could still be standing.
    store->begin(UUID::random(), HostProfile{}, "root");
    store->waitForQueuedSaves();
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->showsErrorBanner()) << "cleared by the next successful save";
}

TEST_F(ConnectionAuditLogViewTest, TheSyncLineShowsOnlyWhileSyncIsOnAndAFailureInOrange)
{
    makeStore({record(ConnectionAuditStatus::completed, afternoon, afternoon + 60)});
    makePage(840, 400);
    EXPECT_EQ(sync.requests, 1) << "one request per showing";
    EXPECT_FALSE(page->showsSyncLine());
    // No case passes a success date, so the second line has to stay empty. A failure shows its own
    // message after the prefix instead of a fixed text.
    const std::pair<AutomaticConnectionAuditSyncStatus, const char*> cases[] = {
        {{AutomaticConnectionAuditSyncStatus::Kind::disabled, ""}, "Logs：未啟用"},
        {{AutomaticConnectionAuditSyncStatus::Kind::idle, ""}, "Logs：同步完成"},
        {{AutomaticConnectionAuditSyncStatus::Kind::scheduled, ""}, "Logs：已排入同步"},
        {{AutomaticConnectionAuditSyncStatus::Kind::syncing, ""}, "Logs：正在同步"},
        {{AutomaticConnectionAuditSyncStatus::Kind::cancelled, ""}, "Logs：同步已取消"},
        {{AutomaticConnectionAuditSyncStatus::Kind::failed, "雲端連線紀錄格式不正確。"}, "Logs：雲端連線紀錄格式不正確。"},
    };
    for (const auto& [status, text] : cases) {
        sync.set(true, status);
        EXPECT_TRUE(page->showsSyncLine());
        EXPECT_EQ(page->syncStatusLineText(), QString::fromUtf8(text));
        EXPECT_EQ(page->lastSuccessLineText(), "");
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    sync.set(true, {AutomaticConnectionAuditSyncStatus::Kind::failed, "同步失敗：網路無法連線"},
             Date::fromTimeIntervalSince1970(afternoon));
    // Only the beginning is compared, so the AM or PM part of the locale's format is left open.
    EXPECT_TRUE(page->lastSuccessLineText().startsWith("最後成功：Jan 5, 2025, 3:04:05")) << page->lastSuccessLineText().toStdString();
    screenshots(*page, "sync-failed");
    QLocale::setDefault(QLocale::c());
    sync.set(false, {AutomaticConnectionAuditSyncStatus::Kind::idle, ""});
    EXPECT_FALSE(page->showsSyncLine());
    // Hiding and showing again brings the count to two, which also proves that none of the status
    // changes above asked for a round.
    page->hide();
    page->show();
    EXPECT_EQ(sync.requests, 2);
}

TEST_F(ConnectionAuditLogViewTest, ColumnWidthsFollowThePageWidth)
{
    std::vector<ConnectionAuditRecord> records;
    // One record per minute going backwards, each 30 seconds long, so the first is the newest. 120
    // are more than a page of this height needs to fill itself.
    for (int i = 0; i < 120; ++i) records.push_back(record(ConnectionAuditStatus::completed, afternoon - i * 60, afternoon - i * 60 + 30));
    makeStore(records);
    // Whole pixels with the fraction cut off, not rounded: at 630 the layout's 129.6, 165.6 and
    // 100.8 become 129, 165 and 100.
    const std::tuple<int, std::vector<int>> cases[] = {
        {630, {129, 165, 144, 100}},
        {840, {180, 230, 200, 140}},
        {1460, {210, 520, 460, 180}},
    };
    for (const auto& [width, expected] : cases) {
        SCOPED_TRACE(width);
        makePage(width, 520);
        EXPECT_EQ(page->headerWidths(), expected);
        ASSERT_FALSE(page->rows().empty());
        EXPECT_LT(page->rows().size(), 120u) << "rows are built as the list scrolls";
        EXPECT_EQ(page->width(), width);
        // Here the rows reach the bottom edge, so the sampled corner shows their surface and not
        // the page background.
        screenshots(*page, "width-" + std::to_string(width), AppVisualTheme::raisedSurface);
    }
    // Scrolling to the end builds the rest.
    QScrollBar* bar = page->list()->verticalScrollBar();
    // Building more rows lengthens the scroll range, so the maximum is read afresh on each pass.
    // Ten passes are the limit, so a list that stops growing fails the check below instead of
    // looping for ever.
    for (int i = 0; i < 10 && page->rows().size() < 120; ++i) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(page->rows().size(), 120u);
    // A change of the log keeps the rows built so far, so the list stays where it was.
    store->mergeFinalizedFromSync({record(ConnectionAuditStatus::failed, afternoon + 1, afternoon + 2)},
                                  Date::fromTimeIntervalSince1970(afternoon + 10));
    // The new record matches and is counted, but the number of built rows stays at 120; falling
    // back to the first batch would throw the reader back up the list.
    EXPECT_EQ(page->shownRecordCount(), 121u);
    EXPECT_EQ(page->rows().size(), 120u);
}

// Inside the host library: "Logs" shows a fresh page, which asks for a round once per showing, and
// "返回主機" goes back to all hosts.
class HostLibraryLogsTest : public UITest::HostLibraryTest {};

TEST_F(HostLibraryLogsTest, LogsButtonShowsAFreshPageAndTheBackButtonReturnsToAllHosts)
{
    // The folder, the stores and the sync are declared before the library and so outlive it, as it
    // works on them until it is destroyed.
    TestSupport::TemporaryDirectory folder;
    KnownHostsStore knownHosts(folder.file("known_hosts"));
    ConnectionAuditStore audit(folder.file("connection-audit-log.json"), 5000, Date::now, UUID::random(), "desk");
    LogSyncStandIn sync;
    HostLibraryView library(*store, knownHosts, {});
    library.setConnectionLog(&audit, &sync);
    library.resize(1000, 600);
    library.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&library));
    ASSERT_TRUE(library.logsButton());
    EXPECT_EQ(library.logsButton()->text(), "Logs");
    // Starts from a group, so that the back button is seen to go to all hosts and not to the
    // earlier selection.
    library.setSelection(HostLibrarySelection::group(web.id));

    for (int visit = 1; visit <= 2; ++visit) {
        QTest::mouseClick(library.logsButton(), Qt::LeftButton);
        EXPECT_EQ(library.selection(), HostLibrarySelection::logs());
        ASSERT_TRUE(library.connectionLogPage());
        EXPECT_TRUE(library.connectionLogPage()->isVisible());
        EXPECT_EQ(library.connectionLogPage()->searchField()->text(), "") << "a fresh page on every visit";
        EXPECT_EQ(sync.requests, visit);
        // Leaves text behind on purpose: the second visit finds the field empty only if the page
        // was built anew.
        library.connectionLogPage()->searchField()->setText("web");
        QTest::mouseClick(library.connectionLogPage()->backButton(), Qt::LeftButton);
        EXPECT_EQ(library.selection(), HostLibrarySelection::all());
        // The page is already gone when the click returns, so a pointer to it must not be kept
        // across the back button.
        EXPECT_FALSE(library.connectionLogPage());
    }
    // Saves still queued write into the temporary folder, so they are finished before it is
    // removed at the end of the test.
    audit.waitForQueuedSaves();
}

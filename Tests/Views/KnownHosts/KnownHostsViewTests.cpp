// Test labels: ui
// The known-hosts page on the offscreen platform over a real store and real files: its empty states with
// and without the user's file, the summary and load button before and after an import, the rows (hashed
// host, certificate-authority badge, red revoked symbol), the search, a load that fails, and the way back.
// Light and dark screenshots of each state are written into the build folder.

#include "Kelvary/Services/Common/AppPaths.h"
#include "Kelvary/Services/KnownHosts/KnownHostsStore.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/KnownHosts/KnownHostsList.h"
#include "Kelvary/Views/KnownHosts/KnownHostsView.h"
#include "Support/FileEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using namespace Kelvary;

namespace {

// A QApplication on the offscreen platform with a fixed font set (DejaVu, and Droid Sans Fallback for the
// Chinese texts), the Adwaita symbols, and a private data folder for the application-support root.
class KnownHostsViewEnvironment : public ::testing::Environment {
public:
    // Order matters: the fonts, the data folder and the three environment variables must be in
    // place before the QApplication is built, because Qt and fontconfig read them as they start
    // up.
    void SetUp() override
    {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "corvane-ui-XXXXXX").string();
        // mkdtemp replaces the six X's inside the string's own buffer, so afterwards the pattern
        // holds the real folder's path.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::create_directories(folder_ / "fonts");
        fs::create_directories(folder_ / "data");
        // Linking just these four files into a folder of their own keeps other installed fonts out
        // of text layout, which would otherwise change the screenshots from machine to machine.
        for (const char* file : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                                 "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                                 "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"}) {
            ASSERT_TRUE(fs::exists(file)) << file << " is missing: run scripts/setup";
            fs::create_symlink(file, folder_ / "fonts" / fs::path(file).filename());
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before fontconfig is pointed at it.
        std::ofstream(folder_ / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
            << "  <dir>" << (folder_ / "fonts").string() << "</dir>\n"
            << "  <cachedir>" << (folder_ / "cache").string() << "</cachedir>\n"
            << "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family>"
               "<family>Droid Sans Fallback</family></prefer></alias>\n"
               "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family>"
               "<family>Droid Sans Fallback</family></prefer></alias>\n"
               "</fontconfig>\n";
        ::setenv("FONTCONFIG_FILE", (folder_ / "fonts.conf").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        // The offscreen platform knows no icon folders of its own.
        QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }

    void TearDown() override
    {
        // The application goes first, since it may still use the fonts and the cache inside the
        // folder removed below.
        application_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Meaningful only after SetUp has filled in the folder; before that it gives the relative path
    // "data".
    std::string dataFolder() const { return (folder_ / "data").string(); }

private:
    std::filesystem::path folder_;
    // QApplication keeps references to argc and argv for its whole life, so they are members,
    // declared ahead of the application so that they are also destroyed after it.
    int argc_ = 1;
    char name_[16] = "corvane-ui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

// Kept as a pointer so that the fixture below can ask for the private data folder.
KnownHostsViewEnvironment* const environment = new KnownHostsViewEnvironment;
// Runs during static initialisation; variables in one file are initialised from top to bottom, so
// the environment above already exists here.
const auto* knownHostsViewRegistered = OndrelTest::addFileEnvironment(__FILE__, environment);

const std::string edKey = "AAAAC3NzaC1lZDI1NTE5AAAAIKmGM1DYdar7lfKCzf6suusOWROWGbXEIzk87c0PQmt8";
const std::string rsaKey = "AAAAB3NzaC1yc2EAAAADAQABAAAAgQC/+w==";

QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, AppVisualTheme::contentBackground.light());
    palette.setColor(QPalette::WindowText, AppVisualTheme::primaryText.light());
    palette.setColor(QPalette::Base, AppVisualTheme::raisedSurface.light());
    palette.setColor(QPalette::Text, AppVisualTheme::primaryText.light());
    palette.setColor(QPalette::Button, AppVisualTheme::raisedSurface.light());
    palette.setColor(QPalette::ButtonText, AppVisualTheme::primaryText.light());
    return palette;
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, AppVisualTheme::contentBackground.dark());
    palette.setColor(QPalette::WindowText, AppVisualTheme::primaryText.dark());
    palette.setColor(QPalette::Base, AppVisualTheme::raisedSurface.dark());
    palette.setColor(QPalette::Text, AppVisualTheme::primaryText.dark());
    palette.setColor(QPalette::Button, AppVisualTheme::subtleSurface.dark());
    palette.setColor(QPalette::ButtonText, AppVisualTheme::primaryText.dark());
    // Must follow the plain ButtonText call, which sets the colour for every group, the disabled
    // one included, and would overwrite this one.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, AppVisualTheme::secondaryText.dark());
    return palette;
}

// Needs a running application for the folder. For example, "list-dark" becomes
// known-hosts-list-dark.png beside the test program.
std::string screenshotPath(const std::string& name)
{
    return (QCoreApplication::applicationDirPath() + "/known-hosts-" + QString::fromStdString(name) + ".png")
        .toStdString();
}

struct Rgb {
    int red, green, blue;
};

Rgb rgbOf(QRgb pixel)
{
    return {qRed(pixel), qGreen(pixel), qBlue(pixel)};
}

// Counts the pixels of the area that satisfy the predicate. The area is in widget coordinates and
// the image in device pixels, so the two agree only at a pixel ratio of 1. Parts outside the image
// are cut off, and an area wholly outside gives 0.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(Rgb)>& matches)
{
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    // QRect's bottom and right are the last pixels inside it, hence the inclusive comparisons: a
    // rectangle with top 5 and height 10 has bottom 14.
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (matches(rgbOf(image.pixel(x, y)))) ++count;
        }
    }
    return count;
}

// Compares each channel separately, limits included: with the default of 12, a channel of 100
// accepts 88 to 112. A tolerance of 0 demands the exact colour.
bool near(Rgb pixel, const QColor& colour, int tolerance = 12)
{
    return std::abs(pixel.red - colour.red()) <= tolerance && std::abs(pixel.green - colour.green()) <= tolerance
        && std::abs(pixel.blue - colour.blue()) <= tolerance;
}

// Each test writes the source file if it wants one, calls makePage, then drives the widgets and
// reads back the page, its model and the store. Nothing is loaded until a test clicks a load
// button.
class KnownHostsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(AppPaths::rootDirectory(), ignored);
        // With position 0, rfind can match only at index 0, so this is a starts-with test: the
        // application's root has to lie under the private data folder.
        ASSERT_EQ(AppPaths::rootDirectory().rfind(environment->dataFolder(), 0), 0u);
    }

    // Replaces earlier contents; the temporary stream closes at the semicolon, so a click on the
    // next line reads the complete file.
    void writeSource(const std::string& contents) { std::ofstream(source, std::ios::binary) << contents; }

    // Call it after writeSource when the test needs the load button enabled from the start, since
    // the page looks for the file when it is made and does not watch it.
    void makePage()
    {
        // The fixed clock makes the time of the last sync predictable; LoadingFromTheEmptyState
        // formats the same number of seconds for its expected summary.
        store = std::make_unique<KnownHostsStore>(source, [] { return Date::fromTimeIntervalSince1970(1769847300); });
        // The page works on the store by reference, so the store has to outlive it. The callback
        // counts presses of the back button.
        view = std::make_unique<KnownHostsView>(*store, [this] { ++returns; });
        view->setPalette(lightPalette());
        view->resize(860, 420);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Both appearances of the page as it stands; the light one is returned, and the page is left light.
    QImage screenshots(const std::string& name)
    {
        view->setPalette(darkPalette());
        QCoreApplication::processEvents(); // layouts settle before the picture is taken
        const QImage dark = view->grab().toImage();
        EXPECT_TRUE(dark.save(QString::fromStdString(screenshotPath(name + "-dark"))));
        // Samples a point near the lower left corner, (2, 417) at the page's height of 420. The
        // mask drops the alpha byte so that only red, green and blue are compared.
        EXPECT_EQ(dark.pixel(2, dark.height() - 3) & 0xFFFFFFu, 0x142035u) << "dark content background";
        view->setPalette(lightPalette());
        QCoreApplication::processEvents();
        const QImage light = view->grab().toImage();
        EXPECT_TRUE(light.save(QString::fromStdString(screenshotPath(name + "-light"))));
        EXPECT_EQ(light.pixel(2, light.height() - 3) & 0xFFFFFFu, 0xF1F6FBu) << "light content background";
        // The point (2, 2) lies in the header, which has a different background from the content
        // sampled above.
        EXPECT_EQ(light.pixel(2, 2) & 0xFFFFFFu, 0xFFFFFFu) << "light header on the raised surface";
        return light;
    }

    // The row's rectangle in the page's coordinates.
    QRect rowRect(int row) const
    {
        // visualRect answers in the viewport's coordinates, while the screenshots cover the whole
        // page; mapping the top left corner shifts the rectangle and leaves its size alone.
        const QRect inViewport = view->list()->visualRect(view->model().index(row));
        return QRect(view->list()->viewport()->mapTo(view.get(), inViewport.topLeft()), inViewport.size());
    }

    // Looks for an exact match among the rows the model shows now, so a search in force affects
    // the result. Returns -1 if there is none, which callers must rule out before asking for the
    // row's rectangle.
    int rowOf(const std::string& displayHost) const
    {
        for (int row = 0; row < view->model().rowCount(); ++row) {
            if (view->model().index(row).data().toString().toStdString() == displayHost) return row;
        }
        return -1;
    }

    // Evaluated when the fixture is constructed, which googletest does after the environments are
    // set up, so the data folder is known by then.
    std::string source = environment->dataFolder() + "/known_hosts";
    // Declared before the page so that, even without TearDown, members are destroyed in the right
    // order: page first, then store.
    std::unique_ptr<KnownHostsStore> store;
    std::unique_ptr<KnownHostsView> view;
    int returns = 0;

    void TearDown() override
    {
        // The page refers to the store and must go before it.
        view.reset();
        store.reset();
        std::error_code ignored;
        // Without this, the test that expects no source file could find one left by another test.
        std::filesystem::remove(source, ignored);
    }
};

} // namespace

TEST_F(KnownHostsViewTest, BeforeAnyImportWithoutTheUsersFile)
{
    makePage();
    EXPECT_EQ(view->summaryText().toStdString(), "獨立保存 · 尚未載入");
    // Checks that the label on screen carries the text the accessor reports.
    EXPECT_EQ(view->findChild<QLabel*>("summary")->text(), view->summaryText());
    EXPECT_EQ(view->loadButton()->text().toStdString(), "載入");
    EXPECT_FALSE(view->loadButton()->isEnabled());
    EXPECT_EQ(view->loadButton()->toolTip().toStdString(), "只有按下此按鈕時才讀取 ~/.ssh/known_hosts");
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_EQ(view->emptyStateDescription().toStdString(), "找不到 ~/.ssh/known_hosts。建立該檔案後可回到這裡手動載入。");
    EXPECT_FALSE(view->emptyStateLoadButton()->isVisible());
    EXPECT_EQ(view->searchField()->placeholderText().toStdString(), "搜尋主機或指紋");
    screenshots("empty-no-source");

    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    EXPECT_EQ(returns, 1);
}

TEST_F(KnownHostsViewTest, LoadingFromTheEmptyState)
{
    writeSource("web.example ssh-ed25519 " + edKey + "\n");
    makePage();
    EXPECT_TRUE(view->loadButton()->isEnabled());
    ASSERT_TRUE(view->showsEmptyState());
    EXPECT_EQ(view->emptyStateDescription().toStdString(),
              "按下「載入」才會讀取 ~/.ssh/known_hosts；Corvane 不會在背景自動同步。");
    ASSERT_TRUE(view->emptyStateLoadButton()->isVisible());
    EXPECT_EQ(view->emptyStateLoadButton()->text().toStdString(), "載入 Known Hosts");
    screenshots("empty-not-loaded");

    QTest::mouseClick(view->emptyStateLoadButton(), Qt::LeftButton);
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_EQ(view->model().rowCount(), 1);
    EXPECT_EQ(view->loadButton()->text().toStdString(), "同步");
    // Built with the same locale and local time zone as the running machine, so the expected text
    // holds wherever the test runs.
    const QString time = QLocale().toString(QDateTime::fromSecsSinceEpoch(1769847300).toLocalTime().date(),
                                            QLocale::ShortFormat)
                       + " "
                       + QLocale().toString(QDateTime::fromSecsSinceEpoch(1769847300).toLocalTime().time(),
                                            QLocale::ShortFormat);
    EXPECT_EQ(view->summaryText(), QStringLiteral("1 筆 · 上次同步 ") + time);
    EXPECT_FALSE(store->lastError().has_value());
}

TEST_F(KnownHostsViewTest, AnImportWithoutValidLinesKeepsTheEmptyState)
{
    writeSource("# nothing here\nbroken line\n");
    makePage();
    QTest::mouseClick(view->loadButton(), Qt::LeftButton);
    // A load that finds no usable line still counts as a sync: the time is set and the button
    // changes to its later text, while the empty state depends on there being no records.
    EXPECT_TRUE(store->lastSyncedAt().has_value());
    EXPECT_TRUE(view->summaryText().startsWith(QStringLiteral("0 筆 · 上次同步 "))) << view->summaryText().toStdString();
    EXPECT_EQ(view->loadButton()->text().toStdString(), "同步");
    EXPECT_TRUE(view->showsEmptyState());
    screenshots("empty-after-import");
}

TEST_F(KnownHostsViewTest, RowsBadgesAndTheRevokedSymbol)
{
    // Four lines give four rows: the two comma-separated names of the first line share one row,
    // shown under "web.example".
    writeSource("web.example,10.0.0.7 ssh-ed25519 " + edKey + " Deploy key\n"
                "|1|6DbPo33r8qB1DjVbMnziKz298LM=|2Z+eNnC6BVqQI7w5hgfLFtcUQ9A= ssh-ed25519 " + edKey + "\n"
                "@cert-authority *.corp.example ssh-rsa " + rsaKey + "\n"
                "@revoked old.example ssh-ed25519 " + edKey + "\n");
    makePage();
    QTest::mouseClick(view->loadButton(), Qt::LeftButton);
    ASSERT_EQ(view->model().rowCount(), 4);
    const QImage light = screenshots("list");

    // A hashed host has no readable name, so its row is labelled with the first six characters of
    // the record's identifier.
    const int hashed = rowOf("雜湊主機 · " + store->records()[3].id.substr(0, 6));
    ASSERT_EQ(hashed, 3) << "the hashed host sorts after the Latin names";
    EXPECT_TRUE(view->model().index(hashed).data(KnownHostsListModel::HashedRole).toBool());
    // The certificate-authority line is the only ssh-rsa one and stands third in the file; finding
    // it in row 0 shows that rows are sorted and not kept in file order.
    EXPECT_EQ(view->model().index(0).data(KnownHostsListModel::KeyLineRole).toString().toStdString(),
              "ssh-rsa  \u00B7  " + store->records()[0].fingerprint());

    const QColor accent = AppVisualTheme::accent.light();
    const QColor red = revokedColor(false);
    const QColor badge = AppVisualTheme::subtleSurface.light();
    // A strip from 20 to 90 pixels from the row's left edge, whatever its width: for a row 800
    // wide the right edge moves in by 710, leaving 70.
    auto iconArea = [&](int row) { return rowRect(row).adjusted(20, 0, -(rowRect(row).width() - 90), 0); };
    // From 80 pixels in to 20 before the right edge, where a badge would be drawn; for a row 800
    // wide that is 700 pixels.
    auto textArea = [&](int row) { return rowRect(row).adjusted(80, 0, -20, 0); };
    const int ca = rowOf("*.corp.example");
    const int revoked = rowOf("old.example");
    const int plain = rowOf("web.example");
    ASSERT_GE(ca, 0);
    ASSERT_GE(revoked, 0);
    ASSERT_GE(plain, 0);
    for (int row : {ca, plain, hashed}) {
        EXPECT_GT(countPixels(light, iconArea(row), [&](Rgb p) { return near(p, accent); }), 20) << row;
        // Absence is tested with a wider tolerance than presence, 30 against 12, so that even a
        // blended shade of the wrong colour fails.
        EXPECT_EQ(countPixels(light, iconArea(row), [&](Rgb p) { return near(p, red, 30); }), 0) << row;
    }
    EXPECT_GT(countPixels(light, iconArea(revoked), [&](Rgb p) { return near(p, red); }), 20);
    EXPECT_EQ(countPixels(light, iconArea(revoked), [&](Rgb p) { return near(p, accent, 30); }), 0);
    for (int row : {ca, revoked}) {
        // The narrow tolerance of 2 keeps other pale shades from being taken for the badge's fill.
        EXPECT_GT(countPixels(light, textArea(row), [&](Rgb p) { return near(p, badge, 2); }), 100) << "badge " << row;
    }
    for (int row : {plain, hashed}) {
        EXPECT_EQ(countPixels(light, textArea(row), [&](Rgb p) { return near(p, badge, 2); }), 0) << "no badge " << row;
    }
    // Asks for exact white over more than ten lines' worth of pixels: for a row 800 wide, over
    // 8000 in an area 740 wide, or about eleven full lines. The inset leaves out the row's edges.
    EXPECT_GT(countPixels(light, rowRect(plain).adjusted(30, 2, -30, -2), [](Rgb p) { return near(p, QColor(Qt::white), 0); }),
              rowRect(plain).width() * 10)
        << "rows lie on the raised surface";
}

TEST_F(KnownHostsViewTest, Search)
{
    writeSource("web.example ssh-ed25519 " + edKey + " Deploy key\n"
                "db.example ssh-rsa " + rsaKey + "\n"
                "|1|6DbPo33r8qB1DjVbMnziKz298LM=|2Z+eNnC6BVqQI7w5hgfLFtcUQ9A= ssh-ed25519 " + edKey + "\n");
    makePage();
    QTest::mouseClick(view->loadButton(), Qt::LeftButton);
    const QString summary = view->summaryText();
    // The hashed record sorts last here too, so index 2 is the third line's record, and these
    // characters are part of its label.
    const std::string digits = store->records()[2].id.substr(0, 6);

    struct Case {
        std::string text;
        int rows;
    };
    // "deploy" has to find the comment "Deploy key", so matching ignores case and covers more than
    // the host name.
    for (const Case& c : std::vector<Case>{{"sha256:", 3}, {"deploy", 1}, {"RSA", 1}, {digits, 1}, {"nowhere", 0}}) {
        // keyClicks types into whatever text is already there, so the previous search must be
        // cleared first.
        view->searchField()->clear();
        QTest::keyClicks(view->searchField(), QString::fromStdString(c.text));
        EXPECT_EQ(view->model().rowCount(), c.rows) << c.text;
        EXPECT_FALSE(view->showsEmptyState()) << "a search that finds nothing shows an empty list";
        EXPECT_EQ(view->summaryText(), summary) << "the count is of every record";
    }
    screenshots("search-no-match");
    view->searchField()->clear();
    EXPECT_EQ(view->model().rowCount(), 3);
}

TEST_F(KnownHostsViewTest, AFailedLoadGoesToTheStoresErrorAndTheButtonFollowsTheFile)
{
    writeSource("web.example ssh-ed25519 " + edKey + "\n");
    makePage();
    ASSERT_TRUE(view->loadButton()->isEnabled());

    // The file goes away after the page last looked; the click still reaches the import, which fails.
    std::filesystem::remove(source);
    // The button is still enabled because the page has not looked at the file since it was
    // removed; a disabled button would swallow the click and the import would never run.
    QTest::mouseClick(view->loadButton(), Qt::LeftButton);
    EXPECT_EQ(store->lastError(), "找不到 ~/.ssh/known_hosts。");
    EXPECT_FALSE(view->loadButton()->isEnabled()) << "the store published, so the page looked again";
    EXPECT_TRUE(view->showsEmptyState());

    // It comes back; the page notices when its window is activated again.
    writeSource("web.example ssh-ed25519 " + edKey + "\n");
    EXPECT_FALSE(view->loadButton()->isEnabled()) << "no file is watched";
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // The window may already have been active, in which case no change would be reported; sending
    // the event directly makes the page look again in either case. sendEvent delivers at once and
    // does not take ownership, so a local event is fine.
    QEvent activation(QEvent::ActivationChange);
    QCoreApplication::sendEvent(view.get(), &activation);
    EXPECT_TRUE(view->loadButton()->isEnabled());

    // A second failure replaces the text; a success leaves it for the alert to clear.
    std::ofstream(source, std::ios::binary) << "bad \xff utf-8\n";
    QTest::mouseClick(view->loadButton(), Qt::LeftButton);
    // The byte 0xFF never occurs in UTF-8, so the load fails over the encoding and not over a
    // badly formed line.
    EXPECT_EQ(store->lastError(), "known_hosts 不是有效的 UTF-8 文字檔。");
    writeSource("web.example ssh-ed25519 " + edKey + "\n");
    QTest::mouseClick(view->loadButton(), Qt::LeftButton);
    EXPECT_EQ(view->model().rowCount(), 1);
    // This is still the previous failure's text, so the error alone does not tell whether the
    // latest load worked; the row count above does.
    EXPECT_EQ(store->lastError(), "known_hosts 不是有效的 UTF-8 文字檔。");
}

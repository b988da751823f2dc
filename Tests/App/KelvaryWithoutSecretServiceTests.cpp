// Test labels: app
// The application's first start on a desktop session without any Secret Service (its session bus is one that
// is not there), through the real keyring backend: the window opens, a host saved with a password is refused
// with the keyring's own message in the sheet, the sheet keeps everything typed, the password is written to no
// file, and the same host saved without it is kept. Beside it, the name and icon the application's windows
// carry for the desktop.

// The view's header goes first: the engine headers under it must come before Qt's keyword macros.
#include "OndrelView/View/LocalProcessTerminalView.h"

#include "Kelvary/Kelvary.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Views/Hosts/HostEditorView.h"
#include "Kelvary/Views/MainWindow/MainWindow.h"
#include "Kelvary/Views/Settings/SettingsView.h"

#include "Support/AppDataFolderEnvironment.h"
#include "Support/FileEnvironment.h"
#include "Support/TemporaryDirectory.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

// A session bus address with nothing behind it, set before anything reaches for the bus.
class NoSecretServiceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<TestSupport::TemporaryDirectory>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder_->file("no-session-bus")).c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<TestSupport::TemporaryDirectory> folder_;
};

const auto* const noBus = OndrelTest::addFileEnvironment(__FILE__, new NoSecretServiceEnvironment);
const auto* const dataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
const auto* const views = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment({1600, 1000}));

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The files under the test's data, configuration and home folders that hold `needle`.
std::vector<std::string> filesHolding(const std::string& needle)
{
    std::vector<std::string> found;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"}) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(std::getenv(variable), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file(error)) continue;
            if (TestSupport::readFile(it->path().string()).find(needle) != std::string::npos) found.push_back(it->path());
        }
    }
    return found;
}

} // namespace

TEST(KelvaryWithoutSecretService, APasswordIsRefusedInTheSheetAndNothingTypedIsLostOrWrittenDown)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.show();
    MainWindow* window = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    window->addHost(std::nullopt);
    QPointer<HostEditorView> sheet = window->hostEditorSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
    const std::string password = "Correct-Horse-7Q!";
    const struct {
        const char* field;
        std::string value;
    } typed[] = {{"name", "Build box"}, {"hostname", "build.example.org"}, {"username", "deploy"}, {"password", password}};
    for (const auto& entry : typed) {
        auto* field = sheet->findChild<QLineEdit*>(QString::fromLatin1(entry.field));
        ASSERT_NE(field, nullptr) << entry.field;
        QTest::keyClicks(field, QString::fromStdString(entry.value));
    }

    sheet->save();
    // The keyring's own words, in the window: no Secret Service to keep the password in.
    ASSERT_TRUE(sheet->errorMessage().has_value());
    const auto* shown = sheet->findChild<QLabel*>(QStringLiteral("errorMessage"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text(), *sheet->errorMessage());
    EXPECT_TRUE(shown->text().contains(text("系統金鑰圈"))) << shown->text().toStdString();
    EXPECT_TRUE(shown->text().contains(QStringLiteral("Secret Service"))) << shown->text().toStdString();
    // Nothing typed is lost: the sheet stays open with every field as it was.
    EXPECT_TRUE(sheet->isVisible());
    for (const auto& entry : typed) {
        EXPECT_EQ(sheet->findChild<QLineEdit*>(QString::fromLatin1(entry.field))->text().toStdString(), entry.value);
    }
    // Nothing is saved, and the password nowhere in the clear.
    EXPECT_TRUE(app.hostStore()->hosts().empty());
    EXPECT_EQ(filesHolding(password), std::vector<std::string>{});

    // Without the password the same host is kept; only the password is left out.
    sheet->findChild<QLineEdit*>(QStringLiteral("password"))->clear();
    sheet->save();
    ASSERT_EQ(app.hostStore()->hosts().size(), 1u);
    EXPECT_EQ(app.hostStore()->hosts().front().hostname, "build.example.org");
    EXPECT_EQ(app.hostStore()->hosts().front().username, "deploy");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }));
    EXPECT_EQ(filesHolding(password), std::vector<std::string>{});
}

TEST(KelvaryWithoutSecretService, EveryWindowCarriesTheApplicationsIconAndDesktopName)
{
    KelvaryApp::identifyApplication(*qApp);
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("io.github.corvane.Corvane"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Corvane"));

    // The picture of the installed icon, from the resources where no icon theme holds it (a machine with the
    // package installed has it in its hicolor theme, rendered from the same SVG).
    const QImage drawn = KelvaryApp::applicationIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.size(), QSize(64, 64));
    const bool themed = QIcon::hasThemeIcon(QStringLiteral("io.github.corvane.Corvane"));
    const QImage expected = themed ? drawn
                                   : QIcon(QStringLiteral(":/ApplicationIcon/io.github.corvane.Corvane.svg"))
                                         .pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(drawn, expected);

    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.openSettings();
    for (QWidget* window : {static_cast<QWidget*>(app.mainWindow()), static_cast<QWidget*>(app.settingsView())}) {
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32), expected);
    }
}

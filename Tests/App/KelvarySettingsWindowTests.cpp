// Test labels: app
// The settings window as the application opens it, over the application's own stores and preferences file:
// the "資料" menu's export with the window closed opens it on "匯入與匯出" and exports once (a private file at
// a real path), opening it again exports nothing, an import request switches tabs and asks for a file;
// "深色" is written to the real preferences file and turns both windows dark; and the level-label switch
// turned off redraws an open shell pane's "[警告]" in its plain colour.

// The view's header goes first: the engine headers under it must come before Qt's keyword macros.
#include "OndrelView/View/LocalProcessTerminalView.h"

#include "Support/AppDataFolderEnvironment.h"

#include "Kelvary/Kelvary.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Appearance/AppAppearanceStore.h"
#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Services/Transfer/DataTransferCoordinator.h"
#include "Kelvary/Sessions/SessionManager.h"
#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Kelvary/Views/MainWindow/MainWindow.h"
#include "Kelvary/Views/Settings/AppearanceSettingsPage.h"
#include "Kelvary/Views/Settings/SettingsView.h"
#include "Kelvary/Views/Transfer/DataTransferCommands.h"
#include "Kelvary/Views/Workspace/TerminalMessageHighlight.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using namespace Kelvary;
namespace fs = std::filesystem;

namespace {

const auto* const kelvarySettingsWindowDataFolder = OndrelTest::addFileEnvironment(__FILE__, new AppTest::DataFolderEnvironment);
const auto* const kelvarySettingsWindowViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Stands in for the person at the file panels: exports go to `exportPath`, the importer is cancelled.
struct Panels {
    std::string exportPath;
    int exports = 0;
    int imports = 0;

    SettingsFilePanels make()
    {
        SettingsFilePanels panels;
        panels.chooseImportFile = [this](QWidget*) -> Result<std::vector<std::string>, std::string> {
            ++imports;
            return std::vector<std::string>{};
        };
        panels.chooseExportLocation = [this](QWidget*, const QString&) -> std::optional<std::string> {
            ++exports;
            return exportPath;
        };
        return panels;
    }
};

void closeSettings(KelvaryApp& app)
{
    QPointer<SettingsView> view = app.settingsView();
    ASSERT_TRUE(view);
    view->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(view.isNull()) << "a closed settings window is gone";
}

void saveScreenshot(QWidget& widget, const std::string& name)
{
    const auto path = fs::path(QCoreApplication::applicationDirPath().toStdString()) / (name + ".png");
    EXPECT_TRUE(widget.grab().toImage().save(QString::fromStdString(path.string()))) << path;
}

// Pixels within a few steps of `colour` in each channel.
int pixelsNear(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            count += std::abs(pixel.red() - colour.red()) <= 6 && std::abs(pixel.green() - colour.green()) <= 6 &&
                     std::abs(pixel.blue() - colour.blue()) <= 6;
        }
    }
    return count;
}

} // namespace

TEST(KelvarySettingsWindow, TheDataMenuExportsOnceAndImportsThroughTheSettingsWindow)
{
    Panels panels;
    TestSupport::TemporaryDirectory folder;
    panels.exportPath = folder.file("Corvane-Hosts.json");
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.setSettingsFilePanels(panels.make());
    app.show();
    HostProfile web;
    web.name = "web";
    web.hostname = "web.example.com";
    ASSERT_TRUE(app.hostStore()->save(web).ok());

    // With the window closed: it opens on the transfer tab and exports once, to a private file.
    ASSERT_EQ(app.settingsView(), nullptr);
    app.dataTransferCommands()->exportAction()->trigger();
    ASSERT_NE(app.settingsView(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panels.exports == 1 && app.settingsView()->statusMessage(); }));
    EXPECT_EQ(app.settingsView()->selectedTab(), SettingsTab::dataTransfer);
    EXPECT_FALSE(app.dataTransferCoordinator()->requestedAction());
    struct stat info {};
    ASSERT_EQ(::stat(panels.exportPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    fs::remove(panels.exportPath);

    // Opening it again starts afresh and exports nothing.
    closeSettings(app);
    app.settingsAction()->trigger();
    ASSERT_NE(app.settingsView(), nullptr);
    QTest::qWait(50);
    EXPECT_EQ(panels.exports, 1);
    EXPECT_EQ(app.settingsView()->selectedTab(), SettingsTab::appearance);
    EXPECT_FALSE(app.settingsView()->statusMessage());

    // An import request while another tab shows.
    app.settingsView()->setSelectedTab(SettingsTab::shortcuts);
    app.dataTransferCommands()->importAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panels.imports == 1; }));
    EXPECT_EQ(app.settingsView()->selectedTab(), SettingsTab::dataTransfer);
    EXPECT_FALSE(app.dataTransferCoordinator()->requestedAction());
    closeSettings(app);
}

TEST(KelvarySettingsWindow, DarkIsSavedInThePreferencesFileAndTurnsBothWindowsDark)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.show();
    app.openSettings();
    SettingsView* settings = app.settingsView();
    ASSERT_NE(settings, nullptr);
    QComboBox* picker = settings->appearancePage()->themePicker();
    const int dark = picker->findText(text("深色"));
    ASSERT_GE(dark, 0);
    emit picker->activated(dark);
    QApplication::processEvents();

    const UserDefaults reread(UserDefaults::standardFilePath());
    EXPECT_EQ(reread.stringValue(QStringLiteral("appearanceTheme")), QStringLiteral("dark"));
    EXPECT_TRUE(AppVisualTheme::isDark(app.mainWindow()->palette()));
    EXPECT_TRUE(AppVisualTheme::isDark(settings->palette()));
    saveScreenshot(*settings, "settings-app-dark");
    saveScreenshot(*app.mainWindow(), "settings-app-main-window-dark");

    emit picker->activated(picker->findText(text("淺色")));
    QApplication::processEvents();
    EXPECT_FALSE(AppVisualTheme::isDark(app.mainWindow()->palette()));
    EXPECT_FALSE(AppVisualTheme::isDark(settings->palette()));
    closeSettings(app);
}

TEST(KelvarySettingsWindow, TheHighlightSwitchRecoloursAnOpenPaneAtOnce)
{
    KelvaryApp app;
    ASSERT_TRUE(app.start().ok());
    app.show();
    const UUID id = app.sessionManager()->createLocalSession();
    const auto session = app.sessionManager()->session(id);
    ASSERT_TRUE(session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->terminalView() != nullptr; }));
    Ondrel::LocalProcessTerminalView* pane = session->terminalView();
    const QColor warning = TerminalMessageHighlight::color(TerminalMessageHighlight::Level::warning,
                                                           AppVisualTheme::isDark(pane->palette()));
    // The label starts a line of output (the typed command's echo does not start with it).
    bool shown = false;
    for (int attempt = 0; attempt < 30 && !shown; ++attempt) {
        if (pane->process().running()) pane->send(std::string_view("clear; printf '[\\350\\255\\246\\345\\221\\212] disk\\n'\r"));
        shown = QTest::qWaitFor([&] { return pixelsNear(pane->grab().toImage(), warning) > 10; }, 2000);
    }
    ASSERT_TRUE(shown) << "the pane never showed the coloured label";
    saveScreenshot(*pane, "settings-app-pane-highlight-on");

    app.openSettings();
    QCheckBox* highlightSwitch = app.settingsView()->appearancePage()->highlightSwitch();
    ASSERT_TRUE(highlightSwitch->isChecked());
    highlightSwitch->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pixelsNear(pane->grab().toImage(), warning) == 0; }, 5000))
        << "the label kept its level colour";
    saveScreenshot(*pane, "settings-app-pane-highlight-off");
    const UserDefaults reread(UserDefaults::standardFilePath());
    EXPECT_EQ(reread.boolValue(QStringLiteral("terminalMessageHighlightEnabled")), false);

    highlightSwitch->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pixelsNear(pane->grab().toImage(), warning) > 10; }, 5000));
    closeSettings(app);
    app.sessionManager()->close(*session);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

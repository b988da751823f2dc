// Test labels: ui
// Windows, sheets and menus on a screen 1000 pixels high, the application's placement filter installed as the
// application installs it: a frame moves and shrinks into the screen's available area; a window opened
// while another is active comes up over it and inside the screen; a sheet that grows past the bottom edge is
// brought back; and the pane's "•••" menu at the window's right edge opens inside the window.

#include "Kelvary/Views/Common/ScreenPlacement.h"

#include "Kelvary/Sessions/TerminalSession.h"
#include "Kelvary/Views/Workspace/TerminalWorkspaceView.h"

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"
#include "Support/Hosts/HostStoreFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace Kelvary;

namespace {

const auto* const views =
    OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment({1600, 1000}));

QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

std::string describe(const QRect& rect)
{
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
           std::to_string(rect.height());
}

class Placement : public ::testing::Test {
protected:
    void SetUp() override { ScreenPlacementFilter::install(*QCoreApplication::instance()); }

    // A main window where a user left it, low on the screen, and active.
    std::unique_ptr<QWidget> mainWindowAt(const QRect& geometry)
    {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Corvane"));
        window->setGeometry(geometry);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
};

} // namespace

TEST(ScreenPlacementFit, FramesMoveAndShrinkIntoTheAvailableArea)
{
    const QRect screen(0, 0, 1600, 1000);
    const QRect belowPanel(0, 32, 1600, 968);
    const struct {
        const char* name;
        QRect frame;
        QRect available;
        QSize minimum;
        QRect expected;
    } cases[] = {
        {"inside stays", {440, 200, 720, 620}, screen, {0, 0}, {440, 200, 720, 620}},
        {"past the bottom moves up", {440, 431, 720, 620}, screen, {0, 0}, {440, 380, 720, 620}},
        {"past the right and the top", {1500, -40, 300, 200}, screen, {0, 0}, {1300, 0, 300, 200}},
        {"under a top panel", {100, 0, 400, 300}, belowPanel, {0, 0}, {100, 32, 400, 300}},
        {"larger shrinks to the area", {-20, -20, 1280, 800}, {0, 0, 1120, 700}, {0, 0}, {0, 0, 1120, 700}},
        {"never below its minimum", {300, 300, 1280, 800}, {0, 0, 1120, 700}, {1140, 720}, {0, 0, 1140, 720}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(ScreenPlacement::fitted(each.frame, each.available, each.minimum), each.expected);
    }
}

TEST_F(Placement, AWindowOpenedFromALowMainWindowComesUpOverItInsideTheScreen)
{
    const auto main = mainWindowAt(QRect(160, 450, 1280, 540));
    // The settings window's fixed size, without a parent of its own.
    QWidget settings;
    settings.setFixedSize(720, 590);
    settings.show();
    QApplication::processEvents();
    const QRect frame = settings.frameGeometry();
    EXPECT_TRUE(screenArea().contains(frame)) << describe(frame) << " on " << describe(screenArea());
    EXPECT_EQ(frame.center().x(), main->frameGeometry().center().x()) << "over the window it was opened from";
    EXPECT_EQ(settings.size(), QSize(720, 590)) << "it fits, so it keeps its size";
}

TEST_F(Placement, ASheetThatGrowsPastTheBottomIsBroughtBack)
{
    const auto main = mainWindowAt(QRect(160, 300, 1280, 640));
    QDialog sheet(main.get());
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setFixedSize(680, 590);
    sheet.show();
    QApplication::processEvents();
    ASSERT_TRUE(screenArea().contains(sheet.frameGeometry())) << describe(sheet.frameGeometry());

    // As the import preview does when its scope changes.
    sheet.setFixedSize(680, 700);
    QApplication::processEvents();
    EXPECT_TRUE(screenArea().contains(sheet.frameGeometry())) << describe(sheet.frameGeometry());
}

TEST_F(Placement, ThePanesMenuAtTheWindowsRightEdgeOpensInsideTheWindow)
{
    HostsTest::resetRoot();
    auto session = TerminalSession::localShell();
    TerminalWorkspaceView::Configuration configuration{session->displayName(), true, true, false, std::nullopt,
                                                       std::nullopt};
    QWidget window;
    window.setGeometry(0, 0, 1120, 700);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new TerminalWorkspaceView(*session, configuration, {}, {}, &window));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* pane = window.findChild<TerminalWorkspaceView*>();
    std::optional<QRect> opened;
    QTimer::singleShot(0, pane->menu(), [&] {
        opened = pane->menu()->frameGeometry();
        pane->menu()->close();
    });
    pane->menuButton()->showMenu();
    QApplication::processEvents();
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(screenArea().contains(*opened)) << describe(*opened);
    EXPECT_LE(opened->right(), window.frameGeometry().right()) << describe(*opened) << " past the window's edge";
    EXPECT_GE(opened->top(), pane->menuButton()->mapToGlobal(QPoint(0, 0)).y()) << "under its button";

    delete pane;
    session->disconnect();
    AppPaths::releaseRoot();
}

// Test labels: ui peer
// The quick-action palette with real X11 input: xdotool types and clicks through the XTEST extension of a
// private Xvfb, and the xcb platform delivers the events as it does on a desktop. The window's shortcut
// opens the palette and the palette's own filter closes it; typing filters; the arrows wrap; Return performs
// the row once, after the palette closed, with the window active; Escape gives the terminal its focus back;
// a click in the window closes the palette without reaching the terminal; the wheel does nothing;
// Ctrl+Shift+W closes only the palette; and the rows, as the X server shows them, take the colours of the
// appearance they are drawn in, light or dark.

#include "Views/QuickActions/QuickActionPanelFixture.h"

#include "Support/FileEnvironment.h"
#include "Support/View/EventLoopWait.h"
#include "Support/View/X11TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"

using namespace Kelvary;
using namespace UITest;

namespace {

using X11Environment = OndrelViewTest::X11TestEnvironment<QApplication>;
using OndrelViewTest::pumpFor;
using OndrelViewTest::pumpUntil;
using OndrelViewTest::runAndWait;
using OndrelViewTest::xdotool;
const auto* const quickActionPanelX11X11Environment = OndrelTest::addFileEnvironment(__FILE__, new X11Environment);

// Counts what reaches the terminal view itself.
class DeliveryCounter : public QObject {
public:
    int presses = 0;
    int wheels = 0;
    int keys = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress: ++presses; break;
        case QEvent::Wheel: ++wheels; break;
        case QEvent::KeyPress: ++keys; break;
        default: break;
        }
        return false;
    }
};

class PaletteX11Test : public QuickActionPanelTest {
protected:
    void SetUp() override
    {
        if (X11Environment::display.empty() || !qApp) FAIL() << "Xvfb did not start (package xvfb)";
        if (runAndWait({"sh", "-c", "command -v xdotool >/dev/null"}) != 0) FAIL() << "xdotool is missing (package xdotool)";
        ASSERT_EQ(runAndWait({"setxkbmap", "-display", X11Environment::display, "-layout", "us"}), 0);
        QuickActionPanelTest::SetUp();
        // Within the private server's 640 by 480 screen.
        window->setGeometry(0, 0, 620, 460);
        showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        monitor = std::make_unique<MainWindowKeyMonitor>(*window, *shortcuts, palette);
        terminal->installEventFilter(&counter);
        pumpFor(std::chrono::milliseconds(100));
    }

    void TearDown() override
    {
        if (X11Environment::display.empty()) return;
        monitor.reset();
        QuickActionPanelTest::TearDown();
    }

    void key(const std::string& keys)
    {
        EXPECT_EQ(xdotool({"key", keys}), 0);
        pumpFor(std::chrono::milliseconds(60));
    }

    void openWithShortcut()
    {
        key("ctrl+shift+k");
        ASSERT_TRUE(pumpUntil([&] { return palette.searchField() && palette.searchField()->hasFocus(); }))
            << "the shortcut did not open the palette";
        // The shortcut's own Ctrl and Shift went to the terminal before the palette opened.
        counter.keys = 0;
    }

    QPoint onScreen(QWidget* widget, QPoint local) { return widget->mapToGlobal(local); }

    // The window as the X server shows it.
    QImage shot() const { return window->screen()->grabWindow(window->winId()).toImage(); }

    std::unique_ptr<MainWindowKeyMonitor> monitor;
    DeliveryCounter counter;
};

} // namespace

TEST_F(PaletteX11Test, TheShortcutOpensAndClosesAndTypingFilters)
{
    openWithShortcut();
    EXPECT_EQ(palette.panel()->cardGeometry(), QRect(20, 70, 580, 350));
    key("ctrl+shift+k");
    ASSERT_TRUE(pumpUntil([&] { return !palette.panel(); }));
    EXPECT_EQ(monitor->toggles, 1) << "the palette's own filter closed it";
    EXPECT_TRUE(pumpUntil([&] { return terminal->hasFocus(); }));

    openWithShortcut();
    EXPECT_EQ(xdotool({"type", "--delay", "20", "loose"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return palette.query() == "loose"; }));
    ASSERT_EQ(palette.results().size(), 1u);
    EXPECT_EQ(palette.results()[0].title, "loose");
    EXPECT_EQ(counter.keys, 0) << "no key reached the terminal";
}

TEST_F(PaletteX11Test, ArrowsWrapAndReturnPerformsOnceAfterClosing)
{
    openWithShortcut();
    EXPECT_EQ(xdotool({"type", "--delay", "20", "lo"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return palette.query() == "lo"; }));
    ASSERT_GE(palette.results().size(), 3u);
    const auto first = palette.results().front().id;
    const auto second = palette.results()[1].id;
    const auto last = palette.results().back().id;
    EXPECT_EQ(palette.selectedID(), first);
    key("Down");
    EXPECT_EQ(palette.selectedID(), second);
    key("Up");
    key("Up");
    EXPECT_EQ(palette.selectedID(), last) << "up from the first row wraps";
    key("Down");
    EXPECT_EQ(palette.selectedID(), first) << "down from the last row wraps";
    key("Return");
    ASSERT_TRUE(pumpUntil([&] { return !performed.empty(); }));
    pumpFor(std::chrono::milliseconds(100));
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].destination, first);
    EXPECT_FALSE(performed[0].paletteOpen);
    EXPECT_TRUE(performed[0].windowActive);
    EXPECT_FALSE(palette.panel());
}

TEST_F(PaletteX11Test, EscapeAndCtrlShiftWCloseOnlyThePalette)
{
    openWithShortcut();
    key("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !palette.panel(); }));
    EXPECT_TRUE(pumpUntil([&] { return terminal->hasFocus(); }));

    openWithShortcut();
    key("ctrl+shift+w");
    ASSERT_TRUE(pumpUntil([&] { return !palette.panel(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(pumpUntil([&] { return terminal->hasFocus(); }));
    EXPECT_EQ(counter.keys, 0);
    EXPECT_TRUE(performed.empty());
}

TEST_F(PaletteX11Test, AClickInTheWindowClosesThePaletteAndTheWheelDoesNothing)
{
    openWithShortcut();
    // Below the card, over the terminal.
    const QPoint below = onScreen(window.get(), QPoint(300, 440));
    EXPECT_EQ(xdotool({"mousemove", std::to_string(below.x()), std::to_string(below.y())}), 0);
    pumpFor(std::chrono::milliseconds(60));
    EXPECT_EQ(xdotool({"click", "5"}), 0);
    EXPECT_EQ(xdotool({"click", "4"}), 0);
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(palette.panel()) << "scrolling over the window does nothing";
    EXPECT_EQ(counter.wheels, 0);

    // A wheel turn over the card's list reaches it.
    const QPoint inside = onScreen(window.get(), QPoint(300, 250));
    EXPECT_EQ(xdotool({"mousemove", std::to_string(inside.x()), std::to_string(inside.y())}), 0);
    EXPECT_EQ(xdotool({"click", "5"}), 0);
    pumpFor(std::chrono::milliseconds(60));
    EXPECT_TRUE(palette.panel());

    EXPECT_EQ(xdotool({"mousemove", std::to_string(below.x()), std::to_string(below.y())}), 0);
    EXPECT_EQ(xdotool({"click", "1"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return !palette.panel(); }));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(counter.presses, 0) << "the click never reached the terminal";
    EXPECT_TRUE(pumpUntil([&] { return terminal->hasFocus(); }));
    EXPECT_TRUE(performed.empty());
}

namespace {

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

std::string hex(const QColor& colour)
{
    return colour.name().toStdString();
}

// In `area` of the picture, the pixel that differs most from `background`: the core of the text drawn there.
QColor textColour(const QImage& picture, const QRect& area, const QColor& background)
{
    QColor found = background;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (distance(pixel, background) > distance(found, background)) found = pixel;
        }
    }
    return found;
}

QLabel* titleLabel(QuickActionRow& row)
{
    for (QLabel* label : row.findChildren<QLabel*>()) {
        if (label->text() == QString::fromStdString(row.item().title)) return label;
    }
    return nullptr;
}

} // namespace

TEST_F(PaletteX11Test, RowsTakeTheColoursOfTheAppearanceTheyAreDrawnIn)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        pumpFor(std::chrono::milliseconds(100));
        openWithShortcut();
        QuickActionPanelView* content = view();
        ASSERT_NE(content, nullptr);
        ASSERT_GE(palette.results().size(), 2u);
        QuickActionRow* selected = content->row(palette.results()[0].id);
        QuickActionRow* plain = content->row(palette.results()[1].id);
        ASSERT_NE(selected, nullptr);
        ASSERT_NE(plain, nullptr);
        ASSERT_TRUE(selected->isSelected());
        pumpFor(std::chrono::milliseconds(200));
        const QImage picture = shot();
        ASSERT_FALSE(picture.isNull());
        const auto pick = [](const AppThemeColor& colour, bool inDark) { return inDark ? colour.dark() : colour.light(); };

        // The highlight fills the selected row beside its icon.
        const QPoint inside = selected->mapTo(window.get(), QPoint(4, selected->height() / 2));
        const QColor highlight = picture.pixelColor(inside);
        EXPECT_LE(distance(highlight, pick(AppVisualTheme::selectedSurface, dark)), 12) << hex(highlight);

        // Each title is written in the appearance's primary text colour, on the highlight or on the card.
        for (QuickActionRow* row : {selected, plain}) {
            QLabel* title = titleLabel(*row);
            ASSERT_NE(title, nullptr) << row->item().title;
            const QColor background = row == selected ? pick(AppVisualTheme::selectedSurface, dark)
                                                      : pick(AppVisualTheme::raisedSurface, dark);
            const QRect area(title->mapTo(window.get(), QPoint(0, 0)), title->size());
            const QColor text = textColour(picture, area, background);
            EXPECT_LE(distance(text, pick(AppVisualTheme::primaryText, dark)), 90)
                << row->item().title << ": " << hex(text) << " on " << hex(background);
            EXPECT_GE(distance(text, background), 200) << row->item().title << ": the title cannot be read";
        }
        picture.save(QString::fromStdString((std::filesystem::path(QCoreApplication::applicationDirPath().toStdString())
                                             / (std::string("quick-action-panel-x11-rows-") + (dark ? "dark" : "light") + ".png"))
                                                .string()));
        key("Escape");
        ASSERT_TRUE(pumpUntil([&] { return !palette.panel(); }));
    }
    useLightPalette();
}

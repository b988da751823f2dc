// Test labels: view
// What the terminal view paints on the offscreen platform: rows through the draw pass over the view's own
// background, and exposures of part of the view. (The caret is a widget of its own, tested with it.)

#include "OndrelView/View/TerminalView.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/View/ManualViewClock.h"

namespace {

using namespace Ondrel;

const auto* terminalViewPaintFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

const QColor background(10, 20, 30);
const QColor foreground(240, 240, 240);

QFont dejavuMono() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    return font;
}

// A bare view with fixed colours, sized for five rows and a strip below them.
class PaintedView : public ::testing::Test {
protected:
    void SetUp() override {
        view.viewColors().setNativeBackgroundColor(background);
        view.viewColors().setNativeForegroundColor(foreground);
        cell = *view.cellDimension();
        view.QWidget::resize(int(cell.width() * 40 + view.scrollerWidth()), int(cell.height() * 5 + cell.height() / 2));
        view.show();
        ASSERT_EQ(view.getTerminal().rows, 5);
    }

    // After the next frame, which also places the caret.
    QImage grab() {
        clock.clock->advance(std::chrono::milliseconds(20));
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The cell's pixels (logical coordinates scaled to the image).
    QRect cellRect(const QImage& image, int col, int row) const {
        const double s = image.devicePixelRatio();
        return QRectF(cell.width() * col * s, cell.height() * row * s, cell.width() * s, cell.height() * s)
            .toAlignedRect();
    }
    int countIn(const QImage& image, const QRect& rect, const QColor& color) const {
        int n = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) n += image.pixelColor(x, y) == color;
        }
        return n;
    }
    int area(const QRect& rect) const { return rect.width() * rect.height(); }
    // Pixels nearer to `color` than to the background: antialiased glyph edges count by their weight.
    int inkIn(const QImage& image, const QRect& rect, const QColor& color) const {
        const auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        int n = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                n += distance(pixel, color) < distance(pixel, background);
            }
        }
        return n;
    }

    OndrelViewTest::ManualClockScope clock;
    TerminalView view{nullptr, dejavuMono()};
    QSizeF cell;
};

TEST_F(PaintedView, RowsShowBackgroundsGlyphsAndTextOverTheViewBackground) {
    view.feed("\x1b[48;2;200;0;0m    \x1b[0m\r\n\u2500\u2500\u2500\u2500\r\nMM");
    const QImage image = grab();

    for (int col = 0; col < 4; ++col) {
        const QRect r = cellRect(image, col, 0);
        EXPECT_EQ(countIn(image, r, QColor(200, 0, 0)), area(r)) << col;
    }
    // Default backgrounds are never painted by the rows: the view's own background shows.
    const QRect empty = cellRect(image, 10, 0);
    EXPECT_EQ(countIn(image, empty, background), area(empty));
    // The strip below the last row.
    const double s = image.devicePixelRatio();
    const int stripY = int(cell.height() * 5 * s) + 1;
    for (int x = 0; x < int(cell.width() * 30 * s); x += 7) EXPECT_EQ(image.pixelColor(x, stripY), background) << x;

    // Box drawing: one line through the middle of each cell, joined across cells.
    const int middle = int((cell.height() * 1.5) * s);
    int lineRows = 0;
    for (int y = cellRect(image, 0, 1).top(); y <= cellRect(image, 0, 1).bottom(); ++y) {
        bool across = true;
        for (int x = 0; x < int(cell.width() * 4 * s); ++x) across = across && image.pixelColor(x, y) == foreground;
        lineRows += across;
        if (across) {
            EXPECT_NEAR(y, middle, cell.height() * s / 4);
        }
    }
    EXPECT_GE(lineRows, 1);
    // Text in the foreground colour, inside its cells.
    for (int col = 0; col < 2; ++col) EXPECT_GT(inkIn(image, cellRect(image, col, 2), foreground), 10) << col;
}

TEST_F(PaintedView, PartialExposureDrawsTheSamePixelsAsAFullPaint) {
    // The caret is a child widget, which a partial render leaves out.
    view.feed("\x1b[?25l");
    view.feed("\x1b[44mblue row\x1b[0m plain \x1b[1mbold\x1b[0m\r\n\x1b[4munderlined\x1b[0m \u2502\u2588\u2592");
    const QImage full = grab();

    // Half of the first row, then a rectangle across two rows; each repainted alone on a marked image.
    const std::vector<QRect> exposures = {
        QRect(0, 0, int(cell.width() * 7), int(cell.height() / 2)),
        QRect(int(cell.width() * 3), int(cell.height() / 2), int(cell.width() * 12), int(cell.height())),
    };
    for (const QRect& exposed : exposures) {
        QImage partial(full.size(), QImage::Format_RGB32);
        partial.setDevicePixelRatio(full.devicePixelRatio());
        partial.fill(Qt::yellow);
        // The region's corner lands on the target offset.
        view.render(&partial, exposed.topLeft(), QRegion(exposed), QWidget::DrawWindowBackground);
        const double s = full.devicePixelRatio();
        const QRect pixels = QRectF(QRectF(exposed).topLeft() * s, QRectF(exposed).size() * s).toAlignedRect();
        int differ = 0;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) differ += partial.pixel(x, y) != full.pixel(x, y);
        }
        EXPECT_EQ(differ, 0) << exposed.x() << "," << exposed.y();
    }

    // A change to one row, repainted only there, matches a full paint of the new screen.
    view.feed("\x1b[3;1H\x1b[42mgreen\x1b[0m");
    const QImage after = grab();
    QImage patched = full;
    {
        QPainter painter(&patched);
        const QRect exposed(0, int(cell.height() * 2), view.width(), int(cell.height()));
        view.render(&painter, exposed.topLeft(), QRegion(exposed));
    }
    const QRect row = cellRect(after, 0, 2).united(cellRect(after, 20, 2));
    int differ = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) differ += patched.pixel(x, y) != after.pixel(x, y);
    }
    EXPECT_EQ(differ, 0);
}

TEST_F(PaintedView, ColourChangesRepaintRowsWithTheNewColours) {
    view.feed("\x1b[41m  \x1b[0m");
    const QImage before = grab();
    const QColor red = before.pixelColor(cellRect(before, 0, 0).center());
    ASSERT_NE(red, background);

    // Palette entry 1 changed by the program, then the default background by the host.
    view.feed("\x1b]4;1;rgb:12/34/56\x1b\\");
    QImage image = grab();
    EXPECT_EQ(image.pixelColor(cellRect(image, 0, 0).center()), QColor(0x12, 0x34, 0x56));
    view.viewColors().setNativeBackgroundColor(QColor(90, 80, 70));
    image = grab();
    EXPECT_EQ(image.pixelColor(cellRect(image, 10, 0).center()), QColor(90, 80, 70));
    view.feed("\x1b]104\x1b\\");
    image = grab();
    EXPECT_EQ(image.pixelColor(cellRect(image, 1, 0).center()), red);
}

}  // namespace

// Test labels: ui
// The symbol table offscreen: every symbol the views name is found in the icon theme and drawn in exactly
// the colour it is given, at the requested size and pixel ratio; an unknown name draws nothing.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <string_view>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "Kelvary/Views/Common/SystemSymbol.h"

using namespace Kelvary;

namespace {

const auto* const systemSymbolViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

} // namespace

TEST(SystemSymbol, EveryNamedSymbolIsDrawnInItsColour)
{
    const QColor orange(0xC2, 0x5E, 0x00);
    for (const std::string_view name : {"key.horizontal", "exclamationmark.triangle.fill", "exclamationmark.shield.fill",
                                          "lock", "lock.open", "lock.shield", "key", "eye", "eye.slash", "doc.on.doc",
                                          "network", "terminal.fill", "key.fill", "clock.arrow.circlepath",
                                          "server.rack", "folder", "terminal"}) {
        SCOPED_TRACE(std::string(name));
        ASSERT_TRUE(SystemSymbol::themeIconName(name));
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = SystemSymbol::pixmap(name, orange, 14, ratio);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(image.width(), qRound(14 * ratio));
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    // Edge pixels lose a little of their colour to premultiplied alpha; the shape's inside
                    // is exact.
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() < 255) continue;
                    ++drawn;
                    EXPECT_EQ(pixel.rgb(), orange.rgb()) << x << "," << y;
                }
            }
            EXPECT_GT(drawn, image.width()) << "ratio " << ratio;
        }
    }
    EXPECT_FALSE(SystemSymbol::themeIconName("no.such.symbol"));
    EXPECT_TRUE(SystemSymbol::pixmap("no.such.symbol", orange, 14, 1.0).isNull());
}

// The serial sheet's header and rescan symbols are shapes of our own, drawn in the colour asked for.
TEST(SystemSymbol, OwnShapesAreDrawnWithoutTheThemeInTheirColour)
{
    const QColor teal(0x00, 0x80, 0x80);
    for (const std::string_view name : {"cable.connector", "arrow.clockwise", "rectangle.split.2x1", "rectangle.split.1x2",
                                          "curlybraces", "waveform.path.ecg", "checkmark.circle.fill", "lightbulb"}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(SystemSymbol::isKnown(name));
        EXPECT_FALSE(SystemSymbol::themeIconName(name));
        const QImage image = SystemSymbol::pixmap(name, teal, 20, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(40, 40));
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255) continue;
                ++drawn;
                EXPECT_EQ(pixel.rgb(), teal.rgb()) << x << "," << y;
            }
        }
        EXPECT_GT(drawn, 80);
    }
}

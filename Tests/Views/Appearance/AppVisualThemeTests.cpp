// Test labels: workspace
// The application palette: every named colour resolves to its light or dark value by the palette of the
// widget that resolves or draws it, in one window that holds a light and a dark widget side by side, and a
// colour drawn again after the palettes change follows them. Light and dark screenshots of the swatches are
// written into the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <string>
#include <vector>

#include "Kelvary/Views/Appearance/AppVisualTheme.h"
#include "Support/FileEnvironment.h"
#include "Support/View/FixedFontEnvironment.h"

using namespace Kelvary;

namespace {

// The registration runs as the initializer of a namespace-scope variable, so no test in the file
// has to ask for the environment itself.
const auto* appVisualThemeFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// One row of the expected table. `color` refers to the theme's own object, so a row must not
// outlive it, while `light` and `dark` are 0xRRGGBB values written out here, so a changed theme
// value fails against them.
struct Named {
    const char* name;
    const AppThemeColor& color;
    std::uint32_t light;
    std::uint32_t dark;
};

// The row order is shared state: Swatches paints row i as its i-th square and checkSwatches looks
// for it there. The 18 rows take 216 pixels, starting at x = 4 in a 240-pixel window. A 21st row
// would have its centre at x = 250, outside the picture.
const std::vector<Named>& namedColours()
{
    namespace T = AppVisualTheme;
    // Built once, at the first call; later calls return the same vector.
    static const std::vector<Named> names = {
        {"chromeBackground", T::chromeBackground, 0x24324A, 0x101A2C},
        {"chromeForeground", T::chromeForeground, 0xF4F7FC, 0xF4F7FC},
        {"chromeSelectedSurface", T::chromeSelectedSurface, 0x3A4E6C, 0x294463},
        {"chromeSubtleSurface", T::chromeSubtleSurface, 0x2C3C57, 0x18263B},
        {"contentBackground", T::contentBackground, 0xF1F6FB, 0x142035},
        {"raisedSurface", T::raisedSurface, 0xFFFFFF, 0x202E45},
        {"subtleSurface", T::subtleSurface, 0xE4EDF7, 0x263650},
        {"selectedSurface", T::selectedSurface, 0xD9E9FC, 0x294D75},
        {"hoverSurface", T::hoverSurface, 0xE8F1FB, 0x243C5C},
        {"separator", T::separator, 0xCAD6E5, 0x344760},
        {"inactiveOutline", T::inactiveOutline, 0xB9C7D8, 0x43566F},
        {"activeOutline", T::activeOutline, 0x33445E, 0xAFC4DE},
        {"accent", T::accent, 0x2F7DE1, 0x65A8FF},
        {"onAccent", T::onAccent, 0xFFFFFF, 0x101A2C},
        {"primaryText", T::primaryText, 0x17243A, 0xF0F5FC},
        {"secondaryText", T::secondaryText, 0x65758A, 0xAAB8CA},
        {"contentBackgroundNSColor", T::contentBackgroundNSColor, 0xF1F6FB, 0x142035},
        {"dividerHandleNSColor", T::dividerHandleNSColor, 0x33445E, 0xAFC4DE},
    };
    return names;
}

// The exact colour: each component n/255, fully opaque, sRGB. QColor keeps 16 bits a component, where n/255 is
// exactly n * 257 and 36/256 would read 9216 instead of 9252.
::testing::AssertionResult isExactly(const QColor& color, std::uint32_t rgb)
{
    // The masks drop whatever lies above the low 24 bits: 0x24324A gives 36, 50 and 74.
    const int red = (rgb >> 16) & 0xFF;
    const int green = (rgb >> 8) & 0xFF;
    const int blue = rgb & 0xFF;
    const QRgba64 wide = color.rgba64();
    // The spec is compared too, because rgba64() converts other colour models to RGB and an HSV
    // colour could otherwise pass with equal components.
    const bool exact = color.spec() == QColor::Rgb && wide.red() == red * 257 && wide.green() == green * 257 &&
                       wide.blue() == blue * 257 && wide.alpha() == 0xFFFF &&
                       color.redF() == static_cast<float>(red / 255.0) &&
                       color.greenF() == static_cast<float>(green / 255.0) &&
                       color.blueF() == static_cast<float>(blue / 255.0);
    if (exact) return ::testing::AssertionSuccess();
    // The message gives the 16-bit components as well, since the hex name holds 8 bits of each:
    // 9216 and 9252 both print as 24.
    return ::testing::AssertionFailure() << color.name(QColor::HexArgb).toStdString() << " (" << wide.red() << ", "
                                         << wide.green() << ", " << wide.blue() << ", " << wide.alpha() << ") is not #"
                                         << QString::number(rgb, 16).rightJustified(6, '0').toStdString();
}

// Sets both roles for every colour group, so the outcome does not depend on whether the window is
// active. The other roles keep their defaults.
QPalette paletteOf(QColor window, QColor text)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

QPalette lightPalette()
{
    // The light values of contentBackground and primaryText.
    return paletteOf(QColor(0xF1, 0xF6, 0xFB), QColor(0x17, 0x24, 0x3A));
}

QPalette darkPalette()
{
    // The dark values of chromeBackground and chromeForeground.
    return paletteOf(QColor(0x10, 0x1A, 0x2C), QColor(0xF4, 0xF7, 0xFC));
}

// Paints one square per named colour, resolved at paint time by its own palette.
class Swatches : public QWidget {
public:
    static constexpr int side = 12;

    explicit Swatches(QWidget* parent) : QWidget(parent)
    {
        resize(side * static_cast<int>(namedColours().size()), side);
    }

    // The centre in the parent's coordinates, because pos() is relative to the parent. Row 2 of a
    // widget at (4, 4) gives (4 + 24 + 6, 4 + 6) = (34, 10). The centre lies well away from the
    // neighbouring squares.
    QPoint centreOf(std::size_t index) const
    {
        return pos() + QPoint(static_cast<int>(index) * side + side / 2, side / 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        for (std::size_t i = 0; i < namedColours().size(); ++i) {
            // Resolving here, not in the constructor, is what lets a later palette change show in
            // the next grab.
            painter.fillRect(static_cast<int>(i) * side, 0, side, side, namedColours()[i].color.resolved(*this));
        }
    }
};

// A window whose content is light and whose toolbar is kept dark, as the main window's is.
struct TwoAppearanceWindow {
    TwoAppearanceWindow()
    {
        // The content gets no palette of its own, so it inherits the window's and follows its
        // changes. The toolbar's own palette overrides the window's, and each Swatches inherits
        // from its parent.
        window.setPalette(lightPalette());
        toolbar.setPalette(darkPalette());
        toolbar.setGeometry(0, 0, 240, 20);
        content.setGeometry(0, 20, 240, 40);
        onToolbar.move(4, 4);
        onContent.move(4, 4);
        window.resize(240, 60);
    }

    // The window must stay the first member: the others take it or its children as parent.
    // Destruction runs in reverse, so each child detaches before its parent goes; a parent
    // destroyed first would try to delete children that are not on the heap.
    QWidget window;
    QWidget toolbar{&window};
    QWidget content{&window};
    Swatches onToolbar{&toolbar};
    Swatches onContent{&content};
};

// Expects a grab of the whole window at a device pixel ratio of 1, because widget coordinates are
// used directly as image pixels.
void checkSwatches(const QImage& shot, const Swatches& swatches, bool dark, const char* what)
{
    for (std::size_t i = 0; i < namedColours().size(); ++i) {
        // Adds the parent's place in the window, which is enough because the toolbar and content
        // are its direct children. Row 2 on the content: (0, 20) + (34, 10) = (34, 30).
        const QPoint at = swatches.parentWidget()->pos() + swatches.centreOf(i);
        const QRgb pixel = shot.pixel(at);
        const std::uint32_t expected = dark ? namedColours()[i].dark : namedColours()[i].light;
        EXPECT_EQ(pixel & 0xFFFFFFu, expected)
            << what << " " << namedColours()[i].name << " at " << at.x() << "," << at.y();
        EXPECT_EQ(qAlpha(pixel), 255) << namedColours()[i].name;
    }
}

} // namespace

TEST(AppVisualTheme, EveryNameResolvesByTheWidgetThatAsks)
{
    TwoAppearanceWindow w;
    // These assertions stop the test early: if the two sides were not light and dark, the
    // comparisons below would say nothing about the colours.
    ASSERT_FALSE(AppVisualTheme::isDark(w.content.palette()));
    ASSERT_TRUE(AppVisualTheme::isDark(w.toolbar.palette()));
    ASSERT_TRUE(AppVisualTheme::isDark(w.onToolbar.palette())) << "a child draws with the palette it inherits";
    for (const Named& named : namedColours()) {
        EXPECT_TRUE(isExactly(named.color.resolved(w.onContent), named.light)) << named.name;
        EXPECT_TRUE(isExactly(named.color.resolved(w.window), named.light)) << named.name;
        EXPECT_TRUE(isExactly(named.color.resolved(w.onToolbar), named.dark)) << named.name;
        EXPECT_TRUE(isExactly(named.color.light(), named.light)) << named.name;
        EXPECT_TRUE(isExactly(named.color.dark(), named.dark)) << named.name;
    }
}

TEST(AppVisualTheme, DrawnColoursFollowThePaletteInEffectWhenDrawn)
{
    TwoAppearanceWindow w;
    // grab() paints the widget tree without the window having to be shown.
    const QImage light = w.window.grab().toImage();
    checkSwatches(light, w.onContent, false, "light content");
    checkSwatches(light, w.onToolbar, true, "dark toolbar");
    EXPECT_TRUE(light.save(QCoreApplication::applicationDirPath() + "/app-visual-theme-light.png"));

    // The application turns dark: nothing resolved earlier is kept, the next paint takes the new values.
    w.window.setPalette(darkPalette());
    const QImage dark = w.window.grab().toImage();
    checkSwatches(dark, w.onContent, true, "dark content");
    checkSwatches(dark, w.onToolbar, true, "dark toolbar");
    EXPECT_TRUE(dark.save(QCoreApplication::applicationDirPath() + "/app-visual-theme-dark.png"));

    // Only the toolbar's palette changes here; the window stays dark, so light swatches prove that
    // the nearer palette decides.
    w.toolbar.setPalette(lightPalette());
    checkSwatches(w.window.grab().toImage(), w.onToolbar, false, "toolbar turned light");
}

TEST(AppVisualTheme, ComponentsAreWholeFractionsOf255)
{
    const QColor background = AppVisualTheme::chromeBackground.light();
    EXPECT_EQ(background.rgba64().red(), 36 * 257);
    EXPECT_EQ(background.rgba64().green(), 50 * 257);
    EXPECT_EQ(background.rgba64().blue(), 74 * 257);
    EXPECT_EQ(background.rgba64().alpha(), 0xFFFF);
    EXPECT_EQ(background.redF(), static_cast<float>(36.0 / 255.0));
    // The two quotients are about 0.14118 and 0.14063, so the float tells them apart where an
    // 8-bit component reads 36 for both.
    EXPECT_NE(background.redF(), static_cast<float>(36.0 / 256.0));
    EXPECT_EQ(background.red(), 36);
    // The top byte of a value is ignored.
    EXPECT_TRUE(isExactly(AppThemeColor(0xFF24324A, 0x7F101A2C).light(), 0x24324A));
    // Read as alpha, 0x7F would make this colour about half transparent, and isExactly would
    // reject it because it requires full opacity.
    EXPECT_TRUE(isExactly(AppThemeColor(0xFF24324A, 0x7F101A2C).dark(), 0x101A2C));
}

TEST(AppVisualTheme, TheDividerColoursEqualTheirTwins)
{
    // Pointers, so the theme's own objects are compared and not copies.
    const std::vector<std::pair<const AppThemeColor*, const AppThemeColor*>> twins = {
        {&AppVisualTheme::contentBackgroundNSColor, &AppVisualTheme::contentBackground},
        {&AppVisualTheme::dividerHandleNSColor, &AppVisualTheme::activeOutline},
    };
    for (const auto& [divider, twin] : twins) {
        for (const QPalette& palette : {lightPalette(), darkPalette()}) {
            EXPECT_EQ(divider->resolved(palette), twin->resolved(palette));
        }
    }
    // The one text colour serves both appearances, as the chrome background is dark in each:
    // 0x24324A and 0x101A2C.
    EXPECT_EQ(AppVisualTheme::chromeForeground.light(), AppVisualTheme::chromeForeground.dark());
}

TEST(AppVisualTheme, APaletteIsDarkOnlyWhenItsWindowIsDarkerThanItsText)
{
    struct Case {
        QColor window, text;
        bool dark;
    };
    // The comparison is strict: equal greys count as light, while a single step, 0x30 against
    // 0x31, is enough for dark. Pure red and pure blue tie in HSL lightness, (255 + 0) / 2 each.
    const std::vector<Case> cases = {
        {Qt::white, Qt::black, false},
        {Qt::black, Qt::white, true},
        {QColor(0x80, 0x80, 0x80), QColor(0x80, 0x80, 0x80), false}, // neither: light
        {QColor(0x30, 0x30, 0x30), QColor(0x31, 0x31, 0x31), true},
        {QColor(0xFF, 0x00, 0x00), QColor(0x00, 0x00, 0xFF), false}, // equally light hues
        {QColor(0x14, 0x20, 0x35), QColor(0xF0, 0xF5, 0xFC), true},
    };
    for (const Case& c : cases) {
        const QPalette palette = paletteOf(c.window, c.text);
        EXPECT_EQ(AppVisualTheme::isDark(palette), c.dark)
            << c.window.name().toStdString() << " on " << c.text.name().toStdString();
        // Resolving a colour through the same palette checks that resolved() picks its side by the
        // same rule as isDark().
        EXPECT_TRUE(isExactly(AppVisualTheme::accent.resolved(palette), c.dark ? 0x65A8FF : 0x2F7DE1));
    }
}

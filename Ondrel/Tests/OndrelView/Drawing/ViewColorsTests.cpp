// Test labels: view
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include "OndrelView/Drawing/ColorBridge.h"
#include "OndrelView/Drawing/ViewColors.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/FileEnvironment.h"

using namespace Ondrel;
using AColor = Attribute::Color;

namespace {

// The pointer exists for the side effect of its initialiser: the call runs during static
// initialisation, ahead of the test bodies, and nothing below reads the variable.
const auto* viewColorsFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// Stands in for the terminal's colour state: its default-colour setters store the value and notify the
// view unless that setter is already running, as the emulator's do, and a program's OSC 4/10/11 arrive
// through `programSets...`.
class TerminalStandIn : public ViewColors::Host {
public:
    // Not owned, and null until the fixture's constructor sets it. The store functions and
    // programSetsPaletteEntry dereference it without a check, so it has to be set before any
    // colour is.
    ViewColors* view = nullptr;
    Color foreground = *Color::defaultForeground();
    Color background = *Color::defaultBackground();
    ColorList palette = Color::generateXtermPalette(Color::defaultInstalledColors());
    bool reverse = false;

    int attributeInvalidations = 0;
    int refreshes = 0;
    int caretDisplays = 0;
    // Counts over a whole test, because resetCounts leaves it alone.
    int installs = 0;
    std::vector<QColor> backgrounds;

    // Hands out the live list by reference, so a replaced entry is visible to the view's next
    // lookup without any call in between.
    const ColorList& ansiColors() const override { return palette; }
    bool reverseColors() const override { return reverse; }
    void setTerminalForegroundColor(const Color& color) override { storeForeground(color); }
    void setTerminalBackgroundColor(const Color& color) override { storeBackground(color); }
    // Generates a whole new palette from the given colours instead of overwriting entries in
    // place. It does not call colorChanged, so the view itself has to drop the colours it cached
    // from the old palette.
    void installTerminalPalette(const std::vector<Color>& colors) override {
        ++installs;
        ColorList installed;
        for (const Color& color : colors) installed.push_back(std::make_shared<Color>(color));
        palette = Color::generateXtermPalette(installed);
    }
    void attributeCachesInvalidated() override { ++attributeInvalidations; }
    void backgroundColorChanged(const QColor& color) override { backgrounds.push_back(color); }
    void fullScreenRefreshRequested() override { ++refreshes; }
    void caretNeedsDisplay() override { ++caretDisplays; }

    // Takes the same path as setTerminalForegroundColor; the difference is who starts it. Here the
    // change begins at the terminal and reaches the view as a notification.
    void programSetsForeground(const Color& color) { storeForeground(color); }
    void programSetsBackground(const Color& color) { storeBackground(color); }
    // The entry is replaced before the view is told, so a view that looks it up during the call
    // gets the new colour. The index is not range-checked and must lie within the palette.
    void programSetsPaletteEntry(int index, const Color& color) {
        palette[index] = std::make_shared<Color>(color);
        view->colorChanged(index);
    }

private:
    // One flag per colour, so that a foreground notification in progress does not suppress one for
    // the background.
    bool settingFg_ = false;
    bool settingBg_ = false;

    // The value is stored before the flag is tested, so a nested call still updates the colour and
    // only its notification is skipped. Without the flag, a view that answers setForegroundColor
    // by setting the terminal's colour again would recurse without end.
    void storeForeground(const Color& color) {
        foreground = color;
        if (settingFg_) return;
        settingFg_ = true;
        view->setForegroundColor(color);
        settingFg_ = false;
    }
    void storeBackground(const Color& color) {
        background = color;
        if (settingBg_) return;
        settingBg_ = true;
        view->setBackgroundColor(color);
        settingBg_ = false;
    }
};

class ViewColorsTest : public ::testing::Test {
protected:
    // Declared before the view because members are constructed in declaration order and the view
    // is given this object as its host. Destruction runs the other way, so the host also outlives
    // the view.
    TerminalStandIn terminal;
    ViewColors colors{terminal};

    ViewColorsTest() {
        // Has to precede the two calls below, which notify through this pointer.
        terminal.view = &colors;
        // What the view's set-up does: the terminal's defaults reach the view through its notifications.
        terminal.programSetsBackground(*Color::defaultBackground());
        terminal.programSetsForeground(*Color::defaultForeground());
        // The set-up notifications would otherwise be included in the exact counts the tests
        // expect.
        resetCounts();
    }

    void resetCounts() {
        terminal.attributeInvalidations = 0;
        terminal.refreshes = 0;
        terminal.caretDisplays = 0;
        terminal.backgrounds.clear();
    }

    // Converts the entry the terminal holds now, not one the view may have cached, which makes it
    // an independent expected value. The index must be within the palette.
    QColor paletteEntry(int index) const { return ColorBridge::make(*terminal.palette[index]); }
};

TEST(ViewColorsPalette, BoldAndBrightChooseTheEntry) {
    struct Case {
        uint8_t code;
        bool bold;
        bool bright;
        uint8_t index;
    };
    // Two shifts are covered. With bold and bright both on, codes such as 0, 1 and 6 rise by 8 (1
    // gives 9, 6 gives 14), while 7, 8 and 100 stay. With bright off, codes such as 9, 100 and 255
    // drop by 8 whatever bold says (100 gives 92), and 0, 3 and 7 stay.
    const Case cases[] = {
        {1, true, true, 9},   {0, true, true, 8},     {6, true, true, 14},   {7, true, true, 7},
        {1, false, true, 1},  {8, true, true, 8},     {100, true, true, 100}, {9, false, false, 1},
        {9, true, false, 1},  {100, false, false, 92}, {255, false, false, 247}, {0, true, false, 0},
        {7, true, false, 7},  {3, false, false, 3},
    };
    for (const Case& c : cases) {
        // The cast makes the code print as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << int(c.code) << " bold " << c.bold << " bright " << c.bright);
        EXPECT_EQ(ViewColors::paletteIndex(c.code, c.bold, c.bright), c.index);
    }
}

TEST_F(ViewColorsTest, MapsPaletteColoursThroughTheTerminalsPalette) {
    // The flags after the colour are foreground, bold and bright, so bold foreground 1 is looked
    // up as 1 + 8 = 9.
    EXPECT_EQ(colors.mapColor(AColor::ansi256(1), true, true, true), paletteEntry(9));
    EXPECT_EQ(colors.mapColor(AColor::ansi256(7), true, true, true), paletteEntry(7));
    EXPECT_EQ(colors.mapColor(AColor::ansi256(1), true, false, true), paletteEntry(1));
    // Backgrounds never brighten.
    EXPECT_EQ(colors.mapColor(AColor::ansi256(1), false, false, true), paletteEntry(1));
    EXPECT_EQ(colors.mapColor(AColor::ansi256(196), true, false, true), paletteEntry(196));
    // With bright off, 100 is looked up as 100 - 8 = 92.
    EXPECT_EQ(colors.mapColor(AColor::ansi256(100), true, false, false), paletteEntry(92));
}

TEST_F(ViewColorsTest, KeepsPaletteColoursUntilTheTerminalReportsAChange) {
    const QColor before = colors.mapColor(AColor::ansi256(4), true, false, true);
    EXPECT_EQ(colors.cachedPaletteColor(4), before);

    // Changes the palette behind the view's back. The old colour coming back on the next line
    // shows that the lookup was answered from the cache.
    terminal.palette[4] = std::make_shared<Color>(0x1000, 0x2000, 0x3000);
    EXPECT_EQ(colors.mapColor(AColor::ansi256(4), true, false, true), before);

    // Caches a second entry, so that the next change can be seen to drop entry 4 alone.
    colors.mapColor(AColor::ansi256(5), true, false, true);
    terminal.programSetsPaletteEntry(4, Color(0x1000, 0x2000, 0x3000));
    EXPECT_EQ(colors.mapColor(AColor::ansi256(4), true, false, true), QColor::fromRgba64(0x1000, 0x2000, 0x3000));
    EXPECT_TRUE(colors.cachedPaletteColor(5).has_value());
    EXPECT_EQ(terminal.refreshes, 1);

    // No index means that the whole palette may have changed, so every cached entry goes.
    colors.colorChanged(std::nullopt);
    EXPECT_FALSE(colors.cachedPaletteColor(4).has_value());
    EXPECT_FALSE(colors.cachedPaletteColor(5).has_value());

    // Refills entry 5, which the call above emptied, so the out-of-range indices have something
    // they could wrongly clear.
    colors.mapColor(AColor::ansi256(5), true, false, true);
    colors.colorChanged(300);
    colors.colorChanged(-1);
    EXPECT_TRUE(colors.cachedPaletteColor(5).has_value());
    // One repaint for each colorChanged call so far: entry 4, the whole palette, 300 and -1. An
    // index outside the palette drops nothing but is still reported.
    EXPECT_EQ(terminal.refreshes, 4);
    EXPECT_EQ(terminal.attributeInvalidations, 4);
}

TEST_F(ViewColorsTest, BoundsTheTrueColourCache) {
    EXPECT_EQ(colors.mapColor(AColor::trueColor(10, 20, 30), true, true, true), QColor(10, 20, 30));
    // Drops the colour cached by the line above, so the counts below start from zero.
    colors.resetCaches();
    EXPECT_EQ(colors.trueColorCacheSize(), 0u);

    // Red takes 0 to 15 and green 0 to 255 with blue fixed, which gives 16 * 256 = 4096 distinct
    // colours and fills the cache exactly.
    for (int i = 0; i < 4096; ++i) colors.mapColor(AColor::trueColor(i >> 8, i & 0xff, 7), true, false, true);
    EXPECT_EQ(colors.trueColorCacheSize(), 4096u);
    // This is the colour of i = 0, now asked for as a background. The unchanged size shows that
    // both uses share one entry and that a hit on a full cache evicts nothing.
    colors.mapColor(AColor::trueColor(0, 0, 7), false, false, true);
    EXPECT_EQ(colors.trueColorCacheSize(), 4096u);

    // Red 200 is outside the loop's 0 to 15, so this is the 4097th distinct colour. It empties the
    // full cache and is then stored, leaving a size of 1.
    const AColor next = AColor::trueColor(200, 201, 202);
    EXPECT_EQ(colors.mapColor(next, true, false, true), QColor(200, 201, 202));
    EXPECT_EQ(colors.trueColorCacheSize(), 1u);
    EXPECT_TRUE(colors.isTrueColorCached(next));
}

TEST_F(ViewColorsTest, DefaultColoursFollowReverseVideo) {
    const QColor fg(200, 200, 200);
    // The partial alpha tells the background itself apart from its opaque form in the cases below.
    const QColor bg(10, 20, 30, 128);
    colors.setNativeForegroundColor(fg);
    colors.setNativeBackgroundColor(bg);
    const QColor opaqueBg(10, 20, 30);
    struct Case {
        bool reverse;
        AColor color;
        bool isFg;
        QColor expected;
    };
    // Wherever the inverted default resolves to the background colour, it comes back opaque, in
    // both reverse states. The plain default keeps alpha 128 even when reverse video turns the
    // background into the text colour.
    const Case cases[] = {
        {false, AColor::defaultColor(), true, fg},
        {false, AColor::defaultColor(), false, bg},
        {false, AColor::defaultInvertedColor(), true, opaqueBg},
        {false, AColor::defaultInvertedColor(), false, fg},
        {true, AColor::defaultColor(), true, bg},
        {true, AColor::defaultColor(), false, fg},
        {true, AColor::defaultInvertedColor(), true, fg},
        {true, AColor::defaultInvertedColor(), false, opaqueBg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reverse " << c.reverse << " inverted " << c.color.isDefaultInverted()
                                        << " fg " << c.isFg);
        // Set without notifying the view, so the mapping has to consult the host's flag on each
        // call and not remember an earlier answer.
        terminal.reverse = c.reverse;
        EXPECT_EQ(colors.mapColor(c.color, c.isFg, false, true), c.expected);
    }
    terminal.reverse = true;
    EXPECT_EQ(colors.effectiveNativeForegroundColor(), bg);
    EXPECT_EQ(colors.effectiveNativeBackgroundColor(), fg);
}

TEST_F(ViewColorsTest, NativeColourReachesTheTerminalOnceAndRepaints) {
    const QColor chosen = QColor::fromRgbF(0.3f, 0.6f, 0.9f, 0.75f);
    colors.setNativeForegroundColor(chosen);
    // The comparison includes the 0.75 alpha. The terminal's colour has no alpha and is echoed
    // back through setForegroundColor while the setter runs, so taking the echo as the new colour
    // would lose it.
    EXPECT_EQ(colors.nativeForegroundColor(), chosen);
    EXPECT_EQ(terminal.foreground, ColorBridge::getTerminalColor(chosen));
    // Exactly one, although the change passes through both the view's setter and the terminal's
    // echo of it.
    EXPECT_EQ(terminal.attributeInvalidations, 1);
    EXPECT_EQ(terminal.refreshes, 1);

    resetCounts();
    colors.setNativeBackgroundColor(QColor(1, 2, 3));
    EXPECT_EQ(terminal.background, Color::make8(1, 2, 3));
    EXPECT_EQ(terminal.refreshes, 1);
    // Fatal on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(terminal.backgrounds.empty());
    EXPECT_EQ(terminal.backgrounds.back(), QColor(1, 2, 3));
}

TEST_F(ViewColorsTest, ProgramColoursRecolourTheViewWithoutFeedback) {
    const Color fg(0x1111, 0x2222, 0x3333);
    // 0xfedc is not an 8-bit value widened to 16 bits (0xfe would give 0xfefe), so any rounding to
    // 8 bits on the way would show in the comparisons below.
    const Color bg(0xfedc, 0xba98, 0x7654);
    terminal.programSetsForeground(fg);
    terminal.programSetsBackground(bg);
    EXPECT_EQ(colors.nativeForegroundColor(), QColor::fromRgba64(0x1111, 0x2222, 0x3333));
    EXPECT_EQ(colors.nativeBackgroundColor(), QColor::fromRgba64(0xfedc, 0xba98, 0x7654));
    EXPECT_EQ(terminal.foreground, fg);
    EXPECT_EQ(terminal.background, bg);
    EXPECT_EQ(terminal.refreshes, 2);
    EXPECT_EQ(terminal.backgrounds.back(), colors.nativeBackgroundColor());
}

TEST_F(ViewColorsTest, BackgroundOpacityKeepsTheHue) {
    colors.setNativeBackgroundColor(QColor(40, 80, 120));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double requested;
        double alpha;
    };
    // Out-of-range requests are clamped, 1.7 to 1 and -2 to 0, and NaN counts as fully opaque. The
    // case after -2 also shows that the colour channels survive a spell at alpha 0.
    for (const Case& c : {Case{0.5, 0.5}, Case{1.7, 1}, Case{-2, 0}, Case{nan, 1}, Case{0.25, 0.25}}) {
        SCOPED_TRACE(c.requested);
        resetCounts();
        colors.setBackgroundOpacity(c.requested);
        // Compared with a tolerance because QColor keeps alpha in 16 bits: a step is 1/65535,
        // about 0.000015, well inside 0.0001.
        EXPECT_NEAR(colors.backgroundOpacity(), c.alpha, 1e-4);
        const QColor background = colors.nativeBackgroundColor();
        // rgb() leaves the alpha out, so this compares the colour channels alone.
        EXPECT_EQ(background.rgb(), QColor(40, 80, 120).rgb());
        EXPECT_EQ(terminal.background, Color::make8(40, 80, 120));
        EXPECT_GE(terminal.refreshes, 1);
    }
    colors.setBackgroundOpacity(0.5);
    EXPECT_NEAR(colors.mapColor(AColor::defaultColor(), false, false, true).alphaF(), 0.5, 1e-4);
    // Text in the inverted default stays opaque although the background it is taken from is now
    // half transparent.
    EXPECT_EQ(colors.mapColor(AColor::defaultInvertedColor(), true, false, true), QColor(40, 80, 120));
}

TEST_F(ViewColorsTest, CaretColoursFallBackToTheEffectiveDefaults) {
    EXPECT_TRUE(colors.cursorColorIsDefault());
    EXPECT_TRUE(colors.cursorTextColorIsDefault());
    EXPECT_EQ(colors.effectiveCaretColor(), colors.nativeForegroundColor());
    EXPECT_EQ(colors.effectiveCaretTextColor(), colors.nativeBackgroundColor());
    EXPECT_EQ(colors.caretColor(), colors.caretColors().defaultCaretColor);

    const Color red(0xffff, 0, 0);
    const Color blue(0, 0, 0xffff);
    // The first argument colours the caret and the second the text under it.
    colors.setCursorColor(red, blue);
    EXPECT_FALSE(colors.cursorColorIsDefault());
    EXPECT_FALSE(colors.cursorTextColorIsDefault());
    EXPECT_EQ(colors.effectiveCaretColor(), ColorBridge::make(red));
    EXPECT_EQ(colors.effectiveCaretTextColor(), ColorBridge::make(blue));
    EXPECT_GE(terminal.caretDisplays, 1);

    colors.setCursorColor(std::nullopt, std::nullopt);
    EXPECT_TRUE(colors.cursorColorIsDefault());
    EXPECT_TRUE(colors.cursorTextColorIsDefault());
    EXPECT_EQ(colors.effectiveCaretColor(), colors.nativeForegroundColor());
    EXPECT_EQ(colors.caretColor(), colors.caretColors().defaultCaretColor);
    // Clearing shows differently in the two getters: the caret colour returns to a stored default,
    // while the caret text colour becomes empty and is resolved only by effectiveCaretTextColor.
    EXPECT_FALSE(colors.caretTextColor().has_value());

    // The fallbacks swap with reverse video even though the view is not notified, so they have to
    // be worked out when asked for.
    terminal.reverse = true;
    EXPECT_EQ(colors.effectiveCaretColor(), colors.nativeBackgroundColor());
    EXPECT_EQ(colors.effectiveCaretTextColor(), colors.nativeForegroundColor());
}

TEST_F(ViewColorsTest, CaretSettersTrackTheirDefaultFlags) {
    colors.setCaretTextColor(QColor(Qt::green));
    EXPECT_FALSE(colors.cursorTextColorIsDefault());
    EXPECT_EQ(colors.effectiveCaretTextColor(), QColor(Qt::green));
    colors.setCaretTextColor(std::nullopt);
    EXPECT_TRUE(colors.cursorTextColorIsDefault());
    EXPECT_EQ(colors.effectiveCaretTextColor(), colors.nativeBackgroundColor());

    colors.setCaretColor(QColor(Qt::yellow));
    EXPECT_FALSE(colors.cursorColorIsDefault());
    EXPECT_EQ(colors.effectiveCaretColor(), QColor(Qt::yellow));
    // One for each setter call so far: text colour set, text colour cleared, caret colour set.
    EXPECT_EQ(terminal.caretDisplays, 3);

    // A program's OSC 12 colours the caret; OSC 112 gives the default back.
    colors.setCaretTextColor(QColor(Qt::green));
    // The text colour was set to green just before, so the check on its default flag shows that a
    // reported caret colour also discards the caret text colour.
    colors.cursorColorReported(Color(0, 0xffff, 0xffff));
    EXPECT_EQ(colors.effectiveCaretColor(), QColor(Qt::cyan));
    EXPECT_TRUE(colors.cursorTextColorIsDefault());
    colors.cursorColorReported(std::nullopt);
    EXPECT_TRUE(colors.cursorColorIsDefault());
}

TEST_F(ViewColorsTest, InstallsOnlyAFullSetOfSixteen) {
    // Caches entry 1, without which the check that it was dropped would pass trivially.
    colors.mapColor(AColor::ansi256(1), true, false, true);
    const ColorList before = terminal.palette;
    // Eight colours are too few to reach the terminal, but the call still clears the cached
    // entries and asks for a repaint.
    colors.installColors(std::vector<Color>(8, Color(1, 2, 3)));
    EXPECT_EQ(terminal.installs, 0);
    EXPECT_EQ(terminal.palette, before);
    EXPECT_FALSE(colors.cachedPaletteColor(1).has_value());
    EXPECT_EQ(terminal.refreshes, 1);

    std::vector<Color> sixteen;
    // The channels stay within 0 to 255: the last entry, i = 15, is (240, 0, 15).
    for (int i = 0; i < 16; ++i) sixteen.push_back(Color::make8(i * 16, 0, 255 - i * 16));
    colors.installColors(sixteen);
    EXPECT_EQ(terminal.installs, 1);
    EXPECT_EQ(colors.mapColor(AColor::ansi256(1), true, false, true), QColor(16, 0, 239));
    // Bold moves entry 1 to 9, whose colour is 9 * 16 = 144 and 255 - 144 = 111.
    EXPECT_EQ(colors.mapColor(AColor::ansi256(1), true, true, true), QColor(144, 0, 111));
}

TEST_F(ViewColorsTest, OptionsThatChangeTheLookRepaint) {
    EXPECT_EQ(colors.selectedTextBackgroundColor(), QColor(0, 166, 178));
    EXPECT_EQ(colors.selectedTextForegroundColor(), QColor(Qt::black));
    EXPECT_TRUE(colors.customBlockGlyphs());
    EXPECT_FALSE(colors.antiAliasCustomBlockGlyphs());

    colors.setSelectedTextBackgroundColor(QColor(Qt::blue));
    colors.setSelectedTextForegroundColor(QColor(Qt::white));
    colors.setCustomBlockGlyphs(false);
    colors.setAntiAliasCustomBlockGlyphs(true);
    // One repaint for each of the four setters above. None of them invalidates the attribute
    // caches.
    EXPECT_EQ(terminal.refreshes, 4);
    EXPECT_EQ(terminal.attributeInvalidations, 0);

    colors.setUseBrightColors(false);
    EXPECT_FALSE(colors.useBrightColors());
    // Still four: switching bright colours off does not ask for a repaint by itself.
    EXPECT_EQ(terminal.refreshes, 4);

    colors.setDisplayForegroundTransform([](const Attribute&, const QColor&, const QColor&) { return QColor(); });
    colors.setDisplayForegroundTransform(nullptr);
    EXPECT_FALSE(colors.displayForegroundTransform());
    EXPECT_EQ(terminal.attributeInvalidations, 2);
    // Setting the transform and clearing it add two repaints to the earlier four.
    EXPECT_EQ(terminal.refreshes, 6);
}

TEST_F(ViewColorsTest, NativeColoursCanComeFromTheDesktop) {
    QPalette palette = QGuiApplication::palette();
    // configureNativeColors takes the foreground from the active Text role and the background from
    // the active Base role, so these two are given distinctive values.
    palette.setColor(QPalette::Active, QPalette::Text, QColor(20, 30, 40));
    palette.setColor(QPalette::Active, QPalette::Base, QColor(250, 245, 240));
    // The palette belongs to the application, so it has to be in place before the view reads it
    // and remains set after this test ends.
    QGuiApplication::setPalette(palette);
    colors.configureNativeColors();
    EXPECT_EQ(colors.nativeForegroundColor(), QColor(20, 30, 40));
    EXPECT_EQ(colors.nativeBackgroundColor(), QColor(250, 245, 240));
    EXPECT_EQ(terminal.foreground, Color::make8(20, 30, 40));
    EXPECT_EQ(terminal.background, Color::make8(250, 245, 240));
}

TEST(ColorBridge, TerminalColoursSurviveTheRoundTrip) {
    // The middle colours use channels that do not fit in 8 bits, so the round trip holds only if
    // all 16 bits are carried.
    for (const Color& color : {Color(0, 0, 0), Color(0x1234, 0x8a3d, 0xffff), Color(1, 65534, 32768)}) {
        const QColor native = ColorBridge::make(color);
        EXPECT_EQ(native.alpha(), 255);
        EXPECT_EQ(ColorBridge::getTerminalColor(native), color);
    }
    // An invalid QColor has no channels to convert and yields the default foreground.
    EXPECT_EQ(ColorBridge::getTerminalColor(QColor()), *Color::defaultForeground());
    // A colour held as HSV has to be converted to RGB before its channels are read; hue 0 at full
    // saturation and value is pure red.
    EXPECT_EQ(ColorBridge::getTerminalColor(QColor::fromHsv(0, 255, 255)), Color(0xffff, 0, 0));
    // Alpha is dropped; extended-range channels are clamped.
    EXPECT_EQ(ColorBridge::getTerminalColor(QColor(255, 0, 0, 10)), Color(0xffff, 0, 0));
    // 1.5 is clamped to 65535 and -0.25 to 0. 0.5 * 65535 = 32767.5 comes out as 32767, so the
    // fraction is dropped.
    EXPECT_EQ(ColorBridge::getTerminalColor(QColor::fromRgbF(1.5f, -0.25f, 0.5f)), Color(65535, 0, 32767));
}

TEST(ColorBridge, DimsHalfwayTowardsAnotherColour) {
    // Each channel is the mean of the two colours, here (1 + 0) / 2 = 0.5, while the alpha of 204
    // is kept from the first colour and not averaged with black's 255.
    const QColor dimmed = ColorBridge::dimmedColor(QColor(255, 255, 255, 204), QColor(Qt::black));
    EXPECT_NEAR(dimmed.redF(), 0.5, 1e-4);
    EXPECT_NEAR(dimmed.greenF(), 0.5, 1e-4);
    EXPECT_NEAR(dimmed.blueF(), 0.5, 1e-4);
    EXPECT_EQ(dimmed.alpha(), 204);
    const QColor toward = ColorBridge::dimmedColor(QColor(200, 100, 0), QColor(0, 100, 200));
    // The means are (200 + 0) / 2, (100 + 100) / 2 and (0 + 200) / 2, so dimming can also raise a
    // channel.
    EXPECT_EQ(toward, QColor(100, 100, 100));
    // With an invalid colour to dim towards, the first colour is returned unchanged.
    EXPECT_EQ(ColorBridge::dimmedColor(QColor(1, 2, 3), QColor()), QColor(1, 2, 3));
}

}  // namespace

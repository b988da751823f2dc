// Test labels: workspace
// How a pane's terminal looks: the two themes as installed, the neutral-contrast rule, level labels found in
// the screen's own cells, the font size, and screenshots of both themes whose pixels are checked.

#include "Kelvary/Views/Workspace/LoginAwareTerminalView.h"
#include "Kelvary/Views/Workspace/TerminalFontZoom.h"
#include "Kelvary/Views/Workspace/TerminalMessageHighlight.h"
#include "Kelvary/Views/Workspace/TerminalOutputTheme.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>

#include <filesystem>
#include <string>

#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Cells/Colors.h"
#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

using namespace Kelvary;
namespace Highlight = Kelvary::TerminalMessageHighlight;

namespace {

// Appearance is checked at three depths. The theme and contrast tests compare colour values
// directly; the highlight tests print text into a terminal and ask which columns of a row would be
// coloured; the screenshot test puts theme, highlight and font size together in one view and
// counts pixels in the grabbed picture. The pixel counts depend on the cell size, which is why a
// picture travels together with the size it was drawn at.
const auto* const terminalOutputAppearanceViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

// Each channel is one byte of the value, red highest: 0xF3F7FC gives 243, 247 and 252.
QColor rgb(std::uint32_t value) { return QColor(int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value) & 0xFF); }

TEST(TerminalOutputTheme, InstallsEveryPaletteEntryWithSixteenBitChannels)
{
    for (const TerminalOutputTheme* theme : {&TerminalOutputTheme::light(), &TerminalOutputTheme::dark()}) {
        LoginAwareTerminalView view;
        theme->apply(view);
        const Ondrel::ColorList& installed = view.ansiColors();
        // The size check is fatal because the loop below indexes the first 16 entries.
        ASSERT_GE(installed.size(), 16u);
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint32_t value = theme->palette[i];
            // Multiplying by 257 repeats the byte in both halves of the channel: 0xF3 becomes
            // 0xF3F3, and 0 and 255 land exactly on the ends of the 16-bit range. A shift by eight
            // would leave white slightly short.
            EXPECT_EQ(installed[i]->red, ((value >> 16) & 0xFF) * 257) << i;
            EXPECT_EQ(installed[i]->green, ((value >> 8) & 0xFF) * 257) << i;
            EXPECT_EQ(installed[i]->blue, (value & 0xFF) * 257) << i;
        }
        EXPECT_EQ(view.viewColors().nativeBackgroundColor(), theme->background);
        EXPECT_EQ(view.viewColors().nativeForegroundColor(), theme->foreground);
        EXPECT_EQ(view.viewColors().caretColor(), theme->caret);
        EXPECT_EQ(view.viewColors().selectedTextBackgroundColor(), theme->selectionBackground);
        EXPECT_TRUE(bool(view.viewColors().displayForegroundTransform()));
    }
    EXPECT_EQ(TerminalOutputTheme::light().palette[15], 0xF3F7FCu);
    EXPECT_EQ(0xFFu * 257, 0xFFFFu) << "the byte 255 gives the largest channel";
}

// The rule replaces a drawn colour only for plain ANSI black and white that lack contrast with the
// background; other attributes get their drawn colour back. The last foreground check uses a
// middle grey, 119, whose luminance is about 0.184. Black then reaches 0.234 / 0.05, about 4.7,
// while white gets 1.05 / 0.234, just under 4.5, so black is the answer.
TEST(TerminalNeutralContrast, KeepsExplicitBlackAndWhiteReadable)
{
    using Ondrel::Attribute;
    using Ondrel::CharacterStyle;
    const auto& light = TerminalOutputTheme::light();
    const auto& dark = TerminalOutputTheme::dark();
    const auto ansi = [](std::uint8_t code, CharacterStyle style = CharacterStyle::none) {
        Attribute attribute;
        attribute.fg = Attribute::Color::ansi256(code);
        attribute.style = style;
        return attribute;
    };
    struct Case {
        const char* name;
        Attribute attribute;
        const TerminalOutputTheme* theme;
        QColor drawn;
        QColor expected;
    };
    const QColor darkRed = rgb(dark.palette[1]);
    Attribute trueColor;
    trueColor.fg = Attribute::Color::trueColor(0x16, 0x21, 0x31);
    // Several rows share the same drawn colour on the dark theme and differ only in the attribute.
    // Default, true-colour, dim and inverse text keep it while plain black is lifted, so the
    // decision rests on the attribute and not on the colour alone.
    const std::vector<Case> cases = {
        {"black on dark", ansi(0), &dark, rgb(dark.palette[0]), TerminalNeutralContrast::lightGrey()},
        {"white on light", ansi(7), &light, rgb(light.palette[7]), TerminalNeutralContrast::darkGrey()},
        {"bright white on light", ansi(15), &light, rgb(light.palette[15]), TerminalNeutralContrast::darkGrey()},
        {"bright black on light", ansi(8), &light, rgb(light.palette[8]), rgb(light.palette[8])},
        {"bright black on dark", ansi(8), &dark, rgb(dark.palette[8]), rgb(dark.palette[8])},
        {"black on light", ansi(0), &light, rgb(light.palette[0]), rgb(light.palette[0])},
        {"red", ansi(1), &dark, darkRed, darkRed},
        {"true colour", trueColor, &dark, rgb(dark.palette[0]), rgb(dark.palette[0])},
        {"default colour", Attribute(), &dark, rgb(dark.palette[0]), rgb(dark.palette[0])},
        {"dim black", ansi(0, CharacterStyle::dim), &dark, rgb(dark.palette[0]), rgb(dark.palette[0])},
        {"inverse black", ansi(0, CharacterStyle::inverse), &dark, rgb(dark.palette[0]), rgb(dark.palette[0])},
        {"black on black", ansi(0), &dark, QColor(Qt::black), TerminalNeutralContrast::lightGrey()},
    };
    for (const Case& c : cases) {
        // Names are compared instead of QColor objects, so only the red, green and blue bytes have
        // to agree.
        EXPECT_EQ(TerminalNeutralContrast::foreground(c.attribute, c.drawn, c.theme->background).name(),
                  c.expected.name())
            << c.name;
    }
    // Where neither grey reaches 4.5, black or white does.
    EXPECT_EQ(TerminalNeutralContrast::foreground(ansi(7), QColor(128, 128, 128), QColor(119, 119, 119)),
              QColor(Qt::black));
    EXPECT_NEAR(TerminalNeutralContrast::luminance(QColor(Qt::white)), 1.0, 1e-9);
    // The ratio adds 0.05 to both luminances, so the extreme is 1.05 / 0.05 = 21.
    EXPECT_NEAR(TerminalNeutralContrast::contrastRatio(QColor(Qt::white), QColor(Qt::black)), 21.0, 1e-9);
}

class HighlightScreen : public ::testing::Test {
protected:
    // The expected columns and the wrapped line below count on a width of exactly 80.
    void SetUp() override { view.getTerminal().resize(80, 10); }

    // The match for the first row after the text is printed on a clean screen.
    std::optional<Highlight::Match> matchOf(const std::string& text, bool isDark = false)
    {
        // The soft reset and the plain attribute come before the clearing, so that a colour or
        // inverse left by the previous text cannot fill the cleared cells. The cursor then goes
        // home, which puts the new text in row 0.
        view.feed(std::string_view("\x1b[!p\x1b[m\x1b[2J\x1b[H"));
        view.feed(text);
        auto line = view.getTerminal().getLine(0);
        return Highlight::match(view.getTerminal(), *line, view.getTerminal().cols, isDark);
    }

    LoginAwareTerminalView view;
};

TEST_F(HighlightScreen, FindsLevelLabelsAtTheStartOfALine)
{
    auto error = matchOf("[ERROR] disk full");
    ASSERT_TRUE(error);
    // The range includes the first column and excludes the last, brackets counted: seven
    // characters from column 0 give 0 to 7, and the nine of [warning] after three blanks give 3 to
    // 12.
    EXPECT_EQ(error->columns, std::make_pair(std::int64_t(0), std::int64_t(7)));
    EXPECT_EQ(error->color.name(), QStringLiteral("#b52f45"));
    EXPECT_EQ(matchOf("[ERROR] disk full", true)->color.name(), QStringLiteral("#f39da7"));

    auto warning = matchOf("   [warning] low memory");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->columns, std::make_pair(std::int64_t(3), std::int64_t(12)));
    EXPECT_EQ(warning->color.name(), QStringLiteral("#a6540b"));

    auto wide = matchOf("[警告] 磁碟");
    ASSERT_TRUE(wide);
    // Columns are cells, not characters: two wide characters take four cells, and the brackets
    // make six.
    EXPECT_EQ(wide->columns, std::make_pair(std::int64_t(0), std::int64_t(6)));

    EXPECT_EQ(matchOf("[ok]")->color.name(), QStringLiteral("#397324"));
    EXPECT_EQ(*Highlight::levelForLabel("Fail"), Highlight::Level::error);
    // Letter case does not matter, as "Fail" shows, but a leading blank is not trimmed away.
    EXPECT_FALSE(Highlight::levelForLabel(" INFO"));
}

TEST_F(HighlightScreen, LeavesOtherLinesAlone)
{
    // Each line breaks one condition: a blank inside the bracket, no label, an unknown label, text
    // before it, too far right, inverse, a background colour, dim, and no closing bracket. With 42
    // blanks the closing bracket falls on column 48, one too far.
    const std::vector<std::string> plain = {
        "[ ERROR] x",
        "[]",
        "[NOTICE] x",
        "see [ERROR] here",
        std::string(42, ' ') + "[ERROR]",
        "\x1b[7m[ERROR]\x1b[m",
        "\x1b[41m[ERROR]\x1b[m",
        "\x1b[2m[ERROR]\x1b[m",
        "[ERROR",
    };
    for (const std::string& text : plain) EXPECT_FALSE(matchOf(text)) << text;
    EXPECT_TRUE(matchOf(std::string(41, ' ') + "[ERROR]")) << "the bracket closes at column 47, not 48";

    view.feed(std::string_view("\x1b[2J\x1b[H") );
    // The 80 letters fill row 0, so the label lands at the very start of row 1. It would match
    // there if the row did not continue the one above.
    view.feed(std::string(80, 'x') + "[ERROR]");
    EXPECT_FALSE(Highlight::match(view.getTerminal(), *view.getTerminal().getLine(1), 80, false))
        << "a wrapped continuation";
    view.feed(std::string_view("\x1b[?1049h\x1b[H[ERROR]"));
    EXPECT_FALSE(Highlight::match(view.getTerminal(), *view.getTerminal().getLine(0), 80, false))
        << "the alternate screen";
}

TEST(TerminalFontZoom, AppliesASizeOnceAndTheGridFollows)
{
    LoginAwareTerminalView view;
    view.QWidget::resize(640, 400);
    view.show();
    TerminalFontZoom::applyTerminalFontSize(view, 14);
    EXPECT_EQ(view.cellMetrics().font().pointSize(), 14);
    EXPECT_EQ(view.cellMetrics().font().family(), TerminalFontZoom::terminalFont(14).family());
    // QFontInfo tells which font Qt really found, whereas the family above is only the one asked
    // for. This check needs DejaVu Sans Mono on the machine.
    EXPECT_EQ(QFontInfo(view.cellMetrics().font()).family(), QStringLiteral("DejaVu Sans Mono"));
    const auto columnsAt14 = view.getTerminal().cols;
    // The cell size is copied, so the later comparisons are against the value at 14 points and not
    // against whatever the view holds by then.
    const auto cell = *view.cellDimension();
    TerminalFontZoom::applyTerminalFontSize(view, 14);
    EXPECT_EQ(*view.cellDimension(), cell);
    TerminalFontZoom::applyTerminalFontSize(view, 28);
    EXPECT_GT(view.cellDimension()->height(), cell.height());
    // The view keeps its width of 640, so wider cells must leave fewer columns.
    EXPECT_LT(view.getTerminal().cols, columnsAt14);
}

// --- Screenshots

struct Shot {
    QImage image;
    // This is in the widget's logical units, while the image may have more pixels; pixelsNear()
    // applies the image's device pixel ratio.
    QSizeF cell;
};

Shot screenshot(bool isDark, const char* name)
{
    LoginAwareTerminalView view;
    view.QWidget::resize(520, 200);
    TerminalFontZoom::applyTerminalFontSize(view, 14);
    const TerminalOutputTheme& theme = isDark ? TerminalOutputTheme::dark() : TerminalOutputTheme::light();
    theme.apply(view);
    Highlight::apply(view, true, isDark);
    view.show();
    // The indicator would be drawn over the cells and end up in the picture.
    view.hideScrollIndicator();
    // The order of these lines fixes the rows the test looks at: the error label in 0, the warning
    // label in 1, then ANSI black, white and bright white in 2, 3 and 4.
    view.feed(std::string_view("[ERROR] disk full\r\n[警告] 磁碟將滿\r\n\x1b[30mMMMM black\x1b[m\r\n"
                               "\x1b[37mMMMM white\x1b[m\r\n\x1b[97mMMMM bright white\x1b[m\r\n"));
    view.updateDisplay(false);
    // Picture and cell size are both taken by value here, because the view ends with this
    // function.
    Shot shot{view.grab().toImage(), *view.cellDimension()};
    // The file is there to be looked at; the pixel checks read the image in memory.
    shot.image.save(QString::fromStdString((std::filesystem::current_path() / name).string()));
    return shot;
}

// Pixels of the cells [firstColumn, lastColumn) of a row within `tolerance` of `color`.
int pixelsNear(const Shot& shot, int row, int firstColumn, int lastColumn, const QColor& color, int tolerance = 3)
{
    const double scale = shot.image.devicePixelRatio();
    int count = 0;
    // Both ends are cut to whole pixels the same way, so neighbouring rows share none. With cells
    // 19.5 pixels high, row 0 covers 0 to 18 and row 1 starts at 19.
    for (int y = int(row * shot.cell.height() * scale); y < int((row + 1) * shot.cell.height() * scale); ++y) {
        for (int x = int(firstColumn * shot.cell.width() * scale); x < int(lastColumn * shot.cell.width() * scale); ++x) {
            const QColor pixel = shot.image.pixelColor(x, y);
            // All three channels must be close. The blended edge pixels of a glyph mostly fall
            // outside the tolerance, so it is chiefly the solid strokes that count.
            if (std::abs(pixel.red() - color.red()) <= tolerance && std::abs(pixel.green() - color.green()) <= tolerance &&
                std::abs(pixel.blue() - color.blue()) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

TEST(TerminalOutputAppearance, ScreenshotsOfBothThemesShowTheLabelsAndReadableNeutrals)
{
    for (const bool isDark : {false, true}) {
        SCOPED_TRACE(isDark ? "dark" : "light");
        const Shot shot = screenshot(isDark, isDark ? "terminal-output-dark.png" : "terminal-output-light.png");
        const QColor error = Highlight::color(Highlight::Level::error, isDark);
        const QColor warning = Highlight::color(Highlight::Level::warning, isDark);
        // Columns 1 to 5 are the letters without their brackets. More than ten matching pixels are
        // asked for, so a few stray ones are not enough.
        EXPECT_GT(pixelsNear(shot, 0, 1, 6, error), 10) << "ERROR in its colour";
        EXPECT_EQ(pixelsNear(shot, 0, 8, 16, error), 0) << "the rest of the line is not";
        // The two wide characters fill columns 1 to 4.
        EXPECT_GT(pixelsNear(shot, 1, 1, 5, warning), 10) << "警告 in its colour";
        if (isDark) {
            // Each theme checks the neutrals it would hide: black on the dark background, white
            // and bright white on the light one. Columns 0 to 3 hold the four capital Ms, whose
            // strokes give enough solid pixels to count.
            EXPECT_GT(pixelsNear(shot, 2, 0, 4, TerminalNeutralContrast::lightGrey()), 10) << "ANSI black, light grey";
        } else {
            EXPECT_GT(pixelsNear(shot, 3, 0, 4, TerminalNeutralContrast::darkGrey()), 10) << "ANSI white, dark grey";
            EXPECT_GT(pixelsNear(shot, 4, 0, 4, TerminalNeutralContrast::darkGrey()), 10) << "bright white, dark grey";
        }
    }
}

} // namespace

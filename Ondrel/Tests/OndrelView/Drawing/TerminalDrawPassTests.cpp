// Test labels: view
// Row runs and the draw pass on a real terminal fed with escape sequences, painted into QImages and probed
// pixel by pixel. The font set is DejaVu plus Debian's Noto Arabic, Noto Color Emoji and Droid fallback
// (for CJK), so fallback, wide glyphs and right-to-left rows meet real faces.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Terminal.h"
#include "Support/FileEnvironment.h"
#include "Support/RecordingTerminalDelegate.h"
#include "Support/View/RendererEnvironment.h"
#include "OndrelView/Drawing/CellMetrics.h"
#include "OndrelView/Drawing/TerminalDrawPass.h"
#include "OndrelView/Drawing/TerminalRowRuns.h"
#include "OndrelView/Drawing/ViewColors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QRawFont>
#include <QImage>
#include <QPainter>

using namespace Ondrel;
using OndrelTest::TerminalFixture;
using OndrelTest::optionsWithSize;

namespace {

namespace fs = std::filesystem;

// The fixed DejaVu set of the view tests, plus the few faces that cover emoji, CJK and Arabic.
const auto* terminalDrawPassFontEnvironment = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::RendererEnvironment);

class TerminalHost : public ViewColors::Host {
public:
    explicit TerminalHost(Terminal& terminal) : terminal_(terminal) {}
    const ColorList& ansiColors() const override { return terminal_.ansiColors; }
    bool reverseColors() const override { return terminal_.reverseColors; }
    void setTerminalForegroundColor(const Color&) override {}
    void setTerminalBackgroundColor(const Color&) override {}
    void installTerminalPalette(const std::vector<Color>&) override {}

private:
    Terminal& terminal_;
};

struct Screen {
    TerminalFixture fixture;
    Terminal& terminal;
    TerminalHost host{terminal};
    ViewColors colors{host};
    CellMetrics metrics{QFont("DejaVu Sans Mono", 14)};
    TerminalRowRuns rowRuns{terminal, colors, metrics.fontSet()};
    TerminalDrawPass pass{terminal, rowRuns, metrics, colors};

    Screen(int64_t cols, int64_t rows) : fixture(optionsWithSize(cols, rows)), terminal(*fixture.terminal) {
        metrics.measure(1);
    }
    // Writes cells straight into the buffer; every character of `text` takes `width` columns.
    void put(int64_t row, int64_t col, std::u32string_view text, Attribute attribute = {}, int width = 1) {
        BufferLine& line = const_cast<BufferLine&>(*terminal.getBuffer().lines()[row]);
        for (char32_t c : text) {
            line.set(col, CharData(attribute, int32_t(c), width));
            if (width == 2) line.set(col + 1, CharData(attribute, 0, 0));
            col += width;
        }
    }
    void putCluster(int64_t row, int64_t col, const std::u32string& cluster, int width) {
        BufferLine& line = const_cast<BufferLine&>(*terminal.getBuffer().lines()[row]);
        line.set(col, CharData(Attribute{}, terminal.code(cluster), width));
        if (width == 2) line.set(col + 1, CharData(Attribute{}, 0, 0));
    }

    QSizeF cell() const { return *metrics.cellDimension(); }
    QSizeF bounds() const { return QSizeF(cell().width() * terminal.cols, cell().height() * terminal.rows); }

    ViewLineInfo runs(int64_t row) {
        Buffer& buffer = terminal.getBuffer();
        return rowRuns.buildAttributedString(row, *buffer.lines()[row], buffer.cols());
    }

    // The whole screen at `scale`, drawn over an opaque fill of the default background.
    QImage render(qreal scale) {
        metrics.measure(scale);
        const QSizeF size = bounds();
        QImage image(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            pass.drawTerminalContents(painter, QRectF(QPointF(0, 0), size), size, terminal.getBuffer().yDisp(), scale);
        }
        image.setDevicePixelRatio(1);
        QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(colors.effectiveNativeBackgroundColor());
        QPainter composed(&out);
        composed.drawImage(0, 0, image);
        composed.end();
        return out;
    }
};

// Device-pixel rectangle of the cells [col, col + width) of `row`.
QRect cellRect(const Screen& s, qreal scale, int row, int col, int width = 1) {
    const QSizeF c = s.cell();
    return QRectF(c.width() * col * scale, c.height() * row * scale, c.width() * width * scale, c.height() * scale)
        .toAlignedRect();
}

// Pixels of `rect` that differ from `background`.
int ink(const QImage& image, const QRect& rect, const QColor& background) {
    int count = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); y++) {
        for (int x = r.left(); x <= r.right(); x++) {
            if (image.pixelColor(x, y) != background) count++;
        }
    }
    return count;
}

QColor centre(const QImage& image, const QRect& rect) { return image.pixelColor(rect.center()); }

// The smallest rectangle holding every pixel of `image` that differs from `background`.
QRect inkBounds(const QImage& image, const QColor& background) {
    QRect bounds;
    for (int y = 0; y < image.height(); y++) {
        for (int x = 0; x < image.width(); x++) {
            if (image.pixelColor(x, y) != background) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Pixels of `rect` in a clearly saturated colour: a colour face drew there, not a grey one.
int colourful(const QImage& image, const QRect& rect) {
    int count = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); y++) {
        for (int x = r.left(); x <= r.right(); x++) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80) count++;
        }
    }
    return count;
}

} // namespace

TEST(TerminalRowRunsTest, SegmentsFollowCellWidthsAndUnitMaps) {
    Screen s(20, 4);
    s.put(0, 0, U"plain ascii");
    s.put(1, 0, U"a");
    s.put(1, 1, U"\u4E2D", {}, 2);
    s.put(1, 3, U"b");
    s.put(2, 0, U"x");
    s.put(2, 1, U"\U0001F600", {}, 2); // wide and two UTF-16 units long
    s.put(2, 3, U"y");
    s.putCluster(3, 0, U"e\u0301", 1);
    s.put(3, 1, U"z");

    const ViewLineInfo ascii = s.runs(0);
    ASSERT_EQ(ascii.segments.size(), 1u);
    EXPECT_EQ(ascii.segments[0].columnWidth, 1);
    EXPECT_EQ(ascii.segments[0].characterCount, 1);
    EXPECT_TRUE(ascii.segments[0].utf16IsCellIdentity);
    EXPECT_EQ(ascii.segments[0].text.size(), 20);

    const ViewLineInfo cjk = s.runs(1);
    ASSERT_EQ(cjk.segments.size(), 3u);
    EXPECT_EQ(cjk.segments[0].columnWidth, 1);
    EXPECT_EQ(cjk.segments[1].columnWidth, 2);
    EXPECT_EQ(cjk.segments[1].column, 1);
    EXPECT_EQ(cjk.segments[1].text, QString::fromUtf8("\xe4\xb8\xad"));
    EXPECT_EQ(cjk.segments[2].column, 3);
    EXPECT_EQ(cjk.segments[2].text.left(1), "b");

    const ViewLineInfo emoji = s.runs(2);
    ASSERT_EQ(emoji.segments.size(), 3u);
    EXPECT_FALSE(emoji.segments[1].utf16IsCellIdentity);
    EXPECT_EQ(emoji.segments[1].utf16ToCellOrdinal, (std::vector<int>{0, 0}));

    const ViewLineInfo combining = s.runs(3);
    ASSERT_EQ(combining.segments.size(), 1u);
    EXPECT_FALSE(combining.segments[0].utf16IsCellIdentity);
    EXPECT_EQ(combining.segments[0].cellOrdinal(0), 0);
    EXPECT_EQ(combining.segments[0].cellOrdinal(1), 0);
    EXPECT_EQ(combining.segments[0].cellOrdinal(2), 1);
}

TEST(TerminalRowRunsTest, KittyPlaceholderCellsLeaveNoTextToDraw) {
    // The image layer draws these cells; their own characters would be missing-glyph boxes.
    Screen s(8, 1);
    s.put(0, 0, U"a");
    s.putCluster(0, 1, U"\U0010EEEE\u0305\u0305", 1);
    s.putCluster(0, 2, U"\U0010EEEE", 1);
    s.put(0, 3, U"b");
    QString text;
    for (const auto& segment : s.runs(0).segments) text += segment.text;
    EXPECT_EQ(text.left(4), QStringLiteral("a  b"));
}

TEST(TerminalRowRunsTest, LinkCellsFollowTheHighlightMode) {
    Screen s(12, 2);
    s.put(0, 0, U"see here now");
    // Which columns of row 0 come out underlined as a link.
    const auto linkColumns = [&] {
        std::string marks;
        for (const auto& segment : s.runs(0).segments) {
            for (const auto& run : segment.runs) {
                marks += std::string(size_t(run.utf16Length), run.attributes.underlineBits ? 'L' : '.');
            }
        }
        return marks;
    };
    s.rowRuns.linkHighlightRange = std::vector<LinkMatch::RowRange>{{1, {0, 12}}, {0, {4, 8}}};
    struct Case {
        LinkHighlightMode mode;
        bool command;
        const char* expected;
    } cases[] = {
        {LinkHighlightMode::hover, false, "....LLLL...."},
        {LinkHighlightMode::hoverWithModifier, false, "............"},
        {LinkHighlightMode::hoverWithModifier, true, "....LLLL...."},
        // The always modes mark hyperlink cells, and these cells carry none.
        {LinkHighlightMode::always, true, "............"},
    };
    for (const Case& c : cases) {
        s.rowRuns.linkHighlightMode = c.mode;
        s.rowRuns.commandActive = c.command;
        EXPECT_EQ(linkColumns(), c.expected) << int(c.mode) << c.command;
    }
    s.rowRuns.linkHighlightMode = LinkHighlightMode::hover;
    s.rowRuns.linkHighlightRange.reset();
    EXPECT_EQ(linkColumns(), "............");
}

TEST(TerminalRowRunsTest, CustomGlyphCellsBecomeItemsUnlessSwitchedOff) {
    Screen s(10, 2);
    s.put(0, 0, U"\u2500\u2588\uE0B0x");
    const ViewLineInfo on = s.runs(0);
    ASSERT_EQ(on.boxDrawings.size(), 1u);
    EXPECT_EQ(on.boxDrawings[0].codePoint, 0x2500u);
    ASSERT_EQ(on.blockElements.size(), 1u);
    EXPECT_EQ(on.blockElements[0].column, 1);
    ASSERT_EQ(on.powerlineGlyphs.size(), 1u);
    EXPECT_EQ(on.powerlineGlyphs[0].column, 2);
    EXPECT_EQ(on.segments[0].text.left(4), QString::fromUtf8("   x"));

    s.colors.setCustomBlockGlyphs(false);
    const ViewLineInfo off = s.runs(0);
    EXPECT_TRUE(off.boxDrawings.empty());
    EXPECT_TRUE(off.blockElements.empty());
    EXPECT_TRUE(off.powerlineGlyphs.empty());
    EXPECT_EQ(off.segments[0].text.left(3), QString::fromUtf8("\xe2\x94\x80\xe2\x96\x88\xee\x82\xb0"));
}

TEST(TerminalRowRunsTest, AttributesMapColoursFontsAndDecorations) {
    Screen s(10, 2);
    const QColor fg = s.colors.nativeForegroundColor();
    const QColor bg = s.colors.nativeBackgroundColor();

    Attribute inverse;
    inverse.style = CharacterStyle::inverse;
    const TextAttributes inverted = s.rowRuns.getAttributes(inverse, false);
    EXPECT_EQ(inverted.foreground->rgb(), bg.rgb());
    EXPECT_EQ(inverted.background->rgb(), fg.rgb());

    Attribute bright;
    bright.fg = Attribute::Color::ansi256(9);
    EXPECT_EQ(s.rowRuns.getAttributes(bright, false).font, s.metrics.fontSet().normal);
    s.colors.setUseBrightColors(false);
    s.rowRuns.resetCaches();
    EXPECT_EQ(s.rowRuns.getAttributes(bright, false).font, s.metrics.fontSet().bold);

    Attribute underlined;
    underlined.style = CharacterStyle::underline;
    const TextAttributes single = s.rowRuns.getAttributes(underlined, false);
    EXPECT_EQ(single.underlineBits, UnderlineBits::single);
    EXPECT_EQ(single.ondrelUnderlineStyle, 1);
    const TextAttributes link = s.rowRuns.getAttributes(Attribute{}, true);
    EXPECT_EQ(link.underlineBits, UnderlineBits::single);
    EXPECT_EQ(link.ondrelUnderlineStyle, 5);
    EXPECT_FALSE(s.rowRuns.getAttributes(Attribute{}, false).hasDecorations());
}

TEST(TerminalRowRunsTest, UnderlineStyleTakesTheRunsOwnKindBeforeItsLineBits) {
    const struct {
        std::optional<int> own;
        std::optional<int> bits;
        UnderlineStyle expected;
    } cases[] = {
        {3, UnderlineBits::single, UnderlineStyle::curly},
        {0, UnderlineBits::double_, UnderlineStyle::none},
        {6, UnderlineBits::dotted, UnderlineStyle::dotted}, // names no kind: the bits decide
        {300, UnderlineBits::dashed, UnderlineStyle::dashed},
        {std::nullopt, UnderlineBits::double_, UnderlineStyle::double_},
        {std::nullopt, UnderlineBits::single, UnderlineStyle::single},
        {std::nullopt, 0, UnderlineStyle::none},
        {std::nullopt, std::nullopt, UnderlineStyle::none},
    };
    for (const auto& c : cases) {
        TextAttributes attributes;
        attributes.ondrelUnderlineStyle = c.own;
        attributes.underlineBits = c.bits;
        EXPECT_EQ(attributes.underlineStyle(), c.expected) << c.own.value_or(-1) << " " << c.bits.value_or(-1);
    }
}

TEST(TerminalRowRunsTest, AttributeCacheEmptiesWhenFull) {
    Screen s(10, 2);
    for (int i = 0; i < int(TerminalRowRuns::attributeCacheLimit); i++) {
        Attribute a;
        a.fg = Attribute::Color::trueColor(uint8_t(i), uint8_t(i >> 8), 1);
        s.rowRuns.getAttributes(a, false);
    }
    EXPECT_EQ(s.rowRuns.attributeCacheSize(), TerminalRowRuns::attributeCacheLimit);
    Attribute next;
    next.fg = Attribute::Color::trueColor(0, 0, 2);
    s.rowRuns.getAttributes(next, false);
    EXPECT_EQ(s.rowRuns.attributeCacheSize(), 1u);
}

TEST(TerminalRowRunsTest, SelectedColumns) {
    using Range = std::optional<std::pair<int64_t, int64_t>>;
    struct Case {
        SelectionRange selection;
        int64_t row;
        Range expected;
    } cases[] = {
        {{0, 2, 0, 5}, 0, std::pair<int64_t, int64_t>{2, 5}},
        {{0, 2, 0, 9}, 0, std::pair<int64_t, int64_t>{2, 10}}, // ending on the last column includes it
        {{0, 9, 0, 2}, 0, std::pair<int64_t, int64_t>{2, 9}},  // made backwards: no extension
        {{0, 4, 0, 4}, 0, std::nullopt},
        {{0, 3, 2, 4}, 0, std::pair<int64_t, int64_t>{3, 10}},
        {{0, 3, 2, 4}, 1, std::pair<int64_t, int64_t>{0, 10}},
        {{0, 3, 2, 4}, 2, std::pair<int64_t, int64_t>{0, 4}},
        {{0, 3, 2, 4}, 3, std::nullopt},
        {{2, 4, 0, 3}, 0, std::pair<int64_t, int64_t>{3, 10}},
        {{2, 4, 0, 3}, 2, std::pair<int64_t, int64_t>{0, 4}},
        {{0, 0, 1, 0}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalRowRuns::selectedColumnsRange(c.selection, c.row, 10, 10), c.expected)
            << c.selection.startRow << ',' << c.selection.startCol << " -> " << c.selection.endRow << ','
            << c.selection.endCol << " row " << c.row;
    }
    EXPECT_EQ(TerminalRowRuns::selectedColumnsRange(std::nullopt, 0, 10, 10), std::nullopt);
}

class DrawPassPixels : public ::testing::TestWithParam<qreal> {};

TEST_P(DrawPassPixels, BackgroundsInverseAndSelectionFillWholeCells) {
    const qreal scale = GetParam();
    Screen s(12, 3);
    Attribute redBg;
    redBg.bg = Attribute::Color::ansi256(1);
    Attribute inverse;
    inverse.style = CharacterStyle::inverse;
    Attribute rgb;
    rgb.bg = Attribute::Color::trueColor(10, 200, 30);
    s.put(0, 0, U"  ", redBg);
    s.put(0, 3, U"XY", inverse);
    s.put(0, 6, U"Z", rgb);
    s.rowRuns.selection = SelectionRange{1, 0, 1, 3};
    s.put(1, 0, U"sel ");
    const QImage image = s.render(scale);
    const QColor bg = s.colors.effectiveNativeBackgroundColor();

    const QColor red = s.colors.mapColor(Attribute::Color::ansi256(1), false, false, true);
    EXPECT_EQ(centre(image, cellRect(s, scale, 0, 0)).rgb(), red.rgb());
    EXPECT_EQ(image.pixelColor(cellRect(s, scale, 0, 1).bottomRight()).rgb(), red.rgb());
    EXPECT_EQ(image.pixelColor(cellRect(s, scale, 0, 2).center()).rgb(), bg.rgb());
    // Inverse: the cell is filled with the foreground colour.
    EXPECT_EQ(image.pixelColor(cellRect(s, scale, 0, 3).topLeft()).rgb(), s.colors.nativeForegroundColor().rgb());
    EXPECT_EQ(image.pixelColor(cellRect(s, scale, 0, 6).topLeft()).rgb(), QColor(10, 200, 30).rgb());
    EXPECT_EQ(image.pixelColor(cellRect(s, scale, 1, 0).topLeft()).rgb(),
              s.colors.selectedTextBackgroundColor().rgb());
    EXPECT_EQ(image.pixelColor(cellRect(s, scale, 1, 3).topLeft()).rgb(), bg.rgb());
}

TEST_P(DrawPassPixels, BoxDrawingJoinsAcrossCellsAndStaysInside) {
    const qreal scale = GetParam();
    Screen s(6, 3);
    s.put(0, 0, U"\u250C\u2500\u2510");
    s.put(1, 0, U"\u2502 \u2502");
    const QImage image = s.render(scale);
    const QColor bg = s.colors.effectiveNativeBackgroundColor();
    // Along the horizontal line every device column from the corner's arm to the other corner has ink.
    const QRect first = cellRect(s, scale, 0, 0);
    const QRect last = cellRect(s, scale, 0, 2);
    int row = -1;
    for (int y = first.top(); y <= first.bottom(); y++) {
        if (image.pixelColor(first.right(), y) != bg) {
            row = y;
            break;
        }
    }
    ASSERT_GE(row, 0);
    for (int x = first.center().x() + 1; x < last.center().x(); x++) {
        EXPECT_NE(image.pixelColor(x, row), bg) << "gap at x " << x;
    }
    // The vertical arms of ┌ and │ meet at the row boundary.
    const int armX = [&] {
        for (int x = first.left(); x <= first.right(); x++) {
            if (image.pixelColor(x, first.bottom()) != bg) return x;
        }
        return -1;
    }();
    ASSERT_GE(armX, 0);
    EXPECT_NE(image.pixelColor(armX, cellRect(s, scale, 1, 0).top()), bg);
    // Nothing spills into the empty cells beside or below.
    EXPECT_EQ(ink(image, cellRect(s, scale, 0, 3, 3), bg), 0);
    EXPECT_EQ(ink(image, cellRect(s, scale, 2, 0, 6), bg), 0);
}

TEST_P(DrawPassPixels, WideCjkCoversBothColumnsAndBoldUnderlineShow) {
    const qreal scale = GetParam();
    Screen s(10, 3);
    Attribute bold;
    bold.style = CharacterStyle::bold;
    Attribute underline;
    underline.style = CharacterStyle::underline;
    Attribute crossed;
    crossed.style = CharacterStyle::crossedOut;
    s.put(0, 0, U"\u4E2D", {}, 2);
    s.put(0, 2, U"a");
    s.put(1, 0, U"m");
    s.put(1, 1, U"m", bold);
    s.put(2, 0, U" ", underline);
    s.put(2, 2, U" ", crossed);
    const QImage image = s.render(scale);
    const QColor bg = s.colors.effectiveNativeBackgroundColor();

    EXPECT_GT(ink(image, cellRect(s, scale, 0, 0), bg), 0);
    EXPECT_GT(ink(image, cellRect(s, scale, 0, 1), bg), 0); // the right half of 中
    EXPECT_GT(ink(image, cellRect(s, scale, 0, 2), bg), 0); // a, after the wide cell

    EXPECT_GT(ink(image, cellRect(s, scale, 1, 1), bg), ink(image, cellRect(s, scale, 1, 0), bg));

    // An underlined space has ink only below the baseline; a crossed-out one only above it.
    const QRect under = cellRect(s, scale, 2, 0);
    const int baselineY = int(under.top() + (s.cell().height() - s.metrics.baselineOffset()) * scale);
    EXPECT_GT(ink(image, QRect(under.left(), baselineY, under.width(), under.bottom() - baselineY + 1), bg), 0);
    EXPECT_EQ(ink(image, QRect(under.left(), under.top(), under.width(), baselineY - under.top()), bg), 0);
    const QRect strike = cellRect(s, scale, 2, 2);
    EXPECT_GT(ink(image, QRect(strike.left(), strike.top(), strike.width(), baselineY - strike.top()), bg), 0);
    EXPECT_EQ(ink(image, cellRect(s, scale, 2, 1), bg), 0);
}

TEST_P(DrawPassPixels, ColourEmojiAreFittedIntoTheirTwoCells) {
    const qreal scale = GetParam();
    // At 1.0 the emoji fits its slot and is only centred; at 0.7 the row is lower than the emoji, which
    // is shrunk and centred both ways.
    for (const double lineSpacing : {1.0, 0.7}) {
        Screen s(8, 3);
        s.metrics.setLineSpacing(lineSpacing);
        s.put(1, 3, U"\U0001F680", {}, 2);
        const QImage image = s.render(scale);
        const QColor bg = s.colors.effectiveNativeBackgroundColor();
        const QRect slot = cellRect(s, scale, 1, 3, 2);
        const QRect inked = inkBounds(image, bg);
        SCOPED_TRACE(testing::Message() << "line spacing " << lineSpacing << ", slot " << slot.x() << ',' << slot.y()
                                        << ' ' << slot.width() << 'x' << slot.height() << ", ink " << inked.x()
                                        << ',' << inked.y() << ' ' << inked.width() << 'x' << inked.height());
        ASSERT_FALSE(inked.isEmpty());
        EXPECT_TRUE(slot.contains(inked));
        EXPECT_GT(colourful(image, slot), slot.width() * slot.height() / 10);
        // Centred by its advance: equal margins left and right, to a device pixel or so.
        EXPECT_LE(std::abs((inked.left() - slot.left()) - (slot.right() - inked.right())), 1 + int(scale));
        if (lineSpacing < 1) {
            EXPECT_LE(std::abs((inked.top() - slot.top()) - (slot.bottom() - inked.bottom())), 1 + int(scale));
            EXPECT_GE(inked.height(), slot.height() - 2 * int(std::ceil(scale)) - 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, DrawPassPixels, ::testing::Values(1.0, 1.5, 2.0));

TEST(GlyphSlotFitTest, ColourEmojiFaceUsesTheAdvanceItIsDrawnWith) {
    // The bitmap face's metric tables are in design units while Qt sizes its bitmaps by the strike; the
    // fit must centre the glyph by the advance the glyph is laid out with.
    Screen s(8, 2);
    const QSizeF cell = s.cell();
    QFont emojiFont("Noto Color Emoji");
    emojiFont.setPixelSize(QFontInfo(s.metrics.font()).pixelSize());
    const QRawFont emoji = QRawFont::fromFont(emojiFont);
    ASSERT_EQ(emoji.familyName(), QStringLiteral("Noto Color Emoji"));
    const quint32 rocket = emoji.glyphIndexesForString(QString::fromUcs4(U"\U0001F680")).front();
    const double advance = emoji.advancesForGlyphIndexes(QList<quint32>{rocket}).front().x();
    const GlyphSlotFit fit = s.metrics.glyphSlotFit(emoji, rocket, 2);
    EXPECT_DOUBLE_EQ(fit.scale, 1);
    EXPECT_NEAR(fit.dx, (cell.width() * 2 - advance) * 0.5, 1.0 / 64);
    EXPECT_EQ(fit.dy, 0);
}

TEST(TerminalDrawPassTest, DirtyRectDrawsWholeRowsAndFillsTheBottomStrip) {
    Screen s(8, 3);
    Attribute greenBg;
    greenBg.bg = Attribute::Color::ansi256(2);
    s.put(0, 0, U"gggggggg", greenBg);
    s.put(1, 0, U"hhhhhhhh", greenBg);
    const QSizeF c = s.cell();
    const QSizeF bounds(c.width() * 8, c.height() * 3 + 5); // not a multiple of the cell height
    QImage image(bounds.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // Half of row 1 only: the whole row is built and drawn (clipped by the painter to nothing more).
        s.pass.drawTerminalContents(painter, QRectF(0, c.height() * 1.5, bounds.width(), bounds.height() - c.height() * 1.5),
                                    bounds, 0, 1);
    }
    const QColor green = s.colors.mapColor(Attribute::Color::ansi256(2), false, false, true);
    EXPECT_EQ(image.pixelColor(2, int(c.height() * 1.1)).rgb(), green.rgb());
    EXPECT_EQ(image.pixelColor(2, 1).alpha(), 0); // row 0 lies outside the dirty rectangle
    EXPECT_EQ(image.pixelColor(2, int(bounds.height()) - 2).rgb(), s.colors.effectiveNativeBackgroundColor().rgb());
}

TEST(TerminalDrawPassTest, ScreenshotOfAMixedScreen) {
    Screen s(48, 10);
    for (int i = 0; i < 16; i++) {
        Attribute a;
        a.bg = Attribute::Color::ansi256(uint8_t(i));
        s.put(0, i * 2, U"  ", a);
    }
    for (int i = 0; i < 48; i++) {
        Attribute a;
        a.bg = Attribute::Color::trueColor(uint8_t(i * 5), 80, uint8_t(255 - i * 5));
        s.put(1, i, U" ", a);
    }
    const auto styled = [](CharacterStyle style, std::optional<uint8_t> fg = std::nullopt) {
        Attribute a;
        a.style = style;
        if (fg) a.fg = Attribute::Color::ansi256(*fg);
        return a;
    };
    s.put(2, 0, U"\u250C\u2500\u2500\u252C\u2500\u2500\u2557");
    s.put(2, 8, U"bold", styled(CharacterStyle::bold));
    s.put(2, 13, U"italic", styled(CharacterStyle::italic));
    s.put(2, 20, U"under", styled(CharacterStyle::underline));
    s.put(2, 26, U"strike", styled(CharacterStyle::crossedOut));
    s.put(2, 33, U"red", styled(CharacterStyle::none, 1));
    s.put(3, 0, U"\u2502\u2588\u2593\u2502\u2592\u2591\u2551");
    s.put(3, 8, U"\u4E2D\u6587\u5B57\u7B26", {}, 2);
    s.put(3, 17, U"\U0001F600\U0001F680\u2728", {}, 2);
    s.put(4, 0, U"\u2514\u2500\u2500\u2534\u2500\u2500\u255D");
    s.put(4, 8, U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645");
    Attribute status;
    status.fg = Attribute::Color::ansi256(0);
    status.bg = Attribute::Color::ansi256(7);
    s.put(5, 0, U"\uE0B0 status ", status);
    s.put(5, 9, U"\uE0B0", styled(CharacterStyle::none, 7));
    Attribute curly = styled(CharacterStyle::underline);
    curly.underlineStyle = UnderlineStyle::curly;
    s.put(5, 11, U"curly", curly);
    Attribute twice = styled(CharacterStyle::underline);
    twice.underlineStyle = UnderlineStyle::double_;
    s.put(5, 17, U"double", twice);
    const QImage image = s.render(2);
    const fs::path file = fs::current_path() / "terminal-draw-pass.png";
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
    // The colour strip and the emoji both put colour on the screen.
    EXPECT_EQ(centre(image, cellRect(s, 2, 0, 2)).rgb(),
              s.colors.mapColor(Attribute::Color::ansi256(1), false, false, true).rgb());
    const QColor bg = s.colors.effectiveNativeBackgroundColor();
    EXPECT_GT(ink(image, cellRect(s, 2, 3, 17, 2), bg), 0);
    EXPECT_GT(ink(image, cellRect(s, 2, 4, 8, 40), bg), 0);
    // Every emoji stays inside its own two columns.
    EXPECT_GT(ink(image, cellRect(s, 2, 3, 19, 2), bg), 0);
}

// A pass that leaves unchanged rows as they are must give, frame after frame, exactly the pixels a pass
// drawing everything gives: also where emoji, Arabic or decorations reach into a neighbouring row, when a
// row changes next to one that is kept, when the screen or a scroll region scrolls (the rows drawn are
// moved, not drawn again), and when only part of the view is dirty. Painted through a painter, or into a
// layer image whose rows form a ring that a scroll turns, shown as the view shows it.
class ReusedRows : public ::testing::TestWithParam<std::tuple<qreal, bool>> {};

TEST_P(ReusedRows, FramesMatchAFullRedrawPixelForPixel) {
    const auto [scale, layerForm] = GetParam();
    Screen s(40, 12);
    const auto styled = [](CharacterStyle style, std::optional<uint8_t> fg = std::nullopt) {
        Attribute a;
        a.style = style;
        if (fg) a.fg = Attribute::Color::ansi256(*fg);
        return a;
    };
    for (int i = 0; i < 40; i++) {
        Attribute a;
        a.bg = Attribute::Color::trueColor(uint8_t(i * 6), 80, uint8_t(255 - i * 6));
        s.put(0, i, U"#", a);
    }
    s.put(1, 0, U"\u250C\u2500\u2500\u252C\u2500\u2557 gjpqy", styled(CharacterStyle::underline));
    s.put(2, 0, U"\u4E2D\u6587\U0001F600\U0001F680", {}, 2);
    s.put(3, 0, U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645");
    Attribute curly = styled(CharacterStyle::underline);
    curly.underlineStyle = UnderlineStyle::curly;
    s.put(4, 0, U"curly \u00C9\u00C7", curly);
    s.put(5, 0, U"strike", styled(CharacterStyle::crossedOut | CharacterStyle::bold, 3));
    s.put(6, 0, U"\U0001F600\U0001F600\U0001F600", {}, 2);
    s.put(7, 0, U"\u2588\u2593\u2592\u2591\uE0B0 plain");

    s.metrics.measure(scale);
    const QSizeF size = s.bounds();
    const QSize pixels(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale)));
    QImage kept(pixels, QImage::Format_ARGB32_Premultiplied);
    kept.setDevicePixelRatio(scale);
    kept.fill(Qt::transparent);
    s.pass.reuseUnchangedRows = true;
    TerminalDrawPass full{s.terminal, s.rowRuns, s.metrics, s.colors};
    int64_t turns = 0;
    const auto frame = [&](const QRectF& dirty) {
        const int offset = s.pass.layerRingOffset();
        if (layerForm) {
            s.pass.drawTerminalContents(kept, dirty, size, s.terminal.getBuffer().yDisp(), scale);
        } else {
            QPainter painter(&kept);
            painter.setClipRect(dirty);
            s.pass.drawTerminalContents(painter, dirty, size, s.terminal.getBuffer().yDisp(), scale);
        }
        turns += s.pass.layerRingOffset() != offset;
        QImage fresh(pixels, QImage::Format_ARGB32_Premultiplied);
        fresh.setDevicePixelRatio(scale);
        fresh.fill(Qt::transparent);
        {
            QPainter painter(&fresh);
            full.drawTerminalContents(painter, QRectF(QPointF(0, 0), size), size, s.terminal.getBuffer().yDisp(), scale);
        }
        return fresh;
    };
    // The picture the view shows.
    const auto shown = [&] {
        if (!layerForm) return kept;
        QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(scale);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        s.pass.presentLayer(painter, kept);
        return out;
    };
    const QRectF everything(QPointF(0, 0), size);
    const QSizeF c = s.cell();
    // A row of the live screen, as a row of the buffer.
    const auto live = [&](int64_t row) { return s.terminal.getBuffer().yBase() + row; };
    int64_t reused = 0;
    const std::vector<std::function<void()>> changes = {
        [] {},
        [&] { s.put(0, 3, U"%"); },                                   // next to the underlined row
        [&] { s.put(2, 0, U"\u5B57", {}, 2); },                       // an emoji row's neighbour
        [&] { s.put(3, 2, U"x"); },                                   // Arabic
        [&] { s.put(6, 2, U"\U0001F680", {}, 2); },                   // emoji over emoji
        [&] { s.rowRuns.selection = SelectionRange{4, 1, 5, 3}; },    // selection over two rows
        [&] { s.rowRuns.selection.reset(); },
        [&] { s.put(9, 0, U"\U0001F389 late", {}, 2); },              // ink appears in a kept area
        [&] { s.put(11, 0, U"bottom gjpqy", styled(CharacterStyle::underline)); },
        [&] { s.terminal.feed("\x1b[12;1H\n"); },                    // the screen scrolls by one row
        [&] {                                                         // by three, new rows written
            s.terminal.feed("\x1b[12;1H\n\n\n");
            s.put(live(10), 0, U"\u4E2D\U0001F600 new", {}, 2);
            s.put(live(11), 0, U"gjpqy \u00C9", styled(CharacterStyle::underline));
        },
        [&] { s.terminal.feed("\x1b[3;9r\x1b[9;1H\n\n\x1b[r"); },  // a scroll region, rows outside it kept
        [&] { s.terminal.feed("\x1b[1;1H\x1bM"); },                   // down by one (reverse index at the top)
    };
    int64_t moved = 0;
    for (size_t step = 0; step < changes.size(); step++) {
        changes[step]();
        const QImage fresh = frame(everything);
        const QImage picture = shown();
        QRect differing;
        for (int y = 0; y < fresh.height(); y++) {
            for (int x = 0; x < fresh.width(); x++) {
                if (fresh.pixel(x, y) != picture.pixel(x, y)) differing |= QRect(x, y, 1, 1);
            }
        }
        ASSERT_EQ(picture, fresh) << "step " << step << ": pixels differ in " << differing.x() << "," << differing.y()
                               << " " << differing.width() << "x" << differing.height();
        reused += s.pass.reusedRowCount();
        moved += s.pass.movedRowCount();
    }
    EXPECT_GT(reused, 0);
    // Rows move where their edges are exact in binary (a cell height in quarter pixels), not at 1.5.
    if (c.height() * 4 == std::round(c.height() * 4)) {
        EXPECT_GT(moved, 0);
        // In the layer the whole screen's scrolls turn the ring.
        if (layerForm) {
            EXPECT_GT(turns, 0);
        }
    }
    // Part of the view: the rows outside are not drawn, the rows inside match.
    s.put(live(5), 1, U"T");
    s.put(live(8), 1, U"T");
    const QRectF lower(0, c.height() * 6, size.width(), size.height() - c.height() * 6);
    frame(lower);
    const QImage afterPart = frame(everything);
    ASSERT_EQ(shown(), afterPart);
    // A new image: everything is drawn again.
    kept.fill(Qt::transparent);
    s.pass.forgetDrawnRows();
    const QImage redrawn = frame(everything);
    ASSERT_EQ(redrawn, shown());
    EXPECT_EQ(s.pass.reusedRowCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, ReusedRows, ::testing::Combine(::testing::Values(1.0, 1.5, 2.0), ::testing::Bool()));

TEST(ClusterGlyphCacheTest, ShapesEachClusterOnceAndEmptiesWhenFull) {
    ClusterGlyphCache cache(4);
    const int mono = cache.fontSlot(QFont("DejaVu Sans Mono", 14));
    QFont bold("DejaVu Sans Mono", 14);
    bold.setBold(true);
    const int boldSlot = cache.fontSlot(bold);
    EXPECT_NE(mono, boldSlot);
    EXPECT_EQ(cache.fontSlot(QFont("DejaVu Sans Mono", 14)), mono);

    ShapedCluster& a = cache.cluster(mono, u"a");
    EXPECT_EQ(&cache.cluster(mono, u"a"), &a);
    EXPECT_NE(&cache.cluster(boldSlot, u"a"), &a); // weight changes shaping
    ASSERT_EQ(a.faces.size(), 1u);
    EXPECT_EQ(a.faces[0].glyphs.size(), 1u);
    EXPECT_TRUE(cache.cluster(mono, u" ").faces.empty()); // nothing to draw
    EXPECT_EQ(cache.size(), 3u);

    // A cluster the font lacks is shaped with the face that covers it.
    const ShapedCluster& rocket = cache.cluster(mono, QString::fromUcs4(U"\U0001F680"));
    ASSERT_EQ(rocket.faces.size(), 1u);
    EXPECT_EQ(rocket.faces[0].font.familyName(), QStringLiteral("Noto Color Emoji"));
    EXPECT_EQ(cache.size(), 4u);

    // The fifth distinct entry empties the cache first.
    const ShapedCluster& e = cache.cluster(mono, u"x\u0301");
    EXPECT_EQ(cache.size(), 1u);
    ASSERT_EQ(e.faces.size(), 1u);
    EXPECT_EQ(e.faces[0].glyphs.size(), 2u); // base and mark, one cell
    EXPECT_EQ(cache.cluster(mono, u"a").faces.size(), 1u);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(TerminalDrawPassTest, CombiningMarkStaysInItsBaseCell) {
    for (const qreal scale : {1.0, 1.5}) {
        Screen s(6, 2);
        s.putCluster(0, 1, U"a\u0308", 1);
        s.put(0, 3, U"a");
        const QImage image = s.render(scale);
        const QColor bg = s.colors.effectiveNativeBackgroundColor();
        // Ä and a differ only by the diaeresis; everything sits in columns 1 and 3.
        EXPECT_GT(ink(image, cellRect(s, scale, 0, 1), bg), ink(image, cellRect(s, scale, 0, 3), bg)) << scale;
        EXPECT_EQ(ink(image, cellRect(s, scale, 0, 0), bg), 0) << scale;
        EXPECT_EQ(ink(image, cellRect(s, scale, 0, 2), bg), 0) << scale;
        EXPECT_EQ(ink(image, cellRect(s, scale, 0, 4, 2), bg), 0) << scale;
    }
}

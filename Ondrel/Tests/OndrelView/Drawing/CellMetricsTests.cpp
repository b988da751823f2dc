// Test labels: view
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRawFont>
#include <QWidget>

#include "OndrelView/Drawing/CellMetrics.h"
#include "OndrelView/Drawing/GlyphSlotFit.h"
#include "Support/View/FixedFontEnvironment.h"
#include "Support/FileEnvironment.h"

using namespace Ondrel;

namespace {

// Initialised with the program's globals, so the environment is registered before the tests run.
// The expected numbers below hold only for the DejaVu fonts.
const auto* cellMetricsFixedFonts = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::FixedFontEnvironment);

// DejaVu Sans Mono 2.37: hhea ascender 1901, descender -483, line gap 0; every glyph advances 1233; 2048
// units per em.
constexpr double dejavuAscent = 1901.0 / 2048;
// Positive although the font stores -483: FontMetrics counts descent as a distance below the
// baseline.
constexpr double dejavuDescent = 483.0 / 2048;
// Times the pixel size this gives the advance: 1233 / 2048 * 12 = 7.224609375, the number used in
// several cases below.
constexpr double dejavuAdvance = 1233.0 / 2048;

// Sized in pixels, so the metrics are plain multiples of the ratios above and do not depend on the
// screen's dots per inch.
QFont dejavuMono(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixelSize);
    return font;
}

struct CellCase {
    const char* name;
    double lineHeight;  // ascent + descent + leading
    double advance;
    double lineSpacing;
    double scale;
    // Width and height are in logical pixels, so at scale 2 a half is a whole device pixel.
    double width;
    double height;
};

// At scale 1.5 the advance 7.2246 is 10.84 device pixels, rounded to 11, or 22 / 3 logical. The
// spaced height 14.6 * 1.15 = 16.79 goes up to 17 at scale 1 and 2. Results stay between 1 and
// 8192, and a spacing that is not a number gives height 1.
TEST(CellDimension, RoundsLineHeightUpAndAdvanceToTheNearestDevicePixel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CellCase cases[] = {
        {"spaced 14.6 at scale 2", 14.6, 7.224609375, 1.15, 2, 7.0, 17.0},
        {"spaced 14.6 at scale 1.5", 14.6, 7.224609375, 1.15, 1.5, 22.0 / 3, 26.0 / 1.5},
        {"spaced 14.6 at scale 1", 14.6, 7.224609375, 1.15, 1, 7.0, 17.0},
        {"half device pixel rounds up", 14, 7.25, 1, 2, 7.5, 14},
        {"half pixel at scale 1", 14, 7.25, 1, 1, 7.0, 14},
        {"taller than the limit", 9000, 8, 1, 2, 8, 8192},
        {"spacing pushes past the limit", 8000, 8, 1.15, 1, 8, 8192},
        {"degenerate line height", 0.4, 8, 1, 2, 8, 1},
        {"no line height", 0, 8, 1, 1, 8, 1},
        {"zero advance", 14, 0, 1, 2, 1, 14},
        {"negative spacing", 14, 8, -1, 1, 8, 1},
        {"spacing that is not a number", 14, 8, nan, 2, 8, 1},
        {"scale that is not a number measures at 1", 14, 7.25, 1, nan, 7, 14},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole line height goes in as the ascent, with descent and leading 0, so the sum is
        // the number in the table.
        const QSizeF cell = cellDimension(FontMetrics{c.lineHeight, 0, 0, c.advance}, c.lineSpacing, c.scale);
        EXPECT_DOUBLE_EQ(cell.width(), c.width);
        EXPECT_DOUBLE_EQ(cell.height(), c.height);
    }
}

TEST(CellDimension, SumsAscentDescentAndLeading) {
    EXPECT_DOUBLE_EQ(cellDimension(FontMetrics{11.2, 2.9, 0.5, 7}, 1, 1).height(), 15);
    // The sum is 15.05, just over 15, and still takes a full extra pixel. Rounding to the nearest
    // would cut into the line.
    EXPECT_DOUBLE_EQ(cellDimension(FontMetrics{11.2, 2.9, 0.95, 7}, 1, 1).height(), 16);
}

struct GridCase {
    const char* name;
    QSizeF frame;
    bool hasScroller;
    bool scrollerHidden;
    // No value means the frame has no area to lay out, which is different from a grid with zero
    // columns.
    std::optional<TerminalGridSize> expected;
};

// With a scroller 15 wide, (800 - 15) / 8 = 98.1 gives 98 columns; hidden, 800 / 8 gives 100. Rows
// are 600 / 17 = 35.3, so 35. Partial cells are dropped, and a frame narrower than the scroller
// gives 0 columns, not a negative count.
TEST(TerminalGridSize, TakesTheScrollerOffUnlessItIsHidden) {
    const QSizeF cell(8, 17);
    const GridCase cases[] = {
        {"visible scroller", {800, 600}, true, false, TerminalGridSize{98, 35}},
        {"hidden scroller", {800, 600}, true, true, TerminalGridSize{100, 35}},
        {"no scroller still leaves its room", {800, 600}, false, false, TerminalGridSize{98, 35}},
        {"narrower than the scroller", {10, 600}, true, false, TerminalGridSize{0, 35}},
        {"no width", {0, 600}, true, false, std::nullopt},
        {"no height", {800, 0}, true, true, std::nullopt},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminalGridSize(c.frame, cell, 15, c.hasScroller, c.scrollerHidden), c.expected);
    }
}

TEST(GlyphSlotFit, LeavesSingleColumnsAndEmptyGlyphsAlone) {
    const QSizeF cell(8, 17);
    // The glyph is far wider than the cell, but with a span of one column it is left as it is.
    EXPECT_EQ(glyphSlotFit(30, QRectF(0, -20, 30, 20), cell, 1, 4), GlyphSlotFit{});
    EXPECT_EQ(glyphSlotFit(0, QRectF(0, -20, 30, 20), cell, 2, 4), GlyphSlotFit{});
    EXPECT_EQ(glyphSlotFit(-3, QRectF(0, -20, 30, 20), cell, 2, 4), GlyphSlotFit{});
}

TEST(GlyphSlotFit, CentresAFittingGlyphByItsAdvance) {
    const QSizeF cell(8, 17);
    // Two columns make a slot 16 wide, so a glyph of advance 12 moves right by (16 - 12) / 2 = 2
    // and keeps scale 1.
    EXPECT_EQ(glyphSlotFit(12, QRectF(1, -10, 10, 12), cell, 2, 4), (GlyphSlotFit{2, 0, 1}));
    // Bounds with no height cannot be scaled meaningfully: only centred, even when too wide.
    EXPECT_EQ(glyphSlotFit(40, QRectF(0, 0, 40, 0), cell, 2, 4), (GlyphSlotFit{-12, 0, 1}));
}

TEST(GlyphSlotFit, ShrinksAnOversizedGlyphAndCentresItInTheCell) {
    const QSizeF cell(8, 17);
    const double baselineOffset = 4;
    const QRectF bounds(0, -16, 30, 20);  // 30 x 20, centre 6 above the baseline
    const GlyphSlotFit fit = glyphSlotFit(30, bounds, cell, 2, baselineOffset);
    // Width asks for 16 / 30 = 0.53 and height for 17 / 20 = 0.85; the smaller factor wins, so the
    // glyph fits both ways.
    EXPECT_DOUBLE_EQ(fit.scale, 16.0 / 30);
    EXPECT_DOUBLE_EQ(fit.dx, (16 - fit.scale * 30) * 0.5);
    // The baseline is 13 below the cell's top; the scaled centre lands on 8.5, the middle of the cell.
    EXPECT_DOUBLE_EQ(13 + fit.dy + fit.scale * bounds.center().y(), 8.5);

    const GlyphSlotFit huge = glyphSlotFit(1000, QRectF(0, -1000, 1000, 1000), cell, 2, baselineOffset);
    // Fitting 1000 into 16 would need 0.016, but the scale does not go below 0.1. The glyph stays
    // 100 wide and is centred, so it sticks out by 42 on each side.
    EXPECT_DOUBLE_EQ(huge.scale, 0.1);
    EXPECT_DOUBLE_EQ(huge.dx, (16 - 100) * 0.5);
}

TEST(FontMetrics, ReadsDejaVuSansMonoDesignValues) {
    // Metrics grow in proportion to the size without rounding, for example an ascent of 1901 /
    // 2048 * 12 = 11.14. Rounding is left to the cell computation.
    for (int pixelSize : {12, 13, 17}) {
        SCOPED_TRACE(pixelSize);
        const FontMetrics metrics = FontMetrics::of(dejavuMono(pixelSize));
        EXPECT_DOUBLE_EQ(metrics.ascent, dejavuAscent * pixelSize);
        EXPECT_DOUBLE_EQ(metrics.descent, dejavuDescent * pixelSize);
        EXPECT_DOUBLE_EQ(metrics.leading, 0);
        EXPECT_DOUBLE_EQ(metrics.advance, dejavuAdvance * pixelSize);
    }
}

TEST(FontMetrics, MeasuresPointSizesInLogicalPixels) {
    // Qt lays out at 96 logical dots per inch whatever the device ratio: 9 points are 12 logical pixels.
    QFont points(QStringLiteral("DejaVu Sans Mono"));
    points.setPointSize(9);
    EXPECT_EQ(FontMetrics::of(points), FontMetrics::of(dejavuMono(12)));
}

TEST(TerminalGridSize, ScrollerWidthComesFromTheStyle) {
    // The width depends on the style in use, so only its being positive is checked.
    EXPECT_GT(regularScrollerWidth(), 0);
}

struct DejaVuCellCase {
    int pixelSize;
    double lineSpacing;
    QSizeF atScale1;
    QSizeF atScale2;
};

// At 13 pixels the line is 2384 / 2048 * 13 = 15.13 high and becomes 16 at both scales. At scale 2
// it is not 15.5, so the height goes up to a whole logical pixel. Only the width may end on a
// half.
TEST(CellMetrics, DejaVuSansMonoCellIsTheSameAtScaleOneAndTwo) {
    const DejaVuCellCase cases[] = {
        {12, 1.0, {7, 14}, {7, 14}},
        {12, 1.15, {7, 17}, {7, 17}},
        {13, 1.0, {8, 16}, {8, 16}},
        // 8.43 logical pixels: whole pixels at scale 1, half pixels at scale 2.
        {14, 1.0, {8, 17}, {8.5, 17}},
    };
    for (const DejaVuCellCase& c : cases) {
        SCOPED_TRACE(c.pixelSize);
        CellMetrics metrics(dejavuMono(c.pixelSize));
        metrics.setLineSpacing(c.lineSpacing);
        EXPECT_EQ(metrics.computeFontDimensions(1), c.atScale1);
        EXPECT_EQ(metrics.computeFontDimensions(2), c.atScale2);
    }
}

TEST(CellMetrics, MeasuresOnlyWhenAsked) {
    CellMetrics metrics(dejavuMono(12));
    EXPECT_FALSE(metrics.cellDimension().has_value());
    EXPECT_EQ(metrics.measure(1), QSizeF(7, 14));
    metrics.setLineSpacing(1.15);
    // Changing the spacing leaves the last measured cell in place; the new height appears with the
    // next measure(). Callers have to measure again after a change.
    EXPECT_EQ(*metrics.cellDimension(), QSizeF(7, 14));
    EXPECT_EQ(metrics.measure(1), QSizeF(7, 17));
    metrics.setFont(dejavuMono(24));
    // At 24 pixels the advance 14.45 rounds to 14, and the height 27.94 * 1.15 = 32.13 goes up to
    // 33.
    EXPECT_EQ(metrics.measure(1), QSizeF(14, 33));
    EXPECT_DOUBLE_EQ(metrics.baselineOffset(), std::ceil(dejavuDescent * 24));
}

TEST(CellMetrics, DerivesEveryVariantFromOneFont) {
    CellMetrics metrics(dejavuMono(12));
    const FontSet& set = metrics.fontSet();
    EXPECT_EQ(set.normal, dejavuMono(12));
    EXPECT_FALSE(QFontInfo(set.normal).bold());
    EXPECT_TRUE(QFontInfo(set.bold).bold());
    // The style name is read from the font file that was loaded, which shows that a real bold face
    // is used.
    EXPECT_EQ(QRawFont::fromFont(set.bold).styleName(), QStringLiteral("Bold"));
    // These read what the QFont asks for, unlike the QFontInfo checks above, which report the face
    // that was matched.
    EXPECT_TRUE(set.italic.italic());
    EXPECT_FALSE(set.italic.bold());
    EXPECT_TRUE(set.boldItalic.italic());
    EXPECT_TRUE(set.boldItalic.bold());
    for (const QFont& face : {set.bold, set.italic, set.boldItalic}) {
        EXPECT_EQ(QFontInfo(face).family(), QStringLiteral("DejaVu Sans Mono"));
        // The variants keep the size in pixels; a size set in points would read as -1 here.
        EXPECT_EQ(face.pixelSize(), 12);
    }
}

TEST(CellMetrics, DefaultsToTheDesktopMonospacedFont) {
    CellMetrics metrics;
    // QFontInfo reports the family that was really matched, whatever name the default font asks
    // for.
    const QFontInfo info(metrics.font());
    EXPECT_EQ(info.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_FALSE(info.bold());
    EXPECT_FALSE(info.italic());

    metrics.setFont(dejavuMono(30));
    metrics.setLineSpacing(1.15);
    // Puts back the whole system font, family as well as size, but leaves the line spacing alone.
    metrics.resetFontSize();
    EXPECT_EQ(metrics.font(), FontSet::systemMonospacedFont());
    EXPECT_DOUBLE_EQ(metrics.lineSpacing(), 1.15);
}

TEST(CellMetrics, FitsARealGlyphIntoTwoColumns) {
    CellMetrics metrics(dejavuMono(12));
    // Measured first because the slot comes from the cell: 7 x 14 for one column, so 14 x 14 for
    // two.
    metrics.measure(1);
    const QRawFont small = QRawFont::fromFont(dejavuMono(12));
    const quint32 w = small.glyphIndexesForString(QStringLiteral("W")).front();
    EXPECT_EQ(metrics.glyphSlotFit(small, w, 1), GlyphSlotFit{});
    EXPECT_EQ(metrics.glyphSlotFit(small, w, 2), (GlyphSlotFit{(14 - 7.224609375) * 0.5, 0, 1}));

    // The same letter drawn from a font three times the size has to shrink into the 14 x 14 slot.
    const QRawFont large = QRawFont::fromFont(dejavuMono(36));
    // Looked up again in the larger raw font, as a glyph index has meaning only for the font it
    // came from.
    const quint32 bigW = large.glyphIndexesForString(QStringLiteral("W")).front();
    const QRectF bounds = large.boundingRect(bigW);
    const GlyphSlotFit fit = metrics.glyphSlotFit(large, bigW, 2);
    EXPECT_LT(fit.scale, 1);
    EXPECT_LE(fit.scale * bounds.width(), 14 + 1e-9);
    EXPECT_LE(fit.scale * bounds.height(), 14 + 1e-9);
    // The baseline lies 14 - 3 = 11 below the top of the cell, the 3 being the descent 2.83
    // rounded up. The centre of the shrunken glyph must land at 7, half the height.
    EXPECT_NEAR(14 - metrics.baselineOffset() + fit.dy + fit.scale * bounds.center().y(), 7, 1e-9);
}

// Run only by ScaleFactorTwoKeepsTheMetrics, in a child started with QT_SCALE_FACTOR=2: prints what that
// process measures.
TEST(CellMetrics, DISABLED_ReportFromScaledChild) {
    QWidget widget;
    widget.resize(200, 100);
    widget.show();
    CellMetrics metrics(dejavuMono(14));
    const FontMetrics& m = metrics.fontMetrics();
    const QSizeF cell = metrics.measure(backingScaleFactor(&widget));
    // Seventeen significant digits carry a double through text unchanged, so the parent can
    // compare without a wider tolerance. The order of the values has to match the field indexes
    // read there.
    std::printf("cell-metrics %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", backingScaleFactor(&widget), m.ascent,
                m.descent, m.advance, cell.width(), cell.height(), widget.devicePixelRatioF());
}

TEST(CellMetrics, ScaleFactorTwoKeepsTheMetrics) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt reads this variable when the application starts, so a second scale factor needs a second
    // process.
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(environment);
    // Starts this same test program again, whatever its path, and limits it to the one disabled
    // test.
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=CellMetrics.DISABLED_ReportFromScaledChild"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // The test framework prints its own lines to the same output, so the report is found by its
    // marker word.
    const qsizetype at = output.indexOf(QStringLiteral("cell-metrics "));
    ASSERT_GE(at, 0) << output.toStdString();
    const QStringList fields = output.mid(at).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
    // The marker and seven numbers; the numbers start at index 1.
    ASSERT_EQ(fields.size(), 8);

    const FontMetrics here = FontMetrics::of(dejavuMono(14));
    EXPECT_DOUBLE_EQ(fields[1].toDouble(), 2);
    EXPECT_DOUBLE_EQ(fields[2].toDouble(), here.ascent);
    EXPECT_DOUBLE_EQ(fields[3].toDouble(), here.descent);
    EXPECT_DOUBLE_EQ(fields[4].toDouble(), here.advance);
    // 8.43 logical pixels are 16.86 device pixels at scale 2, rounded to 17, which is 8.5 logical.
    EXPECT_DOUBLE_EQ(fields[5].toDouble(), 8.5);
    EXPECT_DOUBLE_EQ(fields[6].toDouble(), 17);
    EXPECT_DOUBLE_EQ(fields[7].toDouble(), 2);
    // Without a widget the scale falls back to 1.
    EXPECT_DOUBLE_EQ(backingScaleFactor(nullptr), 1);
}

}  // namespace

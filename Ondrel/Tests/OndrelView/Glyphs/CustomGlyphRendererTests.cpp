// Test labels: view
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "OndrelView/Glyphs/BlockElementRenderer.h"
#include "OndrelView/Glyphs/BoxDrawingRenderer.h"
#include "OndrelView/Glyphs/CustomGlyphRenderItems.h"
#include "OndrelView/Glyphs/PowerlineRenderer.h"

using namespace Ondrel;

namespace {

// Cells laid out the way the draw pass lays them out: whole device pixels per cell, a margin around the
// grid so that anything painted outside the cells shows up.
struct Grid {
    qreal scale;
    int cellWidthPx;
    int cellHeightPx;
    int cols;
    int rows;
    int marginPx = 6;
    QImage image;

    // The cell size is rounded to whole device pixels once, and every later coordinate derives
    // from it. At scale 1.5 a cell of 8 x 17 points becomes 12 x 26 pixels, since 25.5 rounds up.
    // The lower limit of 1 keeps a tiny cell from vanishing. The image is created in the body
    // because its size needs the rounded values.
    Grid(qreal scale, qreal cellWidth, qreal cellHeight, int cols = 1, int rows = 1)
        : scale(scale), cellWidthPx(std::max(1L, std::lround(cellWidth * scale))),
          cellHeightPx(std::max(1L, std::lround(cellHeight * scale))), cols(cols), rows(rows) {
        image = QImage(cols * cellWidthPx + 2 * marginPx, rows * cellHeightPx + 2 * marginPx,
                       QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // From here a QPainter on the image works in points, while pixel() and the loops over
        // width() and height() still count device pixels. Drawing helpers therefore divide by the
        // scale and probes do not.
        image.setDevicePixelRatio(scale);
    }

    // Converts from device pixels back to points for the painter. At scale 1.5 column 1 starts at
    // (6 + 12) / 1.5 = 12 points, which lands exactly on device pixel 18.
    QPointF origin(int col, int row) const {
        return QPointF((marginPx + col * cellWidthPx) / scale, (marginPx + row * cellHeightPx) / scale);
    }
    // Derived from the rounded pixel size, so it can differ from the size given to the
    // constructor: at scale 1.5 the height is 26 / 1.5, about 17.33 points, not 17. A wide glyph
    // passes 2 columns.
    QSizeF cellSize(int columnWidth = 1) const {
        return QSizeF(cellWidthPx * columnWidth / scale, cellHeightPx / scale);
    }
    QRectF cellRect(int col, int row, int columnWidth = 1) const { return QRectF(origin(col, row), cellSize(columnWidth)); }

    // A negative base asks for the standard thickness at this scale; tests that work out exact
    // pixels pass their own. The painter ends when the method returns, so the probes read a
    // finished image.
    void box(uint32_t cp, int col = 0, int row = 0, int base = -1, int columnWidth = 1) {
        QPainter painter(&image);
        BoxDrawingRenderer::draw(painter, cp, origin(col, row), cellSize(columnWidth), scale, Qt::white,
                                 base < 0 ? BoxDrawingRenderer::baseThicknessPx(scale, 1.0) : base);
    }

    // Device-pixel probes, relative to a cell's top-left corner.
    int alpha(int col, int row, int x, int y) const {
        // The coordinates may run past the cell on purpose: x = -1 reads the pixel just left of it
        // and x = cellWidthPx reads the next cell. Reaching further than the margin would leave
        // the image.
        return qAlpha(image.pixel(marginPx + col * cellWidthPx + x, marginPx + row * cellHeightPx + y));
    }
    // Counts even a faint antialiased pixel as filled, unlike the profiles below, which take fully
    // opaque pixels. The pixel comes first here and the cell second, the reverse of alpha().
    bool filled(int x, int y, int col = 0, int row = 0) const { return alpha(col, row, x, y) > 0; }

    bool insideCells(int px, int py) const {
        return px >= marginPx && py >= marginPx && px < marginPx + cols * cellWidthPx
            && py < marginPx + rows * cellHeightPx;
    }
    // Looks at the margin alone. Paint that spills from one cell into another cell of the same
    // grid is not counted, so tests with several cells also check that the neighbours stay empty.
    int paintedOutside() const {
        int count = 0;
        for (int y = 0; y < image.height(); y++) {
            for (int x = 0; x < image.width(); x++) {
                if (!insideCells(x, y) && qAlpha(image.pixel(x, y)) > 0) {
                    count++;
                }
            }
        }
        return count;
    }
    int paintedInside(int col = 0, int row = 0) const {
        int count = 0;
        for (int y = 0; y < cellHeightPx; y++) {
            for (int x = 0; x < cellWidthPx; x++) {
                count += filled(x, y, col, row);
            }
        }
        return count;
    }
    // Filled rows of one pixel column, and filled columns of one pixel row.
    std::set<int> columnProfile(int x) const {
        // Partly covered pixels are left out, so comparing a profile with an exact range checks
        // both the position of a stroke and that its edges lie on whole device pixels. The column
        // is read in cell (0, 0).
        std::set<int> ys;
        for (int y = 0; y < cellHeightPx; y++) {
            if (alpha(0, 0, x, y) == 255) ys.insert(y);
        }
        return ys;
    }
    std::set<int> rowProfile(int y) const {
        std::set<int> xs;
        for (int x = 0; x < cellWidthPx; x++) {
            if (alpha(0, 0, x, y) == 255) xs.insert(x);
        }
        return xs;
    }
};

// Half-open like the pixel loops: range(9, 11) is {9, 10}, and equal bounds give an empty set.
std::set<int> range(int from, int to) {
    std::set<int> values;
    for (int v = from; v < to; v++) values.insert(v);
    return values;
}

// With the cell size below these give cells of 8 x 17, 12 x 26 and 16 x 34 pixels. The fractional
// scale is the one where the height has to be rounded.
const qreal scales[] = {1.0, 1.5, 2.0};
constexpr qreal cellWidth = 8;
constexpr qreal cellHeight = 17;

class CustomGlyphTest : public ::testing::Test {
protected:
    // Painting through Qt's GUI classes needs an application object. QGuiApplication keeps
    // references to argc and argv for as long as it lives, so they are static and not locals of
    // this call. An instance that already exists is reused, because Qt allows one per process.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "CustomGlyphRendererTests";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) {
            new QGuiApplication(argc, argv);
        }
    }
};

} // namespace

TEST_F(CustomGlyphTest, EveryBoxDrawingCodePointDrawsInsideItsCellOnly) {
    for (qreal scale : scales) {
        for (uint32_t cp = 0x2500; cp <= 0x257F; cp++) {
            Grid grid(scale, cellWidth, cellHeight);
            grid.box(cp);
            EXPECT_GT(grid.paintedInside(), 0) << std::hex << cp << " at scale " << scale;
            EXPECT_EQ(grid.paintedOutside(), 0) << std::hex << cp << " at scale " << scale;
        }
        // The code points directly after and before the box drawing range must draw nothing, which
        // pins both ends of the range.
        Grid outside(scale, cellWidth, cellHeight);
        outside.box(0x2580);
        outside.box(0x24FF);
        EXPECT_EQ(outside.paintedInside(), 0);
    }
}

TEST_F(CustomGlyphTest, LineArmsMeetTheMatchingArmOfTheNeighbouringCell) {
    // Every arm that reaches an edge must cover exactly the pixels that the straight line of the same
    // style covers there, so it joins the next cell's arm; an absent arm leaves the edge empty.
    std::vector<uint32_t> codePoints;
    for (uint32_t cp = 0x2500; cp <= 0x257F; cp++) {
        // Code points without an entry in the line table are skipped here. The block has 128 code
        // points, and the 19 left over match its 12 dashed lines, 4 rounded corners and 3
        // diagonals.
        if (BoxDrawingRenderer::lines(cp)) codePoints.push_back(cp);
    }
    ASSERT_EQ(codePoints.size(), 109u);
    // The four styles stand for up, right, down and left. ╭ has arms to the right and down, hence
    // none, light, light, none. Swapping the order would compare an arm with the wrong edge.
    const std::map<uint32_t, Lines> rounded{
        {0x256D, {LineStyle::none, LineStyle::light, LineStyle::light, LineStyle::none}},
        {0x256E, {LineStyle::none, LineStyle::none, LineStyle::light, LineStyle::light}},
        {0x256F, {LineStyle::light, LineStyle::none, LineStyle::none, LineStyle::light}},
        {0x2570, {LineStyle::light, LineStyle::light, LineStyle::none, LineStyle::none}},
    };
    for (const auto& [cp, arms] : rounded) codePoints.push_back(cp);

    for (qreal scale : scales) {
        // The expected edge pixels for each style: across holds the rows a horizontal line covers
        // at a left or right edge, along holds the columns a vertical line covers at a top or
        // bottom edge.
        std::map<LineStyle, std::set<int>> across, along;
        // Each style names its straight horizontal line first and its straight vertical line
        // second.
        const std::pair<LineStyle, std::pair<uint32_t, uint32_t>> references[] = {
            {LineStyle::light, {0x2500, 0x2502}}, {LineStyle::heavy, {0x2501, 0x2503}},
            {LineStyle::double_, {0x2550, 0x2551}}};
        for (const auto& [style, cps] : references) {
            Grid h(scale, cellWidth, cellHeight), v(scale, cellWidth, cellHeight);
            h.box(cps.first);
            v.box(cps.second);
            // The references are measured from drawn lines and not computed, so the test holds for
            // whatever thickness a scale gives. The check for an empty profile below matters:
            // without it, lines that draw nothing would match arms that draw nothing.
            across[style] = h.columnProfile(0);
            along[style] = v.rowProfile(0);
            EXPECT_FALSE(across[style].empty());
            // A straight line is the same at both ends.
            EXPECT_EQ(h.columnProfile(h.cellWidthPx - 1), across[style]);
            EXPECT_EQ(v.rowProfile(v.cellHeightPx - 1), along[style]);
        }
        across[LineStyle::none] = {};
        along[LineStyle::none] = {};

        for (uint32_t cp : codePoints) {
            // The rounded corners are looked up in the local map first. The dereference is valid
            // for the rest because a code point entered the list only when lines() returned a
            // value for it.
            const Lines arms = rounded.contains(cp) ? rounded.at(cp) : *BoxDrawingRenderer::lines(cp);
            Grid grid(scale, cellWidth, cellHeight);
            grid.box(cp);
            // The text is built only when a check fails, since the macros evaluate what is
            // streamed into them on failure alone.
            const auto where = [&] { return QString("U+%1 at scale %2").arg(cp, 4, 16).arg(scale).toStdString(); };
            EXPECT_EQ(grid.columnProfile(0), across[arms.left]) << where() << " left";
            EXPECT_EQ(grid.columnProfile(grid.cellWidthPx - 1), across[arms.right]) << where() << " right";
            EXPECT_EQ(grid.rowProfile(0), along[arms.up]) << where() << " up";
            EXPECT_EQ(grid.rowProfile(grid.cellHeightPx - 1), along[arms.down]) << where() << " down";
        }
    }
}

TEST_F(CustomGlyphTest, FrameOfLinesIsClosedAcrossCells) {
    // ┌─┐ / │ │ / └─┘: the light band runs unbroken around the frame at every scale.
    const uint32_t frame[3][3] = {{0x250C, 0x2500, 0x2510}, {0x2502, 0, 0x2502}, {0x2514, 0x2500, 0x2518}};
    for (qreal scale : scales) {
        Grid grid(scale, cellWidth, cellHeight, 3, 3);
        // A zero marks the empty middle cell, which is skipped here and checked for stray paint at
        // the end.
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 3; col++)
                if (frame[row][col]) grid.box(frame[row][col], col, row);
        // The light stroke is the base thickness but at least one point in device pixels. At scale
        // 2 that is 3, so the bands start at y = (34 - 3) / 2 = 15 and x = (16 - 3) / 2 = 6; an
        // odd pixel left over falls below or to the right.
        const int L = std::max(BoxDrawingRenderer::baseThicknessPx(scale, 1.0), int(std::lround(scale)));
        const int bandY = (grid.cellHeightPx - L) / 2;
        const int bandX = (grid.cellWidthPx - L) / 2;
        // Coordinates count from cell (0, 0) and run through all three columns. At scale 2 x goes
        // from 6 to 40 and so crosses the cell borders at 16 and 32, where a gap between
        // neighbours would show. The vertical loop does the same for rows.
        for (int x = bandX; x < 2 * grid.cellWidthPx + bandX + L; x++) {
            EXPECT_TRUE(grid.filled(x, bandY)) << "top edge x " << x << " scale " << scale;
            EXPECT_TRUE(grid.filled(x, 2 * grid.cellHeightPx + bandY)) << "bottom edge x " << x;
        }
        for (int y = bandY; y < 2 * grid.cellHeightPx + bandY + L; y++) {
            EXPECT_TRUE(grid.filled(bandX, y)) << "left edge y " << y << " scale " << scale;
            EXPECT_TRUE(grid.filled(2 * grid.cellWidthPx + bandX, y)) << "right edge y " << y;
        }
        EXPECT_EQ(grid.paintedInside(1, 1), 0);
        EXPECT_EQ(grid.paintedOutside(), 0);
    }
}

TEST_F(CustomGlyphTest, DoubleLinesKeepTheirGapAndCrossingsStayOpen) {
    Grid grid(2.0, 8, 17); // 16 x 34 pixels, light stroke 3
    const int L = 3;
    // The light band covers rows 15 to 17 and columns 6 to 8. A double line leaves that band open
    // and puts one stroke of 3 pixels on each side of it, for a horizontal line rows 12 to 14 and
    // 18 to 20.
    const int lTop = (34 - L) / 2, lBottom = lTop + L, lLeft = (16 - L) / 2, lRight = lLeft + L;
    grid.box(0x256C); // ╬
    for (int y = lTop; y < lBottom; y++)
        for (int x = lLeft; x < lRight; x++) EXPECT_FALSE(grid.filled(x, y)) << x << "," << y;

    Grid equals(2.0, 8, 17);
    equals.box(0x2550); // ═
    std::set<int> strokes = range(lTop - L, lTop);
    for (int v : range(lBottom, lBottom + L)) strokes.insert(v);
    EXPECT_EQ(equals.columnProfile(0), strokes);
    for (int x = 0; x < 16; x++) {
        EXPECT_TRUE(equals.filled(x, lTop - 1));
        EXPECT_FALSE(equals.filled(x, lTop));
        EXPECT_TRUE(equals.filled(x, lBottom));
    }

    Grid crossing(2.0, 8, 17);
    crossing.box(0x256A); // ╪: one light vertical through two unbroken horizontals
    // Row 12 is the outermost row of the upper stroke and row 20 that of the lower one. Both must
    // be filled over the full width, also where the vertical crosses.
    for (int x = 0; x < 16; x++) {
        EXPECT_TRUE(crossing.filled(x, lTop - L));
        EXPECT_TRUE(crossing.filled(x, lBottom + L - 1));
    }
    // The vertical has to run through the gap between the two strokes as well, so every row is
    // checked.
    for (int y = 0; y < 34; y++) EXPECT_TRUE(crossing.filled(lLeft, y)) << y;
}

TEST_F(CustomGlyphTest, RoundedCornerGeometry) {
    // A 16 x 32 pixel cell with a 2-pixel stroke: arms at x 7..9 and y 15..17, ring from radius 3.8 to 5.8
    // around (12.8, 20.8) for ╭.
    Grid grid(1.0, 16, 32);
    // The base of 2 is given explicitly so that the pixel positions below do not depend on the
    // standard thickness. The ring's middle radius is 4.8, and 12.8 - 4.8 = 8 is the centre of the
    // vertical arm.
    grid.box(0x256D, 0, 0, 2);
    for (int y = 20; y < 32; y++) {
        EXPECT_EQ(grid.alpha(0, 0, 7, y), 255) << y;
        EXPECT_EQ(grid.alpha(0, 0, 8, y), 255) << y;
        EXPECT_EQ(grid.alpha(0, 0, 6, y), 0) << y;
        if (y >= 23) { // the ring's antialiased edge touches rows 20 to 22
            EXPECT_EQ(grid.alpha(0, 0, 9, y), 0) << y;
        }
    }
    for (int x = 12; x < 16; x++) {
        EXPECT_EQ(grid.rowProfile(15).count(x), 1u) << x;
        EXPECT_EQ(grid.rowProfile(16).count(x), 1u) << x;
        EXPECT_FALSE(grid.filled(x, 14));
        // Close to x = 12 the ring's inner edge dips slightly into row 17, so the empty check
        // below the arm starts two pixels further right.
        if (x >= 14) {
            EXPECT_FALSE(grid.filled(x, 17)) << x;
        }
    }
    // The curve passes through the point of the ring nearest the corner (45 degrees up and left) and
    // leaves the corner itself and the ring's inside empty.
    const qreal d = 4.8 / std::sqrt(2.0);
    // d is about 3.39, which gives pixel (9, 17). It lies in the middle of the stroke, so more
    // than half coverage is required even with antialiasing.
    EXPECT_GT(grid.alpha(0, 0, int(12.8 - d), int(20.8 - d)), 128);
    EXPECT_FALSE(grid.filled(0, 0));
    EXPECT_FALSE(grid.filled(12, 20));
    EXPECT_FALSE(grid.filled(15, 31));

    // A stroke as wide as the cell gives a quarter disc and still stays inside the cell.
    Grid tiny(1.0, 4, 4);
    tiny.box(0x256F, 0, 0, 6);
    EXPECT_GT(tiny.paintedInside(), 0);
    EXPECT_EQ(tiny.paintedOutside(), 0);
}

TEST_F(CustomGlyphTest, DashesSplitTheCellEvenly) {
    Grid horizontal(1.0, 16, 32);
    horizontal.box(0x2504, 0, 0, 1); // ┄: gap 2, dashes of 3 with one extra pixel, half a gap in
    // Three gaps of 2 leave 10 of 16 pixels for three dashes: 4, 3 and 3. Starting half a gap in
    // leaves one empty pixel at each end, so two cells side by side again show a gap of 2. Row 15
    // is where a stroke of 1 sits in 32 rows.
    std::set<int> expected = range(1, 5);
    for (int v : range(7, 10)) expected.insert(v);
    for (int v : range(12, 15)) expected.insert(v);
    EXPECT_EQ(horizontal.rowProfile(15), expected);

    Grid vertical(1.0, 16, 32);
    vertical.box(0x2506, 0, 0, 1); // ┆: gap 4, dashes of 6, the first two one longer, flush with the top
    // Three gaps of 4 leave 20 of 32 pixels: 7, 7 and 6. The last gap, rows 28 to 31, closes the
    // cell, so the spacing carries on into the cell below.
    expected = range(0, 7);
    for (int v : range(11, 18)) expected.insert(v);
    for (int v : range(22, 28)) expected.insert(v);
    EXPECT_EQ(vertical.columnProfile(7), expected);

    Grid twoLight(1.0, 16, 32);
    twoLight.box(0x254C, 0, 0, 2); // ╌ asks for a gap of one light stroke
    // Two gaps of 2 leave 12 pixels, two dashes of 6, again starting half a gap in.
    expected = range(1, 7);
    for (int v : range(9, 15)) expected.insert(v);
    EXPECT_EQ(twoLight.rowProfile(15), expected);

    Grid twoVertical(1.0, 16, 32);
    twoVertical.box(0x254E, 0, 0, 2); // ╎ asks for twice the light stroke: gap 4, dashes of 12
    expected = range(0, 12);
    for (int v : range(16, 28)) expected.insert(v);
    EXPECT_EQ(twoVertical.columnProfile(7), expected);
}

TEST_F(CustomGlyphTest, DashesInNarrowCellsBecomeOneSolidLine) {
    struct Case {
        uint32_t cp;
        // The length along the line: the cell's width for horizontal dashes and its height for
        // vertical ones.
        int widthPx;
        bool horizontal;
    };
    // Each length is one pixel short of giving every dash and every gap a pixel of its own: two
    // dashes need 4, three need 6 and four need 8.
    const Case cases[] = {{0x254C, 3, true}, {0x254D, 3, true}, {0x2504, 5, true},
                          {0x2508, 7, true}, {0x250A, 7, false}, {0x2506, 5, false}};
    for (const Case& c : cases) {
        Grid grid(1.0, c.horizontal ? c.widthPx : 16, c.horizontal ? 20 : c.widthPx);
        grid.box(c.cp, 0, 0, 2);
        if (c.horizontal) {
            EXPECT_EQ(grid.rowProfile(9), range(0, c.widthPx)) << std::hex << c.cp;
            // A stroke of 2 in a cell 20 pixels high covers rows 9 and 10. The heavy dash 0x254D
            // is expected at the same thickness as the light ones once it becomes solid.
            EXPECT_EQ(grid.columnProfile(0), range(9, 11)) << std::hex << c.cp;
        } else {
            EXPECT_EQ(grid.columnProfile(7), range(0, c.widthPx)) << std::hex << c.cp;
            EXPECT_EQ(grid.rowProfile(0), range(7, 9)) << std::hex << c.cp;
        }
    }
}

TEST_F(CustomGlyphTest, DiagonalsRunCornerToCornerAndJoinTheirNeighbours) {
    for (qreal scale : scales) {
        Grid grid(scale, cellWidth, cellHeight, 2, 2);
        grid.box(0x2572, 0, 0); // ╲ then ╲ below right
        grid.box(0x2572, 1, 1);
        EXPECT_TRUE(grid.filled(0, 0, 0, 0));
        EXPECT_TRUE(grid.filled(grid.cellWidthPx - 1, grid.cellHeightPx - 1, 0, 0));
        EXPECT_TRUE(grid.filled(0, 0, 1, 1));
        EXPECT_FALSE(grid.filled(grid.cellWidthPx - 1, 0, 0, 0));
        // The two diagonals meet where all four cells touch. Paint running over that corner would
        // land in these cells, which paintedOutside() does not look at.
        EXPECT_EQ(grid.paintedInside(1, 0), 0);
        EXPECT_EQ(grid.paintedInside(0, 1), 0);
        EXPECT_EQ(grid.paintedOutside(), 0);
    }
}

TEST_F(CustomGlyphTest, BlockTableAndShades) {
    EXPECT_EQ(BlockElementMapping::entryCount(), 32u);
    for (uint32_t cp = 0x2580; cp <= 0x259F; cp++) EXPECT_TRUE(BlockElementMapping::rects(cp)) << std::hex << cp;
    EXPECT_FALSE(BlockElementMapping::rects(0x25A0));
    EXPECT_FALSE(BlockElementMapping::rects(0x257F));
    // Bounds are in eighths of the cell, so 0 to 4 is one half, and ▛ is made of three quadrants.
    // The comparison is also sensitive to the order of the rectangles.
    EXPECT_EQ(*BlockElementMapping::rects(0x259B),
              (std::vector<BlockElementRect>{{0, 4, 0, 4, BlockAlpha::full}, {4, 8, 0, 4, BlockAlpha::full},
                                             {0, 4, 4, 8, BlockAlpha::full}}));
    EXPECT_EQ(blockAlphaFromRawValue(0.75), BlockAlpha::dark);
    EXPECT_EQ(blockAlphaFromRawValue(0.25), BlockAlpha::light);
    // A value between the known shades gives no result and is not rounded to the nearest one.
    EXPECT_EQ(blockAlphaFromRawValue(0.3), std::nullopt);

    // ░ in a half-transparent text colour keeps that transparency: 0.5 × 0.25.
    Grid grid(1.0, cellWidth, cellHeight);
    QPainter painter(&grid.image);
    BlockElementRenderer::draw(painter, *BlockElementMapping::rects(0x2591), grid.cellRect(0, 0), 1.0, false,
                               QColor(255, 255, 255, 128));
    painter.end();
    // 128 × 0.25 = 32, with one step allowed for rounding in the blend.
    EXPECT_NEAR(grid.alpha(0, 0, 3, 3), 32, 1);
}

TEST_F(CustomGlyphTest, BlocksFillWholeDevicePixelsInsideTheirCell) {
    for (qreal scale : scales) {
        for (uint32_t cp = 0x2580; cp <= 0x259F; cp++) {
            Grid grid(scale, cellWidth, cellHeight);
            QPainter painter(&grid.image);
            BlockElementRenderer::draw(painter, *BlockElementMapping::rects(cp), grid.cellRect(0, 0), scale, false,
                                       Qt::white);
            painter.end();
            EXPECT_GT(grid.paintedInside(), 0) << std::hex << cp;
            EXPECT_EQ(grid.paintedOutside(), 0) << std::hex << cp << " at scale " << scale;
        }
        // A full block covers every pixel of a wide cell; the lower and upper halves tile it without a seam.
        Grid wide(scale, cellWidth, cellHeight, 2, 1);
        QPainter painter(&wide.image);
        BlockElementRenderer::draw(painter, *BlockElementMapping::rects(0x2580), wide.cellRect(0, 0, 2), scale, false,
                                   Qt::white);
        BlockElementRenderer::draw(painter, *BlockElementMapping::rects(0x2584), wide.cellRect(0, 0, 2), scale, false,
                                   Qt::white);
        painter.end();
        // At scale 1 the cell is 17 rows high, so the halves meet in the middle of a row, and that
        // row must still be painted: 2 x 8 x 17 = 272 pixels. Overlap would not show here, because
        // a pixel counts once however often it is painted.
        EXPECT_EQ(wide.paintedInside(0, 0) + wide.paintedInside(1, 0), 2 * wide.cellWidthPx * wide.cellHeightPx);
        EXPECT_EQ(wide.paintedOutside(), 0);
    }
}

TEST_F(CustomGlyphTest, NarrowBlockSnapsOutwardToWholeDevicePixels) {
    // ▏ in a cell 7.5 points wide at scale 2: one eighth is 0.9375 points, filled as one point (2 pixels).
    Grid grid(2.0, 7.5, 17);
    QPainter painter(&grid.image);
    BlockElementRenderer::draw(painter, *BlockElementMapping::rects(0x258F), grid.cellRect(0, 0), 2.0, false, Qt::white);
    painter.end();
    // One eighth of 15 pixels is 1.875. The profile accepts opaque pixels only, so an antialiased
    // second column would fail.
    EXPECT_EQ(grid.rowProfile(10), range(0, 2));
}

TEST_F(CustomGlyphTest, PowerlineTableAndSeam) {
    using PowerlineRenderer::Glyph;
    EXPECT_EQ(PowerlineRenderer::glyph(0xE0B0), (Glyph{true, false}));
    EXPECT_EQ(PowerlineRenderer::glyph(0xE0B2), (Glyph{false, false}));
    EXPECT_EQ(PowerlineRenderer::glyph(0xE0B4), (Glyph{true, true}));
    EXPECT_EQ(PowerlineRenderer::glyph(0xE0B6), (Glyph{false, true}));
    // The neighbours between and around the four supported glyphs must be refused by both lookups.
    for (uint32_t cp : {0xE0B1u, 0xE0B3u, 0xE0B5u, 0xE0AFu, 0xE0B7u}) {
        EXPECT_FALSE(PowerlineRenderer::glyph(cp));
        EXPECT_FALSE(CustomGlyphs::isCustomGlyph(cp));
    }
    EXPECT_TRUE(CustomGlyphs::isCustomGlyph(0xE0B0));
    EXPECT_TRUE(CustomGlyphs::isCustomGlyph(0x2573));
    EXPECT_TRUE(CustomGlyphs::isCustomGlyph(0x259F));
    EXPECT_FALSE(CustomGlyphs::isCustomGlyph(0x25A0));

    const QRectF cell(100, 20, 16, 34);
    // The join rectangle is one unit wide and lies just outside the flat side: left of the cell
    // for glyphs that point right, and from x = 100 + 16 for glyphs that point left.
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B0, cell), QRectF(99, 20, 1, 34));
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B4, cell), QRectF(99, 20, 1, 34));
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B2, cell), QRectF(116, 20, 1, 34));
    EXPECT_EQ(PowerlineRenderer::devicePixelJoinRect(0xE0B1, cell), std::nullopt);

    for (qreal scale : scales) {
        for (uint32_t cp : {0xE0B0u, 0xE0B2u, 0xE0B4u, 0xE0B6u}) {
            const bool right = PowerlineRenderer::glyph(cp)->pointsRight;
            for (int columnWidth : {1, 2}) {
                Grid grid(scale, cellWidth, cellHeight, 2, 1);
                QPainter painter(&grid.image);
                PowerlineRenderer::draw(painter, cp, grid.cellRect(0, 0, columnWidth), scale, scale, Qt::white);
                painter.end();
                const int W = grid.cellWidthPx * columnWidth;
                const int H = grid.cellHeightPx;
                const int baseX = right ? 0 : W - 1;
                const int tipX = right ? W - 1 : 0;
                // The seam column lies one pixel beyond the base. For a glyph pointing left in a
                // single column that is the first pixel column of the neighbouring cell, and
                // otherwise it falls in the margin.
                const int seamX = right ? -1 : W;
                int outside = 0;
                // Scans the whole image by itself because paintedOutside() would count the
                // permitted seam in the margin and miss paint spilled into the second cell.
                for (int y = -grid.marginPx; y < H + grid.marginPx; y++) {
                    for (int x = -grid.marginPx; x < 2 * grid.cellWidthPx + grid.marginPx; x++) {
                        const bool inItem = x >= 0 && x < W && y >= 0 && y < H;
                        const bool inSeam = x == seamX && y >= 0 && y < H;
                        if (!inItem && !inSeam && grid.alpha(0, 0, x, y) > 0) outside++;
                    }
                }
                EXPECT_EQ(outside, 0) << std::hex << cp << " scale " << scale;
                for (int y = 0; y < H; y++) {
                    EXPECT_EQ(grid.alpha(0, 0, seamX, y), 255) << "seam " << y;
                    // The seam must be opaque over the full height, but the base column only in
                    // its middle half, rows 4 to 12 of 17. Near the top and bottom the glyph's
                    // outline cuts through the base pixels and leaves them partly covered.
                    if (y >= H / 4 && y < H - H / 4) {
                        EXPECT_EQ(grid.alpha(0, 0, baseX, y), 255) << "base " << y;
                    }
                }
                // The tip may cover just part of its pixel, so any paint is enough, while the
                // corners above and below it stay empty.
                EXPECT_GT(grid.alpha(0, 0, tipX, H / 2), 0) << std::hex << cp << " tip, scale " << scale;
                EXPECT_EQ(grid.alpha(0, 0, tipX, 0), 0);
                EXPECT_EQ(grid.alpha(0, 0, tipX, H - 1), 0);
            }
        }
    }
}

TEST_F(CustomGlyphTest, WideCellStretchesBoxDrawing) {
    for (qreal scale : scales) {
        Grid grid(scale, cellWidth, cellHeight, 2, 1);
        grid.box(0x2500, 0, 0, -1, 2);
        const int L = std::max(BoxDrawingRenderer::baseThicknessPx(scale, 1.0), int(std::lround(scale)));
        // The profile covers the first column alone, so the far end of the stretched line is
        // probed separately at the last pixel of the second column.
        EXPECT_EQ(grid.rowProfile((grid.cellHeightPx - L) / 2).size(), size_t(grid.cellWidthPx));
        EXPECT_TRUE(grid.filled(2 * grid.cellWidthPx - 1, (grid.cellHeightPx - L) / 2));
        EXPECT_EQ(grid.paintedOutside(), 0);
    }
}

TEST_F(CustomGlyphTest, CellFramesSnapToDevicePixelsAndShareEdges) {
    // A 7.3 x 15.6 point cell at scale 1.5 from a row that starts off the pixel grid.
    const QSizeF cell(7.3, 15.6);
    // The arguments after the row's origin are the column, the number of columns, the cell size
    // and the scale. Results are multiplied by 1.5 to compare device pixels, with a tolerance
    // because dividing by 1.5 is not exact.
    const auto first = BoxDrawingRenderer::cellFrame(QPointF(10.2, 4.1), 0, 1, cell, 1.5);
    const auto second = BoxDrawingRenderer::cellFrame(QPointF(10.2, 4.1), 1, 1, cell, 1.5);
    const auto wide = BoxDrawingRenderer::cellFrame(QPointF(10.2, 4.1), 3, 2, cell, 1.5);
    EXPECT_DOUBLE_EQ(first.origin.x() * 1.5, 15); // round(15.3)
    EXPECT_DOUBLE_EQ(first.origin.y() * 1.5, 6);  // round(6.15)
    EXPECT_DOUBLE_EQ(first.size.width() * 1.5, 11); // round(10.95)
    EXPECT_DOUBLE_EQ(first.size.height() * 1.5, 23); // round(23.4)
    // The first frame ends at device pixel 15 + 11 = 26, and the second must start there, or
    // neighbouring glyphs would overlap or leave a gap.
    EXPECT_DOUBLE_EQ(first.origin.x() + first.size.width(), second.origin.x());
    EXPECT_DOUBLE_EQ(wide.size.width() * 1.5, 22);
    // The double line test above relies on this value of 3 for its hand-computed pixel positions.
    EXPECT_EQ(BoxDrawingRenderer::baseThicknessPx(2.0, 1.0), 3);
    EXPECT_EQ(BoxDrawingRenderer::baseThicknessPx(1.0, 0.5), 1);
    EXPECT_EQ(BoxDrawingRenderer::baseThicknessPx(1.0, 2.0), 3);
    EXPECT_EQ(PowerlineRenderer::pixelScales(2.0, false, false), (std::pair<qreal, qreal>{2.0, 2.0}));
    // In these cases the first flag doubles the horizontal scale alone, and the second doubles
    // both.
    EXPECT_EQ(PowerlineRenderer::pixelScales(2.0, true, false), (std::pair<qreal, qreal>{4.0, 2.0}));
    EXPECT_EQ(PowerlineRenderer::pixelScales(1.0, false, true), (std::pair<qreal, qreal>{2.0, 2.0}));
}

TEST_F(CustomGlyphTest, SampleSheetIsWrittenForPeopleToLookAt) {
    // Every custom glyph at each scale, in the build folder.
    for (qreal scale : scales) {
        const int cols = 16;
        const int rows = 11;
        // There are 160 box and block glyphs and 4 more, 164 in all, which fit the 16 x 11 = 176
        // cells. The last four land in the bottom row. More glyphs need more rows, or they run off
        // the sheet.
        Grid grid(scale, cellWidth, cellHeight, cols, rows);
        grid.image.fill(QColor(30, 30, 40));
        std::vector<uint32_t> codePoints;
        for (uint32_t cp = 0x2500; cp <= 0x259F; cp++) codePoints.push_back(cp);
        for (uint32_t cp : {0xE0B0u, 0xE0B2u, 0xE0B4u, 0xE0B6u}) codePoints.push_back(cp);
        // One painter serves the whole sheet, so box() cannot be used here: it opens its own, and
        // an image can have just one active painter at a time.
        QPainter painter(&grid.image);
        for (size_t i = 0; i < codePoints.size(); i++) {
            const uint32_t cp = codePoints[i];
            const int col = int(i % cols);
            const int row = int(i / cols);
            // Neighbours differ by 7 degrees of hue, which wraps at 360: glyph 52 gets 364 % 360 =
            // 4. This makes it visible which cell a stray pixel came from.
            const QColor colour = QColor::fromHsv(int(i * 7 % 360), 120, 255);
            if (cp <= 0x257F) {
                BoxDrawingRenderer::draw(painter, cp, grid.origin(col, row), grid.cellSize(), scale, colour,
                                         BoxDrawingRenderer::baseThicknessPx(scale, 1.0));
            } else if (const auto rects = BlockElementMapping::rects(cp)) {
                BlockElementRenderer::draw(painter, *rects, grid.cellRect(col, row), scale, false, colour);
            } else {
                PowerlineRenderer::draw(painter, cp, grid.cellRect(col, row), scale, scale, colour);
            }
        }
        // Painting has to be finished before the image is saved.
        painter.end();
        // The name is relative, so the sheets land in the directory the test runs from, for
        // example custom-glyphs-scale-1.5.png.
        const QString name = QString("custom-glyphs-scale-%1.png").arg(scale);
        EXPECT_TRUE(grid.image.save(name)) << name.toStdString();
    }
}

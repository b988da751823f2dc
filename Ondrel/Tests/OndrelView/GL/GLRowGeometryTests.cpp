// Test labels: view
// The records the GPU renderer builds for rows of a real terminal fed real escape sequences: backgrounds,
// custom glyphs, text glyphs and their atlases, decorations, double-width and double-height rows, pictures
// and placeholder pieces, Kitty textures, and the row cache's rebuilds. Built on an in-memory device with
// the fixed renderer font set.
#include "Ondrel/Buffer/Buffer.h"
#include "Ondrel/Cells/BufferLine.h"
#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Graphics/KittyPlaceholder.h"
#include "Ondrel/Selection/SelectionService.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/Bidi/TerminalBidi.h"
#include "OndrelView/GL/GLFrameLayer.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/Device/MemoryGLDevice.h"
#include "OndrelView/Images/InlineImageDecoder.h"
#include "Support/FileEnvironment.h"
#include "Support/View/GLRendererHarness.h"
#include "Support/View/LogCapture.h"
#include "Support/View/RendererEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include <QImage>

using namespace Ondrel;
using OndrelViewTest::GLRendererHarness;
using OndrelViewTest::kittyCommand;
using OndrelViewTest::rectOf;
using OndrelViewTest::utf8;

namespace {

const auto* gLRowGeometryEnvironment = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::RendererEnvironment);

Float4 simd(int r, int g, int b) { return GLTerminalRenderer::colorToSIMD(QColor(r, g, b)); }

bool contains(const QRectF& r, QPointF p) { return p.x() > r.left() && p.x() < r.right() && p.y() > r.top() && p.y() < r.bottom(); }

// Encoded with libpng, as the graphics tests encode their pictures.
std::vector<uint8_t> png(const QImage& image) {
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    OndrelTest::RgbaImage rgba;
    rgba.width = straight.width();
    rgba.height = straight.height();
    for (int y = 0; y < straight.height(); y++) {
        rgba.bytes.insert(rgba.bytes.end(), straight.constScanLine(y), straight.constScanLine(y) + straight.width() * 4);
    }
    return OndrelTest::encodeRgbaPng(rgba);
}

// Raw RGBA bytes of a small picture whose pixels all differ, with some translucency.
std::vector<uint8_t> rgbaBytes(int width, int height, uint8_t seed = 0) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            bytes.insert(bytes.end(), {uint8_t(seed + 40 * x), uint8_t(200 - 30 * y), uint8_t(seed + 17 * (x + y)),
                                       uint8_t(255 - 60 * ((x + y) % 3))});
        }
    }
    return bytes;
}

// An image's pixels as the QPainter path holds them (premultiplied B, G, R, A), bottom row first.
std::vector<uint8_t> bottomFirst(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<uint8_t> out;
    for (int y = image.height() - 1; y >= 0; y--) {
        out.insert(out.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 4);
    }
    return out;
}

} // namespace

TEST(GLRowGeometryTests, BackgroundsCoverEachColouredCellOnceBlankOnesToo) {
    GLRendererHarness h(20, 4);
    ASSERT_TRUE(h.ready());
    h.feed("\x1b[48;2;200;10;10m  ab \x1b[48;2;10;200;10mc d\x1b[0m   \x1b[48;2;10;10;200m \x1b[0m\r\n");
    h.feed("\x1b[48;2;200;200;0m" + utf8(U"\u4E2D") + "\x1b[48;2;200;0;200m" + utf8(U"\u2500\U0001F600") +
           "\x1b[0m");
    const double s = h.scale();
    const QSizeF cell = h.cell();
    struct Expected {
        int row;
        std::vector<std::pair<int, std::optional<Float4>>> cells;
    };
    const Float4 red = simd(200, 10, 10), green = simd(10, 200, 10), blue = simd(10, 10, 200);
    const Float4 yellow = simd(200, 200, 0), magenta = simd(200, 0, 200);
    const Expected expected[] = {
        {0, {{0, red}, {1, red}, {2, red}, {3, red}, {4, red}, {5, green}, {6, green}, {7, green}, {8, {}},
             {10, {}}, {11, blue}, {12, {}}}},
        {1, {{0, yellow}, {1, yellow}, {2, magenta}, {3, magenta}, {4, magenta}, {5, {}}}},
    };
    for (const Expected& e : expected) {
        const RowDrawData data = h.row(e.row);
        double area = 0;
        for (const ColorCell& c : data.backgroundCells) area += double(c.size.x) * c.size.y;
        int coloured = 0;
        for (const auto& [col, colour] : e.cells) {
            const QPointF centre(s * cell.width() * (col + 0.5), h.rowBottomPx(e.row, s) + s * cell.height() / 2);
            std::vector<const ColorCell*> covering;
            for (const ColorCell& c : data.backgroundCells) {
                if (contains(rectOf(c), centre)) covering.push_back(&c);
            }
            if (!colour) {
                EXPECT_TRUE(covering.empty()) << "row " << e.row << " col " << col;
                continue;
            }
            coloured++;
            ASSERT_EQ(covering.size(), 1u) << "row " << e.row << " col " << col;
            EXPECT_EQ(covering[0]->color, *colour) << "row " << e.row << " col " << col;
            EXPECT_EQ(covering[0]->position.y, float(h.rowBottomPx(e.row, s)));
            EXPECT_EQ(covering[0]->size.y, float(s * cell.height()));
        }
        // No two rectangles share a cell: together they are exactly the coloured cells.
        EXPECT_NEAR(area, coloured * s * s * cell.width() * cell.height(), 1e-3) << "row " << e.row;
    }
}

TEST(GLRowGeometryTests, SelectionColourWinsOverTheRunsOwnBackground) {
    GLRendererHarness h(10, 2);
    h.feed("\x1b[48;2;200;10;10mab\x1b[0m");
    h.view().selectAll();
    const RowDrawData data = h.row(0);
    ASSERT_FALSE(data.backgroundCells.empty());
    const Float4 selection = GLTerminalRenderer::colorToSIMD(h.view().viewColors().selectedTextBackgroundColor());
    for (const ColorCell& c : data.backgroundCells) EXPECT_EQ(c.color, selection);
    // The selected text takes the selection's foreground.
    const Float4 selectedText = GLTerminalRenderer::colorToSIMD(h.view().viewColors().selectedTextForegroundColor());
    ASSERT_FALSE(data.glyphCellsGray.empty());
    EXPECT_EQ(data.glyphCellsGray[0].color, selectedText);
}

TEST(GLRowGeometryTests, DoubleWidthStretchesAndDoubleHeightKeepsItsHalf) {
    GLRendererHarness h(20, 4);
    h.feed("\x1b#6\x1b[48;2;200;10;10;4mAg\x1b[0m\r\n");
    h.feed("\x1b#3\x1b[48;2;200;10;10;4mAg\x1b[0m\r\n");
    h.feed("\x1b#4\x1b[48;2;200;10;10;4mAg\x1b[0m");
    const double s = h.scale();
    const QSizeF cell = h.cell();
    for (double scale : {s, 2 * s}) {
        SCOPED_TRACE(scale);
        // Double width: every x doubled from the left edge, no clip.
        const RowDrawData wide = h.row(0, scale);
        ASSERT_EQ(wide.backgroundCells.size(), 1u);
        EXPECT_EQ(wide.backgroundCells[0].position.x, 0);
        EXPECT_FLOAT_EQ(wide.backgroundCells[0].size.x, float(2 * 2 * scale * cell.width()));
        ASSERT_EQ(wide.glyphCellsGray.size(), 2u);
        EXPECT_GE(wide.glyphCellsGray[1].position.x, float(2 * scale * cell.width()));
        EXPECT_FALSE(wide.decorationCells.empty());

        for (int row : {1, 2}) {
            SCOPED_TRACE(row);
            const RowDrawData half = h.row(row, scale);
            const float bottom = float(h.rowBottomPx(row, scale));
            const float top = float(bottom + scale * cell.height());
            auto inside = [&](const QRectF& r) { return r.top() >= bottom - 1e-3 && r.bottom() <= top + 1e-3; };
            ASSERT_EQ(half.backgroundCells.size(), 1u);
            EXPECT_FLOAT_EQ(half.backgroundCells[0].position.y, bottom);
            EXPECT_FLOAT_EQ(half.backgroundCells[0].size.y, float(scale * cell.height()));
            EXPECT_FLOAT_EQ(half.backgroundCells[0].size.x, float(2 * 2 * scale * cell.width()));
            ASSERT_FALSE(half.glyphCellsGray.empty());
            for (const TextCell& g : half.glyphCellsGray) EXPECT_TRUE(inside(rectOf(g)));
            for (const ColorCell& d : half.decorationCells) EXPECT_TRUE(inside(rectOf(d)));
            // 'A' stands on the baseline in the lower part of the row: the top half shows its upper part,
            // cut at the band's bottom edge, with the texture cut to match.
            const TextCell& a = half.glyphCellsGray[0];
            const double texels = double(a.texSize.y) * h.renderer().grayscaleAtlas().size();
            EXPECT_NEAR(texels * 2, a.size.y, 1e-2) << "half the texels stretched over the quad";
            if (row == 1) {
                EXPECT_FLOAT_EQ(a.position.y, bottom);
            } else {
                EXPECT_FLOAT_EQ(a.position.y + a.size.y, top) << "the bottom half shows the top of 'A' cut off";
            }
        }
        // The underline sits below the baseline: the top half loses it entirely, the bottom half keeps it.
        EXPECT_TRUE(h.row(1, scale).decorationCells.empty());
        EXPECT_FALSE(h.row(2, scale).decorationCells.empty());
    }
}

TEST(GLRowGeometryTests, GlyphsSitOnTheCellGridInTheirAtlas) {
    GLRendererHarness h(20, 3);
    h.feed("\x1b[38;2;250;100;0mab\x1b[0m" + utf8(U"\U0001F600") + "\r\n" + "b\r\n" + utf8(U"x\u0301") + "  " +
           utf8(U"\u4E2D"));
    const double s = h.scale();
    const double cw = s * h.cell().width();
    const RowDrawData first = h.row(0);
    const RowDrawData second = h.row(1);
    ASSERT_EQ(first.glyphCellsGray.size(), 2u);
    ASSERT_EQ(second.glyphCellsGray.size(), 1u);
    // A plain glyph carries the run's colour; the next cell's glyph starts exactly one cell further.
    EXPECT_EQ(first.glyphCellsGray[0].color, simd(250, 100, 0));
    EXPECT_EQ(first.glyphCellsGray[1].position.x - second.glyphCellsGray[0].position.x, float(cw));
    EXPECT_EQ(first.glyphCellsGray[1].position.y, second.glyphCellsGray[0].position.y + float(s * h.cell().height()));
    // A colour emoji comes from the colour atlas in its own colours, centred in its two cells.
    ASSERT_EQ(first.glyphCellsColor.size(), 1u);
    const TextCell& emoji = first.glyphCellsColor[0];
    EXPECT_EQ(emoji.color, (Float4{1, 1, 1, 1}));
    const QRectF emojiRect = rectOf(emoji);
    EXPECT_GE(emojiRect.left(), 2 * cw - 1);
    EXPECT_LE(emojiRect.right(), 4 * cw + 1);
    EXPECT_NEAR(emojiRect.center().x(), 3 * cw, 1.5);
    EXPECT_GT(h.renderer().colorAtlas().texture().readBack().size(), 0u);
    // Texture coordinates name the entry's texels.
    const double side = h.renderer().colorAtlas().size();
    EXPECT_GT(emoji.texSize.x * side, 10);

    // A combining mark shaped into its base's cell keeps its shaped distance and lands over the base.
    const RowDrawData third = h.row(2);
    ASSERT_GE(third.glyphCellsGray.size(), 3u);
    const QRectF base = rectOf(third.glyphCellsGray[0]);
    const QRectF mark = rectOf(third.glyphCellsGray[1]);
    EXPECT_GT(mark.center().x(), base.left());
    EXPECT_LT(mark.center().x(), base.right());
    EXPECT_GT(mark.bottom(), base.bottom());
    // A wide character sits centred in its slot.
    const QRectF wide = rectOf(third.glyphCellsGray[2]);
    EXPECT_GE(wide.left(), 3 * cw - 1);
    EXPECT_LE(wide.right(), 5 * cw + 1);
    EXPECT_NEAR(wide.center().x(), 4 * cw, 1.5);
}

TEST(GLRowGeometryTests, RightToLeftRowsArePlacedInVisualOrder) {
    GLRendererHarness h(20, 2);
    // "abc" then three Arabic letters: the letters show right to left after the Latin run.
    h.feed("abc " + utf8(U"\u0645\u0631\u062D"));
    const RowDrawData data = h.row(0);
    const double cw = h.scale() * h.cell().width();
    ASSERT_GE(data.glyphCellsGray.size(), 6u);
    for (const TextCell& g : data.glyphCellsGray) {
        EXPECT_GE(g.position.x, -1);
        EXPECT_LE(g.position.x + g.size.x, 7 * cw + 2);
    }
    // The first Arabic letter in the text (meem) is the rightmost: compare with a row of meem alone.
    GLRendererHarness alone(20, 2);
    alone.feed("abc       " + utf8(U"\u0645"));
    const RowDrawData meem = alone.row(0);
    ASSERT_GE(meem.glyphCellsGray.size(), 4u);
    EXPECT_GT(meem.glyphCellsGray.back().position.x, float(9 * cw - 1));
    const auto rightmost = std::max_element(data.glyphCellsGray.begin(), data.glyphCellsGray.end(),
                                            [](const TextCell& a, const TextCell& b) { return a.position.x < b.position.x; });
    EXPECT_GE(rightmost->position.x, float(6 * cw - 1));
}

TEST(GLRowGeometryTests, UnderlineStylesAndStrikeThroughBecomePieces) {
    struct Case {
        UnderlineStyle style;
        std::vector<std::pair<float, float>> xs; // piece x ranges
        std::vector<float> lifts;                // centre offsets of the pieces, curly only
    };
    // Scale 2, thickness 1 point: 2-pixel dots every 6 pixels, 4-pixel dashes every 8, a 2-pixel curly step.
    const Case cases[] = {
        {UnderlineStyle::single, {{0, 16}}, {}},
        {UnderlineStyle::double_, {{0, 16}}, {}},
        {UnderlineStyle::dotted, {{0, 2}, {6, 8}, {12, 14}}, {}},
        {UnderlineStyle::dashed, {{0, 4}, {8, 12}}, {}},
        {UnderlineStyle::curly, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 16}},
         {0, 2, 0, -2, 0, 2, 0, -2}},
        {UnderlineStyle::none, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<ColorCell> out;
        GLTerminalRenderer::appendUnderlineSegments(0, 16, 10, 2, Float4{1, 0, 0, 1}, c.style, 2,
                                                    BufferLine::RenderLineMode::single, std::nullopt, 0, out);
        ASSERT_EQ(out.size(), c.xs.size()) << int(c.style);
        for (size_t i = 0; i < out.size(); i++) {
            EXPECT_FLOAT_EQ(out[i].position.x, c.xs[i].first) << int(c.style) << " piece " << i;
            EXPECT_FLOAT_EQ(out[i].position.x + out[i].size.x, c.xs[i].second) << int(c.style) << " piece " << i;
            EXPECT_FLOAT_EQ(out[i].size.y, 2);
            const float lift = c.lifts.empty() ? 0 : c.lifts[i];
            EXPECT_NEAR(out[i].position.y + 1, 10 + lift, 1e-4) << int(c.style) << " piece " << i;
        }
    }
    // A double-width line doubles the pieces; a clip drops what lies outside it.
    std::vector<ColorCell> out;
    GLTerminalRenderer::appendUnderlineSegments(0, 16, 10, 2, Float4{}, UnderlineStyle::dotted, 2,
                                                BufferLine::RenderLineMode::doubleWidth, std::nullopt, 0, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[1].position.x, 12);
    EXPECT_FLOAT_EQ(out[1].size.x, 4);
    out.clear();
    GLTerminalRenderer::appendUnderlineSegments(0, 16, 10, 2, Float4{}, UnderlineStyle::single, 2,
                                                BufferLine::RenderLineMode::single, ClipRect{0, 20, 100, 40}, 0, out);
    EXPECT_TRUE(out.empty());
}

TEST(GLRowGeometryTests, DecorationsOfRealRunsFollowTheirCells) {
    GLRendererHarness h(20, 8);
    // 4:1 ... 4:5, SGR 9, and a hyperlink (drawn dashed while hovered with the modifier held).
    h.feed("\x1b[4:1mab\x1b[0m\r\n\x1b[4:2mab\x1b[0m\r\n\x1b[4:3mab\x1b[0m\r\n\x1b[4:4mab\x1b[0m\r\n"
           "\x1b[4:5mab\x1b[0m\r\n\x1b[9mab\x1b[0m\r\n" + utf8(U"\u4E2D") + "\x1b[4m" + utf8(U"\u4E2D") + "\x1b[0m");
    const double s = h.scale();
    const double cw = s * h.cell().width();
    const struct {
        int row;
        UnderlineStyle style;
    } rows[] = {{0, UnderlineStyle::single}, {1, UnderlineStyle::double_}, {2, UnderlineStyle::curly},
                {3, UnderlineStyle::dotted}, {4, UnderlineStyle::dashed}};
    for (const auto& r : rows) {
        const RowDrawData data = h.row(r.row);
        ASSERT_FALSE(data.decorationCells.empty()) << r.row;
        const float bottom = float(h.rowBottomPx(r.row, s));
        const float baseline = float(bottom + s * std::ceil(h.view().cellMetrics().fontMetrics().descent +
                                                             h.view().cellMetrics().fontMetrics().leading));
        double covered = 0;
        for (const ColorCell& d : data.decorationCells) {
            EXPECT_GE(d.position.x, 0) << r.row;
            EXPECT_LE(d.position.x + d.size.x, float(2 * cw + 1e-3)) << r.row;
            EXPECT_GE(d.position.y, bottom - 1e-3) << r.row;
            if (r.style != UnderlineStyle::curly) {
                EXPECT_LT(d.position.y + d.size.y / 2, baseline) << "underlines lie below the baseline";
            }
            covered += d.size.x;
        }
        switch (r.style) {
        case UnderlineStyle::single:
            EXPECT_EQ(data.decorationCells.size(), 2u);
            EXPECT_NEAR(covered, 2 * cw, 1e-3);
            break;
        case UnderlineStyle::double_: {
            ASSERT_EQ(data.decorationCells.size(), 4u);
            EXPECT_LT(data.decorationCells[1].position.y, data.decorationCells[0].position.y);
            break;
        }
        default:
            EXPECT_GT(data.decorationCells.size(), 2u);
            break;
        }
    }
    // Strike-through: one piece per cell, above the baseline.
    const RowDrawData strike = h.row(5);
    ASSERT_EQ(strike.decorationCells.size(), 2u);
    EXPECT_GT(strike.decorationCells[0].position.y, float(h.rowBottomPx(5, s) + s * 3));
    // A wide character's underline spans both of its cells.
    const RowDrawData wide = h.row(6);
    ASSERT_EQ(wide.decorationCells.size(), 1u);
    EXPECT_FLOAT_EQ(wide.decorationCells[0].position.x, float(2 * cw));
    EXPECT_FLOAT_EQ(wide.decorationCells[0].size.x, float(2 * cw));
}

TEST(GLRowGeometryTests, CustomGlyphsComeFirstAndFillTheirCells) {
    GLRendererHarness h(20, 2);
    h.feed("\x1b[38;2;0;250;0m" + utf8(U"\uE0B0\u2588\u2500\uE0B1") + "\x1b[0m");
    const double s = h.scale();
    const RowDrawData data = h.row(0);
    const double cw = std::max(1.0, std::round(s * h.cell().width()));
    const double ch = std::max(1.0, std::round(s * h.cell().height()));
    // Box drawing, then block elements, then powerline shapes, whatever their columns; U+E0B1 is the font's.
    ASSERT_GE(data.glyphCellsGray.size(), 4u);
    const int columns[] = {2, 1, 0};
    for (int i = 0; i < 3; i++) {
        const TextCell& g = data.glyphCellsGray[size_t(i)];
        EXPECT_FLOAT_EQ(g.position.x, float(cw * columns[i])) << i;
        EXPECT_FLOAT_EQ(g.size.x, float(cw)) << i;
        EXPECT_FLOAT_EQ(g.size.y, float(ch)) << i;
        EXPECT_FLOAT_EQ(g.position.y, float(std::round(h.rowBottomPx(0, s)))) << i;
        EXPECT_EQ(g.color, simd(0, 250, 0)) << i;
    }
    EXPECT_EQ(data.glyphCellsGray.size(), 4u);
    EXPECT_GE(data.glyphCellsGray[3].position.x, float(3 * cw - 2));
    // The seam left of the right-pointing triangle, one device pixel wide, in the glyph's colour.
    ASSERT_EQ(data.powerlineJoinCells.size(), 1u);
    EXPECT_FLOAT_EQ(data.powerlineJoinCells[0].position.x, -1);
    EXPECT_FLOAT_EQ(data.powerlineJoinCells[0].size.x, 1);
    EXPECT_FLOAT_EQ(data.powerlineJoinCells[0].size.y, float(ch));
}

TEST(GLRowGeometryTests, CustomGlyphImagesFollowTheirAntialiasingRule) {
    GLRendererHarness h(10, 2);
    GLTerminalRenderer& r = h.renderer();
    auto values = [&](const CustomGlyphEntry& e) {
        std::set<int> seen;
        const auto data = r.grayscaleAtlas().texture().readBack();
        for (int y = e.region.y; y < e.region.y + e.region.height; y++) {
            for (int x = e.region.x; x < e.region.x + e.region.width; x++) {
                seen.insert(data[size_t(y) * size_t(r.grayscaleAtlas().size()) + size_t(x)]);
            }
        }
        return seen;
    };
    // Box drawing is never antialiased, whatever is asked.
    const auto box = r.customGlyphEntry(0x253C, 9, 19, 1, 1, true);
    ASSERT_TRUE(box);
    EXPECT_EQ(values(*box), (std::set<int>{0, 255}));
    // Block elements follow the setting: a light shade at a quarter; an antialiased upper half block of an
    // odd height has a partly covered row.
    const auto shade = r.customGlyphEntry(0x2591, 9, 19, 1, 0, false);
    ASSERT_TRUE(shade);
    EXPECT_EQ(values(*shade), (std::set<int>{64}));
    const auto crisp = r.customGlyphEntry(0x2580, 9, 19, 1, 0, false);
    const auto soft = r.customGlyphEntry(0x2580, 9, 19, 1, 0, true);
    ASSERT_TRUE(crisp && soft);
    EXPECT_EQ(values(*crisp), (std::set<int>{0, 255}));
    EXPECT_GT(values(*soft).size(), 2u);
    // Powerline shapes are antialiased; thin outlines and other code points have no custom shape.
    const auto arrow = r.customGlyphEntry(0xE0B0, 9, 19, 1, 0, false);
    ASSERT_TRUE(arrow);
    EXPECT_GT(values(*arrow).size(), 2u);
    EXPECT_FALSE(r.customGlyphEntry(0xE0B1, 9, 19, 1, 0, true));
    EXPECT_FALSE(r.customGlyphEntry(0x41, 9, 19, 1, 0, true));
    EXPECT_FALSE(r.customGlyphEntry(0x2500, 0, 19, 1, 1, true));
    // Cached per key.
    const size_t cached = r.customGlyphCacheSize();
    EXPECT_EQ(r.customGlyphEntry(0x253C, 9, 19, 1, 1, true)->region, box->region);
    EXPECT_EQ(r.customGlyphCacheSize(), cached);
}

TEST(GLRowGeometryTests, KittyImagesLayerByZIndexAndMoveByTheirOffsets) {
    GLRendererHarness h(30, 6);
    const auto pixels = rgbaBytes(4, 4);
    h.feed(kittyCommand("a=T,f=32,s=4,v=4,c=2,r=1,z=-1,i=1,q=2,C=1", pixels));
    h.feed(kittyCommand("a=T,f=32,s=4,v=4,c=2,r=1,z=-5,i=2,q=2,C=1", pixels));
    h.feed(kittyCommand("a=T,f=32,s=4,v=4,c=2,r=1,z=0,i=3,q=2,C=1,X=4,Y=6", pixels));
    h.feed("\x1bPq#1;2;100;0;0#1!12~\x1b\\");
    const double s = h.scale();
    const double imageScale = h.view().getImageScale();
    const QSizeF cell = h.cell();
    const RowDrawData data = h.row(0);
    ASSERT_EQ(data.underImageDraws.size(), 2u);
    ASSERT_EQ(data.overImageDraws.size(), 1u);
    EXPECT_EQ(data.otherImageDraws.size(), 1u);
    // -5 before -1: compare with the textures each id's stripe made.
    const QRectF under0 = OndrelViewTest::quadRect(data.underImageDraws[0].vertices);
    EXPECT_NE(data.underImageDraws[0].texture, data.underImageDraws[1].texture);
    EXPECT_EQ(under0.left(), 0);
    // The offsets move the picture right and down inside its cell.
    const QRectF over = OndrelViewTest::quadRect(data.overImageDraws[0].vertices);
    const double rowTop = h.rowBottomPx(0, s) + s * cell.height();
    EXPECT_NEAR(over.left(), s * 4 / imageScale, 1e-3);
    EXPECT_NEAR(over.bottom(), rowTop - s * 6 / imageScale, 1e-3);
    // Texture v 0 is the picture's bottom row, at the quad's bottom.
    const GlyphVertex& corner = data.overImageDraws[0].vertices[0];
    EXPECT_EQ(corner.texCoord, (Float2{0, 0}));
    EXPECT_FLOAT_EQ(corner.position.y, float(over.top()));

    // Sorting happens by z-index, then id: id 2 (z -5) was placed second but is drawn first.
    GLRendererHarness order(30, 4);
    const auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 16; i++) bytes.insert(bytes.end(), {r, g, b, 255});
        return bytes;
    };
    order.feed(kittyCommand("a=T,f=32,s=4,v=4,c=2,r=1,z=-1,i=1,q=2,C=1", solid(255, 0, 0)));
    order.feed(kittyCommand("a=T,f=32,s=4,v=4,c=2,r=1,z=-5,i=2,q=2,C=1", solid(0, 0, 255)));
    const RowDrawData ordered = order.row(0);
    ASSERT_EQ(ordered.underImageDraws.size(), 2u);
    const auto first = ordered.underImageDraws[0].texture->readBack();
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[0], 255) << "the z -5 picture (blue; bytes B, G, R, A) comes first";
    EXPECT_EQ(first[2], 0);
}

TEST(GLRowGeometryTests, PlaceholderCellsShowTheirPieceMovedByThePlacementOffset) {
    GLRendererHarness h(20, 6);
    const QSizeF cell = h.cell();
    QImage picture(int(cell.width() * 4), int(cell.height() * 2), QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const std::u32string p(1, KittyPlaceholder::placeholderCharacter);
    const auto d = [](int n) { return std::u32string(1, KittyPlaceholder::diacritics()[size_t(n)]); };
    for (int offset : {0, 6}) {
        SCOPED_TRACE(offset);
        GLRendererHarness g(20, 6);
        g.feed(kittyCommand("a=T,U=1,i=42,c=4,r=2,f=100,q=2" + (offset ? ",Y=" + std::to_string(offset) : ""),
                            png(picture)));
        g.feed("\x1b[2;3H\x1b[38;5;42m" + utf8(p + d(0) + d(0) + p + p + p));
        g.feed("\x1b[3;3H" + utf8(p + d(1) + p + p + p) + "\x1b[m");
        const double s = g.scale();
        const double backing = g.view().getImageScale();
        const RowDrawData top = g.row(1);
        const RowDrawData bottom = g.row(2);
        ASSERT_EQ(top.placeholderImageDraws.size(), 4u);
        ASSERT_EQ(bottom.placeholderImageDraws.size(), 4u);
        const double rowTop = g.rowBottomPx(1, s) + s * cell.height();
        // The top-left piece: the picture's left quarter of its upper half, starting at the picture's top edge,
        // which the offset moves down.
        const auto& piece = top.placeholderImageDraws[0].vertices;
        const QRectF rect = OndrelViewTest::quadRect(piece);
        EXPECT_NEAR(rect.left(), s * cell.width() * 2, 1e-3);
        EXPECT_NEAR(rect.bottom(), rowTop - s * offset / backing, 1e-3);
        EXPECT_NEAR(piece[0].texCoord.x, 0, 1e-5);
        EXPECT_NEAR(piece[1].texCoord.x, 0.25, 1e-5);
        EXPECT_NEAR(piece[2].texCoord.y, 1, 1e-5);
        EXPECT_NEAR(piece[0].texCoord.y, 0.5 + offset / backing / (2 * cell.height()), 1e-5);
    }
}

TEST(GLRowGeometryTests, KittyTexturesHoldPremultipliedPixelsBottomRowFirst) {
    GLRendererHarness h(20, 4);
    const auto raw = rgbaBytes(5, 5);
    QImage picture(4, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 4; x++) picture.setPixelColor(x, y, QColor(60 * x, 80 * y, 200, 90 + 50 * x));
    }
    const auto encoded = png(picture);
    h.feed(kittyCommand("a=t,f=32,s=5,v=5,i=7,q=2", raw));
    h.feed(kittyCommand("a=t,f=100,i=8,q=2", encoded));
    GLTerminalRenderer& r = h.renderer();

    const auto rgba = r.kittyTexture(7);
    ASSERT_TRUE(rgba);
    const QImage straight(raw.data(), 5, 5, 20, QImage::Format_RGBA8888);
    EXPECT_EQ(rgba->readBack(), bottomFirst(straight));
    EXPECT_EQ(r.kittyTexture(7), rgba) << "cached while the image is unchanged";

    const auto decoded = r.kittyTexture(8);
    ASSERT_TRUE(decoded);
    auto reference = decodeInlineImage(encoded, h.terminal(), true);
    ASSERT_TRUE(reference);
    EXPECT_EQ(decoded->readBack(), bottomFirst(reference->image));

    // Stored again under the same id with the same size and first 64 bytes: a new texture all the same.
    auto changed = raw;
    changed.back() ^= 0xFF;
    ASSERT_EQ(GLTerminalRenderer::hashBytes(changed, 64), GLTerminalRenderer::hashBytes(raw, 64));
    h.feed(kittyCommand("a=t,f=32,s=5,v=5,i=7,q=2", changed));
    const auto replaced = r.kittyTexture(7);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, rgba);
    EXPECT_EQ(replaced->readBack(), bottomFirst(QImage(changed.data(), 5, 5, 20, QImage::Format_RGBA8888)));

    // A raw payload that does not hold exactly its pixels, or too large a side, gets no texture.
    auto& images = h.terminal().kittyGraphicsState().imagesById;
    images[9] = KittyGraphicsImage{KittyGraphicsPayload::rgba(std::vector<uint8_t>(10), 2, 2), 10, 1, 999};
    images[10] = KittyGraphicsImage{KittyGraphicsPayload::rgba(std::vector<uint8_t>(20), 2, 2), 20, 1, 1000};
    EXPECT_FALSE(r.kittyTexture(9));
    EXPECT_FALSE(r.kittyTexture(10));
    GLRendererHarness small(20, 4, QFont("DejaVu Sans Mono", 14), 256);
    ASSERT_TRUE(small.ready());
    small.terminal().kittyGraphicsState().imagesById[3] =
        KittyGraphicsImage{KittyGraphicsPayload::rgba(rgbaBytes(300, 1), 300, 1), 1200, 1, 1001};
    EXPECT_FALSE(small.renderer().kittyTexture(3));
    small.terminal().kittyGraphicsState().imagesById[3] =
        KittyGraphicsImage{KittyGraphicsPayload::rgba(rgbaBytes(200, 1), 200, 1), 800, 1, 1002};
    EXPECT_TRUE(small.renderer().kittyTexture(3));
    EXPECT_FALSE(r.kittyTexture(77)) << "no such image";

    // Images that leave the store lose their textures at the next frame.
    EXPECT_EQ(r.kittyTextureCacheSize(), 2u);
    h.terminal().kittyGraphicsState().removeImage(7);
    h.frame();
    EXPECT_EQ(r.kittyTextureCacheSize(), 1u);
}

TEST(GLRowGeometryTests, SignatureHashIsFnv1aOfTheFirstBytes) {
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> a{'a'};
    EXPECT_EQ(GLTerminalRenderer::hashBytes(none, 64), 0u) << "not the offset basis";
    EXPECT_EQ(GLTerminalRenderer::hashBytes(a, 64), 0xE40C292Cu);
    EXPECT_EQ(GLTerminalRenderer::hashBytes(a, 0), 0u);
    std::vector<uint8_t> long1(100, 7), long2(100, 7);
    long2[80] = 8;
    EXPECT_EQ(GLTerminalRenderer::hashBytes(long1, 64), GLTerminalRenderer::hashBytes(long2, 64));
    long2[63] = 8;
    EXPECT_NE(GLTerminalRenderer::hashBytes(long1, 64), GLTerminalRenderer::hashBytes(long2, 64));
}

TEST(GLRowGeometryTests, ImageQuadsAreClippedWithTheirTextureCoordinates) {
    using Mode = BufferLine::RenderLineMode;
    // Without a clip an empty quad survives; with one, a quad of width 0 is dropped.
    EXPECT_TRUE(GLTerminalRenderer::imageDraw(nullptr, QRectF(5, 5, 0, 10), QRectF(0, 0, 1, 1), Mode::single,
                                              std::nullopt, 0, 1));
    EXPECT_FALSE(GLTerminalRenderer::imageDraw(nullptr, QRectF(5, 5, 0, 10), QRectF(0, 0, 1, 1), Mode::single,
                                               ClipRect{0, 0, 100, 100}, 0, 1));
    // Half outside: the inner half keeps its share of the texture.
    const auto half = GLTerminalRenderer::imageDraw(nullptr, QRectF(0, 0, 100, 10), QRectF(0, 0, 1, 1), Mode::single,
                                                    ClipRect{0, 0, 50, 100}, 0, 1);
    ASSERT_TRUE(half);
    EXPECT_FLOAT_EQ(half->vertices[1].position.x, 50);
    EXPECT_FLOAT_EQ(half->vertices[1].texCoord.x, 0.5);
    // Six vertices in the fixed corner order, doubled on double-height rows around the pivot.
    const auto tall = GLTerminalRenderer::imageDraw(nullptr, QRectF(1, 10, 2, 5), QRectF(0, 0, 1, 1), Mode::doubledTop,
                                                    std::nullopt, 15, 2);
    ASSERT_TRUE(tall);
    ASSERT_EQ(tall->vertices.size(), 6u);
    EXPECT_EQ(tall->vertices[0].position, (Float2{4, 25}));
    EXPECT_EQ(tall->vertices[4].position, (Float2{12, 45}));
    EXPECT_EQ(tall->vertices[2].texCoord, (Float2{0, 1}));
}

// Rows whose runs are their cells' own attributes are built straight from the cells: the records must be
// the very ones the runs give, record for record, at both scales.
TEST(GLRowGeometryTests, PlainRowsBuiltFromTheirCellsMatchTheirRuns) {
    GLRendererHarness h(40, 14);
    ASSERT_TRUE(h.ready());
    std::string colours;
    for (int i = 0; i < 30; i++) {
        colours += "\x1b[38;5;" + std::to_string(i * 8) + "m\x1b[48;5;" + std::to_string(255 - i * 7) + "m" +
                   char('A' + i % 26);
    }
    std::string gradient;
    for (int i = 0; i < 30; i++) gradient += "\x1b[48;2;" + std::to_string(i * 8) + ";40;" + std::to_string(250 - i * 8) + "m#";
    const std::string rows[] = {
        "Hello, world! 0123 ~{}[]|",
        colours + "\x1b[0m",
        gradient + "\x1b[0m",
        "\x1b[1mB\x1b[0m \x1b[3mI\x1b[0m \x1b[2mD\x1b[0m \x1b[7mR\x1b[0m \x1b[1;3mX\x1b[0m \x1b[7;38;5;9mQ\x1b[0m",
        "\x1b[4:1mab\x1b[4:2mcd\x1b[4:3mef\x1b[4:4mgh\x1b[4:5mij\x1b[0m \x1b[58;2;255;0;0m\x1b[4mkl\x1b[0m \x1b[9mmn\x1b[0m",
        utf8(U"\u4E2D\u6587\U0001F600\U0001F680ab\u5B57"),
        "\x1b[4m" + utf8(U"e\u0301 a\u0308 n\u0303 \u4E2D") + "\x1b[0m \x1b[41m   \x1b[0m",
        utf8(U"caf\u00E9 \u00F1 \u00FC \u00DF \u00BF \U0001D400 \u00A0x"),
        "\x1b#6\x1b[44mwide row\x1b[0m",
        "\x1b#3\x1b[4mtall\x1b[0m \x1b[43mrow\x1b[0m",
        "\x1b#4\x1b[4mtall\x1b[0m \x1b[43mrow\x1b[0m",
        "",
    };
    for (size_t i = 0; i < std::size(rows); i++) {
        h.feed(rows[i]);
        if (i + 1 < std::size(rows)) h.feed("\r\n");
    }
    for (double s : {1.0, 2.0}) {
        for (int r = 0; r < int(std::size(rows)); r++) {
            const std::optional<RowDrawData> cells = h.rowFromCells(r, s);
            ASSERT_TRUE(cells.has_value()) << "row " << r;
            const RowDrawData runs = h.row(r, s);
            EXPECT_EQ(cells->backgroundCells, runs.backgroundCells) << "row " << r << " scale " << s;
            EXPECT_EQ(cells->powerlineJoinCells, runs.powerlineJoinCells) << "row " << r << " scale " << s;
            EXPECT_EQ(cells->glyphCellsGray, runs.glyphCellsGray) << "row " << r << " scale " << s;
            EXPECT_EQ(cells->glyphCellsColor, runs.glyphCellsColor) << "row " << r << " scale " << s;
            EXPECT_EQ(cells->decorationCells, runs.decorationCells) << "row " << r << " scale " << s;
            if (r == 1 || r == 2) {
                EXPECT_EQ(runs.backgroundCells.size(), 30u) << "row " << r;
            }
        }
    }
    // The frame builds those rows from their cells, and draws what they hold.
    const DrawData frame = h.frame(1);
    ASSERT_TRUE(frame.layers.has_value());
    size_t fromCells = 0;
    for (const auto& [row, entry] : h.renderer().rowCache()) fromCells += entry.builtFromCells ? 1 : 0;
    EXPECT_EQ(fromCells, size_t(h.terminal().rows));
}

// Rows the terminal lays out bidirectionally are built from their cells in visual order, each cell drawn
// from the text the layout shows there: reordered runs, joining forms, mirrored brackets, marks, wide cells
// and an explicit right-to-left row. The records are those the runs give; backgrounds of one colour that
// meet count as one (the runs cut them at every isolated cluster), and decoration pieces are compared as a
// set (the runs give them cluster by cluster, the cells run by run).
TEST(GLRowGeometryTests, LaidOutRowsBuiltFromTheirCellsMatchTheirRuns) {
    GLRendererHarness h(40, 9);
    ASSERT_TRUE(h.ready());
    const std::string rows[] = {
        "abc " + utf8(U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645") + " xyz",
        utf8(U"\u05E9\u05DC\u05D5\u05DD (\u05E2\u05D5\u05DC\u05DD) [x] 12 hebrew"),
        "\x1b[44;33m" + utf8(U"\u0645\u0631\u062D\u0628\u0627") + "\x1b[41m ab " + "\x1b[4;9m" +
            utf8(U"\u0628\u0627\u0644") + "\x1b[0m" + utf8(U" \u05D0\u05D1"),
        utf8(U"\u0628\u064E\u0627\u0628\u0650 e\u0301 \u05D0\u05B7\u05D1"),
        utf8(U"\u4E2D\u6587 \u0645\u0631\u062D \U0001F600 \u05D0\u05D1 \u5B57"),
        "\x1b[8l\x1b[3 S" + utf8(U"ab(c \u05D0\u05D1 \u0628\u0628"),
    };
    for (size_t i = 0; i < std::size(rows); i++) {
        h.feed(rows[i]);
        if (i + 1 < std::size(rows)) h.feed("\r\n");
    }
    TerminalBidi::TextSource source;
    source.character = [&](int32_t code) { return h.terminal().character(code); };
    struct Span {
        float y, height, x0, x1;
        Float4 color;
    };
    const auto merged = [](const std::vector<ColorCell>& cells) {
        std::vector<Span> spans;
        for (const ColorCell& c : cells) {
            const Span next{c.position.y, c.size.y, c.position.x, c.position.x + c.size.x, c.color};
            if (!spans.empty() && spans.back().y == next.y && spans.back().height == next.height &&
                spans.back().color == next.color && std::abs(spans.back().x1 - next.x0) < 1e-3f) {
                spans.back().x1 = next.x1;
            } else {
                spans.push_back(next);
            }
        }
        return spans;
    };
    const auto sorted = [](std::vector<ColorCell> cells) {
        std::sort(cells.begin(), cells.end(), [](const ColorCell& a, const ColorCell& b) {
            return std::tie(a.position.y, a.position.x, a.size.x) < std::tie(b.position.y, b.position.x, b.size.x);
        });
        return cells;
    };
    for (double s : {1.0, 2.0}) {
        for (int r = 0; r < int(std::size(rows)); r++) {
            ASSERT_TRUE(TerminalBidi::rowLayout(h.buffer().yDisp() + r, h.buffer(), h.buffer().cols(), source,
                                                h.view().cellMetrics().fontSet().identity))
                << "row " << r << " is laid out";
            const std::optional<RowDrawData> cells = h.rowFromCells(r, s);
            ASSERT_TRUE(cells.has_value()) << "row " << r;
            const RowDrawData runs = h.row(r, s);
            const auto a = merged(cells->backgroundCells);
            const auto b = merged(runs.backgroundCells);
            ASSERT_EQ(a.size(), b.size()) << "row " << r << " scale " << s;
            for (size_t i = 0; i < a.size(); i++) {
                EXPECT_TRUE(a[i].y == b[i].y && a[i].height == b[i].height && a[i].color == b[i].color &&
                            std::abs(a[i].x0 - b[i].x0) < 1e-3f && std::abs(a[i].x1 - b[i].x1) < 1e-3f)
                    << "row " << r << " scale " << s << " background " << i;
            }
            EXPECT_EQ(cells->glyphCellsGray, runs.glyphCellsGray) << "row " << r << " scale " << s;
            EXPECT_EQ(cells->glyphCellsColor, runs.glyphCellsColor) << "row " << r << " scale " << s;
            EXPECT_EQ(sorted(cells->decorationCells), sorted(runs.decorationCells)) << "row " << r << " scale " << s;
            EXPECT_FALSE(runs.glyphCellsGray.empty() && runs.glyphCellsColor.empty()) << "row " << r;
        }
    }
    EXPECT_FALSE(h.row(2, 1).backgroundCells.empty());
    EXPECT_FALSE(h.row(2, 1).decorationCells.empty());
}

// Every other row keeps being built from its runs.
TEST(GLRowGeometryTests, RowsThatAreNotPlainAreLeftToTheirRuns) {
    GLRendererHarness h(20, 8);
    ASSERT_TRUE(h.ready());
    h.feed(utf8(U"\u263A text \u0645\u0631\u062D") + "\r\n" + utf8(U"\u2500\u2502\u2588 \u05D0\u05D1") +
           "\r\n" + utf8(U"a\U0010EEEE\u0305") + "\r\nselected\r\nplain\r\n");
    h.feed("\x1b]8;;https://example.com/x\x1b\\" + utf8(U"\u05E9\u05DC\u05D5\u05DD") + "\x1b]8;;\x1b\\ link\r\n");
    h.feed(utf8(U"\u0645\u0631\u062D ") + "\x1bPq#1;2;100;0;0#1!12~\x1b\\");
    EXPECT_FALSE(h.rowFromCells(0).has_value()) << "text presentation selector";
    EXPECT_FALSE(h.rowFromCells(1).has_value()) << "custom glyphs";
    EXPECT_FALSE(h.rowFromCells(2).has_value()) << "Kitty placeholder";
    EXPECT_TRUE(h.rowFromCells(3).has_value());
    EXPECT_FALSE(h.rowFromCells(6).has_value()) << "picture";
    // A link's cells are drawn as a link only while the view shows links.
    EXPECT_TRUE(h.rowFromCells(5).has_value());
    h.view().setLinkHighlightMode(LinkHighlightMode::always);
    EXPECT_FALSE(h.rowFromCells(5).has_value()) << "link";
    h.view().selectAll();
    EXPECT_FALSE(h.rowFromCells(3).has_value()) << "selection";
    EXPECT_FALSE(h.rowFromCells(4).has_value()) << "selection";
}

TEST(GLRowGeometryTests, RowCacheRebuildsOnlyWhatChanged) {
    GLRendererHarness h(20, 5);
    for (int i = 0; i < 12; i++) h.feed("line " + std::to_string(i) + "\r\n");
    GLTerminalRenderer& r = h.renderer();
    TerminalView& view = h.view();
    Buffer& buffer = h.buffer();
    const int64_t top = buffer.yDisp();

    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 5);
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 0);

    // Typing on one line: that line changed, and the display marks it dirty.
    h.feed("abc");
    view.addGLDirtyRows(buffer.yBase() + buffer.y(), buffer.yBase() + buffer.y());
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 1);
    // Marked dirty without a change (a blink phase, a link highlight): the rows' runs are looked at again
    // and, being those the records show, nothing is built; marks made twice before a frame are joined,
    // not replaced.
    view.addGLDirtyRows(top + 1, top + 1);
    view.addGLDirtyRows(top + 3, top + 3);
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 0);
    EXPECT_FALSE(view.takeGLDirtyRange());
    // A selection over marked rows changes their runs: those are built.
    view.selection().setSelection(Position(0, top + 1), Position(3, top + 3));
    view.selectionChanged(h.terminal());
    view.addGLDirtyRows(top, top + 4);
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 3);
    view.selection().selectNone();
    view.selectionChanged(h.terminal());
    view.addGLDirtyRows(top, top + 4);
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 3);

    // A line changed through a path that counts by itself, not marked dirty.
    const_cast<BufferLine&>(*buffer.lines()[top + 2]).advanceGeneration();
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 1);
    // Another line object at the same index.
    buffer.lines().set(top + 4, BufferLine::make(buffer.cols()));
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 1);

    // Scrolling back by one line: the rows still shown keep their records, moved one row down; only the
    // line that came into view is built. They are the records a build at their new place gives.
    view.scrollUp(1);
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 1);
    EXPECT_EQ(r.rowsMovedLastFrame(), 4);
    const auto sameRecords = [&](const RowDrawData& kept, const RowDrawData& built) {
        if (kept.glyphCellsGray.size() != built.glyphCellsGray.size()) return false;
        for (size_t i = 0; i < kept.glyphCellsGray.size(); i++) {
            const TextCell& a = kept.glyphCellsGray[i];
            const TextCell& b = built.glyphCellsGray[i];
            if (std::abs(a.position.y - b.position.y) > 1e-3 || a.position.x != b.position.x || a.texOrigin != b.texOrigin) {
                return false;
            }
        }
        return true;
    };
    for (int64_t screenRow = 0; screenRow < 5; screenRow++) {
        EXPECT_TRUE(sameRecords(*r.rowCache().at(buffer.yDisp() + screenRow).data, h.row(screenRow))) << screenRow;
    }
    view.scrollDown(1);
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 1);
    EXPECT_EQ(r.rowsMovedLastFrame(), 4);

    // The bidi paragraph of a wrapped line changes with its first row: both rows are rebuilt.
    h.feed("\x1b[1;1H\x1b[2J" + std::string(30, 'x'));
    h.frame();
    h.feed("\x1b[1;1HY");
    h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 2);

    // Switching the buffering mode keeps the rows' data and drops the layers on the GPU; switching back
    // writes the layers again from the kept data, rebuilding nothing.
    view.glBufferingMode = GLBufferingMode::perFrameAggregated;
    DrawData aggregated = h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 0);
    EXPECT_FALSE(aggregated.layers);
    ASSERT_TRUE(aggregated.frame);
    EXPECT_FALSE(aggregated.frame->glyphCellsGray.empty());
    for (const auto& [row, entry] : r.rowCache()) EXPECT_TRUE(entry.data);
    const size_t buffersBefore = h.device().buffersMade;
    view.glBufferingMode = GLBufferingMode::perRowPersistent;
    DrawData persistent = h.frame();
    EXPECT_EQ(r.rowsBuiltLastFrame(), 0);
    ASSERT_TRUE(persistent.layers);
    EXPECT_EQ(persistent.layers->glyphsGray.count, int(aggregated.frame->glyphCellsGray.size()));
    EXPECT_GT(h.device().buffersMade, buffersBefore);
}

TEST(GLRowGeometryTests, ALayerWritesOnlyTheRowsThatChanged) {
    MemoryGLDevice device;
    GLFrameLayer<ColorCell> layer;
    const auto cells = [](int n, float y) {
        std::vector<ColorCell> out(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) out[size_t(i)].position = Float2{float(i), y};
        return out;
    };
    std::vector<std::vector<ColorCell>> rows{cells(2, 0), {}, cells(3, 2)};
    std::vector<uint64_t> versions{1, 2, 3};
    const auto update = [&] {
        std::vector<GLFrameLayer<ColorCell>::Row> in;
        for (size_t i = 0; i < rows.size(); i++) in.push_back({versions[i], &rows[i]});
        layer.update(device, in);
    };
    const auto stored = [&] {
        std::vector<ColorCell> out(size_t(layer.count()));
        std::memcpy(out.data(), layer.buffer()->readBack().data(), out.size() * sizeof(ColorCell));
        return out;
    };
    const auto joined = [&] {
        std::vector<ColorCell> out;
        for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
        return out;
    };
    update();
    ASSERT_TRUE(layer.buffer());
    EXPECT_EQ(layer.count(), 5);
    EXPECT_EQ(stored(), joined());
    EXPECT_EQ(layer.recordsWritten(), 5u);
    // Nothing changed: nothing written.
    update();
    EXPECT_EQ(layer.recordsWritten(), 5u);
    // The last row changed in place: only its records.
    rows[2] = cells(3, 9);
    versions[2] = 4;
    update();
    EXPECT_EQ(layer.recordsWritten(), 8u);
    EXPECT_EQ(stored(), joined());
    // The first row grew: every row after it moves along.
    rows[0] = cells(4, 7);
    versions[0] = 5;
    update();
    EXPECT_EQ(layer.recordsWritten(), 15u);
    EXPECT_EQ(stored(), joined());
    EXPECT_EQ(layer.span(2, 2), (std::pair<size_t, size_t>{4, 3}));
    EXPECT_EQ(layer.span(0, 1), (std::pair<size_t, size_t>{0, 4}));
    EXPECT_EQ(layer.buffersMade(), 1u) << "4096 bytes hold every size so far";
    // A device that refuses buffers leaves the layer without records to draw, and the next update writes all.
    MemoryGLDevice refusing;
    refusing.refuseBuffers = true;
    GLFrameLayer<ColorCell> none;
    std::vector<GLFrameLayer<ColorCell>::Row> in{{1, &rows[0]}};
    none.update(refusing, in);
    EXPECT_FALSE(none.buffer());
    EXPECT_EQ(none.count(), 0);
    none.update(device, in);
    EXPECT_EQ(none.count(), 4);
    EXPECT_EQ(none.recordsWritten(), 4u);
}

TEST(GLRowGeometryTests, AFrameWithoutAViewOrLinesIsEmpty) {
    GLRendererHarness h(10, 2);
    h.feed("ab");
    Buffer& buffer = h.buffer();
    EXPECT_TRUE(h.renderer().buildRowDrawData(buffer.lines().count(), buffer, 0, 8, 17, 4, 80, 1, {})
                    .glyphCellsGray.empty());
    EXPECT_TRUE(h.renderer().buildRowDrawData(-1, buffer, 0, 8, 17, 4, 80, 1, {}).glyphCellsGray.empty());
    EXPECT_TRUE(h.frame().layers);
    h.destroyView();
    const DrawData gone = h.frame(1);
    EXPECT_FALSE(gone.layers);
    EXPECT_FALSE(gone.frame);
    EXPECT_TRUE(gone.cursor.colorVertices.empty());
}

TEST(GLRowGeometryTests, AWorkingSetLargerThanTheAtlasEndsInOneFrozenPass) {
    setenv("ONDREL_ATLAS_MAX", "256", 1);
    GLRendererHarness h(40, 12);
    unsetenv("ONDREL_ATLAS_MAX");
    ASSERT_EQ(h.renderer().grayscaleAtlas().maxSize(), 256);
    // Far more distinct wide glyphs than a 256 × 256 atlas holds.
    std::u32string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 240; c++) text += c;
    h.feed(utf8(text));
    OndrelViewTest::LogCapture log;
    const DrawData data = h.frame();
    EXPECT_EQ(h.renderer().passesLastFrame(), 6);
    EXPECT_EQ(log.count(QtInfoMsg, "glyph atlas changed during frame build; rebuild pass"), 5);
    EXPECT_EQ(log.count(QtInfoMsg, "rebuild pass 5/5"), 1);
    EXPECT_EQ(log.count(QtCriticalMsg, "glyph working set exceeds max atlas capacity; some glyphs will be skipped this frame"),
              1);
    EXPECT_EQ(log.count(QtCriticalMsg, "glyph atlas (grayscale) frozen and full"), 1);
    // The frame is drawn with what fits.
    ASSERT_TRUE(data.layers);
    ASSERT_EQ(h.renderer().rowCache().size(), 12u);
    const int glyphs = data.layers->glyphsGray.count;
    EXPECT_GT(glyphs, 10);
    EXPECT_LT(glyphs, 240);
    EXPECT_FALSE(h.renderer().grayscaleAtlas().frozen);
}

// Test labels: view
// The cell grid on an in-memory device: which records a row hands to the grid and which stay records (so
// that what is drawn over the grid keeps the order the records had), the look-up refusing edges too near a
// pixel's centre, and frames whose grid, read back into records, gives exactly the records of a frame
// drawn without it, also once the rows have moved.
#include "Ondrel/Buffer/Buffer.h"
#include "OndrelView/GL/GLCellGrid.h"
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "Support/FileEnvironment.h"
#include "Support/View/GLRendererHarness.h"
#include "Support/View/RendererEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

using namespace Ondrel;
using OndrelViewTest::GLRendererHarness;
using OndrelViewTest::utf8;

namespace {

const auto* cellGridEnvironment = OndrelTest::addFileEnvironment(__FILE__, new OndrelViewTest::RendererEnvironment);

constexpr int atlasSide = 1024;
const Float4 white{1, 1, 1, 1};

// A glyph image of `w` by `h` pixels at (x, y) from atlas texel (ax, ay), drawn at its own size.
TextCell glyph(float x, float y, float w, float h, float ax = 8, float ay = 8, Float4 color = white) {
    const float side = float(atlasSide);
    return TextCell{{x, y}, {w, h}, {ax / side, ay / side}, {w / side, h / side}, color};
}

ColorCell background(float x, float y, float w, float h, Float4 color) { return ColorCell{{x, y}, {w, h}, color}; }

// Eight cells of 10 by 20 pixels in three rows: row 0 from y 40 to 60, row 1 from 20 to 40, row 2 from 0 to 20.
CellGridGeometry smallGrid() { return *CellGridGeometry::make(1, 10, 20, 80, 60, 8, 3); }

struct WriterCase {
    const char* name;
    std::vector<TextCell> glyphs;
    std::vector<ColorCell> backgrounds;
    // The slots of row 1 that the row above reaches.
    std::vector<int> reachedFromAbove;
    int gridGlyphs;
    int gridBackgrounds;
    // Records left, in their order, by their left edge.
    std::vector<float> glyphRecordsAt;
    std::vector<float> backgroundRecordsAt;
    // Slots of row 2 that what is left reaches.
    std::vector<int> reachesBelow;
};

const WriterCase writerCases[] = {
    {"a glyph in its slot goes to the grid", {glyph(21, 22, 7, 15)}, {}, {}, 1, 0, {}, {}, {}},
    {"two glyphs in one slot: the second stays a record, over the first",
     {glyph(21, 22, 7, 15), glyph(23, 22, 5, 5)}, {}, {}, 1, 0, {23}, {}, {}},
    {"a record reaching a slot keeps the later glyph there a record, drawn over it as before",
     {glyph(18.5f, 22, 7, 15), glyph(21, 22, 7, 15), glyph(31, 22, 7, 15)}, {}, {}, 1, 0, {18.5f, 21}, {}, {}},
    {"a glyph of a slot before the record goes to the grid: it was drawn under it",
     {glyph(11, 22, 7, 15), glyph(18.5f, 22, 7, 15)}, {}, {}, 1, 0, {18.5f}, {}, {}},
    {"a glyph over two free slots goes to both", {glyph(21, 22, 16, 15)}, {}, {}, 1, 0, {}, {}, {}},
    {"a glyph scaled from its image stays a record",
     {TextCell{{21, 22}, {7, 15}, {8.0f / atlasSide, 8.0f / atlasSide}, {14.0f / atlasSide, 30.0f / atlasSide}, white}},
     {}, {}, 0, 0, {21}, {}, {}},
    {"a glyph reaching the row below stays a record and keeps the slots it reaches there",
     {glyph(21, 17, 7, 15), glyph(31, 22, 7, 15)}, {}, {}, 1, 0, {21}, {}, {2}},
    {"a slot the row above reaches keeps its glyph a record", {glyph(21, 22, 7, 15), glyph(31, 22, 7, 15)}, {},
     {3}, 1, 0, {31}, {}, {}},
    {"opaque backgrounds of whole cells go to the grid; translucent ones, and ones off the cells' edges, stay",
     {},
     {background(10, 20, 20, 20, Float4{0, 0, 1, 1}), background(40, 20, 10, 20, Float4{1, 0, 0, 0.5f}),
      background(55, 20, 10, 20, Float4{0, 1, 0, 1}), background(70, 20, 10, 19, Float4{0, 1, 0, 1})},
     {}, 0, 2, {}, {40, 55, 70}, {}},
    {"a background of a colour finer than QColor keeps stays a record",
     {}, {background(10, 20, 10, 20, Float4{0.3f, 0.3f, 0.3f, 1})}, {}, 0, 0, {}, {10}, {}},
};

class CellGridWriter : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(CellGridWriter, KeepsTheRecordsOrder) {
    const WriterCase& c = writerCases[GetParam()];
    const CellGridGeometry geometry = smallGrid();
    GridRow grid;
    if (!c.reachedFromAbove.empty()) {
        grid.above.assign(8, 0);
        for (int slot : c.reachedFromAbove) grid.above[size_t(slot)] = 1;
    }
    RowDrawData records;
    {
        GridRowWriter writer(&geometry, 1, atlasSide, false, grid, records);
        for (const ColorCell& b : c.backgrounds) writer.background(b);
        for (const TextCell& g : c.glyphs) writer.grayGlyph(g);
    }
    EXPECT_EQ(grid.glyphs, c.gridGlyphs);
    EXPECT_EQ(grid.backgrounds, c.gridBackgrounds);
    std::vector<float> glyphsAt, backgroundsAt;
    for (const TextCell& g : records.glyphCellsGray) glyphsAt.push_back(g.position.x);
    for (const ColorCell& b : records.backgroundCells) backgroundsAt.push_back(b.position.x);
    EXPECT_EQ(glyphsAt, c.glyphRecordsAt);
    EXPECT_EQ(backgroundsAt, c.backgroundRecordsAt);
    std::vector<int> below;
    for (size_t slot = 0; slot < grid.below.size(); slot++) {
        if (grid.below[slot]) below.push_back(int(slot));
    }
    EXPECT_EQ(below, c.reachesBelow);

    // Rows left to their records keep everything, but still tell what they reach below.
    GridRow recordsOnly;
    RowDrawData all;
    {
        GridRowWriter writer(&geometry, 1, atlasSide, true, recordsOnly, all);
        for (const ColorCell& b : c.backgrounds) writer.background(b);
        for (const TextCell& g : c.glyphs) writer.grayGlyph(g);
    }
    EXPECT_EQ(recordsOnly.glyphs + recordsOnly.backgrounds, 0);
    EXPECT_EQ(all.glyphCellsGray.size(), c.glyphs.size());
    EXPECT_EQ(all.backgroundCells.size(), c.backgrounds.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, CellGridWriter, ::testing::Range(size_t(0), std::size(writerCases)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = writerCases[info.param].name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Rounding may put a pixel whose centre an edge nearly touches on either side of it: no grid then. An edge
// through a centre, or well clear of it, is fine; so is every cell width a font gives at both scales.
TEST(GLCellGridTests, AnEdgeNearlyThroughAPixelCentreLeavesEverythingToTheRecords) {
    EXPECT_TRUE(CellGridGeometry::make(1, 10.5, 20, 84, 60, 8, 3));
    EXPECT_TRUE(CellGridGeometry::make(1, 10.3, 20, 83, 60, 8, 3));
    EXPECT_FALSE(CellGridGeometry::make(1, 10.505, 20, 85, 60, 8, 3));
    EXPECT_FALSE(CellGridGeometry::make(1, 10, 20.01, 80, 60.5, 8, 3));
    GLRendererHarness h(40, 10);
    ASSERT_TRUE(h.ready());
    for (double scale : {1.0, 2.0}) {
        const auto g = CellGridGeometry::make(scale, h.cell().width(), h.cell().height(), h.view().width(),
                                              h.viewHeight(), 40, 10);
        ASSERT_TRUE(g) << scale;
        // Every pixel of a cell lies in it; the glyph slot of a cell begins at the whole pixel its left edge
        // rounds down to.
        for (int col = 0; col < 40; col++) {
            const double edge = scale * h.cell().width() * col;
            EXPECT_EQ(g->columnAt(int(std::ceil(edge - 0.5))), col) << scale << " " << col;
            EXPECT_EQ(g->slotAt(int(std::floor(edge))), col) << scale << " " << col;
        }
    }
}

// A row's glyph area is cut where two or more slots in a row hold no glyph: the pieces lie within the row's
// area, apart from one another (a pixel shaded twice would be blended twice), and every pixel of every glyph in
// the grid lies in one of them; a single blank slot does not cut.
TEST(GLCellGridTests, AGlyphAreaCutAtBlankSlotsStillHoldsEveryGlyphPixelOnce) {
    struct Case {
        const char* name;
        // Glyphs of row 1 by their first and last slot.
        std::vector<std::pair<int, int>> glyphSlots;
        size_t pieces;
    };
    const Case cases[] = {
        {"no blanks", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 1},
        {"single blanks", {{1, 1}, {3, 3}, {5, 5}, {7, 7}}, 1},
        {"two blanks", {{0, 0}, {3, 3}}, 2},
        {"runs and a wide glyph", {{0, 0}, {1, 1}, {4, 5}, {8, 8}, {10, 10}, {15, 15}}, 4},
        {"last slot alone", {{2, 2}, {15, 15}}, 2},
    };
    for (const double width : {10.0, 10.5}) {
        const auto geometry = CellGridGeometry::make(1, width, 20, width * 16, 60, 16, 3);
        ASSERT_TRUE(geometry) << width;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(width);
            GridRow grid;
            RowDrawData records;
            std::vector<std::pair<int, int>> glyphPixels; // first and last pixel column of each glyph
            {
                GridRowWriter writer(&*geometry, 1, atlasSide, false, grid, records);
                for (const auto& [first, last] : c.glyphSlots) {
                    const int x0 = int(std::floor(width * first));
                    const int x1 = int(std::floor(width * (last + 1)));
                    writer.grayGlyph(glyph(float(x0), 22, float(x1 - x0), 15));
                    glyphPixels.emplace_back(x0, x1 - 1);
                }
            }
            ASSERT_EQ(grid.glyphs, int(c.glyphSlots.size()));
            for (int slot = 0; slot < 16; slot++) {
                EXPECT_EQ(grid.holdsGlyphAt(slot), grid.cells[size_t(slot)].holdsGlyph()) << "slot " << slot;
            }
            const ClipRect whole = geometry->glyphArea(grid, 1);
            std::vector<ClipRect> pieces;
            geometry->appendGlyphAreas(grid, 1, pieces);
            EXPECT_EQ(pieces.size(), c.pieces);
            for (size_t i = 0; i < pieces.size(); i++) {
                EXPECT_EQ(pieces[i].minY, whole.minY);
                EXPECT_EQ(pieces[i].maxY, whole.maxY);
                EXPECT_GE(pieces[i].minX, whole.minX);
                EXPECT_LE(pieces[i].maxX, whole.maxX);
                EXPECT_LT(pieces[i].minX, pieces[i].maxX);
                if (i > 0) {
                    EXPECT_GE(pieces[i].minX, pieces[i - 1].maxX) << i;
                }
            }
            for (const auto& [from, to] : glyphPixels) {
                for (int x = from; x <= to; x++) {
                    const auto holds = [&](const ClipRect& a) { return a.minX <= float(x) && float(x + 1) <= a.maxX; };
                    EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(), holds), 1) << "pixel column " << x;
                }
            }
        }
    }
}

namespace {

// The records a frame's grid stands for, read back from its cells: backgrounds per cell, glyphs once each.
struct ReadBack {
    std::vector<std::tuple<int, int, uint32_t, uint32_t>> backgrounds; // row, column, colour
    std::vector<TextCell> glyphs;
};

ReadBack readGrid(const GLTerminalRenderer& r, const CellGridGeometry& g) {
    ReadBack out;
    for (const auto& [line, entry] : r.rowCache()) {
        if (entry.grid.cells.empty()) continue;
        const int row = int(entry.screenRow);
        const GridCell* previous = nullptr;
        for (int col = 0; col < g.cols(); col++) {
            const GridCell& c = entry.grid.cells[size_t(col)];
            if (c.holdsBackground()) {
                out.backgrounds.emplace_back(row, col, c.backgroundRedGreen, c.backgroundBlueFlags & 0xFFFFu);
            }
            if (!c.holdsGlyph()) {
                previous = nullptr;
                continue;
            }
            const int w = c.glyphWidth();
            const int h = int((c.place >> 20) & 0xFFu);
            const int dx = int(c.place << 22) >> 22;
            const int dy = int(c.place << 12) >> 22;
            const int x0 = int(float(col) * g.referenceCellWidth()) + dx;
            const int top = int(float(row) * g.referenceCellHeight()) + dy;
            const int y0 = g.referenceTop() - top - h;
            // A glyph spread over neighbouring slots is one record.
            const bool spread = previous && previous->atlas == c.atlas && !out.glyphs.empty() &&
                                out.glyphs.back().position.x == float(x0);
            if (spread) {
                continue;
            }
            previous = &c;
            const auto channel = [](uint32_t v) { return float(v) * GridCell::channelScale; };
            const Float4 color{channel(c.foregroundRedGreen & 0xFFFFu), channel(c.foregroundRedGreen >> 16),
                               channel(c.foregroundBlueAlpha & 0xFFFFu), channel(c.foregroundBlueAlpha >> 16)};
            out.glyphs.push_back(glyph(float(x0), float(y0), float(w), float(h), float(c.atlas & 0x3FFFu),
                                       float((c.atlas >> 14) & 0x3FFFu), color));
        }
    }
    return out;
}

// A frame's records: per layer, every row's in the order of the rows.
struct Records {
    std::vector<TextCell> gray;
    std::vector<ColorCell> backgrounds;
};

Records recordsOf(const GLTerminalRenderer& r) {
    Records out;
    std::vector<const RowCacheEntry*> rows;
    for (const auto& [line, entry] : r.rowCache()) rows.push_back(&entry);
    std::sort(rows.begin(), rows.end(), [](auto a, auto b) { return a->screenRow < b->screenRow; });
    for (const RowCacheEntry* row : rows) {
        out.gray.insert(out.gray.end(), row->data->glyphCellsGray.begin(), row->data->glyphCellsGray.end());
        const auto& backgrounds = row->data->backgroundCells;
        out.backgrounds.insert(out.backgrounds.end(), backgrounds.begin(), backgrounds.end());
    }
    return out;
}

void fillMixed(GLRendererHarness& h) {
    h.feed("The quick brown fox jumps over gjpqy\r\n");
    h.feed("\x1b[38;5;208;48;5;22m 256 \x1b[0m \x1b[48;2;10;20;30mtrue\x1b[0m \x1b[7minverse\x1b[0m "
           "\x1b[2mdim\x1b[0m\r\n");
    h.feed("\x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m \x1b[4munder\x1b[0m mm ww WW __\r\n");
    h.feed(utf8(U"\u4E2D\u6587 \U0001F600 \u0645\u0631\u062D\u0628\u0627 abc") + "\r\n");
    h.feed(utf8(U"\u250C\u2500\u2510 \u2588\u2592 a\u0301e\u0308 ") + "\x1b[48;5;52m" + utf8(U"\u4E16") +
           "\x1b[0m\r\n");
    h.feed("gjpqy under gjpqy\r\nlast line");
}

} // namespace

// The grid read back into records, with the records the frame still has, gives every record of the same frame
// drawn without the grid: nothing is lost, nothing added, nothing moved. So it does again once the output has
// scrolled and the rows kept their grid rows, moved with them; and each row's glyphs are drawn over the row
// it now stands on.
TEST(GLCellGridTests, TheGridAndTheRecordsLeftAreTheRecordsOfAFrameWithoutIt) {
    for (double scale : {1.0, 2.0}) {
        GLRendererHarness grid(40, 8);
        GLRendererHarness plain(40, 8);
        ASSERT_TRUE(grid.ready() && plain.ready());
        grid.renderer().setCellGridUse(GLTerminalRenderer::CellGridUse::always);
        fillMixed(grid);
        fillMixed(plain);
        for (int scroll = 0; scroll < 3; scroll++) {
            const DrawData withGrid = grid.frame(scale);
            plain.frame(scale);
            const auto& geometry = grid.renderer().cellGridGeometry();
            ASSERT_TRUE(geometry) << scale;
            ASSERT_TRUE(withGrid.grid);
            EXPECT_GT(grid.renderer().gridGlyphsLastFrame(), 50) << scale;
            const ReadBack read = readGrid(grid.renderer(), *geometry);
            const Records left = recordsOf(grid.renderer());
            const Records all = recordsOf(plain.renderer());

            // Glyphs: the grid's and the ones left, against every record.
            std::vector<TextCell> joined = left.gray;
            joined.insert(joined.end(), read.glyphs.begin(), read.glyphs.end());
            const auto order = [](const TextCell& a, const TextCell& b) {
                return std::tie(a.position.y, a.position.x, a.texOrigin.x, a.texOrigin.y) <
                       std::tie(b.position.y, b.position.x, b.texOrigin.x, b.texOrigin.y);
            };
            std::vector<TextCell> expected = all.gray;
            std::sort(joined.begin(), joined.end(), order);
            std::sort(expected.begin(), expected.end(), order);
            EXPECT_EQ(joined, expected) << "scale " << scale << ", scrolled " << scroll;
            // What is left keeps the order it had among all records.
            std::vector<size_t> places;
            for (const TextCell& kept : left.gray) {
                const auto at = std::find(all.gray.begin(), all.gray.end(), kept);
                ASSERT_NE(at, all.gray.end());
                places.push_back(size_t(at - all.gray.begin()));
            }
            EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << "scale " << scale << ", scrolled " << scroll;

            // Backgrounds: cell by cell, in their colours.
            const auto cellsOf = [&](const std::vector<ColorCell>& list) {
                std::vector<std::tuple<int, int, uint32_t, uint32_t>> cells;
                for (const ColorCell& b : list) {
                    const int row = geometry->rowAt(int(std::ceil(double(b.position.y) - 0.5)));
                    const int from = geometry->columnAt(int(std::ceil(double(b.position.x) - 0.5)));
                    const int to = geometry->columnAt(int(std::ceil(double(b.position.x + b.size.x) - 0.5)) - 1);
                    const auto channel = [](float v) { return uint32_t(std::lround(double(v) * 65535)); };
                    for (int col = from; col <= to; col++) {
                        cells.emplace_back(row, col, channel(b.color.r) | (channel(b.color.g) << 16),
                                           channel(b.color.b));
                    }
                }
                return cells;
            };
            auto backgrounds = cellsOf(left.backgrounds);
            backgrounds.insert(backgrounds.end(), read.backgrounds.begin(), read.backgrounds.end());
            auto expectedBackgrounds = cellsOf(all.backgrounds);
            std::sort(backgrounds.begin(), backgrounds.end());
            std::sort(expectedBackgrounds.begin(), expectedBackgrounds.end());
            EXPECT_FALSE(read.backgrounds.empty());
            EXPECT_EQ(backgrounds, expectedBackgrounds) << "scale " << scale << ", scrolled " << scroll;

            // Every row's glyph area is on the row.
            for (const auto& [line, entry] : grid.renderer().rowCache()) {
                if (entry.grid.glyphs == 0) continue;
                const ClipRect area = geometry->glyphArea(entry.grid, int(entry.screenRow));
                const double bottom = grid.rowBottomPx(entry.screenRow, scale);
                EXPECT_GE(area.minY, std::floor(bottom) - 1) << entry.screenRow;
                EXPECT_LE(area.maxY, std::ceil(bottom + scale * grid.cell().height()) + 1) << entry.screenRow;
            }

            grid.feed("\r\nnext " + std::to_string(scroll));
            plain.feed("\r\nnext " + std::to_string(scroll));
        }
    }
}

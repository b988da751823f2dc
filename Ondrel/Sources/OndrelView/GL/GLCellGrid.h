#pragma once

// The cell grid: the cells' own backgrounds and every glyph that is one grayscale atlas image drawn at its
// own size within the cells it covers, kept as texels of a texture of cells, so that one draw of the grid
// paints the backgrounds and one more the glyphs, however many the screen holds. What does not fit a cell (scaled
// glyphs, colour glyphs, decorations, pictures, the cursor) and what must be drawn in an order the grid
// cannot keep stays a record and is drawn over it as before. The fragment stage finds each pixel's cell from
// its position by one multiplication; that this gives the very cell whose edges the records have is checked
// here for every pixel column and row before the grid is used, and the records' edges must not come so near
// a pixel's centre that rounding could put the pixel on the other side. A glyph taken into the grid is drawn
// from the same texel of the same atlas, in the same colour, under the same blending as its record.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "OndrelView/GL/Device/GLDevice.h"
#include "OndrelView/GL/GLFrame.h"
#include "OndrelView/GL/GLRecords.h"

namespace Ondrel {

struct RowDrawData;

// One cell as the fragment stage reads it: two RGBA32UI texels side by side, the glyph's and the
// background's, so that each draw of the grid reads one.
struct GridCell {
    // The atlas texel of the glyph image's bottom-left corner (x, then y, 14 bits each) and the low four bits
    // of the image's width.
    uint32_t atlas = 0;
    // Where the image lies: its left column from the cell's reference column and its top row down from the
    // row's reference row (10 bits each, two's complement), its height (8 bits) and the high four bits of its
    // width. A cell without a glyph has width 0.
    uint32_t place = 0;
    // The glyph's colour in 16-bit channels: red and green, blue and alpha. Their values times
    // `channelScale` are the very floats of the glyph's record.
    uint32_t foregroundRedGreen = 0;
    uint32_t foregroundBlueAlpha = 0;
    // Red and green of the background, 16 bits each.
    uint32_t backgroundRedGreen = 0;
    // Blue of the background (16 bits) and the flag hasBackground.
    uint32_t backgroundBlueFlags = 0;
    uint32_t unused[2] = {0, 0};

    static constexpr uint32_t hasBackground = 1u << 16;
    static constexpr float channelScale = 1.0f / 65535.0f;

    int glyphWidth() const { return int((atlas >> 28) | ((place >> 24) & 0xF0u)); }
    bool holdsBackground() const { return backgroundBlueFlags & hasBackground; }
    bool holdsGlyph() const { return glyphWidth() != 0; }
    friend bool operator==(const GridCell&, const GridCell&) = default;
};
static_assert(sizeof(GridCell) == 32);

// What a row keeps in the grid.
struct GridRow {
    // One per column; empty when nothing of the row is in the grid.
    std::vector<GridCell> cells;
    int backgrounds = 0;
    int glyphs = 0;
    // The columns from the first to the last cell holding a background, and a glyph.
    int backgroundsFrom = 0;
    int backgroundsTo = -1;
    int glyphsFrom = 0;
    int glyphsTo = -1;
    // The device pixel rows the glyphs' images cover, y0 below y1, counted from the row's bottom edge rounded
    // down, so that they hold wherever the row moves.
    int glyphsBottom = 0;
    int glyphsTop = 0;
    // How many rows below its own the row's remaining grayscale records reach, and the glyph slots they reach
    // in the next row: the glyphs there must be records too, drawn after them as they were. Rows further down
    // keep all their glyphs as records.
    int reachesDown = 0;
    std::vector<uint8_t> below;
    // The slots of this row that records of the row above reach (given by the caller, kept with the result).
    std::vector<uint8_t> above;
    // One bit per slot holding a glyph, 64 slots a word: where the row's glyph area may be cut, found without
    // reading the cells.
    std::vector<uint64_t> glyphSlots;
    bool holdsGlyphAt(int slot) const {
        return slot >= 0 && size_t(slot / 64) < glyphSlots.size() && (glyphSlots[size_t(slot / 64)] >> (slot % 64)) & 1u;
    }

    friend bool operator==(const GridRow&, const GridRow&) = default;
};

class CellGridGeometry {
public:
    // The grid of `cols` by `rows` cells of the view at `scale`, where the fragment stage's look-up gives the
    // records' own cell for every pixel; absent where it would not.
    static std::optional<CellGridGeometry> make(double scale, double cellWidth, double cellHeight, double viewWidth,
                                                double viewHeight, int cols, int rows);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    // The cell column of device pixel column `x`, and the screen row of device pixel row `y` (counted upward
    // from the bottom edge); -1 outside the grid.
    int columnAt(int x) const;
    int rowAt(int y) const;
    // The glyph slot of device pixel column `x`: from the whole pixel left of a cell's left edge to that of the
    // next one's, where the glyphs on those edges stand.
    int slotAt(int x) const;

    // The fragment stage's look-up and references (see Shaders.glsl).
    float inverseCellWidth() const { return inverseCellWidth_; }
    float inverseSlotWidth() const { return inverseSlotWidth_; }
    float inverseCellHeight() const { return inverseCellHeight_; }
    float top() const { return top_; }
    float referenceCellWidth() const { return referenceCellWidth_; }
    float referenceCellHeight() const { return referenceCellHeight_; }
    int referenceTop() const { return referenceTop_; }
    // The device pixels that rows `firstRow` ... `lastRow` of columns `firstCol` ... `lastCol` lie in, out to
    // whole pixels. A pixel shaded twice would be blended twice: areas of one pass must not overlap.
    ClipRect area(int firstRow, int lastRow, int firstCol, int lastCol) const;
    // The device pixels of the glyph images of a row shown as screen row `screenRow`, across the columns
    // holding them.
    ClipRect glyphArea(const GridRow& row, int screenRow) const;
    // The same area cut where `minimumGap` or more glyph slots in a row hold nothing, each piece appended to
    // `areas`: the glyph pass shades every pixel of its areas, and a row's blank stretches need none.
    void appendGlyphAreas(const GridRow& row, int screenRow, std::vector<ClipRect>& areas) const;
    static constexpr int minimumGap = 2;

private:
    friend class GridRowWriter;
    // The column whose left edge is `x`, exactly.
    std::optional<int> columnStarting(float x) const;
    // The columns (or glyph slots) holding a pixel that a record from `left` to `right` may cover (first
    // above last: none).
    std::pair<int, int> columnsReached(float left, float right, bool inSlots) const;
    int referenceX(int col) const { return int(float(col) * referenceCellWidth_); }
    int referenceY(int row) const { return int(float(row) * referenceCellHeight_); }

    int cols_ = 0;
    int rows_ = 0;
    std::vector<float> columnEdges_;
    std::vector<float> rowBottoms_;
    std::vector<float> rowTops_;
    std::vector<int> columnOfPixel_;
    std::vector<int> slotOfPixel_;
    std::vector<int> rowOfPixel_;
    float inverseCellWidth_ = 0;
    float inverseSlotWidth_ = 0;
    float inverseCellHeight_ = 0;
    float top_ = 0;
    float referenceCellWidth_ = 0;
    float referenceCellHeight_ = 0;
    int referenceTop_ = 0;
};

// Where a row's backgrounds and grayscale glyphs go as the row is built: into the grid when they fit it, in
// the records otherwise (the records of a row without a grid, or of `recordsOnly`, all stay records). A glyph
// that a record before it reaches stays a record, drawn after that record as before.
class GridRowWriter {
public:
    // `geometry` may be null: then everything is a record. `grid` is started afresh but for its `above`.
    GridRowWriter(const CellGridGeometry* geometry, int row, int atlasSide, bool recordsOnly, GridRow& grid,
                  RowDrawData& records);

    void background(const ColorCell& cell);
    void grayGlyph(const TextCell& cell);
    // The same for what the row builder knows to be cells `start` ..< `end` of the row in `color`, and a glyph
    // image of `width` by `height` pixels at device pixel (x, y) from atlas texel (atlasX, atlasY): true when it
    // went into the grid, false when the caller must make it a record.
    bool backgroundOfCells(int start, int end, const Float4& color);
    bool glyphAt(int x, int y, int width, int height, int atlasX, int atlasY, const Float4& color);
    // A grayscale glyph that stays a record.
    void keptGrayGlyph(const TextCell& cell);

private:
    bool take(const TextCell& cell);
    GridCell* cells();
    void keep(std::vector<uint8_t>& mask, float left, float right);
    static bool kept(const std::vector<uint8_t>& mask, int first, int last);

    const CellGridGeometry* geometry_;
    int row_;
    float side_;
    bool taking_;
    GridRow& grid_;
    RowDrawData& records_;
    float rowBottom_ = 0;
    float rowHeight_ = 0;
    // The last glyph colour packed: a run's glyphs share theirs.
    std::optional<Float4> packedColor_;
    std::optional<std::pair<uint32_t, uint32_t>> packed_;
    // Columns that records kept so far reach.
    std::vector<uint8_t> keptBackgrounds_;
    std::vector<uint8_t> keptGlyphs_;
};

// What a frame draws of the grid: its texture and look-up, and the areas holding backgrounds (one quad for each
// run of rows that hold some, across the columns that do) and glyphs (one quad per row, around the images).
struct CellGridDraw {
    std::shared_ptr<GLTexture> cells;
    int cols = 0;
    int rows = 0;
    float inverseCellWidth = 0;
    float inverseSlotWidth = 0;
    float inverseCellHeight = 0;
    float top = 0;
    float referenceCellWidth = 0;
    float referenceCellHeight = 0;
    int referenceTop = 0;
    std::vector<ClipRect> backgroundAreas;
    std::vector<ClipRect> glyphAreas;
    bool drawsBackgrounds() const { return !backgroundAreas.empty(); }
    bool drawsGlyphs() const { return !glyphAreas.empty(); }
};

} // namespace Ondrel

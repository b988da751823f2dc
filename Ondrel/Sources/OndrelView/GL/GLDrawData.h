#pragma once

// What one frame draws: per row, the records of backgrounds, powerline seams, glyphs from either atlas and
// decorations plus four lists of image quads (Kitty images under the text, placeholder pieces, Kitty images
// over the text, other images); each record layer of all rows in one GPU buffer; the cell grid that draws
// what of the backgrounds and grayscale glyphs fits the cells; and the cursor's triangles.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "OndrelView/GL/Device/GLDevice.h"
#include "OndrelView/GL/GLCellGrid.h"
#include "OndrelView/GL/GLFrame.h"
#include "OndrelView/GL/GLRecords.h"

namespace Ondrel {

// One image quad: two triangles sampling `texture`.
struct ImageDraw {
    std::shared_ptr<GLTexture> texture;
    std::vector<GlyphVertex> vertices;
};

struct RowDrawData {
    std::vector<ColorCell> backgroundCells;
    std::vector<ColorCell> powerlineJoinCells;
    std::vector<TextCell> glyphCellsGray;
    std::vector<TextCell> glyphCellsColor;
    std::vector<ColorCell> decorationCells;
    std::vector<ImageDraw> underImageDraws;
    std::vector<ImageDraw> placeholderImageDraws;
    std::vector<ImageDraw> overImageDraws;
    std::vector<ImageDraw> otherImageDraws;
};

// The frame-wide concatenation has the same nine lists.
using FrameDrawData = RowDrawData;

// One record layer of every visible row on the GPU: `count` records of `buffer` from record `first` on.
// `pointSide`, when not 0, is a side every record of the layer fits in: the layer may be drawn as point
// sprites.
struct LayerDraw {
    std::shared_ptr<GLBuffer> buffer;
    int first = 0;
    int count = 0;
    float pointSide = 0;
};

// The five record layers in the order they are drawn.
struct RecordLayers {
    LayerDraw backgrounds;
    LayerDraw powerlineJoins;
    LayerDraw glyphsGray;
    LayerDraw glyphsColor;
    LayerDraw decorations;
};

struct CursorDrawData {
    std::vector<ColorVertex> colorVertices;
    std::vector<GlyphVertex> glyphVerticesGray;
    std::vector<GlyphVertex> glyphVerticesColor;
    friend bool operator==(const CursorDrawData&, const CursorDrawData&) = default;
};

struct DrawData {
    // perRowPersistent: the record layers, kept on the GPU between frames, and the rows' image quads (only
    // the four image lists of `images` are filled).
    std::optional<RecordLayers> layers;
    FrameDrawData images;
    std::optional<FrameDrawData> frame; // perFrameAggregated: every list, copied each frame
    // perRowPersistent: the backgrounds and grayscale glyphs the layers leave to the grid.
    std::optional<CellGridDraw> grid;
    CursorDrawData cursor;
    // Only this band changed since the frame the drawable holds: the layers hold just the rows that reach
    // it, and the frame draws into it alone.
    std::optional<GLBand> damage;
    // Before the band is drawn, the drawable's pixels move this many device pixel rows up (down when
    // negative): the band is what changed over the moved picture.
    std::optional<int> moveBy;
};

} // namespace Ondrel

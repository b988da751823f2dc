#pragma once

// What one frame draws: per row, the records of backgrounds, powerline seams, glyphs from either atlas and
// decorations plus four lists of image quads (Kitty images under the text, placeholder pieces, Kitty images
// over the text, other images); their GPU copies; and the cursor's triangles.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "OndrelView/GL/GLDevice.h"
#include "OndrelView/GL/GLRecords.h"

namespace Ondrel {

// One image quad: two triangles sampling `texture`.
struct ImageDraw {
    std::shared_ptr<GLTexture> texture;
    std::vector<GlyphVertex> vertices;
};

struct ImageDrawBuffer {
    std::shared_ptr<GLTexture> texture;
    std::shared_ptr<GLBuffer> buffer;
    int vertexCount = 0;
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

struct RowDrawBuffers {
    std::shared_ptr<GLBuffer> backgroundBuffer;
    int backgroundCount = 0;
    std::shared_ptr<GLBuffer> powerlineJoinBuffer;
    int powerlineJoinCount = 0;
    std::shared_ptr<GLBuffer> glyphGrayBuffer;
    int glyphGrayCount = 0;
    std::shared_ptr<GLBuffer> glyphColorBuffer;
    int glyphColorCount = 0;
    std::shared_ptr<GLBuffer> decorationBuffer;
    int decorationCount = 0;
    std::vector<ImageDrawBuffer> underImageBuffers;
    std::vector<ImageDrawBuffer> placeholderImageBuffers;
    std::vector<ImageDrawBuffer> overImageBuffers;
    std::vector<ImageDrawBuffer> otherImageBuffers;
};

struct CursorDrawData {
    std::vector<ColorVertex> colorVertices;
    std::vector<GlyphVertex> glyphVerticesGray;
    std::vector<GlyphVertex> glyphVerticesColor;
};

struct DrawData {
    // perRowPersistent: top row first, shared with the row cache rather than copied each frame.
    std::vector<std::shared_ptr<const RowDrawBuffers>> rows;
    std::optional<FrameDrawData> frame; // perFrameAggregated
    CursorDrawData cursor;
};

} // namespace Ondrel

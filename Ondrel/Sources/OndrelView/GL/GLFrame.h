#pragma once

// What drawing one frame needs of its surroundings: the six pipelines and the command encoder that binds
// and draws with them, the fence that tells when the GPU has finished a frame, and the surface a frame is
// drawn into. OpenGL implements them for the view's widget; tests hold their own (a fence they release, an
// encoder that records).

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "OndrelView/GL/Device/GLDevice.h"
#include "OndrelView/GL/GLRecords.h"

namespace Ondrel {

enum class GLPipeline : uint8_t {
    text,         // GlyphVertex triangles of a colour texture: the cursor's colour glyphs and every image
    textGray,     // GlyphVertex triangles of the grayscale atlas: the cursor's grayscale glyphs
    color,        // ColorVertex triangles: the cursor
    cellText,     // TextCell records, colour atlas
    cellTextGray, // TextCell records, grayscale atlas
    cellColor,    // ColorCell records: backgrounds, powerline seams, decorations
};

struct CellGridDraw;

// The two draws of the cell grid: the cells' backgrounds, drawn with the background records, and their
// glyphs, drawn before the grayscale glyph records.
enum class CellGridPass : uint8_t { backgrounds, glyphs };

// Device pixel rows y0 ..< y1 of the drawable (y growing upward from its bottom edge), across its width.
struct GLBand {
    float y0 = 0;
    float y1 = 0;
    // The device pixel columns of those rows that changed: a key's echo changes a cell or two of a row, and
    // every column kept is a column the driver need not shade, read back or hand to the window.
    float x0 = 0;
    float x1 = std::numeric_limits<float>::infinity();
    friend bool operator==(const GLBand&, const GLBand&) = default;
};

inline bool isCellPipeline(GLPipeline pipeline) {
    return pipeline == GLPipeline::cellText || pipeline == GLPipeline::cellTextGray || pipeline == GLPipeline::cellColor;
}

// Every draw is a triangle list from `firstVertex` (0 unless a frame draws part of a layer): a cell
// pipeline draws six vertices per record, a vertex pipeline one per record.
class GLCommandEncoder {
public:
    virtual ~GLCommandEncoder() = default;

    virtual void setPipeline(GLPipeline pipeline) = 0;
    // The drawable's width and height in pixels.
    virtual void setViewport(Float2 drawableSize) = 0;
    virtual void setVertexBuffer(const GLBuffer& buffer) = 0;
    virtual void setFragmentTexture(const GLTexture& texture) = 0;
    // Linear filtering, clamped to the edges.
    virtual void setSampler() = 0;
    virtual void drawTriangles(int vertexCount, int firstVertex = 0) = 0;
    // Draws `count` records of a cell pipeline from record `first`, each of which fits in a square of `side`
    // pixels (0 when that is not known). An encoder may draw such records as point sprites, which cost a
    // driver that runs its vertex stages on the CPU about half of what two triangles a record cost; by
    // default they are the triangles of `drawTriangles`.
    virtual void drawRecords(int count, int first, float side) { drawTriangles(6 * count, 6 * first); }
    // Draws one pass of the cell grid over its band of the drawable last given to `setViewport`; the glyph
    // pass reads `atlas`. Only an encoder that draws the grid is given one (see
    // GLTerminalRenderer::setCellGridUse).
    virtual void drawCellGrid(const CellGridDraw& grid, CellGridPass pass, const GLTexture* atlas) {}
};

class GLFence {
public:
    virtual ~GLFence() = default;
    // Whether the GPU has finished the frame; never waits.
    virtual bool isSignalled() = 0;
};

class GLFrameSurface {
public:
    virtual ~GLFrameSurface() = default;

    // Sizes the drawable for `scale` device pixels per point; false when there is nothing to draw into.
    virtual bool prepareDrawable(double scale) = 0;
    virtual Float2 drawableSize() const = 0;
    // Starts the frame's pass, cleared to `clear` (not premultiplied); null when no encoder can be had. With
    // `only`, just that band is cleared and drawn into: the rest keeps the last frame's pixels.
    virtual GLCommandEncoder* beginPass(Float4 clear, std::optional<GLBand> only = std::nullopt) = 0;
    // Whether the drawable still holds the pixels of the last frame committed, so that a frame may draw only
    // what changed.
    virtual bool keepsPixels() const { return false; }
    // Whether `movePixels` can move what the drawable holds.
    virtual bool movesPixels() const { return false; }
    // Moves the drawable's pixels `dy` rows up (y growing upward; down when negative), before the pass that
    // draws over the rows that changed. The rows it uncovers hold nothing known. False when it could not.
    virtual bool movePixels(int dy) { return false; }
    virtual void endPass() = 0;
    // Puts the drawable on screen.
    virtual void present() = 0;
    // Submits the frame; its fence signals when the GPU has finished it.
    virtual std::unique_ptr<GLFence> commit() = 0;
    // Asks for one more frame later.
    virtual void requestDisplay() = 0;
    // Asks for the frame fence to be checked again soon: a redraw waits for it.
    virtual void scheduleFenceCheck() = 0;
};

} // namespace Ondrel

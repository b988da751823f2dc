#pragma once

// The four record formats the shader programs read: solid and textured rectangles (one record each, drawn
// as an instance of six vertices) and the vertices of solid and textured triangles. All geometry is in
// device pixels with the origin at the bottom-left corner of the drawable and y growing upward; colours are
// red, green, blue, alpha, not premultiplied. The layouts are fixed: the vertex stages read them by offset.

#include <cstddef>

namespace Ondrel {

struct Float2 {
    float x = 0;
    float y = 0;
    friend bool operator==(const Float2&, const Float2&) = default;
};

struct Float4 {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    friend bool operator==(const Float4&, const Float4&) = default;
};

// One solid rectangle: its minimum corner and extent.
struct ColorCell {
    Float2 position;
    Float2 size;
    Float4 color;
    friend bool operator==(const ColorCell&, const ColorCell&) = default;
};

// One textured rectangle; texOrigin is the normalised texture coordinate of the corner at position.
struct TextCell {
    Float2 position;
    Float2 size;
    Float2 texOrigin;
    Float2 texSize;
    Float4 color;
    friend bool operator==(const TextCell&, const TextCell&) = default;
};

struct ColorVertex {
    Float2 position;
    float padding[2] = {0, 0};
    Float4 color;
    friend bool operator==(const ColorVertex& a, const ColorVertex& b) {
        return a.position == b.position && a.color == b.color;
    }
};

struct GlyphVertex {
    Float2 position;
    Float2 texCoord;
    Float4 color;
    friend bool operator==(const GlyphVertex&, const GlyphVertex&) = default;
};

static_assert(sizeof(ColorCell) == 32 && offsetof(ColorCell, size) == 8 && offsetof(ColorCell, color) == 16);
static_assert(sizeof(TextCell) == 48 && offsetof(TextCell, texOrigin) == 16 && offsetof(TextCell, texSize) == 24 &&
              offsetof(TextCell, color) == 32);
static_assert(sizeof(ColorVertex) == 32 && offsetof(ColorVertex, color) == 16);
static_assert(sizeof(GlyphVertex) == 32 && offsetof(GlyphVertex, texCoord) == 8 && offsetof(GlyphVertex, color) == 16);

// A clip rectangle in device pixels: minimum x, minimum y, maximum x, maximum y.
struct ClipRect {
    float minX = 0;
    float minY = 0;
    float maxX = 0;
    float maxY = 0;
    friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

} // namespace Ondrel

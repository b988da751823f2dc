#pragma once

// Small geometry helpers the renderer's row, cursor and glyph builders share: rounding the way the QPainter
// path rounds, and the textured rectangle of an atlas region.

#include <cmath>

#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GlyphAtlas.h"

namespace Ondrel {

// Halves round away from zero (std::round's rule, kept in floating point).
inline double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// The rectangle (x0, y0) ... (x1, y1) showing all of `region` of an atlas with sides of `side` texels.
inline GLTerminalRenderer::TexturedRect texturedRect(double x0, double y0, double x1, double y1,
                                                     const AtlasRegion& region, double side) {
    return GLTerminalRenderer::TexturedRect{float(x0),
                                            float(y0),
                                            float(x1),
                                            float(y1),
                                            float(region.x / side),
                                            float(region.y / side),
                                            float((region.x + region.width) / side),
                                            float((region.y + region.height) / side)};
}

inline GLTerminalRenderer::TexturedRect texturedRect(const ClipRect& r, const AtlasRegion& region, double side) {
    return texturedRect(r.minX, r.minY, r.maxX, r.maxY, region, side);
}

} // namespace Ondrel

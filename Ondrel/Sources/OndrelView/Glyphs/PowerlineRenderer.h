#pragma once

// The four solid powerline separators (U+E0B0, U+E0B2, U+E0B4, U+E0B6) as filled triangles and half
// discs that reach exactly to the cell edges, with a one-pixel seam on the flat side so that the glyph
// and the neighbouring segment's background meet without a hairline.

#include <cstdint>
#include <optional>
#include <utility>

#include <QColor>
#include <QRectF>

class QPainter;

namespace Ondrel::PowerlineRenderer {

struct Glyph {
    bool pointsRight; // the tip lies on the cell's right edge, otherwise on its left edge
    bool rounded;     // a half disc instead of a triangle

    friend bool operator==(const Glyph&, const Glyph&) = default;
};

std::optional<Glyph> glyph(uint32_t codePoint);

// The seam column beside the flat side, for a cell rectangle already in device pixels.
std::optional<QRectF> devicePixelJoinRect(uint32_t codePoint, const QRectF& transformedCellRect);

// Draws the seam (without antialiasing) and then the shape (antialiased) in `cell` (points, covering
// every column of the item). `sx` and `sy` are device pixels per point across and down; on double-width
// or double-height rows the caller doubles them. Nothing is drawn when either is not above 0.
// Pixel scales across and down for a row: doubled across on double-width and double-height rows, and
// down on double-height rows.
std::pair<qreal, qreal> pixelScales(qreal scale, bool doubleWidth, bool doubleHeight);

void draw(QPainter& painter, uint32_t codePoint, const QRectF& cell, qreal sx, qreal sy, const QColor& color);

} // namespace Ondrel::PowerlineRenderer

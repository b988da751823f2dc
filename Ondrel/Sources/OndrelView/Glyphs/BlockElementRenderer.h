#pragma once

// Block elements (U+2580–U+259F) as rectangles in eighths of the cell, filled at one of four shades of the
// text colour, so that blocks tile without seams whatever the font's metrics.

#include <cstdint>
#include <optional>
#include <vector>

#include <QColor>
#include <QRectF>

class QPainter;

namespace Ondrel {

enum class BlockAlpha {
    full,
    dark,
    medium,
    light,
};

qreal blockAlphaValue(BlockAlpha alpha);
// Exactly 1.0, 0.75, 0.5 and 0.25 make a shade; anything else makes none.
std::optional<BlockAlpha> blockAlphaFromRawValue(qreal value);

// Eighths of the cell: x from the left edge, y from the top edge, covering x0…x1 × y0…y1.
struct BlockElementRect {
    uint8_t x0, x1, y0, y1;
    BlockAlpha alpha;

    friend bool operator==(const BlockElementRect&, const BlockElementRect&) = default;
};

namespace BlockElementMapping {

// The rectangles of a block element in their stored order, or absent when the code point has no entry.
std::optional<std::vector<BlockElementRect>> rects(uint32_t codePoint);
size_t entryCount();

} // namespace BlockElementMapping

namespace BlockElementRenderer {

// Fills the rectangles inside `cell` (top-left, size in points; the width already covers every column of
// the item). Without antialiasing each rectangle first grows to whole device pixels at `scale`.
void draw(QPainter& painter, const std::vector<BlockElementRect>& rects, const QRectF& cell, qreal scale,
          bool antialias, const QColor& color);

} // namespace BlockElementRenderer

} // namespace Ondrel

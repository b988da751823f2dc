#pragma once

// Cells the terminal draws itself instead of the font (box drawing, block elements, solid powerline
// symbols), as the row builder hands them to the draw pass: one item per cell, in column order.

#include <cstdint>
#include <vector>

#include <QColor>

#include "OndrelView/Glyphs/BlockElementRenderer.h"

namespace Ondrel {

struct BoxDrawingRenderItem {
    int column = 0;      // the cell's first column
    int columnWidth = 1; // 2 for a wide cell
    uint32_t codePoint = 0;
    QColor foregroundColor;

    friend bool operator==(const BoxDrawingRenderItem&, const BoxDrawingRenderItem&) = default;
};

struct BlockElementRenderItem {
    int column = 0;
    int columnWidth = 1;
    uint32_t codePoint = 0;
    std::vector<BlockElementRect> rects; // copied from the table when the item is made
    QColor foregroundColor;

    friend bool operator==(const BlockElementRenderItem&, const BlockElementRenderItem&) = default;
};

struct PowerlineRenderItem {
    int column = 0;
    int columnWidth = 1;
    uint32_t codePoint = 0;
    QColor foregroundColor;

    friend bool operator==(const PowerlineRenderItem&, const PowerlineRenderItem&) = default;
};

namespace CustomGlyphs {

// Whether a single-scalar cell is drawn by one of the custom renderers when they are switched on.
bool isCustomGlyph(uint32_t codePoint);

} // namespace CustomGlyphs

} // namespace Ondrel

/*
 * Looks up which parts of a cell a block element covers and paints them as plain filled
 * rectangles. The lookup and the painting are separate steps: rects hands out a copy of the stored
 * rectangles, and draw works only from the list it is given and never sees the code point. The
 * shade values link the two, because each rectangle carries one and draw multiplies it into the
 * alpha of the text colour.
 */
#include "OndrelView/Glyphs/BlockElementRenderer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QPainter>

namespace Ondrel {

qreal blockAlphaValue(BlockAlpha alpha) {
    switch (alpha) {
    case BlockAlpha::full:
        return 1.0;
    case BlockAlpha::dark:
        return 0.75;
    case BlockAlpha::medium:
        return 0.5;
    case BlockAlpha::light:
        return 0.25;
    }
    // Reached only by a value cast from outside the four enumerators, which then counts as opaque.
    return 1.0;
}

std::optional<BlockAlpha> blockAlphaFromRawValue(qreal value) {
    for (BlockAlpha alpha : {BlockAlpha::full, BlockAlpha::dark, BlockAlpha::medium, BlockAlpha::light}) {
        if (blockAlphaValue(alpha) == value) {
            return alpha;
        }
    }
    return std::nullopt;
}

namespace BlockElementMapping {

namespace {

using Rects = std::vector<BlockElementRect>;

// Built once, on the first call, and shared read-only after that. The numbers in a rectangle run
// x0, x1, y0, y1, not corner by corner: {0, 8, 6, 8} for 0x2582 is the full width and the lowest
// two eighths.
const std::unordered_map<uint32_t, Rects>& mapping() {
    constexpr auto F = BlockAlpha::full;
    static const std::unordered_map<uint32_t, Rects> table{
        {0x2580, {{0, 8, 0, 4, F}}},
        {0x2581, {{0, 8, 7, 8, F}}},
        {0x2582, {{0, 8, 6, 8, F}}},
        {0x2583, {{0, 8, 5, 8, F}}},
        {0x2584, {{0, 8, 4, 8, F}}},
        {0x2585, {{0, 8, 3, 8, F}}},
        {0x2586, {{0, 8, 2, 8, F}}},
        {0x2587, {{0, 8, 1, 8, F}}},
        {0x2588, {{0, 8, 0, 8, F}}},
        {0x2589, {{0, 7, 0, 8, F}}},
        {0x258A, {{0, 6, 0, 8, F}}},
        {0x258B, {{0, 5, 0, 8, F}}},
        {0x258C, {{0, 4, 0, 8, F}}},
        {0x258D, {{0, 3, 0, 8, F}}},
        {0x258E, {{0, 2, 0, 8, F}}},
        {0x258F, {{0, 1, 0, 8, F}}},
        {0x2590, {{4, 8, 0, 8, F}}},
        {0x2591, {{0, 8, 0, 8, BlockAlpha::light}}},
        {0x2592, {{0, 8, 0, 8, BlockAlpha::medium}}},
        {0x2593, {{0, 8, 0, 8, BlockAlpha::dark}}},
        {0x2594, {{0, 8, 0, 1, F}}},
        {0x2595, {{7, 8, 0, 8, F}}},
        {0x2596, {{0, 4, 4, 8, F}}},
        {0x2597, {{4, 8, 4, 8, F}}},
        {0x2598, {{0, 4, 0, 4, F}}},
        {0x2599, {{0, 4, 0, 4, F}, {0, 4, 4, 8, F}, {4, 8, 4, 8, F}}},
        {0x259A, {{0, 4, 0, 4, F}, {4, 8, 4, 8, F}}},
        {0x259B, {{0, 4, 0, 4, F}, {4, 8, 0, 4, F}, {0, 4, 4, 8, F}}},
        {0x259C, {{0, 4, 0, 4, F}, {4, 8, 0, 4, F}, {4, 8, 4, 8, F}}},
        {0x259D, {{4, 8, 0, 4, F}}},
        {0x259E, {{4, 8, 0, 4, F}, {0, 4, 4, 8, F}}},
        {0x259F, {{4, 8, 0, 4, F}, {0, 4, 4, 8, F}, {4, 8, 4, 8, F}}},
    };
    return table;
}

} // namespace

std::optional<std::vector<BlockElementRect>> rects(uint32_t codePoint) {
    const auto& table = mapping();
    if (const auto it = table.find(codePoint); it != table.end()) {
        return it->second;
    }
    return std::nullopt;
}

size_t entryCount() {
    return mapping().size();
}

} // namespace BlockElementMapping

namespace BlockElementRenderer {

void draw(QPainter& painter, const std::vector<BlockElementRect>& rects, const QRectF& cell, qreal scale,
          bool antialias, const QColor& color) {
    const qreal eighthW = cell.width() / 8;
    const qreal eighthH = cell.height() / 8;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, antialias);
    painter.setPen(Qt::NoPen);
    for (const BlockElementRect& rect : rects) {
        qreal left = cell.left() + eighthW * rect.x0;
        qreal right = cell.left() + eighthW * rect.x1;
        qreal top = cell.top() + eighthH * rect.y0;
        qreal bottom = cell.top() + eighthH * rect.y1;
        // In a cell 7 points wide starting at 0, a bar one eighth wide ends at 0.875. At scale 2
        // that is 1.75 pixels, which becomes 2 pixels, or 1 point. With antialiasing the
        // fractional edge is kept.
        if (!antialias && scale > 0) {
            // Grow outward to whole device pixels so neighbouring blocks meet without a gap.
            left = std::floor(left * scale) / scale;
            top = std::floor(top * scale) / scale;
            right = std::ceil(right * scale) / scale;
            bottom = std::ceil(bottom * scale) / scale;
        }
        if (right <= left || bottom <= top) {
            continue;
        }
        QColor fill = color;
        // The shade scales the colour's own alpha instead of replacing it: a colour at 0.5 with a
        // medium shade is filled at 0.25.
        fill.setAlphaF(std::clamp<float>(color.alphaF() * blockAlphaValue(rect.alpha), 0.0f, 1.0f));
        painter.fillRect(QRectF(QPointF(left, top), QPointF(right, bottom)), fill);
    }
    painter.restore();
}

} // namespace BlockElementRenderer

} // namespace Ondrel

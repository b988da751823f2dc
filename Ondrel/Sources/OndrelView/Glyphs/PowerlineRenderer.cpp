/*
 * Maps a code point to a shape by table index and paints that shape over a one-pixel strip along
 * its flat side. draw snaps the cell outward to device pixels first, so that strip and shape share
 * the same edges, and it works out the strip itself in points. devicePixelJoinRect gives the
 * corresponding strip to callers that already work in device pixels.
 */
#include "OndrelView/Glyphs/PowerlineRenderer.h"

#include <array>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace Ondrel::PowerlineRenderer {

namespace {

constexpr uint32_t firstCodePoint = 0xE0B0;

// The outline variants in between are left to the font.
constexpr std::array<std::optional<Glyph>, 7> glyphs{{
    Glyph{true, false},
    std::nullopt,
    Glyph{false, false},
    std::nullopt,
    Glyph{true, true},
    std::nullopt,
    Glyph{false, true},
}};

} // namespace

// The range test must come first because the result is used as an array index. 0xE0B1 passes it
// but finds an empty slot at index 1, so it gives nullopt as well.
std::optional<Glyph> glyph(uint32_t codePoint) {
    if (codePoint < firstCodePoint || codePoint >= firstCodePoint + glyphs.size()) {
        return std::nullopt;
    }
    return glyphs[codePoint - firstCodePoint];
}

std::optional<QRectF> devicePixelJoinRect(uint32_t codePoint, const QRectF& rect) {
    // The edges are sorted so that a rectangle with negative width or height still gets its strip
    // on the correct side.
    const qreal minX = std::min(rect.left(), rect.right());
    const qreal maxX = std::max(rect.left(), rect.right());
    const qreal minY = std::min(rect.top(), rect.bottom());
    const qreal height = std::abs(rect.height());
    switch (codePoint) {
    case 0xE0B0:
    case 0xE0B4:
        return QRectF(minX - 1, minY, 1, height);
    case 0xE0B2:
    case 0xE0B6:
        return QRectF(maxX, minY, 1, height);
    default:
        return std::nullopt;
    }
}

std::pair<qreal, qreal> pixelScales(qreal scale, bool doubleWidth, bool doubleHeight) {
    return {doubleWidth || doubleHeight ? 2 * scale : scale, doubleHeight ? 2 * scale : scale};
}

void draw(QPainter& painter, uint32_t codePoint, const QRectF& cell, qreal sx, qreal sy, const QColor& color) {
    const auto shape = glyph(codePoint);
    if (!shape || sx <= 0 || sy <= 0) {
        return;
    }
    const qreal left = std::floor(cell.left() * sx) / sx;
    const qreal right = std::ceil(cell.right() * sx) / sx;
    const qreal top = std::floor(cell.top() * sy) / sy;
    const qreal bottom = std::ceil(cell.bottom() * sy) / sy;
    const qreal tip = shape->pointsRight ? right : left;
    const qreal base = shape->pointsRight ? left : right;

    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The strip lies just outside the cell, left of a shape that points right and right of one
    // that points left.
    const qreal seamX = shape->pointsRight ? left - 1 / sx : right;
    painter.fillRect(QRectF(seamX, top, 1 / sx, bottom - top), color);

    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(base, top);
    if (shape->rounded) {
        // A cubic curve with both control points at the same x reaches three quarters of the way
        // to them, so 4/3 of the width makes it touch the tip exactly.
        const qreal control = base + (tip - base) * 4 / 3;
        path.cubicTo(control, top, control, bottom, base, bottom);
    } else {
        path.lineTo(tip, std::round((top + bottom) / 2 * sy) / sy);
        path.lineTo(base, bottom);
    }
    path.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, color);
    painter.restore();
}

} // namespace Ondrel::PowerlineRenderer

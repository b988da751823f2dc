#pragma once

// Box-drawing characters (U+2500–U+257F) drawn on the cell's device-pixel grid, so that every stroke is
// a whole number of pixels and lines from neighbouring cells meet exactly at the shared edge.

#include <cstdint>
#include <optional>

#include <QColor>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace Ondrel {

enum class LineStyle : uint8_t { none = 0, light = 1, heavy = 2, double_ = 3 };

// The four arms of a line character.
struct Lines {
    LineStyle up = LineStyle::none;
    LineStyle right = LineStyle::none;
    LineStyle down = LineStyle::none;
    LineStyle left = LineStyle::none;

    // `up` in the lowest byte, `left` in the highest.
    uint32_t packed() const;
    static Lines unpacked(uint32_t word);

    friend bool operator==(const Lines&, const Lines&) = default;
};

// The quadrant toward which a rounded corner's two arms point.
enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

namespace BoxDrawingRenderer {

// The arms of one of the 109 plain line characters, read off its Unicode name; absent for the others.
std::optional<Lines> lines(uint32_t codePoint);

// Draws one character. `cellOrigin` is the cell's top-left corner and `cellSize` its size, in the
// painter's units (points); `scale` is device pixels per point, and both should put the cell on whole
// device pixels. Strokes are filled without antialiasing; rounded corners and diagonals antialias
// themselves. A code point outside U+2500–U+257F draws nothing.
void draw(QPainter& painter, uint32_t codePoint, QPointF cellOrigin, QSizeF cellSize, qreal scale,
          const QColor& color, int baseThicknessPx);

// The base stroke the draw pass asks for: at least one device pixel, and as thick as the font's
// underline would be at this scale, somewhat emphasised.
int baseThicknessPx(qreal scale, qreal underlineThickness);

struct CellFrame {
    QPointF origin;
    QSizeF size;
};

// Where the draw pass puts a box-drawing item: the row's origin and every cell snapped to whole device
// pixels, so that neighbouring cells share their edges exactly.
CellFrame cellFrame(QPointF lineOrigin, int column, int columnWidth, QSizeF cellSize, qreal scale);

} // namespace BoxDrawingRenderer

} // namespace Ondrel

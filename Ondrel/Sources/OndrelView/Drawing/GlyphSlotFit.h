#pragma once

// Where a glyph that spans several columns (a wide character, an emoji) sits in its slot: centred by its
// advance when it fits, otherwise shrunk until it does and centred vertically in the cell.

#include <QRectF>
#include <QSizeF>

namespace Ondrel {

struct GlyphSlotFit {
    double dx = 0;     // horizontal shift in logical pixels
    double dy = 0;     // vertical shift in logical pixels, downward positive
    double scale = 1;  // factor on the font size; 1 draws the font as it is

    friend bool operator==(const GlyphSlotFit&, const GlyphSlotFit&) = default;
};

// `advance` and `bounds` describe the glyph relative to its origin on the baseline with y growing
// downward (as QRawFont reports them); `baselineOffset` is the baseline's distance above the cell's bottom
// edge. Callers draw the glyph shifted by (dx, dy), and at a different scale with a copy of the font whose
// size is scale times its own.
GlyphSlotFit glyphSlotFit(double advance, const QRectF& bounds, QSizeF cell, int columnWidth, double baselineOffset);

}  // namespace Ondrel

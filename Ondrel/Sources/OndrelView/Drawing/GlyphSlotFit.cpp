#include "OndrelView/Drawing/GlyphSlotFit.h"

#include <algorithm>

namespace Ondrel {

GlyphSlotFit glyphSlotFit(double advance, const QRectF& bounds, QSizeF cell, int columnWidth, double baselineOffset) {
    if (columnWidth <= 1) return {};
    if (!(advance > 0)) return {};
    const double slotWidth = cell.width() * columnWidth;
    const double slotHeight = cell.height();
    const bool fits = bounds.width() <= slotWidth && bounds.height() <= slotHeight;
    if (fits || !(bounds.width() > 0) || !(bounds.height() > 0)) {
        return GlyphSlotFit{(slotWidth - advance) * 0.5, 0, 1};
    }
    double scale = std::min({slotHeight / bounds.height(), slotWidth / bounds.width(), 1.0});
    if (scale < 0.1) scale = 0.1;
    const double dx = (slotWidth - scale * advance) * 0.5;
    // Puts the scaled glyph's vertical centre on the middle of the cell; the baseline sits `baselineOffset`
    // above the cell's bottom edge, and y grows downward.
    const double baselineFromTop = slotHeight - baselineOffset;
    const double dy = slotHeight * 0.5 - baselineFromTop - scale * bounds.center().y();
    return GlyphSlotFit{dx, dy, scale};
}

}  // namespace Ondrel

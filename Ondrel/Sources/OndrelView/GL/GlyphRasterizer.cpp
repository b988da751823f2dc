/*
 * Draws a single glyph in white into a transparent image sized to its ink and returns the pixels
 * with their offset from the glyph origin. The bounds are widened to whole pixels first, and the
 * same rounded numbers then place the origin in the image and form the bearing, so the two agree.
 */
#include "OndrelView/GL/GlyphRasterizer.h"

#include <cmath>
#include <cstring>

#include <QGlyphRun>
#include <QImage>
#include <QPainter>

namespace Ondrel {

std::optional<GlyphBitmap> GlyphRasterizer::rasterize(const QRawFont& font, quint32 glyph) const {
    if (!font.isValid()) return std::nullopt;
    // Qt measures with y growing downward; the bitmap's bearing is measured upward from the baseline.
    const QRectF bounds = font.boundingRect(glyph);
    // The negated comparisons also reject NaN sizes.
    if (!(bounds.width() > 0) || !(bounds.height() > 0)) return std::nullopt;
    const double minY = -bounds.bottom();
    const double maxY = -bounds.top();
    // Each edge is rounded outward before subtracting: left -0.4 and right 7.2 give x0 = -1 and
    // width 8 + 1 = 9, where rounding the width of 7.6 alone would give 8.
    const int x0 = int(std::floor(bounds.left()));
    const int width = int(std::ceil(bounds.right())) - x0;
    const int y0 = int(std::floor(minY));
    const int height = int(std::ceil(maxY)) - y0;
    if (width <= 0 || height <= 0) return std::nullopt;

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, fontSmoothing);
        painter.setRenderHint(QPainter::Antialiasing, fontSmoothing);
        painter.setPen(Qt::white);
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes({glyph});
        // The origin sits x0 left of the image and y0 below its bottom edge.
        run.setPositions({QPointF(-x0, height + y0)});
        painter.drawGlyphRun(QPointF(0, 0), run);
    }

    GlyphBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bearing = QPoint(x0, y0);
    bitmap.pixels.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; y++) {
        std::memcpy(&bitmap.pixels[size_t(y) * size_t(width) * 4], image.constScanLine(y), size_t(width) * 4);
    }
    // White ink has equal B, G and R at any coverage, so one pixel with unequal channels marks a
    // colour glyph and ends the scan. A colour glyph drawn purely in grays is not marked.
    for (size_t i = 0; i < bitmap.pixels.size() && !bitmap.isColor; i += 4) {
        const uint8_t* p = &bitmap.pixels[i];
        bitmap.isColor = p[0] != p[1] || p[1] != p[2];
    }
    return bitmap;
}

} // namespace Ondrel

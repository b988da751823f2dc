#pragma once

// Turns one glyph of one face, already at its device pixel size, into a bitmap: the glyph drawn in white
// into a transparent premultiplied image exactly covering its ink, so ordinary faces come out as gray
// coverage and colour faces (emoji) in their own colours. GUI thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include <QPoint>
#include <QRawFont>

namespace Ondrel {

struct GlyphBitmap {
    int width = 0;
    int height = 0;
    // Offset of the bitmap's bottom-left corner from the glyph origin, in pixels, y growing upward.
    QPoint bearing;
    // width × height × 4 bytes: rows top to bottom, bytes B, G, R, A per pixel, premultiplied.
    std::vector<uint8_t> pixels;
    bool isColor = false;
};

class GlyphRasterizer {
public:
    // The view's text smoothing choice, handed to the painter as the QPainter draw pass hands it.
    bool fontSmoothing = true;

    // Absent for a glyph without ink (a space) or when no image can be made.
    std::optional<GlyphBitmap> rasterize(const QRawFont& font, quint32 glyph) const;
};

} // namespace Ondrel

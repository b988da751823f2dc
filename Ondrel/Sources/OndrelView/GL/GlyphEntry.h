#pragma once

// Where a rasterised glyph or custom glyph image lies in an atlas, and the key custom glyphs are cached
// under (text glyphs are keyed by their face's number and the glyph: GLTerminalRenderer).

#include <cstddef>
#include <cstdint>

#include <QHashFunctions>
#include <QPointF>
#include <QRawFont>
#include <QSizeF>

#include "OndrelView/GL/GlyphAtlas.h"

namespace Ondrel {

enum class GlyphAtlasKind : uint8_t { grayscale, color };

struct GlyphEntry {
    AtlasRegion region;
    QSizeF size;     // image width and height in pixels
    QPointF bearing; // offset of the image's bottom-left corner from the glyph origin, pixels, y up
    bool isColor = false;
    GlyphAtlasKind atlasKind = GlyphAtlasKind::grayscale;
};

struct CustomGlyphKey {
    uint32_t codePoint = 0;
    int cellWidthPx = 0;
    int cellHeightPx = 0;
    int baseThicknessPx = 0;
    int scale = 1;
    bool antiAlias = false;
    friend bool operator==(const CustomGlyphKey&, const CustomGlyphKey&) = default;
};

struct CustomGlyphKeyHash {
    size_t operator()(const CustomGlyphKey& key) const noexcept {
        return qHashMulti(0, key.codePoint, key.cellWidthPx, key.cellHeightPx, key.baseThicknessPx, key.scale,
                          key.antiAlias);
    }
};

struct CustomGlyphEntry {
    AtlasRegion region;
    QSizeF size;
};

} // namespace Ondrel

#pragma once

// Where a rasterised glyph or custom glyph image lies in an atlas, and the keys they are cached under.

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

// A face already at its device pixel size, and one of its glyphs.
struct GlyphKey {
    QRawFont font;
    quint32 glyph = 0;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& key) const noexcept { return qHash(key.font, key.glyph); }
};

// A face and the pixel size it is wanted at.
struct ScaledFontKey {
    QRawFont font;
    double pixelSize = 0;
    friend bool operator==(const ScaledFontKey&, const ScaledFontKey&) = default;
};

struct ScaledFontKeyHash {
    size_t operator()(const ScaledFontKey& key) const noexcept { return qHashMulti(0, key.font, key.pixelSize); }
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

// Glyph images placed in the atlases once per face, size and glyph; the images of the custom glyphs (box
// drawing, block elements, powerline shapes) once per shape and cell size; and keeping the row cache honest
// when an atlas grows or is wiped.
#include "OndrelView/GL/GLTerminalRenderer.h"
#include "OndrelView/GL/GLGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QImage>
#include <QPainter>

#include "OndrelView/BlockElementRenderer.h"
#include "OndrelView/BoxDrawingRenderer.h"
#include "OndrelView/PowerlineRenderer.h"

namespace Ondrel {

const QRawFont& GLTerminalRenderer::scaledFontFor(const QRawFont& font, double scale) {
    const ScaledFontKey key{font, font.pixelSize() * scale};
    if (auto found = scaledFontCache_.find(key); found != scaledFontCache_.end()) return found->second;
    QRawFont scaled = font;
    scaled.setPixelSize(key.pixelSize);
    return scaledFontCache_.emplace(key, std::move(scaled)).first->second;
}

std::optional<GlyphEntry> GLTerminalRenderer::glyphEntry(const QRawFont& scaledFont, quint32 glyph) {
    const GlyphKey key{scaledFont, glyph};
    if (auto found = glyphCache_.find(key); found != glyphCache_.end()) return found->second;
    const std::optional<GlyphBitmap> bitmap = rasterizer_.rasterize(scaledFont, glyph);
    if (!bitmap) return std::nullopt;
    GlyphAtlas& atlas = bitmap->isColor ? *colorAtlas_ : *grayscaleAtlas_;
    const int previous = atlas.size();
    const std::optional<AtlasRegion> region = atlas.ensureRegion(bitmap->width, bitmap->height);
    handleAtlasChange(atlas, previous);
    if (!region) return std::nullopt;
    atlas.write(*region, bitmap->pixels.data(), bitmap->width, bitmap->height);
    const GlyphEntry entry{*region, QSizeF(bitmap->width, bitmap->height), QPointF(bitmap->bearing),
                           bitmap->isColor, bitmap->isColor ? GlyphAtlasKind::color : GlyphAtlasKind::grayscale};
    glyphCache_.emplace(key, entry);
    return entry;
}

std::optional<CustomGlyphEntry> GLTerminalRenderer::customGlyphEntry(uint32_t codePoint, int cellWidthPx,
                                                                      int cellHeightPx, double scale,
                                                                      int baseThicknessPx, bool antiAlias) {
    const CustomGlyphKey key{codePoint, cellWidthPx, cellHeightPx, baseThicknessPx, std::max(1, int(roundHalfAway(scale))),
                             antiAlias};
    if (auto found = customGlyphCache_.find(key); found != customGlyphCache_.end()) return found->second;
    if (cellWidthPx <= 0 || cellHeightPx <= 0 || !(scale > 0)) return std::nullopt;

    const bool powerline = PowerlineRenderer::glyph(codePoint).has_value();
    const bool box = codePoint >= 0x2500 && codePoint <= 0x257F;
    std::optional<std::vector<BlockElementRect>> blocks;
    if (!powerline && !box) {
        if (codePoint >= 0x2580 && codePoint <= 0x259F) blocks = BlockElementMapping::rects(codePoint);
        if (!blocks) return std::nullopt;
    }
    QImage image(cellWidthPx, cellHeightPx, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    {
        // Drawn in points on the cell, as the QPainter path draws it; the image is the cell.
        QPainter painter(&image);
        painter.scale(scale, scale);
        const QSizeF cell(cellWidthPx / scale, cellHeightPx / scale);
        if (powerline) {
            painter.setClipRect(QRectF(QPointF(0, 0), cell));
            PowerlineRenderer::draw(painter, codePoint, QRectF(QPointF(0, 0), cell), scale, scale, Qt::white);
        } else if (box) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            BoxDrawingRenderer::draw(painter, codePoint, QPointF(0, 0), cell, scale, Qt::white, baseThicknessPx);
        } else {
            BlockElementRenderer::draw(painter, *blocks, QRectF(QPointF(0, 0), cell), scale, antiAlias, Qt::white);
        }
    }
    GlyphAtlas& atlas = *grayscaleAtlas_;
    const int previous = atlas.size();
    const std::optional<AtlasRegion> region = atlas.ensureRegion(cellWidthPx, cellHeightPx);
    handleAtlasChange(atlas, previous);
    if (!region) return std::nullopt;
    std::vector<uint8_t> pixels(size_t(cellWidthPx) * size_t(cellHeightPx) * 4);
    for (int y = 0; y < cellHeightPx; y++) {
        std::memcpy(&pixels[size_t(y) * size_t(cellWidthPx) * 4], image.constScanLine(y), size_t(cellWidthPx) * 4);
    }
    atlas.write(*region, pixels.data(), cellWidthPx, cellHeightPx);
    const CustomGlyphEntry entry{*region, QSizeF(cellWidthPx, cellHeightPx)};
    customGlyphCache_.emplace(key, entry);
    return entry;
}

void GLTerminalRenderer::handleAtlasChange(const GlyphAtlas& atlas, int previousSize) {
    if (atlas.didReset()) {
        glyphCache_.clear();
        customGlyphCache_.clear();
    }
    if (atlas.didReset() || atlas.size() != previousSize) {
        rowCache_.clear();
        atlasInvalidatedDuringBuild_ = true;
    }
}

} // namespace Ondrel

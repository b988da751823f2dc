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

#include "OndrelView/Glyphs/BlockElementRenderer.h"
#include "OndrelView/Glyphs/BoxDrawingRenderer.h"
#include "OndrelView/Glyphs/PowerlineRenderer.h"
#include "OndrelView/View/TerminalView.h"

namespace Ondrel {

namespace {

// A glyph of a numbered scaled face, drawn with or without smoothing.
uint64_t glyphKey(int scaledFace, bool smoothing, quint32 glyph) {
    // The glyph fills bits 0 to 31, smoothing is bit 32 and the face starts at bit 33, so no two
    // combinations meet. Face 3 with smoothing and glyph 65 gives 0x700000041.
    return (uint64_t(uint32_t(scaledFace)) << 33) | (uint64_t(smoothing) << 32) | uint64_t(glyph);
}

} // namespace

// The index becomes part of the glyph cache keys and is remembered per face in scaledFaceOfFace_,
// so an entry must keep its place while either still refers to it. New faces are only appended
// here.
int GLTerminalRenderer::scaledFaceIndex(const QRawFont& font, double pixelSize) {
    for (size_t i = 0; i < scaledFaces_.size(); i++) {
        if (scaledFaces_[i].pixelSize == pixelSize && scaledFaces_[i].source == font) return int(i);
    }
    // The size is set on a copy, and the font as given is stored as the source, because later
    // calls search by that source and the wanted size.
    QRawFont scaled = font;
    if (scaled.pixelSize() != pixelSize) scaled.setPixelSize(pixelSize);
    scaledFaces_.push_back(ScaledFace{font, pixelSize, std::move(scaled)});
    return int(scaledFaces_.size() - 1);
}

// The reference points into scaledFaces_, so copy the font before a call that may add faces or
// empty the list.
const QRawFont& GLTerminalRenderer::scaledFontFor(const QRawFont& font, double scale) {
    return scaledFaces_[size_t(scaledFaceIndex(font, font.pixelSize() * scale))].font;
}

// Returns a copy of the entry, which outlives any later wipe of the cache. A glyph that cannot be
// rasterised or placed is not remembered, so the next call tries it again.
std::optional<GlyphEntry> GLTerminalRenderer::glyphEntry(const QRawFont& scaledFont, quint32 glyph) {
    // A face asked for at its own size is its own scaled face.
    int index = -1;
    // Compares with the scaled fonts, not their sources: a 12 pixel face scaled to 24 comes back
    // here as the 24 pixel font and must find its old number, or its glyphs would be stored under
    // a second one.
    for (size_t i = 0; i < scaledFaces_.size() && index < 0; i++) {
        if (scaledFaces_[i].font == scaledFont && scaledFaces_[i].font.pixelSize() == scaledFont.pixelSize()) index = int(i);
    }
    if (index < 0) index = scaledFaceIndex(scaledFont, scaledFont.pixelSize());
    const uint64_t key = glyphKey(index, rasterizer_.fontSmoothing, glyph);
    if (const GlyphEntry* found = glyphCache_.find(key)) return *found;
    const std::optional<GlyphBitmap> bitmap = rasterizer_.rasterize(scaledFont, glyph);
    if (!bitmap) return std::nullopt;
    GlyphAtlas& atlas = bitmap->isColor ? *colorAtlas_ : *grayscaleAtlas_;
    // Read before ensureRegion, which may grow the atlas; handleAtlasChange needs the earlier size
    // to notice.
    const int previous = atlas.size();
    const std::optional<AtlasRegion> region = atlas.ensureRegion(bitmap->width, bitmap->height);
    // Comes before the region check, since a failed request may still have changed the atlas, and
    // before the insert below, since a reset empties glyphCache_ and would take the new entry with
    // it.
    handleAtlasChange(atlas, previous);
    if (!region) return std::nullopt;
    atlas.write(*region, bitmap->pixels.data(), bitmap->width, bitmap->height);
    const GlyphEntry entry{*region, QSizeF(bitmap->width, bitmap->height), QPointF(bitmap->bearing),
                           bitmap->isColor, bitmap->isColor ? GlyphAtlasKind::color : GlyphAtlasKind::grayscale};
    glyphCache_.insert(key, entry);
    return entry;
}

// Resolves the shaper's face number through a table valid for one scale, then shares the cache
// with the overload above. The pointer leads into glyphCache_, so use it before another glyph is
// requested; null means the glyph has no image.
const GlyphEntry* GLTerminalRenderer::glyphEntry(int face, double scale, quint32 glyph) {
    // The table holds faces at pixel sizes: a 14 pixel face is 14 at scale 1 but 28 at scale 2.
    // The scaled faces themselves stay, so returning to an earlier scale finds them again.
    if (scaledFacesScale_ != scale) {
        scaledFaceOfFace_.clear();
        scaledFacesScale_ = scale;
    }
    // New places hold -1, meaning not resolved yet. The face is used as an index and must not be
    // negative.
    if (size_t(face) >= scaledFaceOfFace_.size()) scaledFaceOfFace_.resize(size_t(face) + 1, -1);
    int& scaledFace = scaledFaceOfFace_[size_t(face)];
    if (scaledFace < 0) {
        const QRawFont& source = shaperCache_.face(face);
        scaledFace = scaledFaceIndex(source, source.pixelSize() * scale);
    }
    const uint64_t key = glyphKey(scaledFace, rasterizer_.fontSmoothing, glyph);
    if (const GlyphEntry* found = glyphCache_.find(key)) return found;
    // Copied: the rasteriser and the atlas may empty the caches.
    const QRawFont font = scaledFaces_[size_t(scaledFace)].font;
    if (!glyphEntry(font, glyph)) return nullptr;
    // Looked up again because the other overload returns a copy, and the caller needs the address
    // of the stored entry.
    return glyphCache_.find(key);
}

// The glyph fills the low 32 bits, the column width the next 8 and the face the rest: face 2,
// width 2, glyph 65 gives 0x20200000041. Widths must stay below 256, or two would share a key. The
// scale plays no part.
const GlyphSlotFit& GLTerminalRenderer::slotFit(int face, quint32 glyph, int columnWidth) {
    const uint64_t key = (uint64_t(uint32_t(face)) << 40) | (uint64_t(uint8_t(columnWidth)) << 32) | uint64_t(glyph);
    if (const GlyphSlotFit* found = slotFits_.find(key)) return *found;
    return slotFits_.insert(key, terminalView_->cellMetrics().glyphSlotFit(shaperCache_.face(face), glyph, columnWidth));
}

// Draws the shape into an image of exactly one cell, then stores it in the grayscale atlas. The
// key holds no colour because the shape is drawn in white.
std::optional<CustomGlyphEntry> GLTerminalRenderer::customGlyphEntry(uint32_t codePoint, int cellWidthPx,
                                                                      int cellHeightPx, double scale,
                                                                      int baseThicknessPx, bool antiAlias) {
    // The scale enters rounded and at least 1, so 1.25 counts as 1 and 1.5 as 2.
    const CustomGlyphKey key{codePoint, cellWidthPx, cellHeightPx, baseThicknessPx, std::max(1, int(roundHalfAway(scale))),
                             antiAlias};
    if (auto found = customGlyphCache_.find(key); found != customGlyphCache_.end()) return found->second;
    // Written as a negation so that a NaN scale is refused too; the scale divides the cell size
    // below.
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
    // A new QImage has undefined pixels, and the shapes need not cover the whole cell.
    image.fill(Qt::transparent);
    {
        // Drawn in points on the cell, as the QPainter path draws it; the image is the cell.
        QPainter painter(&image);
        painter.scale(scale, scale);
        // A cell of 20 by 40 pixels at scale 2 is 10 by 20 points, which the painter's scale turns
        // back into the full image.
        const QSizeF cell(cellWidthPx / scale, cellHeightPx / scale);
        if (powerline) {
            painter.setClipRect(QRectF(QPointF(0, 0), cell));
            PowerlineRenderer::draw(painter, codePoint, QRectF(QPointF(0, 0), cell), scale, scale, Qt::white);
        } else if (box) {
            // Box drawing ignores antiAlias; only the block elements receive it.
            painter.setRenderHint(QPainter::Antialiasing, false);
            BoxDrawingRenderer::draw(painter, codePoint, QPointF(0, 0), cell, scale, Qt::white, baseThicknessPx);
        } else {
            BlockElementRenderer::draw(painter, *blocks, QRectF(QPointF(0, 0), cell), scale, antiAlias, Qt::white);
        }
    }
    // The painter's scope has closed, so the drawing is finished before the pixels are read.
    GlyphAtlas& atlas = *grayscaleAtlas_;
    const int previous = atlas.size();
    const std::optional<AtlasRegion> region = atlas.ensureRegion(cellWidthPx, cellHeightPx);
    handleAtlasChange(atlas, previous);
    if (!region) return std::nullopt;
    // Four bytes a pixel with no gap between rows: 10 by 20 pixels take 800 bytes. Rows keep the
    // image's order, top first.
    std::vector<uint8_t> pixels(size_t(cellWidthPx) * size_t(cellHeightPx) * 4);
    for (int y = 0; y < cellHeightPx; y++) {
        std::memcpy(&pixels[size_t(y) * size_t(cellWidthPx) * 4], image.constScanLine(y), size_t(cellWidthPx) * 4);
    }
    atlas.write(*region, pixels.data(), cellWidthPx, cellHeightPx);
    const CustomGlyphEntry entry{*region, QSizeF(cellWidthPx, cellHeightPx)};
    customGlyphCache_.emplace(key, entry);
    return entry;
}

// Must follow every ensureRegion call, with the size read before it.
void GLTerminalRenderer::handleAtlasChange(const GlyphAtlas& atlas, int previousSize) {
    // After a reset the stored regions no longer hold their glyphs. All three caches go, whichever
    // atlas was reset, as none of them is split by atlas here.
    if (atlas.didReset()) {
        glyphCache_.clear();
        customGlyphCache_.clear();
        cellGlyphs_.clear();
    }
    // Growth alone keeps the glyph entries but still drops the built rows, and the flag tells a
    // build in progress that rows it already took from the cache are out of date.
    if (atlas.didReset() || atlas.size() != previousSize) {
        rowCache_.clear();
        atlasInvalidatedDuringBuild_ = true;
    }
}

} // namespace Ondrel

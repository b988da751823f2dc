// Textures of the rows' pictures and of stored Kitty images, image quads with their clipping, and the cache
// upkeep. Textures hold premultiplied pixels with the picture's bottom row in texture row 0, so v grows
// upward with y.
#include "Ondrel/Graphics/KittyGraphicsState.h"
#include "Ondrel/Terminal.h"
#include "OndrelView/GL/GLTerminalRenderer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <QImage>

#include "OndrelView/Images/InlineImageDecoder.h"
#include "OndrelView/Images/InlineImageStripe.h"
#include "OndrelView/View/TerminalView.h"

namespace Ondrel {

// Returns null for a null picture or one with a side beyond the device's limit; a side exactly at
// the limit is accepted.
std::shared_ptr<GLTexture> GLTerminalRenderer::uploadImage(const QImage& source) {
    if (source.isNull() || source.width() > device_.maxTextureSize() || source.height() > device_.maxTextureSize()) {
        return nullptr;
    }
    const QImage image = source.format() == QImage::Format_ARGB32_Premultiplied
        ? source
        : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return nullptr;
    // The rows are packed and turned over: in a picture three rows high, source row 0 lands in
    // texture row 2.
    const size_t rowBytes = size_t(image.width()) * 4;
    std::vector<uint8_t> texels(rowBytes * size_t(image.height()));
    for (int y = 0; y < image.height(); y++) {
        std::memcpy(&texels[size_t(image.height() - 1 - y) * rowBytes], image.constScanLine(y), rowBytes);
    }
    // On a little-endian machine Format_ARGB32_Premultiplied lies in memory as blue, green, red,
    // alpha, which is the order bgra8 names.
    return device_.makeTexture(image.width(), image.height(), GLPixelFormat::bgra8, texels.data());
}

// The cache holds the stripe weakly, so it does not keep the picture alive. A failed upload is not
// remembered and is tried again on the next call.
std::shared_ptr<GLTexture> GLTerminalRenderer::texture(const std::shared_ptr<const InlineImageStripe>& image) {
    if (!image) return nullptr;
    const qint64 key = image->image.cacheKey();
    if (auto found = imageTextureCache_.find(key); found != imageTextureCache_.end()) {
        // The key alone is not enough: the entry must belong to this very stripe. An expired one
        // locks to null, never equals the image asked for, and is replaced.
        if (found->second.image.lock() == image) return found->second.texture;
        imageTextureCache_.erase(found);
    }
    auto made = uploadImage(image->image);
    if (!made) return nullptr;
    imageTextureCache_.insert_or_assign(key, ImageTexture{image, made});
    return made;
}

// FNV-1a over at most the first `limit` bytes. Empty input gives 0 rather than the hash's starting
// value.
uint32_t GLTerminalRenderer::hashBytes(std::span<const uint8_t> bytes, size_t limit) {
    const size_t n = std::min(bytes.size(), limit);
    if (n == 0) return 0;
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 0; i < n; i++) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

// Only the first 64 bytes are hashed, which keeps the check cheap enough to run on each lookup.
// Two pictures of equal size that differ further in are told apart by storeSerial alone.
KittyImageSignature GLTerminalRenderer::kittySignature(const KittyGraphicsImage& image) {
    if (const auto* rgba = image.payload.asRgba()) {
        return KittyImageSignature{2, rgba->width, rgba->height, int64_t(rgba->bytes.size()),
                                   hashBytes(rgba->bytes, 64), image.storeSerial};
    }
    // Dereferenced without a check: a payload that is not RGBA has to be PNG.
    const auto& bytes = image.payload.asPng()->bytes;
    return KittyImageSignature{1, 0, 0, int64_t(bytes.size()), hashBytes(bytes, 64), image.storeSerial};
}

// Looks up the stored image first, so an id that has left the terminal's store yields null even
// while its texture is still cached.
std::shared_ptr<GLTexture> GLTerminalRenderer::kittyTexture(uint32_t imageId) {
    if (!terminalView_) return nullptr;
    Terminal& terminal = terminalView_->getTerminal();
    const auto& images = terminal.kittyGraphicsState().imagesById;
    const auto stored = images.find(imageId);
    if (stored == images.end()) return nullptr;
    // An id can be given a new picture, so the cached texture counts only while its signature
    // equals that of the stored image.
    const KittyImageSignature signature = kittySignature(stored->second);
    if (auto found = kittyTextureCache_.find(imageId);
        found != kittyTextureCache_.end() && found->second.signature == signature) {
        return found->second.texture;
    }

    std::shared_ptr<GLTexture> made;
    const KittyGraphicsPayload& payload = stored->second.payload;
    if (const auto* rgba = payload.asRgba()) {
        // Only a payload holding exactly its pixels, of a size the device takes.
        const int64_t side = device_.maxTextureSize();
        // The side limits come first and keep the 64-bit product and the int casts below in range.
        // A 100 by 50 picture must hold exactly 20000 bytes, since QImage reads the buffer without
        // knowing its length.
        if (rgba->width < 1 || rgba->height < 1 || rgba->width > side || rgba->height > side ||
            uint64_t(rgba->bytes.size()) != uint64_t(rgba->width) * uint64_t(rgba->height) * 4) {
            return nullptr;
        }
        // Premultiplied as the QPainter path premultiplies it.
        const QImage straight(rgba->bytes.data(), int(rgba->width), int(rgba->height), int(rgba->width * 4),
                              QImage::Format_RGBA8888);
        // `straight` only borrows the payload's bytes; the conversion makes a copy of its own,
        // already in the format uploadImage wants.
        made = uploadImage(straight.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    } else if (const auto* encoded = payload.asPng()) {
        if (auto decoded = decodeInlineImage(encoded->bytes, terminal, true)) made = uploadImage(decoded->image);
    }
    // An older texture under this id stays in the cache after a failure, but its signature no
    // longer matches, so it is not returned.
    if (!made) return nullptr;
    kittyTextureCache_.insert_or_assign(imageId, KittyTexture{signature, made});
    return made;
}

// Covers both texture caches: stripe textures go once their stripe has expired, Kitty textures
// once their id has left the store. Dropping an entry releases only the cache's share of the
// texture.
void GLTerminalRenderer::pruneKittyTextureCache() {
    for (auto it = imageTextureCache_.begin(); it != imageTextureCache_.end();) {
        it = it->second.image.expired() ? imageTextureCache_.erase(it) : std::next(it);
    }
    if (!terminalView_) {
        // Without a view there is no store to compare the ids with, so none is kept.
        kittyTextureCache_.clear();
        return;
    }
    const auto& images = terminalView_->getTerminal().kittyGraphicsState().imagesById;
    for (auto it = kittyTextureCache_.begin(); it != kittyTextureCache_.end();) {
        // Checks the id only. A picture replaced under the same id keeps its old texture until
        // kittyTexture compares signatures.
        it = images.contains(it->first) ? std::next(it) : kittyTextureCache_.erase(it);
    }
}

// Here `rect` is in points and is multiplied by the scale, while pivotY is used as it comes and
// must already be in pixels.
std::optional<ImageDraw> GLTerminalRenderer::imageDraw(std::shared_ptr<GLTexture> texture, const QRectF& rect,
                                                       const QRectF& uvRect, BufferLine::RenderLineMode mode,
                                                       const std::optional<ClipRect>& clip, double pivotY,
                                                       double scale) {
    using Mode = BufferLine::RenderLineMode;
    double x0 = scale * rect.left();
    double x1 = scale * rect.right();
    double y0 = scale * rect.top();
    double y1 = scale * rect.bottom();
    // Every mode but single doubles the width, measured from x = 0, so an edge at pixel 10 moves
    // to 20.
    if (mode != Mode::single) {
        x0 *= 2;
        x1 *= 2;
    }
    // Heights double around the pivot: a rect from 10 to 20 at scale 2 spans pixels 20 to 40, and
    // with the pivot at 20 becomes 20 to 60.
    if (mode == Mode::doubledTop || mode == Mode::doubledDown) {
        y0 = pivotY + 2 * (y0 - pivotY);
        y1 = pivotY + 2 * (y1 - pivotY);
    }
    // Only the positions are sorted. The texture coordinates keep their order, so the rect's top v
    // always goes with the smaller y.
    const TexturedRect ordered{float(std::min(x0, x1)),        float(std::min(y0, y1)),
                               float(std::max(x0, x1)),        float(std::max(y0, y1)),
                               float(uvRect.left()),           float(uvRect.top()),
                               float(uvRect.right()),          float(uvRect.bottom())};
    const auto r = clipRect(ordered, clip);
    if (!r) return std::nullopt;
    const Float4 white{1, 1, 1, 1};
    // Two triangles sharing the diagonal from right bottom to left top. The vertices are drawn
    // without an index list, so the shared corners appear twice.
    return ImageDraw{std::move(texture),
                     {GlyphVertex{{r->left, r->bottom}, {r->uLeft, r->vBottom}, white},
                      GlyphVertex{{r->right, r->bottom}, {r->uRight, r->vBottom}, white},
                      GlyphVertex{{r->left, r->top}, {r->uLeft, r->vTop}, white},
                      GlyphVertex{{r->right, r->bottom}, {r->uRight, r->vBottom}, white},
                      GlyphVertex{{r->right, r->top}, {r->uRight, r->vTop}, white},
                      GlyphVertex{{r->left, r->top}, {r->uLeft, r->vTop}, white}}};
}

} // namespace Ondrel

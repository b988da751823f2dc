#pragma once

// A square texture that glyph images are packed into on shelves. It starts at a given side, doubles up to a
// maximum when an image does not fit, and is wiped and refilled when even the largest side cannot hold what
// one frame needs; while frozen it neither grows nor wipes, and images that do not fit are refused. Every
// region keeps a one-texel border that repeats its edge, so linear sampling never reaches a neighbour. The
// texels live on the device only (every view keeps two atlases): a write uploads the image with its border
// built beside it, and growth reads the old texels back once. GUI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "OndrelView/GL/Device/GLDevice.h"

namespace Ondrel {

enum class GlyphAtlasFormat : uint8_t {
    grayscale, // one byte per texel: the coverage (alpha) of white drawing
    bgra,      // four bytes per texel: premultiplied colour
};

// Texels; y counts atlas rows from row 0, which is texture row 0.
struct AtlasRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const AtlasRegion&, const AtlasRegion&) = default;
};

class GlyphAtlas {
public:
    // Absent when the device cannot make the texture. The side is `size` within 256 ... `maxSize`.
    static std::unique_ptr<GlyphAtlas> make(GLDevice& device, int size, int maxSize, GlyphAtlasFormat format);

    // The largest side for `format`: ONDREL_ATLAS_MAX (at least 256) when it holds a decimal number, at most
    // 16384 on a device that takes textures that large and 8192 otherwise; else 8192 for grayscale and 4096
    // for colour. Never more than the device's own maximum.
    static int recommendedMaxSize(const GLDevice& device, GlyphAtlasFormat format);
    // The same rule for a given environment value (null when unset).
    static int recommendedMaxSize(const char* environmentValue, int deviceMaxTextureSize, GlyphAtlasFormat format);

    // A place for an image of that size; may grow or wipe the atlas (`didReset` tells afterwards).
    std::optional<AtlasRegion> ensureRegion(int width, int height);
    // Copies a bitmap (4 bytes per pixel B, G, R, A, top row first) into `region` and uploads the region with
    // its border. Grayscale atlases keep the alpha byte. Nothing happens when the sizes differ.
    void write(const AtlasRegion& region, const uint8_t* pixels, int width, int height);

    int size() const { return size_; }
    int maxSize() const { return maxSize_; }
    GlyphAtlasFormat format() const { return format_; }
    const GLTexture& texture() const { return *texture_; }
    // The last `ensureRegion` wiped the atlas.
    bool didReset() const { return didReset_; }
    bool frozen = false;

    static const char* formatName(GlyphAtlasFormat format);

private:
    GlyphAtlas(GLDevice& device, int size, int maxSize, GlyphAtlasFormat format, std::shared_ptr<GLTexture> texture);

    std::optional<AtlasRegion> reserve(int width, int height);
    void grow(int side);
    void reset();

    GLDevice& device_;
    GlyphAtlasFormat format_;
    int bytesPerPixel_;
    int maxSize_;
    int size_;
    std::shared_ptr<GLTexture> texture_;
    int nextX_ = 0;
    int nextY_ = 0;
    int rowHeight_ = 0;
    bool didReset_ = false;
    bool loggedFrozenMiss_ = false;
    bool loggedResetOverflow_ = false;
};

} // namespace Ondrel

/*
 * Packs glyph images left to right onto shelves in one square texture and uploads each with its
 * edge texels repeated around it. A caller asks ensureRegion for a place, which tries the free
 * space, then growth, then a wipe, and passes the returned region to write with the bitmap. That
 * region is the inner rectangle: the shelf cursor advances by two texels more each way, and write
 * fills that margin. Growth keeps texel positions, while a wipe makes regions handed out earlier
 * stale, so didReset has to be read before the next ensureRegion clears it.
 */
#include "OndrelView/GL/GlyphAtlas.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "OndrelView/GL/Device/GLLog.h"

namespace Ondrel {

namespace {

constexpr int minimumSide = 256;

GLPixelFormat pixelFormat(GlyphAtlasFormat format) {
    return format == GlyphAtlasFormat::bgra ? GLPixelFormat::bgra8 : GLPixelFormat::r8;
}

// A decimal integer with an optional sign and nothing else; absent on anything else or on overflow.
std::optional<long long> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars takes a minus sign itself, so without the digit check "--5" would parse after the
    // first sign is stripped.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

} // namespace

const char* GlyphAtlas::formatName(GlyphAtlasFormat format) {
    return format == GlyphAtlasFormat::bgra ? "bgra" : "grayscale";
}

int GlyphAtlas::recommendedMaxSize(const char* environmentValue, int deviceMaxTextureSize, GlyphAtlasFormat format) {
    // The default holds when the variable is unset or malformed. A parsed value is raised to 256
    // first and then cut to the limit: -5 gives 256, and 100000 gives 16384 on a device that takes
    // 16384. The final clamp applies to both paths, so a device maximum of 4096 turns 8192 into
    // 4096.
    int result = format == GlyphAtlasFormat::grayscale ? 8192 : 4096;
    if (environmentValue) {
        if (const auto value = parseDecimal(environmentValue)) {
            const long long limit = deviceMaxTextureSize >= 16384 ? 16384 : 8192;
            result = int(std::min<long long>(std::max<long long>(*value, minimumSide), limit));
        }
    }
    return std::max(1, std::min(result, deviceMaxTextureSize));
}

int GlyphAtlas::recommendedMaxSize(const GLDevice& device, GlyphAtlasFormat format) {
    return recommendedMaxSize(std::getenv("ONDREL_ATLAS_MAX"), device.maxTextureSize(), format);
}

std::unique_ptr<GlyphAtlas> GlyphAtlas::make(GLDevice& device, int size, int maxSize, GlyphAtlasFormat format) {
    // The lower bound wins over maxSize: size 1024 with maxSize 100 gives min 100, then side 256.
    // The constructor call below therefore receives the larger of maxSize and side, which keeps
    // size_ from starting above maxSize_.
    const int side = std::max(minimumSide, std::min(size, maxSize));
    const int bytes = format == GlyphAtlasFormat::bgra ? 4 : 1;
    std::vector<uint8_t> zeros(size_t(side) * size_t(side) * size_t(bytes), 0);
    auto texture = device.makeTexture(side, side, pixelFormat(format), zeros.data());
    if (!texture) return nullptr;
    return std::unique_ptr<GlyphAtlas>(new GlyphAtlas(device, side, std::max(maxSize, side), format, std::move(texture)));
}

GlyphAtlas::GlyphAtlas(GLDevice& device, int size, int maxSize, GlyphAtlasFormat format,
                       std::shared_ptr<GLTexture> texture)
    : device_(device), format_(format), bytesPerPixel_(format == GlyphAtlasFormat::bgra ? 4 : 1), maxSize_(maxSize),
      size_(size), texture_(std::move(texture)) {}

std::optional<AtlasRegion> GlyphAtlas::reserve(int width, int height) {
    // An image larger than the whole side is refused before the cursor moves, so the current shelf
    // stays usable.
    if (width > size_ || height > size_) return std::nullopt;
    // The image starts a new shelf when the rest of this one is too narrow: at side 256 with
    // nextX_ 250, a width of 10 would end at 260. The new shelf begins above the tallest image of
    // the old one, whose leftover width is not used again. This move stays in effect even if the
    // height check below then fails.
    if (nextX_ + width > size_) {
        nextX_ = 0;
        nextY_ += rowHeight_;
        rowHeight_ = 0;
    }
    if (nextY_ + height > size_) return std::nullopt;
    const AtlasRegion region{nextX_, nextY_, width, height};
    nextX_ += width;
    rowHeight_ = std::max(rowHeight_, height);
    return region;
}

std::optional<AtlasRegion> GlyphAtlas::ensureRegion(int width, int height) {
    didReset_ = false;
    if (width < 1 || height < 1) return std::nullopt;
    const auto bordered = [](const AtlasRegion& r) { return AtlasRegion{r.x + 1, r.y + 1, r.width - 2, r.height - 2}; };
    if (auto found = reserve(width + 2, height + 2)) return bordered(*found);
    // Leaving here, before growth and wipe, keeps the regions already handed out valid while the
    // atlas is frozen.
    if (frozen) {
        if (!loggedFrozenMiss_) {
            loggedFrozenMiss_ = true;
            qCCritical(glAtlasLog(), "glyph atlas (%s) frozen and full; glyphs will be skipped this frame",
                       formatName(format_));
        }
        return std::nullopt;
    }
    // An image that exceeds the largest side with its border could not be placed even in an empty
    // atlas, so it is refused before existing glyphs are thrown away for it.
    if (maxSize_ < width + 2 || maxSize_ < height + 2) return std::nullopt;
    // The side doubles until it can hold the image and also the shelf on which the failed reserve
    // left nextY_. Doubling may overshoot a maximum that is not reached by doubling: from 256 with
    // maximum 1000 it goes 512, 1024, and the min brings it back to 1000.
    int target = size_;
    while (target < maxSize_ && (target < std::max(width + 2, height + 2) || target < nextY_ + height + 2)) target *= 2;
    target = std::min(target, maxSize_);
    if (target > size_) {
        grow(target);
        // If the larger texture could not be made, size_ is unchanged, this second attempt fails
        // too and control falls through to the wipe.
        if (auto found = reserve(width + 2, height + 2)) return bordered(*found);
    }
    if (!loggedResetOverflow_) {
        loggedResetOverflow_ = true;
        qCWarning(glAtlasLog(), "glyph atlas (%s) reset at size %ld: glyph working set exceeds capacity",
                  formatName(format_), long(size_));
    }
    // The wipe happens before the last attempt, which can still fail when growth failed and the
    // image is larger than the present side. The result is then absent although didReset_ is true,
    // so callers have to check the flag in that case as well.
    reset();
    didReset_ = true;
    if (auto found = reserve(width + 2, height + 2)) return bordered(*found);
    return std::nullopt;
}

void GlyphAtlas::grow(int side) {
    if (side <= size_) return;
    const std::vector<uint8_t> old = texture_->readBack();
    std::vector<uint8_t> grown(size_t(side) * size_t(side) * size_t(bytesPerPixel_), 0);
    const size_t oldRow = size_t(size_) * size_t(bytesPerPixel_);
    const size_t newRow = size_t(side) * size_t(bytesPerPixel_);
    if (old.size() == oldRow * size_t(size_)) {
        // Rows are copied one at a time because the row length changes: growing from 256 to 512
        // with four bytes per texel moves row 1 from byte 1024 to byte 2048. Texel coordinates
        // stay the same, but coordinates divided by the side do not.
        for (int r = 0; r < size_; r++) std::memcpy(&grown[size_t(r) * newRow], &old[size_t(r) * oldRow], oldRow);
    }
    // The new texture is made before any member changes, so a failed allocation leaves the old
    // texture, side and shelf cursor in use.
    auto texture = device_.makeTexture(side, side, pixelFormat(format_), grown.data());
    if (!texture) {
        qCWarning(glAtlasLog(), "glyph atlas (%s) grow to %ld failed: texture allocation", formatName(format_),
                  long(side));
        return;
    }
    qCInfo(glAtlasLog(), "glyph atlas (%s) grow: %ld -> %ld", formatName(format_), long(size_), long(side));
    size_ = side;
    texture_ = std::move(texture);
    // The two messages are logged once per side; a successful growth allows them again.
    loggedFrozenMiss_ = false;
    loggedResetOverflow_ = false;
}

void GlyphAtlas::reset() {
    // The shelf cursor returns to the origin while the side and the texture object stay the same.
    nextX_ = nextY_ = rowHeight_ = 0;
    const std::vector<uint8_t> zeros(size_t(size_) * size_t(size_) * size_t(bytesPerPixel_), 0);
    texture_->replaceRegion(0, 0, size_, size_, zeros.data(), size_t(size_) * size_t(bytesPerPixel_));
}

void GlyphAtlas::write(const AtlasRegion& region, const uint8_t* pixels, int width, int height) {
    if (region.width != width || region.height != height || width < 1 || height < 1) return;
    if (region.x < 0 || region.y < 0 || region.x + width > size_ || region.y + height > size_) return;
    // The region with its border (clamped to the atlas), built here and uploaded as one rectangle.
    const bool left = region.x >= 1;
    const bool right = region.x + width < size_;
    // Here below means the smaller row number and above the larger one. A 10 by 12 region at (1,
    // 1), away from the far edges, gives a band of 12 by 14 starting at (0, 0).
    const bool below = region.y >= 1;
    const bool above = region.y + height < size_;
    const int x0 = region.x - (left ? 1 : 0);
    const int y0 = region.y - (below ? 1 : 0);
    const int bandWidth = width + (left ? 1 : 0) + (right ? 1 : 0);
    const int bandHeight = height + (below ? 1 : 0) + (above ? 1 : 0);
    const size_t texel = size_t(bytesPerPixel_);
    const size_t stride = size_t(bandWidth) * texel;
    std::vector<uint8_t> band(stride * size_t(bandHeight), 0);
    auto at = [&](int x, int y) { return &band[size_t(y - y0) * stride + size_t(x - x0) * texel]; };
    // Row i of the region is the bitmap's row height - 1 - i: the bottom row lands in the first.
    for (int i = 0; i < height; i++) {
        // With height 3, region row 0 takes bitmap row 2 and region row 2 takes bitmap row 0. The
        // source has four bytes per pixel whatever the atlas format.
        const uint8_t* source = pixels + size_t(height - 1 - i) * size_t(width) * 4;
        uint8_t* target = at(region.x, region.y + i);
        if (format_ == GlyphAtlasFormat::bgra) {
            std::memcpy(target, source, size_t(width) * 4);
        } else {
            for (int x = 0; x < width; x++) target[x] = source[size_t(x) * 4 + 3];
        }
    }
    // The border rows are filled before the border columns. The column loop runs over the whole
    // band height, so it takes the corner texels from these rows; in the other order the corners
    // would stay zero.
    if (below) std::memcpy(at(region.x, region.y - 1), at(region.x, region.y), size_t(width) * texel);
    if (above) std::memcpy(at(region.x, region.y + height), at(region.x, region.y + height - 1), size_t(width) * texel);
    for (int y = y0; y < y0 + bandHeight; y++) {
        if (left) std::memcpy(at(region.x - 1, y), at(region.x, y), texel);
        if (right) std::memcpy(at(region.x + width, y), at(region.x + width - 1, y), texel);
    }
    texture_->replaceRegion(x0, y0, bandWidth, bandHeight, band.data(), stride);
}

} // namespace Ondrel

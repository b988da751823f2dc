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
      size_(size), texture_(std::move(texture)), data_(size_t(size) * size_t(size) * size_t(bytesPerPixel_), 0) {}

std::optional<AtlasRegion> GlyphAtlas::reserve(int width, int height) {
    if (width > size_ || height > size_) return std::nullopt;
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
    if (frozen) {
        if (!loggedFrozenMiss_) {
            loggedFrozenMiss_ = true;
            qCCritical(glAtlasLog(), "glyph atlas (%s) frozen and full; glyphs will be skipped this frame",
                       formatName(format_));
        }
        return std::nullopt;
    }
    if (maxSize_ < width + 2 || maxSize_ < height + 2) return std::nullopt;
    int target = size_;
    while (target < maxSize_ && (target < std::max(width + 2, height + 2) || target < nextY_ + height + 2)) target *= 2;
    target = std::min(target, maxSize_);
    if (target > size_) {
        grow(target);
        if (auto found = reserve(width + 2, height + 2)) return bordered(*found);
    }
    if (!loggedResetOverflow_) {
        loggedResetOverflow_ = true;
        qCWarning(glAtlasLog(), "glyph atlas (%s) reset at size %ld: glyph working set exceeds capacity",
                  formatName(format_), long(size_));
    }
    reset();
    didReset_ = true;
    if (auto found = reserve(width + 2, height + 2)) return bordered(*found);
    return std::nullopt;
}

void GlyphAtlas::grow(int side) {
    if (side <= size_) return;
    std::vector<uint8_t> grown(size_t(side) * size_t(side) * size_t(bytesPerPixel_), 0);
    const size_t oldRow = size_t(size_) * size_t(bytesPerPixel_);
    const size_t newRow = size_t(side) * size_t(bytesPerPixel_);
    for (int r = 0; r < size_; r++) std::memcpy(&grown[size_t(r) * newRow], &data_[size_t(r) * oldRow], oldRow);
    auto texture = device_.makeTexture(side, side, pixelFormat(format_), grown.data());
    if (!texture) {
        qCWarning(glAtlasLog(), "glyph atlas (%s) grow to %ld failed: texture allocation", formatName(format_),
                  long(side));
        return;
    }
    qCInfo(glAtlasLog(), "glyph atlas (%s) grow: %ld -> %ld", formatName(format_), long(size_), long(side));
    size_ = side;
    data_ = std::move(grown);
    texture_ = std::move(texture);
    loggedFrozenMiss_ = false;
    loggedResetOverflow_ = false;
}

void GlyphAtlas::reset() {
    nextX_ = nextY_ = rowHeight_ = 0;
    std::fill(data_.begin(), data_.end(), uint8_t(0));
    upload(0, 0, size_, size_);
}

void GlyphAtlas::upload(int x, int y, int width, int height) {
    const size_t texel = size_t(bytesPerPixel_);
    texture_->replaceRegion(x, y, width, height, &data_[(size_t(y) * size_t(size_) + size_t(x)) * texel],
                            size_t(size_) * texel);
}

void GlyphAtlas::write(const AtlasRegion& region, const uint8_t* pixels, int width, int height) {
    if (region.width != width || region.height != height || width < 1 || height < 1) return;
    if (region.x < 0 || region.y < 0 || region.x + width > size_ || region.y + height > size_) return;
    const size_t texel = size_t(bytesPerPixel_);
    const size_t stride = size_t(size_) * texel;
    auto at = [&](int x, int y) { return &data_[size_t(y) * stride + size_t(x) * texel]; };
    for (int i = 0; i < height; i++) {
        const uint8_t* source = pixels + size_t(height - 1 - i) * size_t(width) * 4;
        uint8_t* target = at(region.x, region.y + i);
        if (format_ == GlyphAtlasFormat::bgra) {
            std::memcpy(target, source, size_t(width) * 4);
        } else {
            for (int x = 0; x < width; x++) target[x] = source[size_t(x) * 4 + 3];
        }
    }
    int top = region.y;
    int bottom = region.y + height - 1;
    if (region.y >= 1) {
        std::memcpy(at(region.x, region.y - 1), at(region.x, region.y), size_t(width) * texel);
        top = region.y - 1;
    }
    if (region.y + height < size_) {
        std::memcpy(at(region.x, region.y + height), at(region.x, region.y + height - 1), size_t(width) * texel);
        bottom = region.y + height;
    }
    const bool left = region.x >= 1;
    const bool right = region.x + width < size_;
    for (int y = top; y <= bottom; y++) {
        if (left) std::memcpy(at(region.x - 1, y), at(region.x, y), texel);
        if (right) std::memcpy(at(region.x + width, y), at(region.x + width - 1, y), texel);
    }
    const int x0 = left ? region.x - 1 : region.x;
    const int x1 = right ? region.x + width : region.x + width - 1;
    upload(x0, top, x1 - x0 + 1, bottom - top + 1);
}

} // namespace Ondrel

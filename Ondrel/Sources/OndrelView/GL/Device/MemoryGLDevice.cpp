/*
 * Keeps textures and buffers in byte vectors, with no OpenGL context involved. The device checks
 * sizes and refusals before it builds an object, so the two classes rely on valid dimensions.
 * Writes take effect at once, and readBack returns a copy that later writes do not alter.
 */
#include "OndrelView/GL/Device/MemoryGLDevice.h"

#include <algorithm>
#include <cstring>

namespace Ondrel {

namespace {

class MemoryTexture final : public GLTexture {
public:
    // The vector starts zeroed, as a null initial requires. Otherwise initial must hold the whole
    // texture: 4 by 2 texels of rgba32ui read 128 bytes.
    MemoryTexture(int width, int height, GLPixelFormat format, const uint8_t* initial)
        : width_(width), height_(height), format_(format),
          texels_(size_t(width) * size_t(height) * size_t(bytesPerTexel(format))) {
        if (initial) std::memcpy(texels_.data(), initial, texels_.size());
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    GLPixelFormat format() const override { return format_; }

    bool replaceRegion(int x, int y, int width, int height, const uint8_t* bytes, size_t bytesPerRow) override {
        // A rectangle that is not wholly inside is refused before any texel changes; it is not
        // clipped.
        if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > width_ || y + height > height_) return false;
        const size_t texel = size_t(bytesPerTexel(format_));
        for (int row = 0; row < height; row++) {
            // In a one-byte texture 10 texels wide, a region at x 3, y 2 starts at byte 23.
            std::memcpy(&texels_[(size_t(y + row) * size_t(width_) + size_t(x)) * texel], bytes + size_t(row) * bytesPerRow,
                        size_t(width) * texel);
        }
        return true;
    }

    std::vector<uint8_t> readBack() const override { return texels_; }

private:
    int width_;
    int height_;
    GLPixelFormat format_;
    std::vector<uint8_t> texels_;
};

class MemoryBuffer final : public GLBuffer {
public:
    explicit MemoryBuffer(size_t length) : bytes_(length) {}

    size_t length() const override { return bytes_.size(); }
    void write(const void* bytes, size_t length, size_t offset = 0) override {
        // Checked first because the subtraction below would wrap for an offset past the end. With
        // 100 bytes, writing 20 at offset 90 copies 10.
        if (offset >= bytes_.size()) return;
        std::memcpy(bytes_.data() + offset, bytes, std::min(length, bytes_.size() - offset));
    }
    std::vector<uint8_t> readBack() const override { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace

std::shared_ptr<GLTexture> MemoryGLDevice::makeTexture(int width, int height, GLPixelFormat format,
                                                       const uint8_t* initial) {
    if (width < 1 || height < 1 || width > maxTextureSize_ || height > maxTextureSize_) return nullptr;
    // A second limit applies besides maxTextureSize_, and a texture refused by either is not
    // counted in texturesMade.
    if (width > largestTextureAllowed || height > largestTextureAllowed) return nullptr;
    texturesMade++;
    return std::make_shared<MemoryTexture>(width, height, format, initial);
}

std::shared_ptr<GLBuffer> MemoryGLDevice::makeBuffer(size_t length) {
    // refuseBuffers makes every request fail, so callers can be run through their null-buffer
    // path.
    if (length == 0 || refuseBuffers) return nullptr;
    buffersMade++;
    return std::make_shared<MemoryBuffer>(length);
}

} // namespace Ondrel

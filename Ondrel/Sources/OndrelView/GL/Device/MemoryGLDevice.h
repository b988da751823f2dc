#pragma once

// A GPU device that keeps its textures and buffers in memory: what the row geometry, the atlases and the
// frame assembly are built and checked against where no OpenGL context exists. Allocation can be made to
// fail, so the renderer's answers to a refusing device can be seen.

#include <cstddef>
#include <memory>

#include "OndrelView/GL/Device/GLDevice.h"

namespace Ondrel {

class MemoryGLDevice final : public GLDevice {
public:
    explicit MemoryGLDevice(int maxTextureSize = 16384) : maxTextureSize_(maxTextureSize) {}

    std::shared_ptr<GLTexture> makeTexture(int width, int height, GLPixelFormat format,
                                           const uint8_t* initial = nullptr) override;
    std::shared_ptr<GLBuffer> makeBuffer(size_t length) override;
    int maxTextureSize() const override { return maxTextureSize_; }

    // Textures with a side above this are refused (as a driver out of memory would refuse them).
    int largestTextureAllowed = 1 << 30;
    bool refuseBuffers = false;
    // Objects made so far.
    size_t texturesMade = 0;
    size_t buffersMade = 0;

private:
    int maxTextureSize_;
};

} // namespace Ondrel

#pragma once

// The GPU objects the terminal renderer needs, behind a small interface: square or rectangular 2-D textures
// of one-byte coverage, four-byte colour or four-word integer texels, and vertex buffers. One implementation
// speaks OpenGL 3.3 core in the current context; another keeps everything in memory, so geometry can be built
// and checked without a GPU. A failed allocation gives no object; nothing throws.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ondrel {

enum class GLPixelFormat : uint8_t {
    r8,    // one byte per texel (coverage)
    bgra8, // four bytes per texel in memory order B, G, R, A, premultiplied
    rgba32ui, // four unsigned 32-bit words per texel, read as integers (never filtered)
};

inline int bytesPerTexel(GLPixelFormat format) {
    switch (format) {
    case GLPixelFormat::r8: return 1;
    case GLPixelFormat::bgra8: return 4;
    case GLPixelFormat::rgba32ui: return 16;
    }
    return 4;
}

class GLTexture {
public:
    virtual ~GLTexture() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual GLPixelFormat format() const = 0;

    // Replaces the rectangle (x, y, width, height) of the texture with texels read from `bytes`, whose rows
    // lie `bytesPerRow` apart; the first row read goes to texture row y. False when the device refused.
    virtual bool replaceRegion(int x, int y, int width, int height, const uint8_t* bytes, size_t bytesPerRow) = 0;
    // Every texel, row 0 first, rows packed without gaps.
    virtual std::vector<uint8_t> readBack() const = 0;
    // The OpenGL texture name; 0 for a texture held elsewhere.
    virtual unsigned nativeName() const { return 0; }
};

class GLBuffer {
public:
    virtual ~GLBuffer() = default;

    virtual size_t length() const = 0;
    // Copies `length` bytes into the buffer from `offset` on; nothing is written past its end.
    virtual void write(const void* bytes, size_t length, size_t offset = 0) = 0;
    virtual std::vector<uint8_t> readBack() const = 0;
    // The OpenGL buffer name; 0 for a buffer held elsewhere.
    virtual unsigned nativeName() const { return 0; }
};

class GLDevice {
public:
    virtual ~GLDevice() = default;

    // A texture holding `initial` (rows packed, row 0 first), or zeros when it is null. Absent when the
    // device cannot make it.
    virtual std::shared_ptr<GLTexture> makeTexture(int width, int height, GLPixelFormat format,
                                                   const uint8_t* initial = nullptr) = 0;
    // A buffer of exactly `length` bytes; absent for length 0 or when the device cannot make it.
    virtual std::shared_ptr<GLBuffer> makeBuffer(size_t length) = 0;
    // The largest texture side the device takes.
    virtual int maxTextureSize() const = 0;
};

} // namespace Ondrel

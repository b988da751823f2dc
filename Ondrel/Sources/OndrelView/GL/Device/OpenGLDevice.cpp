/*
 * Allocates OpenGL textures and array buffers for one context and wraps each in an object that
 * uploads, reads back and deletes it. The device holds the one lasting strong reference to its
 * Owner, and the textures and buffers hold weak ones. Before touching OpenGL they ask
 * currentFunctions, which gives nothing once the device is gone or while another context is
 * current, so an upload, a read or a deletion then does nothing. Allocations drop old errors
 * first, so that an error seen afterwards is their own.
 */
#include "OndrelView/GL/Device/OpenGLDevice.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>

namespace Ondrel {

namespace {

// The internal format is how the GPU stores a texel; the format and type describe the bytes handed
// over or read back.
struct TexelFormat {
    GLint internalFormat;
    GLenum format;
    GLenum type;
};

TexelFormat texelFormat(GLPixelFormat format) {
    switch (format) {
    case GLPixelFormat::r8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case GLPixelFormat::bgra8: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    // An integer texture needs an integer transfer format: with plain GL_RGBA the upload is
    // refused with an error.
    case GLPixelFormat::rgba32ui: return {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT};
    }
    return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
}

// The owner's functions while its context is the current one; null otherwise (nothing may be touched).
QOpenGLFunctions_3_3_Core* currentFunctions(const std::weak_ptr<OpenGLDevice::Owner>& weak) {
    const auto owner = weak.lock();
    if (!owner || QOpenGLContext::currentContext() != owner->context) return nullptr;
    return owner->gl;
}

class OpenGLTexture final : public GLTexture {
public:
    OpenGLTexture(std::weak_ptr<OpenGLDevice::Owner> owner, GLuint name, int width, int height, GLPixelFormat format)
        : owner_(std::move(owner)), name_(name), width_(width), height_(height), format_(format) {}

    ~OpenGLTexture() override {
        if (auto* gl = currentFunctions(owner_)) gl->glDeleteTextures(1, &name_);
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    GLPixelFormat format() const override { return format_; }
    unsigned nativeName() const override { return name_; }

    // Fails without the current context or when the region leaves the texture: at width 100, x 90
    // takes a width of 10 but not 11. An empty region inside the bounds succeeds without an OpenGL
    // call.
    bool replaceRegion(int x, int y, int width, int height, const uint8_t* bytes, size_t bytesPerRow) override {
        auto* gl = currentFunctions(owner_);
        if (!gl || x < 0 || y < 0 || width < 0 || height < 0 || x + width > width_ || y + height > height_) return false;
        if (width == 0 || height == 0) return true;
        const size_t texel = size_t(bytesPerTexel(format_));
        // glGetError hands out one recorded error at a time, so it is called until none is left;
        // the check at the end then speaks for this upload only.
        while (gl->glGetError() != GL_NO_ERROR) {}
        gl->glBindTexture(GL_TEXTURE_2D, name_);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The row length is counted in texels, not bytes: 400 bytes per row of four-byte texels
        // give 100. A row therefore has to be a whole number of texels.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(bytesPerRow / texel));
        const TexelFormat f = texelFormat(format_);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, f.format, f.type, bytes);
        // This is context state, so it goes back to 0 (rows as wide as the region) for uploads
        // that do not set it.
        gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return gl->glGetError() == GL_NO_ERROR;
    }

    std::vector<uint8_t> readBack() const override {
        auto* gl = currentFunctions(owner_);
        if (!gl) return {};
        std::vector<uint8_t> texels(size_t(width_) * size_t(height_) * size_t(bytesPerTexel(format_)));
        gl->glBindTexture(GL_TEXTURE_2D, name_);
        // With the default alignment of 4, rows of a three texel wide r8 texture would be padded
        // to four bytes and run past the end of the vector.
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        const TexelFormat f = texelFormat(format_);
        gl->glGetTexImage(GL_TEXTURE_2D, 0, f.format, f.type, texels.data());
        return texels;
    }

private:
    std::weak_ptr<OpenGLDevice::Owner> owner_;
    GLuint name_;
    int width_;
    int height_;
    GLPixelFormat format_;
};

class OpenGLBuffer final : public GLBuffer {
public:
    OpenGLBuffer(std::weak_ptr<OpenGLDevice::Owner> owner, GLuint name, size_t length)
        : owner_(std::move(owner)), name_(name), length_(length) {}

    ~OpenGLBuffer() override {
        if (auto* gl = currentFunctions(owner_)) gl->glDeleteBuffers(1, &name_);
    }

    size_t length() const override { return length_; }
    unsigned nativeName() const override { return name_; }

    void write(const void* bytes, size_t length, size_t offset = 0) override {
        auto* gl = currentFunctions(owner_);
        // A write that starts at or past the end is dropped silently; one that only runs over it
        // is cut. In a buffer of 100 bytes, 20 bytes at offset 90 store the first 10.
        if (!gl || offset >= length_ || length == 0) return;
        gl->glBindBuffer(GL_ARRAY_BUFFER, name_);
        gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(std::min(length, length_ - offset)), bytes);
    }

    std::vector<uint8_t> readBack() const override {
        auto* gl = currentFunctions(owner_);
        if (!gl) return {};
        std::vector<uint8_t> bytes(length_);
        gl->glBindBuffer(GL_ARRAY_BUFFER, name_);
        gl->glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(length_), bytes.data());
        return bytes;
    }

private:
    std::weak_ptr<OpenGLDevice::Owner> owner_;
    GLuint name_;
    size_t length_;
};

} // namespace

std::unique_ptr<OpenGLDevice> OpenGLDevice::forCurrentContext() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context || context->isOpenGLES()) return nullptr;
    const QSurfaceFormat format = context->format();
    // The pair compares the major version first, so 4.1 passes although its minor version is below
    // 3.
    if (format.version() < qMakePair(3, 3) || format.profile() != QSurfaceFormat::CoreProfile) return nullptr;
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
    if (!gl || !gl->initializeOpenGLFunctions()) return nullptr;
    // Stays 0 when the query fails, which the check below takes as having no usable device.
    GLint maxSize = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize < 1) return nullptr;
    return std::unique_ptr<OpenGLDevice>(new OpenGLDevice(context, gl, maxSize));
}

OpenGLDevice::OpenGLDevice(QOpenGLContext* context, QOpenGLFunctions_3_3_Core* gl, int maxTextureSize)
    : context_(context), gl_(gl), maxTextureSize_(maxTextureSize),
      owner_(std::make_shared<Owner>(Owner{context, gl})) {}

// Dropping owner_ makes every weak reference expire, so textures and buffers that outlive the
// device make no more OpenGL calls.
OpenGLDevice::~OpenGLDevice() = default;

bool OpenGLDevice::clearErrors() const {
    bool clean = true;
    while (gl_->glGetError() != GL_NO_ERROR) clean = false;
    return clean;
}

std::shared_ptr<GLTexture> OpenGLDevice::makeTexture(int width, int height, GLPixelFormat format,
                                                     const uint8_t* initial) {
    if (width < 1 || height < 1 || width > maxTextureSize_ || height > maxTextureSize_) return nullptr;
    if (QOpenGLContext::currentContext() != context_) return nullptr;
    clearErrors();
    GLuint name = 0;
    gl_->glGenTextures(1, &name);
    if (name == 0) return nullptr;
    gl_->glBindTexture(GL_TEXTURE_2D, name);
    // An integer texture with a linear filter is incomplete: reading it gives zeros.
    const GLint filter = format == GLPixelFormat::rgba32ui ? GL_NEAREST : GL_LINEAR;
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Level 0 is the only one uploaded, so the texture is declared to have no further levels.
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    std::vector<uint8_t> zeros;
    if (!initial) {
        // Given no data, OpenGL would leave the texels undefined. The zeros have to live until
        // glTexImage2D has copied them, hence the vector outside this block.
        zeros.assign(size_t(width) * size_t(height) * size_t(bytesPerTexel(format)), 0);
        initial = zeros.data();
    }
    const TexelFormat f = texelFormat(format);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, width, height, 0, f.format, f.type, initial);
    if (gl_->glGetError() != GL_NO_ERROR) {
        // No object owns the name yet, so it has to be deleted here.
        gl_->glDeleteTextures(1, &name);
        return nullptr;
    }
    return std::make_shared<OpenGLTexture>(owner_, name, width, height, format);
}

std::shared_ptr<GLBuffer> OpenGLDevice::makeBuffer(size_t length) {
    if (length == 0 || QOpenGLContext::currentContext() != context_) return nullptr;
    clearErrors();
    GLuint name = 0;
    gl_->glGenBuffers(1, &name);
    if (name == 0) return nullptr;
    gl_->glBindBuffer(GL_ARRAY_BUFFER, name);
    // Reserves the storage only: the contents are undefined until write fills them.
    gl_->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(length), nullptr, GL_DYNAMIC_DRAW);
    if (gl_->glGetError() != GL_NO_ERROR) {
        gl_->glDeleteBuffers(1, &name);
        return nullptr;
    }
    return std::make_shared<OpenGLBuffer>(owner_, name, length);
}

} // namespace Ondrel

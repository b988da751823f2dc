#pragma once

// The GPU device of one OpenGL 3.3 core context: textures (GL_R8 for coverage, GL_RGBA8 fed as GL_BGRA for
// colour, both unpacked with an alignment of 1, and GL_RGBA32UI, read unfiltered) and array buffers. An
// OpenGL error raised by an allocation means the allocation failed. Every call needs the device's context to
// be current; an object outliving its context, or released while another context is current, is left to the
// context's own clean-up.

#include <memory>

#include "OndrelView/GL/Device/GLDevice.h"

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

namespace Ondrel {

class OpenGLDevice final : public GLDevice {
public:
    // The device of the context current on this thread; absent without one, or when it is not a 3.3 core
    // (or later) context.
    static std::unique_ptr<OpenGLDevice> forCurrentContext();
    ~OpenGLDevice() override;

    std::shared_ptr<GLTexture> makeTexture(int width, int height, GLPixelFormat format,
                                           const uint8_t* initial = nullptr) override;
    std::shared_ptr<GLBuffer> makeBuffer(size_t length) override;
    int maxTextureSize() const override { return maxTextureSize_; }

    QOpenGLContext* context() const { return context_; }
    QOpenGLFunctions_3_3_Core& gl() const { return *gl_; }
    // Drops errors left by earlier calls; true when there were none.
    bool clearErrors() const;

    // Shared with every object the device made: cleared when the device goes.
    struct Owner {
        QOpenGLContext* context;
        QOpenGLFunctions_3_3_Core* gl;
    };

private:
    OpenGLDevice(QOpenGLContext* context, QOpenGLFunctions_3_3_Core* gl, int maxTextureSize);

    QOpenGLContext* context_;
    QOpenGLFunctions_3_3_Core* gl_;
    int maxTextureSize_;
    std::shared_ptr<Owner> owner_;
};

} // namespace Ondrel

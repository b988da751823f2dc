#pragma once

// The child widget a terminal view draws through when the OpenGL renderer is on: it fills the view below
// the caret, the scroller and the overlays, takes neither clicks nor focus, and keeps its picture between
// frames (partial updates), so a frame that is not drawn leaves the last one standing. It owns the renderer
// and the OpenGL objects of its context; when Qt replaces that context (the view moved to another window)
// it builds them anew, and reports to the view when that fails. `requestFrame()` asks for a frame,
// `drawFrameNow()` draws one at once.

// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/Terminal.h"

#include <functional>
#include <memory>
#include <optional>

#include <QOpenGLWidget>
#include <QPointer>

#include "OndrelView/GL/Device/GLError.h"
#include "OndrelView/GL/GLFrame.h"

namespace Ondrel {

class GLShaderLibrary;
class GLTerminalRenderer;
class OpenGLDevice;
class OpenGLPipelines;
class TerminalView;
class ViewTimer;

// Everything a renderer needs in one OpenGL context, made in the order of its failures: the device,
// the renderer with its atlases, the shader library, the pipelines and sampler.
struct GLRendererStack {
    std::unique_ptr<OpenGLDevice> device;
    std::unique_ptr<GLTerminalRenderer> renderer;
    std::unique_ptr<GLShaderLibrary> library;
    std::unique_ptr<OpenGLPipelines> pipelines;

    // In the context current now.
    static GLResult<std::unique_ptr<GLRendererStack>> make(TerminalView& view);
    ~GLRendererStack();
};

class GLTerminalWidget final : public QOpenGLWidget, public GLFrameSurface {
    Q_OBJECT

public:
    explicit GLTerminalWidget(TerminalView& view);
    ~GLTerminalWidget() override;

    // Whether this platform can host the widget with an OpenGL 3.3 core context, and whether a renderer can
    // be made there: the same steps the widget takes, in a context of their own, so that a failure is
    // known before anything is installed. Absent when everything worked; taken once for the same platform,
    // shader source and atlas limit.
    static std::optional<GLError> probe(TerminalView& view);

    void requestFrame();
    // Draws a frame at once, unless the last one is still on the GPU (then it comes when that one is done).
    void drawFrameNow();
    // Waits for the GPU to finish the frame in flight and completes it.
    void finishFrame();

    // Null until the widget's context is initialised, and after a failure.
    GLTerminalRenderer* renderer() const;
    // How often a renderer has been made for a context of this widget.
    int initializations() const { return initializations_; }
    // Wraps the fence of every frame: tests hold frames in flight with fences of their own.
    std::function<std::unique_ptr<GLFence>(std::unique_ptr<GLFence> frameFence)> fenceFactory;

    // GLFrameSurface
    bool prepareDrawable(double scale) override;
    Float2 drawableSize() const override { return drawableSize_; }
    GLCommandEncoder* beginPass(Float4 clear, std::optional<GLBand> only = std::nullopt) override;
    bool keepsPixels() const override { return pixelsKept_; }
    bool movesPixels() const override { return pixelsKept_; }
    bool movePixels(int dy) override;
    void endPass() override;
    void present() override;
    std::unique_ptr<GLFence> commit() override;
    void requestDisplay() override { requestFrame(); }
    void scheduleFenceCheck() override;

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;
    // Qt makes the framebuffer anew at every resize event. A pane that is not shown is laid out at no width and
    // back as it shows again, and the window then kept composing the texture of the framebuffer that was
    // gone (solid black) until the window itself was resized: a size with nothing to draw, or the one the
    // framebuffer already has, keeps the framebuffer and its pixels.
    void resizeEvent(QResizeEvent* event) override;

private:
    void releaseRenderer();
    void releaseScaledTarget();
    void checkFence();

    QPointer<TerminalView> view_;
    std::unique_ptr<GLRendererStack> stack_;
    int initializations_ = 0;
    Float2 drawableSize_;
    // A drawable at a scale of its own is drawn here, then blitted into the widget's framebuffer.
    unsigned scaledFramebuffer_ = 0;
    unsigned scaledTexture_ = 0;
    int scaledWidth_ = 0;
    int scaledHeight_ = 0;
    bool drawingScaled_ = false;
    bool frameReady_ = false;
    // The framebuffer (or the scaled drawable) holds the last frame committed: Qt keeps it between frames
    // (partial updates) until it is made anew for another size or context.
    bool pixelsKept_ = false;
    // The device pixel size the framebuffer was last made for.
    QSize framebufferSize_;
    std::unique_ptr<ViewTimer> fenceTimer_;
};

} // namespace Ondrel

#pragma once

// The child widget a terminal view draws through when the OpenGL renderer is on: it fills the view below
// the caret, the scroller and the overlays, takes neither clicks nor focus, and keeps its picture between
// frames, so a frame that is not drawn leaves the last one standing. It owns an OpenGL context of its own, on
// an offscreen surface, the renderer and the OpenGL objects of that context; when the view moves to another
// window it builds them anew, and reports to the view when that fails. `requestFrame()` asks for a frame,
// `drawFrameNow()` draws one at once, `showFrameNow()` also puts it on screen before it returns.
//
// Frames are drawn into a framebuffer of the context and the band each frame drew is read back into an
// image the widget paints like any other: the window stays a raster window, and only the band is repainted.
// A widget that composes a GPU texture into its window makes Qt draw and swap the whole window through
// OpenGL on every frame, which on a software rasteriser kept a key's echo from the screen for 20 to 30 ms
// (and replaces the window's native window, which window-level event filters are installed on); reading
// back the band of a key's echo costs a fraction of a millisecond there.

// Engine headers come before any Qt header: Qt defines `slots` as a macro.
#include "Ondrel/Terminal.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QOffscreenSurface;
class QOpenGLContext;

#include "OndrelView/GL/Device/GLError.h"
#include "OndrelView/GL/Device/OpenGLFramebufferRows.h"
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

class GLTerminalWidget final : public QWidget, public GLFrameSurface {
    Q_OBJECT

public:
    explicit GLTerminalWidget(TerminalView& view);
    ~GLTerminalWidget() override;

    // Whether this platform can host the widget with an OpenGL 3.3 core context, and whether a renderer can
    // be made there: the same steps the widget takes, in a context of their own, so that a failure is
    // known before anything is installed. Absent when everything worked; taken once for the same platform,
    // shader source and atlas limit.
    static std::optional<GLError> probe(TerminalView& view);

    // A frame in a later turn of the event loop; requests before it are one frame.
    void requestFrame();
    // Draws a frame at once, unless the last one is still on the GPU (then it comes when that one is done).
    void drawFrameNow();
    // Draws a frame at once and paints what it changed on screen before returning.
    void showFrameNow();
    // The area of the widget the last frame changed (empty when it drew nothing).
    QRect lastFrameArea() const { return lastFrameArea_; }
    // Waits for the GPU to finish the frame in flight and completes it.
    void finishFrame();
    // The size in device pixels of the framebuffer and picture that keep the widget's pixels; empty while it
    // keeps none, as when hidden.
    QSize framebufferSize() const { return framebufferSize_; }

    // Null until the widget's context is initialised, and after a failure.
    GLTerminalRenderer* renderer() const;
    // How often a renderer has been made for a context of this widget.
    int initializations() const { return initializations_; }
    // The widget's context: null before the first frame is wanted and after a failure.
    QOpenGLContext* context() const { return context_.get(); }
    void makeCurrent();
    void doneCurrent();
    // Wraps the fence of every frame: tests hold frames in flight with fences of their own.
    std::function<std::unique_ptr<GLFence>(std::unique_ptr<GLFence> frameFence)> fenceFactory;

    // Changed bands of at most this many pixels are cleared by writing the clear colour into them.
    static constexpr int uploadedClearPixels = 64 * 64;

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
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Makes the context and the renderer when there are none, or when the widget is in another window
    // than the one they were made in; false when there is nothing to draw with.
    bool ensureRenderer();
    void releaseRenderer();
    void releaseScaledTarget();
    void releaseFramebuffer();
    void checkFence();
    void drawFrame();
    // Reads columns [x0, x1) of the rows [y0, y1) of the framebuffer (y growing upward) into the picture;
    // false when nothing was read.
    bool readBack(int x0, int x1, int y0, int y1);

    QPointer<TerminalView> view_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<GLRendererStack> stack_;
    // The window the context was made for: another one makes it anew, as a GPU of another screen would need.
    QPointer<QWidget> contextWindow_;
    bool failed_ = false;
    int initializations_ = 0;
    Float2 drawableSize_;
    // The widget's pixels, the size of the widget in device pixels.
    unsigned framebuffer_ = 0;
    unsigned framebufferTexture_ = 0;
    QSize framebufferSize_;
    // A drawable at a scale of its own is drawn here, then blitted into the widget's framebuffer.
    unsigned scaledFramebuffer_ = 0;
    unsigned scaledTexture_ = 0;
    int scaledWidth_ = 0;
    int scaledHeight_ = 0;
    bool drawingScaled_ = false;
    // The framebuffer (or the scaled drawable) holds the last frame committed, until it is made anew for
    // another size or context.
    bool pixelsKept_ = false;
    // What the frame being drawn changed in the framebuffer: columns [x0, x1) of rows [y0, y1), y growing
    // upward, and a move.
    int changedX0_ = 0;
    int changedX1_ = 0;
    int changedY0_ = 0;
    int changedY1_ = 0;
    int movedBy_ = 0;
    // The framebuffer's pixels as last read back: premultiplied red, green, blue and alpha, top row first from
    // row `pictureTop_` on, round to its first row.
    QImage picture_;
    int pictureTop_ = 0;
    FramebufferReader reader_;
    std::vector<uint32_t> clearPixels_;
    QRect lastFrameArea_;
    bool frameQueued_ = false;
    // A frame was asked for while the widget could not draw one (hidden, or no size).
    bool frameWanted_ = false;
    std::unique_ptr<ViewTimer> fenceTimer_;
};

} // namespace Ondrel
